// What the maps part is handed through its context reaches the map, the
// minimap and the calendar: the pack's service points become their
// markers, the world's discovery grid the explored cover where its key puts
// it, the world's special events the calendar's days and lines on the
// interface's clock; the map's four buttons answer a pointer press and the
// controller's confirm presses the button in focus.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "../app_events.hpp"
#include "qm_client/strings.hpp"
#include "qm_client/walk/maps/maps.hpp"
#include "qm_client/walk/mirror/world_state.hpp"
#include "walk/app/seam.hpp"

namespace qm_client::walk::maps {
namespace {

using qm_render::front::FrontFrame;
using walk::testing::Seam;
using Route = input::Route;

constexpr float kWidth = 960;
constexpr float kHeight = 540;

// The height is fixed at 2 and plays no part in the checks: a marker's x and y come from the
// point's x and z, so service(0, 50, -10) is expected at (50, -10) on the map.
qm_formats::items::ServicePoint service(std::uint8_t kind, float x, float z) {
    qm_formats::items::ServicePoint p;
    p.kind = kind;
    p.position = {x, 2, z};
    return p;
}

bool shows(const FrontFrame& f, const std::string& text) {
    return std::ranges::any_of(f.text_runs, [&](const auto& r) { return r.text == text; });
}

// Counts rather than searches, so that a test can also tell a marker drawn twice from one drawn
// once.
std::size_t icons(const FrontFrame& f, std::uint16_t icon) {
    return static_cast<std::size_t>(std::ranges::count_if(f.hud_icons, [&](const auto& i) { return i.kind == icon; }));
}

class MapsHandOffs : public ::testing::Test {
protected:
    // The context and the pass point at the fixture's own members, so a test changes the sky, the
    // stick or the pack in place and the next call sees it. The player stands at x 40, z -20,
    // which is the map point (40, -20) the later checks expect. The upload only counts its calls
    // and reports success.
    MapsHandOffs() {
        hud::layout::LayoutInput li;
        li.window = {kWidth, kHeight};
        layout = hud::layout::Layout::make(li);
        c.width = kWidth;
        c.height = kHeight;
        c.layout = layout;
        c.own = std::array<double, 3>{40, 3, -20};
        c.walk = &walk;
        c.map_stick = &stick;
        c.sky = &sky;
        c.now = Clock::time_point{} + std::chrono::hours(1);
        pass.pack = &pack;
        pass.upload = [this](std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                             std::span<const std::uint8_t>) -> std::expected<void, std::string> {
            ++uploads;
            return {};
        };
    }

    // Each call starts from an empty frame of the window's size, so the returned frame holds what
    // this one pass drew, while `maps` carries its state on from pass to pass.
    FrontFrame hud_pass() {
        FrontFrame f;
        f.width = kWidth;
        f.height = kHeight;
        maps.hud_pass(f, layout, c, pass);
        return f;
    }
    // The way to write the state from outside; checks that only look go through `maps.state()`.
    MapsState& state() { return Seam::write(maps); }
    // Built anew from the state and the context at each call. It is empty while the map is closed,
    // so tests ask for it after opening the map and ask again after changing anything it depends
    // on.
    std::optional<map::MapInput> map_input() {
        return world_map::frame_input(maps.state().world_map, Seam::map_context_of(maps, c));
    }
    // A picture under the open map, so that its view buttons answer.
    void give_picture() {
        // 64 pixels at an mpp of 16 span 1024, so a left edge of -512 and a top of 512 put the
        // origin in the middle of the picture. The pixels take four bytes each, 16,384 in all.
        map::MapPicture p;
        p.w = 64;
        p.h = 64;
        p.mpp = 16;
        p.left = -512;
        p.top = 512;
        p.pixels.assign(std::size_t{64} * 64 * 4, 200);
        state().world_map.map.picture = std::move(p);
    }

