// Character files ("characters.bin", "characters-<people><form>.bin",
// "mount-bodies.bin", "creature-bodies.bin"; magic "QMCH"), their clips and
// marks, and face files ("faces-<people><form>.bin"; magic "QMFC").
//
// A character file holds 1 to 256 skinned bodies: a skeleton of up to 48
// bones, one to three levels of detail with their own bone palette and square
// RGBA texture, animation clips with named marks, resting poses, an optional
// ragdoll and named sockets. The level-of-detail record and its check also
// serve the gear files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm_formats/file.hpp"

namespace qm_formats::character {

// What each level of detail may hold, by level number.
struct LevelCeiling {
    std::size_t bones;      // entries of the bone palette
    std::size_t triangles;
    std::uint16_t texture_side;
};
inline constexpr std::array<LevelCeiling, 3> kLevelCeilings = {{{48, 2'500, 128}, {24, 1'000, 64}, {12, 400, 32}}};

inline constexpr std::size_t kMaxBones = 48;
inline constexpr std::uint8_t kRootParent = 255;

struct Bone {
    std::string name;  // 1..32 bytes of UTF-8
    std::uint8_t parent = kRootParent;  // kRootParent for bone 0, else an earlier bone
    std::array<float, 6> rest{};        // the rest placement

    friend bool operator==(const Bone&, const Bone&) = default;
};

// 36 bytes in the file. The hull normal is the smoothed normal the outline is
// pushed along; bones index the level's palette; weights sum to 255.
struct CharacterVertex {
    Vec3 position{};
    std::array<std::int8_t, 4> normal{};
    std::array<std::int8_t, 4> hull_normal{};
    std::array<std::uint8_t, 4> bones{};
    std::array<std::uint8_t, 4> weights{255, 0, 0, 0};
    std::uint8_t material = 0;  // 0..2
    std::array<std::uint16_t, 2> uv{};

    friend bool operator==(const CharacterVertex&, const CharacterVertex&) = default;
};

struct CharacterLod {
    std::vector<std::uint8_t> palette = {0};  // skeleton bone indices
    std::vector<CharacterVertex> vertices;
    std::vector<std::uint16_t> indices;  // three per triangle
    std::uint16_t texture_side = 1;      // a power of two
    std::vector<std::uint8_t> texels = std::vector<std::uint8_t>(4, 0);  // side × side RGBA

    // Reads one level; a failure is recorded in the cursor. Its rules are
    // checked by lod_is_valid, which needs the level number and skeleton.
    static CharacterLod read(Cursor& in);

    friend bool operator==(const CharacterLod&, const CharacterLod&) = default;
};

// The rules of level `level` (0..2) over a skeleton of `bones` bones.
Checked lod_is_valid(const CharacterLod& lod, std::size_t level, std::size_t bones);

// (w, x, y, z), stored as four i16 in that order and read as value / 32,767.
using Quaternion = std::array<float, 4>;
inline constexpr Quaternion kIdentityRotation = {1, 0, 0, 0};

inline constexpr float kQuaternionScale = 32'767;

struct Pose {
    Vec3 root_offset{};
    Quaternion root_rotation = kIdentityRotation;
    std::vector<Quaternion> rotations;  // one per bone, in bone order

    // Reads a pose of `bones` bone rotations; a failure is recorded in the cursor.
    static Pose read(Cursor& in, std::size_t bones);

    friend bool operator==(const Pose&, const Pose&) = default;
};

Checked pose_is_valid(const Pose& pose, std::size_t bones);

struct ClipMark {
    std::string name;
    std::uint16_t frame = 0;  // below the clip's frame count

    friend bool operator==(const ClipMark&, const ClipMark&) = default;
};

struct Clip {
    std::string name;
    std::uint8_t frame_rate = 30;  // frames per second
    float speed = 0;
    std::vector<Pose> frames;  // 1..1,800
    std::vector<ClipMark> marks;  // at most 8
    // An additive clip only moves the bones of the upper-body mask.
    bool additive = false;

    // The frame of the first mark with exactly this name.
    std::optional<std::uint16_t> mark(std::string_view name) const;

    friend bool operator==(const Clip&, const Clip&) = default;
};

struct RagdollBone {
    float radius = 0.1f;
    std::uint16_t value = 0;
    std::uint8_t byte = 0;

    friend bool operator==(const RagdollBone&, const RagdollBone&) = default;
};

struct Socket {
    std::string name;
    std::uint8_t bone = 0;
    Vec3 place{};

    friend bool operator==(const Socket&, const Socket&) = default;
};

struct CharacterBody {
    std::uint32_t code = 0;
    float height = 1.8f;  // metres, above 0.3 and below 10
    std::vector<Bone> bones;
    std::vector<CharacterLod> levels;  // level 0 first
    std::vector<Clip> clips;
    std::vector<Pose> resting_poses;  // none or four
    std::vector<RagdollBone> ragdoll;  // empty, or one per bone
    std::vector<Socket> sockets;       // version 3 only
    std::uint64_t upper_body_mask = 0;  // bit i: bone i; version 3 only

    // Reads one body of a version 2 or 3 file; a failure is recorded in the cursor.
    static CharacterBody read(Cursor& in, bool version3);
    Checked validate() const;

    friend bool operator==(const CharacterBody&, const CharacterBody&) = default;
};

struct CharacterFile {
    std::vector<CharacterBody> bodies;  // 1..256

    static Decoded<CharacterFile> decode(std::span<const std::uint8_t> bytes);
    Checked validate() const;

    friend bool operator==(const CharacterFile&, const CharacterFile&) = default;
};

// A name: a length byte, then that many bytes of UTF-8; a failure is recorded
// in the cursor.
std::string read_name(Cursor& in);

// The face pictures of one level: two blocks of side × side texels of four bytes.
struct FaceLevel {
    std::uint16_t side = 1;
    std::vector<std::uint8_t> first = std::vector<std::uint8_t>(4, 0);
    std::vector<std::uint8_t> second = std::vector<std::uint8_t>(4, 0);

    friend bool operator==(const FaceLevel&, const FaceLevel&) = default;
};

// One level per level of detail of the people's bodies; sides up to 128, 64
// and 32.
struct FaceFile {
    std::vector<FaceLevel> levels;  // 1..3, level 0 first

    static Decoded<FaceFile> decode(std::span<const std::uint8_t> bytes);
    Checked validate() const;

    friend bool operator==(const FaceFile&, const FaceFile&) = default;
};

// The files of one people (1..6) and form (1..2).
struct PeopleFiles {
    std::string characters;  // "characters-<people><form>.bin"
    std::string gear;        // "gear-<people><form>.bin"

    friend bool operator==(const PeopleFiles&, const PeopleFiles&) = default;
};
std::optional<PeopleFiles> people_files(int people, int form);
// "faces-<people><form>.bin".
std::optional<std::string> people_faces_file(int people, int form);

}  // namespace qm_formats::character
