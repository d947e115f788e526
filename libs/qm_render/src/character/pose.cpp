/*
 * Turns clips and layer settings into a pose, the pose into bone matrices, and those into bytes
 * for drawing. pose_for samples the base clip and then applies fade, upper layer, additive layer
 * and lean in that order. bone_matrices walks the skeleton from parents to children, and
 * skin_vertices writes the matrices a palette selects. riding_draws uses the same steps to find
 * where a mount's saddle and a rider's pelvis end up, and shifts the rider so that they meet.
 */
#include "qm_render/character/pose.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "qm_core/math.hpp"
#include "qm_render/scene/pack.hpp"

#include "../scene/bytes_out.hpp"

namespace qm_render::character {
namespace {

using Body = fmt::character::CharacterBody;
using Clip = fmt::character::Clip;

constexpr float kLeanLimit = 0.6108653f;  // 35 degrees
constexpr float kLayerEndMargin = 0.0001f;

float dot(const Quaternion& a, const Quaternion& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

Quaternion normalised(const Quaternion& q) {
    const float length = qm_core::math::sqrtf(dot(q, q));
    // The negated test also catches NaN, so a degenerate blend becomes the identity instead of
    // spreading bad values.
    if (!(length > 1e-6f)) return kIdentity;
    return {q[0] / length, q[1] / length, q[2] / length, q[3] / length};
}

// Hamilton product of (w, x, y, z) quaternions.
Quaternion multiply(const Quaternion& a, const Quaternion& b) {
    return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3], a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
            a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1], a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}

Quaternion conjugate(const Quaternion& q) { return {q[0], -q[1], -q[2], -q[3]}; }

// Null stands for an index out of range or a clip without frames; callers treat it as a missing
// layer, and pose_for falls back to the bind pose for the base.
const Clip* clip_at(const Body& body, std::uint64_t index) {
    if (index >= body.clips.size() || body.clips[index].frames.empty()) return nullptr;
    return &body.clips[index];
}

// The time of a clip that must not wrap on its layer: held within its frames.
float held_time(const Clip& clip, float time) {
    const float frames = static_cast<float>(clip.frames.size() - 1);
    // Stopping just short of the last frame matters because sample blends that frame back to the
    // first. With 31 frames at 30 per second the limit is 0.9999, which reads frame 29.997 and so
    // mixes 29 with 30.
    const float end = std::max(0.0f, frames / std::max(static_cast<float>(clip.frame_rate), 1.0f) - kLayerEndMargin);
    return std::clamp(time, 0.0f, end);
}

// Matrices are stored by column, so the translation occupies elements 12 to 14.
math::Mat4 translation(const fmt::Vec3& t) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, t[0], t[1], t[2], 1}; }

math::Mat4 rotation(const Quaternion& q) {
    const float w = q[0], x = q[1], y = q[2], z = q[3];
    return {1 - 2 * (y * y + z * z), 2 * (x * y + w * z),     2 * (x * z - w * y),     0,
            2 * (x * y - w * z),     1 - 2 * (x * x + z * z), 2 * (y * z + w * x),     0,
            2 * (x * z + w * y),     2 * (y * z - w * x),     1 - 2 * (x * x + y * y), 0,
            0,                       0,                       0,                       1};
}

fmt::Vec3 bind_position(const fmt::character::Bone& bone) { return {bone.rest[0], bone.rest[1], bone.rest[2]}; }

