/*
 * Wraps POSIX open, write, fsync and close, returning errno values as std::expected errors.
 * open_file() hands its descriptor to a UniqueFd, while write_all() and full_flush() borrow one
 * and leave it open.
 */
#include "io/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qm_client::io {

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    // Lets reset() run again, or the destructor follow it, without closing twice.
    fd_ = -1;
}

std::expected<UniqueFd, Errno> open_file(const std::filesystem::path& path, int flags, unsigned mode) {
    for (;;) {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd >= 0) return UniqueFd(fd);
        if (errno != EINTR) return std::unexpected(errno);
    }
}

std::expected<void, Errno> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        // Without this the loop would never end, since bytes would not shrink.
        if (n == 0) return std::unexpected(EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, Errno> full_flush(int fd) {
    // Linux's fsync already asks the device to empty its write cache, which
    // is what a full flush is elsewhere.
    for (;;) {
        if (::fsync(fd) == 0) return {};
        if (errno != EINTR) return std::unexpected(errno);
    }
}

}  // namespace qm_client::io
