// The front renderer: draws every 2D screen of the client (sign-in, menus,
// loading, the universe view, the HUD layers over the world) from a
// per-frame drawing list with one instanced-quad pipeline.
//
// Main thread only (the thread that made its device), never copied; dropping
// it releases its GPU objects. Operations fail with the system's texts.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qm_formats/overview.hpp"
#include "qm_render/front/frame.hpp"
#include "qm_render/mesh.hpp"

namespace qm_render::gpu {
class Renderer;  // qm_render/gpu/renderer.hpp
}
namespace qm_render::window {
class Window;  // qm_render/window.hpp
}

namespace qm_render::front::gpu {

template <class T>
using Result = std::expected<T, std::string>;

// What the shell prints in its reports.
struct FrontTiming {
    std::optional<double> gpu_frame_ms;
    std::optional<double> gpu_backdrop_ms;
    std::string adapter;
    std::string surface_status;
    double cpu_frame_ms = 0;
    std::uint64_t gpu_samples = 0;
    bool single_pass = false;        // the last encoded frame took the single-pass path
    bool automatic_fallback = false;
    // The device has timestamp queries: without them the GPU times are never
    // measured; with them an absent time means no sample has completed yet.
    bool gpu_timestamps = false;
    // Off-screen only: the last frame from its encoding until the GPU
    // finished it; none before the first measured frame and for a window,
    // whose present waits for the display and is no cost of the frame.
    std::optional<double> frame_ms;
};

// Tightly packed RGBA rows, top row first, at the renderer's configured size.
struct RgbaCapture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

class FrontRenderer {
public:
    // A renderer without a window, drawing into its persistent off-screen
    // target: the measurement, capture and review tools.
    static Result<FrontRenderer> headless(std::uint32_t width, std::uint32_t height);
    // A renderer presenting to the window, at the window's size in pixels:
    // the GPU instance and the window's surface are made here.
    static Result<FrontRenderer> for_window(window::Window& window);

    FrontRenderer(FrontRenderer&&) noexcept;
    FrontRenderer& operator=(FrontRenderer&&) noexcept;
    ~FrontRenderer();

    // The configured size in pixels (each at least 1).
    std::uint32_t width() const;
    std::uint32_t height() const;
    bool has_surface() const;
    const std::string& adapter_text() const;

    // Draws one frame into the window surface and presents it. False when the
    // surface could not be drawn this time (timeout, outdated: the caller
    // tries again on its next redraw); without a surface an error.
    Result<bool> draw(const FrontFrame& frame);
    // Follows the window's size in pixels (0 on a side does nothing), kept
    // within the device's texture limit with its aspect.
    Result<void> resize(std::uint32_t width, std::uint32_t height);
    // Hands the window surface to the world renderer (false when this
    // renderer holds none) and takes it back with the world's configuration
    // (its size, or none when the world renderer held no surface).
    bool show_world(qm_render::gpu::Renderer& world);
    Result<std::optional<std::array<std::uint32_t, 2>>> show_front(qm_render::gpu::Renderer& world);
    // The shell's option that disables the automatic single-pass fallback;
    // clearing it also disengages a fallback already engaged.
    void set_fallback_allowed(bool allowed);

    // Renders the layers in list order into a new texture of the configured
    // size and reads it back. Never presents and never touches the GPU times.
    Result<RgbaCapture> capture_layers_rgba(const std::vector<FrontFrame>& layers);
    // One measured frame into the persistent off-screen target (headless
    // renderers only), waiting for the GPU. Its GPU time where the device has
    // timestamp queries; elsewhere the frame is drawn and timed on the CPU
    // alone and the GPU times stay absent ("not measured").
    Result<void> draw_offscreen(const FrontFrame& frame);
    FrontTiming timing() const;
    // Advances the GPU timing pipeline without blocking; every draw, capture
    // and off-screen frame calls it first.
    Result<void> read_timestamps();
    void after_submit(bool timestamps_written, bool backdrop_only);

    // The planet, its continent, the sun and the three moons behind the front
    // screens, built from the pack's planet and one continent overview and
    // replacing any earlier universe; a refused upload keeps the earlier one.
    Result<void> upload_universe(const qm_formats::overview::Planet& planet,
                                 const qm_formats::overview::ContinentOverview& continent);
    // Writes RGBA texels (rows top to bottom, no padding) at (x, y) of the
    // 2048 x 2048 picture sheet that panels show pictures from. The write
    // lands with the next drawn frame; each caller owns a fixed region.
    Result<void> upload_picture(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> rgba);
    // The exported tile the local tile viewer (backdrop mode 4) turns over the
    // backdrop, replacing any earlier one; on the GPU when the call returns.
    Result<void> upload_local_mesh(const qm_render::Mesh& mesh);

    // Where the universe's bodies stand for the in-world app's overlays, from
    // the layout cached by the last encoded frame (else computed for `frame`):
    // the planet's clip-space centre and its radius over the frame height;
    // then the same three values for the sun and the three moons.
    std::array<float, 3> universe_view(const FrontFrame& frame) const;
    std::array<float, 12> universe_bodies_view(const FrontFrame& frame) const;

    // The world renderer on this renderer's device and queue, with the
    // configured format and size; it gets the surface with show_world.
    Result<qm_render::gpu::Renderer> world_renderer(bool tier);

    struct State;
    State& state() { return *state_; }
    const State& state() const { return *state_; }
    explicit FrontRenderer(std::unique_ptr<State> state);

private:
    std::unique_ptr<State> state_;
};

}  // namespace qm_render::front::gpu
