/*
 * Checks which places, labels, marks and cards the map screen works out, by asking it for values
 * and frame contents without rendering any pixels. Each screen test builds a MapInput, opens a
 * MapScreen at a chosen centre and step, and compares what comes back. The view's centre falls on
 * (640, 400) in the 1280 x 800 window, so an expected position is the distance in metres times the
 * step's scale: 0.78125 at near, 0.3125 at far. Card tests set the focus first and then read the
 * text runs of a frame, because the focus decides which card is drawn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "map_fixture.hpp"
#include "qm_client/map/screen.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::map {
namespace {

using testing::input;
using testing::region;
using testing::square_picture;
using testing::town;

TEST(MapPlaces, NearestPointPlaceWithin400Metres) {
    const std::vector<PlaceLabel> places{region("Vale", 0, 0), town("Ash", 300, 0), town("Elm", 0, 300), town("Far", 1000, 1000)};
    EXPECT_EQ(nearest_place(places, 0, 0)->name, "Ash");  // equal distances: the earlier; the region never counts
    // Elm is about 14 m away, Ash about 410.
    EXPECT_EQ(nearest_place(places, 10, 290)->name, "Elm");
    EXPECT_EQ(nearest_place(places, 1000, 1400)->name, "Far");  // exactly 400 m
    EXPECT_EQ(nearest_place(places, 1000, 1401), nullptr);
}

TEST(MapPlaces, ServicesBelongToTheirNearestPlace) {
    // Ownership is worked out from places and markers alone, so no picture is needed.
    MapInput in = input(nullptr);
    in.places = {town("Ash", 0, 0), town("Elm", 500, 0), region("Vale", 250, 0)};
    // Bank at 200: nearer Ash; mailbox at 250: equally near, Ash is earlier;
    // auctioneer at 320: nearer Elm; shrine 401 m from every town.
    in.markers = {*service_marker(0, 200, 0), *service_marker(2, 250, 0), *service_marker(3, 320, 0), *service_marker(4, 250, 401)};
    const auto texts = [&](const PlaceLabel& place) {
        std::vector<std::string> out;
        // next() hands out one text at a time and gives nothing at the end, so the loop drains it.
        PlaceServices services = MapScreen::services_at_marker(in, place);
        while (const auto t = services.next()) out.push_back(*t);
        return out;
    };
    EXPECT_EQ(texts(in.places[0]), (std::vector<std::string>{strings::text("map_bank"), strings::text("map_mailbox")}));
    // The shrine turns up in no list: it is about 473 m from Ash and from Elm, past the 400 m
    // reach.
    EXPECT_EQ(texts(in.places[1]), (std::vector<std::string>{strings::text("map_auctioneer")}));
    EXPECT_TRUE(texts(in.places[2]).empty());  // an area owns nothing, even when nearest
}

TEST(MapPlaces, PointNearThePointer) {
    const MapPicture pic = square_picture(1024);
    MapInput in = input(&pic);
    const MapScreen s = MapScreen::open(512, 512, kNear);
    // At the near scale 12.8 m make 10 pixels, so the candidate sits at (650, 400).
    const Candidate c{MapFocus{MapFocus::Kind::Marker, 3}, 512 + 10 / 0.78125, 512};
    // Drawn 10 px right of the window centre.
    const auto hit = s.point_near_pointer(in, {640, 400}, 10, c);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->first, c.focus);
    // The second value is the distance on the screen in pixels, not in metres.
    EXPECT_NEAR(hit->second, 10, 1e-3);
    // The radius itself still counts as a hit; anything shorter than the distance misses.
    EXPECT_FALSE(s.point_near_pointer(in, {640, 400}, 9.99f, c));
    MapInput reading = input(nullptr);
    // With no picture there is no hit, however wide the radius.
    EXPECT_FALSE(s.point_near_pointer(reading, {640, 400}, 1000, c));
}

TEST(MapLabels, ShownByStepAndNeverCrowded) {
    const MapPicture pic = square_picture(16384);
    MapInput in = input(&pic);
    // At the near scale Aster is drawn less than 2 pixels from Ash, while Moss is over 300 pixels
    // to the right and has room. Ash lies on the view's centre, which gives it precedence.
    in.places = {town("Ash", 8000, 8000), town("Aster", 8002, 8000), region("Greenvale", 8000, 8040), town("Moss", 8400, 8200)};
    const auto shown = [&](std::uint8_t step) {
        const MapScreen s = MapScreen::open(8000, 8000, step);
        std::vector<std::string> out;
        for (const MapLabel& l : s.label_layout(in, kNightTheme)) out.push_back(l.text);
        return out;
    };
    // Near: points only; Aster, 2 m beside Ash, is crowded out by the nearer Ash.
    EXPECT_EQ(shown(kNear), (std::vector<std::string>{"Ash", "Moss"}));
    // Far: the area first, upper-cased, then the points it leaves room for.
    const std::vector<std::string> far = shown(kFar);
    // Guards far[0]. Only the first label is pinned, as the points that follow depend on the room
    // left.
    ASSERT_FALSE(far.empty());
    EXPECT_EQ(far[0], "GREENVALE");
    // Whole: areas only.
    EXPECT_EQ(shown(kWhole), (std::vector<std::string>{"GREENVALE"}));
}

TEST(MapLabels, AreaNameStaysInsideTheMargins) {
    const MapPicture pic = square_picture(16384);
    MapInput in = input(&pic);
    // 593.75 units right of the centre at the far scale of 0.3125, inside
    // the margins; the other 2500 units away, off the screen.
    in.places = {region("Eastmarch", 8000 + 1900, 8000), region("Outlands", 8000 + 8000, 8000)};
    const MapScreen s = MapScreen::open(8000, 8000, kFar);
    const std::vector<MapLabel> labels = s.label_layout(in, kNightTheme);
    ASSERT_EQ(labels.size(), 1u);  // the one off the screen stays off and is dropped
    EXPECT_EQ(labels[0].text, "EASTMARCH");
    // The limit is 1244, the margin of 28 plus a gap of 8 in from the right edge. The area's point
    // is at 640 + 593.75 = 1233.75, so only 10.25 units remain to its right and the name has to
    // extend to the left.
    EXPECT_LE(labels[0].rect.right(), 1280 - 28 - 8 + 1e-3);
}

TEST(MapMarkers, HitWithinFourteenUnitsWithAMouse) {
    const MapPicture pic = square_picture(1024);
    MapInput in = input(&pic);
    in.markers = {*service_marker(0, 512, 512)};
    const MapScreen s = MapScreen::open(512, 512, kNear);
    // The marker is drawn exactly at the window's centre, so the offset added to 640 is the
    // distance tested. 14 still hits.
    EXPECT_EQ(s.mark_at(in, {640 + 14, 400}), std::optional<std::size_t>(0));
    EXPECT_FALSE(s.mark_at(in, {640 + 14.01f, 400}));
    // Touch widens the reach: 22 units would miss with a mouse.
    in.touch = true;
    EXPECT_TRUE(s.mark_at(in, {640 + 22, 400}));
    // Only at the near step.
    const MapScreen far = MapScreen::open(512, 512, kFar);
    // The pointer is right on the marker, so the step alone rules out the hit.
    EXPECT_FALSE(far.mark_at(in, {640, 400}));
}

// Collects the frame's texts with repeats kept, which lets the card tests count how often a name
// is drawn.
std::vector<std::string> texts(const FrontFrame& f) {
    std::vector<std::string> out;
    for (const auto& r : f.text_runs) out.push_back(r.text);
    return out;
}

bool has(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

TEST(MapCard, ServiceCardNamesTheNearestPlace) {
    const MapPicture pic = square_picture(4096);
    MapInput in = input(&pic);
    in.places = {town("Ash", 2048, 2048)};
    // The bank is 100 m from Ash. The mailbox is 401 m east and 100 m north, about 413 m away, so
    // no place is near enough to be named on its card.
    in.markers = {*service_marker(0, 2048 + 100, 2048), *service_marker(2, 2048 + 401, 2148)};
    MapScreen s = MapScreen::open(2048, 2048, kNear);
    // The town's own label shows "Ash" once; the bank's card a second time.
    s.focus = MapFocus{MapFocus::Kind::Marker, 0};
    const auto bank = texts(s.frame(in));
    EXPECT_EQ(std::count(bank.begin(), bank.end(), "Ash"), 2);
    s.focus = MapFocus{MapFocus::Kind::Marker, 1};
    const auto mailbox = texts(s.frame(in));
    EXPECT_TRUE(has(mailbox, strings::text("map_mailbox")));
    // The single "Ash" left is the town's own label.
    EXPECT_EQ(std::count(mailbox.begin(), mailbox.end(), "Ash"), 1);
}

TEST(MapCard, PlaceCardListsEachServiceKindOnce) {
    const MapPicture pic = square_picture(4096);
    MapInput in = input(&pic);
    in.places = {town("Ash", 2048, 2048), town("Elm", 3000, 3000)};
    // Two banks and a mailbox, all within 70 m of Ash; the second bank must not add a second line.
    in.markers = {*service_marker(0, 2048, 2100), *service_marker(2, 2100, 2048), *service_marker(0, 2000, 2000)};
    MapScreen s = MapScreen::open(2048, 2048, kNear);
    s.focus = MapFocus{MapFocus::Kind::Place, 0};
    const auto t = texts(s.frame(in));
    EXPECT_EQ(std::count(t.begin(), t.end(), strings::text("map_bank")), 1);
    EXPECT_EQ(std::count(t.begin(), t.end(), strings::text("map_mailbox")), 1);
    s.focus = MapFocus{MapFocus::Kind::Place, 1};
    // Every marker is more than 1,300 m from Elm, so its card says that there are no services.
    EXPECT_TRUE(has(texts(s.frame(in)), strings::text("map2_no_services")));
    // A focus that no longer exists gives no card.
    s.focus = MapFocus{MapFocus::Kind::Place, 7};
    // Index 7 is past the end of the two places; a stale focus must be tolerated, not used as an
    // index.
    EXPECT_FALSE(has(texts(s.frame(in)), strings::text("map2_no_services")));
}

// The forward order here is player, marker, close button, and then round again. The player is at
// the view's centre and the bank 52 m east of it.
TEST(MapFocusNavigation, CyclesThroughTheCloseButton) {
    const MapPicture pic = square_picture(4096);
    MapInput in = input(&pic);
    in.player_x = 2048;
    in.player_y = 2048;
    in.markers = {*service_marker(0, 2100, 2048)};
    MapScreen s = MapScreen::open(2048, 2048, kNear);
    s.focus = MapFocus{MapFocus::Kind::Close, 0};
    s.next_mark(in, false, std::nullopt);
    EXPECT_EQ(s.focus, (MapFocus{MapFocus::Kind::Player, 0}));  // nearest the centre first
    s.next_mark(in, false, std::nullopt);
    EXPECT_EQ(s.focus, (MapFocus{MapFocus::Kind::Marker, 0}));
    // Two steps back: from the marker to the player, then past the start of the ring to the close
    // button.
    s.next_mark(in, true, std::nullopt);
    s.next_mark(in, true, std::nullopt);
    EXPECT_EQ(s.focus, (MapFocus{MapFocus::Kind::Close, 0}));
    EXPECT_TRUE(s.saved);
    // Pointing away from every candidate leaves the focus empty.
    s.next_mark(in, false, std::array<float, 2>{-1, 0});
    EXPECT_FALSE(s.focus);
    // With a direction given, only candidates lying that way count. The player is at the centre
    // itself, so the bank to the right is chosen.
    s.next_mark(in, false, std::array<float, 2>{1, 0});
    EXPECT_EQ(s.focus, (MapFocus{MapFocus::Kind::Marker, 0}));
}

TEST(MapFocusNavigation, ControllerRecentresOnTheFocus) {
    const MapPicture pic = square_picture(4096);
    MapInput in = input(&pic);
    in.gamepad = true;
    in.pointer_buttons = false;
    in.markers = {*service_marker(0, 2300, 2048)};
    MapScreen s = MapScreen::open(2048, 2048, kNear);
    s.next_mark(in, false, std::array<float, 2>{1, 0});
    ASSERT_EQ(s.focus, (MapFocus{MapFocus::Kind::Marker, 0}));
    // The view takes its new centre at once, and easing marks that the move is still to be shown;
    // the eased view covers the time between.
    EXPECT_DOUBLE_EQ(s.view.cx, 2300);
    EXPECT_TRUE(s.easing);
}

TEST(MapHover, PointerFindsThePlayerThenMarkersThenPlaces) {
    const MapPicture pic = square_picture(4096);
    MapInput in = input(&pic);
    in.player_x = 2048;
    in.player_y = 2048;
    in.markers = {*service_marker(0, 2148, 2048)};
    in.places = {town("Ash", 1900, 2048)};
    const MapScreen s = MapScreen::open(2048, 2048, kNear);
    // hover() is given the laid-out labels, since a place is found through its label's rectangle.
    const auto labels = s.label_layout(in, kNightTheme);
    in.pointer = Point{640 + 10, 400};
    EXPECT_EQ(s.hover(in, labels), (MapFocus{MapFocus::Kind::Player, 0}));
    // The marker is 100 m east, drawn 78.125 pixels right of the centre, so this pointer is about
    // 3 pixels from it and far outside the player's reach.
    in.pointer = Point{640 + 75, 400};
    EXPECT_EQ(s.hover(in, labels), (MapFocus{MapFocus::Kind::Marker, 0}));
    ASSERT_FALSE(labels.empty());
    in.pointer = Point{labels[0].rect.x + 2, labels[0].rect.y + 2};
    EXPECT_EQ(s.hover(in, labels), (MapFocus{MapFocus::Kind::Place, 0}));
    in.pointer = Point{100, 700};
    EXPECT_FALSE(s.hover(in, labels));
}

}  // namespace
}  // namespace qm_client::map
