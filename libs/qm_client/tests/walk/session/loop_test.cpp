/*
 * Queues world link messages in the rig, lets the session handle them with run or pass, then
 * checks the session's fields, the app's messages, the outgoing commands and the report lines. The
 * small builders at the top make the messages. An error returned by the session means that it must
 * end, and the tests compare its text or reason key. The rig's messages() and sent() empty their
 * channels, so a second call sees just what came after the first.
 */
#include <gtest/gtest.h>

#include "qm_client/strings.hpp"
#include "rig.hpp"

namespace qm_client::walk::testing {
namespace {

namespace play = qm_proto::wire::schema::play;
namespace frame = qm_proto::wire::frame;
using session::AppMessage;

// Builds a hello the session accepts with the default rate. A clock_rate of 4096 is full speed, so
// 2048 gives a time scale of 2048 / 4096 = 0.5. Tests that need a bad value overwrite the field
// afterwards.
network::SessionSet hello(bool resumed, std::uint16_t rate = 30) {
    network::SessionSet set;
    set.hello = std::make_unique<frame::ServerHello>();
    set.hello->schema = 7;
    set.hello->tick_hz = rate;
    set.hello->clock_rate = 2048;
    set.hello->clock_tick = 500;
    set.hello->slot_bits = 10;
    set.hello->characters = 64;
    set.hello->radius_m = 300;
    set.hello->entity = 42;
    set.resumed = resumed;
    return set;
}

// The press is the number the session gave the say, not the app's own; the session swaps it for
// the app's before passing the event on.
network::LinkMessage chat(std::uint32_t press, std::uint32_t error = 0) {
    auto event = std::make_unique<play::ChatEvent>();
    event->press = press;
    event->error = error;
    return {network::Chat{std::move(event)}};
}

// Without a character the event's field stays unset, which leaves the own entity as it is. A given
// id is not checked here, so tests can send zero or a negative one.
network::LinkMessage play_event(std::uint32_t press, std::uint32_t error = 0, bool combat_only = true,
                                std::optional<std::int64_t> character = {}) {
    auto event = std::make_unique<play::PlayEvent>();
    event->press = press;
    event->error = error;
    event->combat_only = combat_only;
    if (character) {
        event->character.emplace();
        event->character->id = *character;
    }
    return {network::Play{std::move(event)}};
}

// The counters are filled in the order applied, held, held_dropped, stale, duplicate, undecodable,
// which the m4_slices report line follows.
network::LinkMessage ended(network::EndReason reason, qm_proto::wire::replica::Counters counters = {}) {
    return {network::Ended{std::move(reason), counters}};
}

template <class T>
bool is(const AppMessage& m) {
    return std::holds_alternative<T>(m.value);
}

// Fills the fields that a new session must clear, then sends the same hello as a new and as a
// resumed one. The hello's own values are taken in both cases; only the leftovers differ.
TEST(SessionLoop, ANewHelloResetsTheSessionAndAResumedOneKeepsIt) {
    for (const bool resumed : {false, true}) {
        SCOPED_TRACE(resumed);
        Rig rig;
        rig.enter();
        rig.s.ticking = true;
        rig.s.lead_done = true;
        // Tick 1001 is one past the tick 1000 that enter() starts at, so this is an input the
        // world has not yet confirmed.
        rig.s.pending.push_back({1001, {}});
        rig.s.predicted[1001] = *rig.s.state;
        rig.s.macro_presses[3] = 9;
        rig.s.pending_chat = std::pair{4u, 5u};
        rig.link({hello(resumed)});
        ASSERT_TRUE(session::run(rig.s).has_value());

        ASSERT_EQ(rig.lines.size(), 1u);
        EXPECT_EQ(rig.lines[0], std::string("m4_handshake framing=1 schema=7 tick_hz=30 characters=64 radius_m=300 "
                                            "slot_bits=10 resumed=") +
                                    (resumed ? "true\n" : "false\n"));
        // These come from the hello and must hold for a resumed session too, whose clock settings
        // may otherwise be out of date.
        EXPECT_EQ(rig.s.own_entity, 42);
        EXPECT_EQ(rig.s.time_scale, 0.5f);
        EXPECT_EQ(rig.s.clock_tick, 500u);
        // The step length shrinks with the time scale: 0.5 / 30 is about 0.0167 s instead of
        // 0.0333 s.
        EXPECT_EQ(rig.s.active_parameters->tick_seconds, 0.5f / 30);
        auto messages = rig.messages();
        if (resumed) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_TRUE(rig.s.ticking);
            EXPECT_EQ(rig.s.pending.size(), 1u);
            EXPECT_EQ(rig.s.macro_presses.size(), 1u);
            EXPECT_TRUE(rig.s.authoritative.has_value());
        } else {
            // Rejoined has to come before the InWorld link state, so the app hears of the new
            // session before it is told that it is in the world.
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
        // The link state is the last message in both cases, hence back() and not a fixed index.
        EXPECT_EQ(std::get<session::app::Link>(messages.back().value).state, (LinkState{LinkKind::InWorld, 0}));
    }
}

// What the app asked of the last world session does not reach a new one:
// the macro actions and play requests queued before its hello are dropped,
// while a resumed session gets them. Ready commands keep their reply slots
// and probes are answered either way; what is asked after the hello goes.
TEST(SessionLoop, RequestsQueuedBeforeANewSessionDoNotReachIt) {
    for (const bool resumed : {false, true}) {
        SCOPED_TRACE(resumed);
        Rig rig;
        rig.enter();
        predict::MacroAction mount;
        mount.macro_id = 5;
        // With this set, the session remembers the press until its answer comes, which is what the
        // macro_presses check below counts.
        mount.complete_on_answer = true;
        mount.action = predict::macro::Mount{};
        play::PlayRequest harvest;
        harvest.press = 40;
        harvest.action = {play::action::Harvest{9}};
        auto service = std::make_unique<play::ServiceRequest>();
        service->request = 17;
        // Both ends are named so that the receiving one lives until the end of the iteration, past
        // the passes that handle the service request.
        auto [reply, answer] = world_client::make_reply_slot<play::MarketReply>();
        rig.requests.send({mount});
        rig.requests.send({harvest});
        rig.requests.send({world_client::Command{world_client::Service{std::move(service), std::move(reply)}}});
        rig.requests.send({predict::Probe{1, {0, 0, 0}, {1, 0, 0}}});
        // The hello is queued after the four requests but before the pass, so one pass meets both
        // and has to let the hello decide which requests survive.
        rig.link({hello(resumed)});
        ASSERT_TRUE(session::pass(rig.s).has_value());

        // Each holds_alternative adds 0 or 1, so a command of the wrong kind shows up as a wrong
        // count whatever the order of sending.
        std::size_t services = 0, intents = 0, plays = 0;
        for (const auto& c : rig.sent()) {
            services += std::holds_alternative<world_client::Service>(c.value);
            intents += std::holds_alternative<world_client::Intent>(c.value);
            plays += std::holds_alternative<world_client::Play>(c.value);
        }
        EXPECT_EQ(services, 1u);
        EXPECT_EQ(intents, resumed ? 1u : 0u);
        EXPECT_EQ(plays, resumed ? 1u : 0u);
        // Presses that were sent wait here for their answers. A dropped request must leave no
        // entry, or a later answer in the new session could be matched to it.
        EXPECT_EQ(rig.s.macro_presses.size(), resumed ? 1u : 0u);
        EXPECT_EQ(rig.s.harvest_presses.size(), resumed ? 1u : 0u);
        EXPECT_EQ(rig.of_kind<session::app::ProbeResults>().size(), 1u);

        // The earlier send took a copy, so the same request can go again. Since sent() has emptied
        // the channel, a single Play here proves that this one went and that the dropped one was
        // not merely delayed.
        rig.requests.send({harvest});
        ASSERT_TRUE(session::pass(rig.s).has_value());
        const auto after = rig.sent();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<world_client::Play>(after[0].value));
    }
}

// A bad hello must fail the run before its numbers are used: the rate is a divisor of the step
// length and the clock rate becomes the time scale.
TEST(SessionLoop, HellosOutOfRangeEndTheSession) {
    struct Case {
        std::uint16_t rate;
        std::uint16_t clock_rate;
        const char* error;
    };
    // Each case breaks one value. With rate 0 the clock rate is 4096, a scale of exactly one and
    // still allowed; 4097 / 4096 is the first value above it, and 0 gives a scale of zero.
    for (const Case c : {Case{0, 4096, "unsupported world tick rate"},
                         Case{30, 0, "time scale must be finite and greater than zero through one"},
                         Case{30, 4097, "time scale must be finite and greater than zero through one"}}) {
        Rig rig;
        auto set = hello(false, c.rate);
        set.hello->clock_rate = c.clock_rate;
        rig.link({std::move(set)});
        auto result = session::run(rig.s);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, c.error);
    }
}

