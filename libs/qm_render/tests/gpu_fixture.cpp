#include "gpu_fixture.hpp"

namespace qm_render::gpu::testing {

void GpuTest::SetUp() {
    auto instance = Instance::create({}, Display::headless);
    ASSERT_TRUE(instance) << instance.error();
    auto adapter = instance->request_adapter({});
    ASSERT_TRUE(adapter) << adapter.error();
    auto device = adapter->request_device({"test device", {}, std::nullopt});
    ASSERT_TRUE(device) << device.error();
    instance_.emplace(std::move(*instance));
    device_.emplace(std::move(*device));
}

void GpuTest::TearDown() {
    if (device_) expect_no_gpu_errors();
    device_.reset();
    instance_.reset();
}

void GpuTest::expect_no_gpu_errors() {
    auto pumped = device_->pump();
    EXPECT_TRUE(pumped) << pumped.error();
}

RenderPipeline GpuTest::pipeline(const PipelineSpec& spec) {
    auto shader = device().create_shader(spec.label, spec.wgsl);
    EXPECT_TRUE(shader) << shader.error();
    if (!shader) return {};
    std::vector<WGPUColorTargetState> targets;
    for (auto format : spec.colors) targets.push_back({nullptr, format, nullptr, WGPUColorWriteMask_All});
    WGPUFragmentState fragment{};
    fragment.module = shader->get();
    fragment.entryPoint = view("fs_main");
    fragment.targetCount = targets.size();
    fragment.targets = targets.data();
    WGPUDepthStencilState depth{};
    if (spec.depth) {
        depth.format = *spec.depth;
        depth.depthWriteEnabled = WGPUOptionalBool_True;
        depth.depthCompare = spec.depth_compare;
        depth.stencilFront.compare = WGPUCompareFunction_Always;
        depth.stencilBack.compare = WGPUCompareFunction_Always;
    }
    WGPURenderPipelineDescriptor descriptor{};
    descriptor.label = view(spec.label);
    descriptor.layout = spec.layout;
    descriptor.vertex.module = shader->get();
    descriptor.vertex.entryPoint = view("vs_main");
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.primitive.frontFace = WGPUFrontFace_CCW;
    descriptor.primitive.cullMode = WGPUCullMode_None;
    descriptor.depthStencil = spec.depth ? &depth : nullptr;
    descriptor.multisample.count = spec.samples;
    descriptor.multisample.mask = 0xFFFF'FFFFu;
    descriptor.fragment = targets.empty() ? nullptr : &fragment;
    auto made = device().create_render_pipeline(descriptor);
    EXPECT_TRUE(made) << made.error();
    return made ? std::move(*made) : RenderPipeline{};
}

}  // namespace qm_render::gpu::testing
