/*
 * Builds the renderer's WebGPU render pipelines and gathers them in one WorldPipelines record.
 * World pipelines start as a table of PipelineDescription entries, which create_pipeline turns
 * into a PipelineState and make_pipeline into a full descriptor; the character pipelines fill a
 * PipelineState directly. Full-screen passes (post, its mask, palette blend, cascade clear) share
 * a second, simpler descriptor instead. The post draws depend on the mask pass having run first:
 * it writes a depth per kind of pixel, and each draw's depth test then picks its own kind.
 * create_world_pipelines runs all of this and stops at the first error.
 */
#include "gpu/pipelines.hpp"

#include <array>

namespace qm_render::gpu {
namespace {

// Colour is mixed by the source's alpha, but alpha itself is added whole, so an opaque target
// stays opaque: source alpha 0.25 over 1 gives 0.25 + 1 * 0.75 = 1. With SrcAlpha for alpha too it
// would drop to 0.8125.
constexpr WGPUBlendState kAlphaBlend{{WGPUBlendOperation_Add, WGPUBlendFactor_SrcAlpha, WGPUBlendFactor_OneMinusSrcAlpha},
                                     {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_OneMinusSrcAlpha}};
// The outline's colour multiplies what lies behind it.
constexpr WGPUBlendState kMultiplyBlend{{WGPUBlendOperation_Add, WGPUBlendFactor_Dst, WGPUBlendFactor_Zero},
                                        {WGPUBlendOperation_Add, WGPUBlendFactor_One, WGPUBlendFactor_Zero}};

// Terrain triangles wind so that their face points up; seen from the light
// the faces turned toward it are these.
constexpr WGPUCullMode kLightFacing = WGPUCullMode_Back;
// Through the camera's projection the same winding reads the other way
// round: the faces it sees from above are the front ones, and these are
// turned away from it.
constexpr WGPUCullMode kFacingAway = WGPUCullMode_Back;

// The stencil test passes whatever is stored; the depth states that use this also set both stencil
// masks to 0, so no stencil bit is read or written.
WGPUStencilFaceState keep_always() { return {WGPUCompareFunction_Always, 0, 0, 0}; }

// What differs between the pipelines; everything else is shared.
struct PipelineState {
    // Borrowed, like `module`: whoever fills the state keeps both alive until make_pipeline
    // returns.
    WGPUPipelineLayout layout = nullptr;
    // The position in this list is the vertex buffer slot a draw must bind.
    std::vector<WGPUVertexBufferLayout> buffers;
    std::string label;
    // Holds the entry points of both stages.
    WGPUShaderModule module = nullptr;
    const char* vertex_entry = nullptr;
    const char* fragment_entry = nullptr;  // none: depth only
    // Read together with `cull`: the same cull mode drops the opposite winding once this changes.
    WGPUFrontFace front = WGPUFrontFace_CW;
    WGPUCullMode cull = WGPUCullMode_None;
    // Does not remove the fragment stage by itself; a null `fragment_entry` does that, so a shadow
    // pipeline needs both.
    bool shadow = false;        // ordinary depth with a slope bias, one sample
    bool depth_write = true;
    // Null overwrites the target's colour. Only the pointer is kept, so it has to name something
    // that outlives the call, such as the constants above.
    const WGPUBlendState* blend = nullptr;
    WGPUTextureFormat colour = kSceneColourFormat;
    // Ignored for shadow pipelines, which use one sample.
    std::uint32_t samples = kSceneSamples;
    // Bits for the shader's constant of parts to leave out; 0 sets no constant at all.
    std::uint32_t left_out = 0;
};

// Has to match the name of the overridable constant in the shader modules, since pipeline creation
// fails on a constant the module does not declare.
constexpr std::string_view kLeftOut = "left_out";

// Expands the state into a full descriptor. The descriptor points at locals (depth, target,
// constant, fragment) and into `s`, so the pipeline has to be created before this returns.
Result<RenderPipeline> make_pipeline(Device& device, const PipelineState& s) {
    WGPUDepthStencilState depth{};
    depth.format = kDepthFormat;
    depth.depthWriteEnabled = s.depth_write ? WGPUOptionalBool_True : WGPUOptionalBool_False;
    // The main pass uses reversed depth: near is 1, cleared to 0.
    depth.depthCompare = s.shadow ? WGPUCompareFunction_LessEqual : WGPUCompareFunction_GreaterEqual;
    depth.stencilFront = keep_always();
    depth.stencilBack = keep_always();
    depth.stencilReadMask = 0;
    depth.stencilWriteMask = 0;
    // Pushes stored shadow depths away from the light so that a lit surface does not shadow
    // itself. The slope term grows on grazing faces: a depth slope of 0.001 per texel adds 0.002
    // on top of the constant part. A clamp of 0 means no limit.
    if (s.shadow) {
        depth.depthBias = 2;
        depth.depthBiasSlopeScale = 2.0f;
        depth.depthBiasClamp = 0.0f;
    }

    WGPUColorTargetState target{nullptr, s.colour, s.blend, WGPUColorWriteMask_All};
    // Both stages get the constant: the module declares it for either.
    const WGPUConstantEntry left_out{nullptr, view(kLeftOut), static_cast<double>(s.left_out)};
    // With nothing left out the count is 0, so the entry is not read and the module's own default
    // applies. A 32-bit mask converts to the entry's double exactly, even with bit 31 set.
    const std::size_t constants = s.left_out != 0 ? 1 : 0;
    WGPUFragmentState fragment{};
    fragment.module = s.module;
    fragment.entryPoint = view(s.fragment_entry != nullptr ? s.fragment_entry : "");
    fragment.constantCount = constants;
    fragment.constants = &left_out;
    fragment.targetCount = 1;
    fragment.targets = &target;

    WGPURenderPipelineDescriptor descriptor{};
    descriptor.label = view(s.label);
    descriptor.layout = s.layout;
    descriptor.vertex.module = s.module;
    descriptor.vertex.entryPoint = view(s.vertex_entry);
    descriptor.vertex.constantCount = constants;
    descriptor.vertex.constants = &left_out;
    descriptor.vertex.bufferCount = s.buffers.size();
    descriptor.vertex.buffers = s.buffers.data();
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.primitive.stripIndexFormat = WGPUIndexFormat_Undefined;
    descriptor.primitive.frontFace = s.front;
    descriptor.primitive.cullMode = s.cull;
    descriptor.primitive.unclippedDepth = 0;
    descriptor.depthStencil = &depth;
    // A pipeline's sample count must equal that of the pass it is used in; shadow maps take one
    // sample whatever `samples` says.
    descriptor.multisample.count = s.shadow ? 1 : s.samples;
    descriptor.multisample.mask = 0xFFFF'FFFFu;
    descriptor.multisample.alphaToCoverageEnabled = 0;
    // Without a fragment stage the pipeline writes depth only, and the target's format and blend
    // set above go unused.
    descriptor.fragment = s.fragment_entry != nullptr ? &fragment : nullptr;
    return device.create_render_pipeline(descriptor);
}

// Keeps the order of `kinds`: {foliage, instances} puts the foliage vertices in slot 0 and the
// instances in slot 1.
std::vector<WGPUVertexBufferLayout> buffer_layouts(const std::vector<VertexKind>& kinds) {
    std::vector<WGPUVertexBufferLayout> layouts;
    for (VertexKind kind : kinds) layouts.push_back(vertex_layout(kind).wgpu());
    return layouts;
}

}  // namespace

// A description without a fragment entry is taken as a shadow pipeline; that one test chooses the
// layout, depth comparison, bias and sample count. The front face stays at PipelineState's
// clockwise default, so `d.cull` is to be read against that.
Result<RenderPipeline> create_pipeline(Device& device, const PipelineLayouts& layouts, const PipelineDescription& d,
                                       std::uint32_t left_out) {
    PipelineState s;
    s.shadow = d.fragment_entry == nullptr;
    s.layout = s.shadow ? layouts.shadow.get() : layouts.main.get();
    s.buffers = buffer_layouts(d.buffers);
    s.label = d.label;
    s.module = d.module;
    s.vertex_entry = d.vertex_entry;
    s.fragment_entry = d.fragment_entry;
    // Blended surfaces are still hidden by nearer ones, but leave the depth alone so that they do
    // not hide what is drawn after them.
    s.depth_write = !d.blended;
    s.blend = d.blended ? &kAlphaBlend : nullptr;
    s.cull = d.cull;
    s.left_out = left_out;
    return make_pipeline(device, s);
}

// Makes the one pipeline that `kind` names, with a layout of its own. For the shadow kind
// `colour_format` and `samples` have no effect, as it has no fragment stage and always one sample.
Result<RenderPipeline> character_pipelines(Device& device, const BindGroupLayouts& layouts, WGPUShaderModule module,
                                           CharacterKind kind, WGPUTextureFormat colour_format, std::uint32_t samples) {
    const bool shadow = kind == CharacterKind::shadow;
    // Only the second group depends on the kind: the shadow draws bind the cascade's group where
    // the others bind the main pass's.
    const std::array groups{layouts.frame.get(), shadow ? layouts.shadow_cascade.get() : layouts.main_pass.get(),
                            layouts.character_bones.get(), layouts.character_texture.get()};
    auto layout = create_pipeline_layout(device, "character", groups);
    if (!layout) return std::unexpected(layout.error());

    PipelineState s;
    // Borrowed from `layout`, which therefore has to stay in scope until make_pipeline has run.
    s.layout = layout->get();
    s.buffers = buffer_layouts({VertexKind::character});
    s.module = module;
    s.colour = colour_format;
    s.samples = samples;
    switch (kind) {
        case CharacterKind::character:
            s.label = "character";
            s.vertex_entry = "vs_character";
            s.fragment_entry = "fs_character";
            s.cull = WGPUCullMode_Back;
            break;
        case CharacterKind::shadow:
            s.label = "character shadow";
            s.vertex_entry = "vs_character_shadow";
            // Reversed from the default, so back-face culling here drops the clockwise triangles,
            // where the character's own pipeline drops the counter-clockwise ones.
            s.front = WGPUFrontFace_CCW;
            s.cull = WGPUCullMode_Back;
            s.shadow = true;
            break;
        case CharacterKind::outline:
            // The inverted hull shows its inside: front faces are culled.
            s.label = "character outline";
            s.vertex_entry = "vs_outline";
            s.fragment_entry = "fs_outline";
            s.cull = WGPUCullMode_Front;
            // The hull is tested against the scene's depth but leaves none of its own, so later
            // draws are not hidden by it.
            s.depth_write = false;
            // Source colour times target colour: 0.5 halves what is behind, 1 leaves it as it was.
            // The source's alpha replaces the target's.
            s.blend = &kMultiplyBlend;
            break;
    }
    // The pipeline keeps its layout alive; the handle here may go.
    return make_pipeline(device, s);
}

namespace {

// post.wgsl's SURFACE and SKY: the parts a kind of pixel never shows.
constexpr std::uint32_t kNoSurface = 1u << 30;
// Shares one mask with the caller's left-out bits, so both values have to match the shader's and
// stay apart from its other parts.
constexpr std::uint32_t kNoSky = 1u << 31;

// The pixels of the mask's depth a draw's test passes: 0 below the sky's
// depth, 0.5 at the edges', 1 above the ground's.
WGPUCompareFunction post_pixels_test(PostPixels pixels) {
    // Works with the depths of post_pixels_depth. Sky draws at 0.25, which is greater than 0 but
    // not than 0.5 or 1; ground draws at 0.75, which is less than 1 but not than 0.5 or 0; edges
    // draw at 0.5 and equal only 0.5.
    switch (pixels) {
        case PostPixels::sky: return WGPUCompareFunction_Greater;
        case PostPixels::ground: return WGPUCompareFunction_Less;
        case PostPixels::edges:
        // `whole` gets a value here too, but its pipeline has no depth state and so makes no test.
        case PostPixels::whole: break;
    }
    return WGPUCompareFunction_Equal;
}

// Lets the shader drop the work a kind of pixel cannot need: sky pixels skip the surface parts,
// ground pixels the sky parts. Edges and the whole screen may show both, so nothing is dropped for
// them.
std::uint32_t post_pixels_left_out(PostPixels pixels) {
    switch (pixels) {
        case PostPixels::sky: return kNoSurface;
        case PostPixels::ground: return kNoSky;
        case PostPixels::edges:
        case PostPixels::whole: break;
    }
    return 0;
}

// Depth state for full-screen draws: no bias and no stencil, just the given test and whether the
// draw's depth is stored.
WGPUDepthStencilState post_depth(WGPUCompareFunction test, bool write) {
    WGPUDepthStencilState depth{};
    depth.format = kDepthFormat;
    depth.depthWriteEnabled = write ? WGPUOptionalBool_True : WGPUOptionalBool_False;
    depth.depthCompare = test;
    depth.stencilFront = keep_always();
    depth.stencilBack = keep_always();
    depth.stencilReadMask = 0;
    depth.stencilWriteMask = 0;
    return depth;
}

// A full-screen triangle, one sample a pixel, from `vertex_entry` of
// `module`: the descriptor of each of the post pass's pipelines (the mask
// and the draws) and of the palette's blend, which points at `depth` and
// `fragment` and holds them no longer than the caller does.
WGPURenderPipelineDescriptor full_screen_descriptor(const char* label, WGPUPipelineLayout layout,
                                                    WGPUShaderModule module, const char* vertex_entry,
                                                    const WGPUDepthStencilState* depth,
                                                    const WGPUFragmentState& fragment) {
    // Names no vertex buffers, so a draw needs none bound.
    WGPURenderPipelineDescriptor descriptor{};
    descriptor.label = view(label);
    descriptor.layout = layout;
    descriptor.vertex.module = module;
    descriptor.vertex.entryPoint = view(vertex_entry);
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.primitive.frontFace = WGPUFrontFace_CCW;
    descriptor.primitive.cullMode = WGPUCullMode_None;
    // Null makes a pipeline for passes without a depth attachment; the two have to agree.
    descriptor.depthStencil = depth;
    descriptor.multisample.count = 1;
    descriptor.multisample.mask = 0xFFFF'FFFFu;
    descriptor.fragment = &fragment;
    return descriptor;
}

}  // namespace

// The depth at which a kind's draw has to lie for post_pixels_test to pick the right pixels. Sky
// and ground sit midway between the mask's values 0, 0.5 and 1; edges must hit 0.5 itself because
// their test is Equal. Change these together with the tests and the mask's shader.
float post_pixels_depth(PostPixels pixels) {
    switch (pixels) {
        case PostPixels::sky: return 0.25f;
        case PostPixels::ground: return 0.75f;
        case PostPixels::edges:
        case PostPixels::whole: break;
    }
    return 0.5f;
}

// Makes one post draw's pipeline. Unlike in make_pipeline, the left-out constant goes to the
// fragment stage alone.
Result<RenderPipeline> create_post_pipeline(Device& device, const PipelineLayouts& layouts, WGPUShaderModule module,
                                            WGPUTextureFormat output_format, PostPixels pixels,
                                            std::uint32_t left_out) {
    // The caller's bits and the kind's are combined: ground with `left_out` 4 gives 0x80000004.
    const std::uint32_t parts = left_out | post_pixels_left_out(pixels);
    WGPUColorTargetState target{nullptr, output_format, nullptr, WGPUColorWriteMask_All};
    const WGPUConstantEntry constant{nullptr, view(kLeftOut), static_cast<double>(parts)};
    WGPUFragmentState fragment{};
    fragment.module = module;
    fragment.entryPoint = view("fs_post");
    fragment.constantCount = parts != 0 ? 1 : 0;
    fragment.constants = &constant;
    fragment.targetCount = 1;
    fragment.targets = &target;
    // Tests without writing, so the mask stays intact for the draws that follow.
    const WGPUDepthStencilState depth = post_depth(post_pixels_test(pixels), false);
    // Indexed by the value of `pixels`, so the order has to follow the enum's: sky, edges, ground,
    // whole.
    constexpr std::array<const char*, 4> kLabels{"post, sky", "post", "post, ground", "post, whole"};
    const WGPURenderPipelineDescriptor descriptor =
        full_screen_descriptor(kLabels[static_cast<std::size_t>(pixels)], layouts.post.get(), module, "vs_post",
                               pixels == PostPixels::whole ? nullptr : &depth, fragment);
    return device.create_render_pipeline(descriptor);
}

// Makes the pipeline that fills the mask the post draws test against. It has no colour targets, so
// depth is its only output, and the Always test stores it whatever was there before.
Result<RenderPipeline> create_post_mask_pipeline(Device& device, const PipelineLayouts& layouts, WGPUShaderModule module) {
    WGPUFragmentState fragment{};
    fragment.module = module;
    fragment.entryPoint = view("fs_post_mask");
    const WGPUDepthStencilState depth = post_depth(WGPUCompareFunction_Always, true);
    const WGPURenderPipelineDescriptor descriptor =
        full_screen_descriptor("post mask", layouts.post.get(), module, "vs_post", &depth, fragment);
    return device.create_render_pipeline(descriptor);
}

Result<RenderPipeline> create_palette_blend_pipeline(Device& device, const PipelineLayouts& layouts,
                                                     WGPUShaderModule world_module) {
    // No blend state, despite the name: what the shader returns replaces the target's texels, so
    // any mixing has to happen in the shader.
    WGPUColorTargetState target{nullptr, kSeasonPaletteFormat, nullptr, WGPUColorWriteMask_All};
    WGPUFragmentState fragment{};
    fragment.module = world_module;
    fragment.entryPoint = view("fs_palette_blend");
    fragment.targetCount = 1;
    fragment.targets = &target;
    const WGPURenderPipelineDescriptor descriptor = full_screen_descriptor(
        "palette blend", layouts.palette_blend.get(), world_module, "vs_palette_blend", nullptr, fragment);
    return device.create_render_pipeline(descriptor);
}

// Makes a depth-only draw that resets part of a shadow map. A pass's own clear covers the whole
// attachment, while a draw can be confined to a rectangle by the scissor.
Result<RenderPipeline> create_cascade_clear_pipeline(Device& device, WGPUShaderModule world_module) {
    // It reads nothing, so that it needs no bind groups set.
    auto layout = create_pipeline_layout(device, "cascade clear", {});
    if (!layout) return std::unexpected(layout.error());
    // Always passes and writes, so the triangle's depth replaces nearer and farther values alike;
    // LessEqual would keep the nearer ones.
    const WGPUDepthStencilState depth = post_depth(WGPUCompareFunction_Always, true);
    // Only fills the helper's reference parameter; the stage is taken out again below, before the
    // pipeline is made.
    const WGPUFragmentState none{};
    WGPURenderPipelineDescriptor descriptor =
        full_screen_descriptor("cascade clear", layout->get(), world_module, "vs_cascade_clear", &depth, none);
    descriptor.fragment = nullptr;
    // The pipeline keeps its layout alive; the handle here may go.
    return device.create_render_pipeline(descriptor);
}

// The pointers lead into this record, so they hold only while it stays alive and in place. The sky
// and ground post draws, the post mask, the terrain's two other-culling variants, the palette
// blend and the cascade clear are not listed.
std::vector<const RenderPipeline*> WorldPipelines::all() const {
    return {&terrain,     &terrain_shadow, &foliage,   &foliage_shadow,         &grass_and_litter,
            &far_forest,  &parts,          &parts_shadow, &cover_through_window, &water,
            &ground_arc,  &solids,         &overview,  &globe,                  &post,
            &foliage_through_window, &character, &character_shadow, &character_outline};
}

// The order is relied on elsewhere: create_world_pipelines pairs entry i with its slot i and takes
// entry 1 as the terrain shadow, and terrain_both_sides_description takes entry 0 as the terrain.
// A null fragment entry marks a shadow pipeline; the flag after it turns on blending. The module
// handles are borrowed from `modules`.
std::array<PipelineDescription, kWorldPipelineCount> world_pipeline_descriptions(const ShaderModules& modules) {
    using enum VertexKind;
    const WGPUShaderModule terrain_module = modules.terrain.get();
    const WGPUShaderModule foliage_module = modules.foliage.get();
    const WGPUShaderModule world_module = modules.world.get();
    return {{
        {{VertexKind::terrain}, "terrain", terrain_module, "vs_terrain", "fs_terrain", false, kFacingAway},
        {{VertexKind::terrain}, "terrain shadow", terrain_module, "vs_terrain_shadow", nullptr, false},
        {{VertexKind::foliage, instances}, "foliage", foliage_module, "vs_foliage", "fs_foliage", false},
        {{VertexKind::foliage, instances}, "foliage shadow", foliage_module, "vs_foliage_shadow", nullptr, false},
        {{small_mesh, instances}, "grass and litter", foliage_module, "vs_small", "fs_small", false},
        {{far_forest}, "far forest", foliage_module, "vs_far", "fs_far", false},
        {{parts}, "parts", world_module, "vs_part", "fs_part", false},
        {{parts}, "cover through the window", world_module, "vs_part", "fs_part_window", false},
        {{parts}, "parts shadow", world_module, "vs_part_shadow", nullptr, false},
        {{water}, "water", world_module, "vs_water", "fs_water", true},
        {{colour}, "ground arc", world_module, "vs_ground_arc", "fs_ground_arc", true},
        {{colour}, "solids", world_module, "vs_solid", "fs_solid", false},
        {{overview}, "overview", world_module, "vs_overview", "fs_overview", false},
        {{overview}, "globe", world_module, "vs_globe", "fs_globe", false},
        {{VertexKind::foliage, instances}, "foliage through the window", foliage_module, "vs_foliage", "fs_foliage_window", false},
    }};
}

// The terrain's description with culling off, so it also draws the faces turned away from the
// camera; copying entry 0 keeps shaders and buffers the same as the terrain's.
PipelineDescription terrain_both_sides_description(const ShaderModules& modules) {
    PipelineDescription d = world_pipeline_descriptions(modules)[0];
    d.label = "terrain, both sides";
    d.cull = WGPUCullMode_None;
    return d;
}

// Fills the whole record or returns the first error, in which case the pipelines made so far are
// dropped with the local record.
Result<WorldPipelines> create_world_pipelines(Device& device, const BindGroupLayouts& groups,
                                              const PipelineLayouts& layouts, const ShaderModules& modules,
                                              WGPUTextureFormat output_format) {
    // Held in the record's order, made in the order of the descriptions.
    constexpr std::array<RenderPipeline WorldPipelines::*, kWorldPipelineCount> slots{
        &WorldPipelines::terrain,   &WorldPipelines::terrain_shadow, &WorldPipelines::foliage,
        &WorldPipelines::foliage_shadow, &WorldPipelines::grass_and_litter, &WorldPipelines::far_forest,
        &WorldPipelines::parts,     &WorldPipelines::cover_through_window, &WorldPipelines::parts_shadow,
        &WorldPipelines::water,     &WorldPipelines::ground_arc,     &WorldPipelines::solids,
        &WorldPipelines::overview,  &WorldPipelines::globe,          &WorldPipelines::foliage_through_window,
    };
    const auto descriptions = world_pipeline_descriptions(modules);
    WorldPipelines pipelines;
    // Slot i and description i have to mean the same pipeline, for instance 7 the cover through
    // the window and 8 the parts' shadow. All slots have one type, so a swapped pair would still
    // compile.
    for (std::size_t i = 0; i < kWorldPipelineCount; ++i) {
        auto pipeline = create_pipeline(device, layouts, descriptions[i]);
        if (!pipeline) return std::unexpected(pipeline.error());
        pipelines.*slots[i] = std::move(*pipeline);
    }
    constexpr std::array<std::pair<RenderPipeline WorldPipelines::*, CharacterKind>, 3> characters{{
        {&WorldPipelines::character, CharacterKind::character},
        {&WorldPipelines::character_shadow, CharacterKind::shadow},
        {&WorldPipelines::character_outline, CharacterKind::outline},
    }};
    for (const auto& [slot, kind] : characters) {
        auto pipeline = character_pipelines(device, groups, modules.character.get(), kind, kSceneColourFormat, kSceneSamples);
        if (!pipeline) return std::unexpected(pipeline.error());
        pipelines.*slot = std::move(*pipeline);
    }
    // Together these three shade each masked pixel once: a stored 0 passes only the sky's test,
    // 0.5 only the edges', 1 only the ground's. The edges' pipeline sits in the plain `post` slot,
    // and no `whole` one is made here.
    constexpr std::array<std::pair<RenderPipeline WorldPipelines::*, PostPixels>, 3> posts{{
        {&WorldPipelines::post_sky, PostPixels::sky},
        {&WorldPipelines::post, PostPixels::edges},
        {&WorldPipelines::post_ground, PostPixels::ground},
    }};
    for (const auto& [slot, pixels] : posts) {
        auto post = create_post_pipeline(device, layouts, modules.post.get(), output_format, pixels);
        if (!post) return std::unexpected(post.error());
        pipelines.*slot = std::move(*post);
    }
    auto mask = create_post_mask_pipeline(device, layouts, modules.post.get());
    if (!mask) return std::unexpected(mask.error());
    pipelines.post_mask = std::move(*mask);
    // The terrain's pipelines that cull other faces than their descriptions'.
    PipelineDescription far_side = descriptions[1];
    far_side.label = "terrain shadow, far side";
    // Dropping the faces turned toward the light leaves those turned away to write the map.
    far_side.cull = kLightFacing;
    const std::array<std::pair<RenderPipeline WorldPipelines::*, PipelineDescription>, 2> culled{{
        {&WorldPipelines::terrain_shadow_far_side, far_side},
        {&WorldPipelines::terrain_both_sides, terrain_both_sides_description(modules)},
    }};
    for (const auto& [slot, description] : culled) {
        auto pipeline = create_pipeline(device, layouts, description);
        if (!pipeline) return std::unexpected(pipeline.error());
        pipelines.*slot = std::move(*pipeline);
    }
    auto blend = create_palette_blend_pipeline(device, layouts, modules.world.get());
    if (!blend) return std::unexpected(blend.error());
    pipelines.palette_blend = std::move(*blend);
    auto clear = create_cascade_clear_pipeline(device, modules.world.get());
    if (!clear) return std::unexpected(clear.error());
    pipelines.cascade_clear = std::move(*clear);
    return pipelines;
}

}  // namespace qm_render::gpu
