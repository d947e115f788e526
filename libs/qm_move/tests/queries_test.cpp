#include <cmath>

#include <gtest/gtest.h>

#include "qm_formats/testing/continent.hpp"
#include "qm_formats/testing/tile.hpp"
#include "qm_move/testing/scenes.hpp"

namespace qm_move {
namespace {

namespace ft = qm_formats::testing;
using qm_formats::tile::ColliderKind;

// Flat ground at 0 with a hole at (100, 100); a 2 m box of top 1 at (10, 10);
// a slab from 2.5 to 3 over (20, 10); a steep ramp at (30, 10); two switched
// boxes of equal top 0.3 overlapping at (40, 10); a water volume, a climb
// surface and a no-fly area.
struct QueryScene : ::testing::Test {
    Parameters body = testing::person();
    World world = [] {
        auto t = ft::flat_server_tile(0, 0);
        ft::set_cell(t.holes, 25, 25);
        t.prisms.push_back(ft::box_prism(1, {10, 10}, 1, 0, 1));
        t.prisms.push_back(ft::box_prism(2, {20, 10}, 2, 2.5f, 3));
        auto ramp = ft::box_prism(3, {30, 10}, 1, -1, 1);
        ramp.top = {2.0f, 0.0f, -58.0f};  // rises 2 per metre: 0 at x = 29
        t.prisms.push_back(ramp);
        auto left = ft::box_prism(4, {40, 10}, 1, 0, 0.3f);
        left.switch_id = 100;
        auto right = ft::box_prism(5, {40.5f, 10}, 1, 0, 0.3f);
        right.switch_id = 200;
        t.prisms.push_back(left);
        t.prisms.push_back(right);
        auto water = ft::box_prism(6, {50, 10}, 2, -1, 2);
        water.kind = ColliderKind::water_volume;
        t.prisms.push_back(water);
        auto climb = ft::box_prism(7, {60, 10}, 1, 0, 4);
        climb.kind = ColliderKind::climb_surface;
        t.prisms.push_back(climb);
        auto c = ft::empty_continent();
        c.flight.no_fly_areas.push_back(ft::square_no_fly_area(1, {70, 10}, 2));
        return testing::world_of({t}, c);
    }();

