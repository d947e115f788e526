#include "gpu/frame_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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
    const auto wave = [](double u) { return (1 + std::sin(2 * std::numbers::pi * u)) / 2; };
    const double a = wave(0.059 * t);
    const double b = wave(0.0175 * t + 0.207);
    return a * a * b * b;
}

TEST(FrameValues, GustIsTwoSquaredSlowWaves) {
    for (const float t : {0.0f, 1.0f, 4.2f, 13.0f, 100.5f, 1234.0f, -20.0f}) {
        const float g = gust(t);
        EXPECT_NEAR(g, reference_gust(t), 2e-5) << t;
        EXPECT_GE(g, 0.0f);
        EXPECT_LE(g, 1.0f);
    }
    const Vec4 w = wind_values(std::numbers::pi_v<float> / 2, 3.0f, 4.2f);
    EXPECT_NEAR(w[0], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(w[1], 3.0f);
    EXPECT_EQ(w[2], 4.2f);
    EXPECT_EQ(w[3], gust(4.2f));
}

TEST(FrameValues, SplitsOfTheCascadesInUse) {
    const float three[] = {20, 80, 300};
    EXPECT_EQ(split_values(three), (Vec4{20, 80, 300, 3}));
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
    EXPECT_EQ(night_look(0.3f, 1.0f), 0.3f);
    EXPECT_EQ(night_look(2.0f, 0.0f), 1.0f);
    EXPECT_EQ(night_look(-1.0f, 0.0f), 0.0f);
}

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

class GrowingBufferTest : public testing::GpuTest {};

TEST_F(GrowingBufferTest, ReplacedOnlyWhenOutgrownAndWrittenFromTheStart) {
    const WGPUFlags usage = WGPUBufferUsage_Vertex | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc;
    auto made = device().create_buffer("instances", usage, 16);
    ASSERT_TRUE(made) << made.error();
    Buffer buffer = std::move(*made);
    const WGPUBuffer first = buffer.get();

    std::vector<std::uint8_t> bytes(16, 7);
    auto wrote = write_growing(device(), buffer, "instances", bytes);
    ASSERT_TRUE(wrote) << wrote.error();
    EXPECT_FALSE(*wrote);
    EXPECT_EQ(buffer.get(), first);
    EXPECT_FALSE(*write_growing(device(), buffer, "instances", {}));

    // 17 bytes go out as 20 (a whole number of words), in a buffer of 32.
    bytes.assign(17, 9);
    wrote = write_growing(device(), buffer, "instances", bytes);
    ASSERT_TRUE(wrote) << wrote.error();
    EXPECT_TRUE(*wrote);
    EXPECT_EQ(buffer.size, 32u);
    EXPECT_EQ(buffer.usage, usage);
    const auto back = read_buffer(device(), buffer);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), 32u);
    EXPECT_EQ(std::vector<std::uint8_t>(back->begin(), back->begin() + 17), bytes);
    EXPECT_EQ(std::vector<std::uint8_t>(back->begin() + 17, back->begin() + 20), std::vector<std::uint8_t>(3, 0));
    expect_no_gpu_errors();
}

}  // namespace
}  // namespace qm_render::gpu
