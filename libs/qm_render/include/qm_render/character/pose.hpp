// Posing a skinned body each frame: clip sampling, the two blends, the
// layered pose of a character draw, the bone matrices, the per-draw skinning
// block the character pipelines read, which clips loop on a layer, and a
// rider placed on the saddle of its mount.
//
// Quaternions are held (w, x, y, z); a pose's root translation is the
// format's root offset. A bone's bind position is the first three values of
// its rest placement.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "qm_formats/character.hpp"
#include "qm_render/math.hpp"

namespace qm_render::scene {
struct Pack;
}

namespace qm_render::character {

namespace fmt = qm_formats;
using Pose = fmt::character::Pose;
using Quaternion = fmt::character::Quaternion;

inline constexpr Quaternion kIdentity = {1, 0, 0, 0};

struct FadeLayer {
    std::uint64_t present = 0;  // 0: absent
    std::uint64_t clip = 0;
    float time = 0;
    float weight = 0;

    friend bool operator==(const FadeLayer&, const FadeLayer&) = default;
};

struct UpperLayer {
    std::uint32_t enabled = 0;
    std::uint64_t clip = 0;
    float time = 0;
    float weight = 0;
    float whole_body = 0;  // the share of the weight the bones outside the mask take

    friend bool operator==(const UpperLayer&, const UpperLayer&) = default;
};

struct AdditiveLayer {
    std::uint32_t enabled = 0;
    std::uint64_t clip = 0;
    float time = 0;
    float weight = 0;

    friend bool operator==(const AdditiveLayer&, const AdditiveLayer&) = default;
};

// One character to draw this frame. Clip indices refer to the body's clips;
// an index beyond them, or a clip without frames, is no clip.
struct CharacterDraw {
    FadeLayer fade;
    UpperLayer upper;
    AdditiveLayer additive;
    std::array<std::uint32_t, 2> reserved{};  // read by neither posing nor drawing
    float lean = 0;                          // radians
    std::uint8_t face = 0;                   // bit 0: the talking expression may play
    std::uint64_t entity = 0;                // the blink timing is derived from it
    std::uint64_t body = 0;                  // into the pack's bodies
    std::array<double, 3> position{};        // world metres
    std::uint64_t base_clip = 0;
    float base_time = 0;
    std::array<float, 4> tint{};             // a flat colour and its share
    std::array<std::uint32_t, 7> gear{};     // worn gear codes, 0 an empty slot
    float heading = 0;                       // radians
    float renderer_value = 0;                // read by the renderer only

    friend bool operator==(const CharacterDraw&, const CharacterDraw&) = default;
};

// Blends two rotations by w, turning b to a's side first; a result of no
// length is the identity.
Quaternion nlerp(const Quaternion& a, const Quaternion& b, float w);

// Over the bones both poses have; the root translation linearly.
Pose mix(const Pose& a, const Pose& b, float t);
// As mix with both weights clamped to 0..1: a bone in the mask (bit i) takes
// `masked`, every other bone and the root take `other`.
Pose mix_masked(const Pose& a, const Pose& b, std::uint64_t mask, float masked, float other);

// The clip at a time, wrapping round its end; a negative, NaN or unbounded
// time reads frame 0. The clip has at least one frame.
Pose sample(const fmt::character::Clip& clip, float time);

// Whether a clip plays round and round on the upper or additive layer.
bool loops_on_layer(std::string_view clip_name);

// Every bone turned by the identity, the root at the origin.
Pose bind_pose(const fmt::character::CharacterBody& body);

// The body's upper-body mask, or the bones named "spine" and all below them.
std::uint64_t upper_body_mask(const fmt::character::CharacterBody& body);

Pose pose_for(const fmt::character::CharacterBody& body, const CharacterDraw& draw);

// One matrix per bone mapping the bind pose's model space to the posed one.
std::vector<math::Mat4> bone_matrices(const fmt::character::CharacterBody& body, const Pose& pose);

// Appends the draw's block: the tint, the expression and eleven zeros, then
// model x bone matrix for each palette entry (an entry without a matrix takes
// the model matrix alone).
void skin_vertices(std::vector<std::uint8_t>& out, const std::array<float, 4>& tint, std::uint8_t expression,
                   const math::Mat4& model, std::span<const math::Mat4> bones, std::span<const std::uint8_t> palette);

// How a clip stands on the ground, for the floor lift: 0 not at all (no
// lift), 1 the body rests on its floor, 2 it climbs over a ledge, 3 it rides.
// A clip index beyond the body's clips, or a clip without frames, is 1;
// "climb_top" is 2 for its first 80 % and 1 after; an unknown name is 0.
std::uint8_t clip_class(const fmt::character::CharacterBody& body, std::uint64_t clip, float time);

// The mount entry's seat offset: its parameters 15 to 17.
inline constexpr std::size_t kSeatOffset = 15;

// Appends the rider, moved onto the saddle and playing "ride", then the mount;
// or the rider alone, unchanged, when the mount, the pack's canonical bodies,
// the saddle bone or the ride clip is missing.
void riding_draws(const scene::Pack& pack, const CharacterDraw& rider, std::uint16_t mount_code,
                  std::string_view mount_clip, std::vector<CharacterDraw>& out, float mount_time);

}  // namespace qm_render::character
