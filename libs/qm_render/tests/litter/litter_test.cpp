// Ground litter on small hand-made tiles: the cells a tree reaches and their
// amounts, the blocks, the terrain tint, and one piece resting or hopping.
#include <gtest/gtest.h>

#include "qm_formats/testing/foliage.hpp"
#include "qm_formats/testing/tile.hpp"
#include "qm_render/litter.hpp"

namespace qm_render::litter {
namespace {

namespace ft = qm_formats::testing;

scene::TileData tile_at(std::int32_t x, std::int32_t z) {
    scene::TileData t;
    t.x = x;
    t.z = z;
    t.server = ft::flat_server_tile(x, z, 3.0f);
    t.client.key = {x, z};
    return t;
}

// A litter-dropping species with one canopy of `radius` metres and season amounts.
fmt::foliage::FoliageSpecies leafy(std::uint16_t code, float radius, std::array<std::uint16_t, 4> amounts,
                                   std::uint8_t palette = 9) {
    fmt::foliage::FoliageSpecies s = ft::sample_species(code);
    s.variants = {fmt::foliage::Variant{{fmt::foliage::CanopyShape{{0, 5, 0}, {radius, 1}}}}};
    s.stage_canopies = {1, 1, 1, 1, 1, 0, 1, 1};
    s.litter_amounts = amounts;
    s.palette_rows = {palette, 3};
    s.bytes = {0, 0};
    return s;
}

scene::Plant tree(float x, float z, std::uint16_t species = 7, std::uint8_t stage = 3) {
    scene::Plant p;
    p.x = x;
    p.z = z;
    p.species = species;
    p.stage = stage;
    return p;
}

std::size_t cell(std::uint32_t x, std::uint32_t z) { return std::size_t{z} * 256 + x; }

std::vector<std::size_t> nonzero(const LitterTile& t) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < kCells; ++i) {
        if (t.amount[i] != 0) out.push_back(i);
    }
    return out;
}

TEST(LitterGeneration, ATreeReachesTheCellCentresWithinItsRadius) {
    const std::vector<scene::TileData> tiles = {tile_at(0, 0)};
    const std::vector<std::size_t> wanted = {0};
    const SpeciesMap species = {{7, leafy(7, 1.5f, {0, 1000, 0, 0})}};
    // r = 150 cm round (100, 100) m: the four cells whose centres lie 1.41 m away.
    const std::vector<TreeSource> trees = {{0, tree(100, 100)}};
    std::vector<LitterTile> out = generate_some(tiles, wanted, trees, species, 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(nonzero(out[0]), (std::vector<std::size_t>{cell(49, 49), cell(50, 49), cell(49, 50), cell(50, 50)}));
    // ((22,500 - 20,000) x 1,000 x 256 / 22,500) >> 8
    EXPECT_EQ(out[0].amount[cell(50, 50)], 111);
    EXPECT_EQ(out[0].species[cell(50, 50)], 7);

    // Another season drops nothing, nor do stages 1 and 5.
    EXPECT_TRUE(nonzero(generate_some(tiles, wanted, trees, species, 0)[0]).empty());
    for (std::uint8_t stage : {1, 5}) {
        const std::vector<TreeSource> young = {{0, tree(100, 100, 7, stage)}};
        EXPECT_TRUE(nonzero(generate_some(tiles, wanted, young, species, 1)[0]).empty()) << int(stage);
    }

    // Nor does a species whose first renderer byte is set, or one without litter meshes.
    SpeciesMap flagged = species;
    flagged.at(7).bytes[0] = 1;
    EXPECT_TRUE(nonzero(generate_some(tiles, wanted, trees, flagged, 1)[0]).empty());
    SpeciesMap bare = species;
    bare.at(7).litter_meshes.clear();
    EXPECT_TRUE(nonzero(generate_some(tiles, wanted, trees, bare, 1)[0]).empty());

    // r = 200 cm from a cell centre: the neighbours' centres lie exactly at r and get nothing.
    const SpeciesMap wide = {{7, leafy(7, 2, {0, 1000, 0, 0})}};
    const std::vector<TreeSource> centred = {{0, tree(101, 101)}};
    out = generate_some(tiles, wanted, centred, wide, 1);
    EXPECT_EQ(nonzero(out[0]), (std::vector<std::size_t>{cell(50, 50)}));
    EXPECT_EQ(out[0].amount[cell(50, 50)], 1000);
}

TEST(LitterGeneration, TreesAddUpAndTheStrongerNamesTheSpecies) {
    const std::vector<scene::TileData> tiles = {tile_at(-1, 0), tile_at(0, 0)};
    const SpeciesMap species = {{7, leafy(7, 2, {500, 0, 0, 0})}, {8, leafy(8, 2, {700, 0, 0, 0})},
                                {9, leafy(9, 2, {500, 0, 0, 0})}};
    const std::vector<TreeSource> trees = {{1, tree(1, 1, 7)}, {1, tree(1, 1, 8)}, {1, tree(3, 1, 7)},
                                           {1, tree(3, 1, 9)}, {0, tree(511, 1, 9)}};
    const std::vector<std::size_t> wanted = {1, 0};
    const std::vector<LitterTile> out = generate_some(tiles, wanted, trees, species, 0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].amount[cell(0, 0)], 1200);
    EXPECT_EQ(out[0].species[cell(0, 0)], 8);
    // A tie keeps the first.
    EXPECT_EQ(out[0].amount[cell(1, 0)], 1000);
    EXPECT_EQ(out[0].species[cell(1, 0)], 7);
    // The tree at the west tile's edge reaches no cell of this tile, only its own.
    EXPECT_EQ(out[1].amount[cell(255, 0)], 500);
    EXPECT_EQ(nonzero(out[1]).size(), 1u);
}

