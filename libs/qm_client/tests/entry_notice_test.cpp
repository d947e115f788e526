/*
 * Checks which single line is shown when a notice and a scheduled stop compete for it. The tests
 * hand lines() an optional notice, an optional stop, a flag and a fixed time, then compare the
 * title, body, tone, emphasis and icon that come back. A down notice comes first, then a stop at
 * most fifteen minutes away, then another notice, then a farther stop. The last test covers the
 * snapshot that copies the shared notice state.
 */
#include "qm_client/front/entry_notice.hpp"

#include <gtest/gtest.h>

#include "qm_client/strings.hpp"

namespace qm_client::front::entry_notice {
namespace {

using front::notice::CurrentNotice;
using front::notice::CurrentStop;
using front::notice::Instant;
using qm_proto::NoticeSeverity;
using qm_proto::StopReason;
using std::chrono::milliseconds;

const Instant kNow = Instant{} + std::chrono::hours(10);

// The time left may be zero or negative, which puts the deadline at or before kNow and so makes a
// stop that has already passed.
CurrentStop stop_in(milliseconds left, StopReason reason = StopReason::kRestart, std::string text = "soon") {
    return CurrentStop{reason, kNow + left, std::move(text)};
}

const CurrentNotice kInfo{NoticeSeverity::kInfo, "news"};

TEST(EntryNotice, CountdownOutranksANoticeOnlyWithinFifteenMinutes) {
    // One second over fifteen minutes (900,000 ms) the info notice still wins; the limit itself,
    // tested next, already belongs to the countdown.
    const auto far = lines(kInfo, stop_in(milliseconds(901'000)), false, kNow);
    ASSERT_TRUE(far);
    EXPECT_EQ(far->title, strings::text("entry_notice_info"));
    EXPECT_EQ(far->body, "news");

    const auto near = lines(kInfo, stop_in(milliseconds(900'000)), false, kNow);
    ASSERT_TRUE(near);
    EXPECT_EQ(near->title, strings::format("announce_countdown_restart", {{"time", "15:00"}}));
    EXPECT_EQ(near->body, "soon");
    EXPECT_EQ(near->icon, front::kIconClock);
}

TEST(EntryNotice, CountdownRoundsUpAndTurnsUrgentAtOneMinute) {
    struct Case {
        long long ms;
        const char* time;
        std::uint8_t tone;
        bool emphasis;
    };
    // Time left is rounded up to whole seconds: 59,200 ms reads 01:00 and 1 ms reads 00:01, so a
    // running countdown does not show 00:00. The urgent tone and emphasis begin at exactly 60,000
    // ms.
    const Case cases[] = {
        {61'000, "01:01", 1, false},
        {60'000, "01:00", 2, true},
        {59'200, "01:00", 2, true},
        {42'000, "00:42", 2, true},
        {1, "00:01", 2, true},
    };
    for (const Case& c : cases) {
        const auto line = lines(std::nullopt, stop_in(milliseconds(c.ms), StopReason::kUpdate), false, kNow);
        ASSERT_TRUE(line) << c.ms;
        EXPECT_EQ(line->title, strings::format("announce_countdown_update", {{"time", c.time}})) << c.ms;
        EXPECT_EQ(line->tone, c.tone) << c.ms;
        EXPECT_EQ(line->emphasis, c.emphasis) << c.ms;
    }
}

TEST(EntryNotice, PassedDeadlineIsTheDownLineUnlessForced) {
    const auto down = lines(kInfo, stop_in(milliseconds(-5), StopReason::kRestart, "back soon"), false, kNow);
    EXPECT_EQ(down, (Line{strings::text("entry_notice_down"), "back soon", true, 2, front::kIconStop}));
    // Zero time left already counts as passed, and an empty stop text falls back to the standard
    // body.
    const auto empty = lines(std::nullopt, stop_in(milliseconds(0), StopReason::kRestart, ""), false, kNow);
    EXPECT_EQ(empty->body, strings::text("entry_notice_down_body"));

    // The same zero with the flag set gives the "now" announcement instead of the down line.
    const auto now = lines(std::nullopt, stop_in(milliseconds(0)), true, kNow);
    EXPECT_EQ(now->title, strings::text("announce_now_restart"));
    EXPECT_TRUE(now->emphasis);
}

TEST(EntryNotice, DownNoticeOutranksEverything) {
    const auto line = lines(CurrentNotice{NoticeSeverity::kDown, ""}, stop_in(milliseconds(30'000)), true, kNow);
    EXPECT_EQ(line, (Line{strings::text("entry_notice_down"), strings::text("entry_notice_down_body"), true, 2,
                          front::kIconStop}));
}

TEST(EntryNotice, PlannedStopsRoundMinutesUpAndWarningsOutrankThem) {
    const auto hour = lines(std::nullopt, stop_in(milliseconds(3'600'000), StopReason::kMaintenance), false, kNow);
    EXPECT_EQ(hour->title, strings::format("announce_planned_maintenance", {{"minutes", "60"}}));
    EXPECT_EQ(hour->tone, 0);
    // One second past the hour rounds up to 61 minutes, while an exact 3,600,000 ms stays at 60.
    const auto more = lines(std::nullopt, stop_in(milliseconds(3'601'000)), false, kNow);
    EXPECT_EQ(more->title, strings::format("announce_planned_restart", {{"minutes", "61"}}));

    const auto warning = lines(CurrentNotice{NoticeSeverity::kWarning, "lag"}, stop_in(milliseconds(3'601'000)), false, kNow);
    EXPECT_EQ(warning, (Line{strings::text("entry_notice_warning"), "lag", false, 1, front::kIconWarning}));
    EXPECT_EQ(lines(std::nullopt, std::nullopt, false, kNow), std::nullopt);
}

TEST(NoticeSnapshot, CopiesUnderTheLockAndRecordsTheLook) {
    front::notice::Shared shared;
    shared.state.notice = kInfo;
    // The call also writes to the shared state: the time passed in is kept as last_looked.
    const auto snap = front::notice::snapshot(shared, kNow);
    EXPECT_EQ(snap.notice, kInfo);
    EXPECT_EQ(snap.stop, std::nullopt);
    EXPECT_EQ(shared.state.last_looked, kNow);
}

}  // namespace
}  // namespace qm_client::front::entry_notice
