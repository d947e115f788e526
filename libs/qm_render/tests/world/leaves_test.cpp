// Fallen leaves near the camera: the pieces lying in the litter cells, the
// pieces a kick sends flying, and the leaves falling from the crowns as a
// function of the shared leaf clock and the season.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "cpu_world.hpp"
#include "gpu/leaves.hpp"
#include "gpu/foliage_traits.hpp"
#include "qm_core/orbit.hpp"
#include "qm_formats/testing/foliage.hpp"

namespace qm_render::gpu {
namespace {

constexpr std::uint16_t kTree = 4;
constexpr float kGround = 10;
constexpr std::uint32_t kRate = 20;

// One flat tile with a tree species that drops leaves from spring into
// summer (255 to 0) and holds them the rest of the year.
std::unique_ptr<LoadedWorld> leafy_world(std::uint32_t leaves = 255u | 0u << 8 | 0u << 16 | 0u << 24) {
    scene::Pack pack = testing::flat_pack({{0, 0}}, kGround);
    auto s = qm_formats::testing::sample_species(kTree);
    s.value = leaves;
    pack.species[kTree] = s;
    return testing::cpu_world(std::move(pack));
}

scene::Plant tree_at(float x, float z, std::uint8_t stage = 3) {
    scene::Plant p;
    p.x = x;
    p.y = kGround;
    p.z = z;
    p.species = kTree;
    p.stage = stage;
    p.hash = 0x1234'5678u;
    return p;
}

std::size_t instances(const InstanceMap& map) {
    std::size_t n = 0;
    for (const auto& [key, list] : map) n += list.size();
    return n;
}

TEST(FallingLeaves, TheSineIsAFixedPolynomialOfTheTurn) {
    for (float x : {0.0f, 0.1f, 0.25f, 0.3f, 0.5f, 0.8f, 1.0f, -0.35f, 3.7f}) {
        EXPECT_NEAR(turn_sine(x), std::sin(2 * 3.14159265358979 * x), 5e-6) << x;
    }
}

TEST(FallingLeaves, TheSeasonHistoryFollowsTheLeafClock) {
    const LeafTime time{14'000, kRate, 0};
    const SeasonHistory fixed = season_history(time, std::nullopt, 1.25f);
    // Slots of 30 s from (14,000 - 12,100) / 600 = 3 to 14,000 / 600 = 23.
    EXPECT_EQ(fixed.first_slot, 3u);
    ASSERT_EQ(fixed.seasons.size(), 21u);
    for (float s : fixed.seasons) EXPECT_EQ(s, 1.25f);
    const LeafClock clock{0, 1'774'000'000};
    const SeasonHistory clocked = season_history(time, clock, 1.25f);
    ASSERT_EQ(clocked.seasons.size(), 21u);
    EXPECT_FLOAT_EQ(clocked.seasons[0], static_cast<float>(qm_core::orbit::solar_longitude_deg(1'774'000'000.0 + 90) / 90));
}

// The release tick of slot j of a tree, as every client works it out.
std::uint64_t release_tick(const scene::Plant& p, std::uint64_t j, std::uint32_t rate = kRate) {
    const auto xs = [](std::uint64_t v) { return v ^ (v >> 33); };
    constexpr std::uint64_t c1 = 0xff51afd7ed558ccdULL, c2 = 0xc4ceb9fe1a85ec53ULL;
    const std::uint64_t k = 0;  // tile (0, 0)
    const std::uint64_t base = (xs(k * c1) * c2) ^ p.hash;
    const std::uint64_t h = xs(xs((j ^ base) * c1) * c2);
    return j * 30 * rate + h % (30 * rate);
}

class Falling : public ::testing::Test {
protected:
    InstanceMap fall(LoadedWorld& world, const scene::Plant& tree, std::uint32_t tick, float season, Counters& counters,
                     std::uint32_t start = 0, std::uint32_t end = 0xffff'ffffu) {
        const LeafTime time{tick, kRate, 1.0f};
        InstanceMap map;
        const std::vector trees{ReachedTree{0, tree, start, end}};
        add_falling_leaves(world, trees, {256, kGround + 2, 256}, 80, time, season_history(time, std::nullopt, season), map,
                           counters);
        return map;
    }
};

TEST_F(Falling, LeavesFallOnlyWhileTheLeafAmountDrops) {
    auto world = leafy_world();
    Counters counters;
    const scene::Plant tree = tree_at(256, 256);
    // Mid-spring, full wind: every slot of the last ten minutes drops a leaf.
    const std::size_t dropped = instances(fall(*world, tree, 50'000, 0.5f, counters));
    EXPECT_GE(dropped, 19u);
    EXPECT_LE(dropped, 21u);
    EXPECT_EQ(counters.leaves_moving + counters.leaves_resting, dropped);
    // Summer into autumn the amounts stay (0 to 0): nothing falls.
    EXPECT_EQ(instances(fall(*world, tree, 50'000, 1.5f, counters)), 0u);
    auto steady = leafy_world(0x80808080u);
    EXPECT_EQ(instances(fall(*steady, tree, 50'000, 0.5f, counters)), 0u);
}

TEST_F(Falling, ALeafFallsFromTheCrownThenLiesAndFades) {
    auto world = leafy_world();
    const scene::Plant tree = tree_at(256, 256);
    const auto& species = world->species().at(kTree);
    const std::uint64_t released = release_tick(tree, 100);
    const float crown = tree.y + tree.scale * crown_top(species, tree.variant) * species.stage_canopies[tree.stage];

    Counters just;
    const InstanceMap at_release = fall(*world, tree, static_cast<std::uint32_t>(released), 0.5f, just);
    bool found = false;
    for (const auto& [key, list] : at_release) {
        for (const scene::Instance& leaf : list) found = found || std::fabs(leaf.position[1] - crown) < 1e-4f;
    }
    EXPECT_TRUE(found) << "a leaf released this tick hangs at the crown";
    EXPECT_GE(just.leaves_moving, 1u);

    // 604 s later (fade 0.5) it lies 0.075 m below its resting height at half scale.
    Counters late;
    const InstanceMap faded = fall(*world, tree, static_cast<std::uint32_t>(released + 604 * kRate), 0.5f, late);
    bool half = false;
    for (const auto& [key, list] : faded) {
        for (const scene::Instance& leaf : list) {
            const float rest = kGround + 0.02f;
            if (std::fabs(leaf.position[1] - (rest - 0.075f)) < 1e-4f) half = true;
        }
    }
    EXPECT_TRUE(half);
    // At 605 s it is gone: the slot no longer counts.
    Counters gone;
    const InstanceMap after = fall(*world, tree, static_cast<std::uint32_t>(released + 605 * kRate), 0.5f, gone, 0,
                                   static_cast<std::uint32_t>(released + 1));
    EXPECT_EQ(instances(after), 0u) << "only that release lay within the crown's span";
}

TEST_F(Falling, CrownsThatStoodLongAgoAreNotCollected) {
    auto world = leafy_world();
    const scene::Plant tree = tree_at(256, 256);
    std::uint32_t chunk = 8 * 16 + 8;
    world->tile_gpus[0].chunk_plants[chunk] = {tree};
    const std::uint32_t t = 100'000;
    world->crown_history[{0, chunk}] = CrownRecord{{CrownSpan{tree_at(250, 250), 0, t - 605 * kRate - 1},
                                                    CrownSpan{tree_at(260, 250), 0, t - 10}},
                                                   {{tree.hash, 90'000}}};
    std::vector<ReachedTree> trees;
    collect_trees(*world, 0, LeafTime{t, kRate, 0}, trees);
    ASSERT_EQ(trees.size(), 2u);
    EXPECT_EQ(trees[0].plant, tree);
    EXPECT_EQ(trees[0].start, 90'000u) << "the standing tree from its latest entry";
    EXPECT_EQ(trees[0].end, 0xffff'ffffu);
    EXPECT_EQ(trees[1].plant, tree_at(260, 250));
    // A stage without litter (5, the snag) drops nothing.
    world->tile_gpus[0].chunk_plants[chunk] = {tree_at(256, 256, 5)};
    world->crown_history.clear();
    trees.clear();
    collect_trees(*world, 0, LeafTime{t, kRate, 0}, trees);
    EXPECT_TRUE(trees.empty());
}

TEST(Piles, ACellShowsItsPiecesWithinReachAboveTheSnow) {
    auto world = leafy_world();
    world->litter_tiles.resize(1);
    litter::LitterTile& litter = world->litter_tiles[0];
    const std::uint16_t here = 128 + 256 * 128;  // the cell under (257, 257)
    litter.amount[here] = 93;
    litter.species[here] = kTree;
    litter.amount[here + 1] = 3;
    litter.species[here + 1] = kTree;
    const auto pile_pieces = [&](float snow) {
        InstanceMap map;
        Counters counters;
        add_piles(*world, 0, {257, kGround + 1.5, 257}, 80, LeafTime{0, kRate, 0}, snow, map, counters);
        return std::pair{instances(map), counters.leaves_resting};
    };
    EXPECT_EQ(pile_pieces(0), (std::pair<std::size_t, std::uint32_t>{25, 25}));  // 24 + 1
    EXPECT_EQ(pile_pieces(1).first, 0u) << "deep snow hides every piece";
    // A piece in the air is not drawn lying.
    world->in_flight.insert({0, here, 3});
    EXPECT_EQ(pile_pieces(0).first, 24u);
}

// A kick on a flat tile whose cells hold 80 leaves each.
class Flights : public ::testing::Test {
protected:
    void SetUp() override {
        world_ = leafy_world();
        world_->litter_tiles.resize(1);
        for (std::size_t c = 0; c < litter::kCells; ++c) {
            world_->litter_tiles[0].amount[c] = 80;
            world_->litter_tiles[0].species[c] = kTree;
        }
        push_.entity = 9;
        push_.tick = 1'000;
        push_.cell = {{0, 0}, kCell};
        push_.before = 0;
        push_.after = kicks::Kick{1'000, 200, 0}.packed();
    }
    std::vector<kicks::Flight> fly(std::uint32_t now) {
        std::vector<kicks::Flight> flights;
        in_flight_.clear();
        world_->kicks.flights(world_->tiles(), world_->litter_tiles, std::span(&push_, 1), now, kRate, 0, {}, flights,
                              in_flight_);
        return flights;
    }

    static constexpr std::uint16_t kCell = 100 + 256 * 100;
    std::unique_ptr<LoadedWorld> world_;
    kicks::Push push_;
    std::set<kicks::PieceAt> in_flight_;
};

TEST_F(Flights, AKickSendsLeavesFromItsCellTowardItsDirection) {
    const std::vector<kicks::Flight> flights = fly(1'008);
    ASSERT_FALSE(flights.empty());
    for (const kicks::Flight& f : flights) {
        EXPECT_EQ(f.tile, 0u);
        EXPECT_EQ(f.species, kTree);
        EXPECT_TRUE(f.started);
        // Half way (age 8 of 16): between the kicked cell and the next ones east.
        EXPECT_GE(f.instance.position[0], 200.0f);
        EXPECT_LE(f.instance.position[0], 206.0f);
    }
    // Every piece that left is marked in the air at its source, so it is not
    // drawn lying there too.
    const auto at_source = std::ranges::count_if(in_flight_, [](const kicks::PieceAt& p) { return std::get<1>(p) == kCell; });
    EXPECT_EQ(static_cast<std::size_t>(at_source), flights.size());
    // A kick not yet shown (the entity is shown before it) is not started.
    const std::vector<kicks::Flight> early = fly(995);
    ASSERT_FALSE(early.empty());
    EXPECT_FALSE(early.front().started);
}

TEST_F(Flights, OldKicksAndKicksWithoutRoomMakeNoFlight) {
    EXPECT_TRUE(fly(1'020).empty()) << "older than 19 ticks";
    EXPECT_FALSE(fly(1'019).empty());
    // Every cell the leaves could go to is blocked.
    for (int dz = -1; dz <= 1; ++dz) world_->litter_tiles[0].blocked[kCell + 1 + 256 * dz] = 1;
    EXPECT_TRUE(fly(1'008).empty());
    // A rate the service never gives does nothing, and fails nothing.
    std::vector<kicks::Flight> flights;
    world_->kicks.flights(world_->tiles(), world_->litter_tiles, std::span(&push_, 1), 1'008, 0, 0, {}, flights, in_flight_);
    EXPECT_TRUE(flights.empty());
}

// One pile of two pieces (8 leaves) on an otherwise bare flat tile, and the
// strongest kick east over it at tick 1,000, drawn frame by frame as the
// world preparation draws it: the service's entry, the flights, the piles
// round the camera and the pieces in the air.
class KickedPile : public ::testing::Test {
protected:
    struct Drawn {
        std::size_t in_air = 0;  // started flights
        std::uint32_t moving = 0;
        std::uint32_t resting = 0;
        float highest = 0;  // of the flights, above the ground
    };

    void SetUp() override {
        world_ = leafy_world();
        world_->litter_tiles.resize(1);
        world_->litter_tiles[0].amount[kCell] = 8;
        world_->litter_tiles[0].species[kCell] = kTree;
        push_.entity = 9;
        push_.tick = 1'000;
        push_.cell = {{0, 0}, kCell};
        push_.after = kicks::Kick{1'000, 255, 0}.packed();
    }

    Drawn frame(std::uint32_t now, float wind) {
        world_->kicks.reset();
        const std::pair<qm_core::litter::CellKey, std::uint64_t> entry{push_.cell, push_.after};
        world_->kicks.receive(world_->tiles(), now, kRate, std::span(&entry, 1));
        world_->kicks.flights(world_->tiles(), world_->litter_tiles, std::span(&push_, 1), now, kRate, wind, {},
                              world_->flights, world_->in_flight);
        InstanceMap map;
        Counters counters;
        const WorldPoint camera{201, kGround + 1.5, 201};
        add_piles(*world_, 0, camera, 80, LeafTime{now, kRate, wind}, 0, map, counters);
        add_flights(*world_, camera, 80, map, counters);
        Drawn d{0, counters.leaves_moving, counters.leaves_resting, 0};
        for (const kicks::Flight& f : world_->flights) {
            if (!f.started) continue;
            ++d.in_air;
            d.highest = std::max(d.highest, f.instance.position[1] - kGround);
        }
        return d;
    }

    static constexpr std::uint16_t kCell = 100 + 256 * 100;
    std::unique_ptr<LoadedWorld> world_;
    kicks::Push push_;
};

TEST_F(KickedPile, OnePieceFliesToTheNextCellSettlesThereAndHopsInTheWind) {
    // After the kick the cell keeps 1 leaf (one piece); its east neighbour
    // gains 5 (two pieces) and the two beside that 1 each: five pieces, one
    // of them the piece that flew, in the air for 16 ticks.
    struct Case {
        int age;
        std::size_t in_air;
        std::uint32_t moving;
        std::uint32_t drawn;
    };
    const Case cases[] = {
        {-2, 0, 0, 2},  // not yet kicked where the kicker is shown: two pieces lie
        {0, 1, 1, 5}, {8, 1, 1, 5}, {15, 1, 1, 5},
        {16, 0, 0, 5},  // landed
        {40, 0, 0, 5},
    };
    for (const Case& c : cases) {
        const Drawn d = frame(static_cast<std::uint32_t>(1'000 + c.age), 0);
        EXPECT_EQ(d.in_air, c.in_air) << "age " << c.age;
        EXPECT_EQ(d.moving, c.moving) << "age " << c.age;
        EXPECT_EQ(d.moving + d.resting, c.drawn) << "age " << c.age;
    }
    // Half way it is high in its arc, well off the ground.
    EXPECT_GT(frame(1'008, 0).highest, 0.5f);
    EXPECT_LT(frame(1'001, 0).highest, frame(1'008, 0).highest);

    // Settled, the pieces hop in the wind's gusts, one second in every
    // three at full wind, and lie still in a calm.
    int gusts = 0, still = 0;
    for (std::uint32_t t = 1'020; t < 1'500; t += 5) {
        const Drawn windy = frame(t, 1);
        EXPECT_EQ(windy.in_air, 0u);
        EXPECT_EQ(windy.moving + windy.resting, 5u) << t;
        (windy.moving > 0 ? gusts : still) += 1;
        EXPECT_EQ(frame(t, 0).moving, 0u) << t;
    }
    EXPECT_GT(gusts, 0);
    EXPECT_GT(still, 0);
}

}  // namespace
}  // namespace qm_render::gpu
