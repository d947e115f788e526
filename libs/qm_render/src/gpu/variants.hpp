// Pipelines made for frames that never use some parts of their shaders.
//
// Mesa's llvmpipe, the GPU of machines without one, runs both sides of every
// branch of a shader over the whole block of pixels it shades and only masks
// the results, so a part switched off by a uniform value (soft shadows, cloud
// shadows, lights, the Loom, rain, the viewer's readout) still costs its full
// price on every pixel. The world and post shaders therefore declare an
// override constant `left_out`: each bit names a part, and a pipeline made
// with the bit set has that part compiled away. A bit is set only for frames
// whose own uniform values switch the part off, so such a pipeline draws
// exactly what the general one (no bit set) draws.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "gpu/device.hpp"
#include "gpu/layouts.hpp"
#include "gpu/lights.hpp"
#include "gpu/pipelines.hpp"
#include "gpu/shaders.hpp"
#include "qm_render/gpu/uniforms.hpp"

namespace qm_render::gpu {

// Bits of `left_out` in the world modules (prelude.wgsl).
namespace world_part {
inline constexpr std::uint32_t kSoftLook = 1u << 0;
inline constexpr std::uint32_t kCastShadows = 1u << 1;
inline constexpr std::uint32_t kCloudShadows = 1u << 2;
inline constexpr std::uint32_t kLocalLights = 1u << 3;
inline constexpr std::uint32_t kGroundLoom = 1u << 4;
inline constexpr std::uint32_t kLyingSnow = 1u << 5;
inline constexpr std::uint32_t kWinter = 1u << 6;
inline constexpr std::uint32_t kNightLook = 1u << 7;
// What a terrain draw's vertices hold rather than what the frame's values
// switch off: no grass cover, no litter, no choice between layers
// (terrain_unused_parts).
inline constexpr std::uint32_t kGrassTint = 1u << 8;
inline constexpr std::uint32_t kGroundLitter = 1u << 9;
inline constexpr std::uint32_t kLayerChoice = 1u << 10;
// What the world holds: no sheet texture (TextureArrays::sheets 0), so no
// object texture reads a sheet's level.
inline constexpr std::uint32_t kSheets = 1u << 11;
inline constexpr std::uint32_t kAll = (1u << 12) - 1;
}  // namespace world_part

// Bits of `left_out` in the post module (post.wgsl).
namespace post_part {
inline constexpr std::uint32_t kClouds = 1u << 0;
inline constexpr std::uint32_t kStars = 1u << 1;
inline constexpr std::uint32_t kSpace = 1u << 2;
inline constexpr std::uint32_t kGlows = 1u << 3;
inline constexpr std::uint32_t kPrecipitation = 1u << 4;
inline constexpr std::uint32_t kUnderWater = 1u << 5;
inline constexpr std::uint32_t kOutline = 1u << 6;
inline constexpr std::uint32_t kSliders = 1u << 7;
inline constexpr std::uint32_t kReadout = 1u << 8;
inline constexpr std::uint32_t kSunDisc = 1u << 9;  // the sun's disc and halo
inline constexpr std::uint32_t kLoomMist = 1u << 10;  // the Loom's mist and its pattern on the globes
inline constexpr std::uint32_t kMoonDisc0 = 1u << 11;  // moons[0]'s disc; the next two bits the others'
inline constexpr std::uint32_t kOrthographic = 1u << 14;  // the orthographic view's depths and reaches
inline constexpr std::uint32_t kAll = (1u << 15) - 1;
}  // namespace post_part

// The parts of the world shaders this frame's values switch off.
std::uint32_t world_parts_left_out(const FrameUniform& frame, const LightGrid& grid);
// A terrain draw's bounds in camera-relative metres, from the tile's origin
// in the frame's tiles table and the boxes of its vertices.
struct DrawBox {
    std::array<float, 3> low{};
    std::array<float, 3> high{};
};

// The parts of the terrain shader that no fragment of a draw within `box`
// uses in this frame: the local lights and the Loom on the ground when no
// light the grid lists for the cells the box covers reaches it, the cast
// shadows when the box lies wholly beyond the farthest cascade. `lights` are
// the light bytes this frame writes for the shaders.
std::uint32_t terrain_draw_parts_left_out(const FrameUniform& frame, const LightGrid& grid,
                                          std::span<const std::uint8_t> lights, const DrawBox& box);

// The parts of the post shader this frame's values switch off.
std::uint32_t post_parts_left_out(const PostUniform& post);

// The main-pass pipelines that have variants, and the post pipeline.
enum class Variable : std::uint8_t {
    terrain,
    foliage,
    grass_and_litter,
    far_forest,
    parts,
    cover_through_window,
    water,
    solids,
    overview,
    globe,
    foliage_through_window,
    post,  // the edges' post pipeline (PostPixels)
    terrain_both_sides,
    post_sky,
    post_ground,
};
inline constexpr std::size_t kVariables = 15;
// The post pipelines' kinds of pixel; none for the main-pass pipelines.
std::optional<PostPixels> post_pixels(Variable which);

// What a variant is made from: the renderer's layouts, modules and output
// format, which live as long as the variants do.
struct VariantSources {
    const PipelineLayouts* layouts = nullptr;
    const ShaderModules* modules = nullptr;
    WGPUTextureFormat output_format = WGPUTextureFormat_RGBA8UnormSrgb;
};

// Variants made on first use and kept; a few exist at a time (day, night,
// weather, lights near or not).
//
// Making a variant is not cheap: the shader is translated and compiled when
// the pipeline is made, and llvmpipe compiles it once more at its first draw
// (a few hundred milliseconds without Mesa's shader cache). A frame whose
// values change which parts are left out (dusk, the first light in the grid,
// snow) would need every pipeline anew at once and stall for seconds, so a
// frame may be limited to making a few; the others draw with the variant made
// earlier that leaves out the most parts among those this frame leaves out,
// or with the general pipeline, which all draw the same picture.
inline constexpr std::uint32_t kVariantsMadePerFrame = 1;

class PipelineVariants {
public:
    // The pipeline `which` leaving out `parts`: `general` itself when no part
    // is left out, and also when the variant cannot be made (it draws the
    // same, only slower), so a frame never fails for want of a variant.
    WGPURenderPipeline get(Device& device, const VariantSources& sources, Variable which, std::uint32_t parts,
                           const RenderPipeline& general);

    // From now on until the next call, at most `pipelines` variants are made;
    // without a call there is no limit.
    void begin_frame(std::uint32_t pipelines) { budget_ = pipelines; }

    std::size_t size() const { return made_.size(); }
    // The parts the variants of `which` made so far leave out, in order.
    std::vector<std::uint32_t> made(Variable which) const;

private:
    // The made variant of `which` leaving out the most parts, all of them
    // within `parts`; `general` when none is.
    WGPURenderPipeline best_made(Variable which, std::uint32_t parts, const RenderPipeline& general) const;

    std::map<std::pair<Variable, std::uint32_t>, RenderPipeline> made_;
    std::optional<std::uint32_t> budget_;
};

// The description the general pipeline `which` (not a post pipeline) was
// made from, in the renderer's modules.
PipelineDescription variable_description(Variable which, const ShaderModules& modules);

}  // namespace qm_render::gpu
