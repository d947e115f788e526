// The plants and grass of a chunk on small hand-made tiles: site states with
// and without varied stages, the skips, anchors on the chunk grid, the tufts
// per cell and under plants, and the foliage vertex bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "qm_formats/testing/foliage.hpp"
#include "qm_formats/testing/tile.hpp"
#include "qm_render/scene/plants.hpp"

namespace qm_render::scene {
namespace {

namespace fmt = qm_formats;
namespace ft = qm_formats::testing;
using fmt::plant::Site;

// Builds small tiles, species and vertices by hand and compares what fixed_state, chunk_plants,
// chunk_grass and foliage_vertices return with values worked out here. The helpers build on one
// another: tile_at makes a flat tile, grassy_tile gives it cover and a slope, and species_with
// decides which stages have a mesh, so a test adds just the slots, sites or anchors it needs.
// These constants let site_words and the anchor test recompute the expected hashes on their own,
// so a change to the library's mixing has to be repeated here.
constexpr std::uint64_t kC1 = 0xff51afd7ed558ccdULL;
constexpr std::uint64_t kC2 = 0xc4ceb9fe1a85ec53ULL;
constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;

// The height is fixed at 1.5, which the site plant test expects back unchanged in the plant's y.
Site site(std::uint32_t id, float x, float z, std::uint8_t kind) { return Site{id, x, 1.5f, z, {kind}}; }

// A species with `variants` variants and meshes for the given stages only.
fmt::foliage::FoliageSpecies species_with(std::uint16_t code, std::set<int> stages, std::size_t variants = 1,
                                          std::size_t stage_variants = 1) {
    // The added variants are copies of the first, since the tests look at the chosen index and not
    // at what a variant holds.
    fmt::foliage::FoliageSpecies s = ft::minimal_species(code, 0);
    s.variants.resize(variants, s.variants[0]);
    // Stages outside the set end up empty, which makes chunk_plants skip a plant at that stage. A
    // listed stage gets stage_variants meshes, a count separate from the species' own variants.
    for (int st = 0; st < 8; ++st) {
        s.stages[st].clear();
        if (stages.contains(st)) s.stages[st].assign(stage_variants, {ft::foliage_lod()});
    }
    return s;
}

// The tile's place is stored in the TileData and again in the client key, and both must be set.
TileData tile_at(std::int32_t x, std::int32_t z) {
    TileData t;
    t.x = x;
    t.z = z;
    t.server = ft::flat_server_tile(x, z, 2.0f);
    t.client.key = {x, z};
    return t;
}

TEST(PlantSites, FixedStateFromTheKindByteAndSlots) {
    TileData t = tile_at(3, -2);
    // Class 2, slot 5 is the one filled slot, so a lookup with the wrong class or slot finds
    // species 0.
    t.client.slots.slots[2][5] = 42;
    struct Case {
        std::uint8_t plant_class, kind;
        SiteState state;
    };
    // The low four bits of the kind byte pick the slot and the high four the stage: 0x35 is slot 5
    // at stage 3. High values 8 and 15 mean an empty site, even where the slot has a species, as
    // with 0xf5.
    const Case cases[] = {
        {2, 0x35, {42, 3}},
        {2, 0x75, {42, 7}},
        {2, 0x80, {0, kNoStage}},
        {2, 0xf5, {0, kNoStage}},
        {2, 0x34, {0, kNoStage}},  // slot 4 has no species
        {1, 0x35, {0, kNoStage}},  // nor slot 5 of class 1
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fixed_state(t.client, c.plant_class, site(9, 1, 1, c.kind), false), c.state) << int(c.kind);
    }
}

TEST(PlantSites, VariedStagesStayWithinTheClassAndRepeat) {
    TileData t = tile_at(3, -2);
    for (auto& slots : t.client.slots.slots) slots[5] = 42;
    // Indexed by plant class. Stage 5 is drawn for class 0 alone, stage 6 for classes 0 and 2, and
    // stage 7 for none.
    const std::vector<std::set<int>> allowed = {
        {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 6}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}};
    for (std::uint8_t plant_class = 0; plant_class < 5; ++plant_class) {
        std::set<int> seen;
        for (std::uint32_t id = 0; id < 400; ++id) {
            // The kind byte names stage 3 for every id, so the spread of stages comes from the id.
            const Site s = site(id, 1, 1, 0x35);
            const SiteState state = fixed_state(t.client, plant_class, s, true);
            EXPECT_EQ(state.species, 42);
            EXPECT_EQ(state, fixed_state(t.client, plant_class, s, true));
            seen.insert(state.stage);
        }
        // 400 draws reach every candidate and nothing else.
        EXPECT_EQ(seen, allowed[plant_class]) << int(plant_class);
    }
    // An empty site stays empty however it varies.
    EXPECT_EQ(fixed_state(t.client, 0, site(1, 1, 1, 0x85), true).stage, kNoStage);
}

