/*
 * Turns the loaded world and one camera view into a frame's draw lists: visible tiles, instance
 * bytes and the groups that index into them. prepare_world settles the season and wind first,
 * since the terrain, leaf amounts and far forest key depend on them. It then walks tiles and their
 * chunks, sorting each chunk into far forest, drawn plants or shadow casters only, and collects
 * instances in maps keyed by mesh. build_groups flattens those maps last, main and cascades into
 * one shared byte buffer. Positions are tested relative to the camera, which therefore sits at the
 * origin.
 */
#include "gpu/prepare.hpp"

#include <algorithm>
#include <cmath>

#include "gpu/far_forest.hpp"
#include "gpu/leaves.hpp"
#include "gpu/foliage_traits.hpp"
#include "gpu/terrain.hpp"
#include "qm_core/orbit.hpp"
#include "qm_render/scene/plants.hpp"

namespace qm_render::gpu {
namespace {

constexpr double kTileMetres = 512;
constexpr double kTileLow = -1000;  // the vertical extent a tile's content is taken to lie in
constexpr double kTileHigh = 4000;
// chunk_plants scales elapsed time by 0.5, the reciprocal of this, so the two must change together
// or plants will jump at the end of a transition.
constexpr float kTransitionSeconds = 2;
constexpr std::uint32_t kGrassDensity = 16;

float smoothstep01(float u) { return u * u * (3 - 2 * u); }

// m = s mod 4 made non-negative: s - 4 trunc(s / 4), plus 4 below 0.
float season_mod(float season) {
    float m = season - 4 * std::trunc(season / 4);
    if (m < 0) m += 4;
    return m;
}

// Returns null when the stage, the variant or its levels are missing. A non-null result therefore
// has at least one level, which the n - 1 clamps in chunk_plants rely on.
const std::vector<LodGpu>* variant_levels(const SpeciesGpu& species, const scene::Plant& plant) {
    if (plant.stage >= species.stages.size()) return nullptr;
    const auto& variants = species.stages[plant.stage];
    if (plant.variant >= variants.size() || variants[plant.variant].empty()) return nullptr;
    return &variants[plant.variant];
}

// Asks the species records, not the uploaded meshes, so a chunk whose trees have no mesh still
// counts as forest and can be reported as bare.
bool is_tree(const litter::SpeciesMap& species, const scene::Plant& plant) {
    const auto found = species.find(plant.species);
    if (found == species.end() || found->second.plant_class != 0 || plant.stage >= 8) return false;
    const auto& variants = found->second.stages[plant.stage];
    return plant.variant < variants.size() && !variants[plant.variant].empty();
}

// What the chunks of one tile share. origin is the tile's corner relative to the camera; the
// pointers and edges borrow from the frame's view and must not outlive it.
struct ChunkContext {
    std::size_t tile = 0;
    Vec4 origin{};
    const settings::Settings* settings = nullptr;
    const settings::Limits* limits = nullptr;
    std::span<const float> edges;
};

// Plants of one drawn or shadow-only chunk (step 7 of the preparation).
void chunk_plants(LoadedWorld& world, TileGpu& tile, std::uint32_t chunk, bool drawn, const ChunkContext& c,
                  InstanceMap& main, std::array<InstanceMap, kMaxCascades>& cascades, Counters& counters) {
    const float seconds = c.settings->seconds;
    std::vector<PlantTransition>* transitions = nullptr;
    if (const auto found = tile.transitions.find(chunk); found != tile.transitions.end()) {
        // Expired transitions are dropped before the pointer is taken, so the loops below see only
        // running ones. The negated comparison also drops a start time that is not a number.
        std::erase_if(found->second, [&](const PlantTransition& t) { return !(seconds - t.start < kTransitionSeconds); });
        transitions = &found->second;
    }
    const auto& list = tile.chunk_plants[chunk];
    bool has_tree = false;
    if (drawn) {
        for (const scene::Plant& p : list) has_tree = has_tree || is_tree(world.species(), p);
    }
    // Holds pointers into the chunk's list and the transition records, so neither container may
    // change until the loop below is done. Plants that are leaving are added from their records so
    // that they can shrink away.
    std::vector<const scene::Plant*> visited;
    visited.reserve(list.size());
    for (const scene::Plant& p : list) visited.push_back(&p);
    if (transitions != nullptr) {
        for (const PlantTransition& t : *transitions) {
            if (t.leaving) visited.push_back(&t.plant);
        }
    }

    const scene::TileData& data = world.tiles()[c.tile];
    std::uint32_t counted = 0;
    for (const scene::Plant* plant : visited) {
        const scene::Plant& p = *plant;
        const auto mesh = world.species_meshes.find(p.species);
        if (mesh == world.species_meshes.end()) continue;
        const std::vector<LodGpu>* levels = variant_levels(mesh->second, p);
        if (levels == nullptr) continue;
        const std::uint8_t n = static_cast<std::uint8_t>(std::min<std::size_t>(levels->size(), 4));

        float growth = 1;
        if (transitions != nullptr) {
            for (const PlantTransition& t : *transitions) {
                if (!(t.plant == p)) continue;
                // Half a second after the start u is 0.25, so an arriving plant has a quarter of
                // its scale and a leaving one three quarters. The first matching record decides.
                const float u = std::clamp((seconds - t.start) * 0.5f, 0.0f, 1.0f);
                growth = t.leaving ? 1 - u : u;
                break;
            }
        }
        const float rx = c.origin[0] + p.x;
        const float ry = c.origin[1] + p.y;
        const float rz = c.origin[2] + p.z;
        const float dp = std::sqrt(rx * rx + ry * ry + rz * rz);
        std::uint8_t band = 3;
        if (dp <= c.limits->lod1_distance) {
            band = 0;
        } else if (dp <= c.limits->lod2_distance) {
            band = 1;
        } else if (dp <= c.limits->lod3_distance) {
            band = 2;
        }
        // A species with fewer levels uses its coarsest one for the farther bands: with two
        // levels, band 3 gives level 1.
        const std::uint8_t lod = std::min<std::uint8_t>(band, n - 1);

        scene::Instance instance;
        instance.position = {p.x, p.y, p.z};
        instance.yaw = p.yaw;
        // The transition acts through the scale alone; the instance's own growth field stays 1.
        instance.scale = p.scale * growth;
        instance.tile = static_cast<std::uint32_t>(c.tile);
        instance.texture_base = mesh->second.first_texture_layer;
        // The low 16 bits of the hash give a phase from 0 to just under 1 that stays the same from
        // frame to frame, for example 0x8000 gives 0.5.
        instance.phase = static_cast<float>(p.hash & 0xffffu) / 65536.0f;
        instance.tilt = lod == 3 && n == 4 ? 0.0f : 1.0f;
        instance.growth = 1;

        if (drawn) {
            // Without a walk cover set every plant is keyed as cover. The flag is part of the key,
            // so cover plants and the others end up in separate groups of the same mesh.
            const bool cover = !world.walk_cover ||
                               world.walk_cover->contains({camera::CoverKey::Kind::Plant, data.x, data.z, p.hash});
            main[PlantMesh{p.species, p.stage, p.variant, lod, cover}].push_back(instance);
            ++counters.plants;
            ++counted;
        }
        for (std::size_t k = 0; k < c.edges.size() && k < kMaxCascades; ++k) {
            // Cascades are not exclusive: a plant joins each one whose edge plus 15 lies beyond
            // it. With edges 50 and 200, a plant at 60 goes into both.
            if (!(dp < c.edges[k] + 15)) continue;
            // Later cascades use coarser meshes: a level 0 plant is drawn at level 2 in cascade 2,
            // or at its last level if it has fewer. The first cascade keeps the level of the main
            // view.
            const std::uint8_t level = k == 0 ? lod : std::min<std::uint8_t>(std::max<std::uint8_t>(lod, static_cast<std::uint8_t>(k)), n - 1);
            cascades[k][PlantMesh{p.species, p.stage, p.variant, level, false}].push_back(instance);
        }
    }
    if (drawn && has_tree) {
        ++counters.forest_chunks_in_view;
        if (counted == 0) ++counters.bare_forest_chunks;
    }
}

void chunk_grass(LoadedWorld& world, TileGpu& tile, std::uint32_t chunk, const ChunkContext& c, InstanceMap& main,
                 Counters& counters) {
    const float l = c.limits->plant_distance;
    // Tufts are generated on first use and kept with the tile, so later frames only filter and
    // place them.
    if (!tile.tufts[chunk]) {
        tile.tufts[chunk] = scene::chunk_grass(world.tiles()[c.tile], chunk, tile.chunk_plants[chunk], kGrassDensity);
    }
    for (const scene::Instance& tuft : *tile.tufts[chunk]) {
        const float x = c.origin[0] + tuft.position[0];
        const float y = c.origin[1] + tuft.position[1];
        const float z = c.origin[2] + tuft.position[2];
        const float dt = std::sqrt(x * x + y * y + z * z);
        // Tufts thin out from 0.55 of the plant distance to none at the full distance. With a
        // distance of 100, a tuft at 77.5 has u = 0.5 and fade 0.5, so it stays only if its phase
        // is below 0.5. Each tuft's phase is fixed, so the same ones vanish first.
        const float u = std::clamp((dt - 0.55f * l) / (0.45f * l), 0.0f, 1.0f);
        const float fade = 1 - smoothstep01(u);
        if (tuft.phase >= fade) continue;
        const std::uint8_t mesh = dt < 0.5f * l || world.grass.size() < 2 ? 0 : 1;
        scene::Instance placed = tuft;
        placed.tile = static_cast<std::uint32_t>(c.tile);
        main[GrassMesh{mesh}].push_back(placed);
        ++counters.tufts;
    }
}

// Tests a tile's box against the frustum after enlarging it for the bend of the planet: lower at
// the bottom, wider at the sides. With a radius of 1000000 and a farthest corner at 1000, drop is
// about 1.5 and widen about 5.
bool planet_visible(const camera::Frustum& frustum, double x0, double z0, double camera_y, double radius) {
    double e = 0;
    for (double x : {x0, x0 + kTileMetres}) {
        for (double z : {z0, z0 + kTileMetres}) e = std::max(e, std::sqrt(x * x + z * z));
    }
    // Beyond a fiftieth of the radius, or with no usable radius, the tile counts as visible, so
    // the estimate below is used only for small angles and never divides by zero.
    if (radius <= 0x1p-150 || e > radius / 50) return true;
    const double widen = e * (4000 / radius + (e / radius) * (e / radius) / 6) + 1;
    const double drop = e * e / (2 * radius) * (4000 / radius + 1) + 1;
    return frustum.sees({static_cast<float>(x0 - widen), static_cast<float>(kTileLow - camera_y - drop),
                         static_cast<float>(z0 - widen)},
                        {static_cast<float>(x0 + kTileMetres + widen), static_cast<float>(kTileHigh - camera_y),
                         static_cast<float>(z0 + kTileMetres + widen)});
}

}  // namespace

// Blends each species' amounts between the two nearest seasons, wrapping from the last to the
// first: season 3.25 takes three quarters of season 3 and one quarter of season 0.
LeafAmounts leaf_amounts(const litter::SpeciesMap& species, float season) {
    LeafAmounts out;
    const float m = season_mod(season);
    const float floor_m = std::floor(m);
    const std::uint32_t i = static_cast<std::uint32_t>(floor_m) & 3u;
    const float f = m - floor_m;
    for (const auto& [slot, record] : species) {
        const float blended = (1 - f) * leaf_amount(record, i) + f * leaf_amount(record, (i + 1) & 3u);
        out.emplace(slot, static_cast<std::uint8_t>(std::clamp(std::round(blended), 0.0f, 255.0f)));
    }
    return out;
}

// Folds the amounts in iteration order, so 10 then 20 gives 330, and flips the top bit for the
// fixed state. It is a hash, so differing amounts can in principle share a key.
std::uint32_t far_forest_key(const LeafAmounts& amounts, bool fixed_state) {
    std::uint32_t h = 0;
    for (const auto& [slot, amount] : amounts) h = h * 31 + amount;
    return h ^ (static_cast<std::uint32_t>(fixed_state) << 31);
}

// Rounds to the nearest season, and the mask wraps the top: 3.6 rounds to 4 and becomes 0.
std::uint8_t season_index(float season) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(std::round(season_mod(season))) & 3u);
}

