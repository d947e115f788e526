// The local tile viewer's model (an exported tile turning over the front
// backdrop) and the picture sheet's writes.
#pragma once

#include <cstdint>

#include "gpu/device.hpp"
#include "qm_render/front/gpu.hpp"

namespace qm_render::front::gpu {

namespace wgpu = qm_render::gpu;

struct LocalTileMesh {
    wgpu::Buffer vertices;   // "Local exported tile": 36 bytes a vertex
    wgpu::Buffer transform;  // "Local tile transform": angle, aspect, 0, 0
    wgpu::RenderPipeline pipeline;
    wgpu::BindGroup bind_group;
    std::uint32_t vertex_count = 0;
};

// The vertex count of a mesh of `bytes` vertex bytes, or the refusal: more
// than the device's largest buffer, or more vertices than 32 bits count.
Result<std::uint32_t> local_mesh_vertex_count(std::uint64_t bytes, std::uint64_t max_buffer_size);

// A `width` x `height` picture at (x, y) lies on the 2048 x 2048 sheet and
// `byte_count` holds exactly its texels, four bytes each. Sums and products
// are taken in 64 bits, so no placement wraps round onto the sheet.
bool picture_fits(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height, std::uint64_t byte_count);

// Records the tile pass on `encoder` (the target cleared to the viewer's
// ground, the tile drawn over it with depth), after writing the turn for the
// frame's backdrop clock.
Result<void> record_local_tile_pass(FrontRenderer::State& state, const FrontFrame& copy, WGPUTextureView target,
                                    wgpu::CommandEncoder& encoder);

}  // namespace qm_render::front::gpu
