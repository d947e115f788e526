// The drawing list's shared helpers: contrasting ink, quiet boxes, diamonds
// and the pedestal drum.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qm_render/front/frame.hpp"

namespace qm_render::front {
namespace {

using ::testing::ElementsAre;

Control control(Box rect, ControlKind kind) {
    Control c;
    c.rect = rect;
    c.kind = kind;
    return c;
}

TextRun run_at(Box rect, Color color) {
    TextRun run;
    run.rect = rect;
    run.color = color;
    return run;
}

TEST(InkOnControls, PrimaryButtonInTheLightContextTakesTheLightInk) {
    FrontFrame frame;
    frame.day = true;
    frame.controls.push_back(control({100, 100, 200, 40}, ControlKind::Primary));
    const TextRun inside = run_at({110, 105, 100, 30}, rgb8(10, 26, 42, 0.7f));
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, inside), rgb8(245, 240, 234, 0.7f));
    const TextRun outside = run_at({10, 10, 50, 20}, rgb8(10, 26, 42, 0.7f));
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, outside), rgb8(10, 26, 42, 0.7f));
}

TEST(InkOnControls, OnlyTheTwoPaperInksOfEachSideSwap) {
    FrontFrame frame;  // night: a plain button is dark
    frame.controls.push_back(control({0, 0, 100, 40}, ControlKind::Button));
    const Box box{10, 10, 50, 20};
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, run_at(box, rgb8(61, 78, 96))), rgb8(201, 193, 180));
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, run_at(box, rgb8(245, 240, 234))), rgb8(245, 240, 234));
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, run_at(box, rgb8(1, 2, 3))), rgb8(1, 2, 3));
    // A light ground makes it light: the light inks become dark.
    frame.controls[0].light_ground = true;
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, run_at(box, rgb8(201, 193, 180))), rgb8(61, 78, 96));
}

TEST(InkOnControls, HalfAPixelOfSlackCountsMoreDoesNot) {
    FrontFrame frame;
    frame.day = true;
    frame.controls.push_back(control({100, 100, 200, 40}, ControlKind::Primary));
    const Color navy = rgb8(10, 26, 42);
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, run_at({99.5f, 99.5f, 201, 41}, navy)), rgb8(245, 240, 234));
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, run_at({99.4f, 100, 201.2f, 40}, navy)), navy);
}

TEST(InkOnControls, TheLaterControlDecidesAndLinksAreSkipped) {
    FrontFrame frame;
    frame.day = true;
    frame.controls.push_back(control({0, 0, 300, 100}, ControlKind::Primary));
    frame.controls.push_back(control({0, 0, 300, 100}, ControlKind::Button));
    frame.controls.push_back(control({0, 0, 300, 100}, ControlKind::Link));
    const Color navy = rgb8(10, 26, 42);
    // The plain button is light by day: navy stays navy.
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, run_at({10, 10, 10, 10}, navy)), navy);
    frame.controls[1].kind = ControlKind::Primary;
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, run_at({10, 10, 10, 10}, navy)), rgb8(245, 240, 234));
}

TEST(InkOnControls, HudLookRecoloursThemeInksOnPrimaryButtonsOnly) {
    FrontFrame frame;
    frame.hud_controls = true;
    frame.controls.push_back(control({0, 0, 100, 40}, ControlKind::Primary));
    const Box box{5, 5, 20, 20};
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, run_at(box, rgb8(177, 192, 178, 0.5f))), rgb8(24, 35, 30, 0.5f));
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, run_at(box, rgb8(10, 26, 42))), rgb8(10, 26, 42));
    frame.day = true;
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, run_at(box, rgb8(109, 124, 112))), rgb8(244, 241, 229));
    frame.controls[0].kind = ControlKind::Button;
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, run_at(box, rgb8(109, 124, 112))), rgb8(109, 124, 112));
}

TEST(PushQuiet, KeepsOnlyTheOutermostBoxes) {
    std::vector<Box> quiet;
    push_quiet(quiet, {10, 10, 10, 10});
    push_quiet(quiet, {50, 50, 10, 10});
    push_quiet(quiet, {0, 40, 5, 5});
    push_quiet(quiet, {12, 12, 2, 2});  // inside the first: nothing changes
    push_quiet(quiet, {10, 10, 10, 10});  // equal to the first: nothing changes
    EXPECT_THAT(quiet, ElementsAre(Box{10, 10, 10, 10}, Box{50, 50, 10, 10}, Box{0, 40, 5, 5}));
    // A box holding the first two replaces both; the third keeps its place.
    push_quiet(quiet, {0, 0, 100, 39});
    push_quiet(quiet, {0, 0, 100, 100});
    EXPECT_THAT(quiet, ElementsAre(Box{0, 0, 100, 100}));
}

TEST(PushDiamond, FourRoundCappedSegmentsClockwiseFromTheTop) {
    std::vector<Primitive> out;
    const Color teal = rgb8(0, 123, 167);
    push_diamond(out, 10, 20, teal, 3, 1.1f);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].rect, (Vec4{10, 17, 13, 20}));
    EXPECT_EQ(out[1].rect, (Vec4{13, 20, 10, 23}));
    EXPECT_EQ(out[2].rect, (Vec4{10, 23, 7, 20}));
    EXPECT_EQ(out[3].rect, (Vec4{7, 20, 10, 17}));
    for (const Primitive& p : out) {
        EXPECT_EQ(p.style, (Vec4{4, 0, 1.1f, 0}));
        EXPECT_EQ(p.color, vec(teal));
        EXPECT_EQ(p.secondary, vec(teal));
        EXPECT_EQ(p.uv, Vec4{});
    }
}

TEST(PushShape, DrawsFacetsATopAndOutlineEdgesInsideItsBox) {
    std::vector<Primitive> out;
    const Color gold = rgb8(223, 180, 104, 0.85f);
    push_shape(out, gold, 100, 50, 40, 30, 2);
    std::size_t facets = 0, tops = 0, edges = 0, thin = 0;
    for (const Primitive& p : out) {
        if (p.style.x == 16) {
            ++facets;
            // Every corner lies in the drum's box: the top ellipse and its side.
            for (const float x : {p.rect.x, p.rect.z, p.uv.x, p.uv.z}) EXPECT_TRUE(x >= 60 && x <= 140) << x;
            for (const float y : {p.rect.y, p.rect.w, p.uv.y, p.uv.w}) EXPECT_TRUE(y >= 50 - 10.4f && y <= 90.4f) << y;
        } else if (p.style.x == 6) {
            ++tops;
            EXPECT_EQ(p.rect, (Vec4{60, 50 - 10.4f, 80, 20.8f}));
            EXPECT_EQ(p.secondary, vec(gold));
        } else {
            ASSERT_EQ(p.style.x, 4);
            EXPECT_EQ(p.color, vec(gold));
            ++edges;
            thin += p.style.z == 1.2f ? 1 : 0;
        }
    }
    EXPECT_EQ(tops, 1u);
    EXPECT_EQ(facets, 6u);  // the near half of twelve
    EXPECT_EQ(edges, 12u + 6u + 7u);  // the top's rim, the near bottom edges, the verticals
    EXPECT_EQ(thin, 7u);
}

}  // namespace
}  // namespace qm_render::front
