/*
 * Validates body parameters, turns swim input into a direction and prepares the values a step
 * needs. derive copies the body without checking it, so is_valid is a separate step for the
 * caller.
 */
#include "qm_move/records.hpp"

#include "arith.hpp"
#include "qm_move/tables.hpp"

namespace qm_move {

bool Parameters::is_valid() const {
    using detail::finite;
    for (float v : {radius, height, step_height, snap_distance, steep_step_height, min_ground_normal, gravity,
                    jump_speed, swim_depth}) {
        if (!finite(v)) return false;
    }
    // A step must stay below the body's height, and the steep step may not exceed the normal one.
    return radius > 0 && height > 0 && step_height >= 0 && step_height < height && snap_distance >= 0 &&
           steep_step_height >= 0 && steep_step_height <= step_height && min_ground_normal > 0 &&
           min_ground_normal <= 1 && gravity >= 0 && jump_speed >= 0 && swim_depth > 0 && swim_depth < height;
}

std::array<float, 3> SwimControl::vector() const {
    if (tag == 0) return direction;
    const SinCos p = PITCH_TRIG[static_cast<std::uint16_t>(pitch)];
    const float f = forward * p.cos;
    float x = (cos_yaw * f) - (left * sin_yaw);
    float y = up + (forward * p.sin);
    float z = (sin_yaw * f) + (left * cos_yaw);
    const float length2 = z * z + (y * y + x * x);
    // Only longer vectors are shortened to length 1; weaker input keeps its strength.
    if (length2 > 1) {
        const float length = detail::root(length2);
        x = x / length;
        y = y / length;
        z = z / length;
    }
    return {x, y, z};
}

StepParameters StepParameters::derive(const Parameters& body, const std::array<float, 5>& speeds, float tick_seconds,
                                      const RollParameters& roll, bool may_fly) {
    StepParameters p;
    p.body = body;
    p.speeds = speeds;
    p.tick_seconds = tick_seconds;
    p.gravity_step = tick_seconds * body.gravity;
    // Caps a substep at three quarters of the radius: radius 0.2 gives 0.15, radius 1 gives 0.3.
    const float limit = 0.75f * body.radius;
    p.max_substep = limit < 0.3f ? limit : 0.3f;
    p.roll = roll;
    p.may_fly = may_fly;
    return p;
}

}  // namespace qm_move
