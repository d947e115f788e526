/*
 * Feeds messages from the world link into session::run and checks the resulting session state, app
 * messages and log lines. Each test prepares the state held by a rig, sends link messages, and
 * lets one run work through them in the order sent until the queue is empty or a message fails.
 * Hellos reset or continue the session, replies are matched to numbers stored earlier, and stops
 * turn into end reasons for the app.
 */
#include <gtest/gtest.h>

#include "qm_client/strings.hpp"
#include "rig.hpp"

namespace qm_client::walk::testing {
namespace {

namespace play = qm_proto::wire::schema::play;
namespace frame = qm_proto::wire::frame;
using session::AppMessage;

// The clock rate counts in steps of 1/4096, so 2048 means half speed and gives the time scale of
// 0.5 expected by the first test.
network::SessionSet hello(bool resumed, std::uint16_t rate = 30) {
    network::SessionSet set;
    set.hello.schema = 7;
    set.hello.tick_hz = rate;
    set.hello.clock_rate = 2048;
    set.hello.clock_tick = 500;
    set.hello.slot_bits = 10;
    set.hello.characters = 64;
    set.hello.radius_m = 300;
    set.hello.entity = 42;
    set.resumed = resumed;
    return set;
}

template <class T>
bool is(const AppMessage& m) {
    return std::holds_alternative<T>(m.value);
}

TEST(SessionLoop, ANewHelloResetsTheSessionAndAResumedOneKeepsIt) {
    for (const bool resumed : {false, true}) {
        SCOPED_TRACE(resumed);
        Rig rig;
        rig.enter();
        rig.s.ticking = true;
        rig.s.lead_done = true;
        // Fills fields that belong to the old session, so that the branches below can tell a reset
        // from a kept state.
        rig.s.pending.push_back({1001, {}});
        rig.s.predicted[1001] = *rig.s.state;
        rig.s.macro_presses[3] = 9;
        rig.s.pending_chat = std::pair{4u, 5u};
        rig.link.send({hello(resumed)});
        ASSERT_TRUE(session::run(rig.s).has_value());

        ASSERT_EQ(rig.lines.size(), 1u);
        EXPECT_EQ(rig.lines[0], std::string("m4_handshake framing=1 schema=7 tick_hz=30 characters=64 radius_m=300 "
                                            "slot_bits=10 resumed=") +
                                    (resumed ? "true\n" : "false\n"));
        EXPECT_EQ(rig.s.own_entity, 42);
        EXPECT_EQ(rig.s.time_scale, 0.5f);
        EXPECT_EQ(rig.s.clock_tick, 500u);
        EXPECT_EQ(rig.s.active_parameters->tick_seconds, 0.5f / 30);
        auto messages = rig.messages();
        if (resumed) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_TRUE(rig.s.ticking);
            EXPECT_EQ(rig.s.pending.size(), 1u);
            EXPECT_EQ(rig.s.macro_presses.size(), 1u);
            EXPECT_TRUE(rig.s.authoritative.has_value());
        } else {
            // Rejoined comes before the link state, so the app learns of the reset before it is
            // told that it is in the world. After a resume only the link state is sent.
            ASSERT_EQ(messages.size(), 2u);
            EXPECT_TRUE(is<session::app::Rejoined>(messages[0]));
            EXPECT_FALSE(rig.s.ticking);
            EXPECT_FALSE(rig.s.lead_done);
            EXPECT_TRUE(rig.s.pending.empty());
            EXPECT_TRUE(rig.s.predicted.empty());
            EXPECT_TRUE(rig.s.macro_presses.empty());
            EXPECT_FALSE(rig.s.pending_chat);
            EXPECT_FALSE(rig.s.authoritative);
        }
        EXPECT_EQ(std::get<session::app::Link>(messages.back().value).state, (LinkState{LinkKind::InWorld, 0}));
    }
}

TEST(SessionLoop, HellosOutOfRangeEndTheSession) {
    struct Case {
        std::uint16_t rate;
        std::uint16_t clock_rate;
        const char* error;
    };
    // Clock rate 4096 is time scale 1, the upper limit; 4097 is just past it and 0 would stop
    // time. The time scale is divided by the tick rate, so that must not be 0 either.
    for (const Case c : {Case{0, 4096, "unsupported world tick rate"},
                         Case{30, 0, "time scale must be finite and greater than zero through one"},
                         Case{30, 4097, "time scale must be finite and greater than zero through one"}}) {
        Rig rig;
        auto set = hello(false, c.rate);
        set.hello.clock_rate = c.clock_rate;
        rig.link.send({set});
        auto result = session::run(rig.s);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, c.error);
    }
}

