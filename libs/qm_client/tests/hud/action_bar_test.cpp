/*
 * Checks what the action bar puts into a frame, without rendering a pixel. Each test takes a
 * layout from bar() or hand_layout(), fills a HudState, runs draw() into a FrontFrame and then
 * looks up panels, texts and icons in that frame by exact rectangle, text or icon number. A draw
 * adds to the frame it is given, so a test that draws twice uses a new frame for each pass.
 * Because lookups compare rectangles exactly, the numbers in bar() and kBar must agree with the
 * offsets the tests work out from them.
 */
#include <gtest/gtest.h>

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

// The dock spans x 200 to 800 and y 560 to 680. It stays this size however many rows bar() stacks,
// so a third row, at y 507, lies above it.
constexpr Rect kBar{200, 560, 600, 120};

// A bar of `rows` rows of 8 slots, tiers from the bottom.
layout::Layout bar(std::size_t rows, std::uint8_t input = layout::kKeyboardMouse) {
    layout::Layout l = hand_layout(input);
    l.dock = kBar;
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t j = 0; j < 8; ++j) {
            // Slots are 48 wide on a pitch of 56, and each row sits 56 above the one before. Row
            // 1, column 1 gives index 9 at x 269, y 563. The index picks the entry of hud.slots,
            // so a column's shift and ctrl slots are 8 and 16 further on.
            l.slots.push_back({{213 + 56.0f * static_cast<float>(j), 619 - 56.0f * static_cast<float>(r), 48, 48}, r * 8 + j});
        }
    }
    return l;
}

// Gives an icon to every slot of the state, including those a one-row layout doesn't show, since
// the tier marks depend on slots of the other rows.
HudState filled() {
    HudState hud;
    for (SlotState& s : hud.slots) s.icon = 48;
    return hud;
}

// Finds a slot's panel by its rectangle. A missing panel is recorded as a failure and an empty
// static panel is returned, so the caller can read its fill without a null check and the test goes
// on.
const Panel& slot_panel(const FrontFrame& f, Rect rect) {
    const Panel* p = find_panel(f, rect);
    EXPECT_NE(p, nullptr);
    static const Panel none;
    return p ? *p : none;
}

// At 0.04 into a tier change the slots are drawn at 0.875 of their alpha, while the bar's own
// panel keeps its full ink. A still frame skips the fade, so the same moment gives an alpha of 1.
TEST(ActionBar, TierChangeFadesEverythingAfterTheBarPanel) {
    const struct {
        bool still;
        float alpha;
    } cases[] = {{false, 0.875f}, {true, 1}};
    for (const auto& c : cases) {
        const layout::Layout l = bar(1);
        HudState hud = filled();
        hud.tier_since = 0.04f;
        FrontFrame f;
        f.still = c.still;
        draw(f, l, hud);
        EXPECT_FLOAT_EQ(find_panel(f, kBar)->fill.a, hud_inks(false)[kBarFill].a);
        EXPECT_NEAR(slot_panel(f, l.slots[3].rect).fill.a, kNightTheme.raised.a * c.alpha, 1e-5);
    }
}

// Without a tier button the rows show the tier by contrast: with tier 1 chosen, slot 0 in row 0
// drops to 0.55 and slot 9 in row 1 stays whole. The recent tier change has no effect on slot 9
// there.
TEST(ActionBar, StackedBarFadesOtherTiersUnlessItHasATierButton) {
    layout::Layout l = bar(3);
    HudState hud = filled();
    hud.tier = 1;
    hud.tier_since = 0.04f;
    // Slot 17 is row 2, column 1. It has no part in the first checks; in the second draw its
    // cooldown is what puts a mark on slot 1.
    hud.slots[17].cooling = true;
    FrontFrame f;
    draw(f, l, hud);
    EXPECT_NEAR(slot_panel(f, l.slots[0].rect).fill.a, kNightTheme.raised.a * 0.55f, 1e-5);
    EXPECT_NEAR(slot_panel(f, l.slots[9].rect).fill.a, kNightTheme.raised.a, 1e-5);

    // With a tier button all 24 are whole, the tier fade runs and, on the
    // base tier, the marks show.
    l.end_cell = Rect{760, 600, 36, 60};
    // Slots 0 and 20 come from rows 0 and 2, yet both must now have the same 0.875, which shows
    // that the row contrast is gone and only the tier fade is left.
    hud.tier = 0;
    FrontFrame g;
    draw(g, l, hud);
    EXPECT_NEAR(slot_panel(g, l.slots[0].rect).fill.a, kNightTheme.raised.a * 0.875f, 1e-5);
    EXPECT_NEAR(slot_panel(g, l.slots[20].rect).fill.a, kNightTheme.raised.a * 0.875f, 1e-5);
    // Slot 1 covers x 269 to 317 from y 619, so its mark is a 6 by 6 panel at x 308, y 622.
    const Rect s1 = l.slots[1].rect;
    EXPECT_TRUE(find_panel(g, {s1.right() - 9, s1.y + 3, 6, 6}));
    EXPECT_TRUE(find_text(g, strings::text("bar_tier_base")));
}

