// Planned stops: milestone lines, the countdown message and its cues, the
// planned-stop line and the entry gate.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace qm_client::play {
namespace {

using namespace testing;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Time is passed in explicitly: every moment is counted from start, taken from the panel's clock
// in SetUp. In tick_at the subtraction is unsigned, so left must not be greater than total.
struct Stopping : ::testing::Test {
    Panel p;
    Instant start;
    void SetUp() override { start = p.clock.now; }
    // Ticks at `left` seconds before the deadline of a stop announced with `total` left.
    void tick_at(std::uint32_t total, std::uint32_t left) { p->tick_announcements(start + seconds(total - left)); }
    // Chat lines are copied as text only, in the order they were added, so back() is the newest.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& l : p->world_hud.chat.lines) out.push_back(l.text);
        return out;
    }
};

// The announcement itself adds the first line, and 1000 s is worded as 17 minutes because 16.7 is
// rounded up. The ticks add the other seven, one for each milestone passed.
TEST_F(Stopping, AThousandSecondsAnnounceEveryMilestoneAndTheCues) {
    p->announce_stop(0, "", 1000, start);
    for (std::uint32_t left = 1000; left > 0; left -= 1) tick_at(1000, left);
    tick_at(1000, 0);
    const auto all = lines();
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[0], "The world restarts in 17 minutes.");
    EXPECT_EQ(all[1], "The world restarts in 15 minutes.");
    EXPECT_EQ(all[2], "The world restarts in 10 minutes.");
    EXPECT_EQ(all[7], "The world restarts in 10 seconds.");
    // Each cue sounds once in the whole run, although the panel is ticked every second.
    EXPECT_EQ(p->world_hud.cues, (std::vector<std::string>{"countdown_pill_appear", "countdown_one_minute", "countdown_zero"}));
    ASSERT_EQ(p->world_hud.hud.alerts.size(), 1u);
    EXPECT_EQ(p->world_hud.hud.alerts[0].text, "Restarting now");
    // The closing message outlives the deadline by a minute: it is still there at 59 s past and
    // gone at 60 s.
    p->tick_announcements(start + seconds(1000 + 59));
    EXPECT_EQ(p->world_hud.hud.alerts.size(), 1u);
    p->tick_announcements(start + seconds(1000 + 60));
    EXPECT_TRUE(p->world_hud.hud.alerts.empty());
}

// 125 s reads as 02:05, followed by the reason given with the stop. The alert is not urgent at
// first and has become so with exactly 60 s left.
TEST_F(Stopping, TheCountdownReadsMinutesAndSecondsAndTurnsUrgent) {
    p->announce_stop(2, "new bridges", 125, start);
    ASSERT_EQ(p->world_hud.hud.alerts.size(), 1u);
    EXPECT_EQ(p->world_hud.hud.alerts[0].text, "Maintenance in 02:05 — new bridges");
    EXPECT_EQ(p->world_hud.hud.alerts[0].urgent, 0);
    EXPECT_EQ(p->world_hud.hud.alerts[0].icon, 47);
    tick_at(125, 60);
    EXPECT_EQ(p->world_hud.hud.alerts[0].urgent, 1);
}

// The jump from 700 s to 250 s passes both the ten-minute and the five-minute marks, yet only one
// line is added, so a stalled frame does not flood the chat.
TEST_F(Stopping, AFrameGapAnnouncesOneLineWithTheLaterWording) {
    p->announce_stop(0, "", 700, start);
    const std::size_t before = lines().size();
    tick_at(700, 250);
    const auto all = lines();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back(), "The world restarts in 5 minutes.");
}

// At 603 s the ten-minute mark is only 3 s away and is skipped along with the fifteen-minute one,
// which leaves index 2 as the next.
TEST_F(Stopping, LateAnnouncementsSkipNearMilestonesAndTheMinuteCue) {
    p->announce_stop(1, "", 603, start);
    EXPECT_EQ(p->stop->next_milestone, 2u);
    Panel q;
    // This stop starts with less than a minute left, so the one-minute cue must stay silent
    // through every tick down to the deadline.
    q->announce_stop(0, "", 40, q.clock.now);
    EXPECT_EQ(q->world_hud.cues, std::vector<std::string>{"countdown_pill_appear"});
    for (int s = 1; s <= 40; ++s) q->tick_announcements(q.clock.now + seconds(s));
    EXPECT_EQ(std::count(q->world_hud.cues.begin(), q->world_hud.cues.end(), "countdown_one_minute"), 0);
}

