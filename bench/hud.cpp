// The world HUD's CPU work per frame at 1280x720: measuring the parts,
// laying them out and painting them into the frame's drawing list, for the
// empty HUD of a fresh character and for the full review sample (chat lines,
// a filled action bar, readouts, prompt and banners), and as the in-world
// app draws it: the panel layer's world HUD with its readouts, banners,
// announcements, the HUD itself and its alert layer. Budget: 0.5 ms.
#include <benchmark/benchmark.h>

#include "qm_client/hud/layout.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/review/sample.hpp"
#include "qm_client/settings/front_settings.hpp"
#include "qm_client/walk/hud_layer/frames.hpp"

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
    const review::Sample sample = review::sample(input);
    input = sample.input;
    input.window = {1280, 720};
    for (auto _ : state) frame_of(input, sample.hud);
}
BENCHMARK(HudFrameFullSample)->Unit(benchmark::kMicrosecond);

// The world HUD's frame: the readouts and banners of the panel layer, then
// the HUD drawn from them and the alert layer over it, with the review
// sample's chat, slots, prompt and alerts in the HUD state.
void HudFrameWorldHud(benchmark::State& state) {
    hud::layout::LayoutInput input = walk::hud_layout_input(settings::Settings{}, 1280, 720, 0);
    const review::Sample sample = review::sample(input);
    auto clock_now = play::Instant{} + std::chrono::hours(1000);
    std::unique_ptr<play::PlayUi> ui = play::PlayUi::with_content({}, {}, [&] { return clock_now; });
    qm_proto::wire::schema::play::Character own;
    own.name = sample.character;
    own.hp = 100;
    ui->play_state.character = own;
    ui->sheet_open = false;
    play::world_hud::WorldHud& h = ui->world_hud;
    h.layout_input = sample.input;
    h.layout_input.window = {1280, 720};
    h.hud.prompt = sample.hud.prompt;
    h.hud.alerts = sample.hud.alerts;
    h.hud.slots = sample.hud.slots;
    for (const auto& line : sample.hud.chat.lines) {
        play::world_hud::ChatLine kept;
        kept.sender = line.sender;
        kept.text = line.text;
        kept.channel = line.channel;
        ui->push_chat_line(kept);
    }
    h.set_notice("Nothing to harvest here.", clock_now);
    const qm_render::settings::Settings sky;
    const qm_core::macros::MacroDispatcher macros;
    for (auto _ : state) {
        clock_now += std::chrono::milliseconds(16);
        play::world_hud::lay_readouts(*ui, sky, false, macros, {}, clock_now, 0.5);
        ui->tick_announcements(clock_now);
        play::world_hud::level_banner(*ui, clock_now);
        auto frame = ui->hud_layer(1280, 720, 1);
        auto alert = ui->alert_layer(1280, 720, 1);
        benchmark::DoNotOptimize(frame);
        benchmark::DoNotOptimize(alert);
    }
}
BENCHMARK(HudFrameWorldHud)->Unit(benchmark::kMicrosecond);

}  // namespace
