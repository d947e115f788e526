/*
 * Pins down the bit order and failure rules of a writer and reader that pack fields of 0 to 64
 * bits into bytes. Values go in through write, and the bytes are compared literally or handed to a
 * reader whose cursor is then checked. A field starts at the lowest free bit of the current byte
 * and runs on into the next. A refused read must leave the cursor in place, so that a smaller read
 * can still follow.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "qm_proto/wire/bits.hpp"

namespace qm_proto::wire::bits {
namespace {

// Gives the bare text, such as "truncated", without the "wire: " prefix that message() puts before
// it.
std::string_view error_text(const WireError& e) { return e.text(); }

// The three bits 101 take the bottom of byte 0 and the low five ones of 0xff fill the rest: 0xf8 |
// 0x05 = 0xfd. The three ones left over make 0x07, so offset() reports 3 used bits in the last
// byte.
TEST(BitWriter, PacksLeastSignificantBitFirstAcrossBytes) {
    BitWriter w;
    w.write(0b101, 3);
    w.write(0xff, 8);
    EXPECT_EQ(w.bytes(), (Bytes{0xfd, 0x07}));
    EXPECT_EQ(w.offset(), 3u);

    BitReader r(w.bytes());
    EXPECT_EQ(r.get(3).value(), 5u);
    EXPECT_EQ(r.get(8).value(), 255u);
}

TEST(BitWriter, WholeFieldsOnAByteBoundaryAreLittleEndian) {
    BitWriter w;
    w.write(0x11, 8);
    w.write(0x2233, 16);
    w.write(0x44556677, 32);
    w.write(0x8899aabbccddeeff, 64);
    EXPECT_EQ(w.bytes(), (Bytes{0x11, 0x33, 0x22, 0x77, 0x66, 0x55, 0x44, 0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa,
                                0x99, 0x88}));
    EXPECT_EQ(w.offset(), 0u);
}

TEST(BitWriter, MasksBitsAboveTheFieldAndWritesNothingForZeroBits) {
    BitWriter w;
    // Only the low four bits of 0xffff may land in the byte. If the rest leaked through, the four
    // zeros written below would not give 0x0f.
    w.write(0xffff, 4);
    w.write(0xffffffff, 0);
    w.write(0, 4);
    EXPECT_EQ(w.bytes(), (Bytes{0x0f}));
    EXPECT_EQ(w.offset(), 0u);
}

TEST(BitWriter, FieldFillingTheLastByteEndsOnABoundary) {
    BitWriter w;
    w.write(1, 3);
    // 1 | (0b11111 << 3) = 0xf9 fills the byte exactly, so offset() returns to 0 and the next
    // field opens a new byte.
    w.write(0b11111, 5);
    EXPECT_EQ(w.offset(), 0u);
    w.write(0xab, 8);
    EXPECT_EQ(w.bytes(), (Bytes{0xf9, 0xab}));
}

TEST(BitWriter, FieldWiderThan64BitsIsAProgrammingError) {
    BitWriter w;
    EXPECT_THROW(w.write(0, 65), std::logic_error);
}

// Every width at every offset, near the end of the buffer and far from it:
// what is written reads back, and the stream is exactly as long as its bits.
TEST(BitReader, ReadsBackEveryWidthAtEveryOffset) {
    // The fixed seed gives the same fields on every run, so a failure can be repeated.
    std::mt19937_64 random(7);
    std::vector<std::pair<std::uint64_t, std::uint32_t>> fields;
    std::uint64_t total = 0;
    // The widths 0 to 64 add up to 2080 bits, which is whole bytes, so only the lead fields move
    // the starting offset. Their running sums 0, 1, 3, 6, 10, 15, 21, 28 are 0, 1, 3, 6, 2, 7, 5,
    // 4 modulo 8, which covers all eight offsets.
    for (std::uint32_t lead = 0; lead < 8; ++lead) {
        fields.emplace_back(random(), lead);
        for (std::uint32_t bits = 0; bits <= 64; ++bits) fields.emplace_back(random(), bits);
    }
    BitWriter w;
    for (const auto& [value, bits] : fields) {
        w.write(value, bits);
        total += bits;
    }
    ASSERT_EQ(w.bytes().size(), (total + 7) / 8);
    BitReader r(w.bytes());
    for (const auto& [value, bits] : fields) {
        // Shifting a 64-bit value by 64 is undefined in C++, so the full width needs its own
        // branch.
        const std::uint64_t expected = bits == 64 ? value : value & ((std::uint64_t{1} << bits) - 1);
        ASSERT_EQ(r.get(bits).value(), expected) << bits << " bits at " << r.position();
    }
    EXPECT_TRUE(r.end().has_value());
}

TEST(BitReader, SignExtendsFromTheFieldsTopBit) {
    const Bytes byte80{0x80};
    EXPECT_EQ(BitReader(byte80).get_signed(8).value(), -128);
    const Bytes bytes800000{0x00, 0x00, 0x80};
    EXPECT_EQ(BitReader(bytes800000).get_signed(24).value(), -8'388'608);
    const Bytes max64{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
    EXPECT_EQ(BitReader(max64).get_signed(64).value(), std::numeric_limits<std::int64_t>::max());
    const Bytes min64{0, 0, 0, 0, 0, 0, 0, 0x80};
    EXPECT_EQ(BitReader(min64).get_signed(64).value(), std::numeric_limits<std::int64_t>::min());
    // The same byte read at two widths: 111 in three bits has its top bit set and is -1, while
    // 0111 in four bits is 7.
    const Bytes seven{0x07};
    EXPECT_EQ(BitReader(seven).get_signed(3).value(), -1);
    EXPECT_EQ(BitReader(seven).get_signed(4).value(), 7);
    EXPECT_EQ(BitReader(seven).get_signed(0).value(), 0);
}

// After 5 of the 16 bits, 11 remain, so 12 is one too many. The read of 11 then yields 0x55aa >> 5
// = 0x2ad, which it could not if a failed read had moved the cursor.
TEST(BitReader, TruncatedReadLeavesThePositionWhereItWas) {
    const Bytes two{0xaa, 0x55};
    BitReader r(two);
    ASSERT_EQ(r.get(5).value(), 0x0au);
    EXPECT_EQ(error_text(r.get(12).error()), "truncated");
    EXPECT_EQ(r.position(), 5u);
    EXPECT_EQ(error_text(r.get_signed(12).error()), "truncated");
    EXPECT_EQ(r.get(11).value(), 0x2adu);
    EXPECT_EQ(error_text(r.get_bool().error()), "truncated");
}

// The buffer holds 128 bits, so the refusal comes from the 64-bit limit of a single read and not
// from missing data.
TEST(BitReader, MoreThan64BitsIsTruncatedEvenWhenTheBytesAreThere) {
    const Bytes many(16, 0);
    BitReader r(many);
    EXPECT_EQ(error_text(r.get(65).error()), "truncated");
    EXPECT_EQ(error_text(r.get_signed(65).error()), "truncated");
    EXPECT_EQ(r.position(), 0u);
}

TEST(BitReader, GetBytesChecksBeforeConsuming) {
    const Bytes three{1, 2, 3};
    BitReader r(three);
    ASSERT_TRUE(r.get(1).has_value());
    EXPECT_EQ(r.remaining_bits(), 23u);
    EXPECT_EQ(error_text(r.get_bytes(3).error()), "truncated");
    EXPECT_EQ(r.position(), 1u);
    // A byte count this large cannot be turned into bits without wrapping around, and it must be
    // refused all the same.
    EXPECT_EQ(error_text(r.get_bytes(std::numeric_limits<std::size_t>::max()).error()), "truncated");
    EXPECT_EQ(r.position(), 1u);
}

TEST(BitReader, GetBytesCopiesOnABoundaryAndShiftsOffIt) {
    const Bytes data{0x12, 0x34, 0x56};
    BitReader aligned(data);
    EXPECT_EQ(aligned.get_bytes(2).value(), (Bytes{0x12, 0x34}));
    EXPECT_EQ(aligned.get_bytes(0).value(), Bytes{});

    // Off a boundary, each result byte joins two source bytes: the high half of 0x12 and the low
    // half of 0x34 give 0x41, then 0x34 and 0x56 give 0x63.
    BitReader offset(data);
    ASSERT_EQ(offset.get(4).value(), 0x2u);
    EXPECT_EQ(offset.get_bytes(2).value(), (Bytes{0x41, 0x63}));
    EXPECT_EQ(offset.remaining_bits(), 4u);
}

TEST(BitReader, GetBytesOfZeroSucceedsAtTheEnd) {
    const Bytes one{9};
    BitReader r(one);
    ASSERT_TRUE(r.get(8).has_value());
    EXPECT_EQ(r.get_bytes(0).value(), Bytes{});
}

TEST(BitReader, EndChecksTrailingBytesThenPadding) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint32_t read;
        std::string_view result;
    };
    // Up to seven unread bits count as padding and must be zero. Eight or more are trailing bytes,
    // even when they are all zero.
    const Case cases[] = {
        {"three zero padding bits", {0x1f}, 5, "ok"},
        {"one padding bit set", {0x9f}, 5, "nonzero padding"},
        {"a whole unread byte", {0x1f, 0x00}, 5, "trailing bytes"},
        {"exactly at the end", {0xff}, 8, "ok"},
        {"empty payload", {}, 0, "ok"},
        {"one unread zero byte", {0x00}, 0, "trailing bytes"},
    };
    for (const Case& c : cases) {
        BitReader r(c.bytes);
        ASSERT_TRUE(r.get(c.read).has_value()) << c.name;
        const Checked ended = r.end();
        EXPECT_EQ(ended ? std::string_view("ok") : ended.error().text(), c.result) << c.name;
    }
}

// Reading one bit of 0x01 leaves seven zero bits to skip, and a second align on the boundary moves
// nothing. In 0x41, bit 6 is set within the skipped part.
TEST(BitReader, AlignRefusesSetPaddingBits) {
    const Bytes clean{0x01, 0xab};
    BitReader a(clean);
    ASSERT_TRUE(a.get(1).has_value());
    ASSERT_TRUE(a.align().has_value());
    EXPECT_EQ(a.position(), 8u);
    ASSERT_TRUE(a.align().has_value());
    EXPECT_EQ(a.position(), 8u);

    const Bytes dirty{0x41};
    BitReader b(dirty);
    ASSERT_TRUE(b.get(1).has_value());
    EXPECT_EQ(error_text(b.align().error()), "nonzero padding");
}

TEST(WireError, DisplaysWithTheWirePrefix) {
    const WireError e(kTruncated);
    EXPECT_EQ(e.message(), "wire: truncated");
    std::ostringstream out;
    out << e;
    EXPECT_EQ(out.str(), "wire: truncated");
    EXPECT_EQ(e, WireError("truncated"));
}

TEST(ReadArray, ReadsExactlyNBytesOrTruncated) {
    const Bytes data{1, 2, 3, 4};
    BitReader r(data);
    EXPECT_EQ((read_array<3>(r).value()), (std::array<std::uint8_t, 3>{1, 2, 3}));
    // One byte is left when two are asked for, so the cursor stays at 24 bits.
    EXPECT_EQ(error_text(read_array<2>(r).error()), "truncated");
    EXPECT_EQ(r.position(), 24u);
}

}  // namespace
}  // namespace qm_proto::wire::bits
