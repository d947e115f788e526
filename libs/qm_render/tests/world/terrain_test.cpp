// Terrain preparation: the snow shelter of a tile (hollows, walls, crowns),
// its packing into the terrain vertices, and which tile the frames rebuild
// after a season or forest change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "../gpu_fixture.hpp"
#include "cpu_world.hpp"
#include "gpu/passes.hpp"
#include "gpu/prepare.hpp"
#include "gpu/terrain.hpp"
#include "gpu/terrain_job.hpp"
#include "qm_formats/testing/foliage.hpp"

namespace qm_render::gpu {
namespace {

constexpr std::size_t kSide = 129;
constexpr float kGround = 10;

std::size_t sample(std::size_t c, std::size_t r) { return c + kSide * r; }

scene::TileData flat_tile(std::int32_t x, std::int32_t z) { return std::move(testing::flat_pack({{x, z}}, kGround).tiles[0]); }

// A vertical face in the plane x = `x`, from z0 to z1 and y0 to y1 (tile metres).
qm_formats::client::StaticPart wall(float x, float z0, float z1, float y0, float y1) {
    qm_formats::client::StaticPart part;
    const std::array<std::int8_t, 4> side{127, 0, 0, 0};
    part.vertices = {{{x, y0, z0}, side, {}, {}}, {{x, y1, z0}, side, {}, {}}, {{x, y0, z1}, side, {}, {}}};
    part.indices = {0, 1, 2};
    return part;
}

// A tile's terrain in 64 m blocks: the same triangles, each block's in one
// run in their old order, and each block's box holding its vertices.
TEST(TerrainBlocks, ReorderTheTrianglesByBlockAndBoxThem) {
    scene::MeshBytes mesh = scene::terrain_mesh(flat_tile(0, 0), scene::TerrainTint{});
    std::vector<std::array<std::uint32_t, 3>> before;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) before.push_back({mesh.indices[t], mesh.indices[t + 1], mesh.indices[t + 2]});
    const std::vector<TerrainBlock> blocks = block_terrain(mesh.vertices, scene::kTerrainVertexBytes, mesh.indices);
    ASSERT_EQ(blocks.size(), kTerrainBlocksPerSide * kTerrainBlocksPerSide);
    std::vector<std::array<std::uint32_t, 3>> after;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) after.push_back({mesh.indices[t], mesh.indices[t + 1], mesh.indices[t + 2]});
    ASSERT_EQ(after.size(), before.size());
    std::uint32_t next = 0;
    for (const TerrainBlock& b : blocks) {
        EXPECT_EQ(b.first, next);
        next = b.first + b.count;
        EXPECT_GE(b.box[1], kGround - 1.01f);
        EXPECT_LE(b.box[4], kGround + 3.01f);
        for (std::uint32_t i = b.first; i < b.first + b.count; ++i) {
            float p[3];
            std::memcpy(p, mesh.vertices.data() + std::size_t{mesh.indices[i]} * scene::kTerrainVertexBytes, sizeof p);
            for (int a = 0; a < 3; ++a) {
                EXPECT_GE(p[a], b.box[a]);
                EXPECT_LE(p[a], b.box[3 + a]);
            }
        }
        EXPECT_LE(b.box[3] - b.box[0], kTerrainBlockMetres + 0.01f);
    }
    EXPECT_EQ(next, mesh.indices.size());
    // Within a block the triangles keep their order.
    std::map<std::array<std::uint32_t, 3>, std::size_t> was_at;
    for (std::size_t t = 0; t < before.size(); ++t) was_at.emplace(before[t], t);
    std::vector<std::size_t> old_position;
    for (const auto& tri : after) old_position.push_back(was_at.at(tri));
    for (const TerrainBlock& b : blocks) {
        for (std::uint32_t t = b.first / 3 + 1; t < (b.first + b.count) / 3; ++t) EXPECT_LT(old_position[t - 1], old_position[t]);
    }
    std::ranges::sort(before);
    std::ranges::sort(after);
    EXPECT_EQ(before, after);
}

// 12 m above the tile's first corner, looking along +x and a little down,
// and the tile's origin relative to that camera.
camera::Frustum corner_view() {
    camera::Camera cam;
    cam.position = {2, kGround + 12, 40};
    cam.yaw = 0;
    cam.pitch = -0.3;
    cam.fov_y = 1.0f;
    cam.near = 0.25f;
    return camera::Frustum(cam.view_projection(16.0f / 9.0f));
}
constexpr std::array<float, 3> kCornerOrigin{-2, -(kGround + 12), -40};

