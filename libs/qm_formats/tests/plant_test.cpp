/*
 * Checks the plant records: a table of species slots per class, a list of sites grouped by chunk,
 * and the rules for which life stages a class may have. The read functions take a cursor and leave
 * their error in it, so the tests look at the cursor before using the result. Most site list cases
 * start from SiteList::from_sites, which sorts the sites and builds the chunk table, then damage
 * the list and call validate. States are judged by a separate call, because they need the slot
 * table as well.
 */
#include "qm_formats/plant.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "decode_cases.hpp"
#include "element_reads.hpp"
#include "qm_formats/testing/bytes.hpp"
#include "qm_formats/testing/plant.hpp"

namespace qm_formats::plant {
namespace {

using testing::ByteWriter;
using testing::Bytes;
using testing::text_of;
using testing::read_whole;
using testing::site;

// A slot table in code and laid out by hand: class `row_class` holds `row`,
// the other classes one code each.
SlotTable slot_table(std::size_t row_class, std::initializer_list<std::uint16_t> row) {
    SlotTable t;
    for (std::size_t c = 0; c < kClassCount; ++c) t.slots[c][0] = static_cast<std::uint16_t>(100 + c);
    // The loop above gave this class a code too; clearing the row first makes an empty `row`
    // really empty, and leaves zeros after a short one.
    t.slots[row_class] = {};
    std::copy(row.begin(), row.end(), t.slots[row_class].begin());
    return t;
}

Bytes slot_table_bytes(std::size_t row_class, std::initializer_list<std::uint16_t> row) {
    ByteWriter w;
    for (std::size_t c = 0; c < kClassCount; ++c) {
        for (std::size_t s = 0; s < kSlotsPerClass; ++s) {
            const bool in_row = c == row_class && s < row.size();
            // Must lay out the same table as slot_table does. For class 2 with {5, 0, 7}, class 2
            // gets 5, 0, 7 and 13 zeros, while class 0 gets 100 and 15 zeros. The 100 + c codes
            // lie outside the values used in the rows, so a repeat can come only from the row
            // under test.
            w.u16(in_row ? row.begin()[s] : c != row_class && s == 0 ? static_cast<std::uint16_t>(100 + c) : 0);
        }
    }
    return w.take();
}

TEST(SlotTable, ReadsEightyCodesInClassOrderAndValidates) {
    struct Case {
        const char* name;
        std::size_t row_class;
        std::initializer_list<std::uint16_t> row;
        std::string_view error;
        std::size_t used;
    };
    // A code of 0 means an unused slot, and `used` counts up to the first one: {5, 0, 7} gives 1
    // even though a code follows. Codes after a zero are a gap wherever they stand, so the row
    // with 9 in the last slot must fail too.
    const Case cases[] = {
        {"two codes", 0, {5, 7}, "ok", 2},
        {"empty row", 3, {}, "ok", 0},
        {"full row", 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, "ok", 16},
        {"a gap", 2, {5, 0, 7}, "slot table has a gap", 1},
        {"a code in the last slot after a gap", 1, {5, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9},
         "slot table has a gap", 2},
        {"a repeat", 4, {5, 7, 5}, "slot table repeats a species", 3},
    };
    for (const Case& c : cases) {
        const Bytes bytes = slot_table_bytes(c.row_class, c.row);
        ASSERT_EQ(bytes.size(), 160u);
        const SlotTable expected = slot_table(c.row_class, c.row);
        EXPECT_EQ(expected.used(c.row_class), c.used) << c.name;
        EXPECT_EQ(text_of(expected.validate()), c.error) << c.name;
        Cursor in(bytes);
        const SlotTable t = SlotTable::read(in);
        EXPECT_EQ(in.ok() ? std::string_view("ok") : in.error().text(), c.error) << c.name;
        // The tables are compared only after a successful read, since a failed one promises
        // nothing about the value it returned.
        if (in.ok()) {
            EXPECT_EQ(t, expected) << c.name;
        }
    }
    EXPECT_EQ(text_of(read_whole(testing::truncated(slot_table_bytes(0, {1})), [](Cursor& in) { SlotTable::read(in); })),
              "truncated record");
}

Bytes site_list_bytes(const SiteList& list) {
    ByteWriter w;
    testing::write_site_list(w, list);
    return w.take();
}

std::string_view read_list(const Bytes& bytes, std::uint8_t plant_class) {
    return text_of(read_whole(bytes, [&](Cursor& in) { SiteList::read(in, plant_class); }));
}

TEST(SiteList, EmptyListIsACountOfZeroAndZeroTable) {
    // The chunk table has 257 entries for 256 chunks: entry c is where chunk c starts and entry c
    // + 1 where it ends, so the last chunk needs one more. The table is present even with no
    // sites.
    const Bytes bytes = ByteWriter().u32(0).zeros(257 * 4).take();
    ASSERT_EQ(bytes.size(), 4u + 1'028u);
    Cursor in(bytes);
    const SiteList list = SiteList::read(in, 0);
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_TRUE(list.sites.empty());
    EXPECT_EQ(list.chunk_table, std::vector<std::uint32_t>(257, 0));
}

TEST(SiteList, ReadsSitesAndChunkTable) {
    // Two sites of chunk 0 and one of chunk 17 (column 1, row 1).
    ByteWriter w;
    w.u32(3);
    // A site takes 4 + 3 * 4 + 1 = 17 bytes. In the state byte the upper four bits are the stage
    // and the lower four the slot, so 0x21 is stage 2 in slot 1, and 0xf0 is an empty site.
    w.u32(4).f32(1.5f).f32(2).f32(3).u8(0x00);
    w.u32(9).f32(31).f32(0).f32(31.5f).u8(0x21);
    w.u32(2).f32(40).f32(0).f32(33).u8(0xf0);
    // Chunk 0 is entries 0 and 1, so sites 0 to 1; chunks 1 to 16 start and end at 2 and are
    // empty; chunk 17 runs from 2 to 3 and holds the last site. Its id 2 may follow id 9 because
    // ids ascend only within a chunk.
    w.u32(0);
    for (int i = 1; i <= 17; ++i) w.u32(2);
    for (int i = 18; i <= 256; ++i) w.u32(3);
    const Bytes bytes = w.take();
    Cursor in(bytes);
    const SiteList list = SiteList::read(in, 1);
    ASSERT_TRUE(in.ok()) << in.error();
    ASSERT_EQ(list.sites.size(), 3u);
    EXPECT_EQ(list.sites[0], (Site{4, 1.5f, 2, 3, SiteState{0x00}}));
    EXPECT_EQ(list.sites[1].state.stage(), 2);
    EXPECT_EQ(list.sites[1].state.slot(), 1);
    EXPECT_TRUE(list.sites[2].state.is_empty());
    EXPECT_EQ(list.chunk(0).size(), 2u);
    EXPECT_EQ(list.chunk(17).size(), 1u);
    EXPECT_EQ(list.chunk(17)[0].id, 2u);
    EXPECT_TRUE(list.chunk(255).empty());
}

TEST(SiteList, ReadChecksTheCountAgainstCellsAndBytes) {
    const Bytes good = site_list_bytes(SiteList::from_sites({site(1, 1, 1)}));
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint8_t plant_class;
        std::string_view error;
    };
    // After the count, `good` has 17 + 1,028 = 1,045 bytes left. 62 sites would need 1,054, so the
    // count itself is refused; 61 need 1,037 and pass, but leave 8 bytes for the chunk table,
    // which is then truncated. 28,900 sites would need 491,300 bytes, so the bytes refuse that
    // count whatever the class allows.
    const Case cases[] = {
        {"one site", good, 0, "ok"},
        {"more sites than class 0 has cells", testing::patched_u32(good, 0, 10'405), 0, "invalid section length"},
        {"as many as class 1 has", testing::patched_u32(good, 0, 28'900), 1, "invalid section length"},
        {"count beyond the bytes left", testing::patched_u32(good, 0, 62), 0, "invalid section length"},
        {"count the bytes could hold", testing::patched_u32(good, 0, 61), 0, "truncated record"},
        {"chunk table short", testing::truncated(good), 0, "truncated record"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_list(c.bytes, c.plant_class), c.error) << c.name;
}

TEST(SiteList, ValidateChecksTableThenSites) {
    const auto with = [](std::vector<Site> sites, auto edit, std::uint8_t plant_class = 0) {
        // from_sites gives a list whose table matches its sites, so a later error comes from the
        // edit or from a site that was bad to begin with.
        SiteList list = SiteList::from_sites(std::move(sites));
        edit(list);
        return text_of(list.validate(plant_class));
    };
    const auto none = [](SiteList&) {};
    const std::string_view mismatch = "site list chunk table does not match its sites";
    const std::string_view unordered = "site list chunk table is not ordered";
    const std::string_view outside = "site outside its tile, grid or chunk";
    const std::vector<Site> two = {site(1, 1, 1), site(2, 40, 1)};

    EXPECT_EQ(with(two, none), "ok");
    EXPECT_EQ(with(two, [](SiteList& l) { l.chunk_table.back() = 3; }), mismatch);
    EXPECT_EQ(with(two, [](SiteList& l) { l.chunk_table.pop_back(); }), mismatch);
    EXPECT_EQ(with(two, [](SiteList& l) { l.chunk_table[2] = 0; }), unordered);  // 1 then 0: falls back
    // The table starts 0, 2, 3 and becomes 0, 4, 3. Entry 1 now points past the three sites, so it
    // must be refused before chunk 0 is walked, or the walk would leave the list.
    EXPECT_EQ(with({site(1, 1, 1), site(2, 2, 2), site(3, 40, 1)}, [](SiteList& l) { l.chunk_table[1] = 4; }),
              unordered);
    // Entry 0 must be 0: otherwise the sites before it belong to no chunk
    // and would escape the id and position checks.
    EXPECT_EQ(with({site(99'999, -5, 1), site(1, 40, 1)}, [](SiteList& l) {
                  // With entries 1, 1, 2 chunk 0 is empty and chunk 1 holds just the good site.
                  // The table ascends and ends at 2, the number of sites, so the rule for entry 0
                  // is the only one that catches the bad site.
                  l.sites = {site(99'999, -5, 1), site(1, 40, 1)};
                  std::fill(l.chunk_table.begin(), l.chunk_table.end(), 2);
                  l.chunk_table[0] = 1;
                  l.chunk_table[1] = 1;
              }),
              mismatch);

    // chunk_of clamps, so a site at 512 is still filed in the last column and its chunk looks
    // right. The position needs its own check, with 512 itself already outside.
    EXPECT_EQ(with({site(1, 512, 1)}, none), outside);
    EXPECT_EQ(with({site(1, 1, -0.5f)}, none), outside);
    EXPECT_EQ(with({site(1, 511.99f, 1)}, none), "ok");
    // The table now also falls from 1 back to 0 after entry 1, yet the site's error is expected:
    // the sites of chunk 0 are judged before the table is followed further.
    EXPECT_EQ(with({site(1, 511.99f, 1)}, [](SiteList& l) { l.chunk_table[1] = 1; }), outside);  // filed under chunk 0
    EXPECT_EQ(with({site(10'404, 1, 1)}, none), outside);
    EXPECT_EQ(with({site(10'404, 1, 1)}, none, 1), "ok");
    EXPECT_EQ(with({site(1, 1, 1)}, [](SiteList& l) { l.sites[0].y = std::numeric_limits<float>::infinity(); }),
              outside);
    // chunk_of takes NaN as 0, so this site still matches chunk 0; a comparison of chunks alone
    // would not notice it.
    EXPECT_EQ(with({site(1, 1, 1)}, [](SiteList& l) { l.sites[0].x = std::numeric_limits<float>::quiet_NaN(); }),
              outside);

    EXPECT_EQ(with({site(5, 1, 1), site(5, 2, 2)}, none), "sites are not unique and in chunk order");
    EXPECT_EQ(with({site(5, 1, 1), site(4, 2, 2)}, [](SiteList& l) { std::swap(l.sites[0], l.sites[1]); }),
              "sites are not unique and in chunk order");
    EXPECT_EQ(with({site(5, 1, 1), site(5, 40, 1)}, none), "ok");  // ids are not compared across chunks
    // The position comes before the order within a site.
    EXPECT_EQ(with({site(5, 1, 1), site(5, 2, 2)}, [](SiteList& l) { l.sites[1].z = 40; }), outside);
}

TEST(SiteList, ValidateStatesAgainstTheSlotTable) {
    SlotTable slots;
    slots.slots[1] = {11, 12, 0};
    slots.slots[2] = {21, 22, 0};
    struct Case {
        std::uint8_t state;
        std::uint8_t plant_class;
        std::string_view error;
    };
    // Stages 8 to 14 are unknown, and 15 marks an empty site, whose slot bits must be 0. A known
    // stage must then be allowed for the class and its slot must hold a code: 0x60 is stage 6,
    // which class 2 may have and class 1 may not, as in the stage table below, while 0x41 names
    // slot 1 of class 1, which holds 12.
    const Case cases[] = {
        {0xf0, 1, "ok"},
        {0xf3, 1, "empty site names a species slot"},
        {0x80, 1, "unknown life stage"},
        {0xe0, 1, "unknown life stage"},
        {0x60, 2, "ok"},
        {0x60, 1, "invalid initial plant state"},
        {0x70, 2, "invalid initial plant state"},
        {0x41, 1, "ok"},
        {0x02, 1, "invalid initial plant state"},  // slot 2 of class 1 is empty
        {0x00, 3, "invalid initial plant state"},  // class 3 has no slot at all
    };
    for (const Case& c : cases) {
        const SiteList list = SiteList::from_sites({site(1, 1, 1, SiteState{c.state})});
        EXPECT_EQ(text_of(list.validate_states(c.plant_class, slots)), c.error)
            << std::hex << int{c.state} << " in class " << int{c.plant_class};
    }
}

TEST(SiteList, FromSitesSortsByChunkThenIdKeepingGivenOrder) {
    const std::vector<Site> sites = {
        site(7, 40, 40),   // chunk 17
        site(3, 500, 1),   // chunk 15
        site(2, 40, 40),   // chunk 17
        site(9, 1, 1, SiteState::make(1, 0)),
        site(9, 2, 2, SiteState::make(2, 0)),  // same chunk and id: stays after the one above
    };
    const SiteList list = SiteList::from_sites(sites);
    std::vector<std::uint32_t> ids;
    for (const Site& s : list.sites) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{9, 9, 3, 2, 7}));
    EXPECT_EQ(list.sites[0].state.stage(), 1);
    EXPECT_EQ(list.sites[1].state.stage(), 2);
    // Entry c is the number of sites in the chunks before c. Chunks 0, 15 and 17 hold 2, 1 and 2
    // sites, so the entries step to 2 at 1, to 3 at 16 and to 5 at 18.
    EXPECT_EQ(list.chunk_table[0], 0u);
    EXPECT_EQ(list.chunk_table[1], 2u);
    EXPECT_EQ(list.chunk_table[15], 2u);
    EXPECT_EQ(list.chunk_table[16], 3u);
    EXPECT_EQ(list.chunk_table[17], 3u);
    EXPECT_EQ(list.chunk_table[18], 5u);
    EXPECT_EQ(list.chunk_table[256], 5u);
    EXPECT_EQ(list.chunk(17).size(), 2u);
    EXPECT_EQ(list.chunk(15)[0].id, 3u);
    // Entry 256 exists in the table, but only as the end of chunk 255; asking for it as a chunk
    // must throw, since there is no entry 257 to end it.
    EXPECT_THROW((void)list.chunk(256), std::out_of_range);
}

TEST(ChunkOf, FloorsClampsAndTakesNaNAsZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(chunk_of(0, 0), 0u);
    // Chunks are 32 units wide, 16 to a row, with z choosing the row: x 31.99 is column 0 and z 32
    // is row 1, which gives 1 * 16 + 0 = 16. At 600 both axes clamp from 18 to 15, giving 255, and
    // z 100 is row 3, so NaN with 100 gives 48.
    EXPECT_EQ(chunk_of(31.99f, 32), 16u);
    EXPECT_EQ(chunk_of(511.99f, 0), 15u);
    EXPECT_EQ(chunk_of(600, 600), 255u);
    EXPECT_EQ(chunk_of(std::numeric_limits<float>::infinity(), 0), 15u);
    EXPECT_EQ(chunk_of(-3, -0.0f), 0u);
    EXPECT_EQ(chunk_of(nan, 100), 48u);
}

TEST(StagePresence, FollowsTheClassTable) {
    using P = StagePresence;
    // Rows are classes and columns are stages 0 to 7. The table is written out in full so that a
    // change to one rule fails at exactly one class and stage.
    const P table[5][8] = {
        {P::kRequired, P::kRequired, P::kRequired, P::kRequired, P::kRequired, P::kRequired, P::kRequired, P::kOptional},
        {P::kRequired, P::kRequired, P::kRequired, P::kRequired, P::kRequired, P::kAbsent, P::kAbsent, P::kAbsent},
        {P::kRequired, P::kRequired, P::kRequired, P::kRequired, P::kRequired, P::kAbsent, P::kOptional, P::kAbsent},
        {P::kRequired, P::kRequired, P::kRequired, P::kRequired, P::kRequired, P::kAbsent, P::kAbsent, P::kAbsent},
        {P::kRequired, P::kRequired, P::kRequired, P::kRequired, P::kRequired, P::kAbsent, P::kAbsent, P::kAbsent},
    };
    for (std::uint8_t c = 0; c < 5; ++c) {
        for (std::uint8_t s = 0; s < 8; ++s) EXPECT_EQ(stage_presence(c, s), table[c][s]) << int{c} << " " << int{s};
    }
    // A class or stage beyond the table answers kAbsent and does not index past its end.
    EXPECT_EQ(stage_presence(5, 0), P::kAbsent);
    EXPECT_EQ(stage_presence(0, 8), P::kAbsent);
}

}  // namespace
}  // namespace qm_formats::plant
