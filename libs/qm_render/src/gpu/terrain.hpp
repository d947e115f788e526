// The frame side of the terrain: picking up the terrain worker's finished
// tiles and uploading them, and deciding which tile it rebuilds next after a
// season or forest change (the nearest waiting one, a burst of forest
// changes left to settle first).
#pragma once

#include <cstdint>

#include "gpu/loaded_world.hpp"
#include "qm_render/gpu/counters.hpp"
#include "qm_render/gpu/draw_inputs.hpp"

namespace qm_render::gpu {

// Frames without forest changes before a burst of 10 or more waiting tiles
// is rebuilt.
inline constexpr std::uint32_t kQuietFrames = 8;
inline constexpr std::size_t kBurstTiles = 10;

// Device thread, once per frame: uploads what the worker finished, marks
// the tiles a season or forest change made stale and hands the worker the
// nearest one within `reach` metres of the camera.
void prepare_terrain(LoadedWorld& world, Device& device, std::uint8_t season, const WorldPoint& camera,
                     Counters& counters, float reach);

// Takes one finished piece into the world: its litter tile, the terrain
// mesh ("terrain") and, the first time, the coarse ground ("coarse ground").
Result<void> apply_terrain_piece(LoadedWorld& world, Device& device, TerrainPiece& piece);

}  // namespace qm_render::gpu
