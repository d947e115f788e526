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

// Each index takes two bytes, low byte first, so 0x0203 becomes 3, 2. Three indices make 6 bytes
// and are filled up to 8, the next multiple of four; an even count needs no filling, and an empty
// list stays empty.
TEST(IndexBytes, PadAnOddCountWithAZeroIndex) {
    const std::vector<std::uint16_t> three{1, 0x0203, 7};
    EXPECT_EQ(index_bytes(three), (std::vector<std::uint8_t>{1, 0, 3, 2, 7, 0, 0, 0}));
    const std::vector<std::uint16_t> two{5, 6};
    EXPECT_EQ(index_bytes(two), (std::vector<std::uint8_t>{5, 0, 6, 0}));
    EXPECT_TRUE(index_bytes({}).empty());
}

// A vertex takes 16 bytes: three floats of position, then colour, bend, 1 and 0. The second vertex
// thus starts at byte 16 and its last four bytes at 28. The bend list may be shorter than the
// positions; a vertex without an entry gets bend 0.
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

// Comparing neighbours is enough, as the order is transitive. The plant's flag is its least
// significant field, so a key with the flag set sorts before one whose fourth field is larger.
TEST(MeshKeys, OrderByKindThenFieldByField) {
    const std::vector<MeshKey> sorted{
        PlantMesh{1, 0, 0, 0, false}, PlantMesh{1, 0, 0, 0, true}, PlantMesh{1, 0, 0, 1, false},
        PlantMesh{1, 2, 0, 0, false}, PlantMesh{3, 0, 0, 0, false}, GrassMesh{0},
        GrassMesh{1},                 LeafMesh{0, 5},               LeafMesh{1, 0}};
    for (std::size_t i = 1; i < sorted.size(); ++i) EXPECT_LT(sorted[i - 1], sorted[i]) << i;
    // The kind code is not the sort order. The second key above has code 1 and the third has code
    // 0, so a walk over sorted keys can switch between the two plant codes many times.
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
    // There are two layers to check: the outer result tells whether the upload failed, the inner
    // one whether there is a mesh at all. An empty index list is no error, it just gives no mesh.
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
    // The padding index must not reach the draw count: the buffer holds 4 * 2 = 8 bytes, but
    // index_count stays 3. The vertices take 3 * 16 = 48 bytes.
    EXPECT_EQ(small->index_count, 3u);
    EXPECT_EQ(small->indices.size, 8u);
    EXPECT_EQ(small->vertices.size, 48u);
}

// 32 bytes a vertex, as the scene's foliage vertex writer gives them.
std::vector<std::uint8_t> test_foliage_bytes(const qm_formats::foliage::Lod& lod) {
    // The tests look only at buffer sizes, so the content is a plain filler. The length must still
    // follow the vertex count, as the expected 128 bytes for four vertices come from here.
    return std::vector<std::uint8_t>(32 * lod.vertices.size(), 0xab);
}

// The vertices keep their default values; only their number matters to these tests. The clump
// values are running ends in the index list and not sizes, so they include the wood's indices
// before them.
qm_formats::foliage::Lod lod_of(std::size_t vertices, std::vector<std::uint16_t> indices, std::uint32_t wood,
                                std::vector<std::uint32_t> clumps) {
    qm_formats::foliage::Lod lod;
    lod.vertices.resize(vertices);
    lod.indices = std::move(indices);
    lod.wood_count = wood;
    lod.clump_ends = std::move(clumps);
    return lod;
}

