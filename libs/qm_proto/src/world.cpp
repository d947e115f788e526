/*
 * Accepts a movement state only when its roll timers agree with each other and its position and
 * velocities are finite.
 */
#include "qm_proto/world.hpp"

#include <bit>

namespace qm_proto::world {

namespace {

bool is_finite(float value) {
    return (std::bit_cast<std::uint32_t>(value) & 0x7f80'0000u) != 0x7f80'0000u;
}

}  // namespace

bool is_valid(const MoveState& s) {
    const RollState& r = s.roll;
    if (r.ticks_left == 0 && r.direction != 0) return false;
    // Each comparison counts as 0 or 1, so ticks 3 with cooldown 4 sums to 2 and fails.
    if ((r.ticks_left != 0) + (r.cooldown_left != 0) + (r.buffer_left != 0) > 1) return false;
    for (float v : {s.position.x, s.position.y, s.position.z, s.vertical_speed, s.slide_velocity.x,
                    s.slide_velocity.z}) {
        if (!is_finite(v)) return false;
    }
    return true;
}

}  // namespace qm_proto::world
