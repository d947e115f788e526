// One character stepped over a 3 x 3-tile world for 100,000 ticks of mixed
// scripted input (walking, turning, jumps, rolls, flights, climbing), as the
// session steps its predicted character once per tick.
#include <benchmark/benchmark.h>

#include "qm_move/testing/scenes.hpp"

namespace {

using namespace qm_move;
using qm_formats::tile::ColliderKind;

// The tick number alone decides the input, so every iteration replays the same steps. run builds
// the world once, starts each iteration from the same state and feeds the state returned by one
// step into the next. The three benchmarks differ in whether the tiles keep their water and
// whether two extra world calls precede each step.
QuantizedInput scripted(std::uint32_t tick) {
    QuantizedInput q;
    // The cast wraps at 65,536, so the heading starts over about every 2,849 ticks.
    q.yaw = static_cast<std::uint16_t>(tick * 23);
    q.forward = 127;
    // Each phase lasts 300 ticks and the cycle 1,800; tick 700 gives 700 / 300 = 2, the jump
    // phase.
    switch ((tick / 300) % 6) {
        case 0: break;
        case 1: q.left = static_cast<std::int8_t>(tick % 100 < 50 ? 90 : -90); break;
        case 2: q.jump = tick % 40 == 0; break;
        case 3: q.roll = tick % 60 == 0; break;
        case 4:
            q.fly = 1;
            q.up = static_cast<std::int8_t>(tick % 300 < 150 ? 100 : -100);
            break;
        default:
            q.climb = 1;
            // Runs from -15,000 to 199 * 150 - 15,000 = 14,850. The signed cast comes first
            // because the unsigned subtraction would wrap.
            q.pitch = static_cast<std::int16_t>(static_cast<std::int32_t>(tick % 200) * 150 - 15'000);
            break;
    }
    return q;
}

World world(bool water) {
    testing::SampleWorld s = testing::sample_world(3, 200);
    if (!water) {
        for (auto& t : s.tiles) {
            t.water.reset();
            for (auto& p : t.prisms) {
                // Water volumes turn solid instead of being removed, so the dry world keeps the
                // same number of prisms.
                if (p.kind == ColliderKind::water_volume) p.kind = ColliderKind::solid;
            }
        }
    }
    return testing::world_of(std::move(s.tiles), s.continent);
}

void run(benchmark::State& state, bool water, bool session_calls) {
    World w = world(water);
    const StepParameters p = testing::step_parameters(testing::person(), {5, 3, 2, 1.5f, 10}, 1.0f / 30,
                                                      {4.0f, 8, 10, 6}, true);
    for (auto _ : state) {
        State s = testing::standing(700, 20, 700);
        // Starts airborne, so the first ticks are a fall.
        s.grounded = false;
        s.mode = Mode::Fall;
        for (std::uint32_t tick = 0; tick < 100'000; ++tick) {
            if (session_calls) {
                w.begin_tick_with_trunks({}, {});
                // Widening before the multiplication matters: the last ticks reach about 6.55e9,
                // beyond 32 bits. One tick's end is the next one's start.
                w.set_platform_time(std::uint64_t{tick} * 65'536, std::uint64_t{tick + 1} * 65'536);
            }
            s = w.step(s, scripted(tick), p).state;
        }
        benchmark::DoNotOptimize(s);
    }
    // Items are ticks, so the rate reads as steps per second.
    state.SetItemsProcessed(state.iterations() * 100'000);
}

void BM_StepDryWorld(benchmark::State& state) { run(state, false, false); }
void BM_StepWaterWorld(benchmark::State& state) { run(state, true, false); }
void BM_StepWaterWorldWithSessionCalls(benchmark::State& state) { run(state, true, true); }
BENCHMARK(BM_StepDryWorld)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepWaterWorld)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepWaterWorldWithSessionCalls)->Unit(benchmark::kMillisecond);

}  // namespace
