/*
 * Checks the rules that decoding rests on: the order of header checks, counted arrays, the
 * end-of-input check, and a cursor that holds on to its first failure. A small kind, Sample, runs
 * the whole path from header to validation, so the order of failures shows in the error its decode
 * returns, while later tests drive Cursor directly. ByteWriter builds the inputs, and the
 * patching, appending and truncating helpers turn a good input into a faulty one.
 */
#include <gtest/gtest.h>

#include <limits>

#include "qm_formats/file.hpp"
#include "qm_formats/testing/bytes.hpp"

namespace qm_formats {
namespace {

using testing::ByteWriter;
using testing::Bytes;

// A small kind shaped like every real one: header, a counted array, a field,
// the end, then validation.
struct Sample {
    std::vector<std::uint16_t> values;
    float scale = 0;

    // Values must rise strictly: {1, 5, 9} passes, {5, 1} fails at i = 1, and an equal pair would
    // fail too. Starting at 1 keeps values[i - 1] in range and lets empty and one-element lists
    // pass.
    Checked validate() const {
        for (std::size_t i = 1; i < values.size(); ++i) {
            if (values[i - 1] >= values[i]) return std::unexpected(FormatError("sample values out of order"));
        }
        return {};
    }

    // Reads straight through without testing the cursor after each step: once a read fails, later
    // ones yield nothing and the first error stays, so finish can report it. Leftover bytes are
    // refused before the values are validated.
    static Decoded<Sample> decode(std::span<const std::uint8_t> bytes) {
        Cursor in(bytes);
        read_header(in, "QMSA", {1, 2}, "unsupported sample");
        Sample s;
        // The count may be at most 100, and that many 2-byte values must fit in the bytes left, so
        // a huge count is refused before the array read sees it.
        const std::size_t count = in.checked_count(in.read_u32(), 100, 2, "invalid sample count");
        s.values = in.read_u16s(count);
        s.scale = in.read_f32();
        in.check(is_finite(s.scale), "sample scale must be finite");
        return finish(in, std::move(s));
    }
};

// Writes what it is given, unsorted values and infinite scales included, so a test can put a bad
// body under a good header. The 8-byte header is followed by the count at offset 8, the values
// from offset 12, then the scale; two values make 20 bytes.
Bytes sample_bytes(std::initializer_list<std::uint16_t> values, float scale = 1.0f) {
    ByteWriter w;
    w.header("QMSA", 2).u32(static_cast<std::uint32_t>(values.size()));
    for (auto v : values) w.u16(v);
    return w.f32(scale).take();
}

std::string_view error_of(const Bytes& bytes) {
    const auto decoded = Sample::decode(bytes);
    return decoded ? std::string_view("ok") : decoded.error().text();
}

TEST(ReadHeader, ChecksInTheFixedOrder) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string_view error;
    };
    // Several rows have two faults, and the expected text shows which check wins. Version 3 in
    // seven bytes is both unsupported and short: the version is judged before the reserved bytes
    // are needed, while the same length with version 1 is truncated. Magic is judged only once a
    // fifth byte is there, so four right bytes are still truncated. In the last row the header
    // passes and the count read runs short.
    const Case cases[] = {
        {"empty", {}, "truncated record"},
        {"three bytes of magic", Bytes{'Q', 'M', 'S'}, "truncated record"},
        {"right magic only", Bytes{'Q', 'M', 'S', 'A'}, "truncated record"},
        {"five bytes, wrong magic", Bytes{'Q', 'M', 'X', 'A', 1}, "unsupported sample"},
        {"five bytes, right magic", Bytes{'Q', 'M', 'S', 'A', 1}, "truncated record"},
        {"version 3 with a short header", Bytes{'Q', 'M', 'S', 'A', 3, 0, 0}, "unsupported sample"},
        {"version 0", ByteWriter().header("QMSA", 0).take(), "unsupported sample"},
        {"seven bytes", Bytes{'Q', 'M', 'S', 'A', 1, 0, 0}, "truncated record"},
        {"reserved 01 00", ByteWriter().header("QMSA", 1, 0x0001).take(), "nonzero reserved bytes"},
        {"reserved 00 01", ByteWriter().header("QMSA", 1, 0x0100).take(), "nonzero reserved bytes"},
        {"header alone", ByteWriter().header("QMSA", 1).take(), "truncated record"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.bytes), c.error) << c.name;
}

TEST(ReadHeader, VersionAboveTheHighestIsUnsupportedEvenWhenWellFormed) {
    EXPECT_EQ(error_of(sample_bytes({1, 2})), "ok");
    // The version sits at offset 4. The same bytes pass at version 2, so the 3 alone causes the
    // refusal.
    EXPECT_EQ(error_of(testing::patched_u16(sample_bytes({1, 2}), 4, 3)), "unsupported sample");
}

