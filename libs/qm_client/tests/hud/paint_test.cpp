/*
 * Checks the small drawing helpers by reading back what they append to a FrontFrame: panels, text
 * runs and icons. Nothing is rendered; a helper is right when the expected entries appear in the
 * expected order with the right rectangle, colour and alpha. A Scene holds the frame, layout and
 * state, and its Painter adds to that frame with each call, so several tests address entries by
 * index. Input family, unit and theme are varied because the helpers draw differently for them.
 */
#include <gtest/gtest.h>

#include <string>

#include "qm_client/hud/parts.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::hud::parts {
namespace {

using qm_render::front::Panel;

// Layouts come from Layout::make and not from the fixture, so the screen kind can change the unit:
// a television with unit 1 ends up at 1.75.
layout::Layout laid(std::uint8_t screen, std::uint8_t input, float unit = 1, float ts = 1) {
    layout::LayoutInput in;
    in.window = {1920, 1080};
    in.screen = screen;
    in.input = input;
    in.unit = unit;
    in.text_scale = ts;
    return layout::Layout::make(in);
}

struct Scene {
    FrontFrame frame;
    layout::Layout layout;
    HudState hud;
    // The theme is picked when painter() is called, so frame.day has to be set first. The painter
    // draws into this scene's own frame and must not outlive it.
    Painter painter() { return Painter{frame, layout, hud, theme(frame.day)}; }
};

// A width of zero and a negative height both count as no area: the call answers false and the
// frame stays untouched. The third call pins the defaults of an ordinary run, which callers change
// afterwards where they need a different alignment or a shadow.
TEST(HudText, RectangleWithoutAreaAppendsNothing) {
    FrontFrame f;
    const layout::Layout l = laid(layout::kDesktop, 0);
    EXPECT_FALSE(put_text(f, l, "gone", {0, 0, 0, 10}, kNightTheme.body_text, {1, 1, 1, 1}));
    EXPECT_FALSE(put_text(f, l, "gone", {0, 0, 10, -1}, kNightTheme.body_text, {1, 1, 1, 1}));
    EXPECT_TRUE(f.text_runs.empty());
    ASSERT_TRUE(put_text(f, l, "kept", {1, 2, 30, 40}, kNightTheme.small_text, {1, 0, 0, 1}));
    const auto& run = f.text_runs.back();
    EXPECT_EQ(run.text, "kept");
    EXPECT_TRUE(run.wrap);
    EXPECT_EQ(run.align, 0);
    EXPECT_FALSE(run.clip);
    EXPECT_FALSE(run.shadow);
    EXPECT_FLOAT_EQ(run.size, 13);
    EXPECT_FLOAT_EQ(*run.line_height, 18);
}

// On the television the tiny style is raised from 12 to 13 before the unit applies, 13 x 1.75 =
// 22.75, and body text keeps its 15. On the desktop nothing is raised: text scale 1.5 gives 12 x
// 1.5 = 18.
TEST(HudText, TelevisionRaisesSmallStylesOnly) {
    const struct {
        const char* name;
        std::uint8_t screen;
        TextStyle style;
        float size;
        float line;
    } cases[] = {
        // The television's HUD unit is 1.75: 13/18 and 15/20 in tu.
        {"tiny on television", layout::kTelevision, kNightTheme.tiny_text, 13 * 1.75f, 18 * 1.75f},
        {"body on television", layout::kTelevision, kNightTheme.body_text, 15 * 1.75f, 20 * 1.75f},
        {"tiny on desktop at ts 1.5", layout::kDesktop, kNightTheme.tiny_text, 18, 24},
    };
    for (const auto& c : cases) {
        const PixelStyle px = pixels(laid(c.screen, 0, 1, c.screen == layout::kDesktop ? 1.5f : 1), c.style);
        EXPECT_FLOAT_EQ(px.size, c.size) << c.name;
        EXPECT_FLOAT_EQ(px.line, c.line) << c.name;
    }
}

// Hover and focus point at the same part, so the number of panels tells which of the two was
// drawn. Keyboard and mouse show both, gamepad and remote show focus alone, touch shows neither.
// Tabs and slots exist many times and compare the item as well; for the pin the part is enough, so
// item 7 still matches item 1.
TEST(HudHighlight, DependsOnInputFamilyAndItem) {
    const struct {
        const char* name;
        std::uint8_t input;
        std::uint8_t part;
        std::uint64_t item;
        PartRef hovered_focused;
        std::size_t panels;
    } cases[] = {
        {"keyboard hover and focus", 0, kChatTabPart, 2, {kChatTabPart, 2}, 2},
        {"gamepad focus only", 1, kChatTabPart, 2, {kChatTabPart, 2}, 1},
        {"remote focus only", 2, kChatTabPart, 2, {kChatTabPart, 2}, 1},
        {"touch draws nothing", 3, kChatTabPart, 2, {kChatTabPart, 2}, 0},
        {"tab item must match", 0, kChatTabPart, 1, {kChatTabPart, 2}, 0},
        {"slot item must match", 0, kSlotPart, 3, {kSlotPart, 4}, 0},
        {"pin ignores the item", 0, kChatPinPart, 1, {kChatPinPart, 7}, 2},
        {"other part", 0, kChatPinPart, 0, {kChatExpandPart, 0}, 0},
    };
    for (const auto& c : cases) {
        Scene s{{}, laid(layout::kDesktop, c.input), {}};
        s.hud.hovered = c.hovered_focused;
        s.hud.focused = c.hovered_focused;
        Painter p = s.painter();
        highlight(p, {100, 100, 50, 20}, c.part, c.item, false, 4);
        EXPECT_EQ(s.frame.panels.size(), c.panels) << c.name;
    }
}

// Gamepad input draws the focus ring and no hover panel, so each call adds exactly one entry. The
// unit of 2 exposes a distance that was not scaled.
TEST(HudHighlight, RingSitsInsideOrOutside) {
    Scene s{{}, laid(layout::kDesktop, 1, 2), {}};
    s.hud.focused = PartRef{kSendPart, 0};
    Painter p = s.painter();
    highlight(p, {100, 100, 50, 20}, kSendPart, 0, true, 8);
    highlight(p, {100, 100, 50, 20}, kSendPart, 0, false, 1);
    ASSERT_EQ(s.frame.panels.size(), 2u);
    const Panel& inset = s.frame.panels[0];
    // The inner ring moves in by 4 units, 8 pixels on each side: 50 - 16 = 34 and 20 - 16 = 4. The
    // outer ring moves out by 2 units, 4 pixels: 50 + 8 = 58 and 20 + 8 = 28.
    EXPECT_EQ(inset.rect, (Rect{108, 108, 34, 4}));
    EXPECT_FLOAT_EQ(inset.radius, 12);
    EXPECT_EQ(inset.border, kNightTheme.accent);
    EXPECT_FLOAT_EQ(inset.border_width, 4);
    // The fill is fully transparent, so a ring drawn over a part leaves its content visible.
    EXPECT_FLOAT_EQ(inset.fill.a, 0);
    const Panel& outer = s.frame.panels[1];
    EXPECT_EQ(outer.rect, (Rect{96, 96, 58, 28}));
    // A small corner radius must end at zero here and not below it.
    EXPECT_FLOAT_EQ(outer.radius, 0);
}

TEST(HudTile, PressedEmptyAndPlainLooks) {
    for (bool day : {false, true}) {
        Scene s{{}, laid(layout::kDesktop, 0), {}};
        s.frame.day = day;
        // Only slot 5 is pressed. The second tile has item 6 and the third has no part at all, so
        // neither may take the pressed look.
        s.hud.pressed = PartRef{kSlotPart, 5};
        Painter p = s.painter();
        tile(p, {0, 0, 40, 40}, kSlotPart, 5, false);
        tile(p, {0, 0, 40, 40}, kSlotPart, 6, true);
        tile(p, {0, 0, 40, 40}, std::nullopt, 0, false);
        ASSERT_EQ(s.frame.panels.size(), 3u);
        const Theme& t = theme(day);
        // The pressed fill differs by theme, sunken by day and raised at night, which is why the
        // test runs for both. The empty tile swaps the shadow for a dashed border.
        EXPECT_EQ(s.frame.panels[0].fill, day ? t.sunken : t.raised);
        EXPECT_TRUE(s.frame.panels[0].shadow);
        EXPECT_FALSE(s.frame.panels[0].dash);
        EXPECT_EQ(s.frame.panels[1].fill, t.glass);
        EXPECT_TRUE(s.frame.panels[1].dash);
        EXPECT_FALSE(s.frame.panels[1].shadow);
        EXPECT_EQ(s.frame.panels[2].border, t.panel_edge);
        EXPECT_FLOAT_EQ(s.frame.panels[2].radius, 8);
    }
}

TEST(HudFade, ScalesOnlyWhatWasDrawnSinceTheMark) {
    Scene s{{}, laid(layout::kDesktop, 0), {}};
    Painter p = s.painter();
    chip(p, {0, 0, 60, 24}, kChipPartA, "before");
    // The mark remembers how many panels, texts and icons the frame holds at this point.
    // Everything appended later lies at or after those counts, so the frame must not be cleared or
    // shortened between mark() and fade_since().
    const Mark m = mark(s.frame);
    tile(p, {0, 0, 40, 40}, std::nullopt, 0, false);
    chip(p, {0, 0, 60, 24}, kChipPartB, "after");
    icon(s.frame, 3, 0, 0, 10, {1, 1, 1, 0.8f});

    // Fading changes the entries in place, so the factor of 1 is tried on a copy and the second
    // fade still starts from the full colours.
    FrontFrame same = s.frame;
    fade_since(same, m, 1);
    EXPECT_EQ(same.panels.size(), s.frame.panels.size());
    for (std::size_t i = 0; i < same.panels.size(); ++i) EXPECT_EQ(same.panels[i].fill, s.frame.panels[i].fill);

    fade_since(s.frame, m, 0);
    // The first chip was drawn before the mark and keeps its alpha, both in its panel and in its
    // text.
    EXPECT_FLOAT_EQ(s.frame.panels[0].fill.a, kNightTheme.sunken.a);
    EXPECT_FLOAT_EQ(s.frame.text_runs[0].color.a, 1);
    for (std::size_t i = m.panels; i < s.frame.panels.size(); ++i) {
        EXPECT_FLOAT_EQ(s.frame.panels[i].fill.a, 0);
        EXPECT_FLOAT_EQ(s.frame.panels[i].border.a, 0);
        if (s.frame.panels[i].shadow) {
            EXPECT_FLOAT_EQ(s.frame.panels[i].shadow->color.a, 0);
        }
    }
    // The shadow check in the loop is skipped for panels without one. The tile is the first panel
    // after the mark and must still have its shadow, so at least one shadow was really tested.
    EXPECT_TRUE(s.frame.panels[m.panels].shadow);
    EXPECT_FLOAT_EQ(s.frame.text_runs[m.texts].color.a, 0);
    EXPECT_FLOAT_EQ(s.frame.hud_icons[m.icons].color.a, 0);
}

TEST(HudKeyCap, EmptyLabelIsADashedDashAndStickPressShowsOneLetter) {
    Scene s{{}, laid(layout::kDesktop, 1), {}};
    Painter p = s.painter();
    const float w = key_cap(p, {10, 10}, KeyCap{"", 0}, 0);
    ASSERT_EQ(s.frame.panels.size(), 1u);  // no key-edge bar without a label
    EXPECT_TRUE(s.frame.panels[0].dash);
    ASSERT_EQ(s.frame.text_runs.size(), 1u);
    EXPECT_EQ(s.frame.text_runs[0].text, strings::text("hud_dash"));
    // The returned width is what callers advance by, so it has to equal the width of the panel
    // drawn for the dash.
    EXPECT_FLOAT_EQ(w, s.frame.panels[0].rect.w);

    // Assigning an empty frame clears the entries but keeps the same object, so the painter made
    // above goes on drawing into it and the counts start again from zero.
    s.frame = {};
    key_cap(p, {10, 10}, KeyCap{"LS", 8}, 0);
    ASSERT_EQ(s.frame.text_runs.size(), 1u);
    EXPECT_EQ(s.frame.text_runs[0].text, "L");
    ASSERT_EQ(s.frame.hud_icons.size(), 1u);
    EXPECT_EQ(s.frame.hud_icons[0].kind, 34);
    EXPECT_FALSE(s.frame.panels[0].dash);
}

TEST(HudKeyCap, WidthByShapeMatchesTheMeasuringWidth) {
    const float px = 12;  // tiny text at tu 1
    // The cap height follows the text size, 1.65 x 12 = 19.8, and the shapes derive their widths
    // from it. Some grow with the label down to a minimum, such as 0.7 x 19.8 = 13.86 for shape 6;
    // others ignore the label, such as shape 11 with 19.8 x 16 / 24 = 13.2.
    const float h = 1.65f * px;
    const float tw = qm_render::front::text::text_width("Enter", FontWeight::Bold, px, 0);
    const struct {
        HintShape shape;
        float width;
        std::size_t texts;
        std::size_t icons;
    } cases[] = {
        {0, std::max(tw + 12, h), 1, 0}, {1, h, 1, 0},           {2, std::max(tw + 16, h), 1, 0},
        {3, h, 0, 0},                    {4, h, 0, 1},           {6, std::max(tw + 12, 0.7f * h), 1, 0},
        {9, h + 10, 0, 1},               {10, h + 10, 0, 1},     {11, h * 16 / 24, 0, 1},
        {15, h, 0, 1},                   {16, h, 1, 0},           {17, h, 1, 0},
    };
    for (const auto& c : cases) {
        Scene s{{}, laid(layout::kDesktop, 0), {}};
        Painter p = s.painter();
        const KeyCap cap{"Enter", c.shape};
        const float drawn = key_cap(p, {0, 0}, cap, 0);
        EXPECT_FLOAT_EQ(drawn, c.width) << int(c.shape);
        // Layouts reserve room with cap_width and painting advances by what key_cap returns. The
        // two must agree for each shape, or the text after the cap would overlap it or leave a
        // hole.
        EXPECT_FLOAT_EQ(cap_width(cap, px, 1, 0), drawn) << int(c.shape);
        EXPECT_EQ(s.frame.text_runs.size(), c.texts) << int(c.shape);
        EXPECT_EQ(s.frame.hud_icons.size(), c.icons) << int(c.shape);
        // The drawn cap is as wide as the width it answers: a ring cap is
        // not drawn at a mouse glyph's narrower width.
        if (c.icons == 0 && !s.frame.panels.empty()) {
            EXPECT_FLOAT_EQ(s.frame.panels[0].rect.w, c.width) << int(c.shape);
        }
    }
    // A taller minimum height widens the round shapes.
    EXPECT_FLOAT_EQ(cap_width({"A", 1}, px, 1, 40), 40);
}

}  // namespace
}  // namespace qm_client::hud::parts
