// The boar of the local world: the requests that start a fight, the swings
// and blows while a player attacks it within reach, its answer laid on the
// ground, its fall and its return; and the lines as each receiver names the
// characters in them.
#include "../src/world_combat.hpp"

#include <gtest/gtest.h>

namespace qm_local_service::world_combat {
namespace {

namespace action = schema::play::action;
constexpr std::uint32_t kHz = 20;
constexpr std::uint64_t kPlayer = 1'000'000;

schema::play::PlayAction target(std::optional<std::uint64_t> entity) { return {action::Target{entity}}; }
schema::play::PlayAction attack(bool on) { return {action::Attack{on}}; }

struct Ticks {
    std::vector<Line> lines;
    bool went = false;
    bool came = false;
};

// Ticks from `first` to `last` with the fighters given.
Ticks run(Fight& fight, std::uint32_t first, std::uint32_t last, std::vector<Fighter> fighters) {
    Ticks out;
    for (std::uint32_t t = first; t <= last; ++t) {
        auto tick = fight.tick(t, fighters);
        out.went = out.went || tick.goes;
        out.came = out.came || tick.appears;
        for (Line& l : tick.lines) out.lines.push_back(std::move(l));
    }
    return out;
}

std::size_t count(const Ticks& r, std::uint8_t kind, std::uint64_t attacker) {
    return static_cast<std::size_t>(std::count_if(r.lines.begin(), r.lines.end(), [&](const Line& l) {
        return l.blow.kind == kind && l.attacker == attacker;
    }));
}

TEST(LocalFight, OnlyAnAttackOnTheBoarWithinReachMakesBlows) {
    const std::array<float, 3> boar{10, 0, 10};
    struct Case {
        const char* name;
        std::vector<schema::play::PlayAction> requests;
        std::array<float, 3> at;
        bool blows;
    };
    const Case cases[] = {
        {"targeted and attacking, beside it", {target(kBoarEntity), attack(true)}, {11, 0, 11}, true},
        {"attacking without a target", {attack(true)}, {11, 0, 11}, false},
        {"another target", {target(5), attack(true)}, {11, 0, 11}, false},
        {"the attack turned off", {target(kBoarEntity), attack(true), attack(false)}, {11, 0, 11}, false},
        {"out of reach", {target(kBoarEntity), attack(true)}, {14, 0, 10}, false},
    };
    for (const Case& c : cases) {
        Fight fight(16, boar, kHz);
        for (const auto& r : c.requests) EXPECT_TRUE(fight.request(kPlayer, r)) << c.name;
        const Ticks r = run(fight, 1, 40, {{kPlayer, c.at}});
        EXPECT_EQ(count(r, 0, kPlayer) > 0, c.blows) << c.name;
        EXPECT_EQ(count(r, 1, kPlayer) > 0, c.blows) << c.name;
    }
    Fight fight(16, boar, kHz);
    EXPECT_FALSE(fight.request(kPlayer, {action::Harvest{4}}));
}

TEST(LocalFight, SwingsLandAfterTheirWindUpUntilTheBoarFallsAndComesBack) {
    Fight fight(16, {10, 0, 10}, kHz);
    fight.request(kPlayer, target(kBoarEntity));
    fight.request(kPlayer, attack(true));
    const std::vector<Fighter> near = {{kPlayer, {11, 0, 10}}};

    // The first tick: the player's swing, the boar's area round the player.
    Ticks first = run(fight, 1, 1, near);
    ASSERT_EQ(first.lines.size(), 2u);
    EXPECT_EQ(first.lines[0].blow.kind, 0);
    EXPECT_EQ(first.lines[0].blow.bytes[0], 6);  // 0.3 s of wind-up
    EXPECT_EQ(first.lines[1].blow.kind, 10);
    EXPECT_EQ(first.lines[1].target, kPlayer);
    EXPECT_EQ(first.lines[1].blow.point[0], 11 * 64);
    // Its result six ticks later: 9 points.
    Ticks result = run(fight, 2, 7, near);
    ASSERT_EQ(count(result, 1, kPlayer), 1u);
    EXPECT_EQ(result.lines.back().blow.amount, 9);
    EXPECT_EQ(fight.hit_points(), kBoarHitPoints - 9);

    // Keeping at it: a miss among the hits, then the killing line once.
    const Ticks rest = run(fight, 8, 400, near);
    EXPECT_EQ(fight.figures().kills, 1u);
    EXPECT_EQ(count(rest, 3, kPlayer), 1u);
    EXPECT_GE(fight.figures().misses, 1u);
    EXPECT_GE(count(rest, 1, kBoarEntity), 1u);  // the boar struck back
    EXPECT_TRUE(rest.went);
    EXPECT_TRUE(rest.came);
    EXPECT_EQ(fight.hit_points(), kBoarHitPoints);
    // Nothing lands after the killing line until the boar is back.
    const auto kill = std::find_if(rest.lines.begin(), rest.lines.end(), [](const Line& l) { return l.blow.kind == 3; });
    ASSERT_NE(kill, rest.lines.end());
    EXPECT_TRUE(std::none_of(kill + 1, rest.lines.end(), [](const Line& l) { return l.blow.kind == 1; }));
}

TEST(LocalFight, EachReceiverNamesItselfByFormZeroAndOthersBySlot) {
    Line l;
    l.attacker = kPlayer;
    l.target = kBoarEntity;
    const auto slot_of = [](std::uint64_t e) -> std::optional<std::uint16_t> {
        if (e == kBoarEntity) return 16;
        if (e == kPlayer) return 3;
        return std::nullopt;
    };
    const auto own = for_receiver(l, kPlayer, slot_of);
    EXPECT_EQ(own.attacker.form, schema::Party::Form::kNone);
    EXPECT_EQ(own.target.form, schema::Party::Form::kSlot);
    EXPECT_EQ(own.target.slot, 16);
    const auto other = for_receiver(l, 42, slot_of);
    EXPECT_EQ(other.attacker.form, schema::Party::Form::kSlot);
    EXPECT_EQ(other.attacker.slot, 3);
    l.target = 555;  // no slot
    EXPECT_EQ(for_receiver(l, 42, slot_of).target.form, schema::Party::Form::kWithoutSlot);
}

}  // namespace
}  // namespace qm_local_service::world_combat
