// Bind group layout entries in the forms compatibility mode accepts.
//
// Compatibility mode (the only one this machine's GL backend offers) reads
// depth textures in two ways only: through a comparison sampler
// (`texture_depth_2d` / `texture_depth_2d_array` with `sampler_comparison`),
// or, multisampled, as `texture_multisampled_2d<f32>` through an
// unfilterable-float entry. `textureLoad` on a depth texture type is refused,
// and comparison samplers serve depth textures only.
#pragma once

#include <cstdint>

#include "gpu/webgpu.h"

namespace qm_render::gpu {

inline WGPUBindGroupLayoutEntry buffer_entry(std::uint32_t binding, WGPUFlags visibility, WGPUBufferBindingType type,
                                             bool dynamic_offset = false) {
    WGPUBindGroupLayoutEntry entry{};
    entry.binding = binding;
    entry.visibility = visibility;
    entry.buffer.type = type;
    entry.buffer.hasDynamicOffset = dynamic_offset ? 1 : 0;
    return entry;
}

inline WGPUBindGroupLayoutEntry texture_entry(std::uint32_t binding, WGPUFlags visibility,
                                              WGPUTextureSampleType sample_type,
                                              WGPUTextureViewDimension dimension = WGPUTextureViewDimension_2D) {
    WGPUBindGroupLayoutEntry entry{};
    entry.binding = binding;
    entry.visibility = visibility;
    entry.texture.sampleType = sample_type;
    entry.texture.viewDimension = dimension;
    return entry;
}

// A multisampled depth texture read sample by sample with textureLoad.
inline WGPUBindGroupLayoutEntry multisampled_depth_entry(std::uint32_t binding, WGPUFlags visibility) {
    WGPUBindGroupLayoutEntry entry = texture_entry(binding, visibility, WGPUTextureSampleType_UnfilterableFloat);
    entry.texture.multisampled = 1;
    return entry;
}

inline WGPUBindGroupLayoutEntry sampler_entry(std::uint32_t binding, WGPUFlags visibility, WGPUSamplerBindingType type) {
    WGPUBindGroupLayoutEntry entry{};
    entry.binding = binding;
    entry.visibility = visibility;
    entry.sampler.type = type;
    return entry;
}

inline WGPUBindGroupEntry view_binding(std::uint32_t binding, WGPUTextureView view) {
    WGPUBindGroupEntry entry{};
    entry.binding = binding;
    entry.textureView = view;
    return entry;
}

inline WGPUBindGroupEntry sampler_binding(std::uint32_t binding, WGPUSampler sampler) {
    WGPUBindGroupEntry entry{};
    entry.binding = binding;
    entry.sampler = sampler;
    return entry;
}

inline WGPUBindGroupEntry buffer_binding(std::uint32_t binding, WGPUBuffer buffer, std::uint64_t offset = 0,
                                         std::uint64_t size = WGPU_WHOLE_SIZE) {
    WGPUBindGroupEntry entry{};
    entry.binding = binding;
    entry.buffer = buffer;
    entry.offset = offset;
    entry.size = size;
    return entry;
}

}  // namespace qm_render::gpu
