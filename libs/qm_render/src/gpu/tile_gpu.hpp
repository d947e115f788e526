// What the tile upload computes for each loaded tile from the pack alone:
// a culling box per 32 m chunk, the tile's height range, the visibility
// record of its static parts and the water colour of the overviews.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace qm_render::gpu {

inline constexpr std::size_t kChunksPerTile = 256;
inline constexpr std::size_t kHeightSide = 129;

// min x, min y, min z, max x, max y, max z in tile-local metres.
using ChunkBox = std::array<float, 6>;

// Chunk c covers x from 32 (c mod 16) and z from 32 (c div 16), 32 m each;
// its box spans the lowest of its 9 x 9 height samples less 2 m to the
// highest plus 40 m (room for what stands on the ground). NaN samples are
// ignored.
std::array<ChunkBox, kChunksPerTile> chunk_boxes(std::span<const float> heights);

struct HeightRange {
    float low = 0;
    float high = 0;
    friend bool operator==(const HeightRange&, const HeightRange&) = default;
};
// The boxes' lowest and highest y, widened by every part vertex height.
HeightRange height_range(const std::array<ChunkBox, kChunksPerTile>& boxes, std::span<const float> part_vertex_heights);

// A static part as the visibility record needs it.
struct StaticPartInfo {
    std::uint64_t index_count = 0;
    float near_distance = 0;
    float far_distance = 0;
    std::array<float, 3> centre{};
    std::uint8_t detail_flags = 0;  // bit L: shown at detail level L
};

struct PartRange {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    float near_distance = 0;
    float far_distance = 0;
    std::array<float, 3> centre{};
    std::uint8_t detail_flags = 0;
    friend bool operator==(const PartRange&, const PartRange&) = default;
};

struct PartVisibility {
    std::vector<std::uint32_t> indices;  // a copy of the parts mesh's indices
    std::vector<PartRange> ranges;
    std::vector<std::uint8_t> levels;
    std::vector<std::uint8_t> shown;
    bool dirty = true;  // the first frame writes the index buffer
};

// The record, when the ranges end exactly at the mesh's index count, there
// is a static part and at least one has nonzero detail flags.
std::optional<PartVisibility> part_visibility(std::span<const StaticPartInfo> parts,
                                              std::span<const std::uint32_t> mesh_indices);

using IndexRange = std::pair<std::uint32_t, std::uint32_t>;  // [first, end)

// Coarser lists of a terrain block beyond its full triangles (gpu/terrain_levels.hpp).
inline constexpr std::size_t kTerrainLevels = 4;

// A run of a tile's full terrain index list whose triangles lie in one
// 64 m block, with the box they lie in.
struct TerrainBlock {
    std::uint32_t first = 0;  // first index
    std::uint32_t count = 0;  // indices
    ChunkBox box{};
    std::uint32_t block = 0;  // x + 8 z of its 64 m square in the tile
    // Its ranges in the tile's list of coarser levels, levels 1.. in order.
    std::array<IndexRange, kTerrainLevels> levels{};
    // The parts of the terrain shader none of its vertices needs
    // (terrain_unused_parts).
    std::uint32_t unused_parts = 0;
    friend bool operator==(const TerrainBlock&, const TerrainBlock&) = default;
};
inline constexpr float kTerrainBlockMetres = 64;
inline constexpr std::size_t kTerrainBlocksPerSide = 8;

// Reorders the triangles of a terrain mesh (vertices of `stride` bytes with
// the tile-local position first) by the block their centre lies in, keeping
// their order within a block, and lists the blocks that hold any. The mesh
// draws the same triangles; a pass can now leave out the blocks it does not
// see. The boxes reach 1 m below and 3 m above the vertices, room for the
// snow the vertex shader piles on the ground.
std::vector<TerrainBlock> block_terrain(std::span<const std::uint8_t> vertices, std::size_t stride,
                                        std::vector<std::uint32_t>& indices);

// r, g, b for each of the four seasons.
using WaterColour = std::array<std::uint8_t, 12>;
inline constexpr WaterColour kDefaultWaterColour{30, 60, 80, 30, 60, 80, 30, 60, 80, 30, 60, 80};
// The colour of the first planet cell of class 1; the default without one.
WaterColour water_colour(std::span<const WaterColour> cell_colours, std::span<const std::uint8_t> cell_classes);

}  // namespace qm_render::gpu
