/*
 * Gives trees beyond the near range one shared vertex and index buffer per tile, with a fixed
 * stretch for each chunk. far_chunk drives it for a chunk in view: a missing or differently keyed
 * layout is made anew by far_layout, the chunk's stretch is filled by far_mesh on first sight, and
 * chunks with indices join the frame's list. far_model decides what counts as a tree, so counting,
 * laying out and meshing agree on which plants take part. The stretches are fixed before any mesh
 * is built, so far_mesh has to stop at its reserve or it would overwrite the next chunk.
 */
#include "gpu/far_forest.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "gpu/forest.hpp"
#include "gpu/foliage_traits.hpp"
#include "qm_core/math.hpp"
#include "scene/bytes_out.hpp"

namespace qm_render::gpu {
namespace {

constexpr std::uint8_t kCoverStage = 4;

// The coarsest model of a plant and the indices it draws, when it is a tree
// with a model for its stage and variant.
struct FarModel {
    const qm_formats::foliage::Lod* level = nullptr;
    std::uint32_t index_count = 0;
};

// Gives nothing for an unknown species, a plant class other than 0, a stage of 8 or more, or a
// variant without a model. A species missing from the leaf amounts is counted with amount 0. The
// index count is held to the level's own index list, so a reader may walk that many entries.
std::optional<FarModel> far_model(const scene::Plant& plant, const litter::SpeciesMap& species, const LeafAmounts& amounts) {
    const auto found = species.find(plant.species);
    if (found == species.end() || found->second.plant_class != 0 || plant.stage >= 8) return std::nullopt;
    const qm_formats::foliage::Lod* level = last_level(found->second, plant.stage, plant.variant);
    if (level == nullptr) return std::nullopt;
    const auto amount = amounts.find(plant.species);
    const std::uint32_t count = leafy_index_count(level->clump_ends, level->wood_count,
                                                  amount != amounts.end() ? amount->second : 0);
    return FarModel{level, static_cast<std::uint32_t>(std::min<std::size_t>(count, level->indices.size()))};
}

// Rounds to the nearest step of 1/127: 0.5 becomes 63.5 and then 64, while -1 becomes -127.
std::int8_t snorm(float v) {
    const float scaled = std::round(std::clamp(v, -1.0f, 1.0f) * 127.0f);
    return static_cast<std::int8_t>(std::clamp(scaled, -128.0f, 127.0f));
}

}  // namespace

// The reference points into the tile or at a shared empty list, so it holds only while the tile's
// plant lists are left alone. A chunk without cover plants yields the empty list, not its ordinary
// plants.
const std::vector<scene::Plant>& far_plants(const TileGpu& tile, std::uint32_t chunk) {
    static const std::vector<scene::Plant> kNone;
    if (tile.pack_plants) {
        const auto found = tile.cover_plants.find(chunk);
        return found != tile.cover_plants.end() ? found->second : kNone;
    }
    return tile.chunk_plants[chunk];
}

FarCounts far_counts(std::span<const scene::Plant> plants, const litter::SpeciesMap& species, const LeafAmounts& amounts) {
    FarCounts counts;
    for (const scene::Plant& plant : plants) {
        if (const auto model = far_model(plant, species, amounts)) {
            counts.vertices += model->level->vertices.size();
            counts.indices += model->index_count;
        }
    }
    return counts;
}

// Each chunk starts where the one before it ends. With reserves of 100 vertices and 300 indices
// for chunk 0, chunk 1 starts at vertex 100 and index 300. Without pack plants the reserve is the
// exact count; with them it is an upper estimate, because the cover plants can differ from the
// static ones.
std::vector<FarDraw> far_layout(const LoadedWorld& world, std::size_t tile, const LeafAmounts& amounts) {
    const TileGpu& gpu = world.tile_gpus[tile];
    const scene::TileData& data = world.tiles()[tile];
    std::array<FarCounts, kChunksPerTile> counts{};
    if (!gpu.pack_plants) {
        for (std::uint32_t j = 0; j < kChunksPerTile; ++j) counts[j] = far_counts(gpu.chunk_plants[j], world.species(), amounts);
    } else {
        // Room for the static plants and a stage-4 tree of the largest slot
        // species on every class-0 site (what forest cover may place).
        FarCounts largest;
        for (std::uint16_t code : data.client.slots.slots[0]) {
            const auto found = world.species().find(code);
            if (code == 0 || found == world.species().end()) continue;
            const auto& variants = found->second.stages[kCoverStage];
            for (std::size_t v = 0; v < variants.size(); ++v) {
                scene::Plant probe;
                probe.species = code;
                probe.stage = kCoverStage;
                probe.variant = static_cast<std::uint8_t>(v);
                if (const auto model = far_model(probe, world.species(), amounts)) {
                    // The two maxima are taken apart and may come from different models: 300
                    // vertices with 600 indices and 200 with 900 reserve 300 and 900 for each
                    // site.
                    largest.vertices = std::max<std::uint64_t>(largest.vertices, model->level->vertices.size());
                    largest.indices = std::max<std::uint64_t>(largest.indices, model->index_count);
                }
            }
        }
        std::array<std::vector<scene::Plant>, kChunksPerTile> statics;
        for (auto& [chunk, plant] : static_plants(data, world.species())) statics[chunk].push_back(plant);
        const auto& sites = data.client.sites[0];
        for (std::uint32_t j = 0; j < kChunksPerTile; ++j) {
            counts[j] = far_counts(statics[j], world.species(), amounts);
            const std::uint64_t s = sites.chunk(j).size();
            counts[j].vertices += s * largest.vertices;
            counts[j].indices += s * largest.indices;
        }
    }
    std::vector<FarDraw> draws(kChunksPerTile);
    std::uint64_t vertex = 0;
    std::uint64_t index = 0;
    for (std::uint32_t j = 0; j < kChunksPerTile; ++j) {
        // A tile's far forest stays within 32-bit indices; a chunk that would
        // pass them gets no room.
        const bool fits = vertex + counts[j].vertices <= UINT32_MAX && index + counts[j].indices <= UINT32_MAX / 4;
        // A refused chunk does not advance the running totals, so a smaller chunk after it can
        // still get room.
        const FarCounts c = fits ? counts[j] : FarCounts{};
        draws[j] = {static_cast<std::uint32_t>(vertex), static_cast<std::uint32_t>(c.vertices),
                    static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(c.indices), false};
        vertex += c.vertices;
        index += c.indices;
    }
    return draws;
}

FarMesh far_mesh(std::span<const scene::Plant> plants, const LoadedWorld& world, const LeafAmounts& amounts,
                 const FarDraw& reserve) {
    FarMesh mesh;
    scene::BytesOut out(mesh.vertices);
    for (const scene::Plant& p : plants) {
        const auto model = far_model(p, world.species(), amounts);
        if (!model) continue;
        const auto& level = *model->level;
        // Both totals are tested before anything of the plant is written, so a tree is stored
        // whole or not at all. The first tree that does not fit ends the chunk, even if a later
        // one would.
        if (std::uint64_t{mesh.vertex_count} + level.vertices.size() > reserve.vertex_count ||
            mesh.indices.size() + model->index_count > reserve.index_count) {
            break;  // never past the chunk's room
        }
        const auto species = world.species_meshes.find(p.species);
        const std::uint32_t first_layer = species != world.species_meshes.end() ? species->second.first_texture_layer : 0;
        const float s = qm_core::math::sinf(p.yaw);
        const float c = qm_core::math::cosf(p.yaw);
        for (const auto& v : level.vertices) {
            const float vx = p.scale * v.position[0];
            const float vy = p.scale * v.position[1];
            const float vz = p.scale * v.position[2];
            // Scale, then turn about the vertical axis, then move to the plant's place. At a yaw
            // of 90 degrees the point (1, 0, 0) turns to (0, 0, 1). The normal below takes the
            // same turn but no scale, as a uniform scale leaves its direction alone.
            out.f32(p.x + c * vx - s * vz);
            out.f32(p.y + vy);
            out.f32(p.z + s * vx + c * vz);
            const float nx = static_cast<float>(v.normal[0]) / 127.0f;
            const float ny = static_cast<float>(v.normal[1]) / 127.0f;
            const float nz = static_cast<float>(v.normal[2]) / 127.0f;
            out.bytes(static_cast<std::uint8_t>(snorm(nx * c - nz * s)), static_cast<std::uint8_t>(snorm(ny)),
                      static_cast<std::uint8_t>(snorm(nx * s + nz * c)), 0);
            // The layer is stored low byte first: texture 4 of a species starting at layer 296
            // gives 300, written as 44 and 1. With the position's 12 bytes and the normal's 4,
            // these 4 complete the 20 of kFarVertexBytes.
            const std::uint32_t layer = (v.texture + first_layer) & 0xffffu;
            out.bytes(static_cast<std::uint8_t>(layer), static_cast<std::uint8_t>(layer >> 8), v.flags, 0);
        }
        // Must run before the vertex count grows: after a tree of 40 vertices, index 3 of the next
        // tree becomes 43.
        for (std::uint32_t n = 0; n < model->index_count; ++n) mesh.indices.push_back(level.indices[n] + mesh.vertex_count);
        mesh.vertex_count += static_cast<std::uint32_t>(level.vertices.size());
    }
    return mesh;
}

void far_chunk(LoadedWorld& world, Device& device, std::size_t tile, std::uint32_t chunk, std::uint32_t key,
               const LeafAmounts& amounts, WorldFrame& out, Counters& counters) {
    TileGpu& gpu = world.tile_gpus[tile];
    const std::vector<scene::Plant>& plants = far_plants(gpu, chunk);
    bool has_tree = false;
    for (const scene::Plant& p : plants) has_tree = has_tree || far_model(p, world.species(), amounts).has_value();
    if (has_tree) ++counters.forest_chunks_in_view;

    // A new key drops the whole tile's buffers and layout, so each of its chunks is built again
    // when next seen.
    if (!gpu.far_forest || gpu.far_forest->key != key) {
        FarForest forest;
        forest.draws = far_layout(world, tile, amounts);
        forest.key = key;
        forest.changed = true;
        const FarDraw& last = forest.draws.back();
        const std::uint64_t vertices = std::uint64_t{last.first_vertex} + last.vertex_count;
        const std::uint64_t indices = std::uint64_t{last.first_index} + last.index_count;
        if (indices != 0) {
            auto v = device.create_buffer("far forest", WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst,
                                          std::max<std::uint64_t>(vertices * kFarVertexBytes, 4));
            auto i = device.create_buffer("far forest",
                                          WGPUBufferUsage_Index | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc,
                                          indices * 4);
            // The buffers are kept as a pair, so testing the index buffer below covers both. If
            // either could not be made, the layout still stands under this key and creation is not
            // tried again until the key changes.
            if (v && i) {
                forest.vertices = std::move(*v);
                forest.indices = std::move(*i);
            }
        }
        gpu.far_forest = std::move(forest);
    }
    FarForest& forest = *gpu.far_forest;
    FarDraw& draw = forest.draws[chunk];
    if (forest.indices.get() != nullptr && !draw.built) {
        const auto started = std::chrono::steady_clock::now();
        const FarMesh mesh = far_mesh(plants, world, amounts, draw);
        // From here the counts tell what was built instead of what was reserved; the first vertex
        // and index stay where the layout put them.
        draw.vertex_count = mesh.vertex_count;
        draw.index_count = static_cast<std::uint32_t>(mesh.indices.size());
        // Set even for an empty mesh, so that a chunk without trees is not meshed again each
        // frame.
        draw.built = true;
        forest.changed = true;
        if (!mesh.indices.empty()) {
            device.write_buffer(forest.vertices, std::uint64_t{draw.first_vertex} * kFarVertexBytes, mesh.vertices.data(),
                                mesh.vertices.size());
            std::vector<std::uint32_t> absolute(mesh.indices.size());
            // Indices become absolute within the tile's vertex buffer: 43 in a chunk whose first
            // vertex is 100 is stored as 143. Ranges of different chunks can then share one draw
            // without a base vertex.
            for (std::size_t n = 0; n < absolute.size(); ++n) absolute[n] = mesh.indices[n] + draw.first_vertex;
            const std::vector<std::uint8_t> bytes = u32_bytes(absolute);
            device.write_buffer(forest.indices, std::uint64_t{draw.first_index} * 4, bytes.data(), bytes.size());
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        counters.slowest_far_chunk_ms = std::max(counters.slowest_far_chunk_ms, static_cast<float>(ms));
    }
    if (draw.built && draw.index_count != 0) {
        ++counters.far_chunks;
        counters.far_chunk_memory += std::uint64_t{draw.index_count} * 4 + std::uint64_t{draw.vertex_count} * kFarVertexBytes;
        out.far_chunks.push_back({static_cast<std::uint32_t>(tile), chunk});
    } else if (has_tree) {
        ++counters.bare_forest_chunks;
    }
}

}  // namespace qm_render::gpu
