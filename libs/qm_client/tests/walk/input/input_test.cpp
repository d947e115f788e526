/*
 * Checks how window, pad, host and account input becomes shared movement, camera turns, panel
 * events, cursor forms and frame statistics. Tests that need an Input build a Rig, which ties one
 * to a SharedInput of its own, and send events along with a Layers value saying what lies over the
 * world. What comes back is read in three places: the returned Effects, the Input's own state, and
 * the shared movement, which is brought up to date by the hand_off inside Rig::frame. Time is
 * passed in with each event, so a test can stand at an exact millisecond without waiting.
 */
#include "qm_client/walk/input/input.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "../../temp_folder.hpp"
#include "walk/app/seam.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <mutex>
#include <string>
#include <vector>

namespace qm_client::walk::input {
namespace {

using namespace std::chrono_literals;
using Event = qm_render::window::Event;
using Operation = qm_proto::settings::Operation;
using Button = PadEvent::Button;

// USB HID usages of the keys the tests press.
constexpr std::uint32_t kW = 0x1A;
constexpr std::uint32_t kA = 0x04;
constexpr std::uint32_t kS = 0x16;
constexpr std::uint32_t kD = 0x07;
constexpr std::uint32_t kP = 0x13;
constexpr std::uint32_t kV = 0x19;
constexpr std::uint32_t kSpace = 0x2C;
constexpr std::uint32_t kTab = 0x2B;
constexpr std::uint32_t kSlash = 0x38;
constexpr std::uint32_t kEscape = 0x29;
constexpr std::uint32_t kShiftLeft = 0xE1;

// Starts 1000 s after the clock's zero so that tests can also go backwards, as with t0 - 5s in the
// statistics test, and still hold an instant later than Instant{}.
const Instant t0 = Instant{} + 1000s;

qm_proto::Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<actions::Binding> preset() {
    // A failed preset is reported with EXPECT, because ASSERT returns without a value and so
    // cannot stand in a function that returns one. The caller then goes on with an empty table,
    // and its own checks on movement fail as well.
    auto rows = actions::walk_preset_rows();
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<actions::Binding>{});
}

// The input part's own state, for what a test sets up and reads.
InputState& state_of(Input& input) { return walk::testing::Seam::write(input); }

// The app's input, attached to a shared input of its own.
struct Rig {
    // Declared before input, which is given a pointer to it: members are destroyed in reverse
    // order, so the pointer stays valid for as long as input lives.
    predict::SharedInput shared;
    Input input{preset()};
    Layers layers;

    Rig() { state_of(input).shared = &shared; }

    // Sends a physical key by its HID usage, not by the letter it types; typed letters come
    // separately through text(). Set repeat for the further presses that a held key produces.
    Effects key(std::uint32_t usage, bool pressed, Instant at = t0, bool repeat = false) {
        Event e;
        e.kind = Event::Kind::key;
        e.scancode = usage;
        e.pressed = pressed;
        e.repeat = repeat;
        return input.window_event(e, layers, at);
    }
    Effects text(std::string typed) {
        Event e;
        e.kind = Event::Kind::text;
        e.text = std::move(typed);
        return input.window_event(e, layers, t0);
    }
    // Button 1 is the left button and 3 the right one, as the drag tests show: holding 1 turns the
    // camera alone, holding 3 turns the heading too.
    Effects button(std::uint8_t b, bool pressed, Instant at = t0) {
        Event e;
        e.kind = Event::Kind::mouse_button;
        e.button = b;
        e.pressed = pressed;
        return input.window_event(e, layers, at);
    }
    Effects move_to(float x, float y) {
        Event e;
        e.kind = Event::Kind::cursor_moved;
        e.x = x;
        e.y = y;
        return input.window_event(e, layers, t0);
    }
    // Positive lines scroll the chat box forward by that count, negative ones back. Fractions are
    // allowed and are carried over by the input, so the result of one call can depend on the calls
    // before it.
    Effects wheel(float lines, Instant at = t0) {
        Event e;
        e.kind = Event::Kind::mouse_wheel;
        e.dy = lines;
        return input.window_event(e, layers, at);
    }
    Effects focus(bool on) {
        Event e;
        e.kind = Event::Kind::focused;
        e.on = on;
        return input.window_event(e, layers, t0);
    }
    // The frame's movement as the session would read it next tick.
    struct Read {
        std::uint16_t heading;
        std::int8_t forward, strafe, vertical;
        std::uint32_t rolls;
        bool jump, fly, use, mount;
    };
    // Runs the hand-off first and then copies the shared values under their lock, so that a result
    // belongs to one moment. Events sent since the last call do not show in the shared movement
    // until this has run. Pass downed to hand off as for a character that cannot act.
    Read frame(bool downed = false) {
        input.hand_off(downed);
        std::lock_guard guard(shared.lock);
        return {shared.heading, shared.forward, shared.strafe, shared.vertical, shared.roll_countdown,
                shared.jump,    shared.fly_toggle, shared.use, shared.mount};
    }
};

TEST(WalkInputModule, KeysBecomeTheSharedMovement) {
    struct Case {
        std::uint32_t usage;
        std::int8_t forward, strafe;
        bool jump, fly;
    };
    // A held key gives the full deflection of 127, and strafe is positive on the side of A and
    // negative on the side of D. The row for P shows that a key without a control leaves the
    // movement at rest.
    const Case cases[] = {
        {kW, 127, 0, false, false},  {kS, -127, 0, false, false}, {kA, 0, 127, false, false},
        {kD, 0, -127, false, false}, {kSpace, 0, 0, true, false}, {kV, 0, 0, false, true},
        {kP, 0, 0, false, false},  // P names no control
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usage);
        // A new Rig for each case keeps a held key or a queued jump of one case out of the next.
        Rig rig;
        rig.key(c.usage, true);
        const Rig::Read r = rig.frame();
        EXPECT_EQ(r.forward, c.forward);
        EXPECT_EQ(r.strafe, c.strafe);
        EXPECT_EQ(r.jump, c.jump);
        EXPECT_EQ(r.fly, c.fly);
        rig.key(c.usage, false);
        // The release has to bring the movement back to rest in the next hand-off; otherwise the
        // character would walk on after the key is up.
        EXPECT_EQ(rig.frame().forward, 0);
    }
}

TEST(WalkInputModule, AWelcomeFacesTheCharacterAndTheCameraAndEndsAWalkToAPoint) {
    Rig rig;
    actions::WalkInput& walk = state_of(rig.input).walk;
    // The three flags are set beforehand so that the checks below prove face() clears them. If
    // go_to stayed set, an old walk to a point could go on from the new place and turn the
    // character away from the heading just given.
    walk.go_to = true;
    walk.turning = true;
    walk.facing = true;
    rig.input.face(std::numbers::pi / 2);
    EXPECT_DOUBLE_EQ(walk.heading, std::numbers::pi / 2);
    EXPECT_DOUBLE_EQ(walk.camera_yaw, std::numbers::pi / 2);
    EXPECT_FALSE(walk.go_to);
    EXPECT_FALSE(walk.turning);
    EXPECT_FALSE(walk.facing);
    // The next walk sample sends the welcome's heading, not east.
    EXPECT_EQ(rig.frame().heading, 16384);
}

TEST(WalkInputModule, WorldKeyTable) {
    struct Case {
        std::uint32_t usage;
        bool shift;
        std::optional<Control> control;
    };
    // The second column says whether Shift is held, which changes Tab here. Left and right keys
    // are not treated alike: the left Alt has a control and the right one has none, while the
    // right Shift gives the same control as the left.
    const Case cases[] = {
        {kP, false, std::nullopt},
        {kTab, false, Control::kKeyboardTab},
        {kTab, true, Control::kKeyboardShiftTab},
        {0xE2, false, Control::kKeyboardAlt},  // AltLeft
        {0xE6, false, std::nullopt},           // AltRight
        {0x4B, false, std::nullopt},           // PageUp
        {0x27, false, Control::kKeyboardDigit0},
        {0x15, false, Control::kKeyboardR},
        {0x39, false, Control::kKeyboardCapsLock},
        {0xE5, false, Control::kKeyboardShift},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usage);
        EXPECT_EQ(world_key(c.usage, c.shift), c.control);
    }
}

