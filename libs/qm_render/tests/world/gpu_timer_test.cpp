/*
 * Tests the GPU pass timer without a device. Byte arrays made here play the resolved timestamp
 * buffers, and the tests themselves report when a buffer has mapped. A frame runs begin_frame,
 * then time_pass for each pass, then submitted, which hands the chosen buffer over to mapping. A
 * later call of mapped only records the outcome; the next begin_frame reads the times, frees the
 * buffer and may choose it again at once.
 */
#include "gpu_timer/timer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace qm_render::gpu_timer {
namespace {

using Resolved = std::array<std::uint8_t, kResolvedBytes>;

void put(Resolved& r, std::size_t offset, std::uint64_t v) {
    // Writes the low byte first by shifting, so the bytes are the same on a host of either byte
    // order.
    for (std::size_t i = 0; i < 8; ++i) r[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
Resolved resolved(std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> slots) {
    Resolved r{};
    std::size_t i = 0;
    for (const auto& [begin, end] : slots) {
        // A slot is 16 bytes, begin then end. Slots not listed stay zero, which reads as a pass
        // that was never timed.
        put(r, 16 * i, begin);
        put(r, 16 * i + 8, end);
        ++i;
    }
    return r;
}

TEST(GpuTimer, ResolvedTicksBecomeMilliseconds) {
    // Period 2 ns: 500,000 ticks are 1 ms.
    const Resolved r = resolved({{1'000'000, 1'500'000},  // 1 ms
                                 {2'000'000, 1'000'000},  // end below begin: 0, not huge
                                 {3'000'000, 0},          // never ended: 0, out of the span
                                 {1'500'000, 2'750'000}});  // 2.5 ms
    const FrameTime t = read_resolved(r, 2.0f, 7);
    EXPECT_EQ(t.frame, 7u);
    EXPECT_FLOAT_EQ(t.pass_ms[0], 1.0f);
    EXPECT_EQ(t.pass_ms[1], 0.0f);
    EXPECT_EQ(t.pass_ms[2], 0.0f);
    EXPECT_FLOAT_EQ(t.pass_ms[3], 2.5f);
    // The total adds the passes, 1 + 0 + 0 + 2.5. The span below runs from the earliest begin to
    // the latest end, 1,750,000 ticks of 2 ns, and is also 3.5 ms because passes 0 and 3 touch
    // without a gap.
    EXPECT_FLOAT_EQ(t.total_ms, 3.5f);
    // Passes 0, 1 and 3 have ends: 1,000,000 .. 2,750,000.
    EXPECT_EQ(t.span, 1u);
    EXPECT_FLOAT_EQ(t.span_ms, 3.5f);

    const FrameTime none = read_resolved(Resolved{}, 2.0f, 1);
    EXPECT_EQ(none.span, 0u);
    EXPECT_EQ(none.total_ms, 0.0f);
}

// Plays the device's side of the readback: one callback shows the bytes of buffer i, the other
// notes that it was unmapped. The notes are not cleared between frames.
struct Gpu {
    std::array<Resolved, kReadbackBuffers> buffers{};
    std::vector<std::size_t> unmapped;
    void begin(Timer& timer) {
        timer.begin_frame([&](std::size_t i) { return std::span<const std::uint8_t>(buffers[i]); },
                          [&](std::size_t i) { unmapped.push_back(i); });
    }
};

TEST(GpuTimer, PassSlotsFollowFrameOrder) {
    struct Case {
        const char* name;
        std::uint32_t shadow_passes;  // cascades timed before "scene" and "post"
        std::uint32_t post_slot;
    };
    const Case cases[] = {{"desktop", 3, 4}, {"tv", 2, 3}, {"no prepared world", 0, 1}};
    for (const Case& c : cases) {
        Timer timer(1.0f);
        Gpu gpu;
        gpu.begin(timer);
        ASSERT_EQ(timer.chosen(), std::size_t{0}) << c.name;
        std::optional<QueryPair> post;
        // The two extra passes are the scene and the post pass, so post ends up with the last
        // pair. Three cascades put it in slot 4, which owns queries 8 and 9.
        for (std::uint32_t i = 0; i < c.shadow_passes + 2; ++i) post = timer.time_pass();
        ASSERT_TRUE(post) << c.name;
        EXPECT_EQ(*post, (QueryPair{2 * c.post_slot, 2 * c.post_slot + 1})) << c.name;
        EXPECT_EQ(timer.timed_passes(), c.post_slot + 1) << c.name;
    }
    // A ninth pass goes untimed.
    Timer timer(1.0f);
    Gpu gpu;
    gpu.begin(timer);
    for (std::uint32_t i = 0; i < kPassSlots; ++i) ASSERT_TRUE(timer.time_pass());
    EXPECT_FALSE(timer.time_pass());
}

TEST(GpuTimer, ReadbackRingNeverWaits) {
    Timer timer(1'000'000.0f);  // a tick is 1 ms
    Gpu gpu;
    gpu::Counters counters;

    // Four frames in flight use the four buffers in order.
    for (std::size_t f = 0; f < kReadbackBuffers; ++f) {
        gpu.begin(timer);
        ASSERT_EQ(timer.chosen(), f);
        timer.time_pass();
        EXPECT_EQ(timer.submitted(), f);
        EXPECT_EQ(timer.state(f), ReadbackState::mapping);
        timer.fill(counters);
        EXPECT_EQ(counters.gpu_measured, 0u) << "nothing has come back yet";
    }
    // A fifth frame finds none free: no queries, times unchanged.
    gpu.begin(timer);
    EXPECT_FALSE(timer.chosen());
    EXPECT_FALSE(timer.time_pass());
    EXPECT_FALSE(timer.submitted());
    EXPECT_EQ(timer.next_frame(), 5u);

    // Buffer 1 (frame 2) maps with times, buffer 2 fails, buffer 3 maps empty.
    gpu.buffers[1] = resolved({{10, 12}, {12, 15}});
    timer.mapped(1, true);
    timer.mapped(2, false);
    timer.mapped(3, true);
    gpu.begin(timer);
    // Buffer 2 failed to map, so it is freed without being read or unmapped.
    EXPECT_EQ(gpu.unmapped, (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(timer.state(0), ReadbackState::mapping);
    EXPECT_EQ(timer.state(2), ReadbackState::free);
    // Buffers 1, 2 and 3 are all free by now and the lowest is taken; buffer 0 is still mapping.
    EXPECT_EQ(timer.chosen(), std::size_t{1});
    timer.fill(counters);
    EXPECT_EQ(counters.gpu_measured, 1u);
    EXPECT_FLOAT_EQ(counters.gpu_total_ms, 5.0f);
    EXPECT_FLOAT_EQ(counters.pass_ms[0], 2.0f);
    EXPECT_FLOAT_EQ(counters.pass_ms[1], 3.0f);
    EXPECT_EQ(counters.gpu_span, 1u);
    EXPECT_FLOAT_EQ(counters.gpu_span_ms, 5.0f);
    ASSERT_EQ(timer.history().size(), 1u);
    EXPECT_EQ(timer.history().front().frame, 2u);

    // The empty readback (total 0) left the latest times as they were.
    EXPECT_EQ(timer.submitted(), std::size_t{1});
    gpu.buffers[1] = Resolved{};
    timer.mapped(1, true);
    gpu.begin(timer);
    // Fresh counters, so the 5 ms must come from the timer and not from the earlier fill.
    gpu::Counters later;
    timer.fill(later);
    EXPECT_FLOAT_EQ(later.gpu_total_ms, 5.0f);
    EXPECT_EQ(timer.history().size(), 1u);
}

TEST(GpuTimer, HistoryKeepsTheLastEight) {
    Timer timer(1'000'000.0f);
    Gpu gpu;
    for (std::uint64_t f = 1; f <= 10; ++f) {
        gpu.begin(timer);
        const auto index = timer.submitted();
        ASSERT_TRUE(index);
        // Frame f lasts f ms, so a kept total tells which frame it came from.
        gpu.buffers[*index] = resolved({{0, f}});
        timer.mapped(*index, true);
    }
    // The tenth result is read only by one more begin_frame. Ten results less the eight kept leave
    // frames 3 to 10.
    gpu.begin(timer);
    ASSERT_EQ(timer.history().size(), kKeptFrameTimes);
    EXPECT_EQ(timer.history().front().frame, 3u);
    EXPECT_EQ(timer.history().back().frame, 10u);
    EXPECT_FLOAT_EQ(timer.history().back().total_ms, 10.0f);
}

}  // namespace
}  // namespace qm_render::gpu_timer
