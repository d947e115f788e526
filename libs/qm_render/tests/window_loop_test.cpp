// The event loop of the window layer on a private Xvfb display: input pushed
// through the system's queue comes out as the shell's events, redraw
// requests come once a batch and wake a waiting loop, controller events
// queue apart, and the window's switches (title, fullscreen, size, cursors)
// reach the window system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "qm_render/window.hpp"
#include "x_display.hpp"

namespace qm_render::window {
namespace {

// Gives each test its own virtual X display, event loop and window, then pushes input through the
// synthetic functions and checks what the loop hands back. Window events come out through poll or
// wait, and batch drops those the window system may send by itself; controller events and failures
// are taken from queues of their own. Display, loop and window must be created in that order and
// released in reverse. The cursor picture test at the end stands apart and sets up a display and
// loop without a window.
class EventLoopTest : public ::testing::Test {
protected:
    // A failed ASSERT here leaves the later members empty, and googletest then skips the test body
    // but still runs TearDown.
    void SetUp() override {
        auto started = qm_render::testing::VirtualDisplay::start(640, 480);
        ASSERT_TRUE(started) << started.error();
        display_.emplace(std::move(*started));
        // This has to come before EventLoop::create, since an X client finds its server through
        // DISPLAY.
        setenv("DISPLAY", display_->name().c_str(), 1);
        auto made = EventLoop::create();
        ASSERT_TRUE(made) << made.error();
        loop_.emplace(std::move(*made));
        auto opened = Window::open({"loop test", 320, 200, true, 160, 120});
        ASSERT_TRUE(opened) << opened.error();
        window_.emplace(std::move(*opened));
        settle();
    }

    // The display is left to the fixture's destructor, which runs after this, so the server
    // outlives its clients. Resetting a member that was never filled does nothing.
    void TearDown() override {
        window_.reset();
        loop_.reset();
    }

    // Takes what the window system sent on its own (mapping, exposure,
    // focus) so each test sees only what it pushed.
    void settle() {
        std::vector<Event> events;
        // Several short rounds are used because a wait can return as soon as something arrives,
        // with more reports still on their way. The whole takes about 100 ms at most.
        for (int i = 0; i < 5; ++i) loop_->wait(Clock::now() + std::chrono::milliseconds(20), events);
    }

    // Polls once without waiting. Because four kinds are filtered out, a test that wants to see
    // focus, occlusion, pointer entry or resizing cannot use this and has to read the loop
    // directly.
    std::vector<Event> batch() {
        std::vector<Event> events;
        loop_->poll(events);
        std::erase_if(events, [](const Event& e) {
            // The window system's own reports may still come in.
            return e.kind == Event::Kind::focused || e.kind == Event::Kind::occluded ||
                   e.kind == Event::Kind::cursor_entered || e.kind == Event::Kind::resized;
        });
        return events;
    }

