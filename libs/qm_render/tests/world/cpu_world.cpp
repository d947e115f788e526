/*
 * Builds a loaded world from a pack by running the species and tile builders on the CPU and
 * copying their results into the records that would otherwise accompany GPU buffers. A second
 * helper makes a pack of flat tiles to feed it.
 */
#include "cpu_world.hpp"

#include "gpu/world_data.hpp"

namespace qm_render::gpu::testing {

std::unique_ptr<LoadedWorld> cpu_world(scene::Pack pack) {
    auto world = std::make_unique<LoadedWorld>();
    for (const auto& [slot, species] : pack.species) {
        const SpeciesData data = species_data(slot, species, 0);
        SpeciesGpu gpu;
        for (std::size_t stage = 0; stage < data.stages.size(); ++stage) {
            for (const auto& variant : data.stages[stage]) {
                std::vector<LodGpu> levels;
                for (const LodData& lod : variant) {
                    // The last two members stay empty, so code under test may use the counts and
                    // copies here but must not draw from them.
                    levels.push_back({lod.vertices, lod.indices, lod.leaf_index_counts, lod.base_index_count, {}, {}});
                }
                gpu.stages[stage].push_back(std::move(levels));
            }
        }
        for (const auto& leaf : species.litter_meshes) {
            GpuMesh mesh;
            mesh.index_count = static_cast<std::uint32_t>(leaf.indices.size());
            gpu.leaves.push_back(std::move(mesh));
        }
        world->species_meshes.emplace(slot, std::move(gpu));
    }
    for (const auto& tile : pack.tiles) {
        TileBuild build = tile_build(tile, pack.species, false, 0, kDefaultWaterColour);
        TileGpu gpu;
        gpu.chunk_plants = std::move(build.chunk_plants);
        gpu.chunk_boxes = build.chunk_boxes;
        gpu.height_range = build.height_range;
        gpu.part_visibility = std::move(build.part_visibility);
        // Records are added in the order of the pack's tiles, so the same index finds a tile in
        // both lists.
        world->tile_gpus.push_back(std::move(gpu));
    }
    // The pack is moved only now, because both loops above still read its species and tiles.
    world->pack = std::make_shared<const scene::Pack>(std::move(pack));
    return world;
}

scene::Pack flat_pack(std::vector<std::pair<std::int32_t, std::int32_t>> keys, float height) {
    scene::Pack pack;
    for (const auto& [x, z] : keys) {
        scene::TileData tile;
        tile.server = qm_formats::testing::flat_server_tile(x, z, height);
        // The key is stored in the client tile as well as in the tile itself, and the two must
        // agree.
        tile.client.key = {x, z};
        tile.x = x;
        tile.z = z;
        pack.tiles.push_back(std::move(tile));
    }
    return pack;
}

}  // namespace qm_render::gpu::testing
