/*
 * Checks how a session takes in a server snapshot: it compares the own state with the prediction
 * of the same tick, adopts it, drops the answered inputs and replays the rest. The tests build
 * updates by hand with own_full() or own_hash(), pass them to apply_snapshot() and then read the
 * session's counters, printed lines and app messages. The later tests cover the clock's time
 * scale, the statistics of remote entities and the roll window.
 */
#include <gtest/gtest.h>

#include "qm_proto/wire/movement.hpp"
#include "rig.hpp"

namespace qm_client::walk::testing {
namespace {

using qm_move::testing::walking;
namespace schema = qm_proto::wire::schema;

// Carries the whole state, so the session can adopt it even when its own prediction differs. The
// input lead of 2 is there to be found again in the session afterwards.
session::SnapshotUpdate own_full(std::uint32_t tick, const qm_move::State& state, std::uint16_t mount = 0) {
    session::SnapshotUpdate u;
    u.clock.tick = tick;
    u.clock.input_lead = 2;
    u.own.value = schema::OwnMoveState{state, mount};
    return u;
}

// Carries only a hash: the session can confirm its own prediction with it, but has no state to
// correct itself from.
session::SnapshotUpdate own_hash(std::uint32_t tick, std::uint32_t hash) {
    session::SnapshotUpdate u;
    u.clock.tick = tick;
    u.own.value = schema::OwnStateHash{hash};
    return u;
}

// Compares floats exactly, since a replay from the same state with the same inputs must give the
// same bits. Roll, slide and platform are not compared.
bool same(const qm_move::State& a, const qm_move::State& b) {
    return a.position.x == b.position.x && a.position.y == b.position.y && a.position.z == b.position.z &&
           a.vertical_speed == b.vertical_speed && a.grounded == b.grounded && a.mode == b.mode;
}

// A rig that walked five ticks from tick 1000.
struct Walked : Rig {
    // Leaves predictions and unanswered inputs for ticks 1001 to 1005. Taking the messages and
    // sent inputs at the end empties both queues, so a test finds only what its own snapshot
    // caused.
    Walked() {
        enter(30);
        walk(127, 0);
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(session::step(s).has_value());
        messages();
        sent();
    }
};

TEST(SessionSnapshot, AConfirmedPredictionIsAdoptedAndTheReplayKeepsItsBits) {
    Walked rig;
    const qm_move::State before = *rig.s.state;
    ASSERT_TRUE(session::apply_snapshot(rig.s, own_full(1003, rig.s.predicted.at(1003))).has_value());
    EXPECT_EQ(rig.s.compared, 1u);
    EXPECT_EQ(rig.s.different_result, 0u);
    EXPECT_EQ(rig.s.authoritative_tick, 1003u);
    EXPECT_EQ(rig.s.server_tick, 1003u);
    EXPECT_TRUE(rig.s.timing_report);
    EXPECT_EQ(rig.s.input_lead, 2);
    // The state of tick 1003 answers 1001 to 1003, which leaves 1004 and 1005 to replay.
    ASSERT_EQ(rig.s.pending.size(), 2u);
    EXPECT_EQ(rig.s.pending.front().tick, 1004u);
    EXPECT_EQ(rig.s.predicted.begin()->first, 1004u);
    EXPECT_TRUE(same(*rig.s.state, before));
    EXPECT_EQ(rig.s.last_correction, 0.0f);
    EXPECT_TRUE(rig.s.ticking);
    EXPECT_TRUE(rig.lines.empty());
    EXPECT_TRUE(rig.of_kind<session::app::KickResync>().empty());
}

TEST(SessionSnapshot, ACorrectionIsReportedAndReplaysTheUnansweredInputs) {
    Walked rig;
    qm_move::State world_state = rig.s.predicted.at(1003);
    // The walk runs along x, so an offset in z lasts unchanged through the replay and the
    // correction measured at the end is still about one metre.
    world_state.position.z += 1.0f;
    ASSERT_TRUE(session::apply_snapshot(rig.s, own_full(1003, world_state)).has_value());

    const qm_move::World reference = qm_move::testing::flat_world();
    qm_move::State expected = world_state;
    // Two steps for the unanswered ticks 1004 and 1005, from the server's state and with the same
    // input and parameters as the rig.
    for (int i = 0; i < 2; ++i) expected = reference.step(expected, walking(127, 0, 0), rig_parameters(30)).state;
    EXPECT_TRUE(same(*rig.s.state, expected));
    EXPECT_TRUE(same(rig.s.predicted.at(1005), expected));
    EXPECT_NEAR(rig.s.last_correction, 1.0f, 1e-5);

    EXPECT_EQ(rig.s.different_result, 1u);
    ASSERT_EQ(rig.lines.size(), 1u);
    // rfind with position 0 matches only at the start of the line, so this checks the prefix and
    // leaves the printed positions open.
    EXPECT_EQ(rig.lines[0].rfind("app prediction mismatch tick=1003 cause=same_inputs_different_result predicted=", 0),
              0u);
    auto kicks = rig.of_kind<session::app::KickResync>();
    ASSERT_EQ(kicks.size(), 1u);
    // 1000 is the authoritative tick from before this snapshot, not the corrected tick 1003.
    EXPECT_EQ(kicks[0].tick, 1000u);
}

TEST(SessionSnapshot, ALateInputIsNamedAsTheCause) {
    Walked rig;
    qm_move::State world_state = rig.s.predicted.at(1002);
    world_state.position.x -= 0.5f;
    auto update = own_full(1002, world_state);
    // The position differs here as in an ordinary mismatch; the late count in the clock is what
    // turns the cause from a different result into a late input.
    update.clock.late = 1;
    ASSERT_TRUE(session::apply_snapshot(rig.s, update).has_value());
    EXPECT_EQ(rig.s.arrived_late, 1u);
    EXPECT_EQ(rig.s.late_inputs, 1u);
    EXPECT_NE(rig.lines.at(0).find("cause=input_arrived_late"), std::string::npos);
    EXPECT_FALSE(rig.s.late_input);  // cleared by the adoption
}

TEST(SessionSnapshot, HashOnlyStatesAdoptOnAMatchAndResyncOnAMismatch) {
    Walked rig;
    // Flipping one bit makes the hash differ for certain. With nothing to adopt, the session keeps
    // its authoritative tick 1000 and all five inputs and marks itself as resynchronising.
    const std::uint32_t wrong = schema::mounted_state_hash(rig.s.predicted.at(1003), 0) ^ 1;
    ASSERT_TRUE(session::apply_snapshot(rig.s, own_hash(1003, wrong)).has_value());
    EXPECT_TRUE(rig.s.resynced);
    EXPECT_EQ(rig.s.authoritative_tick, 1000u);
    EXPECT_EQ(rig.s.pending.size(), 5u);

    Walked matched;
    // Copied before the snapshot is applied, because adopting tick 1002 drops the predictions up
    // to that tick.
    const qm_move::State predicted = matched.s.predicted.at(1002);
    const std::uint32_t good = schema::mounted_state_hash(predicted, 0);
    ASSERT_TRUE(session::apply_snapshot(matched.s, own_hash(1002, good)).has_value());
    EXPECT_FALSE(matched.s.resynced);
    EXPECT_EQ(matched.s.authoritative_tick, 1002u);
    EXPECT_TRUE(same(*matched.s.authoritative, predicted));
    EXPECT_EQ(matched.s.pending.size(), 3u);
}

TEST(SessionSnapshot, StaleOwnStatesChangeNothingButTheirSlicesPass) {
    Walked rig;
    ASSERT_TRUE(session::apply_snapshot(rig.s, own_full(1003, rig.s.predicted.at(1003))).has_value());
    rig.messages();
    // Tick 1002 is older than the adopted 1003, and the state is far from the prediction, so
    // adopting or comparing it by mistake would show in the checks below.
    auto stale = own_full(1002, qm_move::testing::standing(0, 0, 0));
    session::RemoteSlice slice;
    slice.entity = 9;
    slice.tick = 1002;
    stale.slices.push_back(slice);
    ASSERT_TRUE(session::apply_snapshot(rig.s, stale).has_value());
    EXPECT_EQ(rig.s.authoritative_tick, 1003u);
    EXPECT_EQ(rig.s.compared, 1u);
    auto states = rig.of_kind<session::app::EntityStates>();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].states.at(0).entity, 9u);
}

