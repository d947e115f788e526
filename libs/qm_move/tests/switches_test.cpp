/*
 * Tests switched colliders: turning shapes solid or off by id, resizing tree trunks, marking what
 * turned solid in a tick, and finding switches by place. The fixture builds one world in which
 * every switch starts on; its tests change switches and read back the shapes, the grid cells and
 * the marks. set_switch_states and set_trunks apply a change directly, while
 * begin_tick_with_trunks takes both lists and renews the marks, so old marks lapse when it is
 * called, even without changes. The last test walks characters at switched colliders and compares
 * them with permanent ones.
 */
#include <functional>

#include <gtest/gtest.h>

#include "qm_formats/testing/continent.hpp"
#include "qm_formats/testing/tile.hpp"
#include "qm_move/testing/scenes.hpp"

namespace qm_move {
namespace {

namespace ft = qm_formats::testing;

constexpr std::uint64_t kDoor = 5;
constexpr std::uint64_t kGate = 9;
// Both tree sites have bit 63 set, and the log's id is its site's id with bit 62 added. In sorted
// order the log therefore comes last, after the bare site.
constexpr std::uint64_t kSite = (std::uint64_t{1} << 63) + 7;
constexpr std::uint64_t kLog = kSite | (std::uint64_t{1} << 62);
constexpr std::uint64_t kBareSite = (std::uint64_t{1} << 63) + 8;  // a site without a log switch

// Two door panels (one switch), a gate, a tree site with its log and a second
// tree site, on flat ground at height 1.
struct SwitchScene : ::testing::Test {
    // googletest builds a new fixture for each test, so a switch turned off in one is on again in
    // the next.
    World world = [] {
        auto t = ft::flat_server_tile(0, 0, 1.0f);
        auto panel = [](std::uint64_t id, float x, std::uint64_t switch_id) {
            auto p = ft::box_prism(id, {x, 20}, 1, 0, 3);
            p.switch_id = switch_id;
            return p;
        };
        t.prisms = {panel(1, 20, kDoor), panel(2, 60, kDoor), panel(3, 100, kGate)};
        auto log = ft::box_prism(4, {52, 50}, 1, 0, 1.5f);
        log.switch_id = kLog;
        t.prisms.push_back(log);
        // The cylinder starts at 0 while the ground is at 1, so the tests can tell a trunk height
        // measured from the ground from one measured from the cylinder's bottom.
        auto trunk = ft::upright_cylinder(10, {50, 50}, 0.5f, 0, 9);
        trunk.switch_id = kSite;
        auto bare = ft::upright_cylinder(11, {70, 50}, 0.5f, -2, 9);
        bare.switch_id = kBareSite;
        t.cylinders = {trunk, bare};
        // Integer division picks the 4 m cell over x 68 to 72 and z 48 to 52, which puts the hole
        // under the second tree site.
        ft::set_cell(t.holes, 70 / 4, 50 / 4);
        auto c = ft::empty_continent();
        c.trees.species = {ft::tree_species(3), ft::tree_species(8)};
        c.log_flag = true;
        return testing::world_of({t}, c);
    }();

