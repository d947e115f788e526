// The per-frame world preparation: its small rules (season index, terrain
// level, leaf amounts and the far forest key, group building) and, on the
// sample pack, the frame lists it gives for a camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../gpu_fixture.hpp"
#include "cpu_world.hpp"
#include "gpu/prepare.hpp"
#include "gpu/sky.hpp"
#include "gpu/foliage_traits.hpp"
#include "qm_formats/testing/foliage.hpp"
#include "world_fixture.hpp"

namespace qm_render::gpu {
namespace {

// A half goes up to the next season, 2.5 to 3, where rounding to even would give 2. The rounded
// number then wraps modulo 4, so 3.5 becomes 4 and then 0, and -1 becomes 3.
TEST(WorldPreparation, SeasonIndexRoundsHalvesAwayAndWraps) {
    const std::pair<float, std::uint8_t> cases[] = {
        {0.0f, 0}, {0.49f, 0}, {0.5f, 1}, {1.2f, 1}, {2.5f, 3}, {3.49f, 3}, {3.5f, 0}, {-0.2f, 0}, {-1.0f, 3}, {7.6f, 0},
    };
    for (const auto& [season, index] : cases) EXPECT_EQ(season_index(season), index) << season;
}

// Up to and including the detail distance there is no level. Beyond it the level is the whole
// number of doublings, held at 3: 800 / 400 is one doubling, 3199 / 400 is still short of three,
// and 6400 / 400 would be four. A detail distance of 0 gives no level.
TEST(WorldPreparation, TerrainLevelDoublesWithDistance) {
    const float detail = 400;
    const std::pair<double, std::optional<std::uint8_t>> cases[] = {
        {0, std::nullopt}, {400, std::nullopt}, {401, 0}, {799.9, 0}, {800, 1}, {1600, 2}, {3199, 2}, {6400, 3}, {1e9, 3},
    };
    for (const auto& [d, level] : cases) EXPECT_EQ(ground_level(d, detail), level) << d;
    EXPECT_EQ(ground_level(5000, 0), std::nullopt);
}

// The arguments are the box's least and greatest corners relative to the viewer. An axis whose
// span holds 0 adds no gap, so the second box has gaps 3, 0 and 4, which make 5. The third box
// lies on the negative side, where the gap is measured to its greatest corner.
TEST(WorldPreparation, BoxDistanceIsTheLengthOfTheGaps) {
    EXPECT_EQ(box_distance(-1, -1, -1, 1, 1, 1), 0);
    EXPECT_DOUBLE_EQ(box_distance(3, -1, 4, 10, 1, 10), 5);
    EXPECT_DOUBLE_EQ(box_distance(-10, -1, -10, -3, 1, -4), 5);
}

TEST(WorldPreparation, LeafAmountsBlendTheSeasonsEitherSide) {
    litter::SpeciesMap species;
    species[3] = qm_formats::testing::minimal_species(3, 0);
    // One byte for each season, the lowest byte being season 0. Species 9 has 16 in all four, so
    // blending leaves it unchanged.
    species[3].value = 200u | 255u << 8 | 140u << 16 | 0u << 24;
    species[9] = qm_formats::testing::minimal_species(9, 0);
    species[9].value = 0x10101010u;
    EXPECT_EQ(leaf_amounts(species, 0.0f).at(3), 200);
    EXPECT_EQ(leaf_amounts(species, 1.0f).at(3), 255);
    EXPECT_EQ(leaf_amounts(species, 0.5f).at(3), 228);  // 227.5 rounds up
    EXPECT_EQ(leaf_amounts(species, 3.5f).at(3), 100);  // winter 0 toward spring 200
    EXPECT_EQ(leaf_amounts(species, -0.5f).at(3), 100);

    const LeafAmounts amounts = leaf_amounts(species, 0.0f);
    const std::uint32_t key = far_forest_key(amounts, false);
    // The amounts are folded in species order, each step multiplying by 31 and adding: species 3
    // gives 200, then species 9 gives 200 * 31 + 16 = 6216. The flag flips the top bit, so the
    // same amounts give different keys with and without it.
    EXPECT_EQ(key, 200u * 31 + 16);
    EXPECT_EQ(far_forest_key(amounts, true), key ^ 0x8000'0000u);
    EXPECT_EQ(far_forest_key({}, false), 0u);
}

// The amount is scaled to the number of leaf counts and rounded: 42 * 3 / 255 is 0.49, giving step
// 0, and 43 * 3 / 255 is 0.51, giving step 1. Step 0 is the base count of 6, and step n is the nth
// entry of the list.
TEST(WorldPreparation, LeafyIndexCountStepsWithTheAmount) {
    const std::vector<std::uint32_t> counts{12, 24, 36};
    const std::pair<std::uint8_t, std::uint32_t> cases[] = {
        {0, 6}, {42, 6}, {43, 12}, {127, 12}, {128, 24}, {212, 24}, {213, 36}, {255, 36},
    };
    for (const auto& [amount, count] : cases) EXPECT_EQ(leafy_index_count(counts, 6, amount), count) << int{amount};
    // With no leaf counts the base count stands, even at the full amount.
    EXPECT_EQ(leafy_index_count({}, 6, 255), 6u);
}

// The groups come in key order, plants before grass before leaves; a key
// whose index count is 0 yields no group and writes no instance.
TEST(WorldPreparation, GroupsFollowTheKeyOrderAndSkipEmptyCounts) {
    scene::Pack pack = testing::flat_pack({{0, 0}});
    pack.species[5] = qm_formats::testing::sample_species(5);
    pack.species[5].value = 255u;  // leafy in spring only
    pack.species[6] = qm_formats::testing::sample_species(6);
    pack.species[6].litter_meshes.push_back({});  // a leaf mesh without indices
    auto world = testing::cpu_world(std::move(pack));
    world->grass.resize(1);
    world->grass[0].index_count = 18;

    scene::Instance a;
    a.position = {1, 2, 3};
    scene::Instance b = a;
    b.yaw = 1;
    InstanceMap map;
    // The keys go in roughly backwards, so the order checked below comes from the key comparison
    // and not from insertion.
    map[LeafMesh{6, 1}].push_back(a);            // no indices: dropped
    map[LeafMesh{6, 0}].push_back(a);
    map[GrassMesh{0}] = {a, b};
    map[PlantMesh{6, 0, 0, 0, false}].push_back(b);
    map[PlantMesh{5, 0, 0, 0, true}].push_back(a);
    map[PlantMesh{5, 0, 0, 0, false}] = {a, b, a};

    std::vector<std::uint8_t> bytes;
    std::vector<Group> groups;
    build_groups(*world, map, leaf_amounts(world->species(), 0.0f), false, bytes, groups);
    // Six keys went in and the leaf mesh without indices dropped out. ASSERT, because the groups
    // are indexed below.
    ASSERT_EQ(groups.size(), 5u);
    EXPECT_EQ(groups[0].key, (MeshKey{PlantMesh{5, 0, 0, 0, false}}));
    EXPECT_EQ(groups[0].offset, 0u);
    EXPECT_EQ(groups[0].instance_count, 3u);
    EXPECT_EQ(groups[1].key, (MeshKey{PlantMesh{5, 0, 0, 0, true}}));
    // Offsets are in bytes: the three instances of the first group take 40 each. Among equal plant
    // keys the one without cover sorts first.
    EXPECT_EQ(groups[1].offset, 120u);
    EXPECT_EQ(groups[2].key, (MeshKey{PlantMesh{6, 0, 0, 0, false}}));
    EXPECT_EQ(groups[3].key, (MeshKey{GrassMesh{0}}));
    EXPECT_EQ(groups[3].index_count, 18u);
    EXPECT_EQ(groups[4].key, (MeshKey{LeafMesh{6, 0}}));
    // 3 + 1 + 1 + 2 + 1 instances. The dropped group's instance would have made nine.
    EXPECT_EQ(bytes.size(), 8 * scene::kInstanceBytes);
    // Species 5 is in full leaf (the last leaf count), species 6 bare (wood only).
    const auto& lod5 = world->species_meshes.at(5).stages[0][0][0];
    const auto& lod6 = world->species_meshes.at(6).stages[0][0][0];
    EXPECT_EQ(groups[0].index_count, leafy_index_count(lod5.leaf_index_counts, lod5.base_index_count, 255));
    EXPECT_EQ(groups[2].index_count, lod6.base_index_count);

    // The shadow cascades take plant keys only.
    std::vector<Group> shadow;
    // The same byte list is passed again and build_groups appends to it, so the shadow groups
    // start after the eight main instances and the main groups' offsets stay valid. Clearing the
    // bytes between the two calls would break that.
    build_groups(*world, map, leaf_amounts(world->species(), 0.0f), true, bytes, shadow);
    ASSERT_EQ(shadow.size(), 3u);
    EXPECT_EQ(shadow[0].offset, 8 * scene::kInstanceBytes);
}

// The preparation on the sample pack's nine tiles, for a camera over the
// centre tile looking across it.
class SampleWorldPreparation : public ::testing::Test {
protected:
    // The world is built once for the whole suite, so whatever a test changes in it stays for the
    // next one. Tests that set the walk cover or transitions must leave them as they found them.
    static void SetUpTestSuite() { gpu_ = testing::world_gpu(64, 36); }
    static void TearDownTestSuite() { gpu_.reset(); }
    void SetUp() override { ASSERT_TRUE(gpu_ && gpu_->renderer && gpu_->renderer->has_world()); }
    void TearDown() override {
        // Pumped after each test, so that an error it returns is reported against the test that
        // has just run.
        auto pumped = gpu_->device->pump();
        EXPECT_TRUE(pumped) << pumped.error();
    }

    static LoadedWorld& world() { return *gpu_->renderer->state().world; }

    struct Frame {
        TilesTable table{};
        WorldFrame out;
        Counters counters;
    };
    // Builds the view from a draw record and runs the preparation into a fresh Frame, so the lists
    // of two calls never mix; only the world carries over. The view points at the record's
    // settings and at the local frustum, and must not be kept beyond this function.
    static Frame prepare(const DrawRecord& record) {
        Frame f;
        const settings::Limits limits = record.settings.limits();
        // The same aspect ratio as the 64 x 36 renderer of the suite.
        const camera::Frustum frustum(record.camera.view_projection(16.0f / 9.0f));
        const std::vector<float> edges = cascade_far_edges(record.settings.desktop, limits.shadow_distance);
        FrameView view;
        view.camera = {record.camera.position[0], record.camera.position[1], record.camera.position[2]};
        view.settings = &record.settings;
        view.limits = limits;
        view.frustum = &frustum;
        view.cascade_edges = edges;
        prepare_world(world(), *gpu_->device, view, f.table, f.out, f.counters);
        return f;
    }
    // Yaw 0 looks along +x. The camera stands 120 m inside the centre tile and halfway along its z
    // side, with the pitch slightly down.
    static DrawRecord looking_east(double y = 30) {
        return testing::record_at({120, y, 256}, 0.0, -0.1, testing::equinox_day_at(6));
    }
    // A camera 2 m above the ground 6 m west of a tree of the centre tile,
    // looking at it.
    static DrawRecord beside_a_tree() {
        const TileGpu& tile = world().tile_gpus[*world().find_tile(0, 0)];
        for (const auto& chunk : tile.chunk_plants) {
            for (const scene::Plant& p : chunk) {
                const double x = p.x - 6.0;
                const auto ground = world().pack->ground(x, p.z);
                // A spot without ground is passed over and the next plant tried.
                if (ground) return testing::record_at({x, *ground + 2.0, p.z}, 0.0, 0.0, testing::equinox_day_at(6));
            }
        }
        ADD_FAILURE() << "the centre tile has no plant";
        return {};
    }

    static inline std::unique_ptr<testing::WorldGpu> gpu_;
};

TEST_F(SampleWorldPreparation, FillsTheTilesTableRelativeToTheCamera) {
    const DrawRecord record = looking_east(35);
    const Frame f = prepare(record);
    const auto& tiles = world().tiles();
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        // Tiles are 512 m wide, so the tile at x = 1 gives 512 - 120 = 392. The subtraction is
        // done in double and narrowed last, which is what makes the exact comparison hold.
        EXPECT_EQ(f.table[i][0], static_cast<float>(512.0 * tiles[i].x - 120)) << i;
        EXPECT_EQ(f.table[i][1], -35.0f);
        EXPECT_EQ(f.table[i][2], static_cast<float>(512.0 * tiles[i].z - 256)) << i;
        EXPECT_EQ(f.table[i][3], 0.0f);
    }
    // The table starts zeroed, so anything else here would be a slot written past the loaded
    // tiles.
    for (std::size_t i = tiles.size(); i < kTileSlots; ++i) ASSERT_EQ(f.table[i], (Vec4{})) << i;
}

TEST_F(SampleWorldPreparation, ListsTheTilesInViewWithTheirPlantsAndGroups) {
    const Frame f = prepare(looking_east());
    // Looking east from x = 120: the tiles to the west are behind the camera.
    const std::size_t west = *world().find_tile(-1, 0);
    const std::size_t centre = *world().find_tile(0, 0);
    const std::size_t east = *world().find_tile(1, 0);
    const auto listed = [&](std::size_t tile) {
        return std::ranges::any_of(f.out.visible, [&](const VisibleTile& v) { return v.tile == tile; });
    };
    EXPECT_FALSE(listed(west));
    EXPECT_TRUE(listed(centre));
    EXPECT_TRUE(listed(east));
    EXPECT_GT(f.counters.plants, 0u);
    ASSERT_FALSE(f.out.main.empty());
    // Groups are never empty and stay inside the instance bytes.
    for (const Group& g : f.out.main) {
        EXPECT_GT(g.instance_count, 0u);
        EXPECT_GT(g.index_count, 0u);
        // The count is widened first, so the end of the range is computed in 64 bits.
        EXPECT_LE(g.offset + std::uint64_t{g.instance_count} * scene::kInstanceBytes, f.out.instances.size());
    }
    // The desktop tier's three cascades each cast plant shadows near the camera.
    const Frame near = prepare(beside_a_tree());
    for (std::size_t c = 0; c < 3; ++c) EXPECT_FALSE(near.out.cascades[c].empty()) << c;
}

// Without a walk cover every drawn plant counts as cover; with an empty
// cover set none does.
TEST_F(SampleWorldPreparation, PlantsAreCoverOnlyWhileNoCoverIsGiven) {
    // Counts instances, not groups, since cover and plain plants have separate keys. Grass and
    // leaf groups are skipped.
    const auto covers = [](const Frame& f) {
        std::size_t cover = 0, plain = 0;
        for (const Group& g : f.out.main) {
            if (const auto* p = std::get_if<PlantMesh>(&g.key)) (p->cover ? cover : plain) += g.instance_count;
        }
        return std::pair{cover, plain};
    };
    world().walk_cover.reset();
    const auto [cover_none, plain_none] = covers(prepare(looking_east()));
    EXPECT_GT(cover_none, 0u);
    EXPECT_EQ(plain_none, 0u);
    // Present but empty, which is not the same as absent: now no plant is cover.
    world().walk_cover.emplace();
    const auto [cover_empty, plain_empty] = covers(prepare(looking_east()));
    EXPECT_EQ(cover_empty, 0u);
    // The same plants are drawn in both frames; they only change from one kind to the other.
    EXPECT_EQ(plain_empty, cover_none);
    // Puts the shared world back. The checks above are EXPECTs, so this line is reached even when
    // one of them fails.
    world().walk_cover.reset();
}

// The cascade lists keep three places on both tiers, and on TV the third stays empty.
TEST_F(SampleWorldPreparation, TheTvTierHasTwoCascadeListsOnly) {
    DrawRecord record = beside_a_tree();
    record.settings.desktop = false;
    const Frame f = prepare(record);
    EXPECT_FALSE(f.out.cascades[0].empty());
    EXPECT_FALSE(f.out.cascades[1].empty());
    EXPECT_TRUE(f.out.cascades[2].empty());
}

// A plant arriving is drawn growing from its start; after two seconds its
// transition is gone and it stands at full scale.
TEST_F(SampleWorldPreparation, ArrivingPlantsGrowInOverTwoSeconds) {
    const std::size_t centre = *world().find_tile(0, 0);
    TileGpu& tile = world().tile_gpus[centre];
    std::uint32_t chunk = 0;
    while (chunk < 256 && tile.chunk_plants[chunk].empty()) ++chunk;
    ASSERT_LT(chunk, 256u);
    // A copy, so the comparison values do not depend on what the preparation does to the tile.
    const scene::Plant plant = tile.chunk_plants[chunk].front();
    const auto scale_of = [&](const Frame& f) -> std::optional<float> {
        for (const Group& g : f.out.main) {
            if (!std::holds_alternative<PlantMesh>(g.key)) continue;
            for (std::uint32_t i = 0; i < g.instance_count; ++i) {
                // Finds the plant by its exact x and z in the packed instances, where x is at byte
                // 0, z at 8 and the scale at 16. The values are copied out with memcpy because the
                // list is plain bytes.
                const std::size_t at = g.offset + i * scene::kInstanceBytes;
                float x = 0, z = 0, scale = 0;
                std::memcpy(&x, f.out.instances.data() + at, 4);
                std::memcpy(&z, f.out.instances.data() + at + 8, 4);
                std::memcpy(&scale, f.out.instances.data() + at + 16, 4);
                if (x == plant.x && z == plant.z) return scale;
            }
        }
        return std::nullopt;
    };
    // The camera is 30 m back along z and 20 m up, turned a quarter turn to face +z. The plant
    // lies about 0.59 radians below the horizontal and the pitch is 0.5 down, so it is near the
    // middle of the view.
    DrawRecord record = testing::record_at({plant.x, plant.y + 20.0, plant.z - 30.0}, 1.5708, -0.5, testing::equinox_day_at(6));
    record.settings.seconds = 101;
    // Started at second 100 and drawn at 101: one of the two seconds has passed, hence half the
    // scale.
    tile.transitions[chunk] = {PlantTransition{plant, 100, false}};
    const auto half = scale_of(prepare(record));
    ASSERT_TRUE(half);
    EXPECT_FLOAT_EQ(*half, plant.scale * 0.5f);
    // 2.5 seconds after the start, past the end of the transition.
    record.settings.seconds = 102.5f;
    const auto full = scale_of(prepare(record));
    ASSERT_TRUE(full);
    EXPECT_FLOAT_EQ(*full, plant.scale);
    // The preparation itself erases the finished transition from the tile, which also leaves the
    // shared world without it.
    EXPECT_TRUE(tile.transitions[chunk].empty()) << "a transition two seconds old is removed for good";
}

}  // namespace
}  // namespace qm_render::gpu
