// The picture sheet's writes and the local tile viewer: the exported tile's
// upload and the pass that draws it under the front screen.
#include "front/local_tile.hpp"

#include <algorithm>
#include <array>

#include "front/renderer.hpp"
#include "front/stored.hpp"
#include "gpu/binding.hpp"
#include "gpu/target.hpp"

namespace qm_render::front::gpu {
namespace {

// Four 32-bit floats, the same size as the turn array that record_local_tile_pass writes; the two
// must change together.
constexpr std::uint64_t kTransformBytes = 16;
// The viewer's own ground, drawn where the tile is not.
constexpr WGPUColor kTileGround{0.025, 0.047, 0.064, 1.0};

// The layout structs below are locals that the pipeline descriptor points at, so they must live
// until make_pipeline returns. No pipeline layout is given, so the library derives one from the
// shader, and upload_local_mesh has to ask the pipeline for it.
Result<wgpu::RenderPipeline> tile_pipeline(wgpu::Device& device, const wgpu::ShaderModule& shader,
                                           WGPUTextureFormat format) {
    // Three vectors of three floats at bytes 0, 12 and 24, which fill a 36-byte vertex without
    // gaps. Offsets and locations must follow both the mesh's byte order and the shader's inputs.
    const std::array<WGPUVertexAttribute, 3> attributes{{
        {nullptr, WGPUVertexFormat_Float32x3, 0, 0},
        {nullptr, WGPUVertexFormat_Float32x3, 12, 1},
        {nullptr, WGPUVertexFormat_Float32x3, 24, 2},
    }};
    WGPUVertexBufferLayout vertex_layout{};
    vertex_layout.stepMode = WGPUVertexStepMode_Vertex;
    vertex_layout.arrayStride = kMeshVertexBytes;
    vertex_layout.attributeCount = attributes.size();
    vertex_layout.attributes = attributes.data();

    // The format must match the tile_depth target the pass attaches. With Less against a depth
    // cleared to 1.0, the nearest surface wins whatever the triangles' order.
    WGPUDepthStencilState depth{};
    depth.format = WGPUTextureFormat_Depth32Float;
    depth.depthWriteEnabled = WGPUOptionalBool_True;
    depth.depthCompare = WGPUCompareFunction_Less;
    // Stencil always passes; operation 0 is the library's default, keep.
    depth.stencilFront = {WGPUCompareFunction_Always, 0, 0, 0};
    depth.stencilBack = depth.stencilFront;
    depth.stencilReadMask = 0;
    depth.stencilWriteMask = 0;

    return make_pipeline(device, shader,
                         {.label = "Local exported tile", .vertex_entry = "vertex", .fragment_entry = "fragment",
                          .vertices = &vertex_layout, .format = format, .blend = false, .depth = &depth});
}

}  // namespace

// The division drops a trailing part of a vertex: 72 bytes count as 2 vertices, and so do 80. The
// second check keeps the cast from wrapping, since 2^32 vertices would otherwise come out as 0.
Result<std::uint32_t> local_mesh_vertex_count(std::uint64_t bytes, std::uint64_t max_buffer_size) {
    if (bytes > max_buffer_size) return std::unexpected("local mesh exceeds device buffer size");
    if (bytes >= kMeshVertexBytes * (std::uint64_t{1} << 32)) return std::unexpected("local mesh has too many vertices");
    return static_cast<std::uint32_t>(bytes / kMeshVertexBytes);
}

// On the 2048 sheet a picture 48 wide at x = 2000 just fits and one 49 wide does not. The byte
// product is reached only once both sides are within the sheet, so it stays at or below 16 MiB.
bool picture_fits(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height, std::uint64_t byte_count) {
    return width > 0 && height > 0 && std::uint64_t{x} + width <= kPictureSheetSize &&
           std::uint64_t{y} + height <= kPictureSheetSize && byte_count == std::uint64_t{width} * height * 4;
}

Result<void> FrontRenderer::upload_picture(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                           std::span<const std::uint8_t> rgba) {
    if (!picture_fits(x, y, width, height, rgba.size())) {
        return std::unexpected("a picture must lie on the sheet, four bytes to a texel");
    }
    // Queued: the texels land with the next submission, the next drawn frame.
    write_texture(*state_->device, state_->picture_sheet, x, y, width, height, rgba.data(), 4 * width);
    return {};
}

// Each GPU object is built into a local first, and the state's tile is replaced only when all of
// them exist. A failure before that point leaves the earlier tile in place and still drawable.
Result<void> FrontRenderer::upload_local_mesh(const qm_render::Mesh& mesh) {
    State& s = *state_;
    wgpu::Device& device = *s.device;
    // Sized before the bytes are made, so a refused mesh costs nothing.
    const std::uint64_t length = std::uint64_t{mesh.vertices.size()} * kMeshVertexBytes;
    auto vertex_count = local_mesh_vertex_count(length, device.limits().maxBufferSize);
    if (!vertex_count) return std::unexpected(vertex_count.error());
    const std::vector<std::uint8_t> bytes = mesh.vertex_bytes();

    // A buffer is never empty; a mesh without vertices simply draws nothing.
    auto vertices = device.create_buffer("Local exported tile", WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst,
                                         std::max<std::uint64_t>(length, 4));
    if (!vertices) return std::unexpected(vertices.error().text);
    // An empty mesh has no bytes to send; its 4-byte buffer exists only so that the pass has
    // something to bind.
    if (!bytes.empty()) device.write_buffer(*vertices, 0, bytes.data(), bytes.size());
    auto transform = device.create_buffer("Local tile transform", WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst,
                                          kTransformBytes);
    if (!transform) return std::unexpected(transform.error().text);
    auto shader = device.create_shader("Existing M1 exported tile shader", stored::tile_viewer_shader());
    if (!shader) return std::unexpected(shader.error().text);
    auto pipeline = tile_pipeline(device, *shader, s.config.format);
    if (!pipeline) return std::unexpected(pipeline.error());

    // The call hands over a reference to the derived layout, which the wrapper then owns. A group
    // made from a derived layout fits only the pipeline it came from, so pipeline and group are
    // made and replaced together.
    const WGPUBindGroupLayout layout_raw = device.api().wgpuRenderPipelineGetBindGroupLayout(pipeline->get(), 0);
    const wgpu::BindGroupLayout layout(device.context(), layout_raw, "Local tile frame layout");
    const WGPUBindGroupEntry entry = wgpu::buffer_binding(0, transform->get());
    WGPUBindGroupDescriptor group{};
    group.label = wgpu::view("Local tile frame");
    group.layout = layout.get();
    group.entryCount = 1;
    group.entries = &entry;
    auto bind_group = device.create_bind_group(group);
    if (!bind_group) return std::unexpected(bind_group.error().text);

    s.local_mesh = LocalTileMesh{std::move(*vertices), std::move(*transform), std::move(*pipeline),
                                 std::move(*bind_group), *vertex_count};
    // The vertex data is on the GPU when the call returns; a failed wait keeps
    // the new mesh installed.
    if (auto done = device.wait_idle(wgpu::kGpuWaitLimit); !done) return std::unexpected(done.error().text);
    return {};
}

// A mesh must have been uploaded, as the optional is read without a test, and the frame's height
// must not be zero because the aspect divides by it.
Result<void> record_local_tile_pass(FrontRenderer::State& s, const FrontFrame& copy, WGPUTextureView target,
                                    wgpu::CommandEncoder& encoder) {
    wgpu::Device& device = *s.device;
    const LocalTileMesh& tile = *s.local_mesh;
    // At a backdrop clock of 10 in a 1280 x 720 frame this gives an angle of 1.8 and an aspect of
    // about 1.78.
    const std::array<float, 4> turn{s.backdrop_clock * 0.12f + 0.6f, copy.width / copy.height, 0, 0};
    device.write_buffer(tile.transform, 0, turn.data(), sizeof turn);

    const WGPURenderPassColorAttachment colour = wgpu::color_attachment(target, kTileGround);
    WGPURenderPassDepthStencilAttachment depth{};
    // Colour and depth attachments must have the same size, which is why resize and show_front
    // remake this target whenever the frame's size changes.
    depth.view = s.tile_depth.view.get();
    depth.depthLoadOp = WGPULoadOp_Clear;
    depth.depthStoreOp = WGPUStoreOp_Store;
    depth.depthClearValue = 1.0f;
    // Depth32Float has no stencil part, so both stencil operations must stay undefined or the pass
    // is rejected.
    depth.stencilLoadOp = WGPULoadOp_Undefined;
    depth.stencilStoreOp = WGPUStoreOp_Undefined;
    WGPURenderPassDescriptor descriptor{};
    descriptor.label = wgpu::view("M1 local exported tile");
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &colour;
    descriptor.depthStencilAttachment = &depth;
    auto pass = wgpu::begin_pass(device, encoder, descriptor);
    if (!pass) return std::unexpected(pass.error().text);
    const auto& api = device.api();
    api.wgpuRenderPassEncoderSetPipeline(pass->get(), tile.pipeline.get());
    api.wgpuRenderPassEncoderSetBindGroup(pass->get(), 0, tile.bind_group.get(), 0, nullptr);
    api.wgpuRenderPassEncoderSetVertexBuffer(pass->get(), 0, tile.vertices.get(), 0, WGPU_WHOLE_SIZE);
    // With a count of 0 nothing is drawn, but the pass still clears the target to the viewer's
    // ground.
    api.wgpuRenderPassEncoderDraw(pass->get(), tile.vertex_count, 1, 0, 0);
    wgpu::end_pass(device, *pass);
    return {};
}

}  // namespace qm_render::front::gpu
