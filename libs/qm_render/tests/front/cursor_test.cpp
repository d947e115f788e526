// Cursor pictures: the path grammar, the painted layers and their composition.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qm_render/front/cursor.hpp"

namespace qm_render::front::cursor {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::SizeIs;

std::size_t pixel(const CursorRaster& r, std::uint32_t column, std::uint32_t row) {
    return std::size_t{row} * r.side + column;
}

TEST(CursorPath, ReadsNumbersTheWayTheGrammarSays) {
    // "-" starts a new number, a second "." starts one too, a lone "-" is
    // dropped, and numbers before the first command go nowhere.
    const Path path = parse_path("3 4 M1.5.5L-2-3 - L4,5.25");
    ASSERT_THAT(path, SizeIs(1));
    EXPECT_THAT(path[0], ElementsAre(Point{1.5f, 0.5f}, Point{-2, -3}, Point{4, 5.25f}));
}

TEST(CursorPath, RelativeCommandsStartFromTheCurrentPoint) {
    const Path path = parse_path("M1 1l2 0h3v-4H0V9z");
    ASSERT_THAT(path, SizeIs(1));
    EXPECT_THAT(path[0], ElementsAre(Point{1, 1}, Point{3, 1}, Point{6, 1}, Point{6, -3}, Point{0, -3}, Point{0, 9},
                                     Point{1, 1}));
}

TEST(CursorPath, IgnoresUnknownCommandsLeftoverNumbersAndLinesBeforeAnyMove) {
    // L before M moves the pen but draws nothing; Q is not drawn; the odd
    // number after the last whole pair is ignored.
    const Path path = parse_path("L5 5 Q1 2 3 4 m1 1 l1 1 7");
    ASSERT_THAT(path, SizeIs(1));
    EXPECT_THAT(path[0], ElementsAre(Point{6, 6}, Point{7, 7}));
}

TEST(CursorPath, CubicAddsTwelvePointsEndingAtItsEnd) {
    const Path path = parse_path("M0 0c0 6 6 6 6 0");
    ASSERT_THAT(path, SizeIs(1));
    ASSERT_THAT(path[0], SizeIs(13));
    EXPECT_EQ(path[0].back(), (Point{6, 0}));
    // At t = 1/2 the curve is at (3, 4.5).
    EXPECT_THAT(path[0][6].x, FloatNear(3.0f, 1e-5f));
    EXPECT_THAT(path[0][6].y, FloatNear(4.5f, 1e-5f));
}

TEST(CursorPath, ArcTooSmallForItsChordIsAHalfCircleOverIt) {
    const Path path = parse_path("M0 0A1 1 0 0 1 10 0");
    ASSERT_THAT(path, SizeIs(1));
    // Half a turn at most pi/24 a step: 24 points after the start.
    ASSERT_THAT(path[0], SizeIs(25));
    for (const Point& p : path[0]) EXPECT_THAT(std::hypot(p.x - 5.0f, p.y), FloatNear(5.0f, 1e-4f));
    // Sweep set turns toward increasing angle: from pi through 3 pi / 2 (up).
    EXPECT_THAT(path[0][12].y, FloatNear(-5.0f, 1e-4f));
    EXPECT_THAT(path[0].back().x, FloatNear(10.0f, 1e-4f));
    // Sweep clear takes the other side.
    const Path other = parse_path("M0 0A1 1 0 0 0 10 0");
    EXPECT_THAT(other[0][12].y, FloatNear(5.0f, 1e-4f));
}

TEST(CursorPath, LargeArcTakesTheLongerWay) {
    const Path small = parse_path("M0 0A10 10 0 0 1 10 0");
    const Path large = parse_path("M0 0A10 10 0 1 1 10 0");
    // A sixth of a turn against five sixths, pi/24 a step.
    EXPECT_THAT(small[0], SizeIs(1 + 8));
    EXPECT_THAT(large[0], SizeIs(1 + 40));
}

struct SizeCase {
    float size;
    std::uint32_t side;
    Point hotspot;
};

class CursorSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CursorSizes, SideAndHotspotFollowTheScale) {
    const SizeCase c = GetParam();
    const CursorPicture arrow = picture(CursorForm::arrow(), {1, 1, 1}, {0, 0, 0}, false, c.size);
    EXPECT_EQ(arrow.side, c.side);
    EXPECT_EQ(arrow.rgba.size(), std::size_t{c.side} * c.side * 4);
    EXPECT_THAT(arrow.hotspot.x, FloatNear(c.hotspot.x, 1e-5f));
    EXPECT_THAT(arrow.hotspot.y, FloatNear(c.hotspot.y, 1e-5f));
    const CursorPicture text = picture(CursorForm::text(), {1, 1, 1}, {0, 0, 0}, false, c.size);
    EXPECT_THAT(text.hotspot.x, FloatNear(18.0f * c.hotspot.x / 7.0f, 1e-4f));
}

