// The local world's play service: each request answered with the whole play
// state after it, refusals that change nothing, and the item rules the
// panels rely on (versions, places, stacks, equipment slots).
#include "../src/world_play.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace qm_local_service::world_play {
namespace {

namespace action = play::action;
using qm_formats::items::ItemDef;
using qm_formats::items::ItemTable;

constexpr std::int64_t kEntity = 1'000'000;
constexpr std::int64_t kSecond = 1'000'001;

ItemTable sample_items() {
    ItemTable t;
    ItemDef bread;
    bread.code = 1;
    bread.value_a = 10;  // stacks of 10
    bread.value_c = 1;
    ItemDef rope = bread;
    rope.code = 2;
    rope.value_a = 1;
    ItemDef hat = bread;
    hat.code = 13;
    hat.value_a = 1;
    hat.item_class = 3;
    hat.slot = 1;
    t.items = {bread, rope, hat};
    return t;
}

play::PlayRequest request(play::PlayAction what, std::uint32_t press = 7) {
    play::PlayRequest r;
    r.press = press;
    r.action = std::move(what);
    return r;
}

const play::Item& item(const play::PlayEvent& e, std::int64_t id) {
    for (const auto& i : e.items) {
        if (i.id == id) return i;
    }
    throw std::runtime_error("no item " + std::to_string(id));
}

class WorldPlay : public ::testing::Test {
protected:
    Player player = starting_player(kEntity, "Tamsin", kSecond);
    ItemTable items = sample_items();

