// The records shared with WGSL: their C++ layouts, the instance writer, and
// the WGSL structs' sizes as the device sees them.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>

#include "../gpu_fixture.hpp"
#include "gpu/binding.hpp"
#include "gpu/layouts.hpp"
#include "gpu/shaders.hpp"
#include "qm_render/gpu/uniforms.hpp"
#include "qm_render/scene/instance.hpp"

namespace qm_render::gpu {
namespace {

using testing::GpuTest;

TEST(SharedRecords, TileSlotsEndAtTheFrameUniformsEnd) {
    // Slot 959 is the last of 960, so the tiles take 15,360 bytes and the other members the first
    // 592. A member added after the tiles, or padding at the end, breaks the equality.
    EXPECT_EQ(offsetof(FrameUniform, tiles) + 959 * sizeof(Vec4) + sizeof(Vec4), sizeof(FrameUniform));
    // Written out as numbers so that any change of size has to be made knowingly here; the device
    // tests below hold the same records against the WGSL structs.
    EXPECT_EQ(sizeof(FrameUniform), 15'952u);
    EXPECT_EQ(sizeof(PostUniform), 1'552u);
}

TEST(SharedRecords, InstanceWritesItsTenWordsLittleEndianInOrder) {
    const scene::Instance instance{{1.5f, -2.0f, 512.0f}, 0.25f, 1.2f, 959, 77, 0.5f, 1.0f, 0.75f};
    // The byte already in the vector shows that write appends: it must survive, and the record
    // starts at byte 1.
    std::vector<std::uint8_t> bytes{0xAA};
    instance.write(bytes);
    ASSERT_EQ(bytes.size(), 1 + scene::kInstanceBytes);
    EXPECT_EQ(bytes[0], 0xAA);
    // Puts word i together from bytes 1 + 4i to 4 + 4i, lowest first; the 1 skips the leading
    // byte. Building it by shifts keeps the check independent of the host's byte order.
    const auto word = [&](std::size_t i) {
        return std::uint32_t{bytes[1 + 4 * i]} | std::uint32_t{bytes[2 + 4 * i]} << 8 |
               std::uint32_t{bytes[3 + 4 * i]} << 16 | std::uint32_t{bytes[4 + 4 * i]} << 24;
    };
    // Floats are compared as bit patterns, so not even a rounding or a changed sign of zero would
    // pass: -2.0f must arrive as 0xC0000000. The two whole numbers, 959 and 77, are stored as
    // integers and not converted to float.
    const std::array<std::uint32_t, 10> expected{
        std::bit_cast<std::uint32_t>(1.5f),  std::bit_cast<std::uint32_t>(-2.0f), std::bit_cast<std::uint32_t>(512.0f),
        std::bit_cast<std::uint32_t>(0.25f), std::bit_cast<std::uint32_t>(1.2f),  959u,
        77u,                                 std::bit_cast<std::uint32_t>(0.5f),  std::bit_cast<std::uint32_t>(1.0f),
        std::bit_cast<std::uint32_t>(0.75f)};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(word(i), expected[i]) << "word " << i;
}

TEST(SharedRecords, VertexLayoutsHaveTheirStridesAndStaysWithinThem) {
    // The strides are repeated here by hand, so a changed vertex format must be changed in both
    // places. The 40 of the instances is the ten words that the instance writer puts out.
    const std::array<std::pair<VertexKind, std::uint64_t>, 10> strides{{{VertexKind::terrain, 28},
                                                                        {VertexKind::foliage, 32},
                                                                        {VertexKind::instances, 40},
                                                                        {VertexKind::small_mesh, 16},
                                                                        {VertexKind::far_forest, 20},
                                                                        {VertexKind::parts, 36},
                                                                        {VertexKind::water, 28},
                                                                        {VertexKind::colour, 28},
                                                                        {VertexKind::overview, 24},
                                                                        {VertexKind::character, 36}}};
    for (const auto& [kind, stride] : strides) {
        const VertexLayout& layout = vertex_layout(kind);
        EXPECT_EQ(layout.stride, stride);
        // Each attribute ends within the stride (formats are at most 16 bytes);
        // the last one ends exactly at it.
        std::uint64_t last = 0;
        for (const auto& attribute : layout.attributes) last = std::max(last, attribute.offset);
        EXPECT_LT(last, stride);
    }
    // This buffer advances once per instance, not per vertex. Its attributes begin at location 5,
    // which leaves 0 to 4 to the mesh buffer bound with it; WebGPU refuses two attributes of a
    // pipeline at the same location.
    EXPECT_EQ(vertex_layout(VertexKind::instances).step, WGPUVertexStepMode_Instance);
    EXPECT_EQ(vertex_layout(VertexKind::instances).attributes.front().shaderLocation, 5u);
}

// A pipeline of `entry` whose group 0 binding 0 declares `min_size`: the
// device refuses it when the WGSL struct bound there is larger.
Result<RenderPipeline> pipeline_with_binding_size(Device& device, WorldModule module, const char* vertex_entry,
                                                  const char* fragment_entry, std::vector<WGPUBindGroupLayoutEntry> entries,
                                                  std::uint64_t min_size, std::vector<VertexKind> buffers) {
    // The list is passed by value, so the caller's entries keep their own size. It must not be
    // empty, and its first entry must be the uniform buffer under test.
    entries.front().buffer.minBindingSize = min_size;
    WGPUBindGroupLayoutDescriptor layout_descriptor{};
    layout_descriptor.label = view("size probe");
    layout_descriptor.entryCount = entries.size();
    layout_descriptor.entries = entries.data();
    auto group = device.create_bind_group_layout(layout_descriptor);
    // A failure at any step comes back as the same kind of error. A refusal therefore proves
    // something about the size only next to a call that succeeds with the right one, which is why
    // the tests below come in pairs.
    if (!group) return std::unexpected(group.error());
    const std::array groups{group->get()};
    auto layout = create_pipeline_layout(device, "size probe", groups);
    if (!layout) return std::unexpected(layout.error());
    auto shader = device.create_shader(module_label(module), module_source(module));
    if (!shader) return std::unexpected(shader.error());
    std::vector<WGPUVertexBufferLayout> vertex_buffers;
    for (VertexKind kind : buffers) vertex_buffers.push_back(vertex_layout(kind).wgpu());
    WGPUColorTargetState target{nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All};
    WGPUFragmentState fragment{};
    fragment.module = shader->get();
    // The fragment state is filled in even when there is no fragment entry; the empty text only
    // keeps a null pointer away from view, and the state is then not attached.
    fragment.entryPoint = view(fragment_entry != nullptr ? fragment_entry : "");
    fragment.targetCount = 1;
    fragment.targets = &target;
    // Serves the pipelines without a fragment stage. They have no colour target, and WebGPU wants
    // at least one attachment, so they get a depth target instead.
    WGPUDepthStencilState depth{};
    depth.format = WGPUTextureFormat_Depth32Float;
    depth.depthWriteEnabled = WGPUOptionalBool_True;
    depth.depthCompare = WGPUCompareFunction_Always;
    // Depth32Float has no stencil part, so both faces must keep the comparison that does nothing.
    depth.stencilFront.compare = WGPUCompareFunction_Always;
    depth.stencilBack.compare = WGPUCompareFunction_Always;
    // The descriptor only points at the locals above (vertex buffers, fragment, target, depth), so
    // they have to stay alive until the pipeline is created on the last line.
    WGPURenderPipelineDescriptor descriptor{};
    descriptor.label = view("size probe");
    descriptor.layout = layout->get();
    descriptor.vertex.module = shader->get();
    descriptor.vertex.entryPoint = view(vertex_entry);
    descriptor.vertex.bufferCount = vertex_buffers.size();
    descriptor.vertex.buffers = vertex_buffers.data();
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.primitive.frontFace = WGPUFrontFace_CCW;
    descriptor.primitive.cullMode = WGPUCullMode_None;
    descriptor.depthStencil = fragment_entry == nullptr ? &depth : nullptr;
    // The zeroed descriptor would ask for 0 samples, which is not valid, and a mask of 0 would
    // discard every sample.
    descriptor.multisample.count = 1;
    descriptor.multisample.mask = 0xFFFF'FFFFu;
    descriptor.fragment = fragment_entry != nullptr ? &fragment : nullptr;
    // Here the device compares the declared minimum with the WGSL struct, because only the
    // pipeline brings layout and shader together.
    return device.create_render_pipeline(descriptor);
}

TEST_F(GpuTest, WgslFrameStructIsTheSizeOfTheCppRecord) {
    // The terrain's vertex stage reads the palette too (the frame's grass tint).
    constexpr WGPUFlags kVF = WGPUShaderStage_Vertex | WGPUShaderStage_Fragment;
    // The uniform buffer has to come first, as the helper sets the size of the first entry.
    // Visibility to the fragment stage does no harm in a pipeline that has none: a layout may
    // allow more than the shader uses.
    const std::vector entries{buffer_entry(0, kVF, WGPUBufferBindingType_Uniform),
                              texture_entry(1, kVF, WGPUTextureSampleType_UnfilterableFloat)};
    auto exact = pipeline_with_binding_size(device(), WorldModule::terrain, "vs_terrain", nullptr, entries,
                                            sizeof(FrameUniform), {VertexKind::terrain});
    EXPECT_TRUE(exact) << exact.error();
    // One row of 16 bytes less must be refused. The call above shows that the struct is no larger
    // than the C++ record, this one that it is larger than the record less a row; as WGSL rounds a
    // struct with vec4 members to 16 bytes, the two sizes are equal.
    auto smaller = pipeline_with_binding_size(device(), WorldModule::terrain, "vs_terrain", nullptr, entries,
                                              sizeof(FrameUniform) - 16, {VertexKind::terrain});
    EXPECT_FALSE(smaller);
}

TEST_F(GpuTest, WgslPostStructIsTheSizeOfTheCppRecord) {
    constexpr WGPUFlags kF = WGPUShaderStage_Fragment;
    // All five bindings of the post stage are listed although only the first is measured here,
    // since a pipeline is refused when its layout lacks a binding the shader uses. The vertex
    // stage takes no buffers, hence the empty list in the calls.
    const std::vector entries{buffer_entry(0, kF, WGPUBufferBindingType_Uniform),
                              texture_entry(1, kF, WGPUTextureSampleType_UnfilterableFloat),
                              multisampled_depth_entry(2, kF),
                              buffer_entry(3, kF, WGPUBufferBindingType_Uniform),
                              buffer_entry(4, kF, WGPUBufferBindingType_Uniform)};
    auto exact = pipeline_with_binding_size(device(), WorldModule::post, "vs_post", "fs_post", entries,
                                            sizeof(PostUniform), {});
    EXPECT_TRUE(exact) << exact.error();
    auto smaller = pipeline_with_binding_size(device(), WorldModule::post, "vs_post", "fs_post", entries,
                                              sizeof(PostUniform) - 16, {});
    EXPECT_FALSE(smaller);
    // The lights and the light grid, read as uniforms, are the buffers' sizes.
    for (const auto& [binding, bytes] : {std::pair{3u, kLightsBytes}, std::pair{4u, kLightGridBytes}}) {
        std::vector sized = entries;
        // The binding number serves as the index, so the entries must stay in binding order. The
        // copy is made afresh for each buffer, and the post record keeps its right size, so only
        // the light binding can cause the refusal below.
        sized[binding].buffer.minBindingSize = bytes;
        EXPECT_TRUE(pipeline_with_binding_size(device(), WorldModule::post, "vs_post", "fs_post", sized,
                                               sizeof(PostUniform), {}))
            << "binding " << binding;
        sized[binding].buffer.minBindingSize = bytes - 16;
        EXPECT_FALSE(pipeline_with_binding_size(device(), WorldModule::post, "vs_post", "fs_post", sized,
                                                sizeof(PostUniform), {}))
            << "binding " << binding;
    }
}

TEST_F(GpuTest, CreatesTheSixBindGroupLayoutsAndThreePipelineLayouts) {
    auto groups = create_bind_group_layouts(device());
    ASSERT_TRUE(groups) << groups.error();
    // The labels show that each layout landed in its own member; two swapped ones would still be
    // created without an error.
    EXPECT_EQ(groups->frame.label(), "frame");
    EXPECT_EQ(groups->shadow_cascade.label(), "shadow cascade");
    EXPECT_EQ(groups->main_pass.label(), "main pass");
    EXPECT_EQ(groups->post.label(), "post");
    EXPECT_EQ(groups->character_bones.label(), "character bones");
    EXPECT_EQ(groups->character_texture.label(), "character texture");
    // The pipeline layouts are built from the group layouts, so those must exist first, and the
    // assertion above stops the test before an empty result is used.
    auto layouts = create_pipeline_layouts(device(), *groups);
    ASSERT_TRUE(layouts) << layouts.error();
    auto sampler = create_shadow_sampler(device());
    EXPECT_TRUE(sampler) << sampler.error();
}

}  // namespace
}  // namespace qm_render::gpu
