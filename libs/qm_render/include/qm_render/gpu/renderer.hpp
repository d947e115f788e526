// The world renderer, as far as the front renderer needs it so far: it lives
// on the front renderer's device and queue, takes the window surface while a
// world is shown, and builds the second front renderer that draws the HUD
// layers over the world. The world's own pipelines, targets and passes come
// with the renderer core.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qm_render/front/gpu.hpp"

namespace qm_render::gpu {

class Renderer {
public:
    struct State;
    explicit Renderer(std::unique_ptr<State> state);
    Renderer(Renderer&&) noexcept;
    Renderer& operator=(Renderer&&) noexcept;
    ~Renderer();

    // The size of the texture it draws, in pixels (each at least 1).
    std::uint32_t width() const;
    std::uint32_t height() const;
    bool tier() const;
    bool has_surface() const;
    const std::string& adapter_text() const;

    // A front renderer on this renderer's device and queue, with no surface
    // and this renderer's configuration.
    front::gpu::Result<front::gpu::FrontRenderer> front_renderer();

    State& state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

}  // namespace qm_render::gpu
