/*
 * Turns a scene pack into the meshes, texture data and per-tile tables of a `WorldData`.
 * `prepare_world_data` drives it: the object texture list comes first because species and tile
 * meshes need their first layer from it, then each species and tile is built. Terrain and litter
 * come last, from one job over all tiles, whose pieces are written back into the tiles already
 * made. The pack is read in place until it moves into `world.pack`, which the terrain job then
 * reads.
 */
#include "gpu/world_data.hpp"

#include "gpu/meshes.hpp"
#include "gpu/terrain_job.hpp"
#include "qm_render/scene/plants.hpp"
#include "qm_render/zoom.hpp"

namespace qm_render::gpu {
namespace {

// A pack without a planet still gets a globe, of this radius.
constexpr double kDefaultPlanetRadius = 100'000;

// One nonzero link is enough to keep a part out of the tile's merged mesh.
bool is_static(const qm_formats::client::StaticPart& part) { return part.links[0] == 0 && part.links[1] == 0; }

}  // namespace

// Stages, variants and levels keep their source order, so the same three indices find the same
// mesh in `species` and in the result. Each level carries its vertices twice, converted by
// `foliage_vertices` and as stored.
SpeciesData species_data(std::uint16_t slot, const qm_formats::foliage::FoliageSpecies& species,
                         std::uint32_t first_texture_layer) {
    SpeciesData out;
    out.slot = slot;
    out.first_texture_layer = first_texture_layer;
    for (std::size_t stage = 0; stage < species.stages.size(); ++stage) {
        for (const auto& variant : species.stages[stage]) {
            std::vector<LodData> levels;
            for (const auto& lod : variant) {
                levels.push_back({scene::foliage_vertices(lod.vertices), index_bytes(lod.indices), lod.vertices,
                                  lod.indices, lod.clump_ends, lod.wood_count});
            }
            out.stages[stage].push_back(std::move(levels));
        }
    }
    return out;
}

// The default applies only when there is no planet; one without triples still goes through
// `water_colour`, with an empty list.
WaterColour planet_water_colour(const std::optional<qm_formats::overview::Planet>& planet) {
    if (!planet) return kDefaultWaterColour;
    std::vector<WaterColour> colours;
    colours.reserve(planet->triples.size());
    for (const auto& stored : planet->triples) colours.push_back(scene::season_colour(stored));
    return water_colour(colours, planet->flags);
}

// Builds all of a tile but its terrain, whose fields stay at their defaults until
// `prepare_world_data` fills them from the terrain job.
TileBuild tile_build(const scene::TileData& tile, const std::map<std::uint16_t, qm_formats::foliage::FoliageSpecies>& species,
                     bool fixed_state, std::uint32_t first_texture_layer, const WaterColour& water) {
    TileBuild out;
    for (std::uint32_t c = 0; c < kChunksPerTile; ++c) out.chunk_plants[c] = scene::chunk_plants(tile, c, species, fixed_state);
    out.chunk_boxes = chunk_boxes(tile.server.heights);

    // Moving parts count here too, at their stored positions, so the height range takes in more
    // than the merged static mesh.
    std::vector<float> part_heights;
    for (const auto& part : tile.client.parts) {
        for (const auto& v : part.vertices) part_heights.push_back(v.position[1]);
    }
    out.height_range = height_range(out.chunk_boxes, part_heights);

    // Entries follow the order in which parts are appended to `out.parts`, each with its index
    // count, so runs can be found by adding up: counts of 36 and 12 mean indices 0 to 35, then 36
    // to 47. Skipping a part in one list but not the other would shift every later run.
    std::vector<StaticPartInfo> statics;
    for (const auto& part : tile.client.parts) {
        if (!is_static(part)) continue;
        scene::part_vertices(out.parts, part, first_texture_layer);
        statics.push_back({part.indices.size(), part.detail.near, part.detail.far, part.detail.centre, part.detail.kind});
    }
    out.water = scene::water_mesh(tile);
    out.part_visibility = part_visibility(statics, out.parts.indices);

    for (scene::MovingPartMesh& moving : scene::moving_part_meshes(tile.client, first_texture_layer)) {
        // The bounds test must precede the lookup below, as `moving.part` indexes the client's
        // part list.
        if (moving.mesh.indices.empty() || moving.part >= tile.client.parts.size()) continue;
        const auto& part = tile.client.parts[moving.part];
        // The first link names the object that moves the part (a platform's
        // deck carries the platform's id there), the second the id that
        // hides it.
        out.moving_parts.push_back({moving.part, part.links[1], part.links[0], part.reference, part.detail.kind,
                                    std::move(moving.mesh)});
    }
    if (tile.overview) out.overview = scene::overview_mesh(*tile.overview, water);
    return out;
}

std::expected<WorldData, std::string> prepare_world_data(scene::Pack pack, bool fixed_state, std::uint8_t season,
                                                         std::uint32_t max_array_layers) {
    WorldData world;
    world.fixed_state = fixed_state;

    // Both lists point into `pack`, so it must stay unmoved and unchanged while they are in use.
    std::vector<SpeciesTextures> species_textures;
    for (const auto& [slot, species] : pack.species) species_textures.push_back({slot, &species});
    std::vector<const std::vector<qm_formats::foliage::IndexedTexture>*> tile_textures;
    for (const auto& tile : pack.tiles) tile_textures.push_back(&tile.client.textures);
    const ObjectTextureList objects = object_texture_list(species_textures, tile_textures, pack.library);
    auto textures = prepare_textures(pack.library, objects, max_array_layers);
    if (!textures) return std::unexpected(textures.error());
    world.textures = std::move(*textures);

    for (const auto& [slot, species] : pack.species) {
        // A species missing from the map gets layer 0.
        const auto layer = objects.species_first_layer.find(slot);
        world.species.push_back(species_data(slot, species, layer != objects.species_first_layer.end() ? layer->second : 0));
    }

    world.water_colour = planet_water_colour(pack.planet);
    world.tiles.reserve(pack.tiles.size());
    for (std::size_t i = 0; i < pack.tiles.size(); ++i) {
        const std::uint32_t layer = i < objects.tile_first_layer.size() ? objects.tile_first_layer[i] : 0;
        world.tiles.push_back(tile_build(pack.tiles[i], pack.species, fixed_state, layer, world.water_colour));
    }

    // Every tile's terrain and litter before the world is shown.
    TerrainJob job;
    // Keeps the season within 0 to 3, so 5 becomes 1.
    job.season = season & 3u;
    std::vector<const ChunkPlants*> plants;
    // Target i is tile i, and `plants` runs parallel to it. The pointers reach into `world.tiles`,
    // which must not grow while they are used.
    for (std::size_t i = 0; i < world.tiles.size(); ++i) {
        job.targets.push_back(i);
        plants.push_back(&world.tiles[i].chunk_plants);
    }
    job.trees = trees_of(job.targets, plants, pack.species);
    job.needs_coarse.assign(job.targets.size(), true);

    world.characters = world_characters_data(pack, pack.bodies.size(), false);
    world.gear_cache = std::make_unique<GearCache>(GearSources::of(pack));

    bool any_overview = false;
    for (const auto& tile : pack.tiles) any_overview = any_overview || tile.overview.has_value();
    // `value` is copied out of the pack, or a default planet stands in, so a globe is made either
    // way.
    const qm_formats::overview::Planet planet = pack.planet ? *pack.planet : zoom::default_planet(kDefaultPlanetRadius);
    world.globe = zoom::globe_mesh(planet, any_overview);

    // `pack` is moved from here on; whatever reads it directly has to come earlier, and later
    // steps go through `world.pack`.
    world.pack = std::make_shared<const scene::Pack>(std::move(pack));
    TerrainResult terrain = run_terrain_job(*world.pack, job);
    // Sized before the loop because pieces are placed by tile index, not appended, so their order
    // doesn't matter.
    world.litter_tiles.resize(world.tiles.size());
    for (TerrainPiece& piece : terrain.pieces) {
        world.litter_tiles[piece.tile] = std::move(piece.litter);
        world.tiles[piece.tile].terrain = std::move(piece.terrain);
        world.tiles[piece.tile].terrain_blocks = std::move(piece.blocks);
        world.tiles[piece.tile].terrain_levels = std::move(piece.levels);
        world.tiles[piece.tile].terrain_unused_parts = piece.unused_parts;
        if (piece.coarse) world.tiles[piece.tile].coarse = std::move(*piece.coarse);
    }
    // The masked season, matching the litter just stored, rather than the raw argument.
    world.litter_season = job.season;
    return world;
}

}  // namespace qm_render::gpu
