/*
 * Checks the sky model from the sun's longitude up to the choice of the light that casts shadows.
 * The first tests compare the longitude with real equinoxes and solstices, then use the crossing
 * times found from it to check the season calendar, whose game day lasts 43,200 seconds. The
 * SkyState tests either sweep times and places for properties that must hold, or use FlatSky to
 * place sun and moons where the answer can be worked out by hand. The ShadowCaster tests mostly
 * fill a SkyState directly, so the choice of light is tested apart from the geometry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qm_core/orbit.hpp"

namespace qm_core::orbit {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
// 2000-01-01 12:00 UTC in Unix seconds, the zero point of the day count in FlatSky.
constexpr double kJ2000 = 946'728'000.0;

// Distance between two longitudes in degrees, across the 0/360 seam.
double longitude_gap(double a, double b) {
    // The first step folds whole turns away and the second takes the shorter way round: 359.99 and
    // 0.01 differ by 359.98, which becomes 0.02.
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

double length(const Direction& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Equinoxes and solstices of the real sun, to the minute.
struct Crossing {
    double unix_seconds;
    // The values are multiples of 90, and the season test divides by 90 to get the season's index.
    double longitude_deg;
};
constexpr Crossing kCrossings[] = {
    {953'537'700, 0},      // 2000-03-20 07:35 UTC
    {1'584'676'200, 0},    // 2020-03-20 03:50
    {1'710'903'960, 0},    // 2024-03-20 03:06
    {1'718'916'660, 90},   // 2024-06-20 20:51
    {1'727'009'040, 180},  // 2024-09-22 12:44
    {1'734'772'800, 270},  // 2024-12-21 09:20
};

TEST(SolarLongitude, FollowsTheRealSun) {
    for (const Crossing& c : kCrossings) {
        // The sun covers 0.02 degrees in about 29 minutes, which matches the half hour allowed for
        // the crossing times below.
        EXPECT_LT(longitude_gap(solar_longitude_deg(c.unix_seconds), c.longitude_deg), 0.02) << c.unix_seconds;
    }
    // About 0.9856° a day, always in [0, 360).
    for (double t = -4e9; t < 8e9; t += 7'777'777.0) {
        const double l = solar_longitude_deg(t);
        ASSERT_GE(l, 0.0) << t;
        ASSERT_LT(l, 360.0) << t;
        // The step is measured through longitude_gap because a day that crosses 360 would
        // otherwise show up as a jump of -359 degrees. The bounds leave room for the yearly change
        // of speed, roughly 0.953 to 1.019 degrees a day.
        const double step = longitude_gap(solar_longitude_deg(t + 86'400.0), l);
        ASSERT_GT(step, 0.94) << t;
        ASSERT_LT(step, 1.03) << t;
    }
}

TEST(WhenSunReaches, LandsOnTheCrossingFromDaysAway) {
    for (const Crossing& c : kCrossings) {
        const double from_before = when_sun_reaches(c.unix_seconds - 5 * 86'400.0, c.longitude_deg);
        const double from_after = when_sun_reaches(c.unix_seconds + 4 * 86'400.0, c.longitude_deg);
        EXPECT_LT(std::fabs(from_before - from_after), 1.0) << c.unix_seconds;
        // A millionth of a degree is about 0.09 seconds of the sun's motion, so this tests how
        // well the search converges, not how accurate the model is.
        EXPECT_LT(longitude_gap(solar_longitude_deg(from_before), c.longitude_deg), 1e-6);
        // The low-precision formulas place the real crossing within half an hour.
        EXPECT_LT(std::fabs(from_before - c.unix_seconds), 1'800.0) << c.unix_seconds;
    }
    // The nearest crossing, forward or back: a start half a season away still converges.
    const double spring = when_sun_reaches(1'710'903'960.0, 0.0);
    // Eighty days are about 79 degrees of longitude, well under half a turn, so the same equinox
    // is still the nearest one.
    EXPECT_LT(std::fabs(when_sun_reaches(1'710'903'960.0 - 80 * 86'400.0, 0.0) - spring), 1.0);
    // The target is given as 360 here and must mean the same as 0.
    EXPECT_LT(std::fabs(when_sun_reaches(1'710'903'960.0 + 80 * 86'400.0, 360.0) - spring), 1.0);
}

TEST(SeasonDay, TheDayHoldingTheCrossingBeginsTheSeason) {
    for (const Crossing& c : kCrossings) {
        const double crossing = when_sun_reaches(c.unix_seconds, c.longitude_deg);
        // The floor picks the game day that contains the crossing. That whole day belongs to the
        // new season, including the seconds before the crossing, as the next checks show at its
        // first and last second.
        const auto day = static_cast<std::int64_t>(std::floor(crossing / 43'200.0));
        const auto season = static_cast<std::uint8_t>(c.longitude_deg / 90);
        EXPECT_EQ(season_day(day * 43'200), (SeasonDay{season, 1})) << c.unix_seconds;
        EXPECT_EQ(season_day(day * 43'200 + 43'199), (SeasonDay{season, 1}));
        EXPECT_EQ(season_day((day + 1) * 43'200), (SeasonDay{season, 2}));
        const SeasonDay before = season_day(day * 43'200 - 1);
        // Adding 3 modulo 4 steps back one season without going negative: 0 becomes 3.
        EXPECT_EQ(before.season, (season + 3) % 4) << c.unix_seconds;
        EXPECT_GT(before.day, 170u);
    }
}

TEST(SeasonDay, CountsGameDaysThroughTheYears) {
    // From 1968 to 1973 game day by game day: the count goes up by one, or a new
    // season starts at 1; seasons last 88 to 95 civil days.
    std::int64_t day = -2 * 365 * 2;
    // The first day only seeds the comparison, so the loop starts one day later. It runs from 1460
    // game days before 1970 to 2920 after it, two to a civil day, which is six years and so 24
    // season starts.
    SeasonDay previous = season_day(day * 43'200);
    int starts = 0;
    for (++day; day < 2 * 365 * 2 * 2; ++day) {
        // The offset of 12,345 seconds lies inside the day, so the count must depend on the day
        // and not on the exact second.
        const SeasonDay now = season_day(day * 43'200 + 12'345);
        if (now.day == 1) {
            ++starts;
            ASSERT_EQ(now.season, (previous.season + 1) % 4) << day;
            // The bounds are in game days: 176 are 88 civil days and 189 are 94.5. The previous
            // day's number is the length of the season that just ended.
            ASSERT_GE(previous.day, 176u) << day;
            ASSERT_LE(previous.day, 189u) << day;
        } else {
            ASSERT_EQ(now, (SeasonDay{previous.season, previous.day + 1})) << day;
        }
        previous = now;
    }
    EXPECT_EQ(starts, 24);
}

TEST(SeasonDay, HoldsAtTheEndsOfI64) {
    // Rounding down to a day boundary near INT64_MIN, or stepping past the end of a day near
    // INT64_MAX, would overflow in plain 64-bit arithmetic. Only ranges are checked, since no real
    // date exists to compare with.
    for (std::int64_t t : {INT64_MIN, INT64_MIN + 1, std::int64_t{0}, INT64_MAX - 43'200, INT64_MAX}) {
        const SeasonDay s = season_day(t);
        EXPECT_LE(s.season, 3) << t;
        EXPECT_GE(s.day, 1u) << t;
        EXPECT_LE(s.day, 2u * 100) << t;
    }
}

TEST(SkyLight, TwilightBreakpoints) {
    struct Case {
        double elevation_deg, k;
    };
    // k is the base-ten exponent of the light and runs linearly between breakpoints. At -3
    // degrees, halfway from -6 to 0, it is -4.5 + 0.5 * 2.35 = -3.325. Below -18 it drops by one
    // for each degree, so -30 gives -8.2 - 12 = -20.2.
    const Case cases[] = {
        {-18, -8.2}, {-12, -7.1}, {-6, -4.5}, {0, -2.15}, {10, -1.3}, {45, -1.3}, {90, -1.3},
        {-30, -20.2}, {-39.5, -29.7}, {-3, -4.5 + 0.5 * 2.35}, {5, -2.15 + 0.5 * 0.85},
    };
    for (const Case& c : cases) {
        // The quotient makes the tolerance relative. An absolute one would accept nearly anything
        // for values around 10^-29.7.
        EXPECT_NEAR(sky_light(c.elevation_deg) / std::pow(10.0, c.k), 1.0, 1e-13) << c.elevation_deg;
    }
    // One decade a degree would give 10^-30.1 at -39.9, where the result must be exactly zero,
    // while -39.7 gives 10^-29.9 and is still light.
    EXPECT_EQ(sky_light(-39.9), 0.0);
    EXPECT_EQ(sky_light(-90), 0.0);
    EXPECT_GT(sky_light(-39.7), 0.0);
}

MoonOrbit moon(double argument_at_epoch_deg) {
    // In order: sidereal period in days, distance in planet radii, apparent diameter in degrees,
    // inclination, node, argument at epoch and albedo. With inclination and node at zero, the
    // argument is the moon's ecliptic longitude at epoch.
    return MoonOrbit{27.3, 60.0, 0.5, 0.0, 0.0, argument_at_epoch_deg, 0.12};
}

// A sky without axial tilt, so that the ecliptic is the equator and the
// geometry can be set up by hand.
struct FlatSky {
    double t = 39'604 * 43'200.0 + 21'600.0;  // mid game day, 2024-03-20
    double lambda = 0;                      // the sun's apparent longitude, radians
    double mean_longitude_deg = 0;
    double n = 0;

    FlatSky() {
        // Days since kJ2000, 8844.75 for this t. The lines below need it, and argument_for uses it
        // to take back the motion a moon has made since the epoch.
        n = (t - kJ2000) / 86'400.0;
        const double g = std::fmod(357.528 + 0.9856003 * n, 360.0);
        mean_longitude_deg = std::fmod(280.46 + 0.9856474 * n, 360.0);
        // The two sine terms turn the mean longitude into the apparent one. They have to match the
        // model's own formula, or the sun would not stand exactly where the tests put it.
        lambda = (mean_longitude_deg + 1.915 * std::sin(g * kDegree) + 0.020 * std::sin(2 * g * kDegree)) * kDegree;
    }
    // The argument at epoch that puts a moon at ecliptic longitude u at t.
    double argument_for(double u) const { return (u - 2 * kPi * n / 27.3) / kDegree; }
    // The observer's longitude that puts the zenith at equatorial longitude b at t.
    double longitude_under(double b) const { return b / kDegree - mean_longitude_deg; }
};

TEST(SkyState, SunOverheadAtMidGameDayAndBelowAtItsStart) {
    const FlatSky flat;
    const OrbitSettings settings{0.0, {moon(0), moon(90), moon(180)}};
    const Observer under_sun{0.0, flat.longitude_under(flat.lambda), 6.4e6};
    const auto noon = SkyState::at(settings, under_sun, flat.t);
    ASSERT_TRUE(noon) << noon.error();
    EXPECT_GT(noon->sun_elevation_deg, 89.99);
    // Component 1 of a direction points up, so an overhead sun gives 1 there.
    EXPECT_NEAR(noon->sun_direction[1], 1.0, 1e-8);
    EXPECT_NEAR(noon->sun_declination_deg, 0.0, 1e-12);
    EXPECT_EQ(noon->transmission, 1.0);
    EXPECT_EQ(noon->sun_light, 1.0);
    EXPECT_DOUBLE_EQ(noon->sky_light, std::pow(10.0, -1.3));

    // Half a game day back is half a turn of the planet, which carries the same observer to the
    // far side.
    const auto midnight = SkyState::at(settings, under_sun, flat.t - 21'600.0);
    ASSERT_TRUE(midnight);
    EXPECT_LT(midnight->sun_elevation_deg, -89.9);
    EXPECT_EQ(midnight->transmission, 0.0);
    EXPECT_EQ(midnight->sun_light, 0.0);
    EXPECT_EQ(midnight->sky_light, 0.0);

    // A quarter game day later the sun sets in the west.
    const auto evening = SkyState::at(settings, under_sun, flat.t + 10'800.0);
    ASSERT_TRUE(evening);
    EXPECT_NEAR(evening->sun_elevation_deg, 0.0, 0.1);
    // Component 0 is positive towards the east, hence negative at sunset.
    EXPECT_LT(evening->sun_direction[0], -0.99);
}

TEST(SkyState, DirectionsAreUnitAndRotationStaysInOneTurn) {
    // The moons are deliberately unlike each other: one has a negative period and so runs
    // backwards, another is large and close. The places include one near the pole and a planet of
    // one metre radius.
    const OrbitSettings settings{23.44, {MoonOrbit{27.3, 60, 0.52, 5.1, 125, 40, 0.12},
                                         MoonOrbit{-9.1, 20, 0.9, 30, 10, 200, 0.3},
                                         MoonOrbit{80, 140, 0.2, 2, 300, 310, 0.5}}};
    for (double t = 1.6e9; t < 1.7e9; t += 3'333'333.3) {
        for (const Observer& place : {Observer{51.5, -0.1, 6.4e6}, Observer{-80, 170, 1e5}, Observer{0, 0, 1}}) {
            const auto sky = SkyState::at(settings, place, t);
            ASSERT_TRUE(sky) << t;
            EXPECT_NEAR(length(sky->sun_direction), 1.0, 1e-12);
            EXPECT_NEAR(std::asin(sky->sun_direction[1]) / kDegree, sky->sun_elevation_deg, 1e-9);
            // Without rounding the declination cannot exceed the axial tilt.
            EXPECT_LE(std::fabs(sky->sun_declination_deg), 23.44 + 1e-9);
            EXPECT_GE(sky->rotation, 0.0);
            EXPECT_LT(sky->rotation, 2 * kPi);
            for (const MoonSky& m : sky->moons) {
                EXPECT_NEAR(length(m.direction), 1.0, 1e-12);
                // A phase angle of 0 degrees is a full disc and gives 1, while 180 degrees is a
                // new moon and gives 0.
                EXPECT_NEAR((1 + std::cos(m.phase_angle_deg * kDegree)) / 2, m.illuminated_fraction, 1e-12);
                EXPECT_GE(m.brightness, 0.0);
                EXPECT_LE(m.visible_light, m.brightness);
                EXPECT_EQ(m.sun_direction, sky->sun_direction);
            }
        }
    }
}

TEST(SkyState, PlanetTurnsOncePerGameDay) {
    const OrbitSettings settings{23.44, {moon(0), moon(0), moon(0)}};
    const Observer place{10, 20, 6.4e6};
    const auto a = SkyState::at(settings, place, 1.7e9);
    const auto b = SkyState::at(settings, place, 1.7e9 + 43'200.0);
    const auto c = SkyState::at(settings, place, 1.7e9 + 21'600.0);
    ASSERT_TRUE(a && b && c);
    // The mean longitude moves 0.4928° in half a civil day.
    EXPECT_NEAR(std::fmod(b->rotation - a->rotation + 2 * kPi, 2 * kPi), 0.4928237 * kDegree, 1e-6);
    // Half a game day is half a turn plus a quarter of the sun's daily mean motion, 0.9856474 / 4
    // = 0.2464118 degrees. Adding a full turn before fmod keeps the difference positive when the
    // rotation has wrapped between the two times.
    EXPECT_NEAR(std::fmod(c->rotation - a->rotation + 2 * kPi, 2 * kPi), kPi + 0.2464118 * kDegree, 1e-6);
}

TEST(SkyState, RotationStaysInOneTurnForFarLongitudes) {
    const OrbitSettings settings{23.44, {moon(0), moon(0), moon(0)}};
    // At 1e17 neighbouring doubles are already 16 degrees apart, so only the range can be checked.
    // The strict upper bound matters: a tiny negative angle plus 2 pi rounds to 2 pi itself, which
    // is outside the turn.
    for (double longitude : {1e300, -1e300, 7.4e83, -1e20, 1e17}) {
        const auto sky = SkyState::at(settings, Observer{10, longitude, 6.4e6}, 1.7e9);
        ASSERT_TRUE(sky) << longitude;
        EXPECT_GE(sky->rotation, 0.0) << longitude;
        EXPECT_LT(sky->rotation, 2 * kPi) << longitude;
    }
}

TEST(SkyState, FullMoonOverheadIsTheShadowCaster) {
    const FlatSky flat;
    const double opposite = flat.lambda + kPi;
    // Moon 1 opposite the sun; moons 2 and 3 beside the sun, below the horizon.
    const OrbitSettings settings{0.0, {moon(flat.argument_for(opposite)), moon(flat.argument_for(flat.lambda)),
                                       moon(flat.argument_for(flat.lambda + 0.1))}};
    const double radius = 6.4e6;
    const Observer under_moon{0.0, flat.longitude_under(opposite), radius};
    const auto sky = SkyState::at(settings, under_moon, flat.t);
    ASSERT_TRUE(sky) << sky.error();
    EXPECT_LT(sky->sun_elevation_deg, -89.9);

    const MoonSky& full = sky->moons[0];
    EXPECT_GT(full.elevation_deg, 89.99);
    // The orbit of 60 radii is measured from the planet's centre, and the observer stands one
    // radius closer to a moon overhead.
    EXPECT_NEAR(full.distance / radius, 59.0, 1e-9);
    EXPECT_LT(full.phase_angle_deg, 1.0);
    EXPECT_GT(full.illuminated_fraction, 0.9999);
    // The moon's radius is 60 * tan(0.25 degrees) planet radii. Over the distance of 59 that is
    // the sine of its apparent radius, so the disc looks about 0.508 degrees wide instead of 0.5.
    const double a = 60.0 / 59.0 * std::tan(0.25 * kDegree);
    EXPECT_NEAR(full.apparent_diameter_deg, 2 * std::asin(a) / kDegree, 1e-12);
    // Albedo × a² × (sin α + (π - α) cos α) / π, nearly albedo × a² at full phase.
    EXPECT_NEAR(full.brightness / (0.12 * a * a), 1.0, 1e-4);
    EXPECT_EQ(full.visible_light, full.brightness);

    const MoonSky& new_moon = sky->moons[1];
    EXPECT_GT(new_moon.phase_angle_deg, 179.0);
    EXPECT_LT(new_moon.illuminated_fraction, 1e-4);
    EXPECT_EQ(new_moon.visible_light, 0.0);

    const ShadowCaster caster = sky->shadow_caster();
    // Light 0 is the sun and light i + 1 is moons[i], so 1 means the full moon. The sun is down
    // and the other two moons are nearly new, so nothing weakens the shadow.
    EXPECT_EQ(caster.light, 1);
    EXPECT_EQ(caster.direction, full.direction);
    EXPECT_DOUBLE_EQ(caster.strength, 1.0);
}

TEST(SkyState, RefusesSettingsThatGiveNoNumbers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const OrbitSettings good{23.44, {moon(0), moon(90), moon(180)}};
    const Observer place{45, 0, 6.4e6};
    struct Case {
        const char* what;
        OrbitSettings settings;
        Observer observer;
        double t;
        const char* text;
    };
    // Starts from a copy of the good settings and swaps one moon, so a refusal can be traced to
    // that moon.
    const auto with_moon = [&](std::size_t i, MoonOrbit m) {
        OrbitSettings s = good;
        s.moons[i] = m;
        return s;
    };
    // The rows also pin the order of the checks: a moon with both a NaN and a zero period reports
    // the NaN. The kSkyNotFinite rows have finite inputs that overflow on the way. For the period
    // of 1e-306 days, about 8,718 days since the epoch make some 8.7e309 turns, beyond the largest
    // double.
    const Case cases[] = {
        {"period 0", with_moon(1, MoonOrbit{0, 60, 0.5, 0, 0, 0, 0.1}), place, 1.7e9, kZeroPeriod},
        {"period -0", with_moon(2, MoonOrbit{-0.0, 60, 0.5, 0, 0, 0, 0.1}), place, 1.7e9, kZeroPeriod},
        {"tilt NaN", OrbitSettings{nan, good.moons}, place, 1.7e9, kSettingsNotFinite},
        {"tilt infinite", OrbitSettings{-inf, good.moons}, place, 1.7e9, kSettingsNotFinite},
        {"period infinite", with_moon(0, MoonOrbit{inf, 60, 0.5, 0, 0, 0, 0.1}), place, 1.7e9, kSettingsNotFinite},
        {"distance NaN", with_moon(0, MoonOrbit{27, nan, 0.5, 0, 0, 0, 0.1}), place, 1.7e9, kSettingsNotFinite},
        {"diameter NaN", with_moon(1, MoonOrbit{27, 60, nan, 0, 0, 0, 0.1}), place, 1.7e9, kSettingsNotFinite},
        {"inclination NaN", with_moon(2, MoonOrbit{27, 60, 0.5, nan, 0, 0, 0.1}), place, 1.7e9, kSettingsNotFinite},
        {"node infinite", with_moon(0, MoonOrbit{27, 60, 0.5, 0, inf, 0, 0.1}), place, 1.7e9, kSettingsNotFinite},
        {"argument NaN", with_moon(1, MoonOrbit{27, 60, 0.5, 0, 0, nan, 0.1}), place, 1.7e9, kSettingsNotFinite},
        {"albedo infinite", with_moon(2, MoonOrbit{27, 60, 0.5, 0, 0, 0, inf}), place, 1.7e9, kSettingsNotFinite},
        {"NaN before period 0", with_moon(0, MoonOrbit{0, nan, 0.5, 0, 0, 0, 0.1}), place, 1.7e9,
         kSettingsNotFinite},
        {"radius 0", good, Observer{45, 0, 0}, 1.7e9, kInvalidObserver},
        {"radius negative", good, Observer{45, 0, -1}, 1.7e9, kInvalidObserver},
        {"radius NaN", good, Observer{45, 0, nan}, 1.7e9, kInvalidObserver},
        {"latitude NaN", good, Observer{nan, 0, 6.4e6}, 1.7e9, kInvalidObserver},
        {"longitude infinite", good, Observer{45, inf, 6.4e6}, 1.7e9, kInvalidObserver},
        {"time NaN", good, place, nan, kTimeNotFinite},
        {"time infinite", good, place, inf, kTimeNotFinite},
        {"orbit of 1e300 radii", with_moon(1, MoonOrbit{27, 1e300, 0.5, 0, 0, 0, 0.1}), place, 1.7e9,
         kSkyNotFinite},
        {"period too short for the angle", with_moon(2, MoonOrbit{1e-306, 60, 0.5, 0, 0, 0, 0.1}), place, 1.7e9,
         kSkyNotFinite},
        {"planet of 1e300 metres", good, Observer{45, 0, 1e300}, 1.7e9, kSkyNotFinite},
    };
    for (const Case& c : cases) {
        const auto sky = SkyState::at(c.settings, c.observer, c.t);
        // This has to stop the test, because error() is read on the next line and there is none
        // when the call succeeded.
        ASSERT_FALSE(sky.has_value()) << c.what;
        EXPECT_EQ(sky.error().text(), c.text) << c.what;
    }
    EXPECT_TRUE(validate(good));
    EXPECT_EQ(validate(with_moon(1, MoonOrbit{0, 60, 0.5, 0, 0, 0, 0.1})).error().text(),
              "moon sidereal period must be nonzero");
}

// A hand-made sky: the sun at elevation h with the given light, and three moons.
SkyState sky_with(double sun_elevation, double sun_light, double sun_brightness) {
    SkyState sky;
    // The directions are labels, not unit vectors. This one and the moons' (1, 0, 0), (2, 0, 0)
    // and (3, 0, 0) all differ, so comparing directions proves which light was picked.
    sky.sun_direction = {0.1, 0.2, 0.3};
    sky.sun_elevation_deg = sun_elevation;
    sky.sun_light = sun_light;
    // Transmission serves as the sun's brightness when lights are ranked and is set apart from
    // sun_light, so a test can have a bright sun that is not lit.
    sky.transmission = sun_brightness;
    sky.sky_light = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
        sky.moons[i].direction = {static_cast<double>(i + 1), 0, 0};
        sky.moons[i].elevation_deg = -10;
        sky.moons[i].apparent_diameter_deg = 0.5;
    }
    return sky;
}

void light_moon(SkyState& sky, std::size_t i, double elevation, double brightness, double visible) {
    // Brightness and visible light are independent here, which allows a moon that is bright but
    // below the horizon, or one that is half risen.
    sky.moons[i].elevation_deg = elevation;
    sky.moons[i].brightness = brightness;
    sky.moons[i].visible_light = visible;
}

TEST(ShadowCaster, PicksTheBrightestLitLight) {
    // The expected strengths fit a ramp on u = 2 * (1 - runner-up / chosen), held between 0 and 1.
    // A runner-up of 0.8 against 1 gives u = 0.4 and a strength of 0.352, one at half the
    // brightness already gives full strength, and a tie gives none.
    const auto smooth = [](double u) { return u * u * (3 - 2 * u); };
    struct Case {
        const char* what;
        SkyState sky;
        std::uint8_t light;
        double strength;
    };
    SkyState dark = sky_with(-5, 0, 0);
    SkyState day = sky_with(45, 1, 1);
    light_moon(day, 0, 40, 0.001, 0.001);
    SkyState near_runner_up = sky_with(45, 1, 1);
    light_moon(near_runner_up, 2, -20, 0.8, 0);  // not lit, still a runner-up
    SkyState sunrise = sky_with(0, 0.5, 1);
    SkyState moonlit = sky_with(-20, 0, 0);
    light_moon(moonlit, 0, 30, 0.002, 0.002);
    light_moon(moonlit, 1, 50, 0.004, 0.004);
    SkyState tied = sky_with(-20, 0, 0);
    light_moon(tied, 0, 30, 0.004, 0.004);
    light_moon(tied, 2, 50, 0.004, 0.004);
    SkyState rising_moon = sky_with(-20, 0, 0);
    light_moon(rising_moon, 2, 0, 0.003, 0.0015);
    // The sun gives no light but has brightness 0.5, against 0.1 for the lit moon. The moon is
    // chosen because it is lit, yet the brighter sun still takes away its shadow.
    SkyState brighter_but_unlit = sky_with(-20, 0, 0.5);
    light_moon(brighter_but_unlit, 0, 30, 0.1, 0.1);
    const Case cases[] = {
        {"nothing lit", dark, 0, 0},
        {"the sun over a faint moon", day, 0, smooth(1)},
        {"a runner-up close behind", near_runner_up, 0, smooth(0.4)},
        {"the sun on the horizon", sunrise, 0, smooth(0.5)},
        {"the brighter of two moons", moonlit, 2, smooth(1)},
        {"a tie keeps the first, with no shadow", tied, 1, 0},
        {"a moon half risen", rising_moon, 3, smooth(0.5)},
        {"an unlit sun still counts as runner-up", brighter_but_unlit, 1, 0},
    };
    for (const Case& c : cases) {
        const ShadowCaster caster = c.sky.shadow_caster();
        EXPECT_EQ(caster.light, c.light) << c.what;
        EXPECT_NEAR(caster.strength, c.strength, 1e-12) << c.what;
        // Light numbers are one ahead of the moon array, since 0 is the sun. The dark case also
        // expects the sun's direction, with strength 0.
        const Direction& expected = c.light == 0 ? c.sky.sun_direction : c.sky.moons[c.light - 1].direction;
        EXPECT_EQ(caster.direction, expected) << c.what;
    }
}

TEST(ShadowCaster, NightWithEveryMoonDownGivesTheSunWithoutStrength) {
    const FlatSky flat;
    // All three moons beside the sun, which stands at the nadir.
    const OrbitSettings settings{0.0, {moon(flat.argument_for(flat.lambda)), moon(flat.argument_for(flat.lambda + 0.2)),
                                       moon(flat.argument_for(flat.lambda - 0.2))}};
    // Half a turn from the sun's longitude puts the sun at the nadir, and the moons, at most 0.2
    // radians or 11.5 degrees from it, are well below the horizon too.
    const auto sky = SkyState::at(settings, Observer{0.0, flat.longitude_under(flat.lambda + kPi), 6.4e6}, flat.t);
    ASSERT_TRUE(sky);
    // Checks the setup before the result: the sun's disc has a radius of about 0.27 degrees, so
    // its centre must be at least that far down for none of it to show.
    ASSERT_LT(sky->sun_elevation_deg, -0.265);
    for (const MoonSky& m : sky->moons) ASSERT_LT(m.elevation_deg, 0.0);
    const ShadowCaster caster = sky->shadow_caster();
    EXPECT_EQ(caster.light, 0);
    // With nothing lit the caster still carries a usable direction, so a caller has to look at the
    // strength to learn that there is no shadow.
    EXPECT_EQ(caster.direction, sky->sun_direction);
    EXPECT_EQ(caster.strength, 0.0);
}

}  // namespace
}  // namespace qm_core::orbit