TEST(SessionSnapshot, OnlyTheFirstFiveMismatchesArePrinted) {
    Rig rig;
    rig.enter(30);
    // The predictions are planted without stepping, and each server state lies one metre away in
    // x. That gives six mismatches: all are counted, but the sixth prints no line.
    for (std::uint32_t t = 1001; t <= 1006; ++t) rig.s.predicted[t] = qm_move::testing::standing(0, 0, 0);
    for (std::uint32_t t = 1001; t <= 1006; ++t) {
        ASSERT_TRUE(session::apply_snapshot(rig.s, own_full(t, qm_move::testing::standing(1, 0, 0))).has_value());
    }
    EXPECT_EQ(rig.s.different_result, 6u);
    EXPECT_EQ(rig.lines.size(), 5u);

    // While resynchronising a mismatch is compared but blamed on nothing.
    rig.s.predicted[1007] = qm_move::testing::standing(0, 0, 0);
    rig.s.resynced = true;
    ASSERT_TRUE(session::apply_snapshot(rig.s, own_full(1007, qm_move::testing::standing(1, 0, 0))).has_value());
    EXPECT_EQ(rig.s.compared, 7u);
    EXPECT_EQ(rig.s.different_result, 6u);
    EXPECT_EQ(rig.s.arrived_late, 0u);
}

TEST(SessionSnapshot, AnInvalidAuthoritativeStateEndsTheSession) {
    Walked rig;
    qm_move::State bad = rig.s.predicted.at(1003);
    bad.roll.direction = 5;  // a direction without a roll
    auto result = session::apply_snapshot(rig.s, own_full(1003, bad));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "invalid authoritative movement state");
}