TEST(WalkInputModule, ShiftHeldMakesTabShiftTab) {
    Rig rig;
    std::vector<Control> seen;
    rig.layers.hud_control = [&](Control c, bool pressed) {
        if (pressed) seen.push_back(c);
        // Returning false tells the input that the HUD did not take the control, so the handler
        // can listen without changing what happens next.
        return false;
    };
    rig.key(kTab, true);
    rig.key(kTab, false);
    rig.key(kShiftLeft, true);
    rig.key(kTab, true);
    // Shift itself is reported when it goes down, between the two Tabs. The second Tab is the same
    // key as the first and differs by the Shift state that the input has kept from the earlier
    // event.
    EXPECT_EQ(seen, (std::vector{Control::kKeyboardTab, Control::kKeyboardShift, Control::kKeyboardShiftTab}));
}

TEST(WalkInputModule, LosingFocusLetsGoOfEveryHeldKey) {
    Rig rig;
    rig.key(kW, true);
    rig.key(kShiftLeft, true);
    // Both held states are confirmed before the focus goes, since the checks after it would also
    // pass if the keys had not registered at all.
    ASSERT_EQ(rig.frame().forward, 127);
    ASSERT_NE(state_of(rig.input).walk.modifiers(), 0);
    const Effects e = rig.focus(false);
    EXPECT_EQ(e.focus, std::optional<bool>(false));
    EXPECT_TRUE(e.released);
    EXPECT_EQ(rig.frame().forward, 0);
    // The releases went to the other window: Shift must not stay down.
    EXPECT_EQ(state_of(rig.input).walk.modifiers(), 0);
    // The input keeps Shift in two places, the walk's modifiers and its own shift_held. Both must
    // be cleared: if shift_held stayed set, the first Tab after coming back would be read as
    // Shift+Tab.
    EXPECT_EQ(world_key(kTab, state_of(rig.input).shift_held), Control::kKeyboardTab);
    EXPECT_EQ(rig.focus(true).focus, std::optional<bool>(true));
}

TEST(WalkInputModule, ReleaseKeepsHeadingAndQueuedRollOutsideTheEntry) {
    struct Case {
        bool in_entry;
        std::uint32_t rolls_after;
        bool mount_after;
    };
    // Outside the entry, a release stops movement, jump and use but keeps the 5 queued rolls and
    // the mount request, which are single acts already asked for. During the entry those are
    // dropped as well. The heading stays at 1234 in both cases, so a release does not turn the
    // character.
    for (const Case c : {Case{false, 5, true}, Case{true, 0, false}}) {
        SCOPED_TRACE(c.in_entry);
        Rig rig;
        {
            // The shared values are written directly, as if an earlier hand-off had left them. The
            // block ends the guard before release_input runs, because that call changes the same
            // values.
            std::lock_guard guard(rig.shared.lock);
            rig.shared.heading = 1234;
            rig.shared.forward = 90;
            rig.shared.roll_countdown = 5;
            rig.shared.mount = true;
            rig.shared.jump = true;
            rig.shared.use = true;
        }
        if (c.in_entry) state_of(rig.input).entry = Entry{t0, false, false};
        rig.input.release_input(t0 + 1s);
        std::lock_guard guard(rig.shared.lock);
        EXPECT_EQ(rig.shared.heading, 1234);
        EXPECT_EQ(rig.shared.forward, 0);
        EXPECT_FALSE(rig.shared.jump);
        EXPECT_FALSE(rig.shared.use);
        EXPECT_EQ(rig.shared.roll_countdown, c.rolls_after);
        EXPECT_EQ(rig.shared.mount, c.mount_after);
    }
}

TEST(WalkInputModule, APressDuringTheEntrySkipsItUnlessTheEntryTimeIsOver) {
    struct Case {
        bool reduce_motion;
        std::chrono::milliseconds after;
        bool swallowed;
    };
    // With normal motion a press after 1000 ms still falls within the entry and one after 8000 ms
    // does not. With reduced motion the entry is shorter: 300 ms is within it and 500 ms is past
    // it. A press within the entry skips it and is swallowed; a later one walks at once.
    const Case cases[] = {{false, 1000ms, true}, {true, 500ms, false}, {true, 300ms, true}, {false, 8000ms, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after.count());
        Rig rig;
        state_of(rig.input).reduce_motion = c.reduce_motion;
        state_of(rig.input).entry = Entry{t0, false, false};
        const Instant at = t0 + c.after;
        const Effects press = rig.key(kW, true, at);
        EXPECT_EQ(press.entry_skipped, c.swallowed);
        EXPECT_EQ(state_of(rig.input).entry->skipped, c.swallowed);
        EXPECT_EQ(rig.frame().forward, c.swallowed ? 0 : 127);
        // The release of a swallowed key is swallowed too, so nothing further on sees a release
        // without its press. It also takes the key off entry_held_keys, and the empty list is what
        // lets frame_release open the input again.
        const Effects let_go = rig.key(kW, false, at);
        EXPECT_EQ(let_go.consumed, c.swallowed);
        EXPECT_TRUE(state_of(rig.input).entry_held_keys.empty());
        rig.input.frame_release(at);
        EXPECT_FALSE(state_of(rig.input).input_locked);
    }
}

// A wheel turn is kept from the camera during the entry but does not count as a press, so the
// entry goes on and the input is not locked. The camera distance is compared with that of a new
// Rig, which has had no events.
TEST(WalkInputModule, AWheelDuringTheEntryIsSwallowedButDoesNotSkipIt) {
    Rig rig;
    state_of(rig.input).entry = Entry{t0, false, false};
    const Effects turned = rig.wheel(2, t0 + 1s);
    EXPECT_TRUE(turned.consumed);
    EXPECT_FALSE(turned.entry_skipped);
    EXPECT_FALSE(state_of(rig.input).entry->skipped);
    EXPECT_FALSE(state_of(rig.input).input_locked);
    // Nor did the camera move back.
    EXPECT_DOUBLE_EQ(rig.input.state().walk.camera_distance, Rig().input.state().walk.camera_distance);
    // A press at the same moment still skips it.
    EXPECT_TRUE(rig.key(kW, true, t0 + 1s).entry_skipped);
}

TEST(WalkInputModule, TheWheelInTheChatBoxScrollsItByWholeLines) {
    Rig rig;
    rig.layers.pointer_in_chat = true;
    const double distance = rig.input.state().walk.camera_distance;
    struct Step {
        float lines;
        std::int32_t scrolled;
    };
    // Half lines wait for the next half; a turn toward the player goes back.
    const Step steps[] = {{1, 1}, {0.5f, 0}, {0.75f, 1}, {-2, -1}, {-0.25f, -1}, {3, 3}};
    // One Rig serves all steps because the rest is carried from turn to turn and cut toward zero.
    // After 1, the 0.5 waits; adding 0.75 makes 1.25, which scrolls 1 and leaves 0.25. Then -2
    // makes -1.75, which scrolls -1 and leaves -0.75, and -0.25 completes the next -1. The last
    // turn starts from a rest of 0 and scrolls its full 3.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.lines);
        const Effects turned = rig.wheel(s.lines);
        EXPECT_TRUE(turned.consumed);
        EXPECT_EQ(turned.route, Route::chat);
        EXPECT_EQ(turned.chat_lines, s.scrolled);
    }
    EXPECT_DOUBLE_EQ(rig.input.state().walk.camera_distance, distance);
    // Outside the box the wheel moves the camera and scrolls nothing.
    rig.layers.pointer_in_chat = false;
    const Effects outside = rig.wheel(1);
    EXPECT_EQ(outside.chat_lines, 0);
    EXPECT_NE(rig.input.state().walk.camera_distance, distance);
    // A wheel that is no number scrolls nothing.
    rig.layers.pointer_in_chat = true;
    EXPECT_EQ(rig.wheel(std::numeric_limits<float>::quiet_NaN()).chat_lines, 0);
    // The turn after the bad one must scroll exactly one line. Had the value that is no number
    // been added to the carried rest, every later sum would be no number either, and the chat box
    // would not scroll by wheel again.
    EXPECT_EQ(rig.wheel(1).chat_lines, 1);
}

