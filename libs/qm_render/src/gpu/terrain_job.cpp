/*
 * Turns a tile's heights, trees and static parts into finished terrain data without touching the
 * device. run_terrain_job first generates litter for its targets in one call, then builds each
 * target's mesh, writes the snow shelter into the vertex bytes and only then derives blocks and
 * coarser levels, since the levels compare those bytes. snow_shelter fills its grid in three
 * passes: hollows from the heights, then trees, then wall faces, with drift and canopy merged by
 * maximum so that overlapping sources do not add up. Positions are metres from the target tile's
 * own corner, so whatever comes from a neighbour is shifted by 512 m per tile first.
 */
#include "gpu/terrain_job.hpp"

#include "gpu/terrain_levels.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "gpu/foliage_traits.hpp"
#include "qm_core/math.hpp"

namespace qm_render::gpu {
namespace {

// 128 cells of 4 m make the 512 m tile; there are 129 samples a side because both edges carry one.
constexpr int kSide = 129;
constexpr int kLast = 128;
constexpr float kTileMetres = 512;
constexpr float kSampleMetres = 4;
// A face steeper than this (its normal's y byte within -70..70) is a wall.
constexpr int kWallNormalY = 70;

using TileKey = std::pair<std::int32_t, std::int32_t>;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The tiles within one of (tx, tz), by key.
std::map<TileKey, std::size_t> neighbourhood(std::span<const scene::TileData> tiles, std::int32_t tx, std::int32_t tz) {
    std::map<TileKey, std::size_t> near;
    for (std::size_t j = 0; j < tiles.size(); ++j) {
        // Widened to 64 bits so that tile coordinates far apart cannot overflow the subtraction.
        const std::int64_t dx = std::int64_t{tiles[j].x} - tx;
        const std::int64_t dz = std::int64_t{tiles[j].z} - tz;
        // The tile itself is included. If two tiles share a key, emplace keeps the one with the
        // lower index.
        if (dx >= -1 && dx <= 1 && dz >= -1 && dz <= 1) near.emplace(TileKey{tiles[j].x, tiles[j].z}, j);
    }
    return near;
}

// Height of local sample (c, r) of tile i, which may lie beyond the tile by a
// few samples: read from the neighbour holding it, else clamped to tile i.
class Heights {
public:
    Heights(std::span<const scene::TileData> tiles, std::size_t tile, const std::map<TileKey, std::size_t>& near)
        : tiles_(tiles), tile_(tile), near_(near) {}

    float at(int c, int r) const {
        const scene::TileData& own = tiles_[tile_];
        if (c >= 0 && c <= kLast && r >= 0 && r <= kLast) return sample(own, c, r);
        // Sample 128 of a tile is sample 0 of the next: global = tile x 128 + local.
        const std::int64_t gc = std::int64_t{own.x} * kLast + c;
        const std::int64_t gr = std::int64_t{own.z} * kLast + r;
        // The arithmetic shift rounds down and the mask stays non-negative, so this also works
        // west and north of the origin. For tile x 3 and c -2, gc is 382, which gives tile 2,
        // sample 126; for tile x -1 and c -2, gc is -130, which gives tile -2, sample 126.
        const std::int64_t nx = gc >> 7;
        const std::int64_t nz = gr >> 7;
        const auto found = nx >= INT32_MIN && nx <= INT32_MAX && nz >= INT32_MIN && nz <= INT32_MAX
                               ? near_.find(TileKey{static_cast<std::int32_t>(nx), static_cast<std::int32_t>(nz)})
                               : near_.end();
        if (found != near_.end()) return sample(tiles_[found->second], static_cast<int>(gc & 127), static_cast<int>(gr & 127));
        // At the rim of the loaded tiles the edge height simply repeats.
        return sample(own, std::clamp(c, 0, kLast), std::clamp(r, 0, kLast));
    }

private:
    static float sample(const scene::TileData& tile, int c, int r) {
        // A tile with too few heights reads as 0 there instead of past the end.
        const std::size_t at = static_cast<std::size_t>(c + kSide * r);
        return at < tile.server.heights.size() ? tile.server.heights[at] : 0.0f;
    }

