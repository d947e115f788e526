// What the GPU picture tests share: the mean colour around a point of a
// capture, and captures written as PNG into the build's test-output folder
// for people to look at.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "qm_render/front/gpu.hpp"

namespace qm_render::testing {

struct Rgb {
    double r = 0, g = 0, b = 0;
    double light() const { return 0.299 * r + 0.587 * g + 0.114 * b; }
};

// The mean colour of the square of pixels `half` either side of (x, y);
// pixels outside the capture are left out.
Rgb average(const front::gpu::RgbaCapture& capture, double x, double y, int half);

// test-output/<folder> under QM_BINARY_DIR (the build tree, set by the test
// runner), else under the system's temporary folder; made on first use.
std::filesystem::path output_folder(std::string_view folder);

// Writes <output folder>/<name>.png.
std::expected<void, std::string> save_png(const front::gpu::RgbaCapture& capture, std::string_view folder,
                                          std::string_view name);

}  // namespace qm_render::testing
