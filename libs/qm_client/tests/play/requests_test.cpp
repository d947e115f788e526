/*
 * Checks which requests the panel queues, first as it starts and then when the player uses or
 * drops items. An in_world event fills the panel with the hero's items, use_item and drop_item
 * choose an action from where those items lie, and the outcome is read back from the request
 * queue. Places are a container and a slot: 0 is the backpack, 5 holds bags, 6 is worn equipment
 * and 7 is the bank.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace qm_client::play {
namespace {

using namespace testing;

// A new panel has already queued its list request, and press 1 waits in pending_lists. The next
// push takes press 2 and keeps its second argument, 7, as after.
TEST(PlayRequests, FirstRequestIsTheCharacterListNumberedOne) {
    Panel p;
    ASSERT_EQ(p->requests.size(), 1u);
    const auto& first = p->requests.front();
    EXPECT_EQ(first.press, 1u);
    EXPECT_EQ(first.after, 0u);
    EXPECT_EQ(first.source, 0u);
    EXPECT_FALSE(first.macro_id);
    EXPECT_TRUE(std::holds_alternative<wire::action::List>(first.action.value));
    EXPECT_EQ(p->pending_lists, std::vector<std::uint32_t>{1});
    EXPECT_TRUE(p->sheet_open);
    EXPECT_EQ(p->sheet.kind, Sheet::Kind::Characters);
    p->push_request({wire::action::Logout{}}, 7);
    EXPECT_EQ(p->requests.back().press, 2u);
    EXPECT_EQ(p->requests.back().after, 7u);
}

}  // namespace
}  // namespace qm_client::play

namespace qm_client::play {
namespace {

using namespace testing;

struct InWorld : ::testing::Test {
    Panel p;
    wire::Character hero = character(5, "Ada");

    // Can be called several times in one test, since the new items replace the old ones. The queue
    // is cleared after apply, so the panel's own list request is gone too and a test counts only
    // what its later calls add.
    void with_items(std::vector<wire::Item> items, bool bank = false) {
        auto e = in_world(2, hero, std::move(items));
        e.bank_open = bank;
        p->apply(std::move(e));
        p->requests.clear();
    }
};

// A bag in slot s of container 5 opens container s + 1, so the sack in slot 2 gives container 3
// its ten slots. Containers out of range, such as -1 and 13, count 0 slots.
TEST_F(InWorld, BagsGiveTheirContainersSlots) {
    with_items({item(1, kSack, 1, 5, 2)});
    EXPECT_EQ(p->container_slots(3), 10);
    EXPECT_EQ(p->container_slots(5), 4);
    EXPECT_EQ(p->container_slots(1), 0);
    with_items({});
    EXPECT_EQ(p->container_slots(3), 0);
    EXPECT_EQ(p->container_slots(5), 0);
    EXPECT_EQ(p->container_slots(0), 6);
    EXPECT_EQ(p->container_slots(7), 28);
    EXPECT_EQ(p->container_slots(-1), 0);
    EXPECT_EQ(p->container_slots(13), 0);
}

TEST_F(InWorld, FreeSlotWithNoItemsIsTheFirstOfTheOrder) {
    with_items({});
    EXPECT_EQ(p->free_slot(false), (wire::Place{0, 0}));
    EXPECT_EQ(p->free_slot(true), (wire::Place{7, 0}));
    std::vector<wire::Item> full;
    for (std::int16_t s = 0; s < 6; ++s) full.push_back(item(10 + s, kRope, 1, 0, s));
    with_items(full);
    EXPECT_FALSE(p->free_slot(false));
    // Ropes fill all six backpack slots, so only the sack helps: in slot 0 of container 5 it opens
    // container 1, whose first slot becomes the free one.
    full.push_back(item(30, kSack, 1, 5, 0));
    with_items(full);
    EXPECT_EQ(p->free_slot(false), (wire::Place{1, 0}));
}

TEST_F(InWorld, UnequippingIntoFullBagsIsRefusedWithTheNotice) {
    std::vector<wire::Item> items;
    for (std::int16_t s = 0; s < 6; ++s) items.push_back(item(10 + s, kRope, 1, 0, s));
    items.push_back(item(20, kHat, 1, 6, 1));
    with_items(items);
    p->held_item = 20;
    // Taking off the worn hat needs a carried place and none is left, so the call sets the error,
    // queues nothing and still lets go of the held item.
    p->use_item(*p->item_by_id(20), 0);
    EXPECT_TRUE(p->requests.empty());
    EXPECT_EQ(p->play_state.error, 61033u);
    EXPECT_FALSE(p->held_item);
}

TEST_F(InWorld, UsingAnItemEquipsMovesOrUnequips) {
    with_items({item(1, kHat, 1, 0, 2), item(2, kBread, 3, 0, 0), item(3, kRope, 1, 7, 4)}, true);
    // The bank is open: a carried item goes to the first free bank place.
    p->use_item(*p->item_by_id(1), 9);
    const auto* move = last_action<wire::action::Move>(*p);
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->to, (wire::Place{7, 0}));
    EXPECT_EQ(p->requests.back().after, 9u);
    // A banked item comes back to the carried order.
    p->use_item(*p->item_by_id(3), 0);
    // Looked up again because the earlier pointer belongs to the hat's move. Bread holds slot 0
    // and the hat slot 2, which leaves slot 1 for the rope.
    move = last_action<wire::action::Move>(*p);
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(move->to, (wire::Place{0, 1}));
    // With the bank closed the hat is equipped on its slot.
    with_items({item(1, kHat, 1, 0, 2)});
    p->use_item(*p->item_by_id(1), 0);
    const auto* equip = last_action<wire::action::Equip>(*p);
    ASSERT_NE(equip, nullptr);
    EXPECT_EQ(equip->to, (wire::Place{6, 1}));
    // Bread has no slot: nothing.
    with_items({item(2, kBread, 3, 0, 0)});
    p->use_item(*p->item_by_id(2), 0);
    EXPECT_TRUE(p->requests.empty());
}

TEST_F(InWorld, DroppingChoosesTheAction) {
    struct Case {
        const char* label;
        std::int64_t dragged;
        std::uint16_t container;
        std::uint16_t slot;
        std::size_t variant;  // index in PlayAction
    };
    // The numbers follow the order of the alternatives in PlayAction, so inserting one before
    // these shifts them.
    const std::vector<Case> cases = {
        {"onto an empty place", 1, 0, 5, 13},          // Move
        {"bread onto bread", 1, 0, 1, 12},             // Merge
        {"bread onto rope", 1, 0, 2, 14},              // Swap
        {"rope onto rope", 3, 0, 4, 14},               // Swap: rope does not stack
        {"onto a taken equipped slot", 1, 6, 1, 15},   // Equip
        {"the hat off onto the backpack", 5, 0, 5, 16},  // Unequip
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        with_items({item(1, kBread, 3, 0, 0), item(2, kBread, 5, 0, 1), item(3, kRope, 1, 0, 2), item(4, kRope, 1, 0, 4),
                    item(5, kHat, 1, 6, 1)});
        p->held_item = c.dragged;
        p->drop_item(*p->item_by_id(c.dragged), c.container, c.slot, 0);
        ASSERT_EQ(p->requests.size(), 1u);
        EXPECT_EQ(p->requests.back().action.value.index(), c.variant);
        EXPECT_FALSE(p->held_item);
    }
    with_items({item(1, kBread, 3, 0, 0), item(2, kBread, 5, 0, 1)});
    p->drop_item(*p->item_by_id(1), 0, 1, 0);
    const auto* merge = last_action<wire::action::Merge>(*p);
    ASSERT_NE(merge, nullptr);
    EXPECT_EQ(merge->target, 2);
    EXPECT_EQ(merge->target_version, 1);
    p->requests.clear();
    // Dropping an item on the place it already has queues nothing.
    p->drop_item(*p->item_by_id(1), 0, 0, 0);
    EXPECT_TRUE(p->requests.empty());
}

}  // namespace
}  // namespace qm_client::play