std::optional<std::size_t> bone_named(const Body& body, std::string_view name) {
    for (std::size_t i = 0; i < body.bones.size(); ++i) {
        if (body.bones[i].name == name) return i;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> clip_named(const Body& body, std::string_view name) {
    for (std::size_t i = 0; i < body.clips.size(); ++i) {
        if (body.clips[i].name == name) return i;
    }
    return std::nullopt;
}

// H · B · p: a model point of the body posed by `matrix`, turned by the heading.
std::array<float, 3> placed(const math::Mat4& matrix, const fmt::Vec3& p, float heading) {
    const math::Vec4 posed = math::transform(matrix, {p[0], p[1], p[2], 1});
    const float c = static_cast<float>(qm_core::math::cos(static_cast<double>(heading)));
    const float s = static_cast<float>(qm_core::math::sin(static_cast<double>(heading)));
    return {c * posed[0] - s * posed[2], posed[1], s * posed[0] + c * posed[2]};
}

}  // namespace

Quaternion nlerp(const Quaternion& a, const Quaternion& b, float w) {
    // A quaternion and its negative are the same rotation; flipping b when the dot product is
    // negative makes the blend take the shorter way.
    const float sign = dot(a, b) < 0 ? -1.0f : 1.0f;
    Quaternion r{};
    for (int i = 0; i < 4; ++i) r[i] = a[i] * (1 - w) + sign * b[i] * w;
    return normalised(r);
}

namespace {

// Bone i takes `masked` where bit i of the mask is set, `other` elsewhere and
// for the root; the weights are used as given.
Pose blend(const Pose& a, const Pose& b, std::uint64_t mask, float masked, float other) {
    Pose out;
    // Poses of different length are blended over the bones they share, so the result can be
    // shorter than either input's body.
    const std::size_t bones = std::min(a.rotations.size(), b.rotations.size());
    out.rotations.resize(bones);
    for (std::size_t i = 0; i < bones; ++i) {
        const bool in_mask = i < 64 && (mask >> i & 1) != 0;
        out.rotations[i] = nlerp(a.rotations[i], b.rotations[i], in_mask ? masked : other);
    }
    out.root_rotation = nlerp(a.root_rotation, b.root_rotation, other);
    for (int i = 0; i < 3; ++i) out.root_offset[i] = a.root_offset[i] + (b.root_offset[i] - a.root_offset[i]) * other;
    return out;
}

}  // namespace

// The weight is not clamped here, unlike in mix_masked, so callers keep it between 0 and 1.
Pose mix(const Pose& a, const Pose& b, float t) { return blend(a, b, 0, t, t); }

Pose mix_masked(const Pose& a, const Pose& b, std::uint64_t mask, float masked, float other) {
    return blend(a, b, mask, std::clamp(masked, 0.0f, 1.0f), std::clamp(other, 0.0f, 1.0f));
}

// Reads a clip as a loop, so the last frame blends into the first: 10 frames at 30 per second and
// time 0.32 give position 9.6, which is 60% of the way from frame 9 to frame 0. The clip must have
// at least one frame, which clip_at ensures for pose_for. Negative times read the first frame.
Pose sample(const Clip& clip, float time) {
    const std::size_t count = clip.frames.size();
    if (count == 1) return clip.frames[0];
    const float t = time > 0 ? time : 0.0f;  // NaN fails the test too
    const float frames = static_cast<float>(count);
    float c = std::fmod(t * static_cast<float>(clip.frame_rate), frames);
    // An unbounded time has no place in the clip; it reads the first frame
    // rather than a frame number no integer holds.
    if (!(c >= 0 && c < frames)) c = 0;
    const std::size_t i = std::min(static_cast<std::size_t>(c), count - 1);
    const std::size_t next = i + 1 < count ? i + 1 : 0;
    return mix(clip.frames[i], clip.frames[next], c - static_cast<float>(i));
}

// Decides whether an upper layer clip may wrap round; clips with other names are held near their
// last frame.
bool loops_on_layer(std::string_view name) {
    if (name.size() > 4 && name.ends_with("_loop")) return true;
    return name == "cast" || name == "block_brace" || name == "torch_hold_idle";
}

Pose bind_pose(const Body& body) {
    Pose pose;
    pose.root_offset = {0, 0, 0};
    pose.root_rotation = kIdentity;
    pose.rotations.assign(body.bones.size(), kIdentity);
    return pose;
}

// A mask stored in the body wins. Otherwise one forward pass marks the spine and its descendants,
// which works when parents come before children. The result is 0 if no bone is named spine, and
// bones past the first 64 cannot be included.
std::uint64_t upper_body_mask(const Body& body) {
    if (body.upper_body_mask != 0) return body.upper_body_mask;
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < body.bones.size() && i < 64; ++i) {
        const fmt::character::Bone& bone = body.bones[i];
        // Checking the parent index first also keeps the shift below 64, since i is.
        const bool below_spine = bone.parent < i && (mask >> bone.parent & 1) != 0;
        if (bone.name == "spine" || below_spine) mask |= std::uint64_t{1} << i;
    }
    return mask;
}

