// The headless measurement loop against a stand-in renderer and clock: its
// report lines, the GPU sample checks, the watchdogs and the fallback rule.
#include "qm_client/desktop/headless.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "../temp_folder.hpp"

namespace qm_client::desktop {
namespace {

using testing::ScopedHome;
using testing::TempFolder;

// A renderer whose draws take `draw_time` on the test's clock and report
// what the test sets.
class FakeRenderer final : public MeasuredRenderer {
public:
    // Holds a reference to the fixture's clock, the same one the measurement loop reads, so time
    // passes in a run only through the draws.
    explicit FakeRenderer(Instant& clock) : clock_(clock) {}
    Status draw_offscreen(const qm_render::front::FrontFrame& frame) override {
        clock_ += draw_time;
        // Stays true once a single frame has asked for the backdrop alone.
        backdrop_only_seen = backdrop_only_seen || frame.backdrop_only;
        ++draws;
        // With this off, a draw completes without a new GPU sample, which the loop must notice on
        // a device with timestamps.
        if (samples_advance) ++timing_.gpu_samples;
        return {};
    }
    qm_render::front::gpu::FrontTiming timing() const override { return timing_; }
    bool has_timestamps() const override { return timestamps; }

    // The 1.0 is the renderer's CPU time in milliseconds, which the report adds to the client's.
    // The GPU times start empty, as on a device that cannot measure them.
    qm_render::front::gpu::FrontTiming timing_{std::nullopt, std::nullopt, "fake adapter", "presented", 1.0, 0,
                                               false, false, false, std::nullopt};
    Clock::duration draw_time = std::chrono::milliseconds(1);
    bool timestamps = false;
    bool samples_advance = false;
    bool backdrop_only_seen = false;
    std::uint64_t draws = 0;

private:
    Instant& clock_;
};

// Runs the loop with one measured frame unless a test asks for more. Each run adds its report to
// `out_`, so tests that count lines over several runs clear it first.
class Measurement : public ::testing::Test {
protected:
    Measurement() : home_(folder_.path().c_str()) {
        auto made = front::FrontApp::create({});
        if (!made) ADD_FAILURE() << made.error().message();
        front_.emplace(std::move(*made));
        options_.headless_measure = true;
        options_.measure_frames = 1;
    }

    Result<MeasurementResult> run(FakeRenderer& renderer) {
        return measure(options_, *front_, renderer, out_, [this] { return clock_; });
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(out_.str());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    TempFolder folder_;
    ScopedHome home_;
    std::optional<front::FrontApp> front_;
    startup::Options options_;
    std::ostringstream out_;
    Instant clock_{};
};

TEST_F(Measurement, WithoutTimestampsTheCpuIsMeasuredAndTheGpuIsNotAvailable) {
    options_.measure_backdrop = true;
    FakeRenderer renderer(clock_);
    const auto result = run(renderer);
    ASSERT_TRUE(result) << result.error().message();
    // 100 warm-up frames and the one measured.
    EXPECT_EQ(result->frames, 101u);
    EXPECT_EQ(renderer.draws, 101u);
    EXPECT_TRUE(renderer.backdrop_only_seen);
    const auto l = lines();
    ASSERT_EQ(l.size(), 6u) << out_.str();
    EXPECT_EQ(l[0],
              "execution=offscreen presentation_not_measured=true width=1280 height=720 warmup_gpu_samples=100 "
              "requested_gpu_samples=1 backdrop_only=true");
    EXPECT_EQ(l[1],
              "offscreen_completed_frames=101 adapter=fake adapter single_pass=false automatic_fallback=false "
              "reduce_motion=false reduce_flashing=false");
    EXPECT_EQ(l[2], "gpu_ms=NOT_AVAILABLE");
    EXPECT_EQ(l[3], "backdrop_gpu_ms=NOT_AVAILABLE");
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the measured figures after it open.
    EXPECT_EQ(l[4].rfind("client_cpu_samples=1 ", 0), 0u) << l[4];
    // menu_cpu is client_cpu plus the renderer's 1 ms.
    ASSERT_EQ(result->series.menu_cpu.size(), 1u);
    EXPECT_DOUBLE_EQ(result->series.menu_cpu[0], result->series.client_cpu[0] + 1.0);
}

// Each row breaks one condition. The first has a valid time of 1.0 and fails all the same, because
// the sample count did not grow; the last has a valid frame time and fails on its backdrop.
TEST_F(Measurement, ADeviceWithTimestampsMustDeliverAValidSampleEveryFrame) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        bool advance;
        std::optional<double> gpu;
        std::optional<double> backdrop;
        std::string_view failure;
    } cases[] = {
        {false, 1.0, std::nullopt, "offscreen draw did not complete a new GPU timestamp sample"},
        {true, std::nullopt, std::nullopt, "GPU timestamps unavailable"},
        {true, 0.0, std::nullopt, "GPU timestamp sample was zero or invalid"},
        {true, -2.0, std::nullopt, "GPU timestamp sample was zero or invalid"},
        {true, nan, std::nullopt, "GPU timestamp sample was zero or invalid"},
        {true, std::numeric_limits<double>::infinity(), std::nullopt, "GPU timestamp sample was zero or invalid"},
        {true, 1.0, 0.0, "backdrop GPU timestamp sample was zero or invalid"},
    };
    for (const auto& c : cases) {
        out_.str("");
        FakeRenderer renderer(clock_);
        renderer.timestamps = true;
        renderer.samples_advance = c.advance;
        renderer.timing_.gpu_frame_ms = c.gpu;
        renderer.timing_.gpu_backdrop_ms = c.backdrop;
        const auto result = run(renderer);
        ASSERT_FALSE(result) << c.failure;
        EXPECT_EQ(result.error().message(), c.failure);
        // The header stays; no series follows.
        EXPECT_EQ(lines().size(), 1u) << c.failure;
    }
}

TEST_F(Measurement, ValidSamplesFillTheGpuSeriesAndTheBackdropOnlyWhenReported) {
    FakeRenderer renderer(clock_);
    renderer.timestamps = true;
    renderer.samples_advance = true;
    renderer.timing_.gpu_frame_ms = 3.0;
    options_.measure_frames = 4;
    auto result = run(renderer);
    ASSERT_TRUE(result) << result.error().message();
    // Four values for 104 draws: the warm-up samples are checked but left out of the series.
    EXPECT_EQ(result->series.gpu, (std::vector<double>{3, 3, 3, 3}));
    EXPECT_TRUE(result->series.backdrop_gpu.empty());
    EXPECT_EQ(lines()[2], "gpu_samples=4 gpu_mean_ms=3.000000 gpu_p99_ms=3.000000 gpu_max_ms=3.000000");

    // The same renderer runs again with its sample count already at 104, so what the loop needs is
    // growth from frame to frame, not a count from zero.
    renderer.timing_.gpu_backdrop_ms = 0.5;
    result = run(renderer);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->series.backdrop_gpu.size(), 4u);
}