TEST_F(GpuTest, SpeciesMeshesPerStageVariantAndLevel) {
    qm_formats::foliage::FoliageSpecies species;
    species.species = 3;
    // Stage 2 alone has meshes: two variants, the first with two levels.
    species.stages[2] = {{lod_of(4, {0, 1, 2, 0, 2, 3}, 3, {6}), lod_of(3, {0, 1, 2}, 3, {})},
                         {lod_of(3, {0, 2, 1}, 0, {3})}};
    species.litter_meshes.push_back({{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {4, 5, 6}, {0, 1, 2}});
    auto made = species_meshes(device(), species, 17, test_foliage_bytes);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->first_texture_layer, 17u);
    // The nesting is stage, then variant, then level. Stages without meshes keep their empty
    // place, so a stage number can index the array directly.
    for (std::size_t stage = 0; stage < 8; ++stage) EXPECT_EQ(made->stages[stage].size(), stage == 2 ? 2u : 0u);
    const auto& variants = made->stages[2];
    ASSERT_EQ(variants[0].size(), 2u);
    ASSERT_EQ(variants[1].size(), 1u);
    const LodGpu& near = variants[0][0];
    EXPECT_EQ(near.indices, (std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(near.vertices.size(), 4u);
    // The first 3 of the 6 indices are wood, which gives the base count. The one clump ends at 6,
    // so its leaf count of 6 covers wood and leaves together and can be drawn from index 0.
    EXPECT_EQ(near.leaf_index_counts, (std::vector<std::uint32_t>{6}));
    EXPECT_EQ(near.base_index_count, 3u);
    // Four vertices of 32 bytes make 128, and six indices of 2 bytes make 12, which needs no
    // padding.
    EXPECT_EQ(near.vertex_buffer.size, 128u);
    EXPECT_EQ(near.index_buffer.size, 12u);
    EXPECT_EQ(near.vertex_buffer.handle.label(), "foliage");
    // Three u16 indices are padded with a fourth, 0.
    EXPECT_EQ(variants[0][1].index_buffer.size, 8u);
    ASSERT_EQ(made->leaves.size(), 1u);
    EXPECT_EQ(made->leaves[0].index_count, 3u);
    EXPECT_EQ(made->leaves[0].vertices.handle.label(), "small mesh");

    // A species without any stage mesh still gets its record.
    qm_formats::foliage::FoliageSpecies bare;
    // The litter meshes do not depend on the stages: a species with nothing standing still has
    // leaves to draw and still keeps its first texture layer.
    bare.litter_meshes = species.litter_meshes;
    auto empty = species_meshes(device(), bare, 2, test_foliage_bytes);
    ASSERT_TRUE(empty) << empty.error();
    for (const auto& stage : empty->stages) EXPECT_TRUE(stage.empty());
    EXPECT_EQ(empty->leaves.size(), 1u);
    EXPECT_EQ(empty->first_texture_layer, 2u);
}

TEST_F(GpuTest, GrassTuftsDrawEveryVertexInOrder) {
    qm_formats::library::Tuft near;
    near.points.assign(6, {0, 0, 0});
    near.first.assign(6, 9);
    near.second.assign(6, 255);
    qm_formats::library::Tuft far;
    far.points.assign(3, {0, 1, 0});
    far.first.assign(3, 9);
    far.second.assign(3, 0);
    const std::vector<qm_formats::library::Tuft> tufts{near, far};
    auto grass = grass_meshes(device(), tufts);
    ASSERT_TRUE(grass) << grass.error();
    ASSERT_EQ(grass->size(), 2u);
    // A tuft has no index list of its own, so the count is its number of points. Six points give 6
    // * 2 = 12 index bytes and 6 * 16 = 96 vertex bytes; the three points of the far tuft give 6
    // index bytes, padded to 8.
    EXPECT_EQ((*grass)[0].index_count, 6u);  // two triangles
    EXPECT_EQ((*grass)[0].indices.size, 12u);
    EXPECT_EQ((*grass)[0].vertices.size, 96u);
    EXPECT_EQ((*grass)[1].index_count, 3u);
    EXPECT_EQ((*grass)[1].indices.size, 8u);
    auto none = grass_meshes(device(), {});
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
}

std::vector<float> flat_heights(float h) { return std::vector<float>(kHeightSide * kHeightSide, h); }

TEST(ChunkBoxes, SpanTheirSamplesLessTwoToPlusForty) {
    const auto boxes = chunk_boxes(flat_heights(10));
    // A box is the lowest x, y, z and then the highest x, y, z. Height 10 gives 10 - 2 = 8 and 10
    // + 40 = 50. Chunks are 32 wide and count along x first, 16 to a row, so 17 is row 1, column 1
    // and 255 is the far corner, which ends at 512.
    EXPECT_EQ(boxes[0], (ChunkBox{0, 8, 0, 32, 50, 32}));
    EXPECT_EQ(boxes[17], (ChunkBox{32, 8, 32, 64, 50, 64}));
    EXPECT_EQ(boxes[255], (ChunkBox{480, 8, 480, 512, 50, 512}));
    EXPECT_EQ(height_range(boxes, {}), (HeightRange{8, 50}));

    // Sample (8, 0) is shared by chunks 0 and 1; a NaN sample is ignored.
    auto heights = flat_heights(10);
    // The 30 raises the top to 30 + 40 = 70 in both chunks on that border. The lowest sample of
    // chunk 0 is still 10, so its bottom stays at 8. The sample that is not a number lies in row
    // 3, column 3, inside chunk 0, and must not spread into its box.
    heights[8] = 30;
    heights[kHeightSide * 3 + 3] = std::numeric_limits<float>::quiet_NaN();
    const auto shared = chunk_boxes(heights);
    EXPECT_EQ(shared[0][4], 70.0f);
    EXPECT_EQ(shared[1][4], 70.0f);
    EXPECT_EQ(shared[2][4], 50.0f);
    EXPECT_EQ(shared[0][1], 8.0f);
    // A part vertex above the highest box top raises the range to it.
    const std::vector<float> part_heights{5, 90};
    // Part heights count as they are, without the margins of the samples: 5 lowers the bottom from
    // 8, and 90 raises the top from 70.
    EXPECT_EQ(height_range(shared, part_heights), (HeightRange{5, 90}));
}

TEST(PartVisibilityRecord, CoversEveryStaticPartWhenOneHasDetailFlags) {
    const std::vector<std::uint32_t> indices(12, 0);
    std::vector<StaticPartInfo> parts{{6, 1, 50, {1, 2, 3}, 0}, {6, 2, 80, {4, 5, 6}, 0}};
    // Without detail flags on any part there is no record. One flagged part is enough to bring in
    // all of them, including the first, whose flags stay 0.
    EXPECT_FALSE(part_visibility(parts, indices));
    parts[1].detail_flags = 3;
    const auto record = part_visibility(parts, indices);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->ranges.size(), 2u);
    // A range holds its start and its end, not a count: the second part follows the first one's 6
    // indices and ends at 6 + 6 = 12. The record starts with every part shown at level 0 and
    // marked dirty.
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
    // Class 1 marks water here. Cells 1 and 2 both have it and the lower index wins, giving colour
    // 2. With no water cell, or no cells at all, the default is returned.
    EXPECT_EQ(water_colour(colours, classes), WaterColour{2});
    EXPECT_EQ(water_colour(colours, std::vector<std::uint8_t>{0, 0, 0}), kDefaultWaterColour);
    EXPECT_EQ(water_colour({}, {}), kDefaultWaterColour);
}

}  // namespace
}  // namespace qm_render::gpu
