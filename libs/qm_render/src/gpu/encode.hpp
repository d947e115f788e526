// One world frame: first worked out on the CPU from the draw record (the
// tier's limits, the camera, the sky, the shadow cascades, the world's
// visible content, moving parts, lights, the uniforms and the frame's own
// vertex lists), then written and recorded as one command buffer: the far
// forest index copies, one depth pass per shadow cascade, the main pass and
// the post pass, with GPU pass timing where the device has timestamps.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gpu/characters.hpp"
#include "gpu/lights.hpp"
#include "gpu/parts.hpp"
#include "gpu/prepare.hpp"
#include "gpu/sky.hpp"
#include "gpu/underwater.hpp"
#include "gpu/world.hpp"
#include "qm_core/orbit.hpp"
#include "qm_render/camera/camera.hpp"
#include "qm_render/gpu/renderer.hpp"

namespace qm_render::gpu {

// The camera's forward, right and up: f = (cos yaw cos pitch, sin pitch,
// sin yaw cos pitch), r = (sin yaw, 0, -cos yaw), u = f x r.
struct CameraBasis {
    std::array<float, 3> forward{};
    std::array<float, 3> right{};
    std::array<float, 3> up{};
};
CameraBasis camera_basis(const camera::Camera& camera);

// The light view-projection of each cascade, fitted round the slice of the
// view between its near and far edge and moved in whole shadow texels of
// the world (against the camera's world position, in double precision), so
// that shadows do not shimmer as the camera moves.
std::vector<Mat4> fit_cascades(const camera::Camera& camera, float aspect, std::span<const float> far_edges,
                               const std::array<float, 3>& toward_light, std::uint32_t shadow_map_size);

// The texels of a cascade's map that the view reads. The main pass shades a
// point with cascade c when its distance from the camera lies from the
// previous cascade's far edge (`near_edge`, 0 for the first) to this one's
// (`far_edge`), so every such point lies in the view's frustum between those
// depths (the nearer divided by the farthest a frustum point lies from the
// camera at depth 1), within `far_edge` of the camera and, when `receivers`
// is given, at a height between its low and high ends (relative to the
// camera: where anything drawn can be). The texels under that are widened
// by the receivers' offset along their normal, the soft look's neighbouring
// samples and a margin. A caster outside them shadows no pixel of the
// frame, so the cascade is drawn only inside them. The whole map for an
// orthographic or shifted view, which the cascade fit does not follow either.
struct HeightSpan {
    float low = 0;
    float high = 0;
};
TexelRect cascade_scissor(const camera::Camera& camera, float aspect, float near_edge, float far_edge,
                          const Mat4& cascade, std::uint32_t map_size, std::optional<HeightSpan> receivers);

// The curved world seen from high above: the frame's globe members, the sun
// and moons from the camera's place on the planet, and how far into space
// the camera is.
struct PlanetZoom {
    Vec4 globe{};
    std::array<Vec4, 3> axes{};
    std::array<float, 3> sun{};  // in the local frame at the camera's place
    std::array<Vec4, 3> moons{};
    float orbit = 0;  // 0 on the ground, 1 above the air
    float view_distance = 0;
};
PlanetZoom planet_zoom(const settings::Settings& settings, const std::optional<qm_formats::overview::Planet>& planet,
                       const WorldPoint& camera, float view_distance);

// The post uniform's members other than the glows.
struct PostInputs {
    std::uint32_t internal_width = 1;
    std::uint32_t internal_height = 1;
    std::uint32_t output_width = 1;
    std::uint32_t output_height = 1;
    const camera::Camera* camera = nullptr;
    CameraBasis basis;
    float terrain_distance = 0;
    SkyValues sky;
    settings::SkyBodies bodies;
    const settings::Settings* settings = nullptr;
    Vec4 grid{};
    Vec4 clouds{};
    Underwater water;
    const PlanetZoom* zoom = nullptr;  // none: the zoom is off
};
PostUniform post_uniform(const PostInputs& in);

// Everything one frame draws, before any GPU work of its own.
struct FramePlan {
    FrameUniform frame{};
    PostUniform post{};
    std::vector<std::uint8_t> light_bytes;
    LightGrid light_grid{};
    WorldFrame world;
    std::vector<MovingPartDraw> moving;
    std::vector<std::uint8_t> ground;  // "ground arcs" vertices
    std::vector<std::uint8_t> solids;
    CharacterFrame characters;
    std::vector<float> cascade_edges;  // the far edge of each cascade
    std::vector<TexelRect> cascade_scissors;  // what each cascade draws into
    std::uint32_t cascades = 0;
    bool world_drawn = false;  // a world is installed
    bool planet_zoom = false;
    bool hide_parts = false;
    bool terrain_shadow_far_side = false;  // no hole near: the terrain casts its shadows from its far side
    bool terrain_both_sides = true;  // the camera may see the ground's underside (WorldPipelines::terrain_both_sides)
    bool window_open = false;
    Counters counters;
    std::chrono::steady_clock::time_point started;
};

// The CPU half. Device thread: the world preparation uploads what it built
// this frame (terrain, far forest, overviews, part indices).
Result<FramePlan> plan_frame(Renderer::State& s, const DrawRecord& record);

// The GPU half: the queue writes, then one command encoder with every pass,
// submitted; the frame's counters.
Result<Counters> submit_frame(Renderer::State& s, FramePlan& plan, WGPUTextureView target);

}  // namespace qm_render::gpu