TEST(WalkInputModule, ADragFromTheChatBoxScrollsItAndNeitherClicksNorTurnsTheCamera) {
    Rig rig;
    rig.layers.pointer_in_chat = true;
    rig.move_to(100, 400);
    const Effects press = rig.button(1, true);
    EXPECT_TRUE(press.consumed);
    EXPECT_EQ(press.route, Route::chat);
    EXPECT_FALSE(press.left_press_world);
    // The press belongs to the chat box, so left_held stays false. With it set, the mouse motion
    // sent further down would turn the camera while the chat is being dragged.
    EXPECT_FALSE(rig.input.state().left_held);
    // Down by 40 pixels a line brings older lines in; the rest waits. The
    // drag holds once the pointer leaves the box.
    rig.layers.pointer_in_chat = false;
    // The press was at y 400. At 430 the 30 pixels are less than a line; at 445 the 45 pixels give
    // one line and leave 5; at 525 the further 80 make 85, two lines, and leave 5 again. Going
    // back 45 to 480 makes -40, which is one line the other way with no rest.
    EXPECT_EQ(rig.move_to(100, 430).chat_lines, 0);
    EXPECT_EQ(rig.move_to(100, 445).chat_lines, 1);
    EXPECT_EQ(rig.move_to(100, 525).chat_lines, 2);
    EXPECT_EQ(rig.move_to(100, 480).chat_lines, -1);
    const double yaw = rig.input.state().walk.camera_yaw;
    rig.input.device_event(50, 0, rig.layers, t0);
    EXPECT_DOUBLE_EQ(rig.input.state().walk.camera_yaw, yaw);
    // The release ends the drag wherever it is.
    const Effects release = rig.button(1, false);
    // The pointer is outside the box by now, yet the release goes to the chat, as the press did.
    // Routing it by the pointer's place would leave the drag open and hand the world a release it
    // has no press for.
    EXPECT_EQ(release.route, Route::chat);
    EXPECT_EQ(rig.move_to(100, 600).chat_lines, 0);
    // Losing the focus ends a drag too.
    rig.layers.pointer_in_chat = true;
    rig.button(1, true);
    // No release of the button follows here, as it would go to the other window. The lost focus
    // has to end the drag by itself, or the next move would scroll the chat with no button down.
    rig.focus(false);
    rig.layers.pointer_in_chat = false;
    EXPECT_EQ(rig.move_to(100, 900).chat_lines, 0);
}

TEST(WalkInputModule, InputStaysLockedUntilTheSkippingKeyIsLetGo) {
    Rig rig;
    state_of(rig.input).entry = Entry{t0, false, false};
    rig.key(kW, true, t0 + 1s);
    ASSERT_TRUE(state_of(rig.input).input_locked);
    // Another key while locked is swallowed too and joins the list.
    EXPECT_TRUE(rig.key(kD, true, t0 + 1s).consumed);
    rig.key(kW, false, t0 + 2s);
    rig.input.frame_release(t0 + 2s);
    // W is up but D, pressed while the input was locked, is still down, so frame_release keeps the
    // lock. It opens when the last of the swallowed keys has been let go.
    EXPECT_TRUE(state_of(rig.input).input_locked);
    rig.key(kD, false, t0 + 2s);
    rig.input.frame_release(t0 + 2s);
    EXPECT_FALSE(state_of(rig.input).input_locked);
    // The entry is still set at this point but marked as skipped, so a new press is no longer
    // swallowed and walks.
    rig.key(kW, true, t0 + 3s);
    EXPECT_EQ(rig.frame().forward, 127);
}

// entry_code returns whether the entry swallowed the code. For the remote's codes it returns false
// and they pass on, while a gamepad code at the same moment is swallowed and skips the entry.
TEST(WalkInputModule, RemoteCodesAreNeverSwallowedByTheEntry) {
    Rig rig;
    state_of(rig.input).entry = Entry{t0, true, false};
    for (Control c : {Control::kRemoteUp, Control::kRemoteConfirm, Control::kRemotePlayPause,
                      Control::kRemoteLongPress, Control::kRemoteDoubleClick}) {
        Effects e;
        EXPECT_FALSE(rig.input.entry_code(c, true, t0, e)) << static_cast<int>(c);
    }
    Effects e;
    EXPECT_TRUE(rig.input.entry_code(Control::kGamepadConfirm, true, t0, e));
    EXPECT_TRUE(e.entry_skipped);
    EXPECT_TRUE(state_of(rig.input).entry->skipped);
}

TEST(WalkInputModule, RightDragTurnsTheHeadingOnlyPastTheThreshold) {
    struct Case {
        float dx;
        bool turned;
    };
    // A motion of 4 stays below the drag threshold and 6 is past it. Small motion during a click
    // must not turn the character, since a press and release without a drag counts as a pick.
    for (const Case c : {Case{4.0f, false}, Case{6.0f, true}}) {
        SCOPED_TRACE(c.dx);
        Rig rig;
        const std::uint16_t before = rig.frame().heading;
        rig.button(3, true);
        rig.input.device_event(c.dx, 0, rig.layers, t0);
        EXPECT_EQ(state_of(rig.input).right_drag_live, c.turned);
        EXPECT_EQ(rig.frame().heading != before, c.turned);
    }
}

TEST(WalkInputModule, HostileMotionValuesMoveNothing) {
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // Some pairs join a bad value with a good one. With infinity and 1, the 1 alone would tilt the
    // camera or walk forward at full speed, so these checks show that one bad part discards the
    // whole motion.
    const std::pair<float, float> cases[] = {{kNan, 0}, {0, kNan}, {kInf, 1}, {-kInf, -kInf}, {kNan, kNan}};
    for (const auto& [dx, dy] : cases) {
        // The left button turns the camera alone and the right one the heading as well, so both
        // are held in turn to cover each path a bad value could take.
        for (std::uint8_t held : {1, 3}) {
            Rig rig;
            rig.button(held, true);
            rig.input.device_event(10, 0, rig.layers, t0);  // a live drag first
            const double yaw = state_of(rig.input).walk.camera_yaw;
            const double pitch = state_of(rig.input).walk.camera_pitch;
            const double heading = state_of(rig.input).walk.heading;
            // The same values go through raw mouse motion, the host's look and move calls, and the
            // wheel. Comparing with EXPECT_EQ also catches a value that is no number, since such a
            // value equals nothing, itself included.
            rig.input.device_event(dx, dy, rig.layers, t0);
            rig.input.host_look(dx, dy, rig.layers, t0);
            rig.input.host_move(dx, dy, rig.layers, t0);
            Event e;
            e.kind = Event::Kind::mouse_wheel;
            e.dy = dy;
            rig.input.window_event(e, rig.layers, t0);
            EXPECT_EQ(state_of(rig.input).walk.camera_yaw, yaw);
            EXPECT_EQ(state_of(rig.input).walk.camera_pitch, pitch);
            EXPECT_EQ(state_of(rig.input).walk.heading, heading);
            // One case has a dy of 1, which is a proper wheel turn and may move the camera. The
            // distance is therefore not compared with its old value but must stay finite.
            EXPECT_TRUE(std::isfinite(state_of(rig.input).walk.camera_distance));
            const Rig::Read r = rig.frame();
            EXPECT_EQ(r.forward, 0);
            EXPECT_EQ(r.strafe, 0);
        }
    }
}