TEST(SessionLoop, RepliesCarryTheAppsNumbersBack) {
    Rig rig;
    // The stored numbers lead from the session's press number back to the app's: 8 to 80, 5 to 50,
    // and 6 to macro 600.
    rig.s.pending_chat = std::pair{8u, 80u};
    rig.s.harvest_presses[5] = 50;
    rig.s.macro_presses[6] = 600;

    network::ChatEvent other;  // not the last say sent
    other.press = 7;
    network::ChatEvent mine;
    mine.press = 8;
    network::PlayEvent harvest;
    harvest.press = 5;
    harvest.keep = 1;
    network::PlayEvent unknown;
    unknown.press = 9;
    unknown.keep = 1;
    network::PlayEvent macro;
    macro.press = 6;
    macro.result = 3;
    macro.keep = 1;
    for (auto m : {network::LinkMessage{other}, network::LinkMessage{mine}, network::LinkMessage{harvest},
                   network::LinkMessage{unknown}, network::LinkMessage{macro}}) {
        rig.link.send(std::move(m));
    }
    ASSERT_TRUE(session::run(rig.s).has_value());
    auto messages = rig.messages();
    ASSERT_EQ(messages.size(), 6u);
    // A press that matches nothing reaches the app as 0, so it cannot pass for one of the app's
    // own numbers. The chat with press 7 must also leave the pending entry in place, or the next
    // one could not become 80.
    EXPECT_EQ(std::get<session::app::Chat>(messages[0].value).event.press, 0u);
    EXPECT_EQ(std::get<session::app::Chat>(messages[1].value).event.press, 80u);
    EXPECT_EQ(std::get<session::app::Play>(messages[2].value).event.press, 50u);
    EXPECT_EQ(std::get<session::app::Play>(messages[3].value).event.press, 0u);
    // The macro's answer yields two messages, its result and then the play event, which makes six
    // messages from five. Code 3 is passed on and counts as a failure.
    const auto& result = std::get<session::app::ActionResult>(messages[4].value);
    EXPECT_EQ(result.macro_id, 600u);
    EXPECT_EQ(result.code, 3u);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(std::get<session::app::Play>(messages[5].value).event.press, 0u);
    EXPECT_FALSE(rig.s.pending_chat);
    EXPECT_TRUE(rig.s.harvest_presses.empty());
    EXPECT_TRUE(rig.s.macro_presses.empty());
}

TEST(SessionLoop, PlayEventsSelectTheCharacterAndScheduleSpeedEffects) {
    Rig rig;
    rig.s.pending.push_back({200, {}});
    // The oldest pending input is tick 200, so the entry at 150 stays, the one at 250 goes, and
    // the new change is stored at 210.
    rig.s.speed_schedule = {{150, {80, true}}, {250, {60, true}}};
    network::PlayEvent slow;
    slow.selected = 77;
    slow.speed = network::SpeedChange{210, 50, false};
    rig.link.send({slow});
    ASSERT_TRUE(session::run(rig.s).has_value());
    EXPECT_EQ(rig.s.own_entity, 77);
    // Entries after the oldest unanswered input go; the new one is added.
    EXPECT_EQ(rig.s.speed_schedule, (std::map<std::uint32_t, std::pair<std::uint8_t, bool>>{
                                        {150, {80, true}}, {210, {50, false}}}));

    rig.s.roll_window.open = true;
    rig.link.send({network::PlayEvent{}});  // no speed change, keep clear
    ASSERT_TRUE(session::run(rig.s).has_value());
    // With no speed change and keep clear, the event empties the whole schedule, even the entry at
    // 150 that survived before, and closes the roll window.
    EXPECT_TRUE(rig.s.speed_schedule.empty());
    EXPECT_FALSE(rig.s.roll_window.open);

    network::PlayEvent bad;
    // 0 lies just below the valid range. Leaving selected unset, as in the event before, is
    // accepted and is not the same as 0.
    bad.selected = 0;
    rig.link.send({bad});
    auto result = session::run(rig.s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "entity id payload must be in 1..=2^63-1");
}

