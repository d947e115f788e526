/*
 * Multiplies and applies 4x4 matrices held column by column, and builds a view matrix from an eye
 * and a target. Element m[4 * column + row] is the layout mul, transform and look_at share, so
 * transform(mul(a, b), v) applies b first and then a.
 */
#include "qm_render/math.hpp"

#include "qm_core/math.hpp"

namespace qm_render::math {
namespace {

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The unit vector along v, or (0, 1, 0) when v has no length.
Vec3 normalise_or_up(const Vec3& v) {
    const float length_squared = dot(v, v);
    // Written as a negation so that a NaN length also gets the fallback.
    if (!(length_squared > 0)) return {0, 1, 0};
    const float length = qm_core::math::sqrtf(length_squared);
    return {v[0] / length, v[1] / length, v[2] / length};
}

}  // namespace

Mat4 mul(const Mat4& a, const Mat4& b) {
    Mat4 out{};
    for (int j = 0; j < 4; ++j) {
        for (int r = 0; r < 4; ++r) {
            out[4 * j + r] = a[r] * b[4 * j] + a[4 + r] * b[4 * j + 1] + a[8 + r] * b[4 * j + 2] +
                             a[12 + r] * b[4 * j + 3];
        }
    }
    return out;
}

Vec4 transform(const Mat4& m, const Vec4& v) {
    Vec4 out{};
    for (int r = 0; r < 4; ++r) out[r] = m[r] * v[0] + m[4 + r] * v[1] + m[8 + r] * v[2] + m[12 + r] * v[3];
    return out;
}

Mat4 look_at(const Vec3& eye, const Vec3& target, const Vec3& up) {
    const Vec3 f = normalise_or_up(sub(target, eye));
    const Vec3 s = normalise_or_up(cross(f, up));
    const Vec3 u = cross(s, f);
    // The view looks down -z, so a point ahead of the eye gets a negative z; the last column
    // brings the eye to the origin.
    return {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0, -dot(s, eye), -dot(u, eye), dot(f, eye), 1};
}

}  // namespace qm_render::math
