// Per-frame costs of the UI toolkit: text lookups, the walk input, and
// building, laying out and drawing the controls screen.
#include <benchmark/benchmark.h>

#include "qm_client/actions/walk_input.hpp"
#include "qm_client/controls/screen.hpp"
#include "qm_client/strings.hpp"

namespace {

using qm_client::actions::Control;

void BM_TextLookup(benchmark::State& state) {
    (void)qm_client::strings::init_table();
    for (auto _ : state) benchmark::DoNotOptimize(qm_client::strings::text("controls_camera_sensitivity"));
}
BENCHMARK(BM_TextLookup);

void BM_FormatTwoPairs(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(qm_client::strings::format("controls_now", {{"action", "Jump"}, {"press", "Shift + W"}}));
    }
}
BENCHMARK(BM_FormatTwoPairs);

// One frame's worth of walk input: a press, a release and the sample.
void BM_WalkInputFrame(benchmark::State& state) {
    qm_client::actions::WalkInput input(qm_client::actions::walk_preset_rows().value());
    for (auto _ : state) {
        input.control(Control::kKeyboardW, 1.0f);
        input.control(Control::kKeyboardD, 0.0f);
        input.turn_body(false, 0, 1.0 / 60);
        benchmark::DoNotOptimize(input.sample());
    }
}
BENCHMARK(BM_WalkInputFrame);

qm_client::pane::Frame desktop() {
    qm_client::pane::Frame f;
    f.window_width = 1600;
    f.window_height = 1000;
    f.frame = {0, 0, 1600, 1000};
    return f;
}

// The controls screen's show: both layers built, the pane updated and drawn.
void BM_ControlsShow(benchmark::State& state) {
    const auto rows = qm_client::actions::walk_preset_rows().value();
    qm_client::controls::Controls screen({qm_client::controls::Family::KeyboardMouse,
                                          qm_client::controls::Family::Controller},
                                         qm_client::controls::Family::KeyboardMouse, rows, rows, {});
    const qm_client::pane::Frame frame = desktop();
    for (auto _ : state) {
        qm_client::pane::FrontFrame list;
        screen.show(frame, list);
        benchmark::DoNotOptimize(list.text_runs.size());
    }
}
BENCHMARK(BM_ControlsShow);

}  // namespace
