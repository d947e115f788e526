// Off-screen colour targets: what captures, headless tool runs and the
// window fallback draw into before reading the pixels back.
#pragma once

#include <cstdint>
#include <string>

#include "gpu/device.hpp"

namespace qm_render::gpu {

struct OffscreenTarget {
    Texture texture;
    TextureView view;
};

// A single-sample 2D texture with render-attachment and copy-source usage
// and its default view.
Result<OffscreenTarget> create_offscreen_target(Device& device, std::string label, std::uint32_t width,
                                                std::uint32_t height, WGPUTextureFormat format);

// One colour attachment that clears to `clear` and keeps what is drawn;
// with `resolve`, the multisampled `view` is resolved into it.
WGPURenderPassColorAttachment color_attachment(WGPUTextureView view, WGPUColor clear,
                                               WGPUTextureView resolve = nullptr);

// Begins a render pass on `encoder`; `end_pass` ends and releases it.
Result<RenderPass> begin_pass(Device& device, CommandEncoder& encoder, const WGPURenderPassDescriptor& descriptor);
void end_pass(Device& device, RenderPass& pass);

}  // namespace qm_render::gpu
