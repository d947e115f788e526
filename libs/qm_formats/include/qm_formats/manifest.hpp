// The pack manifest ("manifest.bin"), the world envelope ("envelope.bin") and
// the SHA-256 digest every pack file is checked against.
//
// A pack is a folder of files listed by one manifest: the content release's
// stamp and, for each other file, its safe relative path, byte size and digest.
// The world envelope, the rectangle of tiles the world occupies, comes from an
// optional envelope file or else from the bounding box of the server tiles the
// manifest lists.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm_core/ids.hpp"
#include "qm_formats/file.hpp"

namespace qm_formats::manifest {

using Sha256 = std::array<std::uint8_t, 32>;

// The SHA-256 digest of the bytes.
Sha256 sha256(std::span<const std::uint8_t> bytes);

// The largest manifest: 44 bytes before the entries, 65,536 entries of at
// most 2 + 512 + 8 + 32 bytes.
inline constexpr std::uint64_t kMaxChunks = 65'536;
inline constexpr std::uint64_t kMaxPathBytes = 512;
inline constexpr std::uint64_t kMaxManifestBytes = 44 + kMaxChunks * (2 + kMaxPathBytes + 8 + 32);

// The path rule alone: 1..512 bytes, no control byte, ':' or '\', and no part
// between slashes that is empty, "." or "..".
Checked validate_path(std::string_view path);

// One file of the pack.
struct PackChunk {
    std::string path;  // UTF-8, a safe relative path, unique in the manifest
    std::uint64_t size = 0;
    Sha256 sha256{};

    // The tile of a canonical path prefix + x + "_" + z + suffix, x and z in
    // their shortest decimal form ("tile_3_-7.bin"); none for any other path.
    std::optional<qm_core::TileKey> tile_key(std::string_view prefix, std::string_view suffix) const;

    friend bool operator==(const PackChunk&, const PackChunk&) = default;
};

// The tiles x .. x + width - 1 by z .. z + height - 1.
struct WorldEnvelope {
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const WorldEnvelope&, const WorldEnvelope&) = default;
};

struct Manifest {
    qm_core::ContentStamp stamp;
    std::vector<PackChunk> chunks;  // file order

    static Decoded<Manifest> decode(std::span<const std::uint8_t> bytes);
    // The chunk count, every path's rule and their uniqueness.
    Checked validate() const;

    // The world's envelope, given the bytes of "envelope.bin" exactly when the
    // manifest lists that file. Server tiles are the chunks named "tile_...";
    // each must have a canonical name and lie inside the envelope.
    Decoded<WorldEnvelope> envelope(std::optional<std::span<const std::uint8_t>> envelope_bytes) const;
};

}  // namespace qm_formats::manifest
