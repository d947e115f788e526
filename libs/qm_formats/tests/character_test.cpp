/*
 * Tests the decoders and validators of character and face files, and the lookup of file names by
 * people. character_file lays out bytes by hand, and the decode tests patch bytes of it at known
 * offsets, then compare the error text. The validator tests work on structs instead: a local
 * lambda builds a good value, applies one edit and returns the result as text, with "ok" for
 * success. The exact texts matter, because with two faults in one input they show which check runs
 * first. The round-trip tests decode what the writers produce.
 */
#include "qm_formats/character.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "decode_cases.hpp"
#include "element_reads.hpp"
#include "qm_formats/testing/bytes.hpp"
#include "qm_formats/testing/character.hpp"

namespace qm_formats::character {
namespace {

using testing::ByteWriter;
using testing::Bytes;
using testing::text_of;

// NaN compares false with any number, so a range check written as "below the minimum or above the
// maximum" would let it through; the cases that use it show that it is refused.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A character file laid out by hand from the byte tables, with the offsets
// of the fields the tests change.
struct CharacterFileBytes {
    Bytes bytes;
    // Start of the one level: a bone count and one bone byte, the vertex count at +2, the index
    // count at +6 and the vertices from +10.
    std::size_t level_at = 0;
    std::size_t texture_side_at = 0;
    // In version 3 the additive flag follows the two count bytes, at +2.
    std::size_t frame_count_at = 0;
    // Start of the socket's name length. In version 2 nothing is written after this point, so it
    // equals the file size.
    std::size_t socket_at = 0;
};

ByteWriter& name(ByteWriter& w, std::string_view text) { return w.u8(static_cast<std::uint8_t>(text.size())).text(text); }

// Writes a root offset of zero, the root rotation and one rotation per bone, 20 bytes plus 8 per
// bone. 32,767 is the largest i16 and stands for 1.
ByteWriter& identity_pose(ByteWriter& w, std::size_t bones) {
    // (w, x, y, z): the identity has w = 1.
    w.f32(0).f32(0).f32(0).i16(32'767).i16(0).i16(0).i16(0);
    for (std::size_t b = 0; b < bones; ++b) w.i16(32'767).i16(0).i16(0).i16(0);
    return w;
}

// One body of one bone "root": one level (a triangle, side-1 texture), one
// clip "idle" of one frame with a mark "step", no resting poses, no ragdoll
// and, in version 3, one socket "hand".
CharacterFileBytes character_file(std::uint16_t version = 3) {
    const bool v3 = version == 3;
    CharacterFileBytes f;
    ByteWriter w;
    // The file header takes 12 bytes: the magic, the version and a reserved pair, then the body
    // count at 8 and a reserved pair at 10. The tests count body offsets from 12.
    w.header("QMCH", version).u16(1).u16(0);
    // The single bytes are the counts of bones, levels, clips and resting poses, then the ragdoll
    // flag at body offset 12.
    w.u32(0xc0de).f32(1.8f).u8(1).u8(1).u8(1).u8(0).u8(0);
    if (v3) {
        // Version 3 adds the socket count and an eight-byte mask, which makes its body header 24
        // bytes long; version 2 stops at 16.
        w.u8(1).zeros(2).u64(0);
    } else {
        w.zeros(3);
    }
    name(w, "root").u8(255);
    for (int i = 0; i < 6; ++i) w.f32(static_cast<float>(i));
    f.level_at = w.size();
    w.u8(1).u8(0).u32(3).u32(3);
    for (int v = 0; v < 3; ++v) {
        w.f32(static_cast<float>(v)).f32(1).f32(0);  // position
        w.u8(0).u8(127).u8(0).u8(0);                 // normal
        w.u8(0).u8(127).u8(0).u8(0);                 // hull normal
        w.u8(0).u8(0).u8(0).u8(0);                   // bones
        w.u8(255).u8(0).u8(0).u8(0);                 // weights
        // Bytes 28 to 35 of the 36-byte vertex: the material, three reserved bytes and the texture
        // position, whose first part is 0, 100 or 200.
        w.u8(1).zeros(3).u16(static_cast<std::uint16_t>(v * 100)).u16(0);
    }
    w.u16(0).u16(1).u16(2);
    f.texture_side_at = w.size();
    w.u16(1).zeros(2).u8(1).u8(2).u8(3).u8(4);
    name(w, "idle").u8(30).f32(1.25f);
    f.frame_count_at = w.size();
    w.u16(1);
    if (v3) {
        w.u8(0).u8(1);
        name(w, "step").u16(0);
    }
    identity_pose(w, 1);
    f.socket_at = w.size();
    if (v3) name(w, "hand").u8(0).f32(0).f32(0.5f).f32(0);
    f.bytes = w.take();
    return f;
}

TEST(CharacterFile, DecodesTheMinimalVersion3File) {
    const auto file = CharacterFile::decode(character_file().bytes);
    ASSERT_TRUE(file.has_value()) << file.error();
    ASSERT_EQ(file->bodies.size(), 1u);
    const CharacterBody& b = file->bodies[0];
    EXPECT_EQ(b.code, 0xc0deu);
    EXPECT_EQ(b.height, 1.8f);
    ASSERT_EQ(b.bones.size(), 1u);
    EXPECT_EQ(b.bones[0].name, "root");
    EXPECT_EQ(b.bones[0].rest[5], 5.0f);
    ASSERT_EQ(b.levels.size(), 1u);
    EXPECT_EQ(b.levels[0].vertices[2].position[0], 2.0f);
    EXPECT_EQ(b.levels[0].vertices[2].uv[0], 200);
    EXPECT_EQ(b.levels[0].vertices[1].material, 1);
    EXPECT_EQ(b.levels[0].texels, (Bytes{1, 2, 3, 4}));
    ASSERT_EQ(b.clips.size(), 1u);
    EXPECT_EQ(b.clips[0].name, "idle");
    EXPECT_EQ(b.clips[0].speed, 1.25f);
    EXPECT_EQ(b.clips[0].frames[0].root_rotation, kIdentityRotation);
    EXPECT_EQ(b.clips[0].mark("step"), std::optional<std::uint16_t>(0));
    // Names are matched by case, and a name not found gives nullopt.
    EXPECT_EQ(b.clips[0].mark("Step"), std::nullopt);
    ASSERT_EQ(b.sockets.size(), 1u);
    EXPECT_EQ(b.sockets[0].place[1], 0.5f);
}

// Version 2 has no fields for these, so the decoder has to leave them at their empty values rather
// than read the next bytes as them.
TEST(CharacterFile, Version2BodiesHaveNoSocketsMaskOrMarks) {
    const auto file = CharacterFile::decode(character_file(2).bytes);
    ASSERT_TRUE(file.has_value()) << file.error();
    const CharacterBody& b = file->bodies[0];
    EXPECT_TRUE(b.sockets.empty());
    EXPECT_EQ(b.upper_body_mask, 0u);
    EXPECT_TRUE(b.clips[0].marks.empty());
    EXPECT_FALSE(b.clips[0].additive);
}

// The version decides how an odd header is reported. In version 3, seven bytes or a nonzero byte 7
// give the version error; in version 2, seven bytes are a cut and a nonzero byte 6 is a
// reserved-byte error. A wrong magic is reported even when only five bytes are there.
TEST(CharacterFile, HeaderChecksDependOnTheVersion) {
    const Bytes v3 = character_file(3).bytes;
    const Bytes v2 = character_file(2).bytes;
    // A count of 257 is refused although one body follows. An empty file with a spare byte is
    // reported for the trailing byte, so that check runs before the one for no bodies.
    const std::vector<testing::DecodeCase> cases = {
        {"empty", {}, "truncated record"},
        {"three bytes", Bytes{'Q', 'M', 'C'}, "truncated record"},
        {"five bytes, wrong magic", Bytes{'Q', 'M', 'C', 'X', 3}, "unsupported format or version"},
        {"five bytes", Bytes{'Q', 'M', 'C', 'H', 3}, "truncated record"},
        {"version 3, seven bytes", Bytes{'Q', 'M', 'C', 'H', 3, 0, 0}, "unsupported format or version"},
        {"version 2, seven bytes", Bytes{'Q', 'M', 'C', 'H', 2, 0, 0}, "truncated record"},
        {"version 3, reserved", testing::patched_u8(v3, 7, 1), "unsupported format or version"},
        {"version 2, reserved", testing::patched_u8(v2, 6, 1), "nonzero reserved bytes"},
        {"version 4", testing::patched_u16(v3, 4, 4), "unsupported format or version"},
        {"version 1", testing::patched_u16(v2, 4, 1), "unsupported format or version"},
        {"eleven bytes", Bytes(v3.begin(), v3.begin() + 11), "truncated record"},
        {"reserved at 10", testing::patched_u8(v3, 10, 1), "nonzero reserved bytes"},
        {"257 bodies", testing::patched_u16(v3, 8, 257), "a character file holds 1 to 256 bodies"},
        {"no bodies", ByteWriter().header("QMCH", 3).u16(0).u16(0).take(), "a character file holds 1 to 256 bodies"},
        {"no bodies and a byte", ByteWriter().header("QMCH", 3).u16(0).u16(0).u8(0).take(), "trailing bytes"},
    };
    testing::expect_decoded(cases, CharacterFile::decode);
}

// Body offsets are written as 12 for the file header plus the place in the body: 12 + 12 is the
// ragdoll flag and 12 + 24 + 1 the first letter of the bone name. The reserved byte wins over the
// ragdoll flag when both are bad.
TEST(CharacterFile, BodyChecksInFileOrder) {
    const CharacterFileBytes f = character_file(3);
    const CharacterFileBytes f2 = character_file(2);
    const Bytes& good = f.bytes;
    const std::size_t vertex_count_at = f.level_at + 2;
    const std::size_t index_count_at = f.level_at + 6;
    // Patching a count leaves the file's length alone, so a larger count asks for bytes that are
    // not there: ten vertices need 360 bytes and 189 are left, a side of 8 needs 256 texel bytes
    // and 71 are left. In the bone name, 0xc3 opens a two-byte UTF-8 sequence that the next letter
    // does not continue.
    const std::vector<testing::DecodeCase> cases = {
        {"body header cut", Bytes(good.begin(), good.begin() + 12 + 23), "truncated record"},
        {"version 3 body reserved", testing::patched_u8(good, 12 + 14, 1), "nonzero reserved bytes"},
        {"version 2 body reserved", testing::patched_u8(f2.bytes, 12 + 15, 1), "nonzero reserved bytes"},
        {"ragdoll flag 2", testing::patched_u8(good, 12 + 12, 2), "bad ragdoll flag"},
        {"reserved before the ragdoll flag", testing::patched_u8(testing::patched_u8(good, 12 + 12, 2), 12 + 15, 1),
         "nonzero reserved bytes"},
        {"bone name not UTF-8", testing::patched_u8(good, 12 + 24 + 1, 0xc3), "a name is not UTF-8"},
        {"65,536 vertices", testing::patched_u32(good, vertex_count_at, 65'536), "truncated record"},
        {"vertices beyond the bytes left", testing::patched_u32(good, vertex_count_at, 10), "truncated record"},
        // 2 x 2^31 wraps to 0 in 32 bits; counted in 64 it is far beyond the file.
        {"indices that wrap 32 bits", testing::patched_u32(good, index_count_at, 0x8000'0000u), "truncated record"},
        {"vertex reserved byte", testing::patched_u8(good, f.level_at + 10 + 30, 1), "nonzero reserved bytes"},
        {"texture reserved", testing::patched_u8(good, f.texture_side_at + 3, 1), "nonzero reserved bytes"},
        {"texture side 256", testing::patched_u16(good, f.texture_side_at, 256), "truncated record"},
        {"texture side 129", testing::patched_u16(good, f.texture_side_at, 129), "truncated record"},
        {"texels beyond the bytes left", testing::patched_u16(good, f.texture_side_at, 8), "truncated record"},
        {"additive flag 2", testing::patched_u8(good, f.frame_count_at + 2, 2), "bad additive flag"},
        {"frames beyond the bytes left", testing::patched_u16(good, f.frame_count_at, 9), "truncated record"},
        {"socket name not UTF-8", testing::patched_u8(good, f.socket_at + 1, 0xff), "a name is not UTF-8"},
        {"cut by one", testing::truncated(good), "truncated record"},
        {"one extra byte", testing::appended(good), "trailing bytes"},
    };
    testing::expect_decoded(cases, CharacterFile::decode);
}

TEST(CharacterFile, RagdollEntriesFollowThePoses) {
    ByteWriter w;
    w.header("QMCH", 2).u16(1).u16(0);
    // Two bones and no levels, clips or resting poses, so the ragdoll entries come straight after
    // the bones.
    w.u32(1).f32(1.8f).u8(2).u8(0).u8(0).u8(0).u8(1).zeros(3);
    name(w, "root").u8(255).zeros(24);
    name(w, "arm").u8(0).zeros(24);
    w.f32(0.25f).u16(7).u8(3).u8(0);
    // Copied before the second entry is appended, so two bones need two entries and the bytes hold
    // one.
    const Bytes one_short = w.view();
    w.f32(0.5f).u16(8).u8(4).u8(0);
    const Bytes bytes = w.take();
    // Skips the 12-byte file header and reads the body without validating it, so its entries can
    // be looked at. The false goes with the version 2 bytes.
    Cursor in(std::span<const std::uint8_t>(bytes).subspan(12));
    const CharacterBody body = CharacterBody::read(in, false);
    ASSERT_TRUE(in.ok()) << in.error();
    ASSERT_EQ(body.ragdoll.size(), 2u);
    EXPECT_EQ(body.ragdoll[1], (RagdollBone{0.5f, 8, 4}));
    EXPECT_EQ(text_of(CharacterFile::decode(one_short)), "truncated record");
    // The last byte of the file is the reserved byte of the second entry.
    EXPECT_EQ(text_of(CharacterFile::decode(testing::patched_u8(bytes, bytes.size() - 1, 1))), "nonzero reserved bytes");
    // Decoded in full, the body fails validation for having no level.
    EXPECT_EQ(text_of(CharacterFile::decode(bytes)), "a body has 1 to 3 levels of detail");
}

// The cases start from a fresh level with a palette of ten bones, so edits do not add up. The
// level number picks the ceilings, and 48 is the number of bones in the skeleton, so 47 is the
// last valid bone.
TEST(LodIsValid, ChecksTheLevelInOrder) {
    const auto with = [](std::size_t level, auto edit) {
        CharacterLod lod = testing::character_lod({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        edit(lod);
        return text_of(lod_is_valid(lod, level, 48));
    };
    const std::string_view texture = "a level's texture is not a square power of two within its ceiling";
    EXPECT_EQ(with(0, [](CharacterLod&) {}), "ok");
    // Level 1 takes 24 bones and refuses 25; level 2 refuses 13. The empty palette below gives the
    // same message.
    EXPECT_EQ(with(1, [](CharacterLod& l) { l.palette.resize(25, 0); }), "a level uses more bones than its ceiling");
    EXPECT_EQ(with(1, [](CharacterLod& l) { l.palette.resize(24, 0); }), "ok");
    EXPECT_EQ(with(2, [](CharacterLod& l) { l.palette.resize(13, 0); }), "a level uses more bones than its ceiling");
    EXPECT_EQ(with(0, [](CharacterLod& l) { l.palette.clear(); }), "a level uses more bones than its ceiling");
    EXPECT_EQ(with(0, [](CharacterLod& l) { l.palette[3] = 48; }), "a level names a bone the skeleton lacks");
    EXPECT_EQ(with(2, [](CharacterLod& l) { l.indices.resize(3 * 401, 0); }), "a level is over its triangle ceiling");
    // 1,202 indices make 400 whole triangles by integer division, so the ceiling of 400 is kept
    // and the two left over are what fails.
    EXPECT_EQ(with(2, [](CharacterLod& l) { l.indices.resize(3 * 400 + 2, 0); }),
              "a level's indices are not whole triangles");
    EXPECT_EQ(with(0, [](CharacterLod& l) { l.vertices.clear(); }), "a level has 1 to 65,535 vertices");
    EXPECT_EQ(with(0, [](CharacterLod& l) { l.vertices.resize(65'536); }), "a level has 1 to 65,535 vertices");
    EXPECT_EQ(with(2, [](CharacterLod& l) { l = testing::character_lod({0}, 64); }), texture);
    EXPECT_EQ(with(2, [](CharacterLod& l) { l = testing::character_lod({0}, 32); }), "ok");
    EXPECT_EQ(with(0, [](CharacterLod& l) { l = testing::character_lod({0}, 3); }), texture);
    EXPECT_EQ(with(0, [](CharacterLod& l) { l.texture_side = 0; }), texture);
    EXPECT_EQ(with(0, [](CharacterLod& l) { l.texels.push_back(0); }), texture);
    // Index 3 is one past the last vertex, and shares its message with broken triangles.
    EXPECT_EQ(with(0, [](CharacterLod& l) { l.indices[1] = 3; }), "a level's indices are not whole triangles");
    EXPECT_EQ(with(0, [](CharacterLod& l) { l.vertices[1].position[1] = kNaN; }), "a vertex holds a bad position");
    // 128 + 128 is 256, one too many; summed in 8 bits it would be 0.
    EXPECT_EQ(with(0, [](CharacterLod& l) { l.vertices[1].weights = {128, 128, 0, 0}; }),
              "a vertex's weights do not sum to 255");
    // Slots of zero weight are not checked against the palette.
    EXPECT_EQ(with(0, [](CharacterLod& l) { l.vertices[1].bones = {9, 200, 200, 200}; }), "ok");
    // A weight of 1 is enough to bring the second slot into the check; the sum stays 255, so the
    // weights themselves pass.
    EXPECT_EQ(with(0, [](CharacterLod& l) {
                  l.vertices[1].bones = {9, 200, 0, 0};
                  l.vertices[1].weights = {254, 1, 0, 0};
              }),
              "a vertex names a bone its level lacks");
    // A vertex names places in the palette, whose ten entries are 0 to 9.
    EXPECT_EQ(with(0, [](CharacterLod& l) { l.vertices[1].bones = {10, 0, 0, 0}; }),
              "a vertex names a bone its level lacks");
    EXPECT_EQ(with(0, [](CharacterLod& l) { l.vertices[2].material = 3; }), "a vertex names an unknown material");
    // Per vertex in order: vertex 0's material before vertex 1's position.
    EXPECT_EQ(with(0, [](CharacterLod& l) {
                  l.vertices[0].material = 3;
                  l.vertices[1].position[0] = kNaN;
              }),
              "a vertex names an unknown material");
}

TEST(PoseIsValid, NeedsOneUnitRotationPerBone) {
    const auto with = [](auto edit) {
        Pose p = testing::rest_pose(2);
        edit(p);
        return text_of(pose_is_valid(p, 2));
    };
    const std::string_view bad = "a pose holds a bad offset or rotation";
    EXPECT_EQ(with([](Pose&) {}), "ok");
    EXPECT_EQ(with([](Pose& p) { p.rotations.pop_back(); }), "a pose needs one rotation per bone");
    EXPECT_EQ(with([](Pose& p) { p.root_offset[2] = kNaN; }), bad);
    EXPECT_EQ(with([](Pose& p) { p.root_rotation = {0, 0, 0, 0}; }), bad);
    // The limit on the squared length lies between these two cases: 0.0225 too much is refused and
    // 0.0081 accepted.
    EXPECT_EQ(with([](Pose& p) { p.rotations[1] = {0.15f, 0, 0, 1}; }), bad);  // 1.0225
    EXPECT_EQ(with([](Pose& p) { p.rotations[1] = {0.09f, 0, 0, 1}; }), "ok");    // 1.0081
    EXPECT_EQ(with([](Pose& p) { p.rotations[0] = {0, 0.6f, 0.8f, 0}; }), "ok");
    EXPECT_EQ(with([](Pose& p) { p.rotations[0][3] = kNaN; }), bad);
}

TEST(CharacterBody, ValidateChecksInOrder) {
    // The good body has three bones, 0 to 2, one clip and one socket on bone 2; the cases change a
    // fresh copy.
    const auto with = [](auto edit) {
        CharacterBody b = testing::minimal_body({"root", "spine", "head"});
        b.clips = {testing::still_clip("idle", 3, 2)};
        b.sockets = {Socket{"hand", 2, {0, 1, 0}}};
        edit(b);
        return text_of(b.validate());
    };
    const std::string_view names = "names are 1 to 32 bytes";
    EXPECT_EQ(with([](CharacterBody&) {}), "ok");
    EXPECT_EQ(with([](CharacterBody& b) { b.bones.clear(); }), "a skeleton has 1 to 48 bones");
    EXPECT_EQ(with([](CharacterBody& b) { b.bones.resize(49, b.bones[1]); }), "a skeleton has 1 to 48 bones");
    // Both ends are open: 0.3 and 10 are refused, 0.31 and 9.99 pass.
    EXPECT_EQ(with([](CharacterBody& b) { b.height = 0.3f; }), "a body's height is out of range");
    EXPECT_EQ(with([](CharacterBody& b) { b.height = 0.31f; }), "ok");
    EXPECT_EQ(with([](CharacterBody& b) { b.height = 10; }), "a body's height is out of range");
    EXPECT_EQ(with([](CharacterBody& b) { b.height = 9.99f; }), "ok");
    EXPECT_EQ(with([](CharacterBody& b) { b.height = kNaN; }), "a body's height is out of range");
    EXPECT_EQ(with([](CharacterBody& b) { b.bones[1].name = ""; }), names);
    EXPECT_EQ(with([](CharacterBody& b) { b.bones[1].name = std::string(33, 'b'); }), names);
    EXPECT_EQ(with([](CharacterBody& b) { b.bones[1].name = std::string(32, 'b'); }), "ok");
    EXPECT_EQ(with([](CharacterBody& b) { b.bones[0].parent = 0; }),
              "bone 0 is the root and every other bone's parent comes before it");
    // A bone may not be its own parent. A parent with a lower number rules out loops and lets a
    // single pass place parents first.
    EXPECT_EQ(with([](CharacterBody& b) { b.bones[2].parent = 2; }),
              "bone 0 is the root and every other bone's parent comes before it");
    EXPECT_EQ(with([](CharacterBody& b) { b.bones[2].parent = 0; }), "ok");
    EXPECT_EQ(with([](CharacterBody& b) { b.bones[2].rest[4] = kNaN; }), "a bone holds a bad position");
    EXPECT_EQ(with([](CharacterBody& b) { b.levels.clear(); }), "a body has 1 to 3 levels of detail");
    EXPECT_EQ(with([](CharacterBody& b) { b.levels.resize(4, testing::character_lod()); }),
              "a body has 1 to 3 levels of detail");
    // Level 0 stays as it was and levels 1 and 2 take the new texture. A side of 32 fits both,
    // while 64 below is over the ceiling of level 2.
    EXPECT_EQ(with([](CharacterBody& b) { b.levels.resize(3, testing::character_lod({0}, 32)); }), "ok");
    EXPECT_EQ(with([](CharacterBody& b) { b.levels.resize(3, testing::character_lod({0}, 64)); }),
              "a level's texture is not a square power of two within its ceiling");
    EXPECT_EQ(with([](CharacterBody& b) { b.levels[0].palette = {3}; }), "a level names a bone the skeleton lacks");
    EXPECT_EQ(with([](CharacterBody& b) { b.clips.resize(129, b.clips[0]); }), "a body has at most 128 clips");
    // Bit n stands for bone n, so with three bones bit 3 is the first that names none, and 0b110
    // is bones 1 and 2.
    EXPECT_EQ(with([](CharacterBody& b) { b.upper_body_mask = 1u << 3; }),
              "the upper-body mask names a bone the body lacks");
    EXPECT_EQ(with([](CharacterBody& b) { b.upper_body_mask = 0b110; }), "ok");
    EXPECT_EQ(with([](CharacterBody& b) { b.sockets.resize(9, b.sockets[0]); }), "a body has at most 8 sockets");
    EXPECT_EQ(with([](CharacterBody& b) { b.sockets[0].name.clear(); }), names);
    EXPECT_EQ(with([](CharacterBody& b) { b.sockets[0].bone = 3; }), "a socket needs a bone of the body and a place");
    EXPECT_EQ(with([](CharacterBody& b) { b.sockets[0].place[0] = kNaN; }),
              "a socket needs a bone of the body and a place");
    EXPECT_EQ(with([](CharacterBody& b) { b.sockets.push_back(b.sockets[0]); }), "two sockets share a name");
    EXPECT_EQ(with([](CharacterBody& b) { b.resting_poses = {testing::rest_pose(3)}; }),
              "a skeleton carries none or four resting poses");
    EXPECT_EQ(with([](CharacterBody& b) { b.resting_poses.assign(4, testing::rest_pose(3)); }), "ok");
    // Four poses pass the count, so what fails is two rotations for three bones.
    EXPECT_EQ(with([](CharacterBody& b) { b.resting_poses.assign(4, testing::rest_pose(2)); }),
              "a pose needs one rotation per bone");
    EXPECT_EQ(with([](CharacterBody& b) { b.ragdoll.resize(2); }), "a ragdoll section has one entry per bone");
    EXPECT_EQ(with([](CharacterBody& b) { b.ragdoll.resize(3); }), "ok");
    EXPECT_EQ(with([](CharacterBody& b) {
                  b.ragdoll.resize(3);
                  b.ragdoll[2].radius = 0;
              }),
              "a ragdoll capsule needs a radius");
    // Sockets come before clips, clips before resting poses.
    EXPECT_EQ(with([](CharacterBody& b) {
                  b.sockets[0].bone = 9;
                  b.clips[0].frame_rate = 0;
              }),
              "a socket needs a bone of the body and a place");
    EXPECT_EQ(with([](CharacterBody& b) {
                  b.clips[0].frame_rate = 0;
                  b.resting_poses = {testing::rest_pose(3)};
              }),
              "a clip needs a frame rate and 1 to 1,800 frames");
}

TEST(CharacterBody, ClipsAreChecked) {
    const auto with = [](auto edit) {
        CharacterBody b = testing::minimal_body({"root", "spine"});
        Clip clip = testing::still_clip("walk", 2, 3);
        clip.marks = {{"left", 0}, {"right", 2}};
        b.clips = {clip};
        // Passes the clip inside the body; the local clip was copied, so edits to it would be
        // lost.
        edit(b, b.clips[0]);
        return text_of(b.validate());
    };
    const std::string_view frames = "a clip needs a frame rate and 1 to 1,800 frames";
    EXPECT_EQ(with([](CharacterBody&, Clip&) {}), "ok");
    EXPECT_EQ(with([](CharacterBody&, Clip& c) { c.name = std::string(33, 'w'); }), "names are 1 to 32 bytes");
    EXPECT_EQ(with([](CharacterBody&, Clip& c) { c.frame_rate = 0; }), frames);
    EXPECT_EQ(with([](CharacterBody&, Clip& c) { c.frames.clear(); }), frames);
    EXPECT_EQ(with([](CharacterBody&, Clip& c) { c.frames.resize(1'801, c.frames[0]); }), frames);
    EXPECT_EQ(with([](CharacterBody&, Clip& c) { c.frames.resize(1'800, c.frames[0]); }), "ok");
    // -0.0 equals 0 and is not below it, so a check for negative speed lets it pass.
    EXPECT_EQ(with([](CharacterBody&, Clip& c) { c.speed = -0.0f; }), "ok");
    EXPECT_EQ(with([](CharacterBody&, Clip& c) { c.speed = -1; }), "a clip's speed is out of range");
    EXPECT_EQ(with([](CharacterBody&, Clip& c) { c.speed = kNaN; }), "a clip's speed is out of range");
    EXPECT_EQ(with([](CharacterBody&, Clip& c) { c.frames[1].rotations.pop_back(); }),
              "a pose needs one rotation per bone");
    // The added marks share the name "m", yet the count is reported, so it is checked before the
    // names.
    EXPECT_EQ(with([](CharacterBody&, Clip& c) { c.marks.resize(9, {"m", 0}); }), "a clip has at most 8 marks");
    EXPECT_EQ(with([](CharacterBody&, Clip& c) { c.marks[1].name.clear(); }), "names are 1 to 32 bytes");
    EXPECT_EQ(with([](CharacterBody&, Clip& c) { c.marks[1].frame = 3; }), "a mark names a frame the clip lacks");
    EXPECT_EQ(with([](CharacterBody&, Clip& c) { c.marks[1].name = "left"; }), "two marks of a clip share a name");
    // The mask is 0 here, so an additive clip has no bones it may move.
    EXPECT_EQ(with([](CharacterBody&, Clip& c) { c.additive = true; }), "an additive clip needs an upper-body mask");
    EXPECT_EQ(with([](CharacterBody& b, Clip& c) {
                  c.additive = true;
                  b.upper_body_mask = 0b10;
              }),
              "ok");
}

// Two pairs of cases sit on both sides of the tolerance: 0.0001 passes and 0.00011 fails. Such
// small changes leave the rotations near unit length, so the pose check does not fail first. The
// mask 0b10 frees bone 1, which may turn far as long as it keeps a unit rotation: 0.36 + 0.64 = 1.
TEST(CharacterBody, AdditiveClipsMoveOnlyTheUpperBody) {
    struct Case {
        const char* name;
        void (*move)(Pose&);
        std::string_view error;
    };
    const std::string_view moves = "an additive clip moves the root or a bone outside the upper body";
    const Case cases[] = {
        {"upper-body bone turns freely", [](Pose& p) { p.rotations[1] = {0.6f, 0, 0, 0.8f}; }, "ok"},
        {"lower bone by 0.0001", [](Pose& p) { p.rotations[0][1] = 0.0001f; }, "ok"},
        {"lower bone by 0.00011", [](Pose& p) { p.rotations[0][1] = 0.00011f; }, moves},
        {"root offset by 0.00011", [](Pose& p) { p.root_offset[1] = -0.00011f; }, moves},
        {"root rotation by 0.00011", [](Pose& p) { p.root_rotation[2] = 0.00011f; }, moves},
        {"root rotation by 0.0001", [](Pose& p) { p.root_rotation[2] = 0.0001f; }, "ok"},
    };
    for (const Case& c : cases) {
        CharacterBody b = testing::minimal_body({"hips", "chest"});
        b.upper_body_mask = 0b10;
        Clip clip = testing::still_clip("wave", 2, 3);
        clip.additive = true;
        // Changes the last of three frames, so checking frame 0 alone would not catch it.
        c.move(clip.frames[2]);
        b.clips = {clip};
        EXPECT_EQ(text_of(b.validate()), c.error) << c.name;
    }
}

TEST(CharacterFile, WriterRoundTripsBothVersions) {
    CharacterFile file = testing::sample_character_file();
    ASSERT_EQ(text_of(file.validate()), "ok");

    const auto v3 = CharacterFile::decode(testing::character_bytes(file, 3));
    ASSERT_TRUE(v3.has_value()) << v3.error();
    EXPECT_EQ(*v3, file);

    // Version 2 cannot hold sockets, a mask or marks, so the file is reduced before it is written
    // and compared.
    file = testing::as_version2(file);
    const auto v2 = CharacterFile::decode(testing::character_bytes(file, 2));
    ASSERT_TRUE(v2.has_value()) << v2.error();
    EXPECT_EQ(*v2, file);
}

TEST(PeopleFiles, NamePeoplesAndForms) {
    // Peoples run from 1 to 6 and forms from 1 to 2; a number just outside gives nullopt.
    EXPECT_EQ(people_files(0, 1), std::nullopt);
    EXPECT_EQ(people_files(7, 1), std::nullopt);
    EXPECT_EQ(people_files(1, 3), std::nullopt);
    EXPECT_EQ(people_files(1, 0), std::nullopt);
    EXPECT_EQ(people_files(6, 1), (PeopleFiles{"characters-flint.bin", "gear-flint.bin"}));
    EXPECT_EQ(people_files(2, 2), (PeopleFiles{"characters-sedge-eros.bin", "gear-sedge-eros.bin"}));
    const char* peoples[] = {"bole", "sedge", "marl", "cairn", "skarn", "flint"};
    for (int p = 1; p <= 6; ++p) {
        EXPECT_EQ(people_files(p, 1)->characters, std::string("characters-") + peoples[p - 1] + ".bin");
        EXPECT_EQ(people_faces_file(p, 2), std::string("faces-") + peoples[p - 1] + "-eros.bin");
    }
    EXPECT_EQ(people_faces_file(4, 1), "faces-cairn.bin");
    EXPECT_EQ(people_faces_file(0, 2), std::nullopt);
}

// A face file laid out by hand: the level count, then per level its side,
// two reserved bytes and two blocks of side x side x 4 bytes.
Bytes face_file(std::initializer_list<std::uint16_t> sides, std::uint16_t count_override = 0xffff) {
    ByteWriter w;
    w.header("QMFC", 1).u16(count_override == 0xffff ? static_cast<std::uint16_t>(sides.size()) : count_override);
    w.u16(0);
    // Both blocks together: side 2 gives 2 x 2 x 8 = 32 zero bytes.
    for (std::uint16_t side : sides) w.u16(side).u16(0).zeros(std::size_t{side} * side * 8);
    return w.take();
}

TEST(FaceFile, DecodesLevelsAndChecksThem) {
    const auto faces = FaceFile::decode(face_file({100, 64, 2}));
    ASSERT_TRUE(faces.has_value()) << faces.error();
    ASSERT_EQ(faces->levels.size(), 3u);
    EXPECT_EQ(faces->levels[0].side, 100);
    // 100 x 100 x 4. A side of 100 is accepted although it is no power of two, unlike the texture
    // of a character level.
    EXPECT_EQ(faces->levels[0].first.size(), 40'000u);
    EXPECT_EQ(faces->levels[2].second.size(), 16u);

    const Bytes good = face_file({2});
    // A side of 129 is refused while reading, as a cut, although its bytes are there; 65 at level
    // 1 and 33 at level 2 give the validator's message instead. A count of 4 with no levels behind
    // it is reported for the count, so that check comes before the levels are read, but a nonzero
    // reserved byte after the count is reported first.
    const auto cases = testing::header_cases(good, 1, "unsupported format or version") +
                       std::vector<testing::DecodeCase>{
        {"one level of side 2", good, "ok"},
        {"eleven bytes", Bytes(good.begin(), good.begin() + 11), "truncated record"},
        {"reserved at 10", testing::patched_u8(good, 10, 1), "nonzero reserved bytes"},
        {"reserved before the count", testing::patched_u8(testing::patched_u16(good, 8, 4), 11, 1),
         "nonzero reserved bytes"},
        {"no levels", face_file({}), "a face file holds 1 to 3 levels"},
        {"four levels", face_file({1, 1, 1, 1}), "a face file holds 1 to 3 levels"},
        {"four levels counted, none there", face_file({}, 4), "a face file holds 1 to 3 levels"},
        {"level reserved", testing::patched_u8(good, 14, 1), "nonzero reserved bytes"},
        {"level 0 side 128", face_file({128}), "ok"},
        {"level 0 side 129", face_file({129}), "truncated record"},
        {"blocks beyond the bytes left", testing::truncated(good), "truncated record"},
        {"level 1 side 65", face_file({1, 65}), "a face level holds a bad texture"},
        {"level 2 side 33", face_file({1, 1, 33}), "a face level holds a bad texture"},
        {"level 2 side 32", face_file({1, 1, 32}), "ok"},
        {"side 0", face_file({0}), "a face level holds a bad texture"},
        {"one extra byte", testing::appended(good), "trailing bytes"},
    };
    testing::expect_decoded(cases, FaceFile::decode);
}

TEST(FaceFile, WriterRoundTripsAndValidateChecksBlockSizes) {
    FaceFile f = testing::sample_face_file();
    EXPECT_EQ(text_of(f.validate()), "ok");
    const auto decoded = FaceFile::decode(testing::face_bytes(f));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, f);
    // Leaves the block one byte short of side x side x 4, so it no longer fits its side.
    f.levels[1].second.pop_back();
    EXPECT_EQ(text_of(f.validate()), "a face level holds a bad texture");
}

}  // namespace
}  // namespace qm_formats::character
