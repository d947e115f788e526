/*
 * Draws hand-made layouts and HudState values into a FrontFrame and looks up the resulting panels,
 * texts and icons by rect, string or number. Nothing is laid out here: the layout decides which
 * parts exist and where, the state decides what they show, and draw combines both. The expected
 * numbers therefore repeat the paddings, gaps and fade curve that draw uses. A new frame is taken
 * for each draw, so that a lookup can't find something left by an earlier one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "hud_fixture.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::hud::parts {
namespace {

using hud::testing::find_icon;
using hud::testing::find_panel;
using hud::testing::find_text;
using hud::testing::hand_layout;
using qm_render::front::Panel;
using qm_render::front::text::text_height;

// A rail of three labelled openers at the top right.
layout::Layout with_rail(std::uint8_t input) {
    layout::Layout l = hand_layout(input);
    // The height of 102 is three openers of 30 with 6 above and below: they start at 26, 56 and
    // 86, and the last one ends at 116.
    l.rail = Rect{800, 20, 160, 102};
    l.rail_labels = input != layout::kTouch;
    l.map = Rect{800, 26, 160, 30};
    l.bags = Rect{800, 56, 160, 30};
    l.chat_button = Rect{800, 86, 160, 30};
    return l;
}

// The tint marks the pointer and needs a mouse; the ring marks the focus and shows for everything
// but touch. Both targets are set in each case, so the input kind alone decides what appears.
TEST(HudDraw, HighlightFollowsTheInputKind) {
    const struct {
        const char* name;
        std::uint8_t input;
        bool tint;
        bool ring;
    } cases[] = {{"keyboard", layout::kKeyboardMouse, true, true},
                 {"gamepad", layout::kGamepad, false, true},
                 {"remote", layout::kRemote, false, true},
                 {"touch", layout::kTouch, false, false}};
    for (const auto& c : cases) {
        const layout::Layout l = with_rail(c.input);
        HudState hud;
        // The pointer over the bags, the focus on the chat opener.
        hud.hovered = Target{kBagsPart, 0};
        hud.focused = Target{kChatOpenerPart, 0};
        FrontFrame f;
        draw(f, l, hud);
        const Rect bags = *l.bags;
        const Rect chat = *l.chat_button;
        // The tint covers the opener's exact rect, while the ring is inset by 4 on each side.
        // Putting them on different openers keeps the two lookups apart.
        EXPECT_EQ(find_panel(f, bags) != nullptr, c.tint) << c.name;
        EXPECT_EQ(find_panel(f, {chat.x + 4, chat.y + 4, chat.w - 8, chat.h - 8}) != nullptr, c.ring) << c.name;
    }
}

// Only the third counter raises the badge; unread messages in the other three, however many, leave
// the opener plain.
TEST(HudDraw, WhisperBadgeOnlyForWhispers) {
    const struct {
        std::array<std::uint64_t, 4> unread;
        bool badge;
    } cases[] = {{{0, 0, 1, 0}, true}, {{3, 2, 0, 1}, false}};
    for (const auto& c : cases) {
        const layout::Layout l = with_rail(layout::kKeyboardMouse);
        HudState hud;
        hud.chat.unread = c.unread;
        FrontFrame f;
        draw(f, l, hud);
        const Panel* dot = find_panel(f, {l.chat_button->x + 22, l.chat_button->y + 3, 8, 8});
        ASSERT_EQ(dot != nullptr, c.badge);
        if (dot) {
            EXPECT_EQ(dot->fill, hud_inks(false)[kBadge]);
        }
    }
}

TEST(HudDraw, RailOpenersWithAndWithoutLabels) {
    HudState hud;
    hud.map_hint = KeyCap{"M", 0};
    layout::Layout labelled = with_rail(layout::kKeyboardMouse);
    FrontFrame f;
    draw(f, labelled, hud);
    EXPECT_TRUE(find_text(f, "Map"));
    const auto* key = find_text(f, "M");
    ASSERT_NE(key, nullptr);
    // Alignment 2 goes with a box that ends 10 before the opener's right edge, at 950, so the key
    // stays at that edge whatever its length.
    EXPECT_EQ(key->align, 2);
    EXPECT_EQ(key->weight, FontWeight::SemiBold);
    EXPECT_FLOAT_EQ(key->rect.right(), labelled.map->right() - 10);

    layout::Layout squares = labelled;
    squares.rail_labels = false;
    // A text scale of 2 is above the cap of 1.5, so the icon shows whether the cap is applied:
    // without it the size would be 40.
    squares.text_scale = 2;
    FrontFrame g;
    draw(g, squares, hud);
    EXPECT_FALSE(find_text(g, "Map"));
    const auto* map_icon = find_icon(g, 15);
    ASSERT_NE(map_icon, nullptr);
    EXPECT_FLOAT_EQ(map_icon->size, 30);  // 20u x min(ts, 1.5)
}

// The pills stand side by side with a gap of 8: the first ends at 710 and the second starts at
// 718.
layout::Layout with_pills() {
    layout::Layout l = hand_layout();
    l.roll_pill = Rect{600, 600, 110, 28};
    l.jump_pill = Rect{718, 600, 110, 28};
    return l;
}

TEST(HudDraw, RollCooldownReadout) {
    const struct {
        float left;
        const char* text;
    } cases[] = {{1.23f, "1.3 s"}, {0.01f, "0.1 s"}, {1.2f, "1.2 s"}, {-4, "0.1 s"}};
    for (const auto& c : cases) {
        HudState hud;
        hud.roll_state = kRollCooling;
        hud.roll_left = c.left;
        hud.roll_total = 3;
        hud.roll_text = "Alt · Roll";
        hud.jump_text = "Space · Jump";
        hud.hovered = Target{kRollPart, 0};
        FrontFrame f;
        draw(f, with_pills(), hud);
        const auto* run = find_text(f, c.text);
        ASSERT_NE(run, nullptr) << c.text;
        EXPECT_EQ(run->color, kNightTheme.text_soft);
        // The countdown takes the place of the pill's text and is not added to it.
        EXPECT_FALSE(find_text(f, "Alt · Roll"));
        // No part: the hovered roll pill gets no tint.
        EXPECT_FALSE(find_panel(f, {600, 600, 110, 28}) && find_panel(f, {600, 600, 110, 28})->fill.a < 0.1f);
    }
}

TEST(HudDraw, RollCooldownBarFill) {
    HudState hud;
    hud.roll_state = kRollCooling;
    hud.roll_left = 1.5f;
    hud.roll_total = 3;
    hud.roll_text = "R";
    hud.jump_text = "J";
    FrontFrame f;
    draw(f, with_pills(), hud);
    // The track runs 8u inside the pill, its top 5u above the bottom.
    const Panel* track = find_panel(f, {608, 623, 94, 2});
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->fill, kNightTheme.hairline);
    // 1.5 of 3 seconds is half, so the fill covers 47 of the track's 94.
    EXPECT_TRUE(find_panel(f, {608, 623, 47, 2}));
}

TEST(HudDraw, OnScreenRollButtonWithoutLabelsShowsOnlyTheCooldown) {
    layout::Layout l = hand_layout(layout::kTouch);
    l.roll = Rect{700, 600, 60, 60};
    l.jump = Rect{768, 600, 60, 60};
    HudState hud;
    hud.roll_state = kRollCooling;
    hud.roll_left = 2;
    hud.roll_total = 4;
    FrontFrame f;
    draw(f, l, hud);
    // While the roll cools, a button without labels shows the countdown instead of icon 27. Icon
    // 28 stays, because the jump has no cooldown here. With labels on, the icon and the countdown
    // appear together.
    EXPECT_FALSE(find_icon(f, 27));
    EXPECT_TRUE(find_icon(f, 28));
    const auto* text = find_text(f, "2.0 s");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->align, 1);
    l.button_labels = true;
    FrontFrame labelled;
    draw(labelled, l, hud);
    EXPECT_TRUE(find_icon(labelled, 27));
    EXPECT_TRUE(find_text(labelled, "2.0 s"));
    EXPECT_TRUE(find_text(labelled, "Jump"));
}

TEST(HudDraw, BannersArePillsUntilTheyWrap) {
    HudState hud;
    hud.headline = Banner{"Level 7", 1};
    hud.subline = Banner{"Discovered Millbrook", 0.5f};
    layout::Layout l = hand_layout();
    FrontFrame f;
    draw(f, l, hud);
    const auto* head = find_text(f, "Level 7");
    const auto* sub = find_text(f, "Discovered Millbrook");
    ASSERT_TRUE(head && sub);
    EXPECT_EQ(head->weight, FontWeight::SerifSemibold);
    // The panel's top is at 20 + 0.24 x 660 = 178.4, and the text starts 8 below it.
    EXPECT_FLOAT_EQ(head->rect.y, 20 + 0.24f * 660 + 8);
    const Panel* pill = nullptr;
    for (const Panel& p : f.panels) {
        // The exact comparison relies on draw reaching the same float value; a different order of
        // operations there could break the match without moving the banner visibly.
        if (p.rect.y == 20 + 0.24f * 660) pill = &p;
    }
    ASSERT_NE(pill, nullptr);
    EXPECT_FLOAT_EQ(pill->radius, pill->rect.h / 2);
    EXPECT_FLOAT_EQ(pill->border_width, 1.5f);
    EXPECT_EQ(pill->border, kNightTheme.accent);
    // The subline starts 8u below the headline's panel, at half strength.
    EXPECT_FLOAT_EQ(sub->rect.y, pill->rect.bottom() + 8 + 8);
    EXPECT_FLOAT_EQ(sub->color.a, kNightTheme.text.a * 0.5f);

    // A frame too narrow for the line wraps it: radius 12u.
    l.safe.w = 100;
    FrontFrame narrow;
    HudState wrapped;
    wrapped.headline = Banner{"A level banner that cannot fit", 1};
    draw(narrow, l, wrapped);
    const auto* run = find_text(narrow, "A level banner that cannot fit");
    ASSERT_NE(run, nullptr);
    EXPECT_TRUE(run->wrap);
    bool found = false;
    for (const Panel& p : narrow.panels) {
        // The wrapped panel is found by its left edge at 20 and its fixed radius, since its height
        // depends on the number of lines.
        if (p.rect.x == 20 && p.radius == 12) found = true;
    }
    EXPECT_TRUE(found);

    FrontFrame none;
    draw(none, hand_layout(), HudState{});
    for (const Panel& p : none.panels) EXPECT_NE(p.rect.y, 20 + 0.24f * 660);
}

TEST(HudDraw, TooltipAboveTheBarInsideTheWindow) {
    layout::Layout l = hand_layout();
    l.dock = Rect{5, 600, 400, 74};
    l.slots = {{{10, 613, 48, 48}, 0}, {{66, 613, 48, 48}, 1}};
    HudState hud;
    hud.tooltip = Tooltip{0, "Strike", "A quick blow.", {"Cooldown: 4 s"}};
    FrontFrame f;
    draw(f, l, hud);
    const auto* title = find_text(f, "Strike");
    ASSERT_NE(title, nullptr);
    const float W = 280;
    const float body_h = 18 * std::round(text_height("A quick blow.", W - 24, FontWeight::Regular, 13, 0) / (13 * 1.35f));
    const float H = 20 + 22 + 4 + body_h + 6 + 16;
    // Slot centre 34 - 140 is left of 8u: clamped to 8.
    EXPECT_FLOAT_EQ(title->rect.x, 8 + 12);
    // The tooltip ends 8 above the dock and its title starts 10 below its top. With a body of one
    // line H is 86, so the title is at 600 - 86 - 8 + 10 = 516.
    EXPECT_FLOAT_EQ(title->rect.y, 600 - H - 8 + 10);
    EXPECT_EQ(find_text(f, "Cooldown: 4 s")->color, kNightTheme.text_soft);

    // A slot only in the extra grid, or no bar at all: no tooltip.
    hud.tooltip->slot = 12;
    FrontFrame grid_only;
    draw(grid_only, l, hud);
    EXPECT_FALSE(find_text(grid_only, "Strike"));
    // Slot 0 is valid again, so only the missing dock can suppress the tooltip, although the slots
    // are still in the layout.
    hud.tooltip->slot = 0;
    l.dock.reset();
    FrontFrame no_bar;
    draw(no_bar, l, hud);
    EXPECT_FALSE(find_text(no_bar, "Strike"));
}

TEST(HudDraw, InterfaceButtonAndCastReadout) {
    layout::Layout l = hand_layout(layout::kGamepad);
    l.hint = Rect{700, 620, 200, 40};
    l.cast = Rect{400, 500, 240, 46};
    HudState hud;
    hud.interface_hint = KeyCap{"View", 10};
    hud.cast = CastReadout{"Mending", 0.5f};
    FrontFrame f;
    draw(f, l, hud);
    // Measured with the same function and the minimum of 24, so the label's position follows the
    // cap's width: 12 of padding, the cap, then a gap of 8.
    const float cap = cap_width(KeyCap{"View", 10}, l, 24);
    const auto* label = find_text(f, "Interface");
    ASSERT_NE(label, nullptr);
    EXPECT_FLOAT_EQ(label->rect.x, 712 + cap + 8);
    EXPECT_FLOAT_EQ(label->rect.y, 620 + (40 - 22) / 2.0f);
    // The cast bar: 12u inside, 8u above the bottom, half filled in the accent.
    const Panel* fill = find_panel(f, {412, 500 + 46 - 8 - 6, 108, 6});
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->fill, kNightTheme.accent);
}

TEST(HudDraw, ChatBoxFades) {
    layout::Layout l = hand_layout();
    l.ghost = Rect{20, 500, 380, 80};
    HudState hud;
    hud.chat.lines = {{"Tobin", "hello", 1, 0}};
    hud.chat_since = 0.1f;  // half of 0.2 s: 1 - 0.5^3
    FrontFrame f;
    draw(f, l, hud);
    const auto* line = find_text(f, "hello");
    ASSERT_NE(line, nullptr);
    const float full = qm_render::front::rgb8(243, 241, 231).a;
    EXPECT_NEAR(line->color.a, full * 0.875f, 1e-5);
    // The elapsed time stays at 0.1, so closing is also halfway and leaves 1 - 0.875 = 0.125.
    hud.chat_visible = false;
    FrontFrame closing;
    draw(closing, l, hud);
    EXPECT_NEAR(find_text(closing, "hello")->color.a, full * 0.125f, 1e-5);
    closing = FrontFrame{};
    // A still frame skips the fade and goes straight to its end. The line is still in the frame,
    // but with zero alpha.
    closing.still = true;
    draw(closing, l, hud);
    EXPECT_NEAR(find_text(closing, "hello")->color.a, 0, 1e-6);
}

}  // namespace
}  // namespace qm_client::hud::parts
