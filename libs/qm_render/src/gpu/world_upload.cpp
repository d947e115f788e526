/*
 * Turns a prepared world into a queue of upload steps, each with a byte cost, and runs them a
 * budgeted slice at a time. The constructor moves or copies the CPU records into the new world,
 * then the stage functions append steps through `add`. Steps hold references into `data_` and
 * `world_`, so a container must have its final size before steps point into it. `advance` runs the
 * next slice strictly in queue order, and `finish` gives the filled world away once the queue is
 * empty.
 */
#include "gpu/world_upload.hpp"

#include <algorithm>
#include <tuple>

namespace qm_render::gpu {
namespace {

// Vertices are already counted in bytes, indices at four bytes each: 1000 vertex bytes with 300
// indices cost 2200. A mesh without indices costs 0 whatever vertices it holds.
std::uint64_t mesh_bytes(const scene::MeshBytes& mesh) {
    return mesh.indices.empty() ? 0 : mesh.vertices.size() + 4 * std::uint64_t{mesh.indices.size()};
}

// A small mesh's vertices are 16 bytes, its indices two.
std::uint64_t small_mesh_bytes(std::size_t vertices, std::size_t indices) { return 16 * vertices + 2 * indices + 2; }

// A layer write that does not cover its whole layer makes the device clear
// the layer first, so it costs the layer's bytes, not only the image's.
std::uint64_t layer_write_bytes(const PreparedTextures& t, const LayerWrite& w) {
    // The last branch takes every array that is not ground, object or sheet as the palette.
    const TextureSpec& spec = w.array == TextureArray::ground   ? t.ground
                              : w.array == TextureArray::object ? t.object
                              : w.array == TextureArray::sheet  ? t.sheet
                                                                : t.palette;
    // Each level halves the size, and the clamp keeps a narrow texture from shifting down to 0: a
    // width of 4 at level 3 counts as 1.
    const std::uint64_t width = std::max<std::uint32_t>(spec.width >> w.level, 1);
    const std::uint64_t height = std::max<std::uint32_t>(spec.height >> w.level, 1);
    const std::uint64_t texel = w.array == TextureArray::palette ? 4 : 1;
    // With one byte per texel, a 1024-byte image in a 64 x 64 layer costs 4096, the layer's full
    // size.
    return std::max<std::uint64_t>(w.texels.size(), width * height * texel);
}

// Failure and absence are separate results: the outer `Result` carries an error, the inner
// optional may be empty without one.
Result<std::optional<GpuMesh>> mesh_of(Device& device, const char* label, const scene::MeshBytes& mesh) {
    return init_buffer(device, label, mesh.vertices, mesh.indices);
}

}  // namespace

// The step that reaches the budget is included. Costs 1, 1, 5, 2 under a budget of 3 add up to 1,
// 2, 7, so the share is 3. A budget of 0 still gives 1, because the test comes after the first
// step is counted.
std::size_t frame_share(std::span<const std::uint64_t> bytes, std::uint64_t budget) {
    std::uint64_t moved = 0;
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        moved += bytes[n];
        if (moved >= budget) return n + 1;
    }
    // The budget was not reached, so everything left runs in this frame; an empty span gives 0.
    return bytes.size();
}

// The data goes to the heap before any step is made, so that references into it hold for as long
// as the upload lives.
WorldUpload::WorldUpload(WorldData data) : data_(std::make_unique<WorldData>(std::move(data))) {
    world_ = std::make_unique<LoadedWorld>();
    LoadedWorld& w = *world_;
    WorldData& d = *data_;
    // The pack is shared, not moved: the stage functions and several steps still read it through
    // `data_`.
    w.pack = d.pack;
    w.fixed_state_flag = d.fixed_state;
    w.water_colour = d.water_colour;
    w.library_layer = d.textures.library_layer;
    w.texture_bytes = d.textures.texture_bytes;
    w.litter_tiles = std::move(d.litter_tiles);
    w.litter_season = d.litter_season;
    w.gear_cache = std::move(d.gear_cache);
    // Only the slot bodies move here. The levels stay in `data_` until their own steps upload
    // them.
    w.characters.slot_bodies = std::move(d.characters.slot_bodies);
    w.characters.mesh_bytes = d.characters.mesh_bytes;
    w.characters.texture_bytes = d.characters.texture_bytes;
    stage_textures();
    stage_species();
    stage_tiles();
    add(mesh_bytes(d.globe), [this](Device& device, const UploadTargets&) -> Result<void> {
        auto globe = mesh_of(device, "globe", data_->globe);
        if (!globe) return std::unexpected(globe.error());
        world_->globe = std::move(*globe);
        return {};
    });
    stage_characters();
}

