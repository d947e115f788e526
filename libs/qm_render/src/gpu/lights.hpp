// The point lights of one frame: the loaded tiles' authored lights gathered
// round the camera, nearest first and at most 1,024, the light grid of 16 x
// 16 cells of 32 m that lists per cell the (at most 16 nearest) lights
// reaching it, and the short list of lanterns and misty lights the post pass
// draws glows for. Rebuilt on the CPU every frame; every cap drops the
// farthest silently.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "qm_formats/client.hpp"
#include "qm_render/gpu/uniforms.hpp"

namespace qm_render::gpu {

inline constexpr float kLightCellMetres = 32;
inline constexpr std::uint32_t kLightCellsPerSide = 16;
inline constexpr std::uint32_t kLightsPerCell = 16;

struct FrameLight {
    float key = 0;                      // squared distance from the camera, m^2
    std::array<float, 3> position{};    // camera-relative metres
    float radius = 0;
    std::array<float, 3> colour{};
    float packed = 0;                   // (kind mod 4) + 4 v + 1024 (seed mod 16384)
    bool lantern = false;
    float mist = 0;
    friend bool operator==(const FrameLight&, const FrameLight&) = default;
};

// One loaded tile's lights with its origin relative to the camera, as the
// frame's tiles table holds it.
struct TileLights {
    std::array<float, 3> origin{};
    std::span<const qm_formats::client::LocalLight> lights;
};

// Below 2^24, so exact in f32: the shaders take the kind, v and the seed
// back out of it.
float packed_light_word(std::uint8_t kind, std::uint8_t value, std::uint32_t seed);

// Tile after tile, light after light; sorted stably by key in the total
// order of f32 and cut to the nearest kMaxLights.
std::vector<FrameLight> gather_lights(std::span<const TileLights> tiles);

// 8 f32 per light: position, radius, colour, packed word.
std::vector<std::uint8_t> light_bytes(std::span<const FrameLight> lights);

struct Glow {
    std::uint32_t index = 0;  // in the sorted light list
    float mist = 0;
    std::array<float, 3> centre{};  // the sphere the post pass boxes on screen
    float radius = 0;               // at least the lantern's 0.15 m globe
    friend bool operator==(const Glow&, const Glow&) = default;
};
// Lanterns and lights with mist, nearest first, at most kMaxGlows.
std::vector<Glow> glows(std::span<const FrameLight> lights);

// The "light grid" storage: cell c's start and count at elements 2 c and
// 2 c + 1, the lists from element 512 cell after cell. Cell c = row x 16 +
// column, columns along x from the origin `gx`, rows along z from `gz`.
using LightGrid = std::array<std::uint32_t, kLightGridElements>;
LightGrid light_grid(std::span<const FrameLight> lights, float gx, float gz);

}  // namespace qm_render::gpu
