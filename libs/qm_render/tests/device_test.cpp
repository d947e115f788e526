// The device layer's contracts: prepared data crosses threads as plain
// records, releases from other threads wait for the owner, errors the library
// raises reach the frame's pump, and warming leaves pipelines ready to draw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "gpu/prepared.hpp"
#include "gpu/warm.hpp"
#include "gpu_fixture.hpp"

namespace qm_render::gpu {
namespace {

using testing::GpuTest;

// The tests drive a Device through creation, upload, release and pump, and check either the bytes
// read back or the error text. Errors take two routes: a checked call returns its own in its
// Result, while one raised elsewhere waits until pump() hands it over. Releases made on a foreign
// thread wait in the device's context for the same call, so the order of actions and pumps matters
// in these tests. The last test builds a complete pipeline and warms it with its resources.
TEST_F(GpuTest, UploadsABufferPreparedOnAnotherThread) {
    BufferData prepared;
    // The worker fills only the plain record and makes no GPU call. The join that follows comes
    // before any read of `prepared`, so the two threads never touch it at the same time.
    std::thread loader([&] {
        prepared.label = "instances";
        prepared.usage = WGPUBufferUsage_Vertex | WGPUBufferUsage_CopySrc;
        prepared.bytes.resize(1022);  // not a whole number of words
        // The counter is a single byte and wraps after 255, so the byte at index 255 is 0 and the
        // next is 1.
        std::iota(prepared.bytes.begin(), prepared.bytes.end(), std::uint8_t{1});
    });
    loader.join();

    auto buffer = upload(device(), prepared);
    ASSERT_TRUE(buffer) << buffer.error();
    // The size is rounded up to a multiple of four, 1022 to 1024, and the two added bytes are
    // expected to be zero.
    EXPECT_EQ(buffer->size, 1024u);
    auto bytes = read_buffer(device(), *buffer);
    ASSERT_TRUE(bytes) << bytes.error();
    std::vector<std::uint8_t> expected = prepared.bytes;
    expected.resize(1024, 0);
    EXPECT_EQ(*bytes, expected);
}

TEST_F(GpuTest, UploadsTextureLayersAndRefusesAWrongTexelCount) {
    TextureData prepared;
    // 3 by 2 texels of four bytes make 24 bytes. The copy-source usage is there for the read-back.
    prepared.desc = {.label = "picture sheet", .width = 3, .height = 2,
                     .usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopySrc};
    // The largest value is 23 * 10 = 230, so the values all differ and still fit in a byte. A
    // swapped row or channel would therefore show.
    for (std::uint8_t i = 0; i < 24; ++i) prepared.texels.push_back(static_cast<std::uint8_t>(i * 10));

    auto texture = upload(device(), prepared);
    ASSERT_TRUE(texture) << texture.error();
    auto image = read_rgba(device(), *texture);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->pixels, prepared.texels);

    // One byte fewer gives 23 for 24. The upload returns an error for the mismatch instead of a
    // texture.
    prepared.texels.pop_back();
    auto refused = upload(device(), prepared);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "texture data \"picture sheet\": 23 bytes given for 24");
}

TEST_F(GpuTest, DefersAReleaseFromAnotherThreadToTheOwnersPump) {
    auto buffer = device().create_buffer("released elsewhere", WGPUBufferUsage_Uniform, 256);
    ASSERT_TRUE(buffer) << buffer.error();
    // The buffer moves into the closure, and assigning an empty Buffer drops the handle while the
    // worker is running. The lambda must be mutable for its captured copy to be assigned.
    std::thread release([moved = std::move(*buffer)]() mutable { moved = Buffer{}; });
    release.join();
    // The release is still queued after the worker has ended; it is the pump on the owning thread
    // that empties the queue.
    EXPECT_EQ(device().context()->pending_releases(), 1u);
    ASSERT_TRUE(device().pump());
    EXPECT_EQ(device().context()->pending_releases(), 0u);
}

