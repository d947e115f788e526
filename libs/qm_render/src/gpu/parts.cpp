/*
 * Decides which building parts a frame draws and from which table slot or index list.
 * moving_part_draws turns the visible tiles into draws and writes a tiles-table entry for each
 * moved part it finds a slot for. update_part_levels picks a distance level for each static part
 * and, when something changed, gathers a new index list, which apply_part_indices then uploads.
 * Levels and shown flags persist in PartVisibility between calls. The dirty flag is cleared by the
 * call that returns the list, so a caller that drops the list does not get it again until
 * something else changes.
 */
#include "gpu/parts.hpp"

#include <algorithm>
#include <cmath>

namespace qm_render::gpu {
namespace {

constexpr double kTileMetres = 512;
constexpr std::uint8_t kFarthestLevel = 2;

std::uint8_t level_at(float distance, const PartRange& range) {
    if (distance < range.near_distance) return 0;
    if (distance < range.far_distance) return 1;
    return 2;
}

}  // namespace

std::vector<MovingPartDraw> moving_part_draws(std::span<const VisibleTile> visible, std::span<const TileParts> tiles,
                                              TilesTable& table, const std::set<std::uint64_t>& hidden,
                                              const std::map<std::uint64_t, WorldPoint>& moved, bool hide_parts) {
    std::vector<MovingPartDraw> draws;
    std::size_t next_slot = kTileSlots;  // moved parts take slots from the top down
    for (const VisibleTile& entry : visible) {
        if (entry.overview || entry.tile >= tiles.size()) continue;
        const TileParts& tile = tiles[entry.tile];
        for (std::size_t i = 0; i < tile.moving.size(); ++i) {
            const MovingPart& part = tile.moving[i];
            if (hidden.contains(part.hide_id)) continue;
            // Moving parts have only the near level.
            if (part.detail_flags != 0 && (part.detail_flags & 1) == 0) continue;
            const auto mover = moved.find(part.mover_id);
            if (mover == moved.end()) {
                // An unmoved part stands where its tile does, so it draws from the tile's own slot
                // and uses up none of the spare ones.
                draws.push_back({entry.tile, i, entry.tile});
                continue;
            }
            // Slots below tiles.size() belong to loaded tiles and must not be overwritten. With 3
            // tiles the last slot a part can take is 3; after that the moved parts are skipped,
            // while unmoved ones are still listed.
            if (next_slot == 0 || next_slot - 1 < tiles.size()) continue;  // the table is full this frame
            --next_slot;
            const WorldPoint& p = mover->second;
            const Vec4& origin = table[entry.tile];
            // The subtraction runs in double because world positions can be large; only the small
            // remainder becomes float. A mover at x 1550 in tile 3 with its anchor at 10 gives
            // 1550 - 1536 - 10 = 4.
            const double dx = p[0] - kTileMetres * tile.tile_x - static_cast<double>(part.anchor[0]);
            const double dy = p[1] - static_cast<double>(part.anchor[1]);
            const double dz = p[2] - kTileMetres * tile.tile_z - static_cast<double>(part.anchor[2]);
            table[next_slot] = {origin[0] + static_cast<float>(dx), origin[1] + static_cast<float>(dy),
                                origin[2] + static_cast<float>(dz), origin[3]};
            draws.push_back({entry.tile, i, static_cast<std::uint32_t>(next_slot)});
        }
    }
    if (hide_parts) draws.clear();
    return draws;
}

std::optional<std::vector<std::uint32_t>> update_part_levels(PartVisibility& visibility, const Vec4& origin,
                                                             const PartLevelSettings& settings,
                                                             std::array<std::uint32_t, 3>& shown_at_level) {
    bool rebuild = visibility.dirty;
    visibility.dirty = false;
    const std::size_t parts =
        std::min({visibility.ranges.size(), visibility.levels.size(), visibility.shown.size()});
    for (std::size_t i = 0; i < parts; ++i) {
        const PartRange& range = visibility.ranges[i];
        if (range.detail_flags == 0) continue;  // always shown, never counted
        std::uint8_t level = visibility.levels[i];
        if (settings.fixed) {
            level = std::min(settings.level, kFarthestLevel);
        } else {
            const float x = origin[0] + range.centre[0];
            const float y = origin[1] + range.centre[1];
            const float z = origin[2] + range.centre[2];
            const float d = std::sqrt(x * x + y * y + z * z);
            // Switch only 5 % past a threshold, so a part at the border does not flicker.
            if (!(level_at(0.95f * d, range) <= level && level <= level_at(1.05f * d, range))) {
                // With a near threshold of 100, a level 0 part at 103 is tested at 97.85 and
                // 108.15, which span levels 0 to 1, so it stays. At 106 the lower test is 100.7,
                // already level 1, so it switches.
                level = level_at(d, range);
            }
        }
        // Bit n of the flags says whether the part is drawn at level n: flags 6 hide it at level 0
        // and show it at 1 and 2.
        const std::uint8_t shown = (range.detail_flags >> level) & 1;
        if (shown) ++shown_at_level[level];
        if (level != visibility.levels[i] || shown != visibility.shown[i]) rebuild = true;
        visibility.levels[i] = level;
        visibility.shown[i] = shown;
    }
    if (!rebuild) return std::nullopt;

    std::vector<std::uint32_t> indices;
    const std::size_t listed = std::min(visibility.ranges.size(), visibility.shown.size());
    for (std::size_t i = 0; i < listed; ++i) {
        const PartRange& range = visibility.ranges[i];
        if (!visibility.shown[i] || range.first >= range.end) continue;
        // The upload made every range lie within the copy; a range that does
        // not is cut to it rather than read past the end.
        const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(range.end, visibility.indices.size()));
        const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(range.first, end));
        indices.insert(indices.end(), visibility.indices.begin() + static_cast<std::ptrdiff_t>(first),
                       visibility.indices.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return indices;
}

void apply_part_indices(Device& device, GpuMesh& parts, std::span<const std::uint32_t> indices) {
    // The count is set before the early return, so an empty list stops the draws even though the
    // buffer keeps its old contents.
    parts.index_count = static_cast<std::uint32_t>(indices.size());
    if (indices.empty()) return;
    device.write_buffer(parts.indices, 0, indices.data(), indices.size_bytes());
}

}  // namespace qm_render::gpu
