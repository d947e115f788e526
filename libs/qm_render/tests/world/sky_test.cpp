/*
 * Checks the light values of a frame as plain numbers, with no device involved. Each sky test
 * fills a SkyState by hand, mostly through a shared helper that places the sun, then changes a few
 * fields and compares the moonlight or the packed sky values with expected colours and strengths.
 * The cascade tests feed the shadow split, light basis and light grid functions directly. The
 * tests share no state, so they run in any order.
 */
#include "gpu/sky.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qm_render::gpu {
namespace {

using qm_core::orbit::SkyState;

// The colour moonlight takes while its level is zero; half of it is also the sun colour of a
// moonless night.
constexpr Rgb kMoonBase{0.3915726f, 0.4341537f, 0.6307572f};
constexpr Rgb kFirstMoon{0.3662527f, 0.4125427f, 0.7454044f};

void expect_rgb(const Rgb& got, const Rgb& want, const char* what) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 2e-6f) << what << " channel " << i;
}

// A sky with only the sun up at `elevation` degrees, lit.
SkyState sun_at(double elevation) {
    // Sun elevation and direction are separate fields, so both are set from the same angle to
    // agree. The light is on only strictly above zero: at exactly 0 degrees there is no direct
    // sun, which the twilight case relies on.
    SkyState sky;
    const double e = elevation * std::numbers::pi / 180;
    sky.sun_elevation_deg = elevation;
    sky.sun_direction = {0, std::sin(e), std::cos(e)};
    sky.sun_light = elevation > 0 ? 1 : 0;
    sky.transmission = 1;
    sky.sky_light = 0.25;
    return sky;
}

TEST(FrameSky, MoonlightOnALogScale) {
    SkyState sky = sun_at(-30);
    Moonlight m = moonlight(sky);
    EXPECT_EQ(m.level, 0.0f);
    EXPECT_EQ(m.colour, kMoonBase);

    // 130 times the dark threshold from the first moon alone: full level, its colour.
    sky.moons[0].visible_light = 130e-6;
    m = moonlight(sky);
    EXPECT_NEAR(m.level, 1.0f, 1e-6f);
    expect_rgb(m.colour, kFirstMoon, "first moon");

    // Levels in between follow log10(S / 1e-6) / log10(130).
    for (const double s : {2e-6, 1.3e-5, 5e-5}) {
        // The light is split over two moons, so the level has to come from their sum. For s =
        // 1.3e-5 that is log10(13) / log10(130), about 0.527.
        sky.moons[0].visible_light = s / 2;
        sky.moons[1].visible_light = s / 2;
        m = moonlight(sky);
        EXPECT_NEAR(m.level, std::log10(s / 1e-6) / std::log10(130.0), 1e-6) << s;
    }
    // Below the threshold: no level, the base colour.
    sky.moons = {};
    // Half the threshold would give log10(0.5) / log10(130), about -0.14, so the level has to stop
    // at zero.
    sky.moons[2].visible_light = 5e-7;
    m = moonlight(sky);
    EXPECT_EQ(m.level, 0.0f);
    expect_rgb(m.colour, kMoonBase, "faint moon");
}

TEST(FrameSky, SunShadowsFadeInOverSixDegrees) {
    struct Case {
        double elevation;
        float share;
    };
    for (const Case c : {Case{3, 0.5f}, Case{6, 1.0f}, Case{20, 1.0f}}) {
        const SkyState sky = sun_at(c.elevation);
        const auto caster = sky.shadow_caster();
        ASSERT_EQ(caster.light, 0);
        // With a strength of zero the comparison below would hold whatever the share was.
        ASSERT_GT(caster.strength, 0.0);
        const SkyValues v = sky_values(sky, 0, 0, false);
        EXPECT_FLOAT_EQ(v.sun[3], static_cast<float>(caster.strength) * c.share) << c.elevation;
        const float e = static_cast<float>(c.elevation * std::numbers::pi / 180);
        EXPECT_NEAR(v.sun[1], std::sin(e), 1e-6f);
    }
}

