// The sheets' widget lists and their focus links.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace qm_client::play {
namespace {

using namespace testing;

// Ids count from 1 but names from 0, so id 1 is C0 and ten characters end with id 10, named C9.
std::vector<wire::Character> characters(std::size_t n) {
    std::vector<wire::Character> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(character(static_cast<std::int64_t>(i + 1), "C" + std::to_string(i)));
    return out;
}

// At the limit only the choices of appearance go away. The name field and the create button stay
// in the list, and the notice tells the player why no more can be made.
TEST(CharactersSheet, TenCharactersOfferNoForm) {
    Panel p;
    p->apply(list_answer(1, characters(10)));
    EXPECT_FALSE(find_kind(*p, Act::People));
    EXPECT_FALSE(find_kind(*p, Act::Form));
    EXPECT_FALSE(find_kind(*p, Act::Look));
    EXPECT_TRUE(find_kind(*p, Act::EnterWorld));
    EXPECT_TRUE(find_kind(*p, Act::DeleteCharacter));
    EXPECT_TRUE(find_kind(*p, Act::NameField));
    EXPECT_TRUE(find_kind(*p, Act::CreateCharacter));
    EXPECT_TRUE(find_kind(*p, Act::ClearName));
    ASSERT_TRUE(p->characters_notice());
    EXPECT_EQ(p->characters_notice()->first,
              "This account already has 10 characters, the most it can hold. Delete one to make another.");
    p->apply(list_answer(1, characters(9)));
    p->push_request({wire::action::List{}}, 0);
    // press_counter is read after the push, so this answer carries the number of the List just
    // queued. With nine characters there is room for one more and the choices return.
    p->apply(list_answer(p->press_counter, characters(9)));
    EXPECT_TRUE(find_kind(*p, Act::People));
}

// While the keyboard is up the character rows and Enter world are left out, so the first key comes
// straight after Back. A focus index from a longer list can then point past the end, and
// build_sheet pulls it back to the last widget: 500 becomes size - 1.
TEST(CharactersSheet, TheKeyboardHidesTheListAndClampsFocus) {
    Panel p;
    p->apply(list_answer(1, characters(3)));
    p->focus = 12;
    p->keyboard_shown = true;
    p->build_sheet();
    EXPECT_FALSE(find_kind(*p, Act::EnterWorld));
    EXPECT_FALSE(find_widget(*p, SheetAction::play({wire::action::Select{1}})));
    const auto back = find_kind(*p, Act::Back);
    const auto first_key = find_kind(*p, Act::Key);
    ASSERT_TRUE(back && first_key);
    EXPECT_EQ(*first_key, *back + 1);
    p->focus = 500;
    p->build_sheet();
    EXPECT_EQ(p->focus, p->widgets.size() - 1);
}

TEST(CharactersSheet, ListButtonsLeadBackToTheSelectedRow) {
    Panel p;
    p->apply(list_answer(1, characters(3)));
    // The selection follows a focused row; with the focus on Enter world it stays.
    p->focus = *find_kind(*p, Act::EnterWorld);
    // This is a character's id, not a row index, which is why the row is found by its Select
    // action.
    p->selected = 2;
    p->build_sheet();
    const std::size_t enter = *find_kind(*p, Act::EnterWorld);
    const std::size_t row = *find_widget(*p, SheetAction::play({wire::action::Select{2}}));
    EXPECT_EQ(p->widgets[enter].links[kLeft], row);
    EXPECT_EQ(p->widgets[enter].links[kUp], row);
    EXPECT_EQ(p->widgets[enter + 1].links[kUp], row);
    // Links hold widget indices. Everything listed before Enter world leads right to it, whether
    // or not it is the selected row.
    for (std::size_t i = 0; i < enter; ++i) EXPECT_EQ(p->widgets[i].links[kRight], enter);
}

// Point 7 has no entry among the names and falls back to its number. Two points make three
// widgets, the last one not a point, and the ring runs from 2 to 0 and back. With no points that
// last widget is alone, so all its links lead to itself.
TEST(FlightPoints, UnnamedPointsUseTheirNumberAndAnEmptyOfferLoops) {
    Panel p;
    p->apply(in_world(1, character(1, "Ada")));
    p->flight_points({7, 20}, {{20, "Hollow"}});
    ASSERT_EQ(p->widgets.size(), 3u);
    EXPECT_EQ(p->widgets[0].label, "Flight point 7");
    EXPECT_EQ(p->widgets[1].label, "Hollow");
    EXPECT_EQ(p->widgets[0].links[kPrevious], 2u);
    EXPECT_EQ(p->widgets[2].links[kNext], 0u);
    p->flight_points({}, {});
    ASSERT_EQ(p->widgets.size(), 1u);
    for (std::size_t link : p->widgets[0].links) EXPECT_EQ(link, 0u);
}

// Case is ignored but nothing is trimmed: the trailing space in "delete " spoils the match just as
// the missing letter in "delet" does. The focus goes to the confirmation when it is offered and
// otherwise stays with the typing field.
TEST(DeleteDialog, OnlyTheWordDeleteOffersConfirmation) {
    struct Case {
        const char* typed;
        bool offered;
    };
    for (const Case& c : {Case{"DELETE", true}, Case{"Delete", true}, Case{"delete ", false}, Case{"delet", false}}) {
        SCOPED_TRACE(c.typed);
        Panel p;
        p->apply(list_answer(1, characters(1)));
        p->selected = 1;
        p->begin_delete(0);
        // Set by hand to bring the dialog to its typing step.
        p->delete_dialog->stage = 1;
        for (char ch : std::string(c.typed)) p->type_delete_char(static_cast<char32_t>(ch));
        p->focus_delete_choice();
        EXPECT_EQ(find_kind(*p, Act::ConfirmDelete).has_value(), c.offered);
        EXPECT_EQ(p->widgets[p->focus].action.kind, c.offered ? Act::ConfirmDelete : Act::DeleteField);
    }
}

TEST(Links, KeyboardGridOfThirtyEightKeys) {
    Panel p;
    p->apply(list_answer(1, {}));
    p->keyboard_shown = true;
    p->build_sheet();
    const std::size_t f = *find_kind(*p, Act::Key);
    std::size_t k = 0;
    while (p->widgets[f + k].action.kind == Act::Key) ++k;
    // The count stops at the first widget that is not a key, so the keys must lie together in the
    // list.
    ASSERT_EQ(k, 38u);
    const std::size_t submit = *find_kind(*p, Act::CreateCharacter);
    const std::size_t field = *find_kind(*p, Act::NameField);
    const auto& w = p->widgets;
    EXPECT_EQ(w[f + 3].links[kUp], submit);
    EXPECT_EQ(w[f + 13].links[kUp], f + 3);
    // Rows are ten keys wide, so key 13 sits under key 3, and the last row has only eight keys, 30
    // to 37. Keys 28 and 29 have none below them and go down to the last of the four buttons after
    // the keys.
    EXPECT_EQ(w[f + 28].links[kDown], f + k + 3);
    EXPECT_EQ(w[f + 29].links[kDown], f + k + 3);
    EXPECT_EQ(w[f + 30].links[kDown], f + k + 0);
    // The four buttons spread over the eight keys of the last row: c * 7 / 3, rounded, gives
    // columns 0, 2, 5 and 7.
    const std::array<std::size_t, 4> ups = {30, 32, 35, 37};
    for (std::size_t c = 0; c < 4; ++c) {
        EXPECT_EQ(w[f + k + c].links[kUp], f + ups[c]);
        EXPECT_EQ(w[f + k + c].links[kDown], field);
    }
    EXPECT_EQ(w[field].links[kDown], f);
    EXPECT_EQ(w[submit].links[kDown], f);
    const auto keys = keyboard_keys(false);
    EXPECT_EQ(keys.size(), 38u);
    EXPECT_EQ(keys.back(), U'\'');
}

// With no key grid, up does the same as previous and wraps from the first widget to the last.
TEST(Links, AListWithoutKeysIsARing) {
    Panel p;
    p->apply(in_world(1, character(1, "Ada")));
    p->open_chat("", false);
    const std::size_t n = p->widgets.size();
    EXPECT_EQ(p->widgets[0].links[kPrevious], n - 1);
    EXPECT_EQ(p->widgets[n - 1].links[kNext], 0u);
    EXPECT_EQ(p->widgets[0].links[kUp], n - 1);
}

TEST(ItemsSheet, RebuildingKeepsFocusOnTheSameAction) {
    Panel p;
    const auto hero = character(1, "Ada");
    p->apply(in_world(1, hero, {item(1, kBread, 2, 0, 3)}));
    p->show();
    const std::size_t logout = *find_widget(*p, SheetAction::play({wire::action::Logout{}}));
    p->focus = logout;
    auto bank = in_world(2, hero, {item(1, kBread, 2, 0, 3)});
    bank.bank_open = true;
    p->apply(bank);
    ASSERT_LT(p->focus, p->widgets.size());
    EXPECT_EQ(p->widgets[p->focus].action, SheetAction::play({wire::action::Logout{}}));
    // Opening the bank must move the logout button to another index. Otherwise a focus that merely
    // kept its number would pass as well.
    EXPECT_NE(p->focus, logout);
}

// text_entry also holds the chat's typed line, so a half typed market field has to be emptied when
// another sheet takes over, or "Bo" would carry on into it.
TEST(Market, AnEntryTypedInPlaceClosesWhenAnotherSheetIsBuilt) {
    Panel p;
    p->apply(in_world(1, character(1, "Ada")));
    p->sheet = Sheet{Sheet::Kind::Market, {}};
    p->sheet_open = true;
    p->market.edited_field = market::kFieldTo;
    p->market.typing_in_place = true;
    p->text_entry = "Bo";
    p->show();
    EXPECT_FALSE(p->market.typing_in_place);
    EXPECT_EQ(p->market.edited_field, market::kNoField);
    EXPECT_TRUE(p->text_entry.empty());
}

}  // namespace
}  // namespace qm_client::play
