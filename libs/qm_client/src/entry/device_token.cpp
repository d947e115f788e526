#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "qm_client/entry.hpp"

namespace qm_client::entry::device_token {
namespace {

constexpr std::size_t kTokenLength = 64;

}  // namespace

bool is_valid(std::string_view token) {
    if (token.size() != kTokenLength) return false;
    for (const char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::optional<std::filesystem::path> default_path() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return std::filesystem::path(home) / "Library/Application Support/Quillmarn/device-token";
}

std::optional<std::string> load(const std::optional<std::filesystem::path>& path) {
    if (!path) return std::nullopt;
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    // Read one byte past a token: a longer file is not a token.
    char buf[kTokenLength + 1];
    std::size_t got = 0;
    while (got < sizeof buf) {
        const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const std::string_view token(buf, got);
    if (!is_valid(token)) return std::nullopt;
    return std::string(token);
}

bool store(std::string_view token, const std::optional<std::filesystem::path>& path) {
    if (!path || !is_valid(token)) return false;
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path temp =
        path->string() + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    // Created private: the token is a credential.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t put = 0;
    while (put < token.size()) {
        const ssize_t n = ::write(fd, token.data() + put, token.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        put += static_cast<std::size_t>(n);
    }
    const bool written = put == token.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), path->c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void forget(const std::optional<std::filesystem::path>& path) {
    if (path) ::unlink(path->c_str());
}

}  // namespace qm_client::entry::device_token
