#include "gpu/parts.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "../gpu_fixture.hpp"
#include "gpu/readback.hpp"

namespace qm_render::gpu {
namespace {

MovingPart moving(std::uint64_t hide, std::uint64_t mover, std::uint8_t flags, std::array<float, 3> anchor = {}) {
    MovingPart p;
    p.hide_id = hide;
    p.mover_id = mover;
    p.detail_flags = flags;
    p.anchor = anchor;
    return p;
}

TEST(MovingParts, DrawnWhereAuthoredUnlessHiddenOrFarOnly) {
    std::vector<MovingPart> parts;  // moved in: parts own GPU buffers
    parts.push_back(moving(1, 0, 0));      // always shown
    parts.push_back(moving(2, 0, 0b001));  // near level: drawn
    parts.push_back(moving(3, 0, 0b110));  // never at the near level: not drawn
    parts.push_back(moving(4, 0, 0));      // hidden
    parts.push_back(moving(5, 50, 0));     // hidden and moved: still hidden
    const std::vector<TileParts> tiles{{0, 0, parts}, {1, 0, parts}};
    const VisibleTile visible[] = {{1, false}, {0, true}};  // tile 0 drawn as its overview
    TilesTable table{};
    const std::set<std::uint64_t> hidden{4, 5};
    const std::map<std::uint64_t, WorldPoint> moved{{50, WorldPoint{1, 2, 3}}};
    const auto draws = moving_part_draws(visible, tiles, table, hidden, moved, false);
    EXPECT_EQ(draws, (std::vector<MovingPartDraw>{{1, 0, 1}, {1, 1, 1}}));
    EXPECT_EQ(table[959], Vec4{}) << "no slot taken by a hidden part";
    EXPECT_TRUE(moving_part_draws(visible, tiles, table, hidden, moved, true).empty());
}

TEST(MovingParts, MoversPlaceTheAnchorThroughTheTopSlots) {
    std::vector<MovingPart> lift;
    lift.push_back(moving(0, 7, 0, {10, 1, 20}));
    const std::vector<TileParts> tiles{{-2, 3, lift}};
    TilesTable table{};
    table[0] = {5, -1, 6, 0.5f};  // the tile's origin relative to the camera
    const VisibleTile visible[] = {{0, false}};
    // The mover puts the anchor 2 m east of where it was authored, far from the world's origin.
    const WorldPoint p{512.0 * -2 + 10 + 2, 1 + 3, 512.0 * 3 + 20 - 1};
    const auto draws = moving_part_draws(visible, tiles, table, {}, {{7, p}}, false);
    ASSERT_EQ(draws, (std::vector<MovingPartDraw>{{0, 0, 959}}));
    EXPECT_EQ(table[959], (Vec4{5 + 2, -1 + 3, 6 - 1, 0.5f}));

    // With hide_parts nothing is drawn but the slot is written all the same.
    TilesTable hidden_table{};
    EXPECT_TRUE(moving_part_draws(visible, tiles, hidden_table, {}, {{7, p}}, true).empty());
    EXPECT_EQ(hidden_table[959][0], 2.0f);
}

TEST(MovingParts, SlotsRunOutAtTheLoadedTiles) {
    // Three loaded tiles, 958 moved parts in view: slots 959 down to 3.
    std::vector<MovingPart> parts;
    std::map<std::uint64_t, WorldPoint> moved;
    for (std::uint64_t i = 1; i <= 958; ++i) {
        parts.push_back(moving(0, i, 0));
        moved[i] = {0, 0, 0};
    }
    const std::vector<MovingPart> none;
    const std::vector<TileParts> tiles{{0, 0, parts}, {1, 0, none}, {2, 0, none}};
    TilesTable table{};
    const VisibleTile visible[] = {{0, false}};
    const auto draws = moving_part_draws(visible, tiles, table, {}, moved, false);
    ASSERT_EQ(draws.size(), 957u);
    EXPECT_EQ(draws.front().slot, 959u);
    EXPECT_EQ(draws.back().slot, 3u);
    EXPECT_EQ(draws.back().part, 956u);
}

PartVisibility visibility_of(std::vector<PartRange> ranges, std::vector<std::uint32_t> indices) {
    PartVisibility v;
    v.indices = std::move(indices);
    v.levels.assign(ranges.size(), 0);
    v.shown.assign(ranges.size(), 1);
    v.ranges = std::move(ranges);
    return v;
}

PartRange range(std::uint64_t first, std::uint64_t end, float near, float far, std::uint8_t flags,
                std::array<float, 3> centre = {}) {
    return {first, end, near, far, centre, flags};
}

TEST(PartLevels, FivePercentPastAThresholdToSwitch) {
    // A part at exactly its near distance (100 m; 105 m is still below far).
    struct Case {
        std::uint8_t current;
        std::uint8_t expected;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 1}}) {
        PartVisibility v = visibility_of({range(0, 3, 100, 200, 0b111, {100, 0, 0})}, {0, 1, 2});
        v.levels[0] = c.current;
        v.dirty = false;
        std::array<std::uint32_t, 3> counts{};
        update_part_levels(v, Vec4{}, {}, counts);
        EXPECT_EQ(v.levels[0], c.expected) << int(c.current);
        EXPECT_EQ(counts[c.expected], 1u) << int(c.current);
    }
    // Well past the far distance the level is 2; a fixed level 7 counts as 2.
    PartVisibility far = visibility_of({range(0, 3, 100, 200, 0b111)}, {0, 1, 2});
    std::array<std::uint32_t, 3> counts{};
    update_part_levels(far, Vec4{300, 0, 0, 0}, {}, counts);
    EXPECT_EQ(far.levels[0], 2);
    PartVisibility fixed = visibility_of({range(0, 3, 100, 200, 0b111)}, {0, 1, 2});
    update_part_levels(fixed, Vec4{}, {true, 7}, counts);
    EXPECT_EQ(fixed.levels[0], 2);
}