// Distance from the origin to an axis-aligned box, 0 when the origin is inside. On each axis at
// most one of the two gaps is positive; gaps of 3, 0 and 4 give 5.
double box_distance(double x0, double y0, double z0, double x1, double y1, double z1) {
    const double gx = std::max({x0, -x1, 0.0});
    const double gy = std::max({y0, -y1, 0.0});
    const double gz = std::max({z0, -z1, 0.0});
    return std::sqrt(gx * gx + gy * gy + gz * gz);
}

// No level means the tile is within the detail distance, or that distance is not positive. With a
// detail distance of 500, a tile at 2100 has ratio 4.2 and gets level 2.
std::optional<std::uint8_t> ground_level(double d, float detail_distance) {
    if (!(detail_distance > 0) || !(d > detail_distance)) return std::nullopt;
    // floor(log2(d / D)), capped at 3, by comparison so that it is exact.
    const double ratio = d / detail_distance;
    if (ratio < 2) return 0;
    if (ratio < 4) return 1;
    if (ratio < 8) return 2;
    return 3;
}

// Appends one group per mesh key, with its instances contiguous in bytes. Keys whose mesh is
// missing or has no indices add neither bytes nor a group.
void build_groups(const LoadedWorld& world, const InstanceMap& map, const LeafAmounts& amounts, bool plants_only,
                  std::vector<std::uint8_t>& bytes, std::vector<Group>& groups) {
    for (const auto& [key, instances] : map) {
        if (instances.empty()) continue;
        std::uint32_t index_count = 0;
        if (const auto* plant = std::get_if<PlantMesh>(&key)) {
            const auto species = world.species_meshes.find(plant->species);
            if (species == world.species_meshes.end()) continue;
            const auto& variants = species->second.stages[plant->stage & 7u];
            if (plant->variant >= variants.size() || plant->lod >= variants[plant->variant].size()) continue;
            const LodGpu& level = variants[plant->variant][plant->lod];
            const auto amount = amounts.find(plant->species);
            // The leaf amount sets how many indices are drawn, so the whole group shares one leaf
            // state; a species without an amount counts as 0.
            index_count = leafy_index_count(level.leaf_index_counts, level.base_index_count,
                                            amount != amounts.end() ? amount->second : 0);
        } else if (plants_only) {
            continue;
        } else if (const auto* grass = std::get_if<GrassMesh>(&key)) {
            if (grass->mesh >= world.grass.size()) continue;
            index_count = world.grass[grass->mesh].index_count;
        } else {
            const auto& leaf = std::get<LeafMesh>(key);
            const auto species = world.species_meshes.find(leaf.species);
            if (species == world.species_meshes.end() || leaf.variant >= species->second.leaves.size()) continue;
            index_count = species->second.leaves[leaf.variant].index_count;
        }
        if (index_count == 0) continue;
        // The offset must be taken before the instances are written. It is a position, not a
        // pointer, so it stays valid when bytes reallocates.
        Group group{bytes.size(), index_count, static_cast<std::uint32_t>(instances.size()), key};
        bytes.reserve(bytes.size() + instances.size() * scene::kInstanceBytes);
        for (const scene::Instance& instance : instances) instance.write(bytes);
        groups.push_back(group);
    }
}

