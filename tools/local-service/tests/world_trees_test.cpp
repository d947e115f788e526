// The trees of the local world: what stands on the sample pack, a felling
// within reach reported as it goes until the tree lies, cutting up the log,
// every refusal, a work broken off, and the regrowth.
#include "../src/world_trees.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "qm_formats/client.hpp"
#include "qm_net/testing/run.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace qm_local_service::world_trees {
namespace {

namespace plant = qm_formats::plant;
constexpr std::uint32_t kHz = 20;
constexpr std::uint32_t kTick = 1'000;
constexpr std::uint64_t kWorker = 1'000'000;
constexpr std::uint64_t kOther = 1'000'002;

// The tree key the client sends for a site.
std::uint64_t key_of(std::int32_t tile_x, std::int32_t tile_z, std::uint32_t site) {
    return (std::uint64_t{site} & 0xffff) | std::uint64_t{static_cast<std::uint16_t>(tile_z)} << 16 |
           std::uint64_t{static_cast<std::uint16_t>(tile_x)} << 32 | std::uint64_t{1} << 63;
}

struct Found {
    std::uint8_t chunk = 0;
    plant::Site site;
    std::array<float, 3> at{};  // world metres
};

class LocalTrees : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qm_sample_pack::write_sample_pack(folder_ / "pack"));
        auto pack = ServedPack::open(folder_ / "pack");
        ASSERT_TRUE(pack) << pack.error();
        auto trees = Trees::load(*pack);
        ASSERT_TRUE(trees) << trees.error();
        trees_ = std::move(*trees);
        auto bytes = pack->read("client_0_0.bin");
        ASSERT_TRUE(bytes);
        auto tile = qm_formats::client::ClientTile::decode(*bytes);
        ASSERT_TRUE(tile);
        sites_ = tile->sites[kTreeClass];
    }

    // The centre tile's site nearest a world point; the first one at a stage
    // other than the tree to fell.
    Found nearest(double x, double z) const {
        Found best;
        double best_d = 1e18;
        for (std::size_t c = 0; c < plant::kChunkCount; ++c) {
            for (const plant::Site& s : sites_.chunk(c)) {
                const double d = (s.x - x) * (s.x - x) + (s.z - z) * (s.z - z);
                if (d < best_d) {
                    best = {static_cast<std::uint8_t>(c), s, {s.x, s.y, s.z}};
                    best_d = d;
                }
            }
        }
        return best;
    }
    std::optional<Found> first_at_stage(std::uint8_t stage) const {
        for (std::size_t c = 0; c < plant::kChunkCount; ++c) {
            for (const plant::Site& s : sites_.chunk(c)) {
                if (s.state.stage() == stage && s.id != tree().site.id) {
                    return Found{static_cast<std::uint8_t>(c), s, {s.x, s.y, s.z}};
                }
            }
        }
        return std::nullopt;
    }
    Found tree() const { return nearest(qm_sample_pack::kFellingTree[0], qm_sample_pack::kFellingTree[1]); }
    std::uint64_t key(const Found& f) const { return key_of(0, 0, f.site.id); }
    static std::array<float, 3> beside(const Found& f, float metres) { return {f.at[0] + metres, f.at[1], f.at[2]}; }

    // The site's state byte in a chunk message of the centre tile.
    std::uint8_t state_in(const schema::ForestChunk& c, const Found& f) const {
        EXPECT_EQ(c.chunk, f.chunk);
        const auto& states = std::get<schema::PlantSites>(c.body).states;
        const auto list = sites_.chunk(f.chunk);
        for (std::size_t i = 0; i < list.size() && i < states.size(); ++i) {
            if (list[i].id == f.site.id) return states[i];
        }
        ADD_FAILURE() << "the site is not in the chunk";
        return 0;
    }

    // Ticks from `first` to `last` with the worker at `at`.
    Trees::Step run(std::uint32_t first, std::uint32_t last, std::optional<std::array<float, 3>> at) {
        Trees::Step all;
        for (std::uint32_t t = first; t <= last; ++t) {
            Trees::Step step = trees_.tick(t, kHz, [&](std::uint64_t) { return at; });
            for (auto& c : step.changed) all.changed.push_back(std::move(c));
            for (auto& r : step.reports) all.reports.push_back(std::move(r));
        }
        return all;
    }

    qm_net::testing::TempFolder folder_;
    Trees trees_;
    plant::SiteList sites_;
};

