// The per-frame values of the frame uniform that follow from the render
// settings and the camera alone (wind and its gust, the season blend, the
// cascade splits, the drifting cloud pattern, the night look), and the
// growth rule of the long-lived per-frame buffers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "gpu/device.hpp"
#include "gpu/lights.hpp"
#include "gpu/sky.hpp"
#include "qm_render/gpu/draw_inputs.hpp"
#include "qm_render/gpu/uniforms.hpp"

namespace qm_render::gpu {

// The product of two slow waves, each squared: 0 .. 1. Evaluated with a
// fixed polynomial so that every machine sways the same.
float gust(float seconds);

// (cos d x s, sin d x s, t, gust) for wind direction d (radians), strength s
// and animation seconds t.
Vec4 wind_values(float direction, float strength, float seconds);

// Season a, season b = (a + 1) mod 4, the blend toward b and the winter
// weight, for a season value in seasons (any real: it wraps every 4).
Vec4 season_values(float season);

// Far edges of the cascades in use (the third 0 on a two-cascade tier) and
// their count.
Vec4 split_values(std::span<const float> far_edges);

// The cloud pattern's offset at the camera's world x and z, drifting with
// the wind (12 m per second per unit of strength) and repeating every 8192 m:
// both in [0, 8192).
std::array<float, 2> cloud_offsets(double x, double z, float seconds, float wind_x, float wind_z);

// The night-look amount: the fixed one when given, else from the sunlight;
// 0 .. 1 either way.
float night_look(std::optional<float> fixed, float sunlight);

// The camera as the post pass sees it: its forward, right and up vectors,
// the internal picture size, the aspect and tan of half the vertical field
// of view.
struct PostView {
    std::array<float, 3> forward{};
    std::array<float, 3> right{};
    std::array<float, 3> up{};
    float width = 1;
    float height = 1;
    float aspect = 1;
    float tan_half_fov = 1;
};

// A glow sphere's box on screen in internal pixels, a pixel to spare round
// it: the empty box (1, 1, -1, -1) when it is wholly behind the camera, the
// whole picture when it reaches round the camera.
Vec4 glow_rect(const std::array<float, 3>& centre, float radius, const PostView& view);

// The glow rows of the post uniform with their boxes and `loom` x, the
// number listed (the rest of each table zero).
void fill_post_glows(PostUniform& post, std::span<const Glow> glows, const PostView& view);

// max(output height / 1080, 0.5): the size of one 1080p pixel on the output.
float pixel_scale(std::uint32_t output_height);

// 1 at and below 1000 m, fading to 0 at 1500 m: rain, snow and cloud cover
// give way above the weather.
float altitude_fade(double camera_y);

// The animation seconds modulo 3600, non-negative, as the post pass's
// weather takes them.
float weather_seconds(float seconds);

// 3 for a picture with no light, else the outline style (0, 1 or 2).
float world_outline(bool unlit, std::uint8_t outline_style);

// What the frame uniform is assembled from, without the planet zoom (its
// globe members stay 0 and the terrain view distance as the limits give it).
struct FrameInputs {
    Mat4 view_proj{};
    std::span<const Mat4> cascades;   // the light view-projections in use (2 or 3)
    std::span<const float> far_edges;  // one per cascade in use
    SkyValues sky;
    std::array<float, 3> forward{};
    WorldPoint camera{};
    // The tier's limits.
    float view_distance = 0;
    float far_distance = 0;
    float plant_distance = 0;
    // The render settings.
    float wind_direction = 0;
    float wind_strength = 0;
    float seconds = 0;
    float season = 0;
    float snow_depth = 0;
    bool unlit = false;
    std::uint8_t outline_style = 0;
    std::optional<float> fixed_night_look;
    // The content library: its first tuft's first palette index and the
    // object texture layer of its first texture, when a world is prepared.
    std::optional<std::uint8_t> grass_palette_index;
    std::optional<std::uint32_t> border_layer;
    Vec4 window{};                      // the see-through window, 0 when closed
    std::uint32_t internal_width = 1;   // the scene targets
    std::uint32_t internal_height = 1;
    std::array<float, 2> grid_origin{};
    const TilesTable* tiles = nullptr;  // none: every entry 0
};

// The frame uniform member by member.
FrameUniform frame_uniform(const FrameInputs& in);

// The smallest power of two not below `needed` when it outgrows `current`,
// else `current`: growing buffers never shrink.
std::uint64_t grown_size(std::uint64_t current, std::uint64_t needed);

// Grows `buffer` for `bytes` (a new buffer of the same label and usage) and
// writes them at offset 0, zero-padded to whole 4-byte words as the queue
// takes them; nothing when `bytes` is empty. True when the
// buffer was replaced (a bind group on it must be made again).
Result<bool> write_growing(Device& device, Buffer& buffer, const std::string& label, std::span<const std::uint8_t> bytes);

}  // namespace qm_render::gpu