TEST(WalkInputModule, LeftDragTurnsTheCameraAloneWithinThePitchLimit) {
    Rig rig;
    rig.button(1, true);
    const double heading = state_of(rig.input).walk.heading;
    // A motion of 100 to the right lowers the yaw by 0.3 rad. From 0 that falls below the range
    // and wraps round to 2 pi - 0.3. The -2000 would tilt far past the limit, so the pitch stops
    // at exactly 1.3.
    rig.input.device_event(100, -2000, rig.layers, t0);
    EXPECT_EQ(state_of(rig.input).walk.heading, heading);
    EXPECT_NEAR(state_of(rig.input).walk.camera_yaw, 2 * 3.141592653589793 - 0.3, 1e-9);
    EXPECT_EQ(state_of(rig.input).walk.camera_pitch, 1.3);
    EXPECT_TRUE(state_of(rig.input).left_moved);
}

TEST(WalkInputModule, ARightTapPicksAndALongHoldDoesNot) {
    struct Case {
        std::chrono::milliseconds held;
        float motion;
        bool pick;
    };
    // A tap may last up to and including 400 ms; at 401 ms it is a hold and picks nothing. The
    // last case is short enough, but its motion of 8 is past the drag threshold, so it was a drag
    // and not a tap.
    const Case cases[] = {{300ms, 0, true}, {400ms, 0, true}, {401ms, 0, false}, {100ms, 8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held.count());
        Rig rig;
        rig.move_to(50, 60);
        rig.button(3, true, t0);
        if (c.motion != 0) rig.input.device_event(c.motion, 0, rig.layers, t0);
        EXPECT_EQ(rig.button(3, false, t0 + c.held).pick_at_pointer, c.pick);
    }
}

TEST(WalkInputModule, ABoundRightButtonIsLetGoEvenWhenItWasATap) {
    Rig rig;
    settings::AccountCopy copy;
    // Action 21 is walking forward, as the check after the press shows. The button now has two
    // meanings at once: the bound action while it is held, and a pick when it is released as a
    // tap.
    copy.sections["bindings.keyboard_mouse"] = {1, bytes_of(R"([{"control":"pointer_secondary","action":21}])")};
    rig.input.apply_account(copy, preset());
    rig.move_to(5, 5);
    rig.button(3, true);
    EXPECT_EQ(rig.frame().forward, 127);
    EXPECT_TRUE(rig.button(3, false, t0 + 100ms).pick_at_pointer);
    // The pick must not replace the release of the bound action. If the tap returned early, the
    // character would keep walking with no button down.
    EXPECT_EQ(rig.frame().forward, 0);
}

TEST(WalkInputModule, AScreenOpeningOverTheWorldEndsTheCapture) {
    Rig rig;
    rig.move_to(10, 20);
    rig.button(3, true);
    rig.input.device_event(20, 0, rig.layers, t0);
    ASSERT_EQ(rig.input.pointer_step(rig.layers, t0).grab, std::optional(Grab::locked));
    // The button is still held here, so the opened map alone ends the capture. The grab goes to
    // none and the cursor goes back to where the drag began.
    rig.layers.world_map = true;
    const Effects e = rig.input.pointer_step(rig.layers, t0);
    EXPECT_EQ(e.grab, std::optional(Grab::none));
    EXPECT_EQ(e.warp_cursor, std::optional(Point{10, 20}));
    // No new capture while the map is open, even with the drag still held.
    EXPECT_FALSE(rig.input.pointer_step(rig.layers, t0).grab);
}

TEST(WalkInputModule, ACaptureEndsWithTheCursorBackWhereTheDragBegan) {
    Rig rig;
    // The fractions show the rounding of the place kept for the cursor: 100.4 goes to 100 and
    // 200.6 to 201, each to the nearest whole pixel.
    rig.move_to(100.4f, 200.6f);
    rig.button(3, true);
    rig.input.device_event(20, 5, rig.layers, t0);
    const Effects start = rig.input.pointer_step(rig.layers, t0);
    EXPECT_EQ(start.grab, std::optional(Grab::locked));
    // Cursor motion during the capture is the camera's, not the pointer's.
    EXPECT_TRUE(rig.move_to(300, 300).consumed);
    rig.button(3, false, t0 + 1s);
    // With a panel layer present, the end of the capture must also tell it where the pointer is.
    // The window, the input's own pointer and the panel layer then agree on one place, and a click
    // made without moving first lands where the cursor is drawn.
    rig.layers.panel_layer = true;
    const Effects end = rig.input.pointer_step(rig.layers, t0 + 1s);
    EXPECT_EQ(end.grab, std::optional(Grab::none));
    const Point back{100, 201};
    EXPECT_EQ(end.warp_cursor, std::optional(back));
    EXPECT_EQ(state_of(rig.input).pointer, std::optional(back));
    EXPECT_EQ(end.panel_pointer, std::optional(back));
    EXPECT_FALSE(state_of(rig.input).look_capture);
}

TEST(WalkInputModule, AFreshPanelEndsTheCaptureUnlessMotionIsReduced) {
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced);
        Rig rig;
        rig.move_to(10, 10);
        rig.button(3, true);
        rig.input.device_event(20, 0, rig.layers, t0);
        ASSERT_EQ(rig.input.pointer_step(rig.layers, t0).grab, std::optional(Grab::locked));
        rig.layers.panel_layer = true;
        // The capture began at t0, the panel settles at 10 ms and the step runs at 50 ms, so the
        // settle time falls within the capture and has passed. That ends the capture, except under
        // reduced motion, where no grab change is reported and look_capture stays.
        rig.layers.pointer_settle = t0 + 10ms;
        rig.layers.panel_reduced_motion = reduced;
        const Effects e = rig.input.pointer_step(rig.layers, t0 + 50ms);
        EXPECT_EQ(e.grab.has_value(), !reduced);
        EXPECT_EQ(state_of(rig.input).look_capture.has_value(), reduced);
    }
}

TEST(WalkInputModule, DeadZoneRescalesTheStick) {
    struct Case {
        float value, deadzone, expected;
    };
    const Case cases[] = {
        {0.3f, 0.2f, 0.125f},   {0.3f, 0.5f, 0.0f},  // a dead zone of 0.5 acts as 0.4
        {0.45f, 0.5f, 0.05f / 0.6f}, {0.06f, 0.01f, 0.01f / 0.95f},  // 0.01 acts as 0.05
        {-0.6f, 0.2f, -0.5f},   {1.0f, 0.2f, 1.0f},
        {std::numeric_limits<float>::quiet_NaN(), 0.2f, 0.0f},
        {0.3f, std::numeric_limits<float>::quiet_NaN(), 0.25f / 0.95f},
    };
    // The result is (|value| - d) / (1 - d) with the sign put back, where d is the dead zone held
    // between 0.05 and 0.4. For 0.3 with 0.2 that is 0.1 / 0.8 = 0.125, so the stick starts from 0
    // at the edge of the zone and still reaches 1. A value that is no number gives 0, and such a
    // dead zone acts as 0.05.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_NEAR(dead_zoned(c.value, c.deadzone), c.expected, 1e-6);
    }
}

TEST(WalkInputModule, StickNavigationSendsADirectionOncePerChange) {
    Rig rig;
    rig.layers.panel_layer = true;
    rig.layers.stick_navigation = true;
    struct Step {
        float x, y;
        std::vector<PanelEvent> sent;
    };
    // A direction begins at 0.5 inclusive and is sent when it differs from the last one. Pushing
    // on to 0.9 therefore sends nothing, and the change to down sends one event. Returning to the
    // centre sends nothing but clears the last direction, so the same push counts again. The steps
    // share a Rig to keep that state.
    const Step steps[] = {
        {0.49f, 0, {}},
        {0.5f, 0, {{Control::kGamepadRight, {}}}},
        {0.9f, 0.2f, {}},
        {0, -0.7f, {{Control::kGamepadDown, {}}}},
        {0, 0, {}},
        {0, -0.7f, {{Control::kGamepadDown, {}}}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.x);
        EXPECT_EQ(rig.input.host_move(s.x, s.y, rig.layers, t0).panel, s.sent);
    }
    // While the stick moves through a panel it must not also move the character behind it.
    EXPECT_EQ(rig.frame().forward, 0);
}

