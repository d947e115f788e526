// Pipeline warming. Mesa's llvmpipe compiles a pipeline's shaders for real on
// the pipeline's first draw (about 140 ms each here), not when the pipeline is
// made; a renderer that left it there would stall its first visible frames.
// Warming draws every pipeline once into small throw-away targets at load time
// and waits for the GPU, so the compiling happens then.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gpu/device.hpp"

namespace qm_render::gpu {

// What one pipeline needs for a draw: the attachment formats and sample count
// it was made for, and what it reads (bind group i at index i, vertex buffer
// slot i at index i). The draw is of three vertices (or indices), so the
// buffers must hold at least that many.
struct PipelineWarmup {
    const RenderPipeline* pipeline = nullptr;
    std::vector<WGPUTextureFormat> colors{};
    std::optional<WGPUTextureFormat> depth{};
    std::uint32_t samples = 1;
    std::vector<WGPUBindGroup> groups{};
    std::vector<WGPUBuffer> vertex_buffers{};
    WGPUBuffer index_buffer = nullptr;
    WGPUIndexFormat index_format = WGPUIndexFormat_Uint16;
};

// Draws each pipeline once into 4 x 4 targets of its formats, submits, and
// waits until the GPU has finished (at most kGpuWaitLimit).
Result<void> warm_pipelines(Device& device, std::span<const PipelineWarmup> pipelines);

}  // namespace qm_render::gpu
