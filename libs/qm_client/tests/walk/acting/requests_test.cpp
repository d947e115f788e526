// The frame's requests to the world: probe sweeps, target cycling, the fixed
// HUD slots, ability timers, facing, the approach walk and the wood
// request's expiry.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "qm_client/walk/acting/requests.hpp"

namespace {

using namespace std::chrono_literals;
namespace walk = qm_client::walk;
using Clock = std::chrono::steady_clock;

constexpr double kPi = 3.14159265358979323846;

// collect_probes reaches the entities through the maker, so a record needs no more than the flag
// the maker asks about.
struct Entity {
    bool seen = false;
};

// Every id in ids starts unseen, then those in seen are marked. An id given in seen alone would be
// added too, because the map's index operator inserts it.
std::map<std::uint64_t, Entity> entities(std::initializer_list<std::uint64_t> ids, std::initializer_list<std::uint64_t> seen) {
    std::map<std::uint64_t, Entity> out;
    for (std::uint64_t id : ids) out[id] = Entity{};
    for (std::uint64_t id : seen) out[id].seen = true;
    return out;
}

// An empty answer makes the sweep pass the entity over without using up one of its probes. The id
// is repeated in the target's x, which keeps the probes distinct.
auto maker = [](std::uint64_t id, const Entity& e) -> std::optional<walk::predict::Probe> {
    if (!e.seen) return std::nullopt;
    return walk::predict::Probe{.id = id, .from = {0, 1, 0}, .to = {static_cast<float>(id), 1, 0}};
};

// Keeps the order of the probes, since the cases check the order of the sweep as well as its
// members.
std::vector<std::uint64_t> ids_of(const walk::ProbeSweep& s) {
    std::vector<std::uint64_t> out;
    for (const auto& p : s.probes) out.push_back(p.id);
    return out;
}

TEST(ProbeSweep, WalksFromTheCursorRoundTheEndUpToSix) {
    struct Case {
        std::map<std::uint64_t, Entity> entities;
        std::uint64_t start;
        std::vector<std::uint64_t> probes;
        std::uint64_t next;
    };
    // In the first case the sweep starts at 5, passes to 8 and probes it, goes round to 1 and
    // probes 3. The next cursor is the last probed id plus one, so 4. With all ten seen and a
    // start of 9 the limit of six ends it at 4, and the next sweep begins at 5.
    const Case cases[] = {
        {entities({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {3, 8}), 5, {8, 3}, 4},
        {entities({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}), 5, {}, 5},  // none: the cursor stays
        {entities({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 3, {3, 4, 5, 6, 7, 8}, 9},
        {entities({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 9, {9, 10, 1, 2, 3, 4}, 5},
        {entities({4, 40}, {4, 40}), 100, {4, 40}, 41},  // a cursor past every id starts from the lowest
        {entities({}, {}), 0, {}, 0},
    };
    for (const Case& c : cases) {
        // The start need not be an id in the map: 100 lies past both 4 and 40 and the sweep begins
        // again at 4. Its next cursor of 41 is again past the end, so the following sweep wraps as
        // well.
        const walk::ProbeSweep s = walk::collect_probes(c.entities, c.start, walk::kProbeLimit, maker);
        EXPECT_EQ(ids_of(s), c.probes) << c.start;
        EXPECT_EQ(s.next_id, c.next);
    }
}

TEST(TargetCycle, NextAndPreviousGoRoundTheEnds) {
    const std::vector<std::uint64_t> list = {11, 22, 33};
    struct Case {
        std::optional<std::uint64_t> current;
        walk::Cycle direction;
        std::optional<std::uint64_t> chosen;
    };
    // The list has a fixed order and the ends join: next from 33 is 11, previous from 11 is 33.
    // Without a usable current target both directions give the first entry, so previous does not
    // start from the last.
    const Case cases[] = {
        {33, walk::Cycle::kNext, 11},
        {11, walk::Cycle::kPrevious, 33},
        {22, walk::Cycle::kNext, 33},
        {22, walk::Cycle::kPrevious, 11},
        {99, walk::Cycle::kNext, 11},  // a target that left the list: the first
        {std::nullopt, walk::Cycle::kPrevious, 11},
        {22, walk::Cycle::kNone, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(walk::cycle_target(list, c.current, c.direction), c.chosen);
    // An empty list gives no target even though a current one is named, so there is no first entry
    // to fall back on.
    EXPECT_EQ(walk::cycle_target({}, 11, walk::Cycle::kNext), std::nullopt);
}

TEST(HudSlots, FixedSlotsMapToTheAttackAbilitiesAndTheMountClear) {
    // The fixed slots come in three runs with gaps between them: 1 to 3 give the slot less 1, 8 to
    // 11 the slot less 5, 16 to 19 the slot less 9. The pairs check the ends of the runs, such as
    // 11 - 5 = 6 and 19 - 9 = 10.
    const std::vector<std::pair<std::uint32_t, std::optional<std::size_t>>> abilities = {
        {1, 0}, {2, 1}, {3, 2}, {8, 3}, {11, 6}, {16, 7}, {19, 10}};
    for (const auto& [slot, index] : abilities) {
        const walk::FixedSlot got = walk::fixed_hud_slot(slot);
        const auto* a = std::get_if<walk::SlotAbility>(&got);
        // This has to stop the test, because the next line reads through the pointer.
        ASSERT_NE(a, nullptr) << slot;
        EXPECT_EQ(a->index, *index);
    }
    EXPECT_TRUE(std::holds_alternative<walk::SlotAttack>(walk::fixed_hud_slot(0)));
    EXPECT_TRUE(std::holds_alternative<walk::SlotClearMount>(walk::fixed_hud_slot(14)));
    // These lie in the gaps, on both sides of the mount slot 14 and past the last run. The huge
    // number makes sure that an unchecked slot from outside does not turn into an ability index.
    for (std::uint32_t slot : {4u, 5u, 6u, 7u, 12u, 13u, 15u, 20u, 23u, 4'000'000'000u})
        EXPECT_TRUE(std::holds_alternative<walk::SlotNothing>(walk::fixed_hud_slot(slot))) << slot;
}

TEST(HudSlots, SlotModePrefersAPlacedAbility) {
    // Each entry says whether the ability is placed and on which slot; the number of an unplaced
    // one means nothing. Ability 1 sits on slot 4 and ability 2 on slot 2. Slots 0 and 3 have
    // nothing placed and fall back to the ability of the same index, while 5 is past the list of
    // four.
    const std::vector<walk::PlacedAbility> list = {{false, 0}, {true, 4}, {true, 2}, {false, 0}};
    struct Case {
        std::uint32_t slot;
        std::optional<std::size_t> ability;
    };
    for (const Case c : {Case{4, 1}, Case{2, 2}, Case{0, 0}, Case{3, 3}, Case{5, std::nullopt}, Case{6, std::nullopt}})
        EXPECT_EQ(walk::slot_mode_ability(list, c.slot), c.ability) << c.slot;
}

// A combat record with abilities placed on the bar at `keys` (none: not
// placed); with a class resource it is in slot mode.
qm_proto::wire::schema::play::Combat record(std::vector<std::optional<std::uint8_t>> keys, bool resource) {
    qm_proto::wire::schema::play::Combat c;
    for (const auto& key : keys) {
        qm_proto::wire::schema::play::CombatAbility a;
        a.key = key;
        c.abilities.push_back(a);
    }
    if (resource) c.resource = qm_proto::wire::schema::play::CombatResource{1, 50, 100, 0};
    return c;
}

// What a pressed HUD slot does, as one word.
std::string slot_word(const walk::FixedSlot& slot) {
    // The variant holds one alternative at a time, so the order of these tests does not matter and
    // whatever is left over is the empty slot.
    if (std::holds_alternative<walk::SlotAttack>(slot)) return "attack";
    if (std::holds_alternative<walk::SlotClearMount>(slot)) return "mount";
    if (const auto* a = std::get_if<walk::SlotAbility>(&slot)) return "ability " + std::to_string(a->index);
    return "nothing";
}

TEST(HudSlots, ThePressedSlotFollowsTheRecordsSlotMode) {
    // Three records for the cases: one without a resource, which keeps the fixed slots; one in
    // slot mode with ability 1 on slot 3 and ability 2 on slot 0; and one in slot mode with
    // nothing placed.
    const auto fixed = record({std::nullopt, std::nullopt, std::nullopt}, false);
    const auto placed = record({std::nullopt, 3, 0}, true);
    const auto unplaced = record({std::nullopt, std::nullopt}, true);
    struct Case {
        const char* name;
        const qm_proto::wire::schema::play::Combat* combat;
        std::uint32_t slot;
        std::string does;
    };
    // The two modes treat the end of the list differently. The fixed mapping gives ability 10 for
    // slot 19 although the record has three, so the caller must check the index. Slot mode looks
    // at the list and gives nothing for slot 4. An ability placed elsewhere still answers to its
    // own slot: ability 1 is on 3, yet slot 1 reaches it too.
    const Case cases[] = {
        {"no record yet: the fixed attack", nullptr, 0, "attack"},
        {"fixed: the attack", &fixed, 0, "attack"},
        {"fixed: the first ability", &fixed, 1, "ability 0"},
        {"fixed: past the list is still its slot", &fixed, 19, "ability 10"},
        {"fixed: the mount slot", &fixed, 14, "mount"},
        {"fixed: an empty slot", &fixed, 5, "nothing"},
        {"fixed: beyond the fixed slots", &fixed, 21, "nothing"},
        {"slot mode: the ability placed there", &placed, 3, "ability 1"},
        {"slot mode: the ability placed on the first", &placed, 0, "ability 2"},
        {"slot mode: none placed there, its own", &placed, 1, "ability 1"},
        {"slot mode: none placed there, past the list", &placed, 4, "nothing"},
        {"slot mode: no attack slot", &unplaced, 0, "ability 0"},
        {"slot mode: past the first six", &placed, 8, "nothing"},
    };
    for (const Case& c : cases) EXPECT_EQ(slot_word(walk::hud_slot(c.combat, c.slot)), c.does) << c.name;
}

TEST(AbilityTimers, TheRecordsCooldownsGlobalCooldownAndCast) {
    namespace play = qm_proto::wire::schema::play;
    play::Combat c = record({std::nullopt, std::nullopt}, false);
    // The second number of each pair is the instant on the ability clock at which it ends: this
    // cooldown at 2500, the global one at 700 and the cast at 900.
    c.abilities[0].cooldown = {6000, 2500};
    c.abilities[0].global = true;
    c.abilities[1].cast_ms = 1200;
    c.global = {1000, 700};
    c.cast = play::Cast{1, {1200, 900}};
    struct Case {
        const char* name;
        std::size_t slot;
        std::uint32_t now;
        bool check_only;
        walk::SlotUse use;
    };
    // At 800 the global cooldown has ended at 700 and ability 1 has no cooldown of its own, so it
    // is the cast running until 900 that refuses it. The same state reads as refused for a press
    // and as not done for a mere check.
    const Case cases[] = {
        {"cooling", 0, 2000, false, walk::SlotUse::kRefused},
        {"cooling, only a check", 0, 2000, true, walk::SlotUse::kNotDone},
        {"cooled", 0, 2500, true, walk::SlotUse::kAllowed},
        {"an ability outside the global cooldown while casting", 1, 800, false, walk::SlotUse::kRefused},
        {"the cast over", 1, 900, true, walk::SlotUse::kAllowed},
    };
    for (const Case& k : cases)
        EXPECT_EQ(walk::slot_use(walk::ability_timers(c, k.slot), k.now, k.check_only), k.use) << k.name;
    // Ability 0 takes over the end of the global cooldown because its global flag is set, and the
    // running cast does not mark it busy.
    const walk::AbilityTimers shared = walk::ability_timers(c, 0);
    EXPECT_EQ(shared.global_cooldown, 700u);
    EXPECT_FALSE(shared.busy);
    // An ability that does not share the global cooldown is not held by it.
    EXPECT_EQ(walk::ability_timers(c, 1).global_cooldown, std::nullopt);
}

TEST(PendingAbility, GoesWhenTheBodyFacesOrAfterFourTenths) {
    const Clock::time_point asked{20s};
    struct Case {
        std::chrono::milliseconds after;
        bool facing;
        bool due;
    };
    // Facing sends the ability at once; without it the wait ends at exactly 400 ms. A clock 5 ms
    // before the asking must not count as a long wait.
    for (const Case c : {Case{0ms, false, false}, Case{399ms, false, false}, Case{400ms, false, true},
                         Case{0ms, true, true}, Case{-5ms, false, false}})
        EXPECT_EQ(walk::pending_ability_due(asked, asked + c.after, c.facing), c.due) << c.after.count() << c.facing;
}

TEST(AbilityTimers, CoolingAndBusySlotsAreRefusedOrNotDone) {
    struct Case {
        walk::AbilityTimers timers;
        std::uint32_t now;
        walk::SlotUse use;
        walk::SlotUse check;
    };
    // Every limit is open at its own instant: refused at 999, allowed at 1000. The last two cases
    // share their numbers and differ in busy alone, which shows that busy_until counts for nothing
    // while the flag is off.
    const Case cases[] = {
        {{.ready_at = 1000, .global_cooldown = std::nullopt}, 999, walk::SlotUse::kRefused, walk::SlotUse::kNotDone},
        {{.ready_at = 1000, .global_cooldown = std::nullopt}, 1000, walk::SlotUse::kAllowed, walk::SlotUse::kAllowed},
        {{.ready_at = 0, .global_cooldown = 500}, 400, walk::SlotUse::kRefused, walk::SlotUse::kNotDone},
        {{.ready_at = 0, .global_cooldown = 500}, 500, walk::SlotUse::kAllowed, walk::SlotUse::kAllowed},
        {{.ready_at = 0, .global_cooldown = std::nullopt, .busy = true, .busy_until = 800}, 700, walk::SlotUse::kRefused, walk::SlotUse::kNotDone},
        {{.ready_at = 0, .global_cooldown = std::nullopt, .busy = false, .busy_until = 800}, 700, walk::SlotUse::kAllowed, walk::SlotUse::kAllowed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(walk::slot_use(c.timers, c.now, false), c.use) << c.now;
        EXPECT_EQ(walk::slot_use(c.timers, c.now, true), c.check) << c.now;
    }
    const Clock::time_point start{10s};
    // The clock is a 32-bit count of milliseconds since the start. An instant before the start
    // gives 0, and sixty days, 5,184,000,000 ms, stop at the largest value; wrapping round would
    // make long finished cooldowns look as if they were running.
    EXPECT_EQ(walk::ability_clock_ms(start, start + 1500ms), 1500u);
    EXPECT_EQ(walk::ability_clock_ms(start, start - 1s), 0u);
    EXPECT_EQ(walk::ability_clock_ms(start, start + std::chrono::hours(24 * 60)), 4'294'967'295u);
}

TEST(Facing, BearingsAndTheThirtyDegreeTest) {
    // The two points are about 0.04 apart, too near for a direction that means anything. Callers
    // have to expect an empty answer for this, for equal points and for a value that is not a
    // number.
    EXPECT_EQ(walk::bearing(0, 0, 0.03, 0.03), std::nullopt);
    EXPECT_EQ(walk::bearing(5, 5, 5, 5), std::nullopt);
    EXPECT_EQ(walk::bearing(0, 0, std::nan(""), 0), std::nullopt);
    EXPECT_NEAR(*walk::bearing(0, 0, 0, -2), 1.5 * kPi, 1e-12);  // into [0, 2 pi)
    EXPECT_NEAR(*walk::bearing(1, 1, 3, 1), 0.0, 1e-12);

    struct Case {
        double bearing, heading;
        bool faces;
    };
    // One degree in radians, so the cases can be read in degrees.
    const double d = kPi / 180;
    // The limit is 30 degrees: 10 to 39 is 29 and faces, 10 to 41 is 31 and does not. From 355 to
    // 20 the plain difference is 335, but the short way round is 25, so the difference has to be
    // wrapped first.
    for (const Case c : {Case{10 * d, 39 * d, true}, Case{10 * d, 41 * d, false}, Case{355 * d, 20 * d, true},
                         Case{0, 180 * d, false}, Case{350 * d, 321 * d, true}})
        EXPECT_EQ(walk::faces(c.bearing, c.heading, kPi / 6), c.faces) << c.bearing / d << " " << c.heading / d;

    // Walking forward, a turn starts only toward the travel side.
    EXPECT_TRUE(walk::turn_starts(kPi, 0, 0, 0, false));
    EXPECT_FALSE(walk::turn_starts(kPi, 0, 127, 0, false));
    EXPECT_TRUE(walk::turn_starts(80 * d, 0, 127, 0, false));
    // Equal forward and strafe input puts the travel direction 45 degrees off the heading. The
    // bearing of 120 is then 75 from it, less than the 80 accepted above for walking straight
    // ahead.
    EXPECT_TRUE(walk::turn_starts(120 * d, 0, 127, 127, false));  // strafing turns the travel direction
    EXPECT_FALSE(walk::turn_starts(0, 0, 0, 0, true));
}

TEST(ApproachWalk, ArrivesStallsOrHeadsForThePoint) {
    const Clock::time_point t0{50s};
    walk::ApproachWalk w{.x = 10, .z = 0, .best = 10, .progress = t0};
    // 10 - 9.66 leaves 0.34, which already counts as arrived, so the walk need not hit the point
    // exactly.
    EXPECT_TRUE(std::holds_alternative<walk::WalkArrived>(walk::approach_step(w, 9.66, 0, t0)));  // 0.34 m

    const auto step = walk::approach_step(w, 0, 0, t0 + 100ms);
    ASSERT_TRUE(std::holds_alternative<walk::WalkOn>(step));
    EXPECT_NEAR(std::get<walk::WalkOn>(step).heading, 0.0, 1e-12);

    // Held back: no 0.05 m gained for 1.3 s gives up; 1.2 s is still patient.
    walk::ApproachWalk held{.x = 0, .z = 5, .best = 5, .progress = t0};
    // Moving to z 0.04 leaves 4.96 of 5, a gain of 0.04 and too little to count. The progress
    // instant therefore stays at t0, and the second call measures its 1.3 s from there.
    EXPECT_TRUE(std::holds_alternative<walk::WalkOn>(walk::approach_step(held, 0, 0.04, t0 + 1200ms)));
    EXPECT_TRUE(std::holds_alternative<walk::WalkStalled>(walk::approach_step(held, 0, 0.04, t0 + 1300ms)));

    // Progress moves the best distance and the instant on.
    walk::ApproachWalk going{.x = 0, .z = 5, .best = 5, .progress = t0};
    // From z 1 the distance is 4, a gain of 1, so the step writes the new best and instant back
    // into the walk. The walk is changed by each such call, which is why every part of this test
    // uses one of its own.
    const auto on = walk::approach_step(going, 0, 1, t0 + 1100ms);
    ASSERT_TRUE(std::holds_alternative<walk::WalkOn>(on));
    EXPECT_NEAR(std::get<walk::WalkOn>(on).heading, kPi / 2, 1e-12);
    EXPECT_EQ(going.best, 4.0);
    EXPECT_EQ(going.progress, t0 + 1100ms);
    // This is 2200 ms after the start but 1100 ms after the last progress, so the walk goes on.
    // Counted from the start it would have stalled.
    EXPECT_TRUE(std::holds_alternative<walk::WalkOn>(walk::approach_step(going, 0, 1, t0 + 2200ms)));
}

TEST(WoodRequest, AWorkRecordAndAnUnansweredFellingExpire) {
    using std::chrono::milliseconds;
    const Clock::time_point t0{std::chrono::seconds(100)};
    qm_client::play::world_hud::WorldHud kept;
    // A record goes 5 s after the time it had left, and the request with it.
    kept.work = qm_client::play::world_hud::WorkReadout{{77, true, 6'000, 2'500}, t0};
    kept.pending_wood = 4;
    EXPECT_FALSE(walk::expire_wood(kept, t0 + milliseconds(7'499)));
    EXPECT_TRUE(kept.work);
    // Dropping an old record answers false although the request goes with it. True is kept for a
    // request that got no answer.
    EXPECT_FALSE(walk::expire_wood(kept, t0 + milliseconds(7'500)));
    EXPECT_FALSE(kept.work);
    EXPECT_FALSE(kept.pending_wood);
    // A request without any record stops waiting 6 s after it left.
    kept.pending_wood = 5;
    kept.wood_sent = t0;
    EXPECT_FALSE(walk::expire_wood(kept, t0 + milliseconds(5'999)));
    EXPECT_FALSE(walk::expire_wood(kept, t0 - milliseconds(9'000))) << "a clock running back is no time";
    EXPECT_TRUE(kept.pending_wood);
    // The request is cleared in the same call that reports it, so the caller hears of it once and
    // the call at 7 s answers false.
    EXPECT_TRUE(walk::expire_wood(kept, t0 + milliseconds(6'000)));
    EXPECT_FALSE(kept.pending_wood);
    EXPECT_FALSE(walk::expire_wood(kept, t0 + milliseconds(7'000)));
}

}  // namespace
