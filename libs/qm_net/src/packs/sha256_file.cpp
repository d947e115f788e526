/*
 * Hashes a file by feeding it to OpenSSL block by block. Failures to open or read come back as
 * error codes, while a failing crypto library throws; the two small owner structs release the
 * descriptor and the context on both ways out.
 */
#include "sha256_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>

namespace qm_net::packs {
namespace {

constexpr std::size_t kBlock = 65'536;

struct DigestContext {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(context); }
};

struct FileHandle {
    int fd;
    ~FileHandle() {
        if (fd >= 0) ::close(fd);
    }
};

// Only an exhausted or broken crypto library fails here.
void require(bool ok) {
    if (!ok) throw std::runtime_error("SHA-256 digest failed");
}

}  // namespace

std::expected<qm_formats::manifest::Sha256, std::error_code> sha256_file(const std::filesystem::path& path) {
    const FileHandle file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    DigestContext digest;
    // The null test comes first, so a failed allocation does not reach EVP_DigestInit_ex.
    require(digest.context != nullptr && EVP_DigestInit_ex(digest.context, EVP_sha256(), nullptr) == 1);
    std::vector<unsigned char> block(kBlock);
    for (;;) {
        const ssize_t n = ::read(file.fd, block.data(), block.size());
        if (n < 0) {
            // A signal interrupted the read before it delivered data, so the same position is read
            // again.
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::system_category()));
        }
        if (n == 0) break;
        require(EVP_DigestUpdate(digest.context, block.data(), static_cast<std::size_t>(n)) == 1);
    }
    qm_formats::manifest::Sha256 out{};
    unsigned int length = 0;
    // The length test ensures that the digest filled the whole array.
    require(EVP_DigestFinal_ex(digest.context, out.data(), &length) == 1 && length == out.size());
    return out;
}

}  // namespace qm_net::packs
