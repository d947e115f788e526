/*
 * Tests how a walking session handles switches and tree stages that change by tick, first as
 * predicted and then as the authority has them. Most tests build a small world with one door and
 * one tree site and write entries straight into the session's schedules or authority maps. They
 * then run a step, restore, reset or advance, and read back the switch bits, the touched sets and
 * the queued app messages. The authority has to be applied once after the world is put in, since
 * that fills the watched and authored lists. The last two tests check only the conversion from
 * tick to platform time.
 */
#include <gtest/gtest.h>

#include "qm_formats/testing/continent.hpp"
#include "qm_formats/testing/tile.hpp"
#include "rig.hpp"

namespace qm_client::walk::testing {
namespace {

namespace ft = qm_formats::testing;

constexpr std::uint64_t kDoor = 5;
constexpr std::uint64_t kSite = (std::uint64_t{1} << 63) + 7;
// The log's id is the site's with bit 62 added, so in sorted order it comes after both the door
// and the site.
constexpr std::uint64_t kLog = kSite | (std::uint64_t{1} << 62);

// Flat ground with a door across x = 103..105 in front of the rig's
// character, and a tree site with its log switch off to the side.
qm_move::World door_world() {
    auto t = ft::flat_server_tile(0, 0, 0.0f);
    auto door = ft::box_prism(1, {104, 100}, 1, -1, 3);
    door.switch_id = kDoor;
    auto log = ft::box_prism(4, {52, 50}, 1, 0, 1.5f);
    log.switch_id = kLog;
    t.prisms = {door, log};
    auto trunk = ft::upright_cylinder(10, {50, 50}, 0.5f, 0, 9);
    trunk.switch_id = kSite;
    t.cylinders = {trunk};
    auto c = ft::empty_continent();
    c.trees.species = {ft::tree_species(3)};
    c.log_flag = true;
    return qm_move::testing::world_of({t}, c);
}

// Finds the bit's index by binary search, so the world's ids must be sorted and must contain the
// id. For an absent id, lower_bound would give the index of the next larger one, or the end.
bool on(const qm_move::World& w, std::uint64_t id) {
    const auto ids = w.switch_ids();
    return w.switch_on(static_cast<std::uint32_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin()));
}

struct DoorRig : Rig {
    DoorRig() {
        enter(30);
        s.world.emplace(door_world());
        // The world is put in after enter, so the authority is applied here to set up its lists. A
        // constructor cannot use ASSERT, hence EXPECT. The messages() call then drops what was
        // queued so far, so that tests count only their own.
        EXPECT_TRUE(session::apply_authoritative(s).has_value());
        messages();
        walk(127, 0);
    }
    // Each step predicts one tick, and the first on a new rig is 1001. A failed ASSERT leaves only
    // this helper, not the calling test.
    void steps(int n) {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(session::step(s).has_value());
    }
};

TEST(SessionDynamic, APredictedTickOpensTheDoorAtItsScheduledTick) {
    // The segment runs from x = 102 to x = 106 and so crosses the whole door; it is clear only
    // while the door's switch is off.
    const predict::Probe through{1, {102, 1, 100}, {106, 1, 100}};
    DoorRig rig;
    // The key is the tick and then the switch id; the value 0 turns the bit off, which opens the
    // door.
    rig.s.switch_schedule[{1003, kDoor}] = 0;
    rig.s.switch_schedule[{1003, 77}] = 0;  // a switch this world does not have
    // Two steps reach tick 1002, one short of the entry, so nothing may have changed yet.
    rig.steps(2);
    EXPECT_TRUE(on(*rig.s.world, kDoor));
    EXPECT_FALSE(session::probe_clear(&*rig.s.world, through));
    EXPECT_TRUE(rig.s.touched_switches.empty());
    rig.steps(1);
    EXPECT_FALSE(on(*rig.s.world, kDoor));
    EXPECT_TRUE(session::probe_clear(&*rig.s.world, through));
    // The unknown switch 77 was due at the same tick, but it neither fails the step nor counts as
    // touched.
    EXPECT_EQ(rig.s.touched_switches, (std::set<std::uint64_t>{kDoor}));
    auto views = rig.of_kind<session::app::TickView>();
    // One view per step: views[1] belongs to tick 1002 and views[2] to 1003, where the door opens.
    ASSERT_EQ(views.size(), 3u);
    EXPECT_TRUE(views[1].open_watched.empty());
    EXPECT_EQ(views[2].open_watched, (std::vector<std::uint64_t>{kDoor}));
}

TEST(SessionDynamic, TheAuthoritativeResetListsAuthoredSwitchesAndReportsTrunks) {
    DoorRig rig;
    EXPECT_EQ(rig.s.watched_switches, (std::vector<std::uint64_t>{kDoor}));
    ASSERT_EQ(rig.s.authored_switches.size(), 1u);
    // The authored position is the centre of the door's prism.
    EXPECT_EQ(rig.s.authored_switches[0].second.x, 104.0f);
    rig.s.authoritative_switches[kDoor] = 0;
    rig.s.authoritative_trees[kSite] = {3, 6};
    rig.s.touched_switches = {kDoor};
    rig.s.touched_sites = {kSite};
    ASSERT_TRUE(session::apply_authoritative(rig.s).has_value());
    EXPECT_FALSE(on(*rig.s.world, kDoor));
    // The test sets no bit for the log. Stage 6 of species 3 lays one, and the reset writes that
    // to the world and to the authority's switches.
    EXPECT_TRUE(on(*rig.s.world, kLog));
    EXPECT_EQ(rig.s.authoritative_switches.at(kLog), 1);
    EXPECT_TRUE(rig.s.touched_switches.empty());
    EXPECT_EQ(rig.s.touched_sites.size(), 1u);  // left to the restore
    auto trunks = rig.of_kind<session::app::Trunks>();
    ASSERT_EQ(trunks.size(), 1u);
    ASSERT_EQ(trunks[0].trunks.size(), 1u);
    EXPECT_EQ(trunks[0].trunks[0].id, kSite);
    EXPECT_EQ(trunks[0].switches.at(kDoor), 0);

    // The door's tick view follows the switch bit.
    rig.steps(1);
    auto views = rig.of_kind<session::app::TickView>();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].open_watched, (std::vector<std::uint64_t>{kDoor}));
    ASSERT_EQ(views[0].switches.size(), 1u);
    EXPECT_TRUE(views[0].switches[0].clear);
    EXPECT_FALSE(views[0].switches[0].nearest);
}

