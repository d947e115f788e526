/*
 * Checks the conversion of Unix seconds to a Gregorian date, a game day and a second within that
 * game day, along with the texts of the clock errors. A table pins chosen instants, a day-by-day
 * walk compares the dates with a separate count, and a further test goes to both ends of the
 * 64-bit range. A game day lasts 43,200 seconds, so two of them pass in one civil day, and times
 * before the epoch round down rather than toward zero.
 */
#include <gtest/gtest.h>

#include "qm_core/clock.hpp"

namespace qm_core::clock {
namespace {

TEST(WorldCalendar, DatesAndGameDaysAroundTheEpoch) {
    struct Case {
        std::int64_t unix_seconds;
        GregorianDate date;
        std::int64_t game_day;
        std::uint32_t second;
    };
    // Many rows sit on either side of a border. For -1 the game day is floor(-1 / 43,200) = -1,
    // which leaves second -1 + 43,200 = 43,199.
    const Case cases[] = {
        {0, {1970, 1, 1}, 0, 0},
        {-1, {1969, 12, 31}, -1, 43'199},
        {43'199, {1970, 1, 1}, 0, 43'199},
        {43'200, {1970, 1, 1}, 1, 0},
        {86'399, {1970, 1, 1}, 1, 43'199},
        {86'400, {1970, 1, 2}, 2, 0},
        {-43'200, {1969, 12, 31}, -1, 0},
        {-43'201, {1969, 12, 31}, -2, 43'199},
        {-86'400, {1969, 12, 31}, -2, 0},
        {-86'401, {1969, 12, 30}, -3, 43'199},
        {951'782'400, {2000, 2, 29}, 22'032, 0},
        {951'868'799, {2000, 2, 29}, 22'033, 43'199},
        {951'868'800, {2000, 3, 1}, 22'034, 0},
        {4'107'456'000, {2100, 2, 28}, 95'080, 0},
        {4'107'542'400, {2100, 3, 1}, 95'082, 0},    // 2100 is not a leap year
        {-2'203'891'200, {1900, 3, 1}, -51'016, 0},  // nor 1900
        {-62'135'596'800, {1, 1, 1}, -1'438'324, 0},
        {-62'162'121'600, {0, 2, 29}, -1'438'938, 0},  // year 0 is
        {-62'167'219'201, {-1, 12, 31}, -1'439'057, 43'199},
        {253'402'300'799, {9999, 12, 31}, 5'865'793, 43'199},
    };
    for (const Case& c : cases) {
        const WorldCalendar calendar = WorldCalendar::from_unix_seconds(c.unix_seconds);
        EXPECT_EQ(calendar.unix_seconds, c.unix_seconds);
        EXPECT_EQ(calendar.date, c.date) << c.unix_seconds;
        EXPECT_EQ(calendar.game_day, c.game_day) << c.unix_seconds;
        EXPECT_EQ(calendar.second_of_game_day, c.second) << c.unix_seconds;
    }
}

// Works from a month table and the leap year rule, so the walk below has dates that owe nothing to
// WorldCalendar. The month must be 1 to 12, because month - 1 indexes the table.
int days_in_month(std::int64_t year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

TEST(WorldCalendar, AgreesWithCountingDayByDay) {
    // Walks a thousand years each way from the epoch one civil day at a time.
    GregorianDate forward{1970, 1, 1};
    GregorianDate backward{1970, 1, 1};
    for (std::int64_t day = 0; day < 366'000; ++day) {
        // The forward walk asks for the last second of its day and the backward walk for the
        // first, so both edges of a civil day are covered.
        ASSERT_EQ(WorldCalendar::from_unix_seconds(day * 86'400 + 86'399).date, forward) << day;
        ASSERT_EQ(WorldCalendar::from_unix_seconds(-day * 86'400).date, backward) << -day;
        if (++forward.day > days_in_month(forward.year, forward.month)) {
            forward.day = 1;
            if (++forward.month > 12) forward = {forward.year + 1, 1, 1};
        }
        if (--backward.day == 0) {
            // The month has to be back at 12 before days_in_month runs, since month 0 would index
            // before the table.
            if (--backward.month == 0) backward = {backward.year - 1, 12, 31};
            backward.day = static_cast<std::uint8_t>(days_in_month(backward.year, backward.month));
        }
    }
}

TEST(WorldCalendar, HoldsAtTheEndsOfI64) {
    const WorldCalendar low = WorldCalendar::from_unix_seconds(INT64_MIN);
    // Division truncates toward zero and 43,200 does not divide INT64_MIN, so the floor is one
    // below the quotient. The remainder is negative, and adding one game day brings it into 0 to
    // 43,199.
    EXPECT_EQ(low.game_day, INT64_MIN / 43'200 - 1);
    EXPECT_EQ(low.second_of_game_day, 43'200 + INT64_MIN % 43'200);
    EXPECT_EQ(low.date, (GregorianDate{-292'277'022'657, 1, 27}));
    const WorldCalendar high = WorldCalendar::from_unix_seconds(INT64_MAX);
    EXPECT_EQ(high.game_day, INT64_MAX / 43'200);
    EXPECT_EQ(high.second_of_game_day, INT64_MAX % 43'200);
    EXPECT_EQ(high.date, (GregorianDate{292'277'026'596, 12, 4}));
}

TEST(ClockError, Texts) {
    EXPECT_EQ(ClockError(ClockError::Kind::kZeroTickRate).text(), "tick rate must be nonzero");
    EXPECT_EQ(ClockError(ClockError::Kind::kTimeScale).text(),
              "time scale must be finite and greater than zero through one");
    EXPECT_EQ(ClockError(ClockError::Kind::kSimulationStep).text(),
              "scaled simulation step must be finite and positive");
}

}  // namespace
}  // namespace qm_core::clock
