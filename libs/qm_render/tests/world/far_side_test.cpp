// The terrain's shadow drawn from its triangles that face away from the
// light: the same picture as from all of them, on ground with a steep ridge
// that throws a long shadow when the sun is low. And the terrain drawn
// without its faces turned away from the camera where none can be seen:
// the same picture as with them.
#include <gtest/gtest.h>

#include <cmath>

#include "gpu/encode.hpp"
#include "world_fixture.hpp"

namespace qm_render::gpu {
namespace {

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
constexpr std::size_t kSide = 129;  // samples a side, 4 m apart

// The sample pack with a ridge 30 m high and 16 m wide on the centre tile,
// running north to south at x 300..316 from z 200 to 440, its sides as steep
// as the 4 m samples allow.
scene::Pack ridge_pack() {
    scene::Pack pack = testing::sample_pack();
    for (scene::TileData& tile : pack.tiles) {
        if (tile.x != 0 || tile.z != 0) continue;
        auto& heights = tile.server.heights;
        for (std::size_t r = 50; r <= 110; ++r) {
            for (std::size_t c = 75; c <= 79; ++c) heights[c + kSide * r] += 30.0f;
        }
        for (std::size_t r = 48; r <= 112; ++r) {
            for (std::size_t c = 73; c <= 81; ++c) {
                const auto h = [&](std::size_t cc, std::size_t rr) { return double{heights[cc + kSide * rr]}; };
                const double dx = (h(c + 1, r) - h(c - 1, r)) / 8, dz = (h(c, r + 1) - h(c, r - 1)) / 8;
                const double length = std::sqrt(dx * dx + 1 + dz * dz);
                tile.client.normals[c + kSide * r] = {static_cast<std::int8_t>(std::lround(-dx / length * 127)),
                                                      static_cast<std::int8_t>(std::lround(127 / length)),
                                                      static_cast<std::int8_t>(std::lround(-dz / length * 127)), 0};
            }
        }
    }
    return pack;
}

class TerrainShadowFarSide : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gpu_ = testing::world_gpu(kWidth, kHeight);
        if (!gpu_ || !gpu_->renderer) return;
        auto world = gpu_->renderer->tile_uploader().build(ridge_pack(), false, 0);
        ASSERT_TRUE(world) << world.error();
        testing::install_whole(*gpu_->renderer, std::move(*world));
    }
    static void TearDownTestSuite() { gpu_.reset(); }
    void SetUp() override { ASSERT_TRUE(gpu_ && gpu_->renderer && gpu_->renderer->has_world()); }

    static Renderer& renderer() { return *gpu_->renderer; }
    static float ground(double x, double z) { return *renderer().state().world->pack->ground(x, z); }

    // The record's second frame (the first may still build far forest chunks).
    static RgbaImage shot(const DrawRecord& record, bool far_side, std::uint32_t parts = frame_part::kAll) {
        Renderer::State& s = renderer().state();
        s.far_side_terrain_shadows = far_side;
        s.frame_parts = parts;
        (void)testing::render(renderer(), record);
        RgbaImage image = testing::render(renderer(), record);
        s.far_side_terrain_shadows = true;
        s.frame_parts = frame_part::kAll;
        return image;
    }

    static inline std::unique_ptr<testing::WorldGpu> gpu_;
};

TEST_F(TerrainShadowFarSide, CastsWhatTheWholeGroundCasts) {
    struct Moment {
        const char* what;
        const char* name;  // of the pictures left behind
        std::array<double, 3> eye;  // height above the ground
        double yaw, pitch, hour;
        double shadowed_share;  // at least this share of the picture lies in the ridge's shadow
    };
    const Moment moments[] = {
        {"low sun, the ridge's long shadow from above", "ridge_shadow", {330, 70, 320}, 0, -1.2, 8.6, 0.05},
        {"low sun, along the ridge", "along_ridge", {340, 8, 180}, 1.5708, -0.1, 8.6, 0.05},
        {"late in the day", "late", {330, 70, 320}, 0, -1.2, 8.2, 0.0},
        {"noon", "noon", {330, 40, 260}, 1.5708, -0.4, 6, 0.0},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.what);
        const DrawRecord record = testing::record_at({m.eye[0], ground(m.eye[0], m.eye[2]) + m.eye[1], m.eye[2]}, m.yaw,
                                                     m.pitch, testing::equinox_day_at(m.hour));
        const RgbaImage whole = shot(record, false);
        const RgbaImage far_side = shot(record, true);
        ASSERT_EQ(whole.pixels.size(), std::size_t{kWidth} * kHeight * 4);
        // The same picture. A busy machine has been seen to leave a few
        // pixels apart along the ridge's grazing edge, about one run in
        // sixteen, for a cause not yet found; a shadow cast wrong differs by
        // thousands.
        EXPECT_LE(testing::differing_pixels(whole, far_side), 16u);
        (void)write_png(testing::output_folder("far_side") / (std::string(m.name) + ".png"), far_side);
        if (m.shadowed_share > 0) {
            // The shadow is there to be compared: with the cascades left
            // empty a good part of the picture is lighter. A frame from high
            // above, looking up, clears them and draws nothing into them; the
            // frame at the ridge then leaves them as they are.
            const DrawRecord above = testing::record_at({m.eye[0], ground(m.eye[0], m.eye[2]) + 3000.0, m.eye[2]},
                                                        m.yaw, 1.2, testing::equinox_day_at(m.hour));
            (void)testing::render(renderer(), above);
            const RgbaImage unshadowed = shot(record, true, frame_part::kAll & ~frame_part::kShadows);
            (void)write_png(testing::output_folder("far_side") / (std::string(m.name) + "_unshadowed.png"), unshadowed);
            EXPECT_GT(static_cast<double>(testing::differing_pixels(far_side, unshadowed)),
                      m.shadowed_share * std::size_t{kWidth} * kHeight);
        }
    }
}

