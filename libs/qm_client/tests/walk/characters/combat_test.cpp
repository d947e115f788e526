// The creatures the player could fight, the floating combat texts and the
// combat log lines.
#include <gtest/gtest.h>

#include "qm_client/walk/characters/combat.hpp"

namespace {

namespace walk = qm_client::walk;
namespace floaters = qm_client::walk::floaters;
namespace pick = qm_client::walk::pick;
using namespace std::chrono_literals;

// Builds an entity that passes the filter by default: a nonzero creature, full health and pose 0,
// so each entry below differs only in what it sets. The position goes to newest and interpolated
// stays unset, which leaves newest as the place the distance is measured from.
pick::Entity creature(std::uint64_t id, pick::DVec3 at, std::uint8_t health = 255, std::uint8_t pose = 0) {
    pick::Entity e;
    e.id = id;
    e.creature = 3;
    e.newest = at;
    e.health = health;
    e.pose = pose;
    return e;
}

TEST(CombatCreatures, NearestFirstWithinFortyMetresOfLiveCreatures) {
    // By its newest position, 30 m away, it would sort between 7 and 2; the interpolated 5 m puts
    // it second.
    pick::Entity interpolated = creature(8, {30, 0, 0});
    interpolated.interpolated = pick::DVec3{5, 0, 0};  // where it is drawn wins
    // At 1 m it would head the list, so its absence shows that a creature value of 0 keeps it out.
    pick::Entity townsfolk = creature(9, {1, 0, 0});
    townsfolk.creature = 0;
    // The mode holds the same number that shuts out entity 5 as a pose, yet this one is listed.
    pick::Entity swimming = creature(11, {4, 0, 0});
    swimming.mode = 2;  // its movement mode is no pose
    const std::vector<pick::Entity> entities = {
        creature(1, {40, 0, 0}),           // exactly 40 m: out
        creature(2, {39.99, 0, 0}),        // in
        creature(3, {10, 0, 0}, 1),        // down, still listed
        creature(4, {2, 0, 0}, 0),         // health unknown: out
        creature(5, {3, 0, 0}, 255, 2),    // pose 2: out
        creature(6, {0, 10, 0}),           // equal distance with 7: id order
        creature(7, {10, 0, 0.0}),
        interpolated,
        townsfolk,
        creature(10, {30, 30, 0}),         // 42.4 m with height
        swimming,
    };
    // The distances behind this order are 4, 5, 10, 10, 10 and 39.99 m. The three at 10 m tie and
    // fall back to ascending id: 3, 6, 7.
    EXPECT_EQ(walk::combat_creatures(entities, pick::FVec3{0, 0, 0}),
              (std::vector<std::uint64_t>{11, 8, 3, 6, 7, 2}));
    // Without a position to measure from, the same entities give an empty list.
    EXPECT_TRUE(walk::combat_creatures(entities, std::nullopt).empty());
}

TEST(Floaters, KeepTheNewestTwentyFourInThreeLanes) {
    floaters::Floaters f;
    const auto t = std::chrono::steady_clock::time_point{} + 1s;
    // One more than the list holds: the texts run from "0" to "24", and adding the last drops "0"
    // from the front, so the list stays oldest first.
    for (int i = 0; i < 25; ++i) f.make(std::nullopt, std::to_string(i), floaters::Tone::dealt, t);
    ASSERT_EQ(f.list.size(), 24u);
    EXPECT_EQ(f.list.front().text, "1");
    EXPECT_EQ(f.list.back().text, "24");
    // A fresh list shows the lanes from their start: -1, then 1, then 0.
    floaters::Floaters g;
    for (int i = 0; i < 3; ++i) g.make(std::nullopt, "x", floaters::Tone::dealt, t);
    EXPECT_EQ(g.list[0].lane, -1.0f);
    EXPECT_EQ(g.list[1].lane, 1.0f);
    EXPECT_EQ(g.list[2].lane, 0.0f);
    EXPECT_FALSE(g.list[0].resolved);
    EXPECT_EQ(g.list[0].height, 1.0f);
}

TEST(Floaters, EachLineMakesItsTextAndTone) {
    constexpr std::uint64_t kPlayer = 100, kBoar = 7;
    const auto now = std::chrono::steady_clock::time_point{} + 5s;
    // Set apart from now so that shown_at reveals which of the two times a line used: blow results
    // wait for the impact, amounts and notices show at once.
    const auto impact = now + 200ms;
    struct Case {
        const char* name;
        floaters::Line line;
        bool player_known;
        // Empty means over the player. A target of 100 becomes empty while the player is known;
        // with the player unknown the id is kept and the tone is dealt instead of taken.
        std::optional<std::uint64_t> over;
        std::string text;
        floaters::Tone tone;
        floaters::Instant shown;
    };
    using floaters::Tone;
    // A notice floats over its source, the other lines over their target. The dodged blow is also
    // marked missed, and "Dodged" wins over "Miss".
    const std::vector<Case> cases = {
        {"heal amount of 0", {.kind = floaters::kAmount, .source = {}, .target = kBoar, .amount = 0, .healing = true}, true, kBoar,
         "+0", Tone::healing, now},
        {"damage taken", {.kind = floaters::kAmount, .source = {}, .target = kPlayer, .amount = 12}, true, std::nullopt, "12",
         Tone::taken, now},
        {"damage, player unknown", {.kind = floaters::kAmount, .source = {}, .target = kPlayer, .amount = 12}, false, kPlayer, "12",
         Tone::dealt, now},
        {"notice", {.kind = floaters::kNoticeMark, .source = kBoar, .target = {}}, true, kBoar, "!", Tone::notice, now},
        {"blow dodged", {.kind = floaters::kBlowResult, .source = kPlayer, .target = kBoar, .missed = true,
                         .dodged = true, .impact = impact}, true, kBoar, "Dodged", Tone::notice, impact},
        {"blow missed", {.kind = floaters::kBlowResult, .source = kPlayer, .target = kBoar, .missed = true,
                         .impact = impact}, true, kBoar, "Miss", Tone::notice, impact},
        {"blow lands", {.kind = floaters::kBlowResult, .source = kPlayer, .target = kBoar, .amount = 9,
                        .impact = impact}, true, kBoar, "9", Tone::dealt, impact},
        {"blow healed", {.kind = floaters::kBlowResult, .source = kPlayer, .target = kBoar, .amount = 4,
                         .healed = true, .impact = impact}, true, kBoar, "+4", Tone::healing, impact},
    };
    for (const auto& c : cases) {
        // A new list for each case, so that list[0] is the text this line made.
        floaters::Floaters f;
        floaters::LogContext context;
        if (c.player_known) context.player = kPlayer;
        (void)floaters::present_line(f, c.line, context, now);
        ASSERT_EQ(f.list.size(), 1u) << c.name;
        EXPECT_EQ(f.list[0].entity, c.over) << c.name;
        EXPECT_EQ(f.list[0].text, c.text) << c.name;
        EXPECT_EQ(f.list[0].tone, c.tone) << c.name;
        EXPECT_EQ(f.list[0].shown_at, c.shown) << c.name;
    }
}

TEST(CombatLog, NamesTheOtherSideAndTheAbility) {
    constexpr std::uint64_t kPlayer = 100, kBoar = 7, kStranger = 8;
    const auto now = std::chrono::steady_clock::time_point{} + 5s;
    // The context is changed step by step below, so the order of the checks matters.
    floaters::LogContext context;
    context.player = kPlayer;
    // It knows the boar alone; the stranger, id 8, has to get its name another way.
    context.creature_name = [](std::uint64_t id) -> std::optional<std::string> {
        if (id == 7) return "Boar";
        return std::nullopt;
    };
    // With one skill, index 0 reads "Cleave" and index 3 lies past the end, which falls back to
    // "Attack".
    context.skills = {"Cleave"};
    floaters::Floaters f;
    const floaters::Line kill{.kind = floaters::kBlowResult, .source = kPlayer, .target = kBoar, .amount = 30,
                              .killing = true};
    EXPECT_EQ(floaters::present_line(f, kill, context, now),
              (std::vector<std::string>{"Your Attack hits Boar for 30.", "Boar dies."}));
    const floaters::Line skill_miss{.kind = floaters::kBlowResult, .source = kPlayer, .target = kBoar,
                                    .missed = true, .ability = true, .ability_index = 0};
    EXPECT_EQ(floaters::present_line(f, skill_miss, context, now),
              (std::vector<std::string>{"Your Cleave misses Boar."}));
    // Neither the name lookup nor the skill list covers this line, so both fallbacks show. As the
    // player is the one killed, the second line is "You fall." rather than a "dies" line.
    const floaters::Line bitten{.kind = floaters::kBlowResult, .source = kStranger, .target = kPlayer, .amount = 5,
                                .killing = true, .ability = true, .ability_index = 3};
    EXPECT_EQ(floaters::present_line(f, bitten, context, now),
              (std::vector<std::string>{"Creature's Attack hits you for 5.", "You fall."}));
    // The target's id matches the source of the blow, so its name replaces "Creature".
    context.combat_target = {kStranger, "Old Tusk"};
    EXPECT_EQ(floaters::present_line(f, bitten, context, now)[0], "Old Tusk's Attack hits you for 5.");
    // Blows between others, or with the player unknown, write no line.
    const floaters::Line others{.kind = floaters::kBlowResult, .source = kStranger, .target = kBoar, .amount = 2};
    EXPECT_TRUE(floaters::present_line(f, others, context, now).empty());
    // The kill that wrote two lines above now writes none, since neither side can be told to be
    // the player.
    context.player.reset();
    EXPECT_TRUE(floaters::present_line(f, kill, context, now).empty());
}

}  // namespace
