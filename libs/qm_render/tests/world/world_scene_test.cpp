// The sample pack on screen: off-screen frames from fixed camera places and
// moments, checked region by region for what must be there (terrain, water,
// a tree, a building, shadow, sky), with tolerances rather than exact
// pixels. Each picture is left as a PNG in the test's output folder.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qm_core/orbit.hpp"
#include "qm_render/gpu/image.hpp"
#include "qm_render/math.hpp"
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

// A box of the picture round where a world point appears, or none when it
// lies behind the camera or off the picture.
struct Box {
    std::uint32_t x0, y0, x1, y1;
};
std::optional<Box> box_at(const DrawRecord& record, const std::array<double, 3>& world, std::uint32_t half = 3) {
    const math::Mat4 m = record.camera.view_projection(static_cast<float>(kWidth) / kHeight);
    const math::Vec4 p = math::transform(m, {static_cast<float>(world[0] - record.camera.position[0]),
                                             static_cast<float>(world[1] - record.camera.position[1]),
                                             static_cast<float>(world[2] - record.camera.position[2]), 1});
    if (!(p[3] > 0)) return std::nullopt;
    const double x = (p[0] / p[3] + 1) / 2 * kWidth;
    const double y = (1 - p[1] / p[3]) / 2 * kHeight;
    if (x < half || y < half || x + half >= kWidth || y + half >= kHeight) return std::nullopt;
    const auto ix = static_cast<std::uint32_t>(x);
    const auto iy = static_cast<std::uint32_t>(y);
    return Box{ix - half, iy - half, ix + half + 1, iy + half + 1};
}

std::array<double, 3> colour_at(const RgbaImage& image, const Box& b) { return mean_colour(image, b.x0, b.y0, b.x1, b.y1); }

TEST_F(WorldScene, NoonShowsSkyTerrainAHouseAndWater) {
    const DrawRecord record = testing::record_at({175, ground(175, 175) + 6.0, 175}, 0.785, -0.15, testing::equinox_day_at(6));
    const RgbaImage image = shot("noon", record);
    ASSERT_EQ(image.width, kWidth);

    // The sky overhead: light and blue.
    const auto sky = mean_colour(image, 0, 0, kWidth, 8);
    EXPECT_GT(sky[2], sky[0]);
    EXPECT_GT(luminance(sky), 120);
    // Lit grass before the house: green above red and blue.
    const auto grass_box = box_at(record, {190, ground(190, 182), 182});
    ASSERT_TRUE(grass_box);
    const auto grass = colour_at(image, *grass_box);
    EXPECT_GT(grass[1], grass[0] * 1.2);
    EXPECT_GT(grass[1], grass[2] * 1.2);
    // The house's wall facing the camera: stone, not grass.
    const auto wall_box = box_at(record, {194, ground(194, 194) + 2.0, 194}, 2);
    ASSERT_TRUE(wall_box);
    const auto wall = colour_at(image, *wall_box);
    EXPECT_GT(wall[0], wall[1] * 0.9) << "a warm stone wall, not green";
    EXPECT_GT(wall[0], wall[2]);

    // The lake from its shore: the water is blue, the ground beside it is not.
    const DrawRecord lake = testing::record_at({300, ground(300, 60) + 8.0, 60}, 0.72, -0.2, testing::equinox_day_at(6));
    const RgbaImage lake_image = shot("noon_lake", lake);
    const auto water_box = box_at(lake, {380, qm_sample_pack::kWaterLevel, 130});
    ASSERT_TRUE(water_box);
    const auto water = colour_at(lake_image, *water_box);
    EXPECT_GT(water[2], water[0] * 1.3);
    EXPECT_GT(water[2], water[1]);
}