// A base slot shows a mark for each cooling slot above it in the other tiers: slot 2 looks at 10
// for shift and 18 for ctrl. Marks are packed from the right edge with ctrl first, so the green
// shift mark sits at -17 beside a ctrl mark but moves to -9 when it is alone.
TEST(ActionBar, TierMarksShowShiftAndCtrlCooldowns) {
    const struct {
        bool shift;
        bool ctrl;
        std::vector<std::pair<float, Ink>> dots;  // x offsets from the slot's right edge
    } cases[] = {
        {true, true, {{-9, {0.85f, 0.64f, 0.25f, 1}}, {-17, {0.62f, 0.83f, 0.72f, 1}}}},
        {true, false, {{-9, {0.62f, 0.83f, 0.72f, 1}}}},
        {false, false, {}},
    };
    for (const auto& c : cases) {
        const layout::Layout l = bar(1);
        HudState hud = filled();
        hud.slots[10].cooling = c.shift;
        hud.slots[18].cooling = c.ctrl;
        FrontFrame f;
        draw(f, l, hud);
        const Rect s = l.slots[2].rect;
        std::size_t dots = 0;
        // Counts marks along the whole row rather than on slot 2 alone, so a mark on a wrong slot
        // or one too many also fails.
        for (const Panel& p : f.panels) {
            if (p.rect.y == s.y + 3 && p.rect.w == 6) ++dots;
        }
        EXPECT_EQ(dots, c.dots.size());
        for (const auto& [dx, ink] : c.dots) {
            const Panel* dot = find_panel(f, {s.right() + dx, s.y + 3, 6, 6});
            ASSERT_NE(dot, nullptr);
            EXPECT_EQ(dot->fill, ink);
        }
    }
    // No marks while more slots are open.
    HudState open = filled();
    // The same shift cooldown gave a mark at -9 above, so its absence here comes from more_open
    // alone.
    open.slots[10].cooling = true;
    open.more_open = true;
    FrontFrame f;
    const layout::Layout l = bar(1);
    draw(f, l, open);
    EXPECT_FALSE(find_panel(f, {l.slots[2].rect.right() - 9, l.slots[2].rect.y + 3, 6, 6}));
}

// On a gamepad the key caps stand above the slots. Three keys cover the three forms: a direction
// drawn as an arrow icon, a named button drawn as a shaped cap, and an empty key.
TEST(ActionBar, GamepadCapsAboveTheSlots) {
    const layout::Layout l = bar(1, layout::kGamepad);
    HudState hud = filled();
    hud.slots[0].key = "DpadLeft";
    hud.slots[1].key = "LB";
    hud.slots[2].key = "";
    FrontFrame f;
    draw(f, l, hud);
    const Rect s0 = l.slots[0].rect;
    // A 16 cap centred on a 48 slot starts 16 in, and it ends 3 above the slot. For slot 0 that is
    // x 229, y 600.
    const Rect square{s0.x + 16, s0.y - 16 - 3, 16, 16};
    const Panel* pad = find_panel(f, square);
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->fill, kNightTheme.text);
    const auto* arrow = find_icon(f, 100);
    ASSERT_NE(arrow, nullptr);
    // A 12 icon centred in the 16 square leaves 2 on each side.
    EXPECT_FLOAT_EQ(arrow->x, square.x + 2);
    EXPECT_FLOAT_EQ(arrow->size, 12);
    // LB: a bumper cap of shape 2.
    const Rect s1 = l.slots[1].rect;
    const Panel* bumper = nullptr;
    // Searched by its corner only, because the width is what the test checks next. If several
    // panels start there, the last one drawn is taken.
    for (const Panel& p : f.panels) {
        if (p.rect.x == s1.x + 16 && p.rect.y == s1.y - 19) bumper = &p;
    }
    ASSERT_NE(bumper, nullptr);
    EXPECT_FLOAT_EQ(bumper->rect.w, cap_width(KeyCap{"LB", 2}, l, 16));
    EXPECT_FLOAT_EQ(bumper->border_width, 2);
    // An empty key: the dashed plain cap with the dash.
    const Rect s2 = l.slots[2].rect;
    // Every panel starting at this corner must be dashed; the dash text looked up after the loop
    // shows that an empty key still gets a cap.
    for (const Panel& p : f.panels) {
        if (p.rect.x == s2.x + 16 && p.rect.y == s2.y - 19) {
            EXPECT_TRUE(p.dash);
        }
    }
    EXPECT_TRUE(find_text(f, strings::text("hud_dash")));
}

