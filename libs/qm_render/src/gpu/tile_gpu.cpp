#include "gpu/tile_gpu.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm_render::gpu {

std::array<ChunkBox, kChunksPerTile> chunk_boxes(std::span<const float> heights) {
    std::array<ChunkBox, kChunksPerTile> boxes{};
    for (std::size_t c = 0; c < kChunksPerTile; ++c) {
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
    const std::size_t cells = std::min(cell_colours.size(), cell_classes.size());
    for (std::size_t i = 0; i < cells; ++i) {
        if (cell_classes[i] == 1) return cell_colours[i];
    }
    return kDefaultWaterColour;
}

}  // namespace qm_render::gpu
