// The world renderer's record. The front renderer reads and writes the
// output slot (the window surface and its configuration) when it hands the
// surface over and takes it back.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "front/renderer.hpp"
#include "gpu/device.hpp"
#include "gpu/figures.hpp"
#include "gpu/layouts.hpp"
#include "gpu/loaded_world.hpp"
#include "gpu/pipelines.hpp"
#include "gpu/scene_targets.hpp"
#include "gpu/shaders.hpp"
#include "gpu/target.hpp"
#include "gpu/variants.hpp"
#include "gpu/world_upload.hpp"
#include "gpu_timer/timer.hpp"
#include "qm_render/gpu/renderer.hpp"

namespace qm_render::gpu {

// The size `resize` adopts: a side beyond `max_side` scales both down.
struct OutputSize {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    friend bool operator==(const OutputSize&, const OutputSize&) = default;
};

// GPU pass timing, on devices with timestamp queries: the query set, the
// resolve buffer and the four readback buffers whose mapping the timer
// waits for without blocking.
struct GpuTiming {
    QuerySet queries;  // "frame timestamps"
    Buffer resolved;   // "frame timestamps resolved"
    std::array<Buffer, gpu_timer::kReadbackBuffers> readback;  // "frame timestamps readback"
    std::unique_ptr<gpu_timer::Timer> timer;  // stable: the mapping callbacks hold it
};

// The parts of a world frame. A frame draws them all; the benchmarks leave
// out one at a time to read its cost where the device has no timestamps.
namespace frame_part {
inline constexpr std::uint32_t kShadows = 1u << 0;     // the cascade passes
inline constexpr std::uint32_t kGround = 1u << 1;      // terrain, overviews and the globe
inline constexpr std::uint32_t kForest = 1u << 2;      // far forest, plants and grass
inline constexpr std::uint32_t kLitter = 1u << 3;      // fallen leaves
inline constexpr std::uint32_t kCharacters = 1u << 4;  // characters and their outlines
inline constexpr std::uint32_t kMarks = 1u << 5;       // ground arcs and effect solids
inline constexpr std::uint32_t kWater = 1u << 6;
inline constexpr std::uint32_t kResolve = 1u << 7;     // the scene samples into the scene colour
inline constexpr std::uint32_t kSky = 1u << 8;         // the post pass: sky, fog, outlines, weather
inline constexpr std::uint32_t kParts = 1u << 9;       // building parts, still and moving
inline constexpr std::uint32_t kAll = (1u << 10) - 1;
}  // namespace frame_part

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
    // Pipelines made for frames that leave parts of the shaders unused; off,
    // every frame draws with the general pipelines above (they draw the same).
    PipelineVariants variants;
    bool use_variants = true;
    // Off, the terrain's shadow is drawn from all its triangles even where
    // those facing away from the light alone cast the same (they draw the same).
    bool far_side_terrain_shadows = true;
    // Off, the terrain's faces turned away from the camera are drawn too
    // even where none of them can be seen (they draw the same).
    bool front_faced_terrain = true;
    // Off, every terrain block is drawn at full detail however far it lies.
    bool terrain_levels = true;
    std::uint32_t frame_parts = frame_part::kAll;  // what frames draw (frame_part bits)
    // Off, the post pass shades every pixel in one draw with the whole
    // shader (made on first use), not each kind of pixel with its own
    // pipeline (they draw the same).
    bool sorted_post = true;
    RenderPipeline whole_post;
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
    std::optional<GpuTiming> timing;

    // The world drawn, none until the first `set_prepared`.
    std::unique_ptr<LoadedWorld> world;
    // The world installed after it, its GPU objects still being made (a
    // frame's budget at a time); it replaces `world` once they all are.
    std::unique_ptr<WorldUpload> incoming;
    // The bytes of `incoming` each frame moves.
    std::uint64_t upload_budget = kUploadBytesPerFrame;

    // People figures of the front layers: the builder's channel until its
    // message is taken, then what the figure pass made of it.
    std::optional<figures::Channel::Receiver> figure_receiver;
    std::unique_ptr<front::figures::FigureSet> figure_set;
};

// The world renderer on a shared device, holding no output: every layout,
// module, pipeline, buffer and target made in construction order. Width and
// height are raised to at least 1.
Result<Renderer> make_world_renderer(std::shared_ptr<Device> device, std::string adapter_text, WGPUTextureFormat format,
                                     std::uint32_t width, std::uint32_t height, bool tier);

// What the scene targets hold for the post pass: what the main pass drew,
// or nothing the pass need read, when no sample saw ground.
enum class PostScene : std::uint8_t { drawn, all_sky };

// The post pass: the full-screen triangle of the post pipeline reading the
// scene targets, into `target`, timed when `timestamps` is given, with the
// pipeline leaving out `parts_left_out` (gpu/variants.hpp); the passes it
// began. Over a scene of sky alone the sorted pass is its sky draw alone,
// which reads neither the scene's colour nor its depth: the targets may hold
// anything.
Result<std::uint32_t> record_post_pass(Renderer::State& s, CommandEncoder& encoder, WGPUTextureView target,
                                       const WGPUPassTimestampWrites* timestamps = nullptr,
                                       std::uint32_t parts_left_out = 0, PostScene scene = PostScene::drawn);

// The variant of `general` for `parts_left_out`, or `general` itself while the
// renderer draws without variants.
WGPURenderPipeline variant_of(Renderer::State& s, Variable which, const RenderPipeline& general,
                              std::uint32_t parts_left_out);

// Builds the targets for the stored size and tier; the old ones go only
// once the new ones exist.
Result<void> build_targets(Renderer::State& s);

// Drops a replaced world (drawn, or still arriving) on a detached thread of
// its own, so the frame never waits for its release (its GPU handles queue
// their releases for the device thread's next pump).
void release_world(std::unique_ptr<LoadedWorld> world);
void release_world(std::unique_ptr<WorldUpload> world);

// The world last installed: the arriving one while there is one, else the
// one drawn; none before the first.
const LoadedWorld* newest_world(const Renderer::State& s);

// Runs up to `budget` bytes of the arriving world's uploads and, once they
// are all done, draws it from this frame on and releases the world it
// replaces. A failed upload drops the arriving world and keeps the drawn one.
Result<void> advance_upload(Renderer::State& s, std::uint64_t budget);

// The cascade index uniform's bytes: block c of 256 starts with the u32 c.
std::vector<std::uint8_t> cascade_index_bytes();

OutputSize fit_output(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

}  // namespace qm_render::gpu
