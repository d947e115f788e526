/*
 * Keeps the tiles' terrain meshes and litter in step with the forest and the season. Each
 * prepare_terrain call uploads what the worker has finished, queues tiles that changed, and starts
 * at most one new job. The queue, the quiet-frame count and the season last asked for live in
 * LoadedWorld between calls. job_for gathers a job's input, and apply_terrain_piece puts its
 * output on the device.
 */
#include "gpu/terrain.hpp"

#include <algorithm>
#include <limits>

#include "gpu/prepare.hpp"

namespace qm_render::gpu {
namespace {

constexpr double kTileMetres = 512;

// Entry i belongs to tile i. The pointers lead into world.tile_gpus and hold just as long as that
// vector is not resized.
std::vector<const ChunkPlants*> plants_of(const LoadedWorld& world) {
    std::vector<const ChunkPlants*> plants;
    plants.reserve(world.tile_gpus.size());
    for (const TileGpu& tile : world.tile_gpus) plants.push_back(&tile.chunk_plants);
    return plants;
}

TerrainJob job_for(const LoadedWorld& world, std::vector<std::size_t> targets, std::span<const std::size_t> set,
                   std::uint8_t season) {
    TerrainJob job;
    job.season = season;
    job.trees = trees_of(set, plants_of(world), world.species());
    // Runs parallel to `targets`, and must come before the move below empties that vector. Coarse
    // ground is asked for just where a tile has none yet.
    for (std::size_t t : targets) job.needs_coarse.push_back(world.tile_gpus[t].coarse_ground.empty());
    job.targets = std::move(targets);
    return job;
}

}  // namespace

Result<void> apply_terrain_piece(LoadedWorld& world, Device& device, TerrainPiece& piece) {
    // A piece whose index lies beyond the present tiles is dropped without an error.
    if (piece.tile >= world.tile_gpus.size()) return {};
    // Grows the list as pieces arrive; prepare_terrain compares its length with the tile count to
    // tell whether the whole world still has to be built.
    if (world.litter_tiles.size() <= piece.tile) world.litter_tiles.resize(piece.tile + 1);
    world.litter_tiles[piece.tile] = std::move(piece.litter);
    TileGpu& tile = world.tile_gpus[piece.tile];
    auto mesh = init_buffer(device, "terrain", piece.terrain.vertices, piece.terrain.indices);
    if (!mesh) return std::unexpected(mesh.error());
    tile.terrain_mesh = std::move(*mesh);
    auto levels = terrain_level_buffer(device, piece.levels);
    if (!levels) return std::unexpected(levels.error());
    tile.terrain_blocks = std::move(piece.blocks);
    tile.terrain_unused_parts = piece.unused_parts;
    tile.terrain_levels = std::move(*levels);
    if (piece.coarse && tile.coarse_ground.empty()) {
        for (const auto& list : *piece.coarse) {
            CoarseLevel level;
            level.index_count = static_cast<std::uint32_t>(list.size());
            // An empty list still adds a level, with count 0 and no buffer, so that later levels
            // keep their index.
            if (!list.empty()) {
                auto buffer = buffer_with_contents(device, "coarse ground", WGPUBufferUsage_Index, u32_bytes(list));
                if (!buffer) return std::unexpected(buffer.error());
                level.indices = std::move(*buffer);
            }
            tile.coarse_ground.push_back(std::move(level));
        }
    }
    return {};
}

void prepare_terrain(LoadedWorld& world, Device& device, std::uint8_t season, const WorldPoint& camera,
                     Counters& counters, float reach) {
    TerrainWorker* worker = world.terrain_worker.get();
    if (worker != nullptr) {
        // Results go in before new work is chosen, so the length test on litter_tiles below
        // already sees them.
        if (std::optional<TerrainResult> done = worker->take()) {
            for (TerrainPiece& piece : done->pieces) {
                // A failed upload leaves the tile's previous terrain; the
                // device reports the error at the frame's pump.
                (void)apply_terrain_piece(world, device, piece);
            }
            counters.terrain_tiles = static_cast<std::uint32_t>(done->pieces.size());
            counters.terrain_ms = done->milliseconds;
        }
    }

    // Forest changes queue the touched tiles and their neighbours.
    if (!world.forest_changed.empty()) {
        const std::vector<std::size_t> changed(world.forest_changed.begin(), world.forest_changed.end());
        for (std::size_t t : expand_tiles(world.tiles(), changed)) world.litter_pending.insert(t);
        world.forest_changed.clear();
        world.quiet_frames = 0;
    } else if (world.quiet_frames < std::numeric_limits<std::uint32_t>::max()) {
        // Stops at the maximum, since wrapping round to 0 would look like a fresh forest change.
        ++world.quiet_frames;
    }

    const std::size_t count = world.tiles().size();
    if (count == 0 || worker == nullptr) return;
    if (world.litter_tiles.size() != count) {
        // Litter of the wrong length: the whole world again.
        world.litter_pending.clear();
        if (!worker->idle()) return;
        std::vector<std::size_t> all(count);
        for (std::size_t i = 0; i < count; ++i) all[i] = i;
        // One job with every tile both as a target and as a source of trees. Noting the season at
        // the start lets a change during the job show up in the comparison below once the litter
        // is complete.
        worker->start(job_for(world, all, all, season));
        world.litter_season = season;
        return;
    }
    if (world.litter_season != season) {
        for (std::size_t i = 0; i < count; ++i) world.litter_pending.insert(i);
        // A season change is not a burst of edits, so the count is set to pass the wait below at
        // once.
        world.quiet_frames = kQuietFrames;
        world.litter_season = season;
        world.flights.clear();
        world.in_flight.clear();
    }
    if (world.litter_pending.empty()) return;
    // Many waiting tiles are held back until the forest has been quiet for kQuietFrames; fewer
    // than kBurstTiles go ahead without delay.
    if (world.quiet_frames < kQuietFrames && world.litter_pending.size() >= kBurstTiles) return;
    if (!worker->idle()) return;

    // The nearest waiting tile within reach; equal distances by smaller index.
    std::optional<std::size_t> best;
    double best_distance = 0;
    for (std::size_t t : world.litter_pending) {
        const auto& data = world.tiles()[t];
        // Tile corner relative to the camera: tile x = 2 with the camera at 700 gives 1024 - 700 =
        // 324.
        const double ox = kTileMetres * data.x - camera[0];
        const double oz = kTileMetres * data.z - camera[2];
        const double d = box_distance(ox, -1000 - camera[1], oz, ox + kTileMetres, 4000 - camera[1], oz + kTileMetres);
        // Tiles out of reach stay in the queue and are measured again in a later call; the negated
        // form skips a NaN distance too.
        if (!(d <= reach)) continue;
        // 256 is half of kTileMetres and must change with it. Squared distances are enough for
        // finding the nearest.
        const double cx = ox + 256;
        const double cz = oz + 256;
        const double centre = cx * cx + cz * cz;
        if (!best || centre < best_distance) {
            best = t;
            best_distance = centre;
        }
    }
    if (!best) return;
    // Taken off the queue before the job starts, so a forest change while it runs can queue the
    // tile again.
    world.litter_pending.erase(*best);
    const std::vector<std::size_t> target{*best};
    // One tile is rebuilt, but the trees come from its neighbours as well, the same spread by
    // which a forest change queues tiles above.
    worker->start(job_for(world, target, expand_tiles(world.tiles(), target), season));
}

}  // namespace qm_render::gpu
