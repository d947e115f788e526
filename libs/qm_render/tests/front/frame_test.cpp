// The drawing list's shared helpers: contrasting ink, quiet boxes, diamonds
// and the pedestal drum.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qm_render/front/frame.hpp"

namespace qm_render::front {
namespace {

using ::testing::ElementsAre;

// Only the rectangle and the kind are set. The rest, such as light_ground, keeps its default, so a
// test that needs another value changes it in frame.controls afterwards.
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
    // The run covers 110..210 by 105..135, within the button's 100..300 by 100..140, so its ink is
    // swapped. The swap changes the three colour channels and carries the 0.7 alpha over. The
    // second run ends at x 60 and y 30, clear of the button, and comes back as it was.
    const TextRun inside = run_at({110, 105, 100, 30}, rgb8(10, 26, 42, 0.7f));
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, inside), rgb8(245, 240, 234, 0.7f));
    const TextRun outside = run_at({10, 10, 50, 20}, rgb8(10, 26, 42, 0.7f));
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, outside), rgb8(10, 26, 42, 0.7f));
}

TEST(InkOnControls, OnlyTheTwoPaperInksOfEachSideSwap) {
    FrontFrame frame;  // night: a plain button is dark
    frame.controls.push_back(control({0, 0, 100, 40}, ControlKind::Button));
    const Box box{10, 10, 50, 20};
    // A dark ink on a dark button becomes its light partner. The next two lines show the inks that
    // pass through: one that is already light, and a colour that is not a paper ink.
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
    // This run spans 99.5..300.5 by 99.5..140.5, exactly half a pixel past the button on every
    // side, and still counts as inside. The next one spans 99.4..300.6 across, 0.6 too far left
    // and right, so its navy stays.
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, run_at({99.5f, 99.5f, 201, 41}, navy)), rgb8(245, 240, 234));
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, run_at({99.4f, 100, 201.2f, 40}, navy)), navy);
}

TEST(InkOnControls, TheLaterControlDecidesAndLinksAreSkipped) {
    FrontFrame frame;
    frame.day = true;
    // The three controls share one rectangle, so nothing but their order and kind can decide. The
    // primary button alone would turn navy light, as the second half of the test shows.
    frame.controls.push_back(control({0, 0, 300, 100}, ControlKind::Primary));
    frame.controls.push_back(control({0, 0, 300, 100}, ControlKind::Button));
    frame.controls.push_back(control({0, 0, 300, 100}, ControlKind::Link));
    const Color navy = rgb8(10, 26, 42);
    // The plain button is light by day: navy stays navy.
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, run_at({10, 10, 10, 10}, navy)), navy);
    // The link is still last in the list, yet the ink now swaps: the link neither decides nor
    // stops the search for the control beneath it.
    frame.controls[1].kind = ControlKind::Primary;
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, run_at({10, 10, 10, 10}, navy)), rgb8(245, 240, 234));
}

TEST(InkOnControls, HudLookRecoloursThemeInksOnPrimaryButtonsOnly) {
    FrontFrame frame;
    frame.hud_controls = true;
    frame.controls.push_back(control({0, 0, 100, 40}, ControlKind::Primary));
    const Box box{5, 5, 20, 20};
    // Under hud_controls another set of inks is swapped, again with the alpha kept. Navy, which
    // the paper look would treat as a theme ink, passes through on the next line.
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, run_at(box, rgb8(177, 192, 178, 0.5f))), rgb8(24, 35, 30, 0.5f));
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, run_at(box, rgb8(10, 26, 42))), rgb8(10, 26, 42));
    frame.day = true;
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, run_at(box, rgb8(109, 124, 112))), rgb8(244, 241, 229));
    // The same ink at the same place is left alone once the control is a plain button, so the kind
    // decides here and not the ground's brightness.
    frame.controls[0].kind = ControlKind::Button;
    EXPECT_EQ(FrontFrame::ink_on_controls(frame, run_at(box, rgb8(109, 124, 112))), rgb8(109, 124, 112));
}