INSTANTIATE_TEST_SUITE_P(Sizes, CursorSizes,
                         ::testing::Values(SizeCase{32, 36, {7, 6}}, SizeCase{12, 14, {2.625f, 2.25f}},
                                           SizeCase{0.5f, 2, {7.0f / 32, 6.0f / 32}},
                                           SizeCase{std::numeric_limits<float>::quiet_NaN(), 2, {7.0f / 32, 6.0f / 32}}));

TEST(CursorRaster, ArrowTipSitsAtTheHotspot) {
    const CursorRaster r = raster(CursorForm::arrow(), 32);
    // The tip (design (5, 4)) is the corner of pixels 6 and 7: the pixel below
    // and right of it is under the outline band, the one beyond the band is clear.
    EXPECT_GT(r.outline[pixel(r, 7, 6)], 128);
    EXPECT_EQ(r.outline[pixel(r, 4, 4)], 0);
    EXPECT_EQ(r.fill[pixel(r, 4, 4)], 0);
    // Well inside the arrow the fill covers everything.
    EXPECT_EQ(r.fill[pixel(r, 12, 14)], 255);
    EXPECT_EQ(r.outline[pixel(r, 12, 14)], 0);
}

TEST(CursorRaster, HoverIsTheArrowMovedDownAndRight) {
    // At 80 pixels a unit is 2.5 pixels, so 1.2 units are 3 pixels.
    const CursorRaster arrow = raster(CursorForm::arrow(), 80);
    const CursorRaster hover = raster(CursorForm::hover(), 80);
    ASSERT_EQ(arrow.side, hover.side);
    int worst = 0;
    for (std::uint32_t row = 3; row < arrow.side; ++row) {
        for (std::uint32_t column = 3; column < arrow.side; ++column) {
            const std::size_t moved = pixel(hover, column, row);
            const std::size_t source = pixel(arrow, column - 3, row - 3);
            worst = std::max(worst, std::abs(hover.fill[moved] - arrow.fill[source]));
            worst = std::max(worst, std::abs(hover.outline[moved] - arrow.outline[source]));
        }
    }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(picture(CursorForm::hover(), {1, 1, 1}, {0, 0, 0}, false, 80).hotspot,
              picture(CursorForm::arrow(), {1, 1, 1}, {0, 0, 0}, false, 80).hotspot);
}

TEST(CursorRaster, BadgeIconHidesWhatLiesBelowIt) {
    const CursorRaster r = raster(CursorForm::badge(true, CursorBadge::Disc), 64);
    std::size_t covered = 0;
    for (std::size_t i = 0; i < r.badge.size(); ++i) {
        if (r.badge[i] != 255) continue;
        ++covered;
        EXPECT_EQ(r.outline[i], 0);
        EXPECT_EQ(r.fill[i], 0);
    }
    EXPECT_GT(covered, 50u);  // the disc icon, radius 3 units at 2 pixels a unit
}

TEST(CursorPicture, UncoveredPixelsAreClear) {
    const CursorPicture p = picture(CursorForm::orbit(), {1, 1, 1}, {0, 0, 0}, false, 32);
    // The canvas corner lies outside every form.
    EXPECT_THAT(std::vector<std::uint8_t>(p.rgba.begin(), p.rgba.begin() + 4), ElementsAre(0, 0, 0, 0));
    const CursorRaster r = raster(CursorForm::orbit(), 32);
    EXPECT_EQ(r.outline[0] + r.fill[0] + r.badge[0], 0);
}

