// Pieces of the frame's passes that are worth testing on their own: the far
// forest's index compaction and the see-through window's split of a tile's
// static parts into plain and cut-away draws.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "gpu/encode.hpp"
#include "gpu/loaded_world.hpp"
#include "gpu/prepare.hpp"
#include "gpu/variants.hpp"
#include "qm_render/camera/walk.hpp"

namespace qm_render::gpu {

// One tile's far forest draw: `total` indices of its draw-index buffer.
struct FarDrawList {
    std::uint32_t tile = 0;
    std::uint32_t total = 0;
    friend bool operator==(const FarDrawList&, const FarDrawList&) = default;
};

// The index ranges of the visible far chunks of the tile at `chunks[at]`,
// touching ranges merged; `at` moves past that tile's chunks.
std::vector<IndexRange> merged_ranges(const LoadedWorld& world, std::span<const FarChunk> chunks, std::size_t& at);

// Records the copies that gather each tile's visible far chunks into its
// draw-index buffer, only for tiles whose chunks or buffers changed since
// the last copy, and lists one draw per tile.
// `copies` counts the buffer copies recorded.
std::vector<FarDrawList> compact_far_forest(LoadedWorld& world, Device& device, WGPUCommandEncoder encoder,
                                            std::span<const FarChunk> chunks, std::uint32_t* copies = nullptr);

// A run of a tile's terrain indices: of the full mesh's list (level 0) or
// of the list of its blocks' coarser levels.
struct TerrainRun {
    std::uint32_t level = 0;
    IndexRange range;
    std::uint32_t parts_left_out = 0;  // of the terrain shader, for all of the run's blocks
    friend bool operator==(const TerrainRun&, const TerrainRun&) = default;
};

// The index runs of a tile's terrain blocks whose boxes (tile-local, the
// tile's origin `origin` relative to the camera) `seen` sees, each block at
// the level of its box's distance from the camera when `levels` is set
// (else all at level 0), level 0 first, then level by level, neighbouring
// runs of a level merged where the same parts of the shader are left out of
// both blocks: with `parts` given, what it leaves out for the block's box
// (given camera-relative) and what the block's vertices never use; without
// it, none.
std::vector<TerrainRun> visible_runs(std::span<const TerrainBlock> blocks, const camera::Frustum& seen,
                                     const std::array<float, 3>& origin, bool levels,
                                     const std::function<std::uint32_t(const DrawBox&)>& parts = {});

// `m` (a shadow cascade's orthographic view-projection) narrowed so that its
// clip volume's sides are the edges of `rect` in a map of `side` texels.
Mat4 scissored(const Mat4& m, const TexelRect& rect, std::uint32_t side);

// What a cascade's pass clears so that its map holds the clear value
// everywhere outside `drawn` (what the pass draws into, empty when it draws
// nothing) before it draws: `drawn` itself first (when not empty), then the
// parts of `held` (what earlier passes left other than clear) outside it, at
// most four. No texel lies in two of them.
std::vector<TexelRect> cascade_clears(const TexelRect& held, const TexelRect& drawn);

// A range of a tile's parts index buffer, cut away by the window or not.
struct PartDraw {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    bool cover = false;
    friend bool operator==(const PartDraw&, const PartDraw&) = default;
};

// The draws of a tile's static parts: one of the whole buffer unless the
// open window's cover set (`cover`, none while the window is closed or no
// cover is given) names parts of this tile; then plain runs and cover parts
// in buffer order, empty runs left out.
std::vector<PartDraw> window_part_draws(const qm_formats::client::ClientTile& client, std::int32_t tile_x,
                                        std::int32_t tile_z, const std::optional<PartVisibility>& visibility,
                                        std::uint32_t index_count, const std::set<camera::CoverKey>* cover);

}  // namespace qm_render::gpu
