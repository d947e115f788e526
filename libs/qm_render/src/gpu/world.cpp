#include "gpu/world.hpp"

#include <algorithm>

namespace qm_render::gpu {

Renderer make_world_renderer(std::shared_ptr<Device> device, std::string adapter_text, WGPUTextureFormat format,
                             std::uint32_t width, std::uint32_t height, bool tier) {
    auto state = std::make_unique<Renderer::State>();
    state->device = std::move(device);
    state->adapter_text = std::move(adapter_text);
    state->format = format;
    state->width = std::max<std::uint32_t>(width, 1);
    state->height = std::max<std::uint32_t>(height, 1);
    state->tier = tier;
    return Renderer(std::move(state));
}

Renderer::Renderer(std::unique_ptr<State> state) : state_(std::move(state)) {}
Renderer::Renderer(Renderer&&) noexcept = default;
Renderer& Renderer::operator=(Renderer&&) noexcept = default;
Renderer::~Renderer() = default;

std::uint32_t Renderer::width() const { return state_->width; }
std::uint32_t Renderer::height() const { return state_->height; }
bool Renderer::tier() const { return state_->tier; }
bool Renderer::has_surface() const { return state_->surface.has_value(); }
const std::string& Renderer::adapter_text() const { return state_->adapter_text; }

front::gpu::Result<front::gpu::FrontRenderer> Renderer::front_renderer() {
    // The world renderer's own configuration when it holds the surface,
    // else one of its size and format.
    front::gpu::SurfaceConfig config;
    if (state_->config) {
        config = *state_->config;
    } else {
        config.format = state_->format;
        config.width = state_->width;
        config.height = state_->height;
    }
    return front::gpu::create_resources(std::nullopt, state_->device, std::move(config), state_->adapter_text,
                                        state_->device->adapter().name);
}

}  // namespace qm_render::gpu
