/*
 * Checks that an application bundle still matches what the holder of an Ed25519 key sealed. The
 * seal is a folder in the bundle with three files: a public key, a manifest listing the bundle's
 * other entries, and a signature over that manifest. app_bundle_url reads the three and verifies
 * the signature; check_validity lists the bundle afresh and compares the text with the signed
 * manifest; check_seal runs both in that order. The signature covers the manifest alone, so the
 * files themselves count as checked only after the second step.
 */
#include "qm_client/update/seal.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "io/files.hpp"
#include "qm_core/file.hpp"
#include "qm_client/update/platform.hpp"
#include "qm_core/text.hpp"

namespace qm_client::update::platform {
namespace {

// No release comes near these; they bound the work a hostile bundle can ask.
constexpr std::size_t kMaxEntries = 200'000;
// Bounds both the listing made here and the manifest read from the seal, so a bundle whose listing
// outgrows it could not match a readable manifest anyway.
constexpr std::size_t kMaxManifestBytes = 64u << 20;
constexpr std::size_t kMaxIdentityBytes = 16u << 10;
// An Ed25519 signature has exactly this length; it serves as the read limit and again as the exact
// size before verifying.
constexpr std::size_t kSignatureBytes = 64;

Error seal_error(std::string detail, SealStatus status) {
    detail += " (seal status ";
    detail += std::to_string(static_cast<int>(status));
    detail += ')';
    return Error(std::move(detail));
}

// The unexpected wrapper converts to any Result or Status, so functions with different value types
// can return it directly.
std::unexpected<Error> seal_failure(std::string detail, SealStatus status) {
    return std::unexpected(seal_error(std::move(detail), status));
}

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestFree>;

// Only an exhausted or broken crypto library fails here.
void require(bool ok) {
    if (!ok) throw std::runtime_error("the crypto library failed");
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    require(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) == 1);
    return qm_core::hex(digest);
}

// A view without a copy: the text must stay alive and unchanged while the span is in use.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The file's size and digest from one open descriptor, which must still be
// the regular file the listing saw.
Result<std::string> file_line(const std::filesystem::path& path, const std::string& relative) {
    // O_NOFOLLOW refuses a file swapped for a symbolic link since list_folder looked at it. Type,
    // mode, size and digest then all come from this descriptor, not from the name again.
    auto fd = io::open_file(path, O_RDONLY | O_NOFOLLOW);
    if (!fd) return seal_failure("cannot read " + relative + ": " + Error::system(fd.error()).message(), SealStatus::kUnreadable);
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return seal_failure("cannot read " + relative, SealStatus::kUnreadable);
    }
    DigestContext context(EVP_MD_CTX_new());
    require(context != nullptr && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1);
    std::vector<std::uint8_t> block(65'536);
    // Counts the bytes actually read instead of taking st_size, so the size and the digest in the
    // line describe the same data even if the file grows meanwhile.
    std::uint64_t size = 0;
    for (;;) {
        const ssize_t n = ::read(fd->get(), block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return seal_failure("cannot read " + relative + ": " + Error::system(errno).message(), SealStatus::kUnreadable);
        }
        if (n == 0) break;
        size += static_cast<std::uint64_t>(n);
        require(EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(n)) == 1);
    }
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(context.get(), digest.data(), &length) == 1);
    // The mask keeps twelve bits, at most 7777 in octal, so four digits and the terminator fit. A
    // 12-byte program with mode 0755 gives "f 0755 12 <digest> bin/tool".
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return "f " + std::string(mode) + " " + std::to_string(size) + " " + qm_core::hex(digest) + " " + relative + "\n";
}

// One Listing passes through the whole recursion, so both the entry count and the text size are
// limits on the bundle, not on a single folder.
struct Listing {
    std::string text;
    std::size_t entries = 0;
};