TEST(SessionLoop, LinkStatesReachTheApp) {
    Rig rig;
    rig.s.authoritative_tick = 31;
    rig.link.send({network::Queued{12}});
    rig.link.send({network::Reconnecting{true}});
    rig.link.send({network::LinkStatistics{}});
    rig.link.send({network::NewMail{}});
    ASSERT_TRUE(session::run(rig.s).has_value());
    auto messages = rig.messages();
    // Four messages in and four out, but not one for one: the reconnect yields Stopping and then
    // the link state, while the statistics yield nothing for the app.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(std::get<session::app::Link>(messages[0].value).state, (LinkState{LinkKind::Queued, 12}));
    EXPECT_TRUE(is<session::app::Stopping>(messages[1]));
    EXPECT_EQ(std::get<session::app::Link>(messages[2].value).state.kind, LinkKind::Reconnecting);
    EXPECT_TRUE(is<session::app::NewMail>(messages[3]));
    EXPECT_EQ(rig.lines, std::vector<std::string>{"walk reconnecting tick=31 stopping=true\n"});
}

TEST(SessionLoop, StopReasonsEndWithTheirKeys) {
    using K = frame::Refusal::Kind;
    struct Case {
        std::uint32_t reason;
        std::optional<frame::Refusal> refusal;
        const char* key;
        std::string detail;
    };
    const std::string failed = strings::text("world_failed");
    // Reasons 1, 3 and 8 give the bare text of their key. Reason 9 depends on the refusal: kSchema
    // and kFraming mean game_outdated, while kFull is a world_failed that shows the place, 17.
    // Reason 7 adds a fixed word, and 11 adds the text sent with the stop.
    const std::vector<Case> cases = {
        {1, {}, "world_banned", strings::text("world_banned")},
        {3, {}, "world_session_ended", strings::text("world_session_ended")},
        {7, {}, "world_failed", failed + " (content)"},
        {8, {}, "world_session_ended", strings::text("world_session_ended")},
        {9, frame::Refusal{K::kSchema, {}, 0}, "game_outdated", strings::text("game_outdated") + " (Schema)"},
        {9, frame::Refusal{K::kFraming, {}, 0}, "game_outdated", strings::text("game_outdated") + " (Framing)"},
        {9, frame::Refusal{K::kFull, {}, 17}, "world_failed", failed + " (Full { place: 17 })"},
        {11, {}, "world_failed", failed + " (stream reset)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        Rig rig;
        network::Stopped stop;
        stop.reason = c.reason;
        stop.refusal = c.refusal;
        stop.text = "stream reset";
        stop.counters = {1, 2, 3, 4, 5, 6};
        rig.link.send({stop});
        auto result = session::run(rig.s);
        ASSERT_FALSE(result.has_value());
        ASSERT_TRUE(result.error().reason.has_value());
        EXPECT_EQ(result.error().reason->key, c.key);
        EXPECT_EQ(result.error().reason->detail, c.detail);
        // The counters are printed while the stop is handled, and finished records this so that
        // session::finish does not print them again.
        EXPECT_TRUE(rig.s.finished);
        EXPECT_EQ(rig.lines,
                  std::vector<std::string>{"m4_slices applied=1 held=2 held_dropped=3 stale=4 duplicate=5 undecodable=6\n"});
    }
}

// The same empty Stopped is sent twice and only the stop flag differs. With the flag set the run
// succeeds; without it the session ends with world_left, so the player is given a reason.
TEST(SessionLoop, ACleanStopIsQuietOnlyWhenTheAppAskedForIt) {
    Rig asked;
    asked.s.stop->store(true);
    asked.link.send({network::Stopped{}});
    EXPECT_TRUE(session::run(asked.s).has_value());
    EXPECT_TRUE(asked.s.finished);

    Rig unasked;
    unasked.link.send({network::Stopped{}});
    auto result = session::run(unasked.s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().reason->key, "world_left");
}

TEST(SessionLoop, AFailingMessageLeavesTheLaterOnesQueued) {
    Rig rig;
    network::PlayEvent bad;
    bad.selected = -4;
    rig.link.send({bad});
    rig.link.send({network::NewMail{}});
    EXPECT_FALSE(session::run(rig.s).has_value());
    // The run returned at the bad entity id, so the mail behind it was not handled and can still
    // be taken from the receiving end.
    auto next = rig.s.link.try_receive();
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE(std::holds_alternative<network::NewMail>(next->value));
}

}  // namespace
}  // namespace qm_client::walk::testing
