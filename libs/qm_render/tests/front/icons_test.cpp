// Icon geometry, the HUD icon and ability tables, and the progress ring.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "qm_render/front/icons.hpp"

namespace qm_render::front::icons {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::SizeIs;

// Gives each call a fresh list, so the counts and indices in the tests belong to one arc alone.
std::vector<Segment> arc(Point a, Point b, bool large, bool sweep, float r) {
    std::vector<Segment> out;
    push_arc(out, a, b, large, sweep, r);
    return out;
}

TEST(IconGeometry, CircleIsTwentyFourSegmentsUpperHalfFirst) {
    std::vector<Segment> out;
    flatten(out, PathElement::circle({12, 12}, 9));
    ASSERT_THAT(out, SizeIs(24));
    // A segment is (x0, y0, x1, y1) with y growing downwards. The circle starts at its left point
    // (3, 12), passes over the top to (21, 12) and returns below. The sixth segment ends a quarter
    // turn in, at y = 3.
    EXPECT_EQ(out.front()[0], 3);
    EXPECT_THAT(out[5][3], FloatNear(12 - 9, 1e-4f));  // halfway round the first half: the top
    EXPECT_EQ(out[11][2], 21);                          // the first half ends exactly at the right
    EXPECT_EQ(out.back()[2], 3);
    EXPECT_EQ(out.back()[3], 12);
}

TEST(IconGeometry, SweepPicksTheSideAndLargePicksTheLongerArc) {
    const auto up = arc({0, 0}, {10, 0}, false, true, 5);
    const auto down = arc({0, 0}, {10, 0}, false, false, 5);
    ASSERT_THAT(up, SizeIs(12));
    ASSERT_THAT(down, SizeIs(12));
    // Both arcs are half circles on the same chord, so their sixth segment ends at the middle of
    // the bulge: y = -5 with sweep, 5 without.
    EXPECT_THAT(up[5][3], FloatNear(-5, 1e-4f));
    EXPECT_THAT(down[5][3], FloatNear(5, 1e-4f));
    // Radius 10 over a chord of 12: 73.7 degrees, or the other 286.3.
    EXPECT_THAT(arc({0, 0}, {12, 0}, false, true, 10), SizeIs(5));
    EXPECT_THAT(arc({0, 0}, {12, 0}, true, true, 10), SizeIs(20));
}

TEST(IconGeometry, ArcTooSmallForItsChordIsAHalfCircleOfHalfTheChord) {
    // A radius of 1 cannot span a chord of 10, so it grows to 5 and the centre falls on the
    // chord's middle, (2, 7). The loop measures each segment's end from there.
    const auto half = arc({2, 2}, {2, 12}, false, true, 1);
    ASSERT_THAT(half, SizeIs(12));
    for (const Segment& s : half) EXPECT_THAT(std::hypot(s[2] - 2, s[3] - 7), FloatNear(5, 1e-4f));
    // The ends are the given points exactly.
    EXPECT_EQ(half.front()[0], 2);
    EXPECT_EQ(half.front()[1], 2);
    EXPECT_EQ(half.back()[2], 2);
    EXPECT_EQ(half.back()[3], 12);
}

TEST(IconGeometry, CubicIsEightSegmentsThroughItsPoints) {
    std::vector<Segment> out;
    flatten(out, PathElement::cubic({0, 0}, {0, 8}, {8, 8}, {8, 0}));
    ASSERT_THAT(out, SizeIs(8));
    // Segment 3 ends at t = 4/8. There x = (3 * 8 + 8) / 8 = 4 and y = (3 * 8 + 3 * 8) / 8 = 6.
    EXPECT_THAT(out[3][2], FloatNear(4, 1e-5f));  // t = 1/2
    EXPECT_THAT(out[3][3], FloatNear(6, 1e-5f));
    EXPECT_EQ(out[7][2], 8);
}

TEST(AbilityIcons, NamesTakeCodes48To96InOrder) {
    const auto icons = ability_icons();
    ASSERT_THAT(icons, SizeIs(49));
    EXPECT_EQ(icons.front().name, "attack");
    EXPECT_EQ(icons.back().name, "arc_prism");
    // A code is 48 plus the position in the table, so inserting or moving a name would shift the
    // codes after it. The last of 49 names gets 48 + 48 = 96.
    for (std::size_t i = 0; i < icons.size(); ++i) EXPECT_EQ(icons[i].code, 48 + i);
    EXPECT_EQ(ability_code("mend"), HudIcon{74});
    EXPECT_EQ(ability_code("spark"), HudIcon{89});
    // The lookup is exact: a capital letter or a trailing space finds nothing, and the result is
    // empty rather than a default icon.
    EXPECT_EQ(ability_code("Mend"), std::nullopt);
    EXPECT_EQ(ability_code("spark "), std::nullopt);
}

TEST(AbilityIcons, GivenDrawingsFlattenAsWritten) {
    std::vector<Segment> mend, stalk, unknown;
    ability_strokes("mend", mend);
    ability_strokes("stalk", stalk);
    ability_strokes("Stalk", unknown);
    EXPECT_THAT(mend, SizeIs(12));
    EXPECT_THAT(mend.front(), ElementsAre(9, 4, 15, 4));
    // Two arcs of radius 11 over a chord of 18 (109.8 degrees each), and a circle.
    EXPECT_THAT(stalk, SizeIs(8 + 8 + 24));
    EXPECT_TRUE(unknown.empty());
    // Code 74 is the one ability_code gives for this name, so drawing by code and by name must
    // yield the same strokes.
    EXPECT_EQ(hud_icon_strokes(74), mend);
}

TEST(HudIcons, EveryDrawnKindHasStrokesInsideItsBox) {
    // Kinds from kTriangleUp on are left out because asking for their strokes throws. The icon box
    // is 24 units wide, and half a unit of overshoot is allowed on each side.
    for (int kind = 0; kind < kTriangleUp; ++kind) {
        const auto strokes = hud_icon_strokes(static_cast<HudIcon>(kind));
        EXPECT_FALSE(strokes.empty()) << kind;
        for (const Segment& s : strokes) {
            for (const float v : s) EXPECT_TRUE(v >= -0.5f && v <= 24.5f) << "kind " << kind << " reaches " << v;
        }
    }
}

TEST(HudIcons, TableRowsFlattenAsWritten) {
    EXPECT_THAT(hud_icon_strokes(12), ElementsAre(ElementsAre(12, 6, 19, 18), ElementsAre(19, 18, 5, 18), ElementsAre(5, 18, 12, 6)));
    EXPECT_THAT(hud_icon_strokes(0), SizeIs(1 + 12 + 3));  // the shoe's arch is a half circle
    // The marked mouse is the plain one and nine hatches, to the left or the right.
    const auto plain = hud_icon_strokes(37);
    const auto left = hud_icon_strokes(38);
    ASSERT_EQ(left.size(), plain.size() + 9);
    // The hatches follow the plain strokes, so the first new one sits at index plain.size(). Rows
    // are 0.75 apart from y 3.4, which puts the ninth at 9.4. Each starts 0.6 from the middle line
    // x = 12, and the right-hand icon mirrors the offsets.
    EXPECT_THAT(left[plain.size()], ElementsAre(12 - 0.6f, 3.4f, 12 - 2.5606966f, 3.4f));
    EXPECT_THAT(left.back(), ElementsAre(12 - 0.6f, 3.4f + 0.75f * 8, 12 - 5.4f, 3.4f + 0.75f * 8));
    EXPECT_THAT(hud_icon_strokes(39)[plain.size()], ElementsAre(12 + 0.6f, 3.4f, 12 + 2.5606966f, 3.4f));
}

TEST(HudIcons, TrianglesHaveNoStrokeList) {
    // A triangle kind is a caller's mistake here, reported by an exception and not by an empty
    // list. The cached path must refuse it too.
    EXPECT_THROW(hud_icon_strokes(kTriangleUp), std::logic_error);
    EXPECT_THROW(cached_strokes(kTriangleLeft), std::logic_error);
}

TEST(HudIcons, CacheBuildsEachKindOnceForEveryThread) {
    std::vector<const std::vector<Segment>*> seen(4);
    std::vector<std::thread> threads;
    // Every thread writes its own slot of a vector that is already full size, so the slots need no
    // lock. Comparing addresses, not contents, shows that the threads got the same list. The
    // reference must stay valid after the call returns.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &cached_strokes(45); });
    for (auto& thread : threads) thread.join();
    for (const auto* list : seen) EXPECT_EQ(list, seen.front());
    EXPECT_EQ(*seen.front(), hud_icon_strokes(45));
}

}  // namespace
}  // namespace qm_render::front::icons

