/*
 * Checks the compass in two stages. Compass::lay turns a window, its cutout, a safe rect and a HUD
 * unit into an anchor, scale, origin and mirroring; draw then fills a FrontFrame, which the tests
 * search for strokes, panels, texts and icons. Expected positions are design coordinates times the
 * scale plus the origin, so a change to the design has to be repeated in the numbers here.
 * degrees_text and relative_bearing are also tested alone, because they need no layout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "qm_client/hud/compass.hpp"
#include "qm_client/hud/layout.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::hud::compass {
namespace {

using layout::LayoutInput;
using layout::Size;
using qm_render::front::TextRun;

// Each alpha is 1, so the 0.85 and 0.45 expected of the ticks further down come from draw and not
// from the palette.
const Palette kPalette{{0.1f, 0.1f, 0.1f, 1}, {0.2f, 0.2f, 0.2f, 1}, {0.3f, 0.3f, 0.3f, 1}, {1, 1, 1, 1},
                       {1, 0.5f, 0, 1},       {0.9f, 0.9f, 0.9f, 1}, {0.6f, 0.6f, 0.6f, 1}};

LayoutInput desktop() {
    LayoutInput in;
    in.window = {1920, 1080};
    return in;
}

// Compares whole strings, so looking for "0" is not satisfied by a run that reads "90".
bool has_text(const FrontFrame& f, const std::string& text) {
    return std::any_of(f.text_runs.begin(), f.text_runs.end(), [&](const TextRun& r) { return r.text == text; });
}

TEST(Compass, StripCentresAtTopAndShrinksOnlyBelowItsWidth) {
    const Compass wide = Compass::lay(desktop(), {28, 28, 1864, 1024}, 1);
    EXPECT_EQ(wide.anchor, kTopStrip);
    EXPECT_FLOAT_EQ(wide.scale, 1);
    // The strip is 330 wide in design units, so centring it in the safe width leaves (1864 - 330)
    // / 2 = 767 on each side.
    EXPECT_FLOAT_EQ(wide.origin.x, 28 + 767);
    EXPECT_FLOAT_EQ(wide.origin.y, 28);
    EXPECT_EQ(wide.instrument_rect(), (Rect{797, 30, 290, 49}));
    EXPECT_EQ(wide.lobe_rect(), (Rect{1033, 30, 90, 62}));

    const Compass narrow = Compass::lay(desktop(), {10, 20, 165, 400}, 1);
    // 165 of the 330 units fit, which halves the scale; the strip then fills the safe width and
    // starts at its left edge.
    EXPECT_FLOAT_EQ(narrow.scale, 0.5f);
    EXPECT_FLOAT_EQ(narrow.origin.x, 10);
    // A larger HUD unit is capped by the safe width too.
    EXPECT_FLOAT_EQ(Compass::lay(desktop(), {0, 0, 660, 400}, 3).scale, 2);
}

TEST(Compass, HeadingTextReducesAnyAngle) {
    // Rounding has to come before the final wrap: 359.6 rounds to 360 and must read "0", not
    // "360". Negative angles wrap upwards, so -370 becomes -10 and then 350.
    const struct {
        float degrees;
        const char* text;
    } cases[] = {{359.6f, "0"}, {-10, "350"}, {0, "0"}, {45.5f, "46"}, {720.2f, "0"}, {-370, "350"}, {179.4f, "179"}};
    for (const auto& c : cases) EXPECT_EQ(degrees_text(c.degrees), c.text) << c.degrees;
}

TEST(Compass, TargetBehindThePlayerSitsAtTheBandsEnd) {
    // Directly behind is -180 after the reduction, clamped to the band's end.
    EXPECT_FLOAT_EQ(relative_bearing(190, 10, 60), -60);
    // The other three cases fix the sign and the short way round: 189 - 10 = 179 clamps to the
    // right end, while 350 - 10 = 340 becomes -20 and stays inside the band.
    EXPECT_FLOAT_EQ(relative_bearing(10, 190, 60), -60);
    EXPECT_FLOAT_EQ(relative_bearing(189, 10, 60), 60);
    EXPECT_FLOAT_EQ(relative_bearing(350, 10, 60), -20);
    EXPECT_FLOAT_EQ(relative_bearing(30, 10, 60), 20);

    const Compass c = Compass::lay(desktop(), {28, 28, 1864, 1024}, 1);
    FrontFrame f;
    c.draw(f, {10, true, 190, 12, ""}, kPalette);
    ASSERT_EQ(f.hud_icons.size(), 1u);
    const auto& arrow = f.hud_icons[0];
    // The band's middle is at design x 114 and a degree is 1.45 units wide, so the clamped -60
    // degrees puts the marker at 114 - 87 = 27.
    const float marker_x = c.origin.x + (114 - 60 * 1.45f) * c.scale;
    EXPECT_FLOAT_EQ(arrow.x + arrow.size / 2, marker_x);
    EXPECT_FLOAT_EQ(arrow.size, 12);
    EXPECT_NEAR(arrow.rotation, -60 * 0.017453292f, 1e-6f);
}

TEST(Compass, DrawsNineTicksAroundNorthWithEveryThirdMajor) {
    const Compass c = Compass::lay(desktop(), {28, 28, 1864, 1024}, 1);
    FrontFrame f;
    c.draw(f, {0, false, 0, 0, ""}, kPalette);
    // -60..60 degrees in steps of 15; no target adds no marker lines.
    ASSERT_EQ(f.strokes_over.size(), 9u);
    int major = 0;
    for (const auto& s : f.strokes_over) {
        // An exact float comparison works here because the scale is 1, which leaves the stroke
        // width unchanged.
        if (s.width == 1.3f) {
            ++major;
            EXPECT_FLOAT_EQ(s.color.a, 0.85f);
            EXPECT_FLOAT_EQ(s.y0 - s.y1, 5);
        } else {
            EXPECT_FLOAT_EQ(s.width, 0.9f);
            EXPECT_FLOAT_EQ(s.color.a, 0.45f);
        }
    }
    EXPECT_EQ(major, 3);
    // Index 4 is the middle of nine ticks, the one for 0 degrees, so it falls on the band's centre
    // when the heading is north.
    EXPECT_FLOAT_EQ(f.strokes_over[4].x0, c.origin.x + 114);
    EXPECT_TRUE(has_text(f, strings::text("hud_compass_heading")));
    EXPECT_TRUE(has_text(f, "0"));
    EXPECT_TRUE(f.hud_icons.empty());
    ASSERT_EQ(f.panels.size(), 2u);
    EXPECT_EQ(f.panels[0].rect, c.instrument_rect());
    EXPECT_FLOAT_EQ(f.panels[0].radius, 14);
    // Vertically centred on the instrument: 8.5 + 36 / 2 and 2 + 49 / 2 are both 26.5.
    EXPECT_EQ(f.panels[1].rect, (Rect{c.origin.x + 8, c.origin.y + 8.5f, 218, 36}));
    EXPECT_FLOAT_EQ(f.panels[1].radius, 18);
}

TEST(Compass, DistanceSwitchesToKilometresAtOneThousandMetres) {
    const Compass c = Compass::lay(desktop(), {28, 28, 1864, 1024}, 1);
    const struct {
        float metres;
        std::string text;
    } cases[] = {{999.4f, strings::format("hud_compass_metres", {{"n", "999"}})},
                 {1000, strings::format("hud_compass_kilometres", {{"n", "1.0"}})},
                 {12345, strings::format("hud_compass_kilometres", {{"n", "12.3"}})}};
    for (const auto& k : cases) {
        FrontFrame f;
        // The target lies outside the 60 degree band, yet its full bearing is printed: the clamp
        // moves the marker only, not the number.
        c.draw(f, {0, true, 90, k.metres, ""}, kPalette);
        EXPECT_TRUE(has_text(f, k.text)) << k.metres;
        EXPECT_TRUE(has_text(f, "90"));
    }
}

TEST(Compass, TextsStayInsideTheInstrumentAndLobe) {
    const Compass c = Compass::lay(desktop(), {28, 28, 1864, 1024}, 1.5f);
    FrontFrame f;
    c.draw(f, {123, true, 200, 456, "Harrow Vale"}, kPalette);
    const Rect inst = c.instrument_rect();
    const Rect lobe = c.lobe_rect();
    for (const TextRun& r : f.text_runs) {
        const Point centre{r.rect.x + r.rect.w / 2, r.rect.y + r.rect.h / 2};
        // Sideways only the centre of a text box has to be inside, so a box may be wider than its
        // panel; vertically the whole box must fit, with one pixel of tolerance.
        auto inside = [&](const Rect& b) {
            return centre.x >= b.x && centre.x <= b.right() && r.rect.y >= b.y - 1 && r.rect.bottom() <= b.bottom() + 1;
        };
        EXPECT_TRUE(inside(inst) || inside(lobe)) << r.text;
    }
    EXPECT_TRUE(has_text(f, "Harrow Vale"));
}

TEST(Compass, LandscapeIslandOnTheRightMirrorsTheColumn) {
    LayoutInput in;
    in.window = {844, 390};
    in.screen = layout::kPhone;
    in.cutout_kind = layout::kIsland;
    in.cutout = {790, 150, 37, 90};
    const Compass c = Compass::lay(in, {0, 0, 844, 390}, 1);
    EXPECT_EQ(c.anchor, kIslandColumn);
    EXPECT_EQ(c.mirror_x, 1);
    EXPECT_EQ(c.mirror_y, 0);
    // The column must grow until its design hole of 37 clears the real one by 2, but stay within
    // the window above and below the island's centre at y 195. Here need is 39 / 37 = 1.054 and
    // fit is min(1.625, 1.121), so need decides.
    const float need = (37.0f + 2.0f) / 37.0f;
    const float fit = std::min(195.0f / 120.0f, (390.0f - 195.0f) / (294.0f - 120.0f));
    const float scale = std::min(std::max(1.0f, need), fit);
    EXPECT_FLOAT_EQ(c.scale, scale);
    // The island's centre is at x 27 of a design 90 wide; mirrored it is at 63, and that point has
    // to land on 790 + 37 / 2 = 808.5.
    EXPECT_FLOAT_EQ(c.origin.x, 808.5f - (90 - 27) * scale);
    EXPECT_FLOAT_EQ(c.origin.y, 195 - 120 * scale);
    // The instrument (2..52 across) is reflected about the design width.
    const Rect inst = c.instrument_rect();
    EXPECT_FLOAT_EQ(inst.x, c.origin.x + 38 * scale);
    EXPECT_FLOAT_EQ(inst.w, 50 * scale);

    in.cutout.x = 10;
    EXPECT_EQ(Compass::lay(in, {0, 0, 844, 390}, 1).mirror_x, 0);
}

TEST(Compass, PicksTheVariantByCutoutAndOrientation) {
    const struct {
        Size window;
        std::uint8_t screen;
        std::uint8_t cutout;
        Rect hole;
        std::uint8_t anchor;
        std::uint8_t mirror_x;
        std::uint8_t mirror_y;
        Point size;
        Point reference;
    } cases[] = {
        {{390, 844}, layout::kPhone, layout::kPunchHole, {177, 10, 36, 36}, kPunchStrip, 0, 0, {246, 66}, {220, 26.5f}},
        {{844, 390}, layout::kPhone, layout::kPunchHole, {10, 300, 36, 36}, kPunchColumn, 1, 1, {124, 196}, {27, 27}},
        {{844, 390}, layout::kPhone, layout::kPunchHole, {10, 40, 36, 36}, kPunchColumn, 0, 0, {124, 196}, {27, 27}},
        {{390, 844}, layout::kPhone, layout::kIsland, {140, 10, 110, 36}, kTopStrip, 0, 0, {330, 84}, {165, 26.5f}},
        {{1920, 1080}, layout::kTelevision, layout::kIsland, {900, 10, 120, 36}, kTopStrip, 0, 0, {330, 84}, {165, 26.5f}},
        {{390, 844}, layout::kPhone, layout::kNoCutout, {}, kTopStrip, 0, 0, {330, 66}, {}},
    };
    for (const auto& k : cases) {
        LayoutInput in;
        in.window = k.window;
        in.screen = k.screen;
        in.cutout_kind = k.cutout;
        in.cutout = k.hole;
        const Compass c = Compass::lay(in, {0, 0, k.window.w, k.window.h}, 1);
        EXPECT_EQ(c.anchor, k.anchor);
        EXPECT_EQ(c.mirror_x, k.mirror_x);
        EXPECT_EQ(c.mirror_y, k.mirror_y);
        EXPECT_EQ(c.size, k.size);
        if (k.cutout != layout::kNoCutout) {
            // The reference is the design point that must cover the hole's centre, whatever scale
            // was chosen. The row without a cutout has no such point and is skipped.
            const Point centre = c.to_screen(k.reference);
            EXPECT_NEAR(centre.x, k.hole.x + k.hole.w / 2, 1e-3f);
            EXPECT_NEAR(centre.y, k.hole.y + k.hole.h / 2, 1e-3f);
        }
    }
}

}  // namespace
}  // namespace qm_client::hud::compass
