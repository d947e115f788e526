// The front planet reaches the front renderer: the stored continent covers
// the globe's centre, the sample pack's small one leaves it to the sea. Both
// captures are left in the tests' output folder to be looked at.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "qm_client/front/planet.hpp"
#include "qm_render/front/gpu.hpp"
#include "qm_render/testing/captures.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "temp_folder.hpp"

namespace qm_client::front {
namespace {

namespace gpu = qm_render::front::gpu;
using qm_render::testing::average;
using qm_render::testing::Rgb;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 800;

qm_render::front::FrontFrame universe_frame() {
    qm_render::front::FrontFrame f;
    f.width = kWidth;
    f.height = kHeight;
    f.universe = true;
    f.backdrop_mode = qm_render::front::kBackdropUniverse;
    f.globe_bodies = true;
    f.still = true;
    f.reveal = 1;
    f.sky_time = 1'774'017'960.0 + 40 * 86'400.0;
    return f;
}

void save(const gpu::RgbaCapture& capture, const std::string& name) {
    const auto written = qm_render::testing::save_png(capture, "front-planet", name);
    EXPECT_TRUE(written) << written.error();
}

// The globe's centre in the capture after loading the planet from `folder`,
// and the globe's sea beside it, a third of its radius east.
struct GlobeSamples {
    Rgb centre;
    Rgb sea;
};

GlobeSamples globe(gpu::FrontRenderer& renderer, const std::optional<std::filesystem::path>& folder,
                   const std::string& name) {
    ::testing::internal::CaptureStderr();
    load_planet(renderer, folder);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    const auto frame = universe_frame();
    auto capture = renderer.capture_layers_rgba({frame});
    EXPECT_TRUE(capture) << capture.error();
    if (!capture) return {};
    save(*capture, name);
    const auto view = renderer.universe_view(frame);
    const double x = (view[0] + 1) / 2 * kWidth, y = (1 - view[1]) / 2 * kHeight, r = view[2] * kHeight;
    EXPECT_GT(r, 15.0);
    return {average(*capture, x, y, 1), average(*capture, x + r / 3, y, 1)};
}

TEST(FrontPlanetOnScreen, TheStoredContinentOrThePacksOwn) {
    auto renderer = gpu::FrontRenderer::headless(kWidth, kHeight);
    ASSERT_TRUE(renderer) << renderer.error();

    // The stored continent spans some 16 by 20 km round its place: land,
    // greener and brighter than the sea round it.
    const GlobeSamples stored = globe(*renderer, std::nullopt, "stored");
    EXPECT_GT(stored.centre.g, stored.sea.g + 20) << stored.centre.g << " over " << stored.sea.g;

    // The sample pack's continent is its 3 x 3 tiles, a speck at this
    // distance: the place shows the sea, so the pack's pair was taken.
    const qm_client::testing::TempFolder folder;
    ASSERT_TRUE(qm_sample_pack::write_sample_pack(folder.path()));
    const GlobeSamples pack = globe(*renderer, folder.path(), "sample_pack");
    EXPECT_NEAR(pack.centre.g, pack.sea.g, 8);
    EXPECT_NEAR(pack.centre.r, pack.sea.r, 8);
}

}  // namespace
}  // namespace qm_client::front
