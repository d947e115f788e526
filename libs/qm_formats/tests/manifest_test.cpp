/*
 * Checks the chunk list that a manifest file holds, the rules for paths and tile names, and the
 * world envelope worked out from the list. manifest_head() and entry() build files by hand,
 * Manifest::decode reads them, and the tests compare fields or the first error. The order of
 * checks is itself under test: file size, header, count, entries, end of file, then validate().
 * envelope() works with or without the bytes of an envelope file, and checks the list and its tile
 * names before reading that file. Digest and writer tests complete the round trip.
 */
#include "qm_formats/manifest.hpp"

#include <gtest/gtest.h>

#include "qm_core/text.hpp"
#include "decode_cases.hpp"
#include "qm_formats/testing/bytes.hpp"
#include "qm_formats/testing/manifest.hpp"

namespace qm_formats::manifest {
namespace {

using testing::ByteWriter;
using testing::Bytes;
using testing::text_of;

// Gives "ok" on success, so one comparison covers both outcomes. The view outlives the decoded
// result, which is a temporary here, so the text behind it must not be stored inside that result.
std::string_view error_of(const Bytes& bytes) { return text_of(Manifest::decode(bytes)); }

// Laid out by hand from the byte table: header, stamp, count, then each entry
// as path length, path, size, digest.
ByteWriter manifest_head(std::uint32_t count) {
    ByteWriter w;
    w.header("QMNF", 1);
    // The stamp runs from 0xa0 to 0xbf, so a reader that is off by one byte gets a wrong first or
    // last value. With 8 bytes of header and 32 of stamp, the count lies at offset 40 and the
    // first entry at 44.
    for (int i = 0; i < 32; ++i) w.u8(static_cast<std::uint8_t>(0xa0 + i));
    w.u32(count);
    return w;
}

// An entry takes 2 + 8 + 32 = 42 bytes besides its path, so 43 is the smallest valid one. The path
// isn't checked here, which lets callers write bad ones, but its length is cut to 16 bits and must
// stay within 65,535.
ByteWriter& entry(ByteWriter& w, std::string_view path, std::uint64_t size = 7, std::uint8_t digest = 0x11) {
    w.u16(static_cast<std::uint16_t>(path.size())).text(path).u64(size);
    for (int i = 0; i < 32; ++i) w.u8(digest);
    return w;
}

Bytes two_entries() {
    ByteWriter w = manifest_head(2);
    entry(w, "tile_0_0.bin", 68'636, 0x22);
    entry(w, "sounds.bin", 12, 0x33);
    return w.take();
}

TEST(Manifest, MinimalFileIsAStampAndNoChunks) {
    const Bytes bytes = manifest_head(0).take();
    ASSERT_EQ(bytes.size(), 44u);
    const auto m = Manifest::decode(bytes);
    ASSERT_TRUE(m.has_value()) << m.error();
    EXPECT_EQ(m->stamp.bytes[0], 0xa0);
    EXPECT_EQ(m->stamp.bytes[31], 0xbf);
    EXPECT_TRUE(m->chunks.empty());
    EXPECT_EQ(m->envelope(std::nullopt).error().text(), "manifest has no server tiles");
}

TEST(Manifest, ReadsEntriesInFileOrder) {
    const auto m = Manifest::decode(two_entries());
    ASSERT_TRUE(m.has_value()) << m.error();
    ASSERT_EQ(m->chunks.size(), 2u);
    EXPECT_EQ(m->chunks[0].path, "tile_0_0.bin");
    EXPECT_EQ(m->chunks[0].size, 68'636u);
    EXPECT_EQ(m->chunks[0].sha256[31], 0x22);
    EXPECT_EQ(m->chunks[1].path, "sounds.bin");
    EXPECT_EQ(m->chunks[1].size, 12u);
    EXPECT_EQ(m->chunks[1].sha256[0], 0x33);
}

TEST(Manifest, ChecksInTheFixedOrder) {
    // These entries take 54 + 52 = 106 bytes after the count. Raising the count to 3 asks for at
    // least 3 x 43 = 129, so the count is refused before an entry is read.
    const Bytes good = two_entries();
    // The first entry starts at 44: length at 44, path at 46, size at 58.
    ByteWriter short_path = manifest_head(1);
    short_path.u16(5).text("abc");
    ByteWriter bad_utf8 = manifest_head(1);
    entry(bad_utf8, "a\xc3(b");
    ByteWriter bad_utf8_and_short = manifest_head(1);
    bad_utf8_and_short.u16(4).text("a\xff").u64(0).u64(0).u64(0).u64(0).u64(0).u16(0);
    ByteWriter long_path = manifest_head(1);
    entry(long_path, std::string(513, 'a'));
    ByteWriter longest_path = manifest_head(1);
    entry(longest_path, std::string(512, 'a'));
    ByteWriter missing_digest = manifest_head(1);
    missing_digest.u16(10).text("abcdefghij").u64(1).zeros(31);  // passes the count check, one byte short
    testing::expect_decoded(testing::header_cases(good, 1, "unsupported manifest format"), &Manifest::decode);
    testing::expect_decoded(
        {
            {"43 bytes", testing::truncated(manifest_head(0).take()), "truncated record"},
            {"count above 65,536", testing::patched_u32(manifest_head(0).take(), 40, 65'537), "invalid manifest chunk count"},
            {"count beyond the bytes left", testing::patched_u32(good, 40, 3), "invalid manifest chunk count"},
            {"path length 0", testing::patched_u16(good, 44, 0), "invalid chunk path length"},
            {"path length 513", long_path.take(), "invalid chunk path length"},
            {"path longer than the bytes left", short_path.zeros(40).take(), "truncated record"},
            {"path not UTF-8", bad_utf8.take(), "chunk path is not UTF-8"},
            {"path not UTF-8 beats a short size", bad_utf8_and_short.take(), "chunk path is not UTF-8"},
            {"size and digest short", missing_digest.take(), "truncated record"},
            {"cut by one", testing::truncated(good), "truncated record"},
            {"one extra byte", testing::appended(good), "trailing bytes"},
            {"a 512-byte path", longest_path.take(), "ok"},
        },
        &Manifest::decode);
}

TEST(Manifest, CountIsCheckedAgainstTheSmallestEntryBeforeReading) {
    // Two entries need at least 2 x 43 = 86 bytes after the count; 85 is one
    // short, so the count is refused rather than the second entry cut.
    ByteWriter w = manifest_head(2);
    entry(w, "a");
    w.zeros(85 - 43);
    EXPECT_EQ(error_of(w.take()), "invalid manifest chunk count");

    ByteWriter exact = manifest_head(2);
    entry(exact, "a");
    exact.zeros(43);  // a second entry whose path length is 0
    EXPECT_EQ(error_of(exact.take()), "invalid chunk path length");

    // At 43 bytes an entry, this count would ask for about 184 GB. It is refused from the number
    // alone, with no byte behind it in the file.
    EXPECT_EQ(error_of(testing::patched_u32(manifest_head(0).take(), 40, 0xffff'ffff)),
              "invalid manifest chunk count");
}

TEST(Manifest, RefusesFilesBeyondTheLargestPossible) {
    // The bound is 44 + 65,536 x (42 + 512) = 36,306,988: the head, then the largest number of
    // entries, each with the longest path.
    EXPECT_EQ(kMaxManifestBytes, 36'306'988u);
    // Zeros hold no valid header, so a file exactly at the limit gets past the size check and
    // fails on the format; one byte more fails on the size.
    Bytes at_limit(kMaxManifestBytes, 0);
    EXPECT_EQ(error_of(at_limit), "unsupported manifest format");
    at_limit.push_back(0);
    EXPECT_EQ(error_of(at_limit), "manifest exceeds format limit");
    // The size comes before the header: even a valid start is refused.
    EXPECT_EQ(error_of(testing::appended(two_entries(), kMaxManifestBytes)), "manifest exceeds format limit");
}

TEST(Manifest, ValidationFollowsTheEnd) {
    ByteWriter w = manifest_head(3);
    entry(w, "x.bin");
    entry(w, "X.bin");
    entry(w, "x.bin");
    const Bytes repeated = w.take();
    EXPECT_EQ(error_of(repeated), "duplicate manifest chunk path");
    // The same bytes with one more at the end give the other error, so duplicates are looked for
    // only after the end of the file has been checked.
    EXPECT_EQ(error_of(testing::appended(repeated)), "trailing bytes");

    ByteWriter case_only = manifest_head(2);
    entry(case_only, "x.bin");
    entry(case_only, "X.bin");
    EXPECT_EQ(error_of(case_only.take()), "ok");

    ByteWriter unsafe = manifest_head(1);
    entry(unsafe, "../x");
    EXPECT_EQ(error_of(unsafe.take()), "chunk path must be a safe relative portable path");
}

TEST(Manifest, ValidateReportsTheFirstFaultInListOrder) {
    using testing::listed_chunk;
    // The repeat at index 1 comes before the bad path at index 2, and the next manifest swaps the
    // two. validate() must therefore apply both rules entry by entry, or report as if it did; a
    // full pass for one rule first would name the wrong fault.
    Manifest repeat_first{{}, {listed_chunk("a"), listed_chunk("a"), listed_chunk("/b")}};
    EXPECT_EQ(repeat_first.validate().error().text(), "duplicate manifest chunk path");
    Manifest unsafe_first{{}, {listed_chunk("a"), listed_chunk("/b"), listed_chunk("a")}};
    EXPECT_EQ(unsafe_first.validate().error().text(), "chunk path must be a safe relative portable path");
    // Repeats show up at index 3 (b) and index 4 (a). Renaming them one at a time proves that the
    // two a entries, which are not neighbours, are found as well.
    Manifest late_repeat{{}, {listed_chunk("c"), listed_chunk("a"), listed_chunk("b"), listed_chunk("b"),
                              listed_chunk("a")}};
    EXPECT_EQ(late_repeat.validate().error().text(), "duplicate manifest chunk path");
    late_repeat.chunks[3].path = "d";
    EXPECT_EQ(late_repeat.validate().error().text(), "duplicate manifest chunk path");
    late_repeat.chunks[4].path = "e";
    EXPECT_TRUE(late_repeat.validate().has_value());

    Manifest too_many;
    for (std::uint64_t i = 0; i <= kMaxChunks; ++i) too_many.chunks.push_back({std::to_string(i), 0, {}});
    EXPECT_EQ(too_many.validate().error().text(), "manifest has too many chunks");
    too_many.chunks.pop_back();
    EXPECT_TRUE(too_many.validate().has_value());
}

TEST(ValidatePath, AcceptsOnlySafeRelativePaths) {
    struct Case {
        std::string path;
        bool safe;
    };
    // Only whole parts equal to "." or ".." are refused, so "..." and ".a" pass, as does 0x7f. The
    // path with a zero byte is built with an explicit length; without it the string would end at
    // that byte and become the valid path "a".
    const Case cases[] = {
        {"a/b.bin", true},       {"tile_0_0.bin", true},   {"\xc3\xa9/x", true},      {"a", true},
        {"...", true},           {".a/b.", true},          {"a\x7f", true},           {std::string(512, 'p'), true},
        {"", false},             {std::string(513, 'p'), false},
        {"/a", false},           {"a/", false},            {"a//b", false},           {"./a", false},
        {"a/../b", false},       {"..", false},            {"a/.", false},            {"a:b", false},
        {"a\\b", false},         {"a\tb", false},          {std::string("a\0b", 3), false},
        {"a\x1f", false},        {"/", false},
    };
    for (const Case& c : cases) {
        const Checked result = validate_path(c.path);
        EXPECT_EQ(result.has_value(), c.safe) << c.path;
        if (!result) {
            EXPECT_EQ(result.error().text(), "chunk path must be a safe relative portable path");
        }
    }
}

// The rule read word for word: length, forbidden bytes, then the parts.
bool plainly_safe(std::string_view path) {
    if (path.empty() || path.size() > 512) return false;
    for (char c : path) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // taken for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == ':' || c == '\\') return false;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        // A part ends at the next slash or at the end of the string. After a trailing slash, start
        // equals the size, where substr still gives an empty part: "a/" is refused on its second
        // round, and "a//b" when start is 2.
        const std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// The path check takes eight bytes at a time; faults at every offset of a
// word and in a short last word must still be found, and nothing else.
TEST(ValidatePath, AgreesWithThePlainReadingAtEveryOffset) {
    // A plain array of chars has no closing zero, so sizeof is exactly 16 and the '\0' is one of
    // the entries. Dots and slashes are listed twice, which makes dot parts and empty parts turn
    // up more often.
    const char alphabet[] = {'a',  'b',    '.', '.',    '/',    '/',    ':',  '\\',
                             '\t', '\x1f', ' ', '\x7f', '\x80', '\xff', '\0', '9'};
    std::uint64_t state = 99;
    int unsafe = 0;
    for (int round = 0; round < 20'000; ++round) {
        // A linear congruential step, in which the unsigned product wraps by design. The fixed
        // start of 99 gives the same paths in every run. Values are taken from the high bits,
        // because the low bits of such a generator repeat after short periods.
        state = state * 6'364'136'223'846'793'005u + 1'442'695'040'888'963'407u;
        const std::size_t length = 1 + (state >> 33) % 40;
        std::string path(length, 'x');
        // Mostly plain bytes, with a few others dropped in at random places.
        for (std::size_t k = 0; k < length; ++k) {
            state = state * 6'364'136'223'846'793'005u + 1'442'695'040'888'963'407u;
            if ((state >> 60) < 3) path[k] = alphabet[(state >> 40) % sizeof alphabet];
        }
        const bool safe = validate_path(path).has_value();
        EXPECT_EQ(safe, plainly_safe(path)) << ::testing::PrintToString(path);
        unsafe += safe ? 0 : 1;
    }
    // Both answers are common in the sample.
    EXPECT_GT(unsafe, 2'000);
    EXPECT_LT(unsafe, 18'000);
    // These lengths lie at, just below and just above multiples of eight, so the bad byte meets
    // each offset of a full word and of a short last one, up to the limit of 512.
    for (std::size_t length : {1u, 7u, 8u, 9u, 16u, 511u, 512u}) {
        for (std::size_t at = 0; at < length; ++at) {
            for (const char c : {'\x1f', ':', '\\'}) {
                std::string path(length, 'p');
                path[at] = c;
                EXPECT_FALSE(validate_path(path).has_value()) << length << " " << at;
            }
        }
    }
}

TEST(PackChunk, TileKeyAcceptsOnlyTheCanonicalName) {
    struct Case {
        const char* path;
        std::optional<qm_core::TileKey> key;
    };
    // A key is read only from the one spelling its numbers have: no plus sign, leading zero, "-0"
    // or space, and both numbers within 32 signed bits. Two different names can therefore never
    // give the same tile.
    const Case cases[] = {
        {"tile_3_-7.bin", qm_core::TileKey{3, -7}},
        {"tile_0_0.bin", qm_core::TileKey{0, 0}},
        {"tile_-2147483648_2147483647.bin", qm_core::TileKey{INT32_MIN, INT32_MAX}},
        {"tile_03_7.bin", std::nullopt},
        {"tile_+3_7.bin", std::nullopt},
        {"tile_-0_7.bin", std::nullopt},
        {"tile_3_7_1.bin", std::nullopt},
        {"tile_3_07.bin", std::nullopt},
        {"tile_2147483648_0.bin", std::nullopt},
        {"tile__0.bin", std::nullopt},
        {"tile_0_.bin", std::nullopt},
        {"tile_00.bin", std::nullopt},
        {"tile_ 1_0.bin", std::nullopt},
        {"tile_1_0.bin2", std::nullopt},
        {"tile_.bin", std::nullopt},
        {"tile_bin", std::nullopt},
        {"tile_x_1.bin", std::nullopt},
        {"tiles_1_1.bin", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(testing::listed_chunk(c.path).tile_key("tile_", ".bin"), c.key) << c.path;
    // The prefix and suffix may not share bytes: "ab" is not "a" + ... + "b" with a middle.
    EXPECT_EQ(testing::listed_chunk("a1_2a").tile_key("a1_", "_2a"), std::nullopt);
    EXPECT_EQ((testing::listed_chunk("overview_5_6.bin").tile_key("overview_", ".bin")), (qm_core::TileKey{5, 6}));
}

Manifest with_paths(std::initializer_list<const char*> paths) {
    Manifest m;
    for (const char* p : paths) m.chunks.push_back(testing::listed_chunk(p));
    return m;
}

Bytes envelope_file(std::int32_t x, std::int32_t z, std::uint32_t width, std::uint32_t height) {
    return ByteWriter().header("QMEV", 1).i32(x).i32(z).u32(width).u32(height).take();
}

TEST(Envelope, WithoutAFileIsTheTilesBoundingBox) {
    // Tiles from 0 to 2 and from 0 to 5 give a width of 2 - 0 + 1 = 3 and a height of 6.
    // "tiles.bin" lacks the "tile_" prefix and doesn't count.
    const Manifest m = with_paths({"tile_0_0.bin", "sounds.bin", "tile_2_5.bin", "tiles.bin"});
    EXPECT_EQ(m.envelope(std::nullopt), (WorldEnvelope{0, 0, 3, 6}));
    const Manifest negative = with_paths({"tile_-4_9.bin", "tile_-7_-1.bin"});
    EXPECT_EQ(negative.envelope(std::nullopt), (WorldEnvelope{-7, -1, 4, 11}));
    // Not held to the file's 256-tile limit, only to what u32 can hold.
    const Manifest wide = with_paths({"tile_-1000_0.bin", "tile_1000_0.bin"});
    EXPECT_EQ(wide.envelope(std::nullopt), (WorldEnvelope{-1000, 0, 2001, 1}));
    // The width is 2,147,483,646 + 2,147,483,648 + 1 = 4,294,967,295, the largest u32. One tile
    // more needs 2^32 and is refused, where a wrapped sum would give 0.
    const Manifest widest = with_paths({"tile_-2147483648_0.bin", "tile_2147483646_0.bin"});
    EXPECT_EQ(widest.envelope(std::nullopt), (WorldEnvelope{INT32_MIN, 0, 0xffff'ffffu, 1}));
    const Manifest too_wide = with_paths({"tile_-2147483648_0.bin", "tile_2147483647_0.bin"});
    EXPECT_EQ(too_wide.envelope(std::nullopt).error().text(), "invalid world envelope");
    const Manifest too_high = with_paths({"tile_0_2147483647.bin", "tile_0_-2147483648.bin"});
    EXPECT_EQ(too_high.envelope(std::nullopt).error().text(), "invalid world envelope");
}

TEST(Envelope, FromTheListedFile) {
    const Manifest m = with_paths({"tile_1_1.bin", "envelope.bin", "tile_3_2.bin"});
    // The box in the file is returned as it stands, even when it is larger than the tiles need.
    // Its far edge is exclusive: 1 + 3 = 4 takes in the tile at x = 3, while 1 + 2 = 3 leaves it
    // out.
    EXPECT_EQ(m.envelope(envelope_file(0, -5, 10, 8)), (WorldEnvelope{0, -5, 10, 8}));
    EXPECT_EQ(m.envelope(envelope_file(1, 1, 3, 2)), (WorldEnvelope{1, 1, 3, 2}));
    EXPECT_EQ(m.envelope(envelope_file(1, 1, 2, 2)).error().text(), "a server tile lies outside the world envelope");
    EXPECT_EQ(m.envelope(envelope_file(1, 2, 3, 2)).error().text(), "a server tile lies outside the world envelope");
    EXPECT_EQ(m.envelope(envelope_file(2, 1, 3, 2)).error().text(), "a server tile lies outside the world envelope");

    const Manifest single = with_paths({"tile_1_1.bin", "envelope.bin"});
    EXPECT_EQ(single.envelope(envelope_file(0, 0, 1, 1)).error().text(),
              "a server tile lies outside the world envelope");
}

TEST(Envelope, FileChecksInTheFixedOrder) {
    const Manifest m = with_paths({"envelope.bin", "tile_0_0.bin"});
    const Bytes good = envelope_file(0, 0, 1, 1);
    // The far edge may equal 2^31, as the last tile is then INT32_MAX. Such a file passes the
    // range check and fails only because tile 0, 0 lies outside it; one step further, the range
    // check itself fails.
    constexpr std::int32_t kEdge = INT32_MAX - 255;  // x + 256 = 2^31
    const auto envelope = [&](const Bytes& bytes) { return m.envelope(bytes); };
    testing::expect_decoded(testing::header_cases(good, 1, kUnsupported), envelope);
    testing::expect_decoded(
        {
            {"23 bytes", testing::truncated(good), "truncated record"},
            {"25 bytes", testing::appended(good), "trailing bytes"},
            {"25 bytes and width 0", testing::appended(envelope_file(0, 0, 0, 1)), "trailing bytes"},
            {"width 0", envelope_file(0, 0, 0, 1), "invalid world envelope"},
            {"width 257", envelope_file(0, 0, 257, 1), "invalid world envelope"},
            {"height 0", envelope_file(0, 0, 1, 0), "invalid world envelope"},
            {"height 257", envelope_file(0, 0, 1, 257), "invalid world envelope"},
            {"width 256", envelope_file(0, 0, 256, 1), "ok"},
            {"x + width = 2^31", envelope_file(kEdge, 0, 256, 1), "a server tile lies outside the world envelope"},
            {"x + width above 2^31", envelope_file(kEdge + 1, 0, 256, 1), "invalid world envelope"},
            {"z + height above 2^31", envelope_file(0, INT32_MAX, 1, 2), "invalid world envelope"},
            {"width 0xffffffff", envelope_file(0, 0, 0xffff'ffff, 1), "invalid world envelope"},
        },
        envelope);
}

TEST(Envelope, FileAndManifestMustAgree) {
    const Manifest listed = with_paths({"tile_0_0.bin", "envelope.bin"});
    EXPECT_EQ(listed.envelope(std::nullopt).error().text(), "the envelope file and the manifest disagree");
    const Manifest unlisted = with_paths({"tile_0_0.bin", "a/envelope.bin"});
    EXPECT_EQ(unlisted.envelope(envelope_file(0, 0, 1, 1)).error().text(),
              "the envelope file and the manifest disagree");
}

TEST(Envelope, ChecksTheManifestAndTileNamesFirst) {
    EXPECT_EQ(with_paths({"tile_0_0.bin", "tile_x_1.bin"}).envelope(std::nullopt).error().text(),
              "noncanonical server tile chunk path");
    // The prefix alone makes a path count as a server tile, so a name that then fails to parse is
    // an error and isn't skipped like "tiles.bin".
    EXPECT_EQ(with_paths({"tile_"}).envelope(std::nullopt).error().text(), "noncanonical server tile chunk path");
    EXPECT_EQ(with_paths({"tile_0_0.bin", "envelope.bin", "tile_01_0.bin"}).envelope(envelope_file(0, 0, 1, 1))
                  .error()
                  .text(),
              "noncanonical server tile chunk path");
    EXPECT_EQ(with_paths({"tile_0_0.bin", "tile_0_0.bin"}).envelope(std::nullopt).error().text(),
              "duplicate manifest chunk path");
    EXPECT_EQ(with_paths({"tiles.bin", "tile.bin"}).envelope(std::nullopt).error().text(),
              "manifest has no server tiles");
    // A bad envelope file is not read before the tile names are known good.
    EXPECT_EQ(with_paths({"tile_a.bin", "envelope.bin"}).envelope(Bytes{}).error().text(),
              "noncanonical server tile chunk path");
}

TEST(Sha256, MatchesKnownDigests) {
    EXPECT_EQ(qm_core::hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string abc = "abc";
    EXPECT_EQ(qm_core::hex(sha256(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes plus the padding byte and the 8-byte length make 65, one more than a block of 64,
    // so the padding spills into a second block.
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(qm_core::hex(sha256(std::span(reinterpret_cast<const std::uint8_t*>(two_blocks.data()),
                                            two_blocks.size()))),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // 1,000,000 is 15,625 x 64, so the data ends on a block edge and the padding takes a block of
    // its own.
    const Bytes million(1'000'000, 'a');
    EXPECT_EQ(qm_core::hex(sha256(million)), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Writer, ManifestBytesDecodeToTheSameRecord) {
    const Bytes sounds = {1, 2, 3};
    Manifest m;
    m.stamp.bytes.fill(0x5a);
    // pack_chunk() fills in size and digest from the bytes it is given. envelope.bin must be in
    // the list, or the envelope() call below would report that file and manifest disagree.
    m.chunks = {testing::pack_chunk(testing::server_tile_path(-3, 4), Bytes(100, 9)),
                testing::pack_chunk("sounds.bin", sounds), testing::listed_chunk("envelope.bin")};
    EXPECT_EQ(m.chunks[1].size, 3u);
    EXPECT_EQ(m.chunks[1].sha256, sha256(sounds));
    EXPECT_EQ(m.chunks[0].path, "tile_-3_4.bin");
    const auto decoded = Manifest::decode(testing::manifest_bytes(m));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->stamp, m.stamp);
    EXPECT_EQ(decoded->chunks, m.chunks);
    EXPECT_EQ(decoded->envelope(testing::envelope_bytes({-3, 4, 1, 1})), (WorldEnvelope{-3, 4, 1, 1}));
    EXPECT_EQ(testing::envelope_bytes({-3, 4, 1, 1}), envelope_file(-3, 4, 1, 1));
}

}  // namespace
}  // namespace qm_formats::manifest