PadEvent axis(PadEvent::Axis a, float v) {
    PadEvent e;
    e.kind = PadEvent::Kind::axis;
    e.axis = a;
    e.value = v;
    return e;
}

PadEvent pad_button(Button b, bool pressed, std::uint32_t pad = 0) {
    PadEvent e;
    e.kind = PadEvent::Kind::button;
    e.button = b;
    e.pressed = pressed;
    e.pad = pad;
    return e;
}

TEST(WalkInputModule, TheMovementStickWalksUnlessTheMapOrAHudFocusTakesIt) {
    struct Case {
        bool world_map;
        bool hud_focus;
        std::int8_t forward;
    };
    for (const Case c : {Case{false, false, 127}, Case{true, false, 0}, Case{false, true, 0}}) {
        SCOPED_TRACE(c.world_map);
        Rig rig;
        std::vector<std::pair<Control, bool>> hud;
        rig.layers.panel_layer = true;
        rig.layers.hud_control = [&](Control code, bool pressed) {
            hud.emplace_back(code, pressed);
            return false;
        };
        const PadEvent up = axis(PadEvent::Axis::left_y, 1.0f);
        rig.input.controller(std::span(&up, 1), true, 0.016, rig.layers, t0);
        EXPECT_EQ(rig.frame().forward, 127) << "the stick walks before the map opens";
        rig.layers.world_map = c.world_map;
        rig.layers.hud_focus = c.hud_focus;
        // No new pad event is sent here. A stick held still reports nothing, so the input has to
        // judge its last position again each frame against the layers as they are now; otherwise
        // the character would walk on under the opened map.
        rig.input.controller({}, true, 0.016, rig.layers, t0);
        EXPECT_EQ(rig.frame().forward, c.forward);
        // The map receives the stick as an analog pair, with up as 1 in the second part. A focused
        // HUD instead receives it as the press of a direction code.
        if (c.world_map) {
            EXPECT_EQ(state_of(rig.input).map_stick, (std::array{0.0f, 1.0f}));
        }
        if (c.hud_focus) {
            EXPECT_NE(std::find(hud.begin(), hud.end(), std::pair{Control::kGamepadUp, true}), hud.end());
        }
    }
}

TEST(WalkInputModule, TheFirstPadPressOfTheEntrySkipsItAndStaysSwallowed) {
    Rig rig;
    rig.layers.panel_layer = true;
    std::vector<std::pair<Control, bool>> hud;
    rig.layers.hud_control = [&](Control code, bool pressed) {
        // Releases are left out, so the list stays empty until a press truly gets through.
        if (pressed) hud.emplace_back(code, pressed);
        return false;
    };
    state_of(rig.input).entry = Entry{t0, false, false};
    const PadEvent press = pad_button(Button::south, true);
    const Effects e = rig.input.controller(std::span(&press, 1), true, 0.016, rig.layers, t0 + 1s);
    EXPECT_TRUE(e.entry_skipped);
    EXPECT_TRUE(e.released);
    EXPECT_TRUE(state_of(rig.input).input_locked);
    // Pad presses are kept by code in a list of their own, apart from the keyboard's
    // entry_held_keys. The lock stays until the button that skipped the entry is let go.
    EXPECT_EQ(state_of(rig.input).entry_held_codes, std::vector{Control::kGamepadConfirm});
    // Held on: nothing reaches the HUD.
    rig.input.controller({}, true, 0.016, rig.layers, t0 + 2s);
    EXPECT_TRUE(hud.empty());
    const PadEvent let_go = pad_button(Button::south, false);
    rig.input.controller(std::span(&let_go, 1), true, 0.016, rig.layers, t0 + 3s);
    rig.input.frame_release(t0 + 3s);
    EXPECT_FALSE(state_of(rig.input).input_locked);
    // The very same press that skipped the entry now reaches the HUD, because the lock is open and
    // the entry is marked as skipped.
    rig.input.controller(std::span(&press, 1), true, 0.016, rig.layers, t0 + 4s);
    EXPECT_FALSE(hud.empty());
    EXPECT_EQ(hud.front().first, Control::kGamepadConfirm);
}

TEST(WalkInputModule, WindowPadButtonsKeepTheirPlaceOnThePad) {
    using W = qm_render::window::ControllerEvent;
    struct Case {
        W::Button button;
        std::optional<Control> code;
    };
    const Case cases[] = {
        {W::Button::south, Control::kGamepadConfirm}, {W::Button::east, Control::kGamepadBack},
        {W::Button::north, Control::kGamepadFly},     {W::Button::west, Control::kGamepadUse},
        {W::Button::dpad_left, Control::kGamepadDpadLeft}, {W::Button::other, std::nullopt},
        {W::Button::left_shoulder, Control::kGamepadLeftShoulder},
        {W::Button::right_trigger, Control::kGamepadAscend},
        {W::Button::left_trigger, Control::kGamepadDescend},
        {W::Button::left_stick, Control::kGamepadMount},
        {W::Button::select, Control::kGamepadView},
        {W::Button::start, std::nullopt},
    };
    // Two steps are checked together: from_window keeps the button's place on the pad, and
    // button_code gives it a control. Start has no control of its own, as it opens the pause menu
    // by another way. The event's kind is left unset, so a plain window event must count as a
    // button.
    for (const Case& c : cases) {
        W event;
        event.button = c.button;
        event.pressed = true;
        const PadEvent pad = from_window(event);
        EXPECT_EQ(pad.kind, PadEvent::Kind::button);
        EXPECT_TRUE(pad.pressed);
        EXPECT_EQ(button_code(pad.button), c.code);
    }
    W stick;
    stick.kind = W::Kind::axis;
    stick.axis = W::Axis::right_y;
    stick.value = -0.5f;
    stick.pad = 7;
    const PadEvent pad = from_window(stick);
    EXPECT_EQ(pad.axis, PadEvent::Axis::right_y);
    EXPECT_EQ(pad.value, -0.5f);
    // The pad's number has to come through unchanged on stick motion and on a disconnect, so that
    // the input can tell which pad an event belongs to.
    EXPECT_EQ(pad.pad, 7u);
    W gone;
    gone.kind = W::Kind::disconnected;
    gone.pad = 7;
    EXPECT_EQ(from_window(gone).kind, PadEvent::Kind::disconnected);
    EXPECT_EQ(from_window(gone).pad, 7u);
}

TEST(WalkInputModule, OverTheHudPanelOnlyCodesTheWorldBindsReachTheWalk) {
    struct Case {
        Control code;
        std::vector<PanelEvent> sent;
        std::int8_t forward;
    };
    const Case cases[] = {
        // Bound to moving forward: the character walks.
        {Control::kGamepadUp, {}, 127},
        // Bound to nothing in the world: the panel layer gets it, the d-pad
        // as the stick's direction.
        {Control::kRemoteUp, {{Control::kRemoteUp, {}}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.code));
        Rig rig;
        rig.layers.panel_layer = true;
        rig.layers.hud_panel = true;
        EXPECT_EQ(rig.input.host_held(c.code, true, rig.layers, t0).panel, c.sent);
        EXPECT_EQ(rig.frame().forward, c.forward);
    }
    Rig rig;
    rig.layers.panel_layer = true;
    rig.layers.hud_panel = true;
    settings::AccountCopy copy;
    // An empty list is a valid section and leaves the gamepad family without rows. The d-pad is
    // then free in the world, so it goes to the panel layer, and it arrives as the stick's
    // direction code.
    copy.sections["bindings.gamepad"] = {1, bytes_of("[]")};
    rig.input.apply_account(copy, preset());
    EXPECT_EQ(rig.input.host_held(Control::kGamepadDpadRight, true, rig.layers, t0).panel,
              (std::vector<PanelEvent>{{Control::kGamepadRight, {}}}));
}

