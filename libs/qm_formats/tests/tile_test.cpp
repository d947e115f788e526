/*
 * Checks how ServerTile::decode turns a tile file into heights, holes, optional water, prisms and
 * cylinders, and which error wins when a file has several faults. tile_head(), prism_record() and
 * cylinder_record() lay the bytes out by hand, and the offset constants let tests patch a single
 * field of a good file. Decoding runs front to back, with limits on counts checked before records
 * are read, then the check for trailing bytes, then validation. The rules of validation are tested
 * directly on records, on check_footprint and on CellMask, and the last test sends a full record
 * through the writer and back.
 */
#include "qm_formats/tile.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "decode_cases.hpp"
#include "qm_formats/testing/bytes.hpp"
#include "qm_formats/testing/tile.hpp"

namespace qm_formats::tile {
namespace {

using testing::ByteWriter;
using testing::Bytes;
using testing::text_of;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
// kSite marks a tree-site switch and kLog a tree-site log switch. Tests combine them with a site
// in the lower bits, as in kSite | 5.
constexpr std::uint64_t kSite = kTreeSiteSwitch;
constexpr std::uint64_t kLog = kTreeSiteSwitch | kLogSwitch;

// Offsets of the byte table.
constexpr std::size_t kHeightsAt = 20;
// The heights are 129 * 129 = 16,641 floats, so 20 + 66,564 = 66,584.
constexpr std::size_t kHolesAt = 66'584;
// The hole mask has one bit for each of 128 * 128 cells, which is 2,048 bytes.
constexpr std::size_t kAfterHoles = 68'632;
// Applies only to files with a water layer, which is a second cell mask and a second set of 16,641
// floats. In a dry file the prism count stands at kAfterHoles instead.
constexpr std::size_t kAfterWater = kAfterHoles + 2'048 + 66'564;

// Gives "ok" when the decode succeeds, so tests can compare good and bad files alike.
std::string_view error_of(const Bytes& bytes) { return text_of(ServerTile::decode(bytes)); }

// Header, position, flags, reserved, heights (sample k is k / 64 metres),
// hole mask and, with flags 1, the water layer; laid out by hand.
ByteWriter tile_head(std::uint16_t collision, std::uint8_t flags = 0) {
    ByteWriter w;
    // Four letters, two 16-bit versions and two 32-bit coordinates put the flags at offset 16;
    // three reserved bytes then bring the heights to offset 20. The collision version decides
    // whether a cylinder count has to follow the prisms.
    w.text("QMTL").u16(1).u16(collision).i32(-3).i32(12).u8(flags).zeros(3);
    // Dividing these small integers by 64 is exact in float, so heights can be compared with
    // EXPECT_EQ.
    for (std::size_t k = 0; k < kSampleCount; ++k) w.f32(static_cast<float>(k) / 64.0f);
    w.zeros(2'048);
    if (flags == 1) {
        w.zeros(2'048);
        for (std::size_t k = 0; k < kSampleCount; ++k) w.f32(-1.0f);
    }
    return w;
}

// A 128-byte prism record over the square (0,0)..(2,2), top at 5, as the
// table lays it out.
ByteWriter& prism_record(ByteWriter& w, std::uint64_t id, std::uint8_t kind = 0, std::uint64_t switch_id = 0,
                         std::uint64_t platform_id = 0) {
    // Offsets within the record: id 0, vertex count 8, kind 9, surface type 10, bottom 12, top
    // plane 16, switch 28, platform 36, vertices 44. Tests patch the kind at 9.
    w.u64(id).u8(4).u8(kind).u16(77).f32(1.0f).f32(0.0f).f32(0.0f).f32(5.0f).u64(switch_id).u64(platform_id);
    // The four vertices fill 32 bytes and the 32 zero bytes are the four unused slots, which have
    // to be zero to pass validation. The reserved part starts at 44 + 64 = 108.
    w.f32(0).f32(0).f32(2).f32(0).f32(2).f32(2).f32(0).f32(2).zeros(32);
    return w.zeros(20);
}

ByteWriter& cylinder_record(ByteWriter& w, std::uint64_t id, std::uint8_t kind = 0, std::uint8_t reserved = 0) {
    // 8 + 1 + 1 + 2 + 5 * 4 + 2 * 8 = 48 bytes, with the kind at offset 8 and the reserved byte at
    // 9. The two zeros at the end mean no switch and no platform.
    return w.u64(id).u8(kind).u8(reserved).u16(9).f32(10).f32(20).f32(0.5f).f32(-1).f32(3).u64(0).u64(0);
}

TEST(ServerTile, MinimalFileHasNoCollidersAndNoWater) {
    const Bytes bytes = tile_head(1).u32(0).take();
    // 68,632 bytes up to the end of the holes plus the 4-byte prism count.
    ASSERT_EQ(bytes.size(), 68'636u);
    const auto t = ServerTile::decode(bytes);
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_EQ(t->x, -3);
    EXPECT_EQ(t->z, 12);
    ASSERT_EQ(t->heights.size(), kSampleCount);
    EXPECT_EQ(t->heights[129], 129.0f / 64.0f);
    EXPECT_FALSE(t->water.has_value());
    EXPECT_TRUE(t->prisms.empty());
    EXPECT_TRUE(t->cylinders.empty());

    EXPECT_EQ(error_of(tile_head(2).u32(0).u32(0).take()), "ok");
    // Version 2 without its cylinder count is cut short.
    EXPECT_EQ(error_of(tile_head(2).u32(0).take()), "truncated record");
}

TEST(ServerTile, ReadsEveryFieldAtItsOffset) {
    ByteWriter w = tile_head(2, 1);
    w.u32(1);
    // Kind 2 is a climb surface. The switch passes validation on it because the tree-site bit is
    // clear, so the rule that asks for a solid prism does not apply.
    prism_record(w, 41, 2, kLogSwitch | 7, 9);
    w.u32(2);
    cylinder_record(w, 42);
    cylinder_record(w, 43, 1);
    Bytes bytes = w.take();
    // The bit index is 5 + 128 * 2 = 261, which is byte 32, bit 5.
    bytes[kHolesAt + (5 + 128 * 2) / 8] = 1 << (5 % 8);              // hole at cell (5, 2)
    // The bit index is 127 + 128 * 127 = 16,383, the last one: byte 2,047, bit 7.
    bytes[kAfterHoles + (127 + 128 * 127) / 8] = 0x80;                // water at cell (127, 127)
    // Sample 16,640 is the last water height. Reading it back shows that the layer starts at the
    // right offset and is read to its end.
    bytes = testing::patched_f32(bytes, kAfterHoles + 2'048 + 4 * 16'640, 2.5f);

    const auto t = ServerTile::decode(bytes);
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_TRUE(t->holes.get(5, 2));
    // The neighbours in both directions would show a mask read with its axes swapped or its bits
    // reversed.
    EXPECT_FALSE(t->holes.get(4, 2));
    EXPECT_FALSE(t->holes.get(5, 3));
    ASSERT_TRUE(t->water.has_value());
    EXPECT_TRUE(t->water->cells.get(127, 127));
    EXPECT_FALSE(t->water->cells.get(126, 127));
    EXPECT_EQ(t->water->heights[0], -1.0f);
    EXPECT_EQ(t->water->heights[16'640], 2.5f);

    ASSERT_EQ(t->prisms.size(), 1u);
    const Prism& p = t->prisms[0];
    EXPECT_EQ(p.id, 41u);
    EXPECT_EQ(p.vertex_count, 4);
    EXPECT_EQ(p.kind, ColliderKind::climb_surface);
    EXPECT_EQ(p.surface_type, 77);
    EXPECT_EQ(p.y_min, 1.0f);
    EXPECT_EQ(p.top, (Plane{0, 0, 5}));
    EXPECT_EQ(p.switch_id, kLogSwitch | 7);
    EXPECT_EQ(p.platform_id, 9u);
    EXPECT_EQ(p.vertices[2], (Vec2{2, 2}));
    // An unused slot is kept in the record as zero; only the first vertex_count entries form the
    // outline.
    EXPECT_EQ(p.vertices[7], (Vec2{0, 0}));

    ASSERT_EQ(t->cylinders.size(), 2u);
    const Cylinder& c = t->cylinders[0];
    EXPECT_EQ(c.id, 42u);
    EXPECT_EQ(c.kind, ColliderKind::solid);
    EXPECT_EQ(c.surface_type, 9);
    EXPECT_EQ(c.centre_x, 10.0f);
    EXPECT_EQ(c.centre_z, 20.0f);
    EXPECT_EQ(c.radius, 0.5f);
    EXPECT_EQ(c.bottom, -1.0f);
    EXPECT_EQ(c.top, 3.0f);
    EXPECT_EQ(c.switch_id, std::nullopt);  // 0 in the file is none
    EXPECT_EQ(c.platform_id, std::nullopt);
    EXPECT_EQ(t->cylinders[1].kind, ColliderKind::water_volume);
}

TEST(ServerTile, EveryReservedBitOfAPrismIsChecked) {
    ByteWriter w = tile_head(1);
    w.u32(1);
    prism_record(w, 1);
    const Bytes good = w.take();
    ASSERT_TRUE(ServerTile::decode(good).has_value());
    // 4 skips the prism count, and 108 is where the record's reserved bytes begin.
    const std::size_t reserved_at = kAfterHoles + 4 + 108;
    for (std::size_t k = 0; k < 20; ++k) {
        for (int bit = 0; bit < 8; ++bit) {
            // One bit is changed at a time, 20 * 8 = 160 files in all, so a check that skips a
            // byte or looks at part of one would show.
            const Bytes bad = testing::flipped(good, reserved_at + k, static_cast<std::uint8_t>(1u << bit));
            EXPECT_EQ(testing::text_of(ServerTile::decode(bad)), "nonzero reserved bytes") << k << " " << bit;
        }
    }
}

TEST(ServerTile, ChecksInTheFixedOrder) {
    // Version 2 with one prism and one cylinder, so that each section of the collider data has a
    // record to patch. It has no water, hence the offsets below count from kAfterHoles.
    const Bytes good = [] {
        ByteWriter w = tile_head(2);
        w.u32(1);
        prism_record(w, 1);
        w.u32(1);
        cylinder_record(w, 2);
        return w.take();
    }();
    const std::size_t prism_at = kAfterHoles + 4;
    // Past the one prism record and the 4-byte cylinder count, which itself lies at cylinder_at -
    // 4.
    const std::size_t cylinder_at = prism_at + 128 + 4;
    testing::expect_decoded(testing::header_cases(good, 1, "unsupported server tile format", false), &ServerTile::decode);
    // Counts are held against the bytes left. Two prisms would need 256 bytes and 128 + 4 + 48 =
    // 180 follow the count; two cylinders would need 96 and 48 follow. The limit of 65,536
    // colliders is shared, so 65,536 cylinders are too many beside one prism. Version 0x0101 has a
    // good low byte, so both bytes must be read. The 17-byte file ends at its flags, so the flags
    // are judged before the reserved bytes are read. Read as version 1, the good file has the 52
    // bytes of its cylinder section left over.
    testing::expect_decoded(
        {
            {"collision version 0", testing::patched_u16(good, 6, 0), "unsupported collision section version"},
            {"collision version 3", testing::patched_u16(good, 6, 3), "unsupported collision section version"},
            {"collision version 0x0101", testing::patched_u16(good, 6, 0x0101), "unsupported collision section version"},
            {"header alone", ByteWriter().header("QMTL", 1, 1).take(), "truncated record"},
            {"16 bytes", Bytes(good.begin(), good.begin() + 16), "truncated record"},
            {"flags 2", testing::patched_u8(good, 16, 2), "unknown tile flags"},
            {"flags 2 in 17 bytes", Bytes{'Q', 'M', 'T', 'L', 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}, "unknown tile flags"},
            {"19 bytes", Bytes(good.begin(), good.begin() + 19), "truncated record"},
            {"reserved byte 17", testing::patched_u8(good, 17, 1), "nonzero reserved bytes"},
            {"reserved byte 19", testing::patched_u8(good, 19, 0x80), "nonzero reserved bytes"},
            {"heights cut", Bytes(good.begin(), good.begin() + kHolesAt - 1), "truncated record"},
            {"hole mask cut", Bytes(good.begin(), good.begin() + kAfterHoles - 1), "truncated record"},
            {"water layer missing", testing::patched_u8(good, 16, 1), "truncated record"},
            {"prism count missing", Bytes(good.begin(), good.begin() + kAfterHoles + 3), "truncated record"},
            {"prism count 65,537", testing::patched_u32(good, kAfterHoles, 65'537), "invalid collision section length"},
            {"prism count beyond the bytes", testing::patched_u32(good, kAfterHoles, 2), "invalid collision section length"},
            {"prism kind 3", testing::patched_u8(good, prism_at + 9, 3), "unknown collider kind"},
            {"prism reserved", testing::patched_u8(good, prism_at + 127, 1), "nonzero reserved bytes"},
            {"prism kind before reserved", testing::patched_u8(testing::patched_u8(good, prism_at + 108, 1), prism_at + 9, 9),
             "unknown collider kind"},
            {"cylinder count missing", Bytes(good.begin(), good.begin() + cylinder_at - 1), "truncated record"},
            {"cylinder count 65,536", testing::patched_u32(good, cylinder_at - 4, 65'536), "invalid cylinder section length"},
            {"cylinder count beyond the bytes", testing::patched_u32(good, cylinder_at - 4, 2), "invalid cylinder section length"},
            {"cylinder kind 255", testing::patched_u8(good, cylinder_at + 8, 255), "unknown collider kind"},
            {"cylinder byte 9", testing::patched_u8(good, cylinder_at + 9, 1), "nonzero reserved bytes"},
            {"cylinder kind before byte 9", testing::patched_u8(testing::patched_u8(good, cylinder_at + 9, 1), cylinder_at + 8, 3),
             "unknown collider kind"},
            // The last array was sized by its count, so cutting it fails the count.
            {"cut by one", testing::truncated(good), "invalid cylinder section length"},
            {"cut by one without cylinders", testing::truncated(tile_head(2).u32(0).u32(0).take()), "truncated record"},
            {"one extra byte", testing::appended(good), "trailing bytes"},
            {"version 1 reads no cylinder section", testing::patched_u16(good, 6, 1), "trailing bytes"},
            {"trailing bytes before validation", testing::appended(testing::patched_f32(good, kHeightsAt, kNaN)), "trailing bytes"},
            {"validation last", testing::patched_f32(good, kHeightsAt, kNaN), "tile needs 129 by 129 finite height samples"},
            {"the good file", good, "ok"},
        },
        &ServerTile::decode);
}

TEST(ServerTile, RefusesFilesBeyondTheLargestPossible) {
    // A wet tile with the most colliders, all of them prisms, which are larger than cylinders:
    // 137,244 + 4 + 65,536 * 128 + 4 = 8,525,860.
    EXPECT_EQ(kMaxTileBytes, 8'525'860u);
    Bytes largest = tile_head(2, 1).u32(65'536).take();
    // The zeros added by resize also supply a cylinder count of 0, so the file reads to its exact
    // end and fails only in validation.
    largest.resize(kMaxTileBytes);  // prism records of zeros (vertex count 0), no cylinder
    EXPECT_EQ(largest.size(), kMaxTileBytes);
    EXPECT_EQ(error_of(largest), "prism requires 3 to 8 vertices");
    // One byte more changes the error from the prism's to the size limit, so the size is checked
    // before validation and before the check for trailing bytes.
    largest.push_back(0);
    EXPECT_EQ(error_of(largest), "tile exceeds format limit");
}

TEST(ServerTile, CylinderCountIsLimitedByThePrismCount) {
    // 40,000 prisms leave room for 25,536 cylinders; 30,000 are refused before
    // any cylinder is read, although the bytes are there.
    ByteWriter w = tile_head(2);
    w.u32(40'000);
    for (std::uint64_t id = 1; id <= 40'000; ++id) prism_record(w, id);
    w.u32(30'000);
    // Kind 7 and the nonzero reserved byte are bad on purpose: if a record were read, the error
    // would be about its kind and not about the section length.
    for (int i = 0; i < 30'000; ++i) cylinder_record(w, 0, 7, 7);
    // view() is used here and take() below because the same bytes are needed twice.
    EXPECT_EQ(error_of(w.view()), "invalid cylinder section length");
    // The cylinder count lies after the holes, the prism count and 40,000 records of 128 bytes.
    Bytes fewer = testing::patched_u32(w.take(), kAfterHoles + 4 + 40'000 * 128, 25'536);
    // Drops the 30,000 - 25,536 = 4,464 records that the smaller count no longer covers. Now the
    // count is accepted, and the first cylinder's kind is what fails.
    fewer.resize(fewer.size() - 4'464 * 48);
    EXPECT_EQ(error_of(fewer), "unknown collider kind");
}

TEST(ServerTile, HeightsAndWaterMustBeFinite) {
    const Bytes dry = tile_head(1).u32(0).take();
    const Bytes wet = tile_head(1, 1).u32(0).take();
    EXPECT_EQ(error_of(wet), "ok");
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The patched samples are one inside the heights, the last height, the last water height and
    // the first height, so a check that stops one short or leaves out the water would show. The
    // signalling NaN is written as raw bits, because passing it as a float could turn it into a
    // quiet one.
    const Case cases[] = {
        {"one NaN height", testing::patched_f32(dry, kHeightsAt + 4 * 8'000, kNaN)},
        {"last height infinite", testing::patched_f32(dry, kHolesAt - 4, -kInf)},
        {"a NaN water height", testing::patched_f32(wet, kAfterWater - 4, kNaN)},
        {"a signalling NaN", testing::patched_u32(dry, kHeightsAt, 0x7f80'0001)},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.bytes), "tile needs 129 by 129 finite height samples") << c.name;

    // The file format has no count for heights, so a wrong number of samples can only be tried on
    // a record: one too few here, and one too many in the water below.
    ServerTile t = testing::flat_server_tile(0, 0);
    t.heights.pop_back();
    EXPECT_EQ(t.validate().error().text(), "tile needs 129 by 129 finite height samples");
    t = testing::flat_server_tile(0, 0);
    t.water = testing::water_layer(1.0f);
    t.water->heights.push_back(1.0f);
    EXPECT_EQ(t.validate().error().text(), "tile needs 129 by 129 finite height samples");
}

TEST(ServerTile, ColliderIdsAreUniqueAcrossShapes) {
    ServerTile t = testing::flat_server_tile(0, 0);
    // A prism and a cylinder share id 5, so one set of ids has to serve both lists.
    t.prisms = {testing::box_prism(5, {0, 0}, 1, 0, 2), testing::box_prism(6, {4, 0}, 1, 0, 2)};
    t.cylinders = {testing::upright_cylinder(7, {8, 8}, 1, 0, 2), testing::upright_cylinder(5, {9, 9}, 1, 0, 2)};
    EXPECT_EQ(t.validate().error().text(), "duplicate collider id in tile");
    t.cylinders[1].id = 8;
    EXPECT_TRUE(t.validate().has_value());
    t.prisms[1].id = 5;
    EXPECT_EQ(t.validate().error().text(), "duplicate collider id in tile");
    // A collider's own check comes before its id is compared.
    t.prisms[1].vertex_count = 2;
    EXPECT_EQ(t.validate().error().text(), "prism requires 3 to 8 vertices");
    // An earlier fault wins over a later repeat.
    t.prisms[1] = testing::box_prism(6, {4, 0}, 1, 0, 2);
    // Two faults at once: cylinder 0 has no radius and cylinder 1 repeats the id of prism 1.
    // Colliders are checked in order, so cylinder 0 is reported first and the repeat shows once
    // the radius is restored.
    t.cylinders[0].radius = 0;
    t.cylinders[1].id = 6;
    EXPECT_EQ(t.validate().error().text(), "cylinder needs finite bounds, positive radius and top above bottom");
    t.cylinders[0].radius = 1;
    EXPECT_EQ(t.validate().error().text(), "duplicate collider id in tile");
}

TEST(ServerTile, ValidateCountsColliders) {
    ServerTile t = testing::flat_server_tile(0, 0);
    // The limit covers both lists together: 65,536 prisms and one cylinder are one too many. The
    // colliders all share id 1, so the count has to be checked before the ids.
    t.prisms.resize(65'536, testing::box_prism(1, {0, 0}, 1, 0, 2));
    t.cylinders.resize(1, testing::upright_cylinder(1, {0, 0}, 1, 0, 2));
    EXPECT_EQ(t.validate().error().text(), "too many colliders in tile");
    t.cylinders.clear();
    t.prisms.resize(65'537, testing::box_prism(1, {0, 0}, 1, 0, 2));
    EXPECT_EQ(t.validate().error().text(), "too many colliders in tile");
}

TEST(Prism, ChecksInTheFixedOrder) {
    const Prism good = testing::box_prism(3, {0, 0}, 1, 0, 2);
    ASSERT_TRUE(good.validate().has_value());
    // Edits a copy of one valid prism, so each case starts clean. The edits with two faults fix
    // the order: vertex count, then ids, then bottom and top plane, then the switch.
    auto with = [&](auto edit) {
        Prism p = good;
        edit(p);
        const Checked r = p.validate();
        return r ? std::string_view("ok") : r.error().text();
    };
    EXPECT_EQ(with([](Prism& p) { p.vertex_count = 2; }), "prism requires 3 to 8 vertices");
    EXPECT_EQ(with([](Prism& p) { p.vertex_count = 9; }), "prism requires 3 to 8 vertices");
    EXPECT_EQ(with([](Prism& p) { p.vertex_count = 9, p.id = 0; }), "prism requires 3 to 8 vertices");
    EXPECT_EQ(with([](Prism& p) { p.id = 0; }), "collider and optional reference ids must be nonzero");
    // An optional that holds 0 is not the same as an empty one. In a file 0 means none, so a
    // record holding 0 could not be told from one without a reference.
    EXPECT_EQ(with([](Prism& p) { p.switch_id = 0; }), "collider and optional reference ids must be nonzero");
    EXPECT_EQ(with([](Prism& p) { p.platform_id = 0; }), "collider and optional reference ids must be nonzero");
    EXPECT_EQ(with([](Prism& p) { p.id = 0, p.y_min = kNaN; }), "collider and optional reference ids must be nonzero");
    EXPECT_EQ(with([](Prism& p) { p.y_min = kInf; }), "nonfinite prism plane");
    EXPECT_EQ(with([](Prism& p) { p.top.x = kNaN; }), "nonfinite prism plane");
    EXPECT_EQ(with([](Prism& p) { p.top.z = -kInf; }), "nonfinite prism plane");
    EXPECT_EQ(with([](Prism& p) { p.top.constant = kInf, p.switch_id = kSite; }), "nonfinite prism plane");
    // Site 5 is accepted with kLog in the next case, so what is refused here is a switch for a
    // cylinder placed on a prism.
    EXPECT_EQ(with([](Prism& p) { p.switch_id = kSite | 5; }), "a tree-site switch names a solid cylinder and a valid site");
    EXPECT_EQ(with([](Prism& p) { p.switch_id = kLog | 5; }), "ok");
    // With all site bits set the switch is still valid. Bits 48 and 61 in the next cases lie
    // outside the site and are refused.
    EXPECT_EQ(with([](Prism& p) { p.switch_id = kLog | kSiteBits; }), "ok");
    EXPECT_EQ(with([](Prism& p) { p.switch_id = kLog | std::uint64_t{1} << 48; }),
              "a tree-site log switch names a solid prism and a valid site");
    EXPECT_EQ(with([](Prism& p) { p.switch_id = kLog | std::uint64_t{1} << 61; }),
              "a tree-site log switch names a solid prism and a valid site");
    EXPECT_EQ(with([](Prism& p) { p.switch_id = kLog | 5, p.kind = ColliderKind::water_volume; }),
              "a tree-site log switch names a solid prism and a valid site");
    // Site 0 is valid, so the switch passes and the NaN vertex is the only fault left to report.
    EXPECT_EQ(with([](Prism& p) { p.switch_id = kLog, p.vertices[0].x = kNaN; }), "footprint vertices must be finite");
    // Authored switches (bit 63 clear) are any nonzero id, on any kind.
    EXPECT_EQ(with([](Prism& p) { p.switch_id = kLogSwitch | 5, p.kind = ColliderKind::climb_surface; }), "ok");
    EXPECT_EQ(with([](Prism& p) { p.vertices[2] = {0, -1}; }), "prism footprint must be strictly convex and nondegenerate");
    EXPECT_EQ(with([](Prism& p) { p.top = {0, 0, 0}; }), "prism top must be finite and above its bottom at every vertex");
    // A top that slopes up along x is lowest at the smallest x, so it has to be compared with the
    // bottom at each vertex. Constant 0.5 is too low there, and 1.5 in the next case is enough.
    EXPECT_EQ(with([](Prism& p) { p.top = {1, 0, 0.5f}; }), "prism top must be finite and above its bottom at every vertex");
    EXPECT_EQ(with([](Prism& p) { p.top = {1, 0, 1.5f}; }), "ok");
    EXPECT_EQ(with([](Prism& p) { p.top = {3e38f, 3e38f, 0}; }), "prism top must be finite and above its bottom at every vertex");
    // At x = 1 the top is 2e38 + 2e38 = 4e38, above the largest float of about 3.4e38. At x = -1
    // it is 0, which is still above the lowered bottom, so only the overflow can refuse this
    // prism.
    EXPECT_EQ(with([](Prism& p) { p.y_min = -1e30f, p.top = {2e38f, 0, 2e38f}; }),
              "prism top must be finite and above its bottom at every vertex");
}

TEST(Prism, FootprintRules) {
    using V = std::array<Vec2, 8>;
    struct Case {
        const char* name;
        std::uint8_t n;
        V v;
        std::string_view error;
    };
    // Either winding is accepted. The slots past n must be zero bit for bit: -0.0 equals 0.0 in a
    // comparison, yet it is refused. The two small triangles have turns of about 1e-8 and 1e-6, so
    // the smallest accepted turn lies between those. The bow-tie turns both ways, -1, -1, 1 and 1,
    // but is reported as crossing itself, so that finding comes ahead of mixed turns. The
    // pentagram's turns are all negative, from -216 to -222, so the signs of the turns alone
    // cannot prove an outline simple.
    const Case cases[] = {
        {"counter-clockwise square", 4, V{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}}, "ok"},
        {"clockwise square", 4, V{{{0, 0}, {0, 1}, {1, 1}, {1, 0}}}, "ok"},
        {"triangle", 3, V{{{0, 0}, {4, 0}, {0, 3}}}, "ok"},
        {"regular octagon", 8, V{{{2, 0}, {4, 0}, {6, 2}, {6, 4}, {4, 6}, {2, 6}, {0, 4}, {0, 2}}}, "ok"},
        {"two vertices", 2, V{{{0, 0}, {1, 0}}}, "footprint requires 3 to 8 vertices"},
        {"nine vertices", 9, V{}, "footprint requires 3 to 8 vertices"},
        {"unused vertex -0.0", 4, V{{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {}, {}, {}, {-0.0f, 0.0f}}},
         "unused footprint vertices must be zero"},
        {"unused vertex 4 nonzero", 4, V{{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 1e-45f}}}, "unused footprint vertices must be zero"},
        {"unused before nonfinite", 3, V{{{kNaN, 0}, {1, 0}, {1, 1}, {1, 0}}}, "unused footprint vertices must be zero"},
        {"NaN vertex", 3, V{{{0, 0}, {1, kNaN}, {1, 1}}}, "footprint vertices must be finite"},
        {"infinite vertex", 3, V{{{0, 0}, {1, 0}, {kInf, 1}}}, "footprint vertices must be finite"},
        {"three collinear", 4, V{{{0, 0}, {1, 0}, {2, 0}, {1, 1}}}, "prism footprint must be strictly convex and nondegenerate"},
        {"repeated vertex", 4, V{{{0, 0}, {1, 0}, {1, 0}, {0, 1}}}, "prism footprint must be strictly convex and nondegenerate"},
        {"tiny turn", 3, V{{{0, 0}, {1e-4f, 0}, {0, 1e-4f}}}, "prism footprint must be strictly convex and nondegenerate"},
        {"turn just above the limit", 3, V{{{0, 0}, {1e-3f, 0}, {0, 1e-3f}}}, "ok"},
        {"reflex vertex", 4, V{{{0, 0}, {4, 0}, {1, 1}, {0, 4}}}, "prism footprint must be strictly convex and nondegenerate"},
        {"bow-tie", 4, V{{{0, 0}, {1, 1}, {1, 0}, {0, 1}}}, "prism footprint intersects itself"},
        // Every turn has one sign, yet the outline winds twice round.
        {"pentagram", 5, V{{{0, 10}, {6, -8}, {-10, 3}, {10, 3}, {-6, -8}}}, "prism footprint intersects itself"},
    };
    for (const Case& c : cases) {
        // Called directly, so a bad count gives the footprint's own message. Prism::validate()
        // tests the count first and words it differently.
        const Checked r = check_footprint(c.n, c.v);
        EXPECT_EQ(r ? std::string_view("ok") : r.error().text(), c.error) << c.name;
    }
}

TEST(Cylinder, ChecksInTheFixedOrder) {
    const Cylinder good = testing::upright_cylinder(3, {1, 2}, 0.5f, 0, 2);
    ASSERT_TRUE(good.validate().has_value());
    auto with = [&](auto edit) {
        Cylinder c = good;
        edit(c);
        const Checked r = c.validate();
        return r ? std::string_view("ok") : r.error().text();
    };
    constexpr char kShape[] = "cylinder needs finite bounds, positive radius and top above bottom";
    // The radius is bad too, so this also shows that ids are checked before the shape.
    EXPECT_EQ(with([](Cylinder& c) { c.id = 0, c.radius = kNaN; }), "collider and optional reference ids must be nonzero");
    EXPECT_EQ(with([](Cylinder& c) { c.platform_id = 0; }), "collider and optional reference ids must be nonzero");
    EXPECT_EQ(with([](Cylinder& c) { c.centre_x = kNaN; }), kShape);
    EXPECT_EQ(with([](Cylinder& c) { c.top = kInf; }), kShape);
    EXPECT_EQ(with([](Cylinder& c) { c.radius = 0; }), kShape);
    EXPECT_EQ(with([](Cylinder& c) { c.radius = -1; }), kShape);
    // The top must be strictly above the bottom; equal heights are refused.
    EXPECT_EQ(with([](Cylinder& c) { c.top = c.bottom; }), kShape);
    // Centre and radius are each finite, but their sum of 4e38 is beyond the largest float. The
    // bounds have to be finite, not just the stored fields; the next case does the same on the
    // negative side.
    EXPECT_EQ(with([](Cylinder& c) { c.centre_x = 3e38f, c.radius = 1e38f; }), kShape);
    EXPECT_EQ(with([](Cylinder& c) { c.centre_z = -3e38f, c.radius = 1e38f; }), kShape);
    // The switch is wrong for a cylinder as well, so the shape is checked before the switch.
    EXPECT_EQ(with([](Cylinder& c) { c.radius = kNaN, c.switch_id = kLog; }), kShape);
    EXPECT_EQ(with([](Cylinder& c) { c.switch_id = kSite | 5; }), "ok");
    EXPECT_EQ(with([](Cylinder& c) { c.switch_id = kSite | 5, c.kind = ColliderKind::water_volume; }),
              "a tree-site switch names a solid cylinder and a valid site");
    EXPECT_EQ(with([](Cylinder& c) { c.switch_id = kSite | std::uint64_t{1} << 50; }),
              "a tree-site switch names a solid cylinder and a valid site");
    // The reverse of the rule for prisms: a log switch belongs on a solid prism, so a cylinder is
    // refused even with a valid site.
    EXPECT_EQ(with([](Cylinder& c) { c.switch_id = kLog | 5; }), "a tree-site log switch names a solid prism and a valid site");
    // Without the tree-site bit a switch may sit on a collider of another kind than solid.
    EXPECT_EQ(with([](Cylinder& c) { c.switch_id = 5, c.kind = ColliderKind::water_volume; }), "ok");
}

TEST(CellMask, BitsRunAlongXLeastSignificantFirst) {
    CellMask m;
    m.bytes[0] = 0b0000'0010;      // cell (1, 0)
    m.bytes[16] = 0b1000'0000;     // cell (7, 1): index 135, byte 16, bit 7
    m.bytes[2'047] = 0b1000'0000;  // cell (127, 127)
    EXPECT_TRUE(m.get(1, 0));
    EXPECT_FALSE(m.get(0, 0));
    EXPECT_TRUE(m.get(7, 1));
    EXPECT_FALSE(m.get(7, 0));
    EXPECT_TRUE(m.get(127, 127));
    // Without the range check, x = 128 would give index 128, which is the bit of cell (0, 1). With
    // z = 128 the index is 16,384, in byte 2,048, one past the end of the mask.
    EXPECT_THROW((void)m.get(128, 0), std::out_of_range);
    EXPECT_THROW((void)m.get(0, 128), std::out_of_range);
    CellMask set;
    testing::set_cell(set, 7, 1);
    testing::set_cell(set, 1, 0);
    testing::set_cell(set, 127, 127);
    testing::set_cell(set, 3, 3);
    // Setting and then clearing a cell has to leave its byte as it was, or the comparison with the
    // mask built by hand fails.
    testing::set_cell(set, 3, 3, false);
    EXPECT_EQ(set, m);
}

TEST(Writer, ServerTileBytesDecodeToTheSameRecord) {
    ServerTile t = testing::flat_server_tile(7, -9, 12.5f);
    t.heights[100] = -3.0f;
    testing::set_cell(t.holes, 10, 20);
    t.water = testing::water_layer(4.0f);
    testing::set_cell(t.water->cells, 11, 20);
    t.prisms.push_back(testing::box_prism(1, {100, 100}, 2, 10, 14));
    // A log switch on a solid prism, and further down a plain tree-site switch on a cylinder: the
    // pairings that validation allows.
    t.prisms.back().switch_id = kLog | 99;
    t.prisms.back().platform_id = 3;
    t.prisms.push_back(testing::box_prism(2, {200, 100}, 2, 10, 14));
    t.prisms.back().kind = ColliderKind::climb_surface;
    t.cylinders.push_back(testing::upright_cylinder(3, {50, 60}, 0.4f, 0, 8));
    t.cylinders.back().switch_id = kSite | 98;
    // Decoding ends with validation, so an invalid record would fail below without saying anything
    // about the writer.
    ASSERT_TRUE(t.validate().has_value());

    const Bytes bytes = testing::server_tile_bytes(t);
    // The water layer, the prism count with two records of 128 bytes, and the cylinder count with
    // one record of 48.
    EXPECT_EQ(bytes.size(), kAfterWater + 4 + 2 * 128 + 4 + 48);
    const auto decoded = ServerTile::decode(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, t);

    // A version 1 file has no cylinder section, so the record must have no cylinders to come back
    // equal.
    t.cylinders.clear();
    const auto v1 = ServerTile::decode(testing::server_tile_bytes(t, 1));
    ASSERT_TRUE(v1.has_value()) << v1.error();
    EXPECT_EQ(*v1, t);
}

}  // namespace
}  // namespace qm_formats::tile