TEST(SessionDynamic, TheRestoreUndoesPredictedChangesWithAnAuthority) {
    for (const bool site_confirmed : {false, true}) {
        SCOPED_TRACE(site_confirmed);
        DoorRig rig;
        rig.s.switch_schedule[{1001, kDoor}] = 0;
        rig.s.tree_schedule[{1002, kSite}] = {3, 5};  // stage 5 lays no log
        rig.steps(3);
        // Shows that the prediction took effect; otherwise the log being on after the restore
        // would prove nothing.
        ASSERT_FALSE(on(*rig.s.world, kLog));
        rig.s.authoritative_switches[kDoor] = 1;
        if (site_confirmed) rig.s.authoritative_trees[kSite] = {3, 6};
        ASSERT_TRUE(session::restore_touched(rig.s).has_value());
        EXPECT_TRUE(on(*rig.s.world, kDoor));
        // Without a confirmed stage the site keeps its predicted one.
        EXPECT_EQ(on(*rig.s.world, kLog), site_confirmed);
        EXPECT_TRUE(rig.s.touched_switches.empty());
        EXPECT_TRUE(rig.s.touched_sites.empty());
    }
}

TEST(SessionDynamic, AnAdoptedTickMovesDueEntriesIntoTheAuthority) {
    DoorRig rig;
    // The door has two entries. Advancing to 1005 takes the one for 1003 and must leave the one
    // for 1010 waiting.
    rig.s.switch_schedule = {{{1003, kDoor}, 0}, {{1010, kDoor}, 1}};
    rig.s.tree_schedule = {{{1002, kSite}, {3, 5}}};
    ASSERT_TRUE(session::advance_to(rig.s, 1005).has_value());
    EXPECT_EQ(rig.s.authoritative_switches.at(kDoor), 0);
    // Adopting stage 5 also records the log's bit as off, though no switch entry named the log.
    EXPECT_EQ(rig.s.authoritative_switches.at(kLog), 0);
    EXPECT_EQ(rig.s.authoritative_trees.at(kSite), (session::TreeStage{3, 5}));
    EXPECT_EQ(rig.s.switch_schedule.size(), 1u);
    EXPECT_TRUE(rig.s.tree_schedule.empty());
    EXPECT_FALSE(on(*rig.s.world, kDoor));
    // A switch and a stage both moved, yet they share a single reset and so a single message.
    EXPECT_EQ(rig.of_kind<session::app::Trunks>().size(), 1u);

    ASSERT_TRUE(session::advance_to(rig.s, 1006).has_value());
    EXPECT_TRUE(rig.of_kind<session::app::Trunks>().empty());  // nothing moved, no reset
}

