/*
 * Feeds a MacroDispatcher simulated presses and checks which action, if any, comes out. A press is
 * two calls in order: pressed with the time, then resolve with the player's situation. When the
 * action came from a sequence, complete has to follow, because until then another press yields
 * nothing. An accepted completion moves the sequence on one step and a refused one leaves it where
 * it was, while a pause of 6,000 ms between presses sends it back to its first step. Destination
 * numbers act as labels that show which step or rule answered.
 */
#include <gtest/gtest.h>

#include "qm_core/macros.hpp"

namespace qm_core::macros {
namespace {

constexpr std::uint32_t kId = 7;

// Counterpart of flight: a step built with fired(n) should come out of resolve as flight(n). The
// kind stays empty unless a test is about it.
Step fired(std::uint16_t destination, std::optional<std::uint8_t> kind = std::nullopt) {
    return Step{TakeFlight{destination}, kind};
}

// Typed as Action so that it compares directly with the optional that resolve returns. An empty
// optional is unequal to it, so a press that fires nothing fails the check instead of throwing.
Action flight(std::uint16_t destination) { return TakeFlight{destination}; }

// A dispatcher holding one macro under kId, pressed at the times the test
// gives: the test is the clock.
struct Dispatch {
    MacroDispatcher dispatcher;

    explicit Dispatch(std::vector<Rule> rules) { dispatcher.set_macros({{kId, Macro{"m", "", std::move(rules)}}}); }

