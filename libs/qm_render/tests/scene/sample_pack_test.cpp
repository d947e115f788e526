// The sample pack loads whole: every file the loader reads agrees with the
// others and with the manifest, and the queries answer on its terrain.
#include <gtest/gtest.h>

#include <cmath>

#include "pack_folder.hpp"
#include "qm_render/scene/pack.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace qm_render::scene {
namespace {

TEST(SamplePack, LoadsNearTheCentreTile) {
    testing::PackFolder folder;
    ASSERT_TRUE(qm_sample_pack::write_sample_pack(folder.path()));

    auto all = Pack::load_near(folder.path(), 0, 0, 1);
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(all->tiles.size(), std::size_t(qm_sample_pack::kTilesPerSide * qm_sample_pack::kTilesPerSide));
    EXPECT_TRUE(all->species.contains(qm_sample_pack::kTreeSpecies));
    // The manifest lists the townsfolk table, and the pack's builds dress all
    // four residents.
    EXPECT_EQ(all->townsfolk.residents.size(), 4u);
    EXPECT_EQ(all->townsfolk_bodies.size(), 4u);
    EXPECT_GT(all->modified.seconds, 0);

    auto corner = Pack::load_near(folder.path(), 1, 1, 0);
    ASSERT_TRUE(corner) << corner.error();
    ASSERT_EQ(corner->tiles.size(), 1u);
    EXPECT_EQ(corner->tiles[0].x, 1);
    EXPECT_EQ(corner->tiles[0].z, 1);

    // Neighbouring tiles share their edge samples, so the ground has no step
    // where one tile hands over to the next.
    for (double z : {100.0, 300.5}) {
        const std::optional<float> west = all->ground(511.999, z);
        const std::optional<float> east = all->ground(512.0, z);
        ASSERT_TRUE(west && east);
        EXPECT_NEAR(*west, *east, 0.01f) << z;
    }

    // The lake of the centre tile lies around (380, 130); its bed is below the surface.
    const TileData* centre = nullptr;
    for (const TileData& t : all->tiles) {
        if (t.x == 0 && t.z == 0) centre = &t;
    }
    ASSERT_NE(centre, nullptr);
    const std::optional<WaterSample> water = centre->water_at(380, 130);
    ASSERT_TRUE(water);
    EXPECT_EQ(water->level, qm_sample_pack::kWaterLevel);
    EXPECT_LT(centre->height_at(380, 130), water->level);
    EXPECT_FALSE(centre->water_at(10, 500));
}

}  // namespace
}  // namespace qm_render::scene
