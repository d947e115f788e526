/*
 * These tests pin down how a client tile file is read and which tiles are accepted. The decoding
 * tests assemble a file from sections of raw bytes, replace one or more of them and compare the
 * outcome, either "ok" or an error text. The validation tests skip the bytes: they start from a
 * default tile in memory, change a field or two and call validate. Decoding also ends in
 * validation, so even a file built by hand must hold records that agree with one another. The last
 * test joins both sides by writing a sample tile and reading it back.
 */
#include "qm_formats/client.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "decode_cases.hpp"
#include "element_reads.hpp"
#include "qm_formats/testing/bytes.hpp"
#include "qm_formats/testing/client.hpp"
#include "qm_formats/testing/foliage.hpp"
#include "qm_formats/testing/plant.hpp"

namespace qm_formats::client {
namespace {

using testing::ByteWriter;
using testing::Bytes;
using testing::text_of;

// NaN makes every ordered comparison false, so a check such as "less than zero" lets it through.
// That is why the float fields below are tried with it as well as with plain bad numbers.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// An empty section is just this count with 0. With a larger number and no records behind it, it
// makes a section that claims more than it holds.
Bytes count(std::uint32_t n) { return ByteWriter().u32(n).take(); }

// A client tile laid out by hand from the byte table, one piece per section
// so that a test can replace any of them.
struct TileFile {
    Bytes head;  // header, key, chunks, normals and ground cover: 183,830 bytes
    Bytes scatter = count(0);
    // Five classes of 16 slots, two bytes each: 5 x 16 x 2 = 160. There is no count in front, so
    // the table must keep this length or every later section shifts.
    Bytes slots = Bytes(160, 0);
    std::array<Bytes, 5> sites;
    Bytes anchors = count(0);
    Bytes textures = count(0);
    Bytes parts = count(0);
    Bytes storeys = count(0);
    Bytes lights = count(0);
    Bytes sounds = count(0);
    Bytes water_looks = count(0);
    Bytes water_map = Bytes(16'384, 0);
    Bytes blockers = count(0);
    Bytes zones = count(0);
    // The flag byte 0 says that no litter map follows. With flag 1, 65,536 bytes of map have to
    // come after it.
    Bytes litter = {0};
    // Left empty, the section is absent and the file ends after the litter flag. If present, it
    // starts with a flag byte of 1, followed by one record for each part.
    Bytes details;

    // Builds the smallest file that decodes. The head adds up as 16 bytes of header and key, 256
    // chunks of 4 + 81 x 4 = 328 bytes, 16,641 normals of 4 bytes and 16,641 ground cover entries
    // of 2 bytes: 16 + 83,968 + 66,564 + 33,282 = 183,830.
    TileFile() {
        ByteWriter w;
        w.header("QMCT", 3).i32(-3).i32(7);
        for (int c = 0; c < 256; ++c) {
            // Layer 255 means unused, so only the first layer counts here. Each sample below gives
            // it the full weight of 255, as validation wants the weights of the used layers to sum
            // to exactly that.
            w.u8(0).u8(255).u8(255).u8(255);
            for (int s = 0; s < 81; ++s) w.u8(255).u8(0).u8(0).u8(0);
        }
        for (int n = 0; n < 16'641; ++n) w.u8(0).u8(127).u8(0).u8(0);
        w.zeros(2 * 16'641);
        head = w.take();
        // A site list is its site count followed by a table of 257 offsets, 4 bytes each, which
        // makes 1,028 bytes. One entry more than the 256 chunks lets chunk c run from entry c to
        // entry c + 1.
        for (Bytes& s : sites) s = ByteWriter().u32(0).zeros(1'028).take();
    }

    // Joins the sections in file order. The format has no section directory, so this order is what
    // tells the reader where a section starts; a new section must be added here at its place in
    // the file.
    Bytes bytes() const {
        Bytes out = head;
        for (const Bytes* part : {&scatter, &slots, &sites[0], &sites[1], &sites[2], &sites[3], &sites[4], &anchors,
                                  &textures, &parts, &storeys, &lights, &sounds, &water_looks, &water_map, &blockers,
                                  &zones, &litter, &details}) {
            out.insert(out.end(), part->begin(), part->end());
        }
        return out;
    }
};

// The view is still read after the decoded result is gone, so the error text must live outside
// that result, as a string literal does.
std::string_view decode_outcome(const TileFile& f) { return text_of(ClientTile::decode(f.bytes())); }

// Gives a decodable file with the caller's change applied, so that a table of cases can hold
// finished files and an error can be traced to that change.
template <class Edit>
TileFile edited(Edit edit) {
    TileFile f;
    edit(f);
    return f;
}

TEST(ClientTile, DecodesTheFixedSectionsWithEveryCountZero) {
    const TileFile f;
    ASSERT_EQ(f.head.size(), 183'830u);
    const Bytes bytes = f.bytes();
    // The terms after the head are the scatter count, the slot table, five empty site lists, the
    // seven zero counts from anchors to water looks, the water map, the counts of blockers and
    // zones, and the litter flag. Together they make 205,575 bytes.
    EXPECT_EQ(bytes.size(), 183'830u + 4 + 160 + 5 * 1'032 + 7 * 4 + 16'384 + 8 + 1);
    const auto t = ClientTile::decode(bytes);
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_EQ(t->key, (qm_core::TileKey{-3, 7}));
    ASSERT_EQ(t->chunks.size(), 256u);
    // These look at the last chunk, its last sample and the last normal, because a wrong record
    // size earlier in the file would have shifted them.
    EXPECT_EQ(t->chunks[255].layers, (std::array<std::uint8_t, 4>{0, 255, 255, 255}));
    EXPECT_EQ(t->chunks[255].weights[80], (std::array<std::uint8_t, 4>{255, 0, 0, 0}));
    EXPECT_EQ(t->normals[16'640], (std::array<std::int8_t, 4>{0, 127, 0, 0}));
    EXPECT_EQ(t->ground_cover.size(), 16'641u);
    for (const plant::SiteList& list : t->sites) EXPECT_TRUE(list.sites.empty());
    EXPECT_TRUE(t->parts.empty());
    EXPECT_EQ(t->water_map.size(), 16'384u);
    EXPECT_FALSE(t->litter_map.has_value());
}

TEST(ClientTile, ReadsEachRecordInItsPlace) {
    // The records lean on each other, since decoding validates the whole tile: part 0 and its
    // detail need the one texture, the site in class 1 needs the slot filled there, and the water
    // map cell needs the one water look.
    TileFile f;
    f.scatter = ByteWriter().u32(2).u16(40).u16(41).take();
    f.slots = ByteWriter().zeros(32).u16(900).zeros(30).zeros(96).take();  // class 1, slot 0: 900
    // One site, then the offset table 0, 0, 1, 1 and so on up to entry 256. Chunk 0 runs from 0 to
    // 0 and is empty, chunk 1 runs from 0 to 1 and holds the site, and every later chunk runs from
    // 1 to 1. The last entry has to equal the site count.
    f.sites[1] = [] {
        ByteWriter w;
        w.u32(1).u32(77).f32(40).f32(3).f32(1).u8(0x20).u32(0).u32(0);
        for (int i = 2; i <= 256; ++i) w.u32(1);
        return w.take();
    }();
    // In order: species, life stage, variant, position, the 16-bit value 0x4000, two reserved
    // bytes that must be zero, and scale. That is 24 bytes a record.
    f.anchors = ByteWriter().u32(1).u16(900).u8(4).u8(2).f32(1).f32(2).f32(3).u16(0x4000).u16(0).f32(1.5f).take();
    f.textures = [] {
        ByteWriter w;
        w.u32(1);
        testing::write_texture(w, testing::indexed_texture(16, 16, 2, 3));
        return w.take();
    }();
    f.parts = [] {
        ByteWriter w;
        w.u32(1).u32(0xabcd).u8(5).u8(6).u16(0).u64(11).u64(22).f32(1).f32(2).f32(3).u32(3);
        // A vertex takes 28 bytes: position, four signed normal bytes, a texture coordinate pair
        // and four light bytes. The x values 0, 1 and 2 tell the vertices apart.
        for (int v = 0; v < 3; ++v) {
            w.f32(static_cast<float>(v)).f32(0).f32(0).u8(0).u8(127).u8(0).u8(200).f32(0.5f).f32(0.25f);
            w.u8(1).u8(2).u8(3).u8(4);
        }
        return w.u32(3).u32(0).u32(1).u32(2).take();
    }();
    // The third field is the number of footprint points, here 3, so the record's length depends on
    // it. Two reserved bytes follow, then the points, then bottom -1 and top 3.
    f.storeys = ByteWriter().u32(1).u32(9).u8(8).u8(3).u16(0).f32(0).f32(0).f32(4).f32(0).f32(0).f32(4).f32(-1).f32(3).take();
    f.lights = ByteWriter().u32(1).vec3({1, 2, 3}).vec3({1, 0.5f, 0}).f32(6).u8(1).u8(0x7f).u16(0).u32(0x3fff).f32(2).u64(5).take();
    f.sounds = ByteWriter().u32(1).vec3({4, 5, 6}).f32(10).u32(8).u64(9).take();
    f.water_looks = ByteWriter().u32(1).u8(10).u8(11).u8(12).u8(13).f32(0.5f).f32(-0.5f).u64(14).take();
    // Water map values count from one: 1 names the first water look and 0 names none.
    f.water_map = testing::patched_u8(f.water_map, 129, 1);
    f.blockers = ByteWriter().u32(1).vec3({1, 1, 1}).vec3({2, 3, 4}).u16(100).u8(3).u8(0).u32(0).take();
    // Here the point count comes first and the kind second, whereas a storey has its value byte
    // before the count. Swapping the two would make the reader expect one point instead of three.
    f.zones = ByteWriter().u32(1).u8(3).u8(1).u16(0).f32(0).f32(0).f32(1).f32(0).f32(0).f32(1).f32(0).f32(2).u64(15).take();
    f.litter = testing::appended(Bytes{1}, 65'536);
    // After the section flag 1 comes the single part's detail: kind 2, the byte 200, night texture
    // 1, the centre and the near and far distances. Night textures count from one, so 1 names
    // texture 0.
    f.details = ByteWriter().u8(1).u8(2).u8(200).u16(1).f32(7).f32(8).f32(9).f32(10).f32(20).take();

    const auto t = ClientTile::decode(f.bytes());
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_EQ(t->scatter_plants, (std::vector<std::uint16_t>{40, 41}));
    EXPECT_EQ(t->slots.slots[1][0], 900);
    ASSERT_EQ(t->sites[1].sites.size(), 1u);
    EXPECT_EQ(t->sites[1].chunk(1)[0].id, 77u);
    EXPECT_EQ(t->anchors[0], (Anchor{900, 4, 2, {1, 2, 3}, 0x4000, 1.5f}));
    EXPECT_EQ(t->textures[0].palette_page, 2);
    const StaticPart& p = t->parts[0];
    EXPECT_EQ(p.value, 0xabcdu);
    EXPECT_EQ(p.bytes, (std::array<std::uint8_t, 2>{5, 6}));
    EXPECT_EQ(p.links, (std::array<std::uint64_t, 2>{11, 22}));
    EXPECT_EQ(p.reference, (Vec3{1, 2, 3}));
    EXPECT_EQ(p.vertices[2].position[0], 2.0f);
    // The byte 200 was written, and normals are read as signed, so it comes back as 200 - 256 =
    // -56.
    EXPECT_EQ(p.vertices[1].normal[3], -56);
    EXPECT_EQ(p.vertices[1].uv[1], 0.25f);
    EXPECT_EQ(p.vertices[0].light, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(p.indices, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(p.detail, (PartDetail{2, 200, 1, {7, 8, 9}, 10, 20}));
    EXPECT_EQ(t->storeys[0].id, 9u);
    EXPECT_EQ(t->storeys[0].value, 8);
    EXPECT_EQ(t->storeys[0].footprint, (std::vector<Point2>{{0, 0}, {4, 0}, {0, 4}}));
    EXPECT_EQ(t->storeys[0].top, 3.0f);
    const LocalLight& l = t->lights[0];
    EXPECT_EQ(l.colour, (Vec3{1, 0.5f, 0}));
    EXPECT_EQ(l.radius, 6.0f);
    EXPECT_EQ(l.kind, 1);
    EXPECT_EQ(l.value, 0x7f);
    EXPECT_EQ(l.seed, 0x3fffu);
    EXPECT_EQ(l.mist_radius, 2.0f);
    EXPECT_EQ(l.extra, 5u);
    EXPECT_EQ(t->sounds[0], (SoundPlacement{{4, 5, 6}, 10, 8, 9}));
    EXPECT_EQ(t->water_looks[0], (WaterLook{10, 11, 12, 13, {0.5f, -0.5f}, 14}));
    EXPECT_EQ(t->water_map[129], 1);
    EXPECT_EQ(t->camera_blockers[0], (CameraBlocker{{1, 1, 1}, {2, 3, 4}, 100, 3, 0}));
    EXPECT_EQ(t->camera_zones[0].footprint.size(), 3u);
    EXPECT_EQ(t->camera_zones[0].extra, 15u);
    ASSERT_TRUE(t->litter_map.has_value());
    EXPECT_EQ(t->litter_map->size(), 65'536u);
}

TEST(ClientTile, DecodeChecksInFileOrder) {
    const Bytes good = TileFile().bytes();
    // The scatter count starts where the head ends, and the offsets below are built on this.
    // Adding 4 reaches the slot table and adding 4 + 160 = 164 reaches the site list of class 0;
    // each empty site list then takes 1,032 bytes.
    const std::size_t scatter_at = 183'830;
    const std::string_view length = "invalid section length";
    // Fifteen bytes stop one short of the header and key. The slot gap comes from filling slot 1
    // of class 0 while slot 0 stays zero. The 2,000 sites claimed for class 4 would need 17 bytes
    // each, 34,000 in all, where 17,449 remain. The table mismatch sets the last offset of class 0
    // to 1 with no sites. A single byte after the litter flag is already read as the part detail
    // flag, so only what follows a valid flag and its records counts as trailing.
    const auto cases = testing::header_cases(good, 3, "unsupported format or version") +
                       std::vector<testing::DecodeCase>{
        {"version 2", testing::patched_u16(good, 4, 2), "unsupported format or version"},
        {"fifteen bytes", Bytes(good.begin(), good.begin() + 15), "truncated record"},
        {"cut inside the chunks", Bytes(good.begin(), good.begin() + 50'000), "truncated record"},
        {"cut inside the ground cover", Bytes(good.begin(), good.begin() + scatter_at - 1), "truncated record"},
        {"256 scatter plants", testing::patched_u32(good, scatter_at, 256), length},
        {"slot table with a gap", testing::patched_u16(good, scatter_at + 4 + 2, 5), "slot table has a gap"},
        {"site list of class 0 too long", testing::patched_u32(good, scatter_at + 164, 10'405), length},
        {"site list of class 4 beyond the bytes left", testing::patched_u32(good, scatter_at + 164 + 4 * 1'032, 2'000),
         length},
        {"site list not matching its table", testing::patched_u32(good, scatter_at + 164 + 4 + 4 * 256, 1),
         "site list chunk table does not match its sites"},
        {"litter flag 2", testing::patched_u8(good, good.size() - 1, 2), "unknown litter map flag"},
        {"no litter flag", testing::truncated(good), "truncated record"},
        {"litter map short", testing::appended(testing::patched_u8(good, good.size() - 1, 1), 65'535),
         "truncated record"},
        {"a litter map", testing::appended(testing::patched_u8(good, good.size() - 1, 1), 65'536), "ok"},
        {"part detail flag 0", testing::appended(good, 1), "unknown part detail flag"},
        {"part detail flag 1 and no parts", testing::appended(good, Bytes{1}), "ok"},
        {"part detail flag 2", testing::appended(good, Bytes{2}), "unknown part detail flag"},
        {"after the details", testing::appended(good, Bytes{1, 0}), "trailing bytes"},
    };
    testing::expect_decoded(cases, ClientTile::decode);
}

TEST(ClientTile, CountsAreCheckedAgainstTheirLimitsAndRecordSizes) {
    // Each counted section after the site lists, in file order, with its
    // limit and the smallest size of its records.
    struct Case {
        const char* name;
        Bytes TileFile::*section;
        std::uint32_t limit;
        std::size_t record_bytes;
    };
    const Case cases[] = {
        {"anchors", &TileFile::anchors, 65'536, 24},   {"textures", &TileFile::textures, 65'536, 8},
        {"parts", &TileFile::parts, 65'536, 16},       {"storeys", &TileFile::storeys, 65'536, 20},
        {"lights", &TileFile::lights, 65'536, 48},     {"sounds", &TileFile::sounds, 65'536, 28},
        {"water looks", &TileFile::water_looks, 255, 20}, {"blockers", &TileFile::blockers, 65'536, 32},
        {"zones", &TileFile::zones, 65'536, 20},
    };
    // Must stay in file order and include the sections without a count, the water map and the
    // litter flag. A section left out would keep its bytes in the file, and they could complete
    // the record that is meant to be cut short.
    Bytes TileFile::*const later[] = {&TileFile::anchors,  &TileFile::textures,    &TileFile::parts,
                                      &TileFile::storeys,  &TileFile::lights,      &TileFile::sounds,
                                      &TileFile::water_looks, &TileFile::water_map, &TileFile::blockers,
                                      &TileFile::zones,    &TileFile::litter};
    for (const Case& c : cases) {
        TileFile over_limit;
        // One more than the limit, for example 65,537 anchors, with no records behind the count.
        over_limit.*c.section = count(c.limit + 1);
        EXPECT_EQ(decode_outcome(over_limit), "invalid section length") << c.name;

        // One record one byte short, with nothing after it: refused by the
        // count check before any record is read.
        TileFile over_bytes;
        bool after = false;
        // The flag is raised only after the chosen section has been passed, so that section and
        // those before it stay as they are. The reader therefore gets through the earlier sections
        // normally and meets the short one at the very end of the file.
        for (Bytes TileFile::*s : later) {
            if (after) (over_bytes.*s).clear();
            after = after || s == c.section;
        }
        // For anchors this is a count of 1 and 23 bytes, where a record takes 24.
        over_bytes.*c.section = testing::appended(count(1), c.record_bytes - 1);
        EXPECT_EQ(decode_outcome(over_bytes), "invalid section length") << c.name;
    }
}

TEST(ClientTile, RecordsAreCheckedAsTheyAreRead) {
    // Apart from the two parameters the anchor is valid, with species 1, variant 0 and scale 1, so
    // an error can only come from the stage or the reserved bytes.
    const auto anchor = [](std::uint8_t stage, std::uint16_t reserved = 0) {
        return ByteWriter().u32(1).u16(1).u8(stage).u8(0).f32(1).f32(1).f32(1).u16(0).u16(reserved).f32(1).take();
    };
    // Writes the two counts with no vertices or indices behind them, so a nonzero count claims
    // data that was never written.
    const auto part = [](std::uint32_t vertices, std::uint32_t indices) {
        ByteWriter w;
        w.u32(1).u32(0).u8(0).u8(0).u16(0).u64(0).u64(0).f32(0).f32(0).f32(0).u32(vertices);
        return w.u32(indices).take();
    };
    // Packs kind, value and the two reserved bytes into one little-endian word. The low 16 bits
    // are kind and value, so 0xffff is accepted as 255 and 255, while 0x10000 sets the lowest
    // reserved bit.
    const auto light = [](std::uint32_t packed) {
        return ByteWriter().u32(1).zeros(12).f32(1).f32(1).f32(1).f32(1).u32(packed).zeros(16).take();
    };
    struct Case {
        const char* name;
        TileFile file;
        std::string_view error;
    };
    // The reader takes life stages 0 to 7 and 15 and refuses 8 to 14 itself. The vertex and index
    // counts fail in two ways: 16,777,217 and 67,108,865 are one past a power of two, while 1,000
    // vertices of 28 bytes need 28,000 bytes and 5,000 indices of 4 bytes need 20,000, with little
    // over 16,400 bytes left in the file.
    const Case cases[] = {
        {"anchor stage 8", edited([&](TileFile& f) { f.anchors = anchor(8); }), "unknown life stage"},
        {"anchor stage 14", edited([&](TileFile& f) { f.anchors = anchor(14); }), "unknown life stage"},
        {"anchor stage 7", edited([&](TileFile& f) { f.anchors = anchor(7); }), "ok"},
        // Kept as none by the reader, refused by validation.
        {"anchor stage 15", edited([&](TileFile& f) { f.anchors = anchor(15); }), "invalid plant anchor"},
        {"anchor reserved", edited([&](TileFile& f) { f.anchors = anchor(0, 1); }), "nonzero reserved bytes"},
        {"texture of 16 x 24", edited([](TileFile& f) {
             f.textures = ByteWriter().u32(1).u16(16).u16(24).u8(0).zeros(3).zeros(16 * 24).take();
         }),
         "texture sides must be powers of two from 16 to 512"},
        {"16,777,217 vertices", edited([&](TileFile& f) { f.parts = part(16'777'217, 0); }), "invalid section length"},
        {"vertices beyond the bytes left", edited([&](TileFile& f) { f.parts = part(1'000, 0); }),
         "invalid section length"},
        {"67,108,865 indices", edited([&](TileFile& f) { f.parts = part(0, 67'108'865); }), "invalid section length"},
        {"indices beyond the bytes left", edited([&](TileFile& f) { f.parts = part(0, 5'000); }),
         "invalid section length"},
        {"storey reserved", edited([](TileFile& f) {
             f.storeys = ByteWriter().u32(1).u32(1).u8(0).u8(0).u16(1).f32(0).f32(1).take();
         }),
         "nonzero reserved bytes"},
        {"light kind word 65,535", edited([&](TileFile& f) { f.lights = light(0xffff); }), "ok"},
        {"light kind word 65,536", edited([&](TileFile& f) { f.lights = light(0x1'0000); }), "nonzero reserved bytes"},
        {"blocker reserved", edited([](TileFile& f) {
             f.blockers = ByteWriter().u32(1).zeros(12).f32(1).f32(1).f32(1).u16(0).u8(0).u8(1).u32(kNoPart).take();
         }),
         "nonzero reserved bytes"},
        {"zone reserved", edited([](TileFile& f) {
             f.zones = ByteWriter().u32(1).u8(0).u8(1).u16(0x100).f32(0).f32(1).u64(0).take();
         }),
         "nonzero reserved bytes"},
        {"water map short", edited([](TileFile& f) {
             f.water_map.resize(100);
             f.blockers.clear();
             f.zones.clear();
             f.litter.clear();
         }),
         "truncated record"},
    };
    for (const Case& c : cases) EXPECT_EQ(decode_outcome(c.file), c.error) << c.name;
}

// Details sit in a section of their own after the litter map and carry no part number, so the
// reader pairs them with the parts purely by position. No count is stored either: the number of
// parts decides how many records are read.
TEST(ClientTile, PartDetailsFollowThePartsInOrder) {
    TileFile f;
    ByteWriter parts;
    parts.u32(2);
    for (int p = 0; p < 2; ++p) {
        parts.u32(0).u8(0).u8(0).u16(0).u64(0).u64(0).f32(0).f32(0).f32(0).u32(3);
        for (int v = 0; v < 3; ++v) {
            parts.f32(static_cast<float>(v)).f32(static_cast<float>(v % 2)).f32(0).zeros(4).f32(0).f32(0).zeros(4);
        }
        parts.u32(3).u32(0).u32(1).u32(2);
    }
    f.parts = parts.take();
    // Both parts use texture 0 and the second detail has night texture 1, which is the same
    // texture counted from one. Without it validation would refuse the tile.
    f.textures = [] {
        ByteWriter w;
        w.u32(1);
        testing::write_texture(w, testing::indexed_texture());
        return w.take();
    }();
    ByteWriter details;
    details.u8(1);
    details.u8(1).u8(0).u16(0).f32(0).f32(0).f32(0).f32(0).f32(5);
    details.u8(4).u8(9).u16(1).f32(0).f32(0).f32(0).f32(5).f32(50);
    f.details = details.take();
    const auto t = ClientTile::decode(f.bytes());
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_EQ(t->parts[0].detail.kind, 1);
    EXPECT_EQ(t->parts[1].detail, (PartDetail{4, 9, 1, {0, 0, 0}, 5, 50}));
    // Cuts the last byte of the second detail, its far distance.
    f.details.pop_back();
    EXPECT_EQ(decode_outcome(f), "truncated record");
    // The flag alone is enough for a tile with no parts, but here two records are owed.
    f.details = Bytes{1};
    EXPECT_EQ(decode_outcome(f), "truncated record");
}

// Validation on records built in code: the default tile is valid.
template <class Edit>
std::string_view validate_with(Edit edit) {
    ClientTile t;
    edit(t);
    return text_of(t.validate());
}

TEST(ClientTile, ValidatesGridsAndSplatWeights) {
    const std::string_view grids = "client tile grids have the wrong size";
    const std::string_view weights = "splat weights must sum to 255 over used layers";
    EXPECT_EQ(validate_with([](ClientTile&) {}), "ok");
    // The grids must match their sizes exactly: one entry too few or one too many gives the same
    // error.
    EXPECT_EQ(validate_with([](ClientTile& t) { t.chunks.pop_back(); }), grids);
    EXPECT_EQ(validate_with([](ClientTile& t) { t.normals.pop_back(); }), grids);
    EXPECT_EQ(validate_with([](ClientTile& t) { t.ground_cover.push_back({}); }), grids);
    EXPECT_EQ(validate_with([](ClientTile& t) { t.water_map.pop_back(); }), grids);
    EXPECT_EQ(validate_with([](ClientTile& t) { t.chunks[9].weights.pop_back(); }), "terrain chunk needs 81 samples");

    struct Case {
        std::array<std::uint8_t, 4> layers;
        std::array<std::uint8_t, 4> sample;
        std::string_view error;
    };
    // Besides the sum, an unused layer must have weight zero. In the second case 254 + 1 is 255,
    // but the 1 lies on layer 255. An unused layer may stand between used ones, as 100 + 100 + 55
    // with the third layer unused shows. With four unused layers no sum can reach 255.
    const Case cases[] = {
        {{3, 255, 255, 255}, {255, 0, 0, 0}, "ok"},
        {{3, 255, 255, 255}, {254, 1, 0, 0}, weights},
        {{3, 4, 5, 6}, {200, 200, 111, 0}, weights},  // an 8-bit sum would wrap to 255
        {{3, 4, 5, 6}, {100, 100, 55, 0}, "ok"},
        {{3, 4, 255, 6}, {100, 100, 0, 55}, "ok"},
        {{3, 4, 255, 6}, {100, 100, 1, 54}, weights},
        {{255, 255, 255, 255}, {0, 0, 0, 0}, weights},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validate_with([&](ClientTile& t) {
                      t.chunks[200].layers = c.layers;
                      t.chunks[200].weights[40] = c.sample;
                      // Only the last case, with no used layer at all, fills the whole chunk. In
                      // the other cases the remaining 80 samples keep their default weights, which
                      // suit a chunk whose first layer is used. Left here, they would put weight
                      // on an unused layer and fail for a different reason.
                      for (auto& s : t.chunks[200].weights) {
                          if (c.layers[0] == 255) s = c.sample;
                      }
                  }),
                  c.error)
            << int{c.sample[0]} << " " << int{c.sample[1]} << " " << int{c.sample[2]} << " " << int{c.sample[3]};
    }
}

TEST(ClientTile, ValidatesGroundCoverAndPlants) {
    const std::string_view scatter = "ground cover names an unknown scatter plant";
    // The first number of a cover entry is an amount and the second an index into the scatter
    // plants, counted from zero. With amount 0 the index is ignored, so 200 passes with only two
    // plants.
    EXPECT_EQ(validate_with([](ClientTile& t) {
                  t.scatter_plants = {5, 6};
                  t.ground_cover[100] = {3, 1};
                  t.ground_cover[101] = {0, 200};
              }),
              "ok");
    EXPECT_EQ(validate_with([](ClientTile& t) { t.ground_cover[100] = {3, 0}; }), scatter);
    // Two plants have the indices 0 and 1, so 2 is one past the end.
    EXPECT_EQ(validate_with([](ClientTile& t) {
                  t.scatter_plants = {5, 6};
                  t.ground_cover[100] = {1, 2};
              }),
              scatter);
    // Species 0 is not a plant and is refused even when no cover entry points at it.
    EXPECT_EQ(validate_with([](ClientTile& t) { t.scatter_plants = {5, 0}; }), scatter);
    EXPECT_EQ(validate_with([](ClientTile& t) { t.scatter_plants.assign(256, 5); }), scatter);

    EXPECT_EQ(validate_with([](ClientTile& t) { t.slots.slots[2] = {0, 7}; }), "slot table has a gap");
    EXPECT_EQ(validate_with([](ClientTile& t) {
                  t.slots.slots[3] = {30};
                  t.sites[3] = plant::SiteList::from_sites({testing::site(4, 10, 10, plant::SiteState::make(2, 0))});
              }),
              "ok");
    // A tile is narrower than 600, so this position lies outside it.
    EXPECT_EQ(validate_with([](ClientTile& t) {
                  t.slots.slots[3] = {30};
                  t.sites[3] = plant::SiteList::from_sites({testing::site(4, 600, 10)});
              }),
              "site outside its tile, grid or chunk");
    // Class 3 has only slot 0 filled. The state made with 0 as its second argument passes above,
    // and the one made with 1 asks for a slot that is empty.
    EXPECT_EQ(validate_with([](ClientTile& t) {
                  t.slots.slots[3] = {30};
                  t.sites[3] = plant::SiteList::from_sites({testing::site(4, 10, 10, plant::SiteState::make(2, 1))});
              }),
              "invalid initial plant state");
    // Only empty sites, so every state passes, yet the class has no slot.
    EXPECT_EQ(validate_with([](ClientTile& t) {
                  t.sites[4] = plant::SiteList::from_sites({testing::site(4, 10, 10, plant::SiteState{0xf0})});
              }),
              "sites of a class with no species slot");
}

TEST(ClientTile, ValidatesAnchorsTexturesAndParts) {
    const std::string_view anchor = "invalid plant anchor";
    const std::string_view part = "invalid static part";
    // Starts from a default anchor, which the first check proves valid, so each later failure is
    // due to the edit alone. The other helpers of this kind below work the same way.
    const auto with_anchor = [](auto edit) {
        return validate_with([&](ClientTile& t) {
            t.anchors = {Anchor{}};
            edit(t.anchors[0]);
        });
    };
    EXPECT_EQ(with_anchor([](Anchor&) {}), "ok");
    EXPECT_EQ(with_anchor([](Anchor& a) { a.species = 0; }), anchor);
    EXPECT_EQ(with_anchor([](Anchor& a) { a.life_stage.reset(); }), anchor);
    EXPECT_EQ(with_anchor([](Anchor& a) { a.variant = 3; }), anchor);
    EXPECT_EQ(with_anchor([](Anchor& a) { a.variant = 2; }), "ok");
    EXPECT_EQ(with_anchor([](Anchor& a) { a.position[1] = kNaN; }), anchor);
    EXPECT_EQ(with_anchor([](Anchor& a) { a.scale = 0; }), anchor);
    EXPECT_EQ(with_anchor([](Anchor& a) { a.scale = kInf; }), anchor);
    // The scale only has to be finite and above zero; there is no smaller bound, so even the
    // tiniest positive float passes.
    EXPECT_EQ(with_anchor([](Anchor& a) { a.scale = std::numeric_limits<float>::denorm_min(); }), "ok");

    EXPECT_EQ(validate_with([](ClientTile& t) { t.textures = {testing::indexed_texture(16, 16, 7)}; }),
              "texture names an unknown palette page");

    // The part uses texture 1 of two. Part textures count from zero, so 2 is already out of range,
    // unlike a night texture, which counts from one.
    const auto with_part = [](auto edit) {
        return validate_with([&](ClientTile& t) {
            t.textures = {testing::indexed_texture(), testing::indexed_texture()};
            t.parts = {testing::static_part(1)};
            edit(t.parts[0]);
        });
    };
    EXPECT_EQ(with_part([](StaticPart&) {}), "ok");
    EXPECT_EQ(with_part([](StaticPart& p) { p.texture = 2; }), part);
    EXPECT_EQ(with_part([](StaticPart& p) { p.reference[0] = kInf; }), part);
    EXPECT_EQ(with_part([](StaticPart& p) { p.vertices.clear(); }), part);
    EXPECT_EQ(with_part([](StaticPart& p) { p.indices.clear(); }), part);
    // Indices come in threes, one triangle each, so an extra one is refused although vertex 0
    // exists.
    EXPECT_EQ(with_part([](StaticPart& p) { p.indices.push_back(0); }), part);
    // The part has three vertices, so 2 is the highest index allowed.
    EXPECT_EQ(with_part([](StaticPart& p) { p.indices[2] = 3; }), part);
    EXPECT_EQ(with_part([](StaticPart& p) { p.vertices[2].uv[0] = kNaN; }), part);
    EXPECT_EQ(with_part([](StaticPart& p) { p.vertices[2].position[2] = kNaN; }), part);
}

TEST(ClientTile, ValidatesVolumesLightsAndSounds) {
    const auto with_storey = [](auto edit) {
        return validate_with([&](ClientTile& t) {
            t.storeys = {StoreyVolume{7, 0, testing::square_footprint(0, 0, 4), 0, 3}};
            edit(t.storeys[0]);
        });
    };
    const std::string_view storey = "invalid storey volume";
    EXPECT_EQ(with_storey([](StoreyVolume&) {}), "ok");
    EXPECT_EQ(with_storey([](StoreyVolume& s) { s.id = 0; }), storey);
    EXPECT_EQ(with_storey([](StoreyVolume& s) { s.footprint.resize(2); }), storey);
    EXPECT_EQ(with_storey([](StoreyVolume& s) { s.footprint.resize(3); }), "ok");
    // Growing the footprint adds points at (0, 0). It still passes, so validation checks the
    // number of points, 3 to 32, and their being finite, but not whether they repeat.
    EXPECT_EQ(with_storey([](StoreyVolume& s) { s.footprint.resize(32); }), "ok");
    EXPECT_EQ(with_storey([](StoreyVolume& s) { s.footprint.resize(33); }), storey);
    EXPECT_EQ(with_storey([](StoreyVolume& s) { s.footprint[1][1] = kNaN; }), storey);
    // The top must lie strictly above the bottom; a volume of zero height is refused.
    EXPECT_EQ(with_storey([](StoreyVolume& s) { s.top = s.bottom; }), storey);
    EXPECT_EQ(with_storey([](StoreyVolume& s) { s.bottom = -kInf; }), storey);

    const auto with_light = [](auto edit) {
        return validate_with([&](ClientTile& t) {
            t.lights = {LocalLight{}};
            edit(t.lights[0]);
        });
    };
    const std::string_view light = "invalid local light";
    EXPECT_EQ(with_light([](LocalLight&) {}), "ok");
    EXPECT_EQ(with_light([](LocalLight& l) { l.position[0] = kNaN; }), light);
    EXPECT_EQ(with_light([](LocalLight& l) { l.colour[1] = -0.1f; }), light);
    // Negative zero compares equal to zero, so a check for values below zero accepts it.
    EXPECT_EQ(with_light([](LocalLight& l) { l.colour[1] = -0.0f; }), "ok");
    EXPECT_EQ(with_light([](LocalLight& l) { l.colour[2] = kInf; }), light);
    EXPECT_EQ(with_light([](LocalLight& l) { l.radius = 0; }), light);
    EXPECT_EQ(with_light([](LocalLight& l) { l.radius = kNaN; }), light);
    EXPECT_EQ(with_light([](LocalLight& l) { l.mist_radius = -1; }), light);
    EXPECT_EQ(with_light([](LocalLight& l) { l.mist_radius = kInf; }), light);
    EXPECT_EQ(with_light([](LocalLight& l) { l.mist_radius = 4; }), "ok");

    const std::string_view sound = "invalid sound placement";
    EXPECT_EQ(validate_with([](ClientTile& t) { t.sounds = {SoundPlacement{{1, 2, 3}, 0}}; }), sound);
    EXPECT_EQ(validate_with([](ClientTile& t) { t.sounds = {SoundPlacement{{1, kNaN, 3}, 1}}; }), sound);
    EXPECT_EQ(validate_with([](ClientTile& t) { t.sounds = {SoundPlacement{{1, 2, 3}, 1}}; }), "ok");
}

TEST(ClientTile, ValidatesWaterDetailsCameraAndLitter) {
    const std::string_view water = "invalid water look";
    // Two looks are named by 1 and 2, so 2 is still in range and 3 is not.
    EXPECT_EQ(validate_with([](ClientTile& t) {
                  t.water_looks = {WaterLook{}, WaterLook{}};
                  t.water_map[5] = 2;
              }),
              "ok");
    EXPECT_EQ(validate_with([](ClientTile& t) {
                  t.water_looks = {WaterLook{}, WaterLook{}};
                  t.water_map[5] = 3;
              }),
              water);
    EXPECT_EQ(validate_with([](ClientTile& t) { t.water_map[0] = 1; }), water);
    // A map cell is one byte and 0 means no look, which leaves 255 values for looks. A 256th could
    // never be named.
    EXPECT_EQ(validate_with([](ClientTile& t) { t.water_looks.assign(256, WaterLook{}); }), water);
    EXPECT_EQ(validate_with([](ClientTile& t) { t.water_looks = {WaterLook{0, 0, 0, 0, {kNaN, 0}, 0}}; }), water);

    const auto with_detail = [](auto edit) {
        return validate_with([&](ClientTile& t) {
            t.textures = {testing::indexed_texture(), testing::indexed_texture()};
            t.parts = {testing::static_part()};
            t.parts[0].detail = PartDetail{3, 0, 0, {1, 2, 3}, 10, 40};
            edit(t.parts[0].detail);
        });
    };
    const std::string_view detail = "invalid part detail";
    EXPECT_EQ(with_detail([](PartDetail&) {}), "ok");
    EXPECT_EQ(with_detail([](PartDetail& d) { d.kind = 8; }), detail);
    // Night textures count from one and 0 means none, so with two textures 2 is the last valid
    // value.
    EXPECT_EQ(with_detail([](PartDetail& d) { d.night_texture = 2; }), "ok");
    EXPECT_EQ(with_detail([](PartDetail& d) { d.night_texture = 3; }), detail);
    EXPECT_EQ(with_detail([](PartDetail& d) { d.centre[1] = kNaN; }), detail);
    EXPECT_EQ(with_detail([](PartDetail& d) { d.near = -1; }), detail);
    EXPECT_EQ(with_detail([](PartDetail& d) { d.near = kNaN; }), detail);
    EXPECT_EQ(with_detail([](PartDetail& d) { d.far = kInf; }), detail);
    // Near is 10 here. Far may equal it but may not be smaller.
    EXPECT_EQ(with_detail([](PartDetail& d) { d.far = 10; }), "ok");
    EXPECT_EQ(with_detail([](PartDetail& d) { d.far = 9; }), detail);

    // Two parts exist, so a blocker may name part 0 or 1, or kNoPart when it belongs to none. Half
    // sizes must be finite and above zero on each axis.
    const auto with_blocker = [](std::uint32_t part, Vec3 half = {1, 1, 1}) {
        return validate_with([&](ClientTile& t) {
            t.textures = {testing::indexed_texture()};
            t.parts = {testing::static_part(), testing::static_part()};
            t.camera_blockers = {CameraBlocker{{0, 0, 0}, half, 0, 3, part}};
        });
    };
    const std::string_view blocker = "invalid camera blocker";
    EXPECT_EQ(with_blocker(1), "ok");
    EXPECT_EQ(with_blocker(2), blocker);
    EXPECT_EQ(with_blocker(kNoPart), "ok");
    EXPECT_EQ(with_blocker(0, {1, 0, 1}), blocker);
    EXPECT_EQ(with_blocker(0, {1, 1, kInf}), blocker);
    // Same box and a valid part, but the byte that the helper sets to 3 is 0 here, and that alone
    // makes the blocker invalid.
    EXPECT_EQ(validate_with([](ClientTile& t) { t.camera_blockers = {CameraBlocker{{0, 0, 0}, {1, 1, 1}, 0, 0, 0}}; }),
              blocker);

    const std::string_view zone = "invalid camera zone";
    EXPECT_EQ(validate_with([](ClientTile& t) { t.camera_zones = {CameraZone{1, testing::square_footprint(0, 0, 2), 0, 1, 0}}; }),
              "ok");
    EXPECT_EQ(validate_with([](ClientTile& t) { t.camera_zones = {CameraZone{2, testing::square_footprint(0, 0, 2), 0, 1, 0}}; }),
              zone);
    // Bottom and top are both 1, so the zone has no height, which is refused as it is for storeys.
    EXPECT_EQ(validate_with([](ClientTile& t) { t.camera_zones = {CameraZone{0, testing::square_footprint(0, 0, 2), 1, 1, 0}}; }),
              zone);

    EXPECT_EQ(validate_with([](ClientTile& t) { t.litter_map = Bytes(65'536, 3); }), "ok");
    // The map covers 256 x 256 cells, 65,536 bytes, and has to be complete when present. A tile
    // without a map is valid too.
    EXPECT_EQ(validate_with([](ClientTile& t) { t.litter_map = Bytes(65'535, 3); }),
              "litter map needs one byte per 2 m cell");
}

TEST(ClientTile, ValidatesRecordCountsLast) {
    // The limit itself is allowed. The 65,536 anchors are default ones, each valid alone, so only
    // their number is under test.
    EXPECT_EQ(validate_with([](ClientTile& t) { t.anchors.resize(65'536); }), "ok");
    EXPECT_EQ(validate_with([](ClientTile& t) { t.anchors.resize(65'537); }), "too many client tile records");
    EXPECT_EQ(validate_with([](ClientTile& t) { t.sounds.resize(65'537); }), "too many client tile records");
    // A bad zone is reported before the count.
    EXPECT_EQ(validate_with([](ClientTile& t) {
                  t.anchors.resize(65'537);
                  t.camera_zones = {CameraZone{}};
              }),
              "invalid camera zone");
}

TEST(ClientTile, WriterRoundTripsEveryField) {
    const ClientTile t = testing::sample_client_tile();
    ASSERT_EQ(text_of(t.validate()), "ok");

    const auto decoded = ClientTile::decode(testing::client_tile_bytes(t));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    // Compares whole tiles, so a field that the test writer drops or the reader misplaces shows up
    // here if the sample gives it a value other than its default. A new field needs such a value
    // in the sample tile.
    EXPECT_EQ(*decoded, t);

    // Without details the parts read back with all-zero details.
    const auto plain = ClientTile::decode(testing::client_tile_bytes(t, testing::PartDetails::kNever));
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(plain->parts[0].detail, PartDetail{});
    // The two key numbers go into the name as plain decimals, with the minus sign kept and no
    // padding.
    EXPECT_EQ(testing::client_tile_path(-2, 15), "client_-2_15.bin");
}

}  // namespace
}  // namespace qm_formats::client
