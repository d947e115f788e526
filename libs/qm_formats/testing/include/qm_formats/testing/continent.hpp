// Writers of "continent.bin" and "mounts.bin", and small valid parts to start
// fixtures from.
#pragma once

#include <cstdint>

#include "qm_formats/continent.hpp"
#include "qm_formats/testing/bytes.hpp"

namespace qm_formats::testing {

// The file's bytes, every field as it stands.
Bytes continent_bytes(const continent::Continent& c);

// The table's bytes, mounts in ascending code order.
Bytes mount_table_bytes(const continent::MountTable& t);
// One 79-byte mount record, for tables the map cannot hold (repeated codes).
void write_mount(ByteWriter& w, std::uint16_t code, const continent::Mount& m);

// A valid continent: the flight ceiling, no no-fly areas, platforms or trees.
continent::Continent empty_continent(float ceiling = 400.0f);

// A valid square no-fly area of side 2 * half.
continent::NoFlyArea square_no_fly_area(std::uint64_t id, tile::Vec2 centre, float half);

// A valid platform: one 4 m box prism (id 1) naming it, travelling from
// `from` to `to` and back, waiting `wait_ticks` at each end.
continent::Platform shuttle_platform(std::uint64_t id, Vec3 from, Vec3 to, std::uint32_t wait_ticks = 20,
                                     std::uint32_t travel_ticks = 100);

// A valid tree species: no trunk at stages 0 and 1, trunks growing after.
trees::TreeSpecies tree_species(std::uint16_t code);

// A mount whose parameters pass every check.
continent::Mount valid_mount(bool can_fly = false);

}  // namespace qm_formats::testing