#ifndef NDEBUG
TEST_F(GpuTest, StopsACallFromAThreadThatDoesNotOwnTheDevice) {
    // The threadsafe style starts the test binary afresh for the child process instead of only
    // forking, which matters in a process that may already have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The join is part of the statement under test, so the child waits for the worker, whose
    // failed check ends the process.
    EXPECT_DEATH(std::thread([&] { (void)device().create_buffer("from a worker", WGPUBufferUsage_Uniform, 256); }).join(),
                 "GPU calls belong to the thread that created the device");
}
#endif

TEST_F(GpuTest, PumpReportsAnErrorRaisedOutsideACheckedCall) {
    auto buffer = device().create_buffer("frame", WGPUBufferUsage_Uniform, 256);  // no copy-destination
    ASSERT_TRUE(buffer) << buffer.error();
    const std::uint32_t word = 7;
    // Creating the buffer is valid, but a queue write needs copy-destination usage. The error
    // therefore arises at the write, whose caller gets no Result, and waits for the pump.
    device().write_buffer(*buffer, 0, &word, sizeof word);
    auto pumped = device().pump();
    ASSERT_FALSE(pumped);
    EXPECT_THAT(pumped.error().text, ::testing::StartsWith("GPU validation error: "));
    EXPECT_THAT(pumped.error().text, ::testing::HasSubstr("frame"));
    EXPECT_TRUE(device().pump()) << "an error is reported once";
}

// A lost device stays lost, so this test makes one of its own rather than using the fixture's.
TEST(DeviceLoss, IsReportedByThePumpAndStaysReported) {
    auto gpu = testing::headless_gpu("Quillmarn front device");
    ASSERT_TRUE(gpu) << gpu.error();
    Device* device = &gpu->device;
    device->api().wgpuDeviceForceLoss(device->get(), WGPUDeviceLostReason_Unknown, view("driver reset"));
    auto pumped = device->pump();
    ASSERT_FALSE(pumped);
    // The first pump after the loss carries the reason given to the library. Later pumps fail with
    // a shorter text that has no reason.
    EXPECT_THAT(pumped.error().text, ::testing::StartsWith("the GPU device \"Quillmarn front device\" was lost: "));
    EXPECT_THAT(pumped.error().text, ::testing::HasSubstr("driver reset"));
    EXPECT_TRUE(device->lost());
    auto again = device->pump();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, "the GPU device \"Quillmarn front device\" is lost");
}

TEST_F(GpuTest, NamesTheShaderWhoseSourceDoesNotCompile) {
    // The function promises a vec4<f32> but returns a number, so the source fails to compile.
    auto shader = device().create_shader("post", "@fragment fn fs_post() -> @location(0) vec4<f32> { return 1; }");
    ASSERT_FALSE(shader);
    EXPECT_THAT(shader.error().text, ::testing::StartsWith("shader \"post\": GPU validation error: "));
    EXPECT_TRUE(device().pump()) << "the error went to the creation's result";
}

// The sizes in the test below follow from this source: the position is two floats, 8 bytes a
// vertex, and the tint is one vec4<f32>, 16 bytes.
constexpr const char* kVertexColour = R"(
struct Tint { colour: vec4<f32> }
@group(0) @binding(0) var<uniform> tint: Tint;
@vertex fn vs_main(@location(0) position: vec2<f32>) -> @builtin(position) vec4<f32> {
    return vec4<f32>(position, 0.5, 1.0);
}
@fragment fn fs_main() -> @location(0) vec4<f32> { return tint.colour; }
)";

