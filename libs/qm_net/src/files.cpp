/*
 * Reads a file to its end into a string or a byte vector with one shared loop, returning the
 * system's error code on failure.
 */
#include "files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qm_net::files {
namespace {

template <class Buffer>
std::expected<Buffer, std::error_code> read_all(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    Buffer out;
    std::size_t used = 0;
    for (;;) {
        // Leaves at least 65,536 free bytes for each read, so a result of 0 can only mean the end
        // of the file.
        if (out.size() - used < 65'536) out.resize(used + 65'536);
        const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before the close, which may overwrite errno.
            const std::error_code error(errno, std::system_category());
            ::close(fd);
            return std::unexpected(error);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Cuts off the unused tail of the last growth.
    out.resize(used);
    return out;
}

}  // namespace

std::expected<std::string, std::error_code> read_text(const std::filesystem::path& path) {
    return read_all<std::string>(path);
}

std::expected<std::vector<std::uint8_t>, std::error_code> read_bytes(const std::filesystem::path& path) {
    return read_all<std::vector<std::uint8_t>>(path);
}

}  // namespace qm_net::files
