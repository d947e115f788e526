// Height, water and coarse-patch queries on one tile, at cell corners, cell
// centres, the diagonal and off the tile.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qm_formats/testing/tile.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_render::scene {
namespace {

namespace fmt = qm_formats;
namespace ft = qm_formats::testing;

// Heights that differ at every sample: h(i, j) = 0.5 i + 0.25 j^2 + (i j mod 3).
float sample_height(std::uint32_t i, std::uint32_t j) {
    return 0.5f * static_cast<float>(i) + 0.25f * static_cast<float>(j * j) + static_cast<float>((i * j) % 3);
}

TileData bumpy_tile() {
    TileData t;
    t.server = ft::flat_server_tile(0, 0);
    for (std::uint32_t j = 0; j < 129; ++j) {
        for (std::uint32_t i = 0; i < 129; ++i) t.server.heights[j * 129 + i] = sample_height(i, j);
    }
    return t;
}

TEST(TileHeight, CornersAndTriangles) {
    const TileData t = bumpy_tile();
    EXPECT_EQ(t.height_at(0, 0), sample_height(0, 0));
    EXPECT_EQ(t.height_at(4, 0), sample_height(1, 0));
    EXPECT_EQ(t.height_at(0, 4), sample_height(0, 1));
    EXPECT_EQ(t.height_at(40, 48), sample_height(10, 12));
    // Lower triangle of cell (0, 0): h00 + 0.5 (h10 - h00) + 0.5 (h01 - h00).
    const float h00 = sample_height(0, 0), h10 = sample_height(1, 0), h01 = sample_height(0, 1);
    EXPECT_EQ(t.height_at(2, 2), h00 + 0.5f * (h10 - h00) + 0.5f * (h01 - h00));
    // Upper triangle of cell (3, 5) at fractions (0.75, 0.5).
    const float a01 = sample_height(3, 6), a10 = sample_height(4, 5), a11 = sample_height(4, 6);
    EXPECT_EQ(t.height_at(15, 22), a11 + 0.25f * (a01 - a11) + 0.5f * (a10 - a11));
}

TEST(TileHeight, ContinuousAcrossTheDiagonal) {
    const TileData t = bumpy_tile();
    for (float f : {0.25f, 0.5f, 0.75f}) {
        const float x = 20 + 4 * f;
        const float z = 36 + 4 * (1 - f);
        const float on = t.height_at(x, z);
        EXPECT_NEAR(t.height_at(x + 1e-4f, z), on, 1e-3f) << f;
        EXPECT_NEAR(t.height_at(x - 1e-4f, z), on, 1e-3f) << f;
    }
}

TEST(TileHeight, PointsOffTheTileUseTheEdgeCells) {
    const TileData t = bumpy_tile();
    EXPECT_EQ(t.height_at(-10, 600), t.height_at(0, 511.9996f));
    EXPECT_EQ(t.height_at(-std::numeric_limits<float>::infinity(), 1e30f), t.height_at(0, 511.9996f));
    // 127.9999 stays in cell 127: not quite the last sample.
    EXPECT_NE(t.height_at(512, 512), sample_height(128, 128));
    EXPECT_TRUE(std::isnan(t.height_at(std::numeric_limits<float>::quiet_NaN(), 3)));
}

TileData watery_tile() {
    TileData t = bumpy_tile();
    t.server.water = ft::water_layer(10);
    for (std::uint32_t j = 0; j < 129; ++j) {
        for (std::uint32_t i = 0; i < 129; ++i) t.server.water->heights[j * 129 + i] = 10 + 0.125f * i + 0.5f * j;
    }
    ft::set_cell(t.server.water->cells, 2, 3);
    ft::set_cell(t.server.water->cells, 4, 3);
    ft::set_cell(t.server.water->cells, 5, 3);
    t.client.water_looks = {fmt::client::WaterLook{7, 9, 200, 3, {0.5f, 0}, 0}};
    t.client.water_map[3 * 128 + 2] = 1;
    t.client.water_map[3 * 128 + 5] = 2;  // beyond the one look
    return t;
}

TEST(TileWater, BilinearLevelAndTheCellsLook) {
    const TileData t = watery_tile();
    const std::optional<WaterSample> w = t.water_at(9, 13);  // cell (2, 3), fractions (0.25, 0.25)
    ASSERT_TRUE(w);
    const float w00 = 10 + 0.125f * 2 + 0.5f * 3, w10 = 10 + 0.125f * 3 + 0.5f * 3;
    const float w01 = 10 + 0.125f * 2 + 0.5f * 4, w11 = 10 + 0.125f * 3 + 0.5f * 4;
    EXPECT_EQ(w->level, 0.75f * (0.75f * w00 + 0.25f * w10) + 0.25f * (0.75f * w01 + 0.25f * w11));
    EXPECT_EQ(w->look_word, 7 + 9 * 256);
    EXPECT_EQ(w->look_byte, 200);
}

TEST(TileWater, NoLookAndDryCells) {
    const TileData t = watery_tile();
    const std::optional<WaterSample> no_look = t.water_at(17, 13);  // cell (4, 3), look byte 0
    ASSERT_TRUE(no_look);
    EXPECT_EQ(no_look->look_word, 0);
    EXPECT_EQ(no_look->look_byte, 128);
    const std::optional<WaterSample> beyond = t.water_at(21, 13);  // look 2 of one
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->look_word, 0);
    EXPECT_EQ(beyond->look_byte, 128);
    // The water grid exists, but the cell's bit is clear.
    EXPECT_FALSE(t.water_at(13, 13));
    EXPECT_FALSE(bumpy_tile().water_at(9, 13));
}

