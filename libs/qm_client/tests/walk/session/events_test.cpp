// The world's events: the tables they change, what waits for its tick, the
// late changes that replay, the messages the app gets and the events that
// end the session.
#include <gtest/gtest.h>

#include <algorithm>

#include "qm_client/walk/characters/blows.hpp"
#include "qm_formats/flight_routes.hpp"
#include "qm_formats/testing/tile.hpp"
#include "rig.hpp"

namespace qm_client::walk::testing {
namespace {

namespace schema = qm_proto::wire::schema;

schema::Event event(auto value) { return schema::Event{std::move(value)}; }

// Assigned entries read slot, entity, kind, value. The kind picks the message: 1 a creature, 2 a
// resident, 3 a servitor, 0 with a value a body. Messages keep the claims' order, so index 0
// belongs to slot 2.
TEST(WorldEvents, SlotClaimsNameTheirEntitiesByKind) {
    Rig rig;
    schema::SlotChanges claims;
    claims.released = {9};  // never claimed: nothing gone
    claims.assigned = {{1, 501, 0, 0},  // kind 0 with value 0: kept, nothing told
                       {2, 502, 1, 7},
                       {3, 503, 2, 8},
                       {4, 504, 3, 0x8005},
                       {5, 505, 0, 12}};
    ASSERT_TRUE(session::apply_event(rig.s, event(claims)).has_value());
    EXPECT_EQ(rig.s.slots.size(), 5u);
    auto messages = rig.messages();
    ASSERT_EQ(messages.size(), 4u);
    const auto creature = std::get<session::app::EntityCreature>(messages[0].value);
    EXPECT_EQ((std::pair{creature.entity, creature.creature}), (std::pair<std::uint64_t, std::uint16_t>{502, 7}));
    EXPECT_EQ(std::get<session::app::EntityResident>(messages[1].value).resident, 8);
    const auto servitor = std::get<session::app::EntityServitor>(messages[2].value);
    // 0x8005 holds 5 in its low bits and 2 in its top two (0x8005 >> 14), hence body 5 with tint
    // 2.
    EXPECT_EQ(servitor.body, 5);
    EXPECT_EQ(servitor.tint, 2);
    EXPECT_EQ(std::get<session::app::EntityBody>(messages[3].value).body, 12);

    schema::SlotChanges release;
    // Slot 9 is not held and is skipped without an error; the rest go in one message in this
    // list's order, 503 before 501.
    release.released = {3, 9, 1};
    ASSERT_TRUE(session::apply_event(rig.s, event(release)).has_value());
    // Reading the messages also takes them off the rig, so a check sees just what came since the
    // last read.
    const auto gone = rig.of_kind<session::app::EntitiesGone>();
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].entities, (std::vector<std::uint64_t>{503, 501}));

    // A slot not held drops the events that name it.
    schema::SlotName name;
    name.slot = 3;
    name.name = "Ada";
    ASSERT_TRUE(session::apply_event(rig.s, event(name)).has_value());
    name.slot = 2;
    ASSERT_TRUE(session::apply_event(rig.s, event(name)).has_value());
    const auto names = rig.of_kind<session::app::EntityName>();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].entity, 502u);
}

// Two nodes 20 m apart. The step count on the first node is the whole duration, as the last has 0.
std::shared_ptr<const qm_formats::continent::FlightRoute> route_of(std::uint32_t steps) {
    auto route = std::make_shared<qm_formats::continent::FlightRoute>();
    route->points = {20, 21};
    route->path.id = 900;
    route->path.path = {{{0, 10, 0}, 0, 0, steps}, {{20, 10, 0}, 0, 0, 0}};
    return route;
}