// One draw is long enough to trip a watchdog: 11 seconds passes the limit of 10 but is no stall,
// and 31 seconds is a stall well within the limit of 180.
TEST_F(Measurement, TheWallClockLimitComesBeforeTheStallAndTheStallNamesThirtySeconds) {
    const struct {
        std::uint64_t timeout;
        Clock::duration draw;
        std::string_view failure;
    } cases[] = {
        {10, std::chrono::seconds(11), "measurement exceeded its wall-clock limit"},
        {180, std::chrono::seconds(31), "measurement stalled without a completed frame for 30 seconds"},
    };
    for (const auto& c : cases) {
        out_.str("");
        options_.measurement_timeout_seconds = c.timeout;
        FakeRenderer renderer(clock_);
        renderer.draw_time = c.draw;
        const auto result = run(renderer);
        ASSERT_FALSE(result) << c.failure;
        EXPECT_EQ(result.error().message(), c.failure);
        // The run stops after the frame that was too slow, without starting another.
        EXPECT_EQ(renderer.draws, 1u);
    }
}

// Frames count from 0 and the warm-up is included: 79 measured make 179 frames, the last being
// 178, one short of the 120 slow ones needed. One more frame completes them.
TEST_F(Measurement, OneHundredAndTwentySlowFramesFromFrameSixtyTurnOnSinglePass) {
    const struct {
        std::uint64_t measured;
        bool no_auto_fallback;
        bool single_pass;
    } cases[] = {
        {79, false, false},  // frames 60 to 178: 119 slow frames
        {80, false, true},   // frames 60 to 179: 120
        {80, true, false},
    };
    for (const auto& c : cases) {
        auto made = front::FrontApp::create({});
        ASSERT_TRUE(made);
        // The fallback is kept in the front end, so each row needs a new one or the second row's
        // result would carry over into the third.
        front_.emplace(std::move(*made));
        options_.measure_frames = c.measured;
        options_.no_auto_fallback = c.no_auto_fallback;
        FakeRenderer renderer(clock_);
        // Slowness is read from the reported times. The test's clock still moves just 1 ms per
        // draw.
        renderer.timing_.cpu_frame_ms = 12.5;
        ASSERT_TRUE(run(renderer));
        EXPECT_EQ(front_->frame().single_pass, c.single_pass) << c.measured << " " << c.no_auto_fallback;
    }
}

// Off-screen on a software device the GPU's drawing is only seen in the
// whole frame, which includes the wait for it.
TEST_F(Measurement, SlowWholeFramesTurnOnSinglePassThoughTheCpuSideIsFast) {
    // The smallest count that lets 120 slow frames follow frame 60.
    options_.measure_frames = 80;
    FakeRenderer renderer(clock_);
    renderer.timing_.cpu_frame_ms = 1.0;
    // Here the whole frame does count, unlike in front_frame_cost for a window: 1.0 ms of CPU time
    // would not be slow by itself.
    renderer.timing_.frame_ms = 170.0;
    ASSERT_TRUE(run(renderer));
    EXPECT_TRUE(front_->frame().single_pass);
}

}  // namespace
}  // namespace qm_client::desktop
