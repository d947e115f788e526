// Remote characters between their samples: the pair chosen round the render
// time, extrapolation of at most one tick, snapping across jumps, the parts
// they carry and the roll placed in time.
#include <gtest/gtest.h>

#include <cmath>

#include "qm_client/walk/characters/playback.hpp"

namespace qm_client::walk::playback {
namespace {

constexpr double kPi = 3.14159265358979323846;

Sample at(double time, double x, std::uint8_t roll_left = 0, std::uint16_t heading = 0) {
    Sample s;
    s.time = time;
    s.position = {x, 1, -x};
    s.roll_left = roll_left;
    s.heading = heading;
    return s;
}

double x_at(const Samples& samples, double t) { return interpolate(samples, 8, t)->position[0]; }

TEST(Playback, OneSampleIsWhereItIs) {
    const Samples one = {at(10, 3)};
    for (double t : {0.0, 10.0, 50.0}) {
        const auto placed = interpolate(one, 8, t);
        ASSERT_TRUE(placed);
        EXPECT_EQ(placed->position, (std::array<double, 3>{3, 1, -3})) << t;
    }
    EXPECT_FALSE(interpolate(Samples{}, 8, 0));
}

TEST(Playback, BetweenSamplesNeverBeforeAndAtMostOneTickPast) {
    const Samples s = {at(10, 0), at(11, 1), at(12, 3), at(14, 3.5)};
    const struct {
        double t;
        double x;
    } cases[] = {
        {9, 0},      // before the oldest: the older position
        {10.5, 0.5}, // the first pair
        {11.5, 2},   // the second pair (the first sample not before t is 12)
        {13, 3.25},  // the last pair
        {14, 3.5},
        {15, 3.75},  // half a span past the newest: 1 + 1/2 of the span
        {20, 3.75},  // extrapolated by one tick at most
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(x_at(s, c.t), c.x) << c.t;
    // Two samples: always that pair; a span of zero shows the newer one.
    EXPECT_DOUBLE_EQ(x_at({at(10, 0), at(12, 2)}, 13), 3);  // 1 + 1/2 of the span
    EXPECT_DOUBLE_EQ(x_at({at(10, 0), at(10, 2)}, 9), 2);
}

TEST(Playback, AJumpOfMoreThanFourMetresSnaps) {
    // 4.0 m apart slides; 4.01 m apart snaps to the newer.
    Samples slide = {at(0, 0), at(1, 0)};
    slide[1].position = {4, 1, 0};
    slide[0].position = {0, 1, 0};
    EXPECT_DOUBLE_EQ(interpolate(slide, 8, 0.5)->position[0], 2);
    slide[1].position = {4.01, 1, 0};
    EXPECT_DOUBLE_EQ(interpolate(slide, 8, 0.5)->position[0], 4.01);
}

TEST(Playback, PartsFollowTheNewerSample) {
    Samples s = {at(0, 0), at(1, 0)};
    s[0].parts = {{7, {0, 0, 0}}, {8, {0, 0, 0}}, {9, {5, 0, 0}}};
    s[1].parts = {{9, {10, 0, 0}}, {7, {2, 0, 0}}, {5, {1, 1, 1}}};
    const auto placed = interpolate(s, 8, 0.5);
    ASSERT_TRUE(placed);
    // In the newer order: 9 is 5 m from where it was (snaps), 7 slides, 5
    // is new; 8 is gone.
    EXPECT_EQ(placed->parts, (std::vector<Part>{{9, {10, 0, 0}}, {7, {1, 0, 0}}, {5, {1, 1, 1}}}));
}

TEST(Playback, ARollIsPlacedFromTheTicksItHasLeft) {
    // A roll of 8 ticks seen with 8 left at tick 10 began at tick 10.
    const RollState started{10, 8, 16'384};
    const RollState later{11, 7, 16'384};
    const auto progress = [&](double t) { return roll_at(8, started, later, t); };
    ASSERT_TRUE(progress(10));
    EXPECT_FLOAT_EQ(progress(10)->first, 0.0f);
    EXPECT_FLOAT_EQ(progress(10)->second, static_cast<float>(kPi / 2 + kPi / 2));
    // Three ticks in (past the newer sample, which alone is read): 0.375.
    ASSERT_TRUE(progress(13));
    EXPECT_FLOAT_EQ(progress(13)->first, 0.375f);
    EXPECT_FALSE(progress(18)) << "eight ticks in, the roll is over";
    // Neither sample rolling, or claiming more ticks than a roll has: none.
    EXPECT_FALSE(roll_at(8, {10, 0, 0}, {11, 0, 0}, 10.5));
    EXPECT_FALSE(roll_at(8, {10, 9, 0}, {11, 9, 0}, 10.5));
    // Before the older sample, only the older is asked.
    EXPECT_FALSE(roll_at(8, {10, 0, 0}, {11, 8, 0}, 9.5));
    EXPECT_TRUE(roll_at(8, {10, 0, 0}, {11, 8, 0}, 11.5));
    // Through interpolate, from the pair round the render time.
    const Samples s = {at(10, 0, 8, 16'384), at(11, 0, 7, 16'384)};
    EXPECT_FLOAT_EQ(interpolate(s, 8, 10.5)->roll->first, 0.0625f);
}

}  // namespace
}  // namespace qm_client::walk::playback