// Only the blocks the view sees are drawn, neighbouring runs as one draw.
TEST(TerrainBlocks, ADrawLeavesOutTheBlocksTheViewDoesNotSee) {
    scene::MeshBytes mesh = scene::terrain_mesh(flat_tile(0, 0), scene::TerrainTint{});
    const std::vector<TerrainBlock> blocks = block_terrain(mesh.vertices, scene::kTerrainVertexBytes, mesh.indices);
    const camera::Frustum seen = corner_view();
    const std::array<float, 3> origin = kCornerOrigin;
    const std::vector<TerrainRun> runs = visible_runs(blocks, seen, origin, false);
    ASSERT_FALSE(runs.empty());
    std::uint32_t drawn = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].level, 0u);
        drawn += runs[i].range.second - runs[i].range.first;
        if (i > 0) {
            EXPECT_LT(runs[i - 1].range.second, runs[i].range.first) << "touching runs are merged";
        }
    }
    EXPECT_LT(drawn, mesh.indices.size() * 3 / 4);
    // The block ahead (x 64..128, z 0..64) is drawn, the far corner's beside
    // and behind the view is not.
    const auto drawn_block = [&](std::size_t bx, std::size_t bz) {
        for (const TerrainBlock& b : blocks) {
            if (b.box[0] < 64 * bx + 1 && b.box[3] > 64 * bx + 63 && b.box[2] < 64 * bz + 1 && b.box[5] > 64 * bz + 63) {
                return std::ranges::any_of(
                    runs, [&](const TerrainRun& r) { return r.range.first <= b.first && b.first < r.range.second; });
            }
        }
        return false;
    };
    EXPECT_TRUE(drawn_block(1, 0));
    EXPECT_FALSE(drawn_block(0, 7));
}

// Runs join only blocks whose boxes leave out the same parts, in the order
// the blocks are drawn without parts.
TEST(TerrainBlocks, ARunJoinsOnlyBlocksThatLeaveOutTheSameParts) {
    scene::MeshBytes mesh = scene::terrain_mesh(flat_tile(0, 0), scene::TerrainTint{});
    const std::vector<TerrainBlock> blocks = block_terrain(mesh.vertices, scene::kTerrainVertexBytes, mesh.indices);
    const camera::Frustum seen = corner_view();
    const std::array<float, 3> origin = kCornerOrigin;
    // Blocks from 100 m ahead of the camera leave out one part.
    const auto parts = [](const DrawBox& box) { return box.low[0] >= 100.0f ? 1u : 0u; };
    const std::vector<TerrainRun> plain = visible_runs(blocks, seen, origin, false);
    const std::vector<TerrainRun> runs = visible_runs(blocks, seen, origin, false, parts);
    const auto indices = [](const std::vector<TerrainRun>& list) {
        std::vector<std::uint32_t> out;
        for (const TerrainRun& r : list) {
            for (std::uint32_t i = r.range.first; i < r.range.second; ++i) out.push_back(i);
        }
        return out;
    };
    EXPECT_EQ(indices(runs), indices(plain));
    EXPECT_GT(runs.size(), plain.size());
    std::set<std::uint32_t> seen_parts;
    for (const TerrainRun& r : runs) {
        seen_parts.insert(r.parts_left_out);
        for (const TerrainBlock& b : blocks) {
            if (b.first < r.range.first || b.first >= r.range.second) continue;
            const DrawBox box{{origin[0] + b.box[0], origin[1] + b.box[1], origin[2] + b.box[2]},
                              {origin[0] + b.box[3], origin[1] + b.box[4], origin[2] + b.box[5]}};
            EXPECT_EQ(r.parts_left_out, parts(box)) << "block " << b.block;
        }
    }
    EXPECT_EQ(seen_parts, (std::set<std::uint32_t>{0, 1}));
    for (const TerrainRun& r : plain) EXPECT_EQ(r.parts_left_out, 0u);
}

