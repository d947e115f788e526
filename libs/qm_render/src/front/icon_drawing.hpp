// The short notation the icon tables are written in, box units throughout:
// L a line, A an arc (radius, large-arc flag, sweep flag), C a cubic
// (start, two control points, end), O a circle (centre, radius).
#pragma once

#include <vector>

#include "qm_render/front/icons.hpp"

namespace qm_render::front::icons::drawing {

using Drawing = std::vector<PathElement>;

constexpr PathElement L(float x0, float y0, float x1, float y1) { return PathElement::line({x0, y0}, {x1, y1}); }
constexpr PathElement A(float x0, float y0, float x1, float y1, float r, int large, int sweep) {
    return PathElement::arc({x0, y0}, {x1, y1}, r, large != 0, sweep != 0);
}
constexpr PathElement C(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3) {
    return PathElement::cubic({x0, y0}, {x1, y1}, {x2, y2}, {x3, y3});
}
constexpr PathElement O(float cx, float cy, float r) { return PathElement::circle({cx, cy}, r); }

}  // namespace qm_render::front::icons::drawing