    // Members are destroyed in reverse order of declaration, so the display must stay first.
    std::optional<qm_render::testing::VirtualDisplay> display_;
    std::optional<EventLoop> loop_;
    std::optional<Window> window_;
};

TEST_F(EventLoopTest, KeysComeWithTheirModifiersAndLogicalKeys) {
    const Window& w = *window_;
    // The last two arguments are pressed and repeat. A change of modifiers is reported as an event
    // of its own just before the key that brought it.
    synthetic::key(w, kScancodeF, Key::character, U'f', kControl | kCommand, true);
    synthetic::key(w, kScancodeF, Key::character, U'f', kControl | kCommand, true, true);
    synthetic::key(w, 40, Key::enter, 0, kControl | kCommand, false);
    synthetic::key(w, 43, Key::tab, 0, kShift, true);
    synthetic::key(w, 75, Key::page_up, 0, 0, true);
    const auto events = batch();
    // Five keys and three modifier changes: none to control and command, then to shift, then back
    // to none.
    ASSERT_EQ(events.size(), 8u);

    EXPECT_EQ(events[0].kind, Event::Kind::modifiers);
    EXPECT_EQ(events[0].modifiers, kControl | kCommand);
    EXPECT_EQ(events[0].window, w.id());
    EXPECT_EQ(events[1].kind, Event::Kind::key);
    EXPECT_EQ(events[1].scancode, kScancodeF);
    EXPECT_EQ(events[1].key, Key::character);
    EXPECT_EQ(events[1].character, U'f');
    EXPECT_TRUE(events[1].pressed);
    EXPECT_FALSE(events[1].repeat);
    EXPECT_TRUE(events[2].repeat);
    // The same modifiers again: no change to report.
    EXPECT_EQ(events[3].kind, Event::Kind::key);
    EXPECT_EQ(events[3].key, Key::enter);
    EXPECT_FALSE(events[3].pressed);
    EXPECT_EQ(events[4].kind, Event::Kind::modifiers);
    EXPECT_EQ(events[4].modifiers, kShift);
    EXPECT_EQ(events[5].key, Key::tab);
    EXPECT_EQ(events[6].kind, Event::Kind::modifiers);
    EXPECT_EQ(events[6].modifiers, 0u);
    EXPECT_EQ(events[7].key, Key::page_up);
}

TEST_F(EventLoopTest, TextPointerAndCloseArriveInOrderInPixels) {
    const Window& w = *window_;
    synthetic::preedit(w, "ka");
    // The system may deliver this in several pieces, so the test joins them and does not count
    // them.
    synthetic::text(w, "かな and more text than one event of the system can hold");
    synthetic::cursor_moved(w, 30, 40);
    synthetic::mouse_button(w, 1, true, 30, 40);
    synthetic::mouse_wheel(w, 0, -2);
    synthetic::cursor_left(w);
    synthetic::close_requested(w);
    const auto events = batch();
    std::string text;
    std::vector<Event::Kind> kinds;
    for (const Event& e : events) {
        if (e.kind == Event::Kind::text) {
            text += e.text;
            // Neighbouring text events are listed as one kind. Text that turned up again after
            // another kind would be listed twice and fail the order check.
            if (kinds.empty() || kinds.back() != Event::Kind::text) kinds.push_back(e.kind);
            continue;
        }
        kinds.push_back(e.kind);
    }
    EXPECT_EQ(text, "かな and more text than one event of the system can hold");
    // One pushed pointer move yields two events, cursor_moved and then raw_motion. The button
    // press at the same place adds no further move.
    const std::vector<Event::Kind> expected{Event::Kind::preedit,      Event::Kind::text,
                                            Event::Kind::cursor_moved, Event::Kind::raw_motion,
                                            Event::Kind::mouse_button, Event::Kind::mouse_wheel,
                                            Event::Kind::cursor_left,  Event::Kind::close_requested};
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(events[0].text, "ka");
    for (const Event& e : events) {
        if (e.kind == Event::Kind::cursor_moved) {
            EXPECT_EQ(e.x, 30.0f);
            EXPECT_EQ(e.y, 40.0f);
        }
        if (e.kind == Event::Kind::mouse_button) {
            EXPECT_EQ(e.button, 1);
            EXPECT_TRUE(e.pressed);
        }
        if (e.kind == Event::Kind::mouse_wheel) {
            EXPECT_EQ(e.dy, -2.0f);
        }
    }
}

TEST_F(EventLoopTest, RedrawRequestsComeOnceAtTheEndOfTheBatch) {
    window_->request_redraw();
    window_->request_redraw();
    synthetic::cursor_moved(*window_, 5, 6);
    window_->request_redraw();
    const auto events = batch();
    // Three requests shrink to one event, placed last even though two of them were made before the
    // pointer moved. The third event is the raw motion that goes with the move.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, Event::Kind::cursor_moved);
    EXPECT_EQ(events[2].kind, Event::Kind::redraw_requested);
    EXPECT_EQ(events[2].window, window_->id());
    // Delivering the redraw uses up the request, so the next batch has none.
    EXPECT_TRUE(batch().empty());
}

TEST_F(EventLoopTest, AWaitEndsAtItsDeadlineOrWhenAnotherThreadAsksForARedraw) {
    std::vector<Event> events;
    const auto start = Clock::now();
    loop_->wait(start + std::chrono::milliseconds(40), events);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(40));
    // The window system's own reports may have slipped in, so only a redraw nobody asked for
    // counts as a failure.
    std::erase_if(events, [](const Event& e) { return e.kind != Event::Kind::redraw_requested; });
    EXPECT_TRUE(events.empty());

    // A request from a worker wakes a wait that would last a minute.
    std::thread asker([&] { window_->request_redraw(); });
    // The thread may ask before or after the wait below begins. Either way the wait must return
    // early, so a request made beforehand may not be lost.
    const auto asked = Clock::now();
    loop_->wait(asked + std::chrono::seconds(60), events);
    // The join must come before the ASSERT below, which returns on failure: destroying a thread
    // that is still joinable ends the program.
    asker.join();
    // Half of the full wait leaves a slow machine plenty of room and still tells a wake-up from a
    // timeout.
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(30));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Event::Kind::redraw_requested);
}