    // A binary search, so it relies on switch_ids being sorted. An id that is not there gives the
    // position of the next larger one rather than an error, so pass known ids.
    std::uint32_t index(std::uint64_t id) const {
        const auto ids = world.switch_ids();
        return static_cast<std::uint32_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
    }
    // Turns a collider id into its position: 4 becomes 3, 10 becomes 4 and 11 becomes 5. Adding a
    // collider to the fixture can change these offsets.
    const Shape& shape_of(std::uint64_t collider) const {
        // Shapes are in collider id order: prisms 1..4, then cylinders 10 and 11.
        return world.shapes()[collider <= 4 ? collider - 1 : collider - 6];
    }
    std::uint32_t cell_at(float x, float z) const {
        const CellRange r = world.grid_range(x, x, z, z);
        return world.grid_index(r.first_column, r.first_row);
    }
};

TEST_F(SwitchScene, SwitchIdsAreSortedAndNameTheirShapes) {
    ASSERT_EQ(world.switch_count(), 5u);
    EXPECT_EQ(world.switch_ids()[0], kDoor);
    EXPECT_EQ(world.switch_ids()[4], kLog);
    EXPECT_EQ(shape_of(2).link, index(kDoor));
    EXPECT_EQ(world.switch_shapes(index(kDoor)).size(), 2u);
    EXPECT_EQ(world.switch_shapes(index(kDoor))[0], 0u);
    for (std::uint32_t i = 0; i < world.switch_count(); ++i) EXPECT_TRUE(world.switch_on(i));
}

TEST_F(SwitchScene, UnknownIdAmongKnownOnesChangesNothing) {
    const SwitchChange changes[] = {{kDoor, false}, {12345, false}, {kGate, false}};
    const Applied result = world.set_switch_states(changes);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().id, 12345u);
    // The door comes before the unknown id in the list, yet it is still on: a refused list is not
    // applied in part.
    EXPECT_TRUE(world.switch_on(index(kDoor)));
    EXPECT_EQ(shape_of(1).kind, ShapeKind::solid);
    // A world without switches refuses the first id.
    World plain = testing::world_of({ft::flat_server_tile(0, 0)});
    const SwitchChange known[] = {{kDoor, true}};
    EXPECT_EQ(plain.set_switch_states(known).error(), UnknownSwitch{kDoor});
    EXPECT_TRUE(plain.set_switch_states({}));
}

TEST_F(SwitchScene, OffTakesShapesOutOfTheSolidListsAndOnRestoresThem) {
    const std::uint32_t cell = cell_at(20, 20);
    const float top = world.grid_cells()[cell].top;
    ASSERT_EQ(world.grid_cells()[cell].solid_count, 1);
    const SwitchChange off[] = {{kDoor, false}};
    ASSERT_TRUE(world.set_switch_states(off));
    EXPECT_EQ(shape_of(1).kind, ShapeKind::off);
    EXPECT_EQ(shape_of(2).kind, ShapeKind::off);
    EXPECT_EQ(world.grid_cells()[cell].solid_count, 0);
    EXPECT_EQ(world.grid_cells()[cell].only_solid, 1);
    // top does not drop when the panel goes off, so it bounds the cell's height but does not tell
    // what is solid now.
    EXPECT_EQ(world.grid_cells()[cell].top, top);
    EXPECT_FALSE(world.switch_marked(index(kDoor)));

    const SwitchChange on[] = {{kDoor, true}};
    ASSERT_TRUE(world.set_switch_states(on));
    EXPECT_EQ(shape_of(1).kind, ShapeKind::solid);
    EXPECT_EQ(world.grid_cells()[cell].solid_count, 1);
    EXPECT_EQ(world.grid_cells()[cell].top, top);
}

TEST_F(SwitchScene, BeginTickMarksOnlySwitchesThatTurnedOn) {
    const SwitchChange off[] = {{kDoor, false}};
    ASSERT_TRUE(world.begin_tick_with_trunks(off, {}));
    EXPECT_FALSE(world.switch_marked(index(kDoor)));
    EXPECT_FALSE(world.dynamic_cell(cell_at(20, 20)));

    const SwitchChange on[] = {{kDoor, true}, {kGate, true}};
    ASSERT_TRUE(world.begin_tick_with_trunks(on, {}));
    EXPECT_TRUE(world.switch_marked(index(kDoor)));
    EXPECT_FALSE(world.switch_marked(index(kGate)));  // already on: no change
    // The marked cells and their neighbours, at both panels, and nothing at the gate.
    for (float x : {12.0f, 20.0f, 28.0f, 60.0f}) EXPECT_TRUE(world.dynamic_cell(cell_at(x, 20))) << x;
    EXPECT_TRUE(world.dynamic_cell(cell_at(20, 28)));
    EXPECT_FALSE(world.dynamic_cell(cell_at(36, 20)));
    EXPECT_FALSE(world.dynamic_cell(cell_at(100, 20)));

    // The next tick clears the marks and the cells.
    ASSERT_TRUE(world.begin_tick_with_trunks({}, {}));
    EXPECT_FALSE(world.switch_marked(index(kDoor)));
    EXPECT_FALSE(world.dynamic_cell(cell_at(20, 20)));
}

TEST_F(SwitchScene, BeginTickChecksEveryIdFirst) {
    const SwitchChange off[] = {{kDoor, false}};
    // kGate is a known switch but not a trunk, so the second list is refused, and the valid door
    // change in the first one is not applied either.
    const Trunk trunks[] = {{kGate, {0.2f, 1}}};
    EXPECT_EQ(world.begin_tick_with_trunks(off, trunks).error(), UnknownSwitch{kGate});
    EXPECT_TRUE(world.switch_on(index(kDoor)));
}

TEST_F(SwitchScene, TrunksAreClippedToTheAuthoredCylinder) {
    const Trunk big[] = {{kSite, {2.0f, 50.0f}}};
    ASSERT_TRUE(world.set_trunks(big));
    // The radius is cut from 2 to 0.5; the top, 1 + 50 over the ground, is cut to the cylinder's
    // 9.
    EXPECT_EQ(shape_of(10).radius, 0.5f);
    EXPECT_EQ(shape_of(10).c, 9.0f);
    const Trunk small[] = {{kSite, {0.25f, 2.0f}}};
    ASSERT_TRUE(world.set_trunks(small));
    EXPECT_EQ(shape_of(10).radius, 0.25f);
    EXPECT_EQ(shape_of(10).c, 3.0f);  // the ground under the centre, 1, plus the height
    // Over a hole the base is the cylinder's bottom.
    const Trunk bare[] = {{kBareSite, {0.25f, 2.0f}}};
    ASSERT_TRUE(world.set_trunks(bare));
    EXPECT_EQ(shape_of(11).c, 0.0f);

    // A radius of 0 turns the switch off, even with a height of 2.
    const Trunk none[] = {{kSite, {0, 2.0f}}};
    ASSERT_TRUE(world.set_trunks(none));
    EXPECT_EQ(shape_of(10).kind, ShapeKind::off);
    EXPECT_FALSE(world.switch_on(index(kSite)));
    // Only trunk switches take trunks.
    const Trunk log[] = {{kLog, {1, 1}}};
    EXPECT_EQ(world.set_trunks(log).error(), UnknownSwitch{kLog});
}

TEST_F(SwitchScene, AppearingOrGrowingTrunksAreMarked) {
    const Trunk none[] = {{kSite, {0, 0}}};
    ASSERT_TRUE(world.set_trunks(none));
    const Trunk sapling[] = {{kSite, {0.2f, 1.0f}}};
    ASSERT_TRUE(world.begin_tick_with_trunks({}, sapling));
    EXPECT_TRUE(world.switch_marked(index(kSite)));
    const Trunk taller[] = {{kSite, {0.2f, 3.0f}}};
    ASSERT_TRUE(world.begin_tick_with_trunks({}, taller));
    EXPECT_TRUE(world.switch_marked(index(kSite)));
    // Thinner at the same height: nothing new becomes solid, so the mark from the previous tick
    // goes and none replaces it.
    const Trunk shrunk[] = {{kSite, {0.1f, 3.0f}}};
    ASSERT_TRUE(world.begin_tick_with_trunks({}, shrunk));
    EXPECT_FALSE(world.switch_marked(index(kSite)));
    EXPECT_EQ(shape_of(10).radius, 0.1f);
}

TEST_F(SwitchScene, TreeEffectOfAStage) {
    const auto grown = world.tree_effect(kSite, 3, 6);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->trunk.radius, ft::tree_species(3).trunks[6].radius);
    EXPECT_EQ(grown->log_switch, kLog);
    // log_state is 1 for this site at stage 6 and 0 at stage 5, and 2 for the site without a log
    // switch.
    EXPECT_EQ(grown->log_state, 1);
    EXPECT_EQ(world.tree_effect(kSite, 3, 5)->log_state, 0);
    // Stage 15 is accepted and gives an empty trunk, unlike stage 7 below, which gives no effect
    // at all.
    const auto empty = world.tree_effect(kSite, 3, 15);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->trunk.radius, 0.0f);
    EXPECT_EQ(empty->trunk.height, 0.0f);
    EXPECT_EQ(world.tree_effect(kBareSite, 8, 6)->log_state, 2);
    EXPECT_FALSE(world.tree_effect(kSite, 3, 7));
    EXPECT_FALSE(world.tree_effect(kSite, 4, 6));  // no such species
    EXPECT_FALSE(world.tree_effect(kLog, 3, 6));   // not a trunk site
}

