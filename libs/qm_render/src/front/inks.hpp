// The fixed colours of the paper look, shared by the drawing list's ink
// rule, the panels and controls, the text runs and the backdrop.
#pragma once

#include "qm_render/front/frame.hpp"

namespace qm_render::front::inks {

inline constexpr Color kNavy = rgb8(10, 26, 42);
inline constexpr Color kCream = rgb8(245, 240, 234);
inline constexpr Color kTeal = rgb8(0, 123, 167);
inline constexpr Color kPaleGold = rgb8(223, 180, 104);
inline constexpr Color kGold = rgb8(184, 131, 47);
inline constexpr Color kNightSheet = rgb8(17, 23, 38);
inline constexpr Color kSand = rgb8(201, 193, 180);
inline constexpr Color kSlate = rgb8(61, 78, 96);
inline constexpr Color kLightField = rgb8(248, 244, 238);

}  // namespace qm_render::front::inks
