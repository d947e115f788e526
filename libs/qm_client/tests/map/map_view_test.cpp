/*
 * Checks the map screen from its zoom arithmetic up to the frames it draws, without a renderer.
 * MapInput carries what can change from frame to frame: the window, picture, clock and flags.
 * MapScreen holds the view, its easing and its focus; zoom and pan change these, eased gives the
 * centre and scale for the input's moment, and frame turns both into panels and text runs. Unless
 * a test says otherwise the window is 1280 x 800, so its centre is (640, 400). Map y grows north
 * while screen y grows down, which is why y terms change sign in the expected values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "map_fixture.hpp"
#include "qm_client/map/screen.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::map {
namespace {

using namespace std::chrono_literals;
using testing::input;
using testing::square_picture;
using qm_render::front::Panel;

// The whole step fits the picture to the window's shorter side: 800 / 1024 = 0.78125 and 800 /
// 16384 = 0.048828125. It is also the floor for the other steps. On the 1024 m picture, near
// (0.75) and far (0.3125) would leave the picture smaller than the window's height, so they show
// at 0.78125 too.
TEST(MapView, ScaleOfEachStep) {
    const struct {
        double metres;
        double near, far, whole;
    } cases[] = {{1024, 0.78125, 0.78125, 0.78125}, {16384, 0.75, 0.3125, 0.048828125}};
    for (const auto& c : cases) {
        for (const auto& [step, want] : {std::pair{kNear, c.near}, std::pair{kFar, c.far}, std::pair{kWhole, c.whole}}) {
            const MapView v{0, 0, step};
            EXPECT_DOUBLE_EQ(v.scale(1280, 800, c.metres, c.metres), want) << c.metres << " step " << int{step};
        }
    }
}

// Going from whole to far, the centre must move so that the point under the pointer stays put. The
// pointer is 260 right of and 100 above the window's centre, which at 0.048828125 is map point
// (13516.8, 10240). At 0.3125 the same offsets are 832 m and 320 m, so the new centre has to be
// (12684.8, 9920).
TEST(MapView, ZoomInKeepsThePointUnderThePointer) {
    const MapPicture pic = square_picture(16384);
    MapInput in = input(&pic);
    MapScreen s = MapScreen::open(8192, 8192, kWhole);
    const Point pointer{900, 300};
    const Eased before = s.eased(in);
    // The map point under the pointer before the zoom.
    const double mx = before.cx + (pointer.x - 640) / before.scale;
    // Minus, because a pointer above the window's centre has a smaller screen y but lies further
    // north on the map.
    const double my = before.cy - (pointer.y - 400) / before.scale;
    s.zoom(in, true, pointer);
    EXPECT_EQ(s.view.step, kFar);
    // screen_point is the inverse of the two lines that gave mx and my, now taken with the view
    // after the zoom.
    const Point after = MapScreen::screen_point(in, s.eased(in), mx, my);
    EXPECT_NEAR(after.x, pointer.x, 1e-2);
    EXPECT_NEAR(after.y, pointer.y, 1e-2);
    // Zooming out from far to whole centres the picture whatever the pointer.
    s.zoom(in, false, Point{10, 10});
    // 8192 is half of the 16384 m picture, so the centre that the first zoom moved is dropped, not
    // carried over.
    EXPECT_EQ(s.view, (MapView{8192, 8192, kWhole}));
    // Whole is the last step outwards: one more zoom out stays there, and no pointer is needed.
    s.zoom(in, false, std::nullopt);
    EXPECT_EQ(s.view.step, kWhole);
}

// The scale runs from 0.3125 to 0.75 over 200 ms of the input's clock. Halfway, at 100 ms, it is
// 0.53125. The test moves in.now by hand, so no real time has to pass.
TEST(MapView, ZoomEasesOverAFifthOfASecond) {
    const MapPicture pic = square_picture(16384);
    MapInput in = input(&pic);
    // Easing shows only while this flag is off; with it on, eased would give 0.75 from the first
    // moment and the halfway check would fail.
    in.still = false;
    MapScreen s = MapScreen::open(4000, 4000, kFar);
    // The zoom starts at 100 s and not at the clock's zero, which leaves room to set the time
    // before the start further down.
    in.now = Clock::time_point{} + 100s;
    s.zoom(in, true, std::nullopt);
    const double from = 0.3125;
    const double to = 0.75;
    in.now += 100ms;
    EXPECT_NEAR(s.eased(in).scale, from + (to - from) * 0.5, 1e-9);
    in.now += 100ms;
    EXPECT_NEAR(s.eased(in).scale, to, 1e-12);
    // With the still flag the target shows at once.
    in.now -= 150ms;
    // The clock now stands 50 ms after the start, in the middle of the easing, so only the flag
    // can bring the target scale.
    in.still = true;
    EXPECT_DOUBLE_EQ(s.eased(in).scale, to);
    // A start in the future counts as no time passed.
    in.still = false;
    // This is 50 s before the zoom began. Without a lower bound on the elapsed time the scale
    // would be carried far below its starting value.
    in.now = Clock::time_point{} + 50s;
    EXPECT_DOUBLE_EQ(s.eased(in).scale, from);
}

// The centre is held to the picture, here at 0 on both axes, however far the drag goes. A pan also
// drops a running easing and the focus.
TEST(MapView, PanStopsAtThePictureEdgeAndCancelsEasing) {
    const MapPicture pic = square_picture(16384);
    MapInput in = input(&pic);
    MapScreen s = MapScreen::open(100, 100, kNear);
    // Both fields are set by hand so that the pan has something to clear; the checks after it
    // would otherwise pass without any clearing.
    s.easing = Clock::time_point{};
    s.focus = MapFocus{MapFocus::Kind::Player, 0};
    s.pan(in, 1e6f, -1e6f);  // dragging right and up moves the centre west and south
    EXPECT_DOUBLE_EQ(s.view.cx, 0);
    EXPECT_DOUBLE_EQ(s.view.cy, 0);
    EXPECT_FALSE(s.easing);
    EXPECT_FALSE(s.focus);
    // The sign is that of a drag: moving the map 75 units left shows what lies 100 m further east.
    // The centre starts from the clamped 0, so none of the earlier overshoot is remembered.
    s.pan(in, -75, 0);
    EXPECT_DOUBLE_EQ(s.view.cx, 100);  // 75 units at 0.75 per metre
    // No picture: the pan only clears.
    MapInput reading = input(nullptr);
    // The scale and the edges both come from the picture, so without one the centre has to stay at
    // 100.
    s.pan(reading, 500, 500);
    EXPECT_DOUBLE_EQ(s.view.cx, 100);
}

// Close is first in the list and sits at the top right. The other three come only with
// pointer_buttons and stand in a row at the bottom right, listed from right to left. With a side
// of 34, zoom in ends at 1240 and starts at 1206, so the next one ends at 1198.
TEST(MapScreenButtons, SizesByInput) {
    const struct {
        bool touch;
        bool pointer_buttons;
        float close_w;
        std::size_t count;
        float side;
    } cases[] = {{false, true, 132, 4, 34}, {true, true, 96 * 1.5f, 4, 44}, {false, false, 132, 1, 0}};
    for (const auto& c : cases) {
        MapInput in = input(nullptr);
        in.touch = c.touch;
        in.pointer_buttons = c.pointer_buttons;
        // Only the touch row raises the text scale. The close button grows with it, 96 * 1.5 =
        // 144, while the side of the square buttons stays 44.
        if (c.touch) in.text_scale = 1.5f;
        const auto b = MapScreen::buttons(in);
        ASSERT_EQ(b.size(), c.count);
        EXPECT_EQ(b[0].first, MapButton::Close);
        EXPECT_FLOAT_EQ(b[0].second.w, c.close_w);
        EXPECT_FLOAT_EQ(b[0].second.right(), 1280 - 28 - 4);
        // The third case has the close button alone, so reading b[1] to b[3] there would run past
        // the end.
        if (c.count == 4) {
            EXPECT_EQ(b[1].first, MapButton::ZoomIn);
            EXPECT_EQ(b[3].first, MapButton::Centre);
            EXPECT_FLOAT_EQ(b[1].second.w, c.side);
            EXPECT_FLOAT_EQ(b[1].second.right(), b[0].second.right() - 8);
            EXPECT_FLOAT_EQ(b[2].second.right(), b[1].second.x - 8);
            EXPECT_FLOAT_EQ(b[1].second.bottom(), 800 - 28 - 8);
        }
    }
}

// Finds the first panel with exactly this rectangle, or null. The comparison has no tolerance, so
// pass the very floats the frame was built with, such as those from MapScreen::buttons for the
// same input. The pointer goes into f.panels and is good only while that frame lives unchanged.
const Panel* panel_at(const FrontFrame& f, Rect r) {
    for (const Panel& p : f.panels) {
        if (p.rect == r) return &p;
    }
    return nullptr;
}

// A dashed border marks a disabled button. Zoom in is off at near, zoom out at whole, and without
// a picture all three map buttons are off, while close stays on. The step decides, not the scale:
// on this 1024 m picture each step has the same scale, yet zoom out is still on at near.
TEST(MapScreenHeader, DisabledButtonsAndTheCloseFocus) {
    const MapPicture pic = square_picture(1024);
    const struct {
        const MapPicture* picture;
        std::uint8_t step;
        bool zoom_in_off, zoom_out_off, centre_off;
    } cases[] = {{&pic, kNear, true, false, false}, {&pic, kWhole, false, true, false}, {nullptr, kFar, true, true, true}};
    for (const auto& c : cases) {
        MapInput in = input(c.picture);
        MapScreen s = MapScreen::open(512, 512, c.step);
        s.focus = MapFocus{MapFocus::Kind::Close, 0};
        const FrontFrame f = s.frame(in);
        const auto b = MapScreen::buttons(in);
        // Uses EXPECT and a null test, since the ASSERT macros return without a value and cannot
        // stand in a lambda that returns bool. A missing panel fails the check and then reads as
        // not dashed.
        const auto dashed = [&](std::size_t i) {
            const Panel* p = panel_at(f, b[i].second);
            EXPECT_NE(p, nullptr);
            return p != nullptr && p->dash.has_value();
        };
        EXPECT_FALSE(dashed(0));
        EXPECT_EQ(dashed(1), c.zoom_in_off);
        EXPECT_EQ(dashed(2), c.zoom_out_off);
        EXPECT_EQ(dashed(3), c.centre_off);
        const Rect close = b[0].second;
        // The focus ring is a panel of its own, 4 units outside the button on each side, hence 4
        // off the origin and 8 on each dimension.
        const Panel* ring = panel_at(f, {close.x - 4, close.y - 4, close.w + 8, close.h + 8});
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(ring->border, kNightTheme.accent);
    }
}

// In the wide window the title starts at the 28 unit margin and is 24 wider than its text. At 200
// units wide it drops to 8 below the close button and takes the window less both margins, 144. Its
// height is 24 + 26.4 = 50.4.
TEST(MapScreenHeader, TitleMovesBelowTheCloseButtonWhenNarrow) {
    MapInput wide = input(nullptr);
    const Rect t = MapScreen::title(wide, kNightTheme);
    EXPECT_FLOAT_EQ(t.x, 28);
    EXPECT_FLOAT_EQ(t.y, 28);
    const float title_w = 24 + qm_render::front::text::text_width(strings::text("map_title"), FontWeight::Medium, 17 * 1.2f, 0);
    EXPECT_FLOAT_EQ(t.w, title_w);
    EXPECT_FLOAT_EQ(t.h, 24 + 22 * 1.2f);
    MapInput narrow = input(nullptr, 200, 400);
    const Rect n = MapScreen::title(narrow, kNightTheme);
    const Rect close = MapScreen::buttons(narrow)[0].second;
    EXPECT_FLOAT_EQ(n.y, close.bottom() + 8);
    EXPECT_FLOAT_EQ(n.w, 200 - 56);
}

// The hints fill a row until the given width is used up, then go on in the next. A row is 22 high
// and the rows are 8 apart, so they start at y 0, 30, 60 and so on. The height returned is 16 more
// than the bottom of the last row: 38 for one row.
TEST(MapScreenHeader, HintsFlowIntoRows) {
    MapInput in = input(nullptr);
    for (int i = 0; i < 6; ++i) in.hints.push_back({hud::parts::KeyCap{"M", 0}, "Toggle the map view"});
    const float h = 18 + 4;
    const auto [one_row, tall] = MapScreen::hint_layout(2000, in, kNightTheme);
    EXPECT_FLOAT_EQ(tall, 16 + h);
    for (const HintPlacement& p : one_row) EXPECT_FLOAT_EQ(p.y, 0);
    const auto [rows, height] = MapScreen::hint_layout(300, in, kNightTheme);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_FLOAT_EQ(rows[0].x, 0);
    EXPECT_GT(rows[5].y, 0);
    EXPECT_FLOAT_EQ(height, 16 + rows[5].y + h);
    // Each row after the first starts again at the left, 8u below the one before.
    for (const HintPlacement& p : rows) {
        // Picks the hints that open a row. The first row is left out, as its y of 0 would pass for
        // a row distance of any size.
        if (p.x == 0 && p.y > 0) {
            EXPECT_FLOAT_EQ(std::fmod(p.y, h + 8), 0);
        }
    }
}

TEST(MapScreenFrame, ReadingStateShowsOnlyTheWait) {
    MapInput in = input(nullptr);
    const FrontFrame f = MapScreen::open(0, 0, kNear).frame(in);
    ASSERT_FALSE(f.panels.empty());
    EXPECT_EQ(f.panels[0].rect, (Rect{0, 0, 1280, 800}));
    EXPECT_EQ(f.panels[0].fill, kNightTheme.sunken);
    EXPECT_FALSE(f.panels[0].picture);
    EXPECT_EQ(f.text_runs[0].text, strings::text("map_reading"));
    EXPECT_FLOAT_EQ(f.text_runs[0].rect.y, 400 - 11);
    // No picture window, and no player: the only arrow is the centre button's.
    EXPECT_TRUE(std::none_of(f.panels.begin(), f.panels.end(), [](const Panel& p) { return p.picture.has_value(); }));
    EXPECT_EQ(std::count_if(f.hud_icons.begin(), f.hud_icons.end(), [](const auto& i) { return i.kind == 16; }), 1);
}

// At 0.78125 units a metre and 16 m a pixel the window is 102.4 x 64 picture pixels. Centred on
// (512, 512) it starts 19.2 pixels west of the picture, so the sheet part is the full 64 pixels,
// drawn from x 240 and 800 wide. The second view also looks past the north edge: oy is 20.25 - 32
// = -11.75, which leaves 52.25 rows.
TEST(MapScreenFrame, PictureWindowFollowsTheView) {
    const MapPicture pic = square_picture(1024, 64);  // 16 m a pixel
    MapInput in = input(&pic);
    // With the sheet origin at zero, sheet coordinates are picture pixels and the expected values
    // need no offset.
    in.sheet = {0, 0};
    const double scale = 0.78125;
    const double w = 1280 / (scale * 16);  // the window in picture pixels
    const double h = 800 / (scale * 16);
    const struct {
        double cx, cy;
    } views[] = {{512, 512}, {300, 700}};
    for (const auto& v : views) {
        const FrontFrame f = MapScreen::open(v.cx, v.cy, kNear).frame(in);
        // The ground covers the window: water without an explored grid.
        EXPECT_EQ(f.panels[0].rect, (Rect{0, 0, 1280, 800}));
        EXPECT_FLOAT_EQ(f.panels[0].fill.b, palette(false)[kWater].b / 255.0f);
        // The picture shows the part of the window its 64 pixels cover.
        const Panel& window = f.panels[1];
        ASSERT_TRUE(window.picture);
        const double ox = v.cx / 16 - w / 2;
        // Picture rows count down from the north edge, so the row of the centre comes from 1024 -
        // cy.
        const double oy = (1024 - v.cy) / 16 - h / 2;
        const double x0 = std::max(ox, 0.0);
        const double y0 = std::max(oy, 0.0);
        EXPECT_NEAR(window.picture->sheet.x, x0, 1e-3);
        EXPECT_NEAR(window.picture->sheet.y, y0, 1e-3);
        EXPECT_NEAR(window.picture->sheet.w, std::min(ox + w, 64.0) - x0, 1e-3);
        EXPECT_NEAR(window.picture->sheet.h, std::min(oy + h, 64.0) - y0, 1e-3);
        EXPECT_NEAR(window.rect.x, (x0 - ox) / w * 1280, 1e-2);
        EXPECT_NEAR(window.rect.w, window.picture->sheet.w / w * 1280, 1e-2);
        // Picture pixel 0 begins where map x 0 is drawn.
        EXPECT_NEAR(window.rect.x, MapScreen::screen_point(in, Eased{v.cx, v.cy, scale}, 0, 0).x, 1e-2);
    }
}

// The grid is 16 x 16 cells of 64 m, just the 1024 m of the picture, and takes 256 bits or 32
// bytes. While no bit is set the frame carries the map_nothing text.
TEST(MapScreenFrame, EmptyCardUntilOneCellIsExplored) {
    const MapPicture pic = square_picture(1024);
    ExploredCells cells;
    cells.width = 16;
    cells.height = 16;
    cells.bits.assign(32, 0);
    MapInput in = input(&pic);
    in.explored = &cells;
    const MapScreen s = MapScreen::open(512, 512, kNear);
    const auto has_card = [&] {
        const FrontFrame f = s.frame(in);
        return std::any_of(f.text_runs.begin(), f.text_runs.end(), [](const auto& r) { return r.text == strings::text("map_nothing"); });
    };
    EXPECT_TRUE(has_card());
    // With a grid the window's ground is the cover colour.
    EXPECT_FLOAT_EQ(s.frame(in).panels[0].fill.r, palette(false)[kUnexplored].r / 255.0f);
    // Bit 4 of byte 5 is bit 44, cell (12, 2). The input points at cells, so the next frame sees
    // the change without a new input.
    cells.bits[5] = 0x10;
    EXPECT_FALSE(has_card());
}

// One explored cell in the middle of the view gets an outline on its four sides. Its index is 8 +
// 16 * 8 = 136, which is bit 0 of byte 17.
TEST(MapScreenFrame, ExploredBoundaryIsDashed) {
    const MapPicture pic = square_picture(1024);
    ExploredCells cells;
    cells.width = 16;
    cells.height = 16;
    cells.bits.assign(32, 0);
    cells.bits[(8 + 16 * 8) / 8] |= std::uint8_t(1u << ((8 + 16 * 8) % 8));  // cell (8, 8): x 512..576, y 512..576
    MapInput in = input(&pic);
    in.explored = &cells;
    const MapScreen s = MapScreen::open(544, 544, kNear);
    const FrontFrame f = s.frame(in);
    std::size_t dashes = 0;
    float longest = 0;
    for (const Panel& p : f.panels) {
        // Tells the dashes from other panels by their look: filled with the edge colour, no
        // border, square corners. A dash is 2 thick whichever way it runs, so the smaller side is
        // checked for thickness and the larger one for length.
        if (p.fill == kNightTheme.edge && p.border_width == 0 && p.radius == 0) {
            ++dashes;
            longest = std::max(longest, std::max(p.rect.w, p.rect.h));
            EXPECT_FLOAT_EQ(std::min(p.rect.w, p.rect.h), 2);
        }
    }
    // Four sides of a 50-unit square (64 m at 0.78125), about 5 dashes each.
    EXPECT_GE(dashes, 16u);
    // The two bounds allow 4 to 7 dashes a side, so the count may shift with how a side is
    // divided, but a solid line or a missing side fails.
    EXPECT_LE(dashes, 28u);
    EXPECT_FLOAT_EQ(longest, 6);
}

}  // namespace
}  // namespace qm_client::map