TEST(SnowShelter, HollowsDeeperThanTheirSurroundingsHoldSnow) {
    const std::pair<float, float> cases[] = {{0.0f, 0.0f}, {1.0f, 0.5f}, {2.0f, 1.0f}, {3.0f, 1.0f}, {-1.0f, 0.0f}};
    for (const auto& [depth, hollow] : cases) {
        std::vector<scene::TileData> tiles{flat_tile(0, 0)};
        tiles[0].server.heights[sample(64, 64)] = kGround - depth;
        const ShelterGrid grid = snow_shelter(tiles, 0, {}, {}, 0);
        EXPECT_FLOAT_EQ(grid[sample(64, 64)][1], hollow) << depth;
        EXPECT_EQ(grid[sample(64, 64)][0], 0.0f);
        EXPECT_EQ(grid[sample(64, 64)][2], 0.0f);
    }
}

TEST(SnowShelter, AtTheEdgeTheNeighbourTileOrTheTileItselfIsRead) {
    // A tile alone reads its own edge heights beyond its west border.
    std::vector<scene::TileData> alone{flat_tile(0, 0)};
    EXPECT_EQ(snow_shelter(alone, 0, {}, {}, 0)[sample(0, 64)][1], 0.0f);
    // A loaded west neighbour that stands 4 m higher two samples away.
    std::vector<scene::TileData> pair{flat_tile(-1, 0), flat_tile(0, 0)};
    pair[0].server.heights[sample(126, 64)] = kGround + 4;
    EXPECT_FLOAT_EQ(snow_shelter(pair, 1, {}, {}, 0)[sample(0, 64)][1], 0.5f);
}

TEST(SnowShelter, SnowDriftsAgainstWallsThatReachTheGround) {
    std::vector<scene::TileData> tiles{flat_tile(0, 0)};
    // 2 m east of sample (64, 64) at x = 256, reaching from below the ground up.
    tiles[0].client.parts = {wall(258, 250, 262, kGround - 0.5f, kGround + 2)};
    EXPECT_FLOAT_EQ(snow_shelter(tiles, 0, {}, {}, 0)[sample(64, 64)][0], 0.5f);
    // The same wall hanging a metre above the ground gives no drift.
    tiles[0].client.parts = {wall(258, 250, 262, kGround + 1, kGround + 3)};
    EXPECT_EQ(snow_shelter(tiles, 0, {}, {}, 0)[sample(64, 64)][0], 0.0f);
    // A moving part shelters nothing.
    tiles[0].client.parts = {wall(258, 250, 262, kGround - 0.5f, kGround + 2)};
    tiles[0].client.parts[0].links = {7, 0};
    EXPECT_EQ(snow_shelter(tiles, 0, {}, {}, 0)[sample(64, 64)][0], 0.0f);
}

TEST(SnowShelter, CrownsThinTheSnowByTheirLeaves) {
    std::vector<scene::TileData> tiles{flat_tile(0, 0)};
    litter::SpeciesMap species;
    auto s = qm_formats::testing::minimal_species(3, 0);
    s.variants = {qm_formats::foliage::Variant{{qm_formats::foliage::CanopyShape{{0, 4, 0}, {10, 2}}}}};  // reach 10 m
    s.value = 255u | 100u << 8;  // full leaves in spring, 100 in summer
    species[3] = s;
    const auto tree_at = [](float x, float z) {
        scene::Plant p;
        p.x = x;
        p.z = z;
        p.y = kGround;
        p.species = 3;
        p.stage = 4;
        return litter::TreeSource{0, p};
    };
    const std::pair<float, float> cases[] = {{5, 1.0f}, {9, 0.1f / 0.35f}, {10, 0.0f}};
    for (const auto& [distance, canopy] : cases) {
        const std::vector trees{tree_at(256, 256 + distance)};
        EXPECT_NEAR(snow_shelter(tiles, 0, trees, species, 0)[sample(64, 64)][2], canopy, 1e-5f) << distance;
    }
    const std::vector trees{tree_at(256, 261)};
    EXPECT_NEAR(snow_shelter(tiles, 0, trees, species, 1)[sample(64, 64)][2], 100.0f / 255.0f, 1e-5f);
    // A tree of stage 6 (a stump) shelters nothing.
    std::vector stump{tree_at(256, 261)};
    stump[0].second.stage = 6;
    EXPECT_EQ(snow_shelter(tiles, 0, stump, species, 0)[sample(64, 64)][2], 0.0f);
}

