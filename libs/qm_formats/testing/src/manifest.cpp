/*
 * Writes pack manifests and world envelopes as file bytes, and makes chunk entries with real or
 * made-up hashes.
 */
#include "qm_formats/testing/manifest.hpp"

namespace qm_formats::testing {

Bytes manifest_bytes(const manifest::Manifest& m) {
    ByteWriter w;
    w.header("QMNF", 1).bytes(m.stamp.bytes).u32(static_cast<std::uint32_t>(m.chunks.size()));
    for (const manifest::PackChunk& c : m.chunks) {
        // The path length goes first; the hash has none in front.
        w.u16(static_cast<std::uint16_t>(c.path.size())).text(c.path).u64(c.size).bytes(c.sha256);
    }
    return w.take();
}

Bytes envelope_bytes(const manifest::WorldEnvelope& e) {
    return ByteWriter().header("QMEV", 1).i32(e.x).i32(e.z).u32(e.width).u32(e.height).take();
}

manifest::PackChunk pack_chunk(std::string path, std::span<const std::uint8_t> contents) {
    return {std::move(path), contents.size(), manifest::sha256(contents)};
}

// Size and hash bytes are made from the path length: a two-letter path gives size 2,001 and bytes
// 2, 3, 4 and on.
manifest::PackChunk listed_chunk(std::string path) {
    manifest::PackChunk c{std::move(path), 0, {}};
    // Reads c.path, since path has been moved from.
    c.size = c.path.size() * 1000 + 1;
    for (std::size_t i = 0; i < c.sha256.size(); ++i) c.sha256[i] = static_cast<std::uint8_t>(i + c.path.size());
    return c;
}

std::string server_tile_path(std::int32_t x, std::int32_t z) {
    return "tile_" + std::to_string(x) + "_" + std::to_string(z) + ".bin";
}

}  // namespace qm_formats::testing