TEST(WalkInputModule, StartTogglesThePauseMenuAndTheGuideDoesNothing) {
    struct Case {
        Button button;
        bool toggles;
    };
    for (const Case c : {Case{Button::start, true}, Case{Button::guide, false}, Case{Button::c, false}}) {
        Rig rig;
        // Press and release arrive in one batch, as they can within a slow frame. The toggle is
        // reported for the press and the release does not take it back.
        const PadEvent events[] = {pad_button(c.button, true), pad_button(c.button, false)};
        const Effects e = rig.input.controller(events, true, 0.016, rig.layers, t0);
        EXPECT_EQ(e.toggle_pause_menu, c.toggles);
        EXPECT_EQ(rig.frame().forward, 0);
    }
}

TEST(WalkInputModule, PadEventsWaitWhileTheWindowLacksTheFocusAndADisconnectReleases) {
    Rig rig;
    const PadEvent start = pad_button(Button::start, true);
    // The second argument says whether the window has the focus. Without it, a press of Start has
    // no effect in this call, so a pad used for another window does not open the menu here.
    EXPECT_FALSE(rig.input.controller(std::span(&start, 1), false, 0.016, rig.layers, t0).toggle_pause_menu);
    const PadEvent up = axis(PadEvent::Axis::left_y, 1.0f);
    rig.input.controller(std::span(&up, 1), true, 0.016, rig.layers, t0);
    ASSERT_EQ(rig.frame().forward, 127);
    PadEvent gone;
    gone.kind = PadEvent::Kind::disconnected;
    // The stick was at full deflection when its pad went away, and a missing pad sends no return
    // to the centre. The disconnect must therefore release everything itself, or the character
    // would walk on.
    const Effects e = rig.input.controller(std::span(&gone, 1), true, 0.016, rig.layers, t0);
    EXPECT_TRUE(e.released);
    EXPECT_FALSE(state_of(rig.input).current_pad);
    EXPECT_EQ(rig.frame().forward, 0);
}

TEST(WalkInputModule, TheLookStickTurnsByFrameTime) {
    Rig rig;
    const PadEvent right = axis(PadEvent::Axis::right_x, 1.0f);
    // Turning right lowers the yaw, which wraps below 0 to just under 2 pi. The check takes the
    // remainder of the difference by a full circle, as the plain difference would be about -6.17
    // and not 0.11.
    const double yaw = state_of(rig.input).walk.camera_yaw;
    rig.input.controller(std::span(&right, 1), true, 0.05, rig.layers, t0);
    // A full deflection for 0.05 s turns 2.2 x 0.05 rad at sensitivity 1.
    EXPECT_NEAR(std::remainder(yaw - state_of(rig.input).walk.camera_yaw, 2 * 3.141592653589793), 0.11, 1e-6);
}

Operation section_write(std::string section, std::string_view text) {
    Operation::WriteSection write;
    write.section = std::move(section);
    write.value = bytes_of(text);
    return Operation{write};
}

qm_proto::Bytes macro_record() {
    qm_core::macros::Macro macro;
    macro.name = "m";
    const auto encoded = macro.encode();
    EXPECT_TRUE(encoded);
    return encoded.value_or(qm_proto::Bytes{});
}

TEST(WalkInputModule, TheAccountClampsTheInterfaceSettings) {
    struct Case {
        float sensitivity, deadzone;
        float sensitivity_after, deadzone_after;
    };
    // Sensitivity is held between 0.25 and 3 and the dead zone between 0.05 and 0.4; values in
    // between pass unchanged. The walk input keeps its own copy of the sensitivity and the
    // inversion, so both copies are checked.
    const Case cases[] = {{5.0f, 0.01f, 3.0f, 0.05f}, {0.1f, 0.9f, 0.25f, 0.4f}, {1.5f, 0.2f, 1.5f, 0.2f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sensitivity);
        Rig rig;
        settings::AccountCopy copy;
        settings::Settings s;
        s.camera_sensitivity = c.sensitivity;
        s.gamepad_deadzone = c.deadzone;
        s.invert_y = true;
        copy.sections["interface"] = {1, bytes_of(s.to_json())};
        rig.input.apply_account(copy, preset());
        EXPECT_EQ(state_of(rig.input).interface.camera_sensitivity, c.sensitivity_after);
        EXPECT_EQ(state_of(rig.input).interface.gamepad_deadzone, c.deadzone_after);
        EXPECT_EQ(state_of(rig.input).walk.sensitivity, c.sensitivity_after);
        EXPECT_TRUE(state_of(rig.input).walk.invert);
    }
}

TEST(WalkInputModule, SettingsThatAreNoNumberKeepTheValuesBefore) {
    Rig rig;
    settings::Settings s;
    s.camera_sensitivity = 2.0f;
    s.gamepad_deadzone = 0.3f;
    rig.input.take_interface(s);
    // Given directly and not through the account, since JSON cannot write such a value.
    // Comparisons with it are false, so limits alone would let it through, and every later camera
    // turn would be spoiled.
    s.camera_sensitivity = std::numeric_limits<float>::quiet_NaN();
    s.gamepad_deadzone = std::numeric_limits<float>::quiet_NaN();
    rig.input.take_interface(s);
    EXPECT_EQ(state_of(rig.input).interface.camera_sensitivity, 2.0f);
    EXPECT_EQ(state_of(rig.input).interface.gamepad_deadzone, 0.3f);
    EXPECT_EQ(state_of(rig.input).walk.sensitivity, 2.0f);
}

TEST(WalkInputModule, TheActionBarComesFromTheNewestWriteElseTheMacros) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> pending;
        std::vector<qm_proto::settings::BarSlot> bar;
    };
    // Without a usable stored bar, the macros 3, 7 and 12 fill the slots from 1 in order of their
    // ids, not in the order they were added. Text that is not JSON is treated like a missing
    // section. A stored bar replaces this one, and a pending write replaces the stored bar.
    const Case cases[] = {
        {std::nullopt, std::nullopt, {{1, 3}, {2, 7}, {3, 12}}},
        {"not json", std::nullopt, {{1, 3}, {2, 7}, {3, 12}}},
        {R"([{"slot":2,"macro_id":40}])", std::nullopt, {{2, 40}}},
        {R"([{"slot":2,"macro_id":40}])", R"([{"slot":5,"macro_id":7}])", {{5, 7}}},
    };
    for (const Case& c : cases) {
        Rig rig;
        settings::AccountCopy copy;
        for (std::uint32_t id : {7u, 3u, 12u, 40u, settings::kCharacterMacroBit | 1}) {
            copy.macros[id] = {1, macro_record()};
        }
        copy.macros[5] = {1, {0xFF}};  // does not decode
        if (c.stored) copy.sections["action_bar"] = {1, bytes_of(*c.stored)};
        if (c.pending) {
            // Two writes of the same section are queued, so the case also shows that the later one
            // wins: slot 5 is expected, not slot 9.
            copy.pending.push_back(section_write("action_bar", R"([{"slot":9,"macro_id":3}])"));
            copy.pending.push_back(section_write("action_bar", *c.pending));
        }
        const Applied applied = rig.input.apply_account(copy, preset());
        EXPECT_EQ(applied.action_bar, c.bar);
        // Four account macros and one with the character bit decode, which makes 5. The broken
        // record under id 5 is dropped alone and does not cost the others.
        EXPECT_EQ(applied.macros.size(), 5u);
        EXPECT_FALSE(applied.macros.contains(5));
    }
}

