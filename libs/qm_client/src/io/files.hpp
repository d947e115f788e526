// File-descriptor plumbing of the shell and the self-update: an owned
// descriptor, complete writes and the flush that reaches the storage device
// (whole-file reads are qm_core's). Every failure is the system's error number.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace qm_client::io {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// errno of the failed call.
using Errno = int;

// Opens with O_CLOEXEC added, so no child started later inherits it.
std::expected<UniqueFd, Errno> open_file(const std::filesystem::path& path, int flags, unsigned mode = 0);

// Repeats interrupted and short writes; a write that takes nothing is EIO.
std::expected<void, Errno> write_all(int fd, std::string_view bytes);

// The data down to the device, not only to the drive's cache where the
// system can tell them apart; repeated when interrupted.
std::expected<void, Errno> full_flush(int fd);

}  // namespace qm_client::io