    // Leaves a sequence step pending: the caller has to call complete before a later press can
    // yield anything.
    std::optional<Action> press(std::uint64_t now_ms, std::uint8_t modifiers = 0, bool mounted = false,
                                std::uint8_t mode = 0, bool indoors = false) {
        dispatcher.pressed(kId, now_ms);
        return dispatcher.resolve(kId, modifiers, mounted, mode, indoors);
    }
    // Completes only when an action came out; accepted = false plays the part of an action that
    // was refused after it was handed out.
    std::optional<Action> press_and_complete(std::uint64_t now_ms, bool accepted = true) {
        auto action = press(now_ms);
        if (action) dispatcher.complete(kId, accepted);
        return action;
    }
};

// Three steps keep the outcomes apart. After two accepted presses, 3 means the sequence went on, 2
// that it stayed and 1 that it restarted; with two steps, going on would wrap to 1 and look like a
// restart.
Rule three_step_sequence() { return Rule{{}, Sequence{fired(1), fired(2), fired(3)}}; }

TEST(MacroDispatcher, SequenceAdvancesOnAcceptedPressesAndWraps) {
    Dispatch d({three_step_sequence()});
    EXPECT_EQ(d.press_and_complete(0), flight(1));
    EXPECT_EQ(d.press_and_complete(100), flight(2));
    EXPECT_EQ(d.press_and_complete(200), flight(3));
    EXPECT_EQ(d.press_and_complete(300), flight(1));
}

TEST(MacroDispatcher, RefusedActionFiresTheSameStepAgain) {
    Dispatch d({three_step_sequence()});
    EXPECT_EQ(d.press_and_complete(0), flight(1));
    // The refusal arrives only after step 2 was returned, so this press still reports it and the
    // next one repeats it.
    EXPECT_EQ(d.press_and_complete(100, false), flight(2));
    EXPECT_EQ(d.press_and_complete(200), flight(2));
    EXPECT_EQ(d.press_and_complete(300), flight(3));
}

TEST(MacroDispatcher, SecondPressWithoutCompleteFiresNothing) {
    Dispatch d({three_step_sequence()});
    EXPECT_EQ(d.press(0), flight(1));
    // The blocked press must not disturb the pending step: the completion below still counts for
    // the press at 0 and leads to step 2.
    EXPECT_EQ(d.press(10), std::nullopt);
    d.dispatcher.complete(kId, true);
    EXPECT_EQ(d.press(20), flight(2));
}

TEST(MacroDispatcher, PauseOfSixSecondsStartsSequencesAgain) {
    struct Case {
        std::uint64_t gap_ms;
        Action expected;
    };
    // The limit is inclusive: 5,999 ms still continues with step 3, while exactly 6,000 ms
    // restarts.
    const Case cases[] = {{5'999, flight(3)}, {6'000, flight(1)}, {60'000, flight(1)}};
    for (const Case& c : cases) {
        Dispatch d({three_step_sequence()});
        d.press_and_complete(1'000);
        d.press_and_complete(2'000);
        // The gap runs from the latest press, not the first: with 6,000 the press comes at 8,000.
        EXPECT_EQ(d.press_and_complete(2'000 + c.gap_ms), c.expected) << c.gap_ms;
    }
}

TEST(MacroDispatcher, ClockGoingBackwardsIsNoPause) {
    Dispatch d({three_step_sequence()});
    d.press_and_complete(100'000);
    // In unsigned arithmetic 1,000 - 100,000 wraps to a huge value that would pass for a pause, so
    // an earlier time has to be handled apart.
    EXPECT_EQ(d.press_and_complete(1'000), flight(2));
    // The last press is now at 1,000.
    EXPECT_EQ(d.press_and_complete(7'000), flight(1));
}

TEST(MacroDispatcher, PauseRestartsOnlyThatMacro) {
    MacroDispatcher dispatcher;
    dispatcher.set_macros({{1, Macro{"a", "", {three_step_sequence()}}}, {2, Macro{"b", "", {three_step_sequence()}}}});
    for (std::uint32_t id : {1u, 2u}) {
        dispatcher.pressed(id, 0);
        ASSERT_TRUE(dispatcher.resolve(id, 0, false, 0, false));
        dispatcher.complete(id, true);
    }
    dispatcher.pressed(1, 10'000);
    EXPECT_EQ(dispatcher.resolve(1, 0, false, 0, false), flight(1));
    // Macro 2 has waited only 1,000 ms since its own last press. If the pause of macro 1 had
    // restarted both, this would yield flight(1).
    dispatcher.pressed(2, 1'000);
    EXPECT_EQ(dispatcher.resolve(2, 0, false, 0, false), flight(2));
}

TEST(MacroDispatcher, ConditionsPickTheFirstRuleThatHolds) {
    struct Situation {
        std::uint8_t modifiers;
        bool mounted;
        std::uint8_t mode;
        bool indoors;
    };
    struct Case {
        Condition condition;
        Situation holds, fails;
    };
    // The failing situations are near misses. For a held modifier the other two bits are set, so
    // testing the wrong bit shows up; mounted and indoors are swapped for each other, and the
    // movement modes fail on another mode's number.
    const Case cases[] = {
        {Condition::kModifier0Held, {0b001, false, 0, false}, {0b110, false, 0, false}},
        {Condition::kModifier1Held, {0b010, false, 0, false}, {0b101, false, 0, false}},
        {Condition::kModifier2Held, {0b100, false, 0, false}, {0b011, false, 0, false}},
        {Condition::kModifier0NotHeld, {0b110, false, 0, false}, {0b001, false, 0, false}},
        {Condition::kModifier1NotHeld, {0b101, false, 0, false}, {0b010, false, 0, false}},
        {Condition::kModifier2NotHeld, {0b011, false, 0, false}, {0b100, false, 0, false}},
        {Condition::kMounted, {0, true, 0, false}, {0, false, 0, true}},
        {Condition::kSwimming, {0, false, 2, false}, {0, false, 3, false}},
        {Condition::kFlying, {0, false, 4, false}, {0, false, 2, false}},
        {Condition::kClimbing, {0, false, 3, false}, {0, false, 4, false}},
        {Condition::kIndoors, {0, false, 0, true}, {0, true, 0, false}},
    };
    for (const Case& c : cases) {
        MacroDispatcher dispatcher;
        // The second rule has no conditions and therefore holds in any situation, so a failed
        // condition shows as flight(2) rather than as no action.
        dispatcher.set_macros({{kId, Macro{"m", "", {Rule{{c.condition}, fired(1)}, Rule{{}, fired(2)}}}}});
        const auto resolve = [&](const Situation& s) {
            dispatcher.pressed(kId, 0);
            return dispatcher.resolve(kId, s.modifiers, s.mounted, s.mode, s.indoors);
        };
        EXPECT_EQ(resolve(c.holds), flight(1)) << static_cast<int>(c.condition);
        EXPECT_EQ(resolve(c.fails), flight(2)) << static_cast<int>(c.condition);
    }
}

TEST(MacroDispatcher, ConditionsSixToNineNeverHold) {
    for (Condition never : {Condition::kNever6, Condition::kNever7, Condition::kNever8, Condition::kNever9}) {
        // The second rule needs both its conditions. With modifiers 0b110 bit 0 is clear, so being
        // mounted is not enough and nothing fires.
        Dispatch d({Rule{{never}, fired(1)}, Rule{{Condition::kMounted, Condition::kModifier0Held}, fired(2)}});
        EXPECT_EQ(d.press(0, 0b111, true, 2, true), flight(2)) << static_cast<int>(never);
        EXPECT_EQ(d.press(0, 0b110, true, 2, true), std::nullopt) << static_cast<int>(never);
    }
}

TEST(MacroDispatcher, StepsOfKindOneOrTwoNeverFire) {
    for (std::uint8_t kind : {1, 2}) {
        // The first rule holds and ends the search although its step cannot fire; the second rule
        // is not used as a fallback.
        Dispatch single({Rule{{}, fired(1, kind)}, Rule{{}, fired(2)}});
        EXPECT_EQ(single.press(0), std::nullopt) << int{kind};
        Dispatch sequence({Rule{{}, Sequence{fired(1, kind), fired(2)}}});
        EXPECT_EQ(sequence.press(0), std::nullopt);
        // Nothing is pending, and the sequence stays on the step that does not fire.
        sequence.dispatcher.complete(kId, true);
        EXPECT_EQ(sequence.press(10), std::nullopt);
    }
    Dispatch kind_zero({Rule{{}, Sequence{fired(1, 0), fired(2)}}});
    EXPECT_EQ(kind_zero.press_and_complete(0), flight(1));
    EXPECT_EQ(kind_zero.press_and_complete(10), flight(2));
}

TEST(MacroDispatcher, SingleStepLeavesNothingPending) {
    Dispatch d({Rule{{}, fired(9)}});
    EXPECT_EQ(d.press(0), flight(9));
    EXPECT_EQ(d.press(10), flight(9));
}

TEST(MacroDispatcher, UnknownOrEmptyMacroFiresNothing) {
    MacroDispatcher dispatcher;
    // Id 0 is not registered, 1 has no rules, and 2 has a rule that holds but whose sequence has
    // no step to index.
    dispatcher.set_macros({{1, Macro{}}, {2, Macro{"", "", {Rule{{}, Sequence{}}}}}});
    for (std::uint32_t id : {0u, 1u, 2u}) {
        dispatcher.pressed(id, 0);
        EXPECT_EQ(dispatcher.resolve(id, 0, false, 0, false), std::nullopt) << id;
        EXPECT_EQ(dispatcher.next_step(id, 0), std::nullopt) << id;
    }
    dispatcher.complete(1, true);  // nothing pending: no effect, no failure
}

TEST(MacroDispatcher, SequencesOfDifferentRulesKeepTheirOwnPositions) {
    Dispatch d({Rule{{Condition::kMounted}, Sequence{fired(1), fired(2)}}, Rule{{}, Sequence{fired(3), fired(4)}}});
    const auto press = [&](std::uint64_t now, bool mounted) {
        d.dispatcher.pressed(kId, now);
        auto action = d.dispatcher.resolve(kId, 0, mounted, 0, false);
        d.dispatcher.complete(kId, true);
        return action;
    };
    // With one position shared by both rules, the second press would already yield flight(4).
    EXPECT_EQ(press(0, true), flight(1));
    EXPECT_EQ(press(10, false), flight(3));
    EXPECT_EQ(press(20, true), flight(2));
    EXPECT_EQ(press(30, false), flight(4));
}

TEST(MacroDispatcher, NextStepReportsTheFirstSequence) {
    Dispatch d({Rule{{Condition::kNever7}, fired(1)}, Rule{{Condition::kNever7}, Sequence{fired(2), fired(3), fired(4)}},
                Rule{{}, Sequence{fired(5)}}});
    // Conditions are not consulted: the sequence is reported although its rule never holds, and
    // the single step before it is passed over. The fields are the zero-based position, the length
    // and the step.
    EXPECT_EQ(d.dispatcher.next_step(kId, 0), (NextStep{0, 3, fired(2)}));
    Dispatch running({three_step_sequence()});
    running.press_and_complete(1'000);
    running.press_and_complete(2'000);
    EXPECT_EQ(running.dispatcher.next_step(kId, 2'500), (NextStep{2, 3, fired(3)}));
    EXPECT_EQ(running.dispatcher.next_step(kId, 7'999), (NextStep{2, 3, fired(3)}));
    // 8,000 - 2,000 reaches the pause limit, so the restart is reported before any press makes it
    // happen. The query at 7,999 did not count as a press, or this would still be position 2.
    EXPECT_EQ(running.dispatcher.next_step(kId, 8'000), (NextStep{0, 3, fired(1)}));
    EXPECT_EQ(Dispatch({Rule{{}, fired(1)}}).dispatcher.next_step(kId, 0), std::nullopt);
}

TEST(MacroDispatcher, ResetSequencesKeepsTheMacros) {
    Dispatch d({three_step_sequence()});
    d.press_and_complete(0);
    EXPECT_EQ(d.press(10), flight(2));  // left pending
    d.dispatcher.reset_sequences();
    EXPECT_EQ(d.dispatcher.macros().size(), 1u);
    EXPECT_EQ(d.dispatcher.next_step(kId, 20), (NextStep{0, 3, fired(1)}));
    // Had the pending step survived the reset, this press would yield nothing.
    EXPECT_EQ(d.press_and_complete(20), flight(1));
    // The completion of the press made before the reset finds nothing pending.
    d.dispatcher.complete(kId, true);
    // A completion counted twice would have moved on to flight(3).
    EXPECT_EQ(d.press_and_complete(30), flight(2));
}

TEST(MacroDispatcher, ReplacedMacrosKeepPositionsWithinTheirLength) {
    Dispatch d({three_step_sequence()});
    d.press_and_complete(0);
    d.press_and_complete(10);  // position 2
    // Position 2 was valid for three steps but lies past the end of these two, so it has to be
    // brought into range before a step is read.
    d.dispatcher.set_macros({{kId, Macro{"m", "", {Rule{{}, Sequence{fired(8), fired(9)}}}}}});
    EXPECT_EQ(d.press_and_complete(20), flight(8));  // 2 mod 2
}

}  // namespace
}  // namespace qm_core::macros