    play::PlayEvent ask(play::PlayAction what) {
        auto answered = answer(player, request(std::move(what)), items);
        EXPECT_TRUE(answered.has_value());
        return answered.value_or(play::PlayEvent{});
    }
};

TEST_F(WorldPlay, TheListAnswersWithTheCharacterInTheWorldAndTheSecondSlot) {
    const play::PlayEvent e = ask({action::List{}});
    EXPECT_EQ(e.press, 7u);
    EXPECT_EQ(e.error, 0u);
    ASSERT_TRUE(e.character);
    EXPECT_EQ(e.character->id, kEntity);
    EXPECT_EQ(e.character->name, "Tamsin");
    ASSERT_EQ(e.characters.size(), 2u);
    EXPECT_EQ(e.characters[1].id, kSecond);
    EXPECT_EQ(e.coin, 12'345);
    // Bread x6 and rope in the backpack, the hat worn on the head.
    ASSERT_EQ(e.items.size(), 3u);
    EXPECT_EQ(item(e, 1).quantity, 6);
    EXPECT_EQ(item(e, 3).place, (play::Place{6, 1}));
}

TEST_F(WorldPlay, ChatAndCombatAreNotThePlayServicesToAnswer) {
    EXPECT_FALSE(answer(player, request({action::Say{"hello"}}), items));
    EXPECT_FALSE(answer(player, request({action::Attack{true}}), items));
}

TEST_F(WorldPlay, AMoveToAFreeSlotMovesTheItemAndRaisesItsVersion) {
    const play::PlayEvent e = ask({action::Move{1, 1, {0, 4}}});
    EXPECT_EQ(e.error, 0u);
    EXPECT_EQ(item(e, 1).place, (play::Place{0, 4}));
    EXPECT_EQ(item(e, 1).version, 2);
}

TEST_F(WorldPlay, AMoveOntoATakenSlotTradesPlaces) {
    const play::PlayEvent e = ask({action::Move{1, 1, {0, 1}}});
    EXPECT_EQ(e.error, 0u);
    EXPECT_EQ(item(e, 1).place, (play::Place{0, 1}));
    EXPECT_EQ(item(e, 2).place, (play::Place{0, 0}));
}

TEST_F(WorldPlay, SplitAndMergeKeepTheCountAndTheStackLimit) {
    play::PlayEvent e = ask({action::Split{1, 1, 2, {0, 3}}});
    ASSERT_EQ(e.error, 0u);
    ASSERT_EQ(e.items.size(), 4u);
    const play::Item part = e.items.back();
    EXPECT_EQ(part.quantity, 2);
    EXPECT_EQ(part.place, (play::Place{0, 3}));
    EXPECT_EQ(item(e, 1).quantity, 4);

    e = ask({action::Merge{part.id, part.version, 1, item(e, 1).version}});
    ASSERT_EQ(e.error, 0u);
    EXPECT_EQ(item(e, 1).quantity, 6);
    EXPECT_EQ(e.items.size(), 3u);  // the emptied part is gone
}

TEST_F(WorldPlay, RefusedItemRequestsChangeNothing) {
    struct Case {
        const char* what;
        play::PlayAction action;
    };
    const Case cases[] = {
        {"a version the item no longer has", {action::Move{1, 5, {0, 4}}}},
        {"an item that does not exist", {action::Move{99, 1, {0, 4}}}},
        {"a backpack slot past its six", {action::Move{1, 1, {0, 6}}}},
        {"a negative slot", {action::Move{1, 1, {0, -1}}}},
        {"the bank while it is closed", {action::Move{1, 1, {7, 0}}}},
        {"bread on the head", {action::Equip{1, 1, {6, 1}}}},
        {"a hat on the back", {action::Move{3, 1, {6, 0}}}},
        {"a split of the whole stack", {action::Split{1, 1, 6, {0, 4}}}},
        {"a split of nothing", {action::Split{1, 1, 0, {0, 4}}}},
        {"a split onto a taken slot", {action::Split{1, 1, 2, {0, 1}}}},
        {"a merge of two kinds", {action::Merge{1, 1, 2, 1}}},
        {"a merge onto itself", {action::Merge{1, 1, 1, 1}}},
        {"a swap that puts rope on the head", {action::Swap{3, 1, 2, 1}}},
        {"an unequip of a carried item", {action::Unequip{1, 1, {0, 4}}}},
    };
    const Player before = player;
    for (const Case& c : cases) {
        const play::PlayEvent e = ask(c.action);
        EXPECT_NE(e.error, 0u) << c.what;
        EXPECT_EQ(e.items, before.items) << c.what;
    }
}

TEST_F(WorldPlay, LoggingOutShowsTheListAndSelectingComesBack) {
    play::PlayEvent e = ask({action::Logout{}});
    EXPECT_EQ(e.error, 0u);
    EXPECT_FALSE(e.character);
    EXPECT_EQ(e.characters.size(), 2u);
    EXPECT_TRUE(e.items.empty());

    // Only the welcomed character has a body here.
    e = ask({action::Select{kSecond}});
    EXPECT_EQ(e.error, kNotAvailable);
    EXPECT_FALSE(e.character);

    e = ask({action::Select{kEntity}});
    EXPECT_EQ(e.error, 0u);
    ASSERT_TRUE(e.character);
    EXPECT_EQ(e.character->id, kEntity);
    EXPECT_EQ(e.items.size(), 3u);
}

TEST_F(WorldPlay, NewCharactersFollowTheNameRules) {
    EXPECT_EQ(ask({action::Create{"Nell", 1, 1, 1, 0, 0}}).error, kNotAvailable);  // in the world
    ask({action::Logout{}});
    struct Case {
        std::string name;
        std::uint32_t error;
    };
    const Case cases[] = {{"N", kBadName},           {"Nell4", kBadName},         {"Nell Ash", kBadName},
                          {"Abcdefghijklmnopq", kBadName}, {"wren", kNameTaken}, {"Nell", 0}};
    for (const Case& c : cases) EXPECT_EQ(ask({action::Create{c.name, 1, 1, 1, 0, 0}}).error, c.error) << c.name;
    const play::PlayEvent e = ask({action::List{}});
    ASSERT_EQ(e.characters.size(), 3u);
    EXPECT_EQ(e.characters[2].name, "Nell");
    EXPECT_EQ(e.characters[2].id, kSecond + 1);
}

TEST_F(WorldPlay, DeletingRemovesTheCharacterButNeverTheWelcomedOne) {
    ask({action::Logout{}});
    EXPECT_EQ(ask({action::DeleteCheck{kEntity}}).error, kAlreadyInWorld);
    EXPECT_EQ(ask({action::Delete{kEntity}}).error, kAlreadyInWorld);
    EXPECT_EQ(ask({action::DeleteCheck{42}}).error, kNotAvailable);
    EXPECT_EQ(ask({action::DeleteCheck{kSecond}}).error, 0u);
    EXPECT_EQ(ask({action::List{}}).characters.size(), 2u);  // a check deletes nothing
    const play::PlayEvent e = ask({action::Delete{kSecond}});
    EXPECT_EQ(e.error, 0u);
    ASSERT_EQ(e.characters.size(), 1u);
    EXPECT_EQ(e.characters[0].id, kEntity);
}

// The second character's ring and lamp oil, numbered after the player's
// three things.
constexpr std::int64_t kRing = 4;
constexpr std::int64_t kOil = 5;

bool carries(const play::PlayEvent& e, std::int64_t id) {
    return std::ranges::find(e.items, id, &play::Item::id) != e.items.end();
}

TEST_F(WorldPlay, ATradeWithTheSecondCharacterSwapsTheOfferForTheirStackOnceConfirmed) {
    play::PlayEvent e = ask({action::OfferTrade{kSecond, {1}}});
    ASSERT_EQ(e.error, 0u);
    ASSERT_TRUE(e.trade);
    EXPECT_EQ(e.trade->peer, kSecond);
    EXPECT_EQ(e.trade->offered, std::vector<std::int64_t>{1});
    ASSERT_EQ(e.trade->incoming.size(), 1u);
    EXPECT_EQ(e.trade->incoming[0].id, kRing);
    EXPECT_EQ(e.trade->incoming[0].kind, 12u);
    EXPECT_FALSE(e.trade->confirmed);
    // The partner does not act before the player has confirmed.
    EXPECT_FALSE(settle_trade(player));

    e = ask({action::ConfirmTrade{}});
    ASSERT_EQ(e.error, 0u);
    ASSERT_TRUE(e.trade);
    EXPECT_TRUE(e.trade->confirmed);
    EXPECT_TRUE(carries(e, 1)) << "nothing moves before the partner agrees";

    EXPECT_EQ(settle_trade(player), 0u);
    EXPECT_FALSE(settle_trade(player)) << "a settled trade is told once";
    e = state_event(player, 0, 0);
    EXPECT_FALSE(e.trade);
    EXPECT_FALSE(carries(e, 1));
    // The ring lands in the slot the bread left, a version on.
    EXPECT_EQ(item(e, kRing).place, (play::Place{0, 0}));
    EXPECT_EQ(item(e, kRing).version, 2);

    // The partner now offers what is left first in hand, and a cancelled
    // trade moves nothing.
    e = ask({action::OfferTrade{kSecond, {2}}});
    ASSERT_TRUE(e.trade);
    ASSERT_EQ(e.trade->incoming.size(), 1u);
    EXPECT_EQ(e.trade->incoming[0].id, kOil);
    const std::vector<play::Item> held = e.items;
    e = ask({action::CancelTrade{}});
    EXPECT_EQ(e.error, 0u);
    EXPECT_FALSE(e.trade);
    EXPECT_EQ(e.items, held);
    EXPECT_FALSE(settle_trade(player));
    // The bread given is the partner's to offer back.
    e = ask({action::OfferTrade{kSecond, {}}});
    ASSERT_TRUE(e.trade);
    ASSERT_EQ(e.trade->incoming.size(), 1u);
    EXPECT_EQ(e.trade->incoming[0].id, kOil);
}

TEST_F(WorldPlay, RefusedTradeRequestsOpenNothing) {
    struct Case {
        const char* what;
        play::PlayAction action;
        std::uint32_t error;
    };
    const Case cases[] = {
        {"a trade with oneself", {action::OfferTrade{kEntity, {1}}}, kNotAvailable},
        {"a trade with a stranger", {action::OfferTrade{42, {1}}}, kNotAvailable},
        {"a worn item offered", {action::OfferTrade{kSecond, {3}}}, kCannotGoThere},
        {"an item the player lacks", {action::OfferTrade{kSecond, {kRing}}}, kCannotGoThere},
        {"a confirm with no trade", {action::ConfirmTrade{}}, kNotAvailable},
        {"a cancel with no trade", {action::CancelTrade{}}, kNotAvailable},
    };
    for (const Case& c : cases) {
        const play::PlayEvent e = ask(c.action);
        EXPECT_EQ(e.error, c.error) << c.what;
        EXPECT_FALSE(e.trade) << c.what;
    }
    // Logging out walks away from a trade.
    ASSERT_TRUE(ask({action::OfferTrade{kSecond, {1}}}).trade);
    ask({action::Logout{}});
    ask({action::Select{kEntity}});
    EXPECT_FALSE(ask({action::List{}}).trade);
}

TEST_F(WorldPlay, AConfirmedTradeFallsThroughWhenTheOfferIsGoneOrTheBackpackIsFull) {
    // The bread destroyed after it was offered.
    ask({action::OfferTrade{kSecond, {1}}});
    ask({action::Destroy{1, 1}});
    ask({action::ConfirmTrade{}});
    EXPECT_EQ(settle_trade(player), kNotAvailable);
    play::PlayEvent e = state_event(player, 0, 0);
    EXPECT_FALSE(e.trade);
    EXPECT_FALSE(carries(e, kRing));

    // Rope and five loaves fill the six slots; nothing offered frees one.
    for (std::int16_t slot : {0, 2, 3, 4, 5}) player.items.push_back({100 + slot, 1, 1, 1, {0, slot}});
    const std::vector<play::Item> full = player.items;
    ask({action::OfferTrade{kSecond, {}}});
    ask({action::ConfirmTrade{}});
    EXPECT_EQ(settle_trade(player), kNoFreeSlot);
    EXPECT_EQ(player.items, full);
    // The ring stayed with the partner, offered again.
    e = ask({action::OfferTrade{kSecond, {}}});
    ASSERT_TRUE(e.trade);
    ASSERT_EQ(e.trade->incoming.size(), 1u);
    EXPECT_EQ(e.trade->incoming[0].id, kRing);
}

// A dive of a few seconds at 30 ticks a second: what the client hears of
// the breath, tick by tick.
struct Heard {
    std::optional<play::Breath> report;
    bool told = false;
};
Heard tick(Lungs& lungs, bool under) {
    const bool told = breathe(lungs, under, 1.0 / 30);
    return {lungs.report, told};
}

TEST(WorldBreath, ADiveIsToldAtOnceThenEverySecondUntilTheBreathIsFullAgain) {
    Lungs lungs;
    // Above water with full breath: nothing to tell, no report.
    EXPECT_FALSE(tick(lungs, false).told);
    EXPECT_FALSE(lungs.report);

    // The head goes under: told at once, under water, nearly full.
    Heard dive = tick(lungs, true);
    ASSERT_TRUE(dive.told && dive.report);
    EXPECT_TRUE(dive.report->under);
    EXPECT_EQ(dive.report->full, kFullBreath);
    EXPECT_EQ(dive.report->refill, kBreathRefill);
    EXPECT_EQ(dive.report->left, kFullBreath);  // a thirtieth of a second is a third of a tenth
    // Then once a second: a second's ticks (and one for the rounding) tell it once more.
    int told = 0;
    for (int i = 0; i < 31; ++i) told += tick(lungs, true).told ? 1 : 0;
    EXPECT_EQ(told, 1);
    ASSERT_TRUE(lungs.report);
    EXPECT_NEAR(lungs.report->left, kFullBreath - 10, 1);

    // Run out: told the moment it is empty, and it stays at 0.
    bool emptied = false;
    for (int i = 0; i < 30 * 30 && !emptied; ++i) {
        const Heard h = tick(lungs, true);
        emptied = h.told && h.report && h.report->left == 0;
    }
    EXPECT_TRUE(emptied);
    EXPECT_EQ(lungs.left, 0);

    // Surfacing is told at once; the breath comes back 10 s a second and,
    // once full, the report goes with one last word.
    Heard up = tick(lungs, false);
    ASSERT_TRUE(up.told && up.report);
    EXPECT_FALSE(up.report->under);
    int ticks = 1;
    bool cleared = false;
    while (ticks < 200 && !cleared) {
        const Heard h = tick(lungs, false);
        ++ticks;
        cleared = h.told && !h.report;
    }
    EXPECT_TRUE(cleared);
    EXPECT_NEAR(ticks, 90, 2) << "30 s of breath at 10 s a second is 3 s of ticks";
    EXPECT_FALSE(tick(lungs, false).told);
}

TEST(WorldBreath, ThePlayStateCarriesTheBreathOfTheCharacterInTheWorld) {
    Player player = starting_player(kEntity, "Tamsin", kSecond);
    EXPECT_FALSE(state_event(player, 1, 0).breath);
    (void)breathe(player.lungs, true, 0.5);
    const play::PlayEvent under = state_event(player, 2, 0);
    ASSERT_TRUE(under.breath);
    EXPECT_EQ(under.breath->left, kFullBreath - 5);
    EXPECT_TRUE(under.breath->under);
    // At the list no character breathes.
    player.in_world.reset();
    EXPECT_FALSE(state_event(player, 3, 0).breath);
}

}  // namespace
}  // namespace qm_local_service::world_play
