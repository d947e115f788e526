// Coarser index lists of a tile's terrain, one per detail level and 64 m
// block, drawn for the blocks far from the camera in tiles that are drawn
// with the full terrain mesh.
//
// Far ground lies at a grazing angle: a 4 m cell at a few hundred metres is
// a sliver less than a pixel tall, and a software rasteriser pays for every
// sliver a whole block of pixels and the vertex work besides. A level draws
// the same vertices with fewer triangles: a 16 m or 32 m square of cells
// becomes a fan round its centre sample wherever that fan stays within the
// level's tolerance at every sample it covers, in height (a fraction of a
// pixel at the level's distance) and in everything the terrain shader reads
// from a vertex (normal, layer weights, grass and litter amounts; the litter
// colour and the packed snow shelter must be equal). Squares with holes keep
// their cells.
//
// Levels of neighbouring blocks may differ, so every level keeps all samples
// on its block's edges, and a fan takes into its rim every sample a neighbour
// inside the block uses: the ground has no cracks whatever level each block
// is drawn at, and the tile's edges match the neighbouring tiles' meshes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "gpu/tile_gpu.hpp"
#include "qm_formats/tile.hpp"
#include "qm_render/scene/mesh.hpp"

namespace qm_render::gpu {

// Level k (1 to kTerrainLevels) is drawn for a block whose box lies at least
// kTerrainLevelDistances[k - 1] from the camera; level 0 is the full mesh.
inline constexpr std::array<float, kTerrainLevels> kTerrainLevelDistances{100, 200, 400, 800};

// What a level's fans may differ by from the full mesh at a sample.
struct LevelTolerance {
    float height = 0;  // metres
    float normal = 0;  // per component of the unit normal
    float weight = 0;  // per layer weight, 0..1
    float amount = 0;  // grass cover and litter amount, 0..1
};
// The tolerance of level 1..kTerrainLevels: the height error stays within
// half a pixel of a 1080-pixel-high picture with a one-radian field of view
// at the level's distance.
LevelTolerance level_tolerance(std::size_t level);

// The level a block drawn at `distance` metres from the camera uses.
std::size_t terrain_level(float distance);

// The index lists of levels 1..kTerrainLevels of every block of a terrain
// mesh (as scene::terrain_mesh lays out its vertices), level after level and
// in each level block after block; each block's ranges in that list are
// written into its `levels`. `holes` are the tile's hole cells.
std::vector<std::uint32_t> terrain_levels(std::span<const std::uint8_t> vertices,
                                          const qm_formats::tile::CellMask& holes, std::span<TerrainBlock> blocks);

// The parts of the terrain shader (world_part::kGrassTint, kGroundLitter,
// kLayerChoice) that a terrain mesh's draws do not need: a grass cover or
// litter amount of 0 at every vertex of a draw mixes nothing in, and a
// triangle whose vertices hold one layer of any weight at most, by the same
// weight at each, leaves no choice between layers. Each block's
// `unused_parts` is set for the triangles its full list (in `indices`) and
// its ranges in `levels` (its coarser lists) draw; the value returned holds
// for every vertex of the mesh, whatever list draws them, and so never
// leaves out the choice. An index past the vertices, or a range past its
// list, needs every part.
std::uint32_t terrain_unused_parts(std::span<const std::uint8_t> vertices, std::span<const std::uint32_t> indices,
                                   std::span<const std::uint32_t> levels, std::span<TerrainBlock> blocks);

}  // namespace qm_render::gpu
