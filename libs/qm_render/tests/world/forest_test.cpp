// The live forest on a small world of three tiles in a row: exact site
// states with their checks, transitions and litter marks; the live forest
// switched on and off; forest cover, overview cover and crown history.
#include <gtest/gtest.h>

#include <algorithm>

#include "cpu_world.hpp"
#include "gpu/forest.hpp"
#include "qm_formats/testing/foliage.hpp"

namespace qm_render::gpu {
namespace {

namespace plant = qm_formats::plant;

constexpr std::uint16_t kTree = 4;
constexpr std::uint16_t kBush = 8;

qm_formats::foliage::FoliageSpecies tree(std::uint16_t code, std::uint8_t kind = 0) {
    auto s = qm_formats::testing::minimal_species(code, 0);
    s.bytes[0] = kind;  // the cover kind
    return s;
}

plant::Site site(std::uint32_t id, float x, float z, std::uint8_t stage = 4, std::uint8_t slot = 0) {
    return {id, x, 10, z, plant::SiteState::make(stage, slot)};
}

// Tiles (-1, 0), (0, 0), (1, 0); the middle one has class-0 sites in chunk 0
// (one 0.5 m from its west edge, whose crown reaches across it), class-1
// sites in chunk 0, and one hand-placed plant in chunk 17.
scene::Pack forest_pack(std::vector<plant::Site> class0 = {site(10, 0.5f, 5), site(11, 20, 20), site(12, 8, 28)}) {
    scene::Pack pack = testing::flat_pack({{-1, 0}, {0, 0}, {1, 0}});
    pack.species[kTree] = tree(kTree, 2);
    pack.species[kBush] = qm_formats::testing::minimal_species(kBush, 1);
    auto& client = pack.tiles[1].client;
    client.slots.slots[0][0] = kTree;
    client.slots.slots[1][0] = kBush;
    client.sites[0] = plant::SiteList::from_sites(std::move(class0));
    client.sites[1] = plant::SiteList::from_sites({site(20, 4, 4, 2), site(21, 12, 4, 3)});
    client.anchors = {qm_formats::client::Anchor{kTree, 3, 0, {40, 10, 40}, 16384, 1.5f}};
    return pack;
}

class LiveForest : public ::testing::Test {
protected:
    void SetUp() override {
        world_ = testing::cpu_world(forest_pack());
        world_->litter_tiles.resize(3);
        world_->litter_season = 0;
        enable_live_forest(*world_);
        world_->litter_pending.clear();
    }
    LoadedWorld& world() { return *world_; }
    TileGpu& middle() { return world_->tile_gpus[1]; }

