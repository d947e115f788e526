// The front frame encoder: one FrontFrame into instances, uniforms, atlas
// texels and the render pass that draws them, recorded on the caller's
// command encoder (which the caller submits).
#pragma once

#include <chrono>

#include "front/renderer.hpp"

namespace qm_render::front::gpu {

// One frame's instances and uniforms, before anything reaches the GPU: the
// encoder's copy of the frame (with its computed fields), the instances in
// drawing order (the backdrop's first) and the uniform block.
struct BuiltFrame {
    FrontFrame copy;
    std::vector<Primitive> instances;
    std::size_t backdrop_count = 0;
    FrameUniforms uniforms;
    bool local_tile = false;  // the local tile is drawn under the front screen
};

// Every CPU step of the encoder: validation, the sky clock, the placement,
// the backdrop, panels, controls, icons, brands, text, cursor, quiet boxes
// and opacity. Changes the renderer's placement state and glyph atlas.
Result<BuiltFrame> build_frame(FrontRenderer::State& state, const FrontFrame& frame);

// Merges a quiet list down to the shader's 32 boxes: the pair whose bounding
// box adds the least area first.
void merge_quiet(std::vector<Box>& quiet);

// Advances the backdrop placement and the sky clock, builds the frame's
// instances, writes the uniforms, instances and (when changed) the glyph
// atlas through the queue, and records the main pass into `target`. The
// result says whether the pass carries timestamps for the caller to resolve.
// `target` has the configured size unless `configured_size` is clear; only
// then may the frame's ground come from the ground cache. `copyable` is the
// target's texture when it takes copies: a ground that covers the frame is
// then copied from the cache instead of drawn.
Result<bool> encode_frame(FrontRenderer::State& state, const FrontFrame& frame, WGPUTextureView target,
                          wgpu::CommandEncoder& encoder, bool timestamps_allowed, bool configured_size = true,
                          WGPUTexture copyable = nullptr);

// Draws instances first to end of the instance buffer in order, each run of
// one family (run_family) by that family's pipeline. The full pipeline, its
// bind group and the instance buffer are set on `pass` before and after.
void draw_runs(const FrontRenderer::State& state, WGPURenderPassEncoder pass, std::span<const Primitive> instances,
               std::size_t first, std::size_t end);

// Counts one submitted frame and, past the first 60, its CPU and GPU times
// towards the automatic single-pass fallback.
void note_frame_time(FrontRenderer::State& state);

// The steps of putting one frame on the window, apart from the GPU library:
// the window's surface, or a test's stand-in with a clock of its own.
class FramePresenter {
public:
    enum class Acquired : std::uint8_t { optimal, suboptimal, timeout, occluded, outdated, lost, invalid };
    virtual ~FramePresenter() = default;
    // Waits for the surface's next image.
    virtual Acquired acquire() = 0;
    // Encodes the frame into the acquired image and submits it.
    virtual Result<void> encode_and_submit() = 0;
    virtual Result<void> present() = 0;
    // Configures the surface again with the renderer's configuration.
    virtual Result<void> configure() = 0;
    virtual std::chrono::steady_clock::time_point now() = 0;
};

// One frame through `presenter`: false when the surface could not take it
// this time (timeout, occluded, outdated), the surface's fatal states as
// errors. The frame's CPU time runs from the acquired image to the submit.
Result<bool> present_frame(FrontRenderer::State& state, FramePresenter& presenter);

// Encodes `frame` over `target` on an encoder of its own ("World item panel")
// and submits it; on an encoding error nothing is submitted. The world
// renderer draws its front layers with it.
Result<void> render_layers(FrontRenderer& renderer, const FrontFrame& frame, WGPUTextureView target);

}  // namespace qm_render::front::gpu
