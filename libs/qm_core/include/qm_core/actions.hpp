// The action registry: every action a player can bind, put in a macro or send
// to the world. Action ids are stored in binding rows, macro records and play
// requests, so they are part of the client's stored and wire formats and never
// change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qm_core::actions {

// Who handles an action.
enum class Protection : std::uint8_t {
    kFront = 0,  // front screens and pane navigation, the two name looks
    kPlay = 1,   // play actions: the only ones the panel layer may queue to the world
    kWalk = 2,   // handled by the in-world app's own input state
};

struct Action {
    std::string_view text_id;  // also the UI text key of the action's label
    std::string_view icon;
    std::uint32_t id = 0;
    Protection protection = Protection::kFront;
    std::uint8_t flag = 0;  // 1 for take flight only; with the class it reads 257 as one little-endian u16

    friend constexpr bool operator==(const Action&, const Action&) = default;
};

inline constexpr std::size_t kActionCount = 95;

// The ids that macro records carry with a form of their own.
inline constexpr std::uint32_t kUse = 33;
inline constexpr std::uint32_t kChatSay = 52;
inline constexpr std::uint32_t kMount = 54;
inline constexpr std::uint32_t kTakeFlight = 55;
inline constexpr std::uint32_t kCombatAttack = 92;
inline constexpr std::uint32_t kCombatAbility = 93;

// Every action in the fixed table order (not id order), as the controls screen
// and the action catalogue walk it.
std::span<const Action> registry();

// The first action with this id, or none for an unknown action. Always by id,
// never by position: the table is not in id order.
std::optional<Action> find(std::uint32_t id);

}  // namespace qm_core::actions