// A tree stands where the pack plants one: with that tile's plants taken
// away for one frame, the pixels of its crown change.
TEST_F(WorldScene, ATreeIsDrawnWhereItGrows) {
    LoadedWorld& world = *renderer().state().world;
    TileGpu& tile = world.tile_gpus[*world.find_tile(0, 0)];
    const scene::Plant* tree = nullptr;
    for (const auto& chunk : tile.chunk_plants) {
        for (const scene::Plant& p : chunk) {
            if (p.stage == 4 && (tree == nullptr || p.x < tree->x)) tree = &p;
        }
    }
    ASSERT_NE(tree, nullptr);
    const scene::Plant plant = *tree;
    // 14 m south of the tree, looking north at its crown (about 6 m up).
    const DrawRecord record =
        testing::record_at({plant.x, ground(plant.x, plant.z - 14) + 2.0, plant.z - 14.0}, 1.5708, 0.15, testing::equinox_day_at(6));
    const RgbaImage with = shot("tree", record);
    const ChunkPlants kept = tile.chunk_plants;
    for (auto& chunk : tile.chunk_plants) chunk.clear();
    const RgbaImage without = shot("tree_taken_away", record);
    tile.chunk_plants = kept;

    const auto crown = box_at(record, {plant.x, plant.y + 6.5, plant.z}, 2);
    ASSERT_TRUE(crown);
    const auto a = colour_at(with, *crown);
    const auto b = colour_at(without, *crown);
    EXPECT_GT(std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]), 30.0);
    EXPECT_GT(a[1], a[2]) << "leaves, not sky";
}

// The sample trees keep their crowns through the world's year: seen face
// on, the crown's lower part beside the trunk shows leaves, not the sky or
// the hill behind, in the season the in-world app sets for each moment
// (the sun's longitude in quarters), midwinter included.
TEST_F(WorldScene, TreesKeepTheirCrownsInEverySeason) {
    LoadedWorld& world = *renderer().state().world;
    TileGpu& tile = world.tile_gpus[*world.find_tile(0, 0)];
    const scene::Plant* tree = nullptr;
    for (const auto& chunk : tile.chunk_plants) {
        for (const scene::Plant& p : chunk) {
            if (p.stage == 4 && (tree == nullptr || p.x < tree->x)) tree = &p;
        }
    }
    ASSERT_NE(tree, nullptr);
    const scene::Plant plant = *tree;
    // The pack's stage-4 tree: a trunk 11 m high and a triangular crown from
    // half that height, 4.4 m to each side, both in the model's x-y plane.
    const double scale = plant.scale;
    const double beside = 0.4 * 4.4 * scale, up = 0.6 * 11.0 * scale;
    const double yaw = plant.yaw, cos_yaw = std::cos(yaw), sin_yaw = std::sin(yaw);
    const std::array<double, 3> crown{plant.x + beside * cos_yaw, plant.y + up, plant.z + beside * sin_yaw};
    // 12 m out along the crown's face, looking back at it.
    const double back = 12.0;
    const double ex = plant.x + back * std::sin(yaw), ez = plant.z - back * std::cos(yaw);

    struct Moment {
        const char* name;
        double unix_seconds;
    };
    const Moment moments[] = {
        {"tree_in_march", testing::equinox_day_at(6)},
        {"tree_in_july", testing::equinox_day_at(6) + 105 * 86400.0},
        {"tree_in_october", testing::equinox_day_at(6) + 205 * 86400.0},
        {"tree_in_december", testing::equinox_day_at(6) + 271 * 86400.0},
        {"tree_in_february", testing::equinox_day_at(6) + 327 * 86400.0},
    };
    for (const Moment& m : moments) {
        DrawRecord record = testing::record_at({ex, ground(ex, ez) + 2.0, ez}, yaw + 1.5708, 0.25, m.unix_seconds);
        record.settings.season = static_cast<float>(qm_core::orbit::solar_longitude_deg(m.unix_seconds) / 90.0);
        const auto box = box_at(record, crown, 2);
        ASSERT_TRUE(box) << m.name;
        const RgbaImage with = shot(m.name, record);
        const ChunkPlants kept = tile.chunk_plants;
        for (auto& chunk : tile.chunk_plants) chunk.clear();
        const RgbaImage without = shot(std::string(m.name) + "_taken_away", record);
        tile.chunk_plants = kept;
        const auto a = colour_at(with, *box);
        const auto b = colour_at(without, *box);
        EXPECT_GT(std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]), 30.0) << m.name << ": the crown is drawn";
        // Every season's leaf colours of the pack are warmer than the sky.
        EXPECT_GT(a[1], a[2] * 1.1) << m.name << ": leaves, not sky";
    }
}

// Late in the day the house throws a long shadow east: the ground in it is
// darker than the lit ground west of the house.
TEST_F(WorldScene, ShadowedGroundIsDarkerThanLitGround) {
    const DrawRecord record =
        testing::record_at({200, ground(200, 150) + 40.0, 150}, 1.5708, -0.9, testing::equinox_day_at(8.2));
    const RgbaImage image = shot("late_shadow", record);
    const auto shade_box = box_at(record, {214, ground(214, 200), 200});
    const auto lit_box = box_at(record, {186, ground(186, 200), 200});
    ASSERT_TRUE(shade_box && lit_box);
    const double shade = luminance(colour_at(image, *shade_box));
    const double lit = luminance(colour_at(image, *lit_box));
    EXPECT_LT(shade, lit * 0.8) << shade << " against " << lit;
}