TEST(SnowShelter, PacksIntoTheFourthExtraByteOfEachVertex) {
    scene::MeshBytes mesh;
    mesh.vertices.resize(2 * scene::kTerrainVertexBytes, 0);
    const float at[2][2] = {{256, 256}, {8, 0}};
    for (int v = 0; v < 2; ++v) {
        std::memcpy(mesh.vertices.data() + v * scene::kTerrainVertexBytes, &at[v][0], 4);
        std::memcpy(mesh.vertices.data() + v * scene::kTerrainVertexBytes + 8, &at[v][1], 4);
    }
    ShelterGrid grid(kSide * kSide, {0, 0, 0});
    grid[sample(64, 64)] = {1.0f, 1.0f / 3.0f, 0.29f};
    grid[sample(2, 0)] = {0.5f, 1.0f, 1.0f};
    pack_shelter(mesh, grid);
    EXPECT_EQ(mesh.vertices[27], 7 | 1 << 3 | 2 << 5);
    EXPECT_EQ(mesh.vertices[scene::kTerrainVertexBytes + 27], 4 | 3 << 3 | 7 << 5);  // 3.5 rounds away from zero
}

// Which tile the frames rebuild, on a world of 4 x 4 flat tiles whose
// litter is up to date for season 0.
class TerrainRebuild : public gpu::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        std::vector<std::pair<std::int32_t, std::int32_t>> keys;
        for (std::int32_t z = 0; z < 4; ++z) {
            for (std::int32_t x = 0; x < 4; ++x) keys.emplace_back(x, z);
        }
        world_ = testing::cpu_world(testing::flat_pack(keys));
        world_->litter_tiles.resize(16);
        world_->litter_season = 0;
        world_->terrain_worker = std::make_unique<TerrainWorker>(world_->pack);
    }
    void TearDown() override {
        world_.reset();
        GpuTest::TearDown();
    }

    // One frame with the camera over tile (0, 0); the worker finishes first.
    Counters frame(std::uint8_t season) {
        world_->terrain_worker->wait();
        Counters counters;
        prepare_terrain(*world_, device(), season, {100, 20, 100}, counters, 1e9f);
        return counters;
    }

    std::unique_ptr<LoadedWorld> world_;
};

TEST_F(TerrainRebuild, ASeasonChangeRebuildsOneTileAFrameNearestFirst) {
    frame(1);
    EXPECT_EQ(world_->litter_pending.size(), 15u);
    EXPECT_FALSE(world_->litter_pending.contains(0)) << "the camera's own tile first";
    std::vector<std::size_t> order{0};
    for (int f = 0; f < 15; ++f) {
        const std::set<std::size_t> before = world_->litter_pending;
        const Counters counters = frame(1);
        EXPECT_EQ(counters.terrain_tiles, 1u) << "the previous tile was taken in";
        ASSERT_EQ(before.size(), world_->litter_pending.size() + 1);
        for (std::size_t t : before) {
            if (!world_->litter_pending.contains(t)) order.push_back(t);
        }
    }
    // Nearest first by the tile centres' distance from (100, 100).
    for (std::size_t k = 1; k < order.size(); ++k) {
        const auto centre = [&](std::size_t t) {
            const double x = 512.0 * world_->tiles()[t].x + 256 - 100;
            const double z = 512.0 * world_->tiles()[t].z + 256 - 100;
            return x * x + z * z;
        };
        EXPECT_LE(centre(order[k - 1]), centre(order[k])) << k;
    }
    EXPECT_EQ(frame(1).terrain_tiles, 1u);
    EXPECT_TRUE(world_->terrain_worker->idle());
    for (const TileGpu& tile : world_->tile_gpus) {
        EXPECT_TRUE(tile.terrain_mesh);
        EXPECT_EQ(tile.coarse_ground.size(), 4u);
    }
}

TEST_F(TerrainRebuild, ABurstOfForestChangesSettlesFirst) {
    // A change in one corner touches four tiles: the rebuild starts at once.
    world_->forest_changed = {0};
    frame(0);
    EXPECT_EQ(world_->litter_pending.size(), 3u);
    while (!world_->litter_pending.empty()) frame(0);

    // Changes in two corners touch eight tiles, and in the middle nine more:
    // with ten or more waiting nothing starts until eight quiet frames passed.
    world_->forest_changed = {0, 15, 5};
    frame(0);
    const std::size_t waiting = world_->litter_pending.size();
    ASSERT_GE(waiting, 10u);
    for (int quiet = 1; quiet < 8; ++quiet) {
        frame(0);
        EXPECT_EQ(world_->litter_pending.size(), waiting) << quiet;
    }
    frame(0);
    EXPECT_EQ(world_->litter_pending.size(), waiting - 1);
}

}  // namespace
}  // namespace qm_render::gpu
