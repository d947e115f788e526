/*
 * Checks when the notice watcher asks the server and what it keeps. Each watch_once call is one
 * step of the loop: it looks at the shared state, fetches if a check is due, stores the result and
 * moves the next check time on. snapshot is the reader's side, and reading is also what marks
 * somebody as interested. Time comes from a clock passed in, so no test waits.
 */
#include "qm_client/front/notice_watcher.hpp"

#include <gtest/gtest.h>

namespace qm_client::front::notice {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Well past the clock's zero point, so a default Instant lies far in the past and times a little
// before the start stay positive.
const Instant kStart = Instant{} + std::chrono::hours(4);

// The returned function holds a pointer to this object, so the Fake must outlive it.
struct Fake {
    int calls = 0;
    std::optional<Result> answer;
    Fetch fetch() {
        return [this] {
            ++calls;
            return answer;
        };
    }
};

TEST(NoticeWatcher, ChecksOnlyWhileSomebodyLooks) {
    auto shared = std::make_shared<Shared>();
    Fake fake;
    fake.answer = Result{CurrentNotice{qm_proto::NoticeSeverity::kInfo, "hello"}, std::nullopt};
    Instant now = kStart;
    Instant next = kStart;
    const auto clock = [&] { return now; };
    EXPECT_TRUE(watch_once(shared, fake.fetch(), clock, next));
    EXPECT_EQ(fake.calls, 0);  // never read

    // Called for its side effect: it records the look that makes the next check due.
    snapshot(*shared, now);
    now += milliseconds(500);
    EXPECT_TRUE(watch_once(shared, fake.fetch(), clock, next));
    EXPECT_EQ(fake.calls, 1);
    EXPECT_EQ(next, now + seconds(45));
    EXPECT_EQ(snapshot(*shared, now).notice->text, "hello");

    // The check time has come again, so only the missing interest holds the fetch back.
    now += seconds(45);  // looked 45 s ago: no interest
    EXPECT_TRUE(watch_once(shared, fake.fetch(), clock, next));
    EXPECT_EQ(fake.calls, 1);
    EXPECT_TRUE(shared->state.notice);  // the last values stay
}

TEST(NoticeWatcher, InterestLastsUnderThreeWholeSeconds) {
    State s;
    s.last_looked = kStart;
    EXPECT_TRUE(check_due(s, kStart + milliseconds(2999), kStart));
    EXPECT_FALSE(check_due(s, kStart + seconds(3), kStart));
    EXPECT_TRUE(check_due(s, kStart - seconds(10), kStart - seconds(10)));  // a look from the future
    EXPECT_FALSE(check_due(s, kStart, kStart + milliseconds(1)));          // not yet time
}

TEST(NoticeWatcher, NearStopsAreCheckedEveryTenSeconds) {
    const auto with_stop = [](Instant deadline) {
        return std::optional<Result>(Result{std::nullopt, CurrentStop{qm_proto::StopReason::kRestart, deadline, ""}});
    };
    // Under two minutes to the stop means a check after 10 s; exactly 120 s still means 45 s. A
    // deadline already passed counts as near.
    EXPECT_EQ(next_check(with_stop(kStart + milliseconds(119'999)), kStart), kStart + seconds(10));
    EXPECT_EQ(next_check(with_stop(kStart + seconds(120)), kStart), kStart + seconds(45));
    EXPECT_EQ(next_check(with_stop(kStart - seconds(5)), kStart), kStart + seconds(10));
    EXPECT_EQ(next_check(std::nullopt, kStart), kStart + seconds(45));
}

TEST(NoticeWatcher, FailedCheckClearsWhatWasShownAndADroppedStateEndsIt) {
    auto shared = std::make_shared<Shared>();
    shared->state.notice = CurrentNotice{qm_proto::NoticeSeverity::kWarning, "old"};
    Fake fake;  // answers nothing
    Instant next = kStart;
    snapshot(*shared, kStart);
    EXPECT_TRUE(watch_once(shared, fake.fetch(), [] { return kStart; }, next));
    EXPECT_EQ(fake.calls, 1);
    EXPECT_FALSE(shared->state.notice);

    // The loop holds only a weak pointer. Once the last owner is gone, watch_once returns false
    // without fetching.
    std::weak_ptr<Shared> weak = shared;
    shared.reset();
    EXPECT_FALSE(watch_once(weak, fake.fetch(), [] { return kStart; }, next));
    EXPECT_EQ(fake.calls, 1);
}

TEST(NoticeWatcher, WithoutAConfigurationNothingRuns) {
    const Watcher w = Watcher::start(std::nullopt);
    ASSERT_TRUE(w.shared);
    EXPECT_FALSE(snapshot(*w.shared, kStart).notice);
    // A running loop would show up here as a second owner only if it kept a strong reference; the
    // empty state is created either way.
    EXPECT_EQ(w.shared.use_count(), 1);
}

}  // namespace
}  // namespace qm_client::front::notice
