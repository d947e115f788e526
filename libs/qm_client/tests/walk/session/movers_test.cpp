/*
 * Checks which movement parameters apply at a given tick, and how the session corrects its state
 * when the world disagrees. Speed effects, the roll window and the mount schedule are looked up by
 * tick, so the tests set those fields directly and ask for ticks around the edges. The correction
 * tests move the authoritative state away from the predicted one and call replay or late_change.
 * The tests that need a character call enter() first, since it sets up the mover and both states
 * at tick 1000.
 */
#include <gtest/gtest.h>

#include <limits>

#include "rig.hpp"

namespace qm_client::walk::testing {
namespace {

// A mount's parameters are one flat array: nine body values at 0 to 8, then five speeds at 9 to
// 13. The body is the walking person's, so a test can reuse person() for the expected step and
// change only the speeds.
qm_formats::continent::Mount horse() {
    qm_formats::continent::Mount m;
    const qm_move::Parameters b = qm_move::testing::person();
    const float body[9] = {b.radius, b.height, b.step_height, b.snap_distance, b.steep_step_height,
                           b.min_ground_normal, b.gravity, b.jump_speed, b.swim_depth};
    std::copy(std::begin(body), std::end(body), m.parameters.begin());
    const float speeds[5] = {12, 6, 1, 1, 0};
    std::copy(std::begin(speeds), std::end(speeds), m.parameters.begin() + 9);
    return m;
}

// An effect applies from its own tick until the next entry takes over. No value is returned when
// nothing differs from the mover's normal parameters.
TEST(SessionMovers, SpeedEffectsScaleAllButTheAirSpeed) {
    Rig rig;
    rig.enter(30);
    const float seconds = 1.0f / 30;
    // 150 percent does not speed the character up, and rolling is allowed, so there is nothing to
    // override.
    rig.s.speed_schedule = {{1000, {150, true}}};
    EXPECT_FALSE(session::slowed_parameters(rig.s, 1001, false, seconds));

    rig.s.speed_schedule = {{1000, {50, true}}, {1100, {100, false}}};
    auto half = session::slowed_parameters(rig.s, 1001, false, seconds);
    ASSERT_TRUE(half);
    // At 50 percent the mover's 5, 3, 2, 1.5, 10 become 2.5, 3, 1, 0.75, 5. The second speed, the
    // one in the air, stays at 3.
    EXPECT_EQ(half->parameters.speeds, (std::array<float, 5>{2.5f, 3, 1, 0.75f, 5}));
    EXPECT_FALSE(half->blocks_roll);
    EXPECT_FALSE(session::slowed_parameters(rig.s, 999, false, seconds));  // before the effect

    auto still = session::slowed_parameters(rig.s, 1100, false, seconds);
    ASSERT_TRUE(still);  // full speed, but no rolling
    EXPECT_TRUE(still->blocks_roll);
    EXPECT_EQ(still->parameters.speeds, rig.s.mover->speeds);
}

// The window opens at tick 1000 and lasts 8 ticks. The start tick itself is not covered and the
// last one is, so the override holds for 1001 to 1008, and only while the character is rolling.
TEST(SessionMovers, TheRollWindowOverridesTheRollWhileItRuns) {
    Rig rig;
    rig.enter(30);
    rig.s.roll_window = {true, 1000, {6.0f, 8, 0, 0}};
    const float seconds = 1.0f / 30;
    struct Case {
        std::uint32_t tick;
        bool rolling;
        bool overrides;
    };
    for (const Case c : {Case{1000, true, false}, Case{1001, true, true}, Case{1008, true, true},
                         Case{1009, true, false}, Case{1004, false, false}}) {
        SCOPED_TRACE(c.tick);
        auto p = session::slowed_parameters(rig.s, c.tick, c.rolling, seconds);
        ASSERT_EQ(p.has_value(), c.overrides);
        // The cases without an override have nothing more to check, and reading p would be
        // undefined.
        if (!p) continue;
        EXPECT_EQ(p->parameters.roll.distance, 6.0f);
        EXPECT_EQ(p->parameters.roll.duration_ticks, 8);
        EXPECT_EQ(p->parameters.roll.cooldown_ticks, 20);  // the mover's own
        EXPECT_TRUE(p->blocks_roll);
    }
}

// A switch happens only on its exact tick. A mount that is refused is removed from the schedule,
// while one that succeeds stays, because later ticks look up the current mount there.
TEST(SessionMovers, AMountNeedsAnUprightCharacterAndADismountRoom) {
    Rig rig;
    rig.enter(30);
    rig.s.mounts.mounts[3] = horse();
    qm_move::State falling = *rig.s.state;
    falling.mode = qm_move::Mode::Fall;
    rig.s.mover_schedule = {{1001, 3}};
    EXPECT_FALSE(session::mover_switch(rig.s, 1001, falling));
    EXPECT_TRUE(rig.s.mover_schedule.empty());

    // Put back, since the refused switch above has erased it.
    rig.s.mover_schedule = {{1001, 3}};
    EXPECT_FALSE(session::mover_switch(rig.s, 1000, *rig.s.state));  // not at its tick
    ASSERT_TRUE(session::mover_switch(rig.s, 1001, *rig.s.state));
    EXPECT_EQ(rig.s.mover_schedule.size(), 1u);
    auto mounted = session::scheduled_parameters(rig.s, 1005, 1.0f / 30);
    ASSERT_TRUE(mounted);
    EXPECT_EQ(mounted->speeds[0], 12.0f);
    EXPECT_FALSE(mounted->may_fly);
    EXPECT_EQ(mounted->roll.duration_ticks, 0);
    EXPECT_EQ(session::mount_at(rig.s, 1005), 3);

    // A dismount while falling stands: only the service body's room counts.
    rig.s.mover_schedule = {{1001, 3}, {1010, 0}};
    EXPECT_TRUE(session::mover_switch(rig.s, 1010, falling));
    // Mount 0 means on foot: no parameters come from the schedule and the mover's own apply again.
    EXPECT_FALSE(session::scheduled_parameters(rig.s, 1010, 1.0f / 30));
}

// The first step goes to tick 1001, where the mount is scheduled, so the switch and the movement
// fall in the same tick.
TEST(SessionMovers, AMountedTickStepsWithTheMountAndResetsTheRoll) {
    Rig rig;
    rig.enter(30);
    rig.s.mounts.mounts[3] = horse();
    rig.s.mover_schedule = {{1001, 3}};
    rig.s.state->roll = {4, 900, 0, 0};
    rig.walk(127, 0);
    ASSERT_TRUE(session::step(rig.s).has_value());
    EXPECT_EQ(rig.s.state->roll.ticks_left, 0);
    EXPECT_EQ(rig.s.state->roll.direction, 0);
    EXPECT_EQ(rig.inputs().at(0).input.roll, 0);

    const qm_move::World reference = qm_move::testing::flat_world();
    qm_move::State start = qm_move::testing::standing(100, 0, 100);
    start.roll.cooldown_left = 20;  // a running roll turns into the full cooldown
    // The horse's speeds on the person's body, as horse() builds it. Both sides then do the same
    // arithmetic, which is why the position can be compared exactly.
    const auto params = qm_move::testing::step_parameters(qm_move::testing::person(), {12, 6, 1, 1, 0}, 1.0f / 30);
    const auto expected = reference.step(start, qm_move::testing::walking(127, 0, 0), params).state;
    EXPECT_EQ(rig.s.state->position.x, expected.position.x);
    EXPECT_EQ(rig.s.state->roll.cooldown_left, expected.roll.cooldown_left);
}

// The check comes before the assignment, so a failed refresh leaves the last good parameters in
// use even though the mover itself already holds the bad speed.
TEST(SessionMovers, RefreshRefusesABadMoverAndKeepsTheOldParameters) {
    Rig rig;
    rig.enter(30);
    const auto before = rig.s.active_parameters->speeds;
    rig.s.mover->speeds[2] = -1;
    auto result = session::refresh_parameters(rig.s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "invalid server mover parameters");
    EXPECT_EQ(rig.s.active_parameters->speeds, before);
}

TEST(SessionMovers, AReplayWithNothingPendingTakesTheAuthoritativeState) {
    Rig rig;
    rig.enter(30);
    rig.s.authoritative = qm_move::testing::standing(90, 0, 100);
    ASSERT_TRUE(session::replay(rig.s).has_value());
    EXPECT_EQ(rig.s.state->position.x, 90.0f);
    // The predicted state was at x = 100 and the world says 90, so the correction is 10 m.
    EXPECT_EQ(rig.s.last_correction, 10.0f);
    EXPECT_FALSE(rig.s.correction);  // no roll window: nothing smoothed
}

TEST(SessionMovers, CorrectionsDuringARollAreSmoothedAboveFiveCentimetres) {
    struct Case {
        float shift;
        bool smoothed;
    };
    for (const Case c : {Case{0.04f, false}, Case{0.5f, true}}) {
        SCOPED_TRACE(c.shift);
        Rig rig;
        rig.enter(30);
        // The roll starts at 995 and lasts 10 ticks, so it ends at 1005, where the decay starts.
        // Its 3.0 m over 10 ticks give the decay of 0.3 m per tick.
        rig.s.roll_window = {true, 995, {3.0f, 10, 20, 5}};
        rig.s.authoritative = qm_move::testing::standing(100, 0, 100 + c.shift);
        ASSERT_TRUE(session::late_change(rig.s, true).has_value());
        EXPECT_EQ(rig.s.late_changes, 1u);
        EXPECT_EQ(rig.s.late_large_corrections, c.smoothed ? 1u : 0u);
        ASSERT_EQ(rig.s.correction.has_value(), c.smoothed);
        ASSERT_EQ(rig.lines.size(), 1u);
        // rfind from position 0 tests the start of the line only, leaving out the measured
        // distance.
        EXPECT_EQ(rig.lines[0].rfind("m4_late_change tick=1000 predicted_tick=1000 correction_m=", 0), 0u);
        if (!c.smoothed) continue;
        const session::Correction& k = *rig.s.correction;
        EXPECT_EQ(k.start, 1000u);
        EXPECT_EQ(k.direction, 16'384);  // towards +z
        // The vector is the old position minus the new, 100 - 100.5 = -0.5. Added to the new
        // state, it keeps the character displayed at z = 100.
        EXPECT_FLOAT_EQ(k.vector[2], -0.5f);
        EXPECT_EQ(k.decay_start, 1005u);
        EXPECT_FLOAT_EQ(k.decay_per_tick, 0.3f);
        // Shown in full until the decay starts, then 0.3 m less per tick.
        auto views = rig.of_kind<session::app::OwnView>();
        ASSERT_EQ(views.size(), 1u);
        EXPECT_FLOAT_EQ(views[0].displayed[2], 100.0f);
        EXPECT_FLOAT_EQ(session::remaining_correction(rig.s, 1006)[2], -0.2f);
        // Two ticks of decay would take 0.6 m from 0.5 m, so the rest is held at zero and does not
        // swing to the other side.
        EXPECT_EQ(session::remaining_correction(rig.s, 1007)[2], 0.0f);
    }
}

// A world that puts the character at the far end of what a float holds,
// during a roll: the correction is huge, its decay ticks saturate, and the
// roll shown goes on with its whole length left (no undefined conversion,
// no negative span that hides it).
TEST(SessionMovers, AHugeCorrectionDuringARollKeepsTheRollShown) {
    Rig rig;
    rig.enter(30);
    rig.s.roll_window = {true, 995, {3.0f, 10, 20, 5}};
    rig.s.authoritative = qm_move::testing::standing(3.0e38f, 0, 100);
    ASSERT_TRUE(session::late_change(rig.s, true).has_value());
    ASSERT_TRUE(rig.s.correction);
    const auto views = rig.of_kind<session::app::OwnView>();
    ASSERT_EQ(views.size(), 1u);
    ASSERT_TRUE(views[0].roll);
    EXPECT_EQ(views[0].roll->ticks, rig.s.mover->roll.duration_ticks);
}

// The count is length / per_tick rounded up: 0.5 / 0.3 = 1.67 gives 2. Results too large for a
// tick are capped and NaN gives 0, because converting such a float to an integer is undefined.
TEST(SessionMovers, DecayTicksAreHeldWithinTheTickRange) {
    constexpr std::int64_t kMost = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        float length;
        float per_tick;
        std::int64_t ticks;
    };
    const Case cases[] = {
        {0.5f, 0.3f, 2},
        {0.3f, 0.3f, 1},
        {3.0e38f, 0.01f, kMost},
        {std::numeric_limits<float>::infinity(), 0.01f, kMost},
        {std::numeric_limits<float>::quiet_NaN(), 0.01f, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(session::decay_ticks(c.length, c.per_tick), c.ticks) << c.length;
}

// The flag says whether anything changed. Without it there is no replay to count and no report
// line.
TEST(SessionMovers, WithoutAChangeALateChangeDoesNothing) {
    Rig rig;
    rig.enter(30);
    ASSERT_TRUE(session::late_change(rig.s, false).has_value());
    EXPECT_EQ(rig.s.late_changes, 0u);
    EXPECT_TRUE(rig.lines.empty());
}

}  // namespace
}  // namespace qm_client::walk::testing
