// Writers of "manifest.bin" and "envelope.bin" for fixtures and sample packs.
#pragma once

#include <span>
#include <string>

#include "qm_formats/manifest.hpp"
#include "qm_formats/testing/bytes.hpp"

namespace qm_formats::testing {

// The manifest's bytes, every chunk as it stands (no check is made, so a
// fixture can hold a bad path or a repeated one).
Bytes manifest_bytes(const manifest::Manifest& m);

// The 24 bytes of an envelope file.
Bytes envelope_bytes(const manifest::WorldEnvelope& e);

// The chunk that lists a file of the given contents under `path`.
manifest::PackChunk pack_chunk(std::string path, std::span<const std::uint8_t> contents);

// A chunk under `path` with an arbitrary size and digest, for manifests whose
// files are not at hand.
manifest::PackChunk listed_chunk(std::string path);

// The canonical name of a server tile: "tile_<x>_<z>.bin".
std::string server_tile_path(std::int32_t x, std::int32_t z);

}  // namespace qm_formats::testing