    std::unique_ptr<LoadedWorld> world_;
};

TEST_F(LiveForest, SwitchingOnKeepsThePackPlantsAndSeedsTheCover) {
    ASSERT_TRUE(middle().pack_plants);
    // The static plant stands in chunk 17 (x 40, z 40), in the live lists and the cover.
    EXPECT_EQ(middle().chunk_plants[17].size(), 1u);
    EXPECT_EQ(middle().chunk_plants[0].size(), 0u);
    ASSERT_TRUE(middle().cover_plants.contains(17));
    EXPECT_EQ(middle().cover_plants.at(17), middle().chunk_plants[17]);
    EXPECT_FALSE(middle().cover_plants.contains(0));
    // The uploader's lists are kept; their sites showed in chunk 0.
    EXPECT_EQ((*middle().pack_plants)[0].size(), 5u);
    // Every tile's litter is queued (the litter existed and had a season).
    world().litter_pending.clear();
    reset_live_forest(world());
    world().litter_season = 0;
    enable_live_forest(world());
    EXPECT_EQ(world().litter_pending, (std::set<std::size_t>{0, 1, 2}));
}

TEST_F(LiveForest, RefusesStatesThatDoNotFitThePack) {
    const auto before = middle().chunk_plants;
    struct Case {
        std::vector<std::uint8_t> states;
        const char* error;
    };
    const Case cases[] = {
        {{0x40, 0x40}, "forest site count differs from client pack"},
        {{0x40, 0x40, 0x40, 0x40}, "forest site count differs from client pack"},
        {{0x40, 241, 0x40}, "empty site names a species slot"},
        {{128, 0x40, 0x40}, "unknown life stage"},
        {{0x40, 0x41, 239}, "forest species slot absent from client pack"},  // slot 1 names no species
    };
    for (const Case& c : cases) {
        const auto applied = set_forest_sites(world(), 0, 0, 0, 0, c.states, 5);
        ASSERT_FALSE(applied) << c.error;
        EXPECT_EQ(applied.error(), c.error);
    }
    EXPECT_EQ(middle().chunk_plants, before);
    EXPECT_TRUE(middle().site_states.empty());
    EXPECT_TRUE(middle().transitions.empty());
}

TEST_F(LiveForest, TheFirstStatesShowAtOnceAndLaterChangesAnimate) {
    // Sites in chunk order: (0.5, 5) and (20, 20) and (8, 28); the third is empty.
    const std::vector<std::uint8_t> first{0x40, 0x30, 240};
    ASSERT_TRUE(set_forest_sites(world(), 0, 0, 0, 0, first, 5));
    ASSERT_EQ(middle().chunk_plants[0].size(), 2u);
    EXPECT_EQ(middle().chunk_plants[0][0].stage, 4);
    EXPECT_EQ(middle().chunk_plants[0][1].stage, 3);
    EXPECT_EQ(middle().chunk_plants[0][0].scale, 1.0f);
    EXPECT_TRUE(middle().transitions[0].empty()) << "no transition for the first states";

    // The same states again change nothing.
    world().forest_changed.clear();
    ASSERT_TRUE(set_forest_sites(world(), 0, 0, 0, 0, first, 6));
    EXPECT_TRUE(middle().transitions[0].empty());
    EXPECT_TRUE(world().forest_changed.empty());

    // The second tree grows from stage 3 to 4: it leaves as a stage 3 and
    // arrives as a stage 4, both from the new start.
    ASSERT_TRUE(set_forest_sites(world(), 0, 0, 0, 0, std::vector<std::uint8_t>{0x40, 0x40, 240}, 7));
    const auto& transitions = middle().transitions[0];
    ASSERT_EQ(transitions.size(), 2u);
    EXPECT_TRUE(transitions[0].leaving);
    EXPECT_EQ(transitions[0].plant.stage, 3);
    EXPECT_FALSE(transitions[1].leaving);
    EXPECT_EQ(transitions[1].plant.stage, 4);
    EXPECT_EQ(transitions[1].start, 7.0f);
    // Only the tree at (20, 20) changed, well inside the tile: only it is marked.
    EXPECT_EQ(world().forest_changed, (std::set<std::size_t>{1}));

    // It goes back before its transition ended: the earlier entries go and
    // new ones take their place.
    ASSERT_TRUE(set_forest_sites(world(), 0, 0, 0, 0, first, 8));
    ASSERT_EQ(middle().transitions[0].size(), 2u);
    EXPECT_TRUE(std::ranges::all_of(middle().transitions[0], [](const PlantTransition& t) { return t.start == 8.0f; }));

    // An empty list removes the states: the class's site plants vanish at once.
    ASSERT_TRUE(set_forest_sites(world(), 0, 0, 0, 0, {}, 9));
    EXPECT_TRUE(middle().chunk_plants[0].empty());
    EXPECT_FALSE(middle().site_states.contains({0, 0}));
}

TEST_F(LiveForest, ACrownAcrossTheWestEdgeMarksTheNeighbourTile) {
    ASSERT_TRUE(set_forest_sites(world(), 0, 0, 0, 0, std::vector<std::uint8_t>{240, 240, 240}, 1));
    world().forest_changed.clear();
    ASSERT_TRUE(set_forest_sites(world(), 0, 0, 0, 0, std::vector<std::uint8_t>{0x40, 240, 240}, 2));
    EXPECT_EQ(world().forest_changed, (std::set<std::size_t>{0, 1}));

    // Other classes mark nothing.
    world().forest_changed.clear();
    ASSERT_TRUE(set_forest_sites(world(), 0, 0, 0, 1, std::vector<std::uint8_t>{0x20, 0x30}, 3));
    ASSERT_TRUE(set_forest_sites(world(), 0, 0, 0, 1, std::vector<std::uint8_t>{0x30, 0x30}, 4));
    EXPECT_TRUE(world().forest_changed.empty());
    // The tree's arrival and the bush's change (leaving, arriving) animate.
    EXPECT_EQ(middle().transitions[0].size(), 3u);
}

TEST_F(LiveForest, TilesNotLoadedAndUnknownClassesAreHandled) {
    const auto before = middle().chunk_plants;
    EXPECT_TRUE(set_forest_sites(world(), 7, 7, 0, 0, std::vector<std::uint8_t>{1, 2, 3}, 0));
    const auto beyond = set_forest_sites(world(), 0, 0, 0, 9, std::vector<std::uint8_t>{0x40}, 0);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error(), "forest chunk names an unknown plant class");
    EXPECT_EQ(middle().chunk_plants, before);
}

TEST_F(LiveForest, ResetRestoresThePackPlants) {
    ASSERT_TRUE(set_forest_sites(world(), 0, 0, 0, 0, std::vector<std::uint8_t>{0x40, 240, 240}, 1));
    world().crown_history[{1, 0}] = CrownRecord{};
    world().kicks.window = 600;
    const ChunkPlants pack_lists = *middle().pack_plants;
    reset_live_forest(world());
    EXPECT_FALSE(middle().pack_plants);
    EXPECT_EQ(middle().chunk_plants, pack_lists);
    EXPECT_TRUE(middle().site_states.empty());
    EXPECT_TRUE(middle().cover_plants.empty());
    EXPECT_TRUE(world().crown_history.empty());
    EXPECT_EQ(world().kicks.window, 0u);
    EXPECT_FALSE(world().litter_season);
    // On again: the uploader's lists are saved once more.
    enable_live_forest(world());
    ASSERT_TRUE(middle().pack_plants);
    EXPECT_EQ(*middle().pack_plants, pack_lists);
}

// Forest cover over 100 class-0 sites of one chunk.
class ForestCover : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<plant::Site> sites;
        for (std::uint32_t i = 0; i < 100; ++i) {
            // Sites 0..9 are planted with the tree in the pack; the rest are empty.
            sites.push_back(site(1000 + i, 1.0f + static_cast<float>(i % 10) * 3, 1.0f + static_cast<float>(i / 10) * 3,
                                 i < 10 ? 4 : 15, i < 10 ? 0 : 0));
        }
        scene::Pack pack = forest_pack(std::move(sites));
        pack.species[kBush] = tree(kBush, 5);
        pack.tiles[1].client.slots.slots[0][1] = kBush;
        world_ = testing::cpu_world(std::move(pack));
        enable_live_forest(*world_);
    }
    TileGpu& middle() { return world_->tile_gpus[1]; }
    std::size_t trees_in_cover(std::uint16_t species) {
        const auto& list = middle().cover_plants[0];
        return static_cast<std::size_t>(std::ranges::count_if(list, [&](const scene::Plant& p) { return p.species == species; }));
    }

    std::unique_ptr<LoadedWorld> world_;
};

