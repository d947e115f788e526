// The tier profiles with their scaled distances, the sky's moment for a
// season, year and hour, and the sky bodies.
#include <gtest/gtest.h>

#include <cmath>

#include "qm_core/orbit.hpp"
#include "qm_render/settings.hpp"

namespace qm_render::settings {
namespace {

TEST(RenderLimits, TierProfiles) {
    Settings s;
    const Limits desktop = s.limits();
    EXPECT_EQ(desktop, (Limits{0, 1080, 2'100'000, 402'653'184, 1500, 500, 3, 150, 512, 2048, 150, 80, 900, 3000, 400,
                               900, 900, 400, 45}));
    s.desktop = false;
    EXPECT_EQ(s.limits(), (Limits{1, 1080, 1'000'000, 201'326'592, 800, 250, 2, 60, 256, 1024, 60, 53, 450, 1500, 240,
                                  450, 450, 240, 30}));
}

TEST(RenderLimits, ScalesAndClampsInRowOrder) {
    struct Case {
        const char* name;
        bool desktop;
        float view, lod1, lod2, lod3, plant;
        float plant_d, view_d, far_d, lod1_d, lod2_d, lod3_d;
    };
    const Case cases[] = {
        {"view 2 desktop", true, 2, 1, 1, 1, 1, 80, 1800, 3000, 400, 900, 900},
        {"view 3 desktop", true, 3, 1, 1, 1, 1, 80, 2700, 3375, 400, 900, 900},
        {"lod1 10", true, 1, 10, 1, 1, 1, 80, 900, 3000, 900, 900, 900},
        {"lod2 below lod1", true, 1, 1, 0.1f, 1, 1, 80, 900, 3000, 400, 400, 900},
        {"lod3 below lod2", false, 1, 1, 0.8f, 0.5f, 2, 106, 450, 1500, 240, 360, 360},
        {"negative lod1", false, 1, -1, 1, 1, 1, 53, 450, 1500, 0, 450, 450},
        {"view 4 tv", false, 4, 1, 1, 1, 1, 53, 1800, 2250, 240, 450, 450},
    };
    for (const Case& c : cases) {
        Settings s;
        s.desktop = c.desktop;
        s.view_scale = c.view;
        s.lod1_scale = c.lod1;
        s.lod2_scale = c.lod2;
        s.lod3_scale = c.lod3;
        s.plant_scale = c.plant;
        const Limits l = s.limits();
        EXPECT_EQ(l.plant_distance, c.plant_d) << c.name;
        EXPECT_EQ(l.view_distance, c.view_d) << c.name;
        EXPECT_EQ(l.far_distance, c.far_d) << c.name;
        EXPECT_EQ(l.lod1_distance, c.lod1_d) << c.name;
        EXPECT_EQ(l.lod2_distance, c.lod2_d) << c.name;
        EXPECT_EQ(l.lod3_distance, c.lod3_d) << c.name;
    }
}

Settings at(float season, float hour, std::int32_t year = 2026) {
    Settings s;
    s.season = season;
    s.hour = hour;
    s.year = year;
    return s;
}

TEST(SkyTime, FixedTimeWins) {
    Settings s = at(2.5f, 3, 1990);
    s.fixed_time = 1'234.5;
    EXPECT_EQ(s.unix_seconds(), 1'234.5);
}

TEST(SkyTime, SeasonStartsTheGameDayOfItsSolarLongitude) {
    // The March equinox of 2026 fell at 1,774,017,960: season 0 at hour 0 is
    // the start of the game day that holds it.
    const double equinox_day = at(0, 0).unix_seconds();
    EXPECT_EQ(std::fmod(equinox_day, 43'200), 0);
    EXPECT_LE(equinox_day, 1'774'017'960);
    EXPECT_GT(equinox_day, 1'774'017'960 - 43'200);

    for (float season : {0.5f, 1.0f, 2.25f, 3.0f}) {
        const double t = at(season, 12, 2030).unix_seconds();
        double difference = qm_core::orbit::solar_longitude_deg(t) - season * 90;
        difference -= 360 * std::round(difference / 360);
        EXPECT_LT(std::fabs(difference), 0.5) << season;  // half a game day of the sun's motion
        EXPECT_EQ(std::fmod(t, 43'200), 21'600) << season;
    }
    // Season 0.5 starts from the estimate halfway to the June solstice.
    const double estimate = (0.125 + 0) * 365.2422 * 86'400 + 1'774'017'960;
    const double reached = qm_core::orbit::when_sun_reaches(estimate, 45);
    EXPECT_EQ(at(0.5f, 0).unix_seconds(), std::floor(reached / 43'200) * 43'200);
}

TEST(SkyTime, SeasonsWrapAndHoursClamp) {
    EXPECT_EQ(at(4, 6).unix_seconds(), at(0, 6).unix_seconds());
    EXPECT_EQ(at(-1, 6).unix_seconds(), at(3, 6).unix_seconds());
    EXPECT_EQ(at(-5, 6).unix_seconds(), at(3, 6).unix_seconds());
    const double start = at(1, 0).unix_seconds();
    EXPECT_EQ(at(1, -3).unix_seconds(), start);
    EXPECT_EQ(at(1, 12).unix_seconds(), start + 21'600);
    EXPECT_EQ(at(1, 24).unix_seconds(), start + 43'200);
    EXPECT_EQ(at(1, 30).unix_seconds(), start + 43'200);
}

TEST(SkyBodies, StarsFadeBetweenMinusTwelveAndMinusFour) {
    EXPECT_EQ(star_visibility(-30), 1);
    EXPECT_EQ(star_visibility(-12), 1);
    EXPECT_EQ(star_visibility(-8), 0.5);
    EXPECT_EQ(star_visibility(-4), 0);
    EXPECT_EQ(star_visibility(20), 0);
}

TEST(SkyBodies, FollowTheSkyStateAtTheSettingsMoment) {
    Settings s;
    s.fixed_time = 1'780'000'000;
    s.latitude = 30;
    s.longitude = -20;
    s.orbit = {23.44, {qm_core::orbit::MoonOrbit{27.3, 60, 0.52, 5.1, 125, 40, 0.12},
                       qm_core::orbit::MoonOrbit{-9.1, 20, 0.9, 30, 10, 200, 0.3},
                       qm_core::orbit::MoonOrbit{80, 140, 0.2, 2, 300, 310, 0.5}}};
    const auto state = qm_core::orbit::SkyState::at(s.orbit, {30, -20, s.planet_radius}, 1'780'000'000);
    ASSERT_TRUE(state);
    const SkyBodies b = s.sky_bodies();
    EXPECT_EQ(b.sun, (Vec4{static_cast<float>(state->sun_direction[0]), static_cast<float>(state->sun_direction[1]),
                           static_cast<float>(state->sun_direction[2]), 0.017453292f}));
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& m = state->moons[i];
        EXPECT_EQ(b.moons[i][0], static_cast<float>(m.direction[0])) << i;
        EXPECT_EQ(b.moons[i][2], static_cast<float>(m.direction[2])) << i;
        EXPECT_FLOAT_EQ(b.moons[i][3], static_cast<float>(m.apparent_diameter_deg * 0.5 * 3.141592653589793 / 180));
    }
    EXPECT_EQ(b.stars[0], static_cast<float>(star_visibility(state->sun_elevation_deg)));
    EXPECT_EQ(b.stars[1], static_cast<float>(state->rotation));
    EXPECT_EQ(b.stars[2], 30 * 0.017453292f);
    EXPECT_EQ(b.stars[3], 0);
}

TEST(SkyBodies, RefusedOrbitSettingsShowAnEmptySky) {
    Settings s;
    s.orbit.moons[1].sidereal_period_days = 0;  // the sky model refuses a moon without a period
    const SkyBodies b = s.sky_bodies();
    EXPECT_EQ(b.sun, (Vec4{0, 0, 0, 0.017453292f}));
    EXPECT_EQ(b.moons[0], (Vec4{0, 0, 0, 0}));
}

TEST(SkyBodies, TheDefaultSkyHasASunThatCrossesTheDay) {
    // Settings as a view starts with them, before the world tells its sky:
    // the sun is up at the middle of a game day and down at its start.
    Settings s;
    const double day = 43'200;
    const double base = std::floor(1.797e9 / day) * day;
    s.fixed_time = base + day / 2;
    const SkyBodies noon = s.sky_bodies();
    s.fixed_time = base;
    const SkyBodies midnight = s.sky_bodies();
    EXPECT_NEAR(std::hypot(noon.sun[0], noon.sun[1], noon.sun[2]), 1.0, 1e-5);
    EXPECT_GT(noon.sun[1], 0.2f);
    EXPECT_LT(midnight.sun[1], -0.2f);
    EXPECT_GT(noon.moons[0][3], 0.0f);  // the moons are there too
}

TEST(PlaceOf, NorthEastAndThePole) {
    const double k = 100'000 * 3.141592653589793 / 180;
    // Unturned: z runs north, x east.
    GeoPoint p = place_of(10, 20, 0, 100'000, 0, k);
    EXPECT_NEAR(p.latitude, 11, 1e-12);
    EXPECT_NEAR(p.longitude, 20, 1e-12);
    p = place_of(0, 179.5, 0, 100'000, k, 0);
    EXPECT_NEAR(p.longitude, -179.5, 1e-9);  // wrapped past the date line
    // Turned a quarter: x runs north.
    p = place_of(0, 0, 90, 100'000, k, 0);
    EXPECT_NEAR(p.latitude, 1, 1e-9);
    EXPECT_EQ(place_of(89, 0, 0, 100'000, 0, 10 * k).latitude, 89.9);
    // Near the pole a metre east is at most 100 times a metre at the equator.
    p = place_of(90, 0, 0, 100'000, k, 0);
    EXPECT_NEAR(p.longitude, 100, 1e-6);
}

}  // namespace
}  // namespace qm_render::settings