// The session numbers its own presses and keeps a table back to the app's numbers. An answer it
// can't match is still delivered, but with press 0.
TEST(SessionLoop, RepliesCarryTheAppsNumbersBack) {
    Rig rig;
    // The pair is the session's press, then the app's number: an answer to 8 goes to the app as
    // 80. The two maps below read the same way, 5 to 50 and 6 to 600.
    rig.s.pending_chat = std::pair{8u, 80u};
    rig.s.harvest_presses[5] = 50;
    rig.s.macro_presses[6] = 600;

    rig.link(chat(7));  // not the last say sent
    rig.link(chat(8));
    rig.link(play_event(5));
    rig.link(play_event(9));
    rig.link(play_event(6, 3));  // a macro's answer, with its result code
    ASSERT_TRUE(session::run(rig.s).has_value());
    auto messages = rig.messages();
    // Five events make six messages, because the macro's answer is delivered twice: as an
    // ActionResult with the macro's id and code, then as a plain Play event with press 0.
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(std::get<session::app::Chat>(messages[0].value).event->press, 0u);
    EXPECT_EQ(std::get<session::app::Chat>(messages[1].value).event->press, 80u);
    EXPECT_EQ(std::get<session::app::Play>(messages[2].value).event->press, 50u);
    EXPECT_EQ(std::get<session::app::Play>(messages[3].value).event->press, 0u);
    const auto& result = std::get<session::app::ActionResult>(messages[4].value);
    EXPECT_EQ(result.macro_id, 600u);
    EXPECT_EQ(result.code, 3u);
    // The code 3 is not zero, so the action counts as failed.
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(std::get<session::app::Play>(messages[5].value).event->press, 0u);
    // A matched answer uses up its entry. The unmatched chat(7) left the pair alone, or chat(8)
    // could not have found its 80.
    EXPECT_FALSE(rig.s.pending_chat);
    EXPECT_TRUE(rig.s.harvest_presses.empty());
    EXPECT_TRUE(rig.s.macro_presses.empty());
}