TEST_F(EventLoopTest, ControllerEventsQueueApartInTheStandardLayout) {
    using C = ControllerEvent;
    // Before the controllers are open their events are dropped.
    synthetic::controller({C::Kind::button, C::Button::south, C::Axis::other, true, 0});
    EXPECT_TRUE(batch().empty());
    EXPECT_FALSE(loop_->take_controller_event());

    ASSERT_TRUE(loop_->open_controllers());
    // The fields are kind, button, axis, pressed, value and, where given, the pad. Several pads
    // are mixed so that the check on pad means something.
    const std::vector<C> sent{
        {C::Kind::button, C::Button::south, C::Axis::other, true, 0},
        {C::Kind::button, C::Button::dpad_left, C::Axis::other, false, 0},
        {C::Kind::axis, C::Button::other, C::Axis::left_y, false, 0.75f},
        {C::Kind::axis, C::Button::other, C::Axis::left_x, false, -1.0f},
        {C::Kind::button, C::Button::left_shoulder, C::Axis::other, true, 0, 3},
        {C::Kind::button, C::Button::start, C::Axis::other, true, 0, 3},
        {C::Kind::button, C::Button::select, C::Axis::other, false, 0},
        {C::Kind::button, C::Button::right_stick, C::Axis::other, true, 0},
        {C::Kind::button, C::Button::guide, C::Axis::other, true, 0},
        // Triggers travel as an axis and come back as buttons.
        {C::Kind::button, C::Button::right_trigger, C::Axis::other, true, 0, 2},
        {C::Kind::button, C::Button::right_trigger, C::Axis::other, false, 0, 2},
    };
    for (const C& event : sent) synthetic::controller(event);
    // A trigger already held makes no second press.
    synthetic::controller({C::Kind::button, C::Button::left_trigger, C::Axis::other, true, 0, 1});
    // Of the two left trigger presses one is expected back, so thirteen pushed events give twelve.
    // The south press sent before the controllers were opened must not appear either.
    synthetic::controller({C::Kind::button, C::Button::left_trigger, C::Axis::other, true, 0, 1});
    std::vector<C> expected = sent;
    expected.push_back({C::Kind::button, C::Button::left_trigger, C::Axis::other, true, 0, 1});
    // They stay out of the window's events, whether taken before or after a batch.
    const auto first = loop_->take_controller_event();
    EXPECT_TRUE(batch().empty());
    std::vector<C> got;
    if (first) got.push_back(*first);
    while (auto event = loop_->take_controller_event()) got.push_back(*event);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(got[i].kind, expected[i].kind) << i;
        EXPECT_EQ(got[i].button, expected[i].button) << i;
        EXPECT_EQ(got[i].axis, expected[i].axis) << i;
        EXPECT_EQ(got[i].pressed, expected[i].pressed) << i;
        // An axis value such as 0.75 may come back slightly rounded, while the other fields must
        // match exactly.
        EXPECT_NEAR(got[i].value, expected[i].value, 1e-4) << i;
        EXPECT_EQ(got[i].pad, expected[i].pad) << i;
    }
}

TEST_F(EventLoopTest, ControllerFailuresQueueWithTheSystemsReasonOldestFirst) {
    // An empty queue gives an empty optional, and each take removes one entry. Failures are queued
    // here without open_controllers having been called.
    EXPECT_FALSE(loop_->take_controller_failure());
    synthetic::controller_failure("pad 1 has no mapping");
    synthetic::controller_failure("pad 2 is gone");
    EXPECT_EQ(loop_->take_controller_failure(), "pad 1 has no mapping");
    EXPECT_EQ(loop_->take_controller_failure(), "pad 2 is gone");
    EXPECT_FALSE(loop_->take_controller_failure());
}

TEST_F(EventLoopTest, CapsLockIsReadAsTheSystemHoldsItNow) {
    // No poll runs between the switch and the reading, so the state cannot depend on events being
    // handled. The last value is false, which leaves caps lock off.
    for (const bool on : {true, false, true, false}) {
        synthetic::caps_lock(on);
        EXPECT_EQ(caps_lock_on(), std::optional<bool>(on));
    }
}