TEST(PushQuiet, KeepsOnlyTheOutermostBoxes) {
    std::vector<Box> quiet;
    push_quiet(quiet, {10, 10, 10, 10});
    push_quiet(quiet, {50, 50, 10, 10});
    push_quiet(quiet, {0, 40, 5, 5});
    push_quiet(quiet, {12, 12, 2, 2});  // inside the first: nothing changes
    // Containment includes the edges, so a duplicate counts as held by the box already there and
    // the list does not grow.
    push_quiet(quiet, {10, 10, 10, 10});  // equal to the first: nothing changes
    EXPECT_THAT(quiet, ElementsAre(Box{10, 10, 10, 10}, Box{50, 50, 10, 10}, Box{0, 40, 5, 5}));
    // A box holding the first two replaces both; the third keeps its place.
    push_quiet(quiet, {0, 0, 100, 39});
    // It reaches 100 both ways and so covers whatever the earlier pushes left, including the boxes
    // starting at y 40 and y 50. A single entry remains.
    push_quiet(quiet, {0, 0, 100, 100});
    EXPECT_THAT(quiet, ElementsAre(Box{0, 0, 100, 100}));
}

TEST(PushDiamond, FourRoundCappedSegmentsClockwiseFromTheTop) {
    std::vector<Primitive> out;
    const Color teal = rgb8(0, 123, 167);
    push_diamond(out, 10, 20, teal, 3, 1.1f);
    ASSERT_EQ(out.size(), 4u);
    // For a segment, rect holds two end points (x0, y0, x1, y1), not a corner and a size. With
    // centre (10, 20) and radius 3 the corners are (10, 17), (13, 20), (10, 23) and (7, 20), and
    // each segment starts where the one before it ended.
    EXPECT_EQ(out[0].rect, (Vec4{10, 17, 13, 20}));
    EXPECT_EQ(out[1].rect, (Vec4{13, 20, 10, 23}));
    EXPECT_EQ(out[2].rect, (Vec4{10, 23, 7, 20}));
    EXPECT_EQ(out[3].rect, (Vec4{7, 20, 10, 17}));
    for (const Primitive& p : out) {
        // The first style value, 4, is the one segments carry, and the third is the stroke width.
        // Both colour slots hold the same ink.
        EXPECT_EQ(p.style, (Vec4{4, 0, 1.1f, 0}));
        EXPECT_EQ(p.color, vec(teal));
        EXPECT_EQ(p.secondary, vec(teal));
        EXPECT_EQ(p.uv, Vec4{});
    }
}

// The drum's greys are written as quotients by 255 because the tests compare them with EXPECT_EQ:
// a rounded decimal could differ in the last bit and fail.
constexpr Vec4 kDark{34 / 255.0f, 38 / 255.0f, 46 / 255.0f, 1};
constexpr Vec4 kMiddle{52 / 255.0f, 57 / 255.0f, 66 / 255.0f, 1};
constexpr Vec4 kLight{70 / 255.0f, 76 / 255.0f, 86 / 255.0f, 1};
constexpr Vec4 kTop{86 / 255.0f, 92 / 255.0f, 102 / 255.0f, 1};

// Compares the end points with a small tolerance, since they come from sines and cosines, but
// style and colours exactly, since they are passed through. The text in `what` tells which edge
// failed.
void expect_segment(const Primitive& p, Vec4 ends, float width, Color color, const char* what) {
    EXPECT_NEAR(p.rect.x, ends.x, 1e-3f) << what;
    EXPECT_NEAR(p.rect.y, ends.y, 1e-3f) << what;
    EXPECT_NEAR(p.rect.z, ends.z, 1e-3f) << what;
    EXPECT_NEAR(p.rect.w, ends.w, 1e-3f) << what;
    EXPECT_EQ(p.style, (Vec4{4, 0, width, 0})) << what;
    EXPECT_EQ(p.color, vec(color)) << what;
    EXPECT_EQ(p.secondary, vec(color)) << what;
    EXPECT_EQ(p.uv, Vec4{}) << what;
}

