// The far forest: which plants have a far model, the layout of a tile's
// chunks with their reserves, the placed vertices of a chunk, and the
// gathering of visible chunks' indices on the GPU.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "../gpu_fixture.hpp"
#include "cpu_world.hpp"
#include "gpu/far_forest.hpp"
#include "gpu/forest.hpp"
#include "gpu/passes.hpp"
#include "qm_formats/testing/foliage.hpp"

namespace qm_render::gpu {
namespace {

namespace plant = qm_formats::plant;
constexpr std::uint16_t kTree = 4;
constexpr std::uint16_t kHerb = 9;

// A far model of two triangles over four vertices, the second triangle a
// leaf clump: drawn whole in leaf, wood only when bare.
qm_formats::foliage::Lod far_level() {
    qm_formats::foliage::Lod lod;
    const auto v = [](float x, float y, std::uint8_t texture, std::uint16_t clump) {
        return qm_formats::foliage::FoliageVertex{{x, y, 0}, {127, 0, 0, 0}, {0, 0}, texture, 0, 0, 1, clump};
    };
    lod.vertices = {v(1, 0, 2, qm_formats::foliage::kWoodClump), v(0, 1, 2, qm_formats::foliage::kWoodClump),
                    v(0, 2, 3, 0), v(1, 2, 3, 0)};
    lod.indices = {0, 1, 2, 1, 2, 3};
    lod.wood_count = 3;
    lod.clump_ends = {6};
    return lod;
}

scene::Pack far_pack() {
    scene::Pack pack = testing::flat_pack({{0, 0}});
    auto tree = qm_formats::testing::minimal_species(kTree, 0);
    for (auto& stage : tree.stages) {
        if (!stage.empty()) stage = {{qm_formats::testing::foliage_lod(), far_level()}};
    }
    tree.value = 255;  // full leaves in spring
    pack.species[kTree] = tree;
    pack.species[kHerb] = qm_formats::testing::minimal_species(kHerb, 1);
    auto& client = pack.tiles[0].client;
    client.slots.slots[0][0] = kTree;
    client.slots.slots[1][0] = kHerb;
    const auto site = [](std::uint32_t id, float x) { return plant::Site{id, x, 10, 4, plant::SiteState::make(4, 0)}; };
    client.sites[0] = plant::SiteList::from_sites({site(1, 4), site(2, 36), site(3, 40), site(4, 68)});
    client.sites[1] = plant::SiteList::from_sites({site(5, 10)});
    return pack;
}

TEST(FarForest, OnlyTreesWithAModelCount) {
    auto world = testing::cpu_world(far_pack());
    const LeafAmounts leafy{{kTree, 255}, {kHerb, 255}};
    const LeafAmounts bare{{kTree, 0}, {kHerb, 0}};
    scene::Plant tree;
    tree.species = kTree;
    tree.stage = 4;
    scene::Plant herb = tree;
    herb.species = kHerb;
    scene::Plant beyond = tree;
    beyond.variant = 1;
    const std::vector<scene::Plant> plants{tree, herb, beyond, tree};
    EXPECT_EQ(far_counts(plants, world->species(), leafy), (FarCounts{8, 12}));
    EXPECT_EQ(far_counts(plants, world->species(), bare), (FarCounts{8, 6}));
}

TEST(FarForest, LaysOutEveryChunkOfTheTileWithItsOwnRoom) {
    auto world = testing::cpu_world(far_pack());
    const LeafAmounts amounts{{kTree, 255}};
    const std::vector<FarDraw> draws = far_layout(*world, 0, amounts);
    ASSERT_EQ(draws.size(), 256u);
    // Chunk 0 holds one tree (and a herb, which has no far model), chunk 1 two, chunk 2 one.
    EXPECT_EQ(draws[0].vertex_count, 4u);
    EXPECT_EQ(draws[0].index_count, 6u);
    EXPECT_EQ(draws[1].first_vertex, 4u);
    EXPECT_EQ(draws[1].first_index, 6u);
    EXPECT_EQ(draws[1].index_count, 12u);
    EXPECT_EQ(draws[2].first_index, 18u);
    EXPECT_EQ(draws[3].first_index, 24u);
    EXPECT_EQ(draws[3].index_count, 0u);
    EXPECT_FALSE(draws[0].built);

    // With the live forest on, the room is the static plants' plus a stage-4
    // tree on every class-0 site.
    enable_live_forest(*world);
    const std::vector<FarDraw> live = far_layout(*world, 0, amounts);
    EXPECT_EQ(live[0].vertex_count, 4u);
    EXPECT_EQ(live[1].index_count, 12u);
    EXPECT_EQ(live[5].index_count, 0u);
}

TEST(FarForest, PlacesTheCoarsestModelInTileCoordinates) {
    auto world = testing::cpu_world(far_pack());
    world->species_meshes.at(kTree).first_texture_layer = 0xfffe;
    scene::Plant p;
    p.species = kTree;
    p.stage = 4;
    p.x = 100;
    p.y = 5;
    p.z = 200;
    p.yaw = 1.5707964f;
    p.scale = 2;
    const FarDraw room{0, 8, 0, 12, false};
    const FarMesh mesh = far_mesh(std::vector{p, p}, *world, {{kTree, 255}}, room);
    ASSERT_EQ(mesh.vertex_count, 8u);
    ASSERT_EQ(mesh.vertices.size(), 8 * kFarVertexBytes);
    float x = 0, y = 0, z = 0;
    std::memcpy(&x, mesh.vertices.data(), 4);
    std::memcpy(&y, mesh.vertices.data() + 4, 4);
    std::memcpy(&z, mesh.vertices.data() + 8, 4);
    // (1, 0, 0) turned a quarter turn and doubled.
    EXPECT_NEAR(x, 100, 1e-4);
    EXPECT_NEAR(y, 5, 1e-4);
    EXPECT_NEAR(z, 202, 1e-4);
    // The normal (1, 0, 0) turns to (0, 0, 1).
    EXPECT_EQ(static_cast<std::int8_t>(mesh.vertices[12]), 0);
    EXPECT_EQ(static_cast<std::int8_t>(mesh.vertices[14]), 127);
    // The layer wraps at 16 bits: 2 + 0xfffe.
    EXPECT_EQ(mesh.vertices[16], 0);
    EXPECT_EQ(mesh.vertices[17], 0);
    EXPECT_EQ(mesh.vertices[18], 1) << "the flags byte";
    // The second plant's indices follow its own vertices.
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 2, 3, 4, 5, 6, 5, 6, 7}));

    // Never past the chunk's room: the second plant does not fit.
    const FarMesh cut = far_mesh(std::vector{p, p}, *world, {{kTree, 255}}, FarDraw{0, 6, 0, 12, false});
    EXPECT_EQ(cut.vertex_count, 4u);
}

