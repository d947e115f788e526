// The world's sky in the frame: the last weather and calendar record the
// world sent, the world time derived from it, and the sky inputs of the
// render settings, with weather changes eased over the first second after a
// new record arrives while the clock runs on.
#pragma once

#include <array>
#include <chrono>
#include <optional>

#include "qm_client/calendar.hpp"
#include "qm_core/orbit.hpp"
#include "qm_proto/wire/event.hpp"
#include "qm_render/settings.hpp"

namespace qm_client::walk {

using SkyRecord = qm_proto::wire::schema::Environment;
using Monotonic = std::chrono::steady_clock::time_point;

// The weather shown before a record arrived, eased away from.
struct BlendOrigin {
    float wind_direction = 0;  // radians
    float wind_strength = 0;
    float rain = 0;
    float snow = 0;
    float cloud_cover = 0;
    float snow_depth = 0;

    friend bool operator==(const BlendOrigin&, const BlendOrigin&) = default;
};

// The last record with its arrival instant and the weather it eases from.
struct KeptSky {
    SkyRecord record;
    Monotonic arrived{};
    std::optional<BlendOrigin> origin;
};

// Writes the fixed world time, hour, season and weather of `record` as seen
// `x` seconds after it arrived.
void set_sky_inputs(qm_render::settings::Settings& settings, const SkyRecord& record,
                    const std::optional<BlendOrigin>& origin, double x);

// The weather the settings show now, as the origin of the next blend.
BlendOrigin shown_weather(const qm_render::settings::Settings& settings);

// A newly arrived record: applied at once with the weather shown so far as
// its origin, and kept for the frames that follow.
void receive_sky(std::optional<KeptSky>& kept, qm_render::settings::Settings& settings, const SkyRecord& record,
                 Monotonic now);

// Seconds since the kept record arrived; 0 when the clock reads earlier.
double seconds_since(const KeptSky& kept, Monotonic now);

// The frame's refresh: the kept record at the seconds since its arrival.
// Nothing without a record.
void frame_sky(qm_render::settings::Settings& settings, const std::optional<KeptSky>& kept, Monotonic now);

// Unix seconds of the system clock, 0 before the epoch.
double system_unix_seconds(std::chrono::system_clock::time_point now);

// The world time of the frame: the record's base time plus the seconds since
// its arrival, else the system clock.
double world_time(const std::optional<KeptSky>& kept, Monotonic now, std::chrono::system_clock::time_point system_now);

// The illuminated fraction of the three moons at `t` for the calendar, from
// the orbits and place captured when the callback was made; zeros when the
// sky cannot be computed for those values.
std::array<double, 3> calendar_sky(const qm_core::orbit::OrbitSettings& orbits,
                                   const qm_core::orbit::Observer& place, double t);
calendar::Moons calendar_moons(qm_core::orbit::OrbitSettings orbits, qm_core::orbit::Observer place);

}  // namespace qm_client::walk
