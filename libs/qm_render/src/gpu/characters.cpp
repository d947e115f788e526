/*
 * Plans which characters a frame draws and then encodes those draws. Planning turns each visible
 * draw into a group and appends its matrices to the frame's bone bytes; the recording functions
 * walk the groups and pass each bone slot as the first instance. Groups carry a look and a level,
 * not a mesh pointer, so `group_mesh` resolves the mesh afresh in planning and in each pass. The
 * bone bytes must be in the buffer behind the `bones` bind group when the recorded passes run.
 */
#include "gpu/characters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qm_core/math.hpp"
#include "qm_render/character/floor.hpp"

namespace qm_render::gpu {
namespace {

namespace ch = qm_formats::character;

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

// Build ranges are half open: first 2 and end 5 hold bodies 2, 3 and 4.
bool builds_hold(const scene::Pack& pack, std::size_t body) {
    return std::any_of(pack.builds.begin(), pack.builds.end(),
                       [&](const scene::CharacterBuild& b) { return b.first <= body && body < b.end; });
}

bool is_mount(const scene::Pack& pack, std::size_t body) {
    return std::any_of(pack.mount_bodies.begin(), pack.mount_bodies.end(),
                       [&](const auto& entry) { return entry.second.body == body; });
}

bool is_creature(const scene::Pack& pack, std::size_t body) {
    return std::any_of(pack.creature_bodies.begin(), pack.creature_bodies.end(),
                       [&](const auto& entry) { return entry.second == body; });
}

// The clip class of the draw with its blended clip taken into account.
std::uint8_t draw_class(const ch::CharacterBody& body, const character::CharacterDraw& draw) {
    // The blend counts only when it has weight and names a clip with frames. At full weight its
    // class replaces the base class; below that the higher one wins. Base 1 with blend 2 at weight
    // 0.4 gives 2, while base 2 with blend 0 at weight 1 gives 0.
    std::uint8_t c = character::clip_class(body, draw.base_clip, draw.base_time);
    const character::FadeLayer& blend = draw.fade;
    if (blend.present != 0 && blend.weight > 0 && blend.clip < body.clips.size() &&
        !body.clips[blend.clip].frames.empty()) {
        const std::uint8_t second = character::clip_class(body, blend.clip, blend.time);
        c = blend.weight >= 1 ? second : std::max(c, second);
    }
    return c;
}

float length(const std::array<float, 3>& v) {
    return qm_core::math::sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Column-major product with the point's w taken as 1. The result is not yet divided by its own w.
std::array<float, 4> clip_of(const Mat4& m, const std::array<float, 3>& q) {
    std::array<float, 4> out{};
    for (int r = 0; r < 4; ++r) out[r] = m[r] * q[0] + m[4 + r] * q[1] + m[8 + r] * q[2] + m[12 + r];
    return out;
}

// Expects the pipeline and bind group 2 to be set. The first-instance number is the bone slot, so
// the instance index tells the vertex stage where the group's entries begin.
void draw_group(Device& device, WGPURenderPassEncoder pass, const CharacterLodGpu& mesh, const CharacterGroup& group) {
    const Api& api = device.api();
    api.wgpuRenderPassEncoderSetBindGroup(pass, 3, mesh.texture_group.get(), 0, nullptr);
    api.wgpuRenderPassEncoderSetVertexBuffer(pass, 0, mesh.vertices.get(), 0, WGPU_WHOLE_SIZE);
    api.wgpuRenderPassEncoderSetIndexBuffer(pass, mesh.indices.get(), WGPUIndexFormat_Uint16, 0, WGPU_WHOLE_SIZE);
    api.wgpuRenderPassEncoderDrawIndexed(pass, mesh.index_count, 1, 0, 0, group.bone_slot);
}

// A mesh without triangles has no buffers to bind.
bool drawable(const CharacterLodGpu* mesh) { return mesh != nullptr && mesh->index_count > 0 && mesh->vertices.get(); }

}  // namespace

std::uint8_t expression_at(std::uint64_t id, bool talking, float seconds) {
    const std::uint64_t h = id * kGolden;
    // The phase is a fraction of the period. Remainders 400 and 500 give a period of 4 s and a
    // phase of 2 s, so blinks start at 2 s, 6 s, 10 s.
    const float period = static_cast<float>((h >> 40) % 1000) / 400.0f + 3.0f;
    const float phase = period * static_cast<float>((h >> 50) % 1000) / 1000.0f;
    const float t = std::max(seconds, 0.0f);  // NaN gives 0 too
    if (std::fmod(t + phase, period) < 0.13f) return 1;
    if (talking) {
        // 3.6 mouth cycles a second, each open for its first 55 %, about 0.15 s out of 0.28 s.
        const float open = phase + 3.6f * t;
        if (open - std::floor(open) < 0.55f) return 2;
    }
    return 0;
}

const CharacterLodGpu* group_mesh(const CharacterWorld& world, const CharacterGroup& group) {
    // A look the cache does not hold falls through to the bare level of the same number, which may
    // not exist.
    if (group.key && world.gear != nullptr) {
        if (const CharacterLodGpu* baked = world.gear->look(*group.key, group.lod)) return baked;
    }
    if (world.characters == nullptr || group.body_slot >= world.characters->lods.size()) return nullptr;
    const auto& levels = world.characters->lods[group.body_slot];
    return group.lod < levels.size() ? &levels[group.lod] : nullptr;
}

CharacterFrame plan_characters(const CharacterWorld& world, std::span<const character::CharacterDraw> draws,
                               const CharacterView& view, Counters& counters) {
    CharacterFrame frame;
    if (world.pack == nullptr || world.characters == nullptr || world.pack->bodies.empty()) return frame;
    const scene::Pack& pack = *world.pack;
    const WorldCharacters& slots = *world.characters;
    std::uint32_t matrices = 0;
    bool window_open = false;

    for (const character::CharacterDraw& draw : draws) {
        // Body.
        if (draw.body >= slots.slot_bodies.size() || draw.body >= slots.lods.size()) continue;
        // `draw.body` is a slot and `b` the pack body shown there: look keys and build ranges use
        // `b`, bare meshes the slot.
        const std::size_t b = slots.slot_bodies[draw.body];
        if (b >= pack.bodies.size()) continue;
        const ch::CharacterBody& body = pack.bodies[b];
        const std::vector<CharacterLodGpu>& bare = slots.lods[draw.body];
        const std::size_t levels = std::min(body.levels.size(), bare.size());
        if (levels == 0) continue;
        const bool mount = is_mount(pack, b);

        // Distance, in double precision, narrowed per axis.
        const std::array<float, 3> rel = {static_cast<float>(draw.position[0] - view.camera[0]),
                                          static_cast<float>(draw.position[1] - view.camera[1]),
                                          static_cast<float>(draw.position[2] - view.camera[2])};
        const float d = length(rel);

        // Level of detail.
        std::uint32_t lod = 0;
        // Each distance passed adds one level: 20 gives 1, 40 gives 2, and exactly 12 still gives
        // 0. A body with two levels then stops at 1.
        if (!view.full_detail) lod = static_cast<std::uint32_t>(d > kNearDetail) + static_cast<std::uint32_t>(d > kFarDetail);
        lod = std::min<std::uint32_t>(lod, static_cast<std::uint32_t>(levels - 1));

        // Look: asked for before culling, so that looks just outside the
        // view are ready when they turn into it.
        std::optional<BakeKey> key;
        std::uint32_t drawn_lod = lod;
        const bool wears = std::any_of(draw.gear.begin(), draw.gear.end(), [](std::uint32_t g) { return g != 0; });
        if (world.gear != nullptr && !wears) world.gear->forget(draw.entity);
        if (world.gear != nullptr && wears && builds_hold(pack, b)) {
            const BakeKey wanted{b, draw.gear};
            if (world.gear->look(wanted, lod) != nullptr) {
                key = wanted;
                counters.characters_with_wanted_look += 1;
            } else {
                // Asked again on each frame until the cache holds the look. Meanwhile the entity
                // keeps its remembered look, or its bare body if the cache lacks that one too.
                world.gear->request(wanted, lod);
                if (const std::optional<BakeRequest> last = world.gear->fallback(draw.entity, b)) {
                    // The remembered level may be one this body lacks bare; the
                    // cache holds it baked, which is what is drawn.
                    if (world.gear->look(last->key, last->lod) != nullptr) {
                        key = last->key;
                        drawn_lod = static_cast<std::uint32_t>(last->lod);
                    }
                }
            }
        }

        // Culling.
        const float h = body.height;
        // The box is relative to the camera, so the frustum must be too. With h = 2 it reaches 2
        // to each side, 0.4 below and 2.4 above the origin.
        if (view.frustum != nullptr &&
            !view.frustum->sees({rel[0] - h, rel[1] - 0.2f * h, rel[2] - h}, {rel[0] + h, rel[1] + 1.2f * h, rel[2] + h})) {
            continue;
        }

        // Bookkeeping.
        if (key) {
            // Only looks that are drawn get remembered and stamped; a culled character has left
            // the loop by now.
            world.gear->remember(draw.entity, *key, drawn_lod);
            world.gear->stamp(*key);
        }
        const std::uint32_t counted = std::min<std::uint32_t>(drawn_lod, 2);
        (mount ? counters.mount_bodies_at_level : counters.other_bodies_at_level)[counted] += 1;

        // Pose.
        const ch::Pose pose = character::pose_for(body, draw);
        const std::vector<math::Mat4> bones = character::bone_matrices(body, pose);
        // The palette has to belong to the level drawn. A fallback level beyond the body's own
        // levels uses the first palette.
        const std::vector<std::uint8_t>& palette =
            drawn_lod < body.levels.size() ? body.levels[drawn_lod].palette : body.levels.front().palette;

        // Floor lift: the posed body raised until nothing of its floor lies
        // below its origin (over a ledge, only the near side of the cut).
        float lift = 0;
        const std::uint8_t c = draw_class(body, draw);
        if (!mount && !is_creature(pack, b) && (c == 1 || c == 2)) {
            CharacterGroup probe{key, draw.body, drawn_lod, 0, d};
            if (const CharacterLodGpu* mesh = group_mesh(world, probe)) {
                const float m = c == 1 ? mesh->floor_mesh.minimum_y(bones, palette)
                                       : mesh->floor_mesh.ledge_minimum_y(bones, palette, 0.14f * h);
                // A lowest point of -0.03 gives a lift of 0.03005; a lowest point of 0.01 gives a
                // negative value and no lift.
                const float wanted = 0.00005f - m;
                if (wanted > 0) lift = wanted;  // +infinity and NaN lift nothing
            }
        }

        // Model matrix: the place relative to the camera, turned by the heading.
        const float cy = qm_core::math::cosf(draw.heading);
        const float sy = qm_core::math::sinf(draw.heading);
        // Written column by column, translation last. A quarter turn takes local x to z and local
        // z to -x.
        const math::Mat4 model = {cy, 0, sy, 0, 0, 1, 0, 0, -sy, 0, cy, 0, rel[0], rel[1] + lift, rel[2], 1};

        // Bone slot.
        const std::uint8_t expression = expression_at(draw.entity, (draw.face & 1) != 0, view.seconds);
        // The slot is read before the append. Each group takes one tint entry plus its palette:
        // palettes of 20 and 30 put groups at 0 and 21, and the next at 52. The count has to match
        // what `skin_vertices` appends, or later groups would use the wrong matrices.
        const std::uint32_t bone_slot = matrices;
        character::skin_vertices(frame.bones, draw.tint, expression, model, bones, palette);
        matrices += static_cast<std::uint32_t>(palette.size()) + 1;
        frame.groups.push_back({key, draw.body, drawn_lod, bone_slot, d});
        counters.characters += 1;

        // The see-through window, opened by the first character that asks.
        if (!window_open && draw.renderer_value > 0) {
            const std::array<float, 3> q = {rel[0], rel[1] + lift + 0.55f * h, rel[2]};
            const float distance = length(q);
            const std::array<float, 4> clip = clip_of(view.view_proj, q);
            // The distance test keeps `k` above 0.3, and the w test keeps points at or behind the
            // camera out of the division. A character failing either leaves the window free for a
            // later one.
            if (distance > h / 2 && clip[3] > view.near) {
                const float tan_half = static_cast<float>(qm_core::math::tan(static_cast<double>(view.fov_y) / 2));
                const float share = std::min(draw.renderer_value, 1.0f);
                // Scaling a camera-relative point pulls it towards the camera by 0.35 h: with h =
                // 2 and distance 10, k is 0.93 and the point lies at 9.3. Its depth becomes the
                // window's.
                const float k = 1 - 0.35f * h / distance;
                const std::array<float, 4> nearer = clip_of(view.view_proj, {q[0] * k, q[1] * k, q[2] * k});
                frame.window = {clip[0] / clip[3], clip[1] / clip[3], 0.75f * h * share / (clip[3] * tan_half),
                                nearer[2] / nearer[3]};
                window_open = true;
            }
        }
    }
    return frame;
}

void record_character_shadows(Device& device, WGPURenderPassEncoder pass, WGPURenderPipeline pipeline,
                              WGPUBindGroup bones, const CharacterWorld& world, const CharacterFrame& frame,
                              float lower, float upper, Counters& counters) {
    bool begun = false;
    for (const CharacterGroup& group : frame.groups) {
        // Half open, so a character exactly on a bound shared by two cascades goes into one of
        // them. The negated form also drops a NaN distance.
        if (!(group.distance >= lower && group.distance < upper)) continue;
        const CharacterLodGpu* mesh = group_mesh(world, group);
        if (!drawable(mesh)) continue;
        // State is set at the first drawable group, so a cascade without characters leaves the
        // pass as it was.
        if (!begun) {
            device.api().wgpuRenderPassEncoderSetPipeline(pass, pipeline);
            device.api().wgpuRenderPassEncoderSetBindGroup(pass, 2, bones, 0, nullptr);
            begun = true;
        }
        draw_group(device, pass, *mesh, group);
        counters.shadow_draws += 1;
        counters.shadow_triangles += mesh->index_count / 3;
        counters.character_shadow_draws += 1;
        counters.character_shadow_triangles += mesh->index_count / 3;
    }
}

void record_characters(Device& device, WGPURenderPassEncoder pass, WGPURenderPipeline character,
                       WGPURenderPipeline outline, WGPUBindGroup bones, const CharacterWorld& world,
                       const CharacterFrame& frame, Counters& counters) {
    if (frame.groups.empty()) return;
    // Bind groups survive a pipeline change, so one call serves both rounds as long as the two
    // pipelines agree on the layouts up to this group.
    device.api().wgpuRenderPassEncoderSetBindGroup(pass, 2, bones, 0, nullptr);
    for (WGPURenderPipeline pipeline : {character, outline}) {
        device.api().wgpuRenderPassEncoderSetPipeline(pass, pipeline);
        for (const CharacterGroup& group : frame.groups) {
            const CharacterLodGpu* mesh = group_mesh(world, group);
            if (!drawable(mesh)) continue;
            draw_group(device, pass, *mesh, group);
            // Reached once per pipeline, so a 1000-triangle mesh adds 2 draws and 2000 triangles.
            counters.main_draws += 1;
            counters.main_triangles += mesh->index_count / 3;
            counters.character_triangles += mesh->index_count / 3;
        }
    }
}

}  // namespace qm_render::gpu