TEST(FrameSky, AMoonCastsUnscaledAndDarknessPointsUp) {
    SkyState sky = sun_at(-20);
    sky.transmission = 0;  // the sun's glow below the horizon would outshine the moon
    sky.sky_light = 0;
    sky.moons[0].visible_light = 0.01;
    sky.moons[0].brightness = 0.01;
    sky.moons[0].elevation_deg = 40;
    sky.moons[0].apparent_diameter_deg = 0.5;
    sky.moons[0].direction = {0, 0, 2};  // not unit: it is normalised
    const auto caster = sky.shadow_caster();
    ASSERT_EQ(caster.light, 1);
    ASSERT_GT(caster.strength, 0.0);
    const SkyValues v = sky_values(sky, 0, 0, false);
    // Moon 0 is caster 1, since 0 stands for the sun. The direction comes back with unit length
    // and the fourth component is the caster's strength as it is.
    EXPECT_EQ(v.sun, (Vec4{0, 0, 1, static_cast<float>(caster.strength)}));

    // Nothing lit: straight up without strength below the horizon...
    const SkyValues dark = sky_values(sun_at(-5), 0, 0, false);
    EXPECT_EQ(dark.sun, (Vec4{0, 1, 0, 0}));
    // ...and toward the sun above it.
    SkyState veiled = sun_at(30);
    veiled.sun_light = 0;
    const SkyValues low = sky_values(veiled, 0, 0, false);
    EXPECT_EQ(low.sun[3], 0.0f);
    EXPECT_NEAR(low.sun[2], std::cos(30 * std::numbers::pi_v<float> / 180), 1e-6f);
}

// Three sun elevations, 30, 0 and -10 degrees, pin the day, twilight and night colours; the
// overcast cases then repeat the day with cloud cover.
TEST(FrameSky, DayTwilightNightAndOvercastColours) {
    const SkyValues day = sky_values(sun_at(30), 0, 0, false);
    expect_rgb({day.sun_colour[0], day.sun_colour[1], day.sun_colour[2]}, {1, 0.92158204f, 0.71569365f}, "day sun");
    EXPECT_FLOAT_EQ(day.sun_colour[3], 0.55f);
    expect_rgb(day.fog_colour, {0.47353154f, 0.61720663f, 0.65837485f}, "day fog");

    const SkyValues twilight = sky_values(sun_at(0), 0, 0, false);
    expect_rgb(twilight.sky_colour, {0.6038274f, 0.25015837f, 0.13563335f}, "twilight sky");
    expect_rgb(twilight.shade_colour, {0.052860655f, 0.03189603f, 0.088655606f}, "twilight shade");
    EXPECT_FLOAT_EQ(twilight.sun_colour[3], 0.45f);

    const SkyValues night = sky_values(sun_at(-10), 0, 0, false);
    expect_rgb({night.sun_colour[0], night.sun_colour[1], night.sun_colour[2]},
               {kMoonBase[0] * 0.5f, kMoonBase[1] * 0.5f, kMoonBase[2] * 0.5f}, "moonless night sun");
    EXPECT_FLOAT_EQ(night.sun_colour[3], 0.6f);
    expect_rgb(night.fog_colour, {0.017641952f, 0.036889445f, 0.09989874f}, "night fog");

    // Full cover at the ground is overcast; half cover or less is not; above
    // 1500 m the cover counts as none.
    const SkyValues grey = sky_values(sun_at(30), 1.0f, 0, false);
    EXPECT_EQ(grey.cloud_cover, 1.0f);
    expect_rgb(grey.fog_colour, {0.47353154f - 0.092205435f, 0.61720663f - 0.14367509f, 0.65837485f - 0.15548825f},
               "overcast fog");
    expect_rgb(sky_values(sun_at(30), 0.5f, 0, false).fog_colour, day.fog_colour, "half cover");
    // A height of exactly 1500 already counts as above the weather.
    const SkyValues high = sky_values(sun_at(30), 1.0f, 1500, false);
    EXPECT_EQ(high.cloud_cover, 0.0f);
    expect_rgb(high.fog_colour, day.fog_colour, "above the weather");
}

