/*
 * Checks how the lights of the loaded tiles become what the shaders read. gather_lights moves each
 * tile's lights to camera-relative positions, sorts them nearest first and cuts the list at
 * kMaxLights. light_bytes, glows and light_grid then take such a list as it stands, so an index in
 * a glow or a grid cell means a place in that sorted order. The limits per cell and on glows rely
 * on the same order: keeping the first entries keeps the nearest lights.
 */
#include "gpu/lights.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <vector>

namespace qm_render::gpu {
namespace {

using qm_formats::client::LocalLight;

// Kind, value, seed and mist stay at LocalLight's defaults. The test of equal distances counts on
// kind and value being 0 there, since it compares whole packed words.
LocalLight light_at(float x, float y, float z, float radius = 1) {
    LocalLight l;
    l.position = {x, y, z};
    l.radius = radius;
    return l;
}

// The grid opens with two words per cell, start at 2c and count at 2c + 1. A start is an index
// into the whole array, not into the list part, so grid[start(grid, c)] reads the first light of
// cell c directly.
std::uint32_t start(const LightGrid& g, std::uint32_t c) { return g[2 * c]; }
std::uint32_t count(const LightGrid& g, std::uint32_t c) { return g[2 * c + 1]; }

TEST(PointLights, GatheredCameraRelativeNearestFirst) {
    const std::vector<LocalLight> a{light_at(10, 0, 0), light_at(0, 2, 0)};
    const std::vector<LocalLight> b{light_at(-3, 0, 0), light_at(0, 0, 3)};
    // Tile b's origin puts its lights at (-2, 0, 0) and (1, 0, 3) from the camera.
    const TileLights tiles[] = {{{-1, -1, 0}, a}, {{1, 0, 0}, b}};
    const auto lights = gather_lights(tiles);
    ASSERT_EQ(lights.size(), 4u);
    // The key is the squared distance from the camera: (-1, 1, 0) gives 1 + 1 = 2, (-2, 0, 0)
    // gives 4, (1, 0, 3) gives 10 and (9, -1, 0) gives 82. The lights of the two tiles interleave,
    // so the sort has to run over all tiles together and not tile by tile.
    EXPECT_EQ(lights[0].position, (std::array<float, 3>{-1, 1, 0}));
    EXPECT_EQ(lights[0].key, 2.0f);
    EXPECT_EQ(lights[1].position, (std::array<float, 3>{-2, 0, 0}));
    EXPECT_EQ(lights[1].key, 4.0f);
    EXPECT_EQ(lights[2].key, 10.0f);
    EXPECT_EQ(lights[3].key, 82.0f);

    // Equal distances keep their gathering order.
    std::vector<LocalLight> ring{light_at(2, 0, 0), light_at(0, 0, -2), light_at(-2, 0, 0)};
    ring[0].seed = 1, ring[1].seed = 2, ring[2].seed = 3;
    const TileLights one[] = {{{0, 0, 0}, ring}};
    const auto same = gather_lights(one);
    ASSERT_EQ(same.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(same[i].key, 4.0f);
        // The seeds 1, 2, 3 tell the three lights apart when their keys are all 4, so a sort that
        // is not stable can fail here.
        EXPECT_EQ(same[i].packed, packed_light_word(0, 0, static_cast<std::uint32_t>(i + 1)));
    }
}

TEST(PointLights, OnlyTheNearestThousandAndTwentyFourStay) {
    std::vector<LocalLight> many;
    // The farthest light goes in first. Cutting the list before sorting it would keep 1,100 down
    // to 77 instead of 1 to 1,024.
    for (int i = 1100; i > 0; --i) many.push_back(light_at(static_cast<float>(i), 0, 0));
    const TileLights tiles[] = {{{0, 0, 0}, many}};
    const auto lights = gather_lights(tiles);
    ASSERT_EQ(lights.size(), kMaxLights);
    EXPECT_EQ(lights.front().position[0], 1.0f);
    EXPECT_EQ(lights.back().position[0], 1024.0f);
}

// The word is (kind & 3) + 4 * value + 1,024 * (seed & 16,383), held as a float. The largest case
// is 3 + 1,020 + 16,776,192 = 16,777,215; one more bit in a field would leave the range in which a
// float holds every integer.
TEST(PointLights, PackedWordKeepsTheShadersFields) {
    struct Case {
        std::uint8_t kind;
        std::uint8_t value;
        std::uint32_t seed;
        float packed;
    };
    const Case cases[] = {
        {0, 0, 0, 0},
        {1, 0, 0, 1},
        {5, 0, 0, 1},               // only the low two bits of the kind
        {0, 255, 0, 1020},
        {0, 0, 16'384, 0},          // only the low 14 bits of the seed
        {3, 255, 16'383, 16'777'215},  // the largest word, 2^24 - 1, still exact
    };
    for (const Case& c : cases) {
        EXPECT_EQ(packed_light_word(c.kind, c.value, c.seed), c.packed) << int(c.kind) << " " << c.seed;
    }
}

TEST(PointLights, LightBytesInShaderOrder) {
    LocalLight l = light_at(1, 2, 3, 7);
    l.colour = {0.5f, 0.25f, 2};
    l.kind = 1;
    l.value = 3;
    l.seed = 2;
    const std::vector<LocalLight> list{l};
    const TileLights tiles[] = {{{10, 0, 0}, list}};
    const auto lights = gather_lights(tiles);
    const auto bytes = light_bytes(lights);
    ASSERT_EQ(bytes.size(), kLightBytes);
    float values[8];
    std::memcpy(values, bytes.data(), sizeof values);  // little-endian host
    // The x is the tile's 10 plus the light's 1. The last float is the packed word: kind 1, value
    // 3 * 4 = 12 and seed 2 * 1,024 = 2,048.
    const float expected[8] = {11, 2, 3, 7, 0.5f, 0.25f, 2, 1 + 12 + 2048};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(values[i], expected[i]) << i;
    EXPECT_TRUE(light_bytes({}).empty());
}

TEST(PointLights, GlowsForLanternsAndMist) {
    std::vector<LocalLight> list{light_at(1, 0, 0), light_at(2, 0, 0), light_at(3, 0, 0), light_at(4, 0, 0)};
    list[0].kind = 0;  // campfire without mist: no glow
    list[1].kind = 1;  // lantern without mist: its globe
    list[2].kind = 0;
    list[2].mist_radius = 2.5f;
    list[3].kind = 1;
    list[3].mist_radius = 0.1f;  // mist smaller than the globe
    const TileLights tiles[] = {{{0, 0, 0}, list}};
    const auto g = glows(gather_lights(tiles));
    ASSERT_EQ(g.size(), 3u);
    // The first member is the light's index in the gathered list, which still counts the campfire
    // that has no glow, so it starts at 1 here. The last member is the larger of the mist radius
    // and, for a lantern, the globe's 0.15.
    EXPECT_EQ(g[0], (Glow{1, 0, {2, 0, 0}, 0.15f}));
    EXPECT_EQ(g[1], (Glow{2, 2.5f, {3, 0, 0}, 2.5f}));
    EXPECT_EQ(g[2], (Glow{3, 0.1f, {4, 0, 0}, 0.15f}));

    std::vector<LocalLight> lanterns(40, light_at(5, 0, 0));
    for (auto& l : lanterns) l.kind = 1;
    const TileLights crowd[] = {{{0, 0, 0}, lanterns}};
    const auto capped = glows(gather_lights(crowd));
    ASSERT_EQ(capped.size(), kMaxGlows);
    // All forty lanterns are equally far away and keep their order, so the cap leaves exactly the
    // indices 0 to kMaxGlows - 1.
    EXPECT_EQ(capped.back().index, kMaxGlows - 1);
}

// Cells of a square of rows and columns, both ends included, in ascending order as the grid test
// collects them. block(7, 9) gives nine cells, from 7 * 16 + 7 = 119 to 153.
std::vector<std::uint32_t> block(std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> cells;
    for (std::uint32_t row = first; row <= last; ++row) {
        for (std::uint32_t column = first; column <= last; ++column) cells.push_back(row * 16 + column);
    }
    return cells;
}

TEST(PointLights, GridCellsListTheLightsReachingThem) {
    // Grid origin (-256, -256): the camera stands at the shared corner of
    // cells (row 7, column 7), (7, 8), (8, 7) and (8, 8).
    const float g = -256;
    struct Case {
        const char* name;
        std::array<float, 3> position;
        float radius;
        std::vector<std::uint32_t> cells;
    };
    // Cells are 32 m wide, so x = 16 lies in column (16 + 256) / 32 = 8.5, that is 8. Radius 40
    // spans -24 to 56, columns 7 to 9. The square around a light decides, not its circle: the
    // light at (-300, -300) is about 62 m from the grid's corner, beyond its radius of 50, yet its
    // square reaches -250 and so enters cell 0. A position that is not a number must reach no
    // cell, and an infinite radius must reach every one.
    const Case cases[] = {
        {"centred in (8, 8), radius 40", {16, 0, 16}, 40, block(7, 9)},
        {"centred in (8, 8), radius 10", {16, 0, 16}, 10, {8 * 16 + 8}},
        {"on a corner", {0, 0, 0}, 1, {7 * 16 + 7, 7 * 16 + 8, 8 * 16 + 7, 8 * 16 + 8}},
        {"600 m away", {600, 0, 0}, 30, {}},
        {"reaching in past the first cell", {-300, 0, -300}, 50, {0}},
        {"unbounded reach", {0, 0, 0}, std::numeric_limits<float>::infinity(), block(0, 15)},
        {"no position", {std::numeric_limits<float>::quiet_NaN(), 0, 0}, 10, {}},
    };
    for (const Case& c : cases) {
        FrameLight f;
        f.position = c.position;
        f.radius = c.radius;
        const FrameLight list[] = {f};
        const LightGrid grid = light_grid(list, g, g);
        std::vector<std::uint32_t> reached;
        for (std::uint32_t cell = 0; cell < kLightGridCells; ++cell) {
            if (count(grid, cell) == 0) continue;
            ASSERT_EQ(count(grid, cell), 1u) << c.name;
            EXPECT_EQ(grid[start(grid, cell)], 0u) << c.name;
            reached.push_back(cell);
        }
        EXPECT_EQ(reached, c.cells) << c.name;
    }
}

TEST(PointLights, GridStartsRunOnAndCrowdedCellsKeepTheNearest) {
    // No lights: every cell starts at 512 with nothing.
    const LightGrid empty = light_grid({}, 0, 0);
    for (std::uint32_t c = 0; c < kLightGridCells; ++c) {
        ASSERT_EQ(start(empty, c), kLightGridListStart);
        ASSERT_EQ(count(empty, c), 0u);
    }

    // Twenty lights in cell 0 (nearest first) and one in cell 1.
    std::vector<FrameLight> lights(20);
    for (auto& f : lights) {
        f.position = {16, 0, 16};
        f.radius = 1;
    }
    FrameLight second;
    second.position = {48, 0, 16};
    second.radius = 1;
    lights.push_back(second);
    const LightGrid grid = light_grid(lights, 0, 0);
    // Only the lights kept take up list space, not those turned away. Cell 1 therefore starts
    // kLightsPerCell entries later, not twenty, while its entry still names light 20 of the input.
    EXPECT_EQ(start(grid, 0), 512u);
    EXPECT_EQ(count(grid, 0), kLightsPerCell);
    for (std::uint32_t i = 0; i < kLightsPerCell; ++i) EXPECT_EQ(grid[512 + i], i);
    EXPECT_EQ(start(grid, 1), 512u + kLightsPerCell);
    EXPECT_EQ(count(grid, 1), 1u);
    EXPECT_EQ(grid[512 + kLightsPerCell], 20u);
    EXPECT_EQ(start(grid, 2), 512u + kLightsPerCell + 1);

    // Every cell full: the 4,096 entries end exactly at the last element.
    std::vector<FrameLight> flood(kMaxLights);
    for (auto& f : flood) f.radius = 1'000;
    const LightGrid full = light_grid(flood, -256, -256);
    // With 256 cells sharing 4,096 entries, each holds 16, and cell 255 starts at 512 + 255 * 16 =
    // 4,592 of 4,608 elements. A larger limit per cell without a larger array would write past the
    // end.
    EXPECT_EQ(start(full, 255), kLightGridElements - kLightsPerCell);
    EXPECT_EQ(count(full, 255), kLightsPerCell);
    EXPECT_EQ(full[kLightGridElements - 1], kLightsPerCell - 1);
}

}  // namespace
}  // namespace qm_render::gpu
