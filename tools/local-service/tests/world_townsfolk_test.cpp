// The local world's townsfolk: the quest giver's offer, its taking and its
// turning in; the shop's buys, sales and buy-backs with the refusals that
// change nothing; and the conversation rules (numbering, reach, stale picks).
#include "../src/world_townsfolk.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace qm_local_service::world_townsfolk {
namespace {

namespace service = play::service;
using qm_formats::items::ItemDef;
using qm_formats::items::ItemTable;

constexpr std::int64_t kEntity = 1'000'000;
constexpr std::uint64_t kFerryman = 500;
constexpr std::uint64_t kMiller = 501;

// Codes 1, 2, 3 and 13 are the ones the tests deal in, while 999 is left out on purpose. Code 13
// is in the table yet the shop refuses to sell it, so being known and being for sale are tested
// apart.
ItemTable sample_items() {
    ItemTable t;
    for (std::uint16_t code : {1, 2, 3, 13}) {
        ItemDef d;
        d.code = code;
        d.value_a = 10;
        d.value_c = 1;
        t.items.push_back(d);
    }
    return t;
}

// The default of 4 is near enough to talk and trade. The tests pass 30 or 40 when the resident has
// to be out of reach.
ResidentView ferryman(float d2 = 4) { return {kFerryman, kQuestGiver, d2}; }
ResidentView miller(float d2 = 4) { return {kMiller, kShopkeeper, d2}; }

// A greeting opens a conversation numbered by its own press, so the press is written twice:
// greet(3, ...) starts conversation 3.
play::TownsfolkRequest greet(std::uint32_t press, std::uint64_t resident) {
    return {press, 0, 1, press, {play::TownsfolkAction::Greet{resident}}};
}
// The conversation is the press of the greeting and the reply is the press that the resident last
// answered. After greeting 3 and a typed line with press 5, a valid pick is pick(6, 3, 5, index).
play::TownsfolkRequest pick(std::uint32_t press, std::uint32_t conversation, std::uint32_t reply, std::uint8_t index) {
    return {press, 0, 1, conversation, {play::TownsfolkAction::QuickPick{reply, index}}};
}

// Works only on an event in the Reply state whose picks are literal texts. For a Closed event
// std::get throws, which fails the test that asked.
std::vector<std::string> picks(const play::TownsfolkEvent& e) {
    std::vector<std::string> out;
    for (const auto& p : std::get<play::TownsfolkState::Reply>(e.state.value).quick_picks) {
        out.push_back(std::get<play::TownsfolkText::Text>(p.value).text);
    }
    return out;
}
std::string words(const play::TownsfolkEvent& e) {
    return std::get<play::TownsfolkText::Text>(std::get<play::TownsfolkState::Reply>(e.state.value).reply.value).text;
}

// Adds up every stack of the kind in container 0 and leaves out items placed in other containers.
std::int64_t carried(const world_play::Player& p, std::uint32_t kind) {
    std::int64_t n = 0;
    for (const auto& i : p.items) {
        if (i.kind == kind && i.place.container == 0) n += i.quantity;
    }
    return n;
}

// GoogleTest builds a new fixture for each test, so player and visitor start afresh there. Within
// one test they carry over from call to call, which makes the order of greetings, picks and trades
// part of what is tested.
class Townsfolk : public ::testing::Test {
protected:
    // The tests count on what this player starts with: six of kind 1, one rope of kind 2 and a hat
    // of kind 13.
    world_play::Player player = world_play::starting_player(kEntity, "Tamsin", kEntity + 1);
    Visitor visitor;
    ItemTable items = sample_items();

