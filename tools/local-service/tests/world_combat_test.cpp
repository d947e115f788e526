// The boar of the local world: the requests that start a fight, the swings
// and blows while a player attacks it within reach, its answer laid on the
// ground, its fall and its return; and the lines as each receiver names the
// characters in them; the abilities with their cooldowns and casts, and the
// combat record each player is sent.
#include "../src/world_combat.hpp"

#include <gtest/gtest.h>

#include <limits>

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

    // The first tick: the player's swing, the boar's area round the player
    // and its wind-up (its cast and guard).
    Ticks first = run(fight, 1, 1, near);
    ASSERT_EQ(first.lines.size(), 4u);
    EXPECT_EQ(first.lines[0].blow.kind, 0);
    EXPECT_EQ(first.lines[0].blow.bytes[0], 6);  // 0.3 s of wind-up
    EXPECT_EQ(first.lines[1].blow.kind, 10);
    EXPECT_EQ(first.lines[1].target, kPlayer);
    EXPECT_EQ(first.lines[1].blow.point[0], 11 * 64);
    EXPECT_EQ(first.lines[2].blow.kind, 7);
    EXPECT_EQ(first.lines[3].blow.kind, 4);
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

// Before its heavy blow the boar casts until its swing begins and guards
// itself for longer than the blow takes, each time it answers.
TEST(LocalFight, TheBoarCastsAndGuardsItselfBeforeEachHeavyBlow) {
    Fight fight(16, {10, 0, 10}, kHz);
    fight.request(kPlayer, target(kBoarEntity));
    fight.request(kPlayer, attack(true));
    const std::vector<Fighter> near = {{kPlayer, {11, 0, 10}}};
    std::vector<std::uint32_t> shapes, casts, guards, swings;
    // Three answers, 2.4 s apart, each with its swing.
    for (std::uint32_t t = 1; t <= 110; ++t) {
        for (const Line& l : fight.tick(t, near).lines) {
            if (l.attacker != kBoarEntity) continue;
            switch (l.blow.kind) {
                case 10: shapes.push_back(t); break;
                case 0: swings.push_back(t); break;
                case 7:
                    casts.push_back(t);
                    EXPECT_EQ(l.target, kPlayer);
                    EXPECT_EQ(l.blow.words[0], 10);  // until its swing, 0.5 s on
                    EXPECT_FALSE(l.blow.flags[0]);   // not a quick cast
                    break;
                case 4:
                    guards.push_back(t);
                    EXPECT_EQ(l.target, kBoarEntity);
                    EXPECT_EQ(l.blow.bytes[0], 8);   // a guard
                    EXPECT_EQ(l.blow.words[0], 60);  // 3 s, past the blow
                    EXPECT_EQ(l.blow.words[1], 1);
                    break;
                default: break;
            }
        }
    }
    ASSERT_EQ(shapes.size(), 3u);
    EXPECT_EQ(casts, shapes);
    EXPECT_EQ(guards, shapes);
    ASSERT_EQ(swings.size(), casts.size());
    for (std::size_t i = 0; i < casts.size(); ++i) EXPECT_EQ(swings[i], casts[i] + 10) << i;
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

std::vector<Line> lines_of(const Ticks& r, std::uint8_t kind) {
    std::vector<Line> out;
    for (const Line& l : r.lines) {
        if (l.blow.kind == kind) out.push_back(l);
    }
    return out;
}

TEST(LocalFight, AnAbilityIsRefusedWithoutTheBoarInReachOrWhileCooling) {
    const std::array<float, 3> boar{10, 0, 10};
    const std::array<float, 3> beside{11, 0, 10}, away{16, 0, 10}, far{40, 0, 10};
    struct Case {
        const char* name;
        bool targeted;
        std::uint8_t first;   // used at tick 10 from `at`
        std::uint8_t second;  // then at `then`
        std::uint32_t then;
        std::array<float, 3> at;
        std::uint32_t first_error;
        std::uint32_t second_error;
    };
    const Case cases[] = {
        {"no target", false, 0, 0, 200, beside, kTooFar, kTooFar},
        {"the strike out of its reach, the flare within its own", true, 0, 1, 11, away, kTooFar, 0},
        {"the flare out of its reach", true, 1, 1, 11, far, kTooFar, kTooFar},
        {"no such ability", true, 2, 0, 11, beside, kNotAvailable, 0},
        {"the strike again while it cools", true, 0, 0, 10 + 20 * 5, beside, 0, kNotReady},
        {"the strike again once it is ready", true, 0, 0, 10 + 20 * 6, beside, 0, 0},
        {"another ability within the global cooldown", true, 0, 1, 10 + 19, beside, 0, kNotReady},
        {"another ability after the global cooldown", true, 0, 1, 10 + 20, beside, 0, 0},
        {"any ability while the flare is cast", true, 1, 0, 10 + 22, beside, 0, kNotReady},
    };
    for (const Case& c : cases) {
        Fight fight(16, boar, kHz, "Boar");
        if (c.targeted) fight.request(kPlayer, target(kBoarEntity));
        EXPECT_EQ(fight.use_ability(kPlayer, c.first, c.at, 10), c.first_error) << c.name;
        EXPECT_EQ(fight.use_ability(kPlayer, c.second, c.at, c.then), c.second_error) << c.name;
        EXPECT_EQ(fight.figures().ability_requests, 2u) << c.name;
        EXPECT_EQ(fight.figures().abilities_refused,
                  static_cast<std::uint64_t>((c.first_error != 0) + (c.second_error != 0)))
            << c.name;
    }
}

// The fallen boar lies for its lying time, then goes: three seconds unless
// a test asks for longer, held to a minute.
TEST(LocalFight, TheFallenBoarLiesForItsTimeBeforeItGoes) {
    const struct {
        double seconds;
        std::uint32_t ticks;
    } cases[] = {{3.0, 3 * kHz}, {12.0, 12 * kHz}, {600.0, 60 * kHz}, {std::numeric_limits<double>::quiet_NaN(), 3 * kHz}};
    for (const auto& c : cases) {
        Fight fight(16, {10, 0, 10}, kHz, "Boar", 1, 1.0, c.seconds);
        fight.request(kPlayer, target(kBoarEntity));
        fight.request(kPlayer, attack(true));
        const std::vector<Fighter> near = {{kPlayer, {11, 0, 10}}};
        std::optional<std::uint32_t> fell, went;
        for (std::uint32_t t = 1; t <= 2000 && !went; ++t) {
            const auto tick = fight.tick(t, near);
            for (const Line& l : tick.lines) {
                if (l.blow.kind == 3 && !fell) fell = t;
            }
            if (tick.goes) went = t;
        }
        ASSERT_TRUE(fell && went) << c.seconds;
        EXPECT_EQ(*went - *fell, c.ticks) << c.seconds;
    }
}

// A scaled cooldown holds the strike back for its share of the six seconds,
// and the record the client shows tells that time; a scale out of bounds is
// held to them, one that is no number keeps six seconds.
TEST(LocalFight, AScaledCooldownHoldsTheStrikeForItsShare) {
    const std::array<float, 3> beside{11, 0, 10};
    const struct {
        double scale;
        std::uint32_t seconds;
    } cases[] = {{3.0, 18}, {100.0, 96}, {std::numeric_limits<double>::quiet_NaN(), 6}};
    for (const auto& c : cases) {
        Fight fight(16, {10, 0, 10}, kHz, "Boar", kBoarHitPoints, c.scale);
        fight.request(kPlayer, target(kBoarEntity));
        ASSERT_EQ(fight.use_ability(kPlayer, 0, beside, 10), 0u) << c.scale;
        EXPECT_EQ(fight.combat_of(kPlayer, 10).abilities[0].cooldown_ms, c.seconds * 1000) << c.scale;
        EXPECT_EQ(fight.use_ability(kPlayer, 0, beside, 10 + kHz * c.seconds - 1), kNotReady) << c.scale;
        EXPECT_EQ(fight.use_ability(kPlayer, 0, beside, 10 + kHz * c.seconds), 0u) << c.scale;
    }
}

TEST(LocalFight, TheStrikeSwingsAndLandsAndTheFlareIsCastFirst) {
    Fight fight(16, {10, 0, 10}, kHz, "Boar");
    fight.request(kPlayer, target(kBoarEntity));
    const std::vector<Fighter> near = {{kPlayer, {11, 0, 10}}};
    ASSERT_EQ(fight.use_ability(kPlayer, 0, near[0].position, 10), 0u);

    // The swing goes out on the next tick, its result after the wind-up,
    // both naming the ability (flag bit 0, skill index from bit 8): the
    // swing in its amount, the result in its value.
    const Ticks strike = run(fight, 10, 16, near);
    ASSERT_EQ(lines_of(strike, 0).size(), 1u);
    EXPECT_EQ(lines_of(strike, 0)[0].attacker, kPlayer);
    EXPECT_EQ(lines_of(strike, 0)[0].blow.amount, std::optional<std::uint16_t>(1));  // the strike's key
    const auto results = lines_of(strike, 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].blow.value, 1u);
    ASSERT_TRUE(results[0].blow.amount);
    EXPECT_GE(*results[0].blow.amount, 14);
    EXPECT_LE(*results[0].blow.amount, 18);
    EXPECT_EQ(fight.hit_points(), kBoarHitPoints - *results[0].blow.amount);

    // The flare: a cast line of 2.5 s, the cast in the record, the result
    // when the cast ends and the record sent again without the cast.
    ASSERT_EQ(fight.use_ability(kPlayer, 1, near[0].position, 40), 0u);
    const auto casting = fight.combat_of(kPlayer, 52);
    ASSERT_TRUE(casting.cast);
    EXPECT_EQ(casting.cast->first, 1);
    EXPECT_EQ(casting.cast->second.millis, 2500u);
    EXPECT_EQ(casting.cast->second.left_ms, 1900u);
    Ticks flare;
    bool sent_after_cast = false;
    for (std::uint32_t t = 40; t <= 90; ++t) {
        auto tick = fight.tick(t, near);
        if (t == 90) sent_after_cast = std::find(tick.changed.begin(), tick.changed.end(), kPlayer) != tick.changed.end();
        for (Line& l : tick.lines) flare.lines.push_back(std::move(l));
    }
    const auto casts = lines_of(flare, 7);
    ASSERT_EQ(casts.size(), 1u);
    EXPECT_EQ(casts[0].blow.words[0], 50);
    EXPECT_EQ(casts[0].blow.amount, std::optional<std::uint16_t>(1 | (1 << 8)));
    ASSERT_EQ(lines_of(flare, 1).size(), 1u);
    EXPECT_EQ(lines_of(flare, 1)[0].blow.value, 1u | (1u << 8));
    EXPECT_TRUE(sent_after_cast);
    EXPECT_FALSE(fight.combat_of(kPlayer, 90).cast);
}

