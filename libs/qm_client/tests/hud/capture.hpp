// Captures of HUD drawing lists through the headless front renderer, kept as
// PNG files under the build's test-output/hud folder for people to look at.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qm_render/front/frame.hpp"
#include "qm_render/front/gpu.hpp"

namespace qm_client::hud::testing {

using qm_render::front::FrontFrame;
using qm_render::front::gpu::FrontRenderer;
using qm_render::front::gpu::RgbaCapture;

// The process's headless renderer, made on first use and resized per capture.
std::expected<FrontRenderer*, std::string> renderer(std::uint32_t width, std::uint32_t height);

// A stand-in for the world under the HUD: sky over ground, no backdrop.
FrontFrame world_layer(float width, float height, bool day);

// Marks `frame` as a layer drawn over what lies below it.
FrontFrame overlay(FrontFrame frame);

// Renders the layers in order and writes "<name>.png".
std::expected<RgbaCapture, std::string> capture(std::uint32_t width, std::uint32_t height,
                                                const std::vector<FrontFrame>& layers, std::string_view name);

std::filesystem::path output_folder();

// The RGBA bytes of one pixel.
std::array<std::uint8_t, 4> pixel(const RgbaCapture& c, std::uint32_t x, std::uint32_t y);
// Whether every channel lies within `tolerance` of the colour's bytes.
bool near(std::array<std::uint8_t, 4> got, qm_render::front::Color want, int tolerance);

}  // namespace qm_client::hud::testing
