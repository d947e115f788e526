// The game handler's rules that need no window: input mapping, the
// fullscreen shortcut, controller sticks, the device token, the world
// stage's start and routing, and the front phase's pacing and watchdogs on
// a clock the test moves.
#include "qm_client/desktop/game.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "../temp_folder.hpp"

namespace qm_client::desktop {
namespace {

using qm_proto::settings::Control;
using qm_render::window::ControllerEvent;
using qm_render::window::Event;
using qm_render::window::Key;
using qm_render::window::kCommand;
using qm_render::window::kControl;
using qm_render::window::kOption;
using qm_render::window::kShift;
using testing::ScopedHome;
using testing::TempFolder;

// The defaults describe a fresh press with no character and scancode 0, so a table row names just
// what its case turns on. A release needs `pressed` false, a held key's repeat needs `repeat`
// true.
Event key(Key k, char32_t c = 0, std::uint32_t scancode = 0, bool pressed = true, bool repeat = false) {
    Event e;
    e.kind = Event::Kind::key;
    e.key = k;
    e.character = c;
    e.scancode = scancode;
    e.pressed = pressed;
    e.repeat = repeat;
    return e;
}

// Each row feeds one key event and its modifier set to key_input and compares both the control and
// the value it carries.
TEST(KeyInput, FollowsTheKeyTable) {
    const struct {
        Event event;
        std::uint32_t modifiers;
        // Empty where the key must give no input at all.
        std::optional<Control> control;
        // Empty where an input is expected but must carry no value.
        std::optional<float> amount;
    } cases[] = {
        {key(Key::enter), 0, Control::kKeyboardEnter, {}},
        {key(Key::enter), kCommand, Control::kKeyboardEnter, {}},
        {key(Key::tab), 0, Control::kKeyboardTab, {}},
        {key(Key::tab), kShift, Control::kKeyboardShiftTab, {}},
        {key(Key::up), 0, Control::kKeyboardUp, {}},
        {key(Key::down), kControl, Control::kKeyboardDown, {}},
        {key(Key::left), 0, Control::kKeyboardLeft, {}},
        {key(Key::right), 0, Control::kKeyboardRight, {}},
        {key(Key::home), 0, Control::kKeyboardHome, {}},
        {key(Key::end), 0, Control::kKeyboardEnd, {}},
        {key(Key::page_up), 0, Control::kKeyboardPageUp, -450.0f},
        {key(Key::page_down), 0, Control::kKeyboardPageDown, 450.0f},
        {key(Key::backspace), 0, Control::kKeyboardBackspace, {}},
        {key(Key::delete_key), 0, Control::kKeyboardDelete, {}},
        {key(Key::escape), 0, Control::kKeyboardEscape, {}},
        {key(Key::character, U'a'), kControl, Control::kKeyboardSelectAll, {}},
        {key(Key::character, U'A'), kCommand | kShift, Control::kKeyboardSelectAll, {}},
        {key(Key::character, U'c'), kCommand, {}, {}},
        {key(Key::character, U'a'), 0, {}, {}},  // its text comes as a text event
        {key(Key::space), kControl, {}, {}},
        {key(Key::other), 0, {}, {}},
    };
    for (const auto& c : cases) {
        // The page keys' amounts come from the 900 passed here: half of it, negative for page up
        // (-450) and positive for page down (450). The value must be a float for those two rows
        // and monostate for the rest.
        const auto input = key_input(c.event, c.modifiers, 900.0f);
        // This has to be fatal. Once both sides agree on having a value, the check below can skip
        // the empty rows and `*c.control` is sure to hold something.
        ASSERT_EQ(input.has_value(), c.control.has_value()) << static_cast<int>(c.event.key);
        if (!input) continue;
        EXPECT_EQ(input->control, *c.control);
        if (c.amount) {
            // Fatal as well, since std::get on the wrong alternative throws and would hide which
            // row failed.
            ASSERT_TRUE(std::holds_alternative<float>(input->value));
            EXPECT_EQ(std::get<float>(input->value), *c.amount);
        } else {
            EXPECT_TRUE(std::holds_alternative<std::monostate>(input->value));
        }
    }
}

// The modifiers must match exactly: none for F11, Ctrl by itself for F. One extra modifier turns
// either of them down. Being in the world matters to Ctrl+F alone, as F11 gives true on both sides
// of the flag.
TEST(WindowModeShortcut, IsF11AloneAndCtrlFOutsideTheWorld) {
    // Both keys are recognised by scancode. The F11 rows even leave the character at 0 and the key
    // at `other`.
    const auto f = qm_render::window::kScancodeF;
    const auto f11 = qm_render::window::kScancodeF11;
    const struct {
        Event event;
        std::uint32_t modifiers;
        bool in_world;
        bool shortcut;
    } cases[] = {
        {key(Key::other, 0, f11), 0, false, true},
        {key(Key::other, 0, f11), 0, true, true},
        {key(Key::other, 0, f11, true, true), 0, true, true},  // repeats are swallowed too
        {key(Key::other, 0, f11, false), 0, false, false},     // the release is not
        {key(Key::other, 0, f11), kShift, false, false},
        {key(Key::other, 0, f11), kControl, false, false},
        {key(Key::other, 0, f11), kOption, true, false},
        {key(Key::other, 0, f11), kCommand, false, false},
        {key(Key::character, U'f', f), kControl, false, true},
        {key(Key::character, U'f', f, true, true), kControl, false, true},
        {key(Key::character, U'f', f, false), kControl, false, false},
        // In the world a held Ctrl is an action-bar tier.
        {key(Key::character, U'f', f), kControl, true, false},
        // The desktop keeps Super's chords.
        {key(Key::character, U'f', f), kControl | kCommand, false, false},
        {key(Key::character, U'f', f), kControl | kShift, false, false},
        {key(Key::character, U'f', f), kControl | kOption, false, false},
        {key(Key::character, U'f', f), 0, false, false},
        // The physical F position counts, whatever the layout calls it.
        {key(Key::character, U'u', f), kControl, false, true},
        {key(Key::character, U'f', qm_render::window::kScancodeA), kControl, false, false},
    };
    for (const auto& c : cases) {
        // Many rows differ in a single field, so the message prints the scancode, modifiers, world
        // flag and press state to tell which one failed.
        EXPECT_EQ(is_window_mode_shortcut(c.event, c.modifiers, c.in_world), c.shortcut)
            << c.event.scancode << " " << c.modifiers << " " << c.in_world << " " << c.event.pressed;
    }
}

// The axis and value are fillers here, as the button kind makes no use of them in these tests;
// axis() below fills in the button in the same way.
ControllerEvent button(ControllerEvent::Button b, bool pressed = true) {
    return {ControllerEvent::Kind::button, b, ControllerEvent::Axis::other, pressed, 0};
}
ControllerEvent axis(ControllerEvent::Axis a, float value) {
    return {ControllerEvent::Kind::axis, ControllerEvent::Button::other, a, false, value};
}

TEST(ControllerInput, ButtonsMapToTheFrontInputsAndReleasesToNothing) {
    using B = ControllerEvent::Button;
    // The gate starts at the very instant at which the buttons are pressed. A stick would be held
    // back then, so the results below also show that buttons do not wait for the gate's interval.
    StickGate gate{Instant{}};
    const Instant t{};
    EXPECT_EQ(controller_input(button(B::south), gate, t), Control::kGamepadConfirm);
    EXPECT_EQ(controller_input(button(B::east), gate, t), Control::kGamepadBack);
    EXPECT_EQ(controller_input(button(B::dpad_up), gate, t), Control::kGamepadDpadUp);
    EXPECT_EQ(controller_input(button(B::dpad_right), gate, t), Control::kGamepadDpadRight);
    EXPECT_EQ(controller_input(button(B::dpad_down), gate, t), Control::kGamepadDpadDown);
    EXPECT_EQ(controller_input(button(B::dpad_left), gate, t), Control::kGamepadDpadLeft);
    // An unmapped button and the release of a mapped one both come back as an empty optional.
    EXPECT_FALSE(controller_input(button(B::west), gate, t));
    EXPECT_FALSE(controller_input(button(B::south, false), gate, t));
}

TEST(ControllerInput, SticksCountPastTheThresholdAtMostEvery181Milliseconds) {
    using A = ControllerEvent::Axis;
    using std::chrono::milliseconds;
    // One gate serves the whole table, so the rows depend on their order and `at_ms` counts from
    // this start rather than from the row before.
    const Instant start{};
    StickGate gate{start};
    // An input refused by time or by size does not restart the interval. The push at 100 is
    // refused and the one at 181 still counts; -0.65 at 400 is refused and -0.66 at the same
    // instant counts. The right stick at 600 does restart it although it gives no control: 700 is
    // just 100 ms later and is refused, 781 is exactly 181 ms later and passes, and 962 is 181 ms
    // after that.
    const struct {
        A axis;
        float value;
        int at_ms;
        std::optional<Control> control;
    } steps[] = {
        {A::left_y, 0.9f, 100, {}},                    // within 181 ms of the start
        {A::left_y, 0.9f, 181, Control::kGamepadUp},   // positive is up
        {A::left_y, -0.9f, 300, {}},                   // 119 ms after the last that counted
        {A::left_y, -0.65f, 400, {}},                  // not beyond 0.65
        {A::left_y, -0.66f, 400, Control::kGamepadDown},
        {A::right_x, 1.0f, 600, {}},                   // counts, gives nothing, restarts the interval
        {A::left_x, -1.0f, 700, {}},
        {A::left_x, -1.0f, 781, Control::kGamepadLeft},
        {A::left_x, 0.7f, 962, Control::kGamepadRight},
        {A::other, 1.0f, 2000, {}},                    // triggers are no sticks
        {A::left_x, 0.7f, 2000, Control::kGamepadRight},
    };
    for (const auto& s : steps) {
        // The trigger at 2000 leaves the gate untouched, which shows in the left stick counting at
        // that same instant.
        EXPECT_EQ(controller_input(axis(s.axis, s.value), gate, start + milliseconds(s.at_ms)), s.control)
            << "at " << s.at_ms;
    }
}

// What a window's frame costs is its CPU time (the front end's and the
// renderer's, acquire to submit) or its GPU time, not the wait for an image
// or the present, which keep the display's pace.
TEST(FrontFrameCost, IsTheLargerOfTheCpuTimeAndTheGpuTime) {
    // The front end's share is 0.5 ms in each row and is added to the renderer's before the
    // comparison. So 0.5 + 1.5 gives 2.0, a GPU time of 20.0 outweighs that, and 0.5 + 13.0 gives
    // 13.5.
    const struct {
        const char* what;
        double renderer_cpu;
        std::optional<double> gpu;
        // Goes into frame_ms, which must not affect the result: a whole frame of 170 ms still
        // costs 2.0.
        std::optional<double> whole;
        double cost;
    } cases[] = {
        {"CPU only", 1.5, std::nullopt, std::nullopt, 2.0},
        {"a measured GPU time", 1.5, 20.0, 3.0, 20.0},
        {"a long wait for the display", 1.5, std::nullopt, 170.0, 2.0},
        {"a slow encoding", 13.0, std::nullopt, 15.0, 13.5},
    };
    for (const auto& c : cases) {
        // A fresh timing for each row keeps an optional set by one row from reaching the next.
        qm_render::front::gpu::FrontTiming timing;
        timing.cpu_frame_ms = c.renderer_cpu;
        timing.gpu_frame_ms = c.gpu;
        timing.frame_ms = c.whole;
        EXPECT_DOUBLE_EQ(front_frame_cost(0.5, timing), c.cost) << c.what;
    }
}

TEST(DeviceTokenForm, OnlySixtyFourLowerCaseHexDigitsAreKept) {
    // The refused strings below each break the form in one way: one digit short, one too many,
    // upper case, a letter past f, and nothing at all.
    const std::string good(64, 'a');
    EXPECT_TRUE(is_device_token(good));
    EXPECT_TRUE(is_device_token("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(is_device_token(std::string(63, 'a')));
    EXPECT_FALSE(is_device_token(std::string(65, 'a')));
    EXPECT_FALSE(is_device_token(std::string(64, 'A')));
    EXPECT_FALSE(is_device_token(std::string(63, 'a') + "g"));
    EXPECT_FALSE(is_device_token(""));
}

// One Options value collects settings step by step and none is taken back, so each new expectation
// also shows which setting outranks those already there.
TEST(FrameLimit, ExitAfterFramesThenMeasuredFramesThenACaptureWithoutTransition) {
    startup::Options o;
    EXPECT_EQ(frame_limit(o), std::nullopt);
    // A capture with no screen named for it ends the run after 60 frames.
    o.capture = "x.raw";
    EXPECT_EQ(frame_limit(o), 60u);
    // Naming what to capture on lifts the 60-frame limit again, so the frame count no longer ends
    // the run.
    o.capture_on = "loading";
    EXPECT_EQ(frame_limit(o), std::nullopt);
    // Measured frames come on top of 100 others: 5 + 100 = 105. The capture settings are still
    // present and no longer count.
    o.measure_frames = 5;
    EXPECT_EQ(frame_limit(o), 105u);
    // The flag, not the number, says that a limit was given. That keeps 0 usable as a real limit,
    // distinct from having none.
    o.exit_after_frames_given = true;
    o.exit_after_frames = 0;
    EXPECT_EQ(frame_limit(o), 0u);
}

// A world stage whose answers the test sets.
struct FakeWorld final : WorldPhase {
    bool in_world_flag = false;
    StageStep next_step = StageStep::nothing;
    StageFrame next_frame;
    int steps = 0, frames = 0, unseen_frames = 0, window_events = 0, device_events = 0;
    pointer::CursorCache cache;
    Instant last{};

    bool in_world() const override { return in_world_flag; }
    StageStep step(front::FrontApp&, qm_render::front::gpu::FrontRenderer&) override {
        ++steps;
        return next_step;
    }
    // Counted apart from unseen_frame, though both return the same answer, so a test can tell a
    // drawn frame from one the world went through without being shown.
    StageFrame frame(front::FrontApp&, qm_render::front::gpu::FrontRenderer&) override {
        ++frames;
        return next_frame;
    }
    StageFrame unseen_frame(front::FrontApp&, qm_render::front::gpu::FrontRenderer&) override {
        ++unseen_frames;
        return next_frame;
    }
    void window_event(const Event&) override { ++window_events; }
    void device_event(const Event&) override { ++device_events; }
    void take_window(std::shared_ptr<qm_render::window::Window>, std::optional<std::array<double, 2>>, bool) override {}
    qm_render::window::Window* window() override { return nullptr; }
    // The game keeps the time of the world's last frame in the stage itself, so tests read the
    // pacing from `last`.
    Instant last_frame() const override { return last; }
    void set_last_frame(Instant when) override { last = when; }
    pointer::CursorCache& cursor_cache() override { return cache; }
    bool shows_custom_cursor() const override { return false; }
    Status finish(bool) override { return {}; }
};

// Builds a Game whose files lie in a temporary folder, whose output goes to string streams and
// whose time stands still until the test moves it.
class GameTest : public ::testing::Test {
protected:
    GameTest() : home_(folder_.path().c_str()) {}

    // With the default empty starter no world can be started; tests that need one pass a starter
    // or set `game.world` themselves. The game refers to the fixture's streams and, through the
    // clock's lambda, to the fixture itself. It reads `clock_` at each call, so changing that
    // member is enough to let time pass.
    Game make(startup::Options options = {}, WorldStarter starter = {}) {
        auto front = front::FrontApp::create({});
        if (!front) ADD_FAILURE() << front.error().message();
        Game::Init init{Desktop::Init{std::move(options), std::move(*front), folder_.path() / "window-settings.json",
                                      nullptr, std::nullopt, false, true, std::nullopt, Outputs{&diagnostics_, &report_},
                                      [this] { return clock_; }},
                        false, std::move(starter), folder_.path() / "token"};
        return Game(std::move(init));
    }

    static LoopEvent window(Event e) { return {LoopEvent::Kind::window, std::move(e)}; }
    // These loop events have no window event behind them, so an empty one fills the place.
    static LoopEvent of_kind(LoopEvent::Kind kind) { return {kind, {}}; }
    static Event redraw() {
        Event e;
        e.kind = Event::Kind::redraw_requested;
        return e;
    }

    // Must stay declared before `home_`, which is constructed from its path. Members are built in
    // the order of declaration, whatever the initialiser list says.
    TempFolder folder_;
    ScopedHome home_;
    std::ostringstream diagnostics_;
    std::ostringstream report_;
    // Starting an hour in leaves room for times in the past, such as the frame 30 seconds ago in
    // the watchdog cases.
    Instant clock_ = Instant{} + std::chrono::hours(1);
};

// carry_out takes the front end's requests and after_event is what brings them to the token file,
// so each check comes after that call.
TEST_F(GameTest, StoresAndForgetsTheDeviceTokenInOrderAndRefusesMalformedOnes) {
    Game game = make();
    const std::string token(64, 'b');
    // The upper-case token in front is refused with a single message and must not stop the valid
    // one behind it from being stored.
    game.desktop.carry_out({front::StoreDeviceToken{std::string(64, 'C')}, front::StoreDeviceToken{token}});
    game.after_event();
    EXPECT_EQ(diagnostics_.str(), "quillmarn could not keep this device signed in\n");
    EXPECT_EQ(testing::read_file(folder_.path() / "token"), token);

    // A refused store after the removal must leave no file behind, neither the old token nor the
    // malformed one.
    game.desktop.carry_out({front::ForgetDeviceToken{}, front::StoreDeviceToken{std::string(63, 'a')}});
    game.after_event();
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "token"));
    // The refused request is used up too. Were it left in the queue, it would be tried again after
    // the next event.
    EXPECT_TRUE(game.desktop.device_changes.empty());
}

TEST_F(GameTest, RawMotionReachesTheWorldOnlyWhileItIsShown) {
    Game game = make();
    auto world = std::make_unique<FakeWorld>();
    // Taken before the move below. The move hands over ownership of the same object, so the
    // reference stays good while the game holds the stage.
    FakeWorld& w = *world;
    game.world = std::move(world);
    LoopControl control;
    Event motion;
    motion.kind = Event::Kind::raw_motion;
    // A stage exists but reports that it is not in the world, so the motion must not get to it.
    // Having a stage and showing it are separate conditions.
    dispatch_event(game, {LoopEvent::Kind::device, motion}, control);
    EXPECT_EQ(w.device_events, 0);
    w.in_world_flag = true;
    dispatch_event(game, {LoopEvent::Kind::device, motion}, control);
    EXPECT_EQ(w.device_events, 1);
}

TEST_F(GameTest, SuspendingStopsDrawingAndTracesTheEvent) {
    Game game = make();
    // The trace line at the end depends on this: an engaged heartbeat time is what switches
    // tracing on.
    game.desktop.last_heartbeat = clock_;  // tracing
    game.desktop.pending = true;
    LoopControl control;
    dispatch_event(game, of_kind(LoopEvent::Kind::suspended), control);
    EXPECT_TRUE(game.desktop.suspended);
    // The request for a frame is dropped, not kept for later, so nothing asks for drawing while
    // suspended.
    EXPECT_FALSE(game.desktop.pending);
    EXPECT_TRUE(game.desktop.hidden());
    EXPECT_EQ(diagnostics_.str(), "quillmarn_desktop event=suspended\n");
}

// Adds an off-screen renderer of 64 by 64, because starting, stepping and drawing a world each
// take a renderer by reference.
class WorldStartTest : public GameTest {
protected:
    void SetUp() override {
        auto renderer = qm_render::front::gpu::FrontRenderer::headless(64, 64);
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs on an
        // empty `renderer_`.
        ASSERT_TRUE(renderer) << renderer.error();
        renderer_.emplace(std::move(*renderer));
    }
    // Puts the game in the state in which the next after_event tries to start a world: a renderer
    // at hand and a world entry waiting. It moves the fixture's renderer away, so it works once
    // per test.
    void arm(Game& game) {
        game.desktop.renderer = std::move(renderer_);
        game.desktop.pending_world = front::WorldEntry{};
    }
    std::optional<qm_render::front::gpu::FrontRenderer> renderer_;
};

// make() gets no starter here, which is the failure being tested.
TEST_F(WorldStartTest, AWorldThatCannotStartEndsOnTheStatusScreen) {
    Game game = make();
    arm(game);
    game.after_event();
    EXPECT_EQ(diagnostics_.str(), "quillmarn world could not start: the world stage is not available in this build\n");
    EXPECT_FALSE(game.world);
    // The entry is used up by the failed attempt, so the next event does not try again.
    EXPECT_FALSE(game.desktop.pending_world);
    // Loading doubles as the status screen that reports the failure.
    EXPECT_EQ(game.desktop.front.frame_screen(), front::FrameScreen::Loading);
}

TEST_F(WorldStartTest, AStartedWorldIsSteppedAndDroppedWhenItEnds) {
    FakeWorld* started = nullptr;
    // The starter keeps a plain pointer to the stage before giving it away, which lets the test
    // steer a world it no longer owns.
    Game game = make({}, [&](front::WorldEntry, bool desktop, front::FrontApp&, qm_render::front::gpu::FrontRenderer&)
                             -> Result<std::unique_ptr<WorldPhase>> {
        EXPECT_TRUE(desktop);  // not the television tier
        auto world = std::make_unique<FakeWorld>();
        started = world.get();
        return world;
    });
    arm(game);
    game.after_event();
    ASSERT_TRUE(game.world);
    ASSERT_NE(started, nullptr);
    // The same after_event call that starts the world also steps it for the first time.
    EXPECT_EQ(started->steps, 1);
    // The next step's answer makes the game destroy the stage, after which `started` points to
    // nothing and must not be read.
    started->next_step = StageStep::ended;
    game.after_event();
    EXPECT_FALSE(game.world);
}

// Here the stage is placed directly in the game, without a starter, and already in the world, so
// events take the world's path through dispatch_event from the start.
TEST_F(WorldStartTest, InTheWorldARedrawDrawsTheWorldAndItsQuitEndsTheLoop) {
    Game game = make();
    game.desktop.renderer = std::move(renderer_);
    auto world = std::make_unique<FakeWorld>();
    FakeWorld& w = *world;
    w.in_world_flag = true;
    game.world = std::move(world);

    LoopControl control;
    Event moved;
    moved.kind = Event::Kind::cursor_moved;
    dispatch_event(game, window(moved), control);
    // The world is given the event and the game notes the cursor for itself; neither replaces the
    // other.
    EXPECT_EQ(w.window_events, 1);
    EXPECT_TRUE(game.cursor_inside);

    dispatch_event(game, window(redraw()), control);
    EXPECT_EQ(w.frames, 1);
    EXPECT_FALSE(control.exiting());
    // The answer to a frame decides what becomes of the stage: `front` keeps it, `ended` destroys
    // it.
    w.next_frame.next = StageFrame::Next::front;
    dispatch_event(game, window(redraw()), control);
    EXPECT_TRUE(game.world) << "back to the front phase keeps the stage";
    // Quitting is a separate flag and works beside any `next`; here `next` is still `front` from
    // the step before.
    w.next_frame.quit = true;
    dispatch_event(game, window(redraw()), control);
    EXPECT_TRUE(control.exiting());

    // The first control is already exiting, so only a new one can show that an ended world does
    // not end the loop.
    LoopControl again;
    // The redraw below destroys the stage, so `w` must not be used after it.
    w.next_frame = {StageFrame::Next::ended, false};
    dispatch_event(game, window(redraw()), again);
    EXPECT_FALSE(game.world);
    EXPECT_FALSE(again.exiting());
}

// A hidden world still runs, but through unseen_frame and at the slower rhythm of kHiddenWait.
TEST_F(WorldStartTest, AWorldInAHiddenWindowIsNotDrawnAndTheLoopWakesSeldom) {
    Game game = make();
    game.desktop.renderer = std::move(renderer_);
    auto world = std::make_unique<FakeWorld>();
    FakeWorld& w = *world;
    w.in_world_flag = true;
    game.world = std::move(world);
    LoopControl control;

    // Shown: a redraw draws, and the next frame is due a world period later.
    dispatch_event(game, window(redraw()), control);
    // The redraw is drawn and its time recorded in the stage. The wait that follows is counted
    // from that record, and as the clock has not moved, it comes to `clock_` plus one period.
    EXPECT_EQ(w.frames, 1);
    EXPECT_EQ(w.last, clock_);
    dispatch_event(game, of_kind(LoopEvent::Kind::about_to_wait), control);
    EXPECT_EQ(control.deadline(), clock_ + kWorldFramePeriod);

    Event occluded;
    occluded.kind = Event::Kind::occluded;
    occluded.on = true;
    dispatch_event(game, window(occluded), control);
    EXPECT_EQ(w.window_events, 1) << "the world hears of it too";
    EXPECT_TRUE(game.desktop.hidden());
    // Moving the clock makes the next record differ from the first. Without it the check on
    // `w.last` would hold even if the hidden frame had not been recorded.
    clock_ += std::chrono::milliseconds(20);
    dispatch_event(game, window(redraw()), control);
    EXPECT_EQ(w.frames, 1) << "a hidden window was drawn";
    EXPECT_EQ(w.unseen_frames, 1) << "the world stood still";
    EXPECT_EQ(w.last, clock_);
    // Removes the deadline left by the earlier wait, so the value checked next can only come from
    // this one.
    control.clear_deadline();
    dispatch_event(game, of_kind(LoopEvent::Kind::about_to_wait), control);
    EXPECT_EQ(control.deadline(), clock_ + kHiddenWait);

    // The window is no longer hidden, and the next redraw goes back to frame() while the unseen
    // count stays at 1.
    occluded.on = false;
    dispatch_event(game, window(occluded), control);
    EXPECT_FALSE(game.desktop.hidden());
    clock_ += std::chrono::milliseconds(250);
    dispatch_event(game, window(redraw()), control);
    EXPECT_EQ(w.frames, 2);
    EXPECT_EQ(w.unseen_frames, 1);
}

// Two rules are told apart. A paced frame is due one period after its start, or at its end if it
// took longer: 5 ms waits for the period, 40 ms is due at 40. A still screen that only waits is
// due kWaitingRest after its end, however long the frame took.
TEST(NextFrameDue, APeriodAfterTheStartOrARestAfterTheEndOnAScreenThatOnlyWaits) {
    const Instant start = Instant{} + std::chrono::hours(1);
    const struct {
        front::FrameScreen screen;
        bool moving;
        // Both this and `due` are measured from the frame's start, not from each other.
        Clock::duration took;
        Clock::duration due;
    } cases[] = {
        {front::FrameScreen::Title, true, std::chrono::milliseconds(5), kFramePeriod},
        {front::FrameScreen::Title, false, std::chrono::milliseconds(5), kFramePeriod},
        {front::FrameScreen::SignIn, true, std::chrono::milliseconds(40), std::chrono::milliseconds(40)},
        // The progress screen only waits: while nothing on it moves the loop
        // rests after each frame, a slow one too; while something moves it
        // is paced like any other.
        {front::FrameScreen::Loading, false, std::chrono::milliseconds(5), std::chrono::milliseconds(5) + kWaitingRest},
        {front::FrameScreen::Loading, false, std::chrono::milliseconds(300),
         std::chrono::milliseconds(300) + kWaitingRest},
        {front::FrameScreen::Loading, true, std::chrono::milliseconds(5), kFramePeriod},
        {front::FrameScreen::Loading, true, std::chrono::milliseconds(40), std::chrono::milliseconds(40)},
        {front::FrameScreen::Settings, false, std::chrono::milliseconds(5), kFramePeriod},
        {front::FrameScreen::LocalScene, false, std::chrono::milliseconds(5), kFramePeriod},
    };
    for (const auto& c : cases) {
        // Names the screen and its state in a failure, since several rows share a screen.
        SCOPED_TRACE(std::string(front::name(c.screen)) + (c.moving ? " moving" : " still"));
        EXPECT_EQ(next_frame_due(c.screen, c.moving, start, start + c.took), start + c.due);
    }
    EXPECT_TRUE(only_waits(front::FrameScreen::Loading));
    EXPECT_FALSE(only_waits(front::FrameScreen::Overlay));
}

// One second of the progress screen, frames of 5 ms each, its progress value
// rising or standing: the frames drawn in it.
int loading_frames_in_a_second(bool rising, bool backdrop_still) {
    const Instant start = Instant{} + std::chrono::hours(1);
    Instant now = start;
    // Empty until a frame has been shown, so the first frame counts as moving and the second
    // follows at the normal pace.
    std::optional<float> shown;
    float progress = 0.2f;
    int frames = 0;
    while (now < start + std::chrono::seconds(1)) {
        qm_render::front::FrontFrame frame;
        frame.still = backdrop_still;
        if (rising) progress += 0.001f;
        frame.progress = progress;
        // The comparison has to come before `shown` takes the new value; the other way round, the
        // progress would never seem to move.
        const bool moving = frame_moves(frame, shown);
        shown = frame.progress;
        ++frames;
        const Instant started = now;
        now = next_frame_due(front::FrameScreen::Loading, moving, started, started + std::chrono::milliseconds(5));
    }
    return frames;
}

// The rest is 250 ms: the second frame starts at 17, takes 5 and the third is due at 272. After
// 782 the next would fall at 1037, outside the second, hence 5 frames in the still case.
TEST(NextFrameDue, AProgressScreenWhoseBarMovesIsDrawnAtTheFrameRate) {
    // Frames start at 0 and every 16,666,666 ns: 61 of them begin within the second.
    EXPECT_EQ(loading_frames_in_a_second(true, true), 61) << "the bar moves";
    EXPECT_EQ(loading_frames_in_a_second(false, false), 61) << "the backdrop moves";
    // Nothing moves after the first frame: from the second on (at 17 ms) the
    // loop rests after each, drawing at 272, 527 and 782 ms.
    EXPECT_EQ(loading_frames_in_a_second(false, true), 5);
}

TEST(FrameMoves, TheBackdropUnlessHeldStillOrTheProgressValue) {
    // NaN is unequal to itself, so a plain comparison would see movement for ever. NaN after NaN
    // must count as still, while NaN after 0.0 is a change.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        bool still, backdrop_still;
        // With no earlier frame the progress counts as moved, whatever its value.
        std::optional<float> previous;
        float progress;
        bool moves;
    } cases[] = {
        {false, false, 0.5f, 0.5f, true},  {true, false, 0.5f, 0.5f, false}, {false, true, 0.5f, 0.5f, false},
        {true, false, 0.5f, 0.51f, true},  {true, false, std::nullopt, 0.5f, true},
        {true, true, nan, nan, false},     {true, true, 0.0f, nan, true},
    };
    for (const auto& c : cases) {
        qm_render::front::FrontFrame frame;
        frame.still = c.still;
        frame.backdrop_still = c.backdrop_still;
        frame.progress = c.progress;
        EXPECT_EQ(frame_moves(frame, c.previous), c.moves)
            << c.still << c.backdrop_still << " " << c.previous.value_or(-1) << " -> " << c.progress;
    }
}

// The steps build on each other: each redraw meets the deadline, the pending flag and the attempt
// count that the one before left behind. The events go straight to the desktop part, not through
// dispatch_event.
TEST_F(GameTest, ARedrawBeforeTheDeadlineDrawsNothingAndADueOneDraws) {
    Game game = make();
    Desktop& d = game.desktop;
    d.last_heartbeat = clock_;
    // The deadline is 5 ms ahead, so the first redraw is too early and must not count as an
    // attempt.
    d.deadline = clock_ + std::chrono::milliseconds(5);
    LoopControl control;
    d.window_event(control, redraw());
    EXPECT_EQ(d.draw_attempts, 0u);

    // Without a renderer a frame feeds the front end and is not presented.
    clock_ += std::chrono::milliseconds(5);
    d.window_event(control, redraw());
    EXPECT_EQ(d.draw_attempts, 1u);
    // As nothing was presented, the next frame is due after the hidden wait rather than the frame
    // period.
    EXPECT_EQ(d.deadline, clock_ + kHiddenWait);
    EXPECT_EQ(d.previous_frame, clock_);

    // A pending request draws at once.
    d.pending = true;
    // The deadline just set is still ahead and the clock has not moved, so it is the pending flag
    // alone that lets this redraw through. Drawing uses the flag up.
    d.window_event(control, redraw());
    EXPECT_EQ(d.draw_attempts, 2u);
    EXPECT_FALSE(d.pending);

    // Nothing is drawn while the window has no size.
    Event resized;
    resized.kind = Event::Kind::resized;
    // The event keeps its default size, which the desktop takes as a window of no size.
    d.window_event(control, resized);
    EXPECT_TRUE(d.zero_sized);
    d.pending = true;
    d.window_event(control, redraw());
    EXPECT_EQ(d.draw_attempts, 2u);
    // The request is cleared although nothing was drawn; the attempt count stays at 2.
    EXPECT_FALSE(d.pending);
    EXPECT_FALSE(control.exiting());
}

// Three cases in turn: a deadline ahead is taken as it is, a past one is replaced, and a hidden
// window overrides both.
TEST_F(GameTest, TheLoopWaitsForTheDeadlineOrAQuarterSecondWhileHidden) {
    Game game = make();
    Desktop& d = game.desktop;
    LoopControl control;
    d.deadline = clock_ + std::chrono::milliseconds(7);
    d.about_to_wait(control);
    EXPECT_EQ(control.deadline(), clock_ + std::chrono::milliseconds(7));
    // A deadline already gone by would wake the loop at once and again and again, so it becomes
    // one frame period from now.
    d.deadline = clock_ - std::chrono::milliseconds(7);
    d.about_to_wait(control);
    EXPECT_EQ(control.deadline(), clock_ + kFramePeriod);
    d.occluded = true;
    d.about_to_wait(control);
    EXPECT_EQ(control.deadline(), clock_ + kHiddenWait);
}

// Both limits include their own value: 30 seconds without a frame is a stall and 10 seconds in a
// run limited to 10 is over, while 29 seconds passes.
TEST_F(GameTest, WatchdogsEndAMeasuredRunWithTheirMessages) {
    const struct {
        std::chrono::seconds limit;
        // How long before now the run began; `since_frame` does the same for its last completed
        // frame.
        Clock::duration since_start;
        Clock::duration since_frame;
        std::optional<std::string> failure;
    } cases[] = {
        {std::chrono::seconds(180), std::chrono::seconds(29), std::chrono::seconds(29), std::nullopt},
        {std::chrono::seconds(180), std::chrono::seconds(40), std::chrono::seconds(30),
         "measurement stalled without a completed frame for 30 seconds; presented_frames=0 "
         "surface_status=uninitialized occluded=false zero_sized=false"},
        // A run that never presents ends at its wall-clock limit, tested first.
        {std::chrono::seconds(10), std::chrono::seconds(10), std::chrono::seconds(10),
         "measurement exceeded its wall-clock limit; presented_frames=0 surface_status=uninitialized "
         "occluded=false zero_sized=false"},
    };
    for (const auto& c : cases) {
        // A new game for each row, because the failure text stays set once a watchdog has fired.
        Game game = make();
        Desktop& d = game.desktop;
        d.wall_clock_limit = c.limit;
        d.measurement_start = clock_ - c.since_start;
        d.last_completed = clock_ - c.since_frame;
        LoopControl control;
        d.about_to_wait(control);
        EXPECT_EQ(d.failure, c.failure);
        // A failure and the request to leave the loop go together; a run without one goes on.
        EXPECT_EQ(control.exiting(), c.failure.has_value());
    }
}

TEST_F(GameTest, TheHeartbeatComesOnceASecondWhileTracing) {
    Game game = make();
    Desktop& d = game.desktop;
    // Gives the heartbeat its starting point. One second is counted from here: at 999 ms there is
    // no output, and the 1 ms more completes it.
    d.last_heartbeat = clock_;
    LoopControl control;
    clock_ += std::chrono::milliseconds(999);
    d.about_to_wait(control);
    EXPECT_EQ(diagnostics_.str(), "");
    clock_ += std::chrono::milliseconds(1);
    d.about_to_wait(control);
    const std::string line = diagnostics_.str();
    // The process id differs from run to run, so the line is checked in two pieces, before and
    // after it.
    EXPECT_NE(line.find("quillmarn_desktop event=heartbeat pid="), std::string::npos) << line;
    EXPECT_NE(line.find(" screen=Title focused=false visible=None minimized=None occluded=false suspended=false "
                        "zero_sized=false pending=false keyboard_events=0 ime_commits=0 pointer_presses=0 "
                        "redraw_events=0 draw_attempts=0 surface_submissions=0 surface_status=uninitialized\n"),
              std::string::npos)
        << line;
}

// The limit is compared with the frames submitted to the surface. There is no renderer to submit
// any, so the test sets the count by hand: 2 of 3 goes on, 3 of 3 ends the loop.
TEST_F(GameTest, RunsEndAfterTheirFrameLimit) {
    startup::Options o;
    o.exit_after_frames_given = true;
    o.exit_after_frames = 3;
    Game game = make(o);
    LoopControl control;
    game.desktop.surface_submissions = 2;
    game.desktop.window_event(control, redraw());
    EXPECT_FALSE(control.exiting());
    game.desktop.surface_submissions = 3;
    game.desktop.window_event(control, redraw());
    EXPECT_TRUE(control.exiting());
}

}  // namespace
}  // namespace qm_client::desktop
