// The live forest: the world service owns every plant site and streams its
// state 32 m chunk by chunk; these functions apply each kind of forest
// chunk (exact site states, forest cover, a tile's overview cover, crown
// history) to the loaded world's per-tile plant lists, with the
// transitions that animate a change and the marks that send the ground
// litter and the far forest to be rebuilt.
//
// A call for a tile that is not loaded changes nothing and succeeds.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gpu/loaded_world.hpp"
#include "qm_render/gpu/world_state.hpp"

namespace qm_render::gpu {

// The 64-bit hash that names a site of a tile and plant class (class 0's
// term is zero).
std::uint64_t site_hash(std::int32_t tile_x, std::int32_t tile_z, std::uint8_t plant_class, std::uint32_t site_id);

// The plant a site shows for a species at a life stage.
scene::Plant site_plant(const qm_formats::plant::Site& site, std::uint64_t hash, std::uint16_t species,
                        const qm_formats::foliage::FoliageSpecies& record, std::uint8_t stage);

// The tile's hand-placed plants that the pack can draw, each with its chunk,
// in list order.
std::vector<std::pair<std::uint32_t, scene::Plant>> static_plants(const scene::TileData& tile,
                                                                   const litter::SpeciesMap& species);

void enable_live_forest(LoadedWorld& world);
void reset_live_forest(LoadedWorld& world);

// Errors: "forest site count differs from client pack", "empty site names a
// species slot", "unknown life stage", "forest species slot absent from
// client pack"; a failing call changes nothing.
std::expected<void, std::string> set_forest_sites(LoadedWorld& world, std::int32_t x, std::int32_t z, std::uint8_t chunk,
                                                  std::uint8_t plant_class, std::span<const std::uint8_t> states,
                                                  float start);

void set_forest_cover(LoadedWorld& world, std::int32_t x, std::int32_t z, std::uint8_t chunk, std::uint64_t cover);
void set_overview_cover(LoadedWorld& world, std::int32_t x, std::int32_t z, std::span<const std::uint8_t> cover);

// Errors: "unknown crown site", "empty site names a species slot", "unknown
// life stage"; nothing is stored on failure.
std::expected<void, std::string> set_crown_history(LoadedWorld& world, std::int32_t x, std::int32_t z,
                                                   std::uint8_t chunk, std::span<const CrownEntry> entries);

}  // namespace qm_render::gpu
