// The steep-ground slide, the blocked-slide test, overlap depth and the
// standing test.
#include <cmath>

#include <gtest/gtest.h>

#include "qm_formats/testing/continent.hpp"
#include "qm_formats/testing/tile.hpp"
#include "qm_move/testing/scenes.hpp"

namespace qm_move {
namespace {

namespace ft = qm_formats::testing;

// Flat at 0 up to x = 40, then a bank rising 1.5 per metre (steeper than walkable).
World bank_world(std::vector<qm_formats::tile::Prism> prisms = {}) {
    auto t = testing::shaped_tile(0, 0, [](float x, float) { return x <= 40 ? 0.0f : (x - 40) * 1.5f; });
    t.prisms = std::move(prisms);
    return testing::world_of({t});
}

TEST(SlideSteepTerrain, WithoutSteepTerrainReachesTheTarget) {
    const World w = bank_world();
    Position to{20.3f, 7, 10.2f};
    const TerrainSample s = w.slide_steep_terrain({20, 0, 10}, to, testing::person());
    EXPECT_EQ(to.x, 20.3f);
    EXPECT_EQ(to.z, 10.2f);
    EXPECT_EQ(to.y, 0.0f);
    EXPECT_TRUE(s.found);
}

TEST(SlideSteepTerrain, StopsAtTheBankAndSlidesAlongIt) {
    const World w = bank_world();
    Position to{40.3f, 0, 10.2f};
    const TerrainSample s = w.slide_steep_terrain({39.9f, 0, 10}, to, testing::person());
    // On the last float of walkable ground before the bank, moved on along it.
    EXPECT_EQ(to.x, std::nextafter(40.0f, 0.0f));
    EXPECT_NEAR(to.z, 10.2f, 1e-5f);
    EXPECT_EQ(to.y, 0.0f);
    EXPECT_TRUE(s.found);
    EXPECT_EQ(s.slope, 1.0f);
}

TEST(SlideSteepTerrain, AMoveAlongTheBankContinuesPastIt) {
    const World w = bank_world();
    Position to{std::nextafter(40.0f, 0.0f), 0, 30};
    w.slide_steep_terrain({std::nextafter(40.0f, 0.0f), 0, 29.7f}, to, testing::person());
    EXPECT_EQ(to.z, 30.0f);
    EXPECT_EQ(to.x, std::nextafter(40.0f, 0.0f));
}

TEST(SlideSteepTerrain, AStartInsideTheBankEndsTheMotionWhereItIs) {
    // The feet 3 m under the bank's surface: every step from there would be
    // of length zero, for ever. The motion ends and nothing is reached.
    const World w = bank_world();
    Position to{42.3f, 0, 10.2f};
    w.slide_steep_terrain({42, 0, 10}, to, testing::person());
    EXPECT_EQ(to.x, 42.0f);
    EXPECT_EQ(to.z, 10.0f);
    EXPECT_EQ(to.y, 0.0f);
}

TEST(SlideBlocked, FollowsTheSlopeAndTheSnap) {
    const World w = bank_world();
    const float x = 42;
    const float y = w.terrain_sample(x, 10).height;
    const TerrainSample sample = w.terrain_sample(x, 10);
    Parameters body = testing::person();
    EXPECT_FALSE(w.slide_blocked({x, y, 10}, sample, body, 1.0f / 32));  // free to slide downhill
    EXPECT_EQ(body.step_height, 0.0f);
    EXPECT_EQ(body.steep_step_height, 0.0f);
    body = testing::person();
    EXPECT_FALSE(w.slide_blocked({x, y + 0.31f, 10}, sample, body, 1.0f / 32));  // above the snap: falling
    body = testing::person();
    body.gravity = 0;  // nothing pulls it down: it stands
    EXPECT_TRUE(w.slide_blocked({x, y, 10}, sample, body, 1.0f / 32));
    body = testing::person();
    body.min_ground_normal = sample.slope;  // exactly walkable: not steep
    EXPECT_FALSE(w.slide_blocked({x, y, 10}, sample, body, 1.0f / 32));
}

TEST(SlideBlocked, AWallDownhillBlocksTheSlide) {
    // A box whose +x side touches the body's circle on the downhill side.
    const World w = bank_world({ft::box_prism(1, {40.6f, 10}, 1, -1, 20)});
    const float x = 42;
    const TerrainSample sample = w.terrain_sample(x, 10);
    Parameters body = testing::person();
    EXPECT_TRUE(w.slide_blocked({x, sample.height, 10}, sample, body, 1.0f / 32));
}

TEST(Penetration, IsTheDeepestWallOverlap) {
    const World w = bank_world({ft::box_prism(1, {10, 10}, 1, -1, 3)});
    EXPECT_NEAR(w.penetration({11.15f, 0, 10}, testing::person()), 0.25f, 1e-5f);
    EXPECT_EQ(w.penetration({11.5f, 0, 10}, testing::person()), 0.0f);
    EXPECT_EQ(w.penetration({11.15f, 2.7f, 10}, testing::person()), 0.0f);  // the top is within the step
}

TEST(BlockedAt, GroundAboveTheStepSteepGroundAboveTheFeetOrASolid) {
    const World w = bank_world({ft::box_prism(1, {10, 10}, 1, -1, 3)});
    const Parameters body = testing::person();
    EXPECT_FALSE(w.blocked_at({20, 0, 10}, body));
    EXPECT_TRUE(w.blocked_at({20, -0.6f, 10}, body));  // flat ground 0.6 above the feet
    EXPECT_FALSE(w.blocked_at({20, -0.4f, 10}, body));
    const float bank = w.terrain_sample(42, 10).height;
    EXPECT_TRUE(w.blocked_at({42, bank - 0.02f, 10}, body));  // steep and above the feet
    EXPECT_FALSE(w.blocked_at({42, bank, 10}, body));
    EXPECT_TRUE(w.blocked_at({10, 0, 10}, body));
}

}  // namespace
}  // namespace qm_move
