#include <gtest/gtest.h>

#include <limits>

#include "qm_client/map.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::map {
namespace {

TEST(ExploredCells, CellsByFloorInsideTheGridOnly) {
    // A 3 x 2 grid whose cell (0, 0) is world cell (-1, 4): bits 0 and 4 set.
    ExploredCells cells{{0b0001'0001}, -1, 4, 3, 2};
    const struct {
        double x, y;
        bool explored;
    } cases[] = {
        {-1, 256, true},     // x = -1 lies in cell -1, not 0
        {0, 256, false},     // cell (1, 0): bit 1
        {-64, 256, true},    // still cell -1
        {-64.001, 256, false},  // cell -2: left of the grid
        {0, 320, true},      // grid cell (1, 1): bit 1 + 3 = 4
        {64, 320, false},    // grid cell (2, 1): bit 5
        {0, 383.9, true},    // y 383.9 lies in world cell 5: row 1
        {0, 384, false},     // row 2: above the grid
        {std::numeric_limits<double>::quiet_NaN(), 256, false},
        {1e300, 256, false},
    };
    for (const auto& c : cases) EXPECT_EQ(cells.explored(c.x, c.y), c.explored) << c.x << ", " << c.y;
    EXPECT_TRUE(explored(nullptr, 1e9, -1e9));
    EXPECT_TRUE(explored(&cells, -1, 256));
}

TEST(ExploredCells, BitsBeyondTheVectorAreUnexplored) {
    ExploredCells cells{{0xFF}, 0, 0, 16, 16};
    EXPECT_TRUE(cells.explored(7 * 64, 0));
    EXPECT_FALSE(cells.explored(8 * 64, 0));
    EXPECT_FALSE(cells.explored(0, 64));
}

TEST(MapRecords, ServiceMarkersAndPalettes) {
    const struct {
        std::uint8_t kind;
        const char* key;
        std::uint8_t icon;
    } cases[] = {{0, "map_bank", 17}, {1, "map_flight", 20}, {2, "map_mailbox", 18}, {3, "map_auctioneer", 19}, {4, "map_shrine", 21}};
    for (const auto& c : cases) {
        const auto m = service_marker(c.kind, 10, -20);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->key, c.key);
        EXPECT_EQ(m->icon, c.icon);
        EXPECT_EQ(m->y, -20);
        EXPECT_TRUE(strings::find(m->key).has_value());
    }
    EXPECT_FALSE(service_marker(5, 0, 0));
    EXPECT_EQ(palette(false)[kUnexplored], (Rgb{33, 31, 29}));
    EXPECT_EQ(palette(true)[kWater], (Rgb{169, 200, 216}));

    MapPicture picture;
    picture.w = 512;
    picture.h = 256;
    picture.mpp = 4;
    EXPECT_EQ(picture.width_metres(), 2048);
    EXPECT_EQ(picture.height_metres(), 1024);
}

}  // namespace
}  // namespace qm_client::map