// A loom moonlight of -1 marks the flag being off, apart from a real level of 0. The loom sunlight
// matches sun light plus sky light: 0 + 0.25 at night, 1 + 0.25 by day.
TEST(FrameSky, LoomLight) {
    SkyState sky = sun_at(-30);
    sky.moons[0].visible_light = 130e-6;
    const SkyValues off = sky_values(sky, 0, 0, false);
    EXPECT_EQ(off.loom_moonlight, -1.0f);
    EXPECT_FLOAT_EQ(off.loom_sunlight, 0.25f);  // no sun light, the twilight sky
    const SkyValues on = sky_values(sky, 0, 0, true);
    EXPECT_NEAR(on.loom_moonlight, 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(sky_values(sun_at(30), 0, 0, true).loom_sunlight, 1.25f);
}

// At these distances the desktop edges lie at 0.14, 0.4 and 1 times the view distance, the
// two-cascade tier's at 0.3 and 1. The last edge has to reach the full distance, or far ground
// would lie outside every cascade.
TEST(Cascades, FarEdgesPerTier) {
    const auto desktop = cascade_far_edges(true, 150);
    ASSERT_EQ(desktop.size(), 3u);
    EXPECT_FLOAT_EQ(desktop[0], 21);
    EXPECT_FLOAT_EQ(desktop[1], 60);
    EXPECT_FLOAT_EQ(desktop[2], 150);
    const auto tv = cascade_far_edges(false, 60);
    ASSERT_EQ(tv.size(), 2u);
    EXPECT_FLOAT_EQ(tv[0], 18);
    EXPECT_FLOAT_EQ(tv[1], 60);
}

TEST(Cascades, LightBasisIsOrthonormalEvenOverhead) {
    const auto dot = [](const std::array<float, 3>& a, const std::array<float, 3>& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    // The third direction has a squared length of about 1.000085, further from 1 than the
    // tolerance, so it passes only if the basis normalises its input.
    for (const std::array<float, 3> toward : {std::array<float, 3>{0, 1, 0}, std::array<float, 3>{0.6f, 0.8f, 0},
                                              std::array<float, 3>{0.01f, 0.995f, 0.0998f}}) {
        const LightBasis b = light_basis(toward);
        EXPECT_NEAR(dot(b.forward, b.forward), 1, 1e-5f);
        EXPECT_NEAR(dot(b.right, b.right), 1, 1e-5f);
        EXPECT_NEAR(dot(b.up, b.up), 1, 1e-5f);
        EXPECT_NEAR(dot(b.forward, b.right), 0, 1e-5f);
        EXPECT_NEAR(dot(b.forward, b.up), 0, 1e-5f);
        EXPECT_NEAR(dot(b.right, b.up), 0, 1e-5f);
    }
    // Straight overhead the light is parallel to the y axis, and a cross product with that axis
    // would vanish, so x serves as the reference. Forward points from the light to the ground,
    // opposite to the input.
    EXPECT_EQ(light_basis({0, 1, 0}).reference_up, (std::array<float, 3>{1, 0, 0}));
    EXPECT_EQ(light_basis({0.6f, 0.8f, 0}).reference_up, (std::array<float, 3>{0, 1, 0}));
    EXPECT_EQ(light_basis({0, 1, 0}).forward, (std::array<float, 3>{0, -1, 0}));
}

// The origin is relative to the camera: floor(x / 32) * 32 - 256 - x, with cells 32 wide. For x =
// 100 that is 96 - 256 - 100 = -260. For x = -1 the floor gives -32 and so -287; rounding toward
// zero would give -255.
TEST(Cascades, LightGridStartsEightCellsBeforeTheCamera) {
    struct Case {
        double x, z;
        std::array<float, 2> origin;
    };
    const Case cases[] = {
        {100, 0, {-260, -256}},
        {-1, 31.5, {-287, -287.5f}},
        {1e7 + 5, -1e7 - 5, {-261, -283}},  // far out: exact in f64 before narrowing
    };
    for (const Case& c : cases) EXPECT_EQ(light_grid_origin(c.x, c.z), c.origin) << c.x;
}

}  // namespace
}  // namespace qm_render::gpu
