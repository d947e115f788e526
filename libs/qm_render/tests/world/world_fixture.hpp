// The sample pack drawn by a real world renderer on a headless device: one
// renderer and one loaded world for a suite, a draw record for a camera
// place and a moment, and the folder the pictures are left in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "gpu/device.hpp"
#include "gpu/world.hpp"
#include "qm_render/gpu/image.hpp"
#include "qm_render/gpu/renderer.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_render::gpu::testing {

// Where a test leaves its pictures: <build>/test-output/<name>, made when
// missing (the system's temporary folder outside a build).
std::filesystem::path output_folder(const std::string& name);

// Three moons on distinct orbits, as a world service gives them.
qm_core::orbit::OrbitSettings test_orbit();

// Unix seconds of 2026-03-20 at the given hour of the day (UTC).
double equinox_day_at(double hour);

// The sample pack, written once per process into a temporary folder.
const std::filesystem::path& sample_pack_folder();
// The sample pack loaded round the centre tile: all nine tiles.
scene::Pack sample_pack();

struct WorldGpu {
    Instance instance;
    std::shared_ptr<Device> device;
    std::optional<Renderer> renderer;
};

// A renderer of the given size on a new headless device, with a capture
// output, and the sample pack installed.
std::unique_ptr<WorldGpu> world_gpu(std::uint32_t width, std::uint32_t height, bool desktop = true);

// Takes a prepared world and makes all of its GPU objects at once, as the
// renderer does with the first world, so that a test replacing a world
// draws the new one from its next frame on.
void install_whole(Renderer& renderer, PreparedWorld world);

// A draw record looking from `eye` (world metres) along yaw and pitch at a
// fixed moment, with a plain sky (no clouds, no weather).
DrawRecord record_at(const std::array<double, 3>& eye, double yaw, double pitch, double unix_seconds);

// Renders one frame into the capture output and reads it back.
RgbaImage render(Renderer& renderer, const DrawRecord& record);

// The mean colour (0..255 per channel) of a box of the picture.
std::array<double, 3> mean_colour(const RgbaImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                                  std::uint32_t y1);
double luminance(const std::array<double, 3>& rgb);

// The pixels of two pictures whose largest colour channel difference
// exceeds `by` (0: every pixel that differs at all).
std::size_t differing_pixels(const RgbaImage& a, const RgbaImage& b, int by = 0);

}  // namespace qm_render::gpu::testing
