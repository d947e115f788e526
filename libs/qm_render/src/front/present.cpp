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
// The slow frames must follow one another, as one fast frame starts the count again. Frame 61 is
// the first that can count, so the fallback engages at submitted frame 180 at the earliest.
constexpr std::uint32_t kSlowFramesToFallBack = 120;

// A reading that runs backwards gives 0, so a negative cost never reaches the frame times.
double milliseconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    const double elapsed = std::chrono::duration<double, std::milli>(to - from).count();
    return elapsed > 0 ? elapsed : 0.0;
}

}  // namespace

// Called once for each submitted frame, after its CPU time is stored. Frames count towards the
// warm-up even while the fallback is not allowed. A fast frame clears the count but leaves an
// engaged fallback engaged.
void note_frame_time(FrontRenderer::State& s) {
    ++s.frames_submitted;
    if (s.frames_submitted < kFallbackAfterFrames || !s.fallback_allowed) return;
    // Any one of the three times is enough. A time that was not measured does not make a frame
    // slow, and neither does one of exactly 12.0 ms.
    const bool slow = s.cpu_frame_ms > kSlowFrameMs || (s.gpu_frame_ms && *s.gpu_frame_ms > kSlowFrameMs) ||
                      (s.frame_ms && *s.frame_ms > kSlowFrameMs);
    if (!slow) {
        s.slow_frames = 0;
        return;
    }
    // Stops at the largest value, since wrapping to 0 would restart the count in the middle of a
    // slow run.
    if (s.slow_frames < std::numeric_limits<std::uint32_t>::max()) ++s.slow_frames;
    if (s.slow_frames >= kSlowFramesToFallBack) s.fallback_engaged = true;
}

// The surface is made before the adapter is chosen, because create() asks for an adapter that can
// present to it. The size is taken in pixels, and create() may shrink it to the device's texture
// limit.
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
    // Withdrawing the permission also ends a fallback already engaged. Granting it engages nothing
    // by itself; note_frame_time decides that from the frames that follow.
    if (!allowed) state_->fallback_engaged = false;
}

// True means a frame was presented, and false that this one was skipped without a fault, with
// surface_status giving the reason. An error means the surface or the device work failed. The
// presenter supplies both the steps and the clock, so the order and the timing are decided here
// alone.
Result<bool> present_frame(FrontRenderer::State& s, FramePresenter& presenter) {
    using Acquired = FramePresenter::Acquired;
    // The wait for an image and the present keep the display's pace (in
    // order, on a display a little slower than 60 Hz, a fast frame waits
    // most of a period for its image): they are no cost of the frame.
    s.frame_ms.reset();
    bool suboptimal = false;
    switch (presenter.acquire()) {
        case Acquired::optimal: break;
        case Acquired::suboptimal: suboptimal = true; break;
        case Acquired::timeout: s.surface_status = "timeout"; return false;
        case Acquired::occluded: s.surface_status = "occluded"; return false;
        // No frame is drawn into an outdated surface: it is configured again, and the next call
        // acquires a fresh image.
        case Acquired::outdated: {
            s.surface_status = "outdated";
            if (auto configured = presenter.configure(); !configured) return std::unexpected(configured.error());
            return false;
        }
        case Acquired::lost: return std::unexpected("front surface was lost");
        case Acquired::invalid: return std::unexpected("front surface validation failed");
    }
    // The clock starts only once an image is in hand and stops before the present, so the CPU time
    // covers encoding and submitting alone.
    const auto t0 = presenter.now();
    if (auto submitted = presenter.encode_and_submit(); !submitted) return std::unexpected(submitted.error());
    s.cpu_frame_ms = milliseconds_between(t0, presenter.now());
    note_frame_time(s);
    if (auto presented = presenter.present(); !presented) return std::unexpected(presented.error());
    s.surface_status = "presented";
    // A suboptimal image can still be drawn and shown. The surface is configured again only after
    // the present, because the acquired image belongs to the old configuration and must be given
    // up first.
    if (suboptimal) {
        if (auto configured = presenter.configure(); !configured) return std::unexpected(configured.error());
    }
    return true;
}

namespace {

// The window's surface: one acquired image at a time, drawn into and handed
// back to the window system.
class SurfacePresenter final : public FramePresenter {
public:
    // Both arguments are kept as references and must outlive the presenter; draw() makes one on
    // its stack for each frame.
    SurfacePresenter(FrontRenderer& renderer, const FrontFrame& frame) : renderer_(renderer), frame_(frame) {}

