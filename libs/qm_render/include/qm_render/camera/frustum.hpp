// The view frustum's box test for culling tiles, chunks and characters, and
// the even-odd point-in-polygon test of cover zones.
#pragma once

#include <array>
#include <span>

#include "qm_render/math.hpp"

namespace qm_render::camera {

// Five planes (a, b, c, d) of unit normal, inside when a x + b y + c z + d >= 0:
// left, right, bottom, top and the depth plane w - z (for the reversed-depth
// projection of Camera the near plane; there is no plane beyond it).
struct Frustum {
    std::array<math::Vec4, 5> planes{};

    explicit Frustum(const math::Mat4& view_projection);

    // Whether a box (camera-relative) lies at least partly inside: for every
    // plane the corner farthest along its normal is inside.
    bool sees(const math::Vec3& box_min, const math::Vec3& box_max) const;
};

using Point2 = std::array<float, 2>;  // x and z

// Even-odd: edges from each point to the next, the last closing to the first;
// an edge counts when z lies between its ends (half-open) and the point lies
// left of the crossing. An empty polygon holds nothing.
bool inside_polygon(std::span<const Point2> polygon, double x, double z);

}  // namespace qm_render::camera
