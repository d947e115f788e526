/*
 * Turns timing samples into printed summary lines, and an offscreen picture of the front end into
 * two files: the raw pixels and a JSON description. The printing functions pass each series
 * through summarize, which sorts a copy before it takes its figures. write_report renders the
 * current front frame, describes it and hands both results to write_capture_files. A failure at
 * any of these steps goes back to the caller as an error, and the line that announces the capture
 * is printed only after both files are written.
 */
#include "qm_client/desktop/report.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "qm_json/writer.hpp"

namespace qm_client::desktop {
namespace {

// IEEE total order as an unsigned key: negatives reversed below the positives.
std::uint64_t total_order_key(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    // std::sort needs a consistent order, which plain < does not give once a NaN is among the
    // samples. Here -0.0 becomes 0x7FFFFFFFFFFFFFFF and +0.0 becomes 0x8000000000000000, so they
    // are neighbours, and a NaN with a clear sign bit lands above infinity.
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

std::string six_decimals(double value) {
    char text[64];
    // snprintf returns the length the whole text would have had, which can exceed the buffer, so
    // the copy below is capped at 63 characters.
    const int n = std::snprintf(text, sizeof text, "%.6f", value);
    if (n < 0) return "NaN";
    // Values beyond 10^56 do not fit; they are not durations in milliseconds.
    return std::string(text, static_cast<std::size_t>(std::min<int>(n, sizeof text - 1)));
}

Status write_bytes(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(Error::system(errno).context("write " + path.string()));
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes what is still buffered, so the check has to come after it: a disk that fills
    // up may show only here.
    out.close();
    if (!out) return std::unexpected(Error::system(errno).context("write " + path.string()));
    return {};
}

}  // namespace

std::optional<SeriesSummary> summarize(std::span<const double> samples) {
    if (samples.empty()) return std::nullopt;
    std::vector<double> sorted(samples.begin(), samples.end());
    std::sort(sorted.begin(), sorted.end(),
              [](double a, double b) { return total_order_key(a) < total_order_key(b); });
    SeriesSummary s;
    s.samples = sorted.size();
    double sum = 0;
    for (double v : sorted) sum += v;
    s.mean = sum / static_cast<double>(sorted.size());
    // ceil(count x 0.99) - 1 in whole numbers: the count is at most a few
    // million, far inside the range where the product is exact.
    const double rank = std::ceil(static_cast<double>(sorted.size()) * 0.99);
    // With 100 samples the rank is 99 and the index 98, the second largest; below 100 samples the
    // rank equals the count, so p99 is the maximum. The early return for no samples keeps size() -
    // 1 from wrapping.
    std::size_t index = rank >= 1 ? static_cast<std::size_t>(rank) - 1 : 0;
    index = std::min(index, sorted.size() - 1);
    s.p99 = sorted[index];
    s.max = sorted.back();
    const std::size_t mid = sorted.size() / 2;
    // Five samples give sorted[2]; four give the average of sorted[1] and sorted[2].
    s.median = sorted.size() % 2 == 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
    return s;
}

void print_series(std::ostream& out, std::string_view name, std::span<const double> samples) {
    const auto s = summarize(samples);
    if (!s) {
        out << name << "_ms=NOT_AVAILABLE\n";
        return;
    }
    out << name << "_samples=" << s->samples << ' ' << name << "_mean_ms=" << six_decimals(s->mean) << ' ' << name
        << "_p99_ms=" << six_decimals(s->p99) << ' ' << name << "_max_ms=" << six_decimals(s->max) << '\n';
}

void print_all_series(std::ostream& out, const TimingSeries& series) {
    print_series(out, "gpu", series.gpu);
    print_series(out, "backdrop_gpu", series.backdrop_gpu);
    print_series(out, "client_cpu", series.client_cpu);
    print_series(out, "menu_cpu", series.menu_cpu);
    out.flush();
}

std::filesystem::path description_path(const std::filesystem::path& capture) {
    std::filesystem::path path = capture;
    // "shot.rgba" becomes "shot.json", and a name without an extension gets one added.
    path.replace_extension("json");
    return path;
}

std::string capture_description(std::optional<std::string_view> execution, std::uint32_t width,
                                std::uint32_t height, float progress, front::FrameScreen screen) {
    std::string text;
    qm_json::Writer w(text);
    w.begin_object();
    // The keys go out in alphabetical order. Without an execution value its key is left out, not
    // written as null.
    if (execution) {
        w.key("execution");
        w.string(*execution);
    }
    w.key("format");
    w.string("rgba8");
    w.key("height");
    w.unsigned_integer(height);
    w.key("progress");
    // The writer gives null for a value that is not finite.
    w.f32(progress);
    w.key("screen");
    w.string(front::name(screen));
    w.key("width");
    w.unsigned_integer(width);
    w.end_object();
    return text;
}

Status write_capture_files(const std::filesystem::path& capture, const qm_render::front::gpu::RgbaCapture& picture,
                           const std::string& description) {
    // A bare file name has an empty parent path, so there is no folder to create.
    if (const auto parent = capture.parent_path(); !parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error) return std::unexpected(Error::system(error).context("create " + parent.string()));
    }
    // The pixels go first: if they cannot be written, no description is written for them.
    if (auto written = write_bytes(capture, picture.pixels.data(), picture.pixels.size()); !written) return written;
    return write_bytes(description_path(capture), description.data(), description.size());
}

Status write_report(const startup::Options& options, front::FrontApp& front, qm_render::front::gpu::FrontRenderer& renderer,
                    std::ostream& out) {
    if (!options.capture) return {};
    // The picture and the progress value both come from this one frame, so the description matches
    // what was drawn.
    const qm_render::front::FrontFrame frame = front.frame();
    auto picture = renderer.capture_layers_rgba({frame});
    if (!picture) return fail(picture.error());
    const std::string description =
        capture_description("offscreen", picture->width, picture->height, frame.progress, front.frame_screen());
    if (auto written = write_capture_files(*options.capture, *picture, description); !written) return written;
    out << "offscreen_capture=" << options.capture->string() << " width=" << picture->width
        << " height=" << picture->height << " format=rgba8\n";
    out.flush();
    return {};
}

}  // namespace qm_client::desktop
