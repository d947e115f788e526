// Play actions and widget activation.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace qm_client::play {
namespace {

using namespace testing;

// The event carries no value beside the control, since these tests need only to say which one was
// pressed.
ControlEvent key(Control c) { return {c, std::monostate{}}; }

// The tests begin with an item already picked up. Each one calls hold() first, then drives the
// panel through activate() or run_action() and looks at its state and its queued requests.
struct Holding : ::testing::Test {
    Panel p;
    wire::Character hero = character(1, "Ada");
    // The order matters: held_item is written straight into the panel, so the sheet is built again
    // afterwards to make its widgets match. Requests queued on the way in are dropped first, so a
    // test finds only what its own actions send.
    void hold(std::vector<wire::Item> items, std::int64_t id) {
        p->apply(in_world(1, hero, std::move(items)));
        p->show();
        p->held_item = id;
        p->requests.clear();
        p->build_sheet();
    }
};

// With 7 in the stack the split opens at 3, half rounded down, and stays between 1 and 6, so
// neither side of the split can end up empty.
TEST_F(Holding, SplitCountsStayInsideTheStack) {
    hold({item(1, kBread, 7, 0, 0)}, 1);
    p->activate(SheetAction::of(Act::SplitStart), 0);
    EXPECT_EQ(p->item_prompt, 1u);
    EXPECT_EQ(p->split_count, 3u);
    EXPECT_EQ(p->widgets[p->focus].action.kind, Act::SplitConfirm);
    // Three steps down from 3 would reach 0; the count stops at 1.
    for (int i = 0; i < 3; ++i) p->activate(SheetAction::of(Act::SplitFewer), 0);
    EXPECT_EQ(p->split_count, 1u);
    // Ten steps up from 1 would reach 11; the count stops at 6, one less than the stack.
    for (int i = 0; i < 10; ++i) p->activate(SheetAction::of(Act::SplitMore), 0);
    EXPECT_EQ(p->split_count, 6u);
    p->activate(SheetAction::of(Act::SplitConfirm), 0);
    const auto* split = last_action<wire::action::Split>(*p);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->quantity, 6);
    // The stack lies at {0, 0} and nothing else is carried, so the new part goes to the free slot
    // beside it.
    EXPECT_EQ(split->to, (wire::Place{0, 1}));
    EXPECT_FALSE(p->held_item);
}

// The rule is kept twice: the sheet offers no split widget, and the action does nothing even when
// it is activated directly.
TEST_F(Holding, AStackOfOneDoesNotSplit) {
    hold({item(1, kBread, 1, 0, 0)}, 1);
    EXPECT_FALSE(find_kind(*p, Act::SplitStart));
    p->activate(SheetAction::of(Act::SplitStart), 0);
    EXPECT_EQ(p->item_prompt, 0u);
}

// The hat is held from {0, 2}, so a click on that same slot is no move. For a hat, using it means
// an Equip request to {6, 1}.
TEST_F(Holding, ClickingTheHeldItemsOwnSlotUsesIt) {
    hold({item(1, kHat, 1, 0, 2)}, 1);
    p->activate(SheetAction::slot_at(0, 2), 0);
    const auto* equip = last_action<wire::action::Equip>(*p);
    ASSERT_NE(equip, nullptr);
    EXPECT_EQ(equip->to, (wire::Place{6, 1}));
}

// Each press undoes one layer only. The destroy prompt goes while the item stays held, the next
// press lets go of the item while the sheet stays open, and the third closes the sheet.
TEST_F(Holding, TheBackActionClosesPromptThenLetsGoThenCloses) {
    hold({item(1, kBread, 4, 0, 0)}, 1);
    p->activate(SheetAction::of(Act::DestroyStart), 0);
    EXPECT_EQ(p->item_prompt, 2u);
    p->run_action(4, key(Control::kKeyboardEscape), 0);
    EXPECT_EQ(p->item_prompt, 0u);
    EXPECT_TRUE(p->held_item);
    p->run_action(4, key(Control::kKeyboardEscape), 0);
    EXPECT_FALSE(p->held_item);
    EXPECT_TRUE(p->sheet_open);
    p->run_action(4, key(Control::kKeyboardEscape), 0);
    EXPECT_FALSE(p->sheet_open);
}

// Destroying takes two actions, a start and a confirm. A trade start already sends an Inventory
// request; the offer itself follows once a peer is chosen, and lists the held item by its id.
TEST_F(Holding, DestroyAndTradeQueueTheirRequests) {
    hold({item(1, kBread, 4, 0, 0)}, 1);
    p->activate(SheetAction::of(Act::DestroyStart), 0);
    p->activate(SheetAction::of(Act::DestroyConfirm), 0);
    ASSERT_NE(last_action<wire::action::Destroy>(*p), nullptr);
    // Holding the item afresh restores the state the first half used up and empties the request
    // list before the trade.
    hold({item(1, kBread, 4, 0, 0)}, 1);
    p->activate(SheetAction::of(Act::TradeStart), 0);
    ASSERT_NE(last_action<wire::action::Inventory>(*p), nullptr);
    p->activate(SheetAction::trade_with(9), 0);
    const auto* offer = last_action<wire::action::OfferTrade>(*p);
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(offer->peer, 9);
    EXPECT_EQ(offer->items, std::vector<std::int64_t>{1});
}

// Focus is put on 1 beforehand so that a reset to 0 can be seen. The flight points are given again
// for the second half because taking the flight closed the sheet.
TEST(Activate, TakeFlightClosesTheSheetOtherRequestsResetFocus) {
    Panel p;
    p->apply(in_world(1, character(1, "Ada")));
    p->flight_points({3, 4}, {});
    p->focus = 1;
    p->activate(SheetAction::play({wire::action::TakeFlight{4}}), 0);
    EXPECT_FALSE(p->sheet_open);
    p->flight_points({3, 4}, {});
    p->focus = 1;
    p->activate(SheetAction::play({wire::action::Inventory{}}), 0);
    EXPECT_TRUE(p->sheet_open);
    EXPECT_EQ(p->focus, 0u);
}

