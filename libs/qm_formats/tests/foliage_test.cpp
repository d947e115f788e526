/*
 * Tests decoding and validation of foliage data at three nested levels: an indexed texture, one
 * level of detail and a whole species file. Most decoding cases lay out a good record by hand,
 * damage it at a known offset and compare the outcome text, so they pin the byte layout and the
 * order of the checks. The validation cases mostly take a valid value in memory, break it with a
 * small edit and compare the text in the same way. The level record written for the level tests is
 * also embedded in the species file, so a change to it shifts both groups.
 */
#include "qm_formats/foliage.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "decode_cases.hpp"
#include "element_reads.hpp"
#include "qm_formats/testing/bytes.hpp"
#include "qm_formats/testing/foliage.hpp"

namespace qm_formats::foliage {
namespace {

using testing::ByteWriter;
using testing::Bytes;
using testing::text_of;
using testing::read_whole;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// An indexed texture record laid out by hand: sides, packed byte, three
// reserved bytes, then `texels` bytes.
Bytes texture_record(std::uint16_t width, std::uint16_t height, std::uint8_t packed, std::size_t texels,
                     std::uint8_t reserved = 0) {
    // The packed byte holds the palette page in its low four bits and the flag in its high four:
    // 0x13 is page 3 with flag 1. `reserved` lands in the middle one of the three reserved bytes.
    return ByteWriter().u16(width).u16(height).u8(packed).u8(0).u8(reserved).u8(0).zeros(texels).take();
}

// The texture that is read can be dropped because a failed read is reported through the cursor,
// not through the returned value.
Checked read_texture(std::span<const std::uint8_t> bytes) {
    return read_whole(bytes, [](Cursor& in) { IndexedTexture::read(in); });
}

TEST(IndexedTexture, ReadsSidesPageFlagAndTexels) {
    ByteWriter w;
    w.u16(32).u16(16).u8(0x13).zeros(3);
    // The cast wraps at 256, so the 512 texels count 0 to 255 twice and texel 511 holds 255.
    for (int i = 0; i < 32 * 16; ++i) w.u8(static_cast<std::uint8_t>(i));
    const Bytes bytes = w.take();
    Cursor in(bytes);
    const IndexedTexture t = IndexedTexture::read(in);
    ASSERT_TRUE(in.ok()) << in.error();
    EXPECT_EQ(t.width, 32);
    EXPECT_EQ(t.height, 16);
    EXPECT_EQ(t.palette_page, 3);
    EXPECT_EQ(t.flag, 1);
    ASSERT_EQ(t.texels.size(), 512u);
    EXPECT_EQ(t.texels[0], 0);
    EXPECT_EQ(t.texels[511], 255);
    EXPECT_EQ(in.remaining(), 0u);
}

// Cases with two faults fix the order: a nonzero reserved byte or missing texels are reported
// before bad sides, and bad sides before a bad page or flag. The other cases with bad sides carry
// their full width x height texels, since a short record would give the truncation error instead.
TEST(IndexedTexture, ChecksInOrder) {
    const std::string_view sides = "texture sides must be powers of two from 16 to 512";
    const std::vector<testing::DecodeCase> cases = {
        {"16 x 512", texture_record(16, 512, 0, 16 * 512), "ok"},
        {"512 x 16, page 3, smooth", texture_record(512, 16, 0x13, 512 * 16), "ok"},
        {"8 x 16", texture_record(8, 16, 0, 8 * 16), sides},
        {"24 x 16", texture_record(24, 16, 0, 24 * 16), sides},
        {"1,024 x 16", texture_record(1024, 16, 0, 1024 * 16), sides},
        {"16 x 0", texture_record(16, 0, 0, 0), sides},
        {"page 4", texture_record(16, 16, 0x14, 256), "texture names an unknown palette page"},
        {"flag 2", texture_record(16, 16, 0x23, 256), "texture carries an unknown flag"},
        {"sides before page", texture_record(24, 16, 0x24, 24 * 16), sides},
        {"reserved byte", texture_record(16, 16, 0, 256, 1), "nonzero reserved bytes"},
        {"reserved before sides", texture_record(8, 8, 0x44, 64, 1), "nonzero reserved bytes"},
        {"one texel short", texture_record(16, 16, 0, 255), "truncated record"},
        {"short texels before sides", texture_record(24, 16, 0, 10), "truncated record"},
        {"seven bytes", Bytes(7, 0), "truncated record"},
    };
    testing::expect_decoded(cases, read_texture);
}

TEST(IndexedTexture, ValidateComparesTexelsWithSides) {
    IndexedTexture t = testing::indexed_texture(16, 32);
    EXPECT_EQ(text_of(t.validate()), "ok");
    t.texels.pop_back();
    EXPECT_EQ(text_of(t.validate()), "texture size does not match its texels");
    // The texel removed above is still missing, so this also shows that the page is checked before
    // the texel count.
    t.palette_page = 4;
    EXPECT_EQ(text_of(t.validate()), "texture names an unknown palette page");
}

// One level of detail laid out by hand: three vertices of one triangle, all
// carrying `clump`, then indices 0 1 2, the wood count and the clump ends.
ByteWriter& lod_record(ByteWriter& w, std::uint16_t clump, std::uint32_t wood,
                       std::initializer_list<std::uint32_t> ends) {
    // Vertex count. The three vertices that follow take 32 bytes each: 12 of position, 4 of
    // normal, 8 of uv and 8 of small fields that end in a reserved pair at offset 30.
    w.u32(3);
    for (int v = 0; v < 3; ++v) {
        w.f32(static_cast<float>(v)).f32(0).f32(0);  // position
        w.u8(0).u8(127).u8(0).u8(0);                 // normal
        w.f32(0).f32(0);                             // uv
        w.u8(0).u8(10).u8(20).u8(0).u16(clump).u16(0);
    }
    // The wood count is in indices, not triangles, so 3 makes the single triangle wood. The number
    // of clump ends precedes the ends and is written even when there are none.
    w.u32(3).u16(0).u16(1).u16(2).u32(wood).u32(static_cast<std::uint32_t>(ends.size()));
    for (std::uint32_t e : ends) w.u32(e);
    // Returning the writer lets a caller take the bytes at once or go on appending to the same
    // file.
    return w;
}

Checked read_lod(std::span<const std::uint8_t> bytes) {
    return read_whole(bytes, [](Cursor& in) { Lod::read(in); });
}

TEST(Lod, ReadsVerticesIndicesAndClumps) {
    ByteWriter w;
    const Bytes bytes = lod_record(w, 0, 0, {3}).take();
    // Vertex count, vertices, index count, indices, wood count, clump count and one clump end: 122
    // bytes. The patch offsets in the next test rest on this layout.
    ASSERT_EQ(bytes.size(), 4 + 3 * 32 + 4 + 6 + 4 + 4 + 4u);
    Cursor in(bytes);
    const Lod lod = Lod::read(in);
    ASSERT_TRUE(in.ok()) << in.error();
    ASSERT_EQ(lod.vertices.size(), 3u);
    EXPECT_EQ(lod.vertices[2].position[0], 2.0f);
    EXPECT_EQ(lod.vertices[1].normal[1], 127);
    EXPECT_EQ(lod.vertices[1].bend, 10);
    EXPECT_EQ(lod.vertices[1].phase, 20);
    EXPECT_EQ(lod.vertices[0].clump, 0);
    EXPECT_EQ(lod.indices, (std::vector<std::uint16_t>{0, 1, 2}));
    EXPECT_EQ(lod.wood_count, 0u);
    EXPECT_EQ(lod.clump_ends, (std::vector<std::uint32_t>{3}));
}

TEST(Lod, ReadChecksCountsAndReservedBytes) {
    ByteWriter leaf;
    ByteWriter wood;
    const Bytes good = lod_record(leaf, 0, 0, {3}).take();
    // These come to 100 and 114. The clump count follows the index count, three two-byte indices
    // and the wood count.
    const std::size_t index_count_at = 4 + 3 * 32;
    const std::size_t clump_count_at = index_count_at + 4 + 6 + 4;
    // Counts are held against the bytes left before their elements are read. Five vertices need
    // 160 bytes where 118 follow the count, and 20 indices need 40 where 18 follow. The wood level
    // has no clump ends, so cutting its last byte damages the clump count itself and gives the
    // truncation error.
    const std::vector<testing::DecodeCase> cases = {
        {"65,536 vertices", testing::patched_u32(good, 0, 65'536), "invalid section length"},
        {"vertices beyond the bytes left", testing::patched_u32(good, 0, 5), "invalid section length"},
        {"vertex reserved pair", testing::patched_u8(good, 4 + 30, 1), "nonzero reserved bytes"},
        {"786,421 indices", testing::patched_u32(good, index_count_at, 786'421), "invalid section length"},
        {"indices beyond the bytes left", testing::patched_u32(good, index_count_at, 20), "invalid section length"},
        // Three indices allow one clump end, not two, however many bytes follow.
        {"more clumps than triangles", testing::appended(testing::patched_u32(good, clump_count_at, 2), 4),
         "invalid section length"},
        // The last clump end is then beyond the bytes left, which the count check sees first.
        {"cut by one", testing::truncated(good), "invalid section length"},
        {"wood level cut by one", testing::truncated(lod_record(wood, kWoodClump, 3, {}).take()), "truncated record"},
    };
    testing::expect_decoded(cases, read_lod);
}

TEST(Lod, ValidateChecksInOrder) {
    // Every call edits a fresh valid level of three vertices and one leaf triangle in clump 0, so
    // faults do not carry over from one line to the next.
    const auto with = [](auto edit) {
        Lod lod = testing::foliage_lod(true);
        edit(lod);
        return text_of(lod.validate());
    };
    const std::string_view shape = "foliage level needs vertices and whole triangles";
    EXPECT_EQ(with([](Lod&) {}), "ok");
    EXPECT_EQ(with([](Lod& l) { l.vertices.clear(); }), shape);
    EXPECT_EQ(with([](Lod& l) { l.indices.clear(); }), shape);
    // Four indices leave one over after the first triangle.
    EXPECT_EQ(with([](Lod& l) { l.indices.push_back(0); }), shape);
    // The level has vertices 0 to 2, so 3 is the first index out of range.
    EXPECT_EQ(with([](Lod& l) { l.indices[2] = 3; }), "foliage index outside its vertices");
    EXPECT_EQ(with([](Lod& l) { l.vertices[1].position[2] = kNaN; }), "foliage vertex is not finite");
    EXPECT_EQ(with([](Lod& l) { l.vertices[0].uv[1] = std::numeric_limits<float>::infinity(); }),
              "foliage vertex is not finite");
    // One index is not a whole triangle. The 6 on the next line is, but it lies beyond the three
    // indices of the level.
    EXPECT_EQ(with([](Lod& l) { l.wood_count = 1; }), "leaf clumps must start on a triangle");
    EXPECT_EQ(with([](Lod& l) { l.wood_count = 6; }), "leaf clumps must start on a triangle");
    const std::string_view ascend = "leaf clump ranges must ascend by whole triangles";
    EXPECT_EQ(with([](Lod& l) { l.clump_ends = {0}; }), ascend);  // not beyond the wood count
    // 2 splits the triangle and 6 passes the end of the index buffer. In {3, 3} the second end
    // does not rise above the first, which would leave an empty clump.
    EXPECT_EQ(with([](Lod& l) { l.clump_ends = {2}; }), ascend);
    EXPECT_EQ(with([](Lod& l) { l.clump_ends = {6}; }), ascend);
    EXPECT_EQ(with([](Lod& l) { l.clump_ends = {3, 3}; }), ascend);
    // With no ends there is no range to find out of order, but the leaf triangle is left outside
    // every clump.
    EXPECT_EQ(with([](Lod& l) { l.clump_ends.clear(); }), "leaf clumps must run to the end of the index buffer");
    // Here one corner names another clump, and below one corner names wood. A single odd corner is
    // enough to refuse the triangle.
    EXPECT_EQ(with([](Lod& l) { l.vertices[2].clump = 1; }),
              "every triangle must belong wholly to wood or to the clump of its range");
    EXPECT_EQ(with([](Lod& l) { l.vertices[0].clump = kWoodClump; }),
              "every triangle must belong wholly to wood or to the clump of its range");
}

TEST(Lod, ClumpRangesNameEachTrianglesClump) {
    // Triangles 0 and 1 wood, 2 in clump 0, 3 and 4 in clump 1.
    Lod lod;
    lod.vertices.resize(15);
    for (std::uint16_t i = 0; i < 15; ++i) {
        lod.indices.push_back(i);
        // Three consecutive vertices make one triangle, so vertices 0 to 5 are wood, 6 to 8 clump
        // 0 and 9 to 14 clump 1.
        lod.vertices[i].clump = i < 6 ? kWoodClump : i < 9 ? 0 : 1;
    }
    lod.wood_count = 6;
    // Ends are exclusive positions in the index buffer, and a clump starts where the one before it
    // stopped, the first at the wood count. Clump 0 is therefore indices 6 to 8 and clump 1
    // indices 9 to 14.
    lod.clump_ends = {9, 15};
    EXPECT_EQ(text_of(lod.validate()), "ok");

    Lod early = lod;
    // 12 still ascends by whole triangles, so what fails is the coverage: indices 12 to 14 belong
    // to no clump.
    early.clump_ends = {9, 12};
    EXPECT_EQ(text_of(early.validate()), "leaf clumps must run to the end of the index buffer");

    Lod wrong = lod;
    wrong.vertices[10].clump = 0;  // the second clump's first triangle
    EXPECT_EQ(text_of(wrong.validate()), "every triangle must belong wholly to wood or to the clump of its range");

    // All wood: no clumps and a wood count equal to the index count.
    Lod wood = testing::foliage_lod(false);
    EXPECT_EQ(text_of(wood.validate()), "ok");
}

// A foliage file laid out by hand from the byte table, with the offsets of
// the fields the tests change.
struct SpeciesFile {
    Bytes bytes;
    // The offsets are taken from the writer's size while the file is built, so they follow any
    // change to the fields before them. The four named for a count point at the first byte of a
    // four-byte count.
    std::size_t litter_count_at = 0;
    std::size_t variant_count_at = 0;
    std::size_t shape_count_at = 0;
    std::size_t texture_count_at = 0;
    // First byte of stage 0, its one-byte variant count. The level count of the first variant is
    // at +1 and the vertex count of that variant's first level at +2.
    std::size_t stages_at = 0;
};

// Species 7 of class 1: no palette rows, no litter, one variant of one
// shape, one 16 x 16 texture and one wood level for stages 0 to 4.
SpeciesFile species_file() {
    SpeciesFile f;
    ByteWriter w;
    // The header fills offsets 0 to 7 with the version at 4. The species follows at 8, the class
    // at 10, two plain bytes at 11 and 12 and a reserved byte at 13, which puts the palette row
    // count at 14.
    w.header("QMFO", 2).u16(7).u8(1).u8(0xaa).u8(0xbb).u8(0);
    w.u32(0);                                  // palette rows
    // Four different bytes in the value make a wrong byte order visible when it is read back.
    w.u32(0x01020304).u16(0).u16(0).u16(0).u16(0);
    f.litter_count_at = w.size();
    w.u32(0);
    f.variant_count_at = w.size();
    w.u32(1);
    f.shape_count_at = w.size();
    w.u32(1).f32(0).f32(2).f32(0).f32(1).f32(1.5f);
    // One canopy scale for each of the eight stages. Stage 5 must be zero because validation
    // refuses a canopy on a snag.
    for (int s = 0; s < 8; ++s) w.f32(s == 5 ? 0.0f : 1.0f);
    f.texture_count_at = w.size();
    // The texture's packed byte lies 8 bytes past the count: four for the count and four for the
    // two sides.
    w.u32(1).u16(16).u16(16).u8(0).zeros(3).zeros(256);
    f.stages_at = w.size();
    for (int s = 0; s < 8; ++s) {
        // An absent stage is a single zero variant count with no level count after it.
        if (s > 4) {
            w.u8(0);
            continue;
        }
        // One variant, then one level of detail for that variant.
        w.u8(1).u8(1);
        lod_record(w, kWoodClump, 3, {});
    }
    f.bytes = w.take();
    return f;
}

TEST(FoliageSpecies, DecodesTheMinimalFile) {
    const auto s = FoliageSpecies::decode(species_file().bytes);
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->species, 7);
    EXPECT_EQ(s->plant_class, 1);
    EXPECT_EQ(s->bytes, (std::array<std::uint8_t, 2>{0xaa, 0xbb}));
    EXPECT_EQ(s->value, 0x01020304u);
    ASSERT_EQ(s->variants.size(), 1u);
    ASSERT_EQ(s->variants[0].shapes.size(), 1u);
    EXPECT_EQ(s->variants[0].shapes[0].centre, (Vec3{0, 2, 0}));
    EXPECT_EQ(s->variants[0].shapes[0].sizes[1], 1.5f);
    EXPECT_EQ(s->stage_canopies[5], 0.0f);
    ASSERT_EQ(s->textures.size(), 1u);
    EXPECT_EQ(s->textures[0].texels.size(), 256u);
    // Stages are indexed by stage, then variant, then level, so the two sizes are the variant
    // count and the level count.
    for (int stage = 0; stage < 5; ++stage) {
        ASSERT_EQ(s->stages[stage].size(), 1u) << stage;
        EXPECT_EQ(s->stages[stage][0].size(), 1u) << stage;
    }
    for (int stage = 5; stage < 8; ++stage) EXPECT_TRUE(s->stages[stage].empty()) << stage;
}

TEST(FoliageSpecies, DecodeChecksInFileOrder) {
    const SpeciesFile f = species_file();
    const Bytes& good = f.bytes;
    // The shared header cases come first, then the faults of this format roughly in the order
    // their fields stand in the file. A palette row takes one byte and the rows start at 18, so a
    // 27-byte file leaves 9 bytes for 10 rows and the count is refused. One byte more lets the
    // rows be read, and the file then ends too early in the next field.
    const auto cases = testing::header_cases(good, 2, "unsupported format or version") +
                       std::vector<testing::DecodeCase>{
        {"version 1", testing::patched_u16(good, 4, 1), "unsupported format or version"},
        {"through offset 12 only", Bytes(good.begin(), good.begin() + 13), "truncated record"},
        {"reserved byte 13", testing::patched_u8(good, 13, 1), "nonzero reserved bytes"},
        {"class 5", testing::patched_u8(good, 10, 5), "unknown plant class"},
        {"reserved before class", testing::patched_u8(testing::patched_u8(good, 10, 9), 13, 1),
         "nonzero reserved bytes"},
        {"257 palette rows", testing::patched_u32(good, 14, 257), "invalid section length"},
        {"rows beyond the bytes left", testing::patched_u32(Bytes(good.begin(), good.begin() + 27), 14, 10),
         "invalid section length"},
        {"rows within the bytes left", testing::patched_u32(Bytes(good.begin(), good.begin() + 28), 14, 10),
         "truncated record"},
        {"9 litter meshes", testing::patched_u32(good, f.litter_count_at, 9), "invalid section length"},
        {"4 variants", testing::patched_u32(good, f.variant_count_at, 4), "invalid section length"},
        {"17 canopy shapes", testing::patched_u32(good, f.shape_count_at, 17), "invalid section length"},
        {"17 textures", testing::patched_u32(good, f.texture_count_at, 17), "invalid section length"},
        {"texture page 4", testing::patched_u8(good, f.texture_count_at + 8, 4), "texture names an unknown palette page"},
        {"stage of 4 variants", testing::patched_u8(good, f.stages_at, 4), "a species needs one to three variants"},
        {"stage of 0 levels", testing::patched_u8(good, f.stages_at + 1, 0), "a stage needs one to four levels of detail"},
        {"stage of 5 levels", testing::patched_u8(good, f.stages_at + 1, 5), "a stage needs one to four levels of detail"},
        {"level of 65,536 vertices", testing::patched_u32(good, f.stages_at + 2, 65'536), "invalid section length"},
        {"cut by one", testing::truncated(good), "truncated record"},
        {"one extra byte", testing::appended(good), "trailing bytes"},
    };
    testing::expect_decoded(cases, FoliageSpecies::decode);
}

TEST(FoliageSpecies, LitterMeshCountsAreChecked) {
    // One litter mesh record replaces the count of 0.
    const SpeciesFile f = species_file();
    // Splices one mesh record between the bytes before the litter count and those from the variant
    // count on. At most three vertices are written whatever count is claimed, and three indices in
    // any case, so the two large counts must be refused before their elements are read.
    const auto with_mesh = [&](std::uint32_t vertices, std::uint32_t indices) {
        Bytes b(f.bytes.begin(), f.bytes.begin() + static_cast<std::ptrdiff_t>(f.litter_count_at));
        ByteWriter mesh;
        mesh.u32(1).u32(vertices);
        for (std::uint32_t v = 0; v < std::min<std::uint32_t>(vertices, 3); ++v) mesh.vec3({0, 0, 0});
        // One colour byte for each vertex written, then the claimed index count and the indices of
        // one triangle.
        mesh.zeros(std::min<std::uint32_t>(vertices, 3)).u32(indices).u16(0).u16(1).u16(2);
        b = testing::appended(b, mesh.view());
        // Starting at the variant count skips the old litter count of 0, which the new count of 1
        // replaces.
        return testing::appended(b, std::span(f.bytes).subspan(f.variant_count_at));
    };
    EXPECT_EQ(text_of(FoliageSpecies::decode(with_mesh(3, 3))), "ok");
    EXPECT_EQ(text_of(FoliageSpecies::decode(with_mesh(257, 3))), "invalid section length");
    EXPECT_EQ(text_of(FoliageSpecies::decode(with_mesh(3, 769))), "invalid section length");
}

TEST(FoliageSpecies, ValidateChecksInOrder) {
    // Every call edits a fresh valid species of class 1, so the text returned belongs to that edit
    // alone.
    const auto with = [](auto edit) {
        FoliageSpecies s = testing::minimal_species(9, 1);
        edit(s);
        return text_of(s.validate());
    };
    const std::string_view canopy = "invalid canopy shapes";
    EXPECT_EQ(with([](FoliageSpecies&) {}), "ok");
    EXPECT_EQ(with([](FoliageSpecies& s) { s.species = 0; }), "foliage names no species");
    EXPECT_EQ(with([](FoliageSpecies& s) { s.textures.clear(); }), "foliage needs one to sixteen textures");
    // The added textures are valid copies, which leaves their number as the sole fault.
    EXPECT_EQ(with([](FoliageSpecies& s) { s.textures.resize(17, testing::indexed_texture()); }),
              "foliage needs one to sixteen textures");
    // The texels no longer match a width of 24 either, so the sides are checked before the texel
    // count.
    EXPECT_EQ(with([](FoliageSpecies& s) { s.textures[0].width = 24; }),
              "texture sides must be powers of two from 16 to 512");
    EXPECT_EQ(with([](FoliageSpecies& s) { s.palette_rows = {31, 32}; }), "foliage names an unknown palette row");
    EXPECT_EQ(with([](FoliageSpecies& s) { s.variants.clear(); }), "a species needs one to three variants");
    EXPECT_EQ(with([](FoliageSpecies& s) { s.variants.resize(4); }), "a species needs one to three variants");
    EXPECT_EQ(with([](FoliageSpecies& s) { s.variants[0].shapes.resize(17); }), canopy);
    EXPECT_EQ(with([](FoliageSpecies& s) { s.variants[0].shapes[0].sizes[0] = 0; }), canopy);
    EXPECT_EQ(with([](FoliageSpecies& s) { s.variants[0].shapes[0].sizes[1] = kNaN; }), canopy);
    EXPECT_EQ(with([](FoliageSpecies& s) { s.variants[0].shapes[0].centre[1] = kNaN; }), canopy);
    EXPECT_EQ(with([](FoliageSpecies& s) { s.stage_canopies[2] = -0.5f; }), canopy);
    // Negative zero compares equal to zero, so it passes both here and as the canopy of the snag
    // stage below.
    EXPECT_EQ(with([](FoliageSpecies& s) { s.stage_canopies[2] = -0.0f; }), "ok");
    EXPECT_EQ(with([](FoliageSpecies& s) { s.stage_canopies[5] = 0.5f; }), "a snag has no canopy");
    EXPECT_EQ(with([](FoliageSpecies& s) { s.stage_canopies[5] = -0.0f; }), "ok");
    // NaN gives the general canopy error and not the snag error, so stage 5 goes through the
    // common check first.
    EXPECT_EQ(with([](FoliageSpecies& s) { s.stage_canopies[5] = kNaN; }), canopy);
    // The nine added meshes are empty and would be refused one by one, so this text shows that
    // their number is checked first.
    EXPECT_EQ(with([](FoliageSpecies& s) { s.litter_meshes.resize(9); }), "too many litter meshes");
    // The species has no litter mesh, so a nonzero amount in any one entry has nothing to scatter.
    EXPECT_EQ(with([](FoliageSpecies& s) { s.litter_amounts[3] = 1; }), "litter amount without a litter mesh");
}

TEST(FoliageSpecies, LitterMeshesAreChecked) {
    const LitterMesh good{{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {1, 2, 3}, {0, 1, 2}};
    const auto with = [&](auto edit) {
        FoliageSpecies s = testing::minimal_species();
        s.litter_meshes = {good};
        // A nonzero amount is allowed here because the species has a mesh, in contrast to the last
        // case of the test above.
        s.litter_amounts = {4, 0, 0, 0};
        edit(s.litter_meshes[0]);
        return text_of(s.validate());
    };
    EXPECT_EQ(with([](LitterMesh&) {}), "ok");
    const std::string_view bad = "invalid litter mesh";
    EXPECT_EQ(with([](LitterMesh& m) { m = {}; }), bad);
    // Colours and positions run in parallel, so two colours for three vertices are refused.
    EXPECT_EQ(with([](LitterMesh& m) { m.colours.pop_back(); }), bad);
    EXPECT_EQ(with([](LitterMesh& m) { m.indices.clear(); }), bad);
    EXPECT_EQ(with([](LitterMesh& m) { m.indices.push_back(0); }), bad);
    EXPECT_EQ(with([](LitterMesh& m) { m.indices[1] = 3; }), bad);
    EXPECT_EQ(with([](LitterMesh& m) { m.positions[2][0] = kNaN; }), bad);
}

TEST(FoliageSpecies, StagesFollowTheClassTable) {
    // One row of the class table check. The species starts with the stages its class requires, and
    // the two lists then add or remove stages before validation.
    struct Case {
        const char* name;
        std::uint8_t plant_class;
        std::initializer_list<int> filled_extra;  // stages filled beyond the class's required ones
        std::initializer_list<int> emptied;
        std::string_view error;
    };
    // A stage may be required, optional or forbidden for a class. Stage 6 is required for class 0,
    // optional for class 2 and forbidden for class 3, while stage 7 is optional for class 0 and
    // forbidden for class 2.
    const Case cases[] = {
        {"class 1 as required", 1, {}, {}, "ok"},
        {"class 1 with stage 5", 1, {5}, {}, "mesh for a stage its class lacks"},
        {"class 3 with stage 6", 3, {6}, {}, "mesh for a stage its class lacks"},
        {"class 2 without stage 6", 2, {}, {}, "ok"},
        {"class 2 with stage 6", 2, {6}, {}, "ok"},
        {"class 2 with stage 7", 2, {7}, {}, "mesh for a stage its class lacks"},
        {"class 0 as required", 0, {}, {}, "ok"},
        {"class 0 with stage 7", 0, {7}, {}, "ok"},
        {"class 0 without stage 6", 0, {}, {6}, "species lacks a mesh for a life stage"},
        {"class 4 without stage 0", 4, {}, {0}, "species lacks a mesh for a life stage"},
    };
    for (const Case& c : cases) {
        FoliageSpecies s = testing::minimal_species(3, c.plant_class);
        // One variant with one level, which matches the single variant of the minimal species.
        // Another number of variants would bring in a different error.
        for (int stage : c.filled_extra) s.stages[stage] = {{testing::foliage_lod()}};
        for (int stage : c.emptied) s.stages[stage].clear();
        EXPECT_EQ(text_of(s.validate()), c.error) << c.name;
    }
}

TEST(FoliageSpecies, FilledStagesAreChecked) {
    const auto with = [](auto edit) {
        FoliageSpecies s = testing::minimal_species(3, 1);
        // A second texture makes 1 the highest valid texture number, so the cases below can test
        // both sides of that limit.
        s.textures.push_back(testing::indexed_texture());
        edit(s);
        return text_of(s.validate());
    };
    // The species now has two variants while its filled stages still hold one each.
    EXPECT_EQ(with([](FoliageSpecies& s) { s.variants.resize(2); }), "every stage needs the species' variant count");
    EXPECT_EQ(with([](FoliageSpecies& s) { s.stages[2][0].clear(); }), "a stage needs one to four levels of detail");
    EXPECT_EQ(with([](FoliageSpecies& s) { s.stages[2][0].resize(5, testing::foliage_lod()); }),
              "a stage needs one to four levels of detail");
    EXPECT_EQ(with([](FoliageSpecies& s) { s.stages[2][0][0].vertices[1].texture = 1; }), "ok");
    EXPECT_EQ(with([](FoliageSpecies& s) { s.stages[2][0][0].vertices[1].texture = 2; }),
              "vertex names a missing texture");
    // A fault inside a level comes out of the species check with the level's own text.
    EXPECT_EQ(with([](FoliageSpecies& s) { s.stages[2][0][0].indices[0] = 9; }),
              "foliage index outside its vertices");

    // Level 1 with two clump ends under a level 0 with one.
    Lod two_clumps = testing::foliage_lod(true);
    two_clumps.vertices.resize(6);
    // Adds a second leaf triangle from vertices 3 to 5, all in clump 1, so that the ends {3, 6}
    // agree with the vertices.
    for (std::uint16_t i = 3; i < 6; ++i) {
        two_clumps.vertices[i].clump = 1;
        two_clumps.indices.push_back(i);
    }
    two_clumps.clump_ends = {3, 6};
    // The level must be valid by itself, or the next check could fail for a reason other than the
    // comparison with level 0.
    ASSERT_EQ(text_of(two_clumps.validate()), "ok");
    EXPECT_EQ(with([&](FoliageSpecies& s) { s.stages[2][0] = {testing::foliage_lod(true), two_clumps}; }),
              "a level has more clumps than level 0");
    // The reverse order passes: a later level may have fewer clumps than level 0, but not more.
    EXPECT_EQ(with([&](FoliageSpecies& s) { s.stages[2][0] = {two_clumps, testing::foliage_lod(true)}; }), "ok");
}

// Comparing whole values catches a field that either the writer or the decoder drops. A mistake
// shared by both would cancel out here, which is why the minimal file above is laid out by hand.
TEST(FoliageSpecies, WriterRoundTripsEveryField) {
    const FoliageSpecies s = testing::sample_species();
    ASSERT_EQ(text_of(s.validate()), "ok");
    const auto decoded = FoliageSpecies::decode(testing::foliage_bytes(s));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, s);
}

}  // namespace
}  // namespace qm_formats::foliage
