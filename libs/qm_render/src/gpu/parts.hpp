// Which building parts a frame draws: the moving parts of the visible tiles,
// placed by their movers through extra entries of the tiles table, and the
// detail level of each static part by its distance, with the tile's parts
// index buffer rewritten only when what it shows changed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "gpu/device.hpp"
#include "gpu/meshes.hpp"
#include "gpu/tile_gpu.hpp"
#include "qm_render/gpu/draw_inputs.hpp"
#include "qm_render/gpu/uniforms.hpp"

namespace qm_render::gpu {

// An entry of the world preparation's visible-tile list.
struct VisibleTile {
    std::uint32_t tile = 0;  // place in the prepared world's tiles and slot in the tiles table
    bool overview = false;   // drawn as its distant overview: no parts
};

// A loaded tile as the moving parts need it, at its place in the prepared world.
struct TileParts {
    std::int32_t tile_x = 0;  // the corner is at 512 x tile x, 512 x tile z metres
    std::int32_t tile_z = 0;
    std::span<const MovingPart> moving;
};

struct MovingPartDraw {
    std::uint64_t tile = 0;
    std::uint64_t part = 0;
    std::uint32_t slot = 0;  // tiles-table entry the part is drawn from
    friend bool operator==(const MovingPartDraw&, const MovingPartDraw&) = default;
};

// The frame's moving-part draws. A moved part takes the next free slot from
// the top of the table down (its entry puts the anchor on the mover's world
// position); once the slots reach the loaded tiles, further moved parts wait
// for a later frame. With `hide_parts` no part is drawn, though the slots
// written stay.
std::vector<MovingPartDraw> moving_part_draws(std::span<const VisibleTile> visible, std::span<const TileParts> tiles,
                                              TilesTable& table, const std::set<std::uint64_t>& hidden,
                                              const std::map<std::uint64_t, WorldPoint>& moved, bool hide_parts);

struct PartLevelSettings {
    bool fixed = false;      // every part at `level` (above 2 counts as 2)
    std::uint8_t level = 0;
};

// Updates the levels and shown flags of a tile's static parts for the
// camera-relative tile origin `origin` and counts the shown parts per level
// into `shown_at_level`. Returns the tile's new index list when it must be
// rebuilt (it was dirty, or a level or shown flag changed); the dirty flag
// is cleared.
std::optional<std::vector<std::uint32_t>> update_part_levels(PartVisibility& visibility, const Vec4& origin,
                                                             const PartLevelSettings& settings,
                                                             std::array<std::uint32_t, 3>& shown_at_level);

// Takes a rebuilt list into the tile's parts mesh: the index count becomes
// its length, and a non-empty list is written at offset 0 of the index buffer.
void apply_part_indices(Device& device, GpuMesh& parts, std::span<const std::uint32_t> indices);

}  // namespace qm_render::gpu
