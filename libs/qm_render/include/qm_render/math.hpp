// 4 x 4 matrix helpers of the world view: column-major arrays of sixteen f32,
// element (row r, column c) at index 4c + r.
#pragma once

#include <array>

namespace qm_render::math {

using Mat4 = std::array<float, 16>;
using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;

inline constexpr Mat4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// a · b: column j of the result is a times column j of b.
Mat4 mul(const Mat4& a, const Mat4& b);
// m · v.
Vec4 transform(const Mat4& m, const Vec4& v);
// The right-handed view matrix of an eye looking at a target: points in
// front of the eye get negative view z. A target on the eye looks along
// (0, 1, 0); a forward direction parallel to up takes (0, 1, 0) as its side.
Mat4 look_at(const Vec3& eye, const Vec3& target, const Vec3& up);

}  // namespace qm_render::math