TEST(LitterGeneration, WaterStoreysAndTheLitterMapBlockOrScale) {
    scene::TileData tile = tile_at(0, 0);
    tile.server.water = ft::water_layer(1);
    tile.server.water->cells.bytes[0] |= 1 << 1;  // 4 m cell (1, 0): litter cells 2..3 of rows 0..1
    fmt::client::StoreyVolume storey;
    storey.footprint = {{8, 0}, {12, 0}, {12, 2}, {8, 2}};  // covers the centres of cells 4 and 5 of row 0
    tile.client.storeys = {storey};
    tile.client.litter_map = std::vector<std::uint8_t>(kCells, 128);
    (*tile.client.litter_map)[cell(6, 0)] = 255;
    (*tile.client.litter_map)[cell(7, 0)] = 0;
    const std::vector<scene::TileData> tiles = {tile};
    const std::vector<std::size_t> wanted = {0};
    const SpeciesMap species = {{7, leafy(7, 2, {1000, 0, 0, 0})}};
    std::vector<TreeSource> trees;
    for (std::uint32_t x = 0; x < 9; ++x) trees.push_back({0, tree(2.0f * x + 1, 1)});
    const LitterTile out = generate_some(tiles, wanted, trees, species, 0)[0];
    const std::vector<std::uint16_t> row(out.amount.begin(), out.amount.begin() + 9);
    EXPECT_EQ(row, (std::vector<std::uint16_t>{1000, 1000, 0, 0, 0, 0, 1992, 0, 1000}));
    const std::vector<std::uint8_t> blocked(out.blocked.begin(), out.blocked.begin() + 9);
    EXPECT_EQ(blocked, (std::vector<std::uint8_t>{0, 0, 1, 1, 1, 1, 0, 1, 0}));
    EXPECT_EQ(out.blocked[cell(2, 1)], 1);
}

