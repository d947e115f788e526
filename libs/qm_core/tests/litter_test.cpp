#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "qm_core/litter.hpp"

namespace qm_core::litter {
namespace {

TEST(CellKey, FloorsNegativePositionsIntoTheirTile) {
    struct Case {
        std::int64_t x, z;
        TileKey tile;
        std::uint16_t cell;
    };
    const Case cases[] = {
        {-1, 0, {-1, 0}, 255},
        {51'199, 51'199, {0, 0}, 65'535},
        {51'200, 0, {1, 0}, 0},
        {0, 0, {0, 0}, 0},
        {199, 200, {0, 0}, 256},
        {-200, 0, {-1, 0}, 255},
        {-201, 0, {-1, 0}, 254},
        {-51'200, -1, {-1, -1}, 255 * 256},
        {-51'201, -51'201, {-2, -2}, 65'535},
        {-102'400 + 399, 0, {-2, 0}, 1},
        {std::int64_t{INT32_MIN} * 51'200, std::int64_t{INT32_MAX} * 51'200 + 51'199, {INT32_MIN, INT32_MAX}, 65'280},
    };
    for (const Case& c : cases) {
        const auto key = CellKey::from_world_cm(c.x, c.z);
        ASSERT_TRUE(key) << c.x << " " << c.z;
        EXPECT_EQ(key->tile, c.tile) << c.x << " " << c.z;
        EXPECT_EQ(key->cell, c.cell) << c.x << " " << c.z;
    }
}

TEST(CellKey, HasNoCellOutsideI32Tiles) {
    EXPECT_FALSE(CellKey::from_world_cm(std::int64_t{INT32_MIN} * 51'200 - 1, 0));
    EXPECT_FALSE(CellKey::from_world_cm(0, std::int64_t{INT32_MAX} * 51'200 + 51'200));
    EXPECT_FALSE(CellKey::from_world_cm(INT64_MIN, INT64_MAX));
}

TEST(CellKey, FloorsAPositionInMetresToItsCell) {
    struct Case {
        double x, z;
        TileKey tile;
        std::uint16_t cell;
    };
    const Case cases[] = {
        {0.005, 0, {0, 0}, 0},
        {-0.001, 0, {-1, 0}, 255},
        {2.0, 2.0, {0, 0}, 257},
        {511.999, -512.0, {0, -1}, 255},
        {1e12, -1e12, {1'953'125'000, -1'953'125'000}, 0},
    };
    for (const Case& c : cases) {
        const auto key = CellKey::from_world_metres(c.x, c.z);
        ASSERT_TRUE(key) << c.x << " " << c.z;
        EXPECT_EQ(key->tile, c.tile) << c.x << " " << c.z;
        EXPECT_EQ(key->cell, c.cell) << c.x << " " << c.z;
    }
}

// A position the world chose may lie anywhere a float reaches: beyond the
// centimetres an i64 holds it has no cell, like any position beyond an i32
// tile.
TEST(CellKey, HasNoCellForAPositionBeyondAnyTile) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const double cases[][2] = {
        {1e30, 0},
        {0, -1e30},
        {std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()},
        {1e17, 0},
        {0, -1e17},
        {9.2e16, 0},
        {nan, 0},
        {0, infinity},
    };
    for (const auto& c : cases) EXPECT_FALSE(CellKey::from_world_metres(c[0], c[1])) << c[0] << " " << c[1];
}

TEST(DisplacementDirection, QuantizesToEighths) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x, z;
        std::optional<std::uint8_t> direction;
    };
    const Case cases[] = {
        {1, 0, 0}, {1, 0.41f, 0}, {1, 0.42f, 1}, {0, -3, 6}, {-1, -1, 5}, {0, 0, std::nullopt},
        {nan, 1, std::nullopt}, {1, nan, std::nullopt}, {inf, 0, std::nullopt}, {0, -inf, std::nullopt},
        {-0.0f, 0.0f, std::nullopt}, {0, 2, 2}, {-2, 0, 4}, {-1, 1, 3}, {1, -1, 7}, {1, 1, 1},
        {-0.0f, 5, 2}, {-5, -0.0f, 4}, {0.0f, -5, 6}, {-0.0f, 1e-45f, 2}, {1e-45f, -1e-45f, 7},
        // The float either side of √2 - 1 = 0.41421356237...
        {1, 0.41421354f, 0}, {1, 0.41421357f, 1}, {-0.41421357f, -1, 5}, {0.41421354f, -1, 6},
        // Scale does not move the boundary: huge and subnormal values alike.
        {0x1p100f, 0x1p100f * 0.41421354f, 0}, {0x1p100f, 0x1p100f * 0.41421357f, 1},
        {3e38f, 3e38f, 1}, {3e38f, 1e-45f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(displacement_direction(c.x, c.z), c.direction) << c.x << " " << c.z;
    }
}

TEST(DisplacementDirection, BoundaryMatchesAWiderReference) {
    // Pairs within a few ulps of the 22.5° boundary, against the comparison done
    // in 64-bit-mantissa arithmetic (exact for these squares and products).
    std::mt19937 random(1);
    std::uniform_real_distribution<float> magnitude(1e-30f, 1e30f);
    std::uniform_int_distribution<int> nudge(-4, 4);
    const long double tangent = std::sqrt(2.0L) - 1.0L;
    for (int i = 0; i < 20'000; ++i) {
        const float big = magnitude(random);
        float small = static_cast<float>(big * tangent);
        for (int n = nudge(random); n != 0; n += n > 0 ? -1 : 1) {
            small = std::nextafter(small, n > 0 ? INFINITY : 0.0f);
        }
        const long double b = big, s = small;
        const bool diagonal = b * b < s * (s + 2 * b);
        const std::uint8_t expected = diagonal ? 1 : 0;
        ASSERT_EQ(displacement_direction(big, small), expected) << big << " " << small;
        ASSERT_EQ(displacement_direction(small, big), diagonal ? 1 : 2) << small << " " << big;
    }
}

TEST(SpeedCm, RoundsAndSaturates) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float dx, dz, dt;
        std::uint32_t speed;
    };
    const Case cases[] = {
        {3, 4, 1, 500}, {0.004f, 0, 1, 0}, {0.006f, 0, 1, 1}, {1, 0, 0, UINT32_MAX},
        {0, 0, 0, 0}, {1, 0, -1, 0}, {nan, 0, 1, 0}, {0, 0, nan, 0}, {-3, -4, 0.5f, 1'000},
        {0.015f, 0, 1, 2},  // 1.5 rounds away from zero
        {1e30f, 0, 1, UINT32_MAX}, {42'949'668.0f, 0, 1, 4'294'966'784u}, {42'949'672.0f, 0, 1, UINT32_MAX}, {3e38f, 3e38f, 1, UINT32_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(speed_cm(c.dx, c.dz, c.dt), c.speed) << c.dx << " " << c.dz << " " << c.dt;
    }
}

// Neighbours with no leaves and no push, all present.
Neighbours quiet_neighbours() {
    Neighbours n;
    n.fill(Entry{});
    return n;
}

Entry pushed(std::uint16_t amount, std::uint8_t direction, std::int32_t start = 0, std::uint8_t strength = 255) {
    return Entry{start, strength, direction, amount, false};
}

TEST(LeafAmount, OwnPushFadesOverTheSpan) {
    // Amount 1,000 at full strength: m = 255,000, H = 996 - 2 × 249 = 498, Q = 249.
    // Half way: f = 127, m = 127,000, H = 496 - 2 × 124 = 248, Q = 124.
    struct Case {
        std::uint32_t now;
        std::uint16_t amount;
    };
    const Case cases[] = {{1'000, 4}, {1'050, 504}, {1'100, 1'000}, {5'000, 1'000}, {999, 1'000}};
    const Entry cell = pushed(1'000, 2, 1'000);
    for (const Case& c : cases) EXPECT_EQ(leaf_amount(cell, quiet_neighbours(), c.now, 100), c.amount) << c.now;
}

TEST(LeafAmount, GainsFromNeighboursPointingAtTheCell) {
    struct Case {
        std::size_t neighbour;
        std::uint8_t direction;
        std::uint16_t amount;
    };
    const Case cases[] = {
        {0, 4, 100 + 498}, {0, 3, 100 + 249}, {0, 5, 100 + 249}, {0, 0, 100}, {0, 2, 100},
        {3, 7, 100 + 498}, {3, 6, 100 + 249}, {3, 0, 100 + 249}, {3, 3, 100},
        {6, 2, 100 + 498}, {6, 1, 100 + 249}, {6, 3, 100 + 249},
        {5, 1 | 8, 100 + 498},  // only the low three bits count
    };
    for (const Case& c : cases) {
        Neighbours neighbours = quiet_neighbours();
        neighbours[c.neighbour] = pushed(1'000, c.direction);
        EXPECT_EQ(leaf_amount(Entry{0, 0, 0, 100, false}, neighbours, 0, 100), c.amount)
            << c.neighbour << " " << int{c.direction};
        // A cleared neighbour still gives its leaves.
        neighbours[c.neighbour]->cleared = true;
        EXPECT_EQ(leaf_amount(Entry{0, 0, 0, 100, false}, neighbours, 0, 100), c.amount);
    }
}

TEST(LeafAmount, LosesNothingTowardClearedNeighbours) {
    Neighbours neighbours = quiet_neighbours();
    neighbours[2]->cleared = true;
    EXPECT_EQ(leaf_amount(pushed(1'000, 2), neighbours, 0, 100), 1'000 - 249 - 249);
    neighbours[1]->cleared = true;
    neighbours[3]->cleared = true;
    EXPECT_EQ(leaf_amount(pushed(1'000, 2), neighbours, 0, 100), 1'000);
}

TEST(LeafAmount, StopsAtTheFirstAbsentNeighbour) {
    Neighbours neighbours = quiet_neighbours();
    neighbours[3] = std::nullopt;
    neighbours[1] = pushed(1'000, 5);  // points at the cell: counted
    neighbours[7] = pushed(1'000, 3);  // points at the cell, after the gap: not counted
    // Toward 5 (and 4, 6) the losses lie after the gap.
    EXPECT_EQ(leaf_amount(pushed(1'000, 5), neighbours, 0, 100), 1'000 + 498);
    // Toward 1 the losses are to 0, 1 and 2, all before the gap.
    EXPECT_EQ(leaf_amount(pushed(1'000, 1), neighbours, 0, 100), 1'000 - 996 + 498);
    // Toward 3 the loss to 2 is before the gap, those to 3 and 4 are not.
    EXPECT_EQ(leaf_amount(pushed(1'000, 3), neighbours, 0, 100), 1'000 - 249 + 498);
    neighbours[0] = std::nullopt;
    EXPECT_EQ(leaf_amount(pushed(1'000, 0), neighbours, 0, 100), 1'000);
}

TEST(LeafAmount, ClearedCellShowsNothing) {
    Entry cell = pushed(1'000, 0);
    cell.cleared = true;
    Neighbours neighbours = quiet_neighbours();
    neighbours[0] = pushed(1'000, 4);
    EXPECT_EQ(leaf_amount(cell, neighbours, 0, 100), 0);
}

TEST(LeafAmount, ElapsedTimeWrapsAsUnsigned) {
    Neighbours neighbours = quiet_neighbours();
    // A start of -10 read as u32 lies 50 before now = 40: half way.
    EXPECT_EQ(leaf_amount(pushed(1'000, 2, -10), neighbours, 40, 100), 504);
    // Across the u32 wrap: start 0xffffffce (-50), now 0.
    EXPECT_EQ(leaf_amount(pushed(1'000, 2, -50), neighbours, 0, 100), 504);
    // A start after now counts as long past.
    EXPECT_EQ(leaf_amount(pushed(1'000, 2, 200), neighbours, 100, 1'000), 1'000);
    // A span of zero moves nothing.
    EXPECT_EQ(leaf_amount(pushed(1'000, 2), neighbours, 0, 0), 1'000);
}

TEST(LeafAmount, NeverPassesTheLargestU16) {
    Neighbours neighbours;
    for (std::uint8_t k = 0; k < 8; ++k) neighbours[k] = pushed(65'535, static_cast<std::uint8_t>((k + 4) % 8));
    EXPECT_EQ(leaf_amount(pushed(65'535, 0, 0, 0), neighbours, 0, 100), 65'535);
    // The largest loss leaves amount - floor(255 × amount / 256).
    EXPECT_EQ(leaf_amount(pushed(65'535, 0), quiet_neighbours(), 0, 1), 65'535 - 65'279);
    // A strength times span product above 32 bits.
    EXPECT_EQ(leaf_amount(pushed(1'000, 2, 0), quiet_neighbours(), 0, UINT32_MAX), 4);
}

}  // namespace
}  // namespace qm_core::litter