TEST_F(SwitchScene, SwitchPlaceIsTheCentreOfItsShapesAtTheLowestBottom) {
    const auto door = world.switch_place(kDoor);
    ASSERT_TRUE(door);
    // Half of 19 + 61. The y below is the panels' bottom at 0, not the ground at 1.
    EXPECT_EQ(door->x, 40.0f);  // panels span 19..61
    EXPECT_EQ(door->y, 0.0f);
    EXPECT_EQ(door->z, 20.0f);
    EXPECT_FALSE(world.switch_place(12345));
}

TEST_F(SwitchScene, AuthoredSwitchNearSkipsTreeSitesAndCountsOpenDoors) {
    const Parameters body = testing::person();
    const SwitchChange off[] = {{kDoor, false}};
    ASSERT_TRUE(world.set_switch_states(off));
    // The panel's side at x = 19 is 1 m away, within the reach of 1.5, and being off does not hide
    // it.
    EXPECT_EQ(world.authored_switch_near({18.0f, 1, 20}, body, 1.5f), kDoor);
    // Both are within reach: the trunk's rim is 1 m away and the log's nearest corner, (51, 49),
    // about 1.1 m.
    EXPECT_FALSE(world.authored_switch_near({50.0f, 1, 48.5f}, body, 1.5f));  // the trunk and the log are tree sites
    EXPECT_FALSE(world.authored_switch_near({18.0f, 10, 20}, body, 1.5f));    // above the panel's top
}

