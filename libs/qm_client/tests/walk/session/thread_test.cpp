/*
 * Drives a walk session one pass at a time and checks what comes out of it. A test queues app
 * requests or sets fields of the session state held by the rig, calls session::pass, then reads
 * the collected world commands, app messages and log lines. Time is the rig's own clock, which the
 * schedule tests move by hand instead of waiting. Reading the sent commands empties their queue,
 * so some tests call rig.sent() only to discard the opening burst before counting. The last tests
 * turn to session::finish and to the real thread function.
 */
#include <gtest/gtest.h>

#include <limits>

#include "rig.hpp"

namespace qm_client::walk::testing {
namespace {

namespace play = qm_proto::wire::schema::play;
using world_client::Command;

// press holds the app's own number here, while the session sends its own press number in that
// field. A harvest or list with 0 is not awaited.
play::PlayRequest request(std::uint32_t app_number, play::PlayAction action) {
    play::PlayRequest r;
    r.press = app_number;
    r.action = std::move(action);
    return r;
}

template <class A>
predict::MacroAction macro(std::uint32_t id, bool complete_on_answer, A action) {
    predict::MacroAction m;
    m.macro_id = id;
    m.complete_on_answer = complete_on_answer;
    m.action.emplace<A>(std::move(action));
    return m;
}

// Macro actions 5 to 8 take press numbers 1 to 4, and play requests 40, 0, 41 and 42 take 5 to 8,
// although the first harvest was queued before any macro. Each group keeps its own queue order.
TEST(SessionThread, NumbersMacroActionsAndPlayRequestsInQueueOrder) {
    Rig rig;
    rig.s.last_tick = 77;
    // Asked in mixed order; macro actions go before play requests.
    rig.requests.send({request(40, {play::action::Harvest{9}})});
    rig.requests.send({macro(5, true, predict::macro::Say{"hi"})});
    rig.requests.send({macro(6, false, predict::macro::TakeFlight{12})});
    rig.requests.send({request(0, {play::action::Harvest{10}})});
    rig.requests.send({macro(7, true, predict::macro::UseTarget{})});
    rig.requests.send({macro(8, false, predict::macro::Mount{})});
    rig.requests.send({request(41, {play::action::Say{"one"}})});
    rig.requests.send({request(42, {play::action::Whisper{"bo", "two"}})});
    auto result = session::pass(rig.s);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->sleep, 4ms);

