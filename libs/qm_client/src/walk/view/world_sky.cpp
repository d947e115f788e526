/*
 * Turns the last sky record into render settings. The clock, hour and season run on from the
 * record's own time, while wind, rain, snow and clouds glide for one second from what was shown to
 * what the record says. receive_sky needs the settings as they were last set, because it saves
 * them as the start of the glide; frame_sky then recomputes everything from the kept record, so
 * the result does not depend on the frame rate. world_time reads the same running clock.
 */
#include "qm_client/walk/view/world_sky.hpp"

#include <algorithm>
#include <cmath>

#include "qm_core/math.hpp"

namespace qm_client::walk {

namespace {

constexpr double kGameDaySeconds = 43'200;
constexpr double kSecondsPerHour = 1'800;  // a game day has 24 hours of 30 minutes

float ease(float from, float to, float k) { return from + k * (to - from); }

}  // namespace

// `x` is the seconds since the record arrived. Without an origin the record's weather applies at
// once; with one, the blend below overwrites the weather values set first.
void set_sky_inputs(qm_render::settings::Settings& settings, const SkyRecord& record,
                    const std::optional<BlendOrigin>& origin, double x) {
    namespace m = qm_core::math;
    const double t = static_cast<double>(record.unix_seconds) + x;
    settings.fixed_time = t;
    double into_day = std::fmod(t, kGameDaySeconds);  // exact; keeps the sign of t
    if (into_day < 0) into_day += kGameDaySeconds;
    if (into_day >= kGameDaySeconds) into_day = 0;  // -tiny + 43,200 rounds up to a whole day
    // A `t` of 45,000 is 1,800 s into its day, so hour 1.0; a `t` of -1,800 wraps to 41,400, hour
    // 23.0.
    settings.hour = static_cast<float>(into_day / kSecondsPerHour);
    settings.season = static_cast<float>(qm_core::orbit::solar_longitude_deg(t) / 90.0);

    // 65,536 units make a full turn, so 16,384 becomes about 1.571 radians.
    const float direction = static_cast<float>(record.wind_direction) * 6.2831855f * (1.0f / 65'536.0f);
    const float depth = std::clamp(record.snow_depth, 0.0f, 1.0f);
    settings.wind_direction = direction;
    settings.wind_strength = record.wind_strength;
    settings.rain = record.rain;
    settings.snow = record.snow;
    settings.cloud_cover = record.cloud_cover;
    settings.snow_depth = depth;
    if (!origin) return;

    const float s = std::clamp(static_cast<float>(x), 0.0f, 1.0f);
    // Smoothstep, so the change starts and ends gently: 0.25 s gives 0.0625 * 2.5 = 0.156, and
    // from 1 s on k stays 1.
    const float k = s * s * (3.0f - 2.0f * s);
    const float turn = direction - origin->wind_direction;
    // The shorter way round: a change across north never sweeps the long arc.
    settings.wind_direction = origin->wind_direction + k * m::atan2f(m::sinf(turn), m::cosf(turn));
    settings.wind_strength = ease(origin->wind_strength, record.wind_strength, k);
    settings.rain = ease(origin->rain, record.rain, k);
    settings.snow = ease(origin->snow, record.snow, k);
    settings.cloud_cover = ease(origin->cloud_cover, record.cloud_cover, k);
    settings.snow_depth = ease(origin->snow_depth, depth, k);
}

BlendOrigin shown_weather(const qm_render::settings::Settings& settings) {
    return BlendOrigin{.wind_direction = settings.wind_direction,
                       .wind_strength = settings.wind_strength,
                       .rain = settings.rain,
                       .snow = settings.snow,
                       .cloud_cover = settings.cloud_cover,
                       .snow_depth = settings.snow_depth};
}

void receive_sky(std::optional<KeptSky>& kept, qm_render::settings::Settings& settings, const SkyRecord& record,
                 Monotonic now) {
    // Taken before the settings are overwritten, so a record that arrives in mid-blend continues
    // from the half-blended weather. With x at 0 the weather stays as shown and only the time
    // jumps.
    const BlendOrigin origin = shown_weather(settings);
    set_sky_inputs(settings, record, origin, 0.0);
    kept = KeptSky{.record = record, .arrived = now, .origin = origin};
}

double seconds_since(const KeptSky& kept, Monotonic now) {
    // A time at or before the arrival counts as zero, so the clock never falls behind the record's
    // own time.
    if (now <= kept.arrived) return 0.0;
    return std::chrono::duration<double>(now - kept.arrived).count();
}

void frame_sky(qm_render::settings::Settings& settings, const std::optional<KeptSky>& kept, Monotonic now) {
    if (!kept) return;
    set_sky_inputs(settings, kept->record, kept->origin, seconds_since(*kept, now));
}

double system_unix_seconds(std::chrono::system_clock::time_point now) {
    const auto since = now.time_since_epoch();
    if (since.count() <= 0) return 0.0;
    return std::chrono::duration<double>(since).count();
}

// Once a record is kept, only monotonic time advances the result, and a change of the system clock
// no longer moves it.
double world_time(const std::optional<KeptSky>& kept, Monotonic now, std::chrono::system_clock::time_point system_now) {
    if (!kept) return system_unix_seconds(system_now);
    return static_cast<double>(kept->record.unix_seconds) + seconds_since(*kept, now);
}

std::array<double, 3> calendar_sky(const qm_core::orbit::OrbitSettings& orbits,
                                   const qm_core::orbit::Observer& place, double t) {
    const auto sky = qm_core::orbit::SkyState::at(orbits, place, t);
    if (!sky) return {};
    return {sky->moons[0].illuminated_fraction, sky->moons[1].illuminated_fraction,
            sky->moons[2].illuminated_fraction};
}

calendar::Moons calendar_moons(qm_core::orbit::OrbitSettings orbits, qm_core::orbit::Observer place) {
    // Both arguments are captured by copy, so the returned function may outlive the caller's.
    return [orbits, place](double t) { return calendar_sky(orbits, place, t); };
}

}  // namespace qm_client::walk
