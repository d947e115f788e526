// Placement of one HUD rectangle among others.
#pragma once

#include <span>

#include "qm_render/front/frame.hpp"

namespace qm_client::hud::parts {

using Rect = qm_render::front::Box;

// A rectangle of the preferred size at the position nearest the preferred one
// that lies inside `bounds` and overlaps no obstacle. The candidates are the
// preferred position, the bounds' edges and each obstacle's sides `gap` away;
// the first nearest candidate wins. Without any candidate the preferred
// rectangle comes back unchanged.
Rect nearest_free(Rect preferred, Rect bounds, std::span<const Rect> obstacles, float gap);

}  // namespace qm_client::hud::parts
