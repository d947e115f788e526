/*
 * Turns the bytes of character files ("QMCH", versions 2 and 3) and face files ("QMFC") into
 * structures, checks those structures, and builds the file names for a people and form. The two
 * decode functions walk one Cursor through the nested read functions, which consume fields
 * strictly in file order. A failed check stays on the cursor, so the loops stop at in.ok() and
 * finish() gives the outcome. Readers test only what they need to go on: space left, flags and
 * text encoding. Limits on content, such as bone references, weights, unit rotations and unique
 * names, are tested by the validate functions, whose early checks make the later ones possible.
 */
#include "qm_formats/character.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "checks.hpp"
#include "qm_core/text.hpp"
#include "read.hpp"

namespace qm_formats::character {
namespace {

constexpr char kBodyCount[] = "a character file holds 1 to 256 bodies";
constexpr char kBadRagdollFlag[] = "bad ragdoll flag";
constexpr char kBadAdditiveFlag[] = "bad additive flag";
constexpr char kNameNotUtf8[] = "a name is not UTF-8";

constexpr char kPaletteSize[] = "a level uses more bones than its ceiling";
constexpr char kPaletteBone[] = "a level names a bone the skeleton lacks";
constexpr char kTriangleCeiling[] = "a level is over its triangle ceiling";
constexpr char kVertexCount[] = "a level has 1 to 65,535 vertices";
constexpr char kLevelTexture[] = "a level's texture is not a square power of two within its ceiling";
constexpr char kLevelIndices[] = "a level's indices are not whole triangles";
constexpr char kBadPosition[] = "a vertex holds a bad position";
constexpr char kWeightSum[] = "a vertex's weights do not sum to 255";
constexpr char kVertexBone[] = "a vertex names a bone its level lacks";
constexpr char kMaterial[] = "a vertex names an unknown material";

constexpr char kPoseRotations[] = "a pose needs one rotation per bone";
constexpr char kPoseValues[] = "a pose holds a bad offset or rotation";

constexpr char kBoneCount[] = "a skeleton has 1 to 48 bones";
constexpr char kHeight[] = "a body's height is out of range";
// Shared by bones, clips, marks and sockets, so the message alone does not tell which kind of name
// failed.
constexpr char kNameLength[] = "names are 1 to 32 bytes";
constexpr char kParent[] = "bone 0 is the root and every other bone's parent comes before it";
constexpr char kBonePlacement[] = "a bone holds a bad position";
constexpr char kLevelCount[] = "a body has 1 to 3 levels of detail";
constexpr char kClipCount[] = "a body has at most 128 clips";
constexpr char kMaskBones[] = "the upper-body mask names a bone the body lacks";
constexpr char kSocketCount[] = "a body has at most 8 sockets";
constexpr char kSocketPlace[] = "a socket needs a bone of the body and a place";
constexpr char kSocketNames[] = "two sockets share a name";
constexpr char kClipFrames[] = "a clip needs a frame rate and 1 to 1,800 frames";
constexpr char kClipSpeed[] = "a clip's speed is out of range";
constexpr char kMarkCount[] = "a clip has at most 8 marks";
constexpr char kMarkFrame[] = "a mark names a frame the clip lacks";
constexpr char kMarkNames[] = "two marks of a clip share a name";
constexpr char kAdditiveMask[] = "an additive clip needs an upper-body mask";
constexpr char kAdditiveMoves[] = "an additive clip moves the root or a bone outside the upper body";
constexpr char kRestingPoses[] = "a skeleton carries none or four resting poses";
constexpr char kRagdollSize[] = "a ragdoll section has one entry per bone";
constexpr char kRagdollRadius[] = "a ragdoll capsule needs a radius";

constexpr char kFaceLevels[] = "a face file holds 1 to 3 levels";
constexpr char kFaceTexture[] = "a face level holds a bad texture";

constexpr std::size_t kMaxBodies = 256;
constexpr std::size_t kMaxLevels = 3;
constexpr std::size_t kMaxClips = 128;
constexpr std::size_t kMaxSockets = 8;
constexpr std::size_t kMaxMarks = 8;
constexpr std::size_t kMaxFrames = 1'800;
constexpr std::size_t kMaxNameBytes = 32;
constexpr std::size_t kMaxVertices = 65'535;
// The ceiling the readers apply before taking texels; the validators then hold each level to its
// own row of kLevelCeilings.
constexpr std::uint16_t kMaxTextureSide = 128;
// Must match what read_vertex consumes: 12 bytes of position, 1 of material, 3 reserved and 4 of
// uv leave 16 for the four byte arrays.
constexpr std::uint64_t kVertexBytes = 36;
constexpr float kMinHeight = 0.3f;
constexpr float kMaxHeight = 10;
// Applied to the squared length, so a quaternion's length may lie between about 0.995 and 1.005.
constexpr float kUnitTolerance = 0.01f;
constexpr float kAdditiveTolerance = 0.0001f;

// Three f32 of root offset (12 bytes) and four i16 of root rotation (8) make the 20; each bone
// adds another four i16. A skeleton of 48 bones gives 20 + 384 = 404 bytes per pose. Pose::read
// must consume exactly this much.
constexpr std::uint64_t pose_bytes(std::size_t bones) { return 20 + 8 * std::uint64_t{bones}; }

// Components are stored as signed 16-bit integers and scaled back to floats. The rounding this
// brings is one reason the unit test needs a tolerance.
Quaternion read_quaternion(Cursor& in) {
    Quaternion q;
    for (float& c : q) c = static_cast<float>(in.read_i16()) / kQuaternionScale;
    return q;
}

CharacterVertex read_vertex(Cursor& in) {
    CharacterVertex v;
    // A braced list evaluates its elements left to right, which keeps the three reads in file
    // order. As arguments of an ordinary function call their order would be unspecified.
    v.position = {in.read_f32(), in.read_f32(), in.read_f32()};
    // The byte is reinterpreted as signed, so 0xFF becomes -1.
    for (auto& n : v.normal) n = static_cast<std::int8_t>(in.read_u8());
    for (auto& n : v.hull_normal) n = static_cast<std::int8_t>(in.read_u8());
    for (auto& b : v.bones) b = in.read_u8();
    for (auto& w : v.weights) w = in.read_u8();
    v.material = in.read_u8();
    detail::read_reserved(in, 3);
    v.uv = {in.read_u16(), in.read_u16()};
    return v;
}

Bone read_bone(Cursor& in) {
    Bone b;
    b.name = read_name(in);
    b.parent = in.read_u8();
    for (float& v : b.rest) v = in.read_f32();
    return b;
}

// `bones` is the count from the body's header and fixes the size of every frame. Version 2 clips
// go straight from the frame count to the frames; version 3 puts the additive flag and the marks
// between them.
Clip read_clip(Cursor& in, bool version3, std::size_t bones) {
    Clip c;
    c.name = read_name(in);
    c.frame_rate = in.read_u8();
    c.speed = in.read_f32();
    const std::uint16_t frame_count = in.read_u16();
    if (version3) {
        const std::uint8_t additive = in.read_u8();
        in.check(additive <= 1, kBadAdditiveFlag);
        c.additive = additive == 1;
        const std::uint8_t marks = in.read_u8();
        // Testing in.ok() each round keeps a large mark count in a short file from filling the
        // list with blank entries.
        for (std::uint8_t m = 0; m < marks && in.ok(); ++m) {
            ClipMark& mark = c.marks.emplace_back();
            mark.name = read_name(in);
            mark.frame = in.read_u16();
        }
    }
    // The 16-bit count is weighed against the size of one pose before memory is reserved for it.
    // The limit of 1,800 frames is applied in validate_clip.
    const std::size_t frames = in.checked_count(frame_count, frame_count, pose_bytes(bones), kTruncated);
    c.frames.reserve(frames);
    for (std::size_t f = 0; f < frames && in.ok(); ++f) c.frames.push_back(Pose::read(in, bones));
    return c;
}

bool quaternion_is_unit(const Quaternion& q) {
    if (!detail::all_finite(q)) return false;
    const float sum = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    return std::fabs(sum - 1.0f) <= kUnitTolerance;
}

bool name_is_valid(const std::string& name) { return !name.empty() && name.size() <= kMaxNameBytes; }

// Reads b at every index of a, so b must be at least as long. The comparison is per component: a
// quaternion and its negation describe the same rotation but do not match here.
bool close_to(std::span<const float> a, std::span<const float> b) {
    for (std::size_t k = 0; k < a.size(); ++k) {
        // Written as a negated <= so that a NaN difference counts as not close.
        if (!(std::fabs(a[k] - b[k]) <= kAdditiveTolerance)) return false;
    }
    return true;
}

// An additive clip may only turn the bones of the upper-body mask: the root
// and every other bone stay as in frame 0.
bool additive_stays(const Clip& clip, std::uint64_t mask) {
    // Needs at least one frame, and as many rotations in each frame as in the first; validate_clip
    // has established both before it calls this.
    const Pose& base = clip.frames.front();
    for (const Pose& frame : clip.frames) {
        if (!close_to(frame.root_offset, base.root_offset) || !close_to(frame.root_rotation, base.root_rotation)) {
            return false;
        }
        for (std::size_t i = 0; i < frame.rotations.size(); ++i) {
            // Shifting a 64-bit value by 64 or more is undefined, so the index is tested first.
            // With a mask of binary 0110, bones 1 and 2 may turn and bones 0 and 3 must stay.
            const bool upper = i < 64 && (mask >> i & 1) != 0;
            if (!upper && !close_to(frame.rotations[i], base.rotations[i])) return false;
        }
    }
    return true;
}

// Expects a bone count and mask that CharacterBody::validate has already checked. The frame and
// pose checks come before the additive ones, because additive_stays takes the first frame and
// compares rotations index by index.
Checked validate_clip(const Clip& c, std::size_t bones, std::uint64_t mask) {
    if (!name_is_valid(c.name)) return detail::failure(kNameLength);
    if (c.frame_rate == 0 || c.frames.empty() || c.frames.size() > kMaxFrames) return detail::failure(kClipFrames);
    if (!is_finite(c.speed) || c.speed < 0) return detail::failure(kClipSpeed);
    for (const Pose& frame : c.frames) {
        if (Checked valid = pose_is_valid(frame, bones); !valid) return valid;
    }
    if (c.marks.size() > kMaxMarks) return detail::failure(kMarkCount);
    for (std::size_t m = 0; m < c.marks.size(); ++m) {
        const ClipMark& mark = c.marks[m];
        if (!name_is_valid(mark.name)) return detail::failure(kNameLength);
        // Frames count from 0, so a clip of 30 frames accepts marks at 0 to 29.
        if (mark.frame >= c.frames.size()) return detail::failure(kMarkFrame);
        const auto earlier = c.marks.begin() + static_cast<std::ptrdiff_t>(m);
        // Comparing each mark only with those before it covers every pair once; the ceiling of 8
        // marks keeps this cheap.
        if (std::any_of(c.marks.begin(), earlier, [&](const ClipMark& e) { return e.name == mark.name; })) {
            return detail::failure(kMarkNames);
        }
    }
    if (c.additive) {
        if (mask == 0) return detail::failure(kAdditiveMask);
        if (!additive_stays(c, mask)) return detail::failure(kAdditiveMoves);
    }
    return {};
}

Checked validate_sockets(const std::vector<Socket>& sockets, std::size_t bones) {
    if (sockets.size() > kMaxSockets) return detail::failure(kSocketCount);
    for (std::size_t s = 0; s < sockets.size(); ++s) {
        const Socket& socket = sockets[s];
        if (!name_is_valid(socket.name)) return detail::failure(kNameLength);
        // A socket's bone is an index into the skeleton itself, not into a level's palette.
        if (socket.bone >= bones || !detail::all_finite(socket.place)) return detail::failure(kSocketPlace);
        const auto earlier = sockets.begin() + static_cast<std::ptrdiff_t>(s);
        if (std::any_of(sockets.begin(), earlier, [&](const Socket& e) { return e.name == socket.name; })) {
            return detail::failure(kSocketNames);
        }
    }
    return {};
}

// The order matters: people numbers start at 1 and index this list, so moving an entry changes
// which files a number leads to.
constexpr const char* kPeoples[] = {"bole", "sedge", "marl", "cairn", "skarn", "flint"};

// "<people><form>": the people's name, with "-eros" for form 2.
std::optional<std::string> people_form(int people, int form) {
    if (people < 1 || people > 6 || form < 1 || form > 2) return std::nullopt;
    std::string name = kPeoples[people - 1];
    if (form == 2) name += "-eros";
    return name;
}

}  // namespace

// The length byte allows 0 to 255 bytes. UTF-8 is checked here, where the raw bytes are at hand,
// while the range of 1 to 32 bytes is left to name_is_valid.
std::string read_name(Cursor& in) {
    const std::uint8_t length = in.read_u8();
    const auto bytes = in.take(length);
    in.check(qm_core::is_utf8(bytes), kNameNotUtf8);
    return std::string(bytes.begin(), bytes.end());
}

CharacterLod CharacterLod::read(Cursor& in) {
    CharacterLod l;
    l.palette = in.read_bytes(in.read_u8());
    const std::uint64_t vertices = in.read_u32();
    const std::uint64_t indices = in.read_u32();
    // 64-bit: 36 × vertices + 2 × indices passes 32 bits for hostile counts.
    if (!in.check(vertices <= kMaxVertices && kVertexBytes * vertices + 2 * indices <= in.remaining(), kTruncated)) {
        return l;
    }
    l.vertices.resize(static_cast<std::size_t>(vertices));
    for (CharacterVertex& v : l.vertices) v = read_vertex(in);
    l.indices = in.read_u16s(static_cast<std::size_t>(indices));
    l.texture_side = in.read_u16();
    detail::read_reserved(in, 2);
    // Four bytes per texel: a side of 128 gives 65,536 bytes. The product is 64-bit because a side
    // of 65,535, not yet tested here, would overflow 32 bits.
    const std::uint64_t texel_bytes = std::uint64_t{l.texture_side} * l.texture_side * 4;
    if (!in.check(l.texture_side <= kMaxTextureSide && texel_bytes <= in.remaining(), kTruncated)) return l;
    l.texels = in.read_bytes(static_cast<std::size_t>(texel_bytes));
    return l;
}

// `level` selects the row of ceilings and must lie within kLevelCeilings; CharacterBody::validate
// checks the number of levels before it calls this.
Checked lod_is_valid(const CharacterLod& lod, std::size_t level, std::size_t bones) {
    const LevelCeiling& ceiling = kLevelCeilings.at(level);
    if (lod.palette.empty() || lod.palette.size() > ceiling.bones) return detail::failure(kPaletteSize);
    if (std::ranges::any_of(lod.palette, [&](std::uint8_t b) { return b >= bones; })) {
        return detail::failure(kPaletteBone);
    }
    // The division drops a remainder: 301 indices count as 100 triangles here and are refused
    // below, where 301 % 3 is 1.
    if (lod.indices.size() / 3 > ceiling.triangles) return detail::failure(kTriangleCeiling);
    if (lod.vertices.empty() || lod.vertices.size() > kMaxVertices) return detail::failure(kVertexCount);
    const std::uint16_t side = lod.texture_side;
    // A side of 0 has no bit set, so this test refuses an empty texture too.
    if (!std::has_single_bit(side) || side > ceiling.texture_side ||
        lod.texels.size() != std::size_t{side} * side * 4) {
        return detail::failure(kLevelTexture);
    }
    if (lod.indices.size() % 3 != 0 ||
        std::ranges::any_of(lod.indices, [&](std::uint16_t i) { return i >= lod.vertices.size(); })) {
        return detail::failure(kLevelIndices);
    }
    for (const CharacterVertex& v : lod.vertices) {
        if (!detail::all_finite(v.position)) return detail::failure(kBadPosition);
        // The sum is not cut to a byte: weights of 255, 255, 1 and 0 give 511 and fail, although
        // the low byte of 511 is 255.
        if (v.weights[0] + v.weights[1] + v.weights[2] + v.weights[3] != 255) return detail::failure(kWeightSum);
        for (std::size_t k = 0; k < 4; ++k) {
            // A vertex's bone is a position in the level's palette, and the palette entry is the
            // skeleton's bone. Slots with weight 0 may hold any number, so code that looks up a
            // bone must skip them.
            if (v.weights[k] != 0 && v.bones[k] >= lod.palette.size()) return detail::failure(kVertexBone);
        }
        if (v.material > 2) return detail::failure(kMaterial);
    }
    return {};
}

Pose Pose::read(Cursor& in, std::size_t bones) {
    Pose p;
    // One check covers the whole pose before its rotations are allocated. On failure the pose
    // comes back without rotations and the callers' loops end at in.ok().
    if (!in.check(pose_bytes(bones) <= in.remaining(), kTruncated)) return p;
    p.root_offset = {in.read_f32(), in.read_f32(), in.read_f32()};
    p.root_rotation = read_quaternion(in);
    p.rotations.resize(bones);
    for (Quaternion& q : p.rotations) q = read_quaternion(in);
    return p;
}

Checked pose_is_valid(const Pose& pose, std::size_t bones) {
    if (pose.rotations.size() != bones) return detail::failure(kPoseRotations);
    if (!detail::all_finite(pose.root_offset) || !quaternion_is_unit(pose.root_rotation) ||
        !std::ranges::all_of(pose.rotations, quaternion_is_unit)) {
        return detail::failure(kPoseValues);
    }
    return {};
}

// Returns the first match; validate_clip refuses repeated names, so in a validated clip it is the
// only one. A name without a mark gives nullopt.
std::optional<std::uint16_t> Clip::mark(std::string_view wanted) const {
    for (const ClipMark& m : marks) {
        if (m.name == wanted) return m.frame;
    }
    return std::nullopt;
}

CharacterBody CharacterBody::read(Cursor& in, bool version3) {
    CharacterBody b;
    // The fixed part is 4 + 4 bytes and five counts or flags, 13 in all. Version 2 pads this to 16
    // with 3 reserved bytes; version 3 adds a socket count, 2 reserved bytes and the 8-byte mask,
    // making 24.
    if (!in.check(in.remaining() >= (version3 ? 24u : 16u), kTruncated)) return b;
    b.code = in.read_u32();
    b.height = in.read_f32();
    const std::uint8_t bones = in.read_u8();
    const std::uint8_t levels = in.read_u8();
    const std::uint8_t clips = in.read_u8();
    const std::uint8_t poses = in.read_u8();
    const std::uint8_t ragdoll = in.read_u8();
    // Stays 0 for version 2, so the socket loop at the end reads nothing.
    std::uint8_t sockets = 0;
    if (version3) {
        sockets = in.read_u8();
        detail::read_reserved(in, 2);
        b.upper_body_mask = in.read_u64();
    } else {
        detail::read_reserved(in, 3);
    }
    // The result is not used here: a bad flag fails the cursor, and each loop below then ends
    // before its first entry.
    in.check(ragdoll <= 1, kBadRagdollFlag);

    // The sections follow one another without offsets or lengths, so these loops must keep the
    // file's order and each reader must consume exactly its own bytes.
    for (std::uint8_t i = 0; i < bones && in.ok(); ++i) b.bones.push_back(read_bone(in));
    for (std::uint8_t i = 0; i < levels && in.ok(); ++i) b.levels.push_back(CharacterLod::read(in));
    for (std::uint8_t i = 0; i < clips && in.ok(); ++i) b.clips.push_back(read_clip(in, version3, bones));
    for (std::uint8_t i = 0; i < poses && in.ok(); ++i) b.resting_poses.push_back(Pose::read(in, bones));
    // This section has no count of its own: when the flag is set there is one entry of 8 bytes per
    // bone.
    if (ragdoll == 1) {
        for (std::uint8_t i = 0; i < bones && in.ok(); ++i) {
            RagdollBone& r = b.ragdoll.emplace_back();
            r.radius = in.read_f32();
            r.value = in.read_u16();
            r.byte = in.read_u8();
            detail::read_reserved(in, 1);
        }
    }
    for (std::uint8_t i = 0; i < sockets && in.ok(); ++i) {
        Socket& s = b.sockets.emplace_back();
        s.name = read_name(in);
        s.bone = in.read_u8();
        s.place = {in.read_f32(), in.read_f32(), in.read_f32()};
    }
    return b;
}

Checked CharacterBody::validate() const {
    // Comes first because the rest leans on it: bones.size() bounds every bone reference and is
    // the shift distance in the mask check.
    if (bones.empty() || bones.size() > kMaxBones) return detail::failure(kBoneCount);
    // Both bounds are exclusive, so a height of exactly 10 is refused.
    if (!is_finite(height) || !(height > kMinHeight) || !(height < kMaxHeight)) return detail::failure(kHeight);
    for (std::size_t i = 0; i < bones.size(); ++i) {
        const Bone& bone = bones[i];
        if (!name_is_valid(bone.name)) return detail::failure(kNameLength);
        // Bone 0 must store kRootParent, and bone 3 may name only 0, 1 or 2. This rules out cycles
        // and lets a single forward pass handle every parent before its children.
        const bool parent_valid = i == 0 ? bone.parent == kRootParent : bone.parent < i;
        if (!parent_valid) return detail::failure(kParent);
        if (!detail::all_finite(bone.rest)) return detail::failure(kBonePlacement);
    }
    if (levels.empty() || levels.size() > kMaxLevels) return detail::failure(kLevelCount);
    for (std::size_t l = 0; l < levels.size(); ++l) {
        if (Checked valid = lod_is_valid(levels[l], l, bones.size()); !valid) return valid;
    }
    if (clips.size() > kMaxClips) return detail::failure(kClipCount);
    // Any bit left after shifting out one bit per bone names a missing bone: with 20 bones, bit 20
    // leaves 1 and fails. The shift is defined only below 64, which the bone count check ensures.
    if (upper_body_mask >> bones.size() != 0) return detail::failure(kMaskBones);
    if (Checked valid = validate_sockets(sockets, bones.size()); !valid) return valid;
    for (const Clip& clip : clips) {
        if (Checked valid = validate_clip(clip, bones.size(), upper_body_mask); !valid) return valid;
    }
    if (!resting_poses.empty() && resting_poses.size() != 4) return detail::failure(kRestingPoses);
    for (const Pose& pose : resting_poses) {
        if (Checked valid = pose_is_valid(pose, bones.size()); !valid) return valid;
    }
    // The ragdoll is optional, and the radius check below passes when the list is empty.
    if (!ragdoll.empty() && ragdoll.size() != bones.size()) return detail::failure(kRagdollSize);
    if (!std::ranges::all_of(ragdoll, [](const RagdollBone& r) { return is_finite(r.radius) && r.radius > 0; })) {
        return detail::failure(kRagdollRadius);
    }
    return {};
}

Decoded<CharacterFile> CharacterFile::decode(std::span<const std::uint8_t> bytes) {
    Cursor in(bytes);
    const FileHeader header = detail::read_header_strict(in, "QMCH", 2, 3);
    in.check(in.remaining() >= 4, kTruncated);
    const std::uint16_t count = in.read_u16();
    detail::read_reserved(in, 2);
    // Only the ceiling is tested here, before any body is read; a count of 0 is refused by
    // validate.
    in.check(count <= kMaxBodies, kBodyCount);
    const bool version3 = header.version == 3;
    CharacterFile file;
    // The version is handed down as a flag because bodies and clips both have fields that exist
    // only in version 3.
    for (std::uint16_t i = 0; i < count && in.ok(); ++i) file.bodies.push_back(CharacterBody::read(in, version3));
    return finish(in, std::move(file));
}

Checked CharacterFile::validate() const {
    if (bodies.empty() || bodies.size() > kMaxBodies) return detail::failure(kBodyCount);
    for (const CharacterBody& body : bodies) {
        if (Checked valid = body.validate(); !valid) return valid;
    }
    return {};
}

Decoded<FaceFile> FaceFile::decode(std::span<const std::uint8_t> bytes) {
    Cursor in(bytes);
    read_header(in, "QMFC", {1});
    in.check(in.remaining() >= 4, kTruncated);
    const std::uint16_t count = in.read_u16();
    detail::read_reserved(in, 2);
    in.check(count <= kMaxLevels, kFaceLevels);
    FaceFile file;
    for (std::uint16_t i = 0; i < count && in.ok(); ++i) {
        FaceLevel& level = file.levels.emplace_back();
        level.side = in.read_u16();
        detail::read_reserved(in, 2);
        // Each level holds two textures of the same side, one after the other. A side of 64 gives
        // blocks of 16,384 bytes, so 32,768 must remain.
        const std::uint64_t block = std::uint64_t{level.side} * level.side * 4;
        if (!in.check(level.side <= kMaxTextureSide && 2 * block <= in.remaining(), kTruncated)) break;
        level.first = in.read_bytes(static_cast<std::size_t>(block));
        level.second = in.read_bytes(static_cast<std::size_t>(block));
    }
    return finish(in, std::move(file));
}

// Unlike a body level's texture, a face texture need not have a power of two as its side; it only
// has to be at least 1 and within the ceiling of the level at the same index.
Checked FaceFile::validate() const {
    if (levels.empty() || levels.size() > kMaxLevels) return detail::failure(kFaceLevels);
    for (std::size_t l = 0; l < levels.size(); ++l) {
        const FaceLevel& level = levels[l];
        const std::size_t block = std::size_t{level.side} * level.side * 4;
        if (level.side < 1 || level.side > kLevelCeilings[l].texture_side || level.first.size() != block ||
            level.second.size() != block) {
            return detail::failure(kFaceTexture);
        }
    }
    return {};
}

// People 3 with form 2 gives "characters-marl-eros.bin" and "gear-marl-eros.bin". Numbers outside
// 1 to 6 for people or 1 to 2 for form give nullopt; whether the files exist is not looked at.
std::optional<PeopleFiles> people_files(int people, int form) {
    const auto name = people_form(people, form);
    if (!name) return std::nullopt;
    return PeopleFiles{"characters-" + *name + ".bin", "gear-" + *name + ".bin"};
}

std::optional<std::string> people_faces_file(int people, int form) {
    const auto name = people_form(people, form);
    if (!name) return std::nullopt;
    return "faces-" + *name + ".bin";
}

}  // namespace qm_formats::character