TEST(PartLevels, RebuildOnlyWhatIsShownAndOnlyOnChange) {
    // Part 0 always shown (flags 0), part 1 only at the middle level, part 2 near only.
    PartVisibility v = visibility_of(
        {range(0, 3, 0, 0, 0), range(3, 6, 50, 150, 0b010), range(6, 9, 50, 150, 0b001)}, {0, 1, 2, 3, 4, 5, 6, 7, 8});
    std::array<std::uint32_t, 3> counts{};
    // Near: the first frame rebuilds (dirty) with parts 0 and 2.
    auto rebuilt = update_part_levels(v, Vec4{}, {}, counts);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(*rebuilt, (std::vector<std::uint32_t>{0, 1, 2, 6, 7, 8}));
    EXPECT_EQ(counts, (std::array<std::uint32_t, 3>{1, 0, 0}));
    EXPECT_FALSE(v.dirty);
    // Nothing changed: nothing to write.
    EXPECT_FALSE(update_part_levels(v, Vec4{}, {}, counts));
    // Middle distance: part 1 shows, part 2 goes.
    counts = {};
    rebuilt = update_part_levels(v, Vec4{100, 0, 0, 0}, {}, counts);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(*rebuilt, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(counts, (std::array<std::uint32_t, 3>{0, 1, 0}));
    EXPECT_EQ(v.shown, (std::vector<std::uint8_t>{1, 1, 0}));

    // A tile whose parts all hide rebuilds to no indices.
    PartVisibility gone = visibility_of({range(0, 3, 50, 150, 0b001)}, {0, 1, 2});
    rebuilt = update_part_levels(gone, Vec4{1000, 0, 0, 0}, {}, counts);
    ASSERT_TRUE(rebuilt);
    EXPECT_TRUE(rebuilt->empty());
}

class PartIndicesTest : public testing::GpuTest {};

TEST_F(PartIndicesTest, RebuiltListIsWrittenAndCounted) {
    // The parts mesh's index buffer, readable back here.
    auto indices = device().create_buffer("parts", WGPUBufferUsage_Index | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc, 24);
    ASSERT_TRUE(indices) << indices.error();
    GpuMesh mesh;
    mesh.indices = std::move(*indices);
    mesh.index_count = 6;
    const std::vector<std::uint32_t> old{9, 9, 9, 9, 9, 9};
    device().write_buffer(mesh.indices, 0, old.data(), 24);
    const std::vector<std::uint32_t> list{3, 4, 5};
    apply_part_indices(device(), mesh, list);
    EXPECT_EQ(mesh.index_count, 3u);
    auto bytes = read_buffer(device(), mesh.indices);
    ASSERT_TRUE(bytes) << bytes.error();
    std::uint32_t words[6];
    std::memcpy(words, bytes->data(), sizeof words);
    EXPECT_EQ((std::vector<std::uint32_t>(words, words + 6)), (std::vector<std::uint32_t>{3, 4, 5, 9, 9, 9}));
    apply_part_indices(device(), mesh, {});
    EXPECT_EQ(mesh.index_count, 0u);
    expect_no_gpu_errors();
}

}  // namespace
}  // namespace qm_render::gpu