TEST(WorldEvents, AFlightLastsItsRouteTimeInWorldTicks) {
    struct Case {
        std::uint32_t steps;
        std::uint32_t rate;
        std::uint32_t ticks;
    };
    // A step is a twentieth of a second, and the end is rounded up to a whole tick: 30 steps are
    // 1.5 s, so 45 ticks at rate 30 and 30 at rate 20; one step is 1.5 ticks at rate 30 and
    // becomes 2.
    for (const Case c : {Case{30, 30, 45}, Case{1, 30, 2}, Case{30, 20, 30}}) {
        SCOPED_TRACE(c.steps);
        Rig rig;
        rig.enter(c.rate);
        rig.s.own_entity = 42;
        rig.s.flight_routes[900] = route_of(c.steps);
        schema::Timed10B start{42, 2000, 900, false, 3, 1};
        ASSERT_TRUE(session::apply_event(rig.s, event(start)).has_value());
        const auto told = rig.of_kind<session::app::FlightStarted>();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].start, 2000u);
        EXPECT_EQ(told[0].end, 2000 + c.ticks);
        EXPECT_EQ(told[0].route, rig.s.flight_routes[900]);
        // The event's mover 3 holds from the start, and 0 returns on the end tick, 2045 in the
        // first case.
        EXPECT_EQ(rig.s.mover_schedule, (std::map<std::uint32_t, std::uint16_t>{{2000, 3}, {2000 + c.ticks, 0}}));
    }
    Rig rig;
    const auto unknown = session::apply_event(rig.s, event(schema::Timed10B{42, 2000, 901, false, 3, 1}));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "unknown flight route");
}

// The change takes effect at tick 100 while the session has already predicted 104, so it comes
// four ticks late and has to be replayed, not just scheduled.
TEST(WorldEvents, ADoorChangeIsScheduledReportedAndReplayedWhenLate) {
    Rig rig;
    rig.enter(30, 100, 100, 90);
    rig.s.last_tick = 104;
    rig.s.lead_done = true;
    schema::SwitchChangeAt door;
    door.tick = 95;
    door.change = schema::SwitchChange{100, 5, true};
    ASSERT_TRUE(session::apply_event(rig.s, event(door)).has_value());
    ASSERT_EQ(rig.lines.size(), 2u);
    // The effect tick comes from the change itself. The event's own tick, 95, appears in neither
    // line; both name 90.
    EXPECT_EQ(rig.lines[0], "m3c_door switch=5 on=true effect_tick=100 known_at_tick=90\n");
    EXPECT_TRUE(rig.lines[1].starts_with("m4_late_change tick=90 predicted_tick=104 correction_m=")) << rig.lines[1];
    EXPECT_EQ(rig.s.late_changes, 1u);
    EXPECT_EQ(rig.s.switch_schedule.at({100, 5}), 1);
    auto messages = rig.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(std::holds_alternative<session::app::DoorPush>(messages[0].value));

    // The same change again is not new: no second late change.
    ASSERT_TRUE(session::apply_event(rig.s, event(door)).has_value());
    EXPECT_EQ(rig.s.late_changes, 1u);
    // A door event without a change is ignored.
    ASSERT_TRUE(session::apply_event(rig.s, event(schema::SwitchChangeAt{96, std::nullopt})).has_value());
    // One line more than after the first event: the repeat is reported again but brings no
    // late-change line, and the event without a change writes nothing.
    EXPECT_EQ(rig.lines.size(), 3u);
}

// The event carries the low byte of its tick, and the full tick is the one with that byte closest
// to 0x1FF. For 0x02 the candidates are 0x102, 253 ticks back, and 0x202, 3 ahead, so the byte
// wraps forward.
TEST(WorldEvents, KickEventsTakeTheFullTickNearestTheAuthoritativeOne) {
    for (const auto& [low, tick] : {std::pair<std::uint8_t, std::uint32_t>{0x02, 0x202}, {0xFE, 0x1FE}, {0xFF, 0x1FF}}) {
        Rig rig;
        rig.s.authoritative_tick = 0x1FF;
        schema::LitterKicks kicks;
        kicks.tick_low = low;
        ASSERT_TRUE(session::apply_event(rig.s, event(kicks)).has_value());
        const auto told = rig.of_kind<session::app::KickEvents>();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].tick, tick) << int{low};
    }
}