    Support vertical_at(float x, float y, float z) const { return world.vertical({x, y, z}, body, world.terrain_sample(x, z)); }
    // The first solid item registered in the grid cell of (x, z).
    const Item& item_at(float x, float z) const {
        const CellRange r = world.grid_range(x, x, z, z);
        return world.cell_solid_items(world.grid_index(r.first_column, r.first_row))[0];
    }
};

TEST_F(QueryScene, StandingOnATopOrUnderABottomIsNoOverlap) {
    EXPECT_FALSE(world.overlaps({10, 1, 10}, body));
    EXPECT_TRUE(world.overlaps({10, 0.99f, 10}, body));
    EXPECT_TRUE(world.overlaps({10.5f, 0, 11.3f}, body));   // the body's circle reaches the box
    EXPECT_FALSE(world.overlaps({10.5f, 0, 11.45f}, body));
    EXPECT_FALSE(world.overlaps({20, 0.7f, 10}, body));     // head exactly at the slab's bottom
    EXPECT_TRUE(world.overlaps({20, 0.71f, 10}, body));
}

TEST_F(QueryScene, OverlapsLooksAtSolidsOnly) {
    EXPECT_FALSE(world.overlaps({50, 0, 10}, body));  // water volume
    EXPECT_FALSE(world.overlaps({60, 0, 10}, body));  // climb surface
    EXPECT_FALSE(world.overlaps({70, 0, 10}, body));  // no-fly area
    const SwitchChange off[] = {{100, false}, {200, false}};
    ASSERT_TRUE(world.set_switch_states(off));
    EXPECT_FALSE(world.overlaps({40, 0, 10}, body));
}

TEST_F(QueryScene, TopWithinTheStepIsGroundAndABottomNearTheHeadIsACeiling) {
    Support s = vertical_at(10, 0.5f, 10);
    EXPECT_EQ(s.ground, 1.0f);
    EXPECT_EQ(s.gradient_x, 0.0f);
    EXPECT_EQ(s.ceiling, INFINITY);
    s = vertical_at(10, 0.499f, 10);
    EXPECT_EQ(s.ground, 0.0f);
    EXPECT_EQ(s.ceiling, INFINITY);  // the box's bottom is far below the head
    EXPECT_EQ(s.reference, -1);
    EXPECT_EQ(s.slope, 1.0f);

    EXPECT_EQ(vertical_at(20, 0.7f, 10).ceiling, 2.5f);
    EXPECT_EQ(vertical_at(20, 0.709f, 10).ceiling, 2.5f);  // up to 0.01 below the head
    EXPECT_EQ(vertical_at(20, 0.72f, 10).ceiling, INFINITY);
}

TEST_F(QueryScene, SteepTopIsGroundOnlyWithinTheSteepStep) {
    const float top = 2.0f * 29.5f - 58.0f;  // the ramp at x = 29.5
    Support s = vertical_at(29.5f, top - 0.15f, 10);
    EXPECT_EQ(s.gradient_x, 2.0f);
    EXPECT_EQ(s.slope, 1.0f / std::sqrt(5.0f));
    EXPECT_LT(s.slope, body.min_ground_normal);
    EXPECT_GT(s.ground, top - 0.15f);
    EXPECT_EQ(vertical_at(29.5f, top - 0.3f, 10).ground, 0.0f);
}

TEST_F(QueryScene, EqualGroundHeightsKeepTheFirstShapeMet) {
    const Support s = vertical_at(40.2f, 0.1f, 10);
    EXPECT_EQ(s.ground, 0.3f);
    const auto ids = world.switch_ids();
    EXPECT_EQ(ids[static_cast<std::size_t>(s.reference)], 100u);
}

TEST_F(QueryScene, GroundlessVerticalHasNoGroundAndNoCeiling) {
    const Support s = vertical_at(101, 5, 101);
    EXPECT_EQ(s.ground, -INFINITY);
    EXPECT_EQ(s.slope, 1.0f);
    EXPECT_EQ(s.reference, -1);
    EXPECT_EQ(s.ceiling, INFINITY);
    EXPECT_FALSE(world.landing_support({101, 5, 101}, body));
    const auto box = world.landing_support({10, 1.2f, 10}, body);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->ground, 1.0f);
    EXPECT_EQ(box->slope, 1.0f);
}

TEST_F(QueryScene, SolidOverlapNeedsARealPush) {
    // Circle centres just inside the box's edge x = 11 by r - gap.
    struct Case {
        float gap;
        bool blocking;
    };
    for (const Case& c : {Case{0.0005f, false}, Case{0.01f, true}}) {
        EXPECT_EQ(world.solid_overlap({11.0f + body.radius - c.gap, 0, 10}, body), c.blocking) << c.gap;
    }
    // A top within the step allowance is no wall.
    EXPECT_FALSE(world.solid_overlap({10, 0.6f, 10}, body));
    EXPECT_TRUE(world.solid_overlap({10, 0.4f, 10}, body));
}

TEST_F(QueryScene, NearQueriesAnswerFromACompleteList) {
    ContactList list;
    list.reset(false);
    list.add(item_at(10, 10), {});  // the first box
    EXPECT_EQ(list.count, 1);
    // The list holds only the first box, so the slab over (20, 10) is not seen.
    const Position under_slab{20, 0.7f, 10};
    EXPECT_EQ(world.vertical_near(list, under_slab, body, world.terrain_sample(20, 10)).ceiling, INFINITY);
    list.complete = false;
    EXPECT_EQ(world.vertical_near(list, under_slab, body, world.terrain_sample(20, 10)).ceiling, 2.5f);
    list.reset(false);
    EXPECT_FALSE(world.solid_overlap_near(list, {10, 0.4f, 10}, body));
    for (std::size_t i = 0; i < 9; ++i) list.add(item_at(10, 10), {});
    EXPECT_FALSE(list.complete);
    EXPECT_EQ(list.count, 8);
}

TEST_F(QueryScene, FlightLandingTakesTheNearestFreeGroundInSearchOrder) {
    const Position free{5, 0, 5};
    const Position fallback{1, 2, 3};
    EXPECT_EQ(world.flight_landing(free, fallback, body, 0).x, 5.0f);
    const Position inside{10, 0.5f, 10};
    EXPECT_EQ(world.flight_landing(inside, fallback, body, 0).z, 3.0f);
    // Free once 0.4 m clear of the box: six steps of 0.25 m in any direction,
    // and the smallest i comes first.
    const Position landed = world.flight_landing(inside, fallback, body, 2);
    EXPECT_EQ(landed.x, 8.5f);
    EXPECT_EQ(landed.y, 0.0f);
    EXPECT_EQ(landed.z, 10.0f);
    EXPECT_EQ(world.flight_landing(inside, fallback, body, 1).y, 2.0f);  // four steps are not enough
}

TEST_F(QueryScene, ClimbContactFindsTheSurfaceTouchingTheBody) {
    const auto contact = world.climb_contact({58.6f, 0, 10}, body);
    ASSERT_TRUE(contact);
    EXPECT_EQ(contact->contact_x, 59.0f);
    EXPECT_EQ(contact->contact_z, 10.0f);
    EXPECT_EQ(contact->top, 4.0f);
    EXPECT_EQ(contact->bottom, 0.0f);
    EXPECT_FALSE(world.climb_contact({58.6f, 4.5f, 10}, body));  // above its top
    EXPECT_FALSE(world.climb_contact({58.0f, 0, 10}, body));     // 1 m away
    const World plain = testing::world_of({ft::flat_server_tile(0, 0)});
    EXPECT_FALSE(plain.climb_contact({58.6f, 0, 10}, body));
}

TEST(AuthoredSwitchNear, NearestWinsAndTheSmallerIdOnATie) {
    auto t = ft::flat_server_tile(0, 0);
    auto panel = [](std::uint64_t id, float x, std::uint64_t switch_id) {
        auto p = ft::box_prism(id, {x, 10}, 0.5f, 0, 2);
        p.switch_id = switch_id;
        return p;
    };
    t.prisms = {panel(1, 12, 30), panel(2, 8, 20), panel(3, 13.5f, 10)};
    const World w = testing::world_of({t});
    const Parameters body = testing::person();
    // Both panels' near edges are 1.5 m away.
    EXPECT_EQ(w.authored_switch_near({10, 0, 10}, body, 2), 20u);
    EXPECT_EQ(w.authored_switch_near({10.2f, 0, 10}, body, 2), 30u);
    EXPECT_FALSE(w.authored_switch_near({10, 0, 10}, body, 0.5f));
}

}  // namespace
}  // namespace qm_move