    Maps maps;
    actions::WalkInput walk;
    std::array<float, 2> stick{};
    qm_render::settings::Settings sky;
    qm_render::scene::Pack pack;
    hud::layout::Layout layout;
    Context c;
    PassInput pass;
    std::size_t uploads = 0;
};

TEST_F(MapsHandOffs, ThePacksServicePointsBecomeTheMapsAndTheMinimapsMarkers) {
    // Kinds 0 and 4 have markers and kind 9 has none. The unknown kind stands between the other
    // two, so the test also shows that skipping it neither ends the list nor shifts what follows.
    const std::vector<qm_formats::items::ServicePoint> points{service(0, 50, -10), service(9, 60, -20), service(4, 20, -40)};
    c.services = points;
    const FrontFrame f = hud_pass();

    const std::vector<map::MapMarker>& markers = maps.state().world_map.map.markers;
    ASSERT_EQ(markers.size(), 2u) << "a kind the map has no marker for is left out";
    EXPECT_EQ(markers[0].key, "map_bank");
    EXPECT_EQ(markers[0].x, 50);
    EXPECT_EQ(markers[0].y, -10);
    EXPECT_EQ(markers[1].key, "map_shrine");
    EXPECT_EQ(markers[1].y, -40);
    // The minimap's picture went up and shows both beside the player.
    ASSERT_NE(maps.state().world_map.kept.shown(), nullptr);
    EXPECT_GE(uploads, 1u);
    // Exactly one icon for each marker also means that the two markers have different icons, since
    // a shared one would be counted twice.
    EXPECT_EQ(icons(f, markers[0].icon), 1u);
    EXPECT_EQ(icons(f, markers[1].icon), 1u);

    // The open map shows the same markers.
    maps.toggle_world_map(c);
    const std::optional<map::MapInput> in = map_input();
    ASSERT_TRUE(in);
    ASSERT_EQ(in->markers.size(), 2u);
    EXPECT_EQ(in->markers[1].key, "map_shrine");
}

TEST_F(MapsHandOffs, WithoutAnUploadTheMinimapShowsNoPicture) {
    // An empty function in place of the upload: the pass must still run through, and without an
    // upload no picture may count as shown.
    pass.upload = {};
    (void)hud_pass();
    EXPECT_EQ(maps.state().world_map.kept.shown(), nullptr);
}

TEST_F(MapsHandOffs, TheDiscoveryGridBecomesTheExploredCoverWhereItsKeyPutsIt) {
    // The grid's first cell is x cell -2, z cell 3 (64 m cells): it starts
    // at (-128, 192). Cells (1, 0) and (2, 1) are explored.
    app_session::DiscoveryGrid grid;
    // The low 32 bits hold the x cell in two's complement, 0xFFFFFFFE being -2, and the high 32
    // bits the z cell. The shift binds tighter than the bitwise or, so only the 3 is moved up. The
    // corner is then -2 * 64 = -128 and 3 * 64 = 192.
    grid.key = std::uint64_t{0xFFFFFFFE} | std::uint64_t{3} << 32;
    grid.width = 4;
    grid.height = 2;
    // Cells are numbered along the rows from the lowest bit up: bit 1 is cell (1, 0), and bit 6 is
    // 1 * 4 + 2, cell (2, 1). The eight cells of the grid fill one byte.
    grid.bits = {0b0100'0010};
    grid.changed = true;
    c.discovery = &grid;
    maps.frame(c);
    const std::optional<map::ExploredCells>& explored = maps.state().world_map.map.explored;
    ASSERT_TRUE(explored);
    // A point's cell is its distance from the corner divided by 64 and rounded down: x -32 gives
    // 96 / 64, column 1, and z 300 gives 108 / 64, row 1. The two rows end at 192 + 128 = 320, so
    // z 330 is outside, as is z 150 before the first row.
    const struct {
        const char* what;
        double x, z;
        bool explored;
    } points[] = {
        {"cell (1, 0)", -32, 200, true},
        {"cell (0, 0)", -100, 200, false},
        {"cell (2, 1)", 10, 300, true},
        {"cell (3, 1)", 100, 300, false},
        {"below the grid", -32, 150, false},
        {"beyond its last row", 10, 330, false},
    };
    for (const auto& p : points) EXPECT_EQ(explored->explored(p.x, p.z), p.explored) << p.what;
    EXPECT_TRUE(maps.state().world_map.map.dirty) << "the cover is uploaded again";

    // Without news the map keeps what it has; the grown grid replaces it.
    state().world_map.map.dirty = false;
    // A null grid stands for no news, not for an empty cover: the flag cleared above must stay
    // clear.
    c.discovery = nullptr;
    maps.frame(c);
    EXPECT_FALSE(maps.state().world_map.map.dirty);
    // Bit 0 is cell (0, 0), which holds the point (-100, 200) that was still unexplored in the
    // table above.
    grid.bits[0] |= 0b0000'0001;
    c.discovery = &grid;
    maps.frame(c);
    EXPECT_TRUE(maps.state().world_map.map.explored->explored(-100, 200));
    EXPECT_TRUE(maps.state().world_map.map.dirty);
}

TEST_F(MapsHandOffs, AGridWithNothingExploredShowsTheNothingCardAndOneCellHidesIt) {
    app_session::DiscoveryGrid grid;
    grid.width = 8;
    grid.height = 8;
    // Eight bytes for 8 * 8 cells, one bit each. A grid that is there but all zero is what brings
    // up the card.
    grid.bits.assign(8, 0);
    c.discovery = &grid;
    maps.frame(c);
    maps.toggle_world_map(c);
    give_picture();
    const std::string nothing = strings::text("map_nothing");
    {
        const std::optional<map::MapInput> in = map_input();
        ASSERT_TRUE(in);
        EXPECT_TRUE(shows(maps.state().world_map.map.screen->frame(*in), nothing));
    }
    // A single explored cell is enough. The map stays open meanwhile, so the card has to follow
    // the new cover without a reopening.
    grid.bits[0] = 1;
    maps.frame(c);
    const std::optional<map::MapInput> in = map_input();
    ASSERT_TRUE(in);
    EXPECT_FALSE(shows(maps.state().world_map.map.screen->frame(*in), nothing));
}

TEST_F(MapsHandOffs, ThePlayersCardNamesThePlaceNearby) {
    qm_render::place::PlaceLabel town;
    town.name = "Lakeside";
    town.position = {60, -30};
    // The pack reaches the maps through the pass and not through the context, so the HUD pass has
    // to run before the open map can name a place.
    pack.places = {town};
    (void)hud_pass();
    maps.toggle_world_map(c);
    std::optional<map::MapInput> in = map_input();
    ASSERT_TRUE(in);
    EXPECT_EQ(in->location, "Lakeside");
    // Nothing but the context changes here, with no new pass and no reopening, so the location has
    // to be worked out at each request and must not linger from the last one.
    c.own = std::array<double, 3>{3000, 0, 3000};  // far from any place
    in = map_input();
    ASSERT_TRUE(in);
    EXPECT_EQ(in->location, "");
}

TEST_F(MapsHandOffs, APointerPressOnEachMapButtonDoesItsJob) {
    maps.toggle_world_map(c);
    give_picture();
    // Finds the button's rectangle in the current input, moves the pointer to its middle, then
    // presses and releases there. The pointer event comes first because the button events carry no
    // position. A failed ASSERT leaves only this lambda, not the whole test.
    const auto press_on = [&](map::MapButton which) {
        const std::optional<map::MapInput> in = map_input();
        ASSERT_TRUE(in);
        const auto buttons = map::MapScreen::buttons(*in);
        const auto b = std::ranges::find_if(buttons, [&](const auto& e) { return e.first == which; });
        ASSERT_NE(b, buttons.end());
        const map::Rect r = b->second;
        maps.window_event(app_events::pointer_at(r.x + r.w / 2, r.y + r.h / 2), Route::world_map, false, c);
        maps.window_event(app_events::left(true), Route::world_map, false, c);
        maps.window_event(app_events::left(false), Route::world_map, false, c);
        EXPECT_FALSE(maps.state().world_map.drag) << "a button press is no drag";
    };
    // Refers to the screen inside the map's state, so it is read only while the map is open; after
    // the Close press the test asks `map_open()` instead.
    const map::MapScreen& screen = *maps.state().world_map.map.screen;

    // Zoom out, then in again: near is as close as it goes.
    press_on(map::MapButton::ZoomOut);
    EXPECT_EQ(screen.view.step, map::kFar);
    press_on(map::MapButton::ZoomIn);
    EXPECT_EQ(screen.view.step, map::kNear);
    press_on(map::MapButton::ZoomIn);
    EXPECT_EQ(screen.view.step, map::kNear);

    // Centre on me, after the view was moved off the player.
    state().world_map.map.screen->view.cx = -300;
    state().world_map.map.screen->view.cy = 200;
    // The view was put at (-300, 200), so arriving at the player's x 40 and z -20 can only come
    // from the button.
    press_on(map::MapButton::Centre);
    EXPECT_EQ(screen.view.cx, 40);
    EXPECT_EQ(screen.view.cy, -20);

    press_on(map::MapButton::Close);
    EXPECT_FALSE(maps.map_open());
}

// A map opened again takes a press and the wheel where the pointer is now,
// not where the last opening left it, before the pointer has moved.
TEST_F(MapsHandOffs, ThePressAndTheWheelTakeTheLivePointerFromTheOpening) {
    maps.toggle_world_map(c);
    give_picture();
    // Leaves (30, 30) behind as the last position the map was told of before it closes.
    maps.window_event(app_events::pointer_at(30, 30), Route::world_map, false, c);
    maps.toggle_world_map(c);
    ASSERT_FALSE(maps.map_open());

    // Meanwhile the pointer went over the zoom out button of the next opening.
    maps.toggle_world_map(c);
    const std::optional<map::MapInput> in = map_input();
    ASSERT_TRUE(in);
    const auto buttons = map::MapScreen::buttons(*in);
    const auto out = std::ranges::find_if(buttons, [](const auto& e) { return e.first == map::MapButton::ZoomOut; });
    ASSERT_NE(out, buttons.end());
    // Only the context learns the new position and no pointer event is sent, so the press below
    // finds the button only if the map reads the live pointer.
    c.pointer = std::array<double, 2>{out->second.x + out->second.w / 2, out->second.y + out->second.h / 2};
    maps.window_event(app_events::left(true), Route::world_map, false, c);
    maps.window_event(app_events::left(false), Route::world_map, false, c);
    EXPECT_EQ(maps.state().world_map.map.screen->view.step, map::kFar);
    EXPECT_FALSE(maps.state().world_map.drag);

    // The wheel zooms about the live pointer as about one the map saw move.
    const std::array<double, 2> at{700, 380};
    // Expects an open map. The zoom is set between the two toggles because it is carried from one
    // opening to the next, and the reopening centres on the player, so both wheel turns start from
    // the same view.
    const auto reopen_far = [&] {
        maps.toggle_world_map(c);
        state().world_map.remembered_zoom = map::kFar;
        maps.toggle_world_map(c);
    };
    reopen_far();
    c.pointer = at;
    maps.window_event(app_events::wheel(1), Route::world_map, false, c);
    // A copy, since the next reopening replaces the screen it is read from.
    const map::MapView live = maps.state().world_map.map.screen->view;
    EXPECT_EQ(live.step, map::kNear);
    reopen_far();
    maps.window_event(app_events::pointer_at(static_cast<float>(at[0]), static_cast<float>(at[1])), Route::world_map,
                      false, c);
    maps.window_event(app_events::wheel(1), Route::world_map, false, c);
    const map::MapView moved = maps.state().world_map.map.screen->view;
    EXPECT_EQ(live.step, moved.step);
    EXPECT_EQ(live.cx, moved.cx);
    EXPECT_EQ(live.cy, moved.cy);
}

TEST_F(MapsHandOffs, TheControllersConfirmPressesTheFocusedButton) {
    maps.toggle_world_map(c);
    give_picture();
    // The focus is set directly, so the test rests on what confirm does with it and not on how the
    // focus is moved.
    state().world_map.map.screen->focus = map::MapFocus{map::MapFocus::Kind::Close, 0};
    EXPECT_TRUE(maps.map_key(actions::Control::kGamepadConfirm, c));
    EXPECT_FALSE(maps.map_open());
}

TEST_F(MapsHandOffs, TheWorldsSpecialEventsAreTheCalendarsOnTheInterfacesClock) {
    const std::int64_t fair = calendar::days_from_civil(2026, 7, 14);
    std::vector<qm_proto::wire::schema::SpecialEvent> events(1);
    events[0].name = "Lake Fair";
    events[0].place = "Lakeside";
    // Times are UTC seconds: the day number times 86,400 plus the hours, here 18:00 to 21:00. The
    // sky is fixed at noon of the same day.
    events[0].start = fair * 86'400 + 18 * 3'600;
    events[0].end = fair * 86'400 + 21 * 3'600;
    c.special_events = events;
    sky.fixed_time = static_cast<double>(fair * 86'400 + 12 * 3'600);
    c.sky_known = true;
    const std::time_t at = static_cast<std::time_t>(events[0].start);
    std::tm local{};
    ASSERT_NE(localtime_r(&at, &local), nullptr);
    // Seconds east of UTC at the event's start, taken from the system so that the test holds in
    // any time zone. With an offset of 7,200, the 18:00 start is expected as 20:00.
    const std::int64_t offset = local.tm_gmtoff;

    for (const bool twelve : {false, true}) {
        SCOPED_TRACE(twelve);
        c.interface.clock_12_hour = twelve;
        maps.request_third();  // the minimap's third button opens the calendar
        (void)hud_pass();
        ASSERT_TRUE(maps.calendar_open());
        const std::optional<FrontFrame> card = maps.take_calendar_layer();
        ASSERT_TRUE(card);
        ASSERT_TRUE(maps.state().calendar.layout);
        // The day comes from the sky's fixed time; the context's `now` is only an hour past its
        // clock's epoch.
        EXPECT_EQ(maps.state().calendar.selected, fair);
        // The event's line gives its hours on the system's local clock.
        const std::string from = calendar::clock(18 * 3'600 + offset, twelve);
        const std::string to = calendar::clock(21 * 3'600 + offset, twelve);
        // Name, both hours and place must stand in one and the same run of text; spread over
        // several runs they would not count.
        EXPECT_TRUE(std::ranges::any_of(card->text_runs, [&](const auto& r) {
            return r.text.find("Lake Fair") != std::string::npos && r.text.find(from) != std::string::npos &&
                   r.text.find(to) != std::string::npos && r.text.find("Lakeside") != std::string::npos;
        })) << from << " to " << to;
        EXPECT_TRUE(shows(*card, strings::text("calendar_key_named")));
        // Closed again so that the second turn, with the other clock form, also begins with a
        // request that has to open the calendar.
        maps.close_calendar();
    }
}

}  // namespace
}  // namespace qm_client::walk::maps
