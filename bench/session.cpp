// The world session on the sample pack: world entry (the welcome's reads and
// the first streaming load, with and without the render pack), and one
// session tick on its own and with a streaming answer taken in first.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "qm_proto/testing/json.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "sample_folder.hpp"
#include "walk/session/state.hpp"

namespace {

namespace fs = std::filesystem;
namespace session = qm_client::walk::session;

using bench::SampleFolder;

const SampleFolder& sample() {
    static const SampleFolder folder{"session"};
    return folder;
}

session::StreamRequest request(bool render) {
    session::StreamRequest r;
    r.pack_folder = sample().path();
    r.radius = session::stream_radius({render, false, 1, {}});
    r.render = render;
    return r;
}

// A session at the sample world's spawn with its world loaded, ticking.
using MoveStateCopy = qm_proto::world::MoveState;

struct Entered {
    session::Session s;
    session::AppChannel::Receiver app;

    Entered() {
        auto [tx, rx] = session::AppChannel::make();
        s.app = std::move(tx);
        app = std::move(rx);
        s.print = [](const std::string&) {};
        s.pack_folder = sample().path();
        s.tick_hz = 20;
        qm_proto::wire::schema::Welcome w = qm_proto::testing::sample_welcome();
        w.state = {};
        w.state.position = {200, 40, 230};
        w.state.mode = qm_move::Mode::Fall;
        if (!session::load_world(s, std::move(w))) return;
        // The first load's answer, taken in at once.
        while (s.stream_answer) {
            if (auto answer = s.stream_answer->try_receive()) {
                (void)session::apply_stream_answer(s, std::move(*answer));
            }
        }
        if (!s.world) return;
        // Standing on the ground, walking north for ten seconds at most, so
        // that it stays on the loaded tile.
        const auto ground = s.world->landing_support({200, 1'000, 230}, s.mover->body);
        start = *s.state;
        start.position.y = ground ? ground->ground : 0.0f;
        start.mode = qm_move::Mode::Walk;
        start.grounded = true;
        start.vertical_speed = 0;
        restart();
        std::lock_guard guard(s.shared->lock);
        s.shared->forward = 127;
        s.shared->heading = 16'384;
    }
    void restart() {
        s.state = start;
        s.authoritative = start;
        s.authoritative_tick = s.last_tick;
        s.pending.clear();
        s.predicted.clear();
        ticks = 0;
    }
    // Every tick: the world answers at once, so no resync sets in; every ten
    // seconds the walk starts again at the spawn.
    void after_tick() {
        while (app.try_receive()) {
        }
        s.pending.clear();
        s.predicted.clear();
        if (++ticks == 200) restart();
    }

    MoveStateCopy start;
    int ticks = 0;
};

// The welcome's own reads (manifest, flight routes, mount table) and the
// first streaming load of the collision world; `render` adds the render pack
// within the normal tier's radius.
void BM_WorldEntryLoad(benchmark::State& state) {
    if (sample().path().empty()) {
        state.SkipWithError("cannot write the sample pack");
        return;
    }
    const bool render = state.range(0) != 0;
    for (auto _ : state) {
        session::Session s;
        auto [tx, rx] = session::AppChannel::make();
        s.app = std::move(tx);
        s.pack_folder = sample().path();
        s.tick_hz = 20;
        qm_proto::wire::schema::Welcome w = qm_proto::testing::sample_welcome();
        w.state = {};
        w.state.position = {200, 40, 230};
        // The load is run here, on this thread, instead of the session's own.
        s.loaded_tile = qm_core::TileKey{0, 0};
        if (!session::load_world(s, std::move(w))) {
            state.SkipWithError("the welcome failed");
            return;
        }
        auto loaded = session::load_client_pack(request(render));
        if (!loaded) {
            state.SkipWithError(loaded.error().c_str());
            return;
        }
        if (render != (loaded->prepared != nullptr)) {
            state.SkipWithError("the render pack is missing");
            return;
        }
        benchmark::DoNotOptimize(loaded->world);
    }
}
BENCHMARK(BM_WorldEntryLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One movement tick of the session on the loaded world, walking.
void BM_SessionTick(benchmark::State& state) {
    Entered e;
    if (!e.s.world) {
        state.SkipWithError("no world");
        return;
    }
    for (auto _ : state) {
        if (!session::step(e.s)) {
            state.SkipWithError("the step failed");
            return;
        }
        e.after_tick();
    }
}
BENCHMARK(BM_SessionTick)->Unit(benchmark::kMicrosecond);

// One tick with a streaming answer taken in first: the collision world
// swapped, reset to the world's authority, the predictions replayed.
void BM_SessionTickWithHandOver(benchmark::State& state) {
    Entered e;
    if (!e.s.world) {
        state.SkipWithError("no world");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto loaded = session::load_client_pack(request(false));
        if (!loaded) {
            state.SkipWithError(loaded.error().c_str());
            return;
        }
        // A second of unanswered inputs for the replay.
        for (std::uint32_t i = 1; i <= 20; ++i) e.s.pending.push_back({e.s.last_tick + i - 20, {}});
        state.ResumeTiming();
        if (!session::apply_stream_answer(e.s, {std::move(*loaded)}) || !session::step(e.s)) {
            state.SkipWithError("the hand-over failed");
            return;
        }
        state.PauseTiming();
        e.after_tick();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SessionTickWithHandOver)->Unit(benchmark::kMicrosecond);

}  // namespace
