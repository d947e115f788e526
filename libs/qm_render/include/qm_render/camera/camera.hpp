// The view the world renderer draws from, its camera-relative projection
// with reversed depth, and the solids the walk camera must not pass through
// with the one segment test every clearance rests on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "qm_render/math.hpp"

namespace qm_render::camera {

using DVec3 = std::array<double, 3>;

struct Ortho {
    float half_height = 1;  // metres
    float near = 0;
    float far = 1;
};

struct Camera {
    std::optional<Ortho> ortho;  // none: perspective
    DVec3 position{};            // eye, world metres
    double yaw = 0;              // with pitch: d = (cos yaw cos pitch, sin pitch, sin yaw cos pitch)
    double pitch = 0;            // radians, positive looks up
    std::array<float, 2> offset{};  // image shift in device units, added after the divide (perspective only)
    float fov_y = 1.0471976f;    // radians
    float near = 0.1f;           // metres
    float cover_fade = 0;        // 0..1
    std::uint8_t cover_code = 0;

    // Camera-relative points (world point minus `position`) to clip space:
    // a right-handed projection with reversed depth (1 at the near plane,
    // towards 0 at infinity) and no far plane, or the orthographic box.
    math::Mat4 view_projection(float aspect) const;
};

// a x + b y + c z + d >= 0 inside; normals of unit length, facing inwards.
using PlaneEq = std::array<double, 4>;

struct Solid {
    std::vector<PlaneEq> planes;
};
struct Cylinder {
    double radius = 0;
    double bottom = 0;
    double top = 0;
    double centre_x = 0;
    double centre_z = 0;
};
struct Ellipsoid {
    DVec3 centre{};
    DVec3 radii{};
};
using ObstacleShape = std::variant<Solid, Cylinder, Ellipsoid>;

enum class ObstacleKind : std::uint32_t { Plant = 0, Blocker = 1, Fixed = 2 };

struct Obstacle {
    std::optional<std::uint64_t> site;  // a collider a site switch can turn off
    ObstacleShape shape;
    ObstacleKind kind = ObstacleKind::Fixed;
    std::int32_t index = 0;  // Plant: the plant's hash; Blocker: its part index
    std::array<std::int32_t, 2> tile{};
    std::uint8_t code = 0;  // cover code, for Plant and Blocker

    // The fraction of the segment a..b at which it first lies inside the
    // shape grown by `radius`; 0 when it starts inside, none when it never
    // enters.
    std::optional<double> hits_segment(const DVec3& a, const DVec3& b, double radius) const;
};

}  // namespace qm_render::camera
