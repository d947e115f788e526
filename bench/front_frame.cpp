// The front frame at 1280 x 720 on this device: the title screen as the
// front end builds it (with the built-in planet, as the program shows it),
// encoded, submitted and drawn to completion, whole and part by part, each
// part drawn alone into a cleared target so its cost reads without GPU
// timestamps: the ground (the first backdrop instance, or the ground and
// the dark field box in the universe view) as drawn and as copied from its
// cache, the universe bodies, the rest of the backdrop (stars, figures,
// rings, labels; whole and shape by shape), and the cards and text over it. Budget of the whole frame:
// 12 ms. The CPU column is the process's (the rasteriser's threads
// included), which a machine busy with other work disturbs less than the
// wall time.
//
// Fragment-shader calls of the same frame come from Mesa's counters in the
// windowed program, for example under Xvfb:
//   GALLIUM_HUD=ps-invocations GALLIUM_HUD_DUMP_DIR=/tmp/hud quillmarn --windowed ...
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "front/atlas.hpp"
#include "front/encoder.hpp"
#include "gpu/target.hpp"
#include "qm_client/front/app.hpp"
#include "qm_client/front/planet.hpp"

namespace {

namespace fgpu = qm_render::front::gpu;
using qm_render::front::FrontFrame;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;
constexpr float kStep = 1.0f / 60;

struct Bench {
    std::optional<qm_client::front::FrontApp> front;
    std::optional<fgpu::FrontRenderer> renderer;
    std::optional<qm_render::gpu::OffscreenTarget> target;
    std::string error;
};

Bench& bench() {
    static Bench made = [] {
        Bench b;
        auto front = qm_client::front::FrontApp::create({});
        if (!front) {
            b.error = front.error().message();
            return b;
        }
        b.front.emplace(std::move(*front));
        b.front->set_view_size(kWidth, kHeight);
        auto renderer = fgpu::FrontRenderer::headless(kWidth, kHeight);
        if (!renderer) {
            b.error = renderer.error();
            return b;
        }
        b.renderer.emplace(std::move(*renderer));
        qm_client::front::load_planet(*b.renderer, std::nullopt);
        auto& s = b.renderer->state();
        // Like the window's surface, the target takes the cached ground's copy.
        auto texture = s.device->create_texture({.label = "bench front frame", .width = kWidth, .height = kHeight,
                                                 .format = s.config.format,
                                                 .usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopyDst});
        if (!texture) {
            b.error = texture.error().text;
            return b;
        }
        auto view = s.device->create_view(*texture);
        if (!view) {
            b.error = view.error().text;
            return b;
        }
        b.target.emplace(qm_render::gpu::OffscreenTarget{std::move(*texture), std::move(*view)});
        return b;
    }();
    return made;
}

// The next title frame, the front end advanced by one display frame.
FrontFrame next_frame(Bench& b) {
    (void)b.front->update(kStep);
    return b.front->frame();
}

bool ready(benchmark::State& state, Bench& b) {
    if (!b.error.empty()) {
        state.SkipWithError(b.error.c_str());
        return false;
    }
    return true;
}

void wait_for_gpu(benchmark::State& state, fgpu::FrontRenderer::State& s) {
    if (auto done = s.device->wait_idle(qm_render::gpu::kGpuWaitLimit); !done) state.SkipWithError(done.error().text.c_str());
}

// The whole frame: the front end's frame, the encoder's CPU steps, the
// submission and the GPU's drawing to completion.
void BM_FrontFrame(benchmark::State& state) {
    Bench& b = bench();
    if (!ready(state, b)) return;
    auto& s = b.renderer->state();
    std::size_t instances = 0;
    for (auto _ : state) {
        FrontFrame frame = next_frame(b);
        frame.backdrop_only = state.range(0) != 0;
        auto encoder = s.device->create_encoder("Front frame");
        auto encoded = fgpu::encode_frame(s, frame, b.target->view.get(), *encoder, false, true,
                                          b.target->texture.get());
        if (!encoded) {
            state.SkipWithError(encoded.error().c_str());
            return;
        }
        (void)s.device->submit(*encoder);
        wait_for_gpu(state, s);
        (void)s.device->pump();
    }
    auto built = fgpu::build_frame(s, next_frame(b));
    if (built) instances = built->instances.size();
    state.counters["instances"] = static_cast<double>(instances);
}
BENCHMARK(BM_FrontFrame)->ArgName("backdrop_only")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The CPU side alone: the front end's frame and the encoder's steps.
void BM_FrontFrameCpu(benchmark::State& state) {
    Bench& b = bench();
    if (!ready(state, b)) return;
    auto& s = b.renderer->state();
    for (auto _ : state) {
        auto built = fgpu::build_frame(s, next_frame(b));
        benchmark::DoNotOptimize(built);
    }
}
BENCHMARK(BM_FrontFrameCpu)->Unit(benchmark::kMicrosecond);

enum class Part { ground, cached_ground, bodies, backdrop, interface };

// One part of a built title frame drawn alone over a cleared target; of the
// rest of the backdrop only the instances of style `shape` when it is not 0.
void draw_part(benchmark::State& state, Part part, int shape = 0) {
    Bench& b = bench();
    if (!ready(state, b)) return;
    auto& s = b.renderer->state();
    if (part == Part::cached_ground) {
        // One whole frame fills the cache.
        auto encoder = s.device->create_encoder("Front frame");
        if (auto encoded = fgpu::encode_frame(s, next_frame(b), b.target->view.get(), *encoder, false); !encoded) {
            state.SkipWithError(encoded.error().c_str());
            return;
        }
        (void)s.device->submit(*encoder);
        wait_for_gpu(state, s);
    }
    auto built = fgpu::build_frame(s, next_frame(b));
    if (!built) {
        state.SkipWithError(built.error().c_str());
        return;
    }
    const bool universe = built->copy.universe_visible;
    const std::size_t ground = universe ? std::min<std::size_t>(built->copy.globe_bodies ? 2 : 1, built->backdrop_count)
                                        : std::min<std::size_t>(1, built->backdrop_count);
    std::size_t first = 0, end = 0;
    switch (part) {
        case Part::ground: end = ground; break;
        case Part::cached_ground: end = 1; break;
        case Part::bodies: break;
        case Part::backdrop: first = ground, end = built->backdrop_count; break;
        case Part::interface: first = built->backdrop_count, end = built->instances.size(); break;
    }
    if (part == Part::bodies && !(universe && built->copy.globe_bodies && s.universe)) {
        state.SkipWithError("the title frame shows no universe bodies");
        return;
    }
    if (shape != 0) {
        const auto other = [&](const qm_render::front::Primitive& p) { return std::nearbyint(p.style.x) != shape; };
        const auto last = built->instances.begin() + static_cast<std::ptrdiff_t>(end);
        end = static_cast<std::size_t>(std::remove_if(built->instances.begin() + static_cast<std::ptrdiff_t>(first), last, other) -
                                       built->instances.begin());
        built->instances.erase(built->instances.begin() + static_cast<std::ptrdiff_t>(end), last);
    }
    if (universe) fgpu::universe_bodies(s, built->copy);
    s.device->write_buffer(s.frame_uniforms, 0, &built->uniforms, sizeof built->uniforms);
    s.device->write_buffer(s.instances, 0, built->instances.data(), built->instances.size() * sizeof(qm_render::front::Primitive));
    qm_render::front::text::atlas_upload(s);
    const auto& api = s.device->api();
    for (auto _ : state) {
        auto encoder = s.device->create_encoder("Front part");
        const auto attachment = qm_render::gpu::color_attachment(b.target->view.get(), {0, 0, 0, 1});
        WGPURenderPassDescriptor descriptor{};
        descriptor.label = qm_render::gpu::view("Front part");
        descriptor.colorAttachmentCount = 1;
        descriptor.colorAttachments = &attachment;
        auto pass = qm_render::gpu::begin_pass(*s.device, *encoder, descriptor);
        if (!pass) {
            state.SkipWithError(pass.error().text.c_str());
            return;
        }
        if (part == Part::cached_ground) {
            if (!s.ground_cache) {
                state.SkipWithError("the title frame's ground is not cached");
                return;
            }
            const auto& copy = s.run_pipelines.cached_ground;
            api.wgpuRenderPassEncoderSetPipeline(pass->get(), copy.pipeline.get());
            api.wgpuRenderPassEncoderSetBindGroup(pass->get(), 0, copy.bind_group.get(), 0, nullptr);
            api.wgpuRenderPassEncoderSetBindGroup(pass->get(), 1, s.ground_cache->bind_group.get(), 0, nullptr);
            api.wgpuRenderPassEncoderSetVertexBuffer(pass->get(), 0, s.instances.get(), 0, WGPU_WHOLE_SIZE);
            api.wgpuRenderPassEncoderDraw(pass->get(), 6, 1, 0, 0);
        } else if (part == Part::bodies) {
            const fgpu::FrontUniverse& u = *s.universe;
            for (std::size_t j = 0; j < fgpu::kBodies; ++j) {
                const auto& mesh = u.meshes[j];
                api.wgpuRenderPassEncoderSetPipeline(pass->get(), u.pipeline.get());
                api.wgpuRenderPassEncoderSetBindGroup(pass->get(), 0, u.bind_groups[j].get(), 0, nullptr);
                api.wgpuRenderPassEncoderSetVertexBuffer(pass->get(), 0, mesh.vertices.get(), 0, WGPU_WHOLE_SIZE);
                api.wgpuRenderPassEncoderSetIndexBuffer(pass->get(), mesh.indices.get(), WGPUIndexFormat_Uint32, 0,
                                                        WGPU_WHOLE_SIZE);
                api.wgpuRenderPassEncoderDrawIndexed(pass->get(), mesh.index_count, 1, 0, 0, 0);
            }
        } else if (end > first) {
            api.wgpuRenderPassEncoderSetPipeline(pass->get(), s.pipeline.get());
            api.wgpuRenderPassEncoderSetBindGroup(pass->get(), 0, s.bind_group.get(), 0, nullptr);
            api.wgpuRenderPassEncoderSetVertexBuffer(pass->get(), 0, s.instances.get(), 0, WGPU_WHOLE_SIZE);
            fgpu::draw_runs(s, pass->get(), built->instances, first, end);
        }
        qm_render::gpu::end_pass(*s.device, *pass);
        (void)s.device->submit(*encoder);
        wait_for_gpu(state, s);
        (void)s.device->pump();
    }
    state.counters["instances"] = static_cast<double>(part == Part::bodies ? fgpu::kBodies : end - first);
}

void BM_FrontGround(benchmark::State& state) { draw_part(state, Part::ground); }
// The ground as the frames after the first draw it: copied from its cache.
void BM_FrontGroundCached(benchmark::State& state) { draw_part(state, Part::cached_ground); }
void BM_FrontBodies(benchmark::State& state) { draw_part(state, Part::bodies); }
// The rest of the backdrop whole (0), or only its stars (2), rings (3) or
// figure and tick lines (4).
void BM_FrontBackdropRest(benchmark::State& state) {
    draw_part(state, Part::backdrop, static_cast<int>(state.range(0)));
}
void BM_FrontCardsAndText(benchmark::State& state) { draw_part(state, Part::interface); }
BENCHMARK(BM_FrontGround)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FrontGroundCached)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FrontBodies)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_FrontBackdropRest)
    ->ArgName("shape")
    ->Arg(0)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_FrontCardsAndText)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// An empty pass: clearing the target, submitting and waiting, the floor
// under every part above.
void BM_FrontEmptyPass(benchmark::State& state) {
    Bench& b = bench();
    if (!ready(state, b)) return;
    auto& s = b.renderer->state();
    for (auto _ : state) {
        auto encoder = s.device->create_encoder("Front empty pass");
        const auto attachment = qm_render::gpu::color_attachment(b.target->view.get(), {0, 0, 0, 1});
        WGPURenderPassDescriptor descriptor{};
        descriptor.colorAttachmentCount = 1;
        descriptor.colorAttachments = &attachment;
        auto pass = qm_render::gpu::begin_pass(*s.device, *encoder, descriptor);
        if (!pass) {
            state.SkipWithError(pass.error().text.c_str());
            return;
        }
        qm_render::gpu::end_pass(*s.device, *pass);
        (void)s.device->submit(*encoder);
        wait_for_gpu(state, s);
        (void)s.device->pump();
    }
}
BENCHMARK(BM_FrontEmptyPass)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
