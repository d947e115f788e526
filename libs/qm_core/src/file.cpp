#include "qm_core/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace qm_core {
namespace {

// What one step of growth adds at least, and the most the first allocation
// trusts the file's claimed size for: a sparse or lying file may claim far
// more than it holds.
constexpr std::uint64_t kBlock = 65'536;
constexpr std::uint64_t kTrustedSize = 16 * 1'048'576;

std::error_code system_error(int number) { return {number, std::system_category()}; }
std::error_code too_large() { return system_error(EFBIG); }

// The bytes still ahead of the descriptor's offset as the open file tells
// them; 0 when it cannot (pipes, devices, files of the kernel's own).
std::uint64_t bytes_ahead(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return 0;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at <= 0) return size;
    const auto offset = static_cast<std::uint64_t>(at);
    return offset < size ? size - offset : 0;
}

template <class Buffer>
std::expected<Buffer, std::error_code> read_open(int fd, std::uint64_t limit) {
    const std::uint64_t ahead = bytes_ahead(fd);
    if (ahead > limit) return std::unexpected(too_large());
    // Room for one byte past the limit: a byte landing there shows the file
    // is longer than allowed, however its size was claimed.
    const std::uint64_t ceiling = std::min<std::uint64_t>(limit == kAnyFileSize ? limit : limit + 1, Buffer().max_size());
    // One byte past the claimed end too, so the read that finds the end (or a
    // byte the file grew by) has room without growing the buffer.
    const std::uint64_t first = std::min({ahead > 0 ? ahead + 1 : kBlock, kTrustedSize, ceiling});
    Buffer out;
    std::uint64_t used = 0;
    for (;;) {
        if (used == out.size()) {
            if (used >= ceiling) return std::unexpected(too_large());
            const std::uint64_t grown = used == 0 ? first : used + std::max(kBlock, used / 2);
            out.resize(static_cast<std::size_t>(std::min(grown, ceiling)));
        }
        const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error(errno));
        }
        if (n == 0) break;
        used += static_cast<std::uint64_t>(n);
        if (used > limit) return std::unexpected(too_large());
    }
    out.resize(static_cast<std::size_t>(used));
    return out;
}

class FileCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "qm_core file"; }
    std::string message(int) const override { return "not a regular file"; }
};

template <class Buffer>
std::expected<Buffer, std::error_code> read_path(const std::filesystem::path& path, std::uint64_t limit,
                                                 bool regular_only) {
    // O_NONBLOCK lets the open of a FIFO return at once; it changes nothing
    // for the regular file that is then the only kind read.
    const int flags = O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0);
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(system_error(errno));
    if (regular_only) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            const std::error_code error = system_error(errno);
            ::close(fd);
            return std::unexpected(error);
        }
        if (!S_ISREG(info.st_mode)) {
            ::close(fd);
            return std::unexpected(not_regular_file());
        }
    }
    auto out = read_open<Buffer>(fd, limit);
    ::close(fd);
    return out;
}

}  // namespace

std::expected<std::string, std::error_code> read_file_text(const std::filesystem::path& path, std::uint64_t limit) {
    return read_path<std::string>(path, limit, false);
}

std::expected<std::vector<std::uint8_t>, std::error_code> read_file_bytes(const std::filesystem::path& path,
                                                                          std::uint64_t limit) {
    return read_path<std::vector<std::uint8_t>>(path, limit, false);
}

std::expected<std::string, std::error_code> read_regular_file_text(const std::filesystem::path& path,
                                                                   std::uint64_t limit) {
    return read_path<std::string>(path, limit, true);
}

std::expected<std::vector<std::uint8_t>, std::error_code> read_regular_file_bytes(const std::filesystem::path& path,
                                                                                  std::uint64_t limit) {
    return read_path<std::vector<std::uint8_t>>(path, limit, true);
}

std::expected<std::string, std::error_code> read_file_text(int fd, std::uint64_t limit) {
    return read_open<std::string>(fd, limit);
}

std::expected<std::vector<std::uint8_t>, std::error_code> read_file_bytes(int fd, std::uint64_t limit) {
    return read_open<std::vector<std::uint8_t>>(fd, limit);
}

bool is_too_large(const std::error_code& error) { return error == std::errc::file_too_large; }

std::error_code not_regular_file() {
    static const FileCategory category;
    return {1, category};
}

std::string read_failure_text(const std::error_code& error, std::uint64_t limit) {
    if (is_too_large(error)) return "file is larger than " + std::to_string(limit) + " bytes";
    return error.message();
}

}  // namespace qm_core