TEST_F(WorldScene, DuskWarmsTheHorizonAndDarkensTheGround) {
    const DrawRecord noon = testing::record_at({150, ground(150, 110) + 12.0, 110}, 3.6, -0.05, testing::equinox_day_at(6));
    DrawRecord dusk = noon;
    dusk.settings.fixed_time = testing::equinox_day_at(8.9);
    const RgbaImage day = shot("noon_west", noon);
    const RgbaImage evening = shot("dusk", dusk);
    const auto sky_of = [](const RgbaImage& i) { return mean_colour(i, 0, kHeight / 3, kWidth, kHeight / 3 + 6); };
    const auto ground_of = [](const RgbaImage& i) { return mean_colour(i, 0, kHeight - 30, kWidth, kHeight); };
    const auto day_sky = sky_of(day);
    const auto dusk_sky = sky_of(evening);
    EXPECT_GT(dusk_sky[0] / std::max(dusk_sky[2], 1.0), day_sky[0] / std::max(day_sky[2], 1.0) * 1.2)
        << "the horizon reddens";
    EXPECT_LT(luminance(ground_of(evening)), luminance(ground_of(day)));
}

TEST_F(WorldScene, NightIsDark) {
    const DrawRecord night = testing::record_at({150, ground(150, 110) + 12.0, 110}, 0.45, -0.25, testing::equinox_day_at(0));
    const DrawRecord noon = testing::record_at({150, ground(150, 110) + 12.0, 110}, 0.45, -0.25, testing::equinox_day_at(6));
    const double dark = luminance(mean_colour(shot("night", night), 0, 0, kWidth, kHeight));
    const double day = luminance(mean_colour(shot("noon_east", noon), 0, 0, kWidth, kHeight));
    EXPECT_LT(dark, day * 0.5) << dark << " against " << day;
}

// The mean luminance of each row of a box, and how far those means spread
// (standard deviation): painted ground seen over many texels evens out along
// a row, while long streaks of one texel, or bands of self-shadow, do not.
double spread_of_rows(const RgbaImage& image, const Box& b) {
    std::vector<double> means;
    for (std::uint32_t y = b.y0; y < b.y1; ++y) means.push_back(luminance(mean_colour(image, b.x0, y, b.x1, y + 1)));
    double mean = 0;
    for (double m : means) mean += m / static_cast<double>(means.size());
    double variance = 0;
    for (double m : means) variance += (m - mean) * (m - mean) / static_cast<double>(means.size());
    return std::sqrt(variance);
}

// Open grass in full sun, from straight above and from a walker's height,
// looking along a world axis so that streaks along the ground's texel rows
// lie along the picture's rows: the ground is evenly lit, without stripes.
TEST_F(WorldScene, FlatLitGroundShowsNoStripes) {
    struct View {
        const char* name;
        double x, z, height, yaw, pitch;
        Box box;
    };
    const View views[] = {
        {"ground_from_above", 120, 110, 20.0, 0.0, -1.55, {60, 30, 260, 150}},
        {"ground_ahead", 150, 110, 12.0, 0.0, -0.25, {40, 120, 280, 176}},
    };
    for (const View& v : views) {
        const DrawRecord record = testing::record_at({v.x, ground(v.x, v.z) + v.height, v.z}, v.yaw, v.pitch, testing::equinox_day_at(6));
        const RgbaImage image = shot(v.name, record);
        const auto grass = mean_colour(image, v.box.x0, v.box.y0, v.box.x1, v.box.y1);
        EXPECT_GT(grass[1], grass[0] * 1.2) << v.name << ": lit grass";
        // Streaks of one texel measured 3.4 and 5.6 here; the painted layer 0.4 and 1.5.
        EXPECT_LT(spread_of_rows(image, v.box), 2.5) << v.name;
    }
}

