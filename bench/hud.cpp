// The world HUD's CPU work per frame at 1280x720: measuring the parts,
// laying them out and painting them into the frame's drawing list, for the
// empty HUD of a fresh character and for the full review sample (chat lines,
// a filled action bar, readouts, prompt and banners). Budget: 0.5 ms.
#include <benchmark/benchmark.h>

#include "qm_client/hud/layout.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/hud/review_sample.hpp"
#include "qm_client/settings/front_settings.hpp"
#include "qm_client/walk/app_hud.hpp"

namespace {

using namespace qm_client;

void frame_of(const hud::layout::LayoutInput& input, const hud::parts::HudState& state) {
    const hud::layout::Layout layout = hud::layout::Layout::make(hud::parts::measure(input, state));
    qm_render::front::FrontFrame frame;
    frame.width = input.window.w;
    frame.height = input.window.h;
    frame.overlay = true;
    hud::parts::draw(frame, layout, state);
    auto alert = hud::parts::alert_layer(frame, layout, state);
    benchmark::DoNotOptimize(frame.text_runs.data());
    benchmark::DoNotOptimize(alert);
}

void HudFrameFreshCharacter(benchmark::State& state) {
    const hud::layout::LayoutInput input = walk::hud_layout_input(settings::Settings{}, 1280, 720, 0);
    const hud::parts::HudState hud;
    for (auto _ : state) frame_of(input, hud);
}
BENCHMARK(HudFrameFreshCharacter)->Unit(benchmark::kMicrosecond);

void HudFrameFullSample(benchmark::State& state) {
    hud::layout::LayoutInput input = walk::hud_layout_input(settings::Settings{}, 1280, 720, 0);
    const hud::review::Sample sample = hud::review::sample(input);
    input = sample.input;
    input.window = {1280, 720};
    for (auto _ : state) frame_of(input, sample.hud);
}
BENCHMARK(HudFrameFullSample)->Unit(benchmark::kMicrosecond);

}  // namespace
