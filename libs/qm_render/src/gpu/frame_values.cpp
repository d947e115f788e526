/*
 * Computes the values that go into the frame and post uniforms, and grows the GPU buffers that
 * carry per-frame bytes. frame_uniform is the assembler: it fills the wind first, reuses it for
 * the cloud offsets, and packs scalars such as distances and flags into the fourth components of
 * colours and vectors. The post helpers work apart from it, on a PostUniform the caller owns. No
 * state is kept between calls, so the value functions depend on their arguments alone.
 */
#include "gpu/frame_values.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "qm_core/math.hpp"

namespace qm_render::gpu {
namespace {

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
constexpr double kCloudRepeat = 8192;
constexpr double kCloudDrift = 12;  // metres per second per unit of wind strength

// (1 + sin 2 pi u) / 2 with the turn folded into a quarter and sine by its
// odd series to the ninth power.
float wave(float u) {
    // Folding keeps the angle within a quarter turn either side of zero, where the short series
    // stays accurate. For u = 0.6, f becomes 0.5 - 0.6 = -0.1, the sine is about -0.588 and the
    // result about 0.206.
    float f = u - std::floor(u);
    if (f >= 0.25f) f = f < 0.75f ? 0.5f - f : f - 1.0f;
    const float x = kTwoPi * f;
    const float x2 = x * x;
    const float x3 = x2 * x;
    const float x5 = x3 * x2;
    const float x7 = x5 * x2;
    const float x9 = x7 * x2;
    const float sine = x - x3 / 6.0f + x5 / 120.0f - x7 / 5040.0f + x9 / 362880.0f;
    return (1.0f + sine) / 2.0f;
}

double wrap(double v) {
    // trunc rounds toward zero, so a negative v leaves a negative remainder, which the next line
    // lifts by one period: -100 gives 8092.
    double w = v - kCloudRepeat * std::trunc(v / kCloudRepeat);
    if (w < 0) w += kCloudRepeat;
    return w;
}

// Callers clamp c to 0 .. 1 first; the cubic can leave that range for other inputs.
float smoothstep01(float c) { return c * c * (3.0f - 2.0f * c); }

}  // namespace

float gust(float seconds) {
    const float a = wave(0.059f * seconds);
    const float b = wave(0.0175f * seconds + 0.207f);
    return a * a * b * b;
}

Vec4 wind_values(float direction, float strength, float seconds) {
    return {qm_core::math::cosf(direction) * strength, qm_core::math::sinf(direction) * strength, seconds,
            gust(seconds)};
}

Vec4 season_values(float season) {
    float m = std::fmod(season, 4.0f);
    if (m < 0) m += 4.0f;
    if (!(m >= 0 && m < 4)) m = 0;  // NaN, or a tiny negative that rounded up to 4
    const float whole = std::floor(m);
    const auto a = static_cast<std::uint32_t>(whole);
    const float blend = m - whole;
    // The winter weight climbs through season 2, reaches 1 where season 3 begins and falls again
    // through season 3: 2.25 gives 0.25, 3.25 gives 0.75. A season of -0.5 wraps to 3.5 and gives
    // 0.5.
    const float winter = a == 2 ? blend : a == 3 ? 1.0f - blend : 0.0f;
    return {static_cast<float>(a), static_cast<float>((a + 1) % 4), blend, winter};
}

Vec4 split_values(std::span<const float> far_edges) {
    Vec4 splits{};
    // Edges beyond kMaxCascades are dropped, and the count written below is the clamped one, so it
    // matches the edges stored.
    const std::size_t count = std::min(far_edges.size(), kMaxCascades);
    for (std::size_t i = 0; i < count; ++i) splits[i] = far_edges[i];
    splits[3] = static_cast<float>(count);
    return splits;
}

std::array<float, 2> cloud_offsets(double x, double z, float seconds, float wind_x, float wind_z) {
    // The drift is subtracted and wrapped in double and narrowed only afterwards, so a camera far
    // from the origin keeps its fine position. At x = 100 with wind_x = 1, ten seconds give 100 -
    // 120 = -20, which wraps to 8172.
    const double t = seconds;
    return {static_cast<float>(wrap(x - t * wind_x * kCloudDrift)),
            static_cast<float>(wrap(z - t * wind_z * kCloudDrift))};
}

float night_look(std::optional<float> fixed, float sunlight) {
    float amount = 0;
    if (fixed) {
        amount = *fixed;
    } else {
        // Sunlight of 0.05 or less is full night and 0.35 or more is none; 0.2 lies midway, so c =
        // 0.5 and the amount is 0.5.
        const float c = std::clamp((sunlight - 0.05f) / 0.3f, 0.0f, 1.0f);
        amount = 1.0f - smoothstep01(c);
    }
    // This bound matters for the fixed amount, which arrives unchecked; the computed one is
    // already in range.
    return std::clamp(amount, 0.0f, 1.0f);
}

FrameUniform frame_uniform(const FrameInputs& in) {
    FrameUniform f;
    f.view_proj = in.view_proj;
    for (std::size_t i = 0; i < kMaxCascades; ++i) {
        if (i < in.cascades.size()) {
            f.cascades[i] = in.cascades[i];
        } else {
            f.cascades[i] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // unused: the identity
        }
    }
    f.sun = in.sky.sun;
    f.sun_colour = in.sky.sun_colour;
    f.shade_colour = {in.sky.shade_colour[0], in.sky.shade_colour[1], in.sky.shade_colour[2], in.plant_distance};
    f.fog_colour = {in.sky.fog_colour[0], in.sky.fog_colour[1], in.sky.fog_colour[2], in.far_distance};
    f.wind = wind_values(in.wind_direction, in.wind_strength, in.seconds);
    f.season = season_values(in.season);
    f.splits = split_values(in.far_edges);
    f.camera = {in.forward[0], in.forward[1], in.forward[2], in.view_distance};
    f.grid = {in.grid_origin[0], in.grid_origin[1], 32.0f, 16.0f};
    // The + 1 keeps layer 0, stored as 1, apart from having no layer, stored as 0. Widening to 64
    // bits keeps the product from wrapping for a large layer.
    const float border = in.border_layer ? static_cast<float>(4 * static_cast<std::uint64_t>(*in.border_layer) + 1) : 0;
    f.misc = {in.grass_palette_index ? static_cast<float>(*in.grass_palette_index) : 0.0f, border,
              in.sky.loom_sunlight, in.sky.loom_moonlight};
    f.window = in.window;
    const float w = static_cast<float>(in.internal_width);
    const float h = static_cast<float>(in.internal_height);
    f.screen = {w, h, w / h, 2.0f / 1080.0f};
    // Needs f.wind filled above: its x and y already hold direction times strength, so the
    // strength must not be applied again.
    const auto offsets = cloud_offsets(in.camera[0], in.camera[2], in.seconds, f.wind[0], f.wind[1]);
    // The second component is the height left up to 1500 m, negative once the camera is above it.
    f.clouds = {offsets[0], static_cast<float>(1500.0 - in.camera[1]), offsets[1], in.sky.cloud_cover};
    f.globe_sun = {0, 0, 0, night_look(in.fixed_night_look, in.sky.loom_sunlight)};
    f.globe_day = {1.0f, 0.92158204f, 0.71569365f, in.outline_style == 1 ? 0.08f : 0.0f};
    f.globe_low = {1.0f, 0.45641106f, 0.14126331f, in.unlit ? 1.0f : 0.0f};
    f.surface = {static_cast<float>(in.camera[0]), static_cast<float>(in.camera[1]), static_cast<float>(in.camera[2]),
                 std::clamp(in.snow_depth, 0.0f, 1.0f)};
    if (in.tiles) f.tiles = *in.tiles;
    return f;
}

// The centre is measured from the camera, since no camera position is subtracted here, and the
// view vectors must be unit length and perpendicular for the depth test to hold. The wholly-behind
// test has to come first: such a sphere would otherwise fail the corner test below and cover the
// whole picture.
Vec4 glow_rect(const std::array<float, 3>& centre, float radius, const PostView& view) {
    const auto dot = [](const std::array<float, 3>& a, const std::array<float, 3>& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    // 1.733 > sqrt 3: the cube round the sphere reaches that far along any axis.
    if (dot(view.forward, centre) + 1.733f * radius <= 0) return {1, 1, -1, -1};
    std::array<std::array<float, 3>, 8> corners{};
    for (int k = 0; k < 8; ++k) {
        // Bit i of k picks the side along axis i: k = 5 is +x, -y, +z.
        for (int i = 0; i < 3; ++i) corners[k][i] = centre[i] + ((k >> i) & 1 ? radius : -radius);
    }
    for (const auto& p : corners) {
        // A corner at or behind the eye plane has no usable projection, as the division by depth
        // below would blow up or flip sign.
        if (dot(view.forward, p) <= 0.001f) return {-1, -1, view.width + 1, view.height + 1};
    }
    float low_x = std::numeric_limits<float>::infinity(), low_y = low_x;
    float high_x = -low_x, high_y = -low_x;
    for (const auto& p : corners) {
        const float depth = dot(view.forward, p);
        // Maps -1 .. 1 across the view to 0 .. width, so a point straight ahead lands at width /
        // 2. The y line subtracts instead, because pixel rows count downward.
        const float x = view.width * (dot(view.right, p) / (depth * view.aspect * view.tan_half_fov) + 1) / 2;
        const float y = view.height * (1 - dot(view.up, p) / (depth * view.tan_half_fov)) / 2;
        low_x = std::min(low_x, x), high_x = std::max(high_x, x);
        low_y = std::min(low_y, y), high_y = std::max(high_y, y);
    }
    return {low_x - 1, low_y - 1, high_x + 1, high_y + 1};
}

void fill_post_glows(PostUniform& post, std::span<const Glow> glows, const PostView& view) {
    post.glows = {};
    post.glow_rects = {};
    // Glows past kMaxGlows are dropped in list order. Both tables were cleared first, so no row
    // from an earlier frame survives a shorter list.
    const std::size_t listed = std::min(glows.size(), kMaxGlows);
    for (std::size_t i = 0; i < listed; ++i) {
        post.glows[i] = {static_cast<float>(glows[i].index), glows[i].mist, 0, 0};
        post.glow_rects[i] = glow_rect(glows[i].centre, glows[i].radius, view);
    }
    post.loom[0] = static_cast<float>(listed);
}

float pixel_scale(std::uint32_t output_height) {
    // The floor takes hold below 540 rows; 720 rows give about 0.667.
    return std::max(static_cast<float>(output_height) / 1080.0f, 0.5f);
}

float altitude_fade(double camera_y) {
    // Subtracting before narrowing keeps the height exact enough; 1250 m gives c = 0.5 and a fade
    // of 0.5.
    const float c = std::clamp(static_cast<float>((camera_y - 1000.0) / 500.0), 0.0f, 1.0f);
    return 1.0f - smoothstep01(c);
}

float weather_seconds(float seconds) {
    // fmod keeps the sign of its input, so negative time needs the lift below: -10 becomes 3590.
    float s = std::fmod(seconds, 3600.0f);
    if (s < 0) s += 3600.0f;
    return s;
}

float world_outline(bool unlit, std::uint8_t outline_style) {
    return unlit ? 3.0f : static_cast<float>(outline_style);
}

std::uint64_t grown_size(std::uint64_t current, std::uint64_t needed) {
    if (needed <= current) return current;
    // Beyond 2^63 there is no power of two to round to; no device grants such a size anyway.
    if (needed > std::uint64_t{1} << 63) return needed;
    // An exact power of two stays as it is, and anything else rounds up: 5000 becomes 8192.
    // Rounding up this way makes reallocations rare as the need creeps upward.
    return std::bit_ceil(needed);
}

Result<bool> write_growing(Device& device, Buffer& buffer, const std::string& label, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return false;
    // The queue writes whole 4-byte words: an odd tail goes out zero-padded.
    const std::uint64_t words = (static_cast<std::uint64_t>(bytes.size()) + 3) / 4 * 4;
    bool replaced = false;
    if (words > buffer.size) {
        auto grown = device.create_buffer(label, buffer.usage, grown_size(buffer.size, words));
        if (!grown) return std::unexpected(grown.error());
        // Replaced only once creation has succeeded, so on an error the caller still holds the old
        // buffer. The old contents are not carried over; the write below fills the new buffer from
        // offset 0.
        buffer = std::move(*grown);
        replaced = true;
    }
    if (words == bytes.size()) {
        device.write_buffer(buffer, 0, bytes.data(), bytes.size());
    } else {
        // The padding needs a copy, because writing the rounded-up size straight from bytes would
        // read past its end: 5 bytes go out as 8.
        std::vector<std::uint8_t> padded(bytes.begin(), bytes.end());
        padded.resize(static_cast<std::size_t>(words), 0);
        device.write_buffer(buffer, 0, padded.data(), padded.size());
    }
    return replaced;
}

}  // namespace qm_render::gpu
