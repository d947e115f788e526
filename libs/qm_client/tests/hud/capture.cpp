/*
 * Turns lists of front frames into pictures that tests can sample. capture() gets the one shared
 * renderer at the wanted size, draws the layers in order, writes the PNG and hands back the
 * pixels, which pixel() and near() then compare with a colour. Errors from any of those steps
 * travel back as strings, so a test can report them instead of stopping the process.
 */
#include "capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "qm_render/gpu/image.hpp"

namespace qm_client::hud::testing {

// The renderer is kept only once it has been made, so a failed first call leaves nothing behind
// and the next call tries again. Every caller gets a pointer to the same object, and a later call
// changes its size for all of them.
std::expected<FrontRenderer*, std::string> renderer(std::uint32_t width, std::uint32_t height) {
    static std::optional<FrontRenderer> shared;
    if (!shared) {
        auto made = FrontRenderer::headless(width, height);
        if (!made) return std::unexpected(made.error());
        shared.emplace(std::move(*made));
    } else if (auto resized = shared->resize(width, height); !resized) {
        return std::unexpected(resized.error());
    }
    return &*shared;
}

FrontFrame world_layer(float width, float height, bool day) {
    FrontFrame f;
    f.width = width;
    f.height = height;
    f.day = day;
    // With stillness and a constant sky time the picture does not depend on when the test runs.
    f.still = true;
    f.sky_time = 1.7e9;
    f.backdrop_mode = qm_render::front::kBackdropPlain;
    f.backdrop_opacity = 0;
    qm_render::front::Panel sky;
    sky.rect = {0, 0, width, height * 0.55f};
    sky.fill = day ? qm_render::front::rgb8(150, 186, 205) : qm_render::front::rgb8(28, 40, 58);
    qm_render::front::Panel ground;
    ground.rect = {0, height * 0.55f, width, height * 0.45f};
    ground.fill = day ? qm_render::front::rgb8(110, 132, 88) : qm_render::front::rgb8(36, 48, 38);
    f.panels = {sky, ground};
    return f;
}

// Works on its own copy, so the caller's frame stays as it was drawn.
FrontFrame overlay(FrontFrame frame) {
    frame.overlay = true;
    frame.backdrop_opacity = 0;
    frame.still = true;
    frame.sky_time = 1.7e9;
    return frame;
}

std::filesystem::path output_folder() {
    const char* build = std::getenv("QM_BINARY_DIR");
    std::filesystem::path folder =
        (build != nullptr ? std::filesystem::path(build) : std::filesystem::temp_directory_path()) / "test-output" / "hud";
    // A failure to make the folder is not reported here; it shows up when the PNG can't be
    // written.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

std::expected<RgbaCapture, std::string> capture(std::uint32_t width, std::uint32_t height,
                                                const std::vector<FrontFrame>& layers, std::string_view name) {
    auto r = renderer(width, height);
    if (!r) return std::unexpected(r.error());
    auto shot = (*r)->capture_layers_rgba(layers);
    if (!shot) return std::unexpected(shot.error());
    // A picture that renders but can't be saved still counts as a failed capture.
    const auto written =
        qm_render::gpu::write_png(output_folder() / (std::string(name) + ".png"), {shot->width, shot->height, shot->pixels});
    if (!written) return std::unexpected(written.error());
    return std::move(*shot);
}

std::array<std::uint8_t, 4> pixel(const RgbaCapture& c, std::uint32_t x, std::uint32_t y) {
    // Rows follow each other without padding, four bytes to a pixel: at width 480, x 240 and y 2
    // give byte 4800. The coordinates must lie inside the picture.
    const std::size_t i = (std::size_t{y} * c.width + x) * 4;
    return {c.pixels[i], c.pixels[i + 1], c.pixels[i + 2], c.pixels[i + 3]};
}

// Compares red, green and blue only; alpha is ignored. The wanted colour is clamped and rounded to
// bytes first, so 0.5 becomes 128.
bool near(std::array<std::uint8_t, 4> got, qm_render::front::Color want, int tolerance) {
    const auto q = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    const int w[3] = {q(want.r), q(want.g), q(want.b)};
    for (int i = 0; i < 3; ++i) {
        if (std::abs(int{got[static_cast<std::size_t>(i)]} - w[i]) > tolerance) return false;
    }
    return true;
}

}  // namespace qm_client::hud::testing
