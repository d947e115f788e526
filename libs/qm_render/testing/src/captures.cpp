/*
 * Averages pixel squares of a capture and saves captures as PNG files. save_png goes through
 * output_folder, which creates the folder before the file is written.
 */
#include "qm_render/testing/captures.hpp"

#include <cmath>
#include <cstdlib>

#include "qm_render/gpu/image.hpp"

namespace qm_render::testing {

Rgb average(const front::gpu::RgbaCapture& capture, double x, double y, int half) {
    Rgb sum;
    int n = 0;
    const long cx = std::lround(x), cy = std::lround(y);
    // Signed coordinates let the square reach past the left and top edges: half = 1 covers nine
    // pixels, but only four around (0, 0).
    for (long py = cy - half; py <= cy + half; ++py) {
        for (long px = cx - half; px <= cx + half; ++px) {
            if (px < 0 || py < 0 || px >= static_cast<long>(capture.width) || py >= static_cast<long>(capture.height)) {
                continue;
            }
            const std::size_t i = (static_cast<std::size_t>(py) * capture.width + static_cast<std::size_t>(px)) * 4;
            // Skips pixels missing from a buffer shorter than width times height.
            if (i + 2 >= capture.pixels.size()) continue;
            sum.r += capture.pixels[i];
            sum.g += capture.pixels[i + 1];
            sum.b += capture.pixels[i + 2];
            ++n;
        }
    }
    // With no pixel counted the result is black rather than 0 / 0.
    if (n == 0) return sum;
    return {sum.r / n, sum.g / n, sum.b / n};
}

std::filesystem::path output_folder(std::string_view folder) {
    const char* build = std::getenv("QM_BINARY_DIR");
    const std::filesystem::path path =
        (build != nullptr ? std::filesystem::path(build) : std::filesystem::temp_directory_path()) / "test-output" /
        folder;
    // The error code overload keeps a failed creation from throwing; save_png then returns
    // whatever write_png reports for the path.
    std::error_code ignored;
    std::filesystem::create_directories(path, ignored);
    return path;
}

std::expected<void, std::string> save_png(const front::gpu::RgbaCapture& capture, std::string_view folder,
                                          std::string_view name) {
    const std::filesystem::path file = output_folder(folder) / (std::string(name) + ".png");
    return gpu::write_png(file, {capture.width, capture.height, capture.pixels});
}

}  // namespace qm_render::testing
