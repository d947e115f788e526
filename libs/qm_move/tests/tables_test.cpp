/*
 * Pins the lookup tables and small conversions that movement rests on: axis steps, yaw and pitch
 * sines and cosines, headings, parameter ranges and the swim direction. Where a result must be
 * reproducible to the last bit, the expected value is rebuilt with the qm_core math functions and
 * compared as a bit pattern instead of within a tolerance. The swim tests take their yaw and pitch
 * values from the same tables, so a changed table entry shows up there too.
 */
#include <bit>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qm_core/math.hpp"
#include "qm_move/records.hpp"
#include "qm_move/tables.hpp"
#include "qm_move/testing/scenes.hpp"

namespace qm_move {
namespace {

// Unlike float ==, comparing bits tells +0 from -0.
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// The table is indexed by the unsigned pattern of a signed byte: entry 129 is -127 and gives -1,
// while entry 128 is -128 and lies just beyond -1.
TEST(Axis, HoldsSignedStepsOfOneOver127) {
    EXPECT_EQ(AXIS[0], 0.0f);
    EXPECT_EQ(AXIS[127], 1.0f);
    EXPECT_EQ(AXIS[129], -1.0f);
    EXPECT_EQ(bits(AXIS[1]), 0x3C01'0204u);
    EXPECT_EQ(AXIS[128], -128.0f / 127.0f);
    EXPECT_EQ(axis_value(-127), -1.0f);
    EXPECT_EQ(axis_value(-1), -AXIS[1]);
}

TEST(YawTrig, StartsAtZeroAndOvershootsTheQuarterTurnSlightly) {
    EXPECT_EQ(bits(YAW_TRIG[0].sin), 0u);
    EXPECT_EQ(YAW_TRIG[0].cos, 1.0f);
    // 16,384 * C_yaw rounds a little above pi/2.
    EXPECT_EQ(YAW_TRIG[16'384].sin, 1.0f);
    EXPECT_LT(YAW_TRIG[16'384].cos, 0.0f);
    EXPECT_GT(YAW_TRIG[16'384].cos, -1e-6f);
    EXPECT_EQ(YAW_TRIG[32'768].cos, -1.0f);
}

TEST(YawTrig, EntryIsTheSineAndCosineOfTheRoundedProduct) {
    const float step = std::bit_cast<float>(0x38C9'0FDBu);
    // The last entry's angle is the product rounded to single precision.
    EXPECT_EQ(bits(65'535.0f * step), 0x40C9'0F12u);
    // The angle must be formed as a single-precision product; a double would change low bits and
    // fail the bit comparison.
    for (std::uint32_t i : {1u, 4'096u, 12'345u, 40'000u, 65'535u}) {
        const float a = static_cast<float>(i) * step;
        EXPECT_EQ(bits(YAW_TRIG[static_cast<std::uint16_t>(i)].sin), bits(qm_core::math::sinf(a))) << i;
        EXPECT_EQ(bits(YAW_TRIG[static_cast<std::uint16_t>(i)].cos), bits(qm_core::math::cosf(a))) << i;
    }
}

TEST(PitchTrig, IndexesBySixteenBitPattern) {
    // Slightly more than half the yaw step, so 32,767 steps, not 32,768, make the quarter turn.
    const float step = std::bit_cast<float>(0x3849'116Du);
    const float up = 32'767.0f * step;
    EXPECT_EQ(bits(PITCH_TRIG[32'767].sin), bits(qm_core::math::sinf(up)));
    EXPECT_EQ(bits(PITCH_TRIG[32'767].cos), bits(qm_core::math::cosf(up)));
    // Pitch -32,767 (entry 32,769) is the quarter turn down; -1 is entry 65,535.
    EXPECT_EQ(bits(PITCH_TRIG[32'769].sin), bits(qm_core::math::sinf(-up)));
    // Cosine is even, so looking up and down by the same angle must agree exactly.
    EXPECT_EQ(bits(PITCH_TRIG[32'769].cos), bits(PITCH_TRIG[32'767].cos));
    EXPECT_EQ(bits(PITCH_TRIG[65'535].sin), bits(qm_core::math::sinf(-step)));
    EXPECT_GT(PITCH_TRIG[32'767].sin, 0.9999f);
}

TEST(TrigTables, FirstUseFromManyThreadsBuildsOneTable) {
    std::vector<std::thread> threads;
    std::vector<const SinCos*> seen(6);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes its own slot of a vector sized beforehand, so no lock is needed. The
        // index is captured by value because the loop goes on changing it.
        threads.emplace_back([&, i] { seen[i] = (i % 2 ? PITCH_TRIG : YAW_TRIG).entries().data(); });
    }
    for (auto& t : threads) t.join();
    // Even slots hold the yaw table and odd ones the pitch table: slot 5 is compared with slot 1.
    for (std::size_t i = 2; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i % 2]);
}

TEST(Heading, RoundsTheArcTangentToTheNearestUnit) {
    struct Case {
        float x, z;
        std::uint16_t heading;
    };
    for (const Case& c : {Case{1, 0, 0}, Case{0, 1, 16'384}, Case{-1, 0, 32'768}, Case{0, -1, 49'152},
                          Case{1, 1, 8'192}, Case{-1, -1, 40'960}, Case{0, 0, 0}, Case{NAN, 1, 0}}) {
        EXPECT_EQ(heading_of(c.x, c.z), c.heading) << c.x << ", " << c.z;
    }
    // Just below the x axis the angle is tiny and negative: it wraps to the top.
    EXPECT_EQ(heading_of(1, -1e-3f), 65'536 - 10);
}

TEST(Parameters, ValidityFollowsEveryRange) {
    const Parameters good = testing::person();
    EXPECT_TRUE(good.is_valid());
    struct Case {
        const char* what;
        void (*edit)(Parameters&);
        bool valid;
    };
    // The cases mark which bounds are open: step height and swim depth must stay below the height,
    // but the steep step may equal the step and the ground normal may be exactly 1.
    const Case cases[] = {
        {"step height equal to height", [](Parameters& p) { p.step_height = p.height; }, false},
        {"steep step above step", [](Parameters& p) { p.steep_step_height = p.step_height + 0.01f; }, false},
        {"ground normal 0", [](Parameters& p) { p.min_ground_normal = 0; }, false},
        {"ground normal above 1", [](Parameters& p) { p.min_ground_normal = 1.0001f; }, false},
        {"ground normal exactly 1", [](Parameters& p) { p.min_ground_normal = 1; }, true},
        {"swim depth equal to height", [](Parameters& p) { p.swim_depth = p.height; }, false},
        {"NaN radius", [](Parameters& p) { p.radius = NAN; }, false},
        {"infinite gravity", [](Parameters& p) { p.gravity = INFINITY; }, false},
        {"zero radius", [](Parameters& p) { p.radius = 0; }, false},
        {"negative snap", [](Parameters& p) { p.snap_distance = -0.1f; }, false},
        {"zero snap, gravity and jump", [](Parameters& p) { p.snap_distance = p.gravity = p.jump_speed = 0; }, true},
        {"steep step equal to step", [](Parameters& p) { p.steep_step_height = p.step_height; }, true},
    };
    for (const Case& c : cases) {
        Parameters p = good;
        c.edit(p);
        EXPECT_EQ(p.is_valid(), c.valid) << c.what;
    }
}

TEST(SwimControl, NormalisesALongDirection) {
    // Forward and up are both 1 at level pitch, so the raw vector (1, 1, 0) has length sqrt(2) and
    // x and y become about 0.707.
    const SwimControl s{1, 0, 1.0f, 0.0f, 1.0f, YAW_TRIG[0].sin, YAW_TRIG[0].cos, {}};
    const auto v = s.vector();
    const float length = qm_core::math::sqrtf(2.0f);
    EXPECT_EQ(bits(v[0]), bits(1.0f / length));
    EXPECT_EQ(bits(v[1]), bits(1.0f / length));
    EXPECT_EQ(bits(v[2]), 0u);
}

TEST(SwimControl, FollowsPitchAndKeepsAReadyDirection) {
    // Looking a quarter turn down while moving forward dives almost straight.
    const SwimControl down{1, -32'767, 1.0f, 0.0f, 0.0f, YAW_TRIG[0].sin, YAW_TRIG[0].cos, {}};
    const auto v = down.vector();
    EXPECT_EQ(v[1], PITCH_TRIG[32'769].sin);
    EXPECT_LT(v[1], -0.9999f);
    // With the first field 0, the stored vector comes back as it is, without normalising: its
    // length here is about 2.08.
    const SwimControl ready{0, 0, 0, 0, 0, 0, 0, {0.25f, -2.0f, 0.5f}};
    EXPECT_EQ(ready.vector(), (std::array<float, 3>{0.25f, -2.0f, 0.5f}));
}

}  // namespace
}  // namespace qm_move
