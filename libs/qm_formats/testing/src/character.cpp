/*
 * Serialises character and face structures by appending their records in file order to one
 * ByteWriter, and builds small bodies to feed those writers. Counts sit ahead of the data, often
 * well ahead, and some lists have no count of their own, so the lists of a body must agree with
 * each other for the bytes to line up. The builders stack: the sample file starts from the minimal
 * body and the still clips, then overwrites single fields.
 */
#include "qm_formats/testing/character.hpp"

#include <cmath>

namespace qm_formats::testing {
namespace {

std::uint32_t count_of(std::size_t n) { return static_cast<std::uint32_t>(n); }
// Keeps the low eight bits, so 256 entries would be written as count 0 with all the entries still
// following. Names and lists written through this must stay at 255 or fewer.
std::uint8_t small_count(std::size_t n) { return static_cast<std::uint8_t>(n); }

void write_quaternion(ByteWriter& w, const character::Quaternion& q) {
    // Halves round away from zero: at a scale of 32,767, 0.5 becomes 16,383.5 and is written as
    // 16,384. Components must stay within -1 to 1 to fit the 16-bit field.
    for (float c : q) w.i16(static_cast<std::int16_t>(std::lround(c * character::kQuaternionScale)));
}

}  // namespace

void write_name(ByteWriter& w, std::string_view name) { w.u8(small_count(name.size())).text(name); }

void write_character_lod(ByteWriter& w, const character::CharacterLod& lod) {
    w.u8(small_count(lod.palette.size())).bytes(lod.palette);
    w.u32(count_of(lod.vertices.size())).u32(count_of(lod.indices.size()));
    for (const character::CharacterVertex& v : lod.vertices) {
        w.vec3(v.position);
        // The cast keeps the bit pattern, so -1 is written as 0xff.
        for (std::int8_t n : v.normal) w.u8(static_cast<std::uint8_t>(n));
        for (std::int8_t n : v.hull_normal) w.u8(static_cast<std::uint8_t>(n));
        w.bytes(v.bones).bytes(v.weights).u8(v.material).zeros(3).u16(v.uv[0]).u16(v.uv[1]);
    }
    for (std::uint16_t i : lod.indices) w.u16(i);
    // No texel count is written. The side is the only size given, so the texels should hold side ×
    // side × 4 bytes, as character_lod() makes them.
    w.u16(lod.texture_side).zeros(2).bytes(lod.texels);
}

void write_pose(ByteWriter& w, const character::Pose& pose) {
    w.vec3(pose.root_offset);
    write_quaternion(w, pose.root_rotation);
    // No rotation count is written either; a pose needs one rotation for each bone of its body, or
    // the records after it shift.
    for (const character::Quaternion& q : pose.rotations) write_quaternion(w, q);
}

void write_body(ByteWriter& w, const character::CharacterBody& b, std::uint16_t version) {
    // Any version other than 3 gets the version 2 layout.
    const bool v3 = version == 3;
    w.u32(b.code).f32(b.height).u8(small_count(b.bones.size())).u8(small_count(b.levels.size()));
    // The ragdoll has a flag in place of a count. The sample file gives it one entry per bone,
    // three for three.
    w.u8(small_count(b.clips.size())).u8(small_count(b.resting_poses.size())).u8(b.ragdoll.empty() ? 0 : 1);
    // The fields so far take 13 bytes. Version 2 pads them to 16; version 3 puts the socket count
    // in the first of those padding bytes and adds the 8-byte mask, 24 in all.
    if (v3) {
        w.u8(small_count(b.sockets.size())).zeros(2).u64(b.upper_body_mask);
    } else {
        w.zeros(3);
    }
    for (const character::Bone& bone : b.bones) {
        write_name(w, bone.name);
        w.u8(bone.parent);
        for (float v : bone.rest) w.f32(v);
    }
    for (const character::CharacterLod& lod : b.levels) write_character_lod(w, lod);
    for (const character::Clip& clip : b.clips) {
        write_name(w, clip.name);
        w.u8(clip.frame_rate).f32(clip.speed).u16(static_cast<std::uint16_t>(clip.frames.size()));
        // In version 2 the poses follow the frame count directly, and an additive clip is written
        // like any other.
        if (v3) {
            w.u8(clip.additive ? 1 : 0).u8(small_count(clip.marks.size()));
            for (const character::ClipMark& mark : clip.marks) {
                write_name(w, mark.name);
                w.u16(mark.frame);
            }
        }
        for (const character::Pose& pose : clip.frames) write_pose(w, pose);
    }
    for (const character::Pose& pose : b.resting_poses) write_pose(w, pose);
    for (const character::RagdollBone& r : b.ragdoll) w.f32(r.radius).u16(r.value).u8(r.byte).u8(0);
    if (v3) {
        for (const character::Socket& s : b.sockets) {
            write_name(w, s.name);
            w.u8(s.bone).vec3(s.place);
        }
    }
}

Bytes character_bytes(const character::CharacterFile& file, std::uint16_t version) {
    ByteWriter w;
    w.header("QMCH", version).u16(static_cast<std::uint16_t>(file.bodies.size())).zeros(2);
    for (const character::CharacterBody& body : file.bodies) write_body(w, body, version);
    return w.take();
}

Bytes face_bytes(const character::FaceFile& file) {
    ByteWriter w;
    w.header("QMFC", 1).u16(static_cast<std::uint16_t>(file.levels.size())).zeros(2);
    for (const character::FaceLevel& level : file.levels) {
        w.u16(level.side).zeros(2).bytes(level.first).bytes(level.second);
    }
    return w.take();
}

character::CharacterLod character_lod(std::vector<std::uint8_t> palette, std::uint16_t side) {
    character::CharacterLod lod;
    lod.palette = std::move(palette);
    lod.vertices.resize(3);
    lod.vertices[0].position = {0, 0, 0};
    lod.vertices[1].position = {0.5f, 0, 0};
    lod.vertices[1].uv = {65'535, 0};
    lod.vertices[2].position = {0, 1, 0};
    lod.vertices[2].uv = {0, 65'535};
    lod.indices = {0, 1, 2};
    lod.texture_side = side;
    // The side is widened before multiplying, since two large 16-bit sides would overflow int.
    // Side 64 gives 16,384 bytes.
    lod.texels.assign(std::size_t{side} * side * 4, 0x80);
    return lod;
}

character::Pose rest_pose(std::size_t bones) {
    character::Pose pose;
    pose.rotations.assign(bones, character::kIdentityRotation);
    return pose;
}

character::Clip still_clip(std::string name, std::size_t bones, std::size_t frames) {
    character::Clip clip;
    clip.name = std::move(name);
    clip.frames.assign(frames, rest_pose(bones));
    return clip;
}

character::CharacterBody minimal_body(std::vector<std::string> bone_names) {
    character::CharacterBody b;
    for (std::size_t i = 0; i < bone_names.size(); ++i) {
        character::Bone& bone = b.bones.emplace_back();
        bone.name = std::move(bone_names[i]);
        // For root, spine, head the parents are kRootParent, 0 and 1.
        bone.parent = i == 0 ? character::kRootParent : static_cast<std::uint8_t>(i - 1);
    }
    b.levels = {character_lod()};
    return b;
}

character::FaceLevel face_level(std::uint16_t side) {
    character::FaceLevel level;
    level.side = side;
    // The two blocks get different fills, so a test can tell when they are swapped.
    level.first.assign(std::size_t{side} * side * 4, 0x40);
    level.second.assign(std::size_t{side} * side * 4, 0xc0);
    return level;
}

character::CharacterFile sample_character_file() {
    character::CharacterBody b = minimal_body({"root", "spine", "head"});
    b.code = 42;
    b.height = 1.7f;
    b.bones[1].rest = {1, 2, 3, 4, 5, 6};
    b.levels.push_back(character_lod({0, 1}, 64));
    b.levels[1].vertices[0].normal = {-1, 2, -3, 4};
    b.levels[1].vertices[0].hull_normal = {5, -6, 7, -8};
    b.levels[1].vertices[2].material = 2;
    character::Clip walk = still_clip("walk", 3, 4);
    walk.frame_rate = 24;
    walk.speed = 2.5f;
    // Components of 0, 1 and -1 scale to whole numbers, so these rotations lose nothing in the
    // 16-bit form.
    walk.frames[1].rotations[2] = {0, 1, 0, 0};
    walk.frames[3].root_offset = {0.25f, 0, -1};
    walk.marks = {{"left", 1}, {"right", 3}};
    character::Clip nod = still_clip("nod", 3, 2);
    nod.additive = true;
    nod.frames[1].rotations[2] = {-1, 0, 0, 0};
    b.clips = {walk, nod};
    b.upper_body_mask = 0b100;
    b.resting_poses.assign(4, rest_pose(3));
    b.ragdoll = {{0.1f, 1, 2}, {0.2f, 3, 4}, {0.3f, 5, 6}};
    b.sockets = {{"hand", 2, {0, 1, 2}}, {"back", 1, {0, 0, -0.5f}}};
    // The second body has one bone and leaves the optional lists empty, so one file covers both
    // extremes.
    return character::CharacterFile{{b, minimal_body()}};
}

// Clears just what write_body() drops for version 2, so the result can be compared with what is
// read back from such a file. Additive clips stay in the list as ordinary ones.
character::CharacterFile as_version2(character::CharacterFile file) {
    for (character::CharacterBody& body : file.bodies) {
        body.sockets.clear();
        body.upper_body_mask = 0;
        for (character::Clip& clip : body.clips) {
            clip.marks.clear();
            clip.additive = false;
        }
    }
    return file;
}

character::FaceFile sample_face_file() { return character::FaceFile{{face_level(8), face_level(4), face_level(2)}}; }

}  // namespace qm_formats::testing