TEST(WalkInputModule, AccountBindingsRebuildTheWalkInputButNotFromTheRemoteSection) {
    Rig rig;
    settings::AccountCopy copy;
    // The remote's row is well formed, so its absence below means that its section is passed over,
    // not that it failed to parse.
    copy.sections["bindings.remote"] = {1, bytes_of(R"([{"control":"remote_up","action":22}])")};
    copy.sections["bindings.keyboard_mouse"] = {1, bytes_of(R"([{"control":"keyboard_i","action":21}])")};
    const Applied applied = rig.input.apply_account(copy, preset());
    EXPECT_EQ(applied.bindings, state_of(rig.input).walk.bindings);
    EXPECT_EQ(state_of(rig.input).walk.bindings.find(Control::kRemoteUp, 0), nullptr);
    // W lost its row with the whole family; I walks now.
    rig.key(kW, true);
    EXPECT_EQ(rig.frame().forward, 0);
    rig.key(0x0C, true);  // KeyI
    EXPECT_EQ(rig.frame().forward, 127);
    // A pending write of the family wins over the stored section.
    copy.pending.push_back(section_write("bindings.keyboard_mouse", R"([{"control":"keyboard_w","action":21}])"));
    // The bindings are built again from the preset on each call and not from the rows in use. That
    // is why the row for I, which came from the stored section, is gone once the pending write
    // takes over the family.
    rig.input.apply_account(copy, preset());
    EXPECT_NE(state_of(rig.input).walk.bindings.find(Control::kKeyboardW, 0), nullptr);
    EXPECT_EQ(state_of(rig.input).walk.bindings.find(Control::kKeyboardI, 0), nullptr);
}

TEST(WalkInputModule, AChangedSectionIsQueuedSavedAndShownAtOnce) {
    for (const bool can_save : {true, false}) {
        SCOPED_TRACE(can_save);
        qm_client::testing::TempFolder home;
        // The home folder is replaced before the path is asked for, so the account's file lies in
        // the temporary folder and the test leaves the user's own settings alone.
        qm_client::testing::ScopedHome scoped(home.path().c_str());
        const std::optional<std::filesystem::path> file = settings::AccountCopy::path(42);
        ASSERT_TRUE(file);
        // A file where the cache folders belong: the save cannot make them.
        if (!can_save) qm_client::testing::write_file(home.path() / ".cache", "x");
        Rig rig;
        std::ostringstream said;
        settings::AccountSettings account(&settings::AccountCopy::path, &said);
        account.set_account(42);
        ASSERT_TRUE(account.edit([](settings::AccountCopy& copy) {
            copy.sections["action_bar"] = {6, bytes_of(R"([{"slot":1,"macro_id":3}])")};
            return true;
        }));
        const auto change = rig.input.change_section(account, "action_bar", R"([{"slot":4,"macro_id":9}])", preset());
        ASSERT_TRUE(change);
        const auto* write = std::get_if<Operation::WriteSection>(&change->operation.value);
        ASSERT_NE(write, nullptr);
        // The queued write carries version 6, that of the stored section it was made from, and not
        // a new number.
        EXPECT_EQ(write->version, 6);
        EXPECT_EQ(change->applied.action_bar, (std::vector<qm_proto::settings::BarSlot>{{4, 9}}));
        ASSERT_EQ(account.copy().pending.size(), 1u);
        // A failed save is no failure of the change.
        EXPECT_EQ(std::filesystem::exists(*file), can_save);
        if (can_save) {
            // Reading the file back shows that the queued write itself was saved, so it is still
            // there after a restart. That the file exists would not prove this alone.
            EXPECT_EQ(settings::AccountCopy::load(*file).pending, account.copy().pending);
        }
        // A failed save is told on the stream given to the account settings and is silent
        // otherwise. The change stays queued in memory either way.
        EXPECT_EQ(said.str().empty(), can_save);
    }
}

TEST(WalkInputModule, ARefusedSectionChangeChangesNothing) {
    Rig rig;
    settings::AccountSettings account(settings::AccountSettings::PathOf{});
    const std::string huge(70'000, 'x');
    // The refused value comes back as no change at all, and nothing is queued. A caller that gets
    // an empty result can carry on with the settings it had.
    EXPECT_FALSE(rig.input.change_section(account, "action_bar", huge, preset()));
    EXPECT_TRUE(account.copy().pending.empty());
}

TEST(WalkInputModule, ADownedCharacterNeitherWalksNorRollsNorJumps) {
    Rig rig;
    rig.key(kW, true);
    rig.key(kSpace, true);
    // Rolls wait in two places: 2 in the walk input that have not been handed off, and 4 already
    // in the shared input. A downed character must lose both, so the result is 0 and not 6 or 4.
    state_of(rig.input).walk.rolls = 2;
    {
        std::lock_guard guard(rig.shared.lock);
        rig.shared.roll_countdown = 4;
    }
    const Rig::Read r = rig.frame(true);
    EXPECT_EQ(r.forward, 0);
    EXPECT_FALSE(r.jump);
    EXPECT_EQ(r.rolls, 0u);
}

TEST(WalkInputModule, PendingRollsSaturate) {
    Rig rig;
    {
        std::lock_guard guard(rig.shared.lock);
        // The hand-off adds the walk's new rolls to those still waiting. Plain addition of 1 to
        // the largest value would wrap to 0 and lose them all, so the sum has to stop at the top.
        rig.shared.roll_countdown = std::numeric_limits<std::uint32_t>::max();
    }
    state_of(rig.input).walk.rolls = 1;
    EXPECT_EQ(rig.frame().rolls, std::numeric_limits<std::uint32_t>::max());
}

TEST(WalkInputModule, SlashOpensTheChatOnceAndIsTypedIntoAnOpenPanel) {
    Rig rig;
    rig.layers.panel_layer = true;
    const Effects opened = rig.key(kSlash, true);
    EXPECT_TRUE(opened.open_chat);
    // One press of the slash key brings a key event and then a text event. The key has opened the
    // chat with the slash in it, so the text that follows must be dropped once or it would show
    // twice. The test opens the panel itself, in place of the app.
    rig.layers.panel_open = true;
    EXPECT_TRUE(rig.text("/").panel.empty()) << "the chat already holds the slash";
    rig.key(kSlash, false);
    // With the panel open, a new press is plain typing: the key opens nothing and its text reaches
    // the panel. The one-time drop from before must be used up by now.
    EXPECT_FALSE(rig.key(kSlash, true).open_chat);
    EXPECT_EQ(rig.text("/").panel, (std::vector<PanelEvent>{{Control::kKeyboardText, "/"}}));
}

TEST(WalkInputModule, AnOpenPanelTakesNamedKeysAndTheWalkKeysDoNotWalk) {
    struct Case {
        std::uint32_t usage;
        std::vector<PanelEvent> sent;
    };
    const Case cases[] = {
        {kTab, {{Control::kKeyboardDown, {}}}},
        {kEscape, {{Control::kKeyboardEscape, {}}}},
        {0x4C, {}},  // Delete is no named key
        {kW, {}},
    };
    // Named keys reach the panel under its own controls, so Tab arrives as a step down. W sends
    // nothing as a key, because typed letters come as text events, and it must not walk behind the
    // panel either.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usage);
        Rig rig;
        rig.layers.panel_layer = true;
        rig.layers.panel_open = true;
        rig.layers.panel_takes_keys = true;
        EXPECT_EQ(rig.key(c.usage, true).panel, c.sent);
        rig.key(c.usage, true, t0, true);
        EXPECT_EQ(rig.frame().forward, 0);
    }
}

TEST(WalkInputModule, EscapeWithNothingOpenCancels) {
    Rig rig;
    EXPECT_TRUE(rig.key(kEscape, true).cancel);
    // A held Escape keeps repeating, and counting each repeat would cancel again and again, so the
    // first press alone counts.
    EXPECT_FALSE(rig.key(kEscape, true, t0, true).cancel);
}