    auto sent = rig.sent();
    ASSERT_EQ(sent.size(), 8u);
    const auto& say = *std::get<world_client::Play>(sent[0].value).request;
    EXPECT_EQ(say.press, 1u);
    EXPECT_EQ(say.after, 77u);
    EXPECT_EQ(say.source, play::kSourceMacro);
    EXPECT_EQ(say.macro_id, 5u);
    EXPECT_EQ(say.action, (play::PlayAction{play::action::Say{"hi"}}));
    EXPECT_EQ(std::get<world_client::Play>(sent[1].value).request->action,
              (play::PlayAction{play::action::TakeFlight{12}}));
    // UseTarget and Mount leave as intents. These have a count of their own, 1 and 2 here, yet
    // each also uses up a press number: the play requests resume at 5, not 3.
    const auto& use = std::get<world_client::Intent>(sent[2].value).intent;
    EXPECT_EQ(use.action, 33u);
    EXPECT_EQ(use.number, 1u);
    EXPECT_EQ(use.tick, 77u);
    const auto& mount = std::get<world_client::Intent>(sent[3].value).intent;
    EXPECT_EQ(mount.action, 54u);
    EXPECT_EQ(mount.number, 2u);
    for (std::uint32_t i = 4; i < 8; ++i) {
        EXPECT_EQ(std::get<world_client::Play>(sent[i].value).request->press, i + 1);
    }
    // Only macros with complete_on_answer are kept, keyed by press number. Macro 7 went out as
    // intent 1 but is stored under press 3.
    EXPECT_EQ(rig.s.macro_presses, (std::map<std::uint32_t, std::uint32_t>{{1, 5}, {3, 7}}));
    // A harvest without an app number is not awaited; only the last chat is.
    EXPECT_EQ(rig.s.harvest_presses, (std::map<std::uint32_t, std::uint32_t>{{5, 40}}));
    EXPECT_EQ(rig.s.pending_chat, (std::pair<std::uint32_t, std::uint32_t>{8, 42}));
    EXPECT_FALSE(rig.s.requests.try_receive());
}

// The app's ready commands go to the world client unchanged, reply slot and
// all, before the macro actions of the same pass.
TEST(SessionThread, ReadyCommandsAreForwardedWithTheirReplySlots) {
    Rig rig;
    auto [reply, answer] = world_client::make_reply_slot<play::MarketReply>();
    auto service = std::make_unique<play::ServiceRequest>();
    service->request = 17;
    rig.requests.send({macro(5, false, predict::macro::Mount{})});
    rig.requests.send({world_client::Command{world_client::Service{std::move(service), std::move(reply)}}});
    ASSERT_TRUE(session::pass(rig.s).has_value());
    auto sent = rig.sent();
    ASSERT_EQ(sent.size(), 2u);
    auto* forwarded = std::get_if<world_client::Service>(&sent[0].value);
    ASSERT_NE(forwarded, nullptr);
    EXPECT_EQ(forwarded->request->request, 17u);
    play::MarketReply market;
    market.request = 17;
    // The answer must reach the receiver made above; a command rebuilt with a new slot would leave
    // that receiver empty.
    EXPECT_TRUE(forwarded->reply.answer(market));
    const auto got = answer.take().answer;
    ASSERT_TRUE(got);
    EXPECT_EQ(got->request, 17u);
    EXPECT_TRUE(std::holds_alternative<world_client::Intent>(sent[1].value));
}

// The panels recognise the answers to their character list, deletions,
// fellings, abilities and attacks by their own number, as the harvest
// prompt does; other requests are not awaited,
// and a world that never answers leaves at most 256 numbers kept.
TEST(SessionThread, ListAndDeletionAnswersAreAwaitedByTheAppsNumber) {
    // Press numbers run from 1 to 8 in queue order. Inventory takes 4 and the list with app number
    // 0 takes 5; neither is stored, hence the gap between keys 3 and 6.
    Rig rig;
    rig.requests.send({request(3, {play::action::List{}})});
    rig.requests.send({request(4, {play::action::DeleteCheck{77}})});
    rig.requests.send({request(5, {play::action::Delete{77}})});
    rig.requests.send({request(6, {play::action::Inventory{}})});
    rig.requests.send({request(0, {play::action::List{}})});
    rig.requests.send({request(7, {play::action::CutWood{99}})});
    rig.requests.send({request(8, {play::action::Ability{2}})});
    rig.requests.send({request(9, {play::action::Attack{true}})});
    ASSERT_TRUE(session::pass(rig.s).has_value());
    EXPECT_EQ(rig.s.harvest_presses,
              (std::map<std::uint32_t, std::uint32_t>{{1, 3}, {2, 4}, {3, 5}, {6, 7}, {7, 8}, {8, 9}}));

    // Six entries are already held, so 300 more make 306 and 50 have to go. The newest survives:
    // 100 + 299 = 399 sits under the highest press number.
    for (std::uint32_t i = 0; i < 300; ++i) rig.requests.send({request(100 + i, {play::action::List{}})});
    ASSERT_TRUE(session::pass(rig.s).has_value());
    ASSERT_EQ(rig.s.harvest_presses.size(), 256u);
    EXPECT_EQ(rig.s.harvest_presses.rbegin()->second, 399u);
}

TEST(SessionThread, TheLastPressNumberIsHandedOutThenTheSessionEnds) {
    Rig rig;
    // One number is left. The first request gets 2^32 - 1; a further step would wrap to 0 and
    // numbers would repeat, so the second request fails the pass and is not sent.
    rig.s.press_number = std::numeric_limits<std::uint32_t>::max() - 1;
    rig.requests.send({request(1, {play::action::Logout{}})});
    ASSERT_TRUE(session::pass(rig.s).has_value());
    EXPECT_EQ(std::get<world_client::Play>(rig.sent().at(0).value).request->press, 4'294'967'295u);
    rig.requests.send({request(2, {play::action::Logout{}})});
    auto result = session::pass(rig.s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "press number exhausted");
    EXPECT_TRUE(rig.sent().empty());
}

TEST(SessionThread, ProbesAreTestedAtInnerSamplesOnly) {
    Rig rig;
    const predict::Probe under{1, {10, 1, 10}, {20, -1, 10}};  // below ground at its middle
    const predict::Probe above{2, {10, 1, 10}, {20, 1, 10}};
    const predict::Probe short_under{3, {10, -1, 10}, {10.4f, -1, 10}};  // one interval, no inner sample
    // Below ground only within its first interval, between the samples.
    const predict::Probe start_under{4, {10, -0.2f, 10}, {11, 0.8f, 10}};
    // With no world loaded there is nothing to hit, so even this probe counts as clear.
    EXPECT_TRUE(session::probe_clear(nullptr, under));

    rig.s.world.emplace(qm_move::testing::flat_world());
    const qm_move::World* w = &*rig.s.world;
    EXPECT_FALSE(session::probe_clear(w, under));
    EXPECT_TRUE(session::probe_clear(w, above));
    EXPECT_TRUE(session::probe_clear(w, short_under));
    // The height climbs from -0.2 to 0.8 and reaches 0 after a fifth of the length. The first
    // inner sample lies no earlier than that, and the end points are not tested.
    EXPECT_TRUE(session::probe_clear(w, start_under));

    rig.requests.send({under});
    rig.requests.send({above});
    ASSERT_TRUE(session::pass(rig.s).has_value());
    auto answers = rig.of_kind<session::app::ProbeResults>();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].results, (std::vector<std::pair<std::uint64_t, bool>>{{1, false}, {2, true}}));
}

