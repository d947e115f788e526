/*
 * Builds the set of textures, views and bind groups that the world view and the post pass draw
 * into and read. The tier and output size first become a shadow map size and an internal size,
 * which then fix the texture sizes, the layer count and the memory figure. Textures and views come
 * before the bind groups, because the bind group entries take raw handles out of the views. The
 * first failing device call returns its error and the half-filled SceneTargets is dropped, so a
 * caller gets a complete set or none.
 */
#include "gpu/scene_targets.hpp"

#include <algorithm>
#include <array>

#include "gpu/binding.hpp"
#include "gpu/pipelines.hpp"

namespace qm_render::gpu {
namespace {

constexpr std::uint32_t kTvHeight = 1080;

// Hands the texture back as the result and its default view through `view`, which is written only
// once both exist.
Result<Texture> make_texture(Device& device, TextureSpec description, TextureView& view) {
    auto texture = device.create_texture(description);
    if (!texture) return std::unexpected(texture.error());
    auto made = device.create_view(*texture);
    if (!made) return std::unexpected(made.error());
    view = std::move(*made);
    return texture;
}

// Describes a view of mip level 0 over `count` depth layers from `first`. It serves both a single
// cascade to draw into and the whole array to sample, which differ in dimension and layer range.
WGPUTextureViewDescriptor layer_view(const char* label, WGPUTextureViewDimension dimension, std::uint32_t first,
                                     std::uint32_t count) {
    WGPUTextureViewDescriptor descriptor{};
    descriptor.label = view(label);
    descriptor.format = kDepthFormat;
    descriptor.dimension = dimension;
    descriptor.baseMipLevel = 0;
    descriptor.mipLevelCount = 1;
    descriptor.baseArrayLayer = first;
    descriptor.arrayLayerCount = count;
    descriptor.aspect = WGPUTextureAspect_All;
    return descriptor;
}

}  // namespace

ShadowTier shadow_tier(bool desktop) { return desktop ? ShadowTier{2048, 3} : ShadowTier{1024, 2}; }

InternalSize internal_size(bool desktop, std::uint32_t width, std::uint32_t height) {
    // A height of 0 also leaves here, so the division below never has a zero divisor.
    if (desktop || height <= kTvHeight) return {width, height};
    // The product is taken in 64 bits because width * 1080 can pass 32 bits. On the TV tier 3840 x
    // 2160 gives 3840 * 1080 / 2160 = 1920, so 1920 x 1080; a very narrow output that rounds down
    // to 0 is raised to 1 below.
    const std::uint64_t scaled = std::uint64_t{width} * kTvHeight / height;
    return {static_cast<std::uint32_t>(std::max<std::uint64_t>(1, scaled)), kTvHeight};
}

// Works from the sizes alone, without asking the device. The factors are literals, so a change of
// sample count or format has to be carried over here by hand. Desktop at 1920 x 1080: 3 * 2048 *
// 2048 * 4 = 50331648 for shadows, 2073600 * 36 = 74649600 for the scene and 2073600 * 4 = 8294400
// for the mask, 133275648 bytes together.
std::uint64_t target_memory(bool desktop, std::uint32_t width, std::uint32_t height) {
    const ShadowTier tier = shadow_tier(desktop);
    const InternalSize size = internal_size(desktop, width, height);
    return std::uint64_t{tier.cascades} * tier.map_size * tier.map_size * 4 +
           std::uint64_t{size.width} * size.height * 36 + std::uint64_t{width} * height * 4;
}

Result<SceneTargets> create_scene_targets(Device& device, const BindGroupLayouts& layouts, bool desktop,
                                          std::uint32_t width, std::uint32_t height, const Buffer& post,
                                          const Buffer& lights, const Buffer& light_grid, const Sampler& shadow) {
    SceneTargets targets;
    targets.internal = internal_size(desktop, width, height);
    const ShadowTier tier = shadow_tier(desktop);
    const std::uint32_t w = targets.internal.width;
    const std::uint32_t h = targets.internal.height;
    // For targets that one pass draws and a later one reads through a bind group. The multisampled
    // colour goes without the binding usage, since the post group reads the resolved colour
    // instead.
    constexpr WGPUFlags kBoundTarget = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment;

    auto colour = make_texture(device, {.label = "scene colour", .width = w, .height = h,
                                        .format = kSceneColourFormat, .usage = kBoundTarget},
                               targets.colour_view);
    if (!colour) return std::unexpected(colour.error());
    targets.colour = std::move(*colour);
    auto samples = make_texture(device, {.label = "scene samples", .width = w, .height = h, .samples = kSceneSamples,
                                         .format = kSceneColourFormat, .usage = WGPUTextureUsage_RenderAttachment},
                                targets.samples_view);
    if (!samples) return std::unexpected(samples.error());
    targets.samples = std::move(*samples);
    // Unlike the colour, the depth is bound with its samples unresolved, so the post layout and
    // shader must take a multisampled depth texture at binding 2.
    auto depth = make_texture(device, {.label = "scene depth", .width = w, .height = h, .samples = kSceneSamples,
                                       .format = kDepthFormat, .usage = kBoundTarget},
                              targets.depth_view);
    if (!depth) return std::unexpected(depth.error());
    targets.depth = std::move(*depth);

    // Sized by the output and not by w and h: on the TV tier at 3840 x 2160 the scene is 1920 x
    // 1080 while the mask stays 3840 x 2160.
    auto mask = make_texture(device, {.label = "post mask", .width = std::max<std::uint32_t>(width, 1),
                                      .height = std::max<std::uint32_t>(height, 1), .format = kDepthFormat,
                                      .usage = WGPUTextureUsage_RenderAttachment},
                             targets.post_mask_view);
    if (!mask) return std::unexpected(mask.error());
    targets.post_mask = std::move(*mask);

    // Does not go through make_texture, as the array needs a view per layer and one over the whole
    // range in place of a single default view.
    auto cascades = device.create_texture({.label = "shadow cascades", .width = tier.map_size, .height = tier.map_size,
                                           .layers = tier.cascades, .format = kDepthFormat, .usage = kBoundTarget,
                                           .binding_view = WGPUTextureViewDimension_2DArray});
    if (!cascades) return std::unexpected(cascades.error());
    targets.shadow = std::move(*cascades);
    // A render attachment may cover just one array layer, so each cascade gets its own 2D view.
    // Pushing in layer order keeps index c equal to layer c.
    for (std::uint32_t c = 0; c < tier.cascades; ++c) {
        const auto descriptor = layer_view("shadow cascade", WGPUTextureViewDimension_2D, c, 1);
        auto layer = device.create_view(targets.shadow, &descriptor);
        if (!layer) return std::unexpected(layer.error());
        targets.cascade_views.push_back(std::move(*layer));
    }
    const auto array_descriptor = layer_view("shadow cascades", WGPUTextureViewDimension_2DArray, 0, tier.cascades);
    auto array = device.create_view(targets.shadow, &array_descriptor);
    if (!array) return std::unexpected(array.error());
    targets.shadow_array_view = std::move(*array);
    targets.cascade_count = tier.cascades;
    // WebGPU textures start out as zeros, not as the far depth 1, so the whole map has to count as
    // holding something other than the clear value until a pass has cleared it.
    targets.cascades_held.assign(tier.cascades, TexelRect{0, 0, tier.map_size, tier.map_size});

    // The binding numbers must agree with layouts.main_pass. The entries are reused for the second
    // group below, so both see the same resources.
    const std::array main_entries{view_binding(1, targets.shadow_array_view.get()), sampler_binding(2, shadow.get()),
                                  buffer_binding(3, lights.get()), buffer_binding(4, light_grid.get())};
    auto main_group = make_bind_group(device, "main pass", layouts.main_pass.get(), main_entries);
    if (!main_group) return std::unexpected(main_group.error());
    targets.main_pass = std::move(*main_group);
    auto again = make_bind_group(device, "main pass again", layouts.main_pass.get(), main_entries);
    if (!again) return std::unexpected(again.error());
    targets.main_pass_again = std::move(*again);

    const std::array post_entries{buffer_binding(0, post.get()), view_binding(1, targets.colour_view.get()),
                                  view_binding(2, targets.depth_view.get()), buffer_binding(3, lights.get()),
                                  buffer_binding(4, light_grid.get())};
    auto post_group = make_bind_group(device, "post", layouts.post.get(), post_entries);
    if (!post_group) return std::unexpected(post_group.error());
    targets.post = std::move(*post_group);
    // The loop follows the array's size in SceneTargets, and post_entries is shared, so a binding
    // added there reaches these groups as well as targets.post.
    for (BindGroup& group : targets.post_by_kind) {
        auto made = make_bind_group(device, "post", layouts.post.get(), post_entries);
        if (!made) return std::unexpected(made.error());
        group = std::move(*made);
    }

    targets.memory_bytes = target_memory(desktop, width, height);
    return targets;
}

}  // namespace qm_render::gpu
