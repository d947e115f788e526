// The records the world renderer shares with its WGSL shaders, byte for byte:
// the per-frame uniform, the post-pass uniform and the sizes of the storage
// buffers. Every member is a vec4 or a matrix, so WGSL's uniform layout rules
// put them one after another without padding; the static_asserts below pin
// that, and the shader tests check the WGSL side against the same sizes.
//
// Little-endian, column-major matrices, f32 throughout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qm_render::gpu {

using Vec4 = std::array<float, 4>;
using Mat4 = std::array<float, 16>;  // column by column

// The most tiles a loaded pack may hold, and so the slots of `tiles` below.
inline constexpr std::size_t kTileSlots = 960;
inline constexpr std::size_t kMaxCascades = 3;

// Per loaded tile its origin relative to the camera; moved parts take the
// entries from the top down.
using TilesTable = std::array<Vec4, kTileSlots>;

// Group 0, binding 0 of every world pipeline.
struct FrameUniform {
    Mat4 view_proj{};                          // camera-relative positions to clip space
    std::array<Mat4, kMaxCascades> cascades{};  // light view-projection per shadow cascade
    Vec4 sun{};           // xyz toward the shadow-casting body, w shadow strength
    Vec4 sun_colour{};    // rgb, w ambient
    Vec4 shade_colour{};  // rgb cool shade, w grass and litter distance (m)
    Vec4 fog_colour{};    // rgb, w terrain view distance (m)
    Vec4 wind{};          // xy direction times strength, z seconds, w gust 0..1
    Vec4 season{};        // x season a, y season b, z blend toward b, w winter weight
    Vec4 splits{};        // xyz far edge of cascades 0..2 (m), w cascade count
    Vec4 camera{};        // xyz forward, w object draw distance (m)
    Vec4 grid{};          // xy light grid origin (x, z) camera-relative, z cell size (m), w cells per side
    Vec4 misc{};          // x grass palette index, y window border, z Loom sunlight, w Loom moonlight (< 0 off)
    Vec4 window{};        // xy centre (clip), z radius in clip height (0 closed), w the character's depth
    Vec4 screen{};        // internal width, height, aspect, one 1080p pixel in clip height
    Vec4 clouds{};        // xz pattern offset, y cloud base above the camera (m), w cover 0..1
    Vec4 globe{};         // x planet radius (0: off), y camera height above sea level, z globe depth
    std::array<Vec4, 3> globe_axes{};  // planet-fixed to local (east, up, north), as rows
    Vec4 globe_sun{};     // xyz toward the sun in the local frame, w night looks of parts
    Vec4 globe_day{};     // rgb sun high, w softness of the light bands (0 hard)
    Vec4 globe_low{};     // rgb sun at the horizon, w 1 for an unlit picture
    Vec4 surface{};       // xyz camera origin in the world (m), w lying snow depth 0..1
    TilesTable tiles{};  // per loaded tile: origin relative to the camera, w 0
};

static_assert(sizeof(FrameUniform) == 15'952);
static_assert(offsetof(FrameUniform, cascades) == 64);
static_assert(offsetof(FrameUniform, sun) == 256);
static_assert(offsetof(FrameUniform, fog_colour) == 304);
static_assert(offsetof(FrameUniform, misc) == 400);
static_assert(offsetof(FrameUniform, screen) == 432);
static_assert(offsetof(FrameUniform, globe) == 464);
static_assert(offsetof(FrameUniform, globe_axes) == 480);
static_assert(offsetof(FrameUniform, globe_sun) == 528);
static_assert(offsetof(FrameUniform, surface) == 576);
static_assert(offsetof(FrameUniform, tiles) == 592);

inline constexpr std::size_t kReadoutRows = 6;
inline constexpr std::size_t kMaxGlows = 32;

// Group 0, binding 0 of the post pipeline.
struct PostUniform {
    Vec4 size{};          // internal width, internal height, output width, output height
    Vec4 lens{};          // tan(fov_x / 2), tan(fov_y / 2), near plane, terrain view distance
    Vec4 fog{};           // rgb fog colour, w outline fade start (m)
    Vec4 sky{};           // rgb sky overhead, w outline fade end (m)
    Vec4 forward{};       // xyz, w half the picture height (m) of an orthographic view, 0 perspective
    Vec4 right{};         // xyz, w orthographic near distance
    Vec4 up{};            // xyz, w orthographic far distance
    Vec4 sliders{};       // time of day, season, wind strength, wind direction (0..1)
    Vec4 slider_state{};  // x shown, y highlighted, z pixel scale, w outline mode 0..3
    Vec4 sun{};           // direction (east, up, north), w disc angular radius
    Vec4 display_sun{};   // the sun as shown
    std::array<Vec4, 3> moons{};         // direction, w angular radius
    std::array<Vec4, 3> moon_colours{};  // rgb
    Vec4 stars{};         // x visibility, y local sidereal angle, z latitude (radians)
    Vec4 grid{};          // as FrameUniform::grid
    Vec4 loom{};          // x glows listed, y sunlight with twilight, z moonlight (< 0 off)
    Vec4 precip{};        // x rain, y snow, z animation seconds, w cloud cover
    Vec4 wind{};          // xy toward (x, z) times strength, z strength
    Vec4 clouds{};        // as FrameUniform::clouds
    Vec4 water{};         // x surface above the camera, y fog length, z 1 under water
    Vec4 water_deep{};
    Vec4 water_shallow{};
    Vec4 orbit{};         // x how far into space the camera is (0 ground, 1 above the air)
    std::array<Vec4, kReadoutRows> readout{};  // x number, y bar (< 0 none), w shown
    std::array<Vec4, kMaxGlows> glows{};       // x light index, y mist radius; nearest first
    std::array<Vec4, kMaxGlows> glow_rects{};  // screen box in internal pixels
};

static_assert(sizeof(PostUniform) == 1'552);
static_assert(offsetof(PostUniform, sun) == 144);
static_assert(offsetof(PostUniform, moons) == 176);
static_assert(offsetof(PostUniform, stars) == 272);
static_assert(offsetof(PostUniform, orbit) == 416);
static_assert(offsetof(PostUniform, readout) == 432);
static_assert(offsetof(PostUniform, glows) == 528);
static_assert(offsetof(PostUniform, glow_rects) == 1'040);

// The cascade index uniform: one 256-byte block per cascade (the dynamic
// offset alignment), the cascade number in its first u32.
inline constexpr std::uint64_t kCascadeBlockBytes = 256;
inline constexpr std::uint64_t kCascadeIndexBytes = kCascadeBlockBytes * kMaxCascades;

// Storage buffers. A light is two vec4 (position and radius; colour and its
// Loom word); the light grid is 256 cells of (start, count) then the lists.
inline constexpr std::size_t kMaxLights = 1'024;
inline constexpr std::uint64_t kLightBytes = 32;
inline constexpr std::uint64_t kLightsBytes = kMaxLights * kLightBytes;
inline constexpr std::uint32_t kLightGridCells = 256;
inline constexpr std::uint32_t kLightGridListStart = 2 * kLightGridCells;
inline constexpr std::uint32_t kLightGridElements = 4'608;
inline constexpr std::uint64_t kLightGridBytes = kLightGridElements * 4;
static_assert(kLightsBytes == 32'768 && kLightGridBytes == 18'432);

// The long-lived per-frame buffers start at these sizes; the frame encoder
// replaces them by larger ones (the next power of two) and never shrinks them.
inline constexpr std::uint64_t kInitialInstanceBytes = 1'048'576;
inline constexpr std::uint64_t kInitialBoneBytes = 65'536;

}  // namespace qm_render::gpu
