// The GPU half of a world frame: queue writes, then one command encoder with
// the far forest index copies, the shadow cascades, the main pass and the
// post pass.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "gpu/binding.hpp"
#include "gpu/encode.hpp"
#include "gpu/frame_values.hpp"
#include "gpu/ground.hpp"
#include "gpu/passes.hpp"
#include "gpu/target.hpp"
#include "gpu/terrain_levels.hpp"

namespace qm_render::gpu {
namespace {

using Pass = WGPURenderPassEncoder;

// The size of the window bound for one cascade. Each pass moves that window with a dynamic offset
// of the cascade's number times kCascadeBlockBytes, so one buffer serves all cascades.
constexpr std::uint64_t kCascadeUniformBytes = 16;

// The timestamp writes of the next timed pass, when this frame is timed.
struct Timestamps {
    // Held by value, because the pass descriptor takes a pointer to it. The Timestamps object must
    // therefore stay alive until the pass has begun, which is why callers keep it in a named
    // local.
    std::optional<WGPUPassTimestampWrites> writes;
    const WGPUPassTimestampWrites* get() const { return writes ? &*writes : nullptr; }
};
// Asks the timer for the next pair of queries, one written at the pass's begin and one at its end.
// Call it once for each pass, just before the pass begins. Without timing, or when the timer gives
// no pair, get() returns null and the pass runs untimed.
Timestamps next_timestamps(Renderer::State& s) {
    Timestamps t;
    if (!s.timing) return t;
    if (const auto pair = s.timing->timer->time_pass()) {
        t.writes = WGPUPassTimestampWrites{nullptr, s.timing->queries.get(), pair->begin, pair->end};
    }
    return t;
}

// The small mesh of a grass or leaf key.
const GpuMesh* group_mesh(const LoadedWorld& world, const MeshKey& key) {
    // Plants have several detail meshes and are looked up by draw_group itself. They must be ruled
    // out here too, since std::get<LeafMesh> below throws when the key holds another alternative.
    if (std::holds_alternative<PlantMesh>(key)) return nullptr;
    if (const auto* grass = std::get_if<GrassMesh>(&key)) {
        // A mesh number past the loaded list gives null, which draw_group takes as nothing to
        // draw.
        return grass->mesh < world.grass.size() ? &world.grass[grass->mesh] : nullptr;
    }
    const auto& leaf = std::get<LeafMesh>(key);
    const auto species = world.species_meshes.find(leaf.species);
    if (species == world.species_meshes.end() || leaf.variant >= species->second.leaves.size()) return nullptr;
    return &species->second.leaves[leaf.variant];
}

// The caster tiles of a cascade: the tiles whose box meets the light's
// view (no near test) within the texels the cascade draws, or with the
// planet zoom every near visible tile.
std::vector<std::uint32_t> casters(const LoadedWorld& world, const FramePlan& plan, const camera::Frustum& light) {
    std::vector<std::uint32_t> out;
    // With the planet zoom the light's view is not consulted, so the list is the near visible
    // tiles in their visible order.
    if (plan.planet_zoom) {
        for (const VisibleTile& v : plan.world.visible) {
            if (!v.overview) out.push_back(v.tile);
        }
        return out;
    }
    // A tile's origin is read from the frame's tiles table, so tiles beyond its slots cannot be
    // tested and cast no shadow.
    const std::size_t count = std::min(world.tile_gpus.size(), kTileSlots);
    for (std::size_t i = 0; i < count; ++i) {
        const Vec4& o = plan.frame.tiles[i];
        const HeightRange& h = world.tile_gpus[i].height_range;
        // The box is the tile's 512 m square, stretched in height by its own range. With an origin
        // y of -50 and heights 10 to 60 it runs from -40 to 10.
        if (light.sees({o[0], o[1] + h.low, o[2]}, {o[0] + 512, o[1] + h.high, o[2] + 512})) {
            out.push_back(static_cast<std::uint32_t>(i));
        }
    }
    return out;
}

}  // namespace

// Turns a tile's blocks into as few index draws as their order allows. Each block seen gets a
// level by its distance, and neighbouring ranges of the same level and the same left-out parts are
// joined. The runs come out sorted by level, full detail first; draw_terrain depends on that order
// to change the index buffer at most once per tile.
std::vector<TerrainRun> visible_runs(std::span<const TerrainBlock> blocks, const camera::Frustum& seen,
                                     const std::array<float, 3>& origin, bool levels,
                                     const std::function<std::uint32_t(const DrawBox&)>& parts) {
    // Entry 0 collects runs of the full mesh's index list, the others runs of the coarser levels.
    // The lists stay apart because their ranges index different buffers, so equal numbers would
    // not mean adjacent indices.
    std::array<std::vector<TerrainRun>, kTerrainLevels + 1> by_level;
    for (const TerrainBlock& b : blocks) {
        const math::Vec3 low{origin[0] + b.box[0], origin[1] + b.box[1], origin[2] + b.box[2]};
        const math::Vec3 high{origin[0] + b.box[3], origin[1] + b.box[4], origin[2] + b.box[5]};
        if (!seen.sees(low, high)) continue;
        float gaps = 0;
        for (int a = 0; a < 3; ++a) {
            // The distance from the camera, at the origin, to the box on one axis: low when the
            // box lies on the positive side, -high on the negative side, 0 when it straddles the
            // camera. A box from 30 to 94 in x, -10 to 5 in y and -104 to -40 in z has gaps 30, 0
            // and 40, so its distance is 50.
            const float gap = std::max({low[a], -high[a], 0.0f});
            gaps += gap * gap;
        }
        const std::size_t level = levels ? terrain_level(std::sqrt(gaps)) : 0;
        // Ranges are first and one past the last index. Level 0 takes the block's place in the
        // full list, level n the entry n - 1 of its coarser ranges.
        const IndexRange range = level == 0 ? IndexRange{b.first, b.first + b.count} : b.levels[level - 1];
        if (range.second <= range.first) continue;
        // Without a callback the result is 0, so the block's own unused parts are ignored as well
        // and runs are joined by range alone.
        const std::uint32_t left_out =
            parts ? parts({{low[0], low[1], low[2]}, {high[0], high[1], high[2]}}) | b.unused_parts : 0;
        std::vector<TerrainRun>& runs = by_level[level];
        // Joining needs both touching ranges and equal left-out parts, since one draw has one
        // pipeline. Ranges 0 to 300 and 300 to 600 become a single draw of 0 to 600; when a block
        // between two others is not seen, the gap it leaves keeps them apart.
        if (!runs.empty() && runs.back().range.second == range.first && runs.back().parts_left_out == left_out) {
            runs.back().range.second = range.second;
        } else {
            runs.push_back({static_cast<std::uint32_t>(level), range, left_out});
        }
    }
    std::vector<TerrainRun> out;
    for (const auto& runs : by_level) out.insert(out.end(), runs.begin(), runs.end());
    return out;
}

// Returns the matrix whose clip volume is the part of m's volume that falls on the rectangle. A
// frustum built from the result rejects boxes that could touch only texels outside it. Depth and w
// stay as in m, so the near and far sides do not move.
Mat4 scissored(const Mat4& m, const TexelRect& rect, std::uint32_t side) {
    // An empty rectangle would make hx or hy zero and divide by it below, so the matrix is
    // returned unchanged and its frustum stays the full one.
    if (side == 0 || rect.width == 0 || rect.height == 0) return m;
    // Clip x from -1 to 1 runs over the texels left to right, y from 1 to -1
    // top to bottom; the rectangle's edges become the clip volume's sides.
    const float n = static_cast<float>(side);
    // On a side of 1024, a rectangle at x 256 of width 512 runs from -0.5 to 0.5 in clip x. Its
    // centre cx is then 0 and its half width hx 0.5, so a point at 0.5 lands on the new edge at 1.
    const float x0 = 2.0f * static_cast<float>(rect.x) / n - 1, x1 = 2.0f * static_cast<float>(rect.x + rect.width) / n - 1;
    // Texel rows count downwards while clip y points up, so the rectangle's top row gives the
    // larger value y1. Rows 0 to 256 of 1024 give y1 = 1 and y0 = 0.5.
    const float y1 = 1 - 2.0f * static_cast<float>(rect.y) / n, y0 = 1 - 2.0f * static_cast<float>(rect.y + rect.height) / n;
    const float cx = 0.5f * (x0 + x1), hx = 0.5f * (x1 - x0), cy = 0.5f * (y0 + y1), hy = 0.5f * (y1 - y0);
    Mat4 out = m;
    for (int col = 0; col < 4; ++col) {
        // The centre is multiplied by the w row because the division by w comes later: (x - cx *
        // w) / hx divided by w equals (x / w - cx) / hx. Matrices are stored by column, so 4 * col
        // + 3 is the w row.
        out[4 * col + 0] = (m[4 * col + 0] - cx * m[4 * col + 3]) / hx;
        out[4 * col + 1] = (m[4 * col + 1] - cy * m[4 * col + 3]) / hy;
    }
    return out;
}

// Splits the union of the two rectangles into pieces that do not overlap: `drawn` whole, then what
// is left of `held` around it. Because no texel is covered twice, the caller can add up the areas
// to learn how much would be cleared.
std::vector<TexelRect> cascade_clears(const TexelRect& held, const TexelRect& drawn) {
    std::vector<TexelRect> out;
    const auto empty = [](const TexelRect& r) { return r.width == 0 || r.height == 0; };
    if (!empty(drawn)) out.push_back(drawn);
    if (empty(held)) return out;
    // The far edges are computed in 64 bits, so that x + width cannot wrap around.
    const std::uint64_t held_right = std::uint64_t{held.x} + held.width, held_bottom = std::uint64_t{held.y} + held.height;
    const std::uint64_t drawn_right = std::uint64_t{drawn.x} + drawn.width, drawn_bottom = std::uint64_t{drawn.y} + drawn.height;
    // The overlap of the two; none: all of `held`.
    const std::uint64_t left = std::max(held.x, drawn.x), right = std::min(held_right, drawn_right);
    const std::uint64_t top = std::max(held.y, drawn.y), bottom = std::min(held_bottom, drawn_bottom);
    // With no overlap there is nothing to cut out of `held`. This also covers an empty `drawn`,
    // where `held` becomes the only piece.
    if (empty(drawn) || left >= right || top >= bottom) {
        out.push_back(held);
        return out;
    }
    // Strips without width or height are dropped here, so the four calls below need no tests of
    // their own when `drawn` reaches an edge of `held`.
    const auto add = [&](std::uint64_t x0, std::uint64_t y0, std::uint64_t x1, std::uint64_t y1) {
        if (x1 > x0 && y1 > y0) {
            out.push_back({static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                           static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)});
        }
    };
    // The rows above and below the overlap across the whole of `held`, then
    // the overlap's rows left and right of it.
    add(held.x, held.y, held_right, top);
    // With `held` at 0, 0 of 100 x 100 and `drawn` at 20, 30 of 100 x 40, the overlap is 20 to 100
    // by 30 to 70. The strips are 100 x 30 above, 100 x 30 below and 20 x 40 to the left, while
    // the right one is empty. Their 6800 texels are the 10000 held less the 3200 shared.
    add(held.x, bottom, held_right, held_bottom);
    add(held.x, top, left, bottom);
    add(right, top, held_right, bottom);
    return out;
}