namespace qm_render::front {
namespace {

using ::testing::FloatNear;

// Lit dots are told apart by an alpha of exactly 1. Dots beyond the progress have 0.18.
std::size_t lit(const std::vector<Primitive>& dots) {
    return static_cast<std::size_t>(std::count_if(dots.begin(), dots.end(), [](const Primitive& p) { return p.color.w == 1; }));
}

TEST(ProgressRing, LightsDotsUpToTheProgress) {
    const auto ring = [](float progress) {
        std::vector<Primitive> out;
        progress_ring(out, {0, 0, 176, 184}, true, false, progress, 0);
        return out;
    };
    EXPECT_EQ(ring(0).size(), 30u);
    // The first dot has t = 0, so it is lit even without progress, and a negative progress gives
    // the same picture as 0.
    EXPECT_EQ(lit(ring(0)), 1u);
    EXPECT_EQ(lit(ring(-3)), 1u);
    EXPECT_EQ(lit(ring(1)), 30u);
    EXPECT_EQ(lit(ring(0.5f)), 15u);  // t = i / 29 <= 0.5 for i <= 14
    // Dark inks: the lit run starts at (123, 91, 181) and ends at (92, 225, 230).
    const auto all = ring(1);
    EXPECT_EQ(all.front().color, vec(rgb8(123, 91, 181)));
    EXPECT_NEAR(all.back().color.y, 225 / 255.0f, 1e-6f);
    // At 0.2 the lit dots are those with i <= 5.8, so the last one shows the unlit ink.
    EXPECT_EQ(ring(0.2f).back().color, vec(rgb8(223, 180, 104, 0.18f)));
}

TEST(ProgressRing, FirstDotStandsRightOfTheCentreAndTurnsWithTheAngle) {
    std::vector<Primitive> out;
    const Box box{100, 100, 352, 368};  // k = 2
    progress_ring(out, box, false, true, 0, 0);
    const float cx = 100 + 176, cy = 100 + 184;
    const Vec4 first = out[0].rect;
    // A dot's rect is a corner and a size, so half the size is added to find its centre. At scale
    // 1 the dot would stand 48 right of the box's centre and 2 above it.
    EXPECT_THAT(first.x + first.z / 2 - cx, FloatNear(96, 1e-4f));
    EXPECT_THAT(first.y + first.w / 2 - cy, FloatNear(-4, 1e-4f));
    EXPECT_THAT(first.z, FloatNear(2 * 2.59f * 2, 1e-4f));
    EXPECT_EQ(out[0].style, (Vec4{2, 0, 0, 0}));
    EXPECT_EQ(out[0].color, vec(rgb8(91, 63, 140)));
    out.clear();
    progress_ring(out, box, false, true, 0, std::numbers::pi_v<float> / 2);
    const Vec4 turned = out[0].rect;
    // A quarter turn takes the offset (96, -4) to (4, 96). The small offset turns as well, so the
    // rotation is about the box's centre, clockwise on a screen where y grows downwards.
    EXPECT_THAT(turned.x + turned.z / 2 - cx, FloatNear(4, 1e-3f));
    EXPECT_THAT(turned.y + turned.w / 2 - cy, FloatNear(96, 1e-3f));
}

}  // namespace
}  // namespace qm_render::front
