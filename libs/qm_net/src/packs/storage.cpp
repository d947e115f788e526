/*
 * Keeps a pack folder on disk and decides what still has to be fetched into it. Files are
 * installed through replace, which swaps in a finished copy. A record of proven sizes and hashes
 * sits beside them: missing compares the folder with a manifest, trusts or renews those proofs and
 * returns the chunks that are lacking, and forget_verified withdraws proofs. The remaining
 * functions judge addresses, build chunk addresses and compare a release file with its offer.
 */
#include "qm_net/packs/storage.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qm_core/file.hpp"
#include "qm_core/text.hpp"
#include "sha256_file.hpp"

namespace qm_net::pack_layout {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// write may take fewer bytes than offered, so the loop goes on with the rest: if 4 of 10 bytes are
// taken, the span shrinks to the last 6.
std::expected<void, std::error_code> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(last_error());
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may overwrite errno.
            const std::error_code error = last_error();
            ::close(fd);
            return std::unexpected(error);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) return std::unexpected(last_error());
    return {};
}

// Names tried for a folder moved out of a file's way before giving up.
constexpr int kAsideNames = 100;

// Moves a folder standing at `target` out of the way; anything else there
// (a file, a link, nothing) is left for the rename to replace.
std::expected<void, std::error_code> clear_way(const std::filesystem::path& target) {
    struct stat info {};
    // lstat does not follow links: a link to a folder is seen as a link, and the rename then
    // replaces the link itself.
    if (::lstat(target.c_str(), &info) != 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(last_error());
    }
    if (!S_ISDIR(info.st_mode)) return {};
    for (int n = 1; n <= kAsideNames; ++n) {
        // The names run from ".aside" over ".aside-2" to ".aside-100"; a taken name leads to the
        // next, while another error ends the search.
        std::filesystem::path aside = target;
        aside += n == 1 ? std::string(".aside") : ".aside-" + std::to_string(n);
        // No replacing: an empty folder of that name would be lost.
        if (::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return {};
        if (errno != EEXIST) return std::unexpected(last_error());
    }
    return std::unexpected(std::error_code(EEXIST, std::system_category()));
}

}  // namespace

// The ".part" file lies beside the target, so the rename stays within one folder and readers see
// either the old file or the complete new one. The folder in the way is moved after the write, so
// a failed write leaves it standing. Calls for the same target share the ".part" name and must not
// overlap.
std::expected<void, std::error_code> replace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    if (target.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(target.parent_path(), error);
        if (error) return std::unexpected(error);
    }
    std::filesystem::path part = target;
    part += ".part";
    if (auto written = write_file(part, bytes); !written) return written;
    if (auto cleared = clear_way(target); !cleared) return cleared;
    if (::rename(part.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
    return {};
}

}  // namespace qm_net::pack_layout