TEST_F(EventLoopTest, CursorGrabModesAndWarpPlaceThePointer) {
    Window& w = *window_;
    EXPECT_EQ(w.cursor_grab(), Window::Grab::none);
    // The round ends with none, so the pointer is free again for the warps below.
    for (const Window::Grab grab : {Window::Grab::confined, Window::Grab::locked, Window::Grab::none}) {
        w.set_cursor_grab(grab);
        EXPECT_EQ(w.cursor_grab(), grab);
    }
    // The warp lands where it was asked, clamped into the window, and a
    // position that is not a number moves nothing. The server reports the
    // move on its own time.
    const auto moved_to = [&](std::chrono::milliseconds within) -> std::optional<std::pair<float, float>> {
        std::optional<std::pair<float, float>> last;
        const Instant until = Clock::now() + within;
        // Waits in slices of 20 ms and returns after the first one that brought a move, with the
        // last position of that slice. An empty result means that the full time passed without
        // one.
        while (Clock::now() < until) {
            std::vector<Event> events;
            loop_->wait(Clock::now() + std::chrono::milliseconds(20), events);
            for (const Event& e : events) {
                if (e.kind == Event::Kind::cursor_moved) last = std::pair{e.x, e.y};
            }
            if (last) return last;
        }
        return last;
    };
    w.warp_cursor(40, 30);
    EXPECT_EQ(moved_to(std::chrono::seconds(2)), (std::pair<float, float>{40, 30}));
    w.warp_cursor(std::nan(""), 10);
    // Absence can be shown only by waiting the time out, so this limit is short, while the two
    // seconds elsewhere are an upper bound. The valid y of 10 must not be applied either.
    EXPECT_EQ(moved_to(std::chrono::milliseconds(200)), std::nullopt);
    w.warp_cursor(5000, -20);
    // The window is 320 wide, so 5000 becomes the last column, 319, and -20 becomes 0.
    EXPECT_EQ(moved_to(std::chrono::seconds(2)), (std::pair<float, float>{319, 0}));
}

TEST_F(EventLoopTest, FullscreenFillsTheDisplayAndLeavingRestoresARequestedSize) {
    Window& w = *window_;
    EXPECT_FALSE(w.fullscreen());
    EXPECT_EQ(w.pixel_size(), (std::pair<std::uint32_t, std::uint32_t>{320, 200}));
    EXPECT_EQ(w.visible(), std::optional<bool>(true));
    EXPECT_EQ(w.minimized(), std::optional<bool>(false));
    EXPECT_EQ(w.scale_factor(), 1.0);

    w.set_fullscreen(true);
    // The server applies the change on its own time, so the size is read after the loop has
    // handled its reports.
    settle();
    EXPECT_TRUE(w.fullscreen());
    EXPECT_EQ(w.pixel_size(), (std::pair<std::uint32_t, std::uint32_t>{640, 480}));

    w.set_fullscreen(false);
    settle();
    EXPECT_FALSE(w.fullscreen());
    // The returned size may be empty, so it is checked only if present; the size after settling is
    // what counts. 300 by 180 differs from the opening 320 by 200, so a mere return to the old
    // size would fail.
    const auto taken = w.request_inner_size(300, 180);
    settle();
    if (taken) {
        EXPECT_EQ(*taken, (std::pair<std::uint32_t, std::uint32_t>{300, 180}));
    }
    EXPECT_EQ(w.pixel_size(), (std::pair<std::uint32_t, std::uint32_t>{300, 180}));
}

TEST(Cursor, RefusesPicturesWhoseBytesDoNotMatchTheirSize) {
    auto display = qm_render::testing::VirtualDisplay::start(64, 64);
    ASSERT_TRUE(display) << display.error();
    setenv("DISPLAY", display->name().c_str(), 1);
    auto loop = EventLoop::create();
    ASSERT_TRUE(loop) << loop.error();
    // 16 * 16 pixels of four bytes make 1024 bytes.
    const std::vector<std::uint8_t> pixels(16 * 16 * 4, 0);
    EXPECT_TRUE(Cursor::from_rgba(pixels, 16, 16, 0, 0));
    // The hot spot is kept inside the picture.
    EXPECT_TRUE(Cursor::from_rgba(pixels, 16, 16, 40, 40));
    // None of these sizes needs 1024 bytes: they come to 960, 0, 1088 and 65,536. Too few, too
    // many and an empty side must all give the same message.
    for (auto [w, h] : {std::pair{16u, 15u}, {0u, 16u}, {17u, 16u}, {2048u, 8u}}) {
        const auto refused = Cursor::from_rgba(pixels, w, h, 0, 0);
        ASSERT_FALSE(refused) << w << "x" << h;
        EXPECT_EQ(refused.error(), "cursor picture: size does not match its pixels");
    }
}

}  // namespace
}  // namespace qm_render::window