TEST(PushShape, NearFacesTopRimAndSilhouettes) {
    const Color line = rgb8(10, 26, 42);
    // A primitive already in the list shows that push_shape appends. It also shifts every index
    // below by one.
    const Primitive earlier = segment(1, 2, 3, 4, 5, line);
    std::vector<Primitive> out{earlier};
    push_shape(out, line, 100, 50, 10, 30, 2);
    // Six visible faces of three primitives make 18, then one top, twelve rim segments and two
    // silhouettes: 33. So the faces start at 1, the top is 19, the rim is 20..31 and the
    // silhouettes are 32 and 33.
    ASSERT_EQ(out.size(), 1u + 33u);
    EXPECT_EQ(out[0].rect, earlier.rect);  // what was there stays in front

    // Faces 0..5, each followed by its bottom rim segment and its edge.
    const Vec4 shades[] = {kDark, kMiddle, kLight, kLight, kLight, kLight};
    for (std::size_t k = 0; k < 6; ++k) {
        const Primitive& face = out[1 + 3 * k];
        EXPECT_EQ(face.style, (Vec4{16, 0, 0, 0})) << k;
        EXPECT_EQ(face.color, shades[k]) << k;
        EXPECT_EQ(face.secondary, shades[k]) << k;
        // Corners T_k, T_j, B_j, B_k: the bottom ones 30 below the top ones.
        EXPECT_FLOAT_EQ(face.uv.x, face.rect.z) << k;
        EXPECT_FLOAT_EQ(face.uv.y, face.rect.w + 30) << k;
        EXPECT_FLOAT_EQ(face.uv.z, face.rect.x) << k;
        EXPECT_FLOAT_EQ(face.uv.w, face.rect.y + 30) << k;
        EXPECT_EQ(out[2 + 3 * k].style.z, 2.0f) << k;
        EXPECT_EQ(out[3 + 3 * k].style.z, 0.6f * 2.0f) << k;
    }
    const Primitive& face0 = out[1];
    // Point 0 stands at angle pi/12 - 0.13, about 0.132 radians. That gives x = 100 + 10 * 0.9913
    // and y = 50 + 2.6 * 0.1314, the rim being flattened to 0.26 of its radius vertically.
    EXPECT_NEAR(face0.rect.x, 109.913f, 1e-3f);
    EXPECT_NEAR(face0.rect.y, 50.342f, 1e-3f);
    expect_segment(out[3], {109.913f, 50.342f, 109.913f, 80.342f}, 1.2f, line, "face 0 edge T_0 to B_0");

    const Primitive& top = out[19];
    EXPECT_EQ(top.style, (Vec4{6, 0, 0, 0}));
    // Unlike a segment's, this rect is a corner and a size: 90..110 by 47.4..52.6, the box around
    // an ellipse centred on (100, 50) with radii 10 and 2.6.
    EXPECT_NEAR(top.rect.x, 90, 1e-4f);
    EXPECT_NEAR(top.rect.y, 47.4f, 1e-4f);
    EXPECT_NEAR(top.rect.z, 20, 1e-4f);
    EXPECT_NEAR(top.rect.w, 5.2f, 1e-4f);
    EXPECT_EQ(top.color, kTop);
    EXPECT_EQ(top.secondary, kTop);
    EXPECT_EQ(top.uv, Vec4{});

    // The top rim closes on itself: T_11 back to T_0.
    for (std::size_t k = 0; k < 12; ++k) {
        const Primitive& rim = out[20 + k];
        const Primitive& next = out[20 + (k + 1) % 12];
        EXPECT_EQ(rim.style, (Vec4{4, 0, 2, 0})) << k;
        // Exact equality is right here: neighbouring segments must share the same computed point,
        // or the outline could show a gap.
        EXPECT_EQ(rim.rect.z, next.rect.x) << k;
        EXPECT_EQ(rim.rect.w, next.rect.y) << k;
    }
    EXPECT_EQ(out[20].rect.x, face0.rect.x);
    // Silhouettes at point 6 (least x) and point 0 (greatest x).
    const float cos6 = std::cos(13 * std::numbers::pi_v<float> / 12 - 0.13f);
    // Rim segment 26 starts at point 6, so its y is the height where the left silhouette begins.
    // It then drops by the drum's height of 30.
    expect_segment(out[32], {100 + 10 * cos6, out[26].rect.y, 100 + 10 * cos6, out[26].rect.y + 30}, 2, line,
                   "left silhouette");
    expect_segment(out[33], {face0.rect.x, face0.rect.y, face0.rect.x, face0.rect.y + 30}, 2, line,
                   "right silhouette");
}

TEST(PushShape, ZeroRadiusKeepsEveryFaceInTheMiddleShade) {
    const Color line = rgb8(223, 180, 104, 0.85f);
    std::vector<Primitive> out;
    push_shape(out, line, 100, 50, 0, 30, 1);
    // With radius 0 no face is dropped as facing away, so twelve faces of three primitives make
    // 36. One top, twelve rim segments and two silhouettes bring it to 51, with the silhouettes at
    // 49 and 50.
    ASSERT_EQ(out.size(), 51u);
    for (std::size_t k = 0; k < 12; ++k) {
        EXPECT_EQ(out[3 * k].style.x, 16) << k;
        EXPECT_EQ(out[3 * k].color, kMiddle) << k;
    }
    // Both silhouettes run from (c, t) to (c, t + h).
    expect_segment(out[49], {100, 50, 100, 80}, 1, line, "least x");
    expect_segment(out[50], {100, 50, 100, 80}, 1, line, "greatest x");
}

}  // namespace
}  // namespace qm_render::front
