/*
 * Checks one client tick of a walking session: step() takes the shared input sample, predicts the
 * next state, sends the input and any presses to the world and a view to the app, and keeps the
 * input as pending until the world answers. Each test enters a rig at tick 1000, sets up the
 * sample or the session's fields, steps, and reads the queues and the session back. The cases
 * cover exact prediction, resynchronising, frozen ticks, click walks, flying, missing
 * preconditions, a closed window and litter pushes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qm_client/actions/walk_input.hpp"
#include "qm_core/math.hpp"

#include "rig.hpp"

namespace qm_client::walk::testing {
namespace {

using qm_move::testing::walking;

// Compares floats exactly, because prediction must match the movement step to the bit. EXPECT lets
// every differing field show in one run.
void expect_same(const qm_move::State& a, const qm_move::State& b) {
    EXPECT_EQ(a.position.x, b.position.x);
    EXPECT_EQ(a.position.y, b.position.y);
    EXPECT_EQ(a.position.z, b.position.z);
    EXPECT_EQ(a.vertical_speed, b.vertical_speed);
    EXPECT_EQ(a.grounded, b.grounded);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.slide_velocity.x, b.slide_velocity.x);
    EXPECT_EQ(a.slide_velocity.z, b.slide_velocity.z);
    EXPECT_EQ(a.platform, b.platform);
    EXPECT_EQ(a.roll.ticks_left, b.roll.ticks_left);
    EXPECT_EQ(a.roll.cooldown_left, b.roll.cooldown_left);
}

TEST(SessionStep, PredictsTheSameBitsAsTheMovementStep) {
    Rig rig;
    rig.enter(30);
    rig.walk(127, 9000);
    const qm_move::World reference = qm_move::testing::flat_world();
    qm_move::State expected = *rig.s.state;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(session::step(rig.s).has_value());
        // Steps a separate world beside the session with the same heading, forward value and
        // parameters. Any difference at the end therefore comes from what the session does around
        // the movement step.
        expected = reference.step(expected, walking(127, 0, 9000), rig_parameters(30)).state;
    }
    expect_same(*rig.s.state, expected);
    EXPECT_GT(expected.position.x, 100.5f);  // the character did walk
    EXPECT_EQ(rig.s.last_tick, 1020u);
    EXPECT_EQ(rig.s.ticks_stepped, 20u);
    EXPECT_EQ(rig.s.first_tick, 1001u);
    // No snapshot arrives in this test, so all inputs from 1001 to 1020 stay unanswered.
    ASSERT_EQ(rig.s.pending.size(), 20u);
    EXPECT_EQ(rig.s.pending.front().tick, 1001u);
    EXPECT_EQ(rig.s.pending.back().tick, 1020u);
    expect_same(rig.s.predicted.at(1020), expected);

    const auto inputs = rig.inputs();
    ASSERT_EQ(inputs.size(), 20u);
    EXPECT_EQ(inputs[19].tick, 1020u);
    EXPECT_EQ(inputs[19].input.forward, 127);
    EXPECT_EQ(inputs[19].input.yaw, 9000);
    EXPECT_EQ(inputs[19].flags, 0u);

    auto views = rig.of_kind<session::app::OwnView>();
    ASSERT_EQ(views.size(), 20u);
    expect_same(views.back().state, expected);
    EXPECT_EQ(views.back().pending, 20u);
    EXPECT_EQ(views.back().acknowledged, 0u);  // nothing answered since the first step
    EXPECT_EQ(views.back().displayed[0], expected.position.x);
    EXPECT_EQ(views.back().ground, (std::array<float, 16>{}));  // flat ground all round
}

TEST(SessionStep, ThreeSecondsOfUnansweredInputsResynchronise) {
    Rig rig;
    rig.enter(30);
    rig.s.server_tick = 1010;
    // With the step below these make 90 inputs, three seconds at 30 ticks a second. Reaching 90 is
    // still allowed; the next step finds them waiting and resynchronises before it adds its own.
    for (std::uint32_t i = 0; i < 89; ++i) rig.s.pending.push_back({900 + i, {}});
    ASSERT_TRUE(session::step(rig.s).has_value());
    EXPECT_EQ(rig.s.pending.size(), 90u);
    EXPECT_TRUE(rig.lines.empty());

    rig.s.state->position.x = 150;  // a prediction the world never confirmed
    ASSERT_TRUE(session::step(rig.s).has_value());
    ASSERT_EQ(rig.lines.size(), 1u);
    EXPECT_EQ(rig.lines[0], "walk resync count=1 from_tick=1010 after_unanswered_inputs=90\n");
    EXPECT_TRUE(rig.s.resynced);
    // The 90 old inputs are dropped and only the new one is left. Its tick is 1011, because
    // counting restarts from the server's tick 1010.
    EXPECT_EQ(rig.s.pending.size(), 1u);
    EXPECT_EQ(rig.s.last_tick, 1011u);
    EXPECT_NEAR(rig.s.state->position.x, 100, 0.01);  // restarted from the authoritative state
    EXPECT_EQ(rig.inputs().back().flags, 1u);  // the resync flag
}

TEST(SessionStep, AFrozenTickSendsOnlyTheHeadingAndConsumesNoPresses) {
    Rig rig;
    rig.enter(30);
    rig.walk(127, 777);
    {
        std::lock_guard guard(rig.s.shared->lock);
        rig.s.shared->jump = true;
        rig.s.shared->mount = true;
        rig.s.shared->use = true;
        // Two ticks of roll are left to send. Only the live step may use one up.
        rig.s.shared->roll_countdown = 2;
    }
    // One frozen tick: the first step below is frozen and the second is live.
    rig.s.freeze_ticks = 1;
    ASSERT_TRUE(session::step(rig.s).has_value());
    auto sent = rig.sent();
    // Only the input goes out: the waiting mount and use presses must not be sent as intents yet.
    ASSERT_EQ(sent.size(), 1u);
    const auto frozen = std::get<world_client::Input>(sent[0].value).input;
    EXPECT_EQ(frozen.yaw, 777);
    EXPECT_EQ(frozen.forward, 0);
    EXPECT_EQ(frozen.jump, 0);
    EXPECT_EQ(frozen.roll, 0);

    ASSERT_TRUE(session::step(rig.s).has_value());
    sent = rig.sent();
    // The presses held over the frozen tick come out now: two intents, then the input.
    ASSERT_EQ(sent.size(), 3u);
    // Mount first, then use, each an intent numbered by the session's
    // intent counter, with consecutive press numbers handed out.
    const auto mount = std::get<world_client::Intent>(sent[0].value).intent;
    const auto use = std::get<world_client::Intent>(sent[1].value).intent;
    EXPECT_EQ(mount.action, 54u);
    EXPECT_EQ(use.action, 33u);
    EXPECT_EQ(mount.number, 1u);
    EXPECT_EQ(use.number, 2u);
    EXPECT_EQ(mount.tick, 1001u);
    EXPECT_EQ(mount.target, qm_proto::wire::schema::Intent::TargetForm::kFirst);
    EXPECT_EQ(rig.s.press_number, 2u);
    const auto live = std::get<world_client::Input>(sent[2].value).input;
    EXPECT_EQ(live.jump, 1);
    EXPECT_EQ(live.roll, 1);
    EXPECT_EQ(live.forward, 127);
    std::lock_guard guard(rig.s.shared->lock);
    // Down from 2 by the live tick alone; had the frozen tick counted as well, this would be 0.
    EXPECT_EQ(rig.s.shared->roll_countdown, 1u);
    EXPECT_FALSE(rig.s.shared->jump);
}

TEST(SessionStep, AClickWalkAimsAtItsPointEveryTickAndHoldsThereWithoutANewFrame) {
    // Frames can be seconds apart on a slow machine: the heading handed off
    // with the walk is stale (it points along +z) and no frame comes to
    // correct it or to end the walk, yet the character walks to the point
    // and stays there instead of running past it.
    Rig rig;
    rig.enter(30);
    rig.walk(127, 16384);
    {
        std::lock_guard guard(rig.s.shared->lock);
        // The rig starts at (100, 100), so the point lies 4 m along x and 1 m along z, about 4.1 m
        // away.
        rig.s.shared->walk_point = std::array{104.0, 101.0};
    }
    double nearest = 1e9;
    // 120 ticks are four seconds, more than the walk needs, so the rest of the loop tests that the
    // character holds still.
    for (int i = 0; i < 120; ++i) {
        ASSERT_TRUE(session::step(rig.s).has_value());
        const double dx = 104.0 - rig.s.state->position.x, dz = 101.0 - rig.s.state->position.z;
        // Keeps the closest approach of the whole walk. If the character ran past the point, its
        // final distance would be greater than this.
        nearest = std::min(nearest, std::hypot(dx, dz));
    }
    const double dx = 104.0 - rig.s.state->position.x, dz = 101.0 - rig.s.state->position.z;
    EXPECT_LT(std::hypot(dx, dz), predict::kWalkArrived);
    EXPECT_NEAR(std::hypot(dx, dz), nearest, 0.01);  // it never went beyond and came back
    // Reading the inputs also empties the queue, which is why the later reading holds the input of
    // the last step only.
    const auto inputs = rig.inputs();
    ASSERT_FALSE(inputs.empty());
    // The first heading comes from the start at (100, 100): 1 m in z over 4 m in x, not the stale
    // heading of the sample.
    EXPECT_EQ(inputs.front().input.yaw, actions::heading_steps(qm_core::math::atan2(1.0, 4.0)));
    EXPECT_EQ(inputs.back().input.forward, 0);  // holding still at the point

    // Without a walk point the sample's heading and forward go as they are.
    {
        std::lock_guard guard(rig.s.shared->lock);
        rig.s.shared->walk_point.reset();
    }
    ASSERT_TRUE(session::step(rig.s).has_value());
    const auto plain = rig.inputs();
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].input.yaw, 16384);
    EXPECT_EQ(plain[0].input.forward, 127);
}

TEST(SessionStep, TheFlyToggleTurnsOnOnlyWithoutACharacterAndEndsOffFlight) {
    struct Case {
        std::int64_t own_entity;
        std::uint8_t fly_sent;
    };
    // Entities 0 and -1 both count as having no character, so the toggle is sent as fly; with
    // entity 5 it is not.
    for (const Case c : {Case{0, 1}, Case{-1, 1}, Case{5, 0}}) {
        SCOPED_TRACE(c.own_entity);
        Rig rig;
        rig.enter(30);
        rig.s.own_entity = c.own_entity;
        {
            std::lock_guard guard(rig.s.shared->lock);
            rig.s.shared->fly_toggle = true;
        }
        ASSERT_TRUE(session::step(rig.s).has_value());
        EXPECT_EQ(rig.inputs().at(0).input.fly, c.fly_sent);
        // The mover may not fly, so the character stays on foot and the
        // toggle does not outlive the tick.
        EXPECT_FALSE(rig.s.fly_toggle);
    }
}

TEST(SessionStep, GuardsNameWhatIsMissing) {
    struct Case {
        int drop;
        const char* error;
    };
    // Each case removes one thing from a rig that is otherwise ready, so the error can only come
    // from that one.
    for (const Case c : {Case{0, "movement before world entry"}, Case{1, "movement before collision load"},
                         Case{2, "movement before server parameters"}}) {
        Rig rig;
        rig.enter(30);
        if (c.drop == 0) rig.s.state.reset();
        if (c.drop == 1) rig.s.world.reset();
        if (c.drop == 2) rig.s.mover.reset();
        auto result = session::step(rig.s);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, c.error);
    }
}

// With the app closed the step fails, and it must leave no trace in the pending inputs, the
// predictions or the last tick, and send nothing to the world.
TEST(SessionStep, AClosedWindowEndsTheStepBeforeThePredictionIsKept) {
    Rig rig;
    rig.enter(30);
    rig.app.close();
    auto result = session::step(rig.s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "client window closed");
    EXPECT_TRUE(rig.s.pending.empty());
    EXPECT_TRUE(rig.s.predicted.empty());
    EXPECT_EQ(rig.s.last_tick, 1000u);
    EXPECT_TRUE(rig.inputs().empty());
}

TEST(SessionStep, CrossingALitterCellPushesOnce) {
    Rig rig;
    // Starts at x = 100.5, so that half a second of walking along +x passes the cell border at
    // 102.
    rig.enter(30, 100.5f, 100.5f);
    rig.s.own_entity = 42;
    rig.walk(127, 0);
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(session::step(rig.s).has_value());
    ASSERT_GT(rig.s.state->position.x, 102.0f);
    // The two bounds hold the walk to a single crossing: past 102, but short of the next border at
    // 104. With a different walking speed the single kick below would prove nothing.
    ASSERT_LT(rig.s.state->position.x, 104.0f);
    auto kicks = rig.of_kind<session::app::PredictedKick>();
    ASSERT_EQ(kicks.size(), 1u);
    EXPECT_EQ(kicks[0].entity, 42);
    EXPECT_EQ(kicks[0].direction, qm_core::litter::kPlusX);
    // The kick names the cell being entered: x = 102 m and z = 100.5 m, given in centimetres.
    EXPECT_EQ(kicks[0].cell, qm_core::litter::CellKey::from_world_cm(10'200, 10'050));
    EXPECT_GT(kicks[0].speed_cm, 0u);
}

}  // namespace
}  // namespace qm_client::walk::testing