// Gathers the index ranges of one tile's far chunks and moves `at` to the first chunk of the next
// tile, which is how compact_far_forest steps through the list. `at` must lie within the chunks on
// entry. Chunks of a tile have to stand together, or the tile comes up more than once.
std::vector<IndexRange> merged_ranges(const LoadedWorld& world, std::span<const FarChunk> chunks, std::size_t& at) {
    std::vector<IndexRange> ranges;
    const std::uint32_t tile = chunks[at].tile;
    for (; at < chunks.size() && chunks[at].tile == tile; ++at) {
        const TileGpu& gpu = world.tile_gpus[tile];
        if (!gpu.far_forest) continue;
        const FarDraw& draw = gpu.far_forest->draws[chunks[at].chunk];
        // A chunk that is not built yet or has no indices adds no range; `at` still moves past it.
        if (!draw.built || draw.index_count == 0) continue;
        const IndexRange range{draw.first_index, draw.first_index + draw.index_count};
        // Ranges that touch are joined, so a run of neighbouring chunks costs one buffer copy: 0
        // to 300 followed by 300 to 450 becomes 0 to 450.
        if (!ranges.empty() && ranges.back().second == range.first) {
            ranges.back().second = range.second;
        } else {
            ranges.push_back(range);
        }
    }
    return ranges;
}

// Packs the indices of each tile's visible far chunks into one buffer, so that the main pass draws
// the tile's far forest with a single call. The copies are recorded on the encoder and skipped
// while the tile's ranges stay the same. The returned list holds the tiles with something to draw
// and their index totals.
std::vector<FarDrawList> compact_far_forest(LoadedWorld& world, Device& device, WGPUCommandEncoder encoder,
                                            std::span<const FarChunk> chunks, std::uint32_t* copies) {
    std::vector<FarDrawList> out;
    std::size_t at = 0;
    while (at < chunks.size()) {
        const std::uint32_t tile = chunks[at].tile;
        const std::vector<IndexRange> ranges = merged_ranges(world, chunks, at);
        std::uint64_t total = 0;
        for (const IndexRange& r : ranges) total += r.second - r.first;
        if (total == 0 || tile >= world.tile_gpus.size() || !world.tile_gpus[tile].far_forest) continue;
        FarForest& forest = *world.tile_gpus[tile].far_forest;
        // The packed buffer is kept between frames and filled again when the forest changed, when
        // other ranges are visible, or when there is no buffer yet. Otherwise it still holds the
        // right indices and goes straight into the list.
        if (forest.changed || forest.kept_ranges != ranges || !forest.draw_indices.get()) {
            // Indices take 4 bytes, so 250 of them need 1000. A buffer that is large enough is
            // reused and never shrunk; the draw uses the total, so old indices behind it are not
            // read.
            if (!forest.draw_indices.get() || forest.draw_indices.size < total * 4) {
                auto made = device.create_buffer("far forest draw indices", WGPUBufferUsage_Index | WGPUBufferUsage_CopyDst,
                                                 total * 4);
                // When the buffer cannot be made, the tile's far forest is left out of this frame.
                // The kept ranges and the changed flag are untouched, so the next frame tries
                // again instead of taking the old contents for current.
                if (!made) continue;
                forest.draw_indices = std::move(*made);
            }
            // Ranges are laid end to end whatever the gaps between their sources. Ranges 0 to 300
            // and 600 to 900 are read from bytes 0 and 2400 and written to bytes 0 and 1200.
            std::uint64_t destination = 0;
            for (const IndexRange& r : ranges) {
                const std::uint64_t size = std::uint64_t{r.second - r.first} * 4;
                device.api().wgpuCommandEncoderCopyBufferToBuffer(encoder, forest.indices.get(), std::uint64_t{r.first} * 4,
                                                                  forest.draw_indices.get(), destination, size);
                destination += size;
                if (copies != nullptr) ++*copies;
            }
            forest.kept_ranges = ranges;
            forest.changed = false;
        }
        out.push_back({tile, static_cast<std::uint32_t>(total)});
    }
    return out;
}