// A felling's answers all carry the app's number: the work records while
// it goes, then the last answer without one, after which the number is gone.
TEST(SessionLoop, AFellingsWorkRecordsAndItsLastAnswerCarryTheAppsNumber) {
    Rig rig;
    rig.s.harvest_presses[5] = 50;
    auto working = play_event(5);
    // The work record is what keeps the entry in harvest_presses alive after this answer.
    std::get<network::Play>(working.value).event->work = play::TreeWork{77, true, 4'000, 3'000};
    rig.link(std::move(working));
    // No work record, so this is the last answer: it still gets 50, and the entry is erased.
    rig.link(play_event(5));
    // The same press once more finds no entry and therefore goes out with 0.
    rig.link(play_event(5));
    ASSERT_TRUE(session::run(rig.s).has_value());
    auto messages = rig.messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(std::get<session::app::Play>(messages[0].value).event->press, 50u);
    EXPECT_EQ(std::get<session::app::Play>(messages[1].value).event->press, 50u);
    EXPECT_EQ(std::get<session::app::Play>(messages[2].value).event->press, 0u);
    EXPECT_TRUE(rig.s.harvest_presses.empty());
}

// A play event's character selects the own entity; an event that is more
// than a combat update ends the speed effects, the roll override and the
// correction.
TEST(SessionLoop, PlayEventsSelectTheCharacterAndEndSpeedEffects) {
    Rig rig;
    // Each entry is a start tick with a speed in percent and whether rolling is allowed. The ticks
    // don't matter here, just whether the entries survive.
    rig.s.speed_schedule = {{150, {80, true}}, {250, {60, true}}};
    rig.s.roll_window.open = true;
    rig.s.correction = session::Correction{};
    rig.link(play_event(1, 0, true, 77));
    ASSERT_TRUE(session::run(rig.s).has_value());
    EXPECT_EQ(rig.s.own_entity, 77);
    EXPECT_EQ(rig.s.speed_schedule.size(), 2u);  // a combat update keeps them
    EXPECT_TRUE(rig.s.roll_window.open);

    // This event names no character, so it shows that combat_only being false is enough to clear
    // the three effects.
    rig.link(play_event(2, 0, false));
    ASSERT_TRUE(session::run(rig.s).has_value());
    EXPECT_TRUE(rig.s.speed_schedule.empty());
    EXPECT_FALSE(rig.s.roll_window.open);
    EXPECT_FALSE(rig.s.correction);

    // The id is a signed 64-bit number, so the upper bound holds by itself and only zero and
    // negative ids can fail. Zero is the nearest bad value.
    rig.link(play_event(3, 0, true, 0));
    auto result = session::run(rig.s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "entity id payload must be in 1..=2^63-1");
}

