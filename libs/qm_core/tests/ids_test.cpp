/*
 * Checks the key types: tile keys made from centimetres, entity ids with a restricted range, and
 * content stamps compared by their bytes. Conversions that can fail are tested at the last
 * accepted value and the first refused one on each side, and the orderings and printed texts are
 * pinned exactly.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "qm_core/ids.hpp"

namespace qm_core {
namespace {

TEST(TileKey, FloorsCentimetresIntoTiles) {
    struct Case {
        std::int64_t cm;
        std::int32_t tile;
    };
    const Case cases[] = {
        {-1, -1}, {0, 0}, {51'199, 0}, {51'200, 1}, {-51'200, -1}, {-51'201, -2},
        {std::int64_t{INT32_MAX} * 51'200 + 51'199, INT32_MAX},
        {std::int64_t{INT32_MIN} * 51'200, INT32_MIN},
    };
    for (const Case& c : cases) {
        // Passing -cm - 1 as z tests both axes on opposite sides of zero. For cm = 51,200, x falls
        // in tile 1, while z = -51,201 floors to tile -2, which is -1 - 1.
        const auto key = TileKey::from_centimetres(c.cm, -c.cm - 1);
        ASSERT_TRUE(key.has_value()) << c.cm;
        EXPECT_EQ(key->x, c.tile) << c.cm;
        // -cm - 1 mirrors the position onto the other side of zero.
        EXPECT_EQ(key->z, -c.tile - 1) << c.cm;
    }
}

TEST(TileKey, HasNoTileOutsideI32) {
    // This is the first centimetre past the last tile, and the next line takes the last one before
    // the first tile. The products need 64 bits.
    EXPECT_FALSE(TileKey::from_centimetres(std::int64_t{INT32_MAX} * 51'200 + 51'200, 0));
    EXPECT_FALSE(TileKey::from_centimetres(0, std::int64_t{INT32_MIN} * 51'200 - 1));
    EXPECT_FALSE(TileKey::from_centimetres(INT64_MIN, 0));
}

TEST(TileKey, OrdersByXThenZ) {
    // The keys go in unsorted and the map sorts them by their less-than. The two with x = 0 show z
    // breaking the tie.
    std::map<TileKey, int> tiles{{{1, -5}, 0}, {{0, 7}, 1}, {{0, -2}, 2}, {{-3, 9}, 3}};
    std::vector<TileKey> order;
    for (const auto& [key, _] : tiles) order.push_back(key);
    EXPECT_EQ(order, (std::vector<TileKey>{{-3, 9}, {0, -2}, {0, 7}, {1, -5}}));
}

TEST(TileKey, PrintsDebugForm) {
    std::ostringstream out;
    out << TileKey{3, -2};
    EXPECT_EQ(out.str(), "TileKey { x: 3, z: -2 }");
}

TEST(EntityId, AcceptsOnlyOneToTwoPow63MinusOne) {
    const std::uint64_t top = std::uint64_t{1} << 63;
    // The refused values are zero and those with the top bit set, from 2^63 up to the largest.
    for (std::uint64_t bad : {std::uint64_t{0}, top, top + 1, UINT64_MAX}) {
        const auto id = EntityId::from_u64(bad);
        ASSERT_FALSE(id.has_value()) << bad;
        EXPECT_EQ(id.error().text(), "entity id payload must be in 1..=2^63-1");
    }
    for (std::uint64_t good : {std::uint64_t{1}, top - 1}) {
        const auto id = EntityId::from_u64(good);
        ASSERT_TRUE(id.has_value()) << good;
        EXPECT_EQ(id->value(), good);
    }
}

TEST(EntityId, OrdersAsThePlainNumber) {
    // Ordering by decimal text would put 10 before 2.
    EXPECT_LT(*EntityId::from_u64(2), *EntityId::from_u64(10));
    EXPECT_LT(*EntityId::from_u64(10), *EntityId::from_u64(EntityId::kMax));
}

TEST(IdError, ExhaustedText) {
    EXPECT_EQ(IdError(IdError::Kind::kExhausted).text(), "entity id allocation is exhausted");
}

TEST(ContentStamp, EqualOnlyWhenEveryByteIsEqual) {
    // Both are default-made, so their bytes must start out with equal, defined values.
    ContentStamp a, b;
    EXPECT_EQ(a, b);
    // A change at a high index catches a comparison that stops early.
    b.bytes[31] = 1;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qm_core