Pose pose_for(const Body& body, const CharacterDraw& draw) {
    const Clip* base = clip_at(body, draw.base_clip);
    Pose pose = base ? sample(*base, draw.base_time) : bind_pose(body);

    if (const Clip* fade = clip_at(body, draw.fade.clip); draw.fade.present != 0 && draw.fade.weight > 0 && fade) {
        pose = mix(pose, sample(*fade, draw.fade.time), std::min(draw.fade.weight, 1.0f));
    }

    // The layers below cost a mask and more sampling, so a draw that uses none of them returns
    // early.
    if (draw.upper.enabled == 0 && draw.additive.enabled == 0 && draw.lean == 0 && draw.face == 0) return pose;
    const std::uint64_t mask = upper_body_mask(body);

    std::optional<float> upper_weight;
    if (const Clip* clip = clip_at(body, draw.upper.clip); draw.upper.enabled != 0 && draw.upper.weight > 0 && clip) {
        const float time = loops_on_layer(clip->name) ? draw.upper.time : held_time(*clip, draw.upper.time);
        const float t = std::min(draw.upper.weight, 1.0f);
        // Bones outside the mask follow the layer by the whole_body share: weight 0.8 and
        // whole_body 0.5 give 0.8 inside and 0.4 outside. Without a mask the full weight applies
        // everywhere.
        const float other = mask != 0 ? t * std::clamp(draw.upper.whole_body, 0.0f, 1.0f) : t;
        pose = mix_masked(pose, sample(*clip, time), mask, t, other);
        upper_weight = t;
    }

    if (const Clip* clip = clip_at(body, draw.additive.clip);
        draw.additive.enabled != 0 && draw.additive.weight > 0 && clip) {
        const Pose layer = sample(*clip, held_time(*clip, draw.additive.time));
        // The first frame is the reference: each bone gets its rotation since that frame, scaled
        // by the weight, on top of the current pose. At time 0 the layer therefore changes
        // nothing.
        const Pose& first = clip->frames[0];
        const float t = std::min(draw.additive.weight, 1.0f);
        const std::size_t bones = std::min({pose.rotations.size(), layer.rotations.size(), first.rotations.size(),
                                            body.bones.size()});
        for (std::size_t i = 0; i < bones; ++i) {
            // Without a mask, bones attached to the root are left alone and all others receive the
            // layer.
            const bool moved = mask != 0 ? i < 64 && (mask >> i & 1) != 0
                                         : body.bones[i].parent != fmt::character::kRootParent;
            if (!moved) continue;
            const Quaternion d = nlerp(kIdentity, multiply(conjugate(first.rotations[i]), layer.rotations[i]), t);
            pose.rotations[i] = normalised(multiply(pose.rotations[i], d));
        }
    }

    if (upper_weight) {
        // Lean scales with the upper layer's weight and is ignored when that layer did not apply.
        const float g = *upper_weight * std::clamp(draw.lean, -kLeanLimit, kLeanLimit);
        if (std::fabs(g) > 0.0001f) {
            // A quaternion holds half its angle, so a quarter of g turns each bone by g / 2. A
            // lean of 0.6 at full weight gives spine and chest 0.3 each, about the x axis.
            const double quarter = static_cast<double>(g / 4);
            const Quaternion lean = {static_cast<float>(qm_core::math::cos(quarter)),
                                     static_cast<float>(qm_core::math::sin(quarter)), 0, 0};
            for (std::size_t i = 0; i < pose.rotations.size() && i < body.bones.size(); ++i) {
                const std::string& name = body.bones[i].name;
                if (name == "spine" || name == "chest") pose.rotations[i] = normalised(multiply(lean, pose.rotations[i]));
            }
        }
    }
    return pose;
}

// Yields one matrix per bone, taking model points of the bind pose to the posed body. It relies on
// parents standing before their children, so that out[bone.parent] is already there.
std::vector<math::Mat4> bone_matrices(const Body& body, const Pose& pose) {
    std::vector<math::Mat4> out;
    out.reserve(body.bones.size());
    for (std::size_t i = 0; i < body.bones.size(); ++i) {
        const fmt::character::Bone& bone = body.bones[i];
        // A parent that does not come before its bone is read as none.
        if (bone.parent >= i) {
            // Such a bone takes the pose's root offset and rotation; its own entry in rotations is
            // not read.
            out.push_back(math::mul(translation(pose.root_offset), rotation(pose.root_rotation)));
            continue;
        }
        const Quaternion q = i < pose.rotations.size() ? pose.rotations[i] : kIdentity;
        const fmt::Vec3 p = bind_position(bone);
        // Moving the bind position to the origin and back makes the bone turn about its own joint.
        const math::Mat4 local =
            math::mul(math::mul(translation(p), rotation(q)), translation({-p[0], -p[1], -p[2]}));
        out.push_back(math::mul(out[bone.parent], local));
    }
    return out;
}