WorldUpload::~WorldUpload() = default;

// `steps_` and `step_bytes_` grow together, so one index names a step and its cost. `bytes_left_`
// is the sum of the costs not yet run, and `advance` takes each one off again.
void WorldUpload::add(std::uint64_t bytes, std::function<Result<void>(Device&, const UploadTargets&)> run) {
    bytes_left_ += bytes;
    steps_.push_back(std::move(run));
    step_bytes_.push_back(bytes);
}

void WorldUpload::stage_textures() {
    // The arrays first, then every layer, then what binds them: the bind
    // group names the views of textures already made.
    add(0, [this](Device& device, const UploadTargets&) -> Result<void> {
        auto arrays = create_texture_arrays(device, data_->textures);
        if (!arrays) return std::unexpected(arrays.error());
        world_->textures = std::move(*arrays);
        return {};
    });
    for (const LayerWrite& write : data_->textures.writes) {
        // `write` refers to the element in `data_->textures.writes`, not to a loop copy, so that
        // vector must not change while steps are waiting.
        add(layer_write_bytes(data_->textures, write), [this, &write](Device& device, const UploadTargets&) {
            return write_prepared_layer(device, world_->textures, write);
        });
    }
    add(4 * std::uint64_t{data_->textures.sizes.size()}, [this](Device& device, const UploadTargets& targets) {
        return bind_texture_arrays(device, world_->textures, data_->textures, *targets.layouts, *targets.frame_uniform);
    });
}

void WorldUpload::stage_species() {
    for (SpeciesData& species : data_->species) {
        const auto found = data_->pack->species.find(species.slot);
        // A species the pack does not hold gets no record and no steps.
        if (found == data_->pack->species.end()) continue;
        SpeciesGpu& out = world_->species_meshes[species.slot];
        out.first_texture_layer = species.first_texture_layer;
        for (std::size_t stage = 0; stage < species.stages.size(); ++stage) {
            out.stages[stage].reserve(species.stages[stage].size());
            for (std::vector<LodData>& variant : species.stages[stage]) {
                // The levels get their full count at once. Steps keep a reference to each `made`,
                // and growing this inner vector later would leave them dangling.
                std::vector<LodGpu>& levels = out.stages[stage].emplace_back(variant.size());
                for (std::size_t l = 0; l < variant.size(); ++l) {
                    LodData& lod = variant[l];
                    LodGpu& made = levels[l];
                    // The CPU copies are the records', the buffers come with the step.
                    made.vertices = std::move(lod.vertices);
                    made.indices = std::move(lod.indices);
                    made.leaf_index_counts = std::move(lod.leaf_index_counts);
                    made.base_index_count = lod.base_index_count;
                    // The cost and the step use only the two byte vectors, which the moves above
                    // leave untouched.
                    add(lod.vertex_bytes.size() + lod.index_bytes.size(),
                        [&made, &lod](Device& device, const UploadTargets&) -> Result<void> {
                            auto vertices = buffer_with_contents(device, "foliage", WGPUBufferUsage_Vertex, lod.vertex_bytes);
                            if (!vertices) return std::unexpected(vertices.error());
                            auto indices = buffer_with_contents(device, "foliage", WGPUBufferUsage_Index, lod.index_bytes);
                            if (!indices) return std::unexpected(indices.error());
                            // Both buffers exist before either is stored, so a failure leaves this
                            // level with neither instead of half a pair.
                            made.vertex_buffer = std::move(*vertices);
                            made.index_buffer = std::move(*indices);
                            return {};
                        });
                }
            }
        }
        // Every litter mesh keeps its place, so a piece's mesh number names
        // it; an empty one draws nothing (its groups have no indices).
        const qm_formats::foliage::FoliageSpecies& pack_species = found->second;
        std::uint64_t bytes = 0;
        for (const auto& leaf : pack_species.litter_meshes) bytes += small_mesh_bytes(leaf.positions.size(), leaf.indices.size());
        // One step makes all the litter meshes of a species, so its cost is their sum. It reads
        // them from the pack, which `data_` keeps alive.
        add(bytes, [&out, &pack_species](Device& device, const UploadTargets&) -> Result<void> {
            for (const auto& leaf : pack_species.litter_meshes) {
                auto mesh = small_mesh(device, leaf.positions, leaf.colours, {}, leaf.indices);
                if (!mesh) return std::unexpected(mesh.error());
                out.leaves.push_back(std::move(*mesh));
            }
            return {};
        });
    }
    std::uint64_t grass_bytes = 0;
    // A tuft counts its points both as vertices and as indices: 10 points cost 16 * 10 + 2 * 10 +
    // 2 = 182 bytes.
    for (const auto& tuft : data_->pack->library.tufts) grass_bytes += small_mesh_bytes(tuft.points.size(), tuft.points.size());
    add(grass_bytes, [this](Device& device, const UploadTargets&) -> Result<void> {
        auto grass = grass_meshes(device, data_->pack->library.tufts);
        if (!grass) return std::unexpected(grass.error());
        world_->grass = std::move(*grass);
        return {};
    });
}

