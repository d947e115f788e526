/*
 * Loads a content pack into memory as a decoded manifest, its exact bytes and their hash, while
 * the listed files stay on disk. Opening reads the manifest under a fixed size limit, decodes and
 * validates it, then reads each listed file once to prove it matches. Later reads by path or by
 * hash find the manifest entry first and go through the same check again, so a file changed since
 * the start is refused, not served.
 */
#include "pack.hpp"

#include <fstream>

namespace qm_local_service {
namespace {

namespace manifest = qm_formats::manifest;

// The limit bounds the allocation below. An empty file gives an empty vector, and a file that
// cannot be opened fails at the read's stream test.
std::expected<std::vector<std::uint8_t>, std::string> read_whole(const std::filesystem::path& file,
                                                                 std::uint64_t limit) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error) return std::unexpected(error.message());
    // Checked before anything is allocated: the manifest bounds every size.
    if (size > limit) return std::unexpected("size " + std::to_string(size) + " is more than " + std::to_string(limit));
    std::ifstream in(file, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!in) return std::unexpected(std::string("cannot be read"));
    return bytes;
}

std::expected<std::vector<std::uint8_t>, std::string> read_listed(const std::filesystem::path& folder,
                                                                  const manifest::PackChunk& chunk) {
    // The listed size serves as the limit, so a longer file is refused before it is read. A
    // shorter one passes that test and needs the exact comparison below.
    auto bytes = read_whole(folder / chunk.path, chunk.size);
    if (!bytes) return std::unexpected("pack file " + chunk.path + ": " + bytes.error());
    if (bytes->size() != chunk.size) {
        return std::unexpected("pack file " + chunk.path + ": size " + std::to_string(bytes->size()) +
                               " differs from the manifest's " + std::to_string(chunk.size));
    }
    if (manifest::sha256(*bytes) != chunk.sha256) {
        return std::unexpected("pack file " + chunk.path + ": SHA-256 differs from the manifest's");
    }
    return bytes;
}

}  // namespace

// The high half of each byte comes first: 0xA7 gives index 10, then 7, so "a7".
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0f];
    }
    return out;
}

std::expected<ServedPack, std::string> ServedPack::open(const std::filesystem::path& folder) {
    ServedPack pack;
    pack.folder_ = folder;
    auto bytes = read_whole(folder / "manifest.bin", manifest::kMaxManifestBytes);
    if (!bytes) return std::unexpected("pack manifest " + (folder / "manifest.bin").string() + ": " + bytes.error());
    auto decoded = manifest::Manifest::decode(*bytes);
    if (!decoded) return std::unexpected("pack manifest: " + std::string(decoded.error().text()));
    if (auto valid = decoded->validate(); !valid) return std::unexpected("pack manifest: " + std::string(valid.error().text()));
    // The hash is of the bytes as read, not of a re-encoding, and must be taken before the next
    // line moves them away.
    pack.manifest_hash_ = manifest::sha256(*bytes);
    pack.manifest_bytes_ = std::move(*bytes);
    pack.manifest_ = std::move(*decoded);
    for (const manifest::PackChunk& chunk : pack.manifest_.chunks) {
        // The contents are dropped; this pass only proves that every file matches.
        if (auto listed = read_listed(folder, chunk); !listed) return std::unexpected(listed.error());
    }
    return pack;
}

qm_proto::PackOffer ServedPack::offer(std::string manifest_url) const {
    return {std::move(manifest_url), manifest_hash_, manifest_.stamp};
}

const manifest::PackChunk* ServedPack::entry(std::string_view path) const {
    for (const manifest::PackChunk& chunk : manifest_.chunks) {
        if (chunk.path == path) return &chunk;
    }
    return nullptr;
}

std::expected<std::vector<std::uint8_t>, std::string> ServedPack::read(std::string_view path) const {
    const manifest::PackChunk* chunk = entry(path);
    if (chunk == nullptr) return std::unexpected("pack has no " + std::string(path));
    return read_listed(folder_, *chunk);
}

std::optional<std::vector<std::uint8_t>> ServedPack::chunk(std::string_view sha256_hex) const {
    for (const manifest::PackChunk& chunk : manifest_.chunks) {
        // Compared as lowercase text, so an uppercase hash finds nothing.
        if (hex(chunk.sha256) != sha256_hex) continue;
        auto bytes = read_listed(folder_, chunk);
        if (!bytes) return std::nullopt;
        return std::move(*bytes);
    }
    return std::nullopt;
}

}  // namespace qm_local_service
