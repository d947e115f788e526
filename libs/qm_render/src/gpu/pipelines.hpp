// The nineteen world pipelines: shadow pipelines into the layers of the
// cascade array, main pipelines into the 4-sample scene, the post pipeline
// into the output.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/device.hpp"
#include "gpu/layouts.hpp"
#include "gpu/shaders.hpp"

namespace qm_render::gpu {

inline constexpr WGPUTextureFormat kSceneColourFormat = WGPUTextureFormat_RGBA8UnormSrgb;
inline constexpr WGPUTextureFormat kDepthFormat = WGPUTextureFormat_Depth32Float;
inline constexpr std::uint32_t kSceneSamples = 4;
// The palette of the frame's season: floats, so that the blend keeps every
// bit of the mix the shaders read.
inline constexpr WGPUTextureFormat kSeasonPaletteFormat = WGPUTextureFormat_RGBA32Float;

// One world pipeline: a main pipeline when it has a fragment entry point, a
// shadow pipeline (depth only, ordinary depth, slope bias) when not. A
// blended pipeline never writes depth.
struct PipelineDescription {
    std::vector<VertexKind> buffers;  // slot i at index i
    std::string label;
    WGPUShaderModule module = nullptr;
    const char* vertex_entry = nullptr;
    const char* fragment_entry = nullptr;
    bool blended = false;
    WGPUCullMode cull = WGPUCullMode_None;  // with the front face clockwise
};

// `left_out` is the value of the shaders' override constant of that name: the
// parts of the shader the pipeline is made without (gpu/variants.hpp); 0
// keeps everything.
Result<RenderPipeline> create_pipeline(Device& device, const PipelineLayouts& layouts, const PipelineDescription& description,
                                       std::uint32_t left_out = 0);

// The fifteen world pipelines in creation order: terrain, terrain shadow,
// foliage, foliage shadow, grass and litter, far forest, parts, cover through
// the window, parts shadow, water, ground arc, solids, overview, globe,
// foliage through the window.
inline constexpr std::size_t kWorldPipelineCount = 15;
std::array<PipelineDescription, kWorldPipelineCount> world_pipeline_descriptions(const ShaderModules& modules);
// The terrain's, drawing its faces turned away from the camera too
// (WorldPipelines::terrain_both_sides).
PipelineDescription terrain_both_sides_description(const ShaderModules& modules);

enum class CharacterKind : std::uint8_t { character = 0, shadow = 1, outline = 2 };

Result<RenderPipeline> character_pipelines(Device& device, const BindGroupLayouts& layouts, WGPUShaderModule module,
                                           CharacterKind kind, WGPUTextureFormat colour_format, std::uint32_t samples);

// The post pass draws its picture in three draws, one for each kind of
// pixel: those where no sample saw ground (the sky), those where every one
// did (the ground), and the edges between. Each pixel is shaded by exactly
// one of them, with a pipeline that leaves out what its kind never needs: a
// software rasteriser would otherwise run the sky's and the surface's code
// on every pixel. The mask pipeline first writes each pixel's kind as its
// depth (see post.wgsl), and each draw's depth test passes only its own.
// `whole` is the one draw of every pixel with the whole shader, in a pass
// without the mask, which draws the same picture.
enum class PostPixels : std::uint8_t { sky, edges, ground, whole };
// The depth a draw of `pixels` is made at (its viewport's depth range).
float post_pixels_depth(PostPixels pixels);

Result<RenderPipeline> create_post_pipeline(Device& device, const PipelineLayouts& layouts, WGPUShaderModule module,
                                            WGPUTextureFormat output_format, PostPixels pixels,
                                            std::uint32_t left_out = 0);
Result<RenderPipeline> create_post_mask_pipeline(Device& device, const PipelineLayouts& layouts, WGPUShaderModule module);

// The blend pass's (world.wgsl's fs_palette_blend): one full-target
// triangle into a kSeasonPaletteFormat target, one sample, nothing else.
Result<RenderPipeline> create_palette_blend_pipeline(Device& device, const PipelineLayouts& layouts,
                                                     WGPUShaderModule world_module);

// A shadow cascade's clear by drawing (world.wgsl's vs_cascade_clear): one
// triangle over the map writing its far depth whatever lies there, under
// the pass's scissor; no bind groups, no fragment stage.
Result<RenderPipeline> create_cascade_clear_pipeline(Device& device, WGPUShaderModule world_module);

// In the order the renderer holds them.
struct WorldPipelines {
    RenderPipeline terrain;
    RenderPipeline terrain_shadow;
    RenderPipeline foliage;
    RenderPipeline foliage_shadow;
    RenderPipeline grass_and_litter;
    RenderPipeline far_forest;
    RenderPipeline parts;
    RenderPipeline parts_shadow;
    RenderPipeline cover_through_window;
    RenderPipeline water;
    RenderPipeline ground_arc;
    RenderPipeline solids;
    RenderPipeline overview;
    RenderPipeline globe;
    RenderPipeline post;  // the edges' (PostPixels)
    RenderPipeline foliage_through_window;
    RenderPipeline character;
    RenderPipeline character_shadow;
    RenderPipeline character_outline;

    // The terrain's shadow from its triangles that face away from the light
    // alone. A ray toward the light from a point on or above a height field
    // first meets the ground, if at all, where the ground rises faster than
    // the ray, that is on such a triangle; so without holes (no receiver under
    // the ground) these cast every shadow the whole terrain casts.
    RenderPipeline terrain_shadow_far_side;

    // `terrain` draws only the faces turned toward the camera. Seen from a
    // point above a height field without holes, a ray first meets the
    // ground where it passes from above to below, on a face turned toward
    // it, so nothing else is seen; the faces turned away (the far slopes of
    // every hill, behind the near ones) cost a software rasteriser their
    // whole area. Where that does not hold (a hole in view, the camera
    // under the ground) frames draw the terrain with this one.
    RenderPipeline terrain_both_sides;

    // The post pass's other two kinds of pixel, and the mask that sorts them.
    RenderPipeline post_sky;
    RenderPipeline post_ground;
    RenderPipeline post_mask;

    // The palette of every season blended into the frame's (gpu/textures.hpp).
    RenderPipeline palette_blend;

    // Clears the texels of a cascade its pass draws (gpu/passes.cpp).
    RenderPipeline cascade_clear;

    // The nineteen pipelines before the terrain's two above, in their order.
    std::vector<const RenderPipeline*> all() const;
};

// Creates them in construction order: the fifteen world pipelines, the
// three character pipelines, then the post pipeline for `output_format`;
// then the terrain's two, the palette blend and the cascade clear.
Result<WorldPipelines> create_world_pipelines(Device& device, const BindGroupLayouts& groups,
                                              const PipelineLayouts& layouts, const ShaderModules& modules,
                                              WGPUTextureFormat output_format);

}  // namespace qm_render::gpu
