// Drawing raw front primitives with a renderer's own pipeline and reading the
// pixels back: the shader's tests, independent of the frame encoder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string_view>

#include "front/renderer.hpp"
#include "qm_render/gpu/image.hpp"

namespace qm_render::front::gpu::testing {

// Uniforms for a plain frame of `width` x `height` logical pixels: no quiet
// boxes, night, no universe, the field the whole frame.
FrameUniforms plain_uniforms(float width, float height);

// Which pipelines draw the primitives: the full shader for all, or each run
// of one family by its own, as the encoder draws a frame.
enum class Pipelines { full, runs };

// Draws `primitives` over a transparent sRGB target of the uniforms' size and
// reads it back; the renderer's frame uniforms and instances are overwritten.
Result<qm_render::gpu::RgbaImage> draw_primitives(FrontRenderer& renderer, std::span<const Primitive> primitives,
                                                  const FrameUniforms& uniforms, Pipelines pipelines = Pipelines::full);

// sRGB bytes of a colour given in 0..1, as an sRGB target stores it.
std::array<std::uint8_t, 4> srgb_bytes(Color color);

// Every channel of `got` within `tolerance` of `want`; the failure shows both.
::testing::AssertionResult bytes_near(std::array<std::uint8_t, 4> got, std::array<std::uint8_t, 4> want, int tolerance);

// Writes `capture` as "<name>.png" into the tests' output folder (under the
// build folder when the test runs from CTest, else the temporary folder) and
// returns its path, for people to look at what a test drew.
std::filesystem::path save_capture(const RgbaCapture& capture, std::string_view name);

}  // namespace qm_render::front::gpu::testing
