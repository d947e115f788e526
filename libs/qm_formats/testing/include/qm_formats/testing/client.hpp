// Writer of client tiles for fixtures and sample packs. A default
// `client::ClientTile` is already valid: single-layer ground, upward normals,
// no ground cover, no plants and no water.
#pragma once

#include <cstdint>
#include <string>

#include "qm_formats/client.hpp"
#include "qm_formats/testing/bytes.hpp"

namespace qm_formats::testing {

// Whether the optional part-detail section is written.
enum class PartDetails : std::uint8_t {
    kWhenNonzero,  // only when some part has a detail other than all zero
    kAlways,
    kNever,
};

// The file's bytes for the tile as it stands (no check is made). A missing
// litter map writes flag 0.
Bytes client_tile_bytes(const client::ClientTile& tile, PartDetails details = PartDetails::kWhenNonzero);

// The pack's name of a client tile: "client_<x>_<z>.bin".
std::string client_tile_path(std::int32_t x, std::int32_t z);

// A part of one triangle with the texture, vertices at (0, 0, 0), (1, 0, 0)
// and (0, 1, 0).
client::StaticPart static_part(std::uint16_t texture = 0);

// A valid tile using every section: splat layers, ground cover, plant sites
// in two classes, an anchor, textures, two parts (one moving, with a detail),
// a storey, a light, a sound, water, camera records and a litter map.
client::ClientTile sample_client_tile();

// A square footprint of side `size` with its corner at (x, z).
std::vector<client::Point2> square_footprint(float x, float z, float size);

}  // namespace qm_formats::testing
