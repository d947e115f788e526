/*
 * Runs the same checks over the list readers of the schema and then tests single fields. readers()
 * pairs a reader with a function that writes one valid entry, and sized() reduces the differing
 * result types to an entry count, so one loop can drive them all. The shared tests cover a zero
 * count, consecutive reads, a cut last entry and a huge count. A list reader takes its count from
 * the caller and must return that many entries or an error, not a shorter list.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "qm_proto/testing/wire.hpp"
#include "qm_proto/wire/lists.hpp"

namespace qm_proto::wire::schema {
namespace {

using bits::BitReader;
using bits::BitWriter;
using bits::Bytes;

// Each list reader with one valid entry, reduced to "how many entries came back".
struct Reader {
    const char* name;
    std::function<bits::Wire<std::size_t>(BitReader&, std::size_t)> read;
    // Writes one entry that the reader accepts, so that a failure in the shared tests comes from
    // the length and not from the values.
    std::function<void(BitWriter&)> entry;
    // Entries padded to whole bytes are cut by a byte, the others by a bit.
    bool padded = false;
};

// Wraps a reader of any entry type: errors pass through unchanged, and a list is replaced by its
// size.
template <class F>
auto sized(F read) {
    return [read](BitReader& in, std::size_t n) -> bits::Wire<std::size_t> {
        auto list = read(in, n);
        if (!list) return std::unexpected(list.error());
        return list->size();
    };
}

// A new list reader gets the shared tests by being added here. Its sample values must be valid and
// fit their widths, as 8000 fits 13 bits. Readers that need a slot width get it bound in a lambda.
// The kick has to carry something, since an empty one is refused for that reason and would hide
// the length errors.
std::vector<Reader> readers() {
    return {
        {"switch states", sized(read_switch_states), [](BitWriter& w) { w.write(1, 64); w.write(1, 8); }},
        {"tree stages", sized(read_tree_stages), [](BitWriter& w) { w.write(1, 64); w.write(2, 16); w.write(15, 8); }},
        {"switch changes", sized(read_switch_changes),
         [](BitWriter& w) { w.write(3, 32); w.write(1, 64); w.write(0, 8); }},
        {"tree stage changes", sized(read_tree_stage_changes),
         [](BitWriter& w) { w.write(3, 32); w.write(1, 64); w.write(2, 16); w.write(6, 8); }},
        {"discovered cells", sized(read_discovered_cells), [](BitWriter& w) { w.write(0xabcde, 20); }},
        {"slots of 8 bits", sized([](BitReader& in, std::size_t n) { return read_slots(in, n, 8); }),
         [](BitWriter& w) { w.write(200, 8); }},
        {"slots of 13 bits", sized([](BitReader& in, std::size_t n) { return read_slots(in, n, 13); }),
         [](BitWriter& w) { w.write(8000, 13); }},
        {"claims of 16 bits", sized([](BitReader& in, std::size_t n) { return read_claims(in, n, 16); }),
         [](BitWriter& w) { w.write(9, 16); w.write(5, 64); w.write(1, 8); w.write(2, 16); }},
        {"kick entries", sized(read_kick_entries),
         [](BitWriter& w) { testing::write_kick(w, CountedKick{false, false, 1, 1, 1, true, 5, false}); }, true},
    };
}

TEST(ListReaders, CountZeroReadsNothing) {
    for (const Reader& r : readers()) {
        // There is not a single bit to read, so a reader that touches the stream before looking at
        // the count fails here.
        BitReader in(std::span<const std::uint8_t>{});
        EXPECT_EQ(r.read(in, 0).value(), 0u) << r.name;
        EXPECT_EQ(in.position(), 0u) << r.name;
    }
}

TEST(ListReaders, ReadExactlyTheCountAndNoMore) {
    for (const Reader& r : readers()) {
        BitWriter w;
        for (int i = 0; i < 3; ++i) r.entry(w);
        const Bytes bytes = w.take();
        BitReader in(bytes);
        // Both calls share one BitReader. The second can only succeed if the first stopped exactly
        // at the end of the second entry.
        EXPECT_EQ(r.read(in, 2).value(), 2u) << r.name;
        EXPECT_EQ(r.read(in, 1).value(), 1u) << r.name;
    }
}

TEST(ListReaders, LastEntryShortOfOneBitIsTruncatedNotAShorterList) {
    for (const Reader& r : readers()) {
        BitWriter one;
        r.entry(one);
        // The exact width of one entry: whole bytes, less the unused bits of the last one. A
        // 13-bit slot fills two bytes with offset 5, so 16 - 3 = 13.
        const std::uint64_t entry_bits = one.bytes().size() * 8 - (one.offset() == 0 ? 0 : 8 - one.offset());
        BitWriter two;
        r.entry(two);
        r.entry(two);
        const Bytes full = two.take();
        // Such an entry may end in padding, so losing its last bit need not cut a field; a whole
        // byte is removed instead.
        if (r.padded) {
            const Bytes short_by_a_byte(full.begin(), full.end() - 1);
            BitReader in(short_by_a_byte);
            EXPECT_EQ(r.read(in, 2).error().text(), "truncated") << r.name;
            continue;
        }

        // The two entries less their last bit, behind enough zero bits that
        // the stream ends on a byte boundary: exactly that many bits remain.
        const std::uint64_t total = entry_bits * 2 - 1;
        // Padding at the end would supply the missing bit, so the filler goes in front. For 13-bit
        // slots total is 25 and lead is 7, which makes 32 bits or four full bytes.
        const std::uint32_t lead = static_cast<std::uint32_t>((8 - total % 8) % 8);
        BitWriter cut;
        cut.write(0, lead);
        BitReader source(full);
        for (std::uint64_t left = total; left > 0;) {
            // Copies in pieces of at most 32 bits, the last one being whatever is left.
            const std::uint32_t step = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 32));
            cut.write(source.get(step).value(), step);
            left -= step;
        }
        const Bytes bytes = cut.take();
        BitReader in(bytes);
        // Skips the filler, so the reader starts in the middle of a byte with one bit less than
        // two entries need.
        ASSERT_TRUE(in.get(lead).has_value());
        ASSERT_EQ(in.remaining_bits(), total) << r.name;
        EXPECT_EQ(r.read(in, 2).error().text(), "truncated") << r.name;
    }
}

TEST(ListReaders, UncheckedHugeCountFailsWithoutAHugeAllocation) {
    for (const Reader& r : readers()) {
        BitWriter w;
        r.entry(w);
        const Bytes bytes = w.take();
        BitReader in(bytes);
        // The stream holds one entry. A reader that reserved memory for the requested count would
        // fail in the allocation before it could report the missing second entry.
        EXPECT_EQ(r.read(in, std::numeric_limits<std::size_t>::max()).error().text(), "truncated") << r.name;
    }
}

TEST(ListReaders, TreeStagesAreZeroToSevenOrFifteen) {
    for (unsigned stage = 0; stage < 256; ++stage) {
        BitWriter w;
        // An id with its top and bottom bits set shows that all 64 bits survive.
        w.write(0x8000000000000001, 64);
        w.write(4, 16);
        w.write(stage, 8);
        const Bytes bytes = w.take();
        BitReader in(bytes);
        const auto stages = read_tree_stages(in, 1);
        // The values 8 to 14 between the two accepted ranges are refused, as is everything above
        // 15.
        if (stage <= 7 || stage == 15) {
            EXPECT_EQ(stages.value(), (std::vector<TreeStage>{{0x8000000000000001, 4, static_cast<std::uint8_t>(stage)}}));
        } else {
            EXPECT_EQ(stages.error().text(), "invalid tree site stage") << stage;
        }
    }
}

TEST(ListReaders, FlagBytesAreZeroOrOne) {
    // A flag is a full byte, but it is not read as "nonzero means true": 2 and 255 are errors.
    for (unsigned flag : {0u, 1u, 2u, 255u}) {
        BitWriter w;
        w.write(7, 64);
        w.write(flag, 8);
        const Bytes bytes = w.take();
        BitReader in(bytes);
        const auto states = read_switch_states(in, 1);
        if (flag <= 1) {
            EXPECT_EQ(states.value(), (std::vector<SwitchState>{{7, flag == 1}}));
        } else {
            EXPECT_EQ(states.error().text(), "invalid flag byte");
        }
    }
}

TEST(ListReaders, SlotWidthAbove64IsTruncated) {
    const Bytes bytes(32, 0);
    BitReader in(bytes);
    // The stream has 256 bits, so the refusal comes from the width and not from a lack of data.
    // The position must stay at 0 after both calls.
    EXPECT_EQ(read_slots(in, 1, 65).error().text(), "truncated");
    EXPECT_EQ(read_claims(in, 1, 65).error().text(), "truncated");
    EXPECT_EQ(in.position(), 0u);
}

TEST(ListReaders, ClaimsKeepSlotEntityKindAndValue) {
    BitWriter w;
    // A 9-bit slot pushes the later fields off the byte boundaries, and the four values differ so
    // that a swapped field would show.
    w.write(0x1ff, 9);
    w.write(0x0102030405060708, 64);
    w.write(0xaa, 8);
    w.write(0xbbcc, 16);
    const Bytes bytes = w.take();
    BitReader in(bytes);
    EXPECT_EQ(read_claims(in, 1, 9).value(), (std::vector<SlotAssignment>{{0x1ff, 0x0102030405060708, 0xaa, 0xbbcc}}));
}

}  // namespace
}  // namespace qm_proto::wire::schema
