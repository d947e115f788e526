// Presenting front frames in the window, following its size, the automatic
// single-pass fallback, and handing the one window surface to the world
// renderer and back.
#include <chrono>
#include <limits>

#include "front/encoder.hpp"
#include "gpu/world.hpp"
#include "qm_render/window.hpp"

namespace qm_render::front::gpu {
namespace {

// A frame slower than this, on the CPU or the GPU, counts towards the fallback.
constexpr double kSlowFrameMs = 12.0;
// The first frames warm up (pipelines compile, the atlas fills): not counted.
constexpr std::uint64_t kFallbackAfterFrames = 61;
constexpr std::uint32_t kSlowFramesToFallBack = 120;

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return elapsed > 0 ? elapsed : 0.0;
}

}  // namespace

void note_frame_time(FrontRenderer::State& s) {
    ++s.frames_submitted;
    if (s.frames_submitted < kFallbackAfterFrames || !s.fallback_allowed) return;
    const bool slow = s.cpu_frame_ms > kSlowFrameMs || (s.gpu_frame_ms && *s.gpu_frame_ms > kSlowFrameMs) ||
                      (s.frame_ms && *s.frame_ms > kSlowFrameMs);
    if (!slow) {
        s.slow_frames = 0;
        return;
    }
    if (s.slow_frames < std::numeric_limits<std::uint32_t>::max()) ++s.slow_frames;
    if (s.slow_frames >= kSlowFramesToFallBack) s.fallback_engaged = true;
}

Result<FrontRenderer> FrontRenderer::for_window(window::Window& window) {
    auto instance = wgpu::Instance::create({}, wgpu::Display::window);
    if (!instance) return std::unexpected("front adapter: " + instance.error().text);
    auto native = window.native();
    if (!native) return std::unexpected("game window surface: " + native.error());
    auto surface = instance->create_surface(native->x11_display, native->x11_window, "game window");
    if (!surface) return std::unexpected("game window surface: " + surface.error().text);
    const auto [width, height] = window.pixel_size();
    return create(std::move(*instance), std::move(*surface), width, height);
}

void FrontRenderer::set_fallback_allowed(bool allowed) {
    state_->fallback_allowed = allowed;
    if (!allowed) state_->fallback_engaged = false;
}

Result<bool> FrontRenderer::draw(const FrontFrame& frame) {
    State& s = *state_;
    const auto start = std::chrono::steady_clock::now();
    s.gpu_frame_ms.reset();
    s.gpu_backdrop_ms.reset();
    if (auto read = read_timestamps(); !read) return std::unexpected(read.error());
    if (!s.surface) return std::unexpected("headless renderer uses capture_rgba");
    wgpu::Device& device = *s.device;
    const wgpu::Api& api = device.api();

    WGPUSurfaceTexture acquired{};
    api.wgpuSurfaceGetCurrentTexture(s.surface->get(), &acquired);
    wgpu::Texture texture{wgpu::Handle<WGPUTexture>(device.context(), acquired.texture, "front surface texture"),
                          wgpu::TextureSpec{.label = "front surface texture", .width = s.config.width,
                                            .height = s.config.height, .format = s.config.format}};
    bool suboptimal = false;
    switch (acquired.status) {
        case WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal: break;
        case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal: suboptimal = true; break;
        case WGPUSurfaceGetCurrentTextureStatus_Timeout: s.surface_status = "timeout"; return false;
        case WGPUSurfaceGetCurrentTextureStatus_Outdated: {
            s.surface_status = "outdated";
            if (auto configured = configure_surface(device, s.surface->get(), s.config); !configured) {
                return std::unexpected(configured.error());
            }
            return false;
        }
        case WGPUSurfaceGetCurrentTextureStatus_Lost: return std::unexpected("front surface was lost");
        default: return std::unexpected("front surface validation failed");
    }
    auto view = device.create_view(texture);
    if (!view) return std::unexpected(view.error().text);
    const auto t0 = std::chrono::steady_clock::now();
    auto encoder = device.create_encoder("Front frame");
    if (!encoder) return std::unexpected(encoder.error().text);
    const bool copies = (s.config.usage & WGPUTextureUsage_CopyDst) != 0;
    auto encoded = encode_frame(s, frame, view->get(), *encoder, true, true, copies ? texture.get() : nullptr);
    if (!encoded) return std::unexpected(encoded.error());
    if (auto submitted = device.submit(*encoder); !submitted) return std::unexpected(submitted.error().text);
    after_submit(*encoded, frame.backdrop_only);
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    s.cpu_frame_ms = elapsed > 0 ? elapsed : 0.0;

    view->reset();
    auto presented = device.checked("front surface present", [&] { api.wgpuSurfacePresent(s.surface->get()); });
    texture.handle.reset();
    if (!presented) return std::unexpected(presented.error().text);
    s.surface_status = "presented";
    // A software device rasterises inside the present (it waits for the
    // pixels it hands over), so the fallback judges the frame up to here.
    s.frame_ms = milliseconds_since(start);
    note_frame_time(s);
    if (suboptimal) {
        if (auto configured = configure_surface(device, s.surface->get(), s.config); !configured) {
            return std::unexpected(configured.error());
        }
    }
    return true;
}

Result<void> FrontRenderer::resize(std::uint32_t width, std::uint32_t height) {
    State& s = *state_;
    if (width == 0 || height == 0) return {};
    const auto [w, h] = fit_texture_limit(width, height, s.device->limits().maxTextureDimension2D);
    if (w == s.config.width && h == s.config.height) return {};
    s.config.width = w;
    s.config.height = h;
    if (s.surface) {
        if (auto configured = configure_surface(*s.device, s.surface->get(), s.config); !configured) return configured;
    } else if (s.offscreen_target) {
        auto target = offscreen_front_target(*s.device, s.config);
        if (!target) return std::unexpected(target.error());
        s.offscreen_target = std::move(*target);
    }
    auto depth = tile_depth_target(*s.device, w, h);
    if (!depth) return std::unexpected(depth.error());
    s.tile_depth = std::move(*depth);
    return {};
}

bool FrontRenderer::show_world(qm_render::gpu::Renderer& world) {
    State& s = *state_;
    if (!s.surface) return false;
    auto& w = world.state();
    // Both renderers share one device, so the configuration carries over as it is.
    w.surface = std::move(s.surface);
    s.surface.reset();
    w.config = s.config;
    if (w.config->width != w.width || w.config->height != w.height) {
        w.width = w.config->width;
        w.height = w.config->height;
    }
    return true;
}

Result<std::optional<std::array<std::uint32_t, 2>>> FrontRenderer::show_front(qm_render::gpu::Renderer& world) {
    State& s = *state_;
    auto& w = world.state();
    if (!w.surface || !w.config) return std::optional<std::array<std::uint32_t, 2>>{};
    SurfaceConfig config = std::move(*w.config);
    w.config.reset();
    if (config.width != s.config.width || config.height != s.config.height) {
        auto depth = tile_depth_target(*s.device, config.width, config.height);
        if (!depth) return std::unexpected(depth.error());
        s.tile_depth = std::move(*depth);
    }
    s.config = std::move(config);
    s.surface = std::move(w.surface);
    w.surface.reset();
    return std::optional<std::array<std::uint32_t, 2>>{{s.config.width, s.config.height}};
}

}  // namespace qm_render::front::gpu
