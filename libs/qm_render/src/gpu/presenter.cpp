/*
 * Opens the GPU for a window and carries each frame to it, by a window surface where one works and
 * by reading back an off-screen target otherwise. `open_window_gpu` makes the GPU objects and
 * `WindowOutput::create` settles the path; from then on, whether `surface_` is set decides what
 * configuring, acquiring and presenting do. The caller acquires a frame, submits its drawing into
 * the target and hands the same frame to `present`. The output keeps plain pointers to the device
 * and the window, so both must outlive it.
 */
#include "gpu/presenter.hpp"

#include <utility>

#include "gpu/readback.hpp"

namespace qm_render::gpu {
namespace {

bool is_srgb(WGPUTextureFormat format) {
    return format == WGPUTextureFormat_RGBA8UnormSrgb || format == WGPUTextureFormat_BGRA8UnormSrgb;
}

}  // namespace

Result<WindowOutput> WindowOutput::create(Device& device, const Adapter& adapter, std::optional<Surface> surface,
                                          window::Window& window, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return std::unexpected(GpuError{"window output size must be nonzero"});
    WindowOutput output(device, window);
    output.width_ = width;
    output.height_ = height;
    if (surface) {
        WGPUSurfaceCapabilities capabilities{};
        const Api& api = device.api();
        if (api.wgpuSurfaceGetCapabilities(surface->get(), adapter.get(), &capabilities) == WGPUStatus_Success &&
            capabilities.formatCount > 0) {
            // The first sRGB format the surface offers, else its first.
            output.format_ = capabilities.formats[0];
            // The format list belongs to the library and is freed further down, so the chosen
            // value is copied into `format_` while the list is still there.
            for (std::size_t i = 0; i < capabilities.formatCount; ++i) {
                if (is_srgb(capabilities.formats[i])) {
                    output.format_ = capabilities.formats[i];
                    break;
                }
            }
            output.surface_ = std::move(surface);
            api.wgpuSurfaceCapabilitiesFreeMembers(capabilities);
            // `configure` reads `surface_`, `format_` and the size, so all of them have to be set
            // before this call.
            if (!output.configure()) {
                // A surface the device cannot configure is one we cannot use.
                output.surface_.reset();
                // The surface's format is dropped along with it: `read_rgba` accepts only 8-bit
                // RGBA and BGRA, and the first format a surface offers may be something else.
                output.format_ = WGPUTextureFormat_RGBA8UnormSrgb;
            }
        }
    }
    // Reached without a usable surface, whether none was given, it offered no formats or its
    // configuration failed. There is no further fallback, so an error here ends the set-up.
    if (!output.surface_) {
        if (auto configured = output.configure(); !configured) return std::unexpected(configured.error());
    }
    return output;
}

Result<void> WindowOutput::configure() {
    if (!surface_) {
        auto target = create_offscreen_target(*device_, "window frame", width_, height_, format_);
        if (!target) return std::unexpected(target.error());
        // Replaced only once the new target exists, so a failed resize keeps the old one.
        fallback_ = std::move(*target);
        return {};
    }
    WGPUSurfaceConfiguration configuration{};
    configuration.device = device_->get();
    configuration.format = format_;
    configuration.usage = WGPUTextureUsage_RenderAttachment;
    configuration.width = width_;
    configuration.height = height_;
    configuration.alphaMode = WGPUCompositeAlphaMode_Auto;
    // Fifo waits for the display's refresh and is the one mode that every surface has to support,
    // so it needs no capability check.
    configuration.presentMode = WGPUPresentMode_Fifo;
    return device_->checked("surface \"" + surface_->label() + "\" configuration",
                            [&] { device_->api().wgpuSurfaceConfigure(surface_->get(), &configuration); });
}

Result<Frame> WindowOutput::acquire() {
    Frame frame;
    if (!surface_) {
        frame.status = FrameStatus::ready;
        // The view is borrowed from `fallback_`, which `resize` replaces, so no resize may come
        // between acquiring this frame and presenting it.
        frame.target = fallback_->view.get();
        return frame;
    }
    WGPUSurfaceTexture texture{};
    device_->api().wgpuSurfaceGetCurrentTexture(surface_->get(), &texture);
    // Takes ownership before the status is looked at, so the early returns below release the
    // texture as well.
    Handle<WGPUTexture> owned(device_->context(), texture.texture, "surface texture");
    switch (texture.status) {
        case WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal:
        case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal: break;
        case WGPUSurfaceGetCurrentTextureStatus_Timeout: frame.status = FrameStatus::timeout; return frame;
        case WGPUSurfaceGetCurrentTextureStatus_Outdated:
            frame.status = FrameStatus::outdated;
            // The surface is ready again after this, but the frame is still reported as outdated
            // because it has no target; drawing resumes with the next acquire.
            if (auto configured = configure(); !configured) return std::unexpected(configured.error());
            return frame;
        case WGPUSurfaceGetCurrentTextureStatus_Lost: return std::unexpected(GpuError{"the surface was lost"});
        default: return std::unexpected(GpuError{"surface validation failed"});
    }
    Texture wrapped{std::move(owned), TextureSpec{.label = "surface texture", .width = width_, .height = height_,
                                                  .format = format_}};
    auto view = device_->create_view(wrapped);
    if (!view) return std::unexpected(view.error());
    frame.status = FrameStatus::ready;
    frame.suboptimal = texture.status == WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal;
    // `target` is only a raw handle. Moving the view and the texture into the frame keeps it valid
    // until `present`.
    frame.target = view->get();
    frame.surface_view = std::move(*view);
    frame.surface_texture = std::move(wrapped.handle);
    return frame;
}

Result<void> WindowOutput::present(Frame& frame) {
    if (frame.status != FrameStatus::ready) return {};
    frame.target = nullptr;
    if (!surface_) {
        // The readback copy is queued behind the work already submitted, so the caller must submit
        // its drawing before presenting. The call blocks until the pixels have arrived.
        auto picture = read_rgba(*device_, fallback_->texture);
        if (!picture) return std::unexpected(picture.error());
        if (auto shown = window_->show_picture(*picture); !shown) return std::unexpected(GpuError{shown.error()});
        return {};
    }
    // The view is released before presenting and the texture after it. Both are gone by the time a
    // suboptimal surface is configured again, and the texture is released even if presenting
    // failed.
    frame.surface_view.reset();
    auto presented =
        device_->checked("surface present", [&] { device_->api().wgpuSurfacePresent(surface_->get()); });
    frame.surface_texture.reset();
    if (!presented) return presented;
    // A suboptimal surface still showed this frame; configure it afresh for the next.
    if (frame.suboptimal) return configure();
    return {};
}

Result<void> WindowOutput::resize(std::uint32_t width, std::uint32_t height) {
    // An unchanged size returns early too, which spares rebuilding the target or the surface
    // configuration on repeated size events.
    if (width == 0 || height == 0 || (width == width_ && height == height_)) return {};
    width_ = width;
    height_ = height;
    return configure();
}

Result<void> open_window_gpu(WindowGpu& out, window::Window& window, const LoadOptions& options,
                             const std::string& device_label, Presentation wanted) {
    auto instance = Instance::create(options, Display::window);
    if (!instance) return std::unexpected(instance.error());
    std::optional<Surface> surface;
    if (wanted == Presentation::surface) {
        if (auto native = window.native()) {
            // Neither a missing native handle nor a failed surface is an error: `surface` stays
            // empty and the output falls back to readback.
            if (auto made = instance->create_surface(native->x11_display, native->x11_window, "game window")) {
                surface = std::move(*made);
            }
        }
    }
    Instance::AdapterRequest request;
    request.power = WGPUPowerPreference_HighPerformance;
    request.compatible_surface = surface ? surface->get() : nullptr;
    auto adapter = instance->request_adapter(request);
    // The first request accepted only adapters that suit the surface. The second drops that
    // condition, so only its failure is final.
    if (!adapter && surface) {
        // No adapter can present to this window: draw off-screen instead.
        surface.reset();
        request.compatible_surface = nullptr;
        adapter = instance->request_adapter(request);
    }
    if (!adapter) return std::unexpected(adapter.error());
    auto device = adapter->request_device({device_label, {}, std::nullopt});
    if (!device) return std::unexpected(device.error());
    // Moved into `out` before the output is created, because the output stores the address of
    // `out.device`; a local device would leave it dangling. If the output then fails, `out`
    // already holds these three but `out.output` is not set.
    out.instance = std::move(*instance);
    out.adapter = std::move(*adapter);
    out.device = std::move(*device);
    const auto [width, height] = window.pixel_size();
    auto output = WindowOutput::create(out.device, out.adapter, std::move(surface), window, width, height);
    if (!output) return std::unexpected(output.error());
    out.output.emplace(std::move(*output));
    return {};
}

}  // namespace qm_render::gpu
