/*
 * Checks how much tree cover a forest chunk reports for the stages of its sites, and how that
 * cover and the history of its crowns change as a tree falls and grows again. The first test runs
 * a table of states through cover_of() alone. The second carries one Forest through start, fall
 * and regrowth, so its steps cannot be reordered: each edits the chunk, then calls changed(), and
 * later expectations include the history gathered before.
 */
#include "../src/world_forest.hpp"

#include <gtest/gtest.h>

namespace qm_local_service::world_forest {
namespace {

// A state: the stage in the high nibble, slot 0.
constexpr std::uint8_t stage(std::uint8_t s) { return static_cast<std::uint8_t>(s << 4); }

Chunk chunk_of(std::uint8_t index, std::vector<std::uint8_t> states) {
    Chunk c;
    c.tile_x = -1;
    c.tile_z = 2;
    c.index = index;
    for (std::size_t i = 0; i < states.size(); ++i) {
        plant_sites::Site s;
        s.id = static_cast<std::uint32_t>(i + 1);
        s.state = states[i];
        c.sites.push_back(s);
    }
    return c;
}

std::uint8_t cover(const schema::ForestChunk& m) { return std::get<schema::FixedRecord>(m.body).values[kTreeCover]; }

TEST(ForestCover, AChunksCoverIsTheShareOfItsSitesWithACrown) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> states;
        std::uint8_t cover;
    };
    // Stages 2 to 4 have a crown, and cover is 255 times the crowned share of all sites, rounded.
    // One of four is 63.75, hence 64; an empty chunk gives 0.
    const Case cases[] = {
        {"every stage with a crown", {stage(2), stage(3), stage(4)}, 255},
        {"stages 1, 5 and 6 and bare ground", {stage(1), stage(5), stage(6), plant_sites::kBare}, 0},
        {"one of four", {stage(4), stage(1), stage(6), stage(6)}, 64},
        {"two of three, rounded", {stage(4), stage(4), stage(1)}, 170},
        {"no sites", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Chunk chunk = chunk_of(7, c.states);
        const auto m = cover_of(chunk, 50);
        EXPECT_EQ(m.tile_x, -1);
        EXPECT_EQ(m.tile_z, 2);
        EXPECT_EQ(m.chunk, 7);
        EXPECT_EQ(m.tick, 50u);
        EXPECT_EQ(cover(m), c.cover);
        // Only the trees' kind is ever covered.
        const auto& values = std::get<schema::FixedRecord>(m.body).values;
        for (std::size_t k = 0; k < values.size(); ++k) {
            if (k != kTreeCover) {
                EXPECT_EQ(values[k], 0);
            }
        }
    }
}

TEST(ForestCover, FellingATreeLowersItsChunksAndTilesCoverAndClosesItsCrownsSpan) {
    Chunk a = chunk_of(3, {stage(4), stage(4)});
    const Chunk b = chunk_of(200, {stage(2)});
    const std::vector<const Chunk*> tile = {&a, &b};
    Forest forest(tile);

    // At the start: the tile's overview, one cover a chunk, no history yet.
    const auto start = forest.everything(tile, 10);
    ASSERT_EQ(start.size(), 3u);
    const auto& overview = std::get<schema::TileCover>(start[0].body);
    EXPECT_EQ(overview.cells[3], 255);
    EXPECT_EQ(overview.cells[200], 255);
    // 255 is full cover as well, so a cell alone cannot tell the two apart.
    EXPECT_EQ(overview.cells[4], 255) << "a chunk without sites is not known";
    EXPECT_EQ(cover(start[1]), 255);
    EXPECT_FALSE(forest.history(-1, 2, 3));

    // The second tree falls at tick 90, to stage 6.
    a.sites[1].state = stage(6);
    const auto changed = forest.changed(a, tile, 90);
    // In order: the chunk's cover, the tile's overview, the chunk's crown history.
    ASSERT_EQ(changed.size(), 3u);
    // One crown of two is 127.5, which rounds up to 128.
    EXPECT_EQ(cover(changed[0]), 128);
    EXPECT_EQ(std::get<schema::TileCover>(changed[1].body).cells[3], 128);
    EXPECT_EQ(std::get<schema::TileCover>(changed[1].body).cells[200], 255);
    // The grown tree's crown stood until the fall.
    const auto& crowns = std::get<schema::CrownHistory>(changed[2].body);
    ASSERT_EQ(crowns.changes.size(), 1u);
    // The 1 is the site's index in the chunk, not its id, which is 2. The state is the one that
    // ended, which the Forest has to remember, as the chunk already holds stage 6.
    EXPECT_EQ(crowns.changes[0], (schema::CrownChange{90, 1, stage(4)}));

    // It grows again at tick 500: the span of stage 6 closes too, and a
    // newcomer is sent the whole history.
    a.sites[1].state = stage(2);
    const auto regrown = forest.changed(a, tile, 500);
    EXPECT_EQ(cover(regrown[0]), 255);
    const std::vector<schema::CrownChange> expected = {{90, 1, stage(4)}, {500, 1, stage(6)}};
    EXPECT_EQ(std::get<schema::CrownHistory>(regrown[2].body).changes, expected);
    const auto later = forest.everything(tile, 600);
    // Chunk 200 has not changed, so only chunk 3 adds a history to the three messages sent at the
    // start.
    ASSERT_EQ(later.size(), 4u);
    EXPECT_EQ(std::get<schema::CrownHistory>(later[3].body).changes, expected);
    EXPECT_EQ(later[3].chunk, 3);
}

}  // namespace
}  // namespace qm_local_service::world_forest