TEST(CursorPicture, StraightAlphaKeepsTheOutlineColourPremultipliedHalvesIt) {
    const CursorRaster r = raster(CursorForm::orbit(), 32);
    // A pixel at the outer edge of an arc's outline band: part outline, no fill.
    std::size_t edge = r.outline.size();
    for (std::size_t i = 0; i < r.outline.size(); ++i) {
        if (r.fill[i] == 0 && r.badge[i] == 0 && r.outline[i] > 110 && r.outline[i] < 146) {
            edge = i;
            break;
        }
    }
    ASSERT_LT(edge, r.outline.size());
    const Rgb outline{0.8f, 0.4f, 0.2f};
    const CursorPicture straight = picture(CursorForm::orbit(), {1, 1, 1}, outline, false, 32);
    const CursorPicture premultiplied = picture(CursorForm::orbit(), {1, 1, 1}, outline, true, 32);
    const std::uint8_t alpha = r.outline[edge];
    EXPECT_EQ(straight.rgba[edge * 4 + 3], alpha);
    EXPECT_EQ(straight.rgba[edge * 4 + 0], 204);
    EXPECT_EQ(straight.rgba[edge * 4 + 1], 102);
    EXPECT_EQ(premultiplied.rgba[edge * 4 + 3], alpha);
    const float share = alpha / 255.0f;
    EXPECT_NEAR(premultiplied.rgba[edge * 4 + 0], 204 * share, 1.0);
    EXPECT_NEAR(premultiplied.rgba[edge * 4 + 1], 102 * share, 1.0);
}

TEST(CursorPicture, BadgeIconTakesItsKindsColour) {
    const CursorForm form = CursorForm::badge(true, CursorBadge::Cross);
    const CursorRaster r = raster(form, 64);
    const CursorPicture p = picture(form, {1, 1, 1}, {0, 0, 0}, false, 64);
    std::size_t i = 0;
    while (i < r.badge.size() && r.badge[i] != 255) ++i;
    ASSERT_LT(i, r.badge.size());
    EXPECT_THAT(std::vector<std::uint8_t>(p.rgba.begin() + i * 4, p.rgba.begin() + i * 4 + 4),
                ElementsAre(217, 122, 102, 255));
}

TEST(CursorRaster, UnsolidBadgeRingHasTenDashesOfJustOverHalf) {
    const float size = 320;  // 10 pixels a unit
    const CursorRaster r = raster(CursorForm::badge(false, CursorBadge::Leaf), size);
    const float s = size / 32;
    // Walk the ring's centre line, away from the arrow and the icon.
    const int samples = 3600;
    int lit = 0, runs = 0;
    bool previous = false, first = false;
    for (int k = 0; k < samples; ++k) {
        const float angle = 2.0f * std::numbers::pi_v<float> * static_cast<float>(k) / samples;
        const float x = 22.5f + 7.0f * std::cos(angle), y = 22.5f + 7.0f * std::sin(angle);
        const auto column = static_cast<std::uint32_t>((x + 2.0f) * s), row = static_cast<std::uint32_t>((y + 2.0f) * s);
        const bool on = r.outline[pixel(r, column, row)] > 128;
        if (k == 0) first = on;
        if (on && !previous && k > 0) ++runs;
        lit += on ? 1 : 0;
        previous = on;
    }
    if (first && !previous) ++runs;  // a dash that began exactly at angle 0
    EXPECT_EQ(runs, 10);
    EXPECT_GT(lit, samples / 2);
    EXPECT_LT(lit, samples * 6 / 10);
}

TEST(CursorRaster, HugeSizesDrawAtTheLargestScale) {
    EXPECT_EQ(Canvas::for_size(std::numeric_limits<float>::infinity()).side, 1152u);
    EXPECT_EQ(Canvas::for_size(1e30f).side, 1152u);
    EXPECT_EQ(Canvas::for_size(kMaxCursorSize).side, 1152u);
}

TEST(CursorForm, BadgeFieldsCountOnlyForBadges) {
    EXPECT_EQ(CursorForm::arrow(), (CursorForm{CursorForm::Variant::Arrow, true, CursorBadge::Axe}));
    EXPECT_NE(CursorForm::badge(true, CursorBadge::Axe), CursorForm::badge(false, CursorBadge::Axe));
    EXPECT_NE(CursorForm::badge(true, CursorBadge::Axe), CursorForm::badge(true, CursorBadge::Leaf));
    EXPECT_NE(CursorForm::arrow(), CursorForm::hover());
}

}  // namespace
}  // namespace qm_render::front::cursor