TEST(LocalFight, ThePlayersRecordShowsTargetAttackAndTimers) {
    Fight fight(16, {10, 0, 10}, kHz, "Boar");
    const auto before = fight.combat_of(kPlayer, 5);
    EXPECT_FALSE(before.target);
    EXPECT_FALSE(before.in_combat);
    ASSERT_EQ(before.abilities.size(), kAbilities.size());
    EXPECT_EQ(before.abilities[0].cooldown.left_ms, 0u);

    fight.request(kPlayer, target(kBoarEntity));
    fight.request(kPlayer, attack(true));
    ASSERT_EQ(fight.use_ability(kPlayer, 0, {11, 0, 10}, 10), 0u);
    const auto after = fight.combat_of(kPlayer, 30);
    ASSERT_TRUE(after.target);
    EXPECT_EQ(after.target->entity, kBoarEntity);
    EXPECT_EQ(after.target->name, "Boar");
    EXPECT_EQ(after.target->max_hp, kBoarHitPoints);
    EXPECT_TRUE(after.attacking);
    EXPECT_TRUE(after.in_combat);
    EXPECT_EQ(after.attack_range_m, kReach);
    EXPECT_EQ(after.abilities[0].name, "Strike");
    EXPECT_EQ(after.abilities[0].icon, "strike");
    EXPECT_EQ(after.abilities[0].cooldown_ms, 6000u);
    EXPECT_EQ(after.abilities[0].cooldown.left_ms, 5000u);  // one second of six gone
    EXPECT_EQ(after.abilities[1].cooldown.left_ms, 0u);
    EXPECT_EQ(after.global.millis, 1000u);
    EXPECT_EQ(after.global.left_ms, 0u);
    EXPECT_EQ(fight.combat_of(kPlayer, 15).global.left_ms, 750u);
    // Every ability the client may swing before the answer: learned, with
    // reach and damage.
    for (const auto& a : after.abilities) {
        EXPECT_EQ(a.level, 0);
        EXPECT_GT(a.range_m, 0);
        EXPECT_NE(a.damage.second, 0u);
    }
    const auto list = skills();
    ASSERT_EQ(list.size(), kAbilities.size());
    EXPECT_EQ(list[1].name, "Flare");
    EXPECT_EQ(list[1].clip, "attack");
}

}  // namespace
}  // namespace qm_local_service::world_combat