TEST(CoarsePatch, CentreComparesWithItsOwnHeight) {
    TileData t = bumpy_tile();
    Patch p{2, 4, 8, 12, 0, 0.01f};
    p.centre_height = t.server.heights[14 * 129 + 10];
    EXPECT_FALSE(patch_deviates(p, t.server.heights, 2, 2));
    p.centre_height += 0.02f;
    EXPECT_TRUE(patch_deviates(p, t.server.heights, 2, 2));
}

TEST(CoarsePatch, PlanarPatchNeverDeviates) {
    TileData t = bumpy_tile();
    for (std::uint32_t j = 0; j < 129; ++j) {
        for (std::uint32_t i = 0; i < 129; ++i) t.server.heights[j * 129 + i] = 3.0f + 0.75f * i - 0.5f * j;
    }
    Patch p{2, 4, 16, 20, t.server.heights[22 * 129 + 18], 1e-4f};
    for (std::uint32_t b = 0; b <= 4; ++b) {
        for (std::uint32_t k = 0; k <= 4; ++k) EXPECT_FALSE(patch_deviates(p, t.server.heights, k, b)) << k << b;
    }
}

TEST(CoarsePatch, EdgeSamplesAreMeasuredAgainstTheirSide) {
    TileData t;
    t.server = ft::flat_server_tile(0, 0);
    // One raised sample in the middle of the patch's top edge (column 2, row 0).
    t.server.heights[0 * 129 + 2] = 1.0f;
    const Patch p{2, 4, 0, 0, 0, 0.5f};
    EXPECT_TRUE(patch_deviates(p, t.server.heights, 2, 0));
    EXPECT_FALSE(patch_deviates(p, t.server.heights, 1, 0));
    // Raise the top corners instead: the edge row between them follows.
    t.server.heights[2] = 0;
    t.server.heights[0] = 1.0f;
    t.server.heights[4] = 1.0f;
    // Sample (2, 1) lies halfway from the centre to the edge whose straight
    // line reads 1 there: 0.5 expected against 0 found.
    Patch half = p;
    half.tolerance = 0.49f;
    EXPECT_TRUE(patch_deviates(half, t.server.heights, 2, 1));
    half.tolerance = 0.5f;
    EXPECT_FALSE(patch_deviates(half, t.server.heights, 2, 1));
}

}  // namespace
}  // namespace qm_render::scene
