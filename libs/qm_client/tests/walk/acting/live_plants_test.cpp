// The plants the pick and the use key see: the tiles' sites with the states
// the world sent for them, and nothing where the world sent none.
#include "qm_client/walk/acting/live_plants.hpp"

#include <gtest/gtest.h>

namespace qm_client::walk::live_plants {
namespace {

namespace plant = qm_formats::plant;
namespace schema = qm_proto::wire::schema;

// Tile (1, -1): two herbs in chunk 0 (species 9 a herb, species 11 a tree
// put in a herb slot, so not one to pick) and a tree in chunk 17, with an
// anchored landmark tree.
qm_render::scene::Pack pack_with_plants() {
    qm_render::scene::Pack pack;
    pack.species[7].plant_class = 0;
    pack.species[9].plant_class = 2;
    pack.species[11].plant_class = 0;
    qm_render::scene::TileData tile;
    tile.x = 1;
    tile.z = -1;
    tile.client.sites[2] = plant::SiteList::from_sites({{3, 2.0f, 10.0f, 2.0f, plant::SiteState::make(4, 0)},
                                                        {4, 6.0f, 10.0f, 2.0f, plant::SiteState::make(4, 1)}});
    tile.client.slots.slots[2] = {9, 11};
    tile.client.sites[0] = plant::SiteList::from_sites({{40, 33.0f, 12.0f, 33.0f, plant::SiteState::make(3, 0)}});
    tile.client.slots.slots[0] = {7};
    qm_formats::client::Anchor landmark;
    landmark.species = 7;
    landmark.position = {50.0f, 12.0f, 50.0f};
    qm_formats::client::Anchor unknown = landmark;
    unknown.species = 5;  // no such species: drawn by nothing, no landmark
    tile.client.anchors = {landmark, unknown};
    pack.tiles.push_back(std::move(tile));
    return pack;
}

schema::ForestChunk sites_chunk(std::uint8_t chunk, std::uint8_t plant_class, std::vector<std::uint8_t> states) {
    schema::ForestChunk c;
    c.tile_x = 1;
    c.tile_z = -1;
    c.chunk = chunk;
    c.body = schema::PlantSites{plant_class, std::move(states)};
    return c;
}

using Live = LiveChunks;

void put(Live& live, schema::ForestChunk chunk) {
    const auto& s = std::get<schema::PlantSites>(chunk.body);
    live[{chunk.tile_x, chunk.tile_z, chunk.chunk, s.plant_class}] = std::move(chunk);
}

const pick::FVec3 kNearHerbs{512.0f + 3.0f, 10.0f, -512.0f + 2.0f};

TEST(LivePlants, TheWorldsStatesMakeTheTilesHerbsAndTreesPickable) {
    const qm_render::scene::Pack pack = pack_with_plants();
    Live live;
    put(live, sites_chunk(0, 2, {0x40, 0x41}));
    put(live, sites_chunk(17, 0, {0x30}));
    const pick::Plants plants = plants_of(pack, live);

    const auto herbs = pick::herbs_within(plants, kNearHerbs, 10);
    // The second herb's slot is not one to pick.
    ASSERT_EQ(herbs.size(), 1u);
    EXPECT_EQ(herbs[0].key, pick::herb_key(1, -1, 3));
    EXPECT_EQ(herbs[0].position, (pick::DVec3{514.0, 10.0, -510.0}));
    EXPECT_EQ(herbs[0].species, 9);

    const auto trees = pick::trees_within(plants, {512.0f + 33.0f, 12.0f, -512.0f + 33.0f}, 30);
    ASSERT_EQ(trees.size(), 2u);
    EXPECT_EQ(trees[0].target.site, pick::tree_key(1, -1, 40));
    EXPECT_FALSE(trees[1].target.site);  // the landmark, after the sites
}

TEST(LivePlants, WithoutTheWorldsStatesNothingIsPickable) {
    const qm_render::scene::Pack pack = pack_with_plants();
    Live live;
    // A bare herb site, and chunks of classes and kinds not acted on.
    put(live, sites_chunk(0, 2, {0xf0, 0x41}));
    put(live, sites_chunk(17, 1, {0x30}));
    schema::ForestChunk cover;
    cover.tile_x = 1;
    cover.tile_z = -1;
    cover.body = schema::TileCover{};
    live[{1, -1, 0, 254}] = cover;
    const pick::Plants plants = plants_of(pack, live);
    EXPECT_TRUE(pick::herbs_within(plants, kNearHerbs, 10).empty());
    EXPECT_EQ(plants.states.size(), 1u);
    EXPECT_TRUE(pick::herbs_within(plants_of(pack, {}), kNearHerbs, 10).empty());
}

TEST(LivePlants, TheKeeperFollowsTheDrawnPackAndTheWorldsChunks) {
    Keeper keeper;
    Live live;
    EXPECT_TRUE(keeper.update(nullptr, live).tiles.empty());

    const qm_render::scene::Pack first = pack_with_plants();
    put(live, sites_chunk(0, 2, {0x40, 0x41}));
    EXPECT_EQ(pick::herbs_within(keeper.update(&first, live), kNearHerbs, 10).size(), 1u);

    // The herb picked: the world's next chunk holds a bare site.
    put(live, sites_chunk(0, 2, {0xf0, 0x41}));
    EXPECT_TRUE(pick::herbs_within(keeper.update(&first, live), kNearHerbs, 10).empty());

    // Another pack drawn, without herbs on that tile.
    qm_render::scene::Pack second = pack_with_plants();
    second.tiles[0].client.sites[2] = {};
    put(live, sites_chunk(0, 2, {0x40, 0x41}));
    EXPECT_TRUE(pick::herbs_within(keeper.update(&second, live), kNearHerbs, 10).empty());
    EXPECT_EQ(pick::herbs_within(keeper.update(&first, live), kNearHerbs, 10).size(), 1u);
}

}  // namespace
}  // namespace qm_client::walk::live_plants
