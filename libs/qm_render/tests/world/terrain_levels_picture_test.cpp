// The far terrain drawn at its coarser levels: fewer triangles, the same
// picture to the eye (no gap shows what lies behind the ground).
#include <gtest/gtest.h>

#include "world_fixture.hpp"

namespace qm_render::gpu {
namespace {

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;

class TerrainLevelsPicture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gpu_ = testing::world_gpu(kWidth, kHeight); }
    static void TearDownTestSuite() { gpu_.reset(); }
    void SetUp() override { ASSERT_TRUE(gpu_ && gpu_->renderer && gpu_->renderer->has_world()); }

    static Renderer& renderer() { return *gpu_->renderer; }
    static float ground(double x, double z) { return *renderer().state().world->pack->ground(x, z); }

    struct Shot {
        Counters counters;
        RgbaImage image;
    };
    // The record's second frame (the first may still build far forest chunks).
    static Shot shot(const DrawRecord& record, bool levels) {
        Renderer::State& s = renderer().state();
        s.terrain_levels = levels;
        (void)testing::render(renderer(), record);
        Shot out;
        auto frame = renderer().render_frame(record);
        EXPECT_TRUE(frame && *frame);
        if (frame && *frame) out.counters = **frame;
        auto capture = renderer().read_capture();
        EXPECT_TRUE(capture);
        if (capture) out.image = RgbaImage{capture->width, capture->height, std::move(capture->pixels)};
        EXPECT_TRUE(renderer().state().device->pump());
        s.terrain_levels = true;
        return out;
    }

    static inline std::unique_ptr<testing::WorldGpu> gpu_;
};

TEST_F(TerrainLevelsPicture, FarGroundTakesFewerTrianglesAndLooksTheSame) {
    struct View {
        const char* what;
        const char* name;            // of the pictures left behind
        std::array<double, 3> eye;  // height above the ground
        double yaw, pitch, hour;
    };
    const View views[] = {
        {"along the ground at noon", "along", {150, 2, 110}, 0.45, -0.02, 6},
        {"from a hill at noon", "hill", {150, 40, 110}, 5.0, -0.15, 6},
        {"from high up late in the day", "high", {256, 300, 256}, 1.0, -0.5, 8.2},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.what);
        const DrawRecord record = testing::record_at({v.eye[0], ground(v.eye[0], v.eye[2]) + v.eye[1], v.eye[2]}, v.yaw,
                                                     v.pitch, testing::equinox_day_at(v.hour));
        const Shot full = shot(record, false);
        const Shot levels = shot(record, true);
        ASSERT_EQ(full.image.pixels.size(), std::size_t{kWidth} * kHeight * 4);
        ASSERT_EQ(levels.image.pixels.size(), full.image.pixels.size());
        (void)write_png(testing::output_folder("terrain_levels") / (std::string(v.name) + "_full.png"), full.image);
        (void)write_png(testing::output_folder("terrain_levels") / (std::string(v.name) + "_levels.png"), levels.image);
        EXPECT_GT(full.counters.terrain_triangles, 0u);
        EXPECT_LT(static_cast<double>(levels.counters.terrain_triangles), 0.7 * full.counters.terrain_triangles);
        // Few pixels change, and those hardly: the far ground's texture grain
        // shifts a little, no gap lets the sky through.
        const double pixels = double{kWidth} * kHeight;
        EXPECT_LT(static_cast<double>(testing::differing_pixels(full.image, levels.image, 0)), 0.03 * pixels);
        EXPECT_LT(static_cast<double>(testing::differing_pixels(full.image, levels.image, 8)), 0.005 * pixels);
        EXPECT_LT(static_cast<double>(testing::differing_pixels(full.image, levels.image, 32)), 0.0005 * pixels);
    }
}

}  // namespace
}  // namespace qm_render::gpu