TEST(ReadHeader, KindDefinedReservedBytesAreReturnedUnchecked) {
    const Bytes bytes = ByteWriter().header("QMTL", 1, 0xbeef).take();
    Cursor in(bytes);
    // kKindDefined hands the two bytes back without requiring zeros. 0xbeef is stored low byte
    // first, so reserved[0] is 0xef.
    const FileHeader header = read_header(in, "QMTL", {1}, kUnsupported, Reserved::kKindDefined);
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(header.version, 1);
    EXPECT_EQ(header.reserved[0], 0xef);
    EXPECT_EQ(header.reserved[1], 0xbe);
}

TEST(Decode, EndAndValidationFollowTheBody) {
    const Bytes good = sample_bytes({1, 5, 9}, 2.5f);
    const auto decoded = Sample::decode(good);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->values, (std::vector<std::uint16_t>{1, 5, 9}));
    EXPECT_EQ(decoded->scale, 2.5f);

    EXPECT_EQ(error_of(testing::appended(good)), "trailing bytes");
    EXPECT_EQ(error_of(testing::truncated(good)), "truncated record");
    EXPECT_EQ(error_of(sample_bytes({5, 1})), "sample values out of order");
    // The body's own check comes before the end and before validation.
    EXPECT_EQ(error_of(testing::appended(sample_bytes({5, 1}, std::numeric_limits<float>::infinity()))),
              "sample scale must be finite");
    // The end comes before validation.
    EXPECT_EQ(error_of(testing::appended(sample_bytes({5, 1}))), "trailing bytes");
}

