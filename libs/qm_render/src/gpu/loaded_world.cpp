#include "gpu/loaded_world.hpp"

namespace qm_render::gpu {
namespace {

Result<std::optional<GpuMesh>> mesh_of(Device& device, const char* label, const scene::MeshBytes& mesh) {
    return init_buffer(device, label, mesh.vertices, mesh.indices);
}

Result<SpeciesGpu> upload_species(Device& device, const SpeciesData& data,
                                  const qm_formats::foliage::FoliageSpecies& species) {
    SpeciesGpu out;
    out.first_texture_layer = data.first_texture_layer;
    for (std::size_t stage = 0; stage < data.stages.size(); ++stage) {
        for (const auto& variant : data.stages[stage]) {
            std::vector<LodGpu> levels;
            for (const LodData& lod : variant) {
                auto vertices = buffer_with_contents(device, "foliage", WGPUBufferUsage_Vertex, lod.vertex_bytes);
                if (!vertices) return std::unexpected(vertices.error());
                auto indices = buffer_with_contents(device, "foliage", WGPUBufferUsage_Index, lod.index_bytes);
                if (!indices) return std::unexpected(indices.error());
                levels.push_back({lod.vertices, lod.indices, lod.leaf_index_counts, lod.base_index_count,
                                  std::move(*vertices), std::move(*indices)});
            }
            out.stages[stage].push_back(std::move(levels));
        }
    }
    // Every litter mesh keeps its place, so a piece's mesh number names it;
    // an empty one draws nothing (its groups have no indices).
    for (const auto& leaf : species.litter_meshes) {
        auto mesh = small_mesh(device, leaf.positions, leaf.colours, {}, leaf.indices);
        if (!mesh) return std::unexpected(mesh.error());
        out.leaves.push_back(std::move(*mesh));
    }
    return out;
}

Result<TileGpu> upload_tile(Device& device, TileBuild& build) {
    TileGpu tile;
    tile.chunk_plants = std::move(build.chunk_plants);
    tile.chunk_boxes = build.chunk_boxes;
    tile.height_range = build.height_range;
    tile.terrain_blocks = build.terrain_blocks;
    if (auto levels = terrain_level_buffer(device, build.terrain_levels); levels) {
        tile.terrain_levels = std::move(*levels);
    } else {
        return std::unexpected(levels.error());
    }
    tile.part_visibility = std::move(build.part_visibility);
    for (const auto& [slot, label, mesh] :
         {std::tuple{&TileGpu::water_mesh, "water", &build.water}, std::tuple{&TileGpu::parts_mesh, "parts", &build.parts},
          std::tuple{&TileGpu::terrain_mesh, "terrain", &build.terrain}}) {
        auto made = mesh_of(device, label, *mesh);
        if (!made) return std::unexpected(made.error());
        tile.*slot = std::move(*made);
    }
    if (build.overview) {
        auto made = mesh_of(device, "overview", *build.overview);
        if (!made) return std::unexpected(made.error());
        tile.overview_mesh = std::move(*made);
    }
    for (MovingPartData& part : build.moving_parts) {
        auto made = mesh_of(device, "moving part", part.mesh);
        if (!made) return std::unexpected(made.error());
        if (!*made) continue;
        tile.moving_parts.push_back({std::move((*made)->vertices), std::move((*made)->indices), (*made)->index_count,
                                     part.hide_id, part.mover_id, part.anchor, part.detail_flags});
    }
    bool coarse = false;
    for (const auto& list : build.coarse) coarse = coarse || !list.empty();
    if (coarse) {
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
    }
    return tile;
}

}  // namespace

std::optional<std::size_t> LoadedWorld::find_tile(std::int32_t x, std::int32_t z) const {
    const auto& loaded = tiles();
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        if (loaded[i].x == x && loaded[i].z == z) return i;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> u32_bytes(std::span<const std::uint32_t> values) {
    std::vector<std::uint8_t> bytes(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(values[i] >> (8 * b));
    }
    return bytes;
}

Result<Buffer> buffer_with_contents(Device& device, const std::string& label, WGPUFlags usage,
                                    std::span<const std::uint8_t> bytes) {
    const std::uint64_t size = std::max<std::uint64_t>((std::uint64_t{bytes.size()} + 3) / 4 * 4, 4);
    auto buffer = device.create_buffer(label, usage | WGPUBufferUsage_CopyDst, size);
    if (!buffer) return std::unexpected(buffer.error());
    if (bytes.size() % 4 == 0 && !bytes.empty()) {
        device.write_buffer(*buffer, 0, bytes.data(), bytes.size());
    } else {
        std::vector<std::uint8_t> padded(bytes.begin(), bytes.end());
        padded.resize(static_cast<std::size_t>(size), 0);
        device.write_buffer(*buffer, 0, padded.data(), padded.size());
    }
    return buffer;
}

Result<Buffer> terrain_level_buffer(Device& device, std::span<const std::uint32_t> levels) {
    if (levels.empty()) return Buffer{};
    return buffer_with_contents(device, "terrain levels", WGPUBufferUsage_Index, u32_bytes(levels));
}

Result<std::unique_ptr<LoadedWorld>> upload_world(Device& device, WorldData data, const BindGroupLayouts& layouts,
                                                  const Buffer& frame_uniform) {
    auto world = std::make_unique<LoadedWorld>();
    world->pack = data.pack;
    world->fixed_state_flag = data.fixed_state;
    world->water_colour = data.water_colour;

    auto textures = upload_textures(device, data.textures, layouts, frame_uniform);
    if (!textures) return std::unexpected(textures.error());
    world->textures = std::move(*textures);
    world->library_layer = data.textures.library_layer;
    world->texture_bytes = data.textures.texture_bytes;

    for (const SpeciesData& species : data.species) {
        const auto found = data.pack->species.find(species.slot);
        if (found == data.pack->species.end()) continue;
        auto made = upload_species(device, species, found->second);
        if (!made) return std::unexpected(made.error());
        world->species_meshes.emplace(species.slot, std::move(*made));
    }
    auto grass = grass_meshes(device, data.pack->library.tufts);
    if (!grass) return std::unexpected(grass.error());
    world->grass = std::move(*grass);

    world->tile_gpus.reserve(data.tiles.size());
    for (TileBuild& build : data.tiles) {
        auto tile = upload_tile(device, build);
        if (!tile) return std::unexpected(tile.error());
        world->tile_gpus.push_back(std::move(*tile));
    }
    world->litter_tiles = std::move(data.litter_tiles);
    world->litter_season = data.litter_season;

    auto globe = mesh_of(device, "globe", data.globe);
    if (!globe) return std::unexpected(globe.error());
    world->globe = std::move(*globe);
    auto characters = upload_world_characters(device, layouts.character_texture.get(), std::move(data.characters));
    if (!characters) return std::unexpected(characters.error());
    world->characters = std::move(*characters);
    world->gear_cache = std::move(data.gear_cache);
    world->terrain_worker = std::make_unique<TerrainWorker>(world->pack);
    return world;
}

}  // namespace qm_render::gpu
