// The bind group layouts, pipeline layouts and vertex layouts the world
// pipelines and their WGSL share. Their bindings are the contract with the
// shader sources: a change here is a change there.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "gpu/device.hpp"

namespace qm_render::gpu {

// In creation order: "frame", "shadow cascade", "main pass", "post",
// "character bones", "character texture", "palette blend".
struct BindGroupLayouts {
    BindGroupLayout frame;
    BindGroupLayout shadow_cascade;
    BindGroupLayout main_pass;
    BindGroupLayout post;
    BindGroupLayout character_bones;
    BindGroupLayout character_texture;
    // The blend pass's: the frame uniform and the palette of every season,
    // at the frame group's bindings 0 and 1.
    BindGroupLayout palette_blend;
};

Result<BindGroupLayouts> create_bind_group_layouts(Device& device);

// "main" = [frame, main pass], "shadow" = [frame, shadow cascade], "post" = [post],
// "palette blend" = [palette blend].
struct PipelineLayouts {
    PipelineLayout main;
    PipelineLayout shadow;
    PipelineLayout post;
    PipelineLayout palette_blend;
};

Result<PipelineLayouts> create_pipeline_layouts(Device& device, const BindGroupLayouts& layouts);

// A pipeline layout of the given groups, in group order.
Result<PipelineLayout> create_pipeline_layout(Device& device, std::string label,
                                              std::span<const WGPUBindGroupLayout> groups);

// Every vertex and instance layout of the world pipelines.
enum class VertexKind : std::uint8_t {
    terrain,     // 28
    foliage,     // 32
    instances,   // 40, per instance, slot 1
    small_mesh,  // 16: grass and litter
    far_forest,  // 20
    parts,       // 36
    water,       // 28
    colour,      // 28: ground arcs and solids
    overview,    // 24: overview and globe
    character,   // 36
};

struct VertexLayout {
    std::uint64_t stride = 0;
    WGPUVertexStepMode step = WGPUVertexStepMode_Vertex;
    std::span<const WGPUVertexAttribute> attributes;

    WGPUVertexBufferLayout wgpu() const {
        return {nullptr, step, stride, attributes.size(), attributes.data()};
    }
};

const VertexLayout& vertex_layout(VertexKind kind);

// A bind group of `entries` in `layout`, labelled.
Result<BindGroup> make_bind_group(Device& device, const char* label, WGPUBindGroupLayout layout,
                                  std::span<const WGPUBindGroupEntry> entries);

// The "shadow" comparison sampler of the cascades.
Result<Sampler> create_shadow_sampler(Device& device);

}  // namespace qm_render::gpu
