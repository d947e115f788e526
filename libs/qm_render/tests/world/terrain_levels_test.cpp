// The coarser levels of a tile's terrain blocks: fans where the ground is
// plain enough, no cracks whatever level each block takes, cells kept where
// a fan would change what the terrain shader shows, and the level each
// block is drawn at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "cpu_world.hpp"
#include "gpu/passes.hpp"
#include "gpu/terrain_levels.hpp"
#include "gpu/variants.hpp"
#include "qm_core/math.hpp"

namespace qm_render::gpu {
namespace {

constexpr std::size_t kSide = 129;
constexpr std::uint32_t kBlocks = kTerrainBlocksPerSide * kTerrainBlocksPerSide;

std::size_t sample(std::size_t c, std::size_t r) { return c + kSide * r; }

// Rolling ground of a few metres over some hundred, with its normals.
scene::TileData rolling_tile() {
    scene::TileData tile = std::move(testing::flat_pack({{0, 0}}, 10).tiles[0]);
    const auto height = [](double x, double z) {
        return 20 + 4 * qm_core::math::sin(x / 61) * qm_core::math::cos(z / 73) + 6 * qm_core::math::sin((x + 2 * z) / 157);
    };
    for (std::size_t r = 0; r < kSide; ++r) {
        for (std::size_t c = 0; c < kSide; ++c) {
            const double x = 4.0 * c, z = 4.0 * r;
            tile.server.heights[sample(c, r)] = static_cast<float>(height(x, z));
            const double dx = (height(x + 1, z) - height(x - 1, z)) / 2, dz = (height(x, z + 1) - height(x, z - 1)) / 2;
            const double length = qm_core::math::sqrt(dx * dx + 1 + dz * dz);
            tile.client.normals[sample(c, r)] = {static_cast<std::int8_t>(std::lround(-dx / length * 127)),
                                                 static_cast<std::int8_t>(std::lround(127 / length)),
                                                 static_cast<std::int8_t>(std::lround(-dz / length * 127)), 0};
        }
    }
    return tile;
}

struct Levels {
    scene::MeshBytes mesh;
    std::vector<TerrainBlock> blocks;
    std::vector<std::uint32_t> indices;
};
Levels levels_of(const scene::TileData& tile) {
    Levels out;
    out.mesh = scene::terrain_mesh(tile, scene::TerrainTint{});
    out.blocks = block_terrain(out.mesh.vertices, scene::kTerrainVertexBytes, out.mesh.indices);
    out.indices = terrain_levels(out.mesh.vertices, tile.server.holes, out.blocks);
    return out;
}

std::array<float, 3> position(const scene::MeshBytes& mesh, std::uint32_t v) {
    std::array<float, 3> p{};
    std::memcpy(p.data(), mesh.vertices.data() + std::size_t{v} * scene::kTerrainVertexBytes, sizeof p);
    return p;
}

// The triangles block by block at the given levels (0 the full mesh).
std::vector<std::array<std::uint32_t, 3>> triangles_at(const Levels& l, const std::array<std::size_t, kBlocks>& level) {
    std::vector<std::array<std::uint32_t, 3>> out;
    for (const TerrainBlock& b : l.blocks) {
        const std::size_t k = level[b.block];
        const std::vector<std::uint32_t>& list = k == 0 ? l.mesh.indices : l.indices;
        const IndexRange range = k == 0 ? IndexRange{b.first, b.first + b.count} : b.levels[k - 1];
        for (std::uint32_t i = range.first; i + 2 < range.second; i += 3) out.push_back({list[i], list[i + 1], list[i + 2]});
    }
    return out;
}

std::array<std::size_t, kBlocks> all_at(std::size_t k) {
    std::array<std::size_t, kBlocks> level{};
    level.fill(k);
    return level;
}

// On flat, even ground every chunk is one fan: four inner sides of one
// edge each and its block's edges with every sample, 18 triangles a chunk.
TEST(TerrainLevels, FlatGroundBecomesOneFanAChunk) {
    const Levels l = levels_of(std::move(testing::flat_pack({{0, 0}}, 10).tiles[0]));
    ASSERT_EQ(l.blocks.size(), kBlocks);
    for (std::size_t k = 1; k <= kTerrainLevels; ++k) {
        for (const TerrainBlock& b : l.blocks) {
            EXPECT_EQ(b.levels[k - 1].second - b.levels[k - 1].first, 4u * 18 * 3) << "level " << k << " block " << b.block;
        }
    }
}

// Whatever level each block is drawn at, every edge between two triangles
// is shared by exactly two (none ends on another's side, where the ground
// would crack), edges used once lie on the tile's rim or round a hole, and
// the triangles cover the ground once.
TEST(TerrainLevels, LeaveNoCracksWhateverLevelEachBlockTakes) {
    scene::TileData tile = rolling_tile();
    // A hole of two cells in block (2, 3).
    const auto punch = [&](std::uint32_t x, std::uint32_t z) {
        const std::uint32_t bit = x + 128 * z;
        tile.server.holes.bytes[bit / 8] |= static_cast<std::uint8_t>(1u << (bit % 8));
    };
    punch(37, 53);
    punch(38, 53);
    const Levels l = levels_of(tile);
    const auto on_rim = [](const std::array<float, 3>& a, const std::array<float, 3>& b) {
        for (int axis : {0, 2}) {
            for (float edge : {0.0f, 512.0f}) {
                if (a[axis] == edge && b[axis] == edge) return true;
            }
        }
        return false;
    };
    const auto round_hole = [](const std::array<float, 3>& a, const std::array<float, 3>& b) {
        const auto near = [](const std::array<float, 3>& p) { return p[0] >= 148 && p[0] <= 156 && p[2] >= 212 && p[2] <= 216; };
        return near(a) && near(b);
    };
    std::vector<std::array<std::size_t, kBlocks>> patterns{all_at(0), all_at(kTerrainLevels)};
    for (std::size_t seed = 0; seed < 4; ++seed) {
        std::array<std::size_t, kBlocks> level{};
        for (std::size_t b = 0; b < kBlocks; ++b) level[b] = (b * 7 + seed * 3 + b / 8) % (kTerrainLevels + 1);
        patterns.push_back(level);
    }
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        using Point = std::pair<float, float>;
        std::map<std::pair<Point, Point>, int> edges;
        double area = 0;
        for (const auto& t : triangles_at(l, patterns[p])) {
            const auto a = position(l.mesh, t[0]), b = position(l.mesh, t[1]), c = position(l.mesh, t[2]);
            area += std::abs((b[0] - a[0]) * (c[2] - a[2]) - (c[0] - a[0]) * (b[2] - a[2])) / 2;
            for (const auto& [u, v] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
                Point pu{u[0], u[2]}, pv{v[0], v[2]};
                if (pv < pu) std::swap(pu, pv);
                ++edges[{pu, pv}];
            }
        }
        EXPECT_NEAR(area, 512.0 * 512.0 - 2 * 16, 1e-3) << "pattern " << p;
        for (const auto& [edge, count] : edges) {
            const std::array<float, 3> a{edge.first.first, 0, edge.first.second}, b{edge.second.first, 0, edge.second.second};
            if (count == 1) {
                EXPECT_TRUE(on_rim(a, b) || round_hole(a, b))
                    << "pattern " << p << ": a crack from (" << a[0] << ", " << a[2] << ") to (" << b[0] << ", " << b[2] << ")";
            } else {
                EXPECT_EQ(count, 2) << "pattern " << p;
            }
        }
    }
}

// On rolling ground no level takes more triangles than the nearer ones,
// the first fewer than the full mesh and the last less than a quarter.
TEST(TerrainLevels, FartherLevelsTakeFewerTriangles) {
    const Levels l = levels_of(rolling_tile());
    const std::size_t full = triangles_at(l, all_at(0)).size();
    std::size_t previous = full;
    for (std::size_t k = 1; k <= kTerrainLevels; ++k) {
        const std::size_t n = triangles_at(l, all_at(k)).size();
        EXPECT_LE(n, previous) << "level " << k;
        if (k == 1) {
            EXPECT_LT(n, full);
        }
        previous = n;
    }
    EXPECT_LT(previous, full / 4);
}

// One sample of flat ground changed: the 16 m square round it keeps its
// cells (the sample stays a corner of the triangles) at the levels whose
// tolerance the change exceeds, and becomes part of a fan beyond.
TEST(TerrainLevels, KeepCellsWhereAFanWouldChangeWhatTheGroundShows) {
    struct Case {
        const char* name;
        void (*change)(scene::TileData&, std::size_t s);
        std::size_t kept_up_to;  // the last level that keeps the cells
    };
    const Case cases[] = {
        {"a bump of 0.15 m", [](scene::TileData& t, std::size_t s) { t.server.heights[s] += 0.15f; }, 2},
        {"a bump of 1 m", [](scene::TileData& t, std::size_t s) { t.server.heights[s] += 1.0f; }, kTerrainLevels},
        {"a tilted normal", [](scene::TileData& t, std::size_t s) { t.client.normals[s] = {7, 127, 0, 0}; }, 2},
        {"more grass cover", [](scene::TileData& t, std::size_t s) { t.client.ground_cover[s].amount = 60; }, kTerrainLevels},
        {"another layer weight", [](scene::TileData& t, std::size_t) {
             t.client.chunks[8 * 16 + 8].weights[1 * 9 + 1] = {200, 55, 0, 0};
         }, kTerrainLevels},
    };
    // Sample (65, 65): inside chunk (8, 8), one sample from its corner.
    const std::size_t s = sample(65, 65);
    for (const Case& c : cases) {
        scene::TileData tile = std::move(testing::flat_pack({{0, 0}}, 10).tiles[0]);
        for (auto& chunk : tile.client.chunks) {
            chunk.layers = {1, 2, 255, 255};
            for (auto& w : chunk.weights) w = {255, 0, 0, 0};
        }
        c.change(tile, s);
        const Levels l = levels_of(tile);
        // The vertex of that sample in its chunk.
        const std::uint32_t vertex = (8 * 16 + 8) * 81 + 1 * 9 + 1;
        for (std::size_t k = 1; k <= kTerrainLevels; ++k) {
            const auto tris = triangles_at(l, all_at(k));
            const bool used = std::ranges::any_of(tris, [&](const auto& t) { return std::ranges::find(t, vertex) != t.end(); });
            EXPECT_EQ(used, k <= c.kept_up_to) << c.name << ", level " << k;
        }
    }
}

TEST(TerrainLevels, ABlockTakesTheLevelOfItsDistance) {
    const std::pair<float, std::size_t> cases[] = {{0, 0}, {99.9f, 0}, {100, 1}, {250, 2}, {399, 2}, {400, 3}, {799, 3},
                                                   {800, 4}, {5000, 4}};
    for (const auto& [distance, level] : cases) EXPECT_EQ(terrain_level(distance), level) << distance;
}

// A draw takes each visible block at the level of its box's distance from
// the camera, from the full mesh's list near and the coarser list beyond,
// the full list's runs first.
TEST(TerrainLevels, ADrawTakesEachBlockAtTheLevelOfItsDistance) {
    const Levels l = levels_of(rolling_tile());
    camera::Camera cam;
    cam.position = {2, 40, 2};
    cam.yaw = 0.785;
    cam.pitch = -0.1;
    cam.fov_y = 1.0f;
    cam.near = 0.25f;
    const camera::Frustum seen(cam.view_projection(16.0f / 9.0f));
    const std::array<float, 3> origin{-2, -40, -2};
    const std::vector<TerrainRun> runs = visible_runs(l.blocks, seen, origin, true);
    std::size_t last_level = 0;
    std::array<bool, kTerrainLevels + 1> levels_seen{};
    for (const TerrainRun& run : runs) {
        EXPECT_GE(run.level, last_level) << "level by level";
        last_level = run.level;
        levels_seen[run.level] = true;
    }
    for (const TerrainBlock& b : l.blocks) {
        const IndexRange own = IndexRange{b.first, b.first + b.count};
        float gaps = 0;
        for (int a = 0; a < 3; ++a) {
            const float low = origin[a] + b.box[a], high = origin[a] + b.box[3 + a];
            const float gap = std::max({low, -high, 0.0f});
            gaps += gap * gap;
        }
        const std::size_t expected = terrain_level(std::sqrt(gaps));
        for (const TerrainRun& run : runs) {
            for (std::size_t k = 0; k <= kTerrainLevels; ++k) {
                const IndexRange range = k == 0 ? own : b.levels[k - 1];
                if (run.level == k && range.first >= run.range.first && range.second <= run.range.second) {
                    EXPECT_EQ(k, expected) << "block " << b.block;
                }
            }
        }
    }
    // From a corner of the tile looking across it, near and far blocks are seen.
    EXPECT_TRUE(levels_seen[0]);
    EXPECT_TRUE(levels_seen[3]);
}

// What a tile's terrain blocks leave out of the terrain shader: the grass
// cover and the litter wherever no vertex a block draws holds any (a litter
// colour without an amount mixes nothing in), the tile's own value where no
// vertex of the mesh does; the choice between layers wherever each triangle
// has one layer of any weight at most, by one weight at its three vertices,
// which the tile's value never leaves out. A sample on a block's edge is a
// vertex of both.
TEST(TerrainUnusedParts, FollowWhatEachBlocksVerticesHold) {
    using namespace world_part;
    constexpr std::uint32_t kAmounts = kGrassTint | kGroundLitter;
    constexpr std::uint32_t kEvery = kAmounts | kLayerChoice;
    // Chunk (8, 8), one sample from its corner: sample (65, 65), in block 36.
    constexpr std::size_t kChunk = 8 * 16 + 8;
    constexpr std::size_t kInChunk = 1 * 9 + 1;
    struct Case {
        const char* name;
        std::size_t column, row;  // of the one sample changed
        std::uint8_t grass;
        std::uint16_t tint;  // litter amount, colour in the high byte
        void (*change)(scene::TileData&);
        std::uint32_t needed;  // by the blocks round the sample
        std::vector<std::uint32_t> blocks;  // that hold the sample
    };
    const auto same = [](scene::TileData&) {};
    const Case cases[] = {
        {"nothing anywhere", 65, 65, 0, 0, same, 0, {}},
        {"grass at one sample", 65, 65, 30, 0, same, kGrassTint, {36}},
        {"litter at one sample", 65, 65, 0, 9, same, kGroundLitter, {36}},
        {"a litter colour without litter", 65, 65, 0, 0x2a00, same, 0, {}},
        {"both on a block's edge", 64, 65, 1, 1, same, kAmounts, {35, 36}},
        {"grass at the tile's last corner", 128, 128, 200, 0, same, kGrassTint, {63}},
        {"a second layer's weight", 65, 65, 0, 0,
         [](scene::TileData& t) { t.client.chunks[kChunk].weights[kInChunk] = {200, 55, 0, 0}; }, kLayerChoice, {36}},
        {"the one layer's weight changing", 65, 65, 0, 0,
         [](scene::TileData& t) { t.client.chunks[kChunk].weights[kInChunk] = {254, 0, 0, 0}; }, kLayerChoice, {36}},
        {"two layers of even weights", 65, 65, 0, 0,
         [](scene::TileData& t) { std::ranges::fill(t.client.chunks[kChunk].weights, std::array<std::uint8_t, 4>{128, 127, 0, 0}); }, kLayerChoice, {36}},
        {"a weight where no layer lies", 65, 65, 0, 0,
         [](scene::TileData& t) { t.client.chunks[kChunk].weights[kInChunk] = {255, 0, 0, 90}; }, 0, {}},
        {"a second layer of no weight", 65, 65, 0, 0, [](scene::TileData& t) { t.client.chunks[kChunk].layers[3] = 4; },
         0, {}},
        {"no layer", 65, 65, 0, 0, [](scene::TileData& t) { t.client.chunks[kChunk].layers = {255, 255, 255, 255}; }, 0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scene::TileData tile = std::move(testing::flat_pack({{0, 0}}, 10).tiles[0]);
        for (auto& chunk : tile.client.chunks) {
            chunk.layers = {1, 2, 255, 255};
            for (auto& w : chunk.weights) w = {255, 0, 0, 0};
        }
        c.change(tile);
        tile.client.ground_cover[sample(c.column, c.row)].amount = c.grass;
        std::vector<std::uint16_t> tint(kSide * kSide, 0);
        tint[sample(c.column, c.row)] = c.tint;
        scene::MeshBytes mesh = scene::terrain_mesh(tile, scene::TerrainTint(tint));
        std::vector<TerrainBlock> blocks = block_terrain(mesh.vertices, scene::kTerrainVertexBytes, mesh.indices);
        const std::vector<std::uint32_t> levels = terrain_levels(mesh.vertices, tile.server.holes, blocks);
        ASSERT_EQ(blocks.size(), kBlocks);
        EXPECT_EQ(terrain_unused_parts(mesh.vertices, mesh.indices, levels, blocks), kAmounts & ~c.needed);
        for (const TerrainBlock& b : blocks) {
            const bool holds = std::ranges::find(c.blocks, b.block) != c.blocks.end();
            EXPECT_EQ(b.unused_parts, holds ? kEvery & ~c.needed : kEvery) << "block " << b.block;
        }
    }
}

// A block whose lists reach past their ends is drawn as needing every part.
TEST(TerrainUnusedParts, ListsPastTheirEndsNeedEveryPart) {
    scene::MeshBytes mesh = scene::terrain_mesh(std::move(testing::flat_pack({{0, 0}}, 10).tiles[0]), scene::TerrainTint{});
    std::vector<TerrainBlock> blocks = block_terrain(mesh.vertices, scene::kTerrainVertexBytes, mesh.indices);
    ASSERT_GE(blocks.size(), 3u);
    std::vector<std::uint32_t> levels = {0, 1, 2, 3, 4, 5};
    std::vector<std::uint32_t> indices = mesh.indices;
    indices[blocks[0].first] = scene::kTerrainVertices;  // one past the last vertex
    blocks[1].levels[2] = {3, 7};                        // one past the level list
    blocks[2].count = static_cast<std::uint32_t>(indices.size());  // past the full list
    EXPECT_EQ(terrain_unused_parts(mesh.vertices, indices, levels, blocks), world_part::kGrassTint | world_part::kGroundLitter);
    for (std::size_t b = 0; b < 3; ++b) EXPECT_EQ(blocks[b].unused_parts, 0u) << "block " << b;
    EXPECT_NE(blocks[3].unused_parts, 0u);
}

}  // namespace
}  // namespace qm_render::gpu