// The same ground drawn from its faces turned toward the camera alone
// (the far slopes of the ridge left out) and from both sides.
class FrontFacedTerrain : public TerrainShadowFarSide {
protected:
    static RgbaImage sides_shot(const DrawRecord& record, bool front_faced) {
        Renderer::State& s = renderer().state();
        s.front_faced_terrain = front_faced;
        (void)testing::render(renderer(), record);
        RgbaImage image = testing::render(renderer(), record);
        s.front_faced_terrain = true;
        return image;
    }
};

TEST_F(FrontFacedTerrain, LeavesOutOnlyFacesThatCannotBeSeen) {
    struct View {
        const char* what;
        const char* name;
        std::array<double, 3> eye;  // height above the ground
        double yaw, pitch;
        bool both_sides;  // the frame must draw the faces turned away too
    };
    const View views[] = {
        {"from above the ridge", "above", {330, 70, 320}, 0, -1.2, false},
        {"along the ridge, low", "along", {340, 8, 180}, 1.5708, -0.1, false},
        {"across the ridge one way", "across_east", {250, 6, 320}, 0, -0.05, false},
        {"across the ridge the other way", "across_west", {370, 6, 320}, 3.1416, -0.05, false},
        {"from under the ground", "under", {250, -4, 320}, 0, 0.3, true},
    };
    Renderer::State& s = renderer().state();
    for (const View& v : views) {
        SCOPED_TRACE(v.what);
        const DrawRecord record = testing::record_at({v.eye[0], ground(v.eye[0], v.eye[2]) + v.eye[1], v.eye[2]}, v.yaw,
                                                     v.pitch, testing::equinox_day_at(10));
        auto plan = plan_frame(s, record);
        ASSERT_TRUE(plan) << plan.error().text;
        EXPECT_EQ(plan->terrain_both_sides, v.both_sides);
        const RgbaImage both = sides_shot(record, false);
        const RgbaImage front = sides_shot(record, true);
        ASSERT_EQ(front.pixels.size(), std::size_t{kWidth} * kHeight * 4);
        // A few samples along far silhouettes may fall through the seams
        // between sub-pixel triangles onto a face turned away; a face seen
        // that is not drawn differs by hundreds.
        EXPECT_LE(testing::differing_pixels(both, front), 8u);
        (void)write_png(testing::output_folder("front_faced") / (std::string(v.name) + ".png"), front);
    }
}

// A hole in a tile in view: through it the ground's underside can be seen,
// so the frame draws both sides.
TEST(FrontFacedTerrainHoles, AHoleInViewDrawsBothSides) {
    auto gpu = testing::world_gpu(kWidth, kHeight);
    ASSERT_TRUE(gpu && gpu->renderer);
    scene::Pack pack = testing::sample_pack();
    for (scene::TileData& tile : pack.tiles) {
        if (tile.x == 0 && tile.z == 0) tile.server.holes.bytes[1000] = 0x10;
    }
    auto world = gpu->renderer->tile_uploader().build(std::move(pack), false, 0);
    ASSERT_TRUE(world) << world.error();
    testing::install_whole(*gpu->renderer, std::move(*world));
    const double x = 200, z = 200;
    const float ground = *gpu->renderer->state().world->pack->ground(x, z);
    const DrawRecord record = testing::record_at({x, ground + 30.0, z}, 0, -0.6, testing::equinox_day_at(10));
    auto plan = plan_frame(gpu->renderer->state(), record);
    ASSERT_TRUE(plan) << plan.error().text;
    EXPECT_TRUE(plan->terrain_both_sides);
}

}  // namespace
}  // namespace qm_render::gpu
