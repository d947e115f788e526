/*
 * Builds binary files for three records (a tile's grids, a continent's grids and a planet) byte by
 * byte, decodes them and compares the fields or the error text. The hand-written builders fix the
 * layout without the library's own writer, so an offset that moved in both reader and writer would
 * still fail here. Tables of damaged files then pin which error wins when a file has more than one
 * fault: decoding reads the structure, refuses trailing bytes and only then validates values.
 * Separate tests edit records in memory to call validate alone, and the last test sends records
 * through the writer helpers and back.
 */
#include "qm_formats/overview.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "decode_cases.hpp"
#include "qm_formats/testing/bytes.hpp"
#include "qm_formats/testing/overview.hpp"

namespace qm_formats::overview {
namespace {

using testing::ByteWriter;
using testing::Bytes;
using testing::text_of;

// NaN and infinity are tried separately because a range comparison treats them differently: NaN
// fails every ordered comparison, so a check written as "reject if too large" would let it
// through.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();


// Every grid sample k of the hand-built files holds k (the third grid k, k+1, k+2).
void samples(ByteWriter& w, std::size_t n) {
    // The grids lie one after another, not interleaved by sample, hence three loops. One sample
    // costs 4 + 4 + 12 = 20 bytes over the three of them, the factor used in the size checks
    // below.
    for (std::size_t k = 0; k < n; ++k) w.f32(static_cast<float>(k));
    for (std::size_t k = 0; k < n; ++k) w.f32(-static_cast<float>(k));
    for (std::size_t k = 0; k < n; ++k) w.f32(static_cast<float>(k)).f32(static_cast<float>(k + 1)).f32(static_cast<float>(k + 2));
}

// The whole file is 25,124 bytes: 16 of header and tile position, 1,089 * 20 of grids, 256 * 12 of
// table and 256 single bytes. The tests patch it at fixed offsets, so a change to the order of
// writes here must be carried over to them.
Bytes tile_overview_file() {
    ByteWriter w;
    w.header("QMTO", 1).i32(-6).i32(40);
    samples(w, 1'089);
    for (int k = 0; k < 256; ++k) w.f32(0.5f).f32(0.25f).f32(static_cast<float>(k));
    // The bytes run down from 255 to 0 while the table's third component runs up, so a reader that
    // started one byte off would give wrong values at both ends.
    for (int k = 0; k < 256; ++k) w.u8(static_cast<std::uint8_t>(255 - k));
    return w.take();
}

TEST(TileOverview, ReadsEveryGridAtItsOffset) {
    const Bytes bytes = tile_overview_file();
    ASSERT_EQ(bytes.size(), kTileOverviewBytes);
    const auto o = TileOverview::decode(bytes);
    ASSERT_TRUE(o.has_value()) << o.error();
    EXPECT_EQ(o->tile_x, -6);
    EXPECT_EQ(o->tile_z, 40);
    // Index 1,088 is the last sample. Checking the end of a grid as well as its start shows that
    // the reader took the right count and stride, since each later grid would otherwise shift.
    EXPECT_EQ(o->first[1'088], 1'088.0f);
    EXPECT_EQ(o->second[7], -7.0f);
    EXPECT_EQ(o->third[1'088], (Vec3{1'088, 1'089, 1'090}));
    EXPECT_EQ(o->table[255], (Vec3{0.5f, 0.25f, 255}));
    EXPECT_EQ(o->bytes[0], 255);
    EXPECT_EQ(o->bytes[255], 0);
    // Each grid starts at its offset in the byte table.
    EXPECT_EQ(TileOverview::decode(testing::patched_f32(bytes, 16, 3.0f))->first[0], 3.0f);
    // The offsets follow from the grid sizes: 16 + 1,089 * 4 = 4,372, then + 4,356 = 8,728, then +
    // 1,089 * 12 = 21,796, then + 256 * 12 = 24,868. Patching the first element with 3 changes it
    // from 0, -0, 0, 0.5 or 255, so a hit in the wrong grid is noticed.
    EXPECT_EQ(TileOverview::decode(testing::patched_f32(bytes, 4'372, 3.0f))->second[0], 3.0f);
    EXPECT_EQ(TileOverview::decode(testing::patched_f32(bytes, 8'728, 3.0f))->third[0][0], 3.0f);
    EXPECT_EQ(TileOverview::decode(testing::patched_f32(bytes, 21'796, 3.0f))->table[0][0], 3.0f);
    EXPECT_EQ(TileOverview::decode(testing::patched_u8(bytes, 24'868, 3))->bytes[0], 3);
}

TEST(TileOverview, ChecksInTheFixedOrder) {
    const Bytes good = tile_overview_file();
    testing::expect_decoded(testing::header_cases(good, 1, kUnsupported), &TileOverview::decode);
    // The rows fix two things: which values are refused and which error comes first. The first
    // grid must be finite; the second refuses NaN and +infinity but accepts -infinity; the third
    // is not checked for NaN. The last row has both a NaN and an extra byte and must report the
    // extra byte, so the length is settled before any value is judged.
    testing::expect_decoded(
        {
            {"header alone", ByteWriter().header("QMTO", 1).take(), "truncated record"},
            {"25,123 bytes", testing::truncated(good), "truncated record"},
            {"25,125 bytes", testing::appended(good), "trailing bytes"},
            {"first sample infinite", testing::patched_f32(good, 16 + 4 * 5, kInf), "invalid tile overview"},
            {"first sample NaN", testing::patched_f32(good, 16, kNaN), "invalid tile overview"},
            {"second sample +infinity", testing::patched_f32(good, 4'372 + 4 * 1'088, kInf), "invalid tile overview"},
            {"second sample NaN", testing::patched_f32(good, 4'372, kNaN), "invalid tile overview"},
            {"second sample -infinity", testing::patched_f32(good, 4'372, -kInf), "ok"},
            {"third sample NaN", testing::patched_f32(good, 8'728, kNaN), "ok"},
            {"trailing before validation", testing::appended(testing::patched_f32(good, 16, kNaN)), "trailing bytes"},
        },
        &TileOverview::decode);
}

TEST(TileOverview, ValidateChecksEveryLength) {
    // Each call edits a fresh valid record, so the expected error comes from that edit alone. The
    // unedited case proves the starting record passes; without it a broken starting record would
    // make the failing rows meaningless.
    auto with = [](auto edit) {
        TileOverview o = testing::flat_tile_overview(1, 2);
        edit(o);
        return text_of(o.validate());
    };
    EXPECT_EQ(with([](TileOverview&) {}), "ok");
    // Lengths are tried both one short and one long, because they must match exactly. A decoded
    // file of the right size cannot have a wrong length, so only a record built in memory reaches
    // these checks.
    EXPECT_EQ(with([](TileOverview& o) { o.first.pop_back(); }), "invalid tile overview");
    EXPECT_EQ(with([](TileOverview& o) { o.second.push_back(0); }), "invalid tile overview");
    EXPECT_EQ(with([](TileOverview& o) { o.third.pop_back(); }), "invalid tile overview");
    EXPECT_EQ(with([](TileOverview& o) { o.table.pop_back(); }), "invalid tile overview");
    EXPECT_EQ(with([](TileOverview& o) { o.bytes.push_back(0); }), "invalid tile overview");
}

// The sample count n is passed separately and not derived from the range, so that a case can hold
// a range that disagrees with its grids. The fixed part is 28 bytes: 8 of header, 2 of continent,
// 2 reserved and 16 of range.
Bytes continent_overview_file(std::int32_t x0, std::int32_t z0, std::int32_t x1, std::int32_t z1, std::size_t n) {
    ByteWriter w;
    w.header("QMCO", 1).u16(7).zeros(2).i32(x0).i32(z0).i32(x1).i32(z1);
    samples(w, n);
    return w.take();
}

// Both ends of the range are inclusive, so x0 = x1 is one tile. A tile adds 8 steps and the last
// edge adds one more sample: (1 * 8 + 1) squared is 81, which at 20 bytes a sample gives 28 +
// 1,620 = 1,648 bytes.
TEST(ContinentOverview, SingleTileRangeHoldsNineByNineSamples) {
    const Bytes bytes = continent_overview_file(3, -2, 3, -2, 81);
    ASSERT_EQ(bytes.size(), 28u + 81 * 20);
    const auto o = ContinentOverview::decode(bytes);
    ASSERT_TRUE(o.has_value()) << o.error();
    EXPECT_EQ(o->continent, 7);
    EXPECT_EQ(o->x0, 3);
    EXPECT_EQ(o->z1, -2);
    EXPECT_EQ(o->sample_count(), 81u);
    EXPECT_EQ(o->first[80], 80.0f);
    EXPECT_EQ(o->second[80], -80.0f);
    EXPECT_EQ(o->third[80], (Vec3{80, 81, 82}));

    // x0 = x1 gives 9 samples along x; two tiles along z give 17.
    const auto strip = ContinentOverview::decode(continent_overview_file(0, 0, 0, 1, 9 * 17));
    ASSERT_TRUE(strip.has_value()) << strip.error();
    EXPECT_EQ(strip->first.size(), 153u);
}

TEST(ContinentOverview, ChecksInTheFixedOrder) {
    const Bytes good = continent_overview_file(0, 0, 0, 0, 81);
    testing::expect_decoded(testing::header_cases(good, 1, kUnsupported), &ContinentOverview::decode);
    // The order pinned here is reserved bytes, range, grid bytes, trailing bytes, then sample
    // values. The range must be judged before the grids because their length is computed from it.
    // That is why the bad ranges carry just 81 samples and still report the range, and why a file
    // of 28 bytes with a good range reports truncation. The two extreme ranges need a difference
    // wider than 32 bits: INT32_MIN - INT32_MAX would wrap to 1 and look like a valid range of two
    // tiles.
    testing::expect_decoded(
        {
            {"11 bytes", Bytes(good.begin(), good.begin() + 11), "truncated record"},
            {"reserved 10..11", testing::patched_u8(good, 11, 1), "nonzero reserved bytes"},
            {"reserved before a short range", Bytes{'Q', 'M', 'C', 'O', 1, 0, 0, 0, 7, 0, 1, 0, 0}, "nonzero reserved bytes"},
            {"27 bytes", Bytes(good.begin(), good.begin() + 27), "truncated record"},
            {"x0 = 5, x1 = 4", continent_overview_file(5, 0, 4, 0, 81), "invalid continent tile range"},
            {"z1 - z0 = 256", continent_overview_file(0, 0, 0, 256, 81), "invalid continent tile range"},
            {"a range that wraps in 32 bits", continent_overview_file(INT32_MIN, 0, INT32_MAX, 0, 81), "invalid continent tile range"},
            {"reversed extremes", continent_overview_file(INT32_MAX, 0, INT32_MIN, 0, 81), "invalid continent tile range"},
            {"range before the grids", Bytes(good.begin(), good.begin() + 28), "truncated record"},
            {"grids cut", testing::truncated(good), "truncated record"},
            {"grids for a wider range", continent_overview_file(0, 0, 1, 0, 81), "truncated record"},
            {"one extra byte", testing::appended(good), "trailing bytes"},
            {"first sample infinite", testing::patched_f32(good, 28, -kInf), "invalid continent overview"},
            {"second sample +infinity", testing::patched_f32(good, 28 + 4 * 81, kInf), "invalid continent overview"},
            {"second sample NaN", testing::patched_f32(good, 28 + 4 * 81 + 4 * 80, kNaN), "invalid continent overview"},
            {"second sample -infinity", testing::patched_f32(good, 28 + 4 * 81, -kInf), "ok"},
        },
        &ContinentOverview::decode);

    // The widest range accepted: 245 - (-10) = 255, so 256 tiles and 256 * 8 + 1 = 2,049 samples
    // along x, by 9 along z. Together with the refused difference of 256 above, it pins the limit
    // from both sides.
    const Bytes widest = continent_overview_file(-10, 0, 245, 0, 2'049 * 9);
    EXPECT_EQ(text_of(ContinentOverview::decode(widest)), "ok");
}

TEST(ContinentOverview, ValidateChecksRangeThenSamples) {
    auto with = [](auto edit) {
        ContinentOverview o = testing::flat_continent_overview(1, 0, 0, 2, 1);
        edit(o);
        return text_of(o.validate());
    };
    EXPECT_EQ(with([](ContinentOverview&) {}), "ok");
    // This edit breaks the range and empties a grid at once; the range error must win, because the
    // expected sample count has no meaning until the range is valid.
    EXPECT_EQ(with([](ContinentOverview& o) { o.x1 = -1, o.first.clear(); }), "invalid continent tile range");
    // The new range is still valid but needs more samples than the grids hold, so the error is
    // that of the record and not of the range.
    EXPECT_EQ(with([](ContinentOverview& o) { o.z1 = 3; }), "invalid continent overview");
    EXPECT_EQ(with([](ContinentOverview& o) { o.third.pop_back(); }), "invalid continent overview");
    EXPECT_EQ(with([](ContinentOverview& o) { o.first[3] = kNaN; }), "invalid continent overview");
}

// Planet: header, radius, place count, places (continent, 6 reserved, three
// f64), width, height, then the u16, triple and flag rasters.
ByteWriter& f64(ByteWriter& w, double v) { return w.u64(std::bit_cast<std::uint64_t>(v)); }

// Writes the first 20 bytes: 8 of header, 8 of radius and 4 of place count. The count is only a
// number here; the caller must add that many places itself, or leave them out on purpose to test a
// count the bytes cannot satisfy.
ByteWriter planet_head(double radius, std::uint32_t places) {
    ByteWriter w;
    w.header("QMPL", 1);
    f64(w, radius).u32(places);
    return w;
}

// A place takes 2 + 6 + 3 * 8 = 32 bytes. The nested calls run from the inside out, so latitude is
// written first and heading last.
ByteWriter& place(ByteWriter& w, std::uint16_t continent, double latitude, double longitude, double heading = 0.5) {
    w.u16(continent).zeros(6);
    return f64(f64(f64(w, latitude), longitude), heading);
}

// One sample costs 2 + 12 + 1 = 15 bytes over the three rasters. The flag goes into the first
// sample only and the rest get 0, which is enough to try a bad flag. With a height of 0 nothing
// follows the two sizes, so the bytes are complete and only validation can refuse the file.
ByteWriter& rasters(ByteWriter& w, std::uint16_t width, std::uint16_t height, std::uint8_t flag = 1) {
    w.u16(width).u16(height);
    const std::size_t n = std::size_t{width} * height;
    for (std::size_t k = 0; k < n; ++k) w.u16(static_cast<std::uint16_t>(100 + k));
    for (std::size_t k = 0; k < n; ++k) w.f32(1).f32(2).f32(static_cast<float>(k));
    for (std::size_t k = 0; k < n; ++k) w.u8(k == 0 ? flag : 0);
    return w;
}

Bytes two_places() {
    ByteWriter w = planet_head(6'371'000, 2);
    // Latitude 90 and longitude -180 sit exactly on the limits, so this file also shows that both
    // ends are inclusive.
    place(w, 4, 90.0, -180.0, -1.25);
    place(w, 9, -12.5, 33.0);
    return rasters(w, 3, 2).take();
}

TEST(Planet, MinimalFileHasTwoByOneSamples) {
    ByteWriter w = planet_head(1'000, 0);
    const Bytes bytes = rasters(w, 2, 1, 0).take();
    ASSERT_EQ(bytes.size(), 24u + 2 * 15);
    const auto p = Planet::decode(bytes);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->radius, 1'000.0);
    EXPECT_TRUE(p->places.empty());
    EXPECT_EQ(p->width, 2);
    EXPECT_EQ(p->height, 1);
    EXPECT_EQ(p->values, (std::vector<std::uint16_t>{100, 101}));
    EXPECT_EQ(p->flags, (std::vector<std::uint8_t>{0, 0}));
}

TEST(Planet, ReadsPlacesAndRasters) {
    const auto p = Planet::decode(two_places());
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->radius, 6'371'000.0);
    ASSERT_EQ(p->places.size(), 2u);
    EXPECT_EQ(p->places[0], (ContinentPlace{4, 90.0, -180.0, -1.25}));
    EXPECT_EQ(p->places[1], (ContinentPlace{9, -12.5, 33.0, 0.5}));
    EXPECT_EQ(p->width, 3);
    EXPECT_EQ(p->height, 2);
    EXPECT_EQ(p->values[5], 105);
    EXPECT_EQ(p->triples[5], (Vec3{1, 2, 5}));
    EXPECT_EQ(p->flags, (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0}));
}

TEST(Planet, ChecksInTheFixedOrder) {
    const Bytes good = two_places();
    constexpr std::size_t kPlacesAt = 20;
    // The size pair follows two places of 32 bytes, so it starts at 20 + 64 = 84. This holds only
    // for files with two places, such as `good`.
    constexpr std::size_t kSizeAt = kPlacesAt + 64;
    auto planet = [](double radius, std::uint16_t width, std::uint16_t height, std::uint8_t flag = 0) {
        ByteWriter w = planet_head(radius, 0);
        return rasters(w, width, height, flag).take();
    };
    // The first place is a fixed valid one with code 1, and the arguments shape the second.
    // Passing 1 as `second_code` therefore makes a repeat, and a bad value also shows that places
    // after the first are checked.
    auto with_place = [](double latitude, double longitude, double heading, std::uint16_t second_code = 2) {
        ByteWriter w = planet_head(5'000, 2);
        place(w, 1, 0, 0);
        place(w, second_code, latitude, longitude, heading);
        return rasters(w, 2, 1).take();
    };
    constexpr double kNaN64 = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf64 = std::numeric_limits<double>::infinity();
    testing::expect_decoded(testing::header_cases(good, 1, kUnsupported), &Planet::decode);
    // Two declared places need 64 bytes, so 63 give a section length error and not a truncated
    // record: the count is compared with the bytes left before any place is read. The planet(1, 1,
    // 1) row has a bad radius and a bad width, yet its extra byte is reported first. Limits are
    // tried on both sides, such as radius 999 and 1,000 or width 2,048 and 2,049.
    testing::expect_decoded(
        {
            {"15 bytes", Bytes(good.begin(), good.begin() + 15), "truncated record"},
            {"19 bytes", Bytes(good.begin(), good.begin() + 19), "truncated record"},
            {"65 places", testing::patched_u32(good, 16, 65), "invalid section length"},
            {"places beyond the bytes", testing::appended(planet_head(5'000, 2).take(), 63), "invalid section length"},
            {"place reserved", testing::patched_u8(good, kPlacesAt + 2, 1), "nonzero reserved bytes"},
            {"place reserved, last byte", testing::patched_u8(good, kPlacesAt + 32 + 7, 1), "nonzero reserved bytes"},
            {"size missing", Bytes(good.begin(), good.begin() + kSizeAt + 3), "truncated record"},
            {"rasters cut", testing::truncated(good), "truncated record"},
            {"a wider raster than the bytes", testing::patched_u16(good, kSizeAt, 4), "truncated record"},
            {"one extra byte", testing::appended(good), "trailing bytes"},
            {"trailing before validation", testing::appended(planet(1, 1, 1)), "trailing bytes"},
            {"radius 999", planet(999, 2, 1), "invalid planet file"},
            {"radius NaN", planet(kNaN64, 2, 1), "invalid planet file"},
            {"radius infinite", planet(kInf64, 2, 1), "invalid planet file"},
            {"width 1", planet(1'000, 1, 1), "invalid planet file"},
            {"width 2, height 1", planet(1'000, 2, 1), "ok"},
            {"height 0", planet(1'000, 2, 0), "invalid planet file"},
            {"width 2,049", planet(1'000, 2'049, 1), "invalid planet file"},
            {"width 2,048", planet(1'000, 2'048, 1), "ok"},
            {"height 2,049", planet(1'000, 2, 2'049), "invalid planet file"},
            {"flag 2", planet(1'000, 2, 1, 2), "invalid planet file"},
            {"flag 1", planet(1'000, 2, 1, 1), "ok"},
            {"latitude 90.5", with_place(90.5, 0, 0), "invalid continent place"},
            {"latitude -90", with_place(-90, 0, 0), "ok"},
            {"latitude NaN", with_place(kNaN64, 0, 0), "invalid continent place"},
            {"longitude 180", with_place(0, 180, 0), "ok"},
            {"longitude -180.001", with_place(0, -180.001, 0), "invalid continent place"},
            {"heading infinite", with_place(0, 0, -kInf64), "invalid continent place"},
            {"heading NaN", with_place(0, 0, kNaN64), "invalid continent place"},
            {"repeated continent", with_place(0, 0, 0, 1), "invalid continent place"},
        },
        &Planet::decode);
}

TEST(Planet, ValidateChecksTheRecord) {
    auto with = [](auto edit) {
        Planet p = testing::small_planet();
        p.places = {{1, 10, 20, 0}, {2, -10, -20, 3}};
        edit(p);
        return text_of(p.validate());
    };
    EXPECT_EQ(with([](Planet&) {}), "ok");
    // The 63 added copies also repeat the code of the first place, but the count is judged before
    // the places, so the file's error is expected.
    EXPECT_EQ(with([](Planet& p) { p.places.resize(65, p.places[0]); }), "invalid planet file");
    EXPECT_EQ(with([](Planet& p) { p.values.pop_back(); }), "invalid planet file");
    EXPECT_EQ(with([](Planet& p) { p.triples.push_back({}); }), "invalid planet file");
    EXPECT_EQ(with([](Planet& p) { p.flags.pop_back(); }), "invalid planet file");
    // The file comes before its places.
    EXPECT_EQ(with([](Planet& p) { p.places[1].continent = 1, p.radius = 10; }), "invalid planet file");
    EXPECT_EQ(with([](Planet& p) { p.places[1].continent = 1; }), "invalid continent place");
}

TEST(Writer, OverviewBytesDecodeToTheSameRecords) {
    TileOverview tile = testing::flat_tile_overview(3, -4, 9.5f);
    // The values set here differ from the flat fill, so a writer or reader that mixed up positions
    // would break the comparison. -infinity is used and not NaN, since NaN does not equal itself
    // and the records could never compare equal.
    tile.second[5] = -kInf;
    tile.table[200] = {1, 2, 3};
    tile.bytes[17] = 200;
    const Bytes tile_bytes = testing::tile_overview_bytes(tile);
    EXPECT_EQ(tile_bytes.size(), kTileOverviewBytes);
    EXPECT_EQ(TileOverview::decode(tile_bytes), tile);

    ContinentOverview continent = testing::flat_continent_overview(5, -3, 2, 1, 4, 2.0f);
    continent.third[11] = {4, 5, 6};
    EXPECT_EQ(ContinentOverview::decode(testing::continent_overview_bytes(continent)), continent);

    Planet planet = testing::small_planet(5, 3);
    // The codes are out of ascending order on purpose: the round trip must keep the places in the
    // order given. Below, index 14 is the last of 5 * 3 samples and 65,535 the largest u16.
    planet.places = {{3, 45, 90, 1}, {1, 0, 0, 0}};
    planet.values[14] = 65'535;
    planet.flags[2] = 1;
    EXPECT_EQ(Planet::decode(testing::planet_bytes(planet)), planet);
}

}  // namespace
}  // namespace qm_formats::overview
