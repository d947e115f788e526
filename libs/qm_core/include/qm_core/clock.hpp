// The world calendar: the real civil date, and the 12-hour game days counted
// from the unix epoch.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

namespace qm_core::clock {

inline constexpr std::int64_t kGameDaySeconds = 43'200;
inline constexpr std::int64_t kCivilDaySeconds = 86'400;

// A proleptic Gregorian civil date in UTC.
struct GregorianDate {
    std::int64_t year = 1970;
    std::uint8_t month = 1;  // 1..12
    std::uint8_t day = 1;    // 1..31

    friend constexpr bool operator==(const GregorianDate&, const GregorianDate&) = default;
};

std::ostream& operator<<(std::ostream& out, const GregorianDate& date);

struct WorldCalendar {
    std::int64_t unix_seconds = 0;
    GregorianDate date;
    std::int64_t game_day = 0;                // floor(unix_seconds / 43,200)
    std::uint32_t second_of_game_day = 0;     // 0..43,199, also before 1970

    static WorldCalendar from_unix_seconds(std::int64_t unix_seconds);

    friend constexpr bool operator==(const WorldCalendar&, const WorldCalendar&) = default;
};

// Refusals of the world clock's settings (tick rate and time scale).
class ClockError {
public:
    enum class Kind : std::uint8_t { kZeroTickRate, kTimeScale, kSimulationStep };

    constexpr explicit ClockError(Kind kind) : kind_(kind) {}
    constexpr Kind kind() const { return kind_; }
    std::string_view text() const;

    friend constexpr bool operator==(ClockError, ClockError) = default;

private:
    Kind kind_;
};

std::ostream& operator<<(std::ostream& out, ClockError error);

}  // namespace qm_core::clock