TEST(LitterGeneration, ADeepPileUnderAHighMapByteDoesNotWrap) {
    scene::TileData tile = tile_at(0, 0);
    tile.client.litter_map = std::vector<std::uint8_t>(kCells, 255);
    const std::vector<scene::TileData> tiles = {tile};
    const std::vector<std::size_t> wanted = {0};
    const SpeciesMap species = {{7, leafy(7, 2, {65'535, 0, 0, 0})}, {8, leafy(8, 2, {515, 0, 0, 0})}};
    // 257 x 65,535 + 515 = 16,843,010: times 255 just past 2^32.
    std::vector<TreeSource> trees(257, {0, tree(101, 101, 7)});
    trees.push_back({0, tree(101, 101, 8)});
    const LitterTile out = generate_some(tiles, wanted, trees, species, 0)[0];
    EXPECT_EQ(out.amount[cell(50, 50)], 65'535);
}

TEST(LitterTint, SamplesSumTheirCellsAndTakeTheLastSpecies) {
    LitterTile litter;
    litter.amount[cell(0, 0)] = 400;
    litter.species[cell(0, 0)] = 7;
    litter.amount[cell(1, 1)] = 96;
    litter.species[cell(1, 1)] = 8;
    litter.amount[cell(2, 2)] = 96;
    litter.species[cell(2, 2)] = 7;
    litter.amount[cell(255, 255)] = 192;
    litter.species[cell(255, 255)] = 99;  // unknown
    const SpeciesMap species = {{7, leafy(7, 1, {}, 21)}, {8, leafy(8, 1, {}, 22)}};
    const std::vector<std::uint16_t> tint = terrain_tint(litter, species);
    ASSERT_EQ(tint.size(), 129u * 129);
    // Sample (0, 0) reads cell (0, 0) alone, and 384 or more is full.
    EXPECT_EQ(tint[0], 255 | 21 << 8);
    // Sample (1, 1): cells (1, 1), (2, 1), (1, 2), (2, 2); the last nonzero names the species.
    EXPECT_EQ(tint[129 + 1], (192 * 255 / 384) | 21 << 8);
    EXPECT_EQ(tint[129 + 2], 0);
    // Sample (128, 128) reads cell (255, 255) only.
    EXPECT_EQ(tint[128 * 129 + 128], 192 * 255 / 384);
}

TEST(LitterPieces, AtRestWithoutGust) {
    scene::TileData tile = tile_at(5, -7);
    for (std::uint32_t s = 0; s < 129 * 129; ++s) tile.server.heights[s] = 0.01f * static_cast<float>(s % 300);
    const std::uint16_t c = static_cast<std::uint16_t>(cell(17, 200));
    const Piece piece = ground_slot(tile, c, 3, 1'000, 10, 0);
    EXPECT_FALSE(piece.moving);
    const auto& p = piece.instance.position;
    EXPECT_GE(p[0], 34.0f);
    EXPECT_LT(p[0], 36.0f);
    EXPECT_GE(p[2], 400.0f);
    EXPECT_LT(p[2], 402.0f);
    EXPECT_EQ(p[1], tile.height_at(p[0], p[2]) + 0.02f);
    EXPECT_GE(piece.instance.scale, 0.8f);
    EXPECT_LT(piece.instance.scale, 1.2f);
    EXPECT_EQ(piece.instance.tilt, 0.0f);
    EXPECT_EQ(piece.instance.growth, 1.0f);
    // The rest does not depend on the tick; another ordinal rests elsewhere.
    EXPECT_EQ(ground_slot(tile, c, 3, 77, 4, 0), piece);
    EXPECT_NE(ground_slot(tile, c, 4, 1'000, 10, 0).hash, piece.hash);
    EXPECT_EQ(ground_slot(tile, c, 3, 1'000, 10, -2.0f), piece);  // a gust below 0 is none
}

TEST(LitterPieces, GustsHopOncePerEightPeriods) {
    const scene::TileData tile = tile_at(1, 1);
    const std::uint16_t c = static_cast<std::uint16_t>(cell(100, 30));
    struct Case {
        float gust;
        std::uint32_t period;  // hop slots of d = 10 ticks
    };
    for (const Case& k : {Case{1.0f, 30}, Case{0.5f, 40}, Case{0.1f, 60}}) {
        std::uint32_t moving = 0;
        const std::uint32_t groups = 40;
        Piece last = ground_slot(tile, c, 1, 0, 10, k.gust);
        for (std::uint32_t tick = 0; tick < groups * 8 * k.period; ++tick) {
            const Piece piece = ground_slot(tile, c, 1, tick, 10, k.gust);
            EXPECT_EQ(piece.hash, last.hash);
            const auto& p = piece.instance.position;
            ASSERT_GE(p[0], 200.0f) << tick;
            ASSERT_LT(p[0], 202.0f) << tick;
            ASSERT_GE(p[2], 60.0f) << tick;
            ASSERT_LT(p[2], 62.0f) << tick;
            if (piece.moving) {
                ++moving;
            } else {
                // Between hops the piece lies where the last hop ended.
                if (!last.moving) {
                    EXPECT_EQ(piece.instance.position, last.instance.position) << tick;
                }
                EXPECT_EQ(piece.instance.tilt, 0.0f) << tick;
            }
            last = piece;
        }
        // One hop of 10 moving ticks in every group of eight periods.
        EXPECT_EQ(moving, groups * 10) << k.gust;
    }
}

}  // namespace
}  // namespace qm_render::litter
