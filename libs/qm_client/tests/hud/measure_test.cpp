/*
 * Checks how large the HUD parts want to be before they are placed. measure() takes a LayoutInput
 * and a HudState and returns the input with optional sizes filled in, which Layout::make then
 * turns into rectangles; prompt_size() and more_slots() are also called directly. Expected sizes
 * are built from the same text_width and text_height calls plus fixed paddings, so the tests pin
 * the paddings, minimums and clamps and not the font's own metrics. An optional left empty means
 * that the part asks for no room, and the tests check that as carefully as the numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "hud_fixture.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::hud::parts {
namespace {

using hud::testing::hand_layout;
using qm_render::front::text::text_height;
using qm_render::front::text::text_width;

// Each case lays out the same 24 slots, so columns times rows must come to 24. The column count is
// not simply the number that fits: at width 400 six slots would fit and would divide 24, yet four
// columns are expected.
TEST(MoreSlots, ColumnsFollowTheFrameWidth) {
    const struct {
        float frame_width;
        std::size_t columns;
        std::size_t rows;
        float side;
    } cases[] = {
        {1000, 8, 3, 48},  // floor(984 / 56) = 17 fits: 8 columns
        {400, 4, 6, 48},   // 6 fit: 4 columns
        {1, 1, 24, 1},     // available width 1: one column of 1-pixel slots
    };
    for (const auto& c : cases) {
        layout::Layout l = hand_layout();
        // The frame and the bar share one width and start at x 0, so centring in the frame can be
        // checked from c.frame_width alone.
        l.safe = {0, 0, c.frame_width, 2000};
        l.dock = Rect{0, 1800, c.frame_width, 100};
        const std::vector<layout::SlotRect> grid = more_slots(l);
        ASSERT_EQ(grid.size(), 24u) << c.frame_width;
        // The sets count distinct positions by exact float comparison. Slots of one column must
        // therefore get the very same x, and slots of one row the same y; a rounding difference
        // between rows would show up as an extra column.
        std::set<float> xs;
        std::set<float> ys;
        for (std::size_t i = 0; i < grid.size(); ++i) {
            EXPECT_EQ(grid[i].slot, i);
            EXPECT_FLOAT_EQ(grid[i].rect.w, c.side);
            EXPECT_FLOAT_EQ(grid[i].rect.h, c.side);
            xs.insert(grid[i].rect.x);
            ys.insert(grid[i].rect.y);
        }
        EXPECT_EQ(xs.size(), c.columns) << c.frame_width;
        EXPECT_EQ(ys.size(), c.rows) << c.frame_width;
        // The grid ends 12u + 8u above the bar and is centred in the frame.
        EXPECT_FLOAT_EQ(grid.back().rect.bottom(), 1800 - 20) << c.frame_width;
        // Slots run row by row, so index columns - 1 is the right end of the first row. At width
        // 1000 eight slots at a pitch of 56 span 7 x 56 + 48 = 440, which puts the first slot at
        // (1000 - 440) / 2 = 280.
        const float grid_width = grid[c.columns - 1].rect.right() - grid[0].rect.x;
        EXPECT_NEAR(grid[0].rect.x, (c.frame_width - grid_width) / 2, 1e-3) << c.frame_width;
    }
}

// The fixture's layout has no bar until dock is set, and without one the grid has nothing to stand
// on and is empty. With the bar at y 100 the grid would have to end at 80 and its upper rows would
// leave the frame, so the first row is held 12 below the safe top instead.
TEST(MoreSlots, NeverAboveTheFrameAndNoneWithoutABar) {
    layout::Layout l = hand_layout();
    EXPECT_TRUE(more_slots(l).empty());
    l.dock = Rect{100, 100, 600, 80};
    EXPECT_FLOAT_EQ(more_slots(l).front().rect.y, l.safe.y + 12);
}

TEST(PromptSize, KeyCapTitleAndRows) {
    const layout::Layout keyboard = hand_layout();
    const float title_w = text_width("Harvest", FontWeight::Medium, 17, 0);
    const float second_w = text_width("Sage", FontWeight::Regular, 15, 0);
    // The cap is measured for the 22-unit title row and brings its own gap of 8 to the text that
    // follows.
    const float cap = cap_width(KeyCap{"G", 0}, keyboard, 22) + 8;

    Prompt plain{"Harvest", "", "Sage", "", KeyCap{"G", 0}, std::nullopt, false, kPromptReady};
    PromptSize s = prompt_size(1, keyboard, plain);
    // The sum is 24 of side padding, the cap with its gap, the title, then 8 before the second
    // text and 4 of spare width. When the prompt's content changes, the drawing code has to use up
    // the same amounts or the text no longer fits its box.
    EXPECT_FLOAT_EQ(s.width, 24 + cap + 8 + title_w + second_w + 4);
    EXPECT_FALSE(s.second_row);
    EXPECT_FLOAT_EQ(s.height, 40);  // 16 + 22 is under the 40u minimum

    // A key without a label shows "No key set" after the dash cap, no second text.
    Prompt no_key = plain;
    no_key.key = KeyCap{"", 0};
    s = prompt_size(1, keyboard, no_key);
    const float dash_cap = cap_width(KeyCap{"", 0}, keyboard, 22) + 8;
    // The second 24 is the room for the icon in front of the words;
    // PromptDraw.MissingKeyShowsTheDashAndNoKeySet checks the same offset on the drawn prompt.
    // Neither the title nor the second text counts here.
    EXPECT_FLOAT_EQ(s.width, 24 + dash_cap + 24 + text_width(strings::text("hud_no_key"), FontWeight::Medium, 17, 0));
    EXPECT_FALSE(s.second_row);

    // Touch: no cap, at least 44 minimum-height units high.
    const layout::Layout touch = hand_layout(layout::kTouch);
    // The first argument is 2 here and changes nothing but the minimum height, 44 x 2 = 88. The
    // paddings 24, 8 and 4 still follow the layout's own unit, so the width is not doubled.
    s = prompt_size(2, touch, plain);
    EXPECT_FLOAT_EQ(s.width, 24 + 8 + title_w + second_w + 4);
    EXPECT_FLOAT_EQ(s.height, 88);

    // Too wide for the prompt's room: the second text takes a row of its own.
    layout::Layout narrow = keyboard;
    narrow.prompt_room = 100;
    s = prompt_size(1, narrow, plain);
    EXPECT_TRUE(s.second_row);
    EXPECT_FLOAT_EQ(s.width, 100);
    // The second row adds a gap of 2 and a line of 20, giving 60, so the minimum of 40 no longer
    // decides the height.
    EXPECT_FLOAT_EQ(s.height, std::max(16 + 22 + 2 + 20.0f, 40.0f));

    // A detail adds its wrapped height at 13 px, wrapped to width - 48u.
    Prompt detailed = plain;
    detailed.detail = "Needs a sickle in your bags before you can pick it.";
    s = prompt_size(1, keyboard, detailed);
    // The wrap width comes from the width just returned, so this line checks that height and width
    // belong together, not the width itself. A detail of a single line still takes at least 18.
    const float wrapped = text_height(detailed.detail, s.width - 48, FontWeight::Medium, 13, 0);
    EXPECT_FLOAT_EQ(s.height, 16 + 22 + 4 + std::max(wrapped, 18.0f));
}

// A 1920 x 1080 window with every other field at its default; only the input family varies. Tests
// add flags such as prompt_shown or chat_pinned before they call measure().
layout::LayoutInput desktop_input(std::uint8_t input = layout::kKeyboardMouse) {
    layout::LayoutInput in;
    in.window = {1920, 1080};
    in.input = input;
    return in;
}

TEST(Measure, TierLabelsOnlyWithKeyboardAndMouse) {
    const HudState hud;
    const layout::LayoutInput keyboard = measure(desktop_input(), hud);
    ASSERT_TRUE(keyboard.tier_labels);
    // Index 1 is the SHIFT label, measured in bold 12 with 12 of padding. The gamepad case must
    // leave the whole optional empty, not filled with zero widths.
    EXPECT_FLOAT_EQ((*keyboard.tier_labels)[1], text_width("SHIFT", FontWeight::Bold, 12, 0) + 12);
    EXPECT_FALSE(measure(desktop_input(layout::kGamepad), hud).tier_labels);
}

TEST(Measure, FixedLabelsAndButtons) {
    HudState hud;
    hud.roll_text = "Alt · Roll";
    hud.jump_text = "Space · Jump";
    const layout::LayoutInput in = measure(desktop_input(), hud);
    // The first pill shows either the roll text or a number of seconds, so it is sized for the
    // wider of the two. The sample uses 2.0 as its number, and the width then stays the same when
    // the pill switches between them.
    const std::string sample = strings::format("hud_roll_seconds", {{"seconds", "2.0"}});
    ASSERT_TRUE(in.pill_widths);
    EXPECT_FLOAT_EQ(in.pill_widths->first,
                    40 + std::max(text_width(hud.roll_text, FontWeight::Medium, 13, 0), text_width(sample, FontWeight::Medium, 13, 0)));
    EXPECT_FLOAT_EQ(in.pill_widths->second, 40 + text_width(hud.jump_text, FontWeight::Medium, 13, 0));
    // Short labels are held up by the minimums: the send button is never narrower than 50, and the
    // extra button's 38 is raised to 44.
    EXPECT_FLOAT_EQ(*in.send_width, std::max({24 + text_width("Send", FontWeight::Medium, 15, 0), 50.0f, 44.0f}));
    EXPECT_FLOAT_EQ(*in.jump_width, std::max(52 + text_width("Jump", FontWeight::Medium, 17, 0), 44.0f));
    ASSERT_TRUE(in.extra);
    EXPECT_FLOAT_EQ(in.extra->h, std::max(38.0f, 44.0f));
    // Without both readout texts there are no pills.
    hud.jump_text.clear();
    EXPECT_FALSE(measure(desktop_input(), hud).pill_widths);
}

TEST(Measure, ChatOpenerCountsTheNewLines) {
    HudState hud;
    const float quiet = *measure(desktop_input(), hud).chat_width;
    EXPECT_FLOAT_EQ(quiet, 24 + text_width("Chat", FontWeight::Medium, 17, 0));
    // The unread counts are summed over the channels, 0 + 2 + 1 + 0 = 3, and shown as one text.
    // The opener grows by that text and a gap of 16; with a sum of zero it keeps the quiet width.
    hud.chat.unread = {0, 2, 1, 0};
    const float busy = *measure(desktop_input(), hud).chat_width;
    EXPECT_FLOAT_EQ(busy, quiet + 16 + text_width("3 new", FontWeight::Regular, 12, 0));
}

TEST(Measure, ChatBoxMeasuresTheFirstSixLinesOfItsWindow) {
    // Nine lines; only the first and the last wrap, so a wrong window
    // changes the height.
    const std::string wraps = "a much longer line that needs to wrap inside the chat box somewhere along the way";
    HudState nine;
    nine.chat.reading = true;
    for (std::size_t i = 0; i < 9; ++i) nine.chat.lines.push_back({"Tobin", i == 0 || i == 8 ? wraps : "short", 1, 0});
    // The input is shared by all the heights below, so a difference can come from the chat lines
    // and the scroll position alone.
    layout::LayoutInput in = desktop_input();
    in.chat_pinned = 1;
    auto height = [&](const HudState& hud) { return *measure(in, hud).chat_height; };

    HudState last_six = nine;
    last_six.chat.lines.erase(last_six.chat.lines.begin(), last_six.chat.lines.begin() + 3);
    EXPECT_FLOAT_EQ(height(nine), height(last_six));

    // Scrolled back by one: the window is the last 7 lines, its first 6 measured.
    HudState scrolled = nine;
    scrolled.chat.newer = 1;
    HudState first_six_of_seven = nine;
    first_six_of_seven.chat.lines.erase(first_six_of_seven.chat.lines.begin(), first_six_of_seven.chat.lines.begin() + 2);
    first_six_of_seven.chat.lines.pop_back();
    EXPECT_FLOAT_EQ(height(scrolled), height(first_six_of_seven));
    EXPECT_LT(height(scrolled), height(nine));
}

TEST(Measure, CastReadoutStacksOverThePrompt) {
    HudState hud;
    hud.prompt = Prompt{"Harvest", "", "", "", KeyCap{"G", 0}, std::nullopt, false, kPromptReady};
    layout::LayoutInput in = desktop_input();
    in.prompt_shown = 1;
    // Measured before the cast is set, this gives the prompt's own size to compare with. While a
    // cast runs, prompt_width and prompt_height describe the whole stack, and prompt_size keeps
    // the size of the prompt alone.
    const layout::LayoutInput alone = measure(in, hud);
    hud.cast = CastReadout{"Mending", 0.4f};
    const layout::LayoutInput stacked = measure(in, hud);
    ASSERT_TRUE(stacked.cast_size && stacked.prompt_size);
    EXPECT_FLOAT_EQ(stacked.cast_size->w, 240);
    EXPECT_FLOAT_EQ(stacked.cast_size->h, 6 + 22 + 18);
    EXPECT_FLOAT_EQ(stacked.prompt_size->w, *alone.prompt_width);
    EXPECT_FLOAT_EQ(stacked.prompt_size->h, *alone.prompt_height);
    EXPECT_FLOAT_EQ(*stacked.prompt_width, std::max(240.0f, *alone.prompt_width));
    // 46 is the cast readout's 6 + 22 + 18 and 8 is the gap. Layout::make has to split the stack
    // with the same gap, which the last check confirms; if one side changes alone, the two parts
    // overlap or drift apart.
    EXPECT_FLOAT_EQ(*stacked.prompt_height, 46 + 8 + *alone.prompt_height);
    const layout::Layout l = layout::Layout::make(stacked);
    ASSERT_TRUE(l.cast && l.prompt);
    EXPECT_FLOAT_EQ(l.cast->bottom() + 8, l.prompt->y);
}

TEST(Measure, DownedPromptAndItsFlag) {
    HudState hud;
    hud.prompt = Prompt{"Wake", "", "", "You fell. Wake at the nearest shrine.", std::nullopt, std::nullopt, true, kPromptReady};
    layout::LayoutInput in = desktop_input();
    in.prompt_shown = 1;
    const layout::LayoutInput out = measure(in, hud);
    EXPECT_EQ(out.downed, 1);
    // The downed panel has a fixed width of 320 that does not follow its text. Its detail wraps at
    // 272, that is 320 less 24 on each side.
    EXPECT_FLOAT_EQ(*out.prompt_width, 320);
    // One title line, one detail line: 20 + 16 + 12 + 20 + 12 + 42 + 20.
    EXPECT_FLOAT_EQ(*out.prompt_height, 20 + 16 + 12 + 20 * std::round(text_height(hud.prompt->detail, 272, FontWeight::Medium, 15, 0) / (15 * 1.35f)) + 12 + 42 + 20);
}

TEST(Measure, ReadoutColumnAndExperienceLine) {
    HudState hud;
    hud.connection = 1;
    hud.breath.shown = true;
    layout::LayoutInput in = measure(desktop_input(), hud);
    // Status 12 + 18 and breath 6 + 22 + 18, 8 apart.
    EXPECT_FLOAT_EQ(*in.vital_height, 30 + 8 + 46);
    hud.level = LevelReadout{3, 10, 100, 0, std::nullopt, 0};
    in = measure(desktop_input(), hud);
    // The experience line adds one more gap of 8 and 30 of height, from 84 to 122. Parts that are
    // not shown must add neither height nor gap.
    EXPECT_FLOAT_EQ(*in.vital_height, 30 + 8 + 46 + 8 + 30);
}

// A short text is raised to 192 and one of 400 letters is cut to 320. On a phone the width stays
// empty, so no measured value reaches the layout.
TEST(Measure, AlertWidthIsClampedAndSkippedOnPhones) {
    HudState hud;
    hud.alerts = {Alert{"Server notice", "Short", 0, 42}};
    const layout::LayoutInput in = measure(desktop_input(), hud);
    EXPECT_FLOAT_EQ(*in.vital_width, 192);  // clamped up to 192u x ts
    hud.alerts[0].text = std::string(400, 'w');
    EXPECT_FLOAT_EQ(*measure(desktop_input(), hud).vital_width, 320);
    layout::LayoutInput phone = desktop_input(layout::kTouch);
    phone.screen = layout::kPhone;
    phone.window = {390, 844};
    EXPECT_FALSE(measure(phone, hud).vital_width);
}

}  // namespace
}  // namespace qm_client::hud::parts