TEST(WorldEvents, KickListsDropTheirUnknownCodes) {
    Rig rig;
    rig.s.authoritative_tick = 77;
    schema::LitterListFirst list;
    // The first two numbers of an entry form the cell key, the second shifted up by 32 bits. The
    // fifth is the code: 3 yields a kick, 0 keeps the cell with no kick, and 1 is unknown here, so
    // the third entry vanishes whole.
    list.entries = {{1, 2, 300, 40, 3, 7}, {5, 6, 301, 41, 0, 2}, {9, 9, 302, 42, 1, 8}};
    ASSERT_TRUE(session::apply_event(rig.s, event(list)).has_value());
    const auto states = rig.of_kind<session::app::KickStates>();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].tick, 77u);
    const std::vector<session::KickCell> want = {
        {std::uint64_t{1} | std::uint64_t{2} << 32, 40, session::KickCell::Kick{300, 3, 7}},
        {std::uint64_t{5} | std::uint64_t{6} << 32, 41, std::nullopt},
    };
    EXPECT_EQ(states[0].cells, want);
}

// A forest chunk of tree sites against the collision pack's client tile: a
// stage at or before the authoritative tick stands at once, a later one is
// scheduled; only tree chunks of a loaded tile change the session's tables.
struct ForestRig : Rig {
    ForestRig(std::int32_t tile_x = 0, std::uint32_t first_site = 3) {
        session::ClientTrees trees;
        trees.slots[0] = 3;
        trees.slots[1] = 4;
        qm_formats::plant::Site a, b;
        a.id = first_site;
        a.x = 1;
        a.z = 1;
        b.id = first_site + 1;
        b.x = 2;
        b.z = 2;
        trees.sites = qm_formats::plant::SiteList::from_sites({a, b});
        s.client_tiles[{tile_x, 0}] = trees;
        s.authoritative_tick = 100;
        s.last_tick = 110;
    }
    // The defaults make a chunk that stands at once: tree class 0 on the loaded tile at the
    // authoritative tick. states holds one byte per site.
    schema::ForestChunk chunk(std::vector<std::uint8_t> states, std::uint8_t plant_class = 0, std::int32_t tile_x = 0,
                              std::uint32_t tick = 100) {
        schema::ForestChunk c;
        c.tile_x = tile_x;
        c.tick = tick;
        c.body = schema::PlantSites{plant_class, std::move(states)};
        return c;
    }
};

TEST(WorldEvents, ForestChunksSetTheTreeStagesOfTheirSites) {
    ForestRig rig;
    ASSERT_TRUE(session::apply_event(rig.s, event(rig.chunk({0x41, 0xF0}))).has_value());
    // For tile (0, 0) the key is the site id with the top bit set. A state byte has the life stage
    // in its high half and the species slot in its low half: 0x41 is stage 4 of slot 1, which the
    // rig maps to 4, and 0xF0 is stage 15, the empty site.
    const std::uint64_t first = 0x8000'0000'0000'0003, second = 0x8000'0000'0000'0004;
    EXPECT_EQ(rig.s.authoritative_trees.at(first), (session::TreeStage{4, 4}));
    EXPECT_EQ(rig.s.authoritative_trees.at(second), (session::TreeStage{3, 15}));  // empty: the site's own slot
    ASSERT_EQ(rig.of_kind<session::app::ForestChunk>().size(), 1u);

    // Tick 120 is after the authoritative 100, so the new stage waits in tree_schedule. Only the
    // first byte differs from what stands, 0x51 against 0x41.
    ASSERT_TRUE(session::apply_event(rig.s, event(rig.chunk({0x51, 0xF0}, 0, 0, 120))).has_value());
    EXPECT_EQ(rig.s.tree_schedule.at({120, first}), (session::TreeStage{4, 5}));
    EXPECT_FALSE(rig.s.tree_schedule.contains({120, second}));  // unchanged
}