// Appends the entries below one folder, each subfolder's own line before its contents. relative is
// empty for the bundle itself. On failure out keeps a partial listing, which bundle_manifest
// discards.
Status list_folder(const std::filesystem::path& bundle, const std::string& relative, Listing& out) {
    const std::filesystem::path folder = relative.empty() ? bundle : bundle / relative;
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().native());
        if (names.size() > kMaxEntries) return seal_failure("too many entries", SealStatus::kTooLarge);
    }
    if (error) return seal_failure("cannot list " + (relative.empty() ? "the bundle" : relative), SealStatus::kUnreadable);
    // Directory order is unspecified, and the manifest is compared as text, so names need a fixed
    // order. Sorting is per folder, not over whole paths: with a folder "a" and a file "a.b", the
    // line for "a/x" comes before "a.b", although '.' sorts before '/'. Whatever writes a manifest
    // must keep this order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = relative.empty() ? name : relative + "/" + name;
        // The seal cannot list itself, since the signature is made over the manifest. The
        // comparison is with the whole relative path, so a folder of the same name elsewhere is
        // listed like any other.
        if (path == kSealFolder) continue;
        if (++out.entries > kMaxEntries) return seal_failure("too many entries", SealStatus::kTooLarge);
        // A line break ends a manifest line, so a name holding one could pass for two entries.
        // Spaces are fine because the path is the last field.
        if (!qm_core::is_utf8(path) || path.find('\n') != std::string::npos) {
            return seal_failure("unsealable name in " + (relative.empty() ? "the bundle" : relative), SealStatus::kUnsealable);
        }
        struct stat info {};
        // lstat does not follow links, so a symbolic link shows up as itself and ends in the
        // unsealable branch, together with devices, sockets and pipes.
        if (::lstat((bundle / path).c_str(), &info) != 0) {
            return seal_failure("cannot read " + path, SealStatus::kUnreadable);
        }
        if (S_ISDIR(info.st_mode)) {
            out.text += "d " + path + "\n";
            if (auto inner = list_folder(bundle, path, out); !inner) return inner;
        } else if (S_ISREG(info.st_mode)) {
            auto line = file_line(bundle / path, path);
            if (!line) return std::unexpected(std::move(line.error()));
            out.text += *line;
        } else {
            return seal_failure("unsealable entry " + path, SealStatus::kUnsealable);
        }
        if (out.text.size() > kMaxManifestBytes) return seal_failure("manifest too large", SealStatus::kTooLarge);
    }
    return {};
}

// The path at the end of a manifest line.
std::string_view line_path(std::string_view line) {
    // A folder line has one field before the path and a file line four. "f 0644 12 <digest> docs/a
    // b.txt" therefore loses four space-ended fields and leaves "docs/a b.txt", inner space
    // included. A line with too few fields is returned whole, so it still gets a key.
    std::size_t fields = line.starts_with("d ") ? 1 : 4;
    std::size_t at = 0;
    while (fields-- > 0) {
        at = line.find(' ', at);
        if (at == std::string_view::npos) return line;
        ++at;
    }
    return line.substr(at);
}

// Keys and values are views into manifest, which must outlive the map. The header is dropped by
// length without being compared, and of two lines with the same path the first is kept.
std::map<std::string_view, std::string_view> lines_by_path(std::string_view manifest) {
    std::map<std::string_view, std::string_view> out;
    manifest.remove_prefix(std::min(manifest.size(), kManifestHeader.size()));
    while (!manifest.empty()) {
        const std::size_t end = manifest.find('\n');
        const std::string_view line = manifest.substr(0, end);
        out.emplace(line_path(line), line);
        if (end == std::string_view::npos) break;
        manifest.remove_prefix(end + 1);
    }
    return out;
}

// Names the first entry where the sealed listing and the present one part.
Error difference(std::string_view sealed, std::string_view present) {
    const auto before = lines_by_path(sealed);
    const auto now = lines_by_path(present);
    // Maps iterate in path order, so the entry named is the first by path. Added and modified
    // files are reported ahead of missing ones.
    for (const auto& [path, line] : now) {
        const auto it = before.find(path);
        if (it == before.end()) return seal_error("file added after sealing: " + std::string(path), SealStatus::kAdded);
        if (it->second != line) return seal_error("sealed file modified: " + std::string(path), SealStatus::kModified);
    }
    for (const auto& [path, line] : before) {
        if (!now.contains(path)) return seal_error("sealed file missing: " + std::string(path), SealStatus::kMissing);
    }
    // Reached when both texts hold the same line for each path and still differ, for example in
    // the header, in the order of lines or by a repeated line.
    return seal_error("the manifest is not the bundle's listing", SealStatus::kModified);
}

Result<std::string> read_seal_file(const std::filesystem::path& path, std::size_t limit) {
    auto fd = io::open_file(path, O_RDONLY | O_NOFOLLOW);
    // Whatever keeps the file from opening, a link in its place included, is reported as a bundle
    // without a seal.
    if (!fd) return seal_failure("the bundle is not sealed", SealStatus::kNotSealed);
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return seal_failure("the bundle is not sealed", SealStatus::kNotSealed);
    }
    if (static_cast<std::uint64_t>(info.st_size) > limit) return seal_failure("seal too large", SealStatus::kTooLarge);
    auto text = qm_core::read_file_text(fd->get(), limit);
    if (!text) return seal_failure("cannot read the seal", SealStatus::kUnreadable);
    return std::move(*text);
}

}  // namespace

// With both parts set the text reads: identifier "a" and identity "b". With neither, any sealed
// bundle meets the requirement, hence "sealed".
std::string Requirement::text() const {
    std::string out;
    if (identifier) out += "identifier \"" + *identifier + "\"";
    if (identity) {
        if (!out.empty()) out += " and ";
        out += "identity \"" + *identity + "\"";
    }
    return out.empty() ? "sealed" : out;
}

Result<std::string> bundle_manifest(const std::filesystem::path& bundle) {
    Listing listing;
    listing.text = kManifestHeader;
    if (auto listed = list_folder(bundle, "", listing); !listed) return std::unexpected(std::move(listed.error()));
    return std::move(listing.text);
}

