/*
 * Reads files into memory and checks pack files against their manifest entry. A lookup by name
 * finds the entry, then the file must match its size and its SHA-256 before the bytes are handed
 * out. Whole-file and pack reads share one read loop and differ in the limit they give it.
 * Failures come back as text, not exceptions.
 */
#include "qm_client/walk/pack_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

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

// Up to `limit` bytes of the open file, reading on past interruptions; one
// byte more than the limit tells that the file is longer.
std::expected<PackBytes, std::string> read_open(const std::filesystem::path& path, int fd, std::uint64_t reserve,
                                                std::uint64_t limit) {
    PackBytes bytes;
    bytes.reserve(static_cast<std::size_t>(reserve));
    std::uint8_t block[65'536];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got == 0) return bytes;
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(path, errno));
        }
        bytes.insert(bytes.end(), block, block + got);
        // The check follows the append, so the result can pass the limit by up to one block. With
        // a limit of 100000, a file of that size arrives as at most 65536 bytes, then the rest,
        // and ends at the zero read.
        if (bytes.size() > limit) return bytes;
    }
}

}  // namespace

std::expected<PackBytes, std::string> read_whole_file(const std::filesystem::path& path) {
    Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected(os_error(path, errno));
    struct stat info {};
    // The size only sets the reservation; if it is unknown or zero, the file is still read to its
    // end.
    const std::uint64_t size = ::fstat(file.fd, &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return read_open(path, file.fd, size, std::numeric_limits<std::uint64_t>::max());
}

std::expected<PackBytes, std::string> read_pack_file(const std::filesystem::path& folder,
                                                     const qm_formats::manifest::PackChunk& entry,
                                                     std::vector<std::string>* damaged) {
    // Only a wrong size or hash lands in the damaged list; a file that fails to open or read
    // returns its system error and is not listed.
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
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) != entry.size) return mismatch();
    auto bytes = read_open(path, file.fd, entry.size, entry.size);
    if (!bytes) return bytes;
    // The size is compared again because the file may change after the stat; a wrong length skips
    // the hash.
    if (bytes->size() != entry.size || qm_formats::manifest::sha256(*bytes) != entry.sha256) return mismatch();
    return bytes;
}

// The pointer leads into the manifest's own chunks, so it lasts only while they stay unchanged.
// The first of duplicate paths wins, and null means no match.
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
    if (entry == nullptr) return std::unexpected("pack has no " + std::string(name));
    return read_pack_file(folder, *entry, damaged);
}

}  // namespace qm_client::walk