TEST(WorldEvents, OtherForestChunksOnlyReachTheApp) {
    ForestRig rig;
    ASSERT_TRUE(session::apply_event(rig.s, event(rig.chunk({0x41, 0x41}, 2))).has_value());
    ASSERT_TRUE(session::apply_event(rig.s, event(rig.chunk({0x41, 0x41}, 0, 7))).has_value());  // no such tile
    EXPECT_TRUE(rig.s.authoritative_trees.empty());
    EXPECT_TRUE(rig.s.tree_schedule.empty());
    const auto told = rig.of_kind<session::app::ForestChunk>();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(std::get<schema::PlantSites>(told[0].chunk.body).plant_class, 2);
}

TEST(WorldEvents, ForestChunksThatDisagreeWithThePackEndTheSession) {
    struct Case {
        std::int32_t tile;
        std::uint32_t first_site;
        std::vector<std::uint8_t> states;
        const char* error;
    };
    // Each row breaks one rule, apart from the third: its site 70,000 and tile 40,000 are both out
    // of range and the grid index is the one named, so it is checked first. In the state bytes,
    // 0xF1 is empty yet names slot 1, 0x81 has stage 8, and 0x42 asks for slot 2, which the rig
    // leaves unset.
    const Case cases[] = {
        {0, 3, {0x41}, "tree site count differs from collision pack"},
        {40'000, 3, {0x41, 0x41}, "tile outside switch range"},
        {40'000, 70'000, {0x41, 0x41}, "grid index outside switch range"},
        {0, 3, {0xF1, 0x41}, "empty site names a species slot"},
        {0, 3, {0x81, 0x41}, "unknown life stage"},
        {0, 3, {0x42, 0x41}, "tree state references absent slot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Rig and chunk share the tile, because a chunk for a tile not loaded would go through
        // without any of these checks.
        ForestRig rig(c.tile, c.first_site);
        const auto result = session::apply_event(rig.s, event(rig.chunk(c.states, 0, c.tile)));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.error);
    }
}

// The roll names no attacker and is read as the own entity's, which is why it opens roll_window as
// well as becoming a blow. The window starts at the batch's tick, 3000.
TEST(WorldEvents, CombatLinesBecomeBlowsAndTheOwnRollOpensItsWindow) {
    Rig rig;
    rig.s.own_entity = 42;
    rig.s.tick_hz = 20;
    rig.s.slots[7] = 700;
    schema::CombatLines lines;
    lines.tick = 3000;
    schema::Blow roll;
    roll.kind = 11;
    // 24 / 8 gives the 3 m, and 10 ticks at tick_hz 20 give the blow's 0.5 s; the window keeps the
    // ticks.
    roll.bytes = {24, 10, 0};  // 3 m in eighths, 10 ticks
    roll.target = {schema::Party::Form::kSlot, 7};
    schema::Blow hit;
    hit.kind = 3;
    hit.attacker = {schema::Party::Form::kSlot, 8};  // a slot not held
    // Points are in sixty-fourths of a metre: 64, -128 and 32 become 1, -2 and 0.5.
    hit.point = {64, -128, 32};
    lines.lines = {roll, hit};
    ASSERT_TRUE(session::apply_event(rig.s, event(lines)).has_value());
    EXPECT_TRUE(rig.s.roll_window.open);
    EXPECT_EQ(rig.s.roll_window.start, 3000u);
    EXPECT_EQ(rig.s.roll_window.roll.distance, 3.0f);
    EXPECT_EQ(rig.s.roll_window.roll.duration_ticks, 10);
    const auto blows = rig.of_kind<session::app::Blows>();
    ASSERT_EQ(blows.size(), 1u);
    ASSERT_EQ(blows[0].blows.size(), 2u);
    const session::Blow& first = blows[0].blows[0];
    EXPECT_EQ(first.kind, 10);
    EXPECT_EQ(first.source, 42u);
    EXPECT_EQ(first.target, 700u);
    EXPECT_EQ(first.distance, 3.0f);
    EXPECT_EQ(first.seconds, 0.5f);
    const session::Blow& second = blows[0].blows[1];
    EXPECT_EQ(second.kind, 1);
    EXPECT_FALSE(second.source);
    EXPECT_EQ(second.point, (std::array<float, 3>{1, -2, 0.5f}));

    // Another party's roll line leaves the window alone.
    rig.s.roll_window = {};
    lines.lines = {roll};
    lines.lines[0].attacker = {schema::Party::Form::kSlot, 7};
    ASSERT_TRUE(session::apply_event(rig.s, event(lines)).has_value());
    EXPECT_FALSE(rig.s.roll_window.open);
}

// Line kind 10 lays an area: a round one of 2 m on the box's top (x 10 to
// 30, 2 m up), a metre in from its west edge, lasting a second.
schema::Blow area_line(float x = 11) {
    schema::Blow b;
    b.kind = 10;
    b.amount = 20;  // ticks at 20 a second
    b.flags = {true, false, false};
    b.point = {static_cast<std::int32_t>(x * 64), 2 * 64, 20 * 64};
    // The same sixty-fourths as the point: 128 / 64 is the 2 m radius.
    b.words = {128, 0};
    b.bytes = {0, 0, 1};
    return b;
}

qm_move::World step_world() {
    return qm_move::testing::flat_world({qm_formats::testing::box_prism(1, {20, 20}, 10, 0, 2)});
}

TEST(WorldEvents, AnAreaComesWithTheReliefOfItsGroundAndIsProbedAgainOnANewWorld) {
    Rig rig;
    rig.s.tick_hz = 20;
    rig.s.world.emplace(step_world());
    schema::CombatLines lines;
    // The blank line beside the area has no ground shape, so two blows come with one lay.
    lines.lines = {area_line(), schema::Blow{}};
    ASSERT_TRUE(session::apply_event(rig.s, event(lines)).has_value());
    auto blows = rig.of_kind<session::app::Blows>();
    ASSERT_EQ(blows.size(), 1u);
    ASSERT_EQ(blows[0].lays.size(), 1u);
    // Keyed by the geometry the app reads from the same line.
    const blows::Line read = blows::line_of(blows[0].blows.at(0), 20);
    EXPECT_EQ(blows[0].lays[0].first, read.shape);
    const lay::Lay& relief = *blows[0].lays[0].second;
    // The disc reaches from x 9 to 13 across the wall at 10, so its heights include both the
    // ground's 0 and the top's 2.
    EXPECT_TRUE(std::ranges::count(relief.heights, 2.0f) > 0 && std::ranges::count(relief.heights, 0.0f) > 0);
    EXPECT_FALSE(relief.refined.empty());

    // Without a collision world the lines go without; the shapes are kept.
    rig.s.world.reset();
    lines.lines = {area_line(12)};
    ASSERT_TRUE(session::apply_event(rig.s, event(lines)).has_value());
    blows = rig.of_kind<session::app::Blows>();
    ASSERT_EQ(blows.size(), 1u);
    EXPECT_TRUE(blows[0].lays.empty());
    // A new world probes both again while they show (a second and the fade).
    rig.s.world.emplace(qm_move::testing::flat_world());
    // The areas last 1 s, so after 1.3 s they are past their end but still fading. At 1.4 s,
    // below, they are over, the list is emptied and nothing is sent.
    rig.clock += 1300ms;
    ASSERT_TRUE(session::relay_shapes(rig.s).has_value());
    const auto again = rig.of_kind<session::app::GroundLays>();
    ASSERT_EQ(again.size(), 1u);
    ASSERT_EQ(again[0].lays.size(), 2u);
    EXPECT_EQ(std::ranges::count(again[0].lays[1].second->heights, 0.0f), std::ssize(again[0].lays[1].second->heights));
    rig.clock += 100ms;
    ASSERT_TRUE(session::relay_shapes(rig.s).has_value());
    EXPECT_TRUE(rig.of_kind<session::app::GroundLays>().empty());
    EXPECT_TRUE(rig.s.ground_shapes.empty());

    // A batch of many areas is probed for its newest 32.
    lines.lines.assign(40, area_line());
    // Shifts each area by a further 1/64 m, so that the 40 geometries differ. The first 8 are then
    // the ones left without a relief.
    for (std::size_t i = 0; i < 40; ++i) lines.lines[i].point[0] += static_cast<std::int32_t>(i);
    ASSERT_TRUE(session::apply_event(rig.s, event(lines)).has_value());
    blows = rig.of_kind<session::app::Blows>();
    ASSERT_EQ(blows.at(0).lays.size(), 32u);
    EXPECT_EQ(blows[0].lays.back().first, blows::line_of(blows[0].blows.back(), 20).shape);
    EXPECT_EQ(rig.s.ground_shapes.size(), 32u);
}

TEST(WorldEvents, LineKindsMapToTheirBlowKinds) {
    // Kinds 1 and 3 both become blow kind 1. From 4 on, the blow kind is the line kind less one.
    const std::pair<std::uint8_t, std::uint8_t> table[] = {{0, 0}, {1, 1}, {2, 2}, {3, 1},  {4, 3},   {5, 4},  {6, 5},
                                                           {7, 6}, {8, 7}, {9, 8}, {10, 9}, {11, 10}, {12, 11}, {13, 12}};
    for (const auto& [line, blow] : table) {
        Rig rig;
        schema::CombatLines lines;
        schema::Blow b;
        b.kind = line;
        lines.lines = {b};
        ASSERT_TRUE(session::apply_event(rig.s, event(lines)).has_value());
        EXPECT_EQ(rig.of_kind<session::app::Blows>().at(0).blows.at(0).kind, blow) << int{line};
    }
}

// The state gives the switches as they stand at tick 990 and the changes still to come. Switch 77
// therefore stays 0 in the authoritative table while its turn to on waits in the schedule for
// 1,005.
TEST(WorldEvents, TheDynamicStateResetsTheWorldToItsAuthority) {
    Rig rig;
    rig.enter(30);
    schema::SwitchAndTreeStates state;
    state.tick = 990;
    state.time = 123'456;
    state.switches = {{77, false}};
    state.switch_changes = {{1'005, 77, true}};
    ASSERT_TRUE(session::apply_event(rig.s, event(state)).has_value());
    EXPECT_EQ(rig.s.platform_base_tick, 990u);
    EXPECT_EQ(rig.s.platform_base_time, 123'456u);
    EXPECT_EQ(rig.s.authoritative_switches.at(77), 0);
    EXPECT_EQ(rig.s.switch_schedule.at({1'005, 77}), 1);
    const auto trunks = rig.of_kind<session::app::Trunks>();
    ASSERT_EQ(trunks.size(), 1u);
    EXPECT_EQ(trunks[0].switches, rig.s.authoritative_switches);
}

TEST(WorldEvents, TheOwnMoverChangeIsScheduledAndOthersIgnored) {
    Rig rig;
    rig.enter(30);
    rig.s.own_entity = 42;
    ASSERT_TRUE(session::apply_event(rig.s, event(schema::Timed109{43, 1'010, 2})).has_value());
    EXPECT_TRUE(rig.s.mover_schedule.empty());
    ASSERT_TRUE(session::apply_event(rig.s, event(schema::Timed109{42, 1'010, 2})).has_value());
    EXPECT_EQ(rig.s.mover_schedule, (std::map<std::uint32_t, std::uint16_t>{{1'010, 2}}));
}

TEST(WorldEvents, TheEnvironmentSetsTheSeasonOfTheNextLoad) {
    Rig rig;
    schema::Environment environment;
    environment.unix_seconds = 1'750'000'000;  // June 2025: past the June solstice's longitude of 90
    ASSERT_TRUE(session::apply_event(rig.s, event(environment)).has_value());
    // The bounds leave a tenth either side of 1, which checks the season without pinning the exact
    // solar formula.
    EXPECT_GT(rig.s.season_position, 0.9);
    EXPECT_LT(rig.s.season_position, 1.1);
    EXPECT_EQ(session::season_index(rig.s.season_position), 1);
    EXPECT_EQ(rig.of_kind<session::app::Environment>().size(), 1u);
}

}  // namespace
}  // namespace qm_client::walk::testing
