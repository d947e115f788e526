#include "qm_core/orbit.hpp"

#include <cmath>

#include "qm_core/clock.hpp"
#include "qm_core/math.hpp"

namespace qm_core::orbit {
namespace {

// Every expression below is evaluated in the order written: the sky must be
// the same on every machine, so keep the order when editing.

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kJ2000 = 946'728'000.0;  // 2000-01-01 12:00 UTC
constexpr double kDay = 86'400.0;
constexpr double kGameDay = 43'200.0;
constexpr double kMeanMotionDegPerDay = 0.9856474;  // of the mean longitude
constexpr double kSunRadiusDeg = 0.265;

double radians(double degrees) { return degrees * kPi / 180.0; }
double degrees(double radians) { return radians * 180.0 / kPi; }

// x mod period = x - floor(x / period) × period.
double reduce(double x, double period) { return x - std::floor(x / period) * period; }

// The same, for values whose range is promised. The subtraction rounds up to
// the period itself for x just below a multiple of it (the start of the next
// turn), and for x far beyond 2^53 periods it loses every digit; there the
// exact remainder keeps the value in range.
double wrap(double x, double period) {
    double r = reduce(x, period);
    if (r >= 0.0 && r < period) return r;
    r = std::fmod(x, period);
    if (r < 0.0) r += period;
    return r < period ? r : 0.0;
}

double clamp(double x, double low, double high) { return x < low ? low : (x > high ? high : x); }

// Into [0, 1]; not a number gives 0 (a moon of no size has no fade to show).
double clamp01(double x) { return x > 1.0 ? 1.0 : (x > 0.0 ? x : 0.0); }

double smoothstep(double u) { return u * u * (3.0 - 2.0 * u); }

using Vec = std::array<double, 3>;

double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

struct Sun {
    double apparent_longitude_deg;  // λ, not reduced
    double mean_longitude_deg;      // L, in [0, 360)
};

// The low-precision solar ephemeris at unix time t.
Sun sun_at(double t) {
    const double n = (t - kJ2000) / kDay;
    const double g = reduce(357.528 + 0.9856003 * n, 360.0);
    const double mean_longitude = reduce(280.46 + kMeanMotionDegPerDay * n, 360.0);
    const double lambda = mean_longitude + 1.915 * math::sin(radians(g)) + 0.020 * math::sin(radians(2.0 * g));
    return Sun{lambda, mean_longitude};
}

// 10^-x past the horizon band, 0 once it would be below 10^-30.
double extinction(double x) { return x > 30.0 ? 0.0 : math::pow(10.0, -x); }

double sun_fade(double elevation_deg) { return smoothstep(clamp01((elevation_deg + kSunRadiusDeg) / 0.53)); }

double moon_fade(double elevation_deg, double diameter_deg) {
    return smoothstep(clamp01((elevation_deg + diameter_deg / 2.0) / diameter_deg));
}

bool finite(double x) { return std::isfinite(x); }

bool finite(const Vec& v) { return finite(v[0]) && finite(v[1]) && finite(v[2]); }

bool finite(const SkyState& sky) {
    if (!finite(sky.sun_direction) || !finite(sky.sun_elevation_deg) || !finite(sky.sun_declination_deg) ||
        !finite(sky.sun_light) || !finite(sky.transmission) || !finite(sky.sky_light) || !finite(sky.rotation)) {
        return false;
    }
    for (const MoonSky& moon : sky.moons) {
        if (!finite(moon.direction) || !finite(moon.elevation_deg) || !finite(moon.distance) ||
            !finite(moon.apparent_diameter_deg) || !finite(moon.phase_angle_deg) ||
            !finite(moon.illuminated_fraction) || !finite(moon.visible_light) || !finite(moon.brightness)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const OrbitError& error) { return out << error.text(); }

std::expected<void, OrbitError> validate(const OrbitSettings& settings) {
    if (!finite(settings.axial_tilt_deg)) return std::unexpected(OrbitError(kSettingsNotFinite));
    for (const MoonOrbit& moon : settings.moons) {
        for (double value : {moon.sidereal_period_days, moon.distance_radii, moon.angular_diameter_deg,
                             moon.inclination_deg, moon.ascending_node_deg, moon.argument_at_epoch_deg,
                             moon.albedo}) {
            if (!finite(value)) return std::unexpected(OrbitError(kSettingsNotFinite));
        }
    }
    for (const MoonOrbit& moon : settings.moons) {
        if (moon.sidereal_period_days == 0.0) return std::unexpected(OrbitError(kZeroPeriod));
    }
    return {};
}

double solar_longitude_deg(double unix_seconds) { return wrap(sun_at(unix_seconds).apparent_longitude_deg, 360.0); }

double when_sun_reaches(double start_unix_seconds, double target_deg) {
    double t = start_unix_seconds;
    for (int i = 0; i < 6; ++i) {
        const double w = reduce(target_deg - sun_at(t).apparent_longitude_deg + 180.0, 360.0) - 180.0;
        t = t + w / kMeanMotionDegPerDay * kDay;
    }
    return t;
}

SeasonDay season_day(std::int64_t unix_seconds) {
    const std::int64_t day = clock::WorldCalendar::from_unix_seconds(unix_seconds).game_day;
    // The end of the day decides: the day in which a season begins is its first.
    const double end = static_cast<double>(day + 1) * kGameDay;
    int season = static_cast<int>(std::floor(wrap(sun_at(end).apparent_longitude_deg, 360.0) / 90.0));
    // Each correction moves by at most half a turn of longitude (about 183
    // days), so start lies within some 1,100 days of end and start / 43,200 is
    // far inside i64 for every i64 time.
    const auto start_day = [&](int s) {
        return static_cast<std::int64_t>(std::floor(when_sun_reaches(end, s * 90.0) / kGameDay));
    };
    std::int64_t first = start_day(season);
    if (first > day) {
        season = (season + 3) % 4;
        first = start_day(season);
    }
    return SeasonDay{static_cast<std::uint8_t>(season), static_cast<std::uint32_t>(day - first + 1)};
}

double sky_light(double sun_elevation_deg) {
    struct Breakpoint {
        double elevation_deg, k;
    };
    static constexpr Breakpoint kTwilight[] = {{-18.0, -8.2}, {-12.0, -7.1}, {-6.0, -4.5}, {0.0, -2.15}, {10.0, -1.3}};
    const double h = sun_elevation_deg;
    double k = -1.3;
    if (h <= -18.0) {
        k = -8.2 + (h + 18.0);
    } else {
        // A breakpoint's own elevation takes its own k exactly.
        for (std::size_t i = 0; i + 1 < std::size(kTwilight); ++i) {
            const Breakpoint& low = kTwilight[i];
            const Breakpoint& high = kTwilight[i + 1];
            if (h >= low.elevation_deg && h < high.elevation_deg) {
                k = low.k + (h - low.elevation_deg) / (high.elevation_deg - low.elevation_deg) * (high.k - low.k);
                break;
            }
        }
    }
    return k < -30.0 ? 0.0 : math::pow(10.0, k);
}

std::expected<SkyState, OrbitError> SkyState::at(const OrbitSettings& settings, const Observer& observer,
                                                 double unix_seconds) {
    if (auto valid = validate(settings); !valid) return std::unexpected(valid.error());
    if (!finite(observer.latitude_deg) || !finite(observer.longitude_deg) || !finite(observer.planet_radius) ||
        !(observer.planet_radius > 0.0)) {
        return std::unexpected(OrbitError(kInvalidObserver));
    }
    if (!finite(unix_seconds)) return std::unexpected(OrbitError(kTimeNotFinite));

    const double t = unix_seconds;
    const double radius = observer.planet_radius;
    SkyState sky;

    // The sun in the equatorial frame.
    const Sun sun = sun_at(t);
    const double lambda = radians(sun.apparent_longitude_deg);
    const double tilt = radians(settings.axial_tilt_deg);
    const double sin_lambda = math::sin(lambda);
    const double cos_tilt = math::cos(tilt);
    const double sin_tilt = math::sin(tilt);
    const Vec s{math::cos(lambda), sin_lambda * cos_tilt, sin_lambda * sin_tilt};

    // The observer turns once per game day; at the middle of a game day the
    // meridian of longitude 0 points at the sun's mean longitude.
    const double phi = radians(observer.latitude_deg);
    const double turn = radians(observer.longitude_deg) + radians(sun.mean_longitude_deg) +
                        reduce(t, kGameDay) / kGameDay * kTwoPi - kPi;
    const double sin_phi = math::sin(phi);
    const double cos_phi = math::cos(phi);
    const double sin_turn = math::sin(turn);
    const double cos_turn = math::cos(turn);
    const Vec zenith{cos_phi * cos_turn, cos_phi * sin_turn, sin_phi};
    const Vec east{-sin_turn, cos_turn, 0.0};
    const Vec north{-sin_phi * cos_turn, -sin_phi * sin_turn, cos_phi};

    sky.sun_direction = {dot(s, east), dot(s, zenith), dot(s, north)};
    const double h = degrees(math::asin(clamp(dot(s, zenith), -1.0, 1.0)));
    sky.sun_elevation_deg = h;
    sky.sun_declination_deg = degrees(math::asin(clamp(sin_lambda * sin_tilt, -1.0, 1.0)));
    sky.transmission = h >= 3.0 ? 1.0 : extinction(2.0 * (3.0 - h) / 3.265);
    sky.sun_light = sun_fade(h) * sky.transmission;
    sky.sky_light = orbit::sky_light(h);

    const double n = (t - kJ2000) / kDay;
    for (std::size_t i = 0; i < sky.moons.size(); ++i) {
        const MoonOrbit& orbit = settings.moons[i];
        MoonSky& moon = sky.moons[i];
        const double node = radians(orbit.ascending_node_deg);
        const double inclination = radians(orbit.inclination_deg);
        const double u = kTwoPi * n / orbit.sidereal_period_days + radians(orbit.argument_at_epoch_deg);
        const double sin_node = math::sin(node);
        const double cos_node = math::cos(node);
        const double sin_u = math::sin(u);
        const double cos_u = math::cos(u);
        const double cos_inclination = math::cos(inclination);
        const double orbit_radius = orbit.distance_radii * radius;
        // Ecliptic position, turned into the equatorial frame about x by the tilt,
        // then seen from the observer on the surface.
        const Vec ecliptic{orbit_radius * (cos_node * cos_u - sin_node * sin_u * cos_inclination),
                           orbit_radius * (sin_node * cos_u + cos_node * sin_u * cos_inclination),
                           orbit_radius * (sin_u * math::sin(inclination))};
        const Vec equatorial{ecliptic[0], ecliptic[1] * cos_tilt - ecliptic[2] * sin_tilt,
                             ecliptic[1] * sin_tilt + ecliptic[2] * cos_tilt};
        const Vec seen{equatorial[0] - radius * zenith[0], equatorial[1] - radius * zenith[1],
                       equatorial[2] - radius * zenith[2]};
        const double distance = math::sqrt(dot(seen, seen));
        const Vec m{seen[0] / distance, seen[1] / distance, seen[2] / distance};

        moon.direction = {dot(m, east), dot(m, zenith), dot(m, north)};
        const double hm = degrees(math::asin(clamp(dot(m, zenith), -1.0, 1.0)));
        moon.elevation_deg = hm;
        moon.distance = distance;
        const double alpha = math::acos(clamp(-dot(m, s), -1.0, 1.0));
        const double cos_alpha = math::cos(alpha);
        moon.phase_angle_deg = degrees(alpha);
        moon.illuminated_fraction = (1.0 + cos_alpha) / 2.0;
        const double a = orbit_radius * math::tan(radians(orbit.angular_diameter_deg / 2.0)) / distance;
        const double diameter = degrees(2.0 * math::asin(a < 1.0 ? a : 1.0));
        moon.apparent_diameter_deg = diameter;
        const double moon_extinction = hm >= 3.0 ? 1.0 : extinction(2.0 * (3.0 - hm) / (diameter / 2.0 + 3.0));
        const double reflected = orbit.albedo * (a * a) * (math::sin(alpha) + (kPi - alpha) * cos_alpha) / kPi;
        moon.brightness = (reflected > 0.0 ? reflected : 0.0) * moon_extinction;
        moon.visible_light = moon_fade(hm, diameter) * moon.brightness;
        moon.sun_direction = sky.sun_direction;
    }
    sky.rotation = wrap(turn, kTwoPi);

    // Finite settings can still overflow (an orbit of 10^300 radii, a period
    // so short that the angle runs past the largest double).
    if (!finite(sky)) return std::unexpected(OrbitError(kSkyNotFinite));
    return sky;
}

ShadowCaster SkyState::shadow_caster() const {
    struct Candidate {
        double brightness, visible, fade;
        const Direction* direction;
    };
    std::array<Candidate, 4> candidates{{
        {transmission + sky_light, sun_light, sun_fade(sun_elevation_deg), &sun_direction},
    }};
    for (std::size_t i = 0; i < moons.size(); ++i) {
        const MoonSky& moon = moons[i];
        candidates[i + 1] = {moon.brightness, moon.visible_light,
                             moon_fade(moon.elevation_deg, moon.apparent_diameter_deg), &moon.direction};
    }

    std::size_t winner = candidates.size();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!(candidates[i].visible > 0.0)) continue;
        // A later light wins only when strictly brighter.
        if (winner == candidates.size() || candidates[i].brightness > candidates[winner].brightness) winner = i;
    }
    if (winner == candidates.size()) return ShadowCaster{0, sun_direction, 0.0};

    double runner_up = 0.0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i != winner && candidates[i].brightness > runner_up) runner_up = candidates[i].brightness;
    }
    const Candidate& best = candidates[winner];
    const double q = clamp01(2.0 * (1.0 - runner_up / best.brightness));
    return ShadowCaster{static_cast<std::uint8_t>(winner), *best.direction, best.fade * smoothstep(q)};
}

}  // namespace qm_core::orbit
