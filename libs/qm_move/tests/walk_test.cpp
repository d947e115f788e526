// Walking and falling: the step entry, the ground fast path, the integration
// with its substeps, step-ups, ledges, ceilings and steep ground.
#include <cmath>

#include <gtest/gtest.h>

#include "qm_formats/testing/continent.hpp"
#include "qm_formats/testing/tile.hpp"
#include "qm_move/testing/scenes.hpp"

namespace qm_move {
namespace {

namespace ft = qm_formats::testing;
using testing::standing;
using testing::flat_world;
using testing::walking;

// A tick of 1/32 s and a ground speed of 4 m/s make every walk exact.
StepParameters exact_params(Parameters body = testing::person()) {
    return testing::step_parameters(body, {4, 2, 2, 1.5f, 8}, 1.0f / 32);
}


TEST(Step, AbsentInputKeepsTheStateAndReportsBlocked) {
    const World w = flat_world();
    State s = standing(10, 0, 10);
    s.roll.cooldown_left = 3;
    QuantizedInput absent[4] = {walking(127), walking(-128), walking(0, -128), walking(0)};
    absent[0].pitch = -32'768;
    absent[3].up = -128;
    for (const QuantizedInput& q : absent) {
        const StepResult r = w.step(s, q, exact_params());
        EXPECT_EQ(r.blocked, 1);
        EXPECT_FALSE(r.landing);
        EXPECT_EQ(r.collisions, 0u);
        EXPECT_EQ(r.state.position.x, 10.0f);
        EXPECT_EQ(r.state.roll.cooldown_left, 3);  // the roll does not count down
    }
}

TEST(Step, StraightWalkEndsAtSpeedTimesTicksTimesTickLength) {
    // 240 ticks of 1/32 s at 4 m/s: 30 m, on the fast path and, for a body
    // too wide for it, on the general integration.
    Parameters wide = testing::person();
    wide.radius = 0.6f;
    for (const Parameters& body : {testing::person(), wide}) {
        const World w = flat_world();
        const StepResult r = testing::run(w, standing(100, 0, 100), [](int) { return walking(127); }, exact_params(body), 240);
        EXPECT_EQ(r.state.position.x, 130.0f) << body.radius;
        EXPECT_EQ(r.state.position.z, 100.0f);
        EXPECT_EQ(r.state.position.y, 0.0f);
        EXPECT_TRUE(r.state.grounded);
        EXPECT_EQ(r.state.mode, Mode::Walk);
        EXPECT_EQ(r.state.vertical_speed, 0.0f);
    }
    // Heading a quarter turn walks along +z (cos 16,384 is a hair below zero).
    const World w = flat_world();
    const StepResult r = testing::run(w, standing(100, 0, 100), [](int) { return walking(127, 0, 16'384); }, exact_params(), 32);
    EXPECT_EQ(r.state.position.z, 104.0f);
    EXPECT_NEAR(r.state.position.x, 100.0f, 1e-5f);
}

TEST(Step, DiagonalInputIsCutToUnitLength) {
    Parameters wide = testing::person();
    wide.radius = 0.6f;
    for (const Parameters& body : {testing::person(), wide}) {
        const World w = flat_world();
        const StepResult r = w.step(standing(4, 0, 4), walking(127, 127), exact_params(body));
        const float moved = std::hypot(r.state.position.x - 4, r.state.position.z - 4);
        EXPECT_NEAR(moved, 0.125f, 1e-6f) << body.radius;
        EXPECT_EQ(r.state.position.x - 4, r.state.position.z - 4);  // forward +x, left +z at yaw 0
    }
}

TEST(Step, LedgeWithinSnapKeepsTheCharacterGrounded) {
    // Boxes whose tops stand 0.25 and 1.0 above the ground, edges at x = 11.
    const World low = flat_world({ft::box_prism(1, {10, 10}, 1, -1, 0.25f)});
    const World high = flat_world({ft::box_prism(1, {10, 10}, 1, -1, 1.0f)});
    const StepParameters p = exact_params();
    auto walk_off = [&](const World& w, float top, int ticks) {
        return testing::run(w, standing(10.5f, top, 10), [](int) { return walking(127); }, p, ticks);
    };
    StepResult r = walk_off(low, 0.25f, 12);
    EXPECT_GT(r.state.position.x, 11.4f);
    EXPECT_EQ(r.state.position.y, 0.0f);
    EXPECT_TRUE(r.state.grounded);

    r = walk_off(high, 1.0f, 8);  // centre 0.4 past the edge: just off
    EXPECT_EQ(r.state.mode, Mode::Fall);
    EXPECT_FALSE(r.state.grounded);
    EXPECT_FALSE(r.landing);
    // Falling on: the tick it comes down reports its downward speed.
    State s = r.state;
    std::optional<float> landing;
    for (int tick = 0; tick < 40 && !landing; ++tick) {
        const StepResult next = high.step(s, walking(127), p);
        landing = next.landing;
        if (landing) {
            EXPECT_EQ(*landing, -(s.vertical_speed - p.gravity_step));
            EXPECT_TRUE(next.state.grounded);
            EXPECT_EQ(next.state.position.y, 0.0f);
        }
        s = next.state;
    }
    EXPECT_TRUE(landing);
}

TEST(Step, StepsOntoLowTopsAndIsStoppedByHighOnes) {
    const StepParameters p = exact_params();
    struct Case {
        float top;
        float slope_x;  // top plane's x coefficient
        bool climbs;
    };
    // A flat 0.45 is within the step; 0.55 is not; a steep top at 0.3 is
    // beyond the steep step of 0.2.
    for (const Case& c : {Case{0.45f, 0, true}, Case{0.55f, 0, false}, Case{0.3f, 2.0f, false}, Case{0.15f, 2.0f, true}}) {
        auto box = ft::box_prism(1, {12, 10}, 1, -1, c.top);
        // A sloped top that is `top` high at the box's near edge, x = 11.
        if (c.slope_x != 0) box.top = {c.slope_x, 0, c.top - c.slope_x * 11};
        const World w = flat_world({box});
        bool stepped = false;
        StepResult r;
        r.state = standing(10, 0, 10);
        for (int tick = 0; tick < 24; ++tick) {
            r = w.step(r.state, walking(127), p);
            stepped = stepped || r.stepped_up;
        }
        EXPECT_EQ(r.state.position.y > 0.1f, c.climbs) << c.top << " " << c.slope_x;
        // Only a walkable top leaves the character grounded, as a step-up needs.
        EXPECT_EQ(stepped, c.climbs && c.slope_x == 0) << c.top;
        if (!c.climbs) {
            EXPECT_LT(r.state.position.x, 11.0f - 0.39f);
            EXPECT_GT(r.collisions, 0u);
        }
    }
}

TEST(Step, AirborneBodyHasNoStepHeight) {
    const StepParameters p = exact_params();
    const World w = flat_world({ft::box_prism(1, {12, 10}, 1, -1, 0.45f)});
    // 0.35 from the box: one tick reaches into it.
    State airborne;
    airborne.position = {10.65f, 0.2f, 10};
    airborne.mode = Mode::Fall;
    StepResult r = w.step(airborne, walking(127), p);
    EXPECT_GT(r.collisions, 0u);
    EXPECT_LE(r.state.position.x, 10.6f);
    EXPECT_LT(r.state.position.y, 0.2f);
    r = w.step(standing(10.65f, 0, 10), walking(127), p);
    EXPECT_EQ(r.state.position.y, 0.45f);
    EXPECT_EQ(r.stepped_up, 1);
}

TEST(Step, NoRoomUnderACeilingRefusesTheWholeTick) {
    // A 0.3 step under a slab whose bottom is 2.0: standing on the step would
    // put the head at 2.1.
    const World w = flat_world({ft::box_prism(1, {12, 10}, 1, -1, 0.3f), ft::box_prism(2, {12, 10}, 3, 2.0f, 3.0f)});
    const StepParameters p = exact_params();
    StepResult r;
    r.state = standing(10, 0, 10);
    bool refused = false;
    for (int tick = 0; tick < 20 && !refused; ++tick) {
        const State before = r.state;
        r = w.step(before, walking(127), p);
        if (r.blocked) {
            refused = true;
            EXPECT_EQ(r.state.position.x, before.position.x);
            EXPECT_EQ(r.state.position.y, 0.0f);
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_LT(r.state.position.x, 11.4f);
}

// Terrain rising 1.5 m per metre along x from x = 40: steeper than walkable.
World steep_world() {
    return testing::world_of({testing::shaped_tile(0, 0, [](float x, float) { return x <= 40 ? 0.0f : (x - 40) * 1.5f; })});
}

TEST(Step, SteepGroundSlidesDownhillAndTakesAwayTheUphillMove) {
    const World w = steep_world();
    const StepParameters p = exact_params();
    const float x = 46;
    State s = standing(x, w.terrain_sample(x, 10).height, 10);
    s.grounded = false;
    s.mode = Mode::Fall;
    StepResult r = w.step(s, walking(127), p);
    EXPECT_LT(r.state.slide_velocity.x, 0.0f);
    EXPECT_EQ(r.state.slide_velocity.z, 0.0f);
    EXPECT_EQ(r.slid, 1);
    EXPECT_LT(r.state.position.x, x);
    EXPECT_EQ(r.state.position.y, w.terrain_sample(r.state.position.x, 10).height);
    const float first = r.state.slide_velocity.x;
    r = w.step(r.state, walking(127), p);
    EXPECT_LT(r.state.slide_velocity.x, first);  // accelerating
    // Sliding reaches the flat ground and stops there.
    r = testing::run(w, r.state, [](int) { return walking(0); }, p, 200);
    EXPECT_LE(r.state.position.x, 40.5f);
    EXPECT_TRUE(r.state.grounded);
    EXPECT_EQ(r.state.slide_velocity.x, 0.0f);
}

TEST(Step, JumpingOffSteepGroundClearsTheSlideButNotTheUphillCut) {
    const World w = steep_world();
    const StepParameters p = exact_params();
    State s = standing(46, w.terrain_sample(46, 10).height, 10);
    s.slide_velocity = {-3, 0};
    QuantizedInput jump = walking(127);
    jump.jump = 1;
    const StepResult r = w.step(s, jump, p);
    EXPECT_EQ(r.state.slide_velocity.x, 0.0f);
    EXPECT_EQ(r.slid, 1);
    EXPECT_EQ(r.state.mode, Mode::Fall);
    EXPECT_GT(r.state.vertical_speed, 0.0f);
    EXPECT_EQ(r.state.position.x, 46.0f);  // the forward move was all uphill
}

TEST(Step, SlopeOfExactlyTheMinimumNormalIsWalkable) {
    // 0.75 m per metre: slope factor 1 / sqrt(1.5625) = 0.8 exactly as computed.
    const World w = testing::world_of({testing::shaped_tile(0, 0, [](float x, float) { return x * 0.75f; })});
    Parameters body = testing::person();
    body.min_ground_normal = w.cells()[0].slope_a;
    ASSERT_EQ(body.min_ground_normal, 0.8f);
    const StepParameters p = exact_params(body);
    const State start = standing(100, 75, 100);
    StepResult r = testing::run(w, start, [](int) { return walking(127); }, p, 64);
    EXPECT_TRUE(r.state.grounded);
    EXPECT_EQ(r.state.slide_velocity.x, 0.0f);
    EXPECT_GT(r.state.position.x, 107.9f);
    EXPECT_EQ(r.state.position.y, w.terrain_sample(r.state.position.x, 100).height);
    // One unit in the last place steeper than allowed: it slides back.
    body.min_ground_normal = std::nextafter(0.8f, 1.0f);
    r = testing::run(w, start, [](int) { return walking(0); }, exact_params(body), 16);
    EXPECT_LT(r.state.position.x, 100.0f);
    EXPECT_LT(r.state.slide_velocity.x, 0.0f);
}

}  // namespace
}  // namespace qm_move