    // For requests that must be answered. A missing event is recorded as a failure, and an empty
    // event is returned so that the test can go on.
    play::TownsfolkEvent said(const play::TownsfolkRequest& r, const ResidentView& who) {
        auto out = converse(visitor, player, r, who);
        EXPECT_TRUE(out.event.has_value()) << out.line;
        return out.event.value_or(play::TownsfolkEvent{});
    }
    Traded traded(service::VendorBuy buy) { return ask({9, {buy}}); }
    // An empty result from trade means the action was not one for the shop. A refusal is still a
    // result, with its reason in reply.error, so the expectation here holds for refused trades
    // too.
    Traded ask(play::ServiceRequest r, const ResidentView& who = miller()) {
        auto out = trade(visitor, player, r, who, items);
        EXPECT_TRUE(out.has_value());
        return out.value_or(Traded{});
    }
};

TEST_F(Townsfolk, TheQuestIsOfferedTakenAndTurnedInForCoin) {
    const auto offer = said(greet(1, kFerryman), ferryman());
    EXPECT_EQ(offer.press, 1u);
    EXPECT_EQ(offer.conversation, 1u);
    EXPECT_EQ(offer.resident, kFerryman);
    EXPECT_GT(offer.input_max_characters, 0u);
    EXPECT_EQ(picks(offer), (std::vector<std::string>{"I'll bring you a rope.", "Not today."}));

    const auto taken = said(pick(2, 1, 1, 0), ferryman());
    EXPECT_NE(words(taken).find("Quest taken: Rope for the Ferry"), std::string::npos);
    EXPECT_TRUE(visitor.quest_taken);

    // The player starts with a coil of rope: the next talk offers the turn-in.
    const std::int64_t coin = player.coin;
    // The turn-in is offered only because the rope is already carried, so the test stops here if
    // the starting items ever change.
    ASSERT_EQ(carried(player, kQuestItem), 1);
    const auto asked = said(greet(3, kFerryman), ferryman());
    ASSERT_EQ(picks(asked).front(), "Here is your rope.");
    // Calls converse directly, because said() hands back only the event and would drop
    // play_changed.
    auto done = converse(visitor, player, pick(4, 3, 3, 0), ferryman());
    ASSERT_TRUE(done.event);
    EXPECT_TRUE(done.play_changed);
    EXPECT_EQ(carried(player, kQuestItem), 0);
    EXPECT_EQ(player.coin, coin + kQuestReward);
    // The state message built from the player must show the reward as well, not just the player's
    // own record.
    EXPECT_EQ(world_play::state_event(player, 0, 0).coin, coin + kQuestReward);

    // Turning in again gives nothing more.
    EXPECT_EQ(picks(said(greet(5, kFerryman), ferryman())), (std::vector<std::string>{"Goodbye."}));
    EXPECT_EQ(player.coin, coin + kQuestReward);
}

TEST_F(Townsfolk, ConversationRulesRefuseWhatDoesNotBelong) {
    // Too far to be heard: closed at once with the notice to move closer.
    const auto far = said(greet(1, kFerryman), ferryman(30));
    EXPECT_TRUE(std::holds_alternative<play::TownsfolkState::Closed>(far.state.value));
    // The error number tells this closing from an ordinary goodbye, which carries 0.
    EXPECT_EQ(far.error, 61032u);
    EXPECT_FALSE(visitor.talk);
    // A greeting whose conversation is not its own press is not answered.
    play::TownsfolkRequest odd = greet(2, kFerryman);
    odd.conversation = 1;
    EXPECT_FALSE(converse(visitor, player, odd, ferryman()).event);

    (void)said(greet(3, kFerryman), ferryman());
    // A pick of another conversation, of an older reply or past the offered
    // picks is not answered and takes nothing.
    EXPECT_FALSE(converse(visitor, player, pick(4, 9, 3, 0), ferryman()).event);
    // Conversation 3 is the right one, but its current reply is 3, so a pick naming reply 2 is
    // stale.
    EXPECT_FALSE(converse(visitor, player, pick(4, 3, 2, 0), ferryman()).event);
    // The offer has two picks, 0 and 1, which makes 2 the first index past the end.
    EXPECT_FALSE(converse(visitor, player, pick(4, 3, 3, 2), ferryman()).event);
    EXPECT_FALSE(visitor.quest_taken);
    // A typed line is answered with the same offer.
    const auto heard = said({5, 0, 1, 3, {play::TownsfolkAction::Line{"hello"}}}, ferryman());
    // The answer to the line becomes reply 5, the number the next pick has to name.
    EXPECT_EQ(picks(heard).size(), 2u);
    // Walking away ends it with the notice.
    const auto gone = said(pick(6, 3, 5, 0), ferryman(40));
    EXPECT_TRUE(std::holds_alternative<play::TownsfolkState::Closed>(gone.state.value));
    // The pick was otherwise valid and index 0 would have taken the quest, so distance has to be
    // settled before the pick takes effect.
    EXPECT_FALSE(visitor.quest_taken);
    // Goodbye closes it from the resident's side; Close from the player's gets no answer.
    (void)said(greet(7, kFerryman), ferryman());
    // Index 1 is "Not today.", since the quest was never taken in this test and the offer still
    // has its two picks.
    const auto bye = said(pick(8, 7, 7, 1), ferryman());
    EXPECT_TRUE(std::holds_alternative<play::TownsfolkState::Closed>(bye.state.value));
    EXPECT_EQ(bye.error, 0u);
    (void)said(greet(9, kMiller), miller());
    EXPECT_FALSE(converse(visitor, player, {10, 0, 1, 9, {play::TownsfolkAction::Close{}}}, miller()).event);
    // No event comes back for Close, yet the open talk must be dropped all the same.
    EXPECT_FALSE(visitor.talk);
}

TEST_F(Townsfolk, TheShopSellsBuysAndBuysBack) {
    const auto listed = ask({3, {service::VendorList{kMiller}}});
    ASSERT_TRUE(listed.reply.vendor);
    EXPECT_EQ(listed.reply.request, 3u);
    EXPECT_FALSE(listed.reply.error);
    EXPECT_EQ(listed.reply.vendor->resident, kMiller);
    // Looking at the list alters nothing in the player.
    EXPECT_FALSE(listed.play_changed);
    // The list is shown from afar; trading there is refused.
    EXPECT_TRUE(ask({4, {service::VendorList{kMiller}}}, miller(40)).reply.vendor);

    // Bread goes onto the stack of bread carried.
    const std::int64_t coin = player.coin;
    const auto bought = traded({kMiller, 1, 2});
    EXPECT_FALSE(bought.reply.error);
    EXPECT_TRUE(bought.play_changed);
    // Six were carried at the start, and the two bought make eight.
    EXPECT_EQ(carried(player, 1), 8);
    // Two at 25 each.
    EXPECT_EQ(player.coin, coin - 50);
    // Oil is new: it takes the first free slot.
    (void)traded({kMiller, 3, 1});
    EXPECT_EQ(carried(player, 3), 1);

    // Selling the rope pays for it and offers it back.
    const play::Item rope = *std::ranges::find(player.items, 2u, &play::Item::kind);
    // A sale names the item's id together with the version the player last saw. The rope was
    // copied beforehand, so it can still be named whatever the sale does to the list.
    const auto sold = ask({4, {service::VendorSell{kMiller, rope.id, rope.version, 1}}});
    ASSERT_TRUE(sold.reply.vendor);
    ASSERT_EQ(sold.reply.vendor->buyback.size(), 1u);
    EXPECT_EQ(carried(player, 2), 0);
    // Taken after the sale so that the last check measures the buy-back price of 20 alone.
    const std::int64_t after_sale = player.coin;
    const auto back = ask({5, {service::VendorBuyBack{kMiller, sold.reply.vendor->buyback[0].entry}}});
    EXPECT_FALSE(back.reply.error);
    EXPECT_TRUE(back.reply.vendor->buyback.empty());
    EXPECT_EQ(carried(player, 2), 1);
    EXPECT_EQ(player.coin, after_sale - 20);
}

TEST_F(Townsfolk, ShopRefusalsChangeNothing) {
    // These copies are made once, but the player is rebuilt for every case. That works because
    // starting_player gives the same ids and versions for the same arguments.
    const play::Item hat = *std::ranges::find(player.items, 13u, &play::Item::kind);
    const play::Item bread = *std::ranges::find(player.items, 1u, &play::Item::kind);
    // The coin is both the purse set before the request and the amount that must still be there
    // after it.
    struct Case {
        const char* what;
        play::ServiceRequest request;
        ResidentView who;
        std::int64_t coin;
        const char* error;
    };
    // Purses are chosen so that only one reason can apply. Eleven of code 1 would cost 275, well
    // within 12,345, so "range" comes from the count. With INT64_MAX the count must be refused
    // before it is multiplied by a price, as the product would overflow.
    const std::vector<Case> cases = {
        {"more than the purse holds", {1, {service::VendorBuy{kMiller, 2, 10}}}, miller(), 100, "insufficient"},
        {"none at all", {1, {service::VendorBuy{kMiller, 1, 0}}}, miller(), 12'345, "range"},
        {"past a stack", {1, {service::VendorBuy{kMiller, 1, 11}}}, miller(), 12'345, "range"},
        {"a huge count", {1, {service::VendorBuy{kMiller, 1, INT64_MAX}}}, miller(), INT64_MAX, "range"},
        {"a code it does not sell", {1, {service::VendorBuy{kMiller, 13, 1}}}, miller(), 12'345, "not_sold"},
        {"a code nobody knows", {1, {service::VendorBuy{kMiller, 999, 1}}}, miller(), 12'345, "not_sold"},
        {"from the quest giver", {1, {service::VendorBuy{kFerryman, 1, 1}}}, ferryman(), 12'345, "not_a_vendor"},
        {"from too far", {1, {service::VendorBuy{kMiller, 1, 1}}}, miller(40), 12'345, "range"},
        {"the worn hat", {1, {service::VendorSell{kMiller, hat.id, hat.version, 1}}}, miller(), 12'345, "bound"},
        {"a stale view", {1, {service::VendorSell{kMiller, bread.id, bread.version + 1, 1}}}, miller(), 12'345, "gone"},
        {"more than carried", {1, {service::VendorSell{kMiller, bread.id, bread.version, 7}}}, miller(), 12'345, "range"},
        {"an entry never sold", {1, {service::VendorBuyBack{kMiller, 42}}}, miller(), 12'345, "gone"},
    };
    for (const Case& c : cases) {
        // Only the player is reset. The visitor is shared by all cases, and entry 42 stays unknown
        // because no sale among them succeeds.
        player = world_play::starting_player(kEntity, "Tamsin", kEntity + 1);
        player.coin = c.coin;
        const auto before = player.items;
        const auto out = ask(c.request, c.who);
        EXPECT_EQ(out.reply.error.value_or(""), c.error) << c.what;
        EXPECT_FALSE(out.play_changed) << c.what;
        EXPECT_EQ(player.items, before) << c.what;
        EXPECT_EQ(player.coin, c.coin) << c.what;
    }
    // A full backpack takes nothing new.
    player = world_play::starting_player(kEntity, "Tamsin", kEntity + 1);
    // Puts stacks of 10 into slots 2 to 5. Code 3 has no stack to join, so it would need a free
    // slot and finds none.
    for (std::int16_t slot = 2; slot < 6; ++slot) {
        player.items.push_back({.id = 100 + slot, .kind = 2, .quantity = 10, .version = 1, .place = {0, slot}});
    }
    EXPECT_EQ(ask({1, {service::VendorBuy{kMiller, 3, 1}}}).reply.error.value_or(""), "no_room");
    // Other service actions are not the shop's.
    EXPECT_FALSE(trade(visitor, player, {1, {service::Inbox{}}}, miller(), items));
}

// The first argument of step says whether the resident is held, the second is the time passed.
// Only time that is neither held nor covered by busy() adds to walked().
TEST(ResidentHold, TheWalkStandsWhileHeldOrBusy) {
    Hold h;
    h.step(false, 0.5);
    EXPECT_DOUBLE_EQ(h.walked(), 0.5);
    h.step(true, 0.5);
    EXPECT_DOUBLE_EQ(h.walked(), 0.5);
    // One second of patience is used up by the next two steps of 0.5, so the walk stays at 0.5
    // until the third.
    h.busy(1.0);
    h.step(false, 0.5);
    h.step(false, 0.5);
    EXPECT_DOUBLE_EQ(h.walked(), 0.5);
    h.step(false, 0.5);  // the patience ran out
    EXPECT_DOUBLE_EQ(h.walked(), 1.0);
    // free() drops the ten seconds at once, so the very next step counts and brings the walk to
    // 1.5.
    h.busy(10);
    h.free();
    h.step(false, 0.5);
    EXPECT_DOUBLE_EQ(h.walked(), 1.5);
}

}  // namespace
}  // namespace qm_local_service::world_townsfolk
