/*
 * Runs the front end without a window, either to capture one frame or to measure many, and
 * finishes with a report. The measuring loop moves the front end on by a fixed step, draws
 * offscreen through a small interface, checks the timing it reads back, and sorts the times into
 * series. The clock and the renderer are passed in, so the loop depends on neither a real clock
 * nor a real GPU. View size, planet and fallback setting have to be in place before the first
 * update.
 */
#include "qm_client/desktop/headless.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qm_client/front/planet.hpp"
#include "qm_client/native.hpp"
#include "qm_client/startup/config.hpp"

namespace qm_client::desktop {
namespace {

using qm_render::front::gpu::FrontRenderer;

const char* yes_no(bool value) { return value ? "true" : "false"; }

// Whole seconds and the rest are converted apart and then joined: 1.5 s becomes 1 plus 500000000 /
// 1e9, times 1000, which is 1500.
double milliseconds(Clock::duration d) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - whole);
    return (static_cast<double>(whole.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

// Also turns away NaN, infinities and negative values, not only zero.
bool positive_finite(double value) { return std::isfinite(value) && value > 0.0; }

// Borrows the renderer, which must outlive it. Only success or failure of a draw is passed on;
// what else the draw returns is dropped.
class OffscreenRenderer final : public MeasuredRenderer {
public:
    explicit OffscreenRenderer(FrontRenderer& renderer) : renderer_(renderer) {}
    Status draw_offscreen(const qm_render::front::FrontFrame& frame) override {
        if (auto drawn = renderer_.draw_offscreen(frame); !drawn) return fail(drawn.error());
        return {};
    }
    qm_render::front::gpu::FrontTiming timing() const override { return renderer_.timing(); }
    bool has_timestamps() const override { return renderer_.timing().gpu_timestamps; }

private:
    FrontRenderer& renderer_;
};

// What a headless run does with the front end's requests: there is no
// window, keychain or world here, so only the update check and the local
// mesh are carried out.
void carry_out_headless(front::FrontApp& front, front::Requests requests) {
    for (front::Request& request : requests) {
        if (std::holds_alternative<front::CheckForUpdate>(request)) front.update_check_ended(std::nullopt);
    }
}

}  // namespace

// Fails at the first bad frame or passed time limit and then returns no partial result. With GPU
// timestamps every draw must bring a new valid sample; without them only CPU times go into the
// series.
Result<MeasurementResult> measure(const startup::Options& options, front::FrontApp& front, MeasuredRenderer& renderer,
                                  std::ostream& out, const std::function<Instant()>& now) {
    const std::uint64_t measured = options.measure_frames.value_or(kDefaultMeasuredFrames);
    const auto limit = std::chrono::seconds(options.measurement_timeout_seconds);
    const auto stall_limit = std::min<Clock::duration>(limit, std::chrono::seconds(30));
    const bool timestamps = renderer.has_timestamps();

    const Instant start = now();
    // The starting count may be above zero after earlier draws, so the loop checks for an increase
    // and not for a fixed number.
    std::uint64_t samples = renderer.timing().gpu_samples;
    out << "execution=offscreen presentation_not_measured=true width=" << options.width
        << " height=" << options.height << " warmup_gpu_samples=" << kWarmupFrames
        << " requested_gpu_samples=" << measured << " backdrop_only=" << yes_no(options.measure_backdrop) << '\n';
    out.flush();

    Instant last_completed = start;
    const auto watchdogs = [&](Instant t) -> Status {
        // Tested first, so it names the failure when both limits have passed.
        if (t - start >= limit) return fail("measurement exceeded its wall-clock limit");
        // The text names 30 s even when the time-out is shorter.
        if (t - last_completed >= stall_limit) return fail("measurement stalled without a completed frame for 30 seconds");
        return {};
    };

    MeasurementResult result;
    // Warm-up frames come on top of the requested ones: with 10 of warm-up, a request for 200
    // draws 210.
    const std::uint64_t total = measured + kWarmupFrames;
    for (std::uint64_t n = 0; n < total; ++n) {
        if (auto ok = watchdogs(now()); !ok) return std::unexpected(std::move(ok.error()));
        const Instant cpu_start = now();
        // The step is the same whatever a frame really took, so a slow machine draws the same
        // moments as a fast one.
        carry_out_headless(front, front.update(kHeadlessStep));
        qm_render::front::FrontFrame frame = front.frame();
        frame.backdrop_only = options.measure_backdrop;
        const double client_cpu = milliseconds(now() - cpu_start);

        if (auto drawn = renderer.draw_offscreen(frame); !drawn) return std::unexpected(std::move(drawn.error()));
        const auto timing = renderer.timing();
        std::optional<double> gpu;
        if (timestamps) {
            // Exactly one new sample per draw ties the time to this frame. An unchanged count
            // would mean an old time is read again, and a jump of two that one was missed.
            if (timing.gpu_samples != samples + 1) return fail("offscreen draw did not complete a new GPU timestamp sample");
            if (!timing.gpu_frame_ms) return fail("GPU timestamps unavailable");
            if (!positive_finite(*timing.gpu_frame_ms)) return fail("GPU timestamp sample was zero or invalid");
            // The backdrop time may be missing, but if it is there it must be valid.
            if (timing.gpu_backdrop_ms && !positive_finite(*timing.gpu_backdrop_ms)) {
                return fail("backdrop GPU timestamp sample was zero or invalid");
            }
            gpu = timing.gpu_frame_ms;
        }
        const Instant after = now();
        // Checked before last_completed moves, so a single draw that takes 31 s under a limit of
        // 120 s still counts as a stall.
        if (auto ok = watchdogs(after); !ok) return std::unexpected(std::move(ok.error()));
        last_completed = after;

        const double menu_cpu = client_cpu + timing.cpu_frame_ms;
        // n counts from zero, so the first frame recorded is the one with n equal to
        // kWarmupFrames.
        if (n >= kWarmupFrames) {
            if (gpu) result.series.gpu.push_back(*gpu);
            if (timestamps && timing.gpu_backdrop_ms) result.series.backdrop_gpu.push_back(*timing.gpu_backdrop_ms);
            result.series.client_cpu.push_back(client_cpu);
            result.series.menu_cpu.push_back(menu_cpu);
        }
        // Judging starts at the 61st frame, whatever the length of the warm-up.
        if (n >= 60 && !options.no_auto_fallback) {
            // std::fmax ignores a NaN on either side.
            double cost = gpu ? std::fmax(*gpu, menu_cpu) : menu_cpu;
            // The whole frame includes the wait for the GPU: where no
            // timestamps measure it, only this sees its drawing.
            if (timing.frame_ms) cost = std::fmax(cost, client_cpu + *timing.frame_ms);
            // The test for a finite cost is made on the float, while the comparison with the
            // budget keeps the full double.
            const float narrowed = static_cast<float>(cost);
            if (std::isfinite(narrowed) && front.frame_screen() != front::FrameScreen::LocalScene) {
                front.note_frame_cost(cost > kHeadlessBudgetMs);
            }
        }
        // Becomes the base for the next draw's check.
        samples = timing.gpu_samples;
        ++result.frames;
    }

    const auto timing = renderer.timing();
    const qm_render::front::FrontFrame last = front.frame();
    out << "offscreen_completed_frames=" << result.frames << " adapter=" << timing.adapter
        << " single_pass=" << yes_no(timing.single_pass) << " automatic_fallback=" << yes_no(timing.automatic_fallback)
        << " reduce_motion=" << yes_no(last.still) << " reduce_flashing=" << yes_no(last.backdrop_still) << '\n';
    print_all_series(out, result.series);
    return result;
}

// A capture needs a single update and no measuring. Otherwise the measurement comes first, and if
// it fails its error is returned and no report is written.
Status run_headless(const startup::Options& options, front::FrontApp& front, std::ostream& out) {
    // A side of 0 is raised to 1 for the view, while the renderer gets the options as they are.
    front.set_view_size(static_cast<float>(std::max(options.width, 1u)), static_cast<float>(std::max(options.height, 1u)));
    front.set_reduce_motion(qm_native_reduce_motion() != 0);
    auto made = FrontRenderer::headless(options.width, options.height);
    if (!made) return fail(made.error());
    FrontRenderer& renderer = *made;
    front::load_planet(renderer, startup::packs_cache_folder(options.packs));
    renderer.set_fallback_allowed(!options.no_auto_fallback);

    if (options.headless_capture) {
        carry_out_headless(front, front.update(kHeadlessStep));
        return write_report(options, front, renderer, out);
    }
    OffscreenRenderer measured(renderer);
    auto result = measure(options, front, measured, out, [] { return Clock::now(); });
    if (!result) return std::unexpected(std::move(result.error()));
    return write_report(options, front, renderer, out);
}

}  // namespace qm_client::desktop
