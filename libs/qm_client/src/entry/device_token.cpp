#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "qm_client/entry.hpp"
#include "qm_client/places.hpp"
#include "qm_native/keyring.hpp"

namespace qm_client::entry::device_token {
namespace {

constexpr std::size_t kTokenLength = 64;
// The file's record of a log-out: a keyring that keeps its items locked
// answers a clear without removing them, so the file says that the token
// the keyring may still hold is no longer this device's.
constexpr std::string_view kForgotten = "forgotten";

// The keyring item: the service name is this client's, the account fixed.
const qm_native::keyring::Item& token_item() {
    static const qm_native::keyring::Item item{
        .service = "org.quillmarn.client.device-token",
        .account = "quillmarn",
        .label = "Quillmarn device token",
    };
    return item;
}

// What the file holds: a token, the record that the device was forgotten,
// or nothing usable.
struct FileState {
    std::optional<std::string> token;
    bool forgotten = false;
};

FileState load_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps a FIFO in the file's place from stalling the start;
    // only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {};
    }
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
    const std::string_view text(buf, got);
    if (text == kForgotten) return FileState{.token = std::nullopt, .forgotten = true};
    if (!is_valid(text)) return {};
    return FileState{.token = std::string(text), .forgotten = false};
}

bool store_file(std::string_view text, const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path temp =
        path.string() + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    // Created private: the token is a credential.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t put = 0;
    while (put < text.size()) {
        const ssize_t n = ::write(fd, text.data() + put, text.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        put += static_cast<std::size_t>(n);
    }
    const bool written = put == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// True when no file is left at the path.
bool remove_file(const std::optional<std::filesystem::path>& path) {
    if (!path) return true;
    return ::unlink(path->c_str()) == 0 || errno == ENOENT;
}

}  // namespace

bool is_valid(std::string_view token) {
    if (token.size() != kTokenLength) return false;
    for (const char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::optional<std::filesystem::path> default_path() {
    return places::device_token_file();
}

std::optional<std::string> load(qm_native::keyring::SecretStore& keyring,
                                const std::optional<std::filesystem::path>& path) {
    const FileState file = path ? load_file(*path) : FileState{};
    if (file.forgotten) {
        // The keyring may have been locked at the log-out; the record stays
        // until a sign-in stores a token again.
        keyring.clear(token_item());
        return std::nullopt;
    }
    if (file.token) {
        // The file is written only when the keyring refused a store, and a
        // store the keyring takes removes it: a token here is the newest.
        // It moves into the keyring, and the file goes only once the
        // keyring holds the same token.
        if (keyring.store(token_item(), *file.token)) remove_file(path);
        return file.token;
    }
    const auto kept = keyring.lookup(token_item());
    if (kept && *kept && is_valid(**kept)) return **kept;
    return std::nullopt;
}

bool store(qm_native::keyring::SecretStore& keyring, std::string_view token,
           const std::optional<std::filesystem::path>& path) {
    if (!is_valid(token)) return false;
    if (keyring.store(token_item(), token)) {
        // An older token (or a log-out record) in the file must not outlive
        // this one: a file that cannot go takes the same token.
        if (!remove_file(path)) store_file(token, *path);
        return true;
    }
    return path && store_file(token, *path);
}

void forget(qm_native::keyring::SecretStore& keyring, const std::optional<std::filesystem::path>& path) {
    // A keyring that answers may still keep a locked item it did not remove:
    // the file then records the log-out, so the next start stays signed
    // out. Without a keyring the file was the only copy.
    const bool answered = keyring.clear(token_item());
    if (!path) return;
    if (!answered || !store_file(kForgotten, *path)) remove_file(path);
}

std::optional<std::string> load(const std::optional<std::filesystem::path>& path) {
    return load(qm_native::keyring::desktop_keyring(), path);
}

bool store(std::string_view token, const std::optional<std::filesystem::path>& path) {
    return store(qm_native::keyring::desktop_keyring(), token, path);
}

void forget(const std::optional<std::filesystem::path>& path) { forget(qm_native::keyring::desktop_keyring(), path); }

}  // namespace qm_client::entry::device_token