void WorldUpload::stage_tiles() {
    // Sized before the loop because the steps keep references to the tiles; a later resize could
    // move them.
    world_->tile_gpus.resize(data_->tiles.size());
    for (std::size_t i = 0; i < data_->tiles.size(); ++i) {
        TileBuild& build = data_->tiles[i];
        TileGpu& tile = world_->tile_gpus[i];
        tile.chunk_plants = std::move(build.chunk_plants);
        tile.chunk_boxes = build.chunk_boxes;
        tile.height_range = build.height_range;
        tile.terrain_blocks = build.terrain_blocks;
        tile.terrain_unused_parts = build.terrain_unused_parts;
        tile.part_visibility = std::move(build.part_visibility);
        if (!build.terrain_levels.empty()) {
            add(4 * std::uint64_t{build.terrain_levels.size()}, [&tile, &build](Device& device, const UploadTargets&) -> Result<void> {
                auto levels = terrain_level_buffer(device, build.terrain_levels);
                if (!levels) return std::unexpected(levels.error());
                tile.terrain_levels = std::move(*levels);
                return {};
            });
        }
        // The steps copy the member pointer, the label and the mesh pointer, since this list is
        // gone after the loop. The mesh pointers lead into `build`, which stays. A mesh without
        // indices still gets a step, at cost 0.
        for (const auto& [slot, label, mesh] :
             {std::tuple{&TileGpu::water_mesh, "water", &build.water}, std::tuple{&TileGpu::parts_mesh, "parts", &build.parts},
              std::tuple{&TileGpu::terrain_mesh, "terrain", &build.terrain}}) {
            add(mesh_bytes(*mesh), [&tile, slot, label, mesh](Device& device, const UploadTargets&) -> Result<void> {
                auto made = mesh_of(device, label, *mesh);
                if (!made) return std::unexpected(made.error());
                tile.*slot = std::move(*made);
                return {};
            });
        }
        if (build.overview) {
            add(mesh_bytes(*build.overview), [&tile, &build](Device& device, const UploadTargets&) -> Result<void> {
                auto made = mesh_of(device, "overview", *build.overview);
                if (!made) return std::unexpected(made.error());
                tile.overview_mesh = std::move(*made);
                return {};
            });
        }
        // In the client tile's order; a part without indices has no mesh.
        for (MovingPartData& part : build.moving_parts) {
            add(mesh_bytes(part.mesh), [&tile, &part](Device& device, const UploadTargets&) -> Result<void> {
                auto made = mesh_of(device, "moving part", part.mesh);
                if (!made) return std::unexpected(made.error());
                // An empty mesh is no error, but adds no entry either, so positions in
                // `tile.moving_parts` can differ from those in `build.moving_parts`.
                if (!*made) return {};
                tile.moving_parts.push_back({std::move((*made)->vertices), std::move((*made)->indices),
                                             (*made)->index_count, part.hide_id, part.mover_id, part.anchor,
                                             part.detail_flags});
                return {};
            });
        }
        bool coarse = false;
        std::uint64_t coarse_bytes = 0;
        for (const auto& list : build.coarse) {
            coarse = coarse || !list.empty();
            coarse_bytes += 4 * std::uint64_t{list.size()};
        }
        // With all four lists empty the tile's `coarse_ground` stays empty. Otherwise it gets one
        // level per list, empty ones included, so a level's position still names its tolerance:
        // sizes 0, 300, 120, 0 cost 1680 bytes and give four levels, the first and last without a
        // buffer.
        if (!coarse) continue;
        add(coarse_bytes, [&tile, &build](Device& device, const UploadTargets&) -> Result<void> {
            for (const auto& list : build.coarse) {
                CoarseLevel level;
                level.index_count = static_cast<std::uint32_t>(list.size());
                if (!list.empty()) {
                    auto buffer = buffer_with_contents(device, "coarse ground", WGPUBufferUsage_Index, u32_bytes(list));
                    if (!buffer) return std::unexpected(buffer.error());
                    level.indices = std::move(*buffer);
                }
                tile.coarse_ground.push_back(std::move(level));
            }
            return {};
        });
    }
}

