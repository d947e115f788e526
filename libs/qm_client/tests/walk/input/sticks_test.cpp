// A game controller's sticks with a screen over the world: the left stick
// walks while the calendar is open and moves a pane's focus as the d-pad
// does; the right stick turns no camera behind a pane or the calendar.
#include <gtest/gtest.h>

#include "qm_client/walk/app.hpp"
#include "walk/app/seam.hpp"
#include "../app_events.hpp"
#include "../../temp_folder.hpp"

namespace qm_client::walk {
namespace {

using namespace qm_client::walk::testing;
using app_events::key;
using Axis = input::PadEvent::Axis;

constexpr std::uint32_t kEscape = 0x29;
constexpr std::uint32_t kEnter = 0x28;
constexpr std::uint32_t kDown = 0x51;

input::PadEvent axis(Axis which, float value) {
    input::PadEvent e;
    e.kind = input::PadEvent::Kind::axis;
    e.axis = which;
    e.value = value;
    return e;
}

class AppSticks : public ::testing::Test {
protected:
    void SetUp() override {
        auto options = Options::for_world({}, true, {}, folder.path());
        ASSERT_TRUE(options) << options.error().text();
        app = App::create(std::move(*options));
        setup(*app).mirror.own_state = OwnPlace{};  // a character is in the world
    }
    void tap(std::uint32_t usage) {
        app->window_event(key(usage, true));
        app->window_event(key(usage, false));
    }
    // One frame with the stick pushed.
    void stick(Axis which, float value) {
        setup(*app).input.pad_events.push_back(axis(which, value));
        ASSERT_TRUE(app->advance_frame(false));
    }
    void open_controls() {
        tap(kEscape);
        ASSERT_TRUE(inspect(*app).hud.menu.open);
        setup(*app).hud.menu.remembered.reset();
        for (int i = 0; i <= 3; ++i) tap(kDown);
        tap(kEnter);
        ASSERT_TRUE(std::holds_alternative<ControlsPane>(inspect(*app).panels.pane));
    }

    qm_client::testing::TempFolder folder;
    std::unique_ptr<App> app;
};

TEST_F(AppSticks, WithTheCalendarOpenTheLeftStickWalks) {
    setup(*app).maps.calendar.open = true;
    ASSERT_TRUE(inspect(*app).maps.calendar.open);
    const std::int64_t selected = inspect(*app).maps.calendar.selected;
    stick(Axis::left_y, 1.0f);
    EXPECT_EQ(setup(*app).input.walk.sample().forward, 127);
    // The stick walked; it stepped no day.
    EXPECT_EQ(inspect(*app).maps.calendar.selected, selected);
    EXPECT_TRUE(inspect(*app).maps.calendar.open);
}

TEST_F(AppSticks, TheRightStickTurnsNoCameraBehindAScreen) {
    struct Case {
        const char* screen;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"the calendar", [&] { setup(*app).maps.calendar.open = true; }},
        {"the controls screen", [&] { open_controls(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        SetUp();
        c.open();
        const double yaw = inspect(*app).input.walk.camera_yaw;
        const double pitch = inspect(*app).input.walk.camera_pitch;
        stick(Axis::right_x, 1.0f);
        stick(Axis::right_y, 1.0f);
        EXPECT_EQ(inspect(*app).input.walk.camera_yaw, yaw);
        EXPECT_EQ(inspect(*app).input.walk.camera_pitch, pitch);
    }
    // Over the world alone it turns.
    SetUp();
    const double yaw = inspect(*app).input.walk.camera_yaw;
    stick(Axis::right_x, 1.0f);
    stick(Axis::right_x, 1.0f);
    EXPECT_NE(inspect(*app).input.walk.camera_yaw, yaw);
}

TEST_F(AppSticks, TheLeftStickMovesAPanesFocusAsTheDpadDoes) {
    open_controls();
    const auto focus = [&] {
        const auto& screen = std::get<ControlsPane>(inspect(*app).panels.pane).screen;
        return screen.pane.focus[0];
    };
    ASSERT_FALSE(focus().has_value());
    stick(Axis::left_y, -1.0f);  // down
    const auto first = focus();
    ASSERT_TRUE(first.has_value());
    // Held, it moves once; let go and pushed again, once more.
    stick(Axis::left_y, -1.0f);
    EXPECT_EQ(focus(), first);
    stick(Axis::left_y, 0.0f);
    stick(Axis::left_y, -1.0f);
    EXPECT_NE(focus(), first);
    // No walking behind the pane.
    EXPECT_EQ(setup(*app).input.walk.sample().forward, 0);
}

}  // namespace
}  // namespace qm_client::walk