    std::span<const scene::TileData> tiles_;
    std::size_t tile_;
    // Held by reference, so the map must outlive this object.
    const std::map<TileKey, std::size_t>& near_;
};

// The samples [first, last] along one axis whose position lies within
// [low, high] metres, clamped to the tile; empty when first > last.
std::pair<int, int> sample_span(float low, float high) {
    const float first = std::ceil(low / kSampleMetres);
    const float last = std::floor(high / kSampleMetres);
    // The negated comparisons also turn NaN into the empty span. For 5 to 7 m, first is 2 and last
    // is 1, so no sample lies between; for -1 to 9 m the result is samples 0 to 2. Clamping before
    // the cast keeps huge positions within int range.
    if (!(first <= last) || !(last >= 0) || !(first <= kLast)) return {1, 0};
    return {static_cast<int>(std::max(first, 0.0f)), static_cast<int>(std::min(last, static_cast<float>(kLast)))};
}

// The farthest a wood vertex near the foot lies from the plant's axis, in the plant's scale. 0
// stands for no known trunk, and snow_shelter then adds no drift for the plant.
float trunk_radius(const litter::SpeciesMap& species, const scene::Plant& plant) {
    const auto found = species.find(plant.species);
    if (found == species.end()) return 0;
    const qm_formats::foliage::Lod* level = first_level(found->second, plant.stage, plant.variant);
    if (level == nullptr) return 0;
    float radius = 0;
    for (const auto& v : level->vertices) {
        // The 1 m limit applies to the model's height before scaling.
        if (v.position[1] > 1 || v.clump != qm_formats::foliage::kWoodClump) continue;
        const float x = v.position[0];
        const float z = v.position[2];
        radius = std::max(radius, plant.scale * qm_core::math::sqrtf(x * x + z * z));
    }
    return radius;
}

// Distance in the xz plane from a point to a segment.
float segment_distance(float px, float pz, float ax, float az, float bx, float bz) {
    const float ex = bx - ax;
    const float ez = bz - az;
    // The floor avoids dividing by zero when both ends coincide, as they do for a vertical edge
    // seen from above. The numerator is then 0 too, so t is 0 and the result is the distance to
    // that point.
    const float length2 = std::max(ex * ex + ez * ez, 0.0001f);
    const float t = std::clamp(((px - ax) * ex + (pz - az) * ez) / length2, 0.0f, 1.0f);
    const float dx = px - (ax + t * ex);
    const float dz = pz - (az + t * ez);
    return qm_core::math::sqrtf(dx * dx + dz * dz);
}

// Raises drift around steep faces of the tile and its neighbours. It only takes maxima of entry 0,
// so drift already laid by trees is kept.
void add_walls(ShelterGrid& grid, const Heights& heights, std::span<const scene::TileData> tiles, std::size_t tile,
               const std::map<TileKey, std::size_t>& near) {
    const scene::TileData& own = tiles[tile];
    for (const auto& [key, j] : near) {
        // A part's positions are relative to its own tile, so one from the next tile in +x moves
        // by 512 m.
        const float shift_x = static_cast<float>((std::int64_t{key.first} - own.x) * 512);
        const float shift_z = static_cast<float>((std::int64_t{key.second} - own.z) * 512);
        for (const qm_formats::client::StaticPart& part : tiles[j].client.parts) {
            if (part.links[0] != 0 || part.links[1] != 0) continue;  // moving parts do not shelter
            for (std::size_t t = 0; t + 2 < part.indices.size(); t += 3) {
                std::array<const qm_formats::client::StaticVertex*, 3> v{};
                bool valid = true;
                bool wall = false;
                for (int k = 0; k < 3; ++k) {
                    const std::uint32_t index = part.indices[t + k];
                    if (index >= part.vertices.size()) {
                        valid = false;
                        break;
                    }
                    v[k] = &part.vertices[index];
                    const int ny = v[k]->normal[1];
                    // One corner with a steep normal is enough to make the whole triangle a wall.
                    wall = wall || (ny >= -kWallNormalY && ny <= kWallNormalY);
                }
                // This must come before the corners are read: a bad index leaves null pointers in
                // v.
                if (!valid || !wall) continue;
                std::array<float, 3> xs{};
                std::array<float, 3> zs{};
                float ymin = v[0]->position[1];
                float ymax = ymin;
                for (int k = 0; k < 3; ++k) {
                    xs[k] = v[k]->position[0] + shift_x;
                    zs[k] = v[k]->position[2] + shift_z;
                    ymin = std::min(ymin, v[k]->position[1]);
                    ymax = std::max(ymax, v[k]->position[1]);
                }
                const float xmin = *std::min_element(xs.begin(), xs.end());
                const float xmax = *std::max_element(xs.begin(), xs.end());
                const float zmin = *std::min_element(zs.begin(), zs.end());
                const float zmax = *std::max_element(zs.begin(), zs.end());
                // Drift fades out 4 m from a face, so a triangle farther than that from the tile
                // cannot change any sample.
                if (xmax + 4 < 0 || xmin - 4 > kTileMetres || zmax + 4 < 0 || zmin - 4 > kTileMetres) continue;
                const auto [c0, c1] = sample_span(xmin - 4, xmax + 4);
                const auto [r0, r1] = sample_span(zmin - 4, zmax + 4);
                for (int r = r0; r <= r1; ++r) {
                    for (int c = c0; c <= c1; ++c) {
                        const float h = heights.at(c, r);
                        // The face must meet the ground at this sample: its top not below it, its
                        // bottom at most 0.75 m above it. On ground at 10 m, a face from 10.5 to
                        // 13 m counts, while one from 11 to 13 m or one buried from 6 to 9 m does
                        // not.
                        if (!(ymax >= h && ymin <= h + 0.75f)) continue;
                        const float px = kSampleMetres * c;
                        const float pz = kSampleMetres * r;
                        // Measured to the triangle's outline in plan, so a sample under the middle
                        // of a sloping face gets the distance to its nearest edge, not 0.
                        const float d = std::min({segment_distance(px, pz, xs[0], zs[0], xs[1], zs[1]),
                                                  segment_distance(px, pz, xs[1], zs[1], xs[2], zs[2]),
                                                  segment_distance(px, pz, xs[2], zs[2], xs[0], zs[0])});
                        float& drift = grid[static_cast<std::size_t>(c + kSide * r)][0];
                        // Full drift at the face, 0.5 at 2 m, none from 4 m.
                        drift = std::max(drift, std::max(1 - 0.25f * d, 0.0f));
                    }
                }
            }
        }
    }
}

}  // namespace

ShelterGrid snow_shelter(std::span<const scene::TileData> tiles, std::size_t tile,
                         std::span<const litter::TreeSource> trees, const litter::SpeciesMap& species,
                         std::uint8_t season) {
    // Starts at no shelter, which is also the answer for a tile index out of range.
    ShelterGrid grid(static_cast<std::size_t>(kSide) * kSide, {0, 0, 0});
    if (tile >= tiles.size()) return grid;
    const scene::TileData& own = tiles[tile];
    const auto near = neighbourhood(tiles, own.x, own.z);
    const Heights heights(tiles, tile, near);

    for (int r = 0; r <= kLast; ++r) {
        for (int c = 0; c <= kLast; ++c) {
            const float h = heights.at(c, r);
            // The four samples lie 8 m away and may fall in a neighbour, which keeps hollows
            // continuous across a tile border where that neighbour is loaded.
            const float around = heights.at(c - 2, r) + heights.at(c + 2, r) + heights.at(c, r - 2) + heights.at(c, r + 2);
            // Ground 1 m below the mean of the four gives 0.5, and 2 m or more gives 1. Level
            // ground and rises give 0.
            grid[static_cast<std::size_t>(c + kSide * r)][1] = clamp01(0.5f * (0.25f * around - h));
        }
    }

    for (const auto& [j, plant] : trees) {
        if (j >= tiles.size() || plant.stage == 6) continue;
        const std::int64_t dx = std::int64_t{tiles[j].x} - own.x;
        const std::int64_t dz = std::int64_t{tiles[j].z} - own.z;
        // The job's trees cover its whole tile set, which can reach beyond this tile's neighbours.
        if (dx < -1 || dx > 1 || dz < -1 || dz > 1) continue;
        const auto found = species.find(plant.species);
        if (found == species.end()) continue;
        const float trunk = trunk_radius(species, plant);
        const float crown = crown_reach(found->second, plant);
        // Wide enough for both effects: canopy ends at the crown's edge, drift 4 m beyond the
        // trunk.
        const float reach = std::max(crown, trunk + 4);
        const float px = static_cast<float>(dx * 512) + plant.x;
        const float pz = static_cast<float>(dz * 512) + plant.z;
        if (px + reach < 0 || px - reach > kTileMetres || pz + reach < 0 || pz - reach > kTileMetres) continue;
        const auto [c0, c1] = sample_span(px - reach, px + reach);
        const auto [r0, r1] = sample_span(pz - reach, pz + reach);
        // The season enters the grid only here, so a season change alters canopy but neither drift
        // nor hollows.
        const float leaves = static_cast<float>(leaf_amount(found->second, season)) / 255.0f;
        for (int r = r0; r <= r1; ++r) {
            for (int c = c0; c <= c1; ++c) {
                const float ex = kSampleMetres * c - px;
                const float ez = kSampleMetres * r - pz;
                const float d = qm_core::math::sqrtf(ex * ex + ez * ez);
                auto& entry = grid[static_cast<std::size_t>(c + kSide * r)];
                // Full drift up to the trunk's surface, then a fade over 4 m: with a 0.5 m trunk,
                // a sample 2.5 m from the axis gets 0.5.
                if (trunk > 0) entry[0] = std::max(entry[0], std::max(1 - 0.25f * std::max(d - trunk, 0.0f), 0.0f));
                // Canopy is full over the inner 65% of the crown and fades to 0 at its edge. For a
                // 10 m crown that means full to 6.5 m and half at 8.25 m, times the leaves. The
                // test on crown also prevents a division by zero.
                if (crown > 0) entry[2] = std::max(entry[2], clamp01((1 - d / crown) / 0.35f) * leaves);
            }
        }
    }

    add_walls(grid, heights, tiles, tile, near);
    return grid;
}

// The grid must hold all 129 x 129 entries, as snow_shelter returns it, because the lookup below
// is checked against the sample range and not the grid's size.
void pack_shelter(scene::MeshBytes& terrain, const ShelterGrid& grid) {
    constexpr std::size_t kStride = scene::kTerrainVertexBytes;
    for (std::size_t at = 0; at + kStride <= terrain.vertices.size(); at += kStride) {
        float x = 0;
        float z = 0;
        // x sits at byte 0 and z at byte 8 of a vertex, with the height between them. Copying
        // avoids an unaligned float read.
        std::memcpy(&x, terrain.vertices.data() + at, 4);
        std::memcpy(&z, terrain.vertices.data() + at + 8, 4);
        const float column = std::round(x / kSampleMetres);
        const float row = std::round(z / kSampleMetres);
        // The mesh lies on the tile's own 4 m grid; anything else is left unpacked.
        if (!(column >= 0 && column <= kLast && row >= 0 && row <= kLast)) continue;
        const auto& s = grid[static_cast<std::size_t>(column) + kSide * static_cast<std::size_t>(row)];
        const auto bits = [](float v, float steps) { return static_cast<std::uint32_t>(std::round(clamp01(v) * steps)); };
        // Drift 0.5 rounds to 4 of 7, hollow 0.5 to 2 of 3 and canopy 1 to 7 of 7, so the byte is
        // 4 + 16 + 224 = 244.
        terrain.vertices[at + 27] = static_cast<std::uint8_t>(bits(s[0], 7) | bits(s[1], 3) << 3 | bits(s[2], 7) << 5);
    }
}

std::vector<std::size_t> expand_tiles(std::span<const scene::TileData> tiles, std::span<const std::size_t> set) {
    // The ordered set drops tiles reached from several members and yields the ascending order
    // callers are promised.
    std::set<std::size_t> out;
    for (std::size_t t : set) {
        if (t >= tiles.size()) continue;
        for (std::size_t j = 0; j < tiles.size(); ++j) {
            const std::int64_t dx = std::int64_t{tiles[j].x} - tiles[t].x;
            const std::int64_t dz = std::int64_t{tiles[j].z} - tiles[t].z;
            if (dx >= -1 && dx <= 1 && dz >= -1 && dz <= 1) out.insert(j);
        }
    }
    return {out.begin(), out.end()};
}

std::vector<litter::TreeSource> trees_of(std::span<const std::size_t> set,
                                         std::span<const ChunkPlants* const> chunk_plants,
                                         const litter::SpeciesMap& species) {
    std::vector<litter::TreeSource> trees;
    for (std::size_t t : set) {
        // A tile without a plant list contributes no trees.
        if (t >= chunk_plants.size() || chunk_plants[t] == nullptr) continue;
        for (const auto& chunk : *chunk_plants[t]) {
            for (const scene::Plant& plant : chunk) {
                const auto found = species.find(plant.species);
                // The tile index travels with the plant because its position is relative to that
                // tile. Plants of a species not in the map are left out.
                if (found != species.end() && found->second.plant_class == 0) trees.emplace_back(t, plant);
            }
        }
    }
    return trees;
}

TerrainResult run_terrain_job(const scene::Pack& pack, const TerrainJob& job) {
    const auto started = std::chrono::steady_clock::now();
    TerrainResult result;
    result.season = job.season;
    std::vector<litter::LitterTile> litter =
        litter::generate_some(pack.tiles, job.targets, job.trees, pack.species, job.season);
    // litter[k] is paired with targets[k], so both move together, and the shorter list ends the
    // loop.
    for (std::size_t k = 0; k < job.targets.size() && k < litter.size(); ++k) {
        const std::size_t i = job.targets[k];
        // A skipped target leaves no gap, so match pieces to tiles by piece.tile rather than by
        // position in the result.
        if (i >= pack.tiles.size()) continue;
        TerrainPiece piece;
        piece.tile = i;
        // Reads litter[k], so it has to run before the move at the end of the loop body.
        const std::vector<std::uint16_t> tint = litter::terrain_tint(litter[k], pack.species);
        piece.terrain = scene::terrain_mesh(pack.tiles[i], scene::TerrainTint(tint));
        // Must precede terrain_levels, which lets one fan replace a square only where byte 27 is
        // the same at every sample. Packed later, a coarser level could smooth over differing
        // shelter.
        pack_shelter(piece.terrain, snow_shelter(pack.tiles, i, job.trees, pack.species, job.season));
        piece.blocks = block_terrain(piece.terrain.vertices, scene::kTerrainVertexBytes, piece.terrain.indices);
        // Returns the index list and also writes each block's range in it into piece.blocks;
        // terrain_unused_parts reads those ranges, so it follows.
        piece.levels = terrain_levels(piece.terrain.vertices, pack.tiles[i].server.holes, piece.blocks);
        piece.unused_parts = terrain_unused_parts(piece.terrain.vertices, piece.terrain.indices, piece.levels, piece.blocks);
        // A target past the end of needs_coarse counts as not needing coarse ground, and
        // piece.coarse then stays empty.
        if (k < job.needs_coarse.size() && job.needs_coarse[k]) {
            CoarseLists coarse;
            for (std::size_t level = 0; level < kCoarseTolerances.size(); ++level) {
                coarse[level] = scene::terrain_coarse_indices(pack.tiles[i], kCoarseTolerances[level]);
            }
            piece.coarse = std::move(coarse);
        }
        piece.litter = std::move(litter[k]);
        result.pieces.push_back(std::move(piece));
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    result.milliseconds = static_cast<float>(std::max(ms, 0.0));
    return result;
}

}  // namespace qm_render::gpu
