/*
 * Reads files of a content pack and hands out their bytes only once size and SHA-256 agree with
 * the manifest. A lookup by name finds the manifest entry, which then drives the open, the size
 * check, the bounded read and the hash. Failures come back as text; those where the content
 * disagrees with the manifest also add the path to an optional list of damaged files.
 */
#include "qm_client/walk/session/pack_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qm_core/file.hpp"

namespace qm_client::walk {

namespace {

std::string os_error(const std::filesystem::path& path, int error) { return path.string() + ": " + std::strerror(error); }

std::string pack_mismatch(std::string_view path) { return "pack hash mismatch: " + std::string(path); }

// Closes the descriptor on every way out.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::expected<PackBytes, std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t limit) {
    auto bytes = qm_core::read_file_bytes(path, limit);
    if (!bytes) return std::unexpected(path.string() + ": " + qm_core::read_failure_text(bytes.error(), limit));
    return std::move(*bytes);
}

// Open and read errors are kept apart from mismatches: only the latter go into damaged, which may
// be null.
std::expected<PackBytes, std::string> read_pack_file(const std::filesystem::path& folder,
                                                     const qm_formats::manifest::PackChunk& entry,
                                                     std::vector<std::string>* damaged) {
    const auto mismatch = [&] {
        if (damaged != nullptr) damaged->push_back(entry.path);
        return std::unexpected(pack_mismatch(entry.path));
    };
    const std::filesystem::path path = folder / entry.path;
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected(os_error(path, errno));
    // A file of another size is refused before its bytes are held, so that a
    // hostile size never decides an allocation.
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return std::unexpected(os_error(path, errno));
    // The sign is tested first, as the cast would turn a negative size into a huge one.
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) != entry.size) return mismatch();
    // Reads through the descriptor just measured, so replacing the path meanwhile has no effect,
    // and the limit catches a file that has grown.
    auto bytes = qm_core::read_file_bytes(file.fd, entry.size);
    if (!bytes && qm_core::is_too_large(bytes.error())) return mismatch();
    if (!bytes) return std::unexpected(os_error(path, bytes.error().value()));
    if (bytes->size() != entry.size || qm_formats::manifest::sha256(*bytes) != entry.sha256) return mismatch();
    return std::move(*bytes);
}

// Names must match exactly. The pointer refers into the manifest, which has to outlive it.
const qm_formats::manifest::PackChunk* find_entry(const qm_formats::manifest::Manifest& manifest,
                                                  std::string_view name) {
    for (const qm_formats::manifest::PackChunk& chunk : manifest.chunks) {
        if (chunk.path == name) return &chunk;
    }
    return nullptr;
}

std::expected<PackBytes, std::string> read_pack_entry(const qm_formats::manifest::Manifest& manifest,
                                                      const std::filesystem::path& folder, std::string_view name,
                                                      std::vector<std::string>* damaged) {
    const qm_formats::manifest::PackChunk* entry = find_entry(manifest, name);
    // A name the manifest lacks is an error but not damage.
    if (entry == nullptr) return std::unexpected("pack has no " + std::string(name));
    return read_pack_file(folder, *entry, damaged);
}

}  // namespace qm_client::walk
