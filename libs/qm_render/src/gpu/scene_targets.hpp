// The surface-sized targets of the world view and the shadow-cascade array,
// with the two bind groups that read them. Replaced as a whole when the
// output size or the render tier changes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "gpu/device.hpp"
#include "gpu/layouts.hpp"

namespace qm_render::gpu {

// What the render tier fixes of the shadows: the map side and cascade count.
struct ShadowTier {
    std::uint32_t map_size = 2048;
    std::uint32_t cascades = 3;
};
ShadowTier shadow_tier(bool desktop);

struct InternalSize {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    friend bool operator==(const InternalSize&, const InternalSize&) = default;
};
// The TV tier draws the world at most 1080 rows high, keeping the aspect.
InternalSize internal_size(bool desktop, std::uint32_t width, std::uint32_t height);

// Bytes of the targets: the cascades, per internal pixel the resolved
// colour (4), the four colour samples (16) and the four depth samples (16),
// and per output pixel the post pass's mask (4).
std::uint64_t target_memory(bool desktop, std::uint32_t width, std::uint32_t height);

// A rectangle of a shadow cascade's texels, x to the right and y down.
struct TexelRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const TexelRect&, const TexelRect&) = default;
};

struct SceneTargets {
    InternalSize internal;
    Texture colour;
    TextureView colour_view;
    Texture samples;
    TextureView samples_view;
    Texture depth;
    TextureView depth_view;
    Texture shadow;
    TextureView shadow_array_view;
    std::vector<TextureView> cascade_views;  // layer c at index c
    std::uint32_t cascade_count = 0;
    // Per cascade, the texels that may hold other than the clear value (the
    // far depth, 1): what its last pass drew into; the whole map when made.
    std::vector<TexelRect> cascades_held;
    // Output-sized: which of the post pass's draws shades a pixel.
    Texture post_mask;
    TextureView post_mask_view;
    BindGroup main_pass;
    // The same bindings as main_pass: binding this group before main_pass
    // makes the device apply main_pass anew for the pipeline now bound
    // (the terrain's variants, in gpu/passes.cpp).
    BindGroup main_pass_again;
    BindGroup post;
    // The same bindings once more for each of the post pass's draws by kind
    // of pixel (PostPixels): the GL backend binds a group's textures to the
    // units of the pipeline drawing when the group is set anew, and not
    // again for a group set before with another pipeline, so each draw sets
    // a group of its own.
    std::array<BindGroup, 3> post_by_kind;
    std::uint64_t memory_bytes = 0;
};

Result<SceneTargets> create_scene_targets(Device& device, const BindGroupLayouts& layouts, bool desktop,
                                          std::uint32_t width, std::uint32_t height, const Buffer& post,
                                          const Buffer& lights, const Buffer& light_grid, const Sampler& shadow);

}  // namespace qm_render::gpu
