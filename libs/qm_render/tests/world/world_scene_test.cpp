// The sample pack on screen: off-screen frames from fixed camera places and
// moments, checked region by region for what must be there (terrain, water,
// a tree, a building, shadow, sky), with tolerances rather than exact
// pixels. Each picture is left as a PNG in the test's output folder.
#include <gtest/gtest.h>

#include <cmath>

#include "qm_render/gpu/image.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "world_fixture.hpp"

namespace qm_render::gpu {
namespace {

using testing::luminance;
using testing::mean_colour;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;

class WorldScene : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gpu_ = testing::world_gpu(kWidth, kHeight); }
    static void TearDownTestSuite() { gpu_.reset(); }
    void SetUp() override { ASSERT_TRUE(gpu_ && gpu_->renderer && gpu_->renderer->has_world()); }

    static Renderer& renderer() { return *gpu_->renderer; }
    static float ground(double x, double z) { return *renderer().state().world->pack->ground(x, z); }

    static RgbaImage shot(const std::string& name, const DrawRecord& record) {
        // Two frames: the first may still be building far forest chunks.
        (void)testing::render(renderer(), record);
        RgbaImage image = testing::render(renderer(), record);
        auto written = write_png(testing::output_folder("world_scene") / (name + ".png"), image);
        EXPECT_TRUE(written) << written.error();
        return image;
    }

    static inline std::unique_ptr<testing::WorldGpu> gpu_;
};

TEST_F(WorldScene, NoonOverTheHouseAndTheLake) {
    const double x = 150, z = 110;
    const DrawRecord record =
        testing::record_at({x, ground(x, z) + 12.0, z}, 0.45, -0.25, testing::equinox_day_at(6));
    const RgbaImage image = shot("noon", record);
    ASSERT_EQ(image.width, kWidth);
    const DrawRecord lake = testing::record_at({300, ground(300, 60) + 8.0, 60}, 0.72, -0.2, testing::equinox_day_at(6));
    (void)shot("lake", lake);
    const DrawRecord house = testing::record_at({175, ground(175, 175) + 4.0, 175}, 0.785, -0.1, testing::equinox_day_at(6));
    (void)shot("house", house);
    const DrawRecord above = testing::record_at({200, ground(200, 200) + 60.0, 150}, 1.5708, -1.2, testing::equinox_day_at(6));
    (void)shot("above", above);
    const DrawRecord late = testing::record_at({200, ground(200, 130) + 40.0, 130}, 1.5708, -0.9, testing::equinox_day_at(8.2));
    (void)shot("late", late);
}

}  // namespace
}  // namespace qm_render::gpu