TEST(SessionDynamic, StagesWithoutATrunkEndTheSession) {
    DoorRig predicted;
    // Species 3 exists but has no trunk at stage 7. The second half keeps the valid stage 6 and
    // changes the species instead, and the message tells which path refused it.
    predicted.s.tree_schedule[{1001, kSite}] = {3, 7};
    auto result = session::step(predicted.s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "invalid predicted tree stage");

    DoorRig confirmed;
    confirmed.s.authoritative_trees[kSite] = {4, 6};  // no such species
    auto reset = session::apply_authoritative(confirmed.s);
    ASSERT_FALSE(reset.has_value());
    EXPECT_EQ(reset.error().message, "invalid authoritative tree stage");
}

TEST(SessionDynamic, PlatformTimeIsClampedAtZero) {
    Rig rig;
    rig.s.platform_base_tick = 2000;
    rig.s.platform_base_time = 100;
    // Tick 1000 lies 1000 ticks before the base, or 65,536,000 time units, far more than the base
    // time of 100. One tick after the base adds 65,536.
    EXPECT_EQ(session::platform_time(rig.s, 1000), 0u);
    EXPECT_EQ(session::platform_time(rig.s, 2001), 100u + 65'536u);
}

// The base time is the world's to choose: the whole u64 range counts, and a
// time past either end stops there instead of wrapping.
TEST(SessionDynamic, PlatformTimeSaturatesAtTheEndsOfItsRange) {
    constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
    constexpr std::uint64_t kLast = ~std::uint64_t{0};
    // The first three rows work on either side of 2^63, where signed 64-bit arithmetic would go
    // wrong. With base tick 0 and tick 0x80000000, the difference is read as a signed 32-bit
    // number, -2^31; times 2^16 this takes 2^47 off the base time.
    const struct {
        std::uint64_t base_time;
        std::uint32_t base_tick, tick;
        std::uint64_t time;
    } cases[] = {
        {kHalf + 5, 2000, 2001, kHalf + 5 + 65'536},
        {kHalf - 10, 2000, 2001, kHalf + 65'526},
        {kHalf, 2000, 1999, kHalf - 65'536},
        {kLast - 100, 2000, 2001, kLast},
        {kLast, 2000, 2000, kLast},
        {kLast, 2000, 1000, kLast - 1000 * std::uint64_t{65'536}},
        {kLast, 0, 0x8000'0000u, kLast - (std::uint64_t{1} << 47)},
        {100, 2000, 1000, 0},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.s.platform_base_tick = c.base_tick;
        rig.s.platform_base_time = c.base_time;
        EXPECT_EQ(session::platform_time(rig.s, c.tick), c.time) << c.base_time << " " << c.tick;
    }
}

}  // namespace
}  // namespace qm_client::walk::testing
