/*
 * Creates off-screen colour targets and opens and closes render passes. A caller puts the target's
 * view into color_attachment, the attachment into a pass descriptor, and draws between begin_pass
 * and end_pass.
 */
#include "gpu/target.hpp"

#include <utility>

namespace qm_render::gpu {

Result<OffscreenTarget> create_offscreen_target(Device& device, std::string label, std::uint32_t width,
                                                std::uint32_t height, WGPUTextureFormat format) {
    TextureSpec desc;
    desc.label = std::move(label);
    desc.width = width;
    desc.height = height;
    desc.format = format;
    // The copy-source usage is what lets read_rgba copy the texture into memory afterwards.
    desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    auto texture = device.create_texture(desc);
    if (!texture) return std::unexpected(texture.error());
    auto view = device.create_view(*texture);
    if (!view) return std::unexpected(view.error());
    return OffscreenTarget{std::move(*texture), std::move(*view)};
}

WGPURenderPassColorAttachment color_attachment(WGPUTextureView view, WGPUColor clear, WGPUTextureView resolve) {
    WGPURenderPassColorAttachment attachment{};
    attachment.view = view;
    // The zeroed struct would mean slice 0, which WebGPU accepts just for 3D views; a 2D view
    // needs the undefined value.
    attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
    attachment.resolveTarget = resolve;
    attachment.loadOp = WGPULoadOp_Clear;
    // A multisampled attachment that is resolved need not be kept.
    attachment.storeOp = resolve != nullptr ? WGPUStoreOp_Discard : WGPUStoreOp_Store;
    attachment.clearValue = clear;
    return attachment;
}

Result<RenderPass> begin_pass(Device& device, CommandEncoder& encoder, const WGPURenderPassDescriptor& descriptor) {
    std::string label(text(descriptor.label));
    WGPURenderPassEncoder raw = nullptr;
    auto begun = device.checked("render pass \"" + label + "\"",
                                [&] { raw = device.api().wgpuCommandEncoderBeginRenderPass(encoder.get(), &descriptor); });
    // The handle is wrapped before the error is looked at, so one that came back along with an
    // error is still released.
    RenderPass pass(device.context(), raw, std::move(label));
    if (!begun) return std::unexpected(begun.error());
    return pass;
}

void end_pass(Device& device, RenderPass& pass) {
    // The pass must end before its handle goes, and before the encoder can be finished.
    device.api().wgpuRenderPassEncoderEnd(pass.get());
    pass.reset();
}

}  // namespace qm_render::gpu