void skin_vertices(std::vector<std::uint8_t>& out, const std::array<float, 4>& tint, std::uint8_t expression,
                   const math::Mat4& model, std::span<const math::Mat4> bones, std::span<const std::uint8_t> palette) {
    // The block is 16 floats of header, made of 4 tint values, the expression and 11 zeros, then
    // 16 per palette entry. A palette of 20 takes 4 × (16 + 320) = 1344 bytes.
    out.reserve(out.size() + 4 * (16 + 16 * palette.size()));
    scene::BytesOut block(out);
    for (float v : tint) block.f32(v);
    block.f32(static_cast<float>(expression));
    for (int i = 0; i < 11; ++i) block.f32(0);
    for (std::uint8_t b : palette) {
        // A palette entry with no matching bone gets the plain model matrix, so its vertices
        // follow the body unposed.
        const math::Mat4 m = b < bones.size() ? math::mul(model, bones[b]) : model;
        for (float v : m) block.f32(v);
    }
}

// Appends the seated rider and then the mount. If the mount, its saddle or the rider's ride clip
// cannot be found, the rider is appended unchanged, so something is always drawn.
void riding_draws(const scene::Pack& pack, const CharacterDraw& rider, std::uint16_t mount_code,
                  std::string_view mount_clip, std::vector<CharacterDraw>& out, float mount_time) {
    const auto mount = pack.mount_bodies.find(mount_code);
    // Builds exist only when the pack has its canonical "characters.bin".
    if (mount == pack.mount_bodies.end() || pack.builds.empty() || mount->second.body >= pack.bodies.size() ||
        rider.body >= pack.bodies.size()) {
        out.push_back(rider);
        return;
    }
    const Body& mount_body = pack.bodies[mount->second.body];
    const Body& rider_body = pack.bodies[rider.body];
    const std::optional<std::size_t> saddle = bone_named(mount_body, "saddle");
    const std::optional<std::uint64_t> ride = clip_named(rider_body, "ride");
    if (!saddle || !ride) {
        out.push_back(rider);
        return;
    }

    // The mount begins as a copy of the rider, which gives it the same position and heading; the
    // fields that differ are replaced below.
    CharacterDraw steed = rider;
    steed.body = mount->second.body;
    // An unknown clip name falls back to clip 0.
    steed.base_clip = clip_named(mount_body, mount_clip).value_or(0);
    steed.base_time = mount_time;
    steed.fade = FadeLayer{};
    steed.gear = {};
    steed.renderer_value = 0;
    const std::vector<math::Mat4> steed_bones = bone_matrices(mount_body, pose_for(mount_body, steed));
    // The seat is given in bind space, as bone matrices expect, and is then posed and turned by
    // the heading. The resulting point is relative to the body's position, not a world position.
    fmt::Vec3 seat = bind_position(mount_body.bones[*saddle]);
    for (std::size_t i = 0; i < 3; ++i) seat[i] += mount->second.mount.parameters[kSeatOffset + i];
    const std::array<float, 3> saddle_point = placed(steed_bones[*saddle], seat, steed.heading);

    CharacterDraw seated = rider;
    seated.base_clip = *ride;
    // Rider and mount share one clock, so their clips stay in step.
    seated.base_time = mount_time;
    seated.fade = FadeLayer{};
    std::array<float, 3> offset = saddle_point;
    if (const std::optional<std::size_t> pelvis = bone_named(rider_body, "pelvis")) {
        const std::vector<math::Mat4> rider_bones = bone_matrices(rider_body, pose_for(rider_body, seated));
        const std::array<float, 3> pelvis_point =
            placed(rider_bones[*pelvis], bind_position(rider_body.bones[*pelvis]), seated.heading);
        // The rider moves by the gap between the two points: a saddle at height 1.4 and a posed
        // pelvis at 0.9 raise the rider by 0.5. Without a pelvis bone, the rider's origin is put
        // on the saddle instead.
        for (std::size_t i = 0; i < 3; ++i) offset[i] = saddle_point[i] - pelvis_point[i];
    }
    for (std::size_t i = 0; i < 3; ++i) seated.position[i] += static_cast<double>(offset[i]);
    out.push_back(seated);
    out.push_back(steed);
}

}  // namespace qm_render::character
