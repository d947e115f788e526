// The characters of one world frame: which are drawn, at what level of
// detail and in which look, posed, lifted onto their floor, with their bone
// slots, the see-through window of the first character that asks for it,
// and the draws the shadow and main passes record from that.
//
// `plan_characters` is the CPU half (render thread: it drives the gear
// cache); the record functions encode the draws into passes the frame
// encoder has begun.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gpu/character_upload.hpp"
#include "gpu/device.hpp"
#include "gpu/gear_cache.hpp"
#include "qm_render/camera/frustum.hpp"
#include "qm_render/character/pose.hpp"
#include "qm_render/gpu/counters.hpp"
#include "qm_render/gpu/draw_inputs.hpp"
#include "qm_render/gpu/uniforms.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_render::gpu {

// Levels of detail change beyond these distances (metres).
inline constexpr float kNearDetail = 12.0f;
inline constexpr float kFarDetail = 35.0f;

// One drawn character: the look (none: the bare body), its body slot and
// level, its first matrix in the bone buffer and its distance.
struct CharacterGroup {
    std::optional<BakeKey> key;
    std::uint64_t body_slot = 0;
    std::uint32_t lod = 0;
    std::uint32_t bone_slot = 0;
    float distance = 0;
};

struct CharacterFrame {
    std::vector<std::uint8_t> bones;  // "character bones": per group a tint slot and its matrices
    std::vector<CharacterGroup> groups;
    Vec4 window{};  // centre x, y (clip), radius (clip height), depth; 0 when closed
};

// The camera as the character step sees it.
struct CharacterView {
    WorldPoint camera{};
    const camera::Frustum* frustum = nullptr;
    Mat4 view_proj{};
    float fov_y = 1;
    float near = 0.1f;
    bool full_detail = false;  // every character at level 0
    float seconds = 0;         // the animation clock, for blinking and talking
};

// The world's characters: the pack's bodies and builds, the bare levels of
// each body slot and the gear cache.
struct CharacterWorld {
    const scene::Pack* pack = nullptr;
    const WorldCharacters* characters = nullptr;
    GearCache* gear = nullptr;
};

CharacterFrame plan_characters(const CharacterWorld& world, std::span<const character::CharacterDraw> draws,
                               const CharacterView& view, Counters& counters);

// The expression of a character at a time: 1 blinking (0.13 s once per 3 to
// 5.5 s on a phase of its own, from its id), else 2 while talking with the
// mouth open, else 0.
std::uint8_t expression_at(std::uint64_t id, bool talking, float seconds);

// The mesh a group is drawn with: its baked level when the cache holds it,
// else the bare level of its slot; none when neither exists.
const CharacterLodGpu* group_mesh(const CharacterWorld& world, const CharacterGroup& group);

// Into a shadow pass whose groups 0 and 1 are set: the groups within the
// cascade's reach (lower <= distance < upper), with the shadow pipeline.
void record_character_shadows(Device& device, WGPURenderPassEncoder pass, WGPURenderPipeline pipeline,
                              WGPUBindGroup bones, const CharacterWorld& world, const CharacterFrame& frame,
                              float lower, float upper, Counters& counters);

// Into the main pass whose groups 0 and 1 are set: every group with the
// character pipeline, then every group again with the outline pipeline.
void record_characters(Device& device, WGPURenderPassEncoder pass, WGPURenderPipeline character,
                       WGPURenderPipeline outline, WGPUBindGroup bones, const CharacterWorld& world,
                       const CharacterFrame& frame, Counters& counters);

}  // namespace qm_render::gpu
