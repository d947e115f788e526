// The world map and the minimap in the in-world app without a world: the map
// opens on its key only with a character, keeps its zoom between openings,
// lets the walk keys through, and the minimap's buttons answer a click that
// starts and ends on them.
#include <gtest/gtest.h>

#include <cmath>

#include "../../temp_folder.hpp"
#include "qm_client/walk/app.hpp"
#include "walk/app/seam.hpp"
#include "../app_events.hpp"

namespace qm_client::walk {
namespace {

using namespace qm_client::walk::testing;

using qm_render::window::Event;
using app_events::key;
using app_events::left;
using app_events::pointer_at;

constexpr std::uint32_t kW = 0x1A;
constexpr std::uint32_t kM = 0x10;
constexpr std::uint32_t kL = 0x0F;
constexpr std::uint32_t kEscape = 0x29;

class AppMap : public ::testing::Test {
protected:
    void SetUp() override {
        auto options = Options::for_world({}, true, {}, folder.path());
        ASSERT_TRUE(options) << options.error().text();
        app = App::create(std::move(*options));
    }
    void tap(std::uint32_t usage) {
        app->window_event(key(usage, true));
        app->window_event(key(usage, false));
    }
    void click(float x0, float y0, float x1, float y1) {
        app->window_event(pointer_at(x0, y0));
        app->window_event(left(true));
        app->window_event(pointer_at(x1, y1));
        app->window_event(left(false));
    }

    qm_client::testing::TempFolder folder;
    std::unique_ptr<App> app;
};

TEST_F(AppMap, TheMapKeyOpensTheMapOnTheCharacterAndClosesIt) {
    tap(kM);
    EXPECT_FALSE(inspect(*app).maps.world_map.open()) << "no character to show yet";

    setup(*app).mirror.own_state = OwnPlace{{120, 4, -60}, 0, std::nullopt};
    tap(kM);
    ASSERT_TRUE(inspect(*app).maps.world_map.open());
    EXPECT_EQ(inspect(*app).maps.world_map.map.screen->view.cx, 120);
    EXPECT_EQ(inspect(*app).maps.world_map.map.screen->view.cy, -60);
    EXPECT_EQ(inspect(*app).maps.world_map.map.screen->view.step, map::kNear);

    // The walk keys still walk under the open map.
    app->window_event(key(kW, true));
    EXPECT_GT(setup(*app).input.walk.sample().forward, 0);
    app->window_event(key(kW, false));

    // Escape is the map's: it closes the map and asks for no menu.
    tap(kEscape);
    EXPECT_FALSE(inspect(*app).maps.world_map.open());
    tap(kM);
    ASSERT_TRUE(inspect(*app).maps.world_map.open());
    tap(kM);
    EXPECT_FALSE(inspect(*app).maps.world_map.open());
}

// Letting go of held input (a lost focus, a screen over the world) stops
// the open map's pan too: the held pan keys, the stick's pan and a press on
// the map.
TEST_F(AppMap, ReleasingInputStopsTheMapsPan) {
    setup(*app).mirror.own_state = OwnPlace{{0, 0, 0}, 0, std::nullopt};
    toggle_world_map(*app);
    ASSERT_TRUE(inspect(*app).maps.world_map.open());
    setup(*app).maps.world_map.held_pan = {true, false, true, false};
    setup(*app).maps.world_map.stick_pan = {0.5f, -0.25f};
    setup(*app).maps.world_map.press = world_map::Press{{10, 20}};
    setup(*app).maps.world_map.drag = true;
    app->release_input();
    EXPECT_EQ(inspect(*app).maps.world_map.held_pan, (std::array<bool, 4>{}));
    EXPECT_EQ(inspect(*app).maps.world_map.stick_pan, (std::array<float, 2>{}));
    EXPECT_FALSE(inspect(*app).maps.world_map.press);
    EXPECT_FALSE(inspect(*app).maps.world_map.drag);
}

TEST_F(AppMap, TheZoomLevelSurvivesClosingAndTheMapReopensOnTheCharacter) {
    setup(*app).mirror.own_state = OwnPlace{{0, 0, 0}, 0, std::nullopt};
    toggle_world_map(*app);
    ASSERT_TRUE(inspect(*app).maps.world_map.open());
    setup(*app).maps.world_map.map.screen->view.step = map::kFar;
    toggle_world_map(*app);
    EXPECT_FALSE(inspect(*app).maps.world_map.open());

    setup(*app).mirror.own_state = OwnPlace{{300, 0, 40}, 0, std::nullopt};
    toggle_world_map(*app);
    ASSERT_TRUE(inspect(*app).maps.world_map.open());
    EXPECT_EQ(inspect(*app).maps.world_map.map.screen->view.step, map::kFar);
    EXPECT_EQ(inspect(*app).maps.world_map.map.screen->view.cx, 300);
    EXPECT_EQ(inspect(*app).maps.world_map.map.screen->view.cy, 40);
    // The map's bindings were made at the opening: Tab selects the next marker.
    const actions::Binding* tab = nullptr;
    for (const auto& row : inspect(*app).maps.world_map.bindings) {
        if (row.control == actions::Control::kKeyboardTab && row.held == 0) {
            tab = &row;
            break;
        }
    }
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->target.value, world_map::kNext);
}

TEST_F(AppMap, TheMinimapAnswersAClickThatStartsAndEndsOnTheSamePart) {
    setup(*app).mirror.own_state = OwnPlace{{0, 0, 0}, 0, std::nullopt};
    setup(*app).maps.world_map.minimap = world_map::MinimapRecord{{100, 100, 200, 200}, {250, 310, 50, 20}, {100, 340, 200, 30}};
    struct Case {
        const char* what;
        std::array<float, 4> click;  // press x, y, release x, y
        std::uint8_t zoom;
        bool third;
        bool open;
    };
    const Case cases[] = {
        {"on the zoom button", {260, 315, 270, 320}, 1, false, false},
        {"from the zoom button off it", {260, 315, 200, 200}, 0, false, false},
        {"on the glance line", {150, 350, 160, 355}, 0, true, false},
        {"on the right edge, outside", {300, 150, 300, 150}, 0, false, false},
        {"on the minimap", {100, 100, 150, 150}, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setup(*app).maps.world_map.minimap_zoom = 0;
        setup(*app).maps.world_map.third_request = false;
        click(c.click[0], c.click[1], c.click[2], c.click[3]);
        EXPECT_EQ(inspect(*app).maps.world_map.minimap_zoom, c.zoom);
        EXPECT_EQ(inspect(*app).maps.world_map.third_request, c.third);
        EXPECT_EQ(inspect(*app).maps.world_map.open(), c.open);
        if (inspect(*app).maps.world_map.open()) toggle_world_map(*app);
    }
    // The zoom button cycles through its three levels.
    setup(*app).maps.world_map.minimap_zoom = 2;
    click(260, 315, 260, 315);
    EXPECT_EQ(inspect(*app).maps.world_map.minimap_zoom, 0);
}

TEST_F(AppMap, TheCalendarKeyOpensAndClosesTheCalendar) {
    tap(kL);
    EXPECT_TRUE(inspect(*app).maps.calendar.open);
    // Walking goes on while it is open.
    app->window_event(key(kW, true));
    EXPECT_GT(setup(*app).input.walk.sample().forward, 0);
    app->window_event(key(kW, false));
    tap(kL);
    EXPECT_FALSE(inspect(*app).maps.calendar.open);
}

}  // namespace
}  // namespace qm_client::walk
