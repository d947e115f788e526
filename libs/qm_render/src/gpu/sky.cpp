/*
 * Turns the orbit model's sky state into the values the frame's shaders need for light, and places
 * the shadow cascades and the light grid. sky_values calls moonlight first, since the moon's level
 * and colour feed the night look, then derives day, night and overcast weights and mixes each
 * colour from them. The remaining functions are independent of it and keep no state.
 */
#include "gpu/sky.hpp"

#include <algorithm>
#include <cmath>

#include "qm_core/math.hpp"

namespace qm_render::gpu {
namespace {

// The total moonlight at which the log scale starts: at or below it the level is 0, and at 130
// times as much it reaches 1.
constexpr double kDarkMoonlight = 1e-6;
constexpr Rgb kMoonBase{0.3915726f, 0.4341537f, 0.6307572f};
constexpr std::array<Rgb, 3> kMoonColours{Rgb{0.3662527f, 0.4125427f, 0.7454044f},
                                          Rgb{0.7454044f, 0.3813261f, 0.3515327f},
                                          Rgb{0.3467041f, 0.7454044f, 0.7758223f}};

// ln x for finite x > 0 from its binary exponent and an atanh series on the
// mantissa: the same bits everywhere, no library logarithm.
double ln(double x) {
    // For x = 8, frexp gives 0.5 and exponent 4; 0.5 is below the root of one half, so m becomes 1
    // and the exponent 3. Then s is 0 and the result is 3 * 0.6931 = 2.0794.
    int exponent = 0;
    double m = std::frexp(x, &exponent);  // exact: m in [0.5, 1)
    if (m < 0.7071067811865476) {
        m *= 2;
        --exponent;
    }
    const double s = (m - 1) / (m + 1);  // |s| < 0.172
    const double s2 = s * s;
    double term = s;
    double sum = 0;
    // A fixed twenty terms, with no convergence test. s2 stays below 0.03, so what is left out is
    // far under double precision.
    for (int k = 1; k < 40; k += 2) {
        sum += term / k;
        term *= s2;
    }
    return 2 * sum + exponent * 0.6931471805599453;
}

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
float smoothstep01(float c) { return c * c * (3.0f - 2.0f * c); }

Rgb mix(const Rgb& a, const Rgb& b, float t) {
    return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
}

std::array<float, 3> normalised_or_up(const std::array<float, 3>& v) {
    const float length = qm_core::math::sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // The negated test also catches NaN, and the second one an overflowed length; both fall back
    // to straight up, so no division by zero follows.
    if (!(length > 0) || !std::isfinite(length)) return {0, 1, 0};
    return {v[0] / length, v[1] / length, v[2] / length};
}

std::array<float, 3> narrowed(const qm_core::orbit::Direction& d) {
    return {static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2])};
}

