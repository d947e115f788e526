// The world frame's sky: the hour and season of the world clock, the weather
// eased from what was shown, and the world time with and without a record.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "qm_client/walk/view/world_sky.hpp"

namespace {

using namespace std::chrono_literals;
namespace walk = qm_client::walk;
using qm_render::settings::Settings;

// Three moons of distinct periods, as a world would set them.
qm_core::orbit::OrbitSettings sky_orbits() {
    qm_core::orbit::OrbitSettings o;
    o.axial_tilt_deg = 23;
    const double periods[] = {27.3, 11.0, 53.9};
    for (std::size_t i = 0; i < 3; ++i) {
        o.moons[i] = {.sidereal_period_days = periods[i], .distance_radii = 60.0 + 20.0 * static_cast<double>(i),
                      .angular_diameter_deg = 0.5, .inclination_deg = 5, .ascending_node_deg = 40.0 * static_cast<double>(i),
                      .argument_at_epoch_deg = 90, .albedo = 0.12};
    }
    return o;
}

walk::SkyRecord record_at(std::int64_t base) {
    walk::SkyRecord r;
    r.unix_seconds = base;
    return r;
}

TEST(WorldSky, HourWrapsIntoTheTwelveHourDay) {
    struct Case {
        std::int64_t base;
        double x;
        float hour;
    };
    const Case cases[] = {
        {43'199, 2.0, 1.0f / 1'800.0f},        // the day wrapped: not 24
        {-1, 0.0, 43'199.0f / 1'800.0f},       // before the epoch the remainder is still positive
        {-43'200 * 5 + 900, 0.0, 0.5f},
        {43'200 * 1000 + 21'600, 0.0, 12.0f},
        {0, 0.0, 0.0f},
    };
    for (const Case& c : cases) {
        Settings s;
        walk::set_sky_inputs(s, record_at(c.base), std::nullopt, c.x);
        EXPECT_NEAR(s.hour, c.hour, 1e-5f) << c.base;
        EXPECT_GE(s.hour, 0.0f);
        EXPECT_LT(s.hour, 24.0f);
        ASSERT_TRUE(s.fixed_time.has_value());
        EXPECT_EQ(*s.fixed_time, static_cast<double>(c.base) + c.x);
        const double t = static_cast<double>(c.base) + c.x;
        EXPECT_EQ(s.season, static_cast<float>(qm_core::orbit::solar_longitude_deg(t) / 90.0));
    }
}

TEST(WorldSky, WeatherIsCopiedWithTheLastValueKeptWithinOneAndTheDirectionAsATurn) {
    struct Case {
        float depth;
        float stored;
    };
    for (const Case c : {Case{1.7f, 1.0f}, Case{-0.2f, 0.0f}, Case{0.25f, 0.25f}}) {
        walk::SkyRecord r = record_at(1'000);
        r.snow_depth = c.depth;
        r.rain = 0.4f;
        r.snow = 0.1f;
        r.cloud_cover = 0.9f;
        r.wind_strength = 3.5f;  // not clamped
        r.wind_direction = 32'768;
        Settings s;
        walk::set_sky_inputs(s, r, std::nullopt, 0.0);
        EXPECT_EQ(s.snow_depth, c.stored);
        EXPECT_EQ(s.rain, 0.4f);
        EXPECT_EQ(s.snow, 0.1f);
        EXPECT_EQ(s.cloud_cover, 0.9f);
        EXPECT_EQ(s.wind_strength, 3.5f);
        EXPECT_FLOAT_EQ(s.wind_direction, 3.14159265f);
    }
}

TEST(WorldSky, WeatherEasesFromTheOriginOverOneSecond) {
    walk::SkyRecord r = record_at(5'000);
    r.rain = 1.0f;
    r.cloud_cover = 0.5f;
    r.wind_strength = 2.0f;
    r.wind_direction = 64'669;  // 6.2 rad
    const walk::BlendOrigin origin{.wind_direction = 0.1f, .wind_strength = 0, .rain = 0, .snow = 0.6f,
                                   .cloud_cover = 1.0f, .snow_depth = 0};
    struct Case {
        double x;
        float k;
    };
    for (const Case c : {Case{0.0, 0.0f}, Case{0.5, 0.5f}, Case{0.25, 0.15625f}, Case{2.0, 1.0f}}) {
        Settings s;
        walk::set_sky_inputs(s, r, origin, c.x);
        EXPECT_FLOAT_EQ(s.rain, c.k) << c.x;
        EXPECT_FLOAT_EQ(s.snow, 0.6f * (1 - c.k));
        EXPECT_FLOAT_EQ(s.cloud_cover, 1.0f - 0.5f * c.k);
        EXPECT_FLOAT_EQ(s.wind_strength, 2.0f * c.k);
        // From 0.1 to 6.2 rad the short way passes through 0, never near pi.
        const float new_direction = 64'669.0f * 6.2831855f / 65'536.0f;
        const float short_turn = new_direction - 6.2831855f - 0.1f;
        EXPECT_NEAR(s.wind_direction, 0.1f + c.k * short_turn, 1e-5f);
        EXPECT_LE(s.wind_direction, 0.1f);
        // The clock runs on while the weather eases.
        EXPECT_EQ(*s.fixed_time, 5'000.0 + c.x);
    }
    Settings done;
    walk::set_sky_inputs(done, r, origin, 2.0);
    EXPECT_EQ(done.rain, r.rain);  // k = 1 gives the new values exactly
    EXPECT_EQ(done.cloud_cover, r.cloud_cover);
}

TEST(WorldSky, ANewRecordEasesFromWhatWasShownWhileTheFramesRunOn) {
    Settings s;
    s.rain = 0.8f;
    s.cloud_cover = 0.2f;
    std::optional<walk::KeptSky> kept;
    const walk::Monotonic arrived{10s};
    walk::SkyRecord r = record_at(100'000);
    r.rain = 0.0f;
    r.cloud_cover = 1.0f;
    walk::receive_sky(kept, s, r, arrived);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(s.rain, 0.8f);  // x = 0: still the shown weather
    EXPECT_EQ(*s.fixed_time, 100'000.0);

    walk::frame_sky(s, kept, arrived + 500ms);
    EXPECT_FLOAT_EQ(s.rain, 0.4f);
    EXPECT_FLOAT_EQ(s.cloud_cover, 0.6f);
    EXPECT_EQ(*s.fixed_time, 100'000.5);
    walk::frame_sky(s, kept, arrived + 3s);
    EXPECT_EQ(s.rain, 0.0f);
    EXPECT_EQ(*s.fixed_time, 100'003.0);
    walk::frame_sky(s, kept, arrived - 1s);  // a clock that reads earlier counts as no time
    EXPECT_EQ(*s.fixed_time, 100'000.0);

    // A second record eases from the values the first had reached.
    walk::SkyRecord next = record_at(200'000);
    next.rain = 1.0f;
    walk::frame_sky(s, kept, arrived + 3s);
    walk::receive_sky(kept, s, next, arrived + 3s);
    ASSERT_TRUE(kept->origin.has_value());
    EXPECT_EQ(kept->origin->rain, 0.0f);
    EXPECT_EQ(kept->origin->cloud_cover, 1.0f);
}

TEST(WorldSky, WorldTimeFollowsTheRecordElseTheSystemClock) {
    const walk::Monotonic now{100s};
    const auto system = std::chrono::system_clock::time_point{1'700'000'000s} + 250ms;
    EXPECT_NEAR(walk::world_time(std::nullopt, now, system), 1'700'000'000.25, 1e-6);
    EXPECT_EQ(walk::world_time(std::nullopt, now, std::chrono::system_clock::time_point{-5s}), 0.0);

    const walk::KeptSky kept{.record = record_at(-3'600), .arrived = walk::Monotonic{98s}, .origin = std::nullopt};
    EXPECT_EQ(walk::world_time(kept, now, system), -3'598.0);
}

TEST(WorldSky, CalendarSkyGivesTheMoonsLitShareAndZerosForARefusedSky) {
    const qm_core::orbit::OrbitSettings orbits = sky_orbits();
    const qm_core::orbit::Observer place{45, 10, 100'000};
    const qm_client::calendar::Moons moons = walk::calendar_moons(orbits, place);
    for (double t : {0.0, 1'700'000'000.0, -86'400.0 * 400}) {
        const auto sky = qm_core::orbit::SkyState::at(orbits, place, t);
        ASSERT_TRUE(sky.has_value());
        const std::array<double, 3> got = moons(t);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(got[i], sky->moons[i].illuminated_fraction);
            EXPECT_GE(got[i], 0.0);
            EXPECT_LE(got[i], 1.0);
        }
    }
    EXPECT_EQ(walk::calendar_sky(orbits, place, std::nan("")), (std::array<double, 3>{}));
    EXPECT_EQ(walk::calendar_sky(orbits, {45, 10, 0}, 0.0), (std::array<double, 3>{}));
    qm_core::orbit::OrbitSettings refused = orbits;
    refused.moons[2].sidereal_period_days = 0;
    EXPECT_EQ(walk::calendar_sky(refused, place, 0.0), (std::array<double, 3>{}));
}

}  // namespace
