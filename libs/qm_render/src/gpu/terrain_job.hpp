// The CPU half of a tile's terrain: the ground litter its trees drop, the
// litter's tint on the terrain, the terrain mesh with the packed snow
// shelter (drift against trunks and walls, hollows, crowns), and once per
// tile the coarse ground. Pure functions of the pack, the trees and the
// season, so they run on any thread: the streaming thread for a new world,
// the terrain worker for later rebuilds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gpu/tile_gpu.hpp"
#include "gpu/world_data.hpp"
#include "qm_render/litter.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_render::gpu {

// Per height sample (index x + 129 z): drift, hollow and canopy, each 0..1.
using ShelterGrid = std::vector<std::array<float, 3>>;

// The snow shelter of tile `tile` from its loaded neighbours and the trees
// of the tile set (tile index and plant, as `litter::generate_some` takes them).
ShelterGrid snow_shelter(std::span<const scene::TileData> tiles, std::size_t tile,
                         std::span<const litter::TreeSource> trees, const litter::SpeciesMap& species,
                         std::uint8_t season);

// Byte 27 of every terrain vertex: drift in bits 0-2 (sevenths), hollow in
// bits 3-4 (thirds), canopy in bits 5-7 (sevenths), from the grid entry
// under the vertex.
void pack_shelter(scene::MeshBytes& terrain, const ShelterGrid& grid);

// The loaded tiles within one tile of any tile of `set` on both axes, in
// ascending index order.
std::vector<std::size_t> expand_tiles(std::span<const scene::TileData> tiles, std::span<const std::size_t> set);

// The class-0 plants (trees) of the given tiles, tile by tile in the given
// order, chunk by chunk.
std::vector<litter::TreeSource> trees_of(std::span<const std::size_t> set,
                                         std::span<const ChunkPlants* const> chunk_plants,
                                         const litter::SpeciesMap& species);

struct TerrainJob {
    std::vector<std::size_t> targets;
    std::vector<litter::TreeSource> trees;  // of the tile set
    std::uint8_t season = 0;
    std::vector<bool> needs_coarse;  // per target: the tile has no coarse ground yet
};

struct TerrainPiece {
    std::size_t tile = 0;
    litter::LitterTile litter;
    scene::MeshBytes terrain;
    std::vector<TerrainBlock> blocks;  // the terrain's triangles by block
    std::vector<std::uint32_t> levels;  // the blocks' coarser levels (gpu/terrain_levels.hpp)
    std::uint32_t unused_parts = 0;     // of the terrain shader, by every vertex (terrain_unused_parts)
    std::optional<CoarseLists> coarse;
};

struct TerrainResult {
    std::vector<TerrainPiece> pieces;  // in target order
    std::uint8_t season = 0;
    float milliseconds = 0;
};

TerrainResult run_terrain_job(const scene::Pack& pack, const TerrainJob& job);

}  // namespace qm_render::gpu