// Returns the bundle's path, its signed manifest and the fingerprint of the key that signed it.
// Success says that this key signed this manifest, not whose key it is or that the files match;
// check_validity settles both.
Result<StaticCode> app_bundle_url(const std::filesystem::path& bundle) {
    struct stat info {};
    if (bundle.empty() || ::stat(bundle.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return fail("app bundle URL");
    const std::filesystem::path seal = bundle / kSealFolder;
    struct stat seal_info {};
    if (::lstat(seal.c_str(), &seal_info) != 0 || !S_ISDIR(seal_info.st_mode)) {
        return seal_failure("the bundle is not sealed", SealStatus::kNotSealed);
    }
    std::size_t names = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(seal, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename();
        if (name != "identity" && name != "manifest" && name != "signature") {
            return seal_failure("file added after sealing: " + std::string(kSealFolder) + "/" + name, SealStatus::kAdded);
        }
        ++names;
    }
    // Names within a folder are unique and other names were refused above, so a count of three
    // means that each of the three files is there.
    if (error || names != 3) return seal_failure("the bundle is not sealed", SealStatus::kNotSealed);

    auto identity = read_seal_file(seal / "identity", kMaxIdentityBytes);
    if (!identity) return std::unexpected(std::move(identity.error()));
    auto manifest = read_seal_file(seal / "manifest", kMaxManifestBytes);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    auto signature = read_seal_file(seal / "signature", kSignatureBytes);
    if (!signature) return std::unexpected(std::move(signature.error()));

    // The BIO reads straight from the identity string without copying, so that string has to
    // outlive it.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(identity->data(), static_cast<int>(identity->size())));
    require(bio != nullptr);
    Key key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        return seal_failure("the seal identity is not an Ed25519 public key", SealStatus::kBadIdentity);
    }
    // With a null pointer i2d_PUBKEY allocates the buffer, which OPENSSL_free releases below.
    // Hashing this DER form instead of the PEM text keeps the fingerprint the same however the PEM
    // file is laid out.
    unsigned char* der = nullptr;
    const int der_length = i2d_PUBKEY(key.get(), &der);
    require(der_length > 0);
    const std::string fingerprint = sha256_hex({der, static_cast<std::size_t>(der_length)});
    OPENSSL_free(der);

    DigestContext context(EVP_MD_CTX_new());
    require(context != nullptr);
    const auto message = bytes_of(*manifest);
    const auto sig = bytes_of(*signature);
    // Ed25519 hashes internally, so no digest is named and the message goes in whole through the
    // one-shot EVP_DigestVerify. The size test comes first and spares the library a signature of
    // the wrong length.
    const bool verified = signature->size() == kSignatureBytes &&
                          EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                          EVP_DigestVerify(context.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
    if (!verified) return seal_failure("the seal signature does not verify", SealStatus::kBadSignature);
    return StaticCode{bundle, std::move(*manifest), fingerprint};
}

// Compares the files first, so identity and identifier are judged only for a bundle that matches
// its manifest. The whole text is compared; difference runs only on a mismatch, to name the entry.
Status check_validity(const StaticCode& code, const Requirement& requirement) {
    auto present = bundle_manifest(code.bundle);
    if (!present) return std::unexpected(std::move(present.error()));
    if (*present != code.manifest) return std::unexpected(difference(code.manifest, *present));
    if (requirement.identity && *requirement.identity != code.identity) {
        return seal_failure("sealed by another identity", SealStatus::kOtherIdentity);
    }
    // An unset part of the requirement is skipped. A set identifier also refuses a bundle that has
    // none.
    if (requirement.identifier && bundle_identifier(code.bundle) != requirement.identifier) {
        return seal_failure("another bundle identifier", SealStatus::kOtherIdentifier);
    }
    return {};
}

Status check_seal(const std::filesystem::path& bundle, const Requirement& requirement) {
    auto code = app_bundle_url(bundle);
    if (!code) return std::unexpected(std::move(code.error()));
    return check_validity(*code, requirement);
}

// Builds the requirement that a replacement for the installed game can be held to: the same
// identifier and the same signing key. The installed bundle must itself meet kReleaseRequirement
// first.
Result<Requirement> designated_requirement(const std::filesystem::path& installed) {
    auto code = app_bundle_url(installed);
    // code is read only if it holds a value; otherwise its error is carried into valid, so past
    // the next line code is known to be set.
    Status valid = code ? check_validity(*code, kReleaseRequirement) : Status(std::unexpected(code.error()));
    if (!valid) return std::unexpected(std::move(valid.error()).context("read running app designated requirement"));
    auto identifier = bundle_identifier(installed);
    if (!identifier) return fail("running app has no designated requirement");
    return Requirement{std::move(identifier), code->identity};
}

}  // namespace qm_client::update::platform
