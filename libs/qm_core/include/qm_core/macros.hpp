// Player macros: a named action-bar button that does one thing, or picks what
// to do from what is true at the moment of the press. Kept in the account
// settings and on the device as a binary record of at most 1,024 bytes, and run
// in the world by the dispatcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qm_core::macros {

inline constexpr std::size_t kMaxRecordBytes = 1'024;
inline constexpr std::size_t kMaxNameCharacters = 32;
inline constexpr std::size_t kMaxRules = 8;
inline constexpr std::size_t kMaxSequenceSteps = 8;
inline constexpr std::size_t kMaxSayBytes = 255;

// What must be true for a rule to act; bit c of a rule's 16-bit mask. The
// modifier bits are the three carried with the press.
enum class Condition : std::uint8_t {
    kModifier0Held = 0,
    kModifier1Held = 1,
    kModifier2Held = 2,
    kModifier0NotHeld = 3,
    kModifier1NotHeld = 4,
    kModifier2NotHeld = 5,
    // 6 to 9 never hold; the record keeps them so that old macros still read.
    kNever6 = 6,
    kNever7 = 7,
    kNever8 = 8,
    kNever9 = 9,
    kMounted = 10,
    kSwimming = 11,  // movement mode 2
    kFlying = 12,    // movement mode 4
    kClimbing = 13,  // movement mode 3
    kIndoors = 14,
};
inline constexpr unsigned kConditionCount = 15;

// A plain registry action of class 0 (front and pane navigation, name looks).
struct RegistryAction {
    std::uint32_t id = 0;
    friend bool operator==(const RegistryAction&, const RegistryAction&) = default;
};
struct Use {
    friend bool operator==(const Use&, const Use&) = default;
};
struct Mount {
    friend bool operator==(const Mount&, const Mount&) = default;
};
struct Say {
    std::string words;
    friend bool operator==(const Say&, const Say&) = default;
};
struct TakeFlight {
    std::uint16_t destination = 0;  // nonzero
    friend bool operator==(const TakeFlight&, const TakeFlight&) = default;
};
struct Attack {
    friend bool operator==(const Attack&, const Attack&) = default;
};
struct Ability {
    std::uint8_t number = 0;
    friend bool operator==(const Ability&, const Ability&) = default;
};
using Action = std::variant<RegistryAction, Use, Mount, Say, TakeFlight, Attack, Ability>;

struct Step {
    Action action;
    // None, or 0..2 (the record's kind byte 1..3). Only steps of kind none or 0
    // are ever fired.
    std::optional<std::uint8_t> kind;
    friend bool operator==(const Step&, const Step&) = default;
};

// Each press fires the next step, then the sequence starts again.
using Sequence = std::vector<Step>;

struct Rule {
    // Each condition at most once; decoded rules hold them in ascending order.
    std::vector<Condition> conditions;
    std::variant<Step, Sequence> body;
    friend bool operator==(const Rule&, const Rule&) = default;
};

// Why a record or a macro was refused; the numbers are the record's own.
enum class MacroError : std::uint8_t {
    kVersion = 0,          // the version byte is not 1
    kTruncated = 1,        // the record ends early
    kTooLong = 2,          // over 1,024 bytes, or would be when encoded
    kNameTooLong = 3,      // the name is over 32 characters
    kTooManyRules = 4,     // more than 8 rules
    kSequenceLength = 5,   // a sequence of 0 or more than 8 steps
    kConditions = 6,       // mask bit 15 set, or a condition listed twice
    kAction = 7,           // not in the registry, or not of class 0
    kKindOrDestination = 8,  // kind byte above 3, or a take-flight destination of 0
    kText = 9,             // not UTF-8, or words to say that cannot be said
    kTrailing = 10,        // bytes left after the last rule
};

constexpr std::uint8_t code(MacroError error) { return static_cast<std::uint8_t>(error); }
std::ostream& operator<<(std::ostream& out, MacroError error);

// The UI text key the macro editor shows for a refusal.
std::string_view refusal_text_key(MacroError error);

struct Macro {
    std::string name;  // at most 32 characters (Unicode scalar values)
    std::string icon;
    std::vector<Rule> rules;  // at most 8; the first whose conditions all hold acts

    // Accepts a record only when the encoder would write the macro it describes
    // back: the encoder's refusal is the decoder's.
    static std::expected<Macro, MacroError> decode(std::span<const std::uint8_t> record);
    std::expected<std::vector<std::uint8_t>, MacroError> encode() const;

    friend bool operator==(const Macro&, const Macro&) = default;
};

// The macros of an account by their 32-bit macro id.
using MacroMap = std::map<std::uint32_t, Macro>;

// What the HUD shows of a macro's sequence: the step its next press fires.
struct NextStep {
    std::size_t index = 0;
    std::size_t length = 0;
    Step step;
    friend bool operator==(const NextStep&, const NextStep&) = default;
};

// Runs the player's macros in the world. Per macro it keeps the position of
// each sequence, the resolution waiting for its outcome and the time of the last
// press, so that a sequence moves one step per carried-out press and starts
// again after a pause. Times are the caller's clock in milliseconds.
//
// Per press: pressed(), then resolve(); when resolve() gave an action, the
// caller later reports with complete() whether it was carried out.
class MacroDispatcher {
public:
    // A press this long or longer after the macro's last press starts every
    // sequence of the macro again.
    static constexpr std::uint64_t kRestartPauseMs = 6'000;

    const MacroMap& macros() const { return macros_; }
    // Replaces the account's macros; positions of sequences are kept.
    void set_macros(MacroMap macros) { macros_ = std::move(macros); }

    void pressed(std::uint32_t macro_id, std::uint64_t now_ms);
    // The action this press fires, given what is true now, or none. Nothing
    // fires again until the previous resolution of the macro is completed.
    std::optional<Action> resolve(std::uint32_t macro_id, std::uint8_t modifier_bits, bool mounted,
                                  std::uint8_t movement_mode, bool indoors);
    // Ends a pending resolution; a refused action leaves the sequence where it
    // was, so the same step fires on the next press.
    void complete(std::uint32_t macro_id, bool accepted);
    // The step the macro's first sequence (whatever its rule's conditions) fires
    // on its next press, or none.
    std::optional<NextStep> next_step(std::uint32_t macro_id, std::uint64_t now_ms) const;
    // Every sequence back to its first step; the macros stay.
    void reset_sequences();

private:
    struct Pending {
        std::size_t rule = 0;
        std::size_t next_position = 0;
    };

    bool restarts(std::uint32_t macro_id, std::uint64_t now_ms) const;

    MacroMap macros_;
    std::map<std::pair<std::uint32_t, std::size_t>, std::size_t> positions_;
    std::map<std::uint32_t, Pending> pending_;
    std::map<std::uint32_t, std::uint64_t> last_press_;
};

}  // namespace qm_core::macros
