// Panels and controls as instances: the look of every kind in its states.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "atlas_state.hpp"
#include "front/controls.hpp"
#include "qm_render/front/text.hpp"

namespace qm_render::front {
namespace {

using ::testing::ElementsAre;
using testing::atlas_state;

// The first style component holds the kind of a primitive. Listing the kinds in drawing order lets
// one matcher check their number, kinds and order together.
std::vector<float> styles(const std::vector<Primitive>& out) {
    std::vector<float> codes;
    for (const Primitive& p : out) codes.push_back(p.style.x);
    return codes;
}

// Comparing floats with == works here because the codes are small whole numbers, which a float
// holds exactly.
std::size_t count_style(const std::vector<Primitive>& out, float code) {
    return static_cast<std::size_t>(std::count_if(out.begin(), out.end(), [&](const Primitive& p) { return p.style.x == code; }));
}

// The fill is slightly transparent on purpose: a test below expects the drawn sheet to be opaque
// all the same. The radius of 6 and the border of 1 turn up again in the expected styles.
Panel panel_at(Box rect) {
    Panel p;
    p.rect = rect;
    p.fill = rgb8(240, 235, 226, 0.9f);
    p.border = rgb8(10, 26, 42);
    p.border_width = 1;
    p.radius = 6;
    return p;
}

Control control_at(Box rect, ControlKind kind, std::string label = "Enter") {
    Control c;
    c.rect = rect;
    c.kind = kind;
    c.label = std::move(label);
    c.size = 16;
    return c;
}

struct Converted {
    std::vector<Primitive> out;
    std::vector<Box> quiet;
};

// Panels go first and controls are appended to the same two lists, so indices in out follow the
// drawing order. Each call builds a new atlas state, which makes two conversions comparable. The
// function returns a value, so a failure is recorded with EXPECT.
Converted convert(const FrontFrame& frame) {
    auto state = atlas_state();
    Converted c;
    convert_panels(frame, c.out, c.quiet);
    auto done = convert_controls(*state, frame, c.out, c.quiet, 1.0f);
    EXPECT_TRUE(done) << done.error();
    return c;
}

TEST(Panels, RoundedWithCompanionDrawsBothShadowsAndTheCapsuleButNoPicture) {
    FrontFrame frame;
    Panel p = panel_at({10, 10, 100, 40});
    p.rounded = true;
    p.companion = Box{80, 10, 60, 90};
    p.shadow = Panel::Shadow{rgb8(0, 0, 0, 0.4f), 2, 3, -4};
    p.picture = Panel::Picture{{0, 0, 256, 256}, 0, 1};
    frame.panels.push_back(p);
    const Converted c = convert(frame);
    ASSERT_THAT(styles(c.out), ElementsAre(11, 11, 15));
    // The shadow is the panel's box moved by its offset: 10 + 2 and 10 + 3, with the size
    // unchanged.
    EXPECT_EQ(c.out[0].rect, (Vec4{12, 13, 100, 40}));
    EXPECT_EQ(c.out[0].style, (Vec4{11, 20, 0, 0}));  // capsule radius, blur never negative
    EXPECT_EQ(c.out[1].rect, (Vec4{82, 13, 60, 90}));
    // The companion's shadow keeps the panel's own radius of 6, while the first shadow takes half
    // the panel's height, 40 / 2 = 20.
    EXPECT_EQ(c.out[1].style.y, 6);
    // Panel and companion share one primitive, which carries the companion's box in uv.
    EXPECT_EQ(c.out[2].uv, (Vec4{80, 10, 60, 90}));
    EXPECT_TRUE(c.quiet.empty());
}

TEST(Panels, RoundedPictureSitsInsideTheBorder) {
    FrontFrame frame;
    Panel p = panel_at({10, 10, 100, 40});
    p.rounded = true;
    p.border_width = 2;
    p.dash = Panel::Dash{5, -1};
    p.picture = Panel::Picture{{512, 1536, 256, 128}, 0.5f, 0.75f};
    frame.panels.push_back(p);
    const Converted c = convert(frame);
    ASSERT_THAT(styles(c.out), ElementsAre(10, 13));
    // The negative second dash value is raised to zero, just as a negative blur is.
    EXPECT_EQ(c.out[0].uv, (Vec4{5, 0, 0, 0}));
    // The border of 2 comes off every side: 10 + 2, 100 - 4 and 40 - 4. The corner radius shrinks
    // with it, from 6 to 4.
    EXPECT_EQ(c.out[1].rect, (Vec4{12, 12, 96, 36}));
    EXPECT_EQ(c.out[1].style, (Vec4{13, 4, 0.5f, 0}));
    EXPECT_EQ(c.out[1].color, (Vec4{1, 1, 1, 0.75f}));
    // The picture's pixels are divided by 2048: 512 / 2048 = 0.25 and 1536 / 2048 = 0.75.
    EXPECT_EQ(c.out[1].uv, (Vec4{0.25f, 0.75f, 0.125f, 0.0625f}));
}

TEST(Panels, RuleIsTwoSegmentsAndADiamond) {
    FrontFrame frame;
    Panel thin = panel_at({0, 10, 200, 0.5f});
    thin.rule = true;
    Panel narrow = panel_at({300, 10, 10, 2});
    narrow.rule = true;
    frame.panels = {thin, narrow};
    const Converted c = convert(frame);
    // Each rule gives two segments and the four sides of a diamond, so the second rule starts at
    // index 6.
    ASSERT_EQ(c.out.size(), 12u);
    // The line runs through the middle of the height, 10 + 0.25, and stops 9 short of the centre
    // at 100 to leave room for the diamond.
    EXPECT_EQ(c.out[0].rect, (Vec4{0, 10.25f, 91, 10.25f}));
    EXPECT_EQ(c.out[0].style.z, 1);  // at least a pixel wide
    EXPECT_EQ(c.out[1].rect, (Vec4{109, 10.25f, 200, 10.25f}));
    EXPECT_EQ(c.out[0].color, vec(rgb8(223, 180, 104)));  // pale gold at night
    // Narrower than 18: two zero-length segments at the ends.
    EXPECT_EQ(c.out[6].rect, (Vec4{300, 11, 300, 11}));
    EXPECT_EQ(c.out[7].rect, (Vec4{310, 11, 310, 11}));
    // The diamond keeps its reach of 3.8 around the centre (305, 11) even where the rule is too
    // narrow for lines beside it.
    EXPECT_EQ(c.out[8].rect, (Vec4{305, 11 - 3.8f, 305 + 3.8f, 11}));
}

TEST(Panels, ChamferedPanelsPushOnlyTheirOutermostQuietBoxes) {
    FrontFrame frame;
    // The second box lies inside the first, and the third encloses both. One must be left out on
    // arrival and the other removed later, so both directions are covered.
    frame.panels = {panel_at({100, 100, 50, 50}), panel_at({110, 110, 10, 10}), panel_at({0, 0, 400, 400})};
    const Converted c = convert(frame);
    EXPECT_THAT(c.quiet, ElementsAre(Box{0, 0, 400, 400}));
    // Dropping a quiet box doesn't drop the panel: all three sheets are still drawn.
    ASSERT_THAT(styles(c.out), ElementsAre(1, 1, 1));
    // Paper grain on, dark paper at night; the sheet is opaque.
    EXPECT_EQ(c.out[0].uv, (Vec4{1, 1, 0, 0}));
    EXPECT_EQ(c.out[0].color.w, 1);
    EXPECT_EQ(c.out[0].style, (Vec4{1, 6, 1, 0}));
}

TEST(Panels, OrnateSheetsAreDecoratedByDayAndByNight) {
    FrontFrame frame;
    Panel p = panel_at({100, 100, 200, 120});
    p.ornate = true;
    frame.panels = {p};
    const Converted night = convert(frame);
    // Shadow, sheet, four inner frame lines, tab, three diamonds.
    EXPECT_EQ(night.out.size(), 2u + 4u + 1u + 12u);
    // The shadow comes before the sheet so that it lies beneath it, moved by 2 and 5.
    EXPECT_EQ(night.out[0].rect, (Vec4{102, 105, 200, 120}));
    EXPECT_EQ(night.out[1].secondary, vec(rgb8(184, 131, 47)));
    // The tab is centred on x = 200 and straddles the top edge at 100, 6 above and 6 below.
    EXPECT_EQ(night.out[6].rect, (Vec4{200 - 26, 94, 52, 12}));  // the tab, 52 at most
    frame.day = true;
    const Converted day = convert(frame);
    // Sheet, two rules, a diamond, three ticks.
    EXPECT_EQ(day.out.size(), 1u + 2u + 4u + 3u);
    EXPECT_EQ(day.out[1].uv.x, 1);  // butt caps
    // The first tick stands 12 inside the right edge at 300 and ends 3 above the sheet. Index 7
    // follows the sheet, two rules and four diamond sides.
    EXPECT_EQ(day.out[7].rect, (Vec4{288, 92, 288, 97}));
}

TEST(Controls, PrimaryButtonAtNightIsCreamWithANavyLabel) {
    FrontFrame frame;
    frame.controls = {control_at({20, 20, 160, 44}, ControlKind::Primary, "Sign in")};
    const Converted c = convert(frame);
    ASSERT_GE(c.out.size(), 2u);
    EXPECT_EQ(c.out[0].style, (Vec4{8, 0, 1, 0}));
    EXPECT_EQ(c.out[0].color, vec(rgb8(245, 240, 234)));
    // The border has the colour of the fill, so it doesn't show as an outline.
    EXPECT_EQ(c.out[0].secondary, vec(rgb8(245, 240, 234)));
    // Everything after the body is a glyph of the label. The size check above keeps this loop from
    // passing on an empty label.
    for (std::size_t i = 1; i < c.out.size(); ++i) EXPECT_EQ(c.out[i].color, vec(rgb8(10, 26, 42))) << i;
    EXPECT_THAT(c.quiet, ElementsAre(Box{20, 20, 160, 44}));
}

TEST(Controls, FocusedButtonOnTelevisionGetsTheWideRingAndNoDiamonds) {
    FrontFrame frame;
    frame.tv = true;
    Control c = control_at({20, 20, 160, 44}, ControlKind::Button);
    c.focused = true;
    frame.controls = {c};
    const Converted done = convert(frame);
    ASSERT_GE(done.out.size(), 3u);
    EXPECT_EQ(done.out[0].style.z, 3);  // the border takes the ring width
    // The underline, then the ring 5 pixels outside.
    EXPECT_EQ(done.out[1].rect, (Vec4{20, 63, 180, 63}));
    // The ring grows by 5 on every side: 20 - 5 = 15, 160 + 10 = 170 and 44 + 10 = 54.
    EXPECT_EQ(done.out[2].rect, (Vec4{15, 15, 170, 54}));
    EXPECT_EQ(done.out[2].style, (Vec4{1, 0, 3, 0}));
    EXPECT_EQ(done.out[2].secondary, vec(rgb8(245, 240, 234)));
    // Kind 4 is a line segment. The underline is the only one here; off television two diamonds of
    // four sides each join it.
    EXPECT_EQ(count_style(done.out, 4), 1u);  // no diamond segments
    frame.tv = false;
    EXPECT_EQ(count_style(convert(frame).out, 4), 1u + 8u);
}

TEST(Controls, LinksPushOnlyTheirGlyphBoundsAsQuiet) {
    FrontFrame frame;
    Control link = control_at({20, 20, 160, 44}, ControlKind::Link, "Help");
    link.pressed = true;
    frame.controls = {link};
    const Converted c = convert(frame);
    ASSERT_EQ(c.quiet.size(), 1u);
    // The label is narrower than the control, so its bounds start right of the control's edge and
    // leave the rest of the box out.
    EXPECT_GT(c.quiet[0].x, 20.0f);
    EXPECT_LT(c.quiet[0].w, 160.0f);
    ASSERT_GE(c.out.size(), 2u);
    // The line is inset by 10 at both ends and lies 2 above the lower edge at 64.
    EXPECT_EQ(c.out[0].rect, (Vec4{30, 62, 170, 62}));  // the pressed underline
    EXPECT_EQ(c.out[0].style.z, 1.5f);
}

TEST(Controls, CaretPastTheEndOrInsideACharacterStandsAtTheStart) {
    FrontFrame frame;
    // The caret counts bytes, and each accented letter takes two. The valid places are therefore
    // 0, 2, 3 and 5.
    Control field = control_at({20, 20, 200, 40}, ControlKind::TextField, "\xc3\xa9t\xc3\xa9");  // "été"
    field.focused = true;
    const auto caret_x = [&](std::size_t caret) {
        field.caret = caret;
        frame.controls = {field};
        // The caret is drawn last, after the field and its text, so it is the last primitive.
        const Primitive mark = convert(frame).out.back();
        EXPECT_EQ(mark.style.x, 4);
        return mark.rect.x;
    };
    // The text box starts at x + 14.
    EXPECT_FLOAT_EQ(caret_x(99), 34);
    EXPECT_FLOAT_EQ(caret_x(1), 34);  // inside "é"
    EXPECT_FLOAT_EQ(caret_x(2), 34 + text::text_width("\xc3\xa9", FontWeight::Regular, 16, 0));
    // Five is the length in bytes, which still counts as a valid place: the caret stands after the
    // last letter.
    EXPECT_FLOAT_EQ(caret_x(5), 34 + text::text_width("\xc3\xa9t\xc3\xa9", FontWeight::Regular, 16, 0));
}

TEST(Controls, AppleButtonShrinksAWideLabelAndKeepsItsLogo) {
    FrontFrame frame;
    Control apple = control_at({0, 0, 200, 50}, ControlKind::Button, "Continue with the longest label there is");
    apple.icon = ControlIcon::AppleLogo;
    frame.controls = {apple};
    const Converted wide = convert(frame);
    frame.controls[0].label = "Sign in";
    const Converted short_label = convert(frame);
    // Body, logo, then the label's glyphs; the logo is the same in both.
    ASSERT_EQ(wide.out[1].style.x, 7);
    // Only the logo's size is compared, since its position may move with the width of the label.
    EXPECT_EQ(wide.out[1].rect.z, short_label.out[1].rect.z);
    EXPECT_EQ(wide.out[1].rect.w, short_label.out[1].rect.w);
    // The label is cut down to the room: 200 - 28 - logo width - gap.
    const float room = 200 - 28 - 0.34f * 50 * 15 / 19 - 0.16f * 50;
    float right = 0;
    // Glyph boxes hold x, y, width and height, unlike segments, which hold two end points. Hence
    // the right edge is x plus z.
    for (std::size_t i = 2; i < wide.out.size(); ++i) right = std::max(right, wide.out[i].rect.x + wide.out[i].rect.z);
    // The logo is 17 high and about 13.4 wide, and the gap is 8, which leaves about 150.6 for the
    // label. Two pixels are allowed for the edges of the glyph boxes.
    EXPECT_LE(right - (wide.out[1].rect.x + 1 + 0.34f * 50 * 15 / 19 + 0.16f * 50), room + 2);
    // Night and no light ground: a white body with black ink.
    EXPECT_EQ(wide.out[0].color, (Vec4{1, 1, 1, 1}));
    EXPECT_EQ(wide.out[1].color, (Vec4{0, 0, 0, 1}));
}

TEST(Controls, HudPrimaryMixesTowardsItsInksWhenPressedOrSelected) {
    FrontFrame frame;
    frame.hud_controls = true;
    Control c = control_at({0, 0, 100, 40}, ControlKind::Primary);
    c.pressed = true;
    frame.controls = {c};
    const Color accent = rgb8(141, 203, 185), accent_ink = rgb8(24, 35, 30), ink = rgb8(243, 240, 225);
    Vec4 fill = convert(frame).out[0].color;
    // A press moves the accent 0.12 of the way towards its ink.
    EXPECT_FLOAT_EQ(fill.x, accent.r + 0.12f * (accent_ink.r - accent.r));
    EXPECT_EQ(convert(frame).out[0].style, (Vec4{8, 10, 1, 0}));  // corner min(h / 4, 11)
    // The control is still pressed here, so this also shows that the selected look wins over the
    // pressed one.
    frame.controls[0].selected = true;
    fill = convert(frame).out[0].color;
    EXPECT_FLOAT_EQ(fill.x, accent.r + 0.25f * (ink.r - accent.r));
    EXPECT_EQ(fill.w, 0.5f);
}

TEST(Controls, CheckedBoxDrawsItsTickInTheAccent) {
    FrontFrame frame;
    frame.day = true;
    Control box = control_at({0, 0, 200, 40}, ControlKind::CheckBox, "Remember");
    box.checked = true;
    frame.controls = {box};
    const Converted c = convert(frame);
    ASSERT_GE(c.out.size(), 4u);
    // The box is 18 square and centred in the height: (40 - 18) / 2 = 11.
    EXPECT_EQ(c.out[1].rect, (Vec4{14, 11, 18, 18}));
    EXPECT_EQ(c.out[1].secondary, vec(rgb8(0, 123, 167)));
    // The two strokes meet at (22, 24.5), which is 8 right of and 13.5 below the box's corner, so
    // the tick has no gap at its bend.
    EXPECT_EQ(c.out[2].rect, (Vec4{17.5f, 20, 22, 24.5f}));
    EXPECT_EQ(c.out[3].rect, (Vec4{22, 24.5f, 29, 14.5f}));
}

}  // namespace
}  // namespace qm_render::front
