/*
 * Checks how a world builds, places and finds moving platforms. Each test makes its own world,
 * whose platforms start at their pose for time zero; set_platform_time then takes a previous and a
 * current time, and the poses, the turn between them, the shape's edges and the dynamic grid cells
 * all follow. Queries for overlap, landing and ground must see a platform at its current place.
 * One test needs no world and checks the tick arithmetic that stops at both ends of the time
 * range.
 */
#include <gtest/gtest.h>

#include "qm_formats/testing/continent.hpp"
#include "qm_formats/testing/tile.hpp"
#include "qm_move/testing/scenes.hpp"

namespace qm_move {
namespace {

namespace ft = qm_formats::testing;
// Platform time is fixed point with 16 fractional bits, so a whole tick is 65,536 units.
constexpr std::uint64_t kTick = 65'536;

// One 4 m platform shuttling from (100, 5, 100) to (140, 5, 100) and back,
// waiting 20 ticks at each end and travelling 100, turning half round on the
// way; a second one parked off the map's west edge; one tile collider.
World shuttle_world() {
    auto t = ft::flat_server_tile(0, 0);
    t.prisms.push_back(ft::box_prism(1, {300, 300}, 1, 0, 1));
    auto c = ft::empty_continent();
    // Added with the higher id first, so that the build has to sort the two.
    c.platforms.push_back(ft::shuttle_platform(77, {100, 5, 100}, {140, 5, 100}));
    // Both ends of its path are the same point, so it stays at x = -50 at any time.
    c.platforms.push_back(ft::shuttle_platform(12, {-50, 2, 30}, {-50, 2, 30}));
    return testing::world_of({t}, c);
}

// A range of zero size covers a single cell, so its first column and row name the cell of the
// point.
std::uint32_t cell_at(const World& w, float x, float z) {
    const CellRange r = w.grid_range(x, x, z, z);
    return w.grid_index(r.first_column, r.first_row);
}

TEST(Platforms, TimeAfterStopsAtBothEndsOfItsRange) {
    // Times around 2^63 would turn negative in a signed 64-bit sum, so the cases step across it in
    // both directions.
    constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
    constexpr std::uint64_t kLast = ~std::uint64_t{0};
    const struct {
        std::uint64_t base;
        // Signed, as an offset may lead back in time. The product with an unsigned 32-bit step
        // still fits a signed 64-bit integer at both extremes, since 2^31 * (2^32 - 1) is below
        // 2^63.
        std::int32_t ticks;
        std::uint32_t step;
        std::uint64_t time;
    } cases[] = {
        {100, 3, 65'536, 100 + 3 * kTick},
        {100, -1, 65'536, 0},
        {kHalf - 10, 1, 65'536, kHalf + 65'526},
        {kHalf + 5, -1, 65'536, kHalf + 5 - 65'536},
        {kLast - 100, 1, 65'536, kLast},
        {kLast, 1, 1, kLast},
        {kLast, INT32_MIN, 65'536, kLast - (std::uint64_t{1} << 47)},
        {kLast, INT32_MAX, UINT32_MAX, kLast},
        {0, INT32_MIN, UINT32_MAX, 0},
    };
    // A result below zero becomes 0 and one above the largest value becomes that value. For base
    // 100 and -1 tick the sum would be -65,436, so 0 is expected.
    for (const auto& c : cases) {
        EXPECT_EQ(dynamic::time_after(c.base, c.ticks, c.step), c.time) << c.base << " " << c.ticks << " " << c.step;
    }
}

TEST(Platforms, BuildAppendsShapesAndPlacesAtTimeZero) {
    const World w = shuttle_world();
    ASSERT_EQ(w.platforms().runtimes().size(), 2u);
    // Runtimes by platform id.
    EXPECT_EQ(w.platforms().runtimes()[0].platform.id, 12u);
    const dynamic::Runtime& shuttle = w.platforms().runtimes()[1];
    // The tile's collider has shape 0, and the platforms follow in runtime order: 12 takes shape 1
    // and 77 takes shape 2.
    EXPECT_EQ(shuttle.first_shape, 2u);
    EXPECT_EQ(shuttle.turn_trig.sin, 0.0f);
    EXPECT_EQ(shuttle.turn_trig.cos, 1.0f);
    ASSERT_EQ(w.shapes().size(), 3u);
    const Shape& s = w.shapes()[2];
    // The low bits hold the index of the runtime, here 1, and not the platform's id.
    EXPECT_EQ(s.link, kPlatformLink | 1);
    EXPECT_EQ(s.bottom, 4.5f);
    EXPECT_EQ(s.top_at(100, 100), 5.0f);
    // The platform is 4 m wide and centred on 100, so its first corner lies at 98 on both axes.
    EXPECT_EQ(s.edges[0].start_x, 98.0f);
    EXPECT_EQ(s.edges[0].start_z, 98.0f);
    EXPECT_EQ(w.platforms().min_slope(), 1.0f);
    EXPECT_EQ(w.platforms().columns(), 8u);
    // The platform's 8 m cells and one more around them are dynamic.
    EXPECT_TRUE(w.dynamic_cell(cell_at(w, 100, 100)));
    EXPECT_TRUE(w.dynamic_cell(cell_at(w, 90, 110)));
    // The platform spans 98 to 102, which is column 12 of the 8 m grid. With one more on each side
    // that makes columns 11 to 13, or 88 to 112 m; 80 is in column 10.
    EXPECT_FALSE(w.dynamic_cell(cell_at(w, 80, 100)));
    EXPECT_FALSE(w.dynamic_cell(cell_at(w, 300, 300)));
}

TEST(Platforms, PlatformOffTheMapIsClampedOntoTheBorder) {
    const World w = shuttle_world();
    // Platforms are listed in a coarser grid of their own, 8 cells wide; the index is row * 8 +
    // column.
    const auto first = w.platforms().cell_items(0 * 8 + 0);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].item.shape, 1u);
    EXPECT_EQ(first[0].item.first_column, 0);
    // Its dynamic cells stop at the grid's first column: 30 m on z is row 3.
    EXPECT_TRUE(w.dynamic_cell(w.grid_index(0, 3)));
    EXPECT_TRUE(w.dynamic_cell(w.grid_index(1, 4)));
    // The platform is held to column 0, and the one extra column around it ends at 1.
    EXPECT_FALSE(w.dynamic_cell(w.grid_index(2, 3)));
}

TEST(Platforms, EqualTimesPlaceAtThatPoseWithoutATurn) {
    World w = shuttle_world();
    const std::uint64_t t = (20 + 50) * kTick;  // half way out
    // With both times equal there is no movement to carry riders by, as after a jump in time.
    w.set_platform_time(t, t);
    const dynamic::Runtime& r = w.platforms().runtimes()[1];
    // After the wait of 20 ticks, 50 of the 100 travelling ticks are done: 100 + 40 / 2 = 120.
    EXPECT_EQ(r.current.position[0], 120.0f);
    EXPECT_EQ(r.current, r.previous);
    EXPECT_EQ(r.turn_trig.sin, 0.0f);
    EXPECT_EQ(r.turn_trig.cos, 1.0f);
    EXPECT_EQ(w.platforms().time(), t);
    // Heading 0 to 32,768 is taken as -32,768: half way it is 49,152, so the
    // square is turned a quarter and still covers 118..122.
    EXPECT_EQ(r.current.heading, 49'152);
    const Shape& s = w.shapes()[2];
    // The quarter turn changes which corner comes first, so the check takes only the distance of
    // each from the centre.
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(std::abs(s.edges[i].start_x - 120.0f), 2.0f, 1e-5f);
        EXPECT_NEAR(std::abs(s.edges[i].start_z - 100.0f), 2.0f, 1e-5f);
    }
    EXPECT_NEAR(s.top_at(120, 100), 5.0f, 1e-5f);
    EXPECT_TRUE(w.dynamic_cell(cell_at(w, 120, 100)));
    EXPECT_TRUE(w.dynamic_cell(cell_at(w, 104, 100)));
    // The platform now spans 118 to 122, columns 14 and 15, and with the margin 13 to 16. Column
    // 12, where it stood at time zero, must have been given back.
    EXPECT_FALSE(w.dynamic_cell(cell_at(w, 100, 100)));
}

TEST(Platforms, TurnTrigIsTheHeadingChangeOfTheTick) {
    World w = shuttle_world();
    w.set_platform_time(40 * kTick, 41 * kTick);
    const dynamic::Runtime& r = w.platforms().runtimes()[1];
    // The heading falls along this path, so the difference is negative. The cast wraps it into 0
    // to 65,535, which makes it a valid index into the table.
    const auto turn = static_cast<std::uint16_t>(r.current.heading - r.previous.heading);
    EXPECT_NE(turn, 0);
    EXPECT_EQ(r.turn_trig.sin, YAW_TRIG[turn].sin);
    EXPECT_EQ(r.turn_trig.cos, YAW_TRIG[turn].cos);
    EXPECT_EQ(r.heading_trig.cos, YAW_TRIG[r.current.heading].cos);
}

TEST(Platforms, QueriesSeeThePlatformThroughItsDynamicCells) {
    const World w = shuttle_world();
    const Parameters body = testing::person();
    // Feet at 4 put the body through the slab between 4.5 and 5; feet at 5 only touch its top,
    // which is no overlap.
    EXPECT_TRUE(w.overlaps({100, 4, 100}, body));
    EXPECT_FALSE(w.overlaps({100, 5, 100}, body));
    const auto support = w.landing_support({100, 6, 100}, body);
    ASSERT_TRUE(support);
    EXPECT_EQ(support->ground, 5.0f);
    const Support s = w.vertical({100, 5.2f, 100}, body, w.terrain_sample(100, 100));
    EXPECT_EQ(s.ground, 5.0f);
    EXPECT_EQ(s.reference, static_cast<std::int32_t>(kPlatformLink | 1));
    // The platform mark is the top bit, so the signed reference is negative. Masking that bit off
    // gives back the runtime's index.
    EXPECT_EQ(s.reference & 0x7FFF'FFFF, 1);
}

}  // namespace
}  // namespace qm_move
