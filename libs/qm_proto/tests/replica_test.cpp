/*
 * Checks how a View turns encoded snapshot slices into one entity state per slot. A slice is
 * placed by its sequence and then refused, dropped, held or applied; applying it updates the
 * slot's current state and its history. A slot has to be assigned through apply_slots before its
 * states count, and a slice that arrives earlier waits for retry_held. A report claims sequences
 * already applied, and a later delta names that report as its basis, so report has to run between
 * the key state and the delta. The fixture builds the datagrams and turns each result into a word
 * to compare.
 */
#include <gtest/gtest.h>

#include "qm_proto/testing/wire.hpp"
#include "qm_proto/wire/replica.hpp"

namespace qm_proto::wire::replica {
namespace {

using bits::Bytes;
using datagram::SnapshotHeader;
using schema::EntityState;
using testing::SliceEntity;

constexpr std::uint8_t kSlotBits = 4;  // 15 slots, 0 to 14

// Among the 32-bit numbers whose low 16 bits equal the wire value, the one closest to the
// reference wins. 0x1171 is 4465, so near 70,000 the choice lies between 4465 and 65,536 + 4465 =
// 70,001, and the second is only 1 away.
TEST(ExtendSequence, NearestCandidateWithItsTieRules) {
    struct Case {
        std::uint16_t wire;
        std::uint32_t reference;
        std::uint32_t result;
    };
    // In both ties the lower candidate wins: 0x18000 is 0x8000 away from 0x10000 and from 0x20000
    // alike. At the ends of the 32-bit range there is no neighbouring block, and the arithmetic
    // must not wrap into one: 0xfff0 near 5 stays 0xfff0 although it is far away.
    const Case cases[] = {
        {0x1171, 70'000, 70'001},
        {0xffff, 70'000, 65'535},
        {0x1170, 65'535, 70'000},
        {0x0005, 0, 5},
        {0xfff0, 5, 0xfff0},  // no block below 0
        {0x0000, 0x18000, 0x10000},  // tie with the block above: the nearer block's own value
        {0x9000, 0x11000, 0x9000},   // tie with the block below: the smaller
        {0x0005, 0xfffffff0, 0xffff0005},  // no block above the largest sequence
        {0xfffe, 0x00020001, 0x0001fffe},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(extend_sequence(c.wire, c.reference), c.result) << std::hex << c.wire << " near " << c.reference;
    }
}

// The other members keep their defaults, so two states made here differ in x alone.
EntityState at(std::int32_t x) {
    EntityState s;
    s.x = x;
    return s;
}

class ViewTest : public ::testing::Test {
protected:
    // The view and slice() have to share one slot width, because it decides how many bits a slot
    // index takes in the datagram.
    ViewTest() : view(testing::sample_hello(kSlotBits)) {}

    // Without a base the entity is sent as a full state. With one it is coded against that base,
    // so it reads back correctly only if the view picks the same base itself.
    static SliceEntity key(std::uint16_t slot, const EntityState& state) { return {slot, state, std::nullopt}; }
    static SliceEntity delta(std::uint16_t slot, const EntityState& state, const EntityState& base) {
        return {slot, state, base};
    }

    static Bytes slice(std::uint16_t sequence, std::uint32_t tick, std::vector<SliceEntity> entities,
                       std::optional<std::uint16_t> basis = {}) {
        return testing::snapshot(testing::slice_header(sequence, tick, basis), schema::Own{}, entities, kSlotBits);
    }

    // A failed ASSERT here leaves only this helper, so the calling test would run on with the slot
    // unassigned. The same goes for release.
    void assign(std::uint16_t slot, std::uint64_t entity, std::uint32_t tick) {
        const schema::SlotAssignment a{slot, entity, 0, 0};
        ASSERT_TRUE(view.apply_slots(tick, {}, std::span(&a, 1)).has_value());
    }

    void release(std::uint16_t slot, std::uint32_t tick) {
        ASSERT_TRUE(view.apply_slots(tick, std::span(&slot, 1), {}).has_value());
    }

