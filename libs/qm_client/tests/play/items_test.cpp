// The item sheets' layout and the panel frame.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "qm_client/play/draw.hpp"

namespace qm_client::play {
namespace {

using namespace testing;

// Lays out the item sheet in a 1280 x 720 window and checks its slots, labels and buttons, then
// the titles, notices and text colours of the drawn frame. show() applies a world answer with the
// given items, with the bank open if asked, and opens the sheet. Widgets are stored, so a test
// that changes panel state by hand calls build_sheet before looking at them, while frame is asked
// for again to see new text. slots_of counts the slots of one container, and slot() may only be
// asked for a slot the sheet has. The PanelFrame tests use a bare Panel for the chat and the
// default sheet.
struct ItemSheet : ::testing::Test {
    Panel p;
    wire::Character hero = character(1, "Ada");
    void SetUp() override { p->set_window(1280, 720, 1); }
    void show(std::vector<wire::Item> items, bool bank = false) {
        auto e = in_world(1, hero, std::move(items));
        e.bank_open = bank;
        p->apply(std::move(e));
        // Comes after apply, because show() on a panel without a character opens the Characters
        // sheet instead.
        p->show();
    }
    std::size_t slots_of(std::uint16_t container) const {
        std::size_t n = 0;
        for (const auto& w : p->widgets) n += w.action.kind == Act::Slot && w.action.container == container ? 1 : 0;
        return n;
    }
    const Widget& slot(std::uint16_t c, std::uint16_t s) const { return p->widgets[*find_widget(*p, SheetAction::slot_at(c, s))]; }
};

TEST_F(ItemSheet, WithoutBagsOnlyTheBackpackAndEquippedShow) {
    show({});
    EXPECT_EQ(slots_of(0), 6u);
    EXPECT_EQ(slots_of(6), 6u);
    // With no bag in place, container 5, where bags are put, is left out along with the bags' own
    // containers 1 to 4.
    EXPECT_EQ(slots_of(5), 0u);
    for (std::uint16_t c = 1; c <= 4; ++c) EXPECT_EQ(slots_of(c), 0u);
    ASSERT_EQ(p->blocks.size(), 2u);
}

TEST_F(ItemSheet, ABagOfTenFillsThreeRowsOfItsGrid) {
    // The sack lies in container 5, slot 1, and its contents become container 2; container 1 would
    // belong to slot 0, which is empty. Container 5 now shows its 4 slots.
    show({item(9, kSack, 1, 5, 1)});
    EXPECT_EQ(slots_of(2), 10u);
    EXPECT_EQ(slots_of(1), 0u);
    EXPECT_EQ(slots_of(5), 4u);
    const float top = slot(2, 0).place.y;
    // Rows hold four slots: slot 4 opens the second row, and slots 8 and 9 stand side by side in
    // the third, which makes 4 + 4 + 2.
    EXPECT_EQ(slot(2, 4).place.y, top + 1);
    EXPECT_EQ(slot(2, 9).place.y, top + 2);
    EXPECT_EQ(slot(2, 9).place.x - slot(2, 8).place.x, 1);
}

TEST_F(ItemSheet, TheEquippedGridStandsInTwoColumns) {
    show({});
    const float left = slot(6, 1).place.x;
    EXPECT_EQ(slot(6, 1).place.y, slot(6, 3).place.y);     // head beside chest
    EXPECT_EQ(slot(6, 0).place.x, left);                   // back on the left
    // The two columns start three cells apart.
    EXPECT_EQ(slot(6, 5).place.x, left + 3);               // legs and feet bottom right
    EXPECT_EQ(slot(6, 5).place.y, slot(6, 1).place.y + 2);
    EXPECT_EQ(slot(6, 1).label, "Equipped, slot Head: Empty");
}

TEST_F(ItemSheet, LabelsAndDetails) {
    // Code 999 stands for an item without a name in the fixture; its label falls back to a general
    // word and its detail is empty. A count is written only for stacks of more than one, so the
    // single rope has none.
    show({item(1, kBread, 3, 0, 0), item(2, 999, 2, 0, 1), item(3, kRope, 1, 0, 2)});
    EXPECT_EQ(slot(0, 0).label, "Backpack, slot 1: Bread × 3");
    EXPECT_EQ(slot(0, 0).detail, "7");
    EXPECT_EQ(slot(0, 1).label, "Backpack, slot 2: Character × 2");
    EXPECT_EQ(slot(0, 1).detail, "");
    EXPECT_EQ(slot(0, 2).label, "Backpack, slot 3: Rope");
    EXPECT_EQ(slot(0, 5).label, "Backpack, slot 6: Empty");
    EXPECT_EQ(p->grid_tab(0), "Backpack 3/6");
    // An item in hand no longer counts as filling its slot, so 3/6 becomes 2/6 although no item
    // has left the backpack.
    p->held_item = 1;
    EXPECT_EQ(p->grid_tab(0), "Backpack 2/6");
}

TEST_F(ItemSheet, HeldItemButtons) {
    // A single bread, a stack of two and a worn hat: only the stack can be split, and the hat's
    // use button reads "Unequip" because it lies in container 6.
    show({item(1, kBread, 1, 0, 0), item(2, kBread, 2, 0, 1), item(3, kHat, 1, 6, 1)});
    p->held_item = 1;
    p->build_sheet();
    EXPECT_FALSE(find_kind(*p, Act::SplitStart));
    EXPECT_FALSE(find_kind(*p, Act::UseHeld));
    p->held_item = 2;
    p->build_sheet();
    EXPECT_TRUE(find_kind(*p, Act::SplitStart));
    p->held_item = 3;
    p->build_sheet();
    ASSERT_TRUE(find_kind(*p, Act::UseHeld));
    EXPECT_EQ(p->widgets[*find_kind(*p, Act::UseHeld)].label, "Unequip");
}

TEST_F(ItemSheet, ThreeButtonsReserveFiveButOnlyCountTheirRows) {
    show({});
    std::size_t buttons = 0;
    float bottom = 0;
    for (const auto& w : p->widgets) {
        if (w.action.kind == Act::Slot) continue;
        ++buttons;
        bottom = std::max(bottom, w.place.y + w.place.h);
    }
    EXPECT_EQ(buttons, 2u);  // Log out and Close
    // The grid begins 0.15 of a cell below the lowest button there is, so unused button rows leave
    // no gap.
    EXPECT_NEAR(p->item_grid[1], bottom + 0.15f, 0.001);
}

TEST_F(ItemSheet, APhoneTooSmallForBothSidesSplitsThemIntoPanes) {
    p->world_hud.layout_input.screen = hud::layout::kPhone;
    p->world_hud.layout_input.unit = 1;
    p->set_window(390, 844, 1);
    std::vector<wire::Item> items = {item(9, kChest, 1, 12, 0), item(8, kSack, 1, 5, 0)};
    show(items, true);
    EXPECT_TRUE(p->split_view);
    ASSERT_TRUE(find_widget(*p, SheetAction::byte(Act::Pane, 0)));
    ASSERT_TRUE(find_widget(*p, SheetAction::byte(Act::Pane, 1)));
    // The pane shown first holds the bank's 28 slots and none of the backpack's; choosing pane 0
    // swaps the two.
    EXPECT_EQ(slots_of(7), 28u);
    EXPECT_EQ(slots_of(0), 0u);
    p->activate(SheetAction::byte(Act::Pane, 0), 0);
    p->build_sheet();
    EXPECT_EQ(slots_of(7), 0u);
    EXPECT_EQ(slots_of(0), 6u);
}

TEST_F(ItemSheet, ItemCellStaysWithinItsBounds) {
    show({});
    for (float h : {100.0f, 720.0f, 2160.0f}) {
        SCOPED_TRACE(h);
        const ItemCell c = p->item_cell(6, 9, 1280, h, 1);
        // The cap on a cell grows with the window height between one and three times: 58 at a
        // height of 100 or 720, and 174 at 2160. The floor of 8 holds at every height.
        const float k = std::clamp(h / 720, 1.0f, 3.0f);
        EXPECT_GE(c.cell, 8);
        EXPECT_LE(c.cell, 58 * k);
    }
    // A short window, where the cell is not at its cap.
    const float plain = p->item_cell(6, 9, 1280, 400, 1).cell;
    auto trade = in_world(2, hero);
    trade.trade = wire::Trade{};
    p->apply(trade);
    // An open trade takes 30 pixels of height, shared by 6 rows, so each cell loses 5. At the cap
    // this loss could be hidden.
    EXPECT_NEAR(p->item_cell(6, 9, 1280, 400, 1).cell, plain - 30.0f / 6, 1e-3);
}

TEST_F(ItemSheet, TheTitleNamesTheShownSide) {
    show({}, true);
    FrontFrame f = p->frame(1280, 720, 1);
    const auto has = [&](std::string_view words) {
        return std::any_of(f.text_runs.begin(), f.text_runs.end(), [&](const auto& r) { return r.text == words; });
    };
    EXPECT_TRUE(has("Ada — Bank"));
    // The title is made when the frame is drawn, so changing the view is enough and no rebuild is
    // needed.
    p->market.view = market::View::Sell;
    f = p->frame(1280, 720, 1);
    EXPECT_TRUE(has("Ada — Sell"));
}

TEST_F(ItemSheet, TheNoticeRowFollowsTheHeldItem) {
    show({item(1, kBread, 2, 0, 0)});
    p->held_item = 1;
    p->item_prompt = 2;
    // Picks the notice out of the frame as the first wrapped text with a full stop in it, and
    // gives an empty string if there is none.
    const auto notice = [&] {
        const FrontFrame f = p->frame(1280, 720, 1);
        for (const auto& r : f.text_runs) {
            if (r.wrap && r.text.find('.') != std::string::npos) return r.text;
        }
        return std::string();
    };
    EXPECT_EQ(notice(), "Destroy Bread × 2? It cannot be brought back.");
    // The new world answer no longer has the held item, so the question about destroying it must
    // give way to the plain hint.
    p->apply(in_world(2, hero, {}));
    EXPECT_EQ(notice(), "Choose an item to pick it up.");
}

TEST_F(ItemSheet, DayInksLeavePanelTextOnItemsButNotOnCharacters) {
    show({});
    FrontFrame f;
    f.day = true;
    f.panels.push_back(panel({0, 0, 100, 100}, 0, {}, {}, 0));
    qm_render::front::TextRun inside;
    inside.rect = {10, 10, 20, 20};
    inside.color = {245.0f / 255, 240.0f / 255, 234.0f / 255, 1};
    f.text_runs.push_back(inside);
    // The run lies inside the panel, so its light colour is kept on the item sheet. That leaves
    // the frame unchanged, and it can be used again for the Characters sheet, where the same run
    // turns dark.
    p->day_inks(f);
    EXPECT_EQ(f.text_runs[0].color, inside.color);
    p->sheet = Sheet{Sheet::Kind::Characters, {}};
    p->day_inks(f);
    EXPECT_EQ(f.text_runs[0].color, (qm_render::front::Color{10.0f / 255, 26.0f / 255, 42.0f / 255, 1}));
}

TEST(PanelFrame, TheChatSheetWithoutACharacterIsEmpty) {
    Panel p;
    p->sheet = Sheet{Sheet::Kind::Chat, {}};
    const FrontFrame f = p->frame(1280, 720, 1);
    EXPECT_TRUE(f.panels.empty());
    EXPECT_TRUE(f.text_runs.empty());
    EXPECT_TRUE(f.controls.empty());
}

TEST(PanelFrame, TheEntryLogShowsTheNewestLinesThatFit) {
    Panel p;
    p->apply(in_world(1, character(1, "Ada")));
    for (int i = 0; i < 40; ++i) p->push_recent_line("line " + std::to_string(i));
    // A market field is still marked as being edited when the chat opens, and the log has to show
    // its lines all the same.
    p->market.edited_field = market::kFieldTo;
    p->open_chat("", false);
    const float s = sheet_scale(*p, 1280, 720, 1);
    const ChatLayout layout = p->chat_layout(1280, 720, s);
    // A log line takes 26 pixels times the sheet scale, and the division drops any partial line.
    // Forty lines were pushed, so the count shown is the smaller of this and 40.
    const std::size_t fit = static_cast<std::size_t>(layout.log.h / (26 * s));
    const FrontFrame f = p->frame(1280, 720, 1);
    std::vector<std::string> shown;
    for (const auto& r : f.text_runs) {
        if (r.text.starts_with("line ")) shown.push_back(r.text);
    }
    ASSERT_EQ(shown.size(), std::min<std::size_t>(fit, 40));
    EXPECT_EQ(shown.back(), "line 39");
}

TEST(PanelFrame, ShowWithoutACharacterOpensCharacters) {
    Panel p;
    // Closed first, so that the open sheet afterwards is the work of show().
    p->sheet_open = false;
    p->show();
    EXPECT_TRUE(p->sheet_open);
    EXPECT_EQ(p->sheet.kind, Sheet::Kind::Characters);
}

}  // namespace
}  // namespace qm_client::play
