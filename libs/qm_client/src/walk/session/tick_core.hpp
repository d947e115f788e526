// The core of one predicted tick, shared by the step and the replay: poses the
// platforms, applies the movers and speed effects, and steps the world.
#pragma once

#include <limits>

#include "walk/session/state.hpp"

namespace qm_client::walk::session {

inline constexpr double kTurn = 6.283185307179586;  // radians

// The next press number; the session ends rather than wrap.
inline std::expected<std::uint32_t, Error> next_press(Session& s) {
    if (s.press_number == std::numeric_limits<std::uint32_t>::max()) return fail(kPressExhausted);
    return ++s.press_number;
}

// The action ids of the two presses the session sends itself.
inline constexpr std::uint32_t kUseAction = 33;
inline constexpr std::uint32_t kMountAction = 54;

// A use or mount press goes to the world as an intent, numbered by this world
// session's own intent counter (the world counts the intents it received).
inline void send_intent(Session& s, std::uint32_t action) {
    schema::Intent intent;
    intent.action = action;
    intent.number = ++s.intents_sent;
    intent.tick = s.last_tick;
    send_command(s, {world_client::Intent{intent}});
}

// A fly-toggle request turns flying off, or on only while no character is
// selected.
inline void toggle_fly(Session& s) {
    if (s.fly_toggle) {
        s.fly_toggle = false;
    } else if (s.own_entity <= 0) {
        s.fly_toggle = true;
    }
}

struct TickResult {
    MoveState state;
};

// With `live` the climb and fly flags are decided here; a replay keeps the
// recorded ones. The input is left as it was stepped.
std::expected<TickResult, Error> tick_core(Session& s, std::uint32_t tick, const MoveState& current,
                                           qm_move::QuantizedInput& input, bool live);

// max(round(time_scale * 65,536), 1).
std::int64_t platform_step(float time_scale);

}  // namespace qm_client::walk::session
