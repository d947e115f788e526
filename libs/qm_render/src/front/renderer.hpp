// The front renderer's members and the pieces of its construction, shared by
// the construction, the frame encoder, presenting and captures.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "front/local_tile.hpp"
#include "front/raster_fonts.hpp"
#include "front/timing.hpp"
#include "front/universe.hpp"
#include "qm_render/front/cosmos.hpp"
#include "gpu/device.hpp"
#include "qm_render/front/gpu.hpp"

namespace qm_render::front::gpu {

namespace wgpu = qm_render::gpu;

// The surface configuration in use; headless renderers keep one too (it sizes
// their targets).
struct SurfaceConfig {
    WGPUFlags usage = WGPUTextureUsage_RenderAttachment;
    WGPUTextureFormat format = WGPUTextureFormat_RGBA8UnormSrgb;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    WGPUPresentMode present_mode = WGPUPresentMode_Fifo;
    std::uint32_t frame_latency = 2;
    WGPUCompositeAlphaMode alpha_mode = WGPUCompositeAlphaMode_Opaque;
    std::vector<WGPUTextureFormat> view_formats;
};

struct Target {
    wgpu::Texture texture;
    wgpu::TextureView view;
};

// Which pipeline draws a front instance: the full shader takes any style;
// the others take one family of styles each and do only its work, which a
// software rasteriser (it runs every branch of a shader for every fragment)
// needs to draw a front frame in time. Each draws what the full one would.
enum class RunFamily : std::uint8_t {
    full,
    ground,  // style 0 that is not a backdrop instance
    stroke,  // styles 2, 3 and 4
    ring,    // style 3 with a square box: a band instead of its whole box
    glyph,   // style 7 that is not a backdrop instance
    panel,   // styles 1, 8, 9, 10 and 11 (backdrop ones, dashed ones)
    rounded, // style 10 that is not a backdrop instance, its border solid
    shadow,  // style 11 that is not a backdrop instance
    picture, // style 13 that is not a backdrop instance
};
RunFamily run_family(const Primitive& instance);
// Vertices an instance takes in a run of its family.
std::uint32_t run_vertices(RunFamily family);

struct RunPipeline {
    wgpu::RenderPipeline pipeline;
    wgpu::BindGroup bind_group;  // the full pipeline's bindings
};
struct RunPipelines {
    RunPipeline ground;
    RunPipeline stroke;
    RunPipeline ring;
    RunPipeline glyph;
    RunPipeline panel;
    RunPipeline rounded;
    RunPipeline shadow;
    RunPipeline picture;
    // The opaque ground copied from the ground cache (its group 1).
    RunPipeline cached_ground;
    wgpu::BindGroupLayout cache_layout;
};

// The backdrop's opaque ground as the ground pipeline drew it into a
// texture of the configured size, for the frames whose ground is the same:
// its paper grain is the costliest per-pixel work of a front frame on a
// software device, and it never moves.
struct GroundCache {
    Target picture;
    wgpu::BindGroup bind_group;  // group 1 of the cached-ground pipeline
    std::uint32_t width = 0;     // the configured size it was made at
    std::uint32_t height = 0;
    Primitive ground;            // the instance it holds, as drawn
    std::array<float, 2> viewport{};
};

// Sizes of the fixed resources.
inline constexpr std::uint32_t kAtlasSize = 2048;
inline constexpr std::uint32_t kPictureSheetSize = 2048;
inline constexpr std::size_t kMaxInstances = 16'384;
inline constexpr std::uint64_t kFrameUniformBytes = 576;
inline constexpr std::size_t kMaxQuietBoxes = 32;

// The front shader's uniform block, member for member.
struct FrameUniforms {
    Vec4 viewport;  // width, height, 1, quiet box count
    Vec4 motion;    // backdrop clock, hue phase, single-pass flag, day flag
    std::array<Vec4, kMaxQuietBoxes> quiet{};
    Vec4 field;
    Vec4 universe;  // universe-visible flag, interface opacity, 0, 0
};
static_assert(sizeof(FrameUniforms) == kFrameUniformBytes);

// Where a glyph's bitmap lies in the atlas, with its metrics.
struct GlyphPlace {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t left = 0;
    std::int32_t bottom = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
};

struct PackedKeyHash {
    std::size_t operator()(std::uint64_t key) const { return std::hash<std::uint64_t>{}(key); }
};

struct FrontRenderer::State {
    // GPU objects. The device (with its queue) is shared with the world
    // renderer built on it.
    std::shared_ptr<wgpu::Device> device;
    std::optional<wgpu::Surface> surface;
    SurfaceConfig config;
    wgpu::RenderPipeline pipeline;
    // The same shader's pipelines for runs of the shapes that cover most of
    // a frame (the encoder's draw runs), on the main pipeline's layout.
    RunPipelines run_pipelines;
    wgpu::Buffer frame_uniforms;
    wgpu::Buffer instances;
    Target glyph_atlas;
    Target picture_sheet;
    wgpu::Sampler glyph_sampler;
    wgpu::BindGroup bind_group;
    Target tile_depth;
    std::optional<Target> offscreen_target;
    std::optional<GroundCache> ground_cache;  // from the first opaque ground on
    std::optional<FrontTimestamps> timestamps;  // devices with timestamp queries only
    std::optional<FrontUniverse> universe;      // from the first successful upload on
    std::optional<LocalTileMesh> local_mesh;    // likewise

