/*
 * Turns Unix seconds into a civil date, a game day and the second within that game day, and puts
 * clock errors into words. Divisions that may see times before 1970 round down, so days keep
 * counting evenly across zero.
 */
#include "qm_core/clock.hpp"

namespace qm_core::clock {
namespace {

// Floor division and its non-negative remainder; C++ '/' truncates toward zero.
constexpr std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
    // The divisor must be positive. Then a negative remainder marks an inexact negative division:
    // -1 / 86,400 truncates to 0 with remainder -1, and becomes -1.
    const std::int64_t quotient = value / divisor;
    return (value % divisor < 0) ? quotient - 1 : quotient;
}

// The civil date of a count of days since 1970-01-01. Shifted to 0000-03-01 so
// that the leap day ends each year; 400-year eras of 146,097 days.
GregorianDate civil_from_days(std::int64_t days) {
    // Day 0 gives z 719,468, era 4, day_of_era 135,080, year_of_era 369, day_of_year 306 and
    // shifted_month 10, hence 1970-1-1.
    const std::int64_t z = days + 719'468;
    const std::int64_t era = floor_div(z, 146'097);
    const std::int64_t day_of_era = z - era * 146'097;  // 0..146,096
    // Takes out the leap days so that 365 divides evenly; without the last term day 146,096 would
    // give year 400.
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;  // 0..399
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;  // 0 = March .. 11 = February
    const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    // January and February close the shifted year, so they belong to the next civil one.
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return GregorianDate{year, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)};
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const GregorianDate& date) {
    // The month and day are widened because a std::uint8_t would print as a character.
    return out << date.year << '-' << unsigned{date.month} << '-' << unsigned{date.day};
}

WorldCalendar WorldCalendar::from_unix_seconds(std::int64_t unix_seconds) {
    // Second -1 falls in game day -1, at its last second.
    const std::int64_t game_day = floor_div(unix_seconds, kGameDaySeconds);
    return WorldCalendar{
        unix_seconds,
        civil_from_days(floor_div(unix_seconds, kCivilDaySeconds)),
        game_day,
        static_cast<std::uint32_t>(unix_seconds - game_day * kGameDaySeconds),
    };
}

std::string_view ClockError::text() const {
    switch (kind_) {
        case Kind::kZeroTickRate: return "tick rate must be nonzero";
        case Kind::kTimeScale: return "time scale must be finite and greater than zero through one";
        case Kind::kSimulationStep: return "scaled simulation step must be finite and positive";
    }
    return {};
}

std::ostream& operator<<(std::ostream& out, ClockError error) { return out << error.text(); }

}  // namespace qm_core::clock