namespace qm_net::packs {
namespace {

using qm_formats::manifest::Manifest;
using qm_formats::manifest::PackChunk;

}  // namespace

// A record that cannot be read counts as empty, which costs new hashing but loses no files.
VerifiedMap read_verified(const std::filesystem::path& folder) {
    const auto text = qm_core::read_file_text(folder / kVerifiedFile, kMaxVerifiedBytes);
    if (!text) return {};
    return parse_verified(*text);
}

std::expected<void, SyncError> write_verified(const std::filesystem::path& folder, const VerifiedMap& record) {
    const std::string text = format_verified(record);
    const auto written = pack_layout::replace(
        folder / kVerifiedFile, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!written) return std::unexpected(storage(written.error()));
    return {};
}

// The cheap size test comes first, then the record, then the hash. The returned pointers lead into
// manifest.chunks, so the manifest must outlive them unchanged.
std::vector<const PackChunk*> missing(const std::filesystem::path& folder, const Manifest& manifest, Proof proof) {
    VerifiedMap record = read_verified(folder);
    bool recorded = false;
    std::vector<const PackChunk*> lacking;
    for (const PackChunk& chunk : manifest.chunks) {
        if (server_only(chunk.path)) continue;
        const std::filesystem::path file = folder / chunk.path;
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(file, error);
        if (error || size != chunk.size) {
            lacking.push_back(&chunk);
            continue;
        }
        const auto known = record.find(chunk.path);
        // Both size and hash must match this manifest; a proof left from an older one does not
        // count.
        const bool proven = known != record.end() && known->second == VerifiedEntry{chunk.size, chunk.sha256};
        if (proven && proof == Proof::kRecorded) continue;
        const auto digest = sha256_file(file);
        if (!digest || *digest != chunk.sha256) {
            // A proof the file no longer bears goes: the download that
            // fetches the file again records it anew.
            if (known != record.end()) {
                record.erase(known);
                recorded = true;
            }
            lacking.push_back(&chunk);
            continue;
        }
        if (proven) continue;
        record.insert_or_assign(chunk.path, VerifiedEntry{chunk.size, chunk.sha256});
        recorded = true;
    }
    // Only a cache of proofs: failing to keep it costs a later re-hash.
    if (recorded) (void)write_verified(folder, record);
    return lacking;
}

std::expected<void, SyncError> forget_verified(const std::filesystem::path& folder,
                                               std::span<const std::string> paths) {
    VerifiedMap record = read_verified(folder);
    std::size_t forgotten = 0;
    // erase returns 0 for an unknown or repeated path, so the file is rewritten only if an entry
    // really went.
    for (const std::string& path : paths) forgotten += record.erase(path);
    if (forgotten == 0) return {};
    return write_verified(folder, record);
}

std::optional<Manifest> local_manifest(const std::filesystem::path& folder) {
    // A file beyond the largest manifest cannot decode; it is not read.
    const auto bytes = qm_core::read_file_bytes(folder / kManifestFile, qm_formats::manifest::kMaxManifestBytes);
    if (!bytes) return std::nullopt;
    auto manifest = Manifest::decode(*bytes);
    if (!manifest) return std::nullopt;
    return std::move(*manifest);
}

// The prefixes are tested on the whole path: "walk_1.bin" matches, "maps/walk_1.bin" does not.
// missing skips these chunks, so they are not downloaded.
bool server_only(std::string_view path) {
    if (path == "townsfolk_routes.bin") return true;
    return path.ends_with(".bin") && (path.starts_with("ecology_") || path.starts_with("walk_"));
}

bool allowed(std::string_view address) {
    if (address.starts_with("https://")) return true;
    for (const std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
        // An address that is just the host is passed over, which also keeps `rest` non-empty for
        // front().
        if (!address.starts_with(host) || address.size() == host.size()) continue;
        std::string_view rest = address.substr(host.size());
        if (rest.front() == '/') return true;
        if (rest.front() != ':') continue;
        // The port must end the host part: "http://127.0.0.1:80@elsewhere/"
        // names another host, reached in the clear.
        rest.remove_prefix(1);
        const std::size_t end = rest.find_first_of("/?#");
        const std::string_view port = rest.substr(0, end);
        if (port.find_first_not_of("0123456789") == std::string_view::npos) return true;
    }
    return false;
}

std::optional<std::string> chunk_url(std::string_view manifest_address, const PackChunk& chunk) {
    const std::size_t slash = manifest_address.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // The last slash of "https://host" belongs to the scheme: no folder.
    const std::size_t scheme = manifest_address.find("://");
    if (scheme != std::string_view::npos && slash < scheme + 3) return std::nullopt;
    std::string address(manifest_address.substr(0, slash));
    address += "/chunks/";
    address += qm_core::hex(chunk.sha256);
    return address;
}

Result<bool> release_matches(const std::filesystem::path& file, const qm_proto::ReleaseOffer& offer) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    // An absent file is a plain "no match"; other failures are reported as errors, since they
    // leave the question open.
    if (error == std::errc::no_such_file_or_directory) return false;
    if (error) return std::unexpected(Error(error.message()));
    if (size != offer.bytes) return false;
    const auto digest = sha256_file(file);
    if (!digest) return std::unexpected(Error(digest.error().message()));
    return *digest == offer.sha256;
}

SyncError storage(const std::error_code& error) { return SyncError::storage(error.message()); }

}  // namespace qm_net::packs