// Splits a tile's parts index list into draws, so that the parts in `cover` can use another
// pipeline. The list holds no part boundaries; they are found again by walking the static parts in
// order and adding up the lengths of the shown ones. The walk must match the order in which the
// list was built. The draws cover the whole list without gap or overlap.
std::vector<PartDraw> window_part_draws(const qm_formats::client::ClientTile& client, std::int32_t tile_x,
                                        std::int32_t tile_z, const std::optional<PartVisibility>& visibility,
                                        std::uint32_t index_count, const std::set<camera::CoverKey>* cover) {
    std::vector<PartDraw> draws;
    const auto whole = [&] {
        if (index_count > 0) draws.push_back({0, index_count, false});
        return draws;
    };
    if (cover == nullptr) return whole();
    const camera::CoverKey first{camera::CoverKey::Kind::Blocker, tile_x, tile_z, 0};
    // The search starts at this tile's part 0. When the first key not below it is of another kind
    // or tile, the tile counts as having no cover and is drawn in one call.
    const auto in_tile = cover->lower_bound(first);
    if (in_tile == cover->end() || in_tile->kind != first.kind || in_tile->tile_x != tile_x || in_tile->tile_z != tile_z) {
        return whole();
    }
    // `pending` is where the indices not yet put into a draw begin, and `cursor` is where the
    // current part begins. They differ while plain parts are being gathered into one draw.
    std::uint32_t pending = 0;
    std::uint32_t cursor = 0;
    std::size_t static_index = 0;
    for (std::size_t part = 0; part < client.parts.size(); ++part) {
        const auto& p = client.parts[part];
        if (p.links[0] != 0 || p.links[1] != 0) continue;  // moving parts keep their place in the numbering
        // Two numberings run side by side: `own` counts static parts only and indexes the shown
        // flags, while `part` counts moving ones too and is the number in the cover keys. It must
        // advance before the shown test below, or the flags after a hidden part would be read one
        // place off.
        const std::size_t own = static_index++;
        // A hidden part has no indices in the rebuilt list, so the cursor stays where it is.
        if (visibility && (own >= visibility->shown.size() || visibility->shown[own] == 0)) continue;
        const std::uint32_t length = static_cast<std::uint32_t>(p.indices.size());
        // A part that would run past the list ends the walk, and whatever is still pending is
        // drawn as plain parts below.
        if (cursor + length > index_count) break;
        // For parts of 30, 60 and 90 indices with the second as cover, the draws are 0 to 30
        // plain, 30 to 90 as cover and 90 to 180 plain. The first test avoids an empty draw when
        // the cover part comes first or directly follows another.
        if (cover->contains({camera::CoverKey::Kind::Blocker, tile_x, tile_z, static_cast<std::uint32_t>(part)})) {
            if (cursor > pending) draws.push_back({pending, cursor - pending, false});
            draws.push_back({cursor, length, true});
            pending = cursor + length;
        }
        cursor += length;
    }
    if (index_count > pending) draws.push_back({pending, index_count - pending, false});
    return draws;
}

