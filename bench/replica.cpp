// Snapshot slices of 500 moving entities applied to the replica view: the
// world sends every tick as five slices of 100 entities, delta-coded against
// the tick the client acknowledged before, and the client reports after each
// tick. The view is first brought to its steady state (histories at their
// full length); one iteration then applies one whole snapshot of 500 entities
// and makes the report that follows it. Items are entity slices applied.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "qm_proto/testing/wire.hpp"
#include "qm_proto/wire/replica.hpp"

namespace {

using qm_proto::testing::SliceEntity;
using qm_proto::wire::replica::View;
using qm_proto::wire::schema::EntityState;

constexpr int kEntities = 500;
constexpr int kParts = 5;
constexpr int kTicks = 1500;
// Ticks applied before timing: by then every history has stopped growing.
constexpr int kWarmTicks = 250;
constexpr std::uint8_t kSlotBits = 10;

struct Stream {
    // The datagrams of each tick; the client reports after each tick.
    std::vector<std::vector<std::vector<std::uint8_t>>> ticks;
};

EntityState start_state(int i) {
    EntityState s;
    s.x = -400'000 + i * 1'600;
    s.z = 250'000 - i * 900;
    s.y = 12'000 + i;
    s.heading = static_cast<std::uint16_t>(i * 37 % 1024);
    s.mode = static_cast<std::uint8_t>(i % 3);
    if (i % 50 == 0) s.mount = 12;
    if (i % 20 == 0) s.platform = 0x1000 + i;
    return s;
}

// Walking, turning now and then, sometimes jumping or rolling.
EntityState step(EntityState s, int i, int tick) {
    s.x += i % 7 - 3;
    s.z += i % 5 - 2;
    if ((tick + i) % 16 == 0) s.y += 20;
    if ((tick + i) % 10 == 0) s.heading = static_cast<std::uint16_t>((s.heading + 9) & 0x3ff);
    if ((tick + i) % 40 == 0) {
        s.roll_ticks = s.roll_ticks ? 0 : 6;
        s.roll_direction = s.roll_ticks ? s.heading : 0;
    }
    return s;
}

Stream make_stream(bool deltas) {
    Stream stream;
    std::vector<EntityState> states(kEntities);
    for (int i = 0; i < kEntities; ++i) states[i] = start_state(i);
    std::vector<EntityState> acknowledged = states;
    std::uint16_t sequence = 0;
    for (int tick = 0; tick < kTicks; ++tick) {
        auto& datagrams = stream.ticks.emplace_back();
        for (int part = 0; part < kParts; ++part) {
            qm_proto::wire::datagram::SnapshotHeader h;
            h.sequence = ++sequence;
            h.tick = static_cast<std::uint32_t>(1000 + tick);
            h.part_index = static_cast<std::uint8_t>(part);
            h.part_count = kParts;
            h.h5 = 1;
            const bool coded = deltas && tick > 0;
            h.has_basis = coded;
            h.basis = static_cast<std::uint16_t>(tick - 1);  // the report after the previous tick
            std::vector<SliceEntity> entities;
            for (int i = part * (kEntities / kParts); i < (part + 1) * (kEntities / kParts); ++i) {
                SliceEntity e{static_cast<std::uint16_t>(i), states[i], std::nullopt};
                if (coded) e.baseline = acknowledged[i];
                entities.push_back(e);
            }
            datagrams.push_back(qm_proto::testing::snapshot(h, qm_proto::wire::schema::Own{}, entities, kSlotBits));
        }
        acknowledged = states;
        for (int i = 0; i < kEntities; ++i) states[i] = step(states[i], i, tick);
    }
    return stream;
}

View fresh_view() {
    View view(qm_proto::testing::sample_hello(kSlotBits));
    std::vector<qm_proto::wire::schema::SlotAssignment> assigned;
    for (int i = 0; i < kEntities; ++i) {
        assigned.push_back({static_cast<std::uint16_t>(i), static_cast<std::uint64_t>(5000 + i), 0, 0});
    }
    (void)view.apply_slots(0, {}, assigned);
    return view;
}

bool apply_tick(View& view, const std::vector<std::vector<std::uint8_t>>& datagrams) {
    for (const auto& datagram : datagrams) {
        auto outcome = view.receive(datagram);
        if (!outcome || !std::holds_alternative<qm_proto::wire::replica::Slice>(*outcome)) return false;
        benchmark::DoNotOptimize(outcome);
    }
    benchmark::DoNotOptimize(view.report());
    return true;
}

// A fresh view that has applied the first kWarmTicks ticks.
std::unique_ptr<View> warm_view(const Stream& stream) {
    auto view = std::make_unique<View>(fresh_view());
    for (int tick = 0; tick < kWarmTicks; ++tick) apply_tick(*view, stream.ticks[tick]);
    return view;
}

void apply_stream(benchmark::State& state, const Stream& stream) {
    std::unique_ptr<View> view = warm_view(stream);
    std::size_t tick = kWarmTicks;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        if (tick == stream.ticks.size()) {
            state.PauseTiming();
            view = warm_view(stream);
            tick = kWarmTicks;
            state.ResumeTiming();
        }
        for (const auto& d : stream.ticks[tick]) bytes += static_cast<std::int64_t>(d.size());
        if (!apply_tick(*view, stream.ticks[tick++])) {
            state.SkipWithError("a slice did not apply");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kEntities);
    state.SetBytesProcessed(bytes);
}

void BM_ReplicaDeltaSnapshots(benchmark::State& state) {
    static const Stream stream = make_stream(true);
    apply_stream(state, stream);
}
BENCHMARK(BM_ReplicaDeltaSnapshots)->Unit(benchmark::kMicrosecond);

void BM_ReplicaKeySnapshots(benchmark::State& state) {
    static const Stream stream = make_stream(false);
    apply_stream(state, stream);
}
BENCHMARK(BM_ReplicaKeySnapshots)->Unit(benchmark::kMicrosecond);

}  // namespace