// Only the bar and the tab's border follow the day inks. Slots, the chosen tier cell and the tier
// texts keep the night theme even when the frame is a day frame.
TEST(ActionBar, DrawnInNightInksByDay) {
    layout::Layout l = bar(1);
    l.tier_tab = Rect{208, 536, 150, 22};
    // The three cells are 48, 50 and 46 wide and touch each other, filling the tab from x 211 to
    // 355 with 3 to spare all round.
    l.tier_cells = {Rect{211, 539, 48, 16}, Rect{259, 539, 50, 16}, Rect{309, 539, 46, 16}};
    HudState hud = filled();
    FrontFrame f;
    f.day = true;
    draw(f, l, hud);
    EXPECT_EQ(find_panel(f, kBar)->fill, hud_inks(true)[kBarFill]);
    EXPECT_EQ(find_panel(f, *l.tier_tab)->border, hud_inks(true)[kBarBorder]);
    // No tier is set, so the base cell counts as chosen: a light fill with dark bold text, while
    // SHIFT stays soft.
    EXPECT_EQ(find_panel(f, l.tier_cells[0])->fill, kNightTheme.text);
    const auto* base = find_text(f, "BASE");
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->color, kNightTheme.panel);
    EXPECT_EQ(base->weight, FontWeight::Bold);
    EXPECT_EQ(find_text(f, "SHIFT")->color, kNightTheme.text_soft);
    EXPECT_EQ(slot_panel(f, l.slots[0].rect).fill, kNightTheme.raised);
}

// The notice stands 8 above the bar, or 8 above the prompt when there is one, and stops at the top
// of the safe area.
TEST(ActionBar, NoticeLineAboveThePromptNeverAboveTheFrame) {
    layout::Layout l = bar(1);
    HudState hud = filled();
    hud.notice = std::string("You can't roll while mounted.");
    FrontFrame f;
    draw(f, l, hud);
    const auto* text = find_text(f, *hud.notice);
    ASSERT_NE(text, nullptr);
    // The height is the wrapped text plus 12 of padding above and below, which is also why the
    // tests take 12 from the text's y to get the notice's top. Measuring at the drawn width makes
    // the lines break in the same places.
    const float H = 24 + qm_render::front::text::text_height(*hud.notice, text->rect.w, FontWeight::Medium, 13, 0);
    EXPECT_FLOAT_EQ(text->rect.y - 12, kBar.y - H - 8);
    EXPECT_EQ(text->color, hud_inks(false)[kNoticeText]);
    EXPECT_EQ(find_icon(f, 43)->color, hud_inks(false)[kNoticeBorder]);

    l.prompt = Rect{350, 400, 300, 60};
    FrontFrame g;
    draw(g, l, hud);
    EXPECT_FLOAT_EQ(find_text(g, *hud.notice)->rect.y - 12, 400 - H - 8);

    // With the prompt at y 30 even an empty notice would start at 30 - 24 - 8 = -2, so the
    // position has to be held at safe.y.
    l.prompt = Rect{350, 30, 300, 60};
    FrontFrame h;
    draw(h, l, hud);
    EXPECT_FLOAT_EQ(find_text(h, *hud.notice)->rect.y - 12, l.safe.y);
}

// Open extra slots and a notice are both set, so their absence can only come from the layout
// having no dock.
TEST(ActionBar, NothingWithoutABar) {
    layout::Layout l = hand_layout();
    HudState hud = filled();
    hud.more_open = true;
    hud.notice = std::string("Notice");
    FrontFrame f;
    draw(f, l, hud);
    EXPECT_FALSE(find_text(f, "Notice"));
    for (const Panel& p : f.panels) EXPECT_NE(p.fill, kNightTheme.raised);
}

// The backing panel is the box from the first grid slot's corner to the last one's, grown by 12 on
// each side, hence 24 in width and height.
TEST(ActionBar, MoreSlotsGridOverItsPanel) {
    layout::Layout l = bar(1);
    HudState hud = filled();
    hud.more_open = true;
    FrontFrame f;
    draw(f, l, hud);
    const std::vector<layout::SlotRect> grid = more_slots(l);
    const Rect first = grid.front().rect;
    const Rect last = grid.back().rect;
    const Panel* back = find_panel(f, {first.x - 12, first.y - 12, last.right() - first.x + 24, last.bottom() - first.y + 24});
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->fill, kNightTheme.glass);
    for (const layout::SlotRect& s : grid) EXPECT_TRUE(find_panel(f, s.rect));
}

TEST(ActionBar, DockToggleAndTierButtonLabels) {
    layout::Layout l = bar(1, layout::kTouch);
    // Four slots end at x 429, which leaves the fifth cell at 440 and the end cell at 496 free of
    // overlap.
    l.slots.resize(4);
    l.fifth_cell = Rect{440, 619, 48, 48};
    l.end_cell = Rect{496, 619, 48, 48};
    HudState hud = filled();
    hud.battle_dock = true;
    hud.tier = 7;  // counts as ctrl
    FrontFrame f;
    draw(f, l, hud);
    EXPECT_TRUE(find_text(f, strings::text("hud_dock_battle")));
    EXPECT_TRUE(find_text(f, strings::text("bar_tier_ctrl")));
}

}  // namespace
}  // namespace qm_client::hud::parts
