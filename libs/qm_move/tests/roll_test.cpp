// The dodge roll: its start and direction, its speed and length, the
// cooldown, the buffer armed in the air, and the ways it ends early.
#include <cmath>

#include <gtest/gtest.h>

#include "qm_formats/testing/tile.hpp"
#include "qm_move/testing/scenes.hpp"

namespace qm_move {
namespace {

namespace ft = qm_formats::testing;
using testing::standing;
using testing::flat_world;
using testing::walking;

constexpr RollParameters kRoll{4.0f, 8, 10, 6};

StepParameters roll_params(RollParameters roll = kRoll) {
    return testing::step_parameters(testing::person(), {5, 3, 2, 1.5f, 10}, 1.0f / 30, roll);
}

QuantizedInput rolling(std::int8_t forward = 0, std::int8_t left = 0, std::uint16_t yaw = 0) {
    QuantizedInput q = walking(forward, left, yaw);
    q.roll = 1;
    return q;
}


TEST(Roll, StartsAlongTheHeadingOrTheMove) {
    const World w = flat_world();
    StepResult r = w.step(standing(100, 0, 100), rolling(0, 0, 1'000), roll_params());
    EXPECT_EQ(r.state.roll.direction, 1'000);
    EXPECT_EQ(r.state.roll.ticks_left, 7);
    EXPECT_GT(r.state.position.x, 100.4f);  // yaw 1,000 is nearly +x
    // Forward and left at yaw 0 is the heading of (1, 1) normalised: an eighth turn.
    r = w.step(standing(100, 0, 100), rolling(127, 127), roll_params());
    EXPECT_EQ(r.state.roll.direction, 8'192);
}

TEST(Roll, RunsItsDistanceThenCoolsDown) {
    const World w = flat_world();
    const StepParameters p = roll_params();
    StepResult r;
    r.state = standing(100, 0, 100);
    std::vector<int> starts;
    for (int tick = 0; tick < 40; ++tick) {
        const RollState before = r.state.roll;
        r = w.step(r.state, rolling(), p);
        if (before.ticks_left == 0 && r.state.roll.ticks_left == kRoll.duration_ticks - 1) starts.push_back(tick);
        if (tick == 7) {
            // 8 ticks at 4 / (8 / 30) = 15 m/s.
            EXPECT_NEAR(r.state.position.x, 104.0f, 1e-4f);
            EXPECT_EQ(r.state.roll.ticks_left, 0);
            EXPECT_EQ(r.state.roll.direction, 0);
            EXPECT_EQ(r.state.roll.cooldown_left, kRoll.cooldown_ticks);
        }
    }
    // Asked for on every tick, the next roll starts once the cooldown ran out.
    ASSERT_GE(starts.size(), 2u);
    EXPECT_EQ(starts[0], 0);
    EXPECT_EQ(starts[1], 8 + kRoll.cooldown_ticks);
}

TEST(Roll, AskedForInTheAirIsArmedForTheLanding) {
    const World w = flat_world();
    const StepParameters p = roll_params();
    State falling;
    falling.position = {100, 0.3f, 100};
    falling.mode = Mode::Fall;
    StepResult r = w.step(falling, rolling(127), p);
    // The tick that arms the buffer already counts against it.
    EXPECT_EQ(r.state.roll.buffer_left, kRoll.buffer_ticks - 1);
    EXPECT_EQ(r.state.roll.ticks_left, 0);
    bool armed = false;
    for (int tick = 0; tick < kRoll.buffer_ticks && !armed; ++tick) {
        r = w.step(r.state, walking(127), p);
        armed = r.landing_roll;
    }
    ASSERT_TRUE(armed);
    EXPECT_TRUE(r.landing);
    EXPECT_EQ(r.state.roll.ticks_left, kRoll.duration_ticks);
    EXPECT_EQ(r.state.roll.direction, 0);  // along the move, +x
    const StepResult next = w.step(r.state, walking(0), p);
    EXPECT_EQ(next.state.roll.ticks_left, kRoll.duration_ticks - 1);
    EXPECT_GT(next.state.position.x - r.state.position.x, 0.45f);

    // From higher up the buffer runs out before the landing.
    falling.position.y = 20;
    r = w.step(falling, rolling(127), p);
    r = testing::run(w, r.state, [](int) { return walking(127); }, p, 60);
    EXPECT_TRUE(r.state.grounded);
    EXPECT_TRUE(r.state.roll.idle());
}

TEST(Roll, EndsWhenItLeavesTheGround) {
    // Rolling off a box 1 m high.
    const World w = flat_world({ft::box_prism(1, {100, 100}, 1, -1, 1.0f)});
    const StepParameters p = roll_params();
    StepResult r = w.step(standing(100.5f, 1, 100), rolling(127), p);
    ASSERT_EQ(r.state.roll.ticks_left, 7);
    for (int tick = 0; tick < 4 && r.state.roll.ticks_left > 0; ++tick) r = w.step(r.state, walking(0), p);
    EXPECT_EQ(r.state.mode, Mode::Fall);
    EXPECT_EQ(r.state.roll.ticks_left, 0);
    EXPECT_EQ(r.state.roll.cooldown_left, kRoll.cooldown_ticks);
}

TEST(Roll, TuningThatForbidsRollingCoolsDownAtOnce) {
    const World w = flat_world();
    State s = standing(100, 0, 100);
    s.roll = {3, 500, 0, 0};
    for (float distance : {0.0f, -1.0f, INFINITY, NAN}) {
        const StepResult r = w.step(s, walking(0), roll_params({distance, 8, 10, 6}));
        EXPECT_EQ(r.state.roll.ticks_left, 0) << distance;
        EXPECT_EQ(r.state.roll.cooldown_left, 10);
        EXPECT_EQ(r.state.position.x, 100.0f);  // a plain tick
    }
    const StepResult r = w.step(standing(100, 0, 100), rolling(), roll_params({4, 0, 10, 6}));
    EXPECT_TRUE(r.state.roll.idle());
}

}  // namespace
}  // namespace qm_move
