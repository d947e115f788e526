// What the map's drawn buttons do when pressed, the world's discovery grid
// as the explored cover, the pack's service points as markers, and the line
// of the player's card.
#include <gtest/gtest.h>

#include <chrono>

#include "map_fixture.hpp"
#include "qm_client/map/picture.hpp"
#include "qm_client/map/screen.hpp"
#include "qm_client/minimap.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::map {
namespace {

using namespace std::chrono_literals;
using testing::input;
using testing::square_picture;
using testing::town;

Point middle(const Rect& r) { return {r.x + r.w / 2, r.y + r.h / 2}; }

Rect rect_of(const MapInput& in, MapButton button) {
    for (const auto& [b, r] : MapScreen::buttons(in)) {
        if (b == button) return r;
    }
    ADD_FAILURE() << "no button " << int(button);
    return {};
}

// Every drawn button, pressed where it is drawn, does its job.
TEST(MapButtons, EachPressDoesItsJob) {
    const MapPicture pic = square_picture(16384);
    const struct {
        MapButton button;
        std::uint8_t step;  // the view's step before the press
        bool closes;
        std::uint8_t step_after;
        bool eases_to_player;
    } cases[] = {
        {MapButton::Close, kFar, true, kFar, false},
        {MapButton::Centre, kFar, false, kFar, true},
        {MapButton::ZoomOut, kNear, false, kFar, false},
        {MapButton::ZoomOut, kFar, false, kWhole, false},
        {MapButton::ZoomIn, kWhole, false, kFar, false},
        {MapButton::ZoomIn, kFar, false, kNear, false},
    };
    for (const auto& c : cases) {
        MapInput in = input(&pic);
        in.player_x = 3000;
        in.player_y = 5000;
        in.now = Clock::time_point{} + 7s;
        MapScreen s = MapScreen::open(8000, 8000, c.step);
        s.focus = MapFocus{MapFocus::Kind::Player, 0};
        const std::optional<MapButton> hit = MapScreen::button_at(in, middle(rect_of(in, c.button)));
        ASSERT_EQ(hit, c.button);
        EXPECT_EQ(s.press(in, *hit), c.closes) << int(c.button);
        EXPECT_EQ(s.view.step, c.step_after) << int(c.button);
        if (c.eases_to_player) {
            EXPECT_EQ(s.view.cx, 3000);
            EXPECT_EQ(s.view.cy, 5000);
            EXPECT_EQ(s.easing, in.now);
            EXPECT_EQ(s.previous, (MapView{8000, 8000, c.step}));
        }
        if (c.button == MapButton::ZoomIn || c.button == MapButton::ZoomOut) {
            // Zooming about the view's centre clears the focus and eases.
            EXPECT_FALSE(s.focus);
            EXPECT_EQ(s.easing, in.now);
        }
    }
}

TEST(MapButtons, DisabledButtonsDoNothing) {
    const MapPicture pic = square_picture(16384);
    const struct {
        const MapPicture* picture;
        std::uint8_t step;
        MapButton button;
    } cases[] = {
        {&pic, kNear, MapButton::ZoomIn},
        {&pic, kWhole, MapButton::ZoomOut},
        {nullptr, kFar, MapButton::Centre},
        {nullptr, kFar, MapButton::ZoomIn},
        {nullptr, kFar, MapButton::ZoomOut},
    };
    for (const auto& c : cases) {
        MapInput in = input(c.picture);
        in.player_x = 10;
        in.player_y = 10;
        MapScreen s = MapScreen::open(8000, 8000, c.step);
        const MapScreen before = s;
        EXPECT_FALSE(MapScreen::enabled(in, c.button, c.step));
        // Still a button under the pointer: the press starts no drag.
        EXPECT_EQ(MapScreen::button_at(in, middle(rect_of(in, c.button))), c.button);
        EXPECT_FALSE(s.press(in, c.button));
        EXPECT_EQ(s.view, before.view);
        EXPECT_EQ(s.easing, before.easing);
    }
    // Close answers even while the map is still being read.
    MapInput reading = input(nullptr);
    MapScreen s = MapScreen::open(0, 0, kNear);
    EXPECT_TRUE(s.press(reading, MapButton::Close));
}

TEST(MapButtons, PointerBetweenButtonsAndTheControllersClose) {
    const MapPicture pic = square_picture(4096);
    MapInput in = input(&pic);
    EXPECT_EQ(MapScreen::button_at(in, {640, 400}), std::nullopt);
    const Rect zoom_in = rect_of(in, MapButton::ZoomIn);
    // The right and bottom edges lie outside.
    EXPECT_EQ(MapScreen::button_at(in, {zoom_in.right(), zoom_in.y}), std::nullopt);
    EXPECT_EQ(MapScreen::button_at(in, {zoom_in.x, zoom_in.y}), MapButton::ZoomIn);
    // A controller has no square buttons; its confirm presses the close
    // button once focus navigation reached it.
    in.pointer_buttons = false;
    in.gamepad = true;
    EXPECT_EQ(MapScreen::button_at(in, middle(zoom_in)), std::nullopt);
    MapScreen s = MapScreen::open(0, 0, kNear);
    EXPECT_EQ(s.focused_button(), std::nullopt);
    s.next_mark(in, true, std::nullopt);  // backwards from nothing: the close button
    ASSERT_EQ(s.focused_button(), MapButton::Close);
    EXPECT_TRUE(s.press(in, *s.focused_button()));
}

TEST(MapDiscovery, GridKeyIsTheCellOfItsCorner) {
    // Low half x = -3, high half y = 2: cell (0, 0) covers x -192..-128 and
    // z 128..192.
    const std::uint64_t key = std::uint64_t{0xfffffffd} | (std::uint64_t{2} << 32);
    // 4 x 2 cells, row 0 first: only cell (1, 0) and cell (3, 1) explored.
    const ExploredCells cells = explored_cells(key, 4, 2, {0b1000'0010});
    EXPECT_EQ(cells.origin_x, -3);
    EXPECT_EQ(cells.origin_y, 2);
    const struct {
        double x, z;
        bool explored;
    } cases[] = {
        {-128 + 1, 128 + 1, true},    // cell (1, 0)
        {-128 - 1, 128 + 1, false},   // cell (0, 0)
        {0 + 1, 192 + 63, true},      // cell (3, 1)
        {-64 + 1, 192 + 63, false},   // cell (2, 1)
        {0 + 1, 128 + 63, false},     // cell (3, 0)
        {-128 + 1, 128 - 1, false},   // south of the grid
        {64 + 1, 192 + 1, false},     // east of the grid
    };
    for (const auto& c : cases) EXPECT_EQ(cells.explored(c.x, c.z), c.explored) << c.x << ", " << c.z;
}

TEST(MapDiscovery, NewCellsCoverThePictureAgain) {
    WorldMap state;
    discover(state, explored_cells(0, 2, 2, {0b0001}));
    EXPECT_TRUE(state.dirty);
    state.dirty = false;
    // The same grid again changes nothing; one more cell does.
    discover(state, explored_cells(0, 2, 2, {0b0001}));
    EXPECT_FALSE(state.dirty);
    discover(state, explored_cells(0, 2, 2, {0b0011}));
    EXPECT_TRUE(state.dirty);
    ASSERT_TRUE(state.explored);
    EXPECT_TRUE(state.explored->explored(64 + 1, 1));
}

TEST(MapDiscovery, NothingExploredShowsTheEmptyCardAndOneCellHidesIt) {
    const MapPicture pic = square_picture(1024);
    const std::string nothing = strings::text("map_nothing");
    const auto shows = [&](const FrontFrame& f) {
        return std::any_of(f.text_runs.begin(), f.text_runs.end(), [&](const auto& r) { return r.text == nothing; });
    };
    for (const auto& [bits, card] : {std::pair{std::uint8_t{0}, true}, std::pair{std::uint8_t{4}, false}}) {
        const ExploredCells cells = explored_cells(0, 4, 2, {bits});
        MapInput in = input(&pic);
        in.explored = &cells;
        EXPECT_EQ(shows(MapScreen::open(512, 512, kNear).frame(in)), card) << int(bits);
    }
}

TEST(MapServices, PackPointsBecomeMarkersOnTheMapAndTheMinimap) {
    std::vector<qm_formats::items::ServicePoint> pack(3);
    pack[0].kind = 0;
    pack[0].position = {10, 5, -20};
    pack[1].kind = 4;
    pack[1].position = {-30, 1, 40};
    pack[2].kind = 9;  // no kind the map knows
    pack[2].position = {1, 1, 1};
    const std::vector<ServicePoint> points = service_points(pack);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points[1].kind, 4);
    EXPECT_EQ(points[1].x, -30);
    EXPECT_EQ(points[1].z, 40);

    WorldMap state;
    refresh(state, nullptr, {}, nullptr, points, {}, false, {});
    ASSERT_EQ(state.markers.size(), 2u);
    EXPECT_EQ(state.markers[0].key, "map_bank");
    EXPECT_EQ(state.markers[0].y, -20);  // the map's y is the world's z
    EXPECT_EQ(state.markers[1].icon, 21);

    const std::vector<minimap::MiniMarker> mini = minimap::markers_of(state.markers);
    ASSERT_EQ(mini.size(), 2u);
    EXPECT_EQ(mini[1].x, -30);
    EXPECT_EQ(mini[1].z, 40);
    EXPECT_EQ(mini[1].icon, 21);
}

TEST(MapServices, PlayerCardNamesWhereThePlayerIs) {
    const std::vector<PlaceLabel> places = {town("Millbrook", 100, 100), town("Lanternford", 900, 900)};
    EXPECT_EQ(location_line(std::string("Old Quarry"), places, 100, 100), "Old Quarry");
    EXPECT_EQ(location_line(std::nullopt, places, 300, 300), "Millbrook");
    EXPECT_EQ(location_line(std::nullopt, places, 500, 500), "");  // 400 m from both is beyond reach of either
    // The card shows it under "You are here".
    const MapPicture pic = square_picture(1024);
    MapInput in = input(&pic);
    in.player_x = 512;
    in.player_y = 512;
    in.location = location_line(std::nullopt, places, 300, 300);
    MapScreen s = MapScreen::open(512, 512, kNear);
    s.focus = MapFocus{MapFocus::Kind::Player, 0};
    const FrontFrame f = s.frame(in);
    EXPECT_TRUE(std::any_of(f.text_runs.begin(), f.text_runs.end(), [](const auto& r) { return r.text == "Millbrook"; }));
}

}  // namespace
}  // namespace qm_client::map
