// The sun, the seasons and the sky. The sun follows the real one (the
// low-precision solar formulas of the astronomical almanac), so the seasons
// begin at the real equinoxes and solstices; three moons circle the planet on
// the orbits the world service gives. This is the one source of that
// arithmetic for the renderer, the in-world app, the HUD, the calendar pane and
// the world map.
//
// Binary64 throughout, evaluated in the order written, with sine, cosine,
// arcsine, arccosine, tangent and power from qm_core::math, never the
// platform's: every machine shows the same sky at the same time.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <ostream>
#include <string_view>

namespace qm_core::orbit {

struct MoonOrbit {
    double sidereal_period_days = 0;
    double distance_radii = 0;          // orbit radius in planet radii
    double angular_diameter_deg = 0;    // the moon's true angular size
    double inclination_deg = 0;
    double ascending_node_deg = 0;
    double argument_at_epoch_deg = 0;
    double albedo = 0;
};

// The world's sky settings, given by the world service. The defaults are the
// sky every view starts from until the world tells its own: a view built
// before that still has a sun and moons to draw.
struct OrbitSettings {
    double axial_tilt_deg = 23.44;
    std::array<MoonOrbit, 3> moons{MoonOrbit{3.55, 12, 3.5, 5.1, 125, 0, 0.14},
                                   MoonOrbit{7.64, 20, 2.2, 2.3, 40, 120, 0.3},
                                   MoonOrbit{14, 30, 1.3, 8.7, 260, 240, 0.45}};
};

// Where the sky is seen from: on the surface, planet_radius from the centre.
// Moon distances come out in the unit of planet_radius.
struct Observer {
    double latitude_deg = 0;
    double longitude_deg = 0;
    double planet_radius = 0;
};

// Why no sky state could be given: settings, place or time that would make its
// positions not numbers.
class OrbitError {
public:
    constexpr explicit OrbitError(const char* text) : text_(text) {}
    constexpr std::string_view text() const { return text_; }
    friend constexpr bool operator==(const OrbitError& a, const OrbitError& b) { return a.text() == b.text(); }

private:
    const char* text_;
};

std::ostream& operator<<(std::ostream& out, const OrbitError& error);

inline constexpr const char kSettingsNotFinite[] = "orbit settings must be finite";
inline constexpr const char kZeroPeriod[] = "moon sidereal period must be nonzero";
inline constexpr const char kInvalidObserver[] = "observer place must be finite with a positive planet radius";
inline constexpr const char kTimeNotFinite[] = "sky time must be finite";
inline constexpr const char kSkyNotFinite[] = "orbit settings give a sky state that is not finite";

// Every setting finite and every sidereal period nonzero.
std::expected<void, OrbitError> validate(const OrbitSettings& settings);

// Directions are unit vectors in the observer's local frame: east, up, north.
using Direction = std::array<double, 3>;

struct MoonSky {
    Direction direction{};
    double elevation_deg = 0;
    double distance = 0;  // from the observer, in the unit of the planet radius
    double apparent_diameter_deg = 0;
    double phase_angle_deg = 0;
    double illuminated_fraction = 0;  // 0..1
    Direction sun_direction{};
    double visible_light = 0;  // horizon fade × brightness
    double brightness = 0;
};

// Which light casts shadows: 0 the sun, 1..3 a moon.
struct ShadowCaster {
    std::uint8_t light = 0;
    Direction direction{};
    double strength = 0;  // 0..1; 0 when no light stands out
};

struct SkyState {
    Direction sun_direction{};
    double sun_elevation_deg = 0;
    double sun_declination_deg = 0;
    double sun_light = 0;  // the visible share of the sun: horizon fade × transmission
    double transmission = 0;
    double sky_light = 0;
    std::array<MoonSky, 3> moons{};
    double rotation = 0;  // the planet's rotation angle at the observer, radians in [0, 2π)

    // Refuses settings that do not validate, a place that is not finite or has
    // no positive radius, a time that is not finite, and settings whose
    // arithmetic overflows at this time.
    static std::expected<SkyState, OrbitError> at(const OrbitSettings& settings, const Observer& observer,
                                                  double unix_seconds);

    // The lit light of greatest brightness (the sun first on a tie), with a
    // strength that falls to 0 as a second light comes near it; the sun with
    // strength 0 when nothing is lit.
    ShadowCaster shadow_caster() const;
};

// The sun's apparent longitude in degrees, in [0, 360).
double solar_longitude_deg(double unix_seconds);

// The time near start at which the sun's apparent longitude is target_deg:
// six corrections by the wrapped longitude difference at the mean motion.
double when_sun_reaches(double start_unix_seconds, double target_deg);

// The season of a game day and the day's number within it.
struct SeasonDay {
    std::uint8_t season = 0;  // 0 from the March equinox, 1 June, 2 September, 3 December solstice
    std::uint32_t day = 1;    // 1-based game day within the season

    friend constexpr bool operator==(const SeasonDay&, const SeasonDay&) = default;
};

// The season is decided at the end of the game day holding unix_seconds.
SeasonDay season_day(std::int64_t unix_seconds);

// The sky's brightness for a sun elevation, 10^k for k interpolated over the
// twilight breakpoints, 0 below 10^-30.
double sky_light(double sun_elevation_deg);

}  // namespace qm_core::orbit