TEST(SessionThread, ProbeAnswersToAClosedWindowEndTheSession) {
    Rig rig;
    rig.app.close();
    rig.requests.send({predict::Probe{1, {0, 0, 0}, {1, 0, 0}}});
    auto result = session::pass(rig.s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "client window closed");
}

// The first ticking pass sends a burst of inputs for consecutive ticks. At 30 Hz that is 4 inputs,
// for ticks 1001 to 1004; even 1 Hz gets 2.
TEST(SessionThread, LeadBurstSizeFollowsTheTickRate) {
    struct Case {
        std::uint32_t rate;
        std::uint32_t lead;
    };
    for (const Case c : {Case{30, 4}, Case{60, 6}, Case{200, 16}, Case{1, 2}}) {
        SCOPED_TRACE(c.rate);
        Rig rig;
        rig.enter(c.rate);
        // Forward movement is asked for, so the zeros checked below come from the freeze, while
        // the yaw still gets through.
        rig.walk(127, 1234);
        rig.s.ticking = true;
        auto result = session::pass(rig.s);
        ASSERT_TRUE(result.has_value());
        auto inputs = rig.inputs();
        ASSERT_EQ(inputs.size(), c.lead);
        for (std::uint32_t i = 0; i < c.lead; ++i) {
            EXPECT_EQ(inputs[i].tick, 1001 + i);
            // Frozen: the heading only.
            EXPECT_EQ(inputs[i].input.yaw, 1234);
            EXPECT_EQ(inputs[i].input.forward, 0);
        }
        // lead + 2 frozen ticks, of which the burst used lead.
        EXPECT_EQ(rig.s.freeze_ticks, 2u);
        EXPECT_TRUE(rig.s.lead_done);
        EXPECT_EQ(rig.s.next_due, rig.clock + session::tick_period(c.rate));
        // At 1 Hz the next tick is a second off, yet the sleep stays at 4 ms, so queued requests
        // do not wait for it.
        EXPECT_EQ(result->sleep, std::min<std::chrono::nanoseconds>(session::tick_period(c.rate), 4ms));
    }
}

TEST(SessionThread, DueTicksRunAndALongStallRestartsTheSchedule) {
    Rig rig;
    rig.enter(30);
    rig.s.ticking = true;
    ASSERT_TRUE(session::pass(rig.s).has_value());
    rig.sent();
    const auto period = session::tick_period(30);

    // next_due was one period after the burst, so ticks fall due at one, two and three periods;
    // the last is due exactly now and still runs.
    rig.clock += 3 * period;
    ASSERT_TRUE(session::pass(rig.s).has_value());
    EXPECT_EQ(rig.inputs().size(), 3u);

    // About 300 ticks were missed at 30 Hz. Instead of catching up on them, the pass sends one
    // input and counts the next period from now.
    rig.clock += 10s;  // the machine slept
    ASSERT_TRUE(session::pass(rig.s).has_value());
    EXPECT_EQ(rig.inputs().size(), 1u);
    EXPECT_EQ(rig.s.next_due, rig.clock + period);
}

TEST(SessionThread, TimingReportsSteerTheSchedule) {
    struct Case {
        std::int8_t lead;
        std::size_t extra_steps;
        std::uint32_t hold;
        bool delayed;
    };
    const std::uint32_t rate = 30;
    // For leads of 0 and below, 2 - lead extra steps run, at most 8: 0 gives 2, -3 gives 5, and
    // -10 would give 12 but is cut to 8. Leads 1 and 3 change nothing; 5 puts the next tick off by
    // one period.
    for (const Case c : {Case{-10, 8, 7, false}, Case{0, 2, 7, false}, Case{-3, 5, 7, false}, Case{1, 0, 0, false},
                         Case{3, 0, 0, false}, Case{5, 0, rate, true}}) {
        SCOPED_TRACE(static_cast<int>(c.lead));
        Rig rig;
        rig.enter(rate);
        rig.s.ticking = true;
        ASSERT_TRUE(session::pass(rig.s).has_value());
        rig.sent();
        const Instant due = rig.s.next_due;
        rig.s.timing_report = true;
        rig.s.input_lead = c.lead;
        // The clock has not moved since the burst, so no tick is due and the inputs counted below
        // are the extra steps alone.
        ASSERT_TRUE(session::pass(rig.s).has_value());
        EXPECT_EQ(rig.inputs().size(), c.extra_steps);
        EXPECT_EQ(rig.s.adjust_hold, c.hold);
        EXPECT_EQ(rig.s.next_due, c.delayed ? due + session::tick_period(rate) : due);
        EXPECT_FALSE(rig.s.timing_report);
    }
}

