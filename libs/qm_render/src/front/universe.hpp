// The universe behind the front screens: the planet as a lit globe with its
// continent, the sun and the three moons, drawn as small spheres over the
// cosmos backdrop where its layout puts them (or, with the walk camera, where
// the sky puts them).
#pragma once

#include <array>
#include <cstdint>

#include "gpu/device.hpp"
#include "gpu/meshes.hpp"
#include "qm_formats/overview.hpp"
#include "qm_render/front/cosmos.hpp"
#include "qm_render/front/gpu.hpp"

namespace qm_render::front::gpu {

namespace wgpu = qm_render::gpu;

// Bodies in this order everywhere: the sun, the planet, moons 1 to 3.
inline constexpr std::size_t kBodies = 5;
inline constexpr std::size_t kSunBody = 0;
inline constexpr std::size_t kPlanetBody = 1;
// The uniform buffer is larger than the block the shader reads.
inline constexpr std::uint64_t kBodyBufferBytes = 240;

// One body's uniform block, member for member the globe shader's.
struct BodyFrame {
    std::array<float, 16> view_proj{};  // column-major
    std::array<float, 4> globe{};       // radius, y offset, z offset, look (0 planet, 1 sun, 2 moon)
    std::array<std::array<float, 4>, 3> globe_axes{};  // rows east, up, north
    std::array<float, 4> globe_sun{};
    std::array<float, 4> globe_low{1.0f, 0.45641106f, 0.14126331f, 0.0f};
    std::array<float, 4> globe_day{1.0f, 0.92158204f, 0.71569365f, 0.0f};
    std::array<float, 4> season{};  // index, next index, blend, frost weight
    std::array<float, 4> field{};
    std::array<float, 4> pixels{};  // surface pixels per frame unit (x, y), opacity, 0
};
static_assert(sizeof(BodyFrame) == 224);

// Where the continent lies on the planet, and the planet's size.
struct UniversePlace {
    double latitude = 0;  // degrees
    double longitude = 0;
    // The place the walk camera's position is measured from (the same place).
    double reference_latitude = 0;
    double reference_longitude = 0;
    double heading = 0;  // degrees
    std::uint16_t continent = 0;
    double radius = 0;  // metres
};

struct FrontUniverse {
    std::array<wgpu::GpuMesh, kBodies> meshes;
    std::array<wgpu::Buffer, kBodies> frames;
    std::array<wgpu::BindGroup, kBodies> bind_groups;
    wgpu::RenderPipeline pipeline;
    UniversePlace place;
};

// The continent overview the globe can carry: a tile range of 0..255 tiles
// each way, every grid of (8 dx + 9) x (8 dz + 9) samples, finite heights,
// water levels below +infinity.
Result<void> check_continent(const qm_formats::overview::ContinentOverview& continent);

// Every body's block for one frame: `copy` is the encoder's copy of the frame
// (its sky time and observer filled), `layout` the universe layout for it,
// and the surface size is in pixels.
std::array<BodyFrame, kBodies> body_frames(const UniversePlace& place, const FrontFrame& copy,
                                           const cosmos::UniverseLayout& layout, std::uint32_t surface_width,
                                           std::uint32_t surface_height);

// Writes the five blocks for `copy` through the queue; nothing without a universe.
void universe_bodies(FrontRenderer::State& state, const FrontFrame& copy);

}  // namespace qm_render::front::gpu
