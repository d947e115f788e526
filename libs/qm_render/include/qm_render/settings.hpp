// The render inputs the in-world app fills for every frame: the quality
// tier and its distance scales, the place and moment the sky shows, the
// world's orbits, the weather and the look switches. The world renderer only
// reads it; its three operations are pure functions of the record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "qm_core/orbit.hpp"

namespace qm_render::settings {

// The quality profile of a tier: the budgets of the render report, the
// shadow set-up and the draw distances (metres).
struct Limits {
    std::uint32_t tv_tier = 0;
    std::uint32_t reference_height = 1080;
    std::uint64_t triangle_budget = 0;
    std::uint64_t texture_budget = 0;
    std::uint32_t draw_budget = 0;
    std::uint32_t shadow_draw_budget = 0;
    std::uint64_t cascades = 0;
    std::uint64_t aux_count = 0;
    std::uint64_t solid_limit = 0;
    std::uint32_t shadow_map_size = 0;
    float shadow_distance = 0;
    float plant_distance = 0;
    float view_distance = 0;
    float far_distance = 0;
    float lod1_distance = 0;
    float lod2_distance = 0;
    float lod3_distance = 0;
    float tile_lod_distance = 0;
    float aux_distance = 0;

    friend bool operator==(const Limits&, const Limits&) = default;
};

using Vec4 = std::array<float, 4>;

// The sky pass's bodies: the sun (direction, angular radius), the three
// moons (direction, angular radius) and the stars (visibility, sidereal
// angle, latitude in radians, 0).
struct SkyBodies {
    Vec4 sun{};
    std::array<Vec4, 3> moons{};
    Vec4 stars{};

    friend bool operator==(const SkyBodies&, const SkyBodies&) = default;
};

struct Settings {
    // Sky and time.
    std::optional<double> fixed_time;  // unix seconds; when present the sky shows that moment
    float season = 0;                   // seasons from the March equinox, wrapped into [0, 4)
    std::int32_t year = 2026;
    float hour = 12;                    // of the 12-hour game day, clamped to 0..24
    float latitude = 45;                // degrees, where the sky is seen from
    float longitude = 0;
    qm_core::orbit::OrbitSettings orbit;
    double planet_radius = 100'000;     // metres
    std::optional<std::array<float, 16>> fixed_sky;  // sun then three moons: direction and angular radius
    std::optional<float> night_look;    // 0..1; absent: follows the sunlight

    // Weather.
    float wind_direction = 0;  // radians: blowing toward (cos, sin) in the x-z plane
    float wind_strength = 0;
    float rain = 0;
    float snow = 0;
    float snow_depth = 0;
    float cloud_cover = 0;
    float seconds = 0;  // the in-world clock that drives animation

    // Look switches.
    bool loom = false;
    bool planet_zoom = false;
    bool unlit = false;
    std::uint8_t outline_style = 0;  // 0, 1 or 2

    // Quality and detail.
    bool desktop = true;  // false: the TV tier
    float view_scale = 1;
    float lod1_scale = 1;
    float lod2_scale = 1;
    float lod3_scale = 1;
    float plant_scale = 1;
    bool character_full_detail = false;
    bool part_level_fixed = false;
    std::uint8_t part_level = 0;
    bool hide_parts = false;

    Limits limits() const;
    // The moment the sky shows: the fixed time, else the start of the game
    // day in which the sun reaches the season's longitude in `year`, plus the
    // hour's share of that day.
    double unix_seconds() const;
    SkyBodies sky_bodies() const;
};

// How much of the star field shows at a sun elevation (degrees): all of it
// from -12 down, none from -4 up, smoothstep between.
double star_visibility(double sun_elevation_deg);

// Latitude and longitude (degrees) of a local point x, z metres from a
// continent's place, the continent turned by `heading` degrees.
struct GeoPoint {
    double latitude = 0;
    double longitude = 0;

    friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};
GeoPoint place_of(double latitude, double longitude, double heading, double radius, double x, double z);

}  // namespace qm_render::settings