void prepare_world(LoadedWorld& world, Device& device, const FrameView& view, TilesTable& table, WorldFrame& out,
                   Counters& counters) {
    const settings::Settings& settings = *view.settings;
    const settings::Limits& limits = view.limits;
    const WorldPoint& camera = view.camera;

    // Step 1: the leaf clock, the season and the wind.
    LeafTime time;
    if (world.leaf_tick) {
        time.tick = world.leaf_tick->tick;
        // The rate divides the tick below, so zero is raised to 1.
        time.rate = std::max<std::uint32_t>(world.leaf_tick->rate, 1);
    }
    float season = settings.season;
    time.wind = settings.wind_strength;
    if (world.leaf_clock) {
        const double unix = static_cast<double>(world.leaf_clock->epoch) + static_cast<double>(time.tick) / time.rate;
        // A quarter of the sun's circle is one season: 180 degrees gives 2. The clock's season and
        // wind replace those from the settings.
        season = static_cast<float>(qm_core::orbit::solar_longitude_deg(unix) / 90.0);
        time.wind = world.leaf_clock->wind;
    }

    // Step 2: terrain rebuilds; step 3: the kicked litter in the air.
    prepare_terrain(world, device, season_index(season), camera, counters, limits.far_distance + 512);
    world.kicks.flights(world.tiles(), world.litter_tiles, world.pushes, time.tick, time.rate, time.wind,
                        world.display_ticks, world.flights, world.in_flight);

    // Step 4: leaf amounts and the far forest key.
    const LeafAmounts amounts = leaf_amounts(world.species(), season);
    const std::uint32_t key = far_forest_key(amounts, world.fixed_state_flag);

    InstanceMap main;
    std::array<InstanceMap, kMaxCascades> cascades;
    std::vector<ReachedTree> trees;
    const float far = limits.far_distance;
    const float litter_distance = limits.plant_distance;
    const float last_edge = view.cascade_edges.empty() ? 0.0f : view.cascade_edges.back();

    // Step 5: tiles.
    const auto& tiles = world.tiles();
    const std::size_t count = std::min(tiles.size(), kTileSlots);
    for (std::size_t i = 0; i < count; ++i) {
        TileGpu& tile = world.tile_gpus[i];
        // The camera is subtracted in double precision before narrowing to float, so tiles far
        // from the world's origin keep their precision. Tile 3 with the camera at 1600 starts at
        // -64.
        const double ox = kTileMetres * tiles[i].x - camera[0];
        const double oz = kTileMetres * tiles[i].z - camera[2];
        table[i] = {static_cast<float>(ox), static_cast<float>(-camera[1]), static_cast<float>(oz), 0};
        const double low_y = kTileLow - camera[1];
        const double high_y = kTileHigh - camera[1];
        const double d = box_distance(ox, low_y, oz, ox + kTileMetres, high_y, oz + kTileMetres);
        tile.ground_level = ground_level(d, limits.tile_lod_distance);
        // Trees and litter piles are gathered before the visibility test, so tiles outside the
        // view contribute too.
        if (d <= litter_distance) collect_trees(world, i, time, trees);
        if (i < world.litter_tiles.size()) add_piles(world, i, camera, litter_distance, time, settings.snow_depth, main, counters);

        const bool visible = settings.planet_zoom
                                 ? planet_visible(*view.frustum, ox, oz, camera[1], settings.planet_radius)
                                 : view.frustum->sees({static_cast<float>(ox), static_cast<float>(low_y), static_cast<float>(oz)},
                                                      {static_cast<float>(ox + kTileMetres), static_cast<float>(high_y),
                                                       static_cast<float>(oz + kTileMetres)});
        if (!visible) continue;

        // A tile wholly beyond the far distance is drawn as its overview mesh, without chunks. One
        // that has no such mesh goes on as an ordinary tile.
        if (d > far && tile.overview_mesh) {
            if (tile.overview_dirty) {
                tile.overview_dirty = false;
                if (tiles[i].overview) {
                    std::optional<std::span<const std::uint8_t, kChunksPerTile>> cover;
                    if (tile.overview_cover) cover.emplace(*tile.overview_cover);
                    const scene::MeshBytes mesh = scene::overview_mesh(*tiles[i].overview, world.water_colour, cover);
                    if (auto made = init_buffer(device, "overview", mesh.vertices, mesh.indices); made && *made) {
                        tile.overview_mesh = std::move(**made);
                    }
                }
            }
            out.visible.push_back({static_cast<std::uint32_t>(i), true});
            continue;
        }
        out.visible.push_back({static_cast<std::uint32_t>(i), false});

        // Step 6: chunks.
        const ChunkContext context{i, table[i], &settings, &limits, view.cascade_edges};
        // Tiles with pack plants hand over to the far forest sooner: a view distance of 1200
        // becomes 800 on desktop and 400 elsewhere.
        const float near_limit = !tile.pack_plants ? limits.view_distance
                                                   : std::min(limits.view_distance, settings.desktop ? 800.0f : 400.0f);
        for (std::uint32_t k = 0; k < kChunksPerTile; ++k) {
            const ChunkBox& b = tile.chunk_boxes[k];
            const math::Vec3 lo{table[i][0] + b[0], table[i][1] + b[1], table[i][2] + b[2]};
            const math::Vec3 hi{table[i][0] + b[3], table[i][1] + b[4], table[i][2] + b[5]};
            const double dc = box_distance(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
            if (dc > far) continue;
            // In view, a chunk is drawn up to near_limit and becomes far forest beyond it. Out of
            // view, it is kept only as a shadow caster, if it lies within near_limit and 20 of the
            // last cascade edge.
            const bool in_view = view.frustum->sees(lo, hi);
            bool drawn = false;
            if (in_view) {
                if (dc > near_limit) {
                    far_chunk(world, device, i, k, key, amounts, out, counters);
                    continue;
                }
                drawn = true;
            } else if (dc > near_limit || dc > last_edge + 20) {
                continue;
            }
            chunk_plants(world, tile, k, drawn, context, main, cascades, counters);
            if (drawn && dc < litter_distance && !world.grass.empty()) chunk_grass(world, tile, k, context, main, counters);
        }
    }

    // Step 9: falling leaves and flights.
    const SeasonHistory history = season_history(time, world.leaf_clock, settings.season);
    // Runs after the tile loop because trees from all tiles must have been collected.
    add_falling_leaves(world, trees, camera, litter_distance, time, history, main, counters);
    add_flights(world, camera, litter_distance, main, counters);

    // Step 10: the groups, main first, then each cascade's plants.
    build_groups(world, main, amounts, false, out.instances, out.main);
    for (std::size_t c = 0; c < view.cascade_edges.size() && c < kMaxCascades; ++c) {
        build_groups(world, cascades[c], amounts, true, out.instances, out.cascades[c]);
    }
}

}  // namespace qm_render::gpu
