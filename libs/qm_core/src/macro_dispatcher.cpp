/*
 * Picks the action a macro press stands for and remembers how far each of its sequences has come.
 * A press is noted with pressed, which may rewind the macro, then resolve chooses a step, and
 * complete reports whether it was accepted. A step taken from a sequence stays pending until
 * complete, and meanwhile resolve gives nothing for that macro. Positions are kept per macro and
 * rule index.
 */
#include "qm_core/macros.hpp"

namespace qm_core::macros {
namespace {

struct Situation {
    std::uint8_t modifier_bits;
    bool mounted;
    std::uint8_t movement_mode;
    bool indoors;
};

bool holds(Condition condition, const Situation& now) {
    const auto c = static_cast<unsigned>(condition);
    if (c <= 2) return (now.modifier_bits >> c) & 1;
    // Conditions 3 to 5 are the negations of 0 to 2: condition 4 holds while bit 1 is clear.
    if (c <= 5) return !((now.modifier_bits >> (c - 3)) & 1);
    switch (condition) {
        case Condition::kMounted: return now.mounted;
        case Condition::kSwimming: return now.movement_mode == 2;
        case Condition::kFlying: return now.movement_mode == 4;
        case Condition::kClimbing: return now.movement_mode == 3;
        case Condition::kIndoors: return now.indoors;
        default: return false;  // 6 to 9 never hold
    }
}

bool all_hold(const Rule& rule, const Situation& now) {
    // A rule without conditions always holds, so rules after it are never reached.
    for (Condition condition : rule.conditions) {
        if (!holds(condition, now)) return false;
    }
    return true;
}

// In a stored record these are the kind bytes 0 and 1; bytes 2 and 3 resolve to nothing.
bool fires(const Step& step) { return !step.kind || *step.kind == 0; }

}  // namespace

bool MacroDispatcher::restarts(std::uint32_t macro_id, std::uint64_t now_ms) const {
    const auto last = last_press_.find(macro_id);
    if (last == last_press_.end()) return false;
    // A clock that went backwards counts as no time at all.
    const std::uint64_t since = now_ms >= last->second ? now_ms - last->second : 0;
    return since >= kRestartPauseMs;
}

void MacroDispatcher::pressed(std::uint32_t macro_id, std::uint64_t now_ms) {
    // Must run before last_press_ is overwritten, or the pause would always measure as zero.
    if (restarts(macro_id, now_ms)) {
        // Keys sort by macro first, so this range covers all of the macro's rules and no other
        // macro's.
        positions_.erase(positions_.lower_bound({macro_id, 0}),
                         positions_.upper_bound({macro_id, SIZE_MAX}));
    }
    last_press_[macro_id] = now_ms;
}

std::optional<Action> MacroDispatcher::resolve(std::uint32_t macro_id, std::uint8_t modifier_bits, bool mounted,
                                               std::uint8_t movement_mode, bool indoors) {
    if (pending_.contains(macro_id)) return std::nullopt;
    const auto found = macros_.find(macro_id);
    if (found == macros_.end()) return std::nullopt;
    const std::vector<Rule>& rules = found->second.rules;
    const Situation now{modifier_bits, mounted, movement_mode, indoors};
    for (std::size_t index = 0; index < rules.size(); ++index) {
        const Rule& rule = rules[index];
        if (!all_hold(rule, now)) continue;
        if (const auto* step = std::get_if<Step>(&rule.body)) {
            // The first rule that holds decides, even when its step does not fire; later rules are
            // not tried.
            if (!fires(*step)) return std::nullopt;
            return step->action;
        }
        const Sequence& sequence = std::get<Sequence>(rule.body);
        // A macro built in code may hold an empty sequence; it fires nothing.
        if (sequence.empty()) return std::nullopt;
        const auto position = positions_.find({macro_id, index});
        // The remainder keeps the index valid if the sequence is now shorter: position 5 of 3
        // steps reads step 2.
        const std::size_t at = (position == positions_.end() ? 0 : position->second) % sequence.size();
        if (!fires(sequence[at])) return std::nullopt;
        pending_[macro_id] = Pending{index, at + 1 == sequence.size() ? 0 : at + 1};
        return sequence[at].action;
    }
    return std::nullopt;
}

void MacroDispatcher::complete(std::uint32_t macro_id, bool accepted) {
    const auto pending = pending_.find(macro_id);
    if (pending == pending_.end()) return;
    // After a refusal the position stays, so the next press offers the same step.
    if (accepted) positions_[{macro_id, pending->second.rule}] = pending->second.next_position;
    pending_.erase(pending);
}

std::optional<NextStep> MacroDispatcher::next_step(std::uint32_t macro_id, std::uint64_t now_ms) const {
    const auto found = macros_.find(macro_id);
    if (found == macros_.end()) return std::nullopt;
    const std::vector<Rule>& rules = found->second.rules;
    for (std::size_t index = 0; index < rules.size(); ++index) {
        const auto* sequence = std::get_if<Sequence>(&rules[index].body);
        // Conditions are ignored here: the first rule with a sequence is shown.
        if (!sequence) continue;
        if (sequence->empty()) return std::nullopt;
        std::size_t at = 0;
        // Shows the rewind that a press at now_ms would cause, without changing any state.
        if (!restarts(macro_id, now_ms)) {
            const auto position = positions_.find({macro_id, index});
            if (position != positions_.end()) at = position->second % sequence->size();
        }
        return NextStep{at, sequence->size(), (*sequence)[at]};
    }
    return std::nullopt;
}

void MacroDispatcher::reset_sequences() {
    positions_.clear();
    // Frees macros still waiting for complete; a late complete then finds nothing and does
    // nothing.
    pending_.clear();
    last_press_.clear();
}

}  // namespace qm_core::macros
