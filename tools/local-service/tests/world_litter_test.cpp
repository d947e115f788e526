#include "../src/world_litter.hpp"

#include <gtest/gtest.h>

namespace qm_local_service::world_litter {
namespace {

constexpr std::uint32_t kTickHz = 20;
constexpr float kTick = 1.0f / kTickHz;
constexpr std::uint32_t kLifetime = 600 * kTickHz;  // ten minutes
constexpr std::uint64_t kPlayer = 77;

CellKey cell_at(double x, double z) { return *CellKey::from_world_metres(x, z); }

// One tick's walk of `metres` from x, z along the direction (dx, dz).
std::optional<schema::LitterPush> walk(Litter& litter, double x, double z, double dx, double dz, double metres,
                                       std::uint32_t tick) {
    const std::array<float, 3> before{static_cast<float>(x), 20.0f, static_cast<float>(z)};
    const std::array<float, 3> after{static_cast<float>(x + dx * metres), 20.0f, static_cast<float>(z + dz * metres)};
    return litter.step(kPlayer, before, after, true, tick, kTick);
}

TEST(LitterKicks, AWalkerKicksOnlyTheCellItEntersAtAQuarterOfItsSpeed) {
    Litter litter(kTickHz);
    EXPECT_EQ(litter.lifetime(), kLifetime);
    // 25 cm in a tick is 5 m/s, 500 cm/s: a push of 125, along +x.
    const auto push = walk(litter, 101.9, 51.0, 1, 0, 0.25, 1'000);
    ASSERT_TRUE(push);
    EXPECT_EQ(push->mover, kPlayer | schema::LitterPush::kMoverFlag);
    EXPECT_EQ(push->strength, 125);
    EXPECT_EQ(push->h, qm_core::litter::kPlusX);
    EXPECT_EQ(push->tick, 1'000u);
    EXPECT_EQ(push->tick_after, 1'002u);
    const CellKey entered = cell_at(102.0, 51.0);
    EXPECT_EQ(push->offset_x, entered.tile.x);
    EXPECT_EQ(push->offset_z, entered.tile.z);
    EXPECT_EQ(push->w, entered.cell);
    EXPECT_EQ(litter.at(entered), (Kick{1'000, 125, qm_core::litter::kPlusX}));
    EXPECT_FALSE(litter.at(cell_at(101.9, 51.0)));
    // Within one cell, standing still, off the ground or as nobody: no kick.
    EXPECT_FALSE(walk(litter, 102.2, 51.0, 1, 0, 0.25, 1'001));
    EXPECT_FALSE(walk(litter, 103.9, 51.0, 0, 0, 0.0, 1'002));
    EXPECT_FALSE(litter.step(kPlayer, {103.9f, 20, 51}, {104.1f, 20, 51}, false, 1'003, kTick));
    EXPECT_FALSE(litter.step(0, {103.9f, 20, 51}, {104.1f, 20, 51}, true, 1'003, kTick));
    // A crawl still kicks; a sprint saturates.
    EXPECT_EQ(walk(litter, 105.9995, 51.0, 1, 0, 0.001, 1'004)->strength, 1);  // 2 cm/s
    EXPECT_EQ(walk(litter, 107.9, 51.0, 1, 0, 1.0, 1'005)->strength, 255);
}

TEST(LitterKicks, AKickAddsToWhatIsLeftAndKeepsTheStrongerDirection) {
    struct Case {
        const char* what;
        double first_speed, second_speed;  // m/s, the second walk along +z
        std::uint32_t after;               // ticks between them
        std::uint8_t strength, direction;
    };
    const Case cases[] = {
        {"a weaker kick at once keeps the old way", 5.0, 2.0, 0, 175, qm_core::litter::kPlusX},
        {"an equal kick at once takes its own way", 5.0, 5.0, 0, 250, qm_core::litter::kPlusZ},
        {"half faded, a weaker kick keeps the old way", 5.0, 2.0, kLifetime / 2, 112, qm_core::litter::kPlusX},
        {"half faded, a stronger one turns it", 4.0, 3.0, kLifetime / 2, 125, qm_core::litter::kPlusZ},
        {"the sum saturates", 8.0, 8.0, 0, 255, qm_core::litter::kPlusZ},
        {"wholly faded, as if the first", 5.0, 2.0, kLifetime, 50, qm_core::litter::kPlusZ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Litter litter(kTickHz);
        // Into the cell at (102..104, 50..52) from the west, then from the south.
        ASSERT_TRUE(walk(litter, 101.95, 51.0, 1, 0, c.first_speed * kTick, 5'000));
        const auto second = walk(litter, 103.0, 49.95, 0, 1, c.second_speed * kTick, 5'000 + c.after);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->strength, c.strength);
        EXPECT_EQ(second->h, c.direction);
        EXPECT_EQ(litter.at(cell_at(103.0, 51.0)), (Kick{5'000 + c.after, c.strength, c.direction}));
    }
}

TEST(LitterKicks, APushCarriesTheKicksAroundItsCellAsTheyStood) {
    Litter litter(kTickHz);
    // A cell two west and one south of where the walker will go, half faded
    // by then, and the cell itself, which the push's own kick replaces.
    ASSERT_TRUE(walk(litter, 97.95, 49.0, 1, 0, 0.2, 100));  // into (98..100, 48..50): strength 100
    ASSERT_TRUE(walk(litter, 101.95, 51.0, 1, 0, 0.2, 100));  // into (102..104, 50..52)
    const auto push = walk(litter, 103.0, 49.95, 0, 1, 0.2, 100 + kLifetime / 2);
    ASSERT_TRUE(push);
    for (std::size_t i = 0; i < push->amounts.size(); ++i) {
        SCOPED_TRACE(i);
        // Index (dx + 2) + 5 (dz + 2); the centre is the pushed cell itself.
        if (i == 0 + 5 * 1) {
            EXPECT_EQ(push->amounts[i], 50 * 8 + qm_core::litter::kPlusX);
        } else {
            EXPECT_EQ(push->amounts[i], 0);
        }
    }
}

TEST(LitterKicks, TheWorldKeepsLiveCellsRecentPushesAndForgetsTheFaded) {
    Litter litter(kTickHz);
    ASSERT_TRUE(walk(litter, 101.95, 51.0, 1, 0, 0.25, 1'000));
    ASSERT_TRUE(walk(litter, 201.95, 51.0, 1, 0, 0.25, 1'000 + kLifetime / 2));
    const std::uint32_t later = 1'000 + kLifetime / 2 + 40;
    EXPECT_EQ(litter.live(later).size(), 2u);
    ASSERT_EQ(litter.since(1'000).size(), 1u);
    EXPECT_EQ(litter.since(1'000)[0], list_entry(cell_at(202.0, 51.0), *litter.at(cell_at(202.0, 51.0))));
    // Only the last ten seconds' pushes or so are held for a newcomer.
    ASSERT_EQ(litter.recent(later).size(), 1u);
    EXPECT_EQ(litter.recent(later)[0].w, cell_at(202.0, 51.0).cell);
    EXPECT_TRUE(litter.recent(later + litter.grace()).empty());
    // The first kick has faded by the end of its ten minutes.
    EXPECT_EQ(litter.live(1'000 + kLifetime).size(), 1u);
    litter.expire(1'000 + kLifetime + litter.grace() + 1);
    EXPECT_FALSE(litter.at(cell_at(102.0, 51.0)));
    EXPECT_TRUE(litter.at(cell_at(202.0, 51.0)));
}

TEST(LitterKicks, ListEntriesPackTheCellsKey) {
    const CellKey cell{{-1, 2}, 0x1234};
    const auto e = list_entry(cell, Kick{4'321, 90, 5});
    // Tile x (-1 as 24 bits) in bits 40 to 63, tile z in 16 to 39, the cell below.
    const std::uint64_t key = std::uint64_t{0xffffff} << 40 | std::uint64_t{2} << 16 | 0x1234;
    EXPECT_EQ(e.a, static_cast<std::uint32_t>(key));
    EXPECT_EQ(e.b, static_cast<std::uint32_t>(key >> 32));
    EXPECT_EQ(e.c, 90u);
    EXPECT_EQ(e.d, 5u);
    EXPECT_NE(e.e, 0u);
    EXPECT_EQ(e.time, 4'321u);
}

TEST(LitterKicks, TownsfolkAndFallingTrunksKickToo) {
    Litter litter(kTickHz);
    // A townsperson's kick names it by the lowest byte of its id and its
    // tile by parity: the cell at x 511.9 -> 512.1 lies in tile 1, 0.
    const auto kick = litter.stroll(0x1'0203, {511.9f, 20, 3}, {512.1f, 20, 3}, 700, kTick);
    ASSERT_TRUE(kick);
    EXPECT_TRUE(kick->flag_a);
    EXPECT_FALSE(kick->flag_b);
    EXPECT_EQ(kick->cell, cell_at(512.1, 3.0).cell);
    EXPECT_EQ(kick->extra, 0x03);
    EXPECT_EQ(kick->amount, 100);  // 4 m/s: 400 cm/s, a quarter of it
    EXPECT_EQ(kick->tick, 700u);
    EXPECT_FALSE(litter.stroll(9, {513.0f, 20, 3}, {513.2f, 20, 3}, 701, kTick));
    // A 9 m trunk from x 300 sweeps five cells along +x, every one hard.
    const auto swept = litter.fall({300.0f, 20.0f, 41.0f}, 9.0f, 900);
    ASSERT_EQ(swept.size(), 5u);
    for (const schema::CountedKick& k : swept) {
        EXPECT_EQ(k.value, qm_core::litter::kPlusX);
        EXPECT_GT(k.amount, 150);
        EXPECT_EQ(k.tick, 900u);
    }
    EXPECT_EQ(litter.at(cell_at(308.5, 41.0))->tick, 900u);
    EXPECT_EQ(litter.live(901).size(), 6u);
}

}  // namespace
}  // namespace qm_local_service::world_litter