TEST(Decode, CountsAreCheckedAgainstLimitThenBytesLeft) {
    const Bytes good = sample_bytes({1, 2});
    // Above the limit.
    EXPECT_EQ(error_of(testing::patched_u32(good, 8, 101)), "invalid sample count");
    // Within the limit but more than the bytes left can hold (two values plus
    // the f32 leave room for four u16s, not five).
    EXPECT_EQ(error_of(testing::patched_u32(good, 8, 4)), "truncated record");
    // A count of 4 takes all 8 bytes left and fails only at the scale, hence the truncated text
    // above; 5 needs 10 bytes and is refused by the count check itself.
    EXPECT_EQ(error_of(testing::patched_u32(good, 8, 5)), "invalid sample count");
    EXPECT_EQ(error_of(testing::patched_u32(good, 8, 0xffff'ffff)), "invalid sample count");
}

TEST(Cursor, ScalarReadsAreLittleEndian) {
    const Bytes bytes = ByteWriter()
                            .u8(0xab)
                            .u16(0x1234)
                            .i16(-2)
                            .u32(0xdeadbeef)
                            .i32(-70000)
                            .u64(0x0102030405060708)
                            .f32(-1.5f)
                            .take();
    // Byte 0 is the u8, so byte 1 is the low half of 0x1234. Looking at the raw byte matters: a
    // writer and reader sharing the wrong byte order would still agree with each other below.
    EXPECT_EQ(bytes[1], 0x34);
    Cursor in(bytes);
    EXPECT_EQ(in.read_u8(), 0xab);
    EXPECT_EQ(in.read_u16(), 0x1234);
    EXPECT_EQ(in.read_i16(), -2);
    EXPECT_EQ(in.read_u32(), 0xdeadbeefu);
    EXPECT_EQ(in.read_i32(), -70000);
    EXPECT_EQ(in.read_u64(), 0x0102030405060708u);
    EXPECT_EQ(in.read_f32(), -1.5f);
    // The widths add up to 1 + 2 + 2 + 4 + 4 + 8 + 4 = 25 bytes, and finish succeeds only if the
    // reads took them all.
    EXPECT_TRUE(in.finish());
}

TEST(Cursor, ArrayReadsCopyTheirElements) {
    const Bytes bytes = ByteWriter().u16(7).u16(8).u32(9).f32(0.25f).vec3({1, 2, 3}).text("ab").take();
    Cursor in(bytes);
    EXPECT_EQ(in.read_u16s(2), (std::vector<std::uint16_t>{7, 8}));
    EXPECT_EQ(in.read_u32s(1), (std::vector<std::uint32_t>{9}));
    EXPECT_EQ(in.read_f32s(1), (std::vector<float>{0.25f}));
    EXPECT_EQ(in.read_vec3s(1), (std::vector<Vec3>{{1, 2, 3}}));
    EXPECT_EQ(in.read_bytes(2), (Bytes{'a', 'b'}));
    EXPECT_EQ(in.remaining(), 0u);
}

TEST(Cursor, EveryShortReadIsTruncated) {
    const Bytes three(3, 0);
    using Read = void (*)(Cursor&);
    // Three bytes are one short of the smallest read here, which needs 4. Lambdas without captures
    // convert to plain function pointers, so reads with different result types fit in one array.
    const Read reads[] = {
        [](Cursor& c) { c.read_u32(); },       [](Cursor& c) { c.read_i32(); },
        [](Cursor& c) { c.read_u64(); },       [](Cursor& c) { c.read_f32(); },
        [](Cursor& c) { c.read_u16s(2); },     [](Cursor& c) { c.read_u32s(1); },
        [](Cursor& c) { c.read_f32s(1); },     [](Cursor& c) { c.read_vec3s(1); },
        [](Cursor& c) { c.read_bytes(4); },    [](Cursor& c) { c.take(4); },
        // Sizes whose byte count overflows 64 bits.
        [](Cursor& c) { c.read_vec3s(SIZE_MAX / 6); }, [](Cursor& c) { c.read_u32s(SIZE_MAX / 2); },
    };
    for (std::size_t i = 0; i < std::size(reads); ++i) {
        // Each read gets a fresh cursor, since a failure left by the one before would hide its own
        // result.
        Cursor in(three);
        reads[i](in);
        ASSERT_FALSE(in.ok()) << i;
        EXPECT_EQ(in.error().text(), "truncated record") << i;
    }
}

TEST(Cursor, ArrayReadsOfNoElementsNeedNoBytes) {
    // An empty input has no bytes to point at, and an empty vector no storage:
    // reading zero elements must copy nothing (found by fuzzing the planet reader).
    Cursor empty(std::span<const std::uint8_t>{});
    EXPECT_TRUE(empty.read_u16s(0).empty());
    EXPECT_TRUE(empty.read_bytes(0).empty());
    EXPECT_TRUE(empty.read_f32s(0).empty());
    EXPECT_TRUE(empty.read_vec3s(0).empty());
    EXPECT_TRUE(empty.finish());

    // After a failure every read yields nothing (found by fuzzing the sound bank).
    const Bytes one(1, 0);
    Cursor failed(one);
    failed.read_u16();
    EXPECT_TRUE(failed.read_u16s(0).empty());
    EXPECT_TRUE(failed.read_u32s(0).empty());
    EXPECT_EQ(failed.error().text(), "truncated record");
}

TEST(Cursor, KeepsTheFirstFailure) {
    const Bytes bytes = ByteWriter().u16(1).take();
    Cursor in(bytes);
    // Four bytes are wanted and two are there, so this is the failure that must survive the calls
    // below.
    EXPECT_EQ(in.read_u32(), 0u);
    EXPECT_FALSE(in.check(false, "later check"));
    in.fail("later failure");
    // 1 is within the limit of 10, yet the result is 0 because the cursor has already failed.
    EXPECT_EQ(in.checked_count(1, 10, 1, "later count"), 0u);
    EXPECT_EQ(in.read_u8(), 0u);  // nothing is read after a failure
    EXPECT_EQ(in.error().text(), "truncated record");
}

TEST(Cursor, FinishRefusesTrailingBytes) {
    const Bytes bytes(2, 0);
    Cursor in(bytes);
    in.read_u8();
    EXPECT_FALSE(in.finish());
    EXPECT_EQ(in.error().text(), "trailing bytes");
}

TEST(FormatError, EqualByTextAndShownAsIt) {
    // A separate array has its own address, so the equality below holds only if the characters are
    // compared, not the pointers.
    static const char other_copy[] = "truncated record";
    EXPECT_EQ(FormatError(kTruncated), FormatError(other_copy));
    EXPECT_NE(FormatError(kTruncated), FormatError(kTrailing));
    EXPECT_EQ(::testing::PrintToString(FormatError(kNonzeroReserved)), "nonzero reserved bytes");
}

TEST(IsFinite, RefusesExponentAllOnes) {
    EXPECT_TRUE(is_finite(0.0f));
    EXPECT_TRUE(is_finite(-std::numeric_limits<float>::max()));
    EXPECT_TRUE(is_finite(std::numeric_limits<float>::denorm_min()));
    EXPECT_FALSE(is_finite(std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(is_finite(-std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(is_finite(std::numeric_limits<float>::quiet_NaN()));
    // One bit above the pattern of negative infinity, 0xff800000: the exponent is all ones and the
    // fraction is nonzero, which makes a NaN with the sign bit set.
    EXPECT_FALSE(is_finite(std::bit_cast<float>(0xff80'0001u)));
}

}  // namespace
}  // namespace qm_formats