    // The outcome's kind, or the error text.
    std::string outcome(const Bytes& datagram, bool retry = false) {
        const auto r = view.receive(datagram, retry);
        if (!r) return std::string(r.error().text());
        // The last return stands for whichever alternative is left over, so a new kind of result
        // needs its own line above it.
        return std::visit(
            [](const auto& v) -> std::string {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, Slice>) return "applied";
                if constexpr (std::is_same_v<T, Held>) return "held";
                if constexpr (std::is_same_v<T, Stale>) return "stale";
                return "duplicate";
            },
            *r);
    }

    // For tests that need the slice itself. On a refusal or another outcome it records a failure
    // and returns an empty Slice, because ASSERT cannot be used in a function that returns a
    // value.
    Slice applied(const Bytes& datagram) {
        auto r = view.receive(datagram);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        if (!r || !std::holds_alternative<Slice>(*r)) {
            ADD_FAILURE() << "not applied";
            return Slice{};
        }
        return std::get<Slice>(std::move(*r));
    }

    View view;
};

// Four bits give 16 indexes, and the all-ones index 15 names no slot, which leaves 15. Widths of 0
// and 17 bits are refused by the constructor.
TEST_F(ViewTest, NewViewHasEveryslotButTheAllOnesIndex) {
    EXPECT_EQ(view.slot_count(), 15u);
    EXPECT_FALSE(view.has_last());
    EXPECT_EQ(view.hello(), testing::sample_hello(kSlotBits));
    EXPECT_THROW(View(testing::sample_hello(0)), std::invalid_argument);
    EXPECT_THROW(View(testing::sample_hello(17)), std::invalid_argument);
}

// The update carries the entity from the assignment but the tick of the slice, 12 and not the
// assignment's 10.
TEST_F(ViewTest, AppliesAKeyStateAndHandsOnTheUpdate) {
    assign(3, 900, 10);
    const Slice s = applied(slice(7, 12, {key(3, at(5))}));
    EXPECT_EQ(s.sequence, 7u);
    EXPECT_EQ(s.header.tick, 12u);
    EXPECT_EQ(s.updates, (std::vector<Update>{{at(5), 900, 12, 3}}));
    EXPECT_TRUE(view.has_last());
    EXPECT_EQ(view.last_sequence(), 7u);
    EXPECT_EQ(view.slot(3).current, at(5));
    EXPECT_EQ(view.slot(3).current_tick, 12u);
    EXPECT_EQ(view.slot(3).history.size(), 1u);
    EXPECT_EQ(view.newest_tick(), 12u);
}

// A slice at distance n behind the last sequence is tracked in mask bit n - 1, so 64 is the
// largest distance that can still be told from a duplicate. An older slice inside the window does
// not move the last sequence back.
TEST_F(ViewTest, FirstSliceIsNeverStaleThenDuplicatesAndStaleByTheWindow) {
    EXPECT_EQ(outcome(slice(70, 1, {})), "applied");
    EXPECT_EQ(outcome(slice(70, 1, {})), "duplicate");
    EXPECT_EQ(outcome(slice(69, 1, {})), "applied");
    EXPECT_EQ(outcome(slice(69, 1, {})), "duplicate");
    EXPECT_EQ(outcome(slice(5, 1, {})), "stale");    // 65 behind
    EXPECT_EQ(outcome(slice(6, 1, {})), "applied");  // 64 behind: bit 63
    // Bit 0 stands for 69 and bit 63 for 6; the last sequence, 70, has no bit of its own.
    EXPECT_EQ(view.received_mask(), (std::uint64_t{1} << 63) | 1);
    EXPECT_EQ(outcome(slice(6, 1, {})), "duplicate");
    EXPECT_EQ(view.last_sequence(), 70u);
}

// The wire value 0x1170 is 4464, and after 65,535 the nearest match is 65,536 + 4464 = 70,000.
TEST_F(ViewTest, SequenceWrapsIntoTheNextBlock) {
    EXPECT_EQ(outcome(slice(0xffff, 1, {})), "applied");
    EXPECT_EQ(outcome(slice(0x1170, 1, {})), "applied");
    EXPECT_EQ(view.last_sequence(), 70'000u);
    EXPECT_EQ(outcome(slice(0x1171, 1, {})), "applied");
    EXPECT_EQ(view.last_sequence(), 70'001u);
    // This extends to 65,535 again, now 4466 behind 70,001 and so outside the window.
    EXPECT_EQ(outcome(slice(0xffff, 1, {})), "stale");
}

TEST_F(ViewTest, MaskShiftsByTheDistanceAndEmptiesBeyond64) {
    ASSERT_EQ(outcome(slice(100, 1, {})), "applied");
    ASSERT_EQ(outcome(slice(99, 1, {})), "applied");
    EXPECT_EQ(view.received_mask(), 1u);
    // Moving on by 3 shifts the old bit for 99 from 0 to 3 and sets bit 2 for the former last
    // sequence, 100.
    ASSERT_EQ(outcome(slice(103, 1, {})), "applied");
    EXPECT_EQ(view.received_mask(), 0b1100u);  // 100 and 99 received, 101 and 102 not
    // A step of 64 pushes out every old bit and leaves only bit 63, for 103. One step further,
    // from 167 to 232, even the former last sequence falls outside.
    ASSERT_EQ(outcome(slice(167, 1, {})), "applied");  // exactly 64 ahead
    EXPECT_EQ(view.received_mask(), std::uint64_t{1} << 63);
    ASSERT_EQ(outcome(slice(232, 1, {})), "applied");  // 65 ahead
    EXPECT_EQ(view.received_mask(), 0u);
    EXPECT_EQ(view.last_sequence(), 232u);
}

// Index 15 fits in the four bits but names no slot. The refused slice must not become the last
// sequence.
TEST_F(ViewTest, SlotBeyondTheTableIsOutOfRange) {
    EXPECT_EQ(outcome(slice(1, 1, {key(15, at(0))})), "slot out of range");
    EXPECT_FALSE(view.has_last());
}

// A held datagram already raises the newest tick but claims no sequence, so it can still be
// applied later without counting as a duplicate.
TEST_F(ViewTest, UnassignedSlotHoldsTheDatagramUntilItsAssignment) {
    const Bytes early = slice(1, 99, {key(3, at(1))});
    const Bytes on_time = slice(2, 100, {key(3, at(2))});
    EXPECT_EQ(outcome(early), "held");
    EXPECT_EQ(outcome(on_time), "held");
    EXPECT_EQ(view.held_count(), 2u);
    EXPECT_EQ(view.newest_tick(), 100u);
    EXPECT_FALSE(view.has_last());

    assign(3, 42, 100);
    // The slot belongs to entity 42 from tick 100 on. The slice of tick 99 therefore turns stale
    // on the retry and is counted as dropped, while the one of tick 100 is applied.
    const std::vector<Slice> retried = view.retry_held(10);
    ASSERT_EQ(retried.size(), 1u);
    EXPECT_EQ(retried[0].updates, (std::vector<Update>{{at(2), 42, 100, 3}}));
    EXPECT_EQ(view.counters.applied, 1u);
    EXPECT_EQ(view.counters.held_dropped, 1u);  // the tick 99 slice was stale
    EXPECT_EQ(view.held_count(), 0u);
}

TEST_F(ViewTest, RetryWithTheFlagSetStoresNothing) {
    EXPECT_EQ(outcome(slice(1, 5, {key(3, at(1))}), true), "held");
    EXPECT_EQ(view.held_count(), 0u);
}

// The store holds 64 datagrams, and one more pushes out the first to arrive.
TEST_F(ViewTest, The65thHeldDatagramDropsTheOldest) {
    for (std::uint16_t i = 0; i < 64; ++i) ASSERT_EQ(outcome(slice(i, 1000 + i, {key(2, at(i))})), "held");
    EXPECT_EQ(view.counters.held_dropped, 0u);
    ASSERT_EQ(outcome(slice(64, 2000, {key(2, at(64))})), "held");
    EXPECT_EQ(view.held_count(), 64u);
    EXPECT_EQ(view.counters.held_dropped, 1u);

    assign(2, 7, 1000);
    // The window of 1000 is wide enough for the whole store: the newest tick is 2000 and the
    // oldest one kept is 1001.
    const std::vector<Slice> retried = view.retry_held(1000);
    ASSERT_EQ(retried.size(), 64u);
    EXPECT_EQ(retried.front().updates.at(0).state, at(1));  // slice 0 was dropped
}

// The window is measured from the newest tick seen, 110. With 10 the oldest just stays, as 100 +
// 10 is not below 110; with 9 it goes. The other two wait on, since their slots are still
// unassigned.
TEST_F(ViewTest, HeldDatagramsOutsideTheWindowAreDropped) {
    ASSERT_EQ(outcome(slice(1, 100, {key(2, at(1))})), "held");
    ASSERT_EQ(outcome(slice(2, 105, {key(2, at(2))})), "held");
    ASSERT_EQ(outcome(slice(3, 110, {key(9, at(3))})), "held");
    EXPECT_TRUE(view.retry_held(10).empty());
    EXPECT_EQ(view.held_count(), 3u);
    EXPECT_TRUE(view.retry_held(9).empty());
    EXPECT_EQ(view.held_count(), 2u);  // 100 + 9 < 110
    EXPECT_EQ(view.counters.held_dropped, 1u);
}

// Ticks up to and including the release are stale, and later ones are held, as they may belong to
// the slot's next assignment. A stale slice does not use up its sequence, which is why 1 and 2 can
// be sent again.
TEST_F(ViewTest, ReleasedAndLateAssignedSlotsMakeSlicesStale) {
    assign(4, 1, 50);
    EXPECT_EQ(outcome(slice(1, 49, {key(4, at(0))})), "stale");
    EXPECT_EQ(outcome(slice(1, 50, {key(4, at(0))})), "applied");
    release(4, 60);
    EXPECT_EQ(outcome(slice(2, 60, {key(4, at(0))})), "stale");
    EXPECT_EQ(outcome(slice(2, 61, {key(4, at(0))})), "held");
    EXPECT_FALSE(view.slot(4).current.has_value());
    EXPECT_TRUE(view.slot(4).history.empty());
}

// Each list puts a valid slot before the bad one, so a loop that changed slots while checking them
// would leave slot 1 released or slot 2 assigned.
TEST_F(ViewTest, ApplySlotsChecksEverySlotBeforeChangingAny) {
    assign(1, 5, 10);
    const std::uint16_t released[] = {1, 15};
    EXPECT_EQ(view.apply_slots(20, released, {}).error().text(), "slot out of range");
    EXPECT_TRUE(view.slot(1).assigned);
    const schema::SlotAssignment assigned[] = {{2, 9, 0, 0}, {15, 9, 0, 0}};
    EXPECT_EQ(view.apply_slots(20, {}, assigned).error().text(), "slot out of range");
    EXPECT_FALSE(view.slot(2).assigned);
}

// Releases are carried out before assignments. In the other order the slot would end up empty.
TEST_F(ViewTest, ReleaseAndReassignInOneEventEndsAssigned) {
    assign(1, 5, 10);
    const std::uint16_t released[] = {1};
    const schema::SlotAssignment assigned[] = {{1, 6, 0, 0}};
    ASSERT_TRUE(view.apply_slots(20, released, assigned).has_value());
    EXPECT_TRUE(view.slot(1).assigned);
    EXPECT_EQ(view.slot(1).entity, 6u);
    EXPECT_EQ(view.slot(1).assigned_tick, 20u);
    EXPECT_FALSE(view.slot(1).released);
}

// The late state is kept because a delta may still use it as a baseline, but it must not replace
// the newer current state or be handed on.
TEST_F(ViewTest, OlderStateEntersTheHistoryWithoutAnUpdate) {
    assign(1, 5, 0);
    EXPECT_EQ(applied(slice(2, 20, {key(1, at(20))})).updates.size(), 1u);
    const Slice older = applied(slice(1, 10, {key(1, at(10))}));
    EXPECT_TRUE(older.updates.empty());
    EXPECT_EQ(view.slot(1).current, at(20));
    ASSERT_EQ(view.slot(1).history.size(), 2u);
    EXPECT_EQ(view.slot(1).history.sequence(0), 1u);
    EXPECT_EQ(view.slot(1).history.sequence(1), 2u);
}

// The number goes up even without a claim, but only reports with a claim take a place in the ring.
TEST_F(ViewTest, ReportWithoutASliceHasNoClaim) {
    const Report first = view.report();
    EXPECT_EQ(first.number, 0);
    EXPECT_FALSE(first.claim.has_value());
    EXPECT_EQ(view.claim_count(), 0u);
    EXPECT_EQ(view.report().number, 1);
}

TEST_F(ViewTest, DeltaIsCodedAgainstTheClaimedBaseline) {
    assign(1, 5, 0);
    ASSERT_EQ(outcome(slice(10, 1, {key(1, at(100))})), "applied");
    ASSERT_EQ(outcome(slice(11, 2, {key(1, at(110))})), "applied");
    const Report r = view.report();
    ASSERT_TRUE(r.claim.has_value());
    EXPECT_EQ(r.claim->last_sequence, 11u);
    EXPECT_EQ(r.claim->received_mask, 1u);
    // This state is the newest in the slot, yet no report covers it, so the delta below must still
    // resolve to 110 and not to 120.
    ASSERT_EQ(outcome(slice(12, 3, {key(1, at(120))})), "applied");  // never claimed

    // Against report 0: the newest acknowledged state is sequence 11's.
    EntityState next = at(113);
    next.heading = 9;
    const Slice s = applied(slice(13, 4, {delta(1, next, at(110))}, 0));
    EXPECT_EQ(s.updates.at(0).state, next);
}

// None of the refused datagrams uses up sequence 11, so the last one is applied and not a
// duplicate.
TEST_F(ViewTest, DeltaRefusals) {
    assign(1, 5, 0);
    ASSERT_EQ(outcome(slice(10, 1, {key(1, at(100))})), "applied");
    EXPECT_EQ(outcome(slice(11, 2, {delta(1, at(101), at(100))})), "baseline without a basis");
    EXPECT_EQ(outcome(slice(11, 2, {delta(1, at(101), at(100))}, 0)), "basis report unknown");
    view.report();  // report 0 claims sequence 10
    // Slot 2 has no state of a claimed sequence.
    assign(2, 6, 0);
    EXPECT_EQ(outcome(slice(11, 2, {delta(2, at(101), at(100))}, 0)), "baseline missing");
    EXPECT_EQ(outcome(slice(11, 2, {delta(1, at(101), at(100))}, 0)), "applied");
}

// The slice comes first because a report without a claim would not enter the ring.
TEST_F(ViewTest, ClaimRingKeeps256Reports) {
    ASSERT_EQ(outcome(slice(1, 1, {})), "applied");
    for (int i = 0; i < 257; ++i) view.report();
    EXPECT_EQ(view.claim_count(), 256u);
    assign(1, 5, 0);
    ASSERT_EQ(outcome(slice(2, 1, {key(1, at(0))})), "applied");
    // Report 0 was evicted by the 257th; report 1 is still there.
    EXPECT_EQ(outcome(slice(3, 1, {delta(1, at(1), at(0))}, 0)), "basis report unknown");
}

TEST_F(ViewTest, RejectedDatagramChangesNothing) {
    assign(1, 5, 0);
    ASSERT_EQ(outcome(slice(10, 1, {key(1, at(100))})), "applied");
    Bytes bad = slice(11, 2, {key(1, at(200))});
    // The extra byte follows a complete slice, so the fault shows only after everything else was
    // read. State, sequence and newest tick may therefore be stored only once the whole datagram
    // has passed.
    bad.push_back(0);
    EXPECT_EQ(outcome(bad), "trailing bytes");
    EXPECT_EQ(view.last_sequence(), 10u);
    EXPECT_EQ(view.slot(1).current, at(100));
    EXPECT_EQ(view.slot(1).history.size(), 1u);
    EXPECT_EQ(view.newest_tick(), 1u);
}

// What is numbered per link starts over: sequences, mask, claims, the report counter, held
// datagrams and the histories keyed by sequence. Slots, current states, the newest tick and the
// totals carry over.
TEST_F(ViewTest, RestartLinkForgetsTheWindowButKeepsSlotsAndStates) {
    assign(1, 5, 0);
    ASSERT_EQ(outcome(slice(10, 7, {key(1, at(100))})), "applied");
    view.report();
    ASSERT_EQ(outcome(slice(11, 8, {key(9, at(1))})), "held");
    view.events_received = 12;
    view.counters.applied = 3;
    view.kept_intents.push_back(schema::Intent{.action = 33, .number = 1});
    schema::play::PlayRequest unanswered;
    unanswered.press = 4;
    unanswered.after = 7;
    unanswered.action.value = schema::play::action::Say{"hello"};
    view.pending_play_requests.push_back(unanswered);

    view.restart_link();
    EXPECT_FALSE(view.has_last());
    EXPECT_EQ(view.received_mask(), 0u);
    EXPECT_EQ(view.claim_count(), 0u);
    EXPECT_EQ(view.report_counter(), 0u);
    EXPECT_EQ(view.held_count(), 0u);
    EXPECT_TRUE(view.slot(1).history.empty());
    EXPECT_TRUE(view.slot(1).assigned);
    EXPECT_EQ(view.slot(1).current, at(100));
    // Tick 8 came from the held slice, which is itself gone.
    EXPECT_EQ(view.newest_tick(), 8u);
    EXPECT_EQ(view.events_received, 12u);
    EXPECT_EQ(view.counters.applied, 3u);
    // What the world may have missed is re-sent on the new link.
    EXPECT_EQ(view.kept_intents.size(), 1u);
    EXPECT_EQ(view.pending_play_requests, std::vector<schema::play::PlayRequest>{unanswered});
    // A sequence that would have been a duplicate is the new first slice.
    EXPECT_EQ(outcome(slice(10, 9, {key(1, at(101))})), "applied");
}

// A repeated sequence is kept as a second entry after the first, so 9 fills indexes 3 and 4.
TEST(History, KeepsAscendingOrderAnd256Entries) {
    History h;
    for (std::uint32_t s : {5u, 3u, 9u, 4u, 9u}) h.insert(s, at(static_cast<std::int32_t>(s)));
    ASSERT_EQ(h.size(), 5u);
    EXPECT_EQ(h.sequence(0), 3u);
    EXPECT_EQ(h.sequence(1), 4u);
    EXPECT_EQ(h.sequence(2), 5u);
    EXPECT_EQ(h.sequence(4), 9u);

    History full;
    // Of these 300 entries the last 256 stay, 1044 to 1299.
    for (std::uint32_t s = 1000; s < 1300; ++s) full.insert(s, {});
    EXPECT_EQ(full.size(), 256u);
    EXPECT_EQ(full.sequence(0), 1044u);
    full.insert(10, {});  // older than everything: goes at once
    EXPECT_EQ(full.sequence(0), 1044u);
    // The 257th entry pushes out 1044, so the first 1100 moves to index 55 and this one sits at
    // 56.
    full.insert(1100, at(7));
    EXPECT_EQ(full.size(), 256u);
    EXPECT_EQ(full.sequence(0), 1045u);
    EXPECT_EQ(full.state(56).x, 7);  // after the first 1100
    full.drop_older_than(1290);
    EXPECT_EQ(full.size(), 10u);
}

TEST_F(ViewTest, HistoryForgetsSequencesMoreThan1024Behind) {
    assign(1, 5, 0);
    ASSERT_EQ(outcome(slice(100, 1, {key(1, at(1))})), "applied");
    // Empty slices move the sequence on in steps of 64, from 101 to 1061, without adding to slot
    // 1's history.
    for (std::uint16_t s = 101; s <= 1124; s += 64) ASSERT_EQ(outcome(slice(s, 2, {})), "applied");
    ASSERT_EQ(outcome(slice(1125, 3, {key(1, at(2))})), "applied");
    EXPECT_EQ(view.slot(1).history.size(), 1u);  // sequence 100 is 1025 behind
}

}  // namespace
}  // namespace qm_proto::wire::replica
