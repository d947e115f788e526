// Writer of server tiles, and small valid tiles and colliders to start
// fixtures from.
#pragma once

#include <cstdint>

#include "qm_formats/testing/bytes.hpp"
#include "qm_formats/tile.hpp"

namespace qm_formats::testing {

// The file's bytes, every field as it stands (a fixture may hold NaN heights,
// bad ids or a wrong number of samples). Collision section version 1 has no
// cylinder section; asking for it with cylinders present throws.
Bytes server_tile_bytes(const tile::ServerTile& t, std::uint16_t collision_version = 2);

// The 128- and 48-byte collider records.
void write_prism(ByteWriter& w, const tile::Prism& p);
void write_cylinder(ByteWriter& w, const tile::Cylinder& c);

// A valid tile: every height `height`, no holes, no water, no colliders.
tile::ServerTile flat_server_tile(std::int32_t x, std::int32_t z, float height = 0.0f);

// A water layer at `surface`, no cell marked as holding water yet.
tile::Water water_layer(float surface);

// Sets or clears the bit of cell (x, z), both below 128.
void set_cell(tile::CellMask& mask, std::uint32_t x, std::uint32_t z, bool value = true);

// A valid solid prism: an axis-aligned square of side 2 * half around
// `centre`, counter-clockwise, with a flat top.
tile::Prism box_prism(std::uint64_t id, tile::Vec2 centre, float half, float bottom, float top);

// A valid solid cylinder.
tile::Cylinder upright_cylinder(std::uint64_t id, tile::Vec2 centre, float radius, float bottom, float top);

}  // namespace qm_formats::testing
