// The point at t of a cubic Bezier curve, for any point type with x and y:
// the cursor paths, the logo outline and the line icons all flatten cubics.
#pragma once

namespace qm_render::front {

template <class P>
P cubic_point(const P& p0, const P& c1, const P& c2, const P& p3, float t) {
    const float u = 1.0f - t;
    const float a = u * u * u, b = 3.0f * t * u * u, c = 3.0f * t * t * u, d = t * t * t;
    return {a * p0.x + b * c1.x + c * c2.x + d * p3.x, a * p0.y + b * c1.y + c * c2.y + d * p3.y};
}

}  // namespace qm_render::front