// A step up from class 6 comes round to 1. Faith is not set here, so the expected 3 after a step
// the other way depends on the value the panel already holds.
TEST(Activate, LooksStepClassAndFaithWrapping) {
    Panel p;
    p->class_ = 6;
    p->activate(SheetAction::byte(Act::Look, 1, 0), 0);
    EXPECT_EQ(p->class_, 1);
    p->activate(SheetAction::byte(Act::Look, 0, 1), 0);
    EXPECT_EQ(p->faith, 3);
}

// The same action on the same field depends on the device: a gamepad confirm brings up the
// on-screen keyboard and moves focus to one of its keys, while Enter on a real keyboard sends the
// Create request.
TEST(Activate, ConfirmOnTheNameFieldCreatesFromTheKeyboardOnly) {
    Panel p;
    p->apply(list_answer(1, {}));
    p->activate(SheetAction::byte(Act::People, 3), 0);
    for (char c : std::string("Tobin")) p->type_char(static_cast<char32_t>(c));
    p->focus = *find_kind(*p, Act::NameField);
    p->run_action(3, key(Control::kGamepadConfirm), 0);
    EXPECT_TRUE(p->keyboard_shown);
    EXPECT_EQ(p->widgets[p->focus].action.kind, Act::Key);
    // The on-screen keyboard is put away by hand. Focus is an index into the widgets, so the name
    // field has to be looked up again once the sheet is rebuilt.
    p->keyboard_shown = false;
    p->build_sheet();
    p->focus = *find_kind(*p, Act::NameField);
    p->requests.clear();
    p->run_action(3, key(Control::kKeyboardEnter), 0);
    const auto* create = last_action<wire::action::Create>(*p);
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->name, "Tobin");
    EXPECT_EQ(create->people, 3);
    // Form and look were never chosen in this test, so these are the panel's starting values.
    EXPECT_EQ(create->form, 1);
    EXPECT_EQ(create->look, 1);
    // Sending the request also clears the form, both the name and the chosen people.
    EXPECT_TRUE(p->name.empty());
    EXPECT_FALSE(p->people_chosen);
}

TEST(Activate, NamesThatBreakTheRuleNeverLeave) {
    Panel p;
    p->apply(list_answer(1, {}));
    p->type_char(U'7');
    EXPECT_TRUE(p->name_invalid);
    ASSERT_TRUE(p->characters_notice());
    EXPECT_EQ(p->characters_notice()->first, "A name is 2 to 16 letters, A to Z, with no spaces, digits or marks.");
    // Seventeen letters typed leave sixteen, the longest name the notice allows.
    for (int i = 0; i < 17; ++i) p->type_char(U'a');
    EXPECT_EQ(p->name.size(), 16u);
    EXPECT_TRUE(p->name_invalid);
    p->activate(SheetAction::of(Act::ClearName), 0);
    // One letter is below the minimum of two. A people is chosen as well, so the short name is
    // what holds the request back.
    p->type_char(U'a');
    p->activate(SheetAction::byte(Act::People, 1), 0);
    p->requests.clear();
    p->activate(SheetAction::of(Act::CreateCharacter), 0);
    EXPECT_TRUE(p->requests.empty());
    EXPECT_TRUE(p->name_invalid);
}

TEST(Activate, ConfirmDeleteNeedsTheWholeWord) {
    for (const char* typed : {"DELETE", "delete "}) {
        SCOPED_TRACE(typed);
        Panel p;
        p->apply(list_answer(1, {character(4, "Cato")}));
        p->selected = 4;
        p->begin_delete(0);
        // The stage is set by hand to reach the point where the typed word counts.
        p->delete_dialog->stage = 1;
        p->delete_dialog->typed = typed;
        p->requests.clear();
        p->activate(SheetAction::of(Act::ConfirmDelete), 0);
        if (std::string(typed) == "DELETE") {
            ASSERT_NE(last_action<wire::action::Delete>(*p), nullptr);
            EXPECT_EQ(p->delete_dialog->stage, 2);
            // The dialog keeps the press number that was current when the request went out, and
            // moves on to stage 2.
            EXPECT_EQ(p->delete_dialog->press, p->press_counter);
        } else {
            EXPECT_TRUE(p->requests.empty());
        }
    }
}

TEST(Activate, ShouldersLookOnTheCharactersSheet) {
    Panel p;
    p->apply(list_answer(1, {}));
    p->activate(SheetAction::byte(Act::People, 2), 0);
    // The look is set to 5 so that the change is visible: the left shoulder takes it to 1, not to
    // 4.
    p->looks[0][1] = 5;
    p->control(key(Control::kGamepadLeftShoulder), 0);
    EXPECT_EQ(p->looks[0][1], 1);
}

// With no herb in reach the action queues nothing. With 77 and 78 in the list it asks for 77, the
// front one.
TEST(Activate, HarvestPicksTheFirstHerbInReach) {
    Panel p;
    p->apply(in_world(1, character(1, "Ada")));
    p->requests.clear();
    p->run_action(51, key(Control::kKeyboardG), 0);
    EXPECT_TRUE(p->requests.empty());
    p->herbs = {77, 78};
    p->run_action(51, key(Control::kKeyboardG), 0);
    const auto* harvest = last_action<wire::action::Harvest>(*p);
    ASSERT_NE(harvest, nullptr);
    EXPECT_EQ(harvest->herb, 77u);
}

}  // namespace
}  // namespace qm_client::play
