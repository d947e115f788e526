// Uploaded meshes, the shared small meshes and their keys, and what the tile
// upload computes from a tile's heights and parts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "../gpu_fixture.hpp"
#include "gpu/meshes.hpp"
#include "gpu/tile_gpu.hpp"

namespace qm_render::gpu {
namespace {

using testing::GpuTest;

TEST(IndexBytes, PadAnOddCountWithAZeroIndex) {
    const std::vector<std::uint16_t> three{1, 0x0203, 7};
    EXPECT_EQ(index_bytes(three), (std::vector<std::uint8_t>{1, 0, 3, 2, 7, 0, 0, 0}));
    const std::vector<std::uint16_t> two{5, 6};
    EXPECT_EQ(index_bytes(two), (std::vector<std::uint8_t>{5, 0, 6, 0}));
    EXPECT_TRUE(index_bytes({}).empty());
}

TEST(SmallMeshVertices, TakeTheirBendWhereGivenAndThePlantsPage) {
    const std::vector<std::array<float, 3>> positions{{1, 2, 3}, {4, 5, 6}};
    const std::vector<std::uint8_t> colours{9, 10};
    const std::vector<std::uint8_t> bends{200};
    const auto bytes = small_mesh_vertices(positions, colours, bends);
    ASSERT_EQ(bytes.size(), 32u);
    float x = 0;
    std::memcpy(&x, bytes.data() + 16, 4);
    EXPECT_EQ(x, 4.0f);
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + 12, bytes.begin() + 16)), (std::vector<std::uint8_t>{9, 200, 1, 0}));
    EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin() + 28, bytes.end())), (std::vector<std::uint8_t>{10, 0, 1, 0}));
    EXPECT_EQ(tuft_indices(6), (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5}));
}

TEST(MeshKeys, OrderByKindThenFieldByField) {
    const std::vector<MeshKey> sorted{
        PlantMesh{1, 0, 0, 0, false}, PlantMesh{1, 0, 0, 0, true}, PlantMesh{1, 0, 0, 1, false},
        PlantMesh{1, 2, 0, 0, false}, PlantMesh{3, 0, 0, 0, false}, GrassMesh{0},
        GrassMesh{1},                 LeafMesh{0, 5},               LeafMesh{1, 0}};
    for (std::size_t i = 1; i < sorted.size(); ++i) EXPECT_LT(sorted[i - 1], sorted[i]) << i;
    EXPECT_EQ(kind_code(PlantMesh{1, 0, 0, 0, false}), 0u);
    EXPECT_EQ(kind_code(PlantMesh{1, 0, 0, 0, true}), 1u);
    EXPECT_EQ(kind_code(GrassMesh{1}), 2u);
    EXPECT_EQ(kind_code(LeafMesh{2, 3}), 3u);
}

TEST_F(GpuTest, UploadsMeshesAndMakesNoneWithoutIndices) {
    const std::vector<std::uint8_t> vertices(28 * 3, 1);
    const std::vector<std::uint32_t> indices{0, 1, 2};
    auto mesh = init_buffer(device(), "water", vertices, indices);
    ASSERT_TRUE(mesh) << mesh.error();
    ASSERT_TRUE(mesh->has_value());
    EXPECT_EQ((*mesh)->index_count, 3u);
    EXPECT_EQ((*mesh)->indices.size, 12u);
    EXPECT_EQ((*mesh)->vertices.handle.label(), "water");
    auto none = init_buffer(device(), "water", vertices, {});
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value());

    // A leaf mesh of three indices uploads four and draws three.
    const std::vector<std::array<float, 3>> positions{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    const std::vector<std::uint8_t> colours{1, 2, 3};
    const std::vector<std::uint16_t> leaf{0, 1, 2};
    auto small = small_mesh(device(), positions, colours, {}, leaf);
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(small->index_count, 3u);
    EXPECT_EQ(small->indices.size, 8u);
    EXPECT_EQ(small->vertices.size, 48u);
}

std::vector<float> flat_heights(float h) { return std::vector<float>(kHeightSide * kHeightSide, h); }

TEST(ChunkBoxes, SpanTheirSamplesLessTwoToPlusForty) {
    const auto boxes = chunk_boxes(flat_heights(10));
    EXPECT_EQ(boxes[0], (ChunkBox{0, 8, 0, 32, 50, 32}));
    EXPECT_EQ(boxes[17], (ChunkBox{32, 8, 32, 64, 50, 64}));
    EXPECT_EQ(boxes[255], (ChunkBox{480, 8, 480, 512, 50, 512}));
    EXPECT_EQ(height_range(boxes, {}), (HeightRange{8, 50}));

    // Sample (8, 0) is shared by chunks 0 and 1; a NaN sample is ignored.
    auto heights = flat_heights(10);
    heights[8] = 30;
    heights[kHeightSide * 3 + 3] = std::numeric_limits<float>::quiet_NaN();
    const auto shared = chunk_boxes(heights);
    EXPECT_EQ(shared[0][4], 70.0f);
    EXPECT_EQ(shared[1][4], 70.0f);
    EXPECT_EQ(shared[2][4], 50.0f);
    EXPECT_EQ(shared[0][1], 8.0f);
    // A part vertex above the highest box top raises the range to it.
    const std::vector<float> part_heights{5, 90};
    EXPECT_EQ(height_range(shared, part_heights), (HeightRange{5, 90}));
}

TEST(PartVisibilityRecord, CoversEveryStaticPartWhenOneHasDetailFlags) {
    const std::vector<std::uint32_t> indices(12, 0);
    std::vector<StaticPartInfo> parts{{6, 1, 50, {1, 2, 3}, 0}, {6, 2, 80, {4, 5, 6}, 0}};
    EXPECT_FALSE(part_visibility(parts, indices));
    parts[1].detail_flags = 3;
    const auto record = part_visibility(parts, indices);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->ranges.size(), 2u);
    EXPECT_EQ(record->ranges[1], (PartRange{6, 12, 2, 80, {4, 5, 6}, 3}));
    EXPECT_EQ(record->levels, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ(record->shown, (std::vector<std::uint8_t>{1, 1}));
    EXPECT_TRUE(record->dirty);
    EXPECT_EQ(record->indices.size(), 12u);
    // Ranges that do not end at the mesh's index count give no record.
    EXPECT_FALSE(part_visibility(parts, std::vector<std::uint32_t>(9, 0)));
    EXPECT_FALSE(part_visibility({}, {}));
}

TEST(WaterColours, AreTheFirstWaterCellsOrTheDefault) {
    const std::vector<WaterColour> colours{WaterColour{1}, WaterColour{2}, WaterColour{3}};
    const std::vector<std::uint8_t> classes{0, 1, 1};
    EXPECT_EQ(water_colour(colours, classes), WaterColour{2});
    EXPECT_EQ(water_colour(colours, std::vector<std::uint8_t>{0, 0, 0}), kDefaultWaterColour);
    EXPECT_EQ(water_colour({}, {}), kDefaultWaterColour);
}

}  // namespace
}  // namespace qm_render::gpu
