/*
 * Builds the shared ground for world rendering tests: a sample pack on disk, a headless renderer
 * loaded with it, repeatable draw records, and measures for the resulting images. A test typically
 * gets a renderer from world_gpu, passes a record from record_at to render, and feeds the image to
 * mean_colour, luminance or differing_pixels. Failures are reported through ADD_FAILURE, which
 * lets the test run on, so callers must still check for a null pointer or an empty image.
 */
#include "world_fixture.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <unistd.h>

#include "../gpu_fixture.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace qm_render::gpu::testing {

// Creates missing parent folders and leaves existing content in place, so files from an earlier
// run can remain. With QM_BINARY_DIR set to /b, the name "sky" gives /b/test-output/sky.
std::filesystem::path output_folder(const std::string& name) {
    const char* binary = std::getenv("QM_BINARY_DIR");
    const std::filesystem::path root =
        binary != nullptr ? std::filesystem::path(binary) / "test-output" : std::filesystem::temp_directory_path() / "qm-test-output";
    const std::filesystem::path folder = root / name;
    std::filesystem::create_directories(folder);
    return folder;
}

qm_core::orbit::OrbitSettings test_orbit() {
    qm_core::orbit::OrbitSettings orbit;
    orbit.axial_tilt_deg = 23.44;
    orbit.moons = {qm_core::orbit::MoonOrbit{27.3, 60, 0.52, 5.1, 12, 40, 0.12},
                   qm_core::orbit::MoonOrbit{11.2, 34, 0.41, 2.5, 95, 170, 0.10},
                   qm_core::orbit::MoonOrbit{61.0, 110, 0.33, 1.2, 200, 290, 0.08}};
    return orbit;
}

// Returns Unix seconds, the unit record_at expects. Hours may be fractional: 12 adds 43'200 and
// gives 1'774'008'000.
double equinox_day_at(double hour) { return 1'773'964'800.0 + hour * 3600.0; }

// The pack is written once per process, on the first call; later calls reuse the folder even if
// that write failed. The process id in the name keeps test binaries running in parallel apart.
const std::filesystem::path& sample_pack_folder() {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("qm-world-sample-pack-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path);
        auto written = qm_sample_pack::write_sample_pack(path);
        if (!written) ADD_FAILURE() << written.error();
        // std::atexit takes a plain function pointer, so the lambda can't capture path and must
        // rebuild the same name. It can't read folder either, because that static is destroyed
        // before this handler runs. The error_code overload keeps a failed removal from throwing
        // during exit.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                            ("qm-world-sample-pack-" + std::to_string(::getpid())),
                                        ignored);
        });
        return path;
    }();
    return folder;
}

scene::Pack sample_pack() {
    auto pack = scene::Pack::load_near(sample_pack_folder(), 0, 0, 1);
    if (!pack) ADD_FAILURE() << pack.error();
    return pack ? std::move(*pack) : scene::Pack{};
}

// Returns null if the device, renderer or world build fails. A failure in capture_output or
// set_prepared is only recorded, and the pointer still comes back non-null.
std::unique_ptr<WorldGpu> world_gpu(std::uint32_t width, std::uint32_t height, bool desktop) {
    auto gpu = headless_gpu("world scene device");
    if (!gpu) {
        ADD_FAILURE() << gpu.error();
        return nullptr;
    }
    auto out = std::make_unique<WorldGpu>(WorldGpu{std::move(gpu->instance), std::make_shared<Device>(std::move(gpu->device)), {}});
    auto made = make_world_renderer(out->device, "test adapter (OpenGLES)", WGPUTextureFormat_RGBA8UnormSrgb, width, height,
                                    desktop);
    if (!made) {
        ADD_FAILURE() << made.error();
        return nullptr;
    }
    out->renderer.emplace(std::move(*made));
    // Capture is requested here, before any frame is drawn, because render reads its pixels back
    // through read_capture.
    if (auto captured = out->renderer->capture_output(); !captured) ADD_FAILURE() << captured.error();
    auto world = out->renderer->tile_uploader().build(sample_pack(), false, 0);
    if (!world) {
        ADD_FAILURE() << world.error();
        return nullptr;
    }
    if (auto installed = out->renderer->set_prepared(std::move(*world)); !installed) ADD_FAILURE() << installed.error();
    return out;
}

void install_whole(Renderer& renderer, PreparedWorld world) {
    if (auto installed = renderer.set_prepared(std::move(world)); !installed) ADD_FAILURE() << installed.error();
    // Passing the largest 64-bit value as the limit leaves no practical cap on this one upload
    // step.
    if (auto made = advance_upload(renderer.state(), std::numeric_limits<std::uint64_t>::max()); !made) {
        ADD_FAILURE() << made.error().text;
    }
}

// Place, season, lens and orbit are fixed, so two records differ only by the arguments given here.
DrawRecord record_at(const std::array<double, 3>& eye, double yaw, double pitch, double unix_seconds) {
    DrawRecord record;
    record.camera.position = eye;
    record.camera.yaw = yaw;
    record.camera.pitch = pitch;
    record.camera.fov_y = 1.0f;
    record.camera.near = 0.25f;
    record.settings.fixed_time = unix_seconds;
    record.settings.orbit = test_orbit();
    record.settings.latitude = 45;
    record.settings.longitude = 0;
    record.settings.season = 0.5f;
    return record;
}

RgbaImage render(Renderer& renderer, const DrawRecord& record) {
    auto frame = renderer.render_frame(record);
    if (!frame) {
        ADD_FAILURE() << frame.error();
        return {};
    }
    auto capture = renderer.read_capture();
    if (!capture) {
        ADD_FAILURE() << capture.error();
        return {};
    }
    // A pump failure is recorded, but the pixels already read are still returned.
    if (auto pumped = renderer.state().device->pump(); !pumped) ADD_FAILURE() << pumped.error();
    return RgbaImage{capture->width, capture->height, std::move(capture->pixels)};
}

// The rectangle excludes x1 and y1 and is cut to the image: in a 64-wide image, x from 60 to 70
// averages columns 60 to 63. If no pixel is covered, the result is zero in all channels.
std::array<double, 3> mean_colour(const RgbaImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                                  std::uint32_t y1) {
    std::array<double, 3> sum{};
    std::uint64_t n = 0;
    for (std::uint32_t y = y0; y < y1 && y < image.height; ++y) {
        for (std::uint32_t x = x0; x < x1 && x < image.width; ++x) {
            const auto p = image.at(x, y);
            for (int c = 0; c < 3; ++c) sum[c] += p[c];
            ++n;
        }
    }
    if (n > 0) {
        for (double& c : sum) c /= static_cast<double>(n);
    }
    return sum;
}

// The weights add up to 1, so a grey of 100 gives 100. Values are used as passed, with no gamma
// decoding.
double luminance(const std::array<double, 3>& rgb) { return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]; }

// Compares red, green and blue by their largest difference and skips alpha. The limit is
// exclusive: with by = 8, a red of 10 against 18 isn't counted, but 10 against 19 is. Only the
// length common to both buffers is compared, so an empty image yields 0.
std::size_t differing_pixels(const RgbaImage& a, const RgbaImage& b, int by) {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 < a.pixels.size() && i + 3 < b.pixels.size(); i += 4) {
        int d = 0;
        for (std::size_t c = 0; c < 3; ++c) d = std::max(d, std::abs(int{a.pixels[i + c]} - int{b.pixels[i + c]}));
        n += d > by;
    }
    return n;
}

}  // namespace qm_render::gpu::testing