void WorldUpload::stage_characters() {
    std::vector<std::vector<CharacterLodData>>& slots = data_->characters.lods;
    // Every slot exists before its steps run, as they find it by index. Within a slot, queue order
    // keeps the levels in their prepared order.
    world_->characters.lods.resize(slots.size());
    for (std::size_t s = 0; s < slots.size(); ++s) {
        for (CharacterLodData& level : slots[s]) {
            add(level.mesh_bytes + level.texture_bytes, [this, s, &level](Device& device, const UploadTargets& targets) -> Result<void> {
                // The level is given up to the upload, so this step can run only once. Its cost
                // was taken when it was queued.
                auto uploaded = upload_character(device, targets.layouts->character_texture.get(), std::move(level));
                if (!uploaded) return std::unexpected(uploaded.error());
                world_->characters.lods[s].push_back(std::move(*uploaded));
                return {};
            });
        }
    }
}

Result<std::uint64_t> WorldUpload::advance(Device& device, const UploadTargets& targets, std::uint64_t budget) {
    // The end is fixed before `next_` moves, because `bytes_ahead` starts at `next_`. With costs
    // of 2, 2 and 1 MiB and a budget of 3 MiB, two steps run and 4 MiB is returned.
    const std::size_t end = next_ + frame_share(bytes_ahead(), budget);
    std::uint64_t moved = 0;
    for (; next_ < end; ++next_) {
        // On an error `next_` stays at the failed step, so `done` remains false; steps run earlier
        // in this call stay counted off `bytes_left_`.
        if (auto ran = steps_[next_](device, targets); !ran) return std::unexpected(ran.error());
        steps_[next_] = nullptr;  // what it held of the world is in the world now
        moved += step_bytes_[next_];
        bytes_left_ -= step_bytes_[next_];
    }
    return moved;
}

// Afterwards `world_` is null, so `world`, `tile_count` and `texture_bytes` must not be called
// again.
std::unique_ptr<LoadedWorld> WorldUpload::finish() {
    // What stays of the prepared bytes goes with this upload, which its
    // owner drops off the device's thread.
    world_->terrain_worker = std::make_unique<TerrainWorker>(world_->pack);
    return std::move(world_);
}

}  // namespace qm_render::gpu
