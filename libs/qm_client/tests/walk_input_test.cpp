/*
 * Drives a WalkInput through control events and checks the state they leave and the numbers it
 * reports. control() resolves a press through the binding rows into held values, latches, flags or
 * queued macro presses, and sample() turns that state into signed movement and encoded angles.
 * Order matters: the modifiers down at the press decide which row a key takes, and sample() uses
 * up pending rolls and jumps. Facing runs beside this, with face() starting a request and
 * turn_body() advancing it by a time step. The tests also write fields directly to reach a state
 * without the events that would lead there.
 */
#include "qm_client/actions/walk_input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qm_client::actions {
namespace {

using Kind = BindingTarget::Kind;
constexpr double kPi = std::numbers::pi;

// If the preset rows fail to load, the expectation records it and the test goes on with an empty
// table, so nothing dereferences an empty optional.
WalkInput walk_preset_input() {
    auto rows = walk_preset_rows();
    EXPECT_TRUE(rows.has_value());
    return WalkInput(rows.value_or(std::vector<Binding>{}));
}

void press(WalkInput& in, Control c) { in.control(c, 1.0f); }
void release(WalkInput& in, Control c) { in.control(c, 0.0f); }

// Shift is down first, so R resolves to the row for action 54 and is latched instead of held. The
// latch lasts until R's release, which it absorbs, so the plain action 69 sees neither edge.
TEST(WalkInput, ShiftThenRTakesTheHeldRowAndSwallowsItsRelease) {
    WalkInput in = walk_preset_input();
    press(in, Control::kKeyboardShift);
    EXPECT_EQ(in.modifiers(), 0b001);
    EXPECT_EQ(in.resolve(Control::kKeyboardR), (Resolved{true, 54}));
    // Set beforehand so that the press has something to clear; with the flag already false, the
    // check below would prove nothing.
    in.mount = true;
    press(in, Control::kKeyboardR);
    EXPECT_TRUE(in.latched.test(static_cast<std::size_t>(Control::kKeyboardR)));
    // The mount row's press edge clears the mount flag; the hotbar row is
    // not touched: R is not held under its plain binding.
    EXPECT_FALSE(in.mount);
    EXPECT_EQ(in.value(69), 0.0f);
    EXPECT_FALSE(in.held[static_cast<std::size_t>(Control::kKeyboardR)].has_value());
    release(in, Control::kKeyboardR);
    EXPECT_FALSE(in.latched.test(static_cast<std::size_t>(Control::kKeyboardR)));
    EXPECT_FALSE(in.held[static_cast<std::size_t>(Control::kKeyboardR)].has_value());
}

// The reverse order: R is already held under its plain row when Shift goes down. The row is fixed
// at the first press, so the later release still finds action 69 and brings it back to 0 rather
// than leaving it stuck.
TEST(WalkInput, RThenShiftKeepsThePlainBinding) {
    WalkInput in = walk_preset_input();
    press(in, Control::kKeyboardR);
    EXPECT_EQ(in.value(69), 1.0f);
    press(in, Control::kKeyboardShift);
    // A repeated press while R is held stays with the plain row.
    press(in, Control::kKeyboardR);
    EXPECT_FALSE(in.latched.any());
    EXPECT_EQ(in.value(69), 1.0f);
    release(in, Control::kKeyboardR);
    EXPECT_EQ(in.value(69), 0.0f);
}

// Strafe is positive to the left, so D gives -127. A known Caps Lock state decides the walk factor
// by itself, and walk_toggle stands in when the state is unknown.
TEST(WalkInput, SamplesForwardAndStrafeWithTheWalkFactor) {
    struct Case {
        CapsLock caps;
        bool toggle;
        std::int8_t forward;
        std::int8_t strafe;
    };
    const Case cases[] = {
        {CapsLock::kOff, false, 127, -127},
        {CapsLock::kOn, false, 64, -64},  // 0.5 x 127 rounds half away from zero
        {CapsLock::kUnknown, false, 127, -127},
        {CapsLock::kUnknown, true, 64, -64},
        {CapsLock::kOff, true, 127, -127},  // the latch counts only while the state is unknown
    };
    for (const Case& c : cases) {
        WalkInput in = walk_preset_input();
        in.caps_lock = c.caps;
        in.walk_toggle = c.toggle;
        press(in, Control::kKeyboardW);
        press(in, Control::kKeyboardD);
        const WalkSample s = in.sample();
        EXPECT_EQ(s.forward, c.forward) << static_cast<int>(c.caps) << c.toggle;
        EXPECT_EQ(s.strafe, c.strafe) << static_cast<int>(c.caps) << c.toggle;
        EXPECT_EQ(in.forward, c.forward);
    }
}

TEST(WalkInput, CapsLockPressTogglesTheLatchOnlyWhileTheStateIsUnknown) {
    WalkInput in = walk_preset_input();
    press(in, Control::kKeyboardCapsLock);
    EXPECT_TRUE(in.walk_toggle);
    // Its held value does not make the character walk by itself.
    in.caps_lock = CapsLock::kOff;
    press(in, Control::kKeyboardW);
    EXPECT_EQ(in.sample().forward, 127);
    // The release makes the next press a fresh edge. With the state now known to be off, that edge
    // leaves the latch as it was, still true from the first press.
    release(in, Control::kKeyboardCapsLock);
    press(in, Control::kKeyboardCapsLock);
    EXPECT_TRUE(in.walk_toggle);

    // Changing the Caps Lock row through set_bindings() drops the latch. If it stayed set, it
    // would slow the character again whenever the state became unknown.
    Bindings rebound = in.bindings;
    rebound.overlay(kKeyboardMouseSection, {Binding{Control::kKeyboardCapsLock, {Kind::kAction, 27}, 0, {}}});
    in.set_bindings(rebound);
    EXPECT_FALSE(in.walk_toggle);
}

// Backward replaces the auto-run instead of adding to it: the sample is -127, not the 0 that two
// opposing inputs would give.
TEST(WalkInput, BackwardEndsAutoRun) {
    WalkInput in = walk_preset_input();
    press(in, Control::kPointerMiddle);
    EXPECT_TRUE(in.auto_run);
    EXPECT_EQ(in.sample().forward, 127);
    press(in, Control::kKeyboardS);
    const WalkSample s = in.sample();
    EXPECT_FALSE(in.auto_run);
    EXPECT_EQ(s.forward, -127);
}

TEST(WalkInput, GoToWalksTowardThePointUnlessKeysMove) {
    WalkInput in = walk_preset_input();
    in.go_to = true;
    // Headings are kept within one turn, so -pi/2 is stored as 3pi/2. As a fraction of 65536 steps
    // per turn that is 0.75 x 65536 = 49152.
    in.go_to_heading = -kPi / 2;
    WalkSample s = in.sample();
    EXPECT_EQ(s.forward, 127);
    EXPECT_DOUBLE_EQ(in.heading, 1.5 * kPi);
    EXPECT_EQ(s.heading, 49152);
    // The new go-to heading of 0 must not be taken up once a key moves the character, so the
    // heading stays at 3pi/2 and the strafe is the key's own.
    in.go_to_heading = 0;
    press(in, Control::kKeyboardA);
    s = in.sample();
    EXPECT_EQ(s.forward, 0);
    EXPECT_EQ(s.strafe, 127);
    EXPECT_DOUBLE_EQ(in.heading, 1.5 * kPi);
}

TEST(WalkInput, ClampsCameraDistanceAndPitch) {
    WalkInput in = walk_preset_input();
    in.control(Control::kCameraDistance, 20.0f);
    EXPECT_EQ(in.camera_distance, 20.0);
    in.camera_distance = 6.0;
    in.control(Control::kCameraDistance, -30.0f);
    EXPECT_EQ(in.camera_distance, 1.5);

    // Pitch starts at -0.15. Input 0.1 times sensitivity 2 is 0.2, subtracted because of invert,
    // which gives -0.35. The tolerance covers 0.1f not being exactly 0.1 once widened to double.
    in.sensitivity = 2.0f;
    in.invert = true;
    in.control(Control::kCameraVertical, 0.1f);
    EXPECT_NEAR(in.camera_pitch, -0.35, 1e-7);
    in.invert = false;
    // Without inversion this would add 5 x 2 = 10 radians; the pitch stops at its upper limit of
    // 1.3.
    in.control(Control::kCameraVertical, 5.0f);
    EXPECT_EQ(in.camera_pitch, 1.3);
    // The camera axes never count as held controls.
    EXPECT_FALSE(in.held[static_cast<std::size_t>(Control::kCameraVertical)].has_value());
}

TEST(WalkInput, EncodesPitchAndHeading) {
    WalkInput in = walk_preset_input();
    // The expected values agree with a quarter turn spanning 32767 steps: -0.15 / (pi/2) x 32767
    // is about -3129.0, and 1.3 gives about 27118.2.
    EXPECT_EQ(in.sample().pitch, -3129);
    in.camera_pitch = 1.3;
    EXPECT_EQ(in.sample().pitch, 27118);
    in.camera_pitch = -1.3;
    EXPECT_EQ(in.sample().pitch, -27118);
    in.heading = kPi;
    EXPECT_EQ(in.sample().heading, 32768);
    // Just short of a full turn is about 65535.99999999 steps. Rounding to nearest would give
    // 65536, which does not fit in 16 bits, so the fraction is dropped.
    in.heading = 2 * kPi - 1e-12;
    EXPECT_EQ(in.sample().heading, 65535);
    // Adding a full turn to so small a negative number gives exactly 2 pi in double precision,
    // which must read as 0 and not as 65536.
    in.heading = -1e-300;
    EXPECT_EQ(in.sample().heading, 0);
}

// A positive horizontal input lowers the yaw: 1.0 x 0.5 from 0 wraps to 2 pi - 0.5, and the
// heading follows. Turning the camera by hand also cancels a facing request together with its
// remaining time.
TEST(WalkInput, CameraTurnMovesHeadingAndEndsFacing) {
    WalkInput in = walk_preset_input();
    in.sensitivity = 0.5f;
    in.control(Control::kCameraHorizontal, 1.0f);
    EXPECT_NEAR(in.camera_yaw, 2 * kPi - 0.5, 1e-12);
    EXPECT_EQ(in.heading, in.camera_yaw);
    in.face(1.0);
    EXPECT_TRUE(in.facing);
    EXPECT_TRUE(in.turning);
    in.control(Control::kCameraHorizontal, -1.0f);
    EXPECT_NEAR(in.camera_yaw, 0.0, 1e-12);
    EXPECT_FALSE(in.facing);
    EXPECT_FALSE(in.turning);
    EXPECT_EQ(in.facing_time, 0.0);
}

// Taps between two samples are counted, not merged: two taps give two samples with a roll, and the
// third has none.
TEST(WalkInput, RollPressesAreSampledOneAtATime) {
    WalkInput in = walk_preset_input();
    press(in, Control::kKeyboardAlt);
    release(in, Control::kKeyboardAlt);
    press(in, Control::kKeyboardAlt);
    release(in, Control::kKeyboardAlt);
    EXPECT_EQ(in.sample().roll, 1);
    EXPECT_EQ(in.sample().roll, 1);
    EXPECT_EQ(in.sample().roll, 0);
    // Holding the key is one press, not one per event.
    press(in, Control::kKeyboardAlt);
    press(in, Control::kKeyboardAlt);
    EXPECT_EQ(in.rolls, 1u);
    // The counter stops at its maximum. Wrapping to 0 would discard every pending roll.
    in.rolls = 0xFFFFFFFFu;
    release(in, Control::kKeyboardAlt);
    press(in, Control::kKeyboardAlt);
    EXPECT_EQ(in.rolls, 0xFFFFFFFFu);
}

// The key is still down at the second sample, so the jump comes from the press edge and not from
// the held value.
TEST(WalkInput, JumpIsSampledOnce) {
    WalkInput in = walk_preset_input();
    press(in, Control::kKeyboardSpace);
    EXPECT_EQ(in.sample().jump, 1);
    EXPECT_EQ(in.sample().jump, 0);
}

// clear_movement() drops held movement and a pending jump but leaves Shift, the macro key and its
// queued press; clear() empties those too. Z's row has no modifier, yet it still answers under
// Shift, and the queued press records the modifiers that were down.
TEST(WalkInput, ClearMovementKeepsModifiersAndMacroKeys) {
    WalkInput in = walk_preset_input();
    in.bindings.rows.push_back(Binding{Control::kKeyboardZ, {Kind::kMacro, 7}, 0, {}});
    press(in, Control::kKeyboardShift);
    press(in, Control::kKeyboardZ);
    press(in, Control::kKeyboardW);
    press(in, Control::kKeyboardSpace);
    in.clear_movement();
    EXPECT_EQ(in.modifiers(), 0b001);
    EXPECT_TRUE(in.held[static_cast<std::size_t>(Control::kKeyboardZ)].has_value());
    EXPECT_FALSE(in.held[static_cast<std::size_t>(Control::kKeyboardW)].has_value());
    EXPECT_FALSE(in.jump);
    EXPECT_FALSE(in.moving());
    ASSERT_EQ(in.macro_presses.size(), 1u);
    EXPECT_EQ(in.macro_presses.front(), (MacroPress{7, 0b001}));
    in.clear();
    EXPECT_EQ(in.modifiers(), 0);
    EXPECT_TRUE(in.macro_presses.empty());
}

TEST(WalkInput, MacroKeysQueueOnePressPerPressEdge) {
    WalkInput in = walk_preset_input();
    in.bindings.rows.push_back(Binding{Control::kKeyboardZ, {Kind::kMacro, 7}, 0, {}});
    in.bindings.rows.push_back(Binding{Control::kKeyboardQ, {Kind::kMacro, 9}, 2, {}});
    // macro_control() asks about the modifiers held now and presses nothing. Shift counts as a
    // macro control itself, while Q does not yet, because its macro row needs modifier 2, Control.
    EXPECT_TRUE(in.macro_control(Control::kKeyboardZ));
    EXPECT_TRUE(in.macro_control(Control::kKeyboardShift));
    EXPECT_FALSE(in.macro_control(Control::kKeyboardQ));
    press(in, Control::kKeyboardZ);
    press(in, Control::kKeyboardZ);
    release(in, Control::kKeyboardZ);
    press(in, Control::kKeyboardControl);
    press(in, Control::kKeyboardQ);  // latched to the macro under Control
    ASSERT_EQ(in.macro_presses.size(), 2u);
    EXPECT_EQ(in.macro_presses[0], (MacroPress{7, 0}));
    EXPECT_EQ(in.macro_presses[1], (MacroPress{9, 0b010}));
    EXPECT_EQ(in.value(67), 0.0f);
}

TEST(WalkInput, MovingFollowsTheMovementActions) {
    WalkInput in = walk_preset_input();
    EXPECT_FALSE(in.moving());
    press(in, Control::kKeyboardC);
    EXPECT_TRUE(in.moving());
    EXPECT_EQ(in.sample().vertical, 127);
    release(in, Control::kKeyboardC);
    EXPECT_FALSE(in.moving());
    in.run_forward = true;
    EXPECT_TRUE(in.moving());
    in.run_forward = false;
    // An analog value counts as movement and scales the result: 0.5 x 127 = 63.5, rounded to 64.
    in.control(Control::kGamepadUp, 0.5f);
    EXPECT_TRUE(in.moving());
    EXPECT_EQ(in.sample().forward, 64);
}

// The body turns at 3 pi radians per second, so a step of 0.1 s covers at most 0.3 pi, about 0.94.
// A smaller remaining angle lands exactly on the target, as with 1.2 to 1.25.
TEST(WalkInput, FacingFollowsTheTargetAndTurnsAtItsRate) {
    WalkInput in = walk_preset_input();
    in.face(1.0);
    EXPECT_EQ(in.sent_heading, 0.0);
    EXPECT_EQ(in.facing_time, 0.6);
    // The target moves: the request follows it while its time lasts.
    in.turn_body(true, 1.2, 0.1);
    EXPECT_EQ(in.facing_heading, 1.2);
    EXPECT_NEAR(in.sent_heading, 0.3 * kPi, 1e-12);
    EXPECT_NEAR(in.facing_time, 0.5, 1e-12);
    in.turn_body(true, 1.25, 0.1);
    EXPECT_EQ(in.sent_heading, 1.25);
    EXPECT_TRUE(in.turning);  // held by the facing request
    // About 0.4 s remain, so four steps would nearly do; the fifth absorbs rounding and shows that
    // the time stops at exactly 0.
    for (int i = 0; i < 5; ++i) in.turn_body(true, 1.25, 0.1);
    EXPECT_EQ(in.facing_time, 0.0);
    in.turn_body(true, 2.0, 0.1);
    EXPECT_EQ(in.facing_heading, 1.25);  // no longer following
    // Losing the target ends the request; the reported heading turns back.
    in.turn_body(false, 0, 0.1);
    EXPECT_FALSE(in.facing);
    EXPECT_NEAR(in.sent_heading, 1.25 - 0.3 * kPi, 1e-12);
    // About 0.31 radians are left and 0.25 s allows 0.75 pi, so the body reaches the chosen
    // heading of 0 and the turning state ends.
    in.turn_body(false, 0, 0.25);
    EXPECT_EQ(in.sent_heading, 0.0);
    EXPECT_FALSE(in.turning);
}

TEST(WalkInput, TurningRotatesTheSampledMovement) {
    WalkInput in = walk_preset_input();
    in.face(kPi / 2);
    in.heading = 0;
    in.sent_heading = -kPi / 2;
    press(in, Control::kKeyboardW);
    const WalkSample s = in.sample();
    // Forward relative to the chosen heading is a strafe for a body still
    // turned a quarter left of it.
    EXPECT_EQ(s.forward, 0);
    EXPECT_EQ(s.strafe, 127);
    EXPECT_EQ(in.forward, 127);
    EXPECT_EQ(s.heading, 49152);
}

// The character runs along heading 0. A target at pi is straight behind, so the request ends; one
// at 0.2 is nearly ahead, so it stays. sample() is called before turn_body() for its effect on the
// input, and its result is discarded.
TEST(WalkInput, RunningAwayFromTheTargetEndsFacing) {
    WalkInput in = walk_preset_input();
    in.face(kPi);
    press(in, Control::kKeyboardW);
    (void)in.sample();
    in.turn_body(true, kPi, 0.016);
    EXPECT_FALSE(in.facing);
    EXPECT_EQ(in.facing_time, 0.0);

    WalkInput toward = walk_preset_input();
    toward.face(0.2);
    press(toward, Control::kKeyboardW);
    (void)toward.sample();
    toward.turn_body(true, 0.2, 0.016);
    EXPECT_TRUE(toward.facing);
}

}  // namespace
}  // namespace qm_client::actions
