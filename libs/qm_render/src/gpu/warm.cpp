/*
 * Records one render pass per pipeline into a single command encoder, each pass clearing fresh 4 x
 * 4 attachments and issuing one draw of three vertices or indices. One submission then carries all
 * the passes, followed by a wait for the device to go idle. The attachment views gather in a
 * vector that outlives the submission, while the attachment descriptions live only for one turn of
 * the loop. A failure while recording returns at once, before anything has been submitted.
 */
#include "gpu/warm.hpp"

#include "gpu/target.hpp"

namespace qm_render::gpu {
namespace {

constexpr std::uint32_t kWarmSize = 4;

// Makes a render-only texture and hands back just a view of it; a failure of either step comes
// back as the error.
Result<TextureView> warm_attachment(Device& device, WGPUTextureFormat format, std::uint32_t samples) {
    TextureSpec desc;
    desc.label = "pipeline warm-up target";
    desc.width = desc.height = kWarmSize;
    desc.samples = samples;
    desc.format = format;
    desc.usage = WGPUTextureUsage_RenderAttachment;
    auto texture = device.create_texture(desc);
    if (!texture) return std::unexpected(texture.error());
    // The view keeps the texture alive for the pass.
    return device.create_view(*texture);
}

}  // namespace

Result<void> warm_pipelines(Device& device, std::span<const PipelineWarmup> pipelines) {
    auto encoder = device.create_encoder("pipeline warm-up");
    if (!encoder) return std::unexpected(encoder.error());
    const Api& api = device.api();
    std::vector<TextureView> views;  // alive until the commands are submitted
    for (const PipelineWarmup& warmup : pipelines) {
        std::vector<WGPURenderPassColorAttachment> colors;
        for (WGPUTextureFormat format : warmup.colors) {
            auto view = warm_attachment(device, format, warmup.samples);
            if (!view) return std::unexpected(view.error());
            // The raw handle is taken before the view moves into `views`, which owns it from then
            // on.
            colors.push_back(color_attachment(view->get(), {0, 0, 0, 0}));
            views.push_back(std::move(*view));
        }
        // Zeroed stencil operations stay Undefined, as a format without stencil requires.
        WGPURenderPassDepthStencilAttachment depth{};
        if (warmup.depth) {
            auto view = warm_attachment(device, *warmup.depth, warmup.samples);
            if (!view) return std::unexpected(view.error());
            depth.view = view->get();
            depth.depthLoadOp = WGPULoadOp_Clear;
            depth.depthStoreOp = WGPUStoreOp_Discard;
            depth.depthClearValue = 1.0f;
            views.push_back(std::move(*view));
        }
        WGPURenderPassDescriptor descriptor{};
        descriptor.label = view("pipeline warm-up");
        descriptor.colorAttachmentCount = colors.size();
        descriptor.colorAttachments = colors.data();
        descriptor.depthStencilAttachment = warmup.depth ? &depth : nullptr;
        auto pass = begin_pass(device, *encoder, descriptor);
        if (!pass) return std::unexpected(pass.error());
        api.wgpuRenderPassEncoderSetPipeline(pass->get(), warmup.pipeline->get());
        for (std::size_t i = 0; i < warmup.groups.size(); ++i) {
            api.wgpuRenderPassEncoderSetBindGroup(pass->get(), static_cast<std::uint32_t>(i), warmup.groups[i], 0, nullptr);
        }
        for (std::size_t i = 0; i < warmup.vertex_buffers.size(); ++i) {
            api.wgpuRenderPassEncoderSetVertexBuffer(pass->get(), static_cast<std::uint32_t>(i), warmup.vertex_buffers[i],
                                                     0, WGPU_WHOLE_SIZE);
        }
        // A null index buffer selects the unindexed draw, and `index_format` is then not read.
        if (warmup.index_buffer != nullptr) {
            api.wgpuRenderPassEncoderSetIndexBuffer(pass->get(), warmup.index_buffer, warmup.index_format, 0,
                                                    WGPU_WHOLE_SIZE);
            api.wgpuRenderPassEncoderDrawIndexed(pass->get(), 3, 1, 0, 0, 0);
        } else {
            api.wgpuRenderPassEncoderDraw(pass->get(), 3, 1, 0, 0);
        }
        end_pass(device, *pass);
    }
    // An empty span still gets here and submits an encoder with no passes.
    if (auto submitted = device.submit(*encoder); !submitted) return submitted;
    return device.wait_idle(kGpuWaitLimit);
}

}  // namespace qm_render::gpu