    // Text.
    RasterFonts fonts;
    std::vector<std::uint8_t> atlas_pixels;  // kAtlasSize x kAtlasSize coverage texels
    std::unordered_map<std::uint64_t, GlyphPlace, PackedKeyHash> glyph_places;
    std::unordered_map<std::uint64_t, std::array<std::uint32_t, 4>, PackedKeyHash> logo_places;
    std::unordered_map<std::uint64_t, std::array<std::array<std::uint32_t, 2>, 3>, PackedKeyHash> cursor_places;
    std::uint32_t atlas_x = 1;
    std::uint32_t shelf_top = 1;
    std::uint32_t shelf_height = 0;
    bool atlas_dirty = true;

    // Backdrop placement and sky state, written by the encoder.
    std::optional<double> previous_time;
    std::array<float, 2> backdrop_parallax{0.5f, 0.5f};
    std::array<float, 2> planet_place{0.5f, 0.37f};
    std::array<float, 2> planet_offset{0.0f, 0.0f};
    float backdrop_clock = 0;
    std::uint8_t backdrop_mode = 0;
    std::optional<double> sky_time;
    // The last universe layout with the frame size it was made for.
    struct CachedLayout {
        cosmos::UniverseLayout layout;
        float width = 0;
        float height = 0;
    };
    std::optional<CachedLayout> cosmos_layout;

    // Timing and status.
    std::optional<double> gpu_frame_ms;
    std::optional<double> gpu_backdrop_ms;
    double cpu_frame_ms = 0;
    // Off-screen only: the last frame from its encoding to the GPU's
    // completion, where a device without timestamp queries shows its
    // drawing. A window's frame has none: its present waits for the display.
    std::optional<double> frame_ms;
    std::uint64_t gpu_samples = 0;
    std::uint64_t frames_submitted = 0;
    std::uint32_t slow_frames = 0;
    bool single_pass = false;
    bool fallback_engaged = false;
    bool fallback_allowed = true;
    const char* surface_status = "ready";
    std::string adapter_name;
    std::string adapter_text;

    State(RasterFonts raster_fonts) : fonts(std::move(raster_fonts)) {}
};

// Construction. `create` consumes the instance: the renderer keeps no handle
// to it or to the adapter.
Result<FrontRenderer> create(wgpu::Instance instance, std::optional<wgpu::Surface> surface, std::uint32_t width,
                             std::uint32_t height);
// Builds the whole renderer on an existing device; the world renderer calls
// it with its own configuration and no surface.
Result<FrontRenderer> create_resources(std::optional<wgpu::Surface> surface, std::shared_ptr<wgpu::Device> device,
                                       SurfaceConfig config, std::string adapter_text, std::string adapter_name);

// The one shape of the front renderer's pipelines: one shader module with
// its vertex and fragment entries, one vertex buffer, triangle lists, one
// colour target, one sample; the layout derived from the shader.
struct PipelineShape {
    const char* label = "";
    const char* vertex_entry = "";
    const char* fragment_entry = "";
    const WGPUVertexBufferLayout* vertices = nullptr;
    WGPUTextureFormat format = WGPUTextureFormat_Undefined;
    // Straight-alpha blending when set, else the fragment replaces the target.
    bool blend = true;
    WGPUFrontFace front_face = WGPUFrontFace_CCW;
    WGPUCullMode cull = WGPUCullMode_None;
    const WGPUDepthStencilState* depth = nullptr;
    // None: derived from the shader.
    WGPUPipelineLayout layout = nullptr;
};
Result<wgpu::RenderPipeline> make_pipeline(wgpu::Device& device, const wgpu::ShaderModule& shader,
                                           const PipelineShape& shape);

// Configures `surface` on `device` with `config`.
Result<void> configure_surface(wgpu::Device& device, WGPUSurface surface, const SurfaceConfig& config);

// Writes a `width` x `height` block of texels at (x, y) of mip level 0
// through the queue; `bytes_per_row` is the source's row length.
void write_texture(wgpu::Device& device, const Target& target, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                   std::uint32_t height, const std::uint8_t* texels, std::uint32_t bytes_per_row);

// The surface-sized targets.
Result<Target> people_depth_target(wgpu::Device& device, std::uint32_t width, std::uint32_t height);
Result<Target> tile_depth_target(wgpu::Device& device, std::uint32_t width, std::uint32_t height);
Result<Target> offscreen_front_target(wgpu::Device& device, const SurfaceConfig& config);

// A size that fits the device's 2D texture limit: both sides scaled down by
// the same factor (rounding down, each at least 1) when the larger exceeds it.
std::array<std::uint32_t, 2> fit_texture_limit(std::uint32_t width, std::uint32_t height, std::uint32_t limit);

// The first sRGB format among those a surface offers, else its first.
WGPUTextureFormat choose_surface_format(std::span<const WGPUTextureFormat> formats);

// The limits the front device asks for: the adapter's texture sizes, uniform
// bindings of up to 32 KiB as far as the adapter has them, the rest fixed.
WGPULimits front_device_limits(const WGPULimits& adapter);

}  // namespace qm_render::front::gpu
