/*
 * Checks the numbers the CPU works out for a picture before the shaders read them, and the writing
 * of bytes into a buffer that grows. The first tests call one small function at a time with inputs
 * whose results can be worked by hand. The member-by-member test then runs the whole frame record,
 * where the season, split, cloud and night look results turn up again as rows or parts of rows.
 * The post tests do the same for the glow boxes. Only the growing buffer test at the end needs a
 * device from the GPU fixture.
 */
#include "gpu/frame_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "../gpu_fixture.hpp"
#include "gpu/readback.hpp"

namespace qm_render::gpu {
namespace {

TEST(FrameValues, SeasonsBlendAndWrap) {
    struct Case {
        float season;
        Vec4 expected;  // a, b, blend, winter weight
    };
    // Seasons repeat every 4, so -7.5 is the same as 0.5 and gives {0, 1, 0.5, 0}. The winter
    // weight is the share of season 3: the blend while b is 3 (2.5 gives 0.5), one minus the blend
    // while a is 3 (-0.25 wraps to 3.75 and gives 0.25). NaN falls back to season 0. The fractions
    // are exact in binary, so plain equality holds.
    const Case cases[] = {
        {0.0f, {0, 1, 0, 0}},      {1.25f, {1, 2, 0.25f, 0}}, {2.5f, {2, 3, 0.5f, 0.5f}},
        {3.0f, {3, 0, 0, 1}},      {-0.25f, {3, 0, 0.75f, 0.25f}}, {4.0f, {0, 1, 0, 0}},
        {-7.5f, {0, 1, 0.5f, 0}},  {std::nanf(""), {0, 1, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(season_values(c.season), c.expected) << c.season;
}

// The gust from the library's sine in double precision, as a reference for
// the fixed series.
double reference_gust(double t) {
    // u counts whole turns and the sine is shifted into 0..1, so the two waves below repeat after
    // about 17 and 57 units of t.
    const auto wave = [](double u) { return (1 + std::sin(2 * std::numbers::pi * u)) / 2; };
    const double a = wave(0.059 * t);
    const double b = wave(0.0175 * t + 0.207);
    // Squaring keeps the product in 0..1 but holds it low unless both waves are near their crests:
    // two waves at 0.5 give only 0.0625.
    return a * a * b * b;
}

TEST(FrameValues, GustIsTwoSquaredSlowWaves) {
    for (const float t : {0.0f, 1.0f, 4.2f, 13.0f, 100.5f, 1234.0f, -20.0f}) {
        const float g = gust(t);
        EXPECT_NEAR(g, reference_gust(t), 2e-5) << t;
        // The bounds are checked apart from the reference, because an overshoot of 1e-5 past 1
        // would still pass the tolerance above.
        EXPECT_GE(g, 0.0f);
        EXPECT_LE(g, 1.0f);
    }
    // A direction of a quarter turn puts the whole strength of 3 into the second component. The
    // first is only near zero, since pi / 2 is not exact in float.
    const Vec4 w = wind_values(std::numbers::pi_v<float> / 2, 3.0f, 4.2f);
    EXPECT_NEAR(w[0], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(w[1], 3.0f);
    EXPECT_EQ(w[2], 4.2f);
    EXPECT_EQ(w[3], gust(4.2f));
}

TEST(FrameValues, SplitsOfTheCascadesInUse) {
    const float three[] = {20, 80, 300};
    EXPECT_EQ(split_values(three), (Vec4{20, 80, 300, 3}));
    // With two cascades the third edge is 0, and the count in the last component tells that it is
    // not a real distance.
    const float two[] = {30, 150};
    EXPECT_EQ(split_values(two), (Vec4{30, 150, 0, 2}));
}

TEST(FrameValues, CloudsDriftAndRepeatEvery8192Metres) {
    // Drift: 10 s of wind strength 1 along +x moves the pattern 120 m.
    const auto drifted = cloud_offsets(1000.0, 500.0, 10.0f, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(drifted[0], 880.0f);
    EXPECT_FLOAT_EQ(drifted[1], 500.0f);
    // Far from the origin and across the wrap the offsets stay in range and
    // continuous.
    const double far = 8192.0 * 100'000;
    // This far out (819,200,000 m) neighbouring floats are 64 m apart, so the quarter metres
    // survive only if the wrap is done in double before narrowing.
    const auto before = cloud_offsets(far + 8191.75, -0.5, 0, 0, 0);
    const auto after = cloud_offsets(far + 8192.25, 0.5, 0, 0, 0);
    EXPECT_FLOAT_EQ(before[0], 8191.75f);
    EXPECT_FLOAT_EQ(after[0], 0.25f);
    EXPECT_FLOAT_EQ(before[1], 8191.5f);
    EXPECT_FLOAT_EQ(after[1], 0.5f);
}

TEST(FrameValues, NightLookFromSunlightOrFixed) {
    EXPECT_EQ(night_look(std::nullopt, 0.05f), 1.0f);
    EXPECT_EQ(night_look(std::nullopt, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(night_look(std::nullopt, 0.2f), 0.5f);  // c = 0.5: halfway
    EXPECT_EQ(night_look(std::nullopt, 0.35f), 0.0f);
    // A fixed value wins over the sunlight and is clamped to 0..1, so 2 gives 1 and -1 gives 0.
    EXPECT_EQ(night_look(0.3f, 1.0f), 0.3f);
    EXPECT_EQ(night_look(2.0f, 0.0f), 1.0f);
    EXPECT_EQ(night_look(-1.0f, 0.0f), 0.0f);
}

// A buffer never shrinks (10 bytes keep the 1,048,576), an exact fit stays, and one byte more
// doubles it. Growth may skip powers: 200,000 takes 65,536 straight to 262,144.
TEST(FrameValues, GrowingBuffersTakeTheNextPowerOfTwo) {
    struct Case {
        std::uint64_t current, needed, grown;
    };
    const Case cases[] = {
        {1'048'576, 1'048'576, 1'048'576}, {1'048'576, 1'048'577, 2'097'152}, {1'048'576, 10, 1'048'576},
        {0, 1, 1}, {0, 3, 4}, {65'536, 200'000, 262'144},
    };
    for (const Case& c : cases) EXPECT_EQ(grown_size(c.current, c.needed), c.grown) << c.needed;
}

// Looking down -z with a 90 degree vertical field of view on a square
// 100 x 100 picture.
PostView down_z() {
    PostView v;
    v.forward = {0, 0, -1};
    v.right = {1, 0, 0};
    v.up = {0, 1, 0};
    v.width = 100;
    v.height = 100;
    v.aspect = 1;
    // With a tangent of 1, a point lands 50 * offset / depth pixels from the centre, so 5 m aside
    // at 10 m depth is 25 pixels.
    v.tan_half_fov = 1;
    return v;
}

TEST(PostValues, GlowBoxesOnScreen) {
    const PostView view = down_z();
    // Wholly behind the camera, and round it.
    EXPECT_EQ(glow_rect({0, 0, 10}, 1, view), (Vec4{1, 1, -1, -1}));
    // Boxes are least x, least y, greatest x, greatest y in pixels. The one behind the camera has
    // its least above its greatest and so covers nothing; a sphere round the camera takes the
    // whole picture plus the margin of 1 pixel.
    EXPECT_EQ(glow_rect({0, 0, -0.5f}, 1, view), (Vec4{-1, -1, 101, 101}));
    // A sphere of radius 1 at 10 m straight ahead: its nearest corners, at
    // depth 9, reach 1/9 of the half-width each side of the centre.
    const Vec4 ahead = glow_rect({0, 0, -10}, 1, view);
    const float half = 50.0f / 9.0f;
    EXPECT_NEAR(ahead[0], 50 - half - 1, 1e-4f);
    EXPECT_NEAR(ahead[1], 50 - half - 1, 1e-4f);
    EXPECT_NEAR(ahead[2], 50 + half + 1, 1e-4f);
    EXPECT_NEAR(ahead[3], 50 + half + 1, 1e-4f);
    // Up the picture is toward smaller y.
    const Vec4 above = glow_rect({0, 5, -10}, 0.0f, view);
    EXPECT_NEAR(above[1], 25 - 1, 1e-4f);
    EXPECT_NEAR(above[3], 25 + 1, 1e-4f);
}

TEST(PostValues, GlowRowsAndTheirCount) {
    PostUniform post;
    post.glows[5] = {9, 9, 9, 9};  // rows of an earlier frame are cleared
    EXPECT_EQ(post.loom[0], 0.0f);
    fill_post_glows(post, {}, down_z());
    EXPECT_EQ(post.loom[0], 0.0f);
    EXPECT_EQ(post.glows[5], Vec4{});
    // The second glow lies behind the camera but still counts and keeps its row, so glows and
    // glow_rects share one index; only its box is empty.
    const Glow glows[] = {{3, 2.5f, {0, 0, -10}, 2.5f}, {7, 0, {0, 0, 10}, 0.15f}};
    fill_post_glows(post, glows, down_z());
    EXPECT_EQ(post.loom[0], 2.0f);
    EXPECT_EQ(post.glows[0], (Vec4{3, 2.5f, 0, 0}));
    EXPECT_EQ(post.glows[1], (Vec4{7, 0, 0, 0}));
    EXPECT_EQ(post.glow_rects[1], (Vec4{1, 1, -1, -1}));
    EXPECT_EQ(post.glow_rects[2], Vec4{});
}

TEST(PostValues, ScaleWeatherAndOutline) {
    EXPECT_EQ(pixel_scale(1080), 1.0f);
    EXPECT_EQ(pixel_scale(2160), 2.0f);
    EXPECT_GE(pixel_scale(2400), 2.0f);
    // 400 / 1080 would be about 0.37, so the scale has a floor of 0.5.
    EXPECT_EQ(pixel_scale(400), 0.5f);
    EXPECT_EQ(altitude_fade(900), 1.0f);
    // Halfway down the fade from 900 to 1600: (1600 - 1250) / 700 = 0.5.
    EXPECT_FLOAT_EQ(altitude_fade(1250), 0.5f);
    EXPECT_EQ(altitude_fade(1600), 0.0f);
    EXPECT_FLOAT_EQ(weather_seconds(3601.5f), 1.5f);
    // The seconds wrap each 3600, and negative times wrap upward instead of staying negative.
    EXPECT_FLOAT_EQ(weather_seconds(-1.0f), 3599.0f);
    EXPECT_EQ(world_outline(true, 1), 3.0f);
    EXPECT_EQ(world_outline(false, 2), 2.0f);
    EXPECT_EQ(world_outline(false, 0), 0.0f);
}

TEST(FrameValues, FrameUniformMemberByMember) {
    const Mat4 light0{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    const Mat4 light1{3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1};
    const Mat4 cascades[] = {light0, light1};
    const float edges[] = {18, 60};
    // make_unique zeroes the table, which the check of slot 5 relies on. The inputs get a bare
    // pointer, so this owner must outlive the call.
    auto tiles = std::make_unique<TilesTable>();
    (*tiles)[4] = {1, 2, 3, 0};
    FrameInputs in;
    in.view_proj[0] = 7;
    in.cascades = cascades;
    in.far_edges = edges;
    in.sky.sun = {0, 1, 0, 0.5f};
    in.sky.sun_colour = {1, 0.9f, 0.7f, 0.55f};
    in.sky.shade_colour = {0.1f, 0.2f, 0.3f};
    in.sky.fog_colour = {0.4f, 0.5f, 0.6f};
    in.sky.cloud_cover = 0.25f;
    in.sky.loom_sunlight = 0.2f;  // halfway to no night look
    in.sky.loom_moonlight = -1;
    in.forward = {0, 0, -1};
    in.camera = {1000.0, 40.0, -3.0};
    in.view_distance = 450;
    in.far_distance = 1500;
    in.plant_distance = 53;
    in.season = 2.5f;
    in.snow_depth = 4;
    in.unlit = true;
    in.outline_style = 1;
    in.grass_palette_index = 12;
    in.border_layer = 6;
    in.internal_width = 1920;
    in.internal_height = 1080;
    in.grid_origin = {-260, -256};
    in.tiles = tiles.get();
    const FrameUniform f = frame_uniform(in);

    EXPECT_EQ(f.view_proj[0], 7);
    EXPECT_EQ(f.cascades[0], light0);
    EXPECT_EQ(f.cascades[1], light1);
    EXPECT_EQ(f.cascades[2], (Mat4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})) << "unused: identity";
    EXPECT_EQ(f.splits, (Vec4{18, 60, 0, 2}));
    // Distances ride in the fourth components of colour and direction rows: 53, 1500 and 450. The
    // camera row holds the look direction; the position goes into the surface row.
    EXPECT_EQ(f.shade_colour, (Vec4{0.1f, 0.2f, 0.3f, 53}));
    EXPECT_EQ(f.fog_colour, (Vec4{0.4f, 0.5f, 0.6f, 1500}));
    EXPECT_EQ(f.camera, (Vec4{0, 0, -1, 450}));
    EXPECT_EQ(f.season, (Vec4{2, 3, 0.5f, 0.5f}));
    EXPECT_EQ(f.grid, (Vec4{-260, -256, 32, 16}));
    EXPECT_EQ(f.misc, (Vec4{12, 25, 0.2f, -1}));
    EXPECT_EQ(f.screen, (Vec4{1920, 1080, 1920.0f / 1080.0f, 2.0f / 1080.0f}));
    // The camera's z of -3 wraps to 8189 here, as in the cloud offsets.
    EXPECT_EQ(f.clouds, (Vec4{1000, 1460, 8189, 0.25f}));
    EXPECT_EQ(f.globe, Vec4{});
    EXPECT_FLOAT_EQ(f.globe_sun[3], 0.5f) << "the night look without the zoom";
    EXPECT_EQ(f.globe_day, (Vec4{1.0f, 0.92158204f, 0.71569365f, 0.08f}));
    EXPECT_EQ(f.globe_low, (Vec4{1.0f, 0.45641106f, 0.14126331f, 1}));
    EXPECT_EQ(f.surface, (Vec4{1000, 40, -3, 1}));
    EXPECT_EQ(f.tiles[4], (Vec4{1, 2, 3, 0}));
    EXPECT_EQ(f.tiles[5], Vec4{});

    // Without a prepared world: no grass index, no border picture, no tiles.
    in.grass_palette_index.reset();
    in.border_layer.reset();
    in.tiles = nullptr;
    const FrameUniform bare = frame_uniform(in);
    EXPECT_EQ(bare.misc[0], 0);
    EXPECT_EQ(bare.misc[1], 0);
    EXPECT_EQ(bare.tiles[4], Vec4{});
}

// Adds nothing to the fixture and only gives the test its own suite name.
class GrowingBufferTest : public testing::GpuTest {};

TEST_F(GrowingBufferTest, ReplacedOnlyWhenOutgrownAndWrittenFromTheStart) {
    // Writing needs CopyDst, and reading the bytes back needs CopySrc.
    const WGPUFlags usage = WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc;
    auto made = device().create_buffer("instances", usage, 16);
    ASSERT_TRUE(made) << made.error();
    Buffer buffer = std::move(*made);
    const WGPUBuffer first = buffer.get();

    std::vector<std::uint8_t> bytes(16, 7);
    auto wrote = write_growing(device(), buffer, "instances", bytes);
    ASSERT_TRUE(wrote) << wrote.error();
    // False means the buffer was kept: 16 bytes fit 16 exactly, and an empty write changes nothing
    // either.
    EXPECT_FALSE(*wrote);
    EXPECT_EQ(buffer.get(), first);
    EXPECT_FALSE(*write_growing(device(), buffer, "instances", {}));

    // 17 bytes go out as 20 (a whole number of words), in a buffer of 32.
    bytes.assign(17, 9);
    wrote = write_growing(device(), buffer, "instances", bytes);
    ASSERT_TRUE(wrote) << wrote.error();
    // True tells the caller that the old handle is out of date and must be fetched again. The new
    // buffer keeps the old usage.
    EXPECT_TRUE(*wrote);
    EXPECT_EQ(buffer.size, 32u);
    EXPECT_EQ(buffer.usage, usage);
    const auto back = read_buffer(device(), buffer);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), 32u);
    EXPECT_EQ(std::vector<std::uint8_t>(back->begin(), back->begin() + 17), bytes);
    // The three padding bytes are zeros, not whatever lay behind the caller's data.
    EXPECT_EQ(std::vector<std::uint8_t>(back->begin() + 17, back->begin() + 20), std::vector<std::uint8_t>(3, 0));
    expect_no_gpu_errors();
}

}  // namespace
}  // namespace qm_render::gpu
