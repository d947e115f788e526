/*
 * Pins the action registry: its size, ids, row order, protection classes and flag, and the lookup
 * by id. Position in the table and id are separate things here, so some tests index rows directly
 * while others go through find. A change to the table has to be matched by the numbers and rows
 * written out below.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "qm_core/actions.hpp"

namespace qm_core::actions {
namespace {

TEST(ActionRegistry, HoldsEachIdOneToNinetyFiveOnce) {
    const auto all = registry();
    // Fatal on a mismatch, so the set is known to have entries before its first and last are
    // dereferenced.
    ASSERT_EQ(all.size(), 95u);
    std::set<std::uint32_t> ids;
    std::set<std::string_view> text_ids;
    for (const Action& action : all) {
        ids.insert(action.id);
        text_ids.insert(action.text_id);
        EXPECT_FALSE(action.icon.empty()) << action.text_id;
    }
    // 95 distinct integers with smallest 1 and largest 95 leave no gap, so together these three
    // checks prove the ids are exactly 1 to 95.
    EXPECT_EQ(ids.size(), 95u);
    EXPECT_EQ(*ids.begin(), 1u);
    EXPECT_EQ(*ids.rbegin(), 95u);
    EXPECT_EQ(text_ids.size(), 95u);
}

// Position and id drift apart: position 32 holds id 33, position 37 holds id 80, and position 39
// goes back to id 38. Sorting the table by id would fail here.
TEST(ActionRegistry, KeepsTheTableOrderAndRows) {
    // The rows that sit out of id order or break the pattern of their neighbours.
    struct Case {
        std::size_t position;
        std::string_view text_id, icon;
        std::uint32_t id;
        Protection protection;
    };
    const Case cases[] = {
        {0, "action_focus_next", "arrow-next", 1, Protection::kFront},
        {19, "action_scroll", "scroll", 20, Protection::kFront},
        {20, "action_move_forward", "arrow-up", 21, Protection::kWalk},
        {32, "action_use", "use", 33, Protection::kPlay},
        {37, "action_character_delete", "item", 80, Protection::kPlay},
        {38, "action_wake", "item", 88, Protection::kPlay},
        {39, "action_inventory", "item", 38, Protection::kPlay},
        {53, "action_cut_wood", "item", 89, Protection::kPlay},
        {54, "action_target_next", "use", 90, Protection::kWalk},
        {55, "action_target_previous", "use", 94, Protection::kWalk},
        {56, "action_auto_run", "arrow-up", 95, Protection::kWalk},
        {60, "action_chat_say", "chat", 52, Protection::kPlay},
        {63, "action_take_flight", "flight", 55, Protection::kPlay},
        {70, "action_cancel_or_menu", "back", 62, Protection::kWalk},
        {85, "action_hud_focus", "interface", 77, Protection::kWalk},
        {86, "look_previous_name", "arrow-previous", 86, Protection::kFront},
        {87, "look_next_name", "arrow-next", 87, Protection::kFront},
        {88, "action_roll", "roll", 78, Protection::kWalk},
        {89, "action_calendar", "calendar", 79, Protection::kWalk},
        {90, "map2_zoom_in", "plus", 81, Protection::kWalk},
        {94, "map2_mini_zoom", "map", 85, Protection::kWalk},
    };
    const auto all = registry();
    for (const Case& c : cases) {
        // Indexing is unchecked, so the table must have at least 95 rows for position 94 to exist.
        const Action& row = all[c.position];
        EXPECT_EQ(row.text_id, c.text_id) << c.position;
        EXPECT_EQ(row.icon, c.icon) << c.position;
        EXPECT_EQ(row.id, c.id) << c.position;
        EXPECT_EQ(row.protection, c.protection) << c.position;
    }
    // The hotbar slots run 1 to 12 in order with ids 63 to 74.
    for (std::size_t slot = 1; slot <= 12; ++slot) {
        // Slot 1 is at position 71 with id 63, and slot 12 at position 82 with id 74.
        const Action& row = all[70 + slot];
        EXPECT_EQ(row.text_id, "action_hotbar_" + std::to_string(slot));
        EXPECT_EQ(row.id, 62 + slot);
    }
}

TEST(ActionRegistry, ClassesSplitAsTabled) {
    std::size_t counts[3] = {};
    // The enum's numeric value is the index, so the values must stay within 0 to 2; a further
    // class needs a larger array.
    for (const Action& action : registry()) ++counts[static_cast<int>(action.protection)];
    EXPECT_EQ(counts[0], 22u);
    EXPECT_EQ(counts[1], 29u);
    // The three counts add up to the 95 rows, 22 + 29 + 44, so moving one action to another class
    // changes two of them.
    EXPECT_EQ(counts[2], 44u);
}

TEST(ActionRegistry, OnlyTakeFlightCarriesTheFlag) {
    for (const Action& action : registry()) {
        // Packs the protection into the low byte and the flag into the next. The 257 expected
        // below is 1 | 1 << 8: protection value 1 with flag 1.
        const unsigned word = static_cast<unsigned>(action.protection) | unsigned{action.flag} << 8;
        if (action.text_id == "action_take_flight") {
            EXPECT_EQ(word, 257u);
        } else {
            EXPECT_EQ(action.flag, 0) << action.text_id;
        }
    }
}

TEST(ActionRegistry, FindsByIdNotByPosition) {
    // 0 and 96 are the ids just outside the range, and UINT32_MAX is the largest an id can hold.
    EXPECT_FALSE(find(0));
    EXPECT_FALSE(find(96));
    EXPECT_FALSE(find(UINT32_MAX));
    // These ids sit away from their matching positions: id 80 is at position 37 and id 88 at 38,
    // so a lookup that used the id as an index would return other rows.
    ASSERT_TRUE(find(80));
    EXPECT_EQ(find(80)->text_id, "action_character_delete");
    EXPECT_EQ(find(88)->text_id, "action_wake");
    EXPECT_EQ(find(36)->text_id, "action_character_select");
    // An empty result does not equal a row, so this also shows that every registered id is found
    // and leads back to its own row.
    for (const Action& action : registry()) EXPECT_EQ(find(action.id), action);
}

// Ties the named id constants to the table, so renumbering either side alone fails. All six must
// also be in the kPlay class.
TEST(ActionRegistry, MacroFormIdsNameTheirActions) {
    struct Case {
        std::uint32_t id;
        std::string_view text_id;
    };
    const Case cases[] = {
        {kUse, "action_use"},           {kChatSay, "action_chat_say"},
        {kMount, "action_mount"},       {kTakeFlight, "action_take_flight"},
        {kCombatAttack, "action_combat_attack"}, {kCombatAbility, "action_combat_ability"},
    };
    for (const Case& c : cases) {
        // Fatal, because the next lines dereference the result.
        ASSERT_TRUE(find(c.id)) << c.id;
        EXPECT_EQ(find(c.id)->text_id, c.text_id);
        EXPECT_EQ(find(c.id)->protection, Protection::kPlay);
    }
}

}  // namespace
}  // namespace qm_core::actions
