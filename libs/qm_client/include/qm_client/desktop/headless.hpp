// The tool modes without a window: the headless measurement of the front
// renderer's CPU and GPU cost, and the headless capture of a front screen.
// Both step the front end by a fixed 1/60 s and print key=value lines.
#pragma once

#include <functional>
#include <ostream>

#include "qm_client/desktop/loop.hpp"
#include "qm_client/desktop/report.hpp"
#include "qm_client/error.hpp"
#include "qm_client/front/app.hpp"
#include "qm_client/startup/options.hpp"
#include "qm_render/front/gpu.hpp"

namespace qm_client::desktop {

// The fixed step of headless runs: the 32-bit float nearest 1/60.
inline constexpr float kHeadlessStep = 1.0f / 60.0f;
inline constexpr std::uint64_t kWarmupFrames = 100;
inline constexpr std::uint64_t kDefaultMeasuredFrames = 600;
// Above this a measured frame counts towards the single-pass fallback.
inline constexpr double kHeadlessBudgetMs = 12.000000476837158;

// What the measurement draws with: the off-screen front renderer, or a
// stand-in in tests.
class MeasuredRenderer {
public:
    virtual ~MeasuredRenderer() = default;
    virtual Status draw_offscreen(const qm_render::front::FrontFrame& frame) = 0;
    virtual qm_render::front::gpu::FrontTiming timing() const = 0;
    // The device has timestamp queries; without them GPU times are not
    // measured and their series are reported as not available.
    virtual bool has_timestamps() const = 0;
};

struct MeasurementResult {
    std::uint64_t frames = 0;
    TimingSeries series;
};

// The measurement loop from its header line to the series lines; `now` is
// the clock the watchdogs read.
Result<MeasurementResult> measure(const startup::Options& options, front::FrontApp& front, MeasuredRenderer& renderer,
                                  std::ostream& out, const std::function<Instant()>& now);

// Either headless mode, from the renderer's making to the last report line.
Status run_headless(const startup::Options& options, front::FrontApp& front, std::ostream& out);

}  // namespace qm_client::desktop
