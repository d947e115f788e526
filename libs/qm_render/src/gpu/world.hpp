// The world renderer's members that the front renderer reads and writes:
// the shared device, the surface it holds while the world is shown, and the
// configuration that came with it.
#pragma once

#include <memory>
#include <optional>

#include "front/renderer.hpp"
#include "gpu/device.hpp"
#include "qm_render/gpu/renderer.hpp"

namespace qm_render::gpu {

struct Renderer::State {
    std::shared_ptr<Device> device;
    std::string adapter_text;
    WGPUTextureFormat format = WGPUTextureFormat_RGBA8UnormSrgb;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    bool tier = false;
    // None until the front renderer hands the window surface over.
    std::optional<Surface> surface;
    std::optional<front::gpu::SurfaceConfig> config;
};

// The world renderer on a shared device, holding no surface; width and
// height are raised to at least 1.
Renderer make_world_renderer(std::shared_ptr<Device> device, std::string adapter_text, WGPUTextureFormat format,
                             std::uint32_t width, std::uint32_t height, bool tier);

}  // namespace qm_render::gpu