TEST_F(LocalTrees, EveryTreeOfThePackStandsAsThePackSaysWithTheOneToFellGrown) {
    std::size_t centre_sites = 0;
    for (const schema::ForestChunk& c : trees_.chunks(kTick)) {
        const auto& body = std::get<schema::PlantSites>(c.body);
        EXPECT_EQ(body.plant_class, kTreeClass);
        EXPECT_EQ(c.tick, kTick);
        if (c.tile_x != 0 || c.tile_z != 0) continue;
        const auto list = sites_.chunk(c.chunk);
        ASSERT_EQ(body.states.size(), list.size());
        for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(body.states[i], list[i].state.bits) << i;
        centre_sites += list.size();
    }
    EXPECT_EQ(centre_sites, sites_.sites.size());
    const Found t = tree();
    EXPECT_NEAR(t.at[0], qm_sample_pack::kFellingTree[0], 0.01);
    EXPECT_NEAR(t.at[2], qm_sample_pack::kFellingTree[1], 0.01);
    EXPECT_EQ(t.site.state.stage(), 4);
}

TEST_F(LocalTrees, AFellingWithinReachIsReportedEachSecondThenTheTreeLies) {
    const Found t = tree();
    const Report first = trees_.start(kWorker, 17, key(t), beside(t, 3.5f), kTick, kHz);
    EXPECT_EQ(first.worker, kWorker);
    EXPECT_EQ(first.press, 17u);
    EXPECT_EQ(first.error, 0u);
    ASSERT_TRUE(first.work);
    EXPECT_EQ(*first.work, (schema::play::TreeWork{key(t), true, kFellMillis, kFellMillis}));
    EXPECT_FALSE(first.notice);

    // A record each second with the time left, the tree standing meanwhile.
    const Trees::Step going = run(kTick + 1, kTick + 79, beside(t, 3.5f));
    EXPECT_TRUE(going.changed.empty());
    std::vector<std::uint32_t> left;
    for (const Report& r : going.reports) {
        EXPECT_EQ(r.press, 17u);
        EXPECT_EQ(r.error, 0u);
        ASSERT_TRUE(r.work);
        EXPECT_TRUE(r.work->felling);
        left.push_back(r.work->left_ms);
    }
    EXPECT_EQ(left, (std::vector<std::uint32_t>{3'000, 2'000, 1'000}));

    // At its end the tree lies, once, and the worker hears that it fell.
    const Trees::Step done = run(kTick + 80, kTick + 80, beside(t, 3.5f));
    ASSERT_EQ(done.changed.size(), 1u);
    EXPECT_EQ(state_in(done.changed.front(), t), plant::SiteState::make(kLogStage, 0).bits);
    ASSERT_EQ(done.reports.size(), 1u);
    EXPECT_EQ(done.reports[0].error, 0u);
    EXPECT_FALSE(done.reports[0].work);
    EXPECT_EQ(done.reports[0].notice, kTreeFalls);
    EXPECT_EQ(trees_.felled(), 1u);
    EXPECT_EQ(trees_.works(), 0u);
    EXPECT_TRUE(run(kTick + 81, kTick + 200, beside(t, 3.5f)).reports.empty());

    // The log is cut up next, shorter, and leaves the site bare.
    const Report cut = trees_.start(kWorker, 18, key(t), beside(t, 1.0f), kTick + 300, kHz);
    ASSERT_TRUE(cut.work);
    EXPECT_EQ(*cut.work, (schema::play::TreeWork{key(t), false, kCutMillis, kCutMillis}));
    const Trees::Step cut_up = run(kTick + 301, kTick + 360, beside(t, 1.0f));
    ASSERT_EQ(cut_up.changed.size(), 1u);
    EXPECT_EQ(state_in(cut_up.changed.front(), t), 0xf0);
    EXPECT_EQ(cut_up.reports.back().notice, kLogCutUp);
    EXPECT_EQ(trees_.felled(), 1u);
    // Nothing to work on now.
    EXPECT_EQ(trees_.start(kWorker, 19, key(t), beside(t, 1.0f), kTick + 400, kHz).error, kGrowingBack);
}

TEST_F(LocalTrees, RefusedWorkChangesNothing) {
    const Found t = tree();
    const auto young = first_at_stage(1);
    ASSERT_TRUE(young) << "the pack has no young tree";
    ASSERT_EQ(trees_.start(kOther, 1, key(t), beside(t, 1.0f), kTick, kHz).error, 0u);
    struct Case {
        const char* name;
        std::uint64_t key;
        std::array<float, 3> at;
        std::uint32_t error;
    };
    const Case cases[] = {
        {"someone else is felling it", key(t), beside(t, 1.0f), kSomeoneElse},
        {"a tree still too young", key(*young), beside(*young, 1.0f), kGrowingBack},
        {"no such site", key_of(0, 0, 0xfffe), beside(t, 1.0f), kNotAvailable},
        {"another tile", key_of(5, 0, t.site.id), beside(t, 1.0f), kNotAvailable},
        {"a herb's key", key(t) & ~(std::uint64_t{1} << 63), beside(t, 1.0f), kNotAvailable},
        {"bits above the tile", key(t) | std::uint64_t{1} << 50, beside(t, 1.0f), kNotAvailable},
    };
    for (const Case& c : cases) {
        const Report r = trees_.start(kWorker, 2, c.key, c.at, kTick, kHz);
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_FALSE(r.work) << c.name;
    }
    EXPECT_EQ(trees_.works(), 1u);
    // Out of reach of a standing tree, and a second work of the same worker.
    const auto grown = first_at_stage(4);
    ASSERT_TRUE(grown);
    EXPECT_EQ(trees_.start(kWorker, 3, key(*grown), beside(*grown, kReach + 0.5f), kTick, kHz).error, kStandCloser);
    EXPECT_EQ(trees_.start(kOther, 4, key(*grown), beside(*grown, 1.0f), kTick, kHz).error, kNotAvailable);
    EXPECT_EQ(trees_.works(), 1u);
}

TEST_F(LocalTrees, WalkingOffBreaksTheWorkOffAndLeavingEndsItUntold) {
    const Found t = tree();
    ASSERT_EQ(trees_.start(kWorker, 5, key(t), beside(t, 2.0f), kTick, kHz).error, 0u);
    const Trees::Step away = run(kTick + 1, kTick + 100, beside(t, kReach + 1.0f));
    ASSERT_EQ(away.reports.size(), 1u);
    EXPECT_EQ(away.reports[0].press, 5u);
    EXPECT_EQ(away.reports[0].error, kStandCloser);
    EXPECT_FALSE(away.reports[0].work);
    EXPECT_TRUE(away.changed.empty());
    EXPECT_EQ(trees_.works(), 0u);

    ASSERT_EQ(trees_.start(kWorker, 6, key(t), beside(t, 2.0f), kTick + 200, kHz).error, 0u);
    const Trees::Step gone = run(kTick + 201, kTick + 300, std::nullopt);
    EXPECT_TRUE(gone.reports.empty());
    EXPECT_TRUE(gone.changed.empty());
    EXPECT_EQ(trees_.works(), 0u);
    EXPECT_EQ(trees_.felled(), 0u);
}

TEST_F(LocalTrees, AFelledTreeStandsAgainAfterItsTime) {
    // The time a run asks for (none: the world's own), and the time taken.
    struct Row {
        std::optional<std::uint32_t> asked;
        std::uint32_t seconds;
    };
    const Row rows[] = {{std::nullopt, kRegrowSeconds}, {5, 5}, {0, 1}, {1'000'000, 86'400}};
    std::uint32_t start = kTick;
    std::uint32_t press = 7;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.seconds);
        if (row.asked) trees_.set_regrow_seconds(*row.asked);
        const Found t = tree();
        ASSERT_EQ(trees_.start(kWorker, press++, key(t), beside(t, 1.0f), start, kHz).error, 0u);
        const std::uint32_t fell = start + kFellMillis * kHz / 1'000;
        ASSERT_EQ(run(start + 1, fell, beside(t, 1.0f)).changed.size(), 1u);
        const std::uint32_t back = fell + row.seconds * kHz;
        // Stepped a tick at a time up to just before it is due: a day of
        // ticks only at the last row.
        EXPECT_TRUE(run(back - 1, back - 1, beside(t, 1.0f)).changed.empty());
        const Trees::Step grown = run(back, back, beside(t, 1.0f));
        ASSERT_EQ(grown.changed.size(), 1u);
        EXPECT_EQ(state_in(grown.changed.front(), t), t.site.state.bits);
        EXPECT_EQ(trees_.start(kWorker, press++, key(t), beside(t, 1.0f), back + 1, kHz).work->felling, true);
        // The next row fells the tree afresh once this work is let go.
        (void)run(back + 2, back + 2, std::nullopt);
        start = back + 3;
    }
}

}  // namespace
}  // namespace qm_local_service::world_trees