// The site plant's words as the placement rule gives them.
struct Words {
    std::uint64_t p, w;
};
// Both tile coordinates pass through uint32 so that a negative one does not spread its sign into
// the other half. Tile (-1, 4) gives 0xffffffff00000004 for class 0, and class 2 flips a bit in
// the top byte to give 0xfdffffff00000004.
Words site_words(std::int32_t tx, std::int32_t tz, std::uint8_t plant_class, std::uint32_t id) {
    const std::uint64_t key =
        (std::uint64_t{static_cast<std::uint32_t>(tx)} << 32 | static_cast<std::uint32_t>(tz)) ^
        std::uint64_t{plant_class} << 56;
    // The product wraps at 64 bits by design. p is the value before the last shift and w the one
    // after it; yaw is taken from p, hash and variant from w.
    std::uint64_t h = (id * kGolden) ^ key;
    h ^= h >> 33;
    h *= kC1;
    h ^= h >> 33;
    const std::uint64_t p = h * kC2;
    return {p, p ^ (p >> 33)};
}

TEST(ChunkPlants, SitePlantsClassByClassWithTheirWords) {
    // Class 2 is filled before class 0 below, yet the class 0 plant must come out first.
    TileData t = tile_at(-1, 4);
    t.client.slots.slots[0][1] = 7;
    t.client.slots.slots[2][2] = 8;
    t.client.slots.slots[2][3] = 99;  // not in the species map
    // Chunk 17 spans x and z 32..64.
    t.client.sites[2] = fmt::plant::SiteList::from_sites({site(30, 40, 40, 0x22), site(31, 41, 40, 0x23)});
    // One of these four survives: 0x11 is slot 1 at stage 1, 0x41 asks for stage 4, 0x81 is empty,
    // and the site at (100, 100) belongs to chunk 51 (column 3, row 3).
    t.client.sites[0] = fmt::plant::SiteList::from_sites(
        {site(20, 33, 35, 0x11), site(21, 34, 35, 0x41), site(22, 35, 35, 0x81), site(23, 100, 100, 0x11)});
    const std::map<std::uint16_t, fmt::foliage::FoliageSpecies> species = {
        {7, species_with(7, {1}, 3)},  // stage 4 has no mesh
        {8, species_with(8, {2})},
    };

    const std::vector<Plant> plants = chunk_plants(t, 17, species, false);
    ASSERT_EQ(plants.size(), 2u);
    EXPECT_EQ(plants[0].species, 7);
    EXPECT_EQ(plants[0].stage, 1);
    EXPECT_EQ(plants[1].species, 8);
    EXPECT_EQ(plants[1].stage, 2);
    EXPECT_EQ(plants[1].x, 40.0f);
    EXPECT_EQ(plants[1].y, 1.5f);
    EXPECT_EQ(plants[1].z, 40.0f);

    const Words words = site_words(-1, 4, 0, 20);
    EXPECT_EQ(plants[0].hash, static_cast<std::uint32_t>(words.w));
    EXPECT_EQ(plants[0].variant, words.w % 3);
    // Bits 40 to 55 of p, read as a fraction of a full turn, keep the yaw at or above 0 and below
    // two pi.
    EXPECT_EQ(plants[0].yaw, static_cast<float>((words.p >> 40) % 65'536) / 65'536.0f * 6.2831855f);
    EXPECT_EQ(plants[0].scale, 1.0f);
    EXPECT_EQ(plants[1].variant, 0);

    // The same content always gives the same plants; another tile key other words.
    EXPECT_EQ(chunk_plants(t, 17, species, false), plants);
    // Only the TileData's own x changes and client.key stays at -1, so a new hash shows that the
    // words are taken from x.
    TileData moved = t;
    moved.x = 0;
    EXPECT_NE(chunk_plants(moved, 17, species, false)[0].hash, plants[0].hash);

    EXPECT_TRUE(chunk_plants(t, 17, {}, false).empty());
    EXPECT_TRUE(chunk_plants(t, 18, species, false).empty());
}

TEST(ChunkPlants, AnchorsCountInTheChunkOfTheirPlace) {
    TileData t = tile_at(0, 0);
    // A yaw of 16,384 is a quarter of the 65,536 steps in a turn. Species, height and scale are
    // the same for each anchor.
    const auto anchor = [](float x, float z, std::uint8_t variant, std::optional<std::uint8_t> stage) {
        fmt::client::Anchor a;
        a.species = 7;
        a.position = {x, 3, z};
        a.life_stage = stage;
        a.variant = variant;
        a.yaw = 16'384;
        a.scale = 1.25f;
        return a;
    };
    // The chunk is found from the position clamped to the tile, while the plant keeps its real
    // position, so x = 600 counts in column 15 and stays 600. The anchor with variant 1 is dropped
    // although the species has three variants, because its stage has one mesh.
    t.client.anchors = {
        anchor(600, 10, 0, 2),   // beyond the tile: column 15 of row 0
        anchor(-3, 10, 0, 2),    // column 0
        anchor(500, 10, 1, 2),   // the stage has one variant
        anchor(505, 10, 0, std::nullopt),
        anchor(505, 10, 0, 3),   // no mesh for stage 3
        anchor(510, 5, 0, 2),
    };
    const std::map<std::uint16_t, fmt::foliage::FoliageSpecies> species = {{7, species_with(7, {2}, 3)}};

    std::vector<Plant> plants = chunk_plants(t, 15, species, false);
    ASSERT_EQ(plants.size(), 2u);
    EXPECT_EQ(plants[0].x, 600.0f);
    EXPECT_EQ(plants[1].x, 510.0f);
    EXPECT_EQ(plants[0].scale, 1.25f);
    EXPECT_EQ(plants[0].yaw, 0.25f * 6.2831855f);
    EXPECT_EQ(plants[0].stage, 2);
    // Anchors are keyed by their place in the list, not by their tile.
    std::uint64_t o = std::uint64_t{5} | 0xa0c400000000ULL;
    // The 5 mixed in above is the last anchor's index in the full list. Skipped anchors count too:
    // among the kept plants of this chunk it would be 1.
    o ^= o >> 33;
    o *= kC1;
    o ^= o >> 33;
    const std::uint64_t p = o * kC2;
    EXPECT_EQ(plants[1].hash, static_cast<std::uint32_t>(p ^ (p >> 33)));

    plants = chunk_plants(t, 0, species, false);
    ASSERT_EQ(plants.size(), 1u);
    EXPECT_EQ(plants[0].x, -3.0f);
}

TileData grassy_tile(std::uint8_t cover) {
    TileData t = tile_at(2, -3);
    for (auto& g : t.client.ground_cover) g.amount = cover;
    // The slope makes the height differ from sample to sample, so a tuft that took its height from
    // the wrong place would show. There are 129 samples a side because 128 cells need both of
    // their edges.
    for (std::uint32_t j = 0; j < 129; ++j) {
        for (std::uint32_t i = 0; i < 129; ++i) t.server.heights[j * 129 + i] = 0.1f * static_cast<float>(i + 2 * j);
    }
    return t;
}

TEST(ChunkGrass, TuftsPerCellFollowTheCoverAndDensity) {
    struct Case {
        std::uint8_t cover;
        std::uint32_t density;
        std::size_t per_cell;
    };
    // A chunk has 8 by 8 cells, hence the 64. The counts fit cover * density / 255 rounded down:
    // 128 * 4 / 255 gives 2, and 254 * 1 / 255 gives 0.
    const Case cases[] = {{255, 4, 4}, {255, 0, 0}, {254, 1, 0}, {128, 4, 2}, {0, 16, 0}};
    for (const Case& c : cases) {
        const TileData t = grassy_tile(c.cover);
        EXPECT_EQ(chunk_grass(t, 33, {}, c.density).size(), 64 * c.per_cell) << int(c.cover) << " " << c.density;
    }

    TileData t = grassy_tile(255);
    const std::vector<Instance> tufts = chunk_grass(t, 33, {}, 4);
    // Chunk 33: cells 8..15 along x, 16..23 along z; the first cell's tufts come first.
    for (std::size_t i = 0; i < tufts.size(); ++i) {
        const Instance& tuft = tufts[i];
        // At density 4 and full cover each cell has exactly four tufts, stored row by row. Tuft 36
        // is in cell 9, which is column 9 and row 17, so it must lie from x = 36 and z = 68.
        const std::size_t cell = i / 4;
        const float cx = 4.0f * static_cast<float>(8 + cell % 8);
        const float cz = 4.0f * static_cast<float>(16 + cell / 8);
        EXPECT_GE(tuft.position[0], cx);
        EXPECT_LT(tuft.position[0], cx + 4);
        EXPECT_GE(tuft.position[2], cz);
        EXPECT_LT(tuft.position[2], cz + 4);
        EXPECT_EQ(tuft.position[1], t.height_at(tuft.position[0], tuft.position[2]));
        EXPECT_GE(tuft.scale, 0.8f);
        EXPECT_LT(tuft.scale, 1.2f);
        EXPECT_GE(tuft.phase, 0.0f);
        EXPECT_LT(tuft.phase, 1.0f);
        EXPECT_EQ(tuft.tile, 0u);
        EXPECT_EQ(tuft.texture_base, 0u);
        EXPECT_EQ(tuft.growth, 1.0f);
    }
    EXPECT_EQ(chunk_grass(t, 33, {}, 4), tufts);

    // Holes and water cells grow none.
    auto set = [](fmt::tile::CellMask& m, std::uint32_t c, std::uint32_t r) {
        // One bit per cell, lowest bit first, 128 cells to a row: cell (8, 16) is number 2056, bit
        // 0 of byte 257.
        m.bytes[(r * 128 + c) / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
    };
    set(t.server.holes, 8, 16);
    t.server.water = ft::water_layer(5);
    set(t.server.water->cells, 9, 16);
    set(t.server.water->cells, 40, 40);  // another chunk
    // The hole and the water cell are the chunk's first two cells, so the first eight tufts go.
    // The others must stay identical, which means that a tuft's random values may not depend on
    // how many came before it.
    const std::vector<Instance> fewer = chunk_grass(t, 33, {}, 4);
    ASSERT_EQ(fewer.size(), tufts.size() - 8);
    EXPECT_TRUE(std::equal(fewer.begin(), fewer.end(), tufts.begin() + 8));
}

TEST(ChunkGrass, TuftsUnderAPlantMostlyGiveWay) {
    const TileData t = grassy_tile(255);
    const std::vector<Instance> open = chunk_grass(t, 33, {}, 16);
    // One plant whose clearing covers the whole chunk.
    Plant big;
    // This is the middle of chunk 33, about 22.6 from its corners.
    big.x = 48;
    big.z = 80;
    big.scale = 40;
    const std::vector<Plant> plants = {big};
    const std::vector<Instance> under = chunk_grass(t, 33, plants, 16);
    // About three in ten are kept, each one of the open tufts.
    EXPECT_GT(under.size(), open.size() / 5);
    // Of 1024 open tufts the bounds allow 205 to 408, with three in ten being about 307.
    EXPECT_LT(under.size(), open.size() * 2 / 5);
    for (const Instance& tuft : under) EXPECT_NE(std::find(open.begin(), open.end(), tuft), open.end());

    // A plant elsewhere changes nothing.
    Plant far = big;
    far.x = 400;
    far.scale = 1;
    EXPECT_EQ(chunk_grass(t, 33, std::vector<Plant>{far}, 16), open);
}

TEST(FoliageVertices, GpuLayoutWithTheLeafFlag) {
    fmt::foliage::FoliageVertex wood;
    wood.position = {1, 2, 3};
    wood.normal = {-1, 100, 2, 0};
    wood.uv = {0.25f, 0.75f};
    wood.texture = 3;
    wood.bend = 40;
    wood.phase = 50;
    wood.flags = 0x81;  // a stray window bit on wood is cleared
    fmt::foliage::FoliageVertex leaf = wood;
    leaf.clump = 6;
    leaf.flags = 0x01;
    const std::vector<fmt::foliage::FoliageVertex> vertices = {wood, leaf};
    const std::vector<std::uint8_t> bytes = foliage_vertices(vertices);
    ASSERT_EQ(bytes.size(), 2 * kFoliageVertexBytes);
    // The copy avoids reading a float through a byte pointer, which the language does not allow.
    const auto f32 = [&](std::size_t at) {
        float v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    EXPECT_EQ(f32(0), 1.0f);
    EXPECT_EQ(f32(8), 3.0f);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 12, bytes.begin() + 16),
              (std::vector<std::uint8_t>{255, 100, 2, 0}));
    EXPECT_EQ(f32(16), 0.25f);
    EXPECT_EQ(f32(20), 0.75f);
    // Wood has no clump and gets 0xff 0xff in its place. The top flag bit follows the clump and
    // not the input flags: it is cleared on wood that had it and set on the leaf that lacked it.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 24, bytes.begin() + 32),
              (std::vector<std::uint8_t>{3, 40, 50, 0x01, 0xff, 0xff, 0, 0}));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 56, bytes.begin() + 64),
              (std::vector<std::uint8_t>{3, 40, 50, 0x81, 6, 0, 0, 0}));
}

}  // namespace
}  // namespace qm_render::scene
