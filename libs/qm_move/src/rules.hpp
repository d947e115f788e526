// The small rules the collision queries share.
#pragma once

#include "qm_move/world.hpp"

namespace qm_move::detail {

// Constants of the movement contract: the world service steps with the very
// same values, so each has one definition here and a changed one changes
// every prediction.

// A push shorter than this is no real push: one unit in the last place above
// the single-precision value nearest to 1e-6.
inline constexpr float kRealPush2 = 1.0000001e-6f;

// How far beyond a body's radius the queries look for shapes, moving
// platforms and changed cells near it (metres).
inline constexpr float kReachMargin = 0.05f;

// Bodies of at most this radius may take the shortcuts over plain terrain
// cells (metres).
inline constexpr float kSmallBodyRadius = 0.5f;

// A rise of the feet above this counts as a step up in the step's report
// (metres).
inline constexpr float kStepUpRise = 0.1f;

// The clearance kept between a body and a ceiling, a head and a shape's
// bottom, and below a water surface (metres).
inline constexpr float kClearance = 0.001f;

// How far a body steps up onto a shape's top.
inline float allowance(const Shape& s, const Parameters& body) {
    return s.slope < body.min_ground_normal ? body.steep_step_height : body.step_height;
}

// A solid shape the body at feet height y runs into: the contact hit, the top
// at the contact point is above the step allowance and the bottom below the
// head (less a millimetre).
inline bool wall(const Shape& s, const Contact& c, float y, const Parameters& body) {
    return c.hit && s.top_at(c.contact_x, c.contact_z) > y + allowance(s, body) &&
           s.bottom < (y + body.height) + (-kClearance);
}

// A wall that also pushes for real.
inline bool blocking(const Shape& s, const Contact& c, float y, const Parameters& body) {
    return wall(s, c, y, body) && c.push_x * c.push_x + c.push_z * c.push_z > kRealPush2;
}

}  // namespace qm_move::detail
