// GPU timing: which readbacks count, what an invalid one prints, and the
// off-screen measurement on a device without timestamp queries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <vector>

#include "front/encoder.hpp"
#include "front/timing.hpp"

namespace qm_render::front::gpu {
namespace {

using Stamps = std::vector<std::uint64_t>;

// Both forms of readback go through one table: two stamps around the whole frame, or three with a
// middle stamp that ends the backdrop. With three, the middle must be strictly later than the
// first, but the last may equal the middle, so 10, 12, 12 counts. With two, the last must be
// strictly later, so 10, 10 is refused and 10, 11 passes.
TEST(GpuTimestamps, AReadbackCountsOnlyWhenItsStampsAreInOrder) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        Stamps raw;
        std::uint32_t count;
        float period;
        bool valid;
    };
    const Case cases[] = {
        {{0, 0, 5}, 3, 1, false},  // the first stamp is 0
        {{10, 12, 11}, 3, 1, false},  // the middle one after the last
        {{10, 10, 12}, 3, 1, false},  // the middle one not after the first
        {{10, 12, 12}, 3, 1, true},
        {{10, 12, 12}, 3, 0, false},
        {{10, 12, 12}, 3, -1, false},
        {{10, 12, 12}, 3, nan, false},
        {{10, 12, 12}, 3, inf, false},
        {{10, 12}, 3, 1, false},  // fewer stamps than queries
        {{10, 12, 13, 14}, 3, 1, false},  // more
        {{10, 10}, 2, 1, false},
        {{10, 11}, 2, 1, true},
        {{}, 2, 1, false},
    };
    for (const Case& c : cases) {
        // The inside-pass flag follows from the count, since only the three-stamp form has a
        // middle stamp. On failure the message prints the raw stamps and period of the row.
        EXPECT_EQ(decode_timestamps(c.raw, c.count, c.period, c.count == 3, false).has_value(), c.valid)
            << invalid_readback_line(c.raw, c.period);
    }
}

TEST(GpuTimestamps, TimesAreTheStampDifferencesInMilliseconds) {
    const Stamps three{1'000'000, 3'000'000, 8'000'000};
    const auto inside = decode_timestamps(three, 3, 0.5f, true, false);
    ASSERT_TRUE(inside);
    // 8,000,000 - 1,000,000 = 7,000,000 ticks, at 0.5 ns each 3,500,000 ns, or 3.5 ms.
    EXPECT_DOUBLE_EQ(inside->frame_ms, 3.5);
    EXPECT_EQ(inside->backdrop_ms, 1.0);  // first to middle
    const Stamps two{1'000'000, 5'000'000};
    const auto whole = decode_timestamps(two, 2, 1, false, false);
    ASSERT_TRUE(whole);
    EXPECT_DOUBLE_EQ(whole->frame_ms, 4.0);
    // Two stamps of an ordinary frame cannot tell the backdrop from the rest, so its time stays
    // empty instead of zero.
    EXPECT_FALSE(whole->backdrop_ms);
    // A backdrop-only frame with two stamps: its backdrop time is the frame's.
    const auto backdrop = decode_timestamps(two, 2, 1, false, true);
    ASSERT_TRUE(backdrop);
    EXPECT_EQ(backdrop->backdrop_ms, backdrop->frame_ms);
}

// Writing leaves the position at the end of the log, so it is rewound before reading. The
// character is kept as an int so that EOF stays distinct from a byte of 0xFF.
std::string read_all(std::FILE* file) {
    std::rewind(file);
    std::string text;
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text.push_back(static_cast<char>(c));
    return text;
}