class FarForestGpu : public gpu::testing::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        world_ = testing::cpu_world(far_pack());
    }
    void TearDown() override {
        world_.reset();
        GpuTest::TearDown();
    }

    // Sees chunks far this frame and gathers them; the copies recorded.
    std::pair<std::vector<FarDrawList>, std::uint32_t> frame(std::vector<std::uint32_t> chunks) {
        WorldFrame out;
        Counters counters;
        const LeafAmounts amounts{{kTree, 255}};
        for (std::uint32_t chunk : chunks) far_chunk(*world_, device(), 0, chunk, 7, amounts, out, counters);
        auto encoder = device().create_encoder("far forest test");
        EXPECT_TRUE(encoder);
        std::uint32_t copies = 0;
        auto list = compact_far_forest(*world_, device(), encoder->get(), out.far_chunks, &copies);
        EXPECT_TRUE(device().submit(*encoder));
        return {list, copies};
    }

    std::unique_ptr<LoadedWorld> world_;
};

TEST_F(FarForestGpu, CopiesOnlyWhenTheVisibleChunksChange) {
    const auto [apart, apart_copies] = frame({0, 2});
    EXPECT_EQ(apart, (std::vector<FarDrawList>{{0, 12}}));
    EXPECT_EQ(apart_copies, 2u) << "chunk 1 lies between: two ranges";
    const auto [touching, touching_copies] = frame({0, 1});
    EXPECT_EQ(touching, (std::vector<FarDrawList>{{0, 18}}));
    EXPECT_EQ(touching_copies, 1u) << "touching ranges merge into one copy";
    const auto [again, again_copies] = frame({0, 1});
    EXPECT_EQ(again, touching);
    EXPECT_EQ(again_copies, 0u) << "a still camera copies nothing";
    // One more chunk in view: the whole tile is gathered again.
    const auto [more, more_copies] = frame({0, 1, 2});
    EXPECT_EQ(more, (std::vector<FarDrawList>{{0, 24}}));
    EXPECT_EQ(more_copies, 1u);
    ASSERT_TRUE(world_->tile_gpus[0].far_forest);
    EXPECT_EQ(world_->tile_gpus[0].far_forest->draw_indices.size, 24u * 4) << "grown to the need exactly";

    // A new key (the leaf amounts moved) lays the tile out again.
    WorldFrame out;
    Counters counters;
    far_chunk(*world_, device(), 0, 0, 8, {{kTree, 0}}, out, counters);
    EXPECT_EQ(world_->tile_gpus[0].far_forest->key, 8u);
    EXPECT_EQ(world_->tile_gpus[0].far_forest->draws[0].index_count, 3u) << "bare: the wood alone";
    EXPECT_EQ(counters.far_chunks, 1u);
}

}  // namespace
}  // namespace qm_render::gpu
