/*
 * Reads whole settings files and replaces them by writing a temporary file and renaming it. The
 * helpers pass errors on as errno numbers, 0 meaning success, and replace turns the first one into
 * text at the end.
 */
#include "files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "qm_core/file.hpp"

namespace qm_client::settings::files {
namespace {

std::string system_message(int error) { return std::system_category().message(error); }

// Closes on every path out, once.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    // A copy would close the same descriptor number a second time, when it might already belong to
    // another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }

    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    // 0, or the errno of a failed close.
    int close() {
        if (fd_ < 0) return 0;
        const int result = ::close(fd_);
        // Cleared even when the close failed, so that the destructor does not close the number
        // again.
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // A signal came before anything was written, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return errno;
        }
        // A write may take only part: of 10 bytes with 4 written, the loop goes on with the
        // remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace

std::optional<std::string> read_regular(const std::filesystem::path& path, std::uint64_t limit) {
    auto text = qm_core::read_regular_file_text(path, limit);
    if (!text) return std::nullopt;
    return std::move(*text);
}

std::expected<void, std::string> replace(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                         std::string_view bytes, Temporary mode) {
    const int create = mode == Temporary::kExclusive ? O_EXCL : O_TRUNC;
    Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | create, 0666));
    // Returning before the cleanup below leaves alone a temporary file that this call did not
    // create.
    if (!file.open()) return std::unexpected(system_message(errno));
    int error = write_all(file.get(), bytes);
    // The close comes before the rename because it can still report a failed write, and the target
    // must not be replaced then.
    if (error == 0) error = file.close();
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        // This does nothing if the file is already closed. The error was saved earlier, so neither
        // this nor the unlink can change it.
        file.close();
        ::unlink(temporary.c_str());
        return std::unexpected(system_message(error));
    }
    return {};
}

}  // namespace qm_client::settings::files