TEST(GpuTimestamps, AnInvalidReadbackWarnsOncePerRendererAndLeavesNoTimes) {
    // The renderer only supplies the state that take_readback updates; no frame is drawn, and the
    // stamps are handed in directly.
    auto renderer = FrontRenderer::headless(32, 32);
    ASSERT_TRUE(renderer) << renderer.error();
    FrontRenderer::State& s = renderer->state();
    FrontTimestamps t;
    t.count = 3;
    t.inside_pass = true;
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);

    const Stamps good{10, 12, 12};
    take_readback(s, t, std::span<const std::uint64_t>(good), log);
    EXPECT_EQ(s.gpu_samples, 1u);
    // 12 - 10 = 2 ticks of 1 ns, which is 2e-6 ms. The middle and last stamps are equal, so the
    // backdrop time is the same.
    EXPECT_DOUBLE_EQ(s.gpu_frame_ms.value(), 2e-6);
    EXPECT_DOUBLE_EQ(s.gpu_backdrop_ms.value(), 2e-6);

    const Stamps bad{0, 0, 5};
    take_readback(s, t, std::span<const std::uint64_t>(bad), log);
    // An invalid readback also drops the times of the good one before it, so a stale value is
    // never shown as current.
    EXPECT_FALSE(s.gpu_frame_ms);
    EXPECT_FALSE(s.gpu_backdrop_ms);
    EXPECT_TRUE(t.warned);
    // Invalid for another reason than the first, yet the log below holds only the first line,
    // because the warned flag is already set.
    const Stamps worse{10, 12, 11};
    take_readback(s, t, std::span<const std::uint64_t>(worse), log);
    EXPECT_EQ(read_all(log), "GPU timestamp readback invalid: raw=[0, 0, 5]; period_ns=1\n");
    EXPECT_EQ(s.gpu_samples, 1u);

    // A failed mapping clears the times without a word.
    take_readback(s, t, std::span<const std::uint64_t>(good), log);
    // The times must be present again here, or the check after the failed mapping would pass
    // without proving anything.
    ASSERT_TRUE(s.gpu_frame_ms);
    take_readback(s, t, std::nullopt, log);
    EXPECT_FALSE(s.gpu_frame_ms);
    EXPECT_EQ(s.gpu_samples, 2u);
    std::fclose(log);
}

TEST(GpuTimestamps, TheWarningShowsThePeriodAsItsShortestDecimal) {
    const Stamps raw{7, 3};
    EXPECT_EQ(invalid_readback_line(raw, 0.5f), "GPU timestamp readback invalid: raw=[7, 3]; period_ns=0.5\n");
    // 83.333 has no exact float, so a fixed high precision would print extra digits; the shortest
    // decimal that reads back as the same float is expected.
    EXPECT_EQ(invalid_readback_line({}, 83.333f), "GPU timestamp readback invalid: raw=[]; period_ns=83.333\n");
}

TEST(OffscreenMeasurement, WithoutTimestampQueriesTheFrameIsStillDrawnAndTimed) {
    auto renderer = FrontRenderer::headless(320, 200);
    ASSERT_TRUE(renderer) << renderer.error();
    ASSERT_FALSE(renderer->state().timestamps);  // this machine's GL backend
    FrontFrame frame;
    frame.width = 320;
    frame.height = 200;
    frame.time = 4;
    frame.sky_time = 1.7e9;
    // The text run gives the atlas something to take in, which the atlas_dirty check below relies
    // on.
    TextRun run;
    run.text = "measured";
    run.rect = {10, 10, 300, 40};
    frame.text_runs.push_back(run);
    ASSERT_TRUE(renderer->draw_offscreen(frame));
    const FrontTiming timing = renderer->timing();
    EXPECT_FALSE(timing.gpu_timestamps);
    EXPECT_FALSE(timing.gpu_frame_ms);  // not measured
    EXPECT_FALSE(timing.gpu_backdrop_ms);
    EXPECT_EQ(timing.gpu_samples, 0u);
    EXPECT_EQ(timing.surface_status, "offscreen");
    EXPECT_GT(timing.cpu_frame_ms, 0.0);
    const FrontRenderer::State& s = renderer->state();
    EXPECT_EQ(s.frames_submitted, 1u);
    EXPECT_EQ(s.previous_time, 4.0);  // the frame went through the encoder
    EXPECT_FALSE(s.atlas_dirty);      // and its text into the atlas

    // A zero width is refused with an error before anything is submitted, so the count stays at 1.
    frame.width = 0;
    EXPECT_EQ(renderer->draw_offscreen(frame).error(), "front frame dimensions/time must be finite");
    EXPECT_EQ(renderer->state().frames_submitted, 1u);
}

}  // namespace
}  // namespace qm_render::front::gpu
