#include "qm_render/settings.hpp"

#include <algorithm>
#include <cmath>

#include "qm_core/math.hpp"

namespace qm_render::settings {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kDegree = 0.017453292f;  // one degree in radians
constexpr double kGameDay = 43'200;
// The unix second of the March equinox of 2026 and the length of the year,
// from which the season's moment is first estimated.
constexpr double kEquinox2026 = 1'774'017'960;
constexpr double kYearDays = 365.2422;

// Bounded by row order: the low bound first, then the high one, so a high
// bound below the low one wins instead of being undefined.
float clamp_up(float value, float low, float high) { return std::min(std::max(value, low), high); }

// A tier's budgets and shadow set-up, and the distances its scales multiply.
struct Profile {
    Limits fixed;
    float plant = 0;
    float view = 0;
    float far_floor = 0;
    float lod1 = 0;
    float lod2 = 0;  // and lod3
};

constexpr Profile kDesktop = {
    {0, 1080, 2'100'000, 402'653'184, 1500, 500, 3, 150, 512, 2048, 150.0f, 0, 0, 0, 0, 0, 0, 400.0f, 45.0f},
    80, 900, 3000, 400, 900};
constexpr Profile kTv = {
    {1, 1080, 1'000'000, 201'326'592, 800, 250, 2, 60, 256, 1024, 60.0f, 0, 0, 0, 0, 0, 0, 240.0f, 30.0f},
    53, 450, 1500, 240, 450};

}  // namespace

Limits Settings::limits() const {
    const Profile& profile = desktop ? kDesktop : kTv;
    Limits l = profile.fixed;
    l.plant_distance = profile.plant * plant_scale;
    l.view_distance = profile.view * view_scale;
    l.far_distance = std::max(profile.far_floor, 1.25f * l.view_distance);
    // In row order, so the level distances never fall and never pass the view distance.
    l.lod1_distance = clamp_up(profile.lod1 * lod1_scale, 0, l.view_distance);
    l.lod2_distance = clamp_up(profile.lod2 * lod2_scale, l.lod1_distance, l.view_distance);
    l.lod3_distance = clamp_up(profile.lod2 * lod3_scale, l.lod2_distance, l.view_distance);
    return l;
}

double Settings::unix_seconds() const {
    if (fixed_time) return *fixed_time;
    double s = std::fmod(static_cast<double>(season), 4.0);
    if (s < 0) s += 4;
    const double estimate = (s / 4 + (year - 2026)) * kYearDays * 86'400 + kEquinox2026;
    const double reached = qm_core::orbit::when_sun_reaches(estimate, s * 90);
    const double share = static_cast<double>(std::clamp(hour, 0.0f, 24.0f)) / 24;
    return std::floor(reached / kGameDay) * kGameDay + share * kGameDay;
}

SkyBodies Settings::sky_bodies() const {
    const qm_core::orbit::Observer place{latitude, longitude, planet_radius};
    // Settings the sky model refuses (not finite, a moon without a period)
    // show an empty sky rather than stopping the frame.
    const qm_core::orbit::SkyState state =
        qm_core::orbit::SkyState::at(orbit, place, unix_seconds()).value_or(qm_core::orbit::SkyState{});
    const auto direction = [](const qm_core::orbit::Direction& d, float radius) {
        return Vec4{static_cast<float>(d[0]), static_cast<float>(d[1]), static_cast<float>(d[2]), radius};
    };
    SkyBodies b;
    b.sun = direction(state.sun_direction, kDegree);
    for (std::size_t i = 0; i < 3; ++i) {
        const qm_core::orbit::MoonSky& moon = state.moons[i];
        b.moons[i] = direction(moon.direction, static_cast<float>(moon.apparent_diameter_deg * 0.5 * kPi / 180));
    }
    b.stars = {static_cast<float>(star_visibility(state.sun_elevation_deg)), static_cast<float>(state.rotation),
               latitude * kDegree, 0};
    return b;
}

double star_visibility(double sun_elevation_deg) {
    const double s = std::clamp((sun_elevation_deg + 12) / 8, 0.0, 1.0);
    return 1 - s * s * (3 - 2 * s);
}

GeoPoint place_of(double latitude, double longitude, double heading, double radius, double x, double z) {
    const double theta = heading * kPi / 180;
    const double s = qm_core::math::sin(theta);
    const double c = qm_core::math::cos(theta);
    const double north = x * s + z * c;
    const double east = x * c - z * s;
    const double k = radius * kPi / 180;  // metres per degree
    GeoPoint p;
    p.latitude = std::clamp(latitude + north / k, -89.9, 89.9);
    const double along = std::max(qm_core::math::cos(latitude * kPi / 180), 0.01);
    double g = std::fmod(longitude + east / (k * along) + 180, 360);
    if (g < 0) g += 360;
    p.longitude = g - 180;
    return p;
}

}  // namespace qm_render::settings