TEST(SessionSnapshot, TheClockFollowsOnlyLaterTicks) {
    Rig rig;
    rig.enter(30);
    // Gives the platform clock a known base, time 1000 at tick 900, so that the rebasing below can
    // be worked out by hand.
    rig.s.platform_base_tick = 900;
    rig.s.platform_base_time = 1000;
    session::SnapshotUpdate same_tick;
    same_tick.clock.tick = 1000;
    // 2048 stands for a scale of 0.5, so 4096 is full speed. The tick equals the one the rig
    // entered at, so the new scale must be ignored.
    same_tick.clock.time_scale = 2048;
    ASSERT_TRUE(session::apply_snapshot(rig.s, same_tick).has_value());
    EXPECT_EQ(rig.s.time_scale, 1.0f);
    EXPECT_EQ(rig.s.platform_base_tick, 900u);

    session::SnapshotUpdate later = same_tick;
    later.clock.tick = 1010;
    ASSERT_TRUE(session::apply_snapshot(rig.s, later).has_value());
    EXPECT_EQ(rig.s.time_scale, 0.5f);
    EXPECT_EQ(rig.s.clock_tick, 1010u);
    // Rebased to the tick before the change at the old rate.
    EXPECT_EQ(rig.s.platform_base_tick, 1009u);
    // From tick 900 to 1009 are 109 ticks at the full rate of 65,536 per tick. Moving the base
    // keeps the time already passed from being recounted at the new rate.
    EXPECT_EQ(rig.s.platform_base_time, 1000u + 109u * 65'536u);
    EXPECT_EQ(rig.s.active_parameters->tick_seconds, 0.5f / 30);
    // Two ticks after the new base at half rate, 32,768 each, on top of the time held in the base.
    EXPECT_EQ(session::platform_time(rig.s, 1011), 1000u + 109u * 65'536u + 2u * 32'768u);

    session::SnapshotUpdate out_of_range = later;
    out_of_range.clock.tick = 1020;
    // 8192 would be a scale of 2, above the upper limit of one.
    out_of_range.clock.time_scale = 8192;
    auto result = session::apply_snapshot(rig.s, out_of_range);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "time scale must be finite and greater than zero through one");
}

TEST(SessionSnapshot, RemoteStatisticsCountPlacedStatesOnly) {
    Rig rig;
    session::SnapshotUpdate a;
    a.clock.tick = 10;
    session::RemoteSlice slice;
    slice.entity = 9;
    slice.tick = 10;
    a.slices.push_back(slice);
    session::RemoteSlice riding = slice;  // on a platform, before any world is loaded
    riding.entity = 11;
    riding.frame_kind = 1;
    riding.frame_id = 5;
    a.slices.push_back(riding);
    ASSERT_TRUE(session::apply_snapshot(rig.s, a).has_value());

    session::SnapshotUpdate b;
    b.clock.tick = 12;
    slice.tick = 12;
    // 64 units for each of the two ticks from 10 to 12, which must come out as a widest step of
    // 1.0.
    slice.state.x = 64 * 2;
    b.slices.push_back(slice);
    ASSERT_TRUE(session::apply_snapshot(rig.s, b).has_value());

    EXPECT_EQ(rig.s.remote_entities, 1u);
    // Entity 9 was placed at ticks 10 and 12. Entity 11 rides a platform that cannot be found
    // without a world, so it enters neither count.
    EXPECT_EQ(rig.s.remote_states, 2u);
    EXPECT_DOUBLE_EQ(rig.s.widest_step, 1.0);
    EXPECT_EQ(rig.s.frame_changes, 0u);
    auto states = rig.of_kind<session::app::EntityStates>();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].states.size(), 2u);  // the unplaced one is still forwarded
}

TEST(SessionSnapshot, AnUnpredictedRollOpensTheRollWindowOnce) {
    struct Case {
        std::uint32_t second;
        std::uint32_t start_after;
    };
    // The rig's roll lasts 10 ticks: the window holds through start + 50.
    for (const Case c : {Case{1050, 1000}, Case{1051, 1051}}) {
        SCOPED_TRACE(c.second);
        Rig rig;
        rig.enter(30);
        qm_move::State rolling = qm_move::testing::standing(100, 0, 100);
        rolling.roll.ticks_left = 4;
        rolling.roll.direction = 100;
        // Set one tick back, so that the state for tick 1000 is later than the last one adopted.
        rig.s.authoritative_tick = 999;
        // The prediction stands still without a roll, which makes the server's roll an unpredicted
        // one.
        rig.s.predicted[1000] = qm_move::testing::standing(100, 0, 100);
        ASSERT_TRUE(session::apply_snapshot(rig.s, own_full(1000, rolling)).has_value());
        ASSERT_TRUE(rig.s.roll_window.open);
        EXPECT_EQ(rig.s.roll_window.start, 1000u);
        EXPECT_EQ(rig.s.roll_window.roll.duration_ticks, 10);
        rig.s.predicted[c.second] = qm_move::testing::standing(100, 0, 100);
        ASSERT_TRUE(session::apply_snapshot(rig.s, own_full(c.second, rolling)).has_value());
        EXPECT_EQ(rig.s.roll_window.start, c.start_after);
    }
}

}  // namespace
}  // namespace qm_client::walk::testing
