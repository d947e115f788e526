// What pipeline warming saves: the time of a pipeline's first visible draw
// (encode, submit, wait) when it was warmed at load versus when it was not.
// Mesa's shader cache is disabled so every pipeline compiles afresh.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "gpu/device.hpp"
#include "gpu/target.hpp"
#include "gpu/warm.hpp"

namespace {

using namespace qm_render::gpu;

// Both benchmarks draw with one shared set of GPU objects, created on first use. Each iteration
// builds a pipeline from a shader whose text depends on a seed, then passes the seconds returned
// by timed_draw to the library as manual time. Building the pipeline, and in the warmed case the
// warm_pipelines call, therefore stays outside the reported time. That call between building and
// drawing is the one step that sets the two cases apart.
struct Gpu {
    // Members are destroyed in reverse order: the target first, then the device, then the instance
    // they came from.
    std::optional<Instance> instance;
    std::optional<Device> device;
    std::optional<OffscreenTarget> target;
};

Gpu& gpu() {
    static Gpu g = [] {
        // Set before the instance is created, so a driver loaded by the calls below finds it in
        // the environment. The 1 replaces a value that is already set.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
        Gpu made;
        made.instance.emplace(*Instance::create({}, Display::headless));
        made.device.emplace(*made.instance->request_adapter({})->request_device({"bench", {}, std::nullopt}));
        made.target.emplace(*create_offscreen_target(*made.device, "bench target", 256, 256, WGPUTextureFormat_RGBA8Unorm));
        return made;
    }();
    return g;
}

// A fragment shader with some work in it, made distinct by `seed` so no
// compiled variant can be reused.
RenderPipeline fresh_pipeline(Device& device, int seed) {
    // Vertex indices 0, 1 and 2 give the corners (0,0), (2,0) and (0,2), hence positions (-1,-1),
    // (3,-1) and (-1,3): one triangle covering the whole target without a vertex buffer. Seeds 97
    // apart produce the same text.
    const std::string wgsl = R"(
@vertex fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let corner = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4<f32>(corner * 2.0 - 1.0, 0.0, 1.0);
}
@fragment fn fs_main(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
    var c = vec3<f32>(p.xy / 256.0, )" + std::to_string(seed % 97) + R"(.0 / 97.0);
    for (var k = 0; k < 8; k = k + 1) { c = fract(c * 1.7 + vec3<f32>(0.1, 0.2, 0.3) * sin(c.zxy * 6.0)); }
    return vec4<f32>(c, 1.0);
})";
    auto shader = *device.create_shader("bench", wgsl);
    const WGPUColorTargetState target{nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All};
    WGPUFragmentState fragment{};
    fragment.module = shader.get();
    fragment.entryPoint = view("fs_main");
    fragment.targetCount = 1;
    // The descriptors hold plain pointers to these locals, so target and fragment must live until
    // create_render_pipeline returns.
    fragment.targets = &target;
    WGPURenderPipelineDescriptor descriptor{};
    descriptor.label = view("bench");
    descriptor.vertex.module = shader.get();
    descriptor.vertex.entryPoint = view("vs_main");
    descriptor.primitive = {nullptr, WGPUPrimitiveTopology_TriangleList, WGPUIndexFormat_Undefined, WGPUFrontFace_CCW,
                            WGPUCullMode_None, 0};
    descriptor.multisample = {nullptr, 1, 0xFFFF'FFFFu, 0};
    descriptor.fragment = &fragment;
    return *device.create_render_pipeline(descriptor);
}

// The clock runs until wait_idle returns; without the wait it would cover little more than
// recording and submitting.
double timed_draw(Gpu& g, const RenderPipeline& pipeline) {
    const auto start = std::chrono::steady_clock::now();
    auto encoder = *g.device->create_encoder("bench draw");
    const auto attachment = color_attachment(g.target->view.get(), {0, 0, 0, 1});
    WGPURenderPassDescriptor pass_descriptor{};
    pass_descriptor.label = view("bench draw");
    pass_descriptor.colorAttachmentCount = 1;
    pass_descriptor.colorAttachments = &attachment;
    auto pass = *begin_pass(*g.device, encoder, pass_descriptor);
    g.device->api().wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline.get());
    g.device->api().wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    end_pass(*g.device, pass);
    (void)g.device->submit(encoder);
    (void)g.device->wait_idle(kGpuWaitLimit);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FirstDrawCold(benchmark::State& state) {
    Gpu& g = gpu();
    int seed = 0;
    for (auto _ : state) {
        auto pipeline = fresh_pipeline(*g.device, seed++);
        state.SetIterationTime(timed_draw(g, pipeline));
    }
}

void BM_FirstDrawWarmed(benchmark::State& state) {
    Gpu& g = gpu();
    // Seeds 1000 to 1019 give the shader constants 30 to 49, apart from the cold case's 0 to 19.
    int seed = 1000;
    for (auto _ : state) {
        auto pipeline = fresh_pipeline(*g.device, seed++);
        const PipelineWarmup warmup[] = {{.pipeline = &pipeline, .colors = {WGPUTextureFormat_RGBA8Unorm}}};
        (void)warm_pipelines(*g.device, warmup);
        state.SetIterationTime(timed_draw(g, pipeline));
    }
}

// The fixed 20 iterations keep the seeds inside one cycle of 97, so no shader text repeats within
// a run.
BENCHMARK(BM_FirstDrawCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FirstDrawWarmed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