TEST(SessionThread, HeldAdjustmentsLetReportsPass) {
    Rig rig;
    rig.enter(30);
    rig.s.ticking = true;
    ASSERT_TRUE(session::pass(rig.s).has_value());
    rig.sent();
    // Lead -10 would bring 8 extra steps, but a running hold suppresses them. The hold drops to 1
    // in a pass that sends no input, so it is not counted in ticks.
    rig.s.adjust_hold = 2;
    rig.s.timing_report = true;
    rig.s.input_lead = -10;
    ASSERT_TRUE(session::pass(rig.s).has_value());
    EXPECT_TRUE(rig.inputs().empty());
    EXPECT_EQ(rig.s.adjust_hold, 1u);
}

TEST(SessionThread, FinishReportsTheWatchLineOrTellsTheAppWhy) {
    {
        Rig rig;
        rig.s.authoritative_tick = 12;
        rig.s.remote_entities = 2;
        rig.s.remote_states = 9;
        rig.s.widest_step = 0.25;
        // An empty result is a normal end: the app is told nothing, but the world client still
        // gets its stop command.
        session::finish(rig.s, {});
        ASSERT_EQ(rig.lines.size(), 1u);
        EXPECT_EQ(rig.lines[0],
                  "m4_watch tick=12 others=2 states=9 widest_step_m_per_tick=0.250 frame_changes=0 "
                  "widest_step_at_frame_change_m_per_tick=0.000 late_changes=0 late_change_corrections_over_5cm=0\n");
        ASSERT_EQ(rig.sent().size(), 1u);  // the stop command
        EXPECT_TRUE(rig.messages().empty());
    }
    {
        Rig rig;
        // A plain failure carries no key, so the app gets the general world_failed with the error
        // message as detail.
        session::finish(rig.s, session::fail("movement before world entry"));
        EXPECT_TRUE(rig.lines.empty());
        auto ended = rig.of_kind<session::app::Ended>();
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].key, "world_failed");
        EXPECT_EQ(ended[0].detail, "movement before world entry");
    }
    {
        Rig rig;
        session::finish(rig.s, session::end("world_banned", "banned"));
        auto ended = rig.of_kind<session::app::Ended>();
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].key, "world_banned");
        EXPECT_EQ(ended[0].detail, "banned");
    }
}

// The link stopped on the session's word ends after its last pass: its
// counters are reported still, after the watch line; a link that ended on
// its own was reported by the loop already.
TEST(SessionThread, TheLinksLastCountersAreReportedAtTheSessionsOwnEnd) {
    const network::Ended last{network::EndReason::of(network::EndReason::Code::kStopped), {7, 1, 0, 2, 0, 3}};
    {
        Rig rig;
        rig.link({last});
        session::finish(rig.s, {});
        ASSERT_EQ(rig.lines.size(), 2u);
        EXPECT_TRUE(rig.lines[0].starts_with("m4_watch "));
        EXPECT_EQ(rig.lines[1], "m4_slices applied=7 held=1 held_dropped=0 stale=2 duplicate=0 undecodable=3\n");
    }
    {
        Rig rig;
        // finished marks a link whose end was already handled, so its counters must not be printed
        // twice.
        rig.s.finished = true;
        rig.link({last});
        session::finish(rig.s, {});
        ASSERT_EQ(rig.lines.size(), 1u);
        EXPECT_TRUE(rig.lines[0].starts_with("m4_watch "));
    }
}

TEST(SessionThread, ThreadEndsAtOnceWhenAskedBeforeItsFirstPass) {
    Rig rig;
    rig.s.stop->store(true);
    rig.requests.send({request(1, {play::action::Logout{}})});
    // The state is moved into the thread, so rig.s must not be used afterwards. Joining first
    // makes sure that everything the thread sends is there before it is read.
    std::thread thread(session::run_thread, std::move(rig.s));
    thread.join();
    auto sent = rig.sent();
    // The queued logout is not sent: the stop flag is honoured before any request is taken, and
    // only the closing stop command goes out.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<world_client::Stop>(sent[0].value));
}

}  // namespace
}  // namespace qm_client::walk::testing