std::array<float, 3> cross(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace

Moonlight moonlight(const qm_core::orbit::SkyState& sky) {
    double total = 0;
    for (const auto& moon : sky.moons) total += moon.visible_light;
    Moonlight out;
    out.colour = kMoonBase;
    // Without moonlight the base colour and level 0 stand, and the division by `total` below is
    // not reached.
    if (!(total > 0)) return out;
    if (total > kDarkMoonlight) {
        // A total of 1.14e-5 is about 11.4 times the threshold, the square root of 130, and so
        // gives level 0.5.
        out.level = clamp01(static_cast<float>(ln(total / kDarkMoonlight) / ln(130.0)));
    }
    // The weights are the moons' shares of the light and add up to 1. The level then decides how
    // far the tint moves away from the base colour.
    Rgb weighted{};
    for (std::size_t i = 0; i < 3; ++i) {
        const float w = static_cast<float>(sky.moons[i].visible_light / total);
        for (int c = 0; c < 3; ++c) weighted[c] += w * kMoonColours[i][c];
    }
    out.colour = mix(kMoonBase, weighted, out.level);
    return out;
}

SkyValues sky_values(const qm_core::orbit::SkyState& sky, float cloud_cover, double camera_y, bool loom) {
    SkyValues v;
    v.moon = moonlight(sky);
    const float elevation = static_cast<float>(sky.sun_elevation_deg);

    const qm_core::orbit::ShadowCaster caster = sky.shadow_caster();
    if (caster.strength > 0) {
        const auto d = normalised_or_up(narrowed(caster.direction));
        float strength = static_cast<float>(caster.strength);
        if (caster.light == 0) strength *= clamp01(elevation / 6.0f);  // the sun fades its shadows near the horizon
        v.sun = {d[0], d[1], d[2], strength};
    } else {
        // With no shadow caster the strength is 0, but the direction still has to be a unit
        // vector: toward the sun while it is up, else straight up.
        const auto d = elevation > 0 ? normalised_or_up(narrowed(sky.sun_direction)) : std::array<float, 3>{0, 1, 0};
        v.sun = {d[0], d[1], d[2], 0};
    }

    // Day rises over 0 to 15 degrees and night over 0 to -10, so at most one is above 0 and the
    // horizon itself is pure twilight. At 7.5 degrees day is 0.5; at -5 night is 0.5.
    const float day = clamp01(elevation / 15.0f);
    const float night = smoothstep01(clamp01(elevation / -10.0f));
    // Clouds fade out between camera heights of 1000 and 1500; at 1250 half the cover is left.
    const float fade = clamp01(static_cast<float>((camera_y - 1000.0) / 500.0));
    v.cloud_cover = cloud_cover * (1.0f - smoothstep01(fade));
    // Overcast starts at half cover: 0.75 gives 0.5 and 1 gives 1. It uses the faded cover, so the
    // day colours clear too as the camera climbs.
    const float o = smoothstep01(clamp01((v.cloud_cover - 0.5f) * 2.0f));
    const float moon = v.moon.level;

    const auto look = [&](const Rgb& twilight, const Rgb& day_look, const Rgb& night_look) {
        return mix(mix(twilight, day_look, day), night_look, night);
    };
    const Rgb moonlit{v.moon.colour[0] * (0.5f + 0.3f * moon), v.moon.colour[1] * (0.5f + 0.3f * moon),
                      v.moon.colour[2] * (0.5f + 0.3f * moon)};
    const Rgb sun_colour = look({1.0f, 0.45641106f, 0.1412633f},
                                {1 - 0.17721415f * o, 0.92158204f - 0.082782924f * o, 0.71569365f + 0.091258705f * o},
                                moonlit);
    // The ambient share is 0.45 at the horizon, 0.55 in full day and 0.6 to 0.7 at night,
    // depending on the moon.
    v.sun_colour = {sun_colour[0], sun_colour[1], sun_colour[2], 0.45f + 0.1f * day + night * (0.15f + 0.1f * moon)};
    v.shade_colour = look({0.052860655f, 0.03189603f, 0.088655606f},
                          {0.03071344f + 0.006176004f * o, 0.057805434f + 0.0017058067f * o,
                           0.09758736f - 0.013211146f * o},
                          {0.008568125f, 0.015208514f, 0.043735027f});
    v.fog_colour = look({0.701102f, 0.3813261f, 0.23074007f},
                        {0.47353154f - 0.092205435f * o, 0.61720663f - 0.14367509f * o, 0.65837485f - 0.15548825f * o},
                        {0.017641952f, 0.036889445f, 0.09989874f});
    v.sky_colour = look({0.6038274f, 0.25015837f, 0.13563335f},
                        {0.14702728f + 0.11932838f * o, 0.38642952f - 0.020176828f * o, 0.7304609f - 0.30719313f * o},
                        {0.00699541f, 0.011612245f, 0.029556833f});

    v.loom_sunlight = static_cast<float>(sky.sun_light + sky.sky_light);
    // 0 is a valid level on a moonless night, so "off" needs a value outside 0 .. 1.
    v.loom_moonlight = loom ? moon : -1.0f;
    return v;
}

// The number of edges must match the cascades in shadow_tier. A distance of 200 gives 28, 80 and
// 200 on desktop, 60 and 200 on the TV tier.
std::vector<float> cascade_far_edges(bool desktop, float shadow_distance) {
    if (desktop) return {shadow_distance * 0.14f, shadow_distance * 0.4f, shadow_distance * 1.0f};
    return {shadow_distance * 0.3f, shadow_distance * 1.0f};
}

LightBasis light_basis(const std::array<float, 3>& toward_light) {
    LightBasis b;
    const auto f = normalised_or_up({-toward_light[0], -toward_light[1], -toward_light[2]});
    b.forward = f;
    // A reference nearly parallel to `forward` would make the cross product almost vanish. The
    // test reads the raw y, so the input should have unit length. Light from (0, 1, 0) gives
    // forward -y, right +z and up +x.
    b.reference_up = std::abs(toward_light[1]) > 0.99f ? std::array<float, 3>{1, 0, 0} : std::array<float, 3>{0, 1, 0};
    b.right = normalised_or_up(cross(f, b.reference_up));
    // Already of unit length, as `right` and `f` are perpendicular unit vectors.
    b.up = cross(b.right, f);
    return b;
}

std::array<float, 2> light_grid_origin(double camera_x, double camera_z) {
    constexpr double kCell = 32;
    // Subtracted in double and narrowed last, which keeps precision far from the world's origin.
    // For a camera at 100 the cell is 3, so (3 - 8) * 32 - 100 = -260.
    return {static_cast<float>((std::floor(camera_x / kCell) - 8) * kCell - camera_x),
            static_cast<float>((std::floor(camera_z / kCell) - 8) * kCell - camera_z)};
}

}  // namespace qm_render::gpu