// A door panel at x 19 .. 21 and a trunk of radius 0.5 at x 30 across the path
// along z = 20, on flat ground at height 1; with `switched` false the same two
// colliders are permanent.
World crossing(bool switched) {
    auto t = ft::flat_server_tile(0, 0, 1.0f);
    auto door = ft::box_prism(1, {20, 20}, 1, 0, 3);
    auto trunk = ft::upright_cylinder(10, {30, 20}, 0.5f, 0, 9);
    // Nothing but the switch ids differs between the two worlds, so walks in them can be compared
    // for equality.
    if (switched) {
        door.switch_id = kDoor;
        trunk.switch_id = kSite;
    }
    t.prisms = {door};
    t.cylinders = {trunk};
    auto c = ft::empty_continent();
    c.trees.species = {ft::tree_species(3)};
    return testing::world_of({t}, c);
}

TEST(SwitchedWalls, BlockWalkingWhileOnAndLetItThroughWhileOff) {
    // 64 ticks of 1/32 s at 4 m/s: 8 m along +x, through the collider's place
    // unless it blocks. An "on" collider must stop the walk exactly where its
    // permanent twin does, an "off" one must not touch it at all.
    struct Case {
        const char* name;
        // Each walk starts 5 m before its collider's centre: 15 to 23 passes the door's place but
        // stops short of the trunk, and 25 to 33 starts beyond the door.
        float from_x;
        std::function<bool(World&)> setup;
        bool blocks;
    };
    const SwitchChange door_off[] = {{kDoor, false}};
    const SwitchChange door_on[] = {{kDoor, true}};
    const Trunk felled[] = {{kSite, {0, 0}}};
    const Trunk regrown[] = {{kSite, {0.5f, 8}}};
    const Case cases[] = {
        {"door as built", 15, [](World&) { return true; }, true},
        {"door opened", 15, [&](World& w) { return bool(w.set_switch_states(door_off)); }, false},
        {"door closed again", 15,
         [&](World& w) { return w.set_switch_states(door_off) && w.set_switch_states(door_on); }, true},
        {"door closed this tick", 15,
         [&](World& w) { return w.set_switch_states(door_off) && w.begin_tick_with_trunks(door_on, {}); }, true},
        {"trunk as built", 25, [](World&) { return true; }, true},
        {"trunk felled", 25, [&](World& w) { return bool(w.set_trunks(felled)); }, false},
        {"trunk regrown", 25, [&](World& w) { return w.set_trunks(felled) && w.set_trunks(regrown); }, true},
    };
    Parameters wide = testing::person();
    wide.radius = 0.6f;  // too wide for the cheap walking paths
    const World permanent = crossing(false);
    const World open = testing::flat_world();
    for (const Parameters& body : {testing::person(), wide}) {
        const StepParameters p = testing::step_parameters(body, {4, 2, 2, 1.5f, 8}, 1.0f / 32);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << ", radius " << body.radius);
            World w = crossing(true);
            ASSERT_TRUE(c.setup(w));
            auto walk = [&](const World& in, float ground) {
                return testing::run(in, testing::standing(c.from_x, ground, 20), [](int) { return testing::walking(127); }, p, 64)
                    .state.position;
            };
            const Position got = walk(w, 1);
            if (c.blocks) {
                const Position want = walk(permanent, 1);
                // Without this check, two walks that both went straight through would also agree.
                EXPECT_LT(want.x, c.from_x + 5);  // the twin does block
                EXPECT_EQ(got.x, want.x);
                EXPECT_EQ(got.z, want.z);
            } else {
                // 64 steps of 4 / 32 = 0.125 m make 8 m, and 0.125 is exact in binary, so the sum
                // is compared without a tolerance.
                EXPECT_EQ(got.x, c.from_x + 8);
                // The open world's ground is at 0 instead of 1, so its walk is compared in x and
                // not in height.
                EXPECT_EQ(got.x, walk(open, 0).x);
            }
            EXPECT_EQ(got.y, 1.0f);
        }
    }
}

}  // namespace
}  // namespace qm_move