TEST(WalkInputModule, OpenLayersTakeTheirEvents) {
    struct Case {
        bool pane, pause_menu, world_map;
        std::uint32_t usage;
        Route route;
        std::int8_t forward;
    };
    // The route alone does not tell whether a key was blocked: W gives none both under the pause
    // menu and under the map, but walks under the map. The forward column is what separates the
    // two.
    const Case cases[] = {
        {true, false, false, kW, Route::pane, 0},
        {false, true, false, kW, Route::none, 0},
        {false, false, true, kW, Route::none, 127},   // W walks under the map
        {false, false, true, kD, Route::none, 0},     // D too (it strafes)
        {false, false, true, 0x52, Route::world_map, 0},  // ArrowUp pans the map
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usage);
        Rig rig;
        rig.layers.pane = c.pane;
        rig.layers.pause_menu = c.pause_menu;
        rig.layers.world_map = c.world_map;
        EXPECT_EQ(rig.key(c.usage, true).route, c.route);
        EXPECT_EQ(rig.frame().forward, c.forward);
    }
}

TEST(WalkInputModule, TheCursorFormFollowsWhatLiesUnderThePointer) {
    struct Case {
        const char* name;
        bool panel_layer = true;
        DeviceMode mode = DeviceMode::keyboard_mouse;
        bool capture = false;
        bool inside = true;
        std::optional<std::uint8_t> hud_hit;
        bool primary_down = false;
        bool busy = false;
        std::uint8_t kind = 7;
        std::optional<std::uint8_t> form;
        int picks = 0;
    };
    // Each case changes the plain one: a character chosen, the pointer in
    // the window over the world.
    const auto with = [](const char* name, auto change) {
        // Starting from the defaults, each case names just what it changes. A form left empty
        // means that no drawn cursor is asked for, and picks is how often the world may be
        // searched for what lies under the pointer.
        Case c;
        c.name = name;
        change(c);
        return c;
    };
    const Case cases[] = {
        with("no panel layer", [](Case& c) { c.panel_layer = false; }),
        with("controller", [](Case& c) { c.mode = DeviceMode::controller, c.kind = 8; }),
        with("capture", [](Case& c) { c.capture = true, c.form = pointer::kFormDrawnOrbit; }),
        with("outside the window", [](Case& c) { c.inside = false; }),
        with("world", [](Case& c) { c.form = 0, c.picks = 1; }),
        with("text part", [](Case& c) { c.hud_hit = 16, c.form = pointer::kFormText; }),
        with("part pressed", [](Case& c) { c.hud_hit = 3, c.primary_down = true, c.form = pointer::kFormHover; }),
        with("part", [](Case& c) { c.hud_hit = 3, c.form = pointer::kFormArrow; }),
        with("busy", [](Case& c) { c.busy = true, c.form = pointer::kFormArrow; }),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.layers.panel_layer = c.panel_layer;
        state_of(rig.input).device_mode = c.mode;
        // The move comes before the state is set by hand, so that its own handling cannot
        // overwrite pointer_inside or primary_down.
        rig.move_to(40, 50);
        state_of(rig.input).pointer_inside = c.inside;
        state_of(rig.input).primary_down = c.primary_down;
        // The capture has a place other than the pointer's, which shows that the orbit cursor is
        // drawn where the drag began and not at 40, 50.
        if (c.capture) state_of(rig.input).look_capture = Point{7, 8};
        if (c.busy) rig.layers.pointer_settle = t0 - 10ms;
        CursorInputs inputs;
        inputs.character_chosen = true;
        inputs.hud_hit = c.hud_hit;
        int picks = 0;
        const PointerPick pick = [&](Point at) -> std::optional<HoverPick> {
            // Counting the calls proves that the world is searched in the plain world case alone.
            // Over a HUD part, during a capture or outside the window, the form is settled without
            // a search.
            ++picks;
            EXPECT_EQ(at, (Point{40, 50}));
            return HoverPick{0, 1};
        };
        const CursorChoice choice = rig.input.cursor(rig.layers, inputs, pick, t0);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.request.has_value(), c.form.has_value());
        if (choice.request && c.form) {
            EXPECT_EQ(choice.request->form, *c.form);
            EXPECT_EQ(choice.request->position, c.capture ? (std::array{7.0f, 8.0f}) : (std::array{40.0f, 50.0f}));
        }
        EXPECT_EQ(picks, c.picks);
    }
}

TEST(WalkInputModule, AHoverPickIsReusedForATenthOfASecondAtTheSamePlace) {
    Rig rig;
    rig.layers.panel_layer = true;
    rig.move_to(40, 50);
    CursorInputs inputs;
    inputs.character_chosen = true;
    inputs.ui_scale = 2.0f;
    state_of(rig.input).interface.hud_scale = 2.0f;
    int picks = 0;
    const PointerPick pick = [&](Point) -> std::optional<HoverPick> {
        ++picks;
        // Finding nothing is an answer too and is kept like any other. If it were not, the pointer
        // over empty ground would cause a new search every frame.
        return std::nullopt;
    };
    const CursorChoice first = rig.input.cursor(rig.layers, inputs, pick, t0);
    ASSERT_TRUE(first.request);
    EXPECT_TRUE(first.drop_kept_pick);
    EXPECT_EQ(first.request->size, 96.0f);  // 2 x 32 x 1.5: the HUD scale stops at 1.5
    rig.input.cursor(rig.layers, inputs, pick, t0 + 99ms);
    EXPECT_EQ(picks, 1);
    // At 99 ms the kept answer still served; at 100 ms it is too old and a new search runs. The
    // move by one pixel afterwards forces another one just 10 ms later, as an answer holds for its
    // own place.
    rig.input.cursor(rig.layers, inputs, pick, t0 + 100ms);
    EXPECT_EQ(picks, 2);
    rig.move_to(41, 50);
    rig.input.cursor(rig.layers, inputs, pick, t0 + 110ms);
    EXPECT_EQ(picks, 3);
}

TEST(WalkInputModule, TheStatisticsGrowZeroedBucketsUpToTheSecond) {
    FrameStats stats;
    // Until start is set there is no second to count in, so the result is null and callers must
    // check it.
    EXPECT_EQ(stats.second_bucket(t0), nullptr);
    stats.start = t0;
    stats.count_frame(t0 + 200ms, {.seconds = 0.016, .second = 0.004, .count_a = 3, .count_b = 0, .largest = 2.0f, .last_count = 0, .last_value = 0});
    // 3500 ms falls in second 3, so buckets 1 and 2 are added with zeros and an index stays equal
    // to its second. The next frame joins the same bucket: 0.020 and 0.010 add up to 0.030, and
    // largest keeps the greater of 1 and 4. Neither frame has a second time, so second_count stays
    // 0 there.
    stats.count_frame(t0 + 3500ms, {.seconds = 0.020, .second = std::nullopt, .count_a = 0, .count_b = 1, .largest = 1.0f, .last_count = 0, .last_value = 0});
    stats.count_frame(t0 + 3600ms, {.seconds = 0.010, .second = std::nullopt, .count_a = 0, .count_b = 0, .largest = 4.0f, .last_count = 0, .last_value = 0});
    ASSERT_EQ(stats.buckets.size(), 4u);
    EXPECT_EQ(stats.buckets[0].frames, 1u);
    EXPECT_EQ(stats.buckets[0].second_count, 1u);
    EXPECT_EQ(stats.buckets[1].frames, 0u);
    EXPECT_EQ(stats.buckets[2].frames, 0u);
    EXPECT_EQ(stats.buckets[3].frames, 2u);
    EXPECT_DOUBLE_EQ(stats.buckets[3].frame_seconds, 0.030);
    EXPECT_EQ(stats.buckets[3].second_count, 0u);
    EXPECT_EQ(stats.buckets[3].largest, 4.0f);
    // A clock that reads before the start counts as second 0.
    EXPECT_EQ(stats.second_bucket(t0 - 5s), &stats.buckets[0]);
}

}  // namespace
}  // namespace qm_client::walk::input
