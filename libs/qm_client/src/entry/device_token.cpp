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

// The keyring item: the service name is this client's, the account fixed.
const qm_native::keyring::Item& token_item() {
    static const qm_native::keyring::Item item{
        .service = "org.quillmarn.client.device-token",
        .account = "quillmarn",
        .label = "Quillmarn device token",
    };
    return item;
}

std::optional<std::string> load_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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

bool store_file(std::string_view token, const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path temp =
        path.string() + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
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
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

void remove_file(const std::optional<std::filesystem::path>& path) {
    if (path) ::unlink(path->c_str());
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
    const auto kept = keyring.lookup(token_item());
    if (kept && *kept && is_valid(**kept)) {
        // A file copy left by a move that could not remove it is stale now.
        remove_file(path);
        return **kept;
    }
    if (!path) return std::nullopt;
    std::optional<std::string> token = load_file(*path);
    // The file serves while no keyring answers; once one does, the token
    // moves there, and the file copy goes only once the keyring holds it.
    if (token && kept && keyring.store(token_item(), *token)) remove_file(path);
    return token;
}

bool store(qm_native::keyring::SecretStore& keyring, std::string_view token,
           const std::optional<std::filesystem::path>& path) {
    if (!is_valid(token)) return false;
    if (keyring.store(token_item(), token)) {
        remove_file(path);  // an older token in the file must not outlive this one
        return true;
    }
    return path && store_file(token, *path);
}

void forget(qm_native::keyring::SecretStore& keyring, const std::optional<std::filesystem::path>& path) {
    keyring.clear(token_item());
    remove_file(path);
}

std::optional<std::string> load(const std::optional<std::filesystem::path>& path) {
    return load(qm_native::keyring::desktop_keyring(), path);
}

bool store(std::string_view token, const std::optional<std::filesystem::path>& path) {
    return store(qm_native::keyring::desktop_keyring(), token, path);
}

void forget(const std::optional<std::filesystem::path>& path) { forget(qm_native::keyring::desktop_keyring(), path); }

}  // namespace qm_client::entry::device_token