// Uploads the plan, records all passes on one encoder and submits it. An error on the way returns
// before the submit, so none of the recorded passes run. What the cascades hold and the season of
// the palette are therefore taken over only after the submit succeeded.
Result<Counters> submit_frame(Renderer::State& s, FramePlan& plan, WGPUTextureView target) {
    Device& device = *s.device;
    const Api& api = device.api();
    Counters& counters = plan.counters;
    // Null when the plan draws no world. The helpers below use it without a test, so they may be
    // called only where it was checked.
    LoadedWorld* world = plan.world_drawn ? s.world.get() : nullptr;
    s.variants.begin_frame(kVariantsMadePerFrame);
    const auto drawn = [&](std::uint32_t part) { return (s.frame_parts & part) != 0; };

    // Every queue write comes before the frame's command encoder; the bones
    // before the frame. A grown bone buffer needs its bind group anew.
    auto bones_grown = write_growing(device, s.bones, "character bones", plan.characters.bones);
    if (!bones_grown) return std::unexpected(bones_grown.error());
    if (*bones_grown) {
        const std::array entries{buffer_binding(0, s.bones.get())};
        auto group = make_bind_group(device, "character bones", s.groups.character_bones.get(), entries);
        if (!group) return std::unexpected(group.error());
        s.bones_group = std::move(*group);
    }
    device.write_buffer(s.frame, 0, &plan.frame, sizeof(FrameUniform));
    if (!plan.light_bytes.empty()) {
        // Light data beyond the buffer is cut off. The span handed to the terrain tests further
        // down is cut to the same length, so both work from the same lights.
        device.write_buffer(s.lights, 0, plan.light_bytes.data(), std::min<std::size_t>(plan.light_bytes.size(), s.lights.size));
    }
    device.write_buffer(s.light_grid, 0, plan.light_grid.data(), kLightGridBytes);
    // Unlike the bones, a grown instance buffer needs no new bind group: draw_group binds it as a
    // vertex buffer, taking its handle at each draw.
    if (auto grown = write_growing(device, s.instances, "instances", plan.world.instances); !grown) {
        return std::unexpected(grown.error());
    }
    device.write_buffer(s.post, 0, &plan.post, sizeof(PostUniform));
    // These two buffers are made for this frame alone and must live until the submit, so they are
    // declared here rather than beside their draws. An empty optional means there is nothing to
    // draw.
    std::optional<Buffer> ground;
    std::optional<Buffer> solids;
    if (!plan.ground.empty()) {
        auto made = buffer_with_contents(device, "ground arcs", WGPUBufferUsage_Vertex, plan.ground);
        if (!made) return std::unexpected(made.error());
        ground = std::move(*made);
    }
    if (!plan.solids.empty()) {
        auto made = buffer_with_contents(device, "solids", WGPUBufferUsage_Vertex, plan.solids);
        if (!made) return std::unexpected(made.error());
        solids = std::move(*made);
    }

    auto encoder = device.create_encoder("world frame");
    if (!encoder) return std::unexpected(encoder.error());
    // The world's palette in this frame's season, before anything reads it.
    const std::array<float, 3> season{plan.frame.season[0], plan.frame.season[1], plan.frame.season[2]};
    bool palette_blended = false;
    if (world != nullptr && world->textures.palette_blend_group) {
        auto blended = record_palette_blend(device, *encoder, world->textures, s.pipelines.palette_blend, season);
        if (!blended) return std::unexpected(blended.error());
        palette_blended = *blended;
        if (palette_blended) counters.passes += 1;
    }
    std::vector<FarDrawList> far;
    // The copies have to be recorded before the first render pass begins, as WebGPU allows no
    // buffer copy inside one.
    if (world != nullptr) far = compact_far_forest(*world, device, encoder->get(), plan.world.far_chunks);

    const WGPUBindGroup frame_group = world != nullptr ? world->textures.frame_group.get() : nullptr;
    // The parts of the shaders this frame's values switch off, and the
    // sheets' reads where the world holds none.
    const std::uint32_t world_parts = world_parts_left_out(plan.frame, plan.light_grid) |
                                      (world != nullptr && world->textures.sheets == 0 ? world_part::kSheets : 0u);
    // Worked out here once from the post values and handed to the post pass at the end;
    // world_parts, above, serves the pipelines of the main pass.
    const std::uint32_t post_parts = post_parts_left_out(plan.post);
    const auto pipeline = [&](Variable which, const RenderPipeline& general) {
        return variant_of(s, which, general, world_parts);
    };
    // Draws one instanced group and returns whether it did, so that callers count real draws only.
    // A missing species, variant, level or mesh returns false before anything is bound. It needs a
    // world, and a fitting pipeline must already be set.
    const auto draw_group = [&](Pass pass, const Group& group) -> bool {
        const GpuMesh* mesh = nullptr;
        WGPUBuffer vertices = nullptr;
        WGPUBuffer indices = nullptr;
        if (const auto* plant = std::get_if<PlantMesh>(&group.key)) {
            const auto species = world->species_meshes.find(plant->species);
            if (species == world->species_meshes.end()) return false;
            // The mask keeps the stage index within 0 to 7, so a stage of 9 would read entry 1.
            const auto& variants = species->second.stages[plant->stage & 7u];
            if (plant->variant >= variants.size() || plant->lod >= variants[plant->variant].size()) return false;
            const LodGpu& level = variants[plant->variant][plant->lod];
            vertices = level.vertex_buffer.get();
            indices = level.index_buffer.get();
        } else if ((mesh = group_mesh(*world, group.key)) != nullptr) {
            vertices = mesh->vertices.get();
            indices = mesh->indices.get();
        }
        const std::uint64_t size = std::uint64_t{group.instance_count} * scene::kInstanceBytes;
        // The group's instances must lie wholly within the instance buffer, since binding a range
        // past its end is a validation error in WebGPU. The size is computed in 64 bits so that a
        // large count cannot wrap.
        if (vertices == nullptr || indices == nullptr || group.offset + size > s.instances.size) return false;
        api.wgpuRenderPassEncoderSetVertexBuffer(pass, 0, vertices, 0, WGPU_WHOLE_SIZE);
        // The binding starts at the group's own offset, which is why the draw below uses first
        // instance 0.
        api.wgpuRenderPassEncoderSetVertexBuffer(pass, 1, s.instances.get(), group.offset, size);
        // These small meshes use 16-bit indices, unlike the terrain, parts and far forest, which
        // use 32-bit ones. The format must match the buffer.
        api.wgpuRenderPassEncoderSetIndexBuffer(pass, indices, WGPUIndexFormat_Uint16, 0, WGPU_WHOLE_SIZE);
        api.wgpuRenderPassEncoderDrawIndexed(pass, group.index_count, group.instance_count, 0, 0, 0);
        return true;
    };
    // What each terrain draw of the main pass leaves out of its pipeline
    // beyond the frame's parts, from the box its vertices lie in.
    const std::span<const std::uint8_t> light_bytes =
        std::span(plan.light_bytes).first(std::min<std::size_t>(plan.light_bytes.size(), s.lights.size));
    const std::function<std::uint32_t(const DrawBox&)> draw_parts = [&](const DrawBox& box) {
        return terrain_draw_parts_left_out(plan.frame, plan.light_grid, light_bytes, box);
    };
    // The main pass's pipeline for the draws that follow. Dawn's OpenGL
    // backend gives each pipeline its own texture units for the textures its
    // shader reads, and applies the bind groups anew only when the layout or
    // a group changes: a pipeline that shares its layout with the one before
    // it (the terrain's variants, which read fewer textures, and the parts
    // drawn after them) would sample the units the one before it set. A twin
    // of each group bound before the group itself makes both groups change at
    // every switch.
    WGPURenderPipeline main_bound = nullptr;
    const auto use_main_pipeline = [&](Pass pass, WGPURenderPipeline wanted) {
        // Repeated calls with the same pipeline cost nothing. Code that sets a pipeline or bind
        // groups without this function must set main_bound to null afterwards, or the next call
        // could wrongly return here. Vertex and index buffers are not touched and stay bound
        // across a switch.
        if (wanted == main_bound) return;
        api.wgpuRenderPassEncoderSetPipeline(pass, wanted);
        api.wgpuRenderPassEncoderSetBindGroup(pass, 0, world->textures.frame_group_again.get(), 0, nullptr);
        api.wgpuRenderPassEncoderSetBindGroup(pass, 0, frame_group, 0, nullptr);
        api.wgpuRenderPassEncoderSetBindGroup(pass, 1, s.targets.main_pass_again.get(), 0, nullptr);
        api.wgpuRenderPassEncoderSetBindGroup(pass, 1, s.targets.main_pass.get(), 0, nullptr);
        main_bound = wanted;
    };
    // The main pass's terrain pipeline, of which each draw takes the variant
    // its box allows.
    struct TerrainPipeline {
        Variable which;
        const RenderPipeline* general;
    };
    const auto bind_terrain = [&](Pass pass, const TerrainPipeline& chosen, std::uint32_t draw_left_out) {
        // The parts left out are the union of what the whole frame does not need and what this
        // draw's box does not need.
        use_main_pipeline(pass, variant_of(s, chosen.which, *chosen.general, world_parts | draw_left_out));
    };
    // A tile's terrain: its coarse ground at a distance, else the full mesh,
    // of which only the blocks `seen` sees are drawn (all with none given).
    // With `chosen` each draw binds the variant of it its box allows.
    const auto draw_terrain = [&](Pass pass, const TileGpu& tile, std::uint32_t index, const camera::Frustum* seen,
                                  TerrainPipeline* chosen = nullptr) -> std::uint32_t {
        // The result is the number of indices drawn; 0 tells the caller that there was no draw to
        // count.
        if (!tile.terrain_mesh) return 0;
        api.wgpuRenderPassEncoderSetVertexBuffer(pass, 0, tile.terrain_mesh->vertices.get(), 0, WGPU_WHOLE_SIZE);
        WGPUBuffer indices = tile.terrain_mesh->indices.get();
        std::uint32_t count = tile.terrain_mesh->index_count;
        bool coarse = false;
        // The coarse ground is used only when a level is chosen, lies within the list and has a
        // filled buffer. In all other cases the full mesh is drawn, so the ground has no hole.
        if (tile.ground_level && *tile.ground_level < tile.coarse_ground.size()) {
            const CoarseLevel& level = tile.coarse_ground[*tile.ground_level];
            if (level.index_count != 0 && level.indices.get() != nullptr) {
                indices = level.indices.get();
                count = level.index_count;
                coarse = true;
            }
        }
        api.wgpuRenderPassEncoderSetIndexBuffer(pass, indices, WGPUIndexFormat_Uint32, 0, WGPU_WHOLE_SIZE);
        // One draw covers the tile when blocks cannot be picked: coarse ground has its own index
        // list, the caller may give no frustum, there may be no blocks, or the tile may have no
        // slot and so no origin to place them.
        if (coarse || seen == nullptr || tile.terrain_blocks.empty() || index >= kTileSlots) {
            if (chosen != nullptr) {
                // The whole tile lies within its blocks' boxes; the coarse
                // ground draws the mesh's vertices as the full list does.
                std::uint32_t left_out = tile.terrain_unused_parts;
                if (!tile.terrain_blocks.empty() && index < kTileSlots) {
                    const Vec4& o = plan.frame.tiles[index];
                    // The box starts as a point at the tile's origin and is widened by the
                    // extremes of the blocks. With an origin x of -100 and blocks from 0 to 64 and
                    // 64 to 128 it runs from -100 to 28.
                    DrawBox box{{o[0], o[1], o[2]}, {o[0], o[1], o[2]}};
                    for (int a = 0; a < 3; ++a) {
                        float low = std::numeric_limits<float>::infinity();
                        float high = -low;
                        for (const TerrainBlock& b : tile.terrain_blocks) {
                            low = std::min(low, b.box[a]);
                            high = std::max(high, b.box[3 + a]);
                        }
                        box.low[a] += low;
                        box.high[a] += high;
                    }
                    // The box can only add to the parts the tile never uses. Without blocks or a
                    // slot there is no box to test, and those unused parts are all that is left
                    // out.
                    left_out |= draw_parts(box);
                }
                bind_terrain(pass, *chosen, left_out);
            }
            // The first instance carries the tile's slot in the tiles table. Each terrain and part
            // draw passes it this way, so no bind group has to change between tiles.
            api.wgpuRenderPassEncoderDrawIndexed(pass, count, 1, 0, 0, index);
            return count;
        }
        const Vec4& o = plan.frame.tiles[index];
        // Coarser blocks need both the setting and the tile's level index buffer. Without either,
        // visible_runs keeps each block at level 0 and the switch to the other buffer below never
        // happens.
        const bool levels = s.terrain_levels && tile.terrain_levels.get() != nullptr;
        // Shadow draws give no pipeline choice, so they pass an empty function. Runs are then not
        // split by left-out parts, which keeps the draws few.
        const auto draw = visible_runs(tile.terrain_blocks, *seen, {o[0], o[1], o[2]}, levels,
                                       chosen != nullptr ? draw_parts : std::function<std::uint32_t(const DrawBox&)>{});
        std::uint32_t drawn = 0;
        bool coarser_bound = false;
        for (const TerrainRun& run : draw) {
            if (chosen != nullptr) bind_terrain(pass, *chosen, run.parts_left_out);
            // Runs arrive with level 0 first, so the index buffer changes once, at the first
            // coarser run, and never has to change back. All coarser levels share that one buffer
            // and differ by range.
            if (run.level > 0 && !coarser_bound) {
                api.wgpuRenderPassEncoderSetIndexBuffer(pass, tile.terrain_levels.get(), WGPUIndexFormat_Uint32, 0,
                                                        WGPU_WHOLE_SIZE);
                coarser_bound = true;
            }
            api.wgpuRenderPassEncoderDrawIndexed(pass, run.range.second - run.range.first, 1, run.range.first, 0, index);
            drawn += run.range.second - run.range.first;
        }
        return drawn;
    };
    const auto draw_mesh = [&](Pass pass, const GpuMesh& mesh, std::uint32_t count, std::uint32_t first_instance) {
        api.wgpuRenderPassEncoderSetVertexBuffer(pass, 0, mesh.vertices.get(), 0, WGPU_WHOLE_SIZE);
        api.wgpuRenderPassEncoderSetIndexBuffer(pass, mesh.indices.get(), WGPUIndexFormat_Uint32, 0, WGPU_WHOLE_SIZE);
        api.wgpuRenderPassEncoderDrawIndexed(pass, count, 1, 0, 0, first_instance);
    };
    // Draws a moving part from the slot chosen for it, which is the tile's own slot or an extra
    // entry for a moved part. A tile or part number outside the loaded world draws nothing and
    // returns 0.
    const auto draw_moving = [&](Pass pass, const MovingPartDraw& draw) -> std::uint32_t {
        if (draw.tile >= world->tile_gpus.size()) return 0;
        const auto& moving = world->tile_gpus[draw.tile].moving_parts;
        if (draw.part >= moving.size()) return 0;
        const MovingPart& part = moving[draw.part];
        api.wgpuRenderPassEncoderSetVertexBuffer(pass, 0, part.vertices.get(), 0, WGPU_WHOLE_SIZE);
        api.wgpuRenderPassEncoderSetIndexBuffer(pass, part.indices.get(), WGPUIndexFormat_Uint32, 0, WGPU_WHOLE_SIZE);
        api.wgpuRenderPassEncoderDrawIndexed(pass, part.index_count, 1, 0, 0, draw.slot);
        return part.index_count;
    };

    // Shadow cascades: only with a world; nothing is drawn into them while
    // no light casts shadows. What each map holds after this frame is kept
    // only once the frame is submitted: until then the maps hold the last.
    std::vector<TexelRect> held_after = s.targets.cascades_held;
    if (world != nullptr && frame_group != nullptr && drawn(frame_part::kShadows)) {
        const bool lit = plan.frame.sun[3] > 0;
        for (std::uint32_t c = 0; c < plan.cascades && c < s.targets.cascade_views.size(); ++c) {
            // Only the texels the view reads are drawn (see cascade_scissor).
            const TexelRect whole{0, 0, s.targets.shadow.desc.width, s.targets.shadow.desc.height};
            TexelRect scissor = whole;
            // The full side has to be kept before the rectangle is cut down, because scissored
            // measures the rectangle against the whole map.
            const std::uint32_t scissor_side = scissor.width;
            if (c < plan.cascade_scissors.size()) {
                const TexelRect& r = plan.cascade_scissors[c];
                // The position is clamped before the size, so the subtractions below cannot wrap.
                // On a map of 1024, a rectangle at x 900 of width 300 keeps x 900 and is cut to
                // width 124.
                scissor.x = std::min(r.x, scissor.width);
                scissor.y = std::min(r.y, scissor.height);
                scissor.width = std::min(r.width, scissor.width - scissor.x);
                scissor.height = std::min(r.height, scissor.height - scissor.y);
            }
            const bool drawn_into = lit && scissor.width > 0 && scissor.height > 0;
            // The map is cleared everywhere but where the pass then draws, as
            // a clear of the whole map would leave it, yet only where it may
            // hold anything else: where this pass and the last one draw. A
            // clear by drawing costs a software rasteriser about twice what
            // the whole map's clear costs a texel, so the map is cleared whole
            // when that is more than half of it.
            const TexelRect held = c < held_after.size() ? held_after[c] : whole;
            // When nothing is drawn this frame an empty rectangle goes in, so just the texels left
            // from the last frame are cleared. A map without a record counts as held whole.
            const std::vector<TexelRect> clears = cascade_clears(held, drawn_into ? scissor : TexelRect{});
            std::uint64_t cleared = 0;
            for (const TexelRect& r : clears) cleared += std::uint64_t{r.width} * r.height;
            // On a map of 1024 x 1024, pieces of 560000 texels double to 1120000, which is more
            // than its 1048576, so the whole map is cleared. Pieces of 250000 stay below and are
            // cleared one by one.
            const bool clear_whole = 2 * cleared >= std::uint64_t{whole.width} * whole.height;
            WGPURenderPassDepthStencilAttachment depth{};
            depth.view = s.targets.cascade_views[c].get();
            // Loading keeps the rest of the map, which is already at the clear value because
            // earlier frames cleared what they had drawn.
            depth.depthLoadOp = clear_whole ? WGPULoadOp_Clear : WGPULoadOp_Load;
            depth.depthStoreOp = WGPUStoreOp_Store;
            depth.depthClearValue = 1.0f;
            const Timestamps stamps = next_timestamps(s);
            WGPURenderPassDescriptor descriptor{};
            descriptor.label = view("shadow");
            descriptor.depthStencilAttachment = &depth;
            descriptor.timestampWrites = stamps.get();
            auto pass = begin_pass(device, *encoder, descriptor);
            if (!pass) return std::unexpected(pass.error());
            counters.passes += 1;
            if (!clear_whole && !clears.empty()) {
                api.wgpuRenderPassEncoderSetPipeline(pass->get(), s.pipelines.cascade_clear.get());
                for (const TexelRect& r : clears) {
                    // The scissor confines the three-vertex draw to the piece being cleared.
                    api.wgpuRenderPassEncoderSetScissorRect(pass->get(), r.x, r.y, r.width, r.height);
                    api.wgpuRenderPassEncoderDraw(pass->get(), 3, 1, 0, 0);
                }
            }
            // The pass leaves the map clear outside the scissor, so that rectangle is all the next
            // frame has to clear. This goes into the copy, not the targets, because a later error
            // would mean the pass never ran.
            if (c < held_after.size()) held_after[c] = drawn_into ? scissor : TexelRect{};
            if (drawn_into) {
                const Pass p = pass->get();
                // The scissor has to be set again, as after a clear by pieces it still holds the
                // last piece.
                api.wgpuRenderPassEncoderSetScissorRect(p, scissor.x, scissor.y, scissor.width, scissor.height);
                const std::array entries{buffer_binding(0, s.cascade_index.get(), 0, kCascadeUniformBytes)};
                auto cascade_group = make_bind_group(device, "shadow cascade", s.groups.shadow_cascade.get(), entries);
                if (!cascade_group) return std::unexpected(cascade_group.error());
                // The group binds the start of the buffer and this offset moves it to the
                // cascade's block: cascade 2 reads from 2 * kCascadeBlockBytes.
                const std::uint32_t offset = static_cast<std::uint32_t>(kCascadeBlockBytes * c);
                api.wgpuRenderPassEncoderSetBindGroup(p, 0, frame_group, 0, nullptr);
                api.wgpuRenderPassEncoderSetBindGroup(p, 1, cascade_group->get(), 1, &offset);
                // The light's view is narrowed to the texels drawn this frame. The same frustum
                // picks the caster tiles and then the terrain blocks within them, so neither
                // spends draws on texels the scissor would discard.
                const camera::Frustum drawn_texels(scissored(plan.frame.cascades[c], scissor, scissor_side));
                const std::vector<std::uint32_t> tiles = casters(*world, plan, drawn_texels);
                const camera::Frustum* blocks = plan.planet_zoom ? nullptr : &drawn_texels;

                const bool far_side = plan.terrain_shadow_far_side && !plan.planet_zoom;
                api.wgpuRenderPassEncoderSetPipeline(
                    p, far_side ? s.pipelines.terrain_shadow_far_side.get() : s.pipelines.terrain_shadow.get());
                for (std::uint32_t t : tiles) {
                    // No pipeline choice is passed, so the pipeline set above stays bound for all
                    // tiles of the cascade.
                    if (const std::uint32_t n = draw_terrain(p, world->tile_gpus[t], t, blocks); n != 0) {
                        counters.shadow_draws += 1;
                        counters.shadow_triangles += n / 3;
                    }
                }
                api.wgpuRenderPassEncoderSetPipeline(p, s.pipelines.parts_shadow.get());
                if (!plan.hide_parts) {
                    for (std::uint32_t t : tiles) {
                        const auto& parts = world->tile_gpus[t].parts_mesh;
                        if (!parts || parts->index_count == 0) continue;
                        draw_mesh(p, *parts, parts->index_count, t);
                        counters.shadow_draws += 1;
                        counters.part_shadow_draws += 1;
                        counters.shadow_triangles += parts->index_count / 3;
                        counters.part_shadow_triangles += parts->index_count / 3;
                    }
                }
                for (const MovingPartDraw& draw : plan.moving) {
                    // A moving part casts a shadow when its tile is among the casters, even if its
                    // mover has carried it away from that tile.
                    if (std::ranges::find(tiles, static_cast<std::uint32_t>(draw.tile)) == tiles.end()) continue;
                    if (const std::uint32_t n = draw_moving(p, draw); n != 0) {
                        counters.shadow_draws += 1;
                        counters.part_shadow_draws += 1;
                        counters.shadow_triangles += n / 3;
                        counters.part_shadow_triangles += n / 3;
                    }
                }
                api.wgpuRenderPassEncoderSetPipeline(p, s.pipelines.foliage_shadow.get());
                for (const Group& group : plan.world.cascades[c]) {
                    if (!draw_group(p, group)) continue;
                    counters.shadow_draws += 1;
                    counters.shadow_triangles += draw_triangles(group.index_count, group.instance_count);
                }
                // A character within 4 m of a cascade's edge goes into both.
                if (c < plan.cascade_edges.size()) {
                    // With edges at 20 and 60, cascade 0 takes characters up to 24 and cascade 1
                    // those from 16 to 64, so one at 18 is drawn into both. The first cascade has
                    // no lower bound.
                    const float upper = plan.cascade_edges[c] + 4.0f;
                    const float lower = c == 0 ? -std::numeric_limits<float>::infinity() : plan.cascade_edges[c - 1] - 4.0f;
                    record_character_shadows(device, p, s.pipelines.character_shadow.get(), s.bones_group.get(),
                                             world->character_world(), plan.characters, lower, upper, counters);
                }
            }
            end_pass(device, *pass);
        }
    }

    // The main pass: the scene's samples are cleared to the fog colour (the
    // post pass takes that out again where samples saw sky) and depth to 0
    // (reversed depth), then resolved into the scene colour. With nothing to
    // draw into it every sample sees sky, which the post pass draws without
    // reading the scene: the pass would only clear the samples and resolve
    // them. The post pass of a single draw reads them, sky or not.
    const bool scene_drawn = world != nullptr && frame_group != nullptr;
    const PostScene post_scene = scene_drawn || !s.sorted_post ? PostScene::drawn : PostScene::all_sky;
    if (post_scene == PostScene::drawn) {
        const WGPURenderPassColorAttachment scene =
            color_attachment(s.targets.samples_view.get(),
                             {plan.frame.fog_colour[0], plan.frame.fog_colour[1], plan.frame.fog_colour[2], 1.0},
                             drawn(frame_part::kResolve) ? s.targets.colour_view.get() : nullptr);
        WGPURenderPassDepthStencilAttachment depth{};
        depth.view = s.targets.depth_view.get();
        depth.depthLoadOp = WGPULoadOp_Clear;
        depth.depthStoreOp = WGPUStoreOp_Store;
        depth.depthClearValue = 0.0f;
        const Timestamps stamps = next_timestamps(s);
        WGPURenderPassDescriptor descriptor{};
        descriptor.label = view("scene");
        descriptor.colorAttachmentCount = 1;
        descriptor.colorAttachments = &scene;
        descriptor.depthStencilAttachment = &depth;
        descriptor.timestampWrites = stamps.get();
        auto pass = begin_pass(device, *encoder, descriptor);
        if (!pass) return std::unexpected(pass.error());
        counters.passes += 1;
        const Pass p = pass->get();
        if (scene_drawn) {
            api.wgpuRenderPassEncoderSetBindGroup(p, 0, frame_group, 0, nullptr);
            api.wgpuRenderPassEncoderSetBindGroup(p, 1, s.targets.main_pass.get(), 0, nullptr);
            // The groups above were bound without a pipeline, so nothing counts as bound yet and
            // the first use_main_pipeline sets everything.
            main_bound = nullptr;
            const auto main_draw = [&](std::uint64_t triangles) {
                counters.main_draws += 1;
                counters.main_triangles += triangles;
            };

            const bool ground_drawn = drawn(frame_part::kGround);
            const camera::Frustum view_frustum(plan.frame.view_proj);
            // With the planet zoom no frustum is passed, and draw_terrain draws each tile's list
            // whole instead of by blocks.
            const camera::Frustum* blocks = plan.planet_zoom ? nullptr : &view_frustum;
            TerrainPipeline terrain = plan.terrain_both_sides
                                          ? TerrainPipeline{Variable::terrain_both_sides, &s.pipelines.terrain_both_sides}
                                          : TerrainPipeline{Variable::terrain, &s.pipelines.terrain};
            for (const VisibleTile& v : plan.world.visible) {
                if (v.overview || !ground_drawn) continue;
                if (const std::uint32_t n = draw_terrain(p, world->tile_gpus[v.tile], v.tile, blocks, &terrain); n != 0) {
                    main_draw(n / 3);
                    counters.terrain_triangles += n / 3;
                }
            }
            // From here on tiles split by their overview flag: near tiles drew terrain above,
            // while overview tiles draw their one distant mesh and are skipped by the parts and
            // water.
            use_main_pipeline(p, pipeline(Variable::overview, s.pipelines.overview));
            for (const VisibleTile& v : plan.world.visible) {
                const auto& mesh = world->tile_gpus[v.tile].overview_mesh;
                if (!v.overview || !mesh || !ground_drawn) continue;
                draw_mesh(p, *mesh, mesh->index_count, v.tile);
                main_draw(mesh->index_count / 3);
            }
            if (plan.planet_zoom && world->globe && ground_drawn) {
                use_main_pipeline(p, pipeline(Variable::globe, s.pipelines.globe));
                draw_mesh(p, *world->globe, world->globe->index_count, 0);
                main_draw(world->globe->index_count / 3);
            }
            if (!plan.hide_parts && drawn(frame_part::kParts)) {
                for (const VisibleTile& v : plan.world.visible) {
                    const auto& parts = world->tile_gpus[v.tile].parts_mesh;
                    if (v.overview || !parts || parts->index_count == 0) continue;
                    const auto& data = world->tiles()[v.tile];
                    // A null cover set makes window_part_draws return a single plain draw, so
                    // tiles are split only while the window is open and the world has cover to
                    // show.
                    const auto* cover = plan.window_open && world->walk_cover ? &*world->walk_cover : nullptr;
                    const std::vector<PartDraw> draws = window_part_draws(
                        data.client, data.x, data.z, world->tile_gpus[v.tile].part_visibility, parts->index_count, cover);
                    // The tile's buffers are bound once, before its draws. The pipeline may change
                    // between them, which leaves vertex and index buffers in place.
                    api.wgpuRenderPassEncoderSetVertexBuffer(p, 0, parts->vertices.get(), 0, WGPU_WHOLE_SIZE);
                    api.wgpuRenderPassEncoderSetIndexBuffer(p, parts->indices.get(), WGPUIndexFormat_Uint32, 0,
                                                            WGPU_WHOLE_SIZE);
                    for (const PartDraw& d : draws) {
                        use_main_pipeline(
                            p, d.cover ? pipeline(Variable::cover_through_window, s.pipelines.cover_through_window)
                                       : pipeline(Variable::parts, s.pipelines.parts));
                        api.wgpuRenderPassEncoderDrawIndexed(p, d.count, 1, d.first, 0, v.tile);
                        counters.main_draws += 1;
                        counters.part_draws += 1;
                    }
                    // The triangles are added once per tile rather than per draw, because the
                    // draws together cover the index list exactly once.
                    counters.main_triangles += parts->index_count / 3;
                    counters.part_triangles += parts->index_count / 3;
                }
            }
            // The last tile may have ended on the cover pipeline, so the plain one is asked for
            // again before the moving parts.
            use_main_pipeline(p, pipeline(Variable::parts, s.pipelines.parts));
            for (const MovingPartDraw& draw : plan.moving) {
                if (!drawn(frame_part::kParts)) break;
                if (const std::uint32_t n = draw_moving(p, draw); n != 0) {
                    main_draw(n / 3);
                    counters.part_draws += 1;
                    counters.part_triangles += n / 3;
                }
            }
            use_main_pipeline(p, pipeline(Variable::far_forest, s.pipelines.far_forest));
            for (const FarDrawList& entry : far) {
                if (!drawn(frame_part::kForest)) break;
                const FarForest& forest = *world->tile_gpus[entry.tile].far_forest;
                api.wgpuRenderPassEncoderSetVertexBuffer(p, 0, forest.vertices.get(), 0, WGPU_WHOLE_SIZE);
                api.wgpuRenderPassEncoderSetIndexBuffer(p, forest.draw_indices.get(), WGPUIndexFormat_Uint32, 0,
                                                        WGPU_WHOLE_SIZE);
                // The visible chunks were packed from index 0 by compact_far_forest, so the total
                // is the count and one call draws the tile's far forest.
                api.wgpuRenderPassEncoderDrawIndexed(p, entry.total, 1, 0, 0, entry.tile);
                main_draw(entry.total / 3);
                counters.far_forest_draws += 1;
                counters.far_forest_triangles += entry.total / 3;
            }
            for (const Group& group : plan.world.main) {
                // Kinds 0 and 1 use the foliage pipeline, except that kind 1 takes the
                // through-window one while the window is open. Higher kinds share the grass and
                // litter pipeline. Kind 3 alone follows the litter switch; the others follow the
                // forest's.
                const std::uint32_t kind = kind_code(group.key);
                if (!drawn(kind == 3 ? frame_part::kLitter : frame_part::kForest)) continue;
                WGPURenderPipeline chosen = nullptr;
                if (kind == 1 && plan.window_open) {
                    chosen = pipeline(Variable::foliage_through_window, s.pipelines.foliage_through_window);
                } else if (kind <= 1) {
                    chosen = pipeline(Variable::foliage, s.pipelines.foliage);
                } else {
                    chosen = pipeline(Variable::grass_and_litter, s.pipelines.grass_and_litter);
                }
                use_main_pipeline(p, chosen);
                if (!draw_group(p, group)) continue;
                const std::uint64_t triangles = draw_triangles(group.index_count, group.instance_count);
                main_draw(triangles);
                if (kind <= 1) counters.plant_triangles += triangles;
            }
            if (ground && drawn(frame_part::kMarks)) {
                // The plan holds raw vertex bytes, so the vertex count is their size divided by
                // that of one vertex. These draws have no index buffer.
                const std::uint32_t vertices = static_cast<std::uint32_t>(plan.ground.size() / kColourVertexBytes);
                use_main_pipeline(p, s.pipelines.ground_arc.get());
                api.wgpuRenderPassEncoderSetVertexBuffer(p, 0, ground->get(), 0, plan.ground.size());
                api.wgpuRenderPassEncoderDraw(p, vertices, 1, 0, 0);
                main_draw(vertices / 3);
            }
            if (drawn(frame_part::kCharacters)) {
                record_characters(device, p, s.pipelines.character.get(), s.pipelines.character_outline.get(),
                                  s.bones_group.get(), world->character_world(), plan.characters, counters);
                main_bound = nullptr;  // the characters bound their own
            }
            if (solids && drawn(frame_part::kMarks)) {
                const std::uint32_t vertices = static_cast<std::uint32_t>(plan.solids.size() / kColourVertexBytes);
                // The solids come after the characters, which set their own pipeline and groups,
                // so this call binds everything anew.
                use_main_pipeline(p, pipeline(Variable::solids, s.pipelines.solids));
                api.wgpuRenderPassEncoderSetVertexBuffer(p, 0, solids->get(), 0, plan.solids.size());
                api.wgpuRenderPassEncoderDraw(p, vertices, 1, 0, 0);
                main_draw(vertices / 3);
                counters.solid_triangles += vertices / 3;
            }
            // Water last: it is blended over what lies beneath.
            use_main_pipeline(p, pipeline(Variable::water, s.pipelines.water));
            for (const VisibleTile& v : plan.world.visible) {
                const auto& mesh = world->tile_gpus[v.tile].water_mesh;
                // Overview tiles get no separate water draw.
                if (v.overview || !mesh || !drawn(frame_part::kWater)) continue;
                draw_mesh(p, *mesh, mesh->index_count, v.tile);
                main_draw(mesh->index_count / 3);
            }
        }
        end_pass(device, *pass);
    }

    if (drawn(frame_part::kSky)) {
        const Timestamps stamps = next_timestamps(s);
        auto posted = record_post_pass(s, *encoder, target, stamps.get(), post_parts, post_scene);
        if (!posted) return std::unexpected(posted.error());
        // The post step reports how many passes it recorded, which is why the counter grows by
        // that number and not by one.
        counters.passes += *posted;
        counters.main_draws += 1;
        counters.post_draws += 1;
    }

    // Timing: clear the resolve buffer (untimed slots read 0 and drop out),
    // resolve the queries written and copy them into the chosen readback.
    if (s.timing && s.timing->timer->chosen()) {
        GpuTiming& t = *s.timing;
        api.wgpuCommandEncoderClearBuffer(encoder->get(), t.resolved.get(), 0, gpu_timer::kResolvedBytes);
        if (const std::uint32_t timed = t.timer->timed_passes(); timed > 0) {
            // Each timed pass wrote two queries, so 3 passes resolve queries 0 to 5. The call is
            // skipped with no timed pass, and the buffer then stays cleared.
            api.wgpuCommandEncoderResolveQuerySet(encoder->get(), t.queries.get(), 0, 2 * timed, t.resolved.get(), 0);
        }
        // The readback is chosen before the submit and mapped after it: a buffer that is mapped,
        // or waiting to be, may not be used in a submit.
        api.wgpuCommandEncoderCopyBufferToBuffer(encoder->get(), t.resolved.get(), 0,
                                                 t.readback[*t.timer->chosen()].get(), 0, gpu_timer::kResolvedBytes);
    }
    if (auto submitted = device.submit(*encoder); !submitted) return std::unexpected(submitted.error());
    // A blend is recorded only with a world, so the pointer is valid here. Setting the season
    // after the submit means a failed frame does not count as blended.
    if (palette_blended) world->textures.blended_season = season;
    s.targets.cascades_held = std::move(held_after);
    if (s.timing) {
        GpuTiming& t = *s.timing;
        if (const auto index = t.timer->submitted()) {
            // The lambda captures nothing, because the C interface takes a plain function pointer.
            // The timer and the readback's number travel through the two user pointers instead, so
            // the timer must still exist when the callback runs.
            const auto on_mapped = [](WGPUMapAsyncStatus status, WGPUStringView, void* timer, void* index) {
                static_cast<gpu_timer::Timer*>(timer)->mapped(reinterpret_cast<std::uintptr_t>(index),
                                                              status == WGPUMapAsyncStatus_Success);
            };
            const WGPUBufferMapCallbackInfo callback{nullptr, WGPUCallbackMode_AllowProcessEvents, on_mapped, t.timer.get(),
                                                     reinterpret_cast<void*>(static_cast<std::uintptr_t>(*index))};
            api.wgpuBufferMapAsync(t.readback[*index].get(), WGPUMapMode_Read, 0, gpu_timer::kResolvedBytes, callback);
        }
        // The map request above completes later, so this call cannot count on the times of the
        // frame just submitted.
        t.timer->fill(counters);
    }
    // The time runs from the start of the plan, so it covers the preparation as well as the
    // recording and the submit, but not the GPU's own work.
    const double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - plan.started).count();
    counters.cpu_ms = static_cast<float>(std::max(elapsed, 0.0));
    return counters;
}

}  // namespace qm_render::gpu
