// The frame's light from the sky: the moonlight, the direction toward the
// shadow-casting light with its strength, the day, twilight and night
// colours of sun, shade, fog and sky mixed by the sun's height and the
// weather, and the Loom's sun and moon light; then the shadow cascades'
// far edges and basis and the light grid's origin round the camera.
#pragma once

#include <array>
#include <vector>

#include "qm_core/orbit.hpp"
#include "qm_render/gpu/uniforms.hpp"

namespace qm_render::gpu {

using Rgb = std::array<float, 3>;

struct Moonlight {
    float level = 0;  // 0 .. 1 by the three moons' light on a log scale
    Rgb colour{};
};
Moonlight moonlight(const qm_core::orbit::SkyState& sky);

struct SkyValues {
    Vec4 sun{};           // xyz toward the shadow-casting light, w shadow strength
    Vec4 sun_colour{};    // rgb, w ambient
    Rgb shade_colour{};
    Rgb fog_colour{};
    Rgb sky_colour{};     // overhead, for the post pass
    float cloud_cover = 0;  // faded with the camera's height
    Moonlight moon;
    float loom_sunlight = 0;
    float loom_moonlight = -1;  // the moonlight level with the Loom on, else -1
};

// `cloud_cover` is the weather's (0 .. 1); `camera_y` the camera's world height.
SkyValues sky_values(const qm_core::orbit::SkyState& sky, float cloud_cover, double camera_y, bool loom);

// Far edges of the cascades: three on the desktop tier, two on the TV tier,
// the last at `shadow_distance`.
std::vector<float> cascade_far_edges(bool desktop, float shadow_distance);

// The light's view basis: forward away from the light, right and up; the
// reference up is +x for a light nearly overhead.
struct LightBasis {
    std::array<float, 3> forward{};
    std::array<float, 3> right{};
    std::array<float, 3> up{};
    std::array<float, 3> reference_up{};
};
LightBasis light_basis(const std::array<float, 3>& toward_light);

// The light grid's origin relative to the camera: the 16 x 16 cells of 32 m
// start 8 cells before the camera's cell, on the world's 32 m lattice.
std::array<float, 2> light_grid_origin(double camera_x, double camera_z);

}  // namespace qm_render::gpu