// Four link messages also make four app messages, but not one for one: LinkStats sends the app
// nothing, while Reconnecting sends Stopping and then the link state.
TEST(SessionLoop, LinkStatesReachTheApp) {
    Rig rig;
    // Shows up as tick=31 in the reconnecting report line.
    rig.s.authoritative_tick = 31;
    rig.link({network::Queued{12}});
    rig.link({network::Reconnecting{true}});
    rig.link({network::LinkStats{}});
    rig.link({network::NewMail{0x1234}});
    ASSERT_TRUE(session::run(rig.s).has_value());
    auto messages = rig.messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(std::get<session::app::Link>(messages[0].value).state, (LinkState{LinkKind::Queued, 12}));
    EXPECT_TRUE(is<session::app::Stopping>(messages[1]));
    EXPECT_EQ(std::get<session::app::Link>(messages[2].value).state.kind, LinkKind::Reconnecting);
    EXPECT_EQ(std::get<session::app::NewMail>(messages[3].value).value, 0x1234u);
    EXPECT_EQ(rig.lines, std::vector<std::string>{"walk reconnecting tick=31 stopping=true\n"});
}

// The key is a fixed name for the kind of ending, the detail the text for the player. Several
// endings share a key, and a suffix in brackets then tells them apart, as in "(Full { place: 17
// })" for a refusal with place 17.
TEST(SessionLoop, EndReasonsEndWithTheirKeys) {
    using K = frame::Refusal::Kind;
    using Code = network::EndReason::Code;
    struct Case {
        network::EndReason reason;
        const char* key;
        std::string detail;
    };
    const std::string failed = strings::text("world_failed");
    const std::vector<Case> cases = {
        {network::EndReason::of(Code::kBanned), "world_banned", strings::text("world_banned")},
        {network::EndReason::of(Code::kElsewhere), "world_elsewhere", strings::text("world_elsewhere")},
        {network::EndReason::of(Code::kSessionClosed), "world_session_ended", strings::text("world_session_ended")},
        {network::EndReason::of(Code::kProtocolViolation), "world_protocol", strings::text("world_protocol")},
        {network::EndReason::of(Code::kReplaced), "world_replaced", strings::text("world_replaced")},
        {network::EndReason::of(Code::kNotReading), "world_not_reading", strings::text("world_not_reading")},
        {network::EndReason::of(Code::kRetriesExhausted), "world_failed", failed + " (content)"},
        {network::EndReason::of(Code::kRejected), "world_session_ended", strings::text("world_session_ended")},
        {network::EndReason::refused(frame::Refusal{K::kSchema, {}, 0}), "game_outdated",
         strings::text("game_outdated") + " (Schema)"},
        {network::EndReason::refused(frame::Refusal{K::kFraming, {}, 0}), "game_outdated",
         strings::text("game_outdated") + " (Framing)"},
        {network::EndReason::refused(frame::Refusal{K::kFull, {}, 17}), "world_failed", failed + " (Full { place: 17 })"},
        {network::EndReason::error("stream reset"), "world_failed", failed + " (stream reset)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        Rig rig;
        // Six different counts, so that two swapped fields would show in the report line.
        rig.link(ended(c.reason, {1, 2, 3, 4, 5, 6}));
        auto result = session::run(rig.s);
        ASSERT_FALSE(result.has_value());
        ASSERT_TRUE(result.error().reason.has_value());
        EXPECT_EQ(result.error().reason->key, c.key);
        EXPECT_EQ(result.error().reason->detail, c.detail);
        // An ending that is an error still finishes the session and still prints the slice counts.
        EXPECT_TRUE(rig.s.finished);
        EXPECT_EQ(rig.lines,
                  std::vector<std::string>{"m4_slices applied=1 held=2 held_dropped=3 stale=4 duplicate=5 undecodable=6\n"});
    }
}

// The same kStopped ending is a success if the stop flag was set before it arrived, and an error
// with the key world_left if not.
TEST(SessionLoop, ACleanStopIsQuietOnlyWhenTheAppAskedForIt) {
    const auto stopped = network::EndReason::of(network::EndReason::Code::kStopped);
    Rig asked;
    asked.s.stop->store(true);
    asked.link(ended(stopped));
    EXPECT_TRUE(session::run(asked.s).has_value());
    EXPECT_TRUE(asked.s.finished);

    // A second rig, because the first session is finished and has its stop flag set.
    Rig unasked;
    unasked.link(ended(stopped));
    auto result = session::run(unasked.s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().reason->key, "world_left");
}

// The run returns at the first message that fails and takes no more from the link, so what follows
// it is neither handled nor lost.
TEST(SessionLoop, AFailingMessageLeavesTheLaterOnesQueued) {
    Rig rig;
    rig.link(play_event(1, 0, true, -4));
    rig.link({network::NewMail{}});
    EXPECT_FALSE(session::run(rig.s).has_value());
    // Read straight from the session's own receiver: the NewMail must still be there, not among
    // the app's messages.
    auto next = rig.s.link->try_receive();
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE(std::holds_alternative<network::NewMail>(next->value));
}

}  // namespace
}  // namespace qm_client::walk::testing
