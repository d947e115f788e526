/*
 * Runs scripted walks through session::step and checks the inputs sent, the report lines and the
 * errors. A script is a list of acts: those that take no time run together with the next one in
 * the same tick, timed ones hold for their seconds, and presses end the tick. The tests call
 * enter() before run_script, then step tick by tick and read what was sent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "rig.hpp"

namespace qm_client::walk::testing {
namespace {

using script::Act;
using script::Kind;

// Starts from a fresh ScriptState, so nothing of an earlier script's progress carries over. The
// default name "custom" appears in the error texts.
void run_script(Rig& rig, std::vector<Act> acts, std::string name = "custom") {
    rig.s.script = session::ScriptState{};
    rig.s.script->script = {std::move(name), std::move(acts)};
}

TEST(WalkScript, TheElevenBuiltInNames) {
    for (const char* name : {"fly", "door", "lift", "roll", "ferry", "ladder", "door_use", "door_walk", "lift_moving",
                             "ferry_moving", "roll_landing"}) {
        auto s = script::builtin(name);
        ASSERT_TRUE(s) << name;
        EXPECT_EQ(s->name, name);
        EXPECT_FALSE(s->acts.empty());
    }
    EXPECT_FALSE(script::builtin("walk"));
    EXPECT_FALSE(script::builtin(""));
    // One second forward at full axis, then a mark. The stepping test further down relies on
    // exactly this script.
    const auto walk = script::builtin("door_walk");
    ASSERT_EQ(walk->acts.size(), 2u);
    EXPECT_EQ(walk->acts[0].kind, Kind::Forward);
    EXPECT_EQ(walk->acts[0].value, 1.0f);
    EXPECT_EQ(walk->acts[0].second, 1.0f);
    EXPECT_EQ(walk->acts[1].label, "walked");
}

// A full turn is 65536 yaw steps and a full axis 127. Both conversions cut off the fraction and do
// not round.
TEST(WalkScript, HeadingsAndAxesBecomeInputSteps) {
    const double turn = 6.283185307179586;
    EXPECT_EQ(script::yaw_of(turn), 0);
    // Just under a full turn stays at 65535; rounding would carry it to 65536, which wraps to 0.
    EXPECT_EQ(script::yaw_of(std::nextafter(turn, 0.0)), 65'535);
    EXPECT_EQ(script::yaw_of(turn / 2), 32'768);
    // Negative angles wrap round: 65536 - 16384 = 49152.
    EXPECT_EQ(script::yaw_of(-turn / 4), 49'152);
    EXPECT_EQ(script::axis_of(1), 127);
    EXPECT_EQ(script::axis_of(-1), -127);
    // 0.5 * 127 = 63.5 is cut to 63, and -126.87 below to -126, both towards zero.
    EXPECT_EQ(script::axis_of(0.5), 63);
    EXPECT_EQ(script::axis_of(-0.999), -126);
    // Values beyond one are held to the range of a signed byte, so the limits are 127 and -128,
    // although -1 itself gives -127.
    EXPECT_EQ(script::axis_of(3), 127);
    EXPECT_EQ(script::axis_of(-3), -128);
}

TEST(WalkScript, ForwardThenMarkReportsAndThenStopsMoving) {
    Rig rig;
    rig.enter(30);
    rig.walk(-127, 5000);  // the player's input is not used
    run_script(rig, script::builtin("door_walk")->acts, "door_walk");
    // Ten steps more than the script needs. After the mark at tick 1030 the script has ended and
    // further calls succeed without stepping a tick.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(session::step(rig.s).has_value());
    EXPECT_EQ(rig.s.ticks_stepped, 30u);
    EXPECT_EQ(rig.s.last_tick, 1030u);
    EXPECT_TRUE(rig.s.script->ended);

    const qm_move::World reference = qm_move::testing::flat_world();
    qm_move::State expected = qm_move::testing::standing(100, 0, 100);
    // Steps the same 30 ticks one by one with the same parameters, so the float results match
    // exactly.
    for (int i = 0; i < 30; ++i) {
        expected = reference.step(expected, qm_move::testing::walking(127, 0, 0), rig_parameters(30)).state;
    }
    EXPECT_EQ(rig.s.state->position.x, expected.position.x);
    char line[256];
    std::snprintf(line, sizeof line,
                  "m3c_script name=door_walk step=walked tick=1030 position=(%.3f,0.000,100.000) "
                  "from_start=(%.3f,0.000,0.000) mode=Walk grounded=true platform=None platform_moving=false\n",
                  expected.position.x, expected.position.x - 100.0f);
    EXPECT_EQ(rig.lines, std::vector<std::string>{line});
}

TEST(WalkScript, FaceTurnsTowardsAPointFromTheStart) {
    Rig rig;
    rig.enter(30);
    run_script(rig, {{Kind::Face, 0, 0, 10, {}}, {Kind::Forward, 0, 0.1f, 0.5f, {}}, {Kind::Turn, 0, 3.14159265f, 0, {}},
                     {Kind::Vertical, 0, 0.1f, -1, {}}});
    // The forward act takes four ticks and the vertical one gets the last two. Face and Turn take
    // none, so their yaw is already in the input of the act after them.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(session::step(rig.s).has_value());
    const auto inputs = rig.inputs();
    ASSERT_EQ(inputs.size(), 6u);
    EXPECT_EQ(inputs[0].input.yaw, 16'384);
    EXPECT_EQ(inputs[0].input.forward, 63);
    // 0.1 s as a float is a little over three ticks of 1/30 s.
    EXPECT_EQ(inputs[3].input.forward, 63);
    // Half a turn on from the faced direction: 16384 + 32768 = 49152.
    EXPECT_EQ(inputs[4].input.yaw, 49'152);
    EXPECT_EQ(inputs[4].input.forward, 0);
    EXPECT_EQ(inputs[4].input.up, -127);
}

TEST(WalkScript, AnAutomatedWalkSetsTheScriptOffTheWayItFaces) {
    // Facing north (a quarter turn) as the world's welcome left the walk,
    // the script walks north; a later Turn counts from there.
    for (const bool automated : {false, true}) {
        SCOPED_TRACE(automated);
        Rig rig;
        rig.enter(30);
        if (automated) {
            rig.s.auto_walk = session::AutoWalk{actions::WalkInput{}, 1000};
            // A quarter turn, 16384 yaw steps, which the script takes as its starting heading.
            rig.s.auto_walk->input.heading = 3.14159265358979323846 / 2;
        }
        run_script(rig, {{Kind::Forward, 0, 0.05f, 1, {}}, {Kind::Turn, 0, 3.14159265f, 0, {}},
                         {Kind::Forward, 0, 0.05f, 1, {}}});
        // 0.05 s is one and a half ticks of 1/30 s, so each forward act takes two. The turn
        // therefore shows from the third input on.
        for (int i = 0; i < 4; ++i) ASSERT_TRUE(session::step(rig.s).has_value());
        const auto inputs = rig.inputs();
        ASSERT_EQ(inputs.size(), 4u);
        EXPECT_EQ(inputs[0].input.yaw, automated ? 16'384 : 0);
        EXPECT_EQ(inputs[0].input.forward, 127);
        EXPECT_EQ(inputs[3].input.yaw, automated ? 49'152 : 32'768);
    }
}

TEST(WalkScript, PressesEndTheirTick) {
    Rig rig;
    rig.enter(30);
    run_script(rig, {{Kind::Use, 0, 0, 0, {}}, {Kind::ToggleFly, 0, 0, 0, {}}, {Kind::Roll, 0, 0, 0, {}},
                     {Kind::Wait, 0, 1, 0, {}}});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(session::step(rig.s).has_value());
    auto sent = rig.sent();
    // Three ticks send three inputs, and the use press adds an intent ahead of its tick's input.
    // That puts the fly press at index 2 and the roll at index 3.
    ASSERT_EQ(sent.size(), 4u);
    // The use press goes as the session's first intent; its press number is
    // handed out all the same.
    const auto use = std::get<world_client::Intent>(sent[0].value).intent;
    EXPECT_EQ(use.action, 33u);
    EXPECT_EQ(use.number, 1u);
    EXPECT_EQ(use.tick, 1000u);
    EXPECT_EQ(rig.s.press_number, 1u);
    EXPECT_EQ(std::get<world_client::Input>(sent[2].value).input.fly, 1);
    EXPECT_EQ(std::get<world_client::Input>(sent[3].value).input.roll, 1);
}

TEST(WalkScript, ScriptFailuresEndTheSession) {
    {
        Rig rig;
        rig.enter(30);
        run_script(rig, {{Kind::Wait, 0, 1000, 0, {}}});
        // An act may run for 240 s, which is 7200 ticks at 30 per second. All of those pass, and
        // the next step fails because the wait of 1000 s is still going.
        for (int i = 0; i < 240 * 30; ++i) ASSERT_TRUE(session::step(rig.s).has_value()) << i;
        auto result = session::step(rig.s);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "script custom stalled in act 0");
    }
    {
        Rig rig;
        rig.enter(30);
        // Without a distance there is no roll to make, so the press is an error and is not
        // silently skipped.
        rig.s.mover->roll.distance = 0;
        run_script(rig, {{Kind::Roll, 0, 0, 0, {}}});
        auto result = session::step(rig.s);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "roll is disabled");
    }
    {
        Rig rig;
        rig.enter(30, 128.2f, 128);
        // The built-in roll script checks where the character stands before its first act, and
        // this position does not pass.
        rig.s.state->position.y = 12;
        rig.s.script = session::ScriptState{};
        rig.s.script->script = *script::builtin("roll");
        auto result = session::step(rig.s);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "roll scripts require the M5 tower spawn");
        EXPECT_TRUE(rig.lines.empty());  // before the first act
    }
}

}  // namespace
}  // namespace qm_client::walk::testing
