/*
 * Turns a camera's yaw, pitch and lens into a view-projection matrix, culls boxes against such a
 * matrix, and tests segments and points against collision shapes. A segment query goes through
 * Obstacle::hits_segment to the overload for the stored shape, which grows the shape by the given
 * radius and narrows an interval [t0, t1] of the segment. The result is the fraction from a to b
 * where the segment enters, 0 when it starts inside, or none. Since the matrix has no translation,
 * boxes tested with a Frustum built from it must be relative to the eye.
 */
#include "qm_render/camera/camera.hpp"

#include <algorithm>
#include <cmath>

#include "qm_core/math.hpp"
#include "qm_render/camera/frustum.hpp"

namespace qm_render::camera {
namespace {

using math::Vec3;

float length3(const Vec3& v) { return qm_core::math::sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

Vec3 normalise_or_up(const Vec3& v) {
    const float length = length3(v);
    if (length == 0) return {0, 1, 0};
    return {v[0] / length, v[1] / length, v[2] / length};
}

// The clip interval [t0, t1] of the segment against one plane whose values at
// the ends are va and vb (inside where non-negative); false once it is empty.
bool clip(double va, double vb, double& t0, double& t1) {
    if (va < 0 && vb < 0) return false;
    // Entering: va = -1 and vb = 3 give -1 / -4 = 0.25. The signs differ here, so the divisor is
    // never zero.
    if (va < 0) t0 = std::max(t0, va / (va - vb));
    if (vb < 0) t1 = std::min(t1, va / (va - vb));
    return t0 <= t1;
}

// Plane normals point inwards, so adding the radius moves each plane outwards by that distance if
// its normal has unit length. Corners stay sharp rather than rounded.
std::optional<double> hits(const Solid& solid, const DVec3& a, const DVec3& b, double radius) {
    double t0 = 0;
    double t1 = 1;
    for (const PlaneEq& p : solid.planes) {
        const double va = radius + (p[3] + (p[0] * a[0] + p[1] * a[1] + p[2] * a[2]));
        const double vb = radius + (p[3] + (p[0] * b[0] + p[1] * b[1] + p[2] * b[2]));
        if (!clip(va, vb, t0, t1)) return std::nullopt;
    }
    return t0;
}

std::optional<double> hits(const Cylinder& c, const DVec3& a, const DVec3& b, double radius) {
    double t0 = 0;
    double t1 = 1;
    if (!clip(a[1] - c.bottom + radius, b[1] - c.bottom + radius, t0, t1)) return std::nullopt;
    if (!clip(c.top - a[1] + radius, c.top - b[1] + radius, t0, t1)) return std::nullopt;
    // Dividing by the grown radius turns the side into a unit circle in x-z. From x = -3 to 1 with
    // r = 1 and the centre at 0: q = 16, k = -12, k0 = 8, s = 4, so entry is at (12 - 4) / 16 =
    // 0.5, x = -1.
    const double r = radius + c.radius;
    const double ax = (a[0] - c.centre_x) / r;
    const double az = (a[2] - c.centre_z) / r;
    const double dx = (b[0] - a[0]) / r;
    const double dz = (b[2] - a[2]) / r;
    const double q = dx * dx + dz * dz;
    const double k0 = ax * ax + az * az - 1;
    // With almost no horizontal movement the quadratic would divide by nearly zero. The start's
    // place in the circle decides, and t0 from the height clips stands.
    if (q < 1e-15) {
        if (k0 <= 0) return t0;
        return std::nullopt;
    }
    const double k = ax * dx + az * dz;
    const double disc = k * k - k0 * q;
    if (disc < 0) return std::nullopt;
    const double s = qm_core::math::sqrt(disc);
    t0 = std::max(t0, (-k - s) / q);
    t1 = std::min(t1, (s - k) / q);
    if (t0 <= t1) return t0;
    return std::nullopt;
}

std::optional<double> hits(const Ellipsoid& e, const DVec3& a, const DVec3& b, double radius) {
    DVec3 scale{};
    // Scaling by the grown radii makes this a unit sphere test. The floor of 0.01 keeps a flat
    // axis from dividing by zero.
    for (int i = 0; i < 3; ++i) scale[i] = std::max(e.radii[i] + radius, 0.01);
    DVec3 pa{};
    DVec3 d{};
    for (int i = 0; i < 3; ++i) {
        pa[i] = (a[i] - e.centre[i]) / scale[i];
        d[i] = (b[i] - e.centre[i]) / scale[i] - pa[i];
    }
    const double q = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const double c = pa[0] * pa[0] + pa[1] * pa[1] + pa[2] * pa[2] - 1;
    if (q < 1e-15) {
        if (c <= 0) return 0.0;
        return std::nullopt;
    }
    const double k = pa[0] * d[0] + pa[1] * d[1] + pa[2] * d[2];
    const double disc = k * k - c * q;
    if (disc < 0) return std::nullopt;
    const double s = qm_core::math::sqrt(disc);
    const double t0 = std::max((-k - s) / q, 0.0);
    const double t1 = std::min((s - k) / q, 1.0);
    if (t0 <= t1) return t0;
    return std::nullopt;
}

}  // namespace

math::Mat4 Camera::view_projection(float aspect) const {
    math::Mat4 p{};
    if (!ortho) {
        const float f = 1.0f / static_cast<float>(qm_core::math::tan(static_cast<double>(fov_y * 0.5f)));
        // Reversed depth without a far limit: clip z is always near and w is the distance ahead,
        // so with near = 0.1 depth is 1 at 0.1 and 0.01 at 10. The offset shifts the picture in
        // normalised device coordinates.
        p = {f / aspect, 0, 0, 0, 0, f, 0, 0, -offset[0], -offset[1], 0, -1, 0, 0, near, 0};
    } else {
        const float h = ortho->half_height;
        const float n = ortho->near;
        const float far = ortho->far;
        // Reversed depth here too: 1 at near, 0 at far.
        p = {1 / (aspect * h), 0, 0, 0, 0, 1 / h, 0, 0, 0, 0, 1 / (far - n), 0, 0, 0, far / (far - n), 1};
    }
    const double cy = qm_core::math::cos(yaw);
    const double sy = qm_core::math::sin(yaw);
    const double cp = qm_core::math::cos(pitch);
    const double sp = qm_core::math::sin(pitch);
    // Yaw 0 and pitch 0 look along +x; positive pitch looks up.
    const Vec3 d = normalise_or_up({static_cast<float>(cy * cp), static_cast<float>(sp), static_cast<float>(sy * cp)});
    const Vec3 r = normalise_or_up({-d[2], 0, d[0]});
    const Vec3 u = {r[1] * d[2] - r[2] * d[1], r[2] * d[0] - r[0] * d[2], r[0] * d[1] - r[1] * d[0]};
    // The view has no translation: callers subtract the eye in f64 first.
    const math::Mat4 v = {-r[0], u[0], -d[0], 0, -r[1], u[1], -d[1], 0, -r[2], u[2], -d[2], 0, 0, 0, 0, 1};
    return math::mul(p, v);
}

std::optional<double> Obstacle::hits_segment(const DVec3& a, const DVec3& b, double radius) const {
    return std::visit([&](const auto& s) { return hits(s, a, b, radius); }, shape);
}

Frustum::Frustum(const math::Mat4& m) {
    const auto row = [&](int r) { return math::Vec4{m[r], m[4 + r], m[8 + r], m[12 + r]}; };
    const math::Vec4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    const auto combine = [](const math::Vec4& a, const math::Vec4& b, float sign) {
        return math::Vec4{a[0] + sign * b[0], a[1] + sign * b[1], a[2] + sign * b[2], a[3] + sign * b[3]};
    };
    // Left, right, bottom, top and near, positive inside. Depth is reversed, so z <= w is the near
    // side. There is no far plane, so distance alone never culls a box.
    planes = {combine(r3, r0, 1), combine(r3, r0, -1), combine(r3, r1, 1), combine(r3, r1, -1), combine(r3, r2, -1)};
    for (math::Vec4& p : planes) {
        const float length = std::max(length3({p[0], p[1], p[2]}), 1e-12f);
        for (float& c : p) c /= length;
    }
}

// Tests only the corner furthest along each plane's normal: if that one is outside, the whole box
// is. A box outside near a frustum edge can still pass, and a NaN fails.
bool Frustum::sees(const math::Vec3& box_min, const math::Vec3& box_max) const {
    for (const math::Vec4& p : planes) {
        const float x = p[0] >= 0 ? box_max[0] : box_min[0];
        const float y = p[1] >= 0 ? box_max[1] : box_min[1];
        const float z = p[2] >= 0 ? box_max[2] : box_min[2];
        if (!(p[0] * x + p[1] * y + p[2] * z + p[3] >= 0)) return false;
    }
    return true;
}

bool inside_polygon(std::span<const Point2> polygon, double x, double z) {
    bool inside = false;
    const std::size_t n = polygon.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point2& p = polygon[i];
        const Point2& q = polygon[(i + 1) % n];
        const double pz = p[1];
        const double qz = q[1];
        // Half-open test: a vertex shared by two edges is not counted twice, and level edges are
        // skipped, so qz - pz is never zero below.
        if ((z < pz) != (z < qz)) {
            const double crossing = (static_cast<double>(q[0]) - p[0]) * (z - pz) / (qz - pz) + p[0];
            if (x < crossing) inside = !inside;
        }
    }
    return inside;
}

}  // namespace qm_render::camera