// Below the lake's surface the picture takes the water's tint.
TEST_F(WorldScene, UnderWaterThePictureTakesTheWatersTint) {
    const double x = 380, z = 130;
    const DrawRecord below = testing::record_at({x, qm_sample_pack::kWaterLevel - 3.0, z}, 0.3, -0.1, testing::equinox_day_at(6));
    const RgbaImage image = shot("under_water", below);
    const auto all = mean_colour(image, 0, 0, kWidth, kHeight);
    EXPECT_GT(all[2], all[0] * 1.3);
    EXPECT_GT(all[2], all[1] * 0.9);
    // Above the same water the sky shows: the top of the picture is brighter.
    DrawRecord above = below;
    above.camera.position[1] = qm_sample_pack::kWaterLevel + 3.0;
    above.camera.pitch = 0.2;
    const RgbaImage dry = shot("above_water", above);
    EXPECT_GT(luminance(mean_colour(dry, 0, 0, kWidth, 20)), luminance(mean_colour(image, 0, 0, kWidth, 20)));
}

// High above the planet with the curved world on: the ground far below and
// space above it.
TEST_F(WorldScene, HighAboveThePlanetTheWorldCurvesAway) {
    for (const double height : {20'000.0, 60'000.0}) {
        DrawRecord record = testing::record_at({256, height, 256}, 1.5708, -1.2, testing::equinox_day_at(6));
        record.settings.planet_zoom = true;
        const RgbaImage image = shot("high_above_" + std::to_string(static_cast<int>(height / 1000)) + "km", record);
        // The globe fills the lower picture; the sky (with stars at this
        // height) the top corners.
        const auto corner = mean_colour(image, 0, 0, 16, 10);
        const auto below = mean_colour(image, kWidth / 2 - 40, kHeight - 20, kWidth / 2 + 40, kHeight);
        EXPECT_GT(std::fabs(corner[0] - below[0]) + std::fabs(corner[1] - below[1]) + std::fabs(corner[2] - below[2]), 60.0)
            << height;
        // The loaded tiles lie on it, green among the planet's colours.
        const auto world_box = box_at(record, {256, ground(256, 256), 256}, 1);
        ASSERT_TRUE(world_box) << height;
        const auto world = colour_at(image, *world_box);
        EXPECT_GT(world[1], world[2] * 1.2) << height;
        EXPECT_GT(world[1], world[0]) << height;
    }
}

// The post pass shades the pixels that saw only sky, those that saw only
// ground and the edges between each with its own draw: together they draw
// exactly what one draw of the whole shader over every pixel draws, under
// clouds, in rain, at night, under water and high above the planet, in
// pictures holding all three kinds of pixel.
TEST_F(WorldScene, ThePostPassByKindOfPixelDrawsWhatOneWholeDrawDraws) {
    DrawRecord cloudy = testing::record_at({175, ground(175, 175) + 6.0, 175}, 0.785, -0.05, testing::equinox_day_at(6));
    cloudy.settings.cloud_cover = 0.6f;
    DrawRecord rain = cloudy;
    rain.settings.rain = 0.8f;
    const DrawRecord night = testing::record_at({150, ground(150, 110) + 12.0, 110}, 0.45, -0.05, testing::equinox_day_at(0));
    DrawRecord water = testing::record_at({380, qm_sample_pack::kWaterLevel - 3.0, 130}, 0.3, 0.3, testing::equinox_day_at(6));
    DrawRecord high = testing::record_at({256, 20'000.0, 256}, 1.5708, -1.2, testing::equinox_day_at(6));
    high.settings.planet_zoom = true;
    const std::pair<const char*, const DrawRecord*> cases[] = {
        {"cloudy", &cloudy}, {"rain", &rain}, {"night", &night}, {"under_water", &water}, {"high_above", &high}};
    Renderer::State& s = renderer().state();
    for (const auto& [name, record] : cases) {
        SCOPED_TRACE(name);
        const RgbaImage sorted = shot(std::string("post_by_kind_") + name, *record);
        s.sorted_post = false;
        const RgbaImage whole = shot(std::string("post_whole_") + name, *record);
        s.sorted_post = true;
        ASSERT_EQ(sorted.width, whole.width);
        ASSERT_EQ(sorted.pixels.size(), whole.pixels.size());
        EXPECT_EQ(testing::differing_pixels(sorted, whole), 0u);
        const auto top = mean_colour(sorted, 0, 0, kWidth, 6);
        const auto bottom = mean_colour(sorted, 0, kHeight - 6, kWidth, kHeight);
        EXPECT_GT(std::fabs(luminance(top) - luminance(bottom)), 4.0) << "sky and ground both in the picture";
    }
}

}  // namespace
}  // namespace qm_render::gpu
