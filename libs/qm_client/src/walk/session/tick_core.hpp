// The core of one predicted tick, shared by the step and the replay: poses the
// platforms, applies the movers and speed effects, and steps the world.
#pragma once

#include "qm_client/walk/session.hpp"

namespace qm_client::walk::session {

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
