// The report lines of measured runs and the capture files: a timing series
// as one key=value line, and a front frame written as raw RGBA beside a
// compact JSON description.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qm_client/error.hpp"
#include "qm_client/front/app.hpp"
#include "qm_client/startup/options.hpp"
#include "qm_render/front/gpu.hpp"

namespace qm_client::desktop {

// The four series of a measured run, in milliseconds, one value a frame.
struct TimingSeries {
    std::vector<double> gpu;
    std::vector<double> backdrop_gpu;
    std::vector<double> client_cpu;
    std::vector<double> menu_cpu;
};

struct SeriesSummary {
    std::size_t samples = 0;
    double mean = 0;
    double p99 = 0;
    double max = 0;
    double median = 0;
};

// Sorted in the total order of doubles; the mean summed from the smallest;
// the 99th percentile at index ceil(count x 0.99) - 1. None without samples.
std::optional<SeriesSummary> summarize(std::span<const double> samples);

// "{name}_samples={} {name}_mean_ms={:.6} {name}_p99_ms={:.6} {name}_max_ms={:.6}",
// or "{name}_ms=NOT_AVAILABLE" without samples; one line on `out`.
void print_series(std::ostream& out, std::string_view name, std::span<const double> samples);
// The four series in their report order.
void print_all_series(std::ostream& out, const TimingSeries& series);

// The description's path: the capture path with its extension replaced by
// "json" (added when it has none).
std::filesystem::path description_path(const std::filesystem::path& capture);

// The compact description of a capture; `execution` ("offscreen") leads
// when given.
std::string capture_description(std::optional<std::string_view> execution, std::uint32_t width,
                                std::uint32_t height, float progress, front::FrameScreen screen);

// Creates the capture's folders, writes the picture (replacing a file there)
// and its description.
Status write_capture_files(const std::filesystem::path& capture, const qm_render::front::gpu::RgbaCapture& picture,
                           const std::string& description);

// With a capture path in the options: the front end's current frame
// captured off screen, written with its description, and the line
// "offscreen_capture={} width={} height={} format=rgba8" on `out`. Without
// one, nothing.
Status write_report(const startup::Options& options, front::FrontApp& front, qm_render::front::gpu::FrontRenderer& renderer,
                    std::ostream& out);

}  // namespace qm_client::desktop
