/*
 * Checks how Library reads its binary file and which records it refuses. Small builders write
 * files byte by byte: page() feeds palette(), and texture() and tuft() append to the sections
 * behind it, in the fixed order of palette, terrain layers, tufts, textures. The tests decode
 * these bytes and compare the fields or the text of the first error. Faults met while reading are
 * kept apart from the rules of validate(), which are also tried on records edited in memory. The
 * last test sends a sample through the writer and back.
 */
#include "qm_formats/library.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "decode_cases.hpp"
#include "element_reads.hpp"
#include "qm_formats/testing/bytes.hpp"
#include "qm_formats/testing/foliage.hpp"
#include "qm_formats/testing/library.hpp"

namespace qm_formats::library {
namespace {

using testing::ByteWriter;
using testing::Bytes;
using testing::text_of;

constexpr std::size_t kSeasonBytes = 768;

// A count byte, then that many seasons of 256 x 3 = 768 bytes, so four seasons take 3,073 bytes.
// No count is refused here, which lets the cases below ask for 0 or 2 seasons.
ByteWriter& page(ByteWriter& w, std::uint8_t seasons, std::uint8_t fill = 0) {
    w.u8(seasons);
    for (std::size_t i = 0; i < seasons * kSeasonBytes; ++i) w.u8(fill);
    return w;
}

// Laid out by hand from the byte table: the four pages with the season
// counts given, then the sections that follow them.
ByteWriter palette(std::array<std::uint8_t, 4> seasons = {4, 4, 1, 1}) {
    ByteWriter w;
    w.header("QMLB", 1);
    for (std::size_t p = 0; p < 4; ++p) page(w, seasons[p], static_cast<std::uint8_t>(p + 1));
    return w;
}

// Where the terrain layer count lies in a file of the usual pages.
constexpr std::size_t kLayerCountAt = 8 + 2 * (1 + 4 * kSeasonBytes) + 2 * (1 + kSeasonBytes);

// The head is eight bytes: two sides, one byte shared by page and flag, three zeros. Texels follow
// at one byte each, so 16 x 16 takes 264 bytes. In a terrain layer the caller must write the u16
// value first.
ByteWriter& texture(ByteWriter& w, std::uint16_t width, std::uint16_t height, std::uint8_t page_and_flag) {
    return w.u16(width).u16(height).u8(page_and_flag).zeros(3).zeros(std::size_t{width} * height);
}

// Three floats per point are followed by two arrays of one byte per point, so n points take 4 +
// 14n bytes, 46 for n = 3. The same coordinate goes into x, y and z.
ByteWriter& tuft(ByteWriter& w, std::uint32_t points, float coordinate = 1) {
    w.u32(points);
    for (std::uint32_t i = 0; i < 3 * points; ++i) w.f32(coordinate);
    return w.zeros(2 * points);
}

Bytes minimal_file() { return palette().u32(0).u32(0).u32(0).take(); }

TEST(Library, DecodesTheMinimalFile) {
    const Bytes bytes = minimal_file();
    // kLayerCountAt is 8 + 2 x 3,073 + 2 x 769 = 7,692, and three empty counts bring the file to
    // 7,704 bytes. The patched cases below write at this offset and rely on it.
    ASSERT_EQ(bytes.size(), kLayerCountAt + 12);
    const auto lib = Library::decode(bytes);
    ASSERT_TRUE(lib.has_value()) << lib.error();
    ASSERT_EQ(lib->palette.size(), 4u);
    EXPECT_EQ(lib->palette[0].seasons.size(), 4u);
    EXPECT_EQ(lib->palette[3].seasons.size(), 1u);
    // This is the last colour of page 1, and the next byte is page 2's season count, so reading
    // one byte too far fails here. The extra parentheses keep the commas inside the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(lib->palette[1].seasons[3][255], (Colour{2, 2, 2}));
    EXPECT_EQ(lib->palette[3].seasons[0][0], (Colour{4, 4, 4}));
    EXPECT_TRUE(lib->terrain_layers.empty());
    EXPECT_TRUE(lib->tufts.empty());
    EXPECT_TRUE(lib->textures.empty());
}

TEST(Library, ReadsLayersTuftsAndTextures) {
    ByteWriter w = palette();
    w.u32(2).u16(7);
    texture(w, 16, 16, 0x10).u16(8);
    texture(w, 32, 16, 0x00);
    w.u32(2);
    tuft(w, 3, 0.5f);
    tuft(w, 48);
    w.u32(1);
    texture(w, 16, 64, 0x03);
    const auto lib = Library::decode(w.take());
    ASSERT_TRUE(lib.has_value()) << lib.error();
    ASSERT_EQ(lib->terrain_layers.size(), 2u);
    EXPECT_EQ(lib->terrain_layers[0].value, 7);
    EXPECT_EQ(lib->terrain_layers[0].texture.flag, 1);
    EXPECT_EQ(lib->terrain_layers[1].texture.width, 32);
    ASSERT_EQ(lib->tufts.size(), 2u);
    EXPECT_EQ(lib->tufts[0].points, (std::vector<Vec3>(3, {0.5f, 0.5f, 0.5f})));
    EXPECT_EQ(lib->tufts[1].second.size(), 48u);
    ASSERT_EQ(lib->textures.size(), 1u);
    EXPECT_EQ(lib->textures[0].palette_page, 3);
}

TEST(Library, DecodeChecksInFileOrder) {
    const Bytes good = minimal_file();
    const auto with_layers = [](std::uint32_t count, std::uint8_t page_and_flag, std::uint16_t height = 16) {
        ByteWriter w = palette();
        w.u32(count);
        for (std::uint32_t i = 0; i < count; ++i) texture(w.u16(0), 16, height, page_and_flag);
        return w.u32(0).u32(0).take();
    };
    const auto with_tufts = [](std::uint32_t count, std::uint32_t points) {
        ByteWriter w = palette();
        w.u32(0).u32(count);
        for (std::uint32_t i = 0; i < count; ++i) tuft(w, points);
        return w.u32(0).take();
    };
    // The 512 zero bytes are room for 64 texture heads and no texels. With one byte fewer, 511
    // can't hold 64 heads of eight, so the count is refused before the zero sides of a texture are
    // looked at.
    const auto with_texture_count = [](std::uint32_t count) {
        ByteWriter w = palette();
        w.u32(0).u32(0).u32(count);
        return w.zeros(8 * 64).take();
    };
    // Cutting at 7,692 - 769 = 6,923 ends the file just before page 3's count byte. In the tuft
    // patch, offset +8 is the point count, behind the layer and tuft counts: 4 points need 4 x 14
    // = 56 bytes, but only 42 + 4 = 46 are left.
    const auto cases = testing::header_cases(good, 1, "unsupported format or version") +
                       std::vector<testing::DecodeCase>{
        {"header alone", ByteWriter().header("QMLB", 1).take(), "truncated record"},
        {"a page of two seasons", palette({4, 4, 2, 1}).u32(0).u32(0).u32(0).take(),
         "palette page needs one or four seasons"},
        {"a page of no seasons", palette({0, 4, 1, 1}).u32(0).u32(0).u32(0).take(),
         "palette page needs one or four seasons"},
        {"a season cut short", Bytes(good.begin(), good.begin() + 8 + 1 + 700), "truncated record"},
        {"page 3 count missing", Bytes(good.begin(), good.begin() + kLayerCountAt - 1 - kSeasonBytes),
         "truncated record"},
        {"256 layers", testing::patched_u32(good, kLayerCountAt, 256), "invalid section length"},
        {"layers beyond the bytes left", testing::patched_u32(good, kLayerCountAt, 2), "invalid section length"},
        {"a layer of 16 x 24", with_layers(1, 0, 24), "texture sides must be powers of two from 16 to 512"},
        {"three tuft levels", with_tufts(3, 3), "invalid section length"},
        {"a tuft of 49 points", with_tufts(1, 49), "invalid section length"},
        {"tuft points beyond the bytes left", testing::patched_u32(with_tufts(1, 3), kLayerCountAt + 8, 4),
         "invalid section length"},
        {"65 textures", with_texture_count(65), "invalid section length"},
        {"64 textures beyond the bytes left", testing::truncated(with_texture_count(64)), "invalid section length"},
        {"a texture of 16 x 24", [] {
             ByteWriter w = palette();
             w.u32(0).u32(0).u32(1);
             return texture(w, 16, 24, 0).take();
         }(),
         "texture sides must be powers of two from 16 to 512"},
        {"cut by one", testing::truncated(good), "truncated record"},
        {"one extra byte", testing::appended(good), "trailing bytes"},
    };
    testing::expect_decoded(cases, Library::decode);
}

// These files are complete to the last byte, so reading succeeds and a refusal comes from the
// rules on the values. Page 2 with four seasons can be read, for instance, and a tuft of 4 points
// is under the limit of 48, yet neither is valid.
TEST(Library, ValidationFollowsDecoding) {
    const std::string_view shape = "ground and plants pages need four seasons, the others one, of 256 colours";
    const auto with_layer = [](std::uint8_t page_and_flag) {
        ByteWriter w = palette();
        w.u32(1).u16(0);
        return texture(w, 16, 16, page_and_flag).u32(0).u32(0).take();
    };
    const auto with_tufts = [](std::initializer_list<std::uint32_t> points, float coordinate = 1) {
        ByteWriter w = palette();
        w.u32(0).u32(static_cast<std::uint32_t>(points.size()));
        for (std::uint32_t n : points) tuft(w, n, coordinate);
        return w.u32(0).take();
    };
    const std::vector<testing::DecodeCase> cases = {
        {"page 2 of four seasons", palette({4, 4, 4, 1}).u32(0).u32(0).u32(0).take(), shape},
        {"page 0 of one season", palette({1, 4, 1, 1}).u32(0).u32(0).u32(0).take(), shape},
        {"a layer on page 1", with_layer(0x01), "terrain layers are painted on the ground page"},
        {"a layer on page 0, smooth", with_layer(0x10), "ok"},
        {"a tuft of 4 points", with_tufts({4}), "invalid grass tuft"},
        {"a tuft of no points", with_tufts({0}), "invalid grass tuft"},
        {"two tufts of 3 and 48", with_tufts({3, 48}), "ok"},
        {"a tuft with NaN", with_tufts({3}, std::numeric_limits<float>::quiet_NaN()), "invalid grass tuft"},
    };
    testing::expect_decoded(cases, Library::decode);
}

TEST(Library, ValidateChecksRecordsBuiltInCode) {
    const auto with = [](auto edit) {
        Library lib = testing::minimal_library();
        edit(lib);
        return text_of(lib.validate());
    };
    const std::string_view shape = "ground and plants pages need four seasons, the others one, of 256 colours";
    EXPECT_EQ(with([](Library&) {}), "ok");
    EXPECT_EQ(with([](Library& l) { l.palette.push_back(testing::palette_page(1)); }), "palette needs four pages");
    EXPECT_EQ(with([](Library& l) { l.palette.pop_back(); }), "palette needs four pages");
    // Leaves 255 colours in one season. A file can't express this, since it stores a season count
    // but no colour count.
    EXPECT_EQ(with([](Library& l) { l.palette[1].seasons[2].pop_back(); }), shape);
    EXPECT_EQ(with([](Library& l) { l.terrain_layers.resize(256); }), "too many terrain layers");
    EXPECT_EQ(with([](Library& l) { l.terrain_layers.resize(255); }), "ok");
    EXPECT_EQ(with([](Library& l) {
                  l.terrain_layers.resize(1);
                  l.terrain_layers[0].texture.texels.pop_back();
              }),
              "texture size does not match its texels");
    EXPECT_EQ(with([](Library& l) { l.tufts.resize(3, Tuft{std::vector<Vec3>(3), Bytes(3), Bytes(3)}); }),
              "at most two tuft levels");
    // Both byte arrays need one byte per point; here three points meet only two bytes in the last
    // array.
    EXPECT_EQ(with([](Library& l) { l.tufts = {Tuft{std::vector<Vec3>(3), Bytes(3), Bytes(2)}}; }),
              "invalid grass tuft");
    EXPECT_EQ(with([](Library& l) { l.textures = {testing::indexed_texture(16, 16, 3)}; }), "ok");
    EXPECT_EQ(with([](Library& l) { l.textures = {testing::indexed_texture(16, 16, 4)}; }),
              "texture names an unknown palette page");
}

TEST(Library, WriterRoundTripsEveryField) {
    const Library lib = testing::sample_library();
    // With the sample known to be valid, a failure further down points at the writer or the
    // reader, not at the data.
    ASSERT_EQ(text_of(lib.validate()), "ok");
    const auto decoded = Library::decode(testing::library_bytes(lib));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, lib);
}

}  // namespace
}  // namespace qm_formats::library