TEST_F(ForestCover, PlacesTreesInProportionToTheCoverByte) {
    const std::pair<std::uint8_t, std::size_t> cases[] = {{1, 0}, {2, 1}, {128, 50}, {255, 100}};
    for (const auto& [byte, trees] : cases) {
        // Kind 5 is the bush-coded species, which no pack site shows.
        set_forest_cover(*world_, 0, 0, 0, std::uint64_t{byte} << 40);
        EXPECT_EQ(trees_in_cover(kBush), trees) << int{byte};
    }
    for (const scene::Plant& p : middle().cover_plants[0]) {
        EXPECT_EQ(p.stage, 4);
        EXPECT_EQ(p.scale, 1.0f);
    }
}

TEST_F(ForestCover, SitesAlreadyShowingTheKindAreTakenFirst) {
    // Kind 2 is the tree's; ten pack sites show it: a byte of 26 places
    // (26 x 100 + 127) / 255 = 10 trees, exactly on those ten sites.
    set_forest_cover(*world_, 0, 0, 0, std::uint64_t{26} << 16);
    ASSERT_EQ(trees_in_cover(kTree), 10u);
    const auto& sites = world_->tiles()[1].client.sites[0].chunk(0);
    for (const scene::Plant& p : middle().cover_plants[0]) {
        const auto at = std::ranges::find_if(sites, [&](const plant::Site& s) { return s.x == p.x && s.z == p.z; });
        ASSERT_NE(at, sites.end());
        EXPECT_LT(at->id, 1010u);
    }
    // A kind that no slot species belongs to places nothing.
    set_forest_cover(*world_, 0, 0, 0, std::uint64_t{255} << 56);
    EXPECT_TRUE(middle().cover_plants[0].empty());
}

