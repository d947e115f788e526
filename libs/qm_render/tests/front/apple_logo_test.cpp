// The logo outline: its grammar, its edges and its coverage mask.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qm_render/front/apple_logo.hpp"

namespace qm_render::front::apple_logo {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

std::uint8_t at(const Mask& mask, std::uint32_t x, std::uint32_t y) { return mask.coverage[std::size_t{y} * mask.width + x]; }

TEST(LogoPath, StoredOutlineIsALeafAboveABody) {
    const Contours contours = parse(kOutline);
    ASSERT_THAT(contours, SizeIs(2));
    EXPECT_THAT(contours[0], SizeIs(1 + 7 * 12));
    EXPECT_THAT(contours[1], SizeIs(1 + 12 * 12));
    float leaf_lowest = 0, body_highest = 100, left = 100, right = 0, top = 100, bottom = 0;
    for (const Point& p : contours[0]) leaf_lowest = std::max(leaf_lowest, p.y);
    for (const Point& p : contours[1]) body_highest = std::min(body_highest, p.y);
    for (const Contour& contour : contours) {
        for (const Point& p : contour) {
            left = std::min(left, p.x), right = std::max(right, p.x);
            top = std::min(top, p.y), bottom = std::max(bottom, p.y);
        }
    }
    EXPECT_FLOAT_EQ(leaf_lowest, 20.3846154f - 16.0f);
    EXPECT_FLOAT_EQ(body_highest, 20.5899555f - 16.0f);
    EXPECT_GE(left, 0.0f);
    EXPECT_LE(right, 15.0f);
    EXPECT_GE(top, 0.0f);
    EXPECT_LE(bottom, 19.0f);
}

TEST(LogoPath, CommandsApplyOnlyWithTheirCountOfNumbers) {
    // Z and unknown letters apply nothing; a C with five numbers neither; one
    // C takes several groups of six; numbers may follow their letter at once.
    const Contours contours = parse("M20.5,16 C20.5,16 21.5,16 22.5,16 20.5,16 20.5,16 32.5,16 Q1 2 Z M 30 30 C1 2 3 4 5");
    ASSERT_THAT(contours, SizeIs(2));
    EXPECT_THAT(contours[0], SizeIs(1 + 24));
    EXPECT_EQ(contours[0][12], (Point{2, 0}));
    EXPECT_EQ(contours[0].back(), (Point{12, 0}));
    EXPECT_THAT(contours[1], ElementsAre(Point{9.5f, 14}));
}

TEST(LogoPath, CubicBeforeAnyMoveStopsTheProgram) {
    EXPECT_THROW(parse("C1 2 3 4 5 6"), std::logic_error);
}

TEST(LogoEdges, CloseEveryContourAndSkipEmptyOnes) {
    const Contours contours{{{0, 0}, {2, 0}, {2, 3}}, {}, {{5, 5}}};
    std::vector<std::pair<Point, Point>> seen;
    edges(contours, 2.0f, [&](Point a, Point b) { seen.emplace_back(a, b); });
    EXPECT_THAT(seen, ElementsAre(std::pair{Point{1, 1}, Point{5, 1}}, std::pair{Point{5, 1}, Point{5, 7}},
                                  std::pair{Point{5, 7}, Point{1, 1}}, std::pair{Point{11, 11}, Point{11, 11}}));
}

TEST(LogoMask, SizesFollowThePixelHeight) {
    const Mask tiny = rasterize(0);
    EXPECT_EQ(tiny.width, 3u);
    EXPECT_EQ(tiny.height, 3u);
    const Mask unit = rasterize(19);
    EXPECT_EQ(unit.width, 17u);
    EXPECT_EQ(unit.height, 21u);
    // The logo's box spans pixels 1 to 16 across and 1 to 20 down.
    std::uint32_t first_column = 99, last_column = 0, first_row = 99, last_row = 0;
    for (std::uint32_t y = 0; y < unit.height; ++y) {
        for (std::uint32_t x = 0; x < unit.width; ++x) {
            if (at(unit, x, y) == 0) continue;
            first_column = std::min(first_column, x), last_column = std::max(last_column, x);
            first_row = std::min(first_row, y), last_row = std::max(last_row, y);
        }
    }
    EXPECT_EQ(first_column, 1u);
    EXPECT_EQ(last_column, 15u);
    EXPECT_EQ(first_row, 1u);
    EXPECT_EQ(last_row, 19u);
}

TEST(LogoMask, CountsSixteenSamplesAPixel) {
    // A square 1.5 units wide at scale 1 from (0, 0): pixel (1, 1) is whole,
    // pixel (2, 1) has its left two sample columns inside: 8 of 16.
    const Contours square{{{0, 0}, {1.5f, 0}, {1.5f, 1}, {0, 1}}};
    const Mask mask = rasterize_contours(square, 1.0f);
    EXPECT_EQ(at(mask, 1, 1), 255);
    EXPECT_EQ(at(mask, 2, 1), 127);
    EXPECT_EQ(at(mask, 1, 2), 0);  // the bottom edge at y 2 is excluded
    EXPECT_EQ(at(mask, 0, 1), 0);
    // Both windings fill: the rule is non-zero, not a direction.
    const Contours reversed{{{0, 1}, {1.5f, 1}, {1.5f, 0}, {0, 0}}};
    EXPECT_EQ(rasterize_contours(reversed, 1.0f).coverage, mask.coverage);
}

TEST(LogoMask, FullyCoveredPixelsAreOpaque) {
    const Mask large = rasterize(190);
    EXPECT_EQ(large.width, 152u);
    EXPECT_EQ(large.height, 192u);
    // The body's middle is solid; the bite's notch on the right is open.
    EXPECT_EQ(at(large, 60, 140), 255);
    EXPECT_EQ(at(large, 148, 60), 0);
    EXPECT_EQ(*std::max_element(large.coverage.begin(), large.coverage.end()), 255);
}

}  // namespace
}  // namespace qm_render::front::apple_logo