    Acquired acquire() override {
        FrontRenderer::State& s = renderer_.state();
        WGPUSurfaceTexture acquired{};
        api().wgpuSurfaceGetCurrentTexture(s.surface->get(), &acquired);
        // The texture is put into an owning handle before the status is looked at, so the early
        // returns for a failed acquire leave nothing unowned.
        texture_.emplace(wgpu::Texture{
            wgpu::Handle<WGPUTexture>(device().context(), acquired.texture, "front surface texture"),
            wgpu::TextureSpec{.label = "front surface texture", .width = s.config.width, .height = s.config.height,
                              .format = s.config.format}});
        switch (acquired.status) {
            case WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal: return Acquired::optimal;
            case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal: return Acquired::suboptimal;
            case WGPUSurfaceGetCurrentTextureStatus_Timeout: return Acquired::timeout;
            case WGPUSurfaceGetCurrentTextureStatus_Outdated: return Acquired::outdated;
            case WGPUSurfaceGetCurrentTextureStatus_Lost: return Acquired::lost;
            // Any other status, errors included, ends as a validation failure. No branch here
            // reports occluded, which present_frame handles for presenters that do.
            default: return Acquired::invalid;
        }
    }

    Result<void> encode_and_submit() override {
        FrontRenderer::State& s = renderer_.state();
        auto view = device().create_view(*texture_);
        if (!view) return std::unexpected(view.error().text);
        auto encoder = device().create_encoder("Front frame");
        if (!encoder) return std::unexpected(encoder.error().text);
        // create() adds the copy usage only where the surface offers it. Without it encode_frame
        // gets a null texture, because copying into this image would be a validation error.
        const bool copies = (s.config.usage & WGPUTextureUsage_CopyDst) != 0;
        auto encoded = encode_frame(s, frame_, view->get(), *encoder, true, true, copies ? texture_->get() : nullptr);
        if (!encoded) return std::unexpected(encoded.error());
        if (auto submitted = device().submit(*encoder); !submitted) return std::unexpected(submitted.error().text);
        // Reached only when the submission succeeded, so a failed frame leaves no after-submit
        // bookkeeping behind.
        renderer_.after_submit(*encoded, frame_.backdrop_only);
        return {};
    }

    Result<void> present() override {
        FrontRenderer::State& s = renderer_.state();
        auto presented = device().checked("front surface present", [&] { api().wgpuSurfacePresent(s.surface->get()); });
        // The image is let go whether or not the present succeeded, and before present_frame can
        // configure the surface again.
        texture_.reset();
        if (!presented) return std::unexpected(presented.error().text);
        return {};
    }

    Result<void> configure() override {
        FrontRenderer::State& s = renderer_.state();
        return configure_surface(device(), s.surface->get(), s.config);
    }

    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

private:
    wgpu::Device& device() { return *renderer_.state().device; }
    const wgpu::Api& api() { return device().api(); }

    FrontRenderer& renderer_;
    const FrontFrame& frame_;
    std::optional<wgpu::Texture> texture_;
};

}  // namespace

Result<bool> FrontRenderer::draw(const FrontFrame& frame) {
    State& s = *state_;
    // Cleared before the timestamps are read, so that an old GPU time is not counted again by
    // note_frame_time when no new one has arrived.
    s.gpu_frame_ms.reset();
    s.gpu_backdrop_ms.reset();
    if (auto read = read_timestamps(); !read) return std::unexpected(read.error());
    if (!s.surface) return std::unexpected("headless renderer uses capture_rgba");
    SurfacePresenter presenter(*this, frame);
    return present_frame(s, presenter);
}

// A zero side, as a minimised window can report, changes nothing: the last configuration stays
// until a real size comes.
Result<void> FrontRenderer::resize(std::uint32_t width, std::uint32_t height) {
    State& s = *state_;
    if (width == 0 || height == 0) return {};
    // The fitted size is compared, not the requested one. With a limit of 8192, a 10000 x 5000
    // window becomes 8192 x 4096, and asking for it again returns early without rebuilding
    // anything.
    const auto [w, h] = fit_texture_limit(width, height, s.device->limits().maxTextureDimension2D);
    if (w == s.config.width && h == s.config.height) return {};
    s.config.width = w;
    s.config.height = h;
    // While the world renderer holds the surface a window's renderer has neither target, so only
    // the stored size and the tile depth follow.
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

// False means there was no surface to give, because the renderer is headless or has already handed
// it over. The configuration is copied rather than moved, since this renderer still reports its
// size from it and show_front compares against it.
bool FrontRenderer::show_world(qm_render::gpu::Renderer& world) {
    State& s = *state_;
    if (!s.surface) return false;
    auto& w = world.state();
    // Both renderers share one device, so the configuration carries over as it is.
    w.surface = std::move(s.surface);
    // A moved-from optional still counts as holding a value, so without the reset has_surface()
    // would go on answering true.
    s.surface.reset();
    w.config = s.config;
    if (w.config->width != w.width || w.config->height != w.height) {
        w.width = w.config->width;
        w.height = w.config->height;
    }
    return true;
}

// Takes the surface back and returns the size it now has, or an empty optional when the world
// renderer holds no configured surface.
Result<std::optional<std::array<std::uint32_t, 2>>> FrontRenderer::show_front(qm_render::gpu::Renderer& world) {
    State& s = *state_;
    auto& w = world.state();
    if (!w.surface || !w.config) return std::optional<std::array<std::uint32_t, 2>>{};
    SurfaceConfig config = std::move(*w.config);
    w.config.reset();
    // The window may have changed size while the world was shown. The tile depth is remade before
    // the new configuration is taken over, so the two agree at the next tile pass.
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