TEST_F(ForestCover, KeepsTheOverviewTotalsAndMarksOnlyChanges) {
    set_forest_cover(*world_, 0, 0, 3, 0xffff);  // 255 + 255 caps at 255
    ASSERT_TRUE(middle().overview_cover);
    EXPECT_EQ((*middle().overview_cover)[3], 255);
    EXPECT_FALSE(middle().overview_dirty) << "a fresh table already reads 255";
    set_forest_cover(*world_, 0, 0, 3, 0x0101);
    EXPECT_EQ((*middle().overview_cover)[3], 2);
    EXPECT_TRUE(middle().overview_dirty);

    middle().overview_dirty = false;
    const std::vector<std::uint8_t> whole(256, 7);
    set_overview_cover(*world_, 0, 0, whole);
    EXPECT_TRUE(middle().overview_dirty);
    middle().overview_dirty = false;
    set_overview_cover(*world_, 0, 0, whole);
    EXPECT_FALSE(middle().overview_dirty) << "an equal cover changes nothing";
    set_overview_cover(*world_, 0, 0, std::vector<std::uint8_t>(255, 9));
    EXPECT_EQ((*middle().overview_cover)[0], 7) << "a cover of any other length is ignored";
}

TEST_F(ForestCover, AChangedCoverListRebuildsOnlyItsFarChunk) {
    middle().far_forest.emplace();
    for (FarDraw& d : middle().far_forest->draws) d.built = true;
    set_forest_cover(*world_, 0, 0, 0, std::uint64_t{128} << 40);
    EXPECT_FALSE(middle().far_forest->draws[0].built);
    EXPECT_TRUE(middle().far_forest->draws[1].built);
    middle().far_forest->draws[0].built = true;
    set_forest_cover(*world_, 0, 0, 0, std::uint64_t{128} << 40);
    EXPECT_TRUE(middle().far_forest->draws[0].built) << "the same list again rebuilds nothing";
}

class CrownHistory : public ::testing::Test {
protected:
    void SetUp() override { world_ = testing::cpu_world(forest_pack()); }
    std::unique_ptr<LoadedWorld> world_;
};

TEST_F(CrownHistory, EachEntryClosesTheSpanOfTheTreesPreviousEntry) {
    const std::vector<CrownEntry> entries{{100, 1, 0x40}, {250, 1, 0x30}, {400, 1, 240}, {500, 0, 0x20}};
    ASSERT_TRUE(set_crown_history(*world_, 0, 0, 0, entries));
    const CrownRecord& record = world_->crown_history.at({1, 0});
    ASSERT_EQ(record.spans.size(), 3u);
    EXPECT_EQ(record.spans[0].start, 0u);
    EXPECT_EQ(record.spans[0].end, 100u);
    EXPECT_EQ(record.spans[0].plant.stage, 4);
    EXPECT_EQ(record.spans[1].start, 100u);
    EXPECT_EQ(record.spans[1].end, 250u);
    EXPECT_EQ(record.spans[1].plant.stage, 3);
    EXPECT_EQ(record.spans[2].start, 0u);  // the first entry of site 0
    EXPECT_EQ(record.spans[2].end, 500u);
    // The empty state closed site 1's crown at 400 without opening one.
    const std::uint32_t site1 = static_cast<std::uint32_t>(site_hash(0, 0, 0, 11));
    EXPECT_EQ(record.last.at(site1), 400u);
}

TEST_F(CrownHistory, RefusesUnknownSitesAndStatesAndStoresNothing) {
    const std::pair<std::vector<CrownEntry>, const char*> cases[] = {
        {{{10, 3, 0x40}}, "unknown crown site"},
        {{{10, 0, 0x40}, {20, 1, 0xf1}}, "empty site names a species slot"},
        {{{10, 2, 0x90}}, "unknown life stage"},
    };
    for (const auto& [entries, error] : cases) {
        const auto applied = set_crown_history(*world_, 0, 0, 0, entries);
        ASSERT_FALSE(applied) << error;
        EXPECT_EQ(applied.error(), error);
    }
    EXPECT_TRUE(world_->crown_history.empty());
    ASSERT_TRUE(set_crown_history(*world_, 0, 0, 0, {}));
    EXPECT_EQ(world_->crown_history.at({1, 0}), CrownRecord{});
}

TEST(SiteHash, NamesTheTileClassAndSite) {
    EXPECT_NE(site_hash(0, 0, 0, 1), site_hash(0, 0, 1, 1));
    EXPECT_NE(site_hash(0, 0, 0, 1), site_hash(1, 0, 0, 1));
    EXPECT_NE(site_hash(0, 0, 0, 1), site_hash(0, 1, 0, 1));
    // Class 0's term is zero: the hash of class 0 is the finaliser of the key alone.
    std::uint64_t h = (std::uint64_t{3} << 32 | 5u) ^ (std::uint64_t{9} * 0x9e3779b97f4a7c15ULL);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    EXPECT_EQ(site_hash(3, 5, 0, 9), h);
}

}  // namespace
}  // namespace qm_render::gpu
