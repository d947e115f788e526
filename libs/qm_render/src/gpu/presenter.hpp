// Putting frames in the window: a GPU surface made from the window's X11
// handles when the adapter can present to it, otherwise the fallback that
// draws into an off-screen target, reads it back and shows the picture with
// SDL's software renderer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gpu/device.hpp"
#include "gpu/target.hpp"
#include "qm_render/window.hpp"

namespace qm_render::gpu {

enum class Presentation : std::uint8_t { surface, readback };

// What acquiring a frame gave; only `ready` frames are drawn. The others are
// skipped without error and the caller tries again on its next frame.
enum class FrameStatus : std::uint8_t { ready, timeout, outdated };

class WindowOutput;

// One frame's colour target. Drawn into, then handed to `present`.
struct Frame {
    FrameStatus status = FrameStatus::timeout;
    WGPUTextureView target = nullptr;
    bool suboptimal = false;
    Handle<WGPUTexture> surface_texture;  // surface frames only
    TextureView surface_view;
};

class WindowOutput {
public:
    // Surface presentation when `surface` is given and the adapter offers a
    // configuration for it; otherwise the readback fallback.
    static Result<WindowOutput> create(Device& device, const Adapter& adapter, std::optional<Surface> surface,
                                       window::Window& window, std::uint32_t width, std::uint32_t height);

    Presentation presentation() const { return surface_ ? Presentation::surface : Presentation::readback; }
    WGPUTextureFormat format() const { return format_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

    // Gets this frame's target. Outdated surfaces are configured again.
    // Failure: "the surface was lost", "surface validation failed".
    Result<Frame> acquire();
    // Shows the drawn frame (surface present, or readback and blit).
    Result<void> present(Frame& frame);
    // Follows the window size; 0 on either side is ignored.
    Result<void> resize(std::uint32_t width, std::uint32_t height);

private:
    WindowOutput(Device& device, window::Window& window) : device_(&device), window_(&window) {}
    Result<void> configure();

    Device* device_;
    window::Window* window_;
    std::optional<Surface> surface_;
    std::optional<OffscreenTarget> fallback_;
    WGPUTextureFormat format_ = WGPUTextureFormat_RGBA8UnormSrgb;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
};

// The whole windowed set-up in the order the library needs it: instance
// (window display), surface from the window, an adapter that can present to
// it (or any adapter, for the fallback), the device, the output.
struct WindowGpu {
    Instance instance;
    Adapter adapter;
    Device device;
    std::optional<WindowOutput> output;  // refers to `device`: keep the record in place
};

Result<void> open_window_gpu(WindowGpu& out, window::Window& window, const LoadOptions& options,
                             const std::string& device_label, Presentation wanted);

}  // namespace qm_render::gpu
