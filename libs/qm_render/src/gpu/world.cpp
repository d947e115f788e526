/*
 * Builds the world renderer's GPU objects, brings new worlds in while frames go on, and draws a
 * world with front layers over it into the window surface or an offscreen capture. The shared
 * state is one drawn world, at most one arriving world, the scene targets and the chosen output. A
 * world frame pumps the device, advances the arriving world, acquires a target, plans and submits
 * the world, draws the layers and presents. The upload step may replace the drawn world, so it
 * comes before planning. State sent for a world reaches both worlds, while queries about the
 * screen read the drawn one.
 */
#include "gpu/world.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <span>

#include <system_error>
#include <thread>

#include "front/encoder.hpp"
#include "qm_core/file.hpp"
#include "qm_formats/overview.hpp"
#include "gpu/binding.hpp"
#include "gpu/encode.hpp"
#include "gpu/forest.hpp"
#include "gpu/readback.hpp"

namespace qm_render::gpu {
namespace {

// The texts the frame entry points return, in the system's words.
constexpr const char* kSurfaceLost = "the surface was lost";
constexpr const char* kSurfaceInvalid = "surface validation failed";
constexpr const char* kNoOutput = "the world renderer has no output: hand it the window surface first";

// CopyDst is added to whatever usage the caller asks for, because these buffers are filled by
// queue writes, and WebGPU rejects a write to a buffer created without that flag.
Result<Buffer> uniform_or_storage(Device& device, const char* label, WGPUFlags usage, std::uint64_t size) {
    return device.create_buffer(label, usage | WGPUBufferUsage_CopyDst, size);
}

// Carries a GPU error over to the front's result type, which holds the text alone.
front::gpu::Result<void> text_error(const GpuError& error) { return std::unexpected(error.text); }

// One acquired frame target: the view drawn into, and for the window the
// surface texture to present.
struct Acquired {
    // Empty for a capture. present() uses that to tell the two outputs apart, so an acquired
    // window frame must have it filled.
    std::optional<Texture> surface_texture;
    TextureView view;
};

// Skipped frames still submit (with no command buffers), so queued writes
// and buffer mappings keep moving while the window cannot be drawn.
void submit_nothing(Device& device) { device.api().wgpuQueueSubmit(device.queue(), 0, nullptr); }

// Has three outcomes: an error, an empty optional when this frame should be skipped, and a target
// ready to draw into. Callers have to test the result first and the optional inside it second. A
// capture takes precedence over the surface.
front::gpu::Result<std::optional<Acquired>> acquire(Renderer::State& s) {
    Device& device = *s.device;
    if (s.capture) {
        // The view is made anew for each frame, while the capture texture stays in the state,
        // where read_capture() finds it after the frame.
        auto view = device.create_view(s.capture->texture);
        if (!view) return std::unexpected(view.error().text);
        return Acquired{std::nullopt, std::move(*view)};
    }
    if (!s.surface || !s.config) return std::unexpected(kNoOutput);
    const Api& api = device.api();
    WGPUSurfaceTexture current{};
    api.wgpuSurfaceGetCurrentTexture(s.surface->get(), &current);
    // Wrapped before the status is looked at, so that the texture handle has an owner on every
    // path below, including those that skip the frame or fail. The size and format come from the
    // surface configuration and must therefore match what the surface was last configured with.
    Texture texture{Handle<WGPUTexture>(device.context(), current.texture, "world surface texture"),
                    TextureSpec{.label = "world surface texture", .width = s.config->width, .height = s.config->height,
                                .format = s.config->format}};
    switch (current.status) {
        case WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal:
        case WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal: break;
        // A timeout is passing: the frame is skipped without an error and the next call tries
        // again.
        case WGPUSurfaceGetCurrentTextureStatus_Timeout:
            submit_nothing(device);
            return std::optional<Acquired>{};
        // The surface no longer matches its window. It is configured again from the stored
        // configuration and this frame is skipped, so the next acquire gets a texture from the
        // renewed surface. Only a failure to configure is reported as an error.
        case WGPUSurfaceGetCurrentTextureStatus_Outdated: {
            auto configured = front::gpu::configure_surface(device, s.surface->get(), *s.config);
            if (!configured) return std::unexpected(configured.error());
            submit_nothing(device);
            return std::optional<Acquired>{};
        }
        case WGPUSurfaceGetCurrentTextureStatus_Lost: return std::unexpected(kSurfaceLost);
        default: return std::unexpected(kSurfaceInvalid);
    }
    auto view = device.create_view(texture);
    if (!view) return std::unexpected(view.error().text);
    return Acquired{std::move(texture), std::move(*view)};
}

// Ends a window frame and does nothing for a capture. It uses up the target: afterwards both the
// view and the surface texture handle are gone, so all drawing into them must have been submitted
// before.
front::gpu::Result<void> present(Renderer::State& s, Acquired& target) {
    if (!target.surface_texture) return {};
    // The view refers to the surface texture and is dropped before the present, the texture handle
    // after it. The handle is dropped ahead of the error check too, so a failed present does not
    // keep the texture held into the next acquire.
    target.view.reset();
    Device& device = *s.device;
    auto presented = device.checked("world surface present", [&] { device.api().wgpuSurfacePresent(s.surface->get()); });
    target.surface_texture->handle.reset();
    if (!presented) return std::unexpected(presented.error().text);
    return {};
}

// Draws the frames in order into one target, so a later frame lies over an earlier one. The first
// error stops the loop and leaves what was already drawn in the target. The front renderer is
// resized first because it has a size of its own, which must follow the world renderer's.
front::gpu::Result<void> draw_layers(Renderer::State& s, front::gpu::FrontRenderer& renderer,
                                     std::span<const front::FrontFrame> frames, WGPUTextureView target) {
    if (auto resized = renderer.resize(s.width, s.height); !resized) return resized;
    for (const front::FrontFrame& frame : frames) {
        // A cursor stays above the figures: the layer first without it, then
        // the figures, then the cursor alone.
        const bool cursor_over = !frame.people.empty() && frame.cursor.has_value();
        // The common case: without figures or without a cursor nothing has to be split, and one
        // layer draw followed by the figures gives the right order. A frame with two figures and a
        // cursor takes the longer path below, with three draws instead of two.
        if (!cursor_over) {
            if (auto drawn = front::gpu::render_layers(renderer, frame, target); !drawn) return drawn;
            if (auto figures = front::figures::draw_figures(s, frame, target); !figures) return text_error(figures.error());
            continue;
        }
        // A separate frame is made because the caller's is const and its cursor is still needed
        // for the last draw.
        front::FrontFrame under = front::layer_from_frame(frame);
        under.cursor.reset();
        if (auto drawn = front::gpu::render_layers(renderer, under, target); !drawn) return drawn;
        if (auto figures = front::figures::draw_figures(s, frame, target); !figures) return text_error(figures.error());
        // Starts from a default frame and takes over just the size and the cursor, so that nothing
        // of the layer is drawn a second time over the figures.
        front::FrontFrame pointer;
        pointer.width = frame.width;
        pointer.height = frame.height;
        pointer.cursor = frame.cursor;
        // Loaded over what is drawn already, with no backdrop of its own: a
        // cosmos here would paint over the layer and its figures.
        pointer.overlay = true;
        pointer.backdrop_opacity = 0;
        if (auto drawn = front::gpu::render_layers(renderer, pointer, target); !drawn) return drawn;
    }
    return {};
}

}  // namespace

// Makes the targets for the state's present size and tier. The post, light and light grid buffers
// and the shadow sampler are passed in, so they must exist before the first call. The size and
// tier are noted only after success: on failure the previous targets stay, still paired with the
// size and tier they were made for.
Result<void> build_targets(Renderer::State& s) {
    auto targets = create_scene_targets(*s.device, s.groups, s.tier, s.width, s.height, s.post, s.lights,
                                        s.light_grid, s.shadow_sampler);
    if (!targets) return std::unexpected(targets.error());
    s.targets = std::move(*targets);
    s.targets_size = {s.width, s.height};
    s.targets_tier = s.tier;
    return {};
}

namespace {

template <class World>
void release_detached(std::unique_ptr<World> world) {
    // Null is a normal input: the first world to arrive replaces nothing, and no thread is started
    // for it.
    if (!world) return;
    try {
        // The closure owns the world, so nothing else has to outlive the detached thread. It is
        // mutable because reset() changes the captured pointer. If the thread cannot start, the
        // closure is destroyed during the throw and takes the world with it on the calling thread,
        // which is why the handler has nothing to do.
        std::thread([old = std::move(world)]() mutable { old.reset(); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the frame pays for the release instead.
    }
}

// World state the service sends goes to the world drawn, which keeps
// showing it until the arriving one is in, and to the arriving one, whose
// records the frames draw after that.
template <class F>
void for_each_world(Renderer::State& s, F&& apply) {
    // The callable is invoked as an lvalue and not forwarded, since it may run twice. With neither
    // world present it does not run at all, and the call has no effect.
    if (s.world) apply(*s.world);
    if (s.incoming) apply(s.incoming->world());
}

}  // namespace

void release_world(std::unique_ptr<LoadedWorld> world) { release_detached(std::move(world)); }
void release_world(std::unique_ptr<WorldUpload> world) { release_detached(std::move(world)); }

// Prefers the arriving world even while it is only partly uploaded, and is null when there is
// neither. The pointer owns nothing: advance_upload() and set_prepared() can replace the world
// behind it, so it should not be kept across them.
const LoadedWorld* newest_world(const Renderer::State& s) { return s.incoming ? &s.incoming->world() : s.world.get(); }

// Moves the arriving world forward by one step within the budget. While it is unfinished this
// returns success and leaves the drawn world alone; the call that completes it also swaps it in.
// On an error the arriving world is dropped and the drawn one stays, so a failed upload does not
// blank the screen.
Result<void> advance_upload(Renderer::State& s, std::uint64_t budget) {
    if (!s.incoming) return {};
    auto moved = s.incoming->advance(*s.device, {&s.groups, &s.frame}, budget);
    if (!moved) {
        // The pointer is moved into a by-value parameter, which leaves s.incoming null. Later
        // calls then return at the top and do not retry the failed upload.
        release_world(std::move(s.incoming));
        return std::unexpected(moved.error());
    }
    if (!s.incoming->done()) return {};
    // The finished world has to be taken out before the upload is released, as the upload owns it
    // until then.
    std::unique_ptr<LoadedWorld> arrived = s.incoming->finish();
    // What is left of the upload (the bytes already on the GPU) goes with
    // the replaced world, off this thread.
    release_world(std::move(s.incoming));
    // The exchange puts the new world in place first and hands the old one to the release, so
    // s.world does not point at a world that is being destroyed.
    release_world(std::exchange(s.world, std::move(arrived)));
    return {};
}

// Picks the pipeline for one draw: the general one when variants are turned off, otherwise
// whatever the variant cache gives for this draw and the parts left out. The result is a borrowed
// handle whose owner is the state, so callers must not release it.
WGPURenderPipeline variant_of(Renderer::State& s, Variable which, const RenderPipeline& general,
                              std::uint32_t parts_left_out) {
    if (!s.use_variants) return general.get();
    const VariantSources sources{&s.layouts, &s.modules, s.format};
    return s.variants.get(*s.device, sources, which, parts_left_out, general);
}

// Records the post step in one of three ways and returns how many passes it took: 1 for the
// whole-screen pipeline, 1 for sky alone, 2 for a mask followed by the sorted draws. The
// timestamps go on the colour pass in each case, so the mask pass is outside the measured span.
Result<std::uint32_t> record_post_pass(Renderer::State& s, CommandEncoder& encoder, WGPUTextureView target,
                                       const WGPUPassTimestampWrites* timestamps, std::uint32_t parts_left_out,
                                       PostScene scene) {
    Device& device = *s.device;
    const Api& api = device.api();
    if (!s.sorted_post) {
        // Made on first use and kept in the state, so a renderer that sorts its post pixels does
        // not pay for this pipeline. A failure leaves the slot empty and the next frame tries
        // again.
        if (!s.whole_post) {
            auto made = create_post_pipeline(device, s.layouts, s.modules.post.get(), s.format, PostPixels::whole);
            if (!made) return std::unexpected(made.error());
            s.whole_post = std::move(*made);
        }
        const WGPURenderPassColorAttachment output = color_attachment(target, {0, 0, 0, 1});
        WGPURenderPassDescriptor post{};
        post.label = view("post pass");
        post.colorAttachmentCount = 1;
        post.colorAttachments = &output;
        post.timestampWrites = timestamps;
        auto pass = begin_pass(device, encoder, post);
        if (!pass) return std::unexpected(pass.error());
        api.wgpuRenderPassEncoderSetPipeline(pass->get(), s.whole_post.get());
        api.wgpuRenderPassEncoderSetBindGroup(pass->get(), 0, s.targets.post.get(), 0, nullptr);
        // Three vertices and no vertex buffer: the one triangle covers the target, and the shader
        // derives its corners from the vertex index.
        api.wgpuRenderPassEncoderDraw(pass->get(), 3, 1, 0, 0);
        end_pass(device, *pass);
        return 1;
    }
    // Over sky alone the mask would sort every pixel to the sky draw, and the
    // other two draws would find none of theirs: the post pass clears the
    // mask to the sky's depth itself and draws the sky alone.
    const bool all_sky = scene == PostScene::all_sky;
    if (!all_sky) {
        WGPURenderPassDepthStencilAttachment sorted{};
        sorted.view = s.targets.post_mask_view.get();
        sorted.depthLoadOp = WGPULoadOp_Clear;
        // The stored depth is the whole result of this pass, which has no colour attachment. The
        // post pass below tests against it, so discarding it here would lose the sorting.
        sorted.depthStoreOp = WGPUStoreOp_Store;
        sorted.depthClearValue = 0.0f;
        WGPURenderPassDescriptor mask{};
        mask.label = view("post mask");
        mask.depthStencilAttachment = &sorted;
        auto pass = begin_pass(device, encoder, mask);
        if (!pass) return std::unexpected(pass.error());
        api.wgpuRenderPassEncoderSetPipeline(pass->get(), s.pipelines.post_mask.get());
        api.wgpuRenderPassEncoderSetBindGroup(pass->get(), 0, s.targets.post.get(), 0, nullptr);
        api.wgpuRenderPassEncoderDraw(pass->get(), 3, 1, 0, 0);
        end_pass(device, *pass);
    }
    const WGPURenderPassColorAttachment output = color_attachment(target, {0, 0, 0, 1});
    WGPURenderPassDepthStencilAttachment sorted{};
    sorted.view = s.targets.post_mask_view.get();
    if (all_sky) {
        sorted.depthLoadOp = WGPULoadOp_Clear;
        // The mask is needed only inside this pass when all is sky, so its contents can be dropped
        // at the end.
        sorted.depthStoreOp = WGPUStoreOp_Discard;
        sorted.depthClearValue = 0.0f;
    } else {
        // The mask is tested and not written. WebGPU wants the load and store operations left
        // undefined for a read-only depth attachment, which the zero-initialised struct already
        // gives, so they must not be set in this branch.
        sorted.depthReadOnly = 1;
    }
    WGPURenderPassDescriptor post{};
    post.label = view("post pass");
    post.colorAttachmentCount = 1;
    post.colorAttachments = &output;
    post.depthStencilAttachment = &sorted;
    post.timestampWrites = timestamps;
    auto pass = begin_pass(device, encoder, post);
    if (!pass) return std::unexpected(pass.error());
    // Ties a draw to its general pipeline and its bind group. Index 0 of post_by_kind goes with
    // the sky, 1 with the plain post draw and 2 with the ground; a mismatch would draw a kind with
    // another's bindings.
    struct Draw {
        Variable which;
        const RenderPipeline* general;
        WGPUBindGroup group;
    };
    // The sky's draw first: over sky alone it is the only one.
    const Draw draws[] = {
        {Variable::post_sky, &s.pipelines.post_sky, s.targets.post_by_kind[0].get()},
        {Variable::post, &s.pipelines.post, s.targets.post_by_kind[1].get()},
        {Variable::post_ground, &s.pipelines.post_ground, s.targets.post_by_kind[2].get()},
    };
    // Over sky alone the span is cut to its first entry; otherwise all three draws run in the same
    // pass, each with its own pipeline and group.
    for (const auto& [which, general, group] : std::span(draws).first(all_sky ? 1 : std::size(draws))) {
        // Dereferenced without a check, so each variable listed in draws must be one that
        // post_pixels() knows a kind for.
        const float depth = post_pixels_depth(*post_pixels(which));
        // With the near and far ends of the viewport equal, every fragment of the triangle gets
        // exactly this depth, whatever the shader gives as z. The depth test against the mask then
        // keeps the pixels sorted to this kind. The viewport covers the full output, so width and
        // height must match the targets.
        api.wgpuRenderPassEncoderSetViewport(pass->get(), 0, 0, static_cast<float>(s.width), static_cast<float>(s.height),
                                             depth, depth);
        api.wgpuRenderPassEncoderSetPipeline(pass->get(), variant_of(s, which, *general, parts_left_out));
        api.wgpuRenderPassEncoderSetBindGroup(pass->get(), 0, group, 0, nullptr);
        api.wgpuRenderPassEncoderDraw(pass->get(), 3, 1, 0, 0);
    }
    end_pass(device, *pass);
    return all_sky ? 1 : 2;
}

// Lays out one block per cascade, zero but for its first byte, which holds the cascade's number.
// Block 2, for example, starts at 2 * kCascadeBlockBytes with the byte 2, and reads as the
// little-endian integer 2. One byte is enough as long as there are at most 256 cascades.
std::vector<std::uint8_t> cascade_index_bytes() {
    std::vector<std::uint8_t> bytes(kCascadeIndexBytes, 0);
    for (std::uint32_t c = 0; c < kMaxCascades; ++c) bytes[c * kCascadeBlockBytes] = static_cast<std::uint8_t>(c);
    return bytes;
}

// Scales a size down so that its longer side fits max_side, keeping the proportions up to rounding
// down; a size that fits is returned as it is. With a limit of 4096, 5000 by 2500 becomes 4096 by
// 4096 * 2500 / 5000 = 2048.
OutputSize fit_output(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
    // The 64-bit type keeps the products below from overflowing, as two 32-bit factors always fit.
    // A limit of 0 counts as 1, which also rules out a division by zero.
    const std::uint64_t m = std::max<std::uint32_t>(max_side, 1);
    const std::uint64_t side = std::max(width, height);
    if (side <= m) return {width, height};
    // The lower bound of 1 matters for very thin sizes: 10000 by 1 under a limit of 4096 gives
    // 4096 * 1 / 10000 = 0 for the height, and a texture cannot have a side of 0.
    return {static_cast<std::uint32_t>(std::max<std::uint64_t>(1, m * width / side)),
            static_cast<std::uint32_t>(std::max<std::uint64_t>(1, m * height / side))};
}

// Builds the whole state or returns the first error; whatever was made by then is freed with the
// state. The order follows the dependencies: layouts before pipelines, buffers before the groups
// that bind them, and the shadow sampler before the targets. The renderer starts without a world
// and without an output.
Result<Renderer> make_world_renderer(std::shared_ptr<Device> device, std::string adapter_text, WGPUTextureFormat format,
                                     std::uint32_t width, std::uint32_t height, bool tier) {
    auto state = std::make_unique<Renderer::State>();
    Renderer::State& s = *state;
    s.device = std::move(device);
    s.adapter_text = std::move(adapter_text);
    s.format = format;
    // A size of 0 is raised to 1, since the targets are created from it further down.
    s.width = std::max<std::uint32_t>(width, 1);
    s.height = std::max<std::uint32_t>(height, 1);
    s.tier = tier;
    Device& d = *s.device;
    // The lights are read as a uniform (see the main pass layout).
    if (d.limits().maxUniformBufferBindingSize < kLightsBytes) {
        return std::unexpected(GpuError{"world renderer: the device binds uniforms of at most " +
                                        std::to_string(d.limits().maxUniformBufferBindingSize) + " bytes, the lights take " +
                                        std::to_string(kLightsBytes)});
    }

    auto groups = create_bind_group_layouts(d);
    if (!groups) return std::unexpected(groups.error());
    s.groups = std::move(*groups);
    auto layouts = create_pipeline_layouts(d, s.groups);
    if (!layouts) return std::unexpected(layouts.error());
    s.layouts = std::move(*layouts);
    auto modules = create_shader_modules(d);
    if (!modules) return std::unexpected(modules.error());
    s.modules = std::move(*modules);
    auto pipelines = create_world_pipelines(d, s.groups, s.layouts, s.modules, s.format);
    if (!pipelines) return std::unexpected(pipelines.error());
    s.pipelines = std::move(*pipelines);

    // One row per buffer: the state member to fill and how to create it. The pointer to member
    // lets a single loop with a single error path serve them all, and a new buffer needs just a
    // new row.
    struct Made {
        Buffer Renderer::State::*slot;
        const char* label;
        WGPUFlags usage;
        std::uint64_t size;
    };
    const Made buffers[] = {
        {&Renderer::State::frame, "frame", WGPUBufferUsage_Uniform, sizeof(FrameUniform)},
        {&Renderer::State::cascade_index, "cascade index", WGPUBufferUsage_Uniform, kCascadeIndexBytes},
        {&Renderer::State::post, "post", WGPUBufferUsage_Uniform, sizeof(PostUniform)},
        {&Renderer::State::lights, "lights", WGPUBufferUsage_Uniform, kLightsBytes},
        {&Renderer::State::light_grid, "light grid", WGPUBufferUsage_Uniform, kLightGridBytes},
        {&Renderer::State::instances, "instances", WGPUBufferUsage_Vertex, kInitialInstanceBytes},
        {&Renderer::State::bones, "character bones", WGPUBufferUsage_Storage, kInitialBoneBytes},
    };
    for (const Made& made : buffers) {
        auto buffer = uniform_or_storage(d, made.label, made.usage, made.size);
        if (!buffer) return std::unexpected(buffer.error());
        s.*made.slot = std::move(*buffer);
    }

    // The group refers to this particular buffer, so replacing s.bones with a larger one means
    // making this group again.
    const std::array bones_entries{buffer_binding(0, s.bones.get())};
    auto bones_group = make_bind_group(d, "character bones", s.groups.character_bones.get(), bones_entries);
    if (!bones_group) return std::unexpected(bones_group.error());
    s.bones_group = std::move(*bones_group);

    const auto cascade_bytes = cascade_index_bytes();
    d.write_buffer(s.cascade_index, 0, cascade_bytes.data(), cascade_bytes.size());

    auto sampler = create_shadow_sampler(d);
    if (!sampler) return std::unexpected(sampler.error());
    s.shadow_sampler = std::move(*sampler);

    if (auto built = build_targets(s); !built) return std::unexpected(built.error());
    // Without timestamp queries (this machine's GL backend has none) the
    // renderer keeps no GPU timing and its reports say "not measured".
    if (d.has_timestamps()) {
        GpuTiming timing;
        auto queries = d.create_timestamp_queries("frame timestamps", gpu_timer::kQueryCount);
        if (!queries) return std::unexpected(queries.error());
        timing.queries = std::move(*queries);
        auto resolved = d.create_buffer("frame timestamps resolved",
                                        WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst,
                                        gpu_timer::kResolvedBytes);
        if (!resolved) return std::unexpected(resolved.error());
        timing.resolved = std::move(*resolved);
        // All readback buffers are as large as the resolved buffer, so a full copy fits. MapRead
        // may be combined only with CopyDst in WebGPU, which is why the resolve goes to a buffer
        // of its own first.
        for (Buffer& buffer : timing.readback) {
            auto made = d.create_buffer("frame timestamps readback", WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst,
                                        gpu_timer::kResolvedBytes);
            if (!made) return std::unexpected(made.error());
            buffer = std::move(*made);
        }
        // The standard interface gives timestamps in nanoseconds.
        timing.timer = std::make_unique<gpu_timer::Timer>(1.0f);
        // Stored last, when every part exists, so a timing held in the state is complete.
        s.timing = std::move(timing);
    }
    return Renderer(std::move(state));
}

Renderer::Renderer(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Moving passes on the state pointer, so a moved-from renderer holds null. It may be destroyed or
// assigned to, but the other methods dereference the pointer without a check.
Renderer::Renderer(Renderer&&) noexcept = default;
Renderer& Renderer::operator=(Renderer&&) noexcept = default;
// Defined here, where State is a complete type, as the unique_ptr needs that to delete it.
Renderer::~Renderer() = default;

std::uint32_t Renderer::width() const { return state_->width; }
std::uint32_t Renderer::height() const { return state_->height; }
bool Renderer::tier() const { return state_->tier; }
bool Renderer::has_surface() const { return state_->surface.has_value(); }
const std::string& Renderer::adapter_text() const { return state_->adapter_text; }

// Changes the output size and everything made from it. A zero side is ignored and the old size
// kept. The size is fitted before it is compared, so with a limit of 4096 going from 5000 by 2500
// to 5200 by 2600 does nothing: both come to 4096 by 2048.
front::gpu::Result<void> Renderer::resize(std::uint32_t width, std::uint32_t height) {
    State& s = *state_;
    if (width == 0 || height == 0) return {};
    const OutputSize fitted = fit_output(width, height, s.device->limits().maxTextureDimension2D);
    if (fitted.width == s.width && fitted.height == s.height) return {};
    s.width = fitted.width;
    s.height = fitted.height;
    if (s.surface && s.config) {
        s.config->width = s.width;
        s.config->height = s.height;
        if (auto configured = front::gpu::configure_surface(*s.device, s.surface->get(), *s.config); !configured) {
            return configured;
        }
    } else if (s.capture) {
        // The old capture and its image are replaced, so a read after a resize needs a new frame
        // first.
        auto capture = create_offscreen_target(*s.device, "capture", s.width, s.height, WGPUTextureFormat_RGBA8UnormSrgb);
        if (!capture) return text_error(capture.error());
        s.capture = std::move(*capture);
    }
    // The scene targets follow the output in size, whichever output there is, and also when there
    // is none yet.
    if (auto built = build_targets(s); !built) return text_error(built.error());
    return {};
}

// Draws one world frame, with the layers over it if any are given. A default outcome means the
// frame was skipped because the window had no texture to offer; the upload has still moved on by
// its budget by then. The stored counters change only after a successful present, so they describe
// the last frame that was completed.
front::gpu::Result<FrameOutcome> Renderer::render_frame(const DrawRecord& record, const FrontLayers* layers) {
    State& s = *state_;
    // Once a frame: what the release threads queued is released here, and
    // the library's callbacks are delivered; nothing else pumps the device
    // while a world is shown.
    if (auto pumped = s.device->pump(); !pumped) return std::unexpected(pumped.error().text);
    if (auto advanced = advance_upload(s, s.upload_budget); !advanced) return std::unexpected(advanced.error().text);
    auto acquired = acquire(s);
    if (!acquired) return std::unexpected(acquired.error());
    if (!*acquired) return FrameOutcome{};
    Acquired& target = **acquired;
    auto plan = plan_frame(s, record);
    if (!plan) return std::unexpected(plan.error().text);
    auto counters = submit_frame(s, *plan, target.view.get());
    if (!counters) return std::unexpected(counters.error().text);
    // Both the layers and their renderer may be null, which gives a frame of the world alone. They
    // draw into the same view after the world is submitted, and before the present, which drops
    // the view.
    if (layers != nullptr && layers->renderer != nullptr) {
        if (auto drawn = draw_layers(s, *layers->renderer, layers->frames, target.view.get()); !drawn) {
            return std::unexpected(drawn.error());
        }
    }
    if (auto presented = present(s, target); !presented) return std::unexpected(presented.error());
    s.counters = *counters;
    return FrameOutcome{*counters};
}

// Shows the layers without drawing the world. True means a frame was presented or captured, false
// that it was skipped and the caller may try again.
front::gpu::Result<bool> Renderer::render_front_layers(front::gpu::FrontRenderer& renderer,
                                                       std::span<const front::FrontFrame> frames) {
    State& s = *state_;
    if (auto pumped = s.device->pump(); !pumped) return std::unexpected(pumped.error().text);
    // While only the layers are drawn no world is on screen to keep drawing
    // meanwhile (a backdrop or a sheet stands in for it): a world on its way
    // goes up whole, as the first one does, so that the next world frame
    // shows it.
    if (auto advanced = advance_upload(s, std::numeric_limits<std::uint64_t>::max()); !advanced) {
        return std::unexpected(advanced.error().text);
    }
    auto acquired = acquire(s);
    if (!acquired) return std::unexpected(acquired.error());
    if (!*acquired) return false;
    Acquired& target = **acquired;
    if (auto drawn = draw_layers(s, renderer, frames, target.view.get()); !drawn) return std::unexpected(drawn.error());
    if (auto presented = present(s, target); !presented) return std::unexpected(presented.error());
    return true;
}

// Switches to an offscreen output, which is possible only without the window surface. A second
// call replaces the capture with a fresh one. The scene targets are left alone, since the size
// stays the same.
front::gpu::Result<void> Renderer::capture_output() {
    State& s = *state_;
    if (s.surface) return std::unexpected("the world renderer holds the window surface");
    auto capture = create_offscreen_target(*s.device, "capture", s.width, s.height, WGPUTextureFormat_RGBA8UnormSrgb);
    if (!capture) return text_error(capture.error());
    s.capture = std::move(*capture);
    return {};
}

// Reads back what was last drawn into the capture, and leaves the capture in place for further
// frames.
front::gpu::Result<front::gpu::RgbaCapture> Renderer::read_capture() {
    State& s = *state_;
    if (!s.capture) return std::unexpected("the world renderer has no capture output");
    auto image = read_rgba(*s.device, s.capture->texture);
    if (!image) return std::unexpected(image.error().text);
    return front::gpu::RgbaCapture{image->width, image->height, std::move(image->pixels)};
}

TileUploader Renderer::tile_uploader() const {
    return TileUploader(std::max<std::uint32_t>(state_->device->limits().maxTextureArrayLayers, 1));
}

// Takes over a prepared world, which can be installed once: take() gives null after that. With a
// world already on screen this returns right after queueing, and the following frames do the
// upload within their budget.
front::gpu::Result<void> Renderer::set_prepared(PreparedWorld world) {
    State& s = *state_;
    std::unique_ptr<WorldUpload> upload = world.take();
    if (!upload) return std::unexpected("the prepared world was already installed");
    // A world arriving before the last one was in replaces it unseen.
    release_world(std::exchange(s.incoming, std::move(upload)));
    if (s.world) return {};
    // With no world on screen there is nothing to keep drawing meanwhile: the
    // first world goes up whole, so that its first frame shows all of it.
    if (auto advanced = advance_upload(s, std::numeric_limits<std::uint64_t>::max()); !advanced) {
        return std::unexpected(advanced.error().text);
    }
    return {};
}

// The world drawn now: a world on its way counts only once it is whole, so
// that the camera, the hold and picking read the tiles on screen.
bool Renderer::has_world() const { return state_->world != nullptr; }

// Shared ownership, so the caller's pack stays valid after the world is replaced. Null when no
// world is drawn, even if one is on its way.
std::shared_ptr<const scene::Pack> Renderer::world_pack() const {
    return state_->world ? state_->world->pack : nullptr;
}

void Renderer::enable_live_forest() {
    for_each_world(*state_, [](LoadedWorld& world) { gpu::enable_live_forest(world); });
}

void Renderer::reset_live_forest() {
    for_each_world(*state_, [](LoadedWorld& world) { gpu::reset_live_forest(world); });
}

std::expected<void, std::string> Renderer::set_forest_sites(std::int32_t tile_x, std::int32_t tile_z, std::uint8_t chunk,
                                                            std::uint8_t plant_class, std::span<const std::uint8_t> states,
                                                            float start) {
    // Starts as success and keeps the first error. The second world still receives the sites after
    // the first refused them, and its own error is then dropped.
    std::expected<void, std::string> out;
    for_each_world(*state_, [&](LoadedWorld& world) {
        auto set = gpu::set_forest_sites(world, tile_x, tile_z, chunk, plant_class, states, start);
        if (!set && out) out = std::move(set);
    });
    return out;
}

void Renderer::set_forest_cover(std::int32_t tile_x, std::int32_t tile_z, std::uint8_t chunk, std::uint64_t cover) {
    for_each_world(*state_, [&](LoadedWorld& world) { gpu::set_forest_cover(world, tile_x, tile_z, chunk, cover); });
}

void Renderer::set_overview_cover(std::int32_t tile_x, std::int32_t tile_z, std::span<const std::uint8_t> cover) {
    for_each_world(*state_, [&](LoadedWorld& world) { gpu::set_overview_cover(world, tile_x, tile_z, cover); });
}

// Reports errors as set_forest_sites() does: both worlds are tried, the first error is returned,
// and having no world counts as success.
std::expected<void, std::string> Renderer::set_crown_history(std::int32_t tile_x, std::int32_t tile_z, std::uint8_t chunk,
                                                             std::span<const CrownEntry> entries) {
    std::expected<void, std::string> out;
    for_each_world(*state_, [&](LoadedWorld& world) {
        auto set = gpu::set_crown_history(world, tile_x, tile_z, chunk, entries);
        if (!set && out) out = std::move(set);
    });
    return out;
}

void Renderer::receive_kicks(std::uint32_t tick, std::uint32_t rate,
                             std::span<const std::pair<qm_core::litter::CellKey, std::uint64_t>> entries) {
    for_each_world(*state_, [&](LoadedWorld& world) {
        // Each world keeps its own tick and kicks, so an arriving world already has them when it
        // is swapped in.
        world.leaf_tick = LeafTick{tick, rate};
        world.kicks.receive(world.tiles(), tick, rate, entries);
    });
}

// A view into the drawn world's own list, not a copy. It must be used before the next call that
// can replace the world, as the old one is then released on another thread.
std::span<const kicks::Flight> Renderer::kicked_leaves() const {
    if (!state_->world) return {};
    return state_->world->flights;
}

// Makes a front renderer on the same device and with the same output format, so that it can draw
// into the targets this renderer acquires. It is given no surface: acquiring and presenting stay
// here.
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
    auto front = front::gpu::create_resources(std::nullopt, state_->device, std::move(config), state_->adapter_text,
                                              state_->device->adapter().name);
    if (!front) return front;
    // The HUD's universe: the loaded planet with the first continent it
    // places. A missing or unreadable continent file leaves the front
    // renderer without a universe.
    const LoadedWorld* world = newest_world(*state_);
    if (world == nullptr || !world->pack->planet || world->pack->planet->places.empty()) return front;
    const qm_formats::overview::Planet& planet = *world->pack->planet;
    // Only the first place is looked at. If its continent is 3, the file is continent_3.bin in the
    // pack's folder.
    const auto path = world->pack->folder / ("continent_" + std::to_string(planet.places.front().continent) + ".bin");
    // Above the largest overview a continent of 256 by 256 tiles holds.
    constexpr std::uint64_t kMaxContinentOverviewBytes = 128 * 1'048'576;
    const auto bytes = qm_core::read_file_bytes(path, kMaxContinentOverviewBytes);
    if (!bytes) return front;
    const auto continent = qm_formats::overview::ContinentOverview::decode(*bytes);
    if (!continent) return front;
    // Here an error is passed on, unlike the cases above: the file was read and decoded, so a
    // failure now comes from the upload itself.
    if (auto uploaded = front->upload_universe(planet, *continent); !uploaded) return std::unexpected(uploaded.error());
    return front;
}

}  // namespace qm_render::gpu
