// Building a 3 x 3-tile collision world and asking it contact queries: the
// session builds one per world it enters and asks several queries per tick.
#include <benchmark/benchmark.h>

#include <vector>

#include "qm_move/testing/scenes.hpp"

namespace {

using namespace qm_move;

// Query points over the whole sample world, at heights from below the ground
// to above the colliders.
std::vector<Position> query_points() {
    std::vector<Position> points;
    // The fixed start value gives every run and every query benchmark the same points.
    std::uint64_t s = 12345;
    for (int i = 0; i < 4096; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        // x, z and y come from different bits of one 64-bit state. x and z run from 0 to 1535.99
        // and y from -1 to 6.99, in steps of 0.01.
        const float x = static_cast<float>((s >> 20) % 153'600) / 100.0f;
        const float z = static_cast<float>((s >> 40) % 153'600) / 100.0f;
        const float y = static_cast<float>((s >> 8) % 800) / 100.0f - 1.0f;
        points.push_back({x, y, z});
    }
    return points;
}

void BM_BuildWorld(benchmark::State& state) {
    const testing::SampleWorld sample = testing::sample_world(3, static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        // build takes the tiles by move, so each iteration needs its own copy, made while the
        // clock is paused.
        state.PauseTiming();
        std::vector<qm_formats::tile::ServerTile> tiles = sample.tiles;
        state.ResumeTiming();
        auto world = World::build(std::move(tiles), sample.continent);
        benchmark::DoNotOptimize(world);
    }
}
// The argument goes to sample_world as its second parameter; the query benchmarks below use 2000.
BENCHMARK(BM_BuildWorld)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// The world, points and body are prepared before the loop, so only the query and the index step
// are timed.
template <class Query>
void run_queries(benchmark::State& state, Query query) {
    testing::SampleWorld sample = testing::sample_world(3, 2000);
    const World world = testing::world_of(std::move(sample.tiles), sample.continent);
    const std::vector<Position> points = query_points();
    const Parameters body = testing::person();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(query(world, points[i], body));
        // Wraps at 4,096 points: a million iterations make 244 full passes and 576 further
        // queries.
        i = (i + 1) % points.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Vertical(benchmark::State& state) {
    run_queries(state, [](const World& w, const Position& p, const Parameters& body) {
        // vertical needs the terrain sample as an argument, so this figure includes the cost of
        // taking it.
        return w.vertical(p, body, w.terrain_sample(p.x, p.z));
    });
}
BENCHMARK(BM_Vertical)->Iterations(1'000'000);

// Takes the same points and body as BM_SolidOverlap, so the two figures can be compared directly.
void BM_Overlaps(benchmark::State& state) {
    run_queries(state, [](const World& w, const Position& p, const Parameters& body) { return w.overlaps(p, body); });
}
BENCHMARK(BM_Overlaps)->Iterations(1'000'000);

void BM_SolidOverlap(benchmark::State& state) {
    run_queries(state, [](const World& w, const Position& p, const Parameters& body) { return w.solid_overlap(p, body); });
}
BENCHMARK(BM_SolidOverlap)->Iterations(1'000'000);

}  // namespace
