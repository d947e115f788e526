// The world renderer's record. The front renderer reads and writes the
// output slot (the window surface and its configuration) when it hands the
// surface over and takes it back.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "front/renderer.hpp"
#include "gpu/device.hpp"
#include "gpu/layouts.hpp"
#include "gpu/pipelines.hpp"
#include "gpu/scene_targets.hpp"
#include "gpu/shaders.hpp"
#include "gpu/target.hpp"
#include "qm_render/gpu/renderer.hpp"

namespace qm_render::gpu {

// The size `resize` adopts: a side beyond `max_side` scales both down.
struct OutputSize {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    friend bool operator==(const OutputSize&, const OutputSize&) = default;
};

struct Renderer::State {
    std::shared_ptr<Device> device;
    std::string adapter_text;  // "name (backend)", handed to every front renderer built here
    WGPUTextureFormat format = WGPUTextureFormat_RGBA8UnormSrgb;  // the output's; the post pass draws in it
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    bool tier = false;  // true: the desktop tier

    // The output slot: the window (surface and configuration), the capture
    // texture, or neither.
    std::optional<Surface> surface;
    std::optional<front::gpu::SurfaceConfig> config;
    std::optional<OffscreenTarget> capture;

    BindGroupLayouts groups;
    PipelineLayouts layouts;
    ShaderModules modules;
    WorldPipelines pipelines;
    Buffer frame;
    Buffer cascade_index;
    Buffer post;
    Buffer lights;
    Buffer light_grid;
    Buffer instances;
    Buffer bones;
    Sampler shadow_sampler;
    BindGroup bones_group;
    SceneTargets targets;
    // The output size and tier the targets were built for; the front
    // renderer may change the size when it hands the surface over.
    OutputSize targets_size;
    bool targets_tier = false;
    Counters counters;

    // The app's per-frame inputs, as last set.
    std::vector<Solid> solids;
    std::vector<GroundArc> ground_arcs;
    std::vector<GroundPiece> ground_pieces;
    std::set<std::uint64_t> hidden_parts;
    std::map<std::uint64_t, WorldPoint> moved_parts;
};

// The world renderer on a shared device, holding no output: every layout,
// module, pipeline, buffer and target made in construction order. Width and
// height are raised to at least 1.
Result<Renderer> make_world_renderer(std::shared_ptr<Device> device, std::string adapter_text, WGPUTextureFormat format,
                                     std::uint32_t width, std::uint32_t height, bool tier);

// The post pass: the full-screen triangle of the post pipeline reading the
// scene targets, into `target`.
Result<void> record_post_pass(Renderer::State& s, CommandEncoder& encoder, WGPUTextureView target);

// The cascade index uniform's bytes: block c of 256 starts with the u32 c.
std::vector<std::uint8_t> cascade_index_bytes();

OutputSize fit_output(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

}  // namespace qm_render::gpu
