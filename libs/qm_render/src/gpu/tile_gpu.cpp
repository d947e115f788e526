/*
 * Reduces a loaded tile's raw arrays to the bounds, index ranges and colour that drawing works
 * from. The functions share no state and make no device call; the terrain reordering rewrites its
 * caller's index list, while the others only return new values. Chunk boxes are needed before the
 * height range, which starts from their padded y bounds and is then widened by the part vertices.
 * Minima start at plus infinity and maxima at minus infinity, so a box without samples stays
 * inverted and cannot widen a range it is merged into.
 */
#include "gpu/tile_gpu.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qm_render::gpu {

// A counting sort in two passes: the first finds each triangle's block and counts them, the second
// places the triangles and grows the boxes. An index outside the vertices ends the first pass with
// an empty list while `indices` is still untouched.
std::vector<TerrainBlock> block_terrain(std::span<const std::uint8_t> vertices, std::size_t stride,
                                        std::vector<std::uint32_t>& indices) {
    constexpr std::size_t kBlocks = kTerrainBlocksPerSide * kTerrainBlocksPerSide;
    // A stride too short for three floats counts as no vertices, so the first index checked is
    // refused before any position is read.
    const std::size_t vertex_count = stride >= 12 ? vertices.size() / stride : 0;
    const auto position = [&](std::uint32_t v) {
        std::array<float, 3> p{};
        std::memcpy(p.data(), vertices.data() + std::size_t{v} * stride, sizeof p);
        return p;
    };
    const std::size_t triangles = indices.size() / 3;
    std::vector<std::uint8_t> block_of(triangles, 0);
    std::array<std::uint32_t, kBlocks> counts{};
    for (std::size_t t = 0; t < triangles; ++t) {
        float cx = 0, cz = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t v = indices[3 * t + k];
            if (v >= vertex_count) return {};  // not a mesh to reorder: drawn whole
            const auto p = position(v);
            cx += p[0] / 3;
            cz += p[2] / 3;
        }
        // Clamping happens before the cast because a negative float has no unsigned value; centres
        // beyond the tile fall into its edge blocks. A centre at x 130, z 70 gives cells 2 and 1,
        // so block 2 + 8 * 1 = 10.
        const auto cell = [](float at) {
            const float b = std::floor(at / kTerrainBlockMetres);
            return static_cast<std::size_t>(std::clamp(b, 0.0f, static_cast<float>(kTerrainBlocksPerSide - 1)));
        };
        const std::size_t b = cell(cx) + kTerrainBlocksPerSide * cell(cz);
        block_of[t] = static_cast<std::uint8_t>(b);
        ++counts[b];
    }
    // Running totals turn counts into first slots: counts 2, 0, 3 start at 0, 2, 2.
    std::array<std::uint32_t, kBlocks> next{};
    std::uint32_t at = 0;
    for (std::size_t b = 0; b < kBlocks; ++b) {
        next[b] = at;
        at += counts[b];
    }
    // One or two trailing indices that make no whole triangle are dropped.
    std::vector<std::uint32_t> ordered(indices.size() - indices.size() % 3);
    std::vector<TerrainBlock> blocks;
    constexpr float kInf = std::numeric_limits<float>::infinity();
    std::array<ChunkBox, kBlocks> boxes;
    boxes.fill({kInf, kInf, kInf, -kInf, -kInf, -kInf});
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::size_t b = block_of[t];
        const std::uint32_t slot = next[b]++;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::uint32_t v = indices[3 * t + k];
            ordered[3 * std::size_t{slot} + k] = v;
            const auto p = position(v);
            for (std::size_t a = 0; a < 3; ++a) {
                boxes[b][a] = std::min(boxes[b][a], p[a]);
                boxes[b][3 + a] = std::max(boxes[b][3 + a], p[a]);
            }
        }
    }
    // The starts are summed afresh, since `next` has by now moved to the end of each block.
    at = 0;
    for (std::size_t b = 0; b < kBlocks; ++b) {
        if (counts[b] > 0) {
            ChunkBox box = boxes[b];
            box[1] -= 1.0f;
            box[4] += 3.0f;
            blocks.push_back({3 * at, 3 * counts[b], box, static_cast<std::uint32_t>(b), {}});
        }
        at += counts[b];
    }
    indices = std::move(ordered);
    return blocks;
}

std::array<ChunkBox, kChunksPerTile> chunk_boxes(std::span<const float> heights) {
    std::array<ChunkBox, kChunksPerTile> boxes{};
    for (std::size_t c = 0; c < kChunksPerTile; ++c) {
        // Samples lie 4 m apart, so neighbouring chunks share their edge samples. Chunk 17 starts
        // at 32, 32 and reads columns and rows 8 to 16; chunk 255 ends at 128, the last of the
        // 129.
        const std::size_t x0 = 32 * (c % 16);
        const std::size_t z0 = 32 * (c / 16);
        float low = std::numeric_limits<float>::infinity();
        float high = -std::numeric_limits<float>::infinity();
        for (std::size_t j = z0 / 4; j <= z0 / 4 + 8; ++j) {
            for (std::size_t i = x0 / 4; i <= x0 / 4 + 8; ++i) {
                const std::size_t at = kHeightSide * j + i;
                if (at >= heights.size() || std::isnan(heights[at])) continue;
                low = std::min(low, heights[at]);
                high = std::max(high, heights[at]);
            }
        }
        boxes[c] = {static_cast<float>(x0), low - 2.0f, static_cast<float>(z0),
                    static_cast<float>(x0 + 32), high + 40.0f, static_cast<float>(z0 + 32)};
    }
    return boxes;
}

HeightRange height_range(const std::array<ChunkBox, kChunksPerTile>& boxes, std::span<const float> part_vertex_heights) {
    HeightRange range{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (const ChunkBox& box : boxes) {
        range.low = std::min(range.low, box[1]);
        range.high = std::max(range.high, box[4]);
    }
    // `y` stays the second argument: std::min and std::max then keep the range when it is NaN.
    for (float y : part_vertex_heights) {
        range.low = std::min(range.low, y);
        range.high = std::max(range.high, y);
    }
    return range;
}

std::optional<PartVisibility> part_visibility(std::span<const StaticPartInfo> parts,
                                              std::span<const std::uint32_t> mesh_indices) {
    PartVisibility record;
    std::uint64_t total = 0;
    bool any_detail = false;
    for (const StaticPartInfo& part : parts) {
        // Parts are taken to lie back to back in the mesh: counts 6 and 9 give [0, 6) and [6, 15),
        // which fits only a mesh of 15 indices.
        record.ranges.push_back({total, total + part.index_count, part.near_distance, part.far_distance, part.centre,
                                 part.detail_flags});
        total += part.index_count;
        any_detail = any_detail || part.detail_flags != 0;
    }
    if (parts.empty() || !any_detail || total != mesh_indices.size()) return std::nullopt;
    record.indices.assign(mesh_indices.begin(), mesh_indices.end());
    record.levels.assign(parts.size(), 0);
    record.shown.assign(parts.size(), 1);
    record.dirty = true;
    return record;
}

WaterColour water_colour(std::span<const WaterColour> cell_colours, std::span<const std::uint8_t> cell_classes) {
    // Cells without both a colour and a class are ignored.
    const std::size_t cells = std::min(cell_colours.size(), cell_classes.size());
    for (std::size_t i = 0; i < cells; ++i) {
        if (cell_classes[i] == 1) return cell_colours[i];
    }
    return kDefaultWaterColour;
}

}  // namespace qm_render::gpu
