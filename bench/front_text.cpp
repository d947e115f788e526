// Text measuring through the per-thread memo (hits, misses, wrapped heights)
// and the encoding of a busy front frame: its CPU steps alone, and encoded,
// submitted and drawn by the GPU.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "front/encoder.hpp"
#include "gpu/target.hpp"
#include "qm_render/front/text.hpp"

namespace {

using namespace qm_render::front;

const std::string kSentence = "The caravan reached the tidal flats of Halvane just before the second moon rose.";

void BM_TextWidthMemoHit(benchmark::State& state) {
    text::text_width(kSentence, FontWeight::Regular, 16, 0);
    for (auto _ : state) benchmark::DoNotOptimize(text::text_width(kSentence, FontWeight::Regular, 16, 0));
}
BENCHMARK(BM_TextWidthMemoHit);

// 512 distinct texts in turn: every call misses the 256-entry memo and shapes.
void BM_TextWidthMemoMiss(benchmark::State& state) {
    std::vector<std::string> texts;
    for (int i = 0; i < 512; ++i) texts.push_back(kSentence.substr(0, 40) + std::to_string(i));
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(text::text_width(texts[next], FontWeight::Regular, 16, 0));
        next = (next + 1) % texts.size();
    }
}
BENCHMARK(BM_TextWidthMemoMiss);

// A wrapped height at a new width each call: wrapping measures every piece,
// those widths mostly come from the memo.
void BM_TextHeightWrapped(benchmark::State& state) {
    float width = 120;
    for (auto _ : state) {
        benchmark::DoNotOptimize(text::text_height(kSentence + " " + kSentence, width, FontWeight::Regular, 16, 0));
        width = width >= 400 ? 120 : width + 0.5f;
    }
}
BENCHMARK(BM_TextHeightWrapped);

// A sign-in screen over the backdrop with a HUD strip: about 1,900 instances.
FrontFrame busy_frame() {
    FrontFrame f;
    f.width = 1280;
    f.height = 800;
    f.sun_label = "Sun";
    f.planet_label = "Halvane";
    f.sky_time = 1.7e9;
    Panel sheet;
    sheet.rect = {440, 200, 400, 420};
    sheet.fill = rgb8(35, 46, 40);
    sheet.border = rgb8(184, 131, 47);
    sheet.border_width = 1.5f;
    sheet.ornate = true;
    f.panels.push_back(sheet);
    for (int i = 0; i < 6; ++i) {
        Control c;
        c.rect = {480, 240 + 60.0f * i, 320, 44};
        c.kind = i == 0 ? ControlKind::TextField : i == 1 ? ControlKind::Primary : ControlKind::Button;
        c.label = i == 0 ? "player@example.com" : "Continue with option " + std::to_string(i);
        c.focused = i == 0;
        c.caret = 6;
        f.controls.push_back(c);
    }
    for (int i = 0; i < 40; ++i) {
        TextRun run;
        run.text = "Line " + std::to_string(i) + " of the chat: " + kSentence;
        run.rect = {20, 20 + 14.0f * i, 380, 14};
        run.size = 12;
        run.color = rgb8(245, 240, 234);
        f.text_runs.push_back(run);
    }
    for (int i = 0; i < 12; ++i) {
        f.hud_icons.push_back({900 + 30.0f * i, 740, 24, rgb8(223, 180, 104), 0, static_cast<icons::HudIcon>(i * 8)});
    }
    f.cursor = FrameCursor{640, 400, 28, rgb8(255, 255, 255), rgb8(10, 26, 42), cursor::CursorForm::hover()};
    return f;
}

void BM_BuildBusyFrame(benchmark::State& state) {
    auto fonts = RasterFonts::create();
    gpu::FrontRenderer::State s(std::move(*fonts));
    s.atlas_pixels.assign(std::size_t{gpu::kAtlasSize} * gpu::kAtlasSize, 0);
    s.config.width = 1280;
    s.config.height = 800;
    FrontFrame frame = busy_frame();
    std::size_t instances = 0;
    for (auto _ : state) {
        frame.time += 1.0 / 60;
        auto built = gpu::build_frame(s, frame);
        instances = built->instances.size();
        benchmark::DoNotOptimize(built);
    }
    state.counters["instances"] = static_cast<double>(instances);
}
BENCHMARK(BM_BuildBusyFrame)->Unit(benchmark::kMicrosecond);

// Encoding, submission and llvmpipe's drawing of the frame at 1280 x 800.
void BM_EncodeBusyFrame(benchmark::State& state) {
    auto renderer = gpu::FrontRenderer::headless(1280, 800);
    if (!renderer) {
        state.SkipWithError(renderer.error().c_str());
        return;
    }
    gpu::FrontRenderer::State& s = renderer->state();
    auto target = qm_render::gpu::create_offscreen_target(*s.device, "bench frame", 1280, 800, s.config.format);
    FrontFrame frame = busy_frame();
    for (auto _ : state) {
        frame.time += 1.0 / 60;
        auto encoder = s.device->create_encoder("Front frame");
        auto encoded = gpu::encode_frame(s, frame, target->view.get(), *encoder, false);
        if (!encoded) {
            state.SkipWithError(encoded.error().c_str());
            return;
        }
        (void)s.device->submit(*encoder);
        (void)s.device->wait_idle(qm_render::gpu::kGpuWaitLimit);
    }
}
BENCHMARK(BM_EncodeBusyFrame)->Unit(benchmark::kMillisecond);

}  // namespace
