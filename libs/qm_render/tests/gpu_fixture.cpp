/*
 * Gives each test its own headless instance and device, then checks the device for errors before
 * letting both go. Setup runs instance, adapter, device and stops at the first step that fails,
 * handing that step's error to the caller. Pipelines built in between use the same device, so they
 * need a completed SetUp.
 */
#include "gpu_fixture.hpp"

namespace qm_render::gpu::testing {

Result<HeadlessGpu> headless_gpu(const std::string& label) {
    auto instance = Instance::create({}, Display::headless);
    if (!instance) return std::unexpected(instance.error());
    auto adapter = instance->request_adapter({});
    if (!adapter) return std::unexpected(adapter.error());
    auto device = adapter->request_device({label, {}, std::nullopt});
    if (!device) return std::unexpected(device.error());
    return HeadlessGpu{std::move(*instance), std::move(*device)};
}

void GpuTest::SetUp() {
    auto gpu = headless_gpu("test device");
    // Ends SetUp on failure and leaves both optionals empty, which is why TearDown tests `device_`
    // first. The streamed error() is evaluated only when the check fails.
    ASSERT_TRUE(gpu) << gpu.error();
    instance_.emplace(std::move(gpu->instance));
    device_.emplace(std::move(gpu->device));
}

void GpuTest::TearDown() {
    if (device_) expect_no_gpu_errors();
    // The device goes before the instance it was obtained through.
    device_.reset();
    instance_.reset();
}

void GpuTest::expect_no_gpu_errors() {
    auto pumped = device_->pump();
    EXPECT_TRUE(pumped) << pumped.error();
}

RenderPipeline GpuTest::pipeline(const PipelineSpec& desc) {
    auto shader = device().create_shader(desc.label, desc.wgsl);
    EXPECT_TRUE(shader) << shader.error();
    // EXPECT_TRUE records the failure but carries on, so this return keeps shader->get() from
    // running on an error.
    if (!shader) return {};
    std::vector<WGPUColorTargetState> targets;
    for (auto format : desc.colors) targets.push_back({nullptr, format, nullptr, WGPUColorWriteMask_All});
    WGPUFragmentState fragment{};
    fragment.module = shader->get();
    fragment.entryPoint = view("fs_main");
    fragment.targetCount = targets.size();
    fragment.targets = targets.data();
    // Declared outside the `if` because the descriptor keeps a pointer to it until the create
    // call.
    WGPUDepthStencilState depth{};
    if (desc.depth) {
        depth.format = *desc.depth;
        depth.depthWriteEnabled = WGPUOptionalBool_True;
        depth.depthCompare = desc.depth_compare;
        depth.stencilFront.compare = WGPUCompareFunction_Always;
        depth.stencilBack.compare = WGPUCompareFunction_Always;
    }
    WGPURenderPipelineDescriptor descriptor{};
    descriptor.label = view(desc.label);
    descriptor.layout = desc.layout;
    descriptor.vertex.module = shader->get();
    descriptor.vertex.entryPoint = view("vs_main");
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.primitive.frontFace = WGPUFrontFace_CCW;
    descriptor.primitive.cullMode = WGPUCullMode_None;
    descriptor.depthStencil = desc.depth ? &depth : nullptr;
    descriptor.multisample.count = desc.samples;
    // Zero initialisation would leave a mask of 0, which discards every sample.
    descriptor.multisample.mask = 0xFFFF'FFFFu;
    descriptor.fragment = targets.empty() ? nullptr : &fragment;
    auto made = device().create_render_pipeline(descriptor);
    EXPECT_TRUE(made) << made.error();
    return made ? std::move(*made) : RenderPipeline{};
}

}  // namespace qm_render::gpu::testing