// Order depends on urgency. At 45 s the countdown is urgent and stands first; at 200 s it is not,
// and the warning, icon 42, stands before it.
TEST_F(Stopping, TheUrgentCountdownComesBeforeTheWarning) {
    p->warn("storm", start);
    p->announce_stop(0, "", 45, start);
    ASSERT_EQ(p->world_hud.hud.alerts.size(), 2u);
    EXPECT_EQ(p->world_hud.hud.alerts[0].icon, 47);
    EXPECT_EQ(p->world_hud.hud.alerts[1].text, "Warning · storm");
    Panel q;
    q->warn("storm", q.clock.now);
    q->announce_stop(0, "", 200, q.clock.now);
    ASSERT_EQ(q->world_hud.hud.alerts.size(), 2u);
    EXPECT_EQ(q->world_hud.hud.alerts[0].icon, 42);
    // Ten seconds on, one alert is left: the warning runs out while the countdown still has 190 s
    // to go.
    q->tick_announcements(q.clock.now + seconds(10));
    EXPECT_EQ(q->world_hud.hud.alerts.size(), 1u);
}

// 901 s is rounded up to 16 minutes. At exactly 900 s the line is already gone.
TEST_F(Stopping, ThePlannedLineShowsOnlyAboveFifteenMinutes) {
    p->announce_stop(0, "", 901, start);
    EXPECT_EQ(p->world_hud.planned_stop, "Planned restart in 16 min");
    tick_at(901, 900);
    EXPECT_FALSE(p->world_hud.planned_stop);
}

// The limit includes the 60th second: with 61 s left the enter button keeps its focus, with 60 s
// left focus moves to Back.
TEST_F(Stopping, EnteringIsRefusedInTheLastMinuteAndFocusLeavesEnterWorld) {
    p->apply(list_answer(1, {character(1, "Ada")}));
    p->announce_stop(0, "", 90, start);
    p->focus = *find_kind(*p, Act::EnterWorld);
    tick_at(90, 61);
    EXPECT_EQ(p->widgets[p->focus].action.kind, Act::EnterWorld);
    tick_at(90, 60);
    EXPECT_EQ(p->widgets[p->focus].action.kind, Act::Back);
    // The value is the kind given to announce_stop above, so 0 here stands for a restart and not
    // for the absence of a stop.
    EXPECT_EQ(p->imminent_stop(), 0);
    p->requests.clear();
    // Activating the action directly, past the moved focus, is refused as well and leaves a notice
    // that says why.
    p->activate(SheetAction::of(Act::EnterWorld), 0);
    EXPECT_TRUE(p->requests.empty());
    ASSERT_TRUE(p->characters_notice());
    EXPECT_EQ(p->characters_notice()->first, "The world is about to restart. Wait a moment before entering.");
}

// The second announcement puts the deadline at 1 + 298 = 299 s against the held 300 s, so it
// counts as the same stop and adds no line.
TEST_F(Stopping, ARepeatOfTheHeldStopIsIgnoredAndACancellationCues) {
    p->announce_stop(0, "", 300, start);
    const std::size_t before = lines().size();
    p->announce_stop(0, "", 298, start + seconds(1));
    EXPECT_EQ(lines().size(), before);
    // Cancelling drops the stop, takes its alert down at once, and tells the player by a chat line
    // and a cue.
    p->cancel_stop(start + seconds(2));
    EXPECT_FALSE(p->stop);
    EXPECT_EQ(lines().back(), "The restart is cancelled.");
    EXPECT_EQ(p->world_hud.cues.back(), "countdown_cancelled");
    EXPECT_TRUE(p->world_hud.hud.alerts.empty());
}

// The same stop announced again counts as a repeat while its deadline lies
// under 4 s from the held one's, either way; 4 s apart it is a new one.
TEST_F(Stopping, ARepeatIsADeadlineUnderFourSecondsFromTheHeldOne) {
    // What counts is the delay plus the seconds left, compared with 600. For example, 3.5 s later
    // with 597 s left gives 600.5 s, a repeat, while 596 s left at once is 4 s early and so a new
    // stop.
    const struct {
        milliseconds later;  // when the announcement comes again
        std::uint32_t seconds;  // what it says is left then
        bool repeat;
    } cases[] = {
        {milliseconds(0), 600, true},       {milliseconds(2000), 600, true},  {milliseconds(3000), 600, true},
        {milliseconds(3500), 600, true},    {milliseconds(3999), 600, true},  {milliseconds(4000), 600, false},
        {milliseconds(5000), 600, false},   {milliseconds(0), 597, true},     {milliseconds(0), 596, false},
        {milliseconds(3500), 597, true},
    };
    for (const auto& c : cases) {
        // A fresh panel for each case keeps a stop accepted in one from becoming the held stop of
        // the next.
        Panel q;
        const Instant at = q.clock.now;
        q->announce_stop(1, "Short break", 600, at);
        const std::size_t before = q->world_hud.chat.lines.size();
        q->announce_stop(1, "Short break", c.seconds, at + c.later);
        // A new stop shows itself by exactly one more chat line, its announcement; a repeat adds
        // none.
        EXPECT_EQ(q->world_hud.chat.lines.size(), c.repeat ? before : before + 1)
            << c.later.count() << " ms later, " << c.seconds << " s left";
    }
}

}  // namespace
}  // namespace qm_client::play
