/*
 * Checks the widths of key caps, the rows built from them and the separate layer for alerts. Most
 * expected positions are computed with cap_width and text_width, so they follow the font's
 * metrics, while gaps and paddings are written as numbers. cap_width feeds draw_hints, whose
 * return value is the width it used; alert_layer returns a frame of its own with its size, or
 * nothing when there is nothing to show.
 */
#include <gtest/gtest.h>

#include <string>

#include "hud_fixture.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::hud::parts {
namespace {

using hud::testing::count_text;
using hud::testing::find_text;
using hud::testing::hand_layout;
using qm_render::front::text::text_width;

TEST(CapWidth, UsesTheLayoutsCapSize) {
    // The text scale of 1.5 turns 12 tu into the 18 expected below.
    const layout::Layout desktop = hand_layout(layout::kKeyboardMouse, 1, 1.5f);
    const layout::Layout tv = hand_layout(layout::kGamepad, 1, 1, layout::kTelevision);
    const KeyCap key{"Space", 0};
    // 12 tu off the television, 13 tu on it.
    EXPECT_FLOAT_EQ(cap_width(key, desktop, 0), cap_width(key, 18, 1, 0));
    EXPECT_FLOAT_EQ(cap_width(key, tv, 0), cap_width(key, 13, 1, 0));
    // The empty label is sized for the dash; LS by its first letter.
    EXPECT_FLOAT_EQ(cap_width(KeyCap{"", 0}, desktop, 0),
                    std::max(text_width(strings::text("hud_dash"), FontWeight::Bold, 18, 0) + 12, 1.65f * 18));
    // A cap is 1.65 times its text size high, here 29.7. The stick cap takes 0.6 of that, 17.82,
    // plus the letter and 13 of spacing.
    EXPECT_FLOAT_EQ(cap_width(KeyCap{"LS", 8}, desktop, 0), 0.6f * 1.65f * 18 + text_width("L", FontWeight::Bold, 18, 0) + 13);
}

TEST(DrawHints, JoinsCapsWithPlus) {
    const layout::Layout l = hand_layout();
    const KeyCap shift{"Shift", 0};
    const KeyCap g{"G", 0};
    const float w_shift = cap_width(shift, l, 24);
    const float w_g = cap_width(g, l, 24);
    const float plus = text_width("+", FontWeight::Medium, 13, 0);

    FrontFrame one;
    const KeyCap single[] = {g};
    // The result is a width and not an end position, so the starting x of 10 is not part of it.
    EXPECT_FLOAT_EQ(draw_hints(one, l, {10, 20}, single, 24), w_g);
    EXPECT_EQ(count_text(one, "+"), 0u);

    FrontFrame chord;
    const KeyCap two[] = {shift, g};
    // The plus has a gap of 4 on both sides, and a single key gets neither plus nor gaps.
    EXPECT_FLOAT_EQ(draw_hints(chord, l, {10, 20}, two, 24), w_shift + 4 + plus + 4 + w_g);
    const auto* run = find_text(chord, "+");
    ASSERT_NE(run, nullptr);
    EXPECT_FLOAT_EQ(run->rect.x, 10 + w_shift + 4);
    EXPECT_FLOAT_EQ(run->rect.y, 20 + (24 - 18) / 2.0f);
    EXPECT_EQ(run->color, kNightTheme.text_soft);
    // The second cap starts after the "+".
    EXPECT_FLOAT_EQ(chord.panels[chord.panels.size() - 2].rect.x, 10 + w_shift + 8 + plus);
}

TEST(MenuHints, RowEndsAtTheAnchor) {
    const layout::Layout l = hand_layout();
    FrontFrame f;
    f.panels.resize(2);  // earlier panels stay where they are
    const HudState hud;
    menu_hints(f, l, hud, KeyCap{"Esc", 0}, {500, 300}, 2, 2);
    ASSERT_GE(f.panels.size(), 3u);
    // Index 2 is the first panel the call adds after the two placed before it.
    const Rect cap = f.panels[2].rect;
    // Cap height: max(20 x 2, 1.65 x 13 x 2) = 42.9, centred on the anchor's y.
    EXPECT_FLOAT_EQ(cap.right(), 500);
    EXPECT_FLOAT_EQ(cap.y, 300 - 1.65f * 13 * 2 / 2);
    EXPECT_FLOAT_EQ(f.panels[0].rect.x, 0);
    const auto* label = find_text(f, "Esc");
    ASSERT_NE(label, nullptr);
    EXPECT_LE(label->rect.right(), 500 + 0.01f);
}

TEST(AlertLayer, NothingToShow) {
    const layout::Layout l = hand_layout();
    const FrontFrame base;
    HudState hidden;
    // The message alone is not enough: the first state lacks the flag for the layer, and the
    // second has the flag but no content.
    hidden.alerts = {Alert{"Notice", "Body", 0, 42}};
    EXPECT_FALSE(alert_layer(base, l, hidden));
    HudState empty;
    empty.readouts_on_alert_layer = true;
    EXPECT_FALSE(alert_layer(base, l, empty));
}

TEST(AlertLayer, StatusLineTakesThePlaceOfTheMessages) {
    layout::Layout l = hand_layout();
    l.vital = {20, 20, 240, 200};
    FrontFrame base;
    base.width = 1000;
    base.day = true;
    base.panels.resize(3);
    HudState hud;
    hud.readouts_on_alert_layer = true;
    hud.connection = 1;
    hud.alerts = {Alert{"Notice", "Body", 0, 42}};
    const auto layer = alert_layer(base, l, hud);
    ASSERT_TRUE(layer);
    // 12 of padding and one line of 18; the message that is also waiting must not add to the
    // height.
    EXPECT_FLOAT_EQ(layer->height, 12 + 18);
    EXPECT_FLOAT_EQ(layer->x, 20);
    EXPECT_FLOAT_EQ(layer->width, 240);
    EXPECT_TRUE(find_text(layer->frame, strings::text("hud_reconnecting")));
    EXPECT_FALSE(find_text(layer->frame, "Body"));
    // Only the layer's own elements, with the base's settings.
    EXPECT_TRUE(layer->frame.day);
    EXPECT_FLOAT_EQ(layer->frame.width, 1000);
    // The base is only read: its three panels are neither changed nor copied, and the layer holds
    // just the one behind the status line.
    EXPECT_EQ(base.panels.size(), 3u);
    EXPECT_EQ(layer->frame.panels.size(), 1u);
}

TEST(AlertLayer, LongMessageIsCutAndSizesTheLayer) {
    layout::Layout l = hand_layout();
    l.vital = {20, 20, 240, 300};
    HudState hud;
    hud.readouts_on_alert_layer = true;
    std::string words;
    for (int i = 0; i < 40; ++i) words += "restart soon ";
    hud.alerts = {Alert{"Notice", words, 0, 42}};
    const auto layer = alert_layer(FrontFrame{}, l, hud);
    ASSERT_TRUE(layer);
    // Fitted to the same 240 as the vital rect, so the layer must show the same shortened text and
    // take its height from it. Another width here would cut at another word.
    const FittedAlert fitted = fit_lines(l, hud.alerts[0], 240);
    EXPECT_TRUE(fitted.text.ends_with("…"));
    EXPECT_FLOAT_EQ(layer->height, fitted.title_height + fitted.text_height + 16);
    // Forty repeats need far more room than this, so the text stops at 36, two lines of 18, and
    // ends in an ellipsis.
    EXPECT_FLOAT_EQ(fitted.text_height, 36);
    EXPECT_TRUE(find_text(layer->frame, fitted.text));
}

}  // namespace
}  // namespace qm_client::hud::parts