TEST_F(GpuTest, WarmsAPipelineWithItsBindingsAndBuffers) {
    auto shader = device().create_shader("tinted", kVertexColour);
    ASSERT_TRUE(shader) << shader.error();
    const WGPUVertexAttribute attribute{nullptr, WGPUVertexFormat_Float32x2, 0, 0};
    const WGPUVertexBufferLayout layout{nullptr, WGPUVertexStepMode_Vertex, 8, 1, &attribute};
    const WGPUColorTargetState target{nullptr, WGPUTextureFormat_RGBA8UnormSrgb, nullptr, WGPUColorWriteMask_All};
    WGPUFragmentState fragment{};
    fragment.module = shader->get();
    fragment.entryPoint = view("fs_main");
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPUDepthStencilState depth{};
    depth.format = WGPUTextureFormat_Depth32Float;
    depth.depthWriteEnabled = WGPUOptionalBool_True;
    depth.depthCompare = WGPUCompareFunction_GreaterEqual;
    depth.stencilFront.compare = depth.stencilBack.compare = WGPUCompareFunction_Always;
    WGPURenderPipelineDescriptor descriptor{};
    descriptor.label = view("tinted");
    descriptor.vertex.module = shader->get();
    descriptor.vertex.entryPoint = view("vs_main");
    descriptor.vertex.bufferCount = 1;
    descriptor.vertex.buffers = &layout;
    descriptor.primitive = {nullptr, WGPUPrimitiveTopology_TriangleList, WGPUIndexFormat_Undefined, WGPUFrontFace_CCW,
                            WGPUCullMode_None, 0};
    descriptor.depthStencil = &depth;
    // Four samples, with all of them enabled in the mask. The sample count and the colour and
    // depth formats must be repeated in the PipelineWarmup, as a pass accepts only pipelines that
    // match its attachments.
    descriptor.multisample = {nullptr, 4, 0xFFFF'FFFFu, 0};
    descriptor.fragment = &fragment;
    auto pipeline = device().create_render_pipeline(descriptor);
    ASSERT_TRUE(pipeline) << pipeline.error();

    // 24 bytes are three vertices of 8 bytes. The zeros put all three at one point, so the
    // triangle has no area; what counts is that the buffer is bound and large enough.
    auto vertices = upload(device(), {"triangle", WGPUBufferUsage_Vertex, std::vector<std::uint8_t>(24, 0)});
    ASSERT_TRUE(vertices) << vertices.error();
    auto uniforms = upload(device(), {"tint", WGPUBufferUsage_Uniform, std::vector<std::uint8_t>(16, 0)});
    ASSERT_TRUE(uniforms) << uniforms.error();
    const WGPUBindGroupEntry entry{nullptr, 0, uniforms->get(), 0, 16, nullptr, nullptr};
    // The descriptor names no layout, so WebGPU derives one from the shader, and a bind group for
    // this pipeline has to use the layout obtained from it.
    WGPUBindGroupLayout group_layout = device().api().wgpuRenderPipelineGetBindGroupLayout(pipeline->get(), 0);
    // The getter hands over a reference, and this wrapper owns it from here on, so it is released
    // when the test ends.
    BindGroupLayout owned_layout(device().context(), group_layout, "tinted group 0");
    auto group = device().create_bind_group({nullptr, view("tint"), group_layout, 1, &entry});
    ASSERT_TRUE(group) << group.error();

    const PipelineWarmup warmups[] = {{.pipeline = &*pipeline,
                                       .colors = {WGPUTextureFormat_RGBA8UnormSrgb},
                                       .depth = WGPUTextureFormat_Depth32Float,
                                       .samples = 4,
                                       .groups = {group->get()},
                                       .vertex_buffers = {vertices->get()}}};
    auto warmed = warm_pipelines(device(), warmups);
    EXPECT_TRUE(warmed) << warmed.error();

    // A warm-up that leaves out a bind group the pipeline reads is the
    // caller's fault and comes back as its error, not a lost device.
    const PipelineWarmup incomplete[] = {{.pipeline = &*pipeline,
                                          .colors = {WGPUTextureFormat_RGBA8UnormSrgb},
                                          .depth = WGPUTextureFormat_Depth32Float,
                                          .samples = 4,
                                          .vertex_buffers = {vertices->get()}}};
    // With `groups` left empty the draw lacks group 0, which the fragment shader reads.
    auto refused = warm_pipelines(device(), incomplete);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().text, ::testing::HasSubstr("GPU validation error"));
    EXPECT_FALSE(device().lost());
}

}  // namespace
}  // namespace qm_render::gpu
