// The camera-relative projection, the matrix helpers, the frustum's box test,
// the point-in-polygon rule and the obstacle segment tests.
#include <gtest/gtest.h>

#include <cmath>

#include "qm_render/camera/camera.hpp"
#include "qm_render/camera/frustum.hpp"
#include "qm_render/math.hpp"

namespace qm_render::camera {
namespace {

using math::Mat4;
using math::Vec4;

Vec4 clip_of(const Mat4& m, float x, float y, float z) { return math::transform(m, {x, y, z, 1}); }

TEST(ViewProjection, YawZeroLooksAlongXWithMinusZOnTheRight) {
    Camera c;
    const Mat4 m = c.view_projection(1.5f);
    const Vec4 ahead = clip_of(m, 10, 0, 0);
    EXPECT_NEAR(ahead[0] / ahead[3], 0, 1e-6);
    EXPECT_NEAR(ahead[1] / ahead[3], 0, 1e-6);
    const Vec4 right = clip_of(m, 10, 0, -1);
    EXPECT_GT(right[0] / right[3], 0.01);
    const Vec4 up = clip_of(m, 10, 1, 0);
    EXPECT_GT(up[1] / up[3], 0.01);
    // A quarter turn of yaw looks along +z.
    c.yaw = 3.141592653589793 / 2;
    const Vec4 z_ahead = clip_of(c.view_projection(1.5f), 0, 0, 10);
    EXPECT_GT(z_ahead[3], 0);
    EXPECT_NEAR(z_ahead[0] / z_ahead[3], 0, 1e-6);
}

TEST(ViewProjection, ReversedDepthWithoutFarPlane) {
    Camera c;
    c.near = 0.5f;
    const Mat4 m = c.view_projection(1);
    const Vec4 at_near = clip_of(m, 0.5f, 0, 0);
    EXPECT_FLOAT_EQ(at_near[2] / at_near[3], 1);
    float last = 1;
    for (float d : {1.0f, 10.0f, 1e3f, 1e6f}) {
        const Vec4 p = clip_of(m, d, 0, 0);
        const float depth = p[2] / p[3];
        EXPECT_LT(depth, last) << d;
        EXPECT_GT(depth, 0) << d;
        last = depth;
    }
    // The field of view: a point at the top edge of a 60 degree view.
    const Vec4 edge = clip_of(m, 1, std::tan(3.14159265f / 6), 0);
    EXPECT_NEAR(edge[1] / edge[3], 1, 1e-5);
}

TEST(ViewProjection, IgnoresPositionAndAppliesTheOffset) {
    Camera a;
    a.yaw = 0.7;
    a.pitch = -0.3;
    Camera b = a;
    b.position = {1000, -5, 3};
    EXPECT_EQ(a.view_projection(1.25f), b.view_projection(1.25f));
    b.offset = {0.25f, -0.5f};
    const Vec4 centre = clip_of(b.view_projection(1.25f), 10 * static_cast<float>(std::cos(0.7) * std::cos(-0.3)),
                                10 * static_cast<float>(std::sin(-0.3)),
                                10 * static_cast<float>(std::sin(0.7) * std::cos(-0.3)));
    EXPECT_NEAR(centre[0] / centre[3], 0.25, 1e-5);
    EXPECT_NEAR(centre[1] / centre[3], -0.5, 1e-5);
}

TEST(ViewProjection, OrthographicDepthRunsFromNearToFar) {
    Camera c;
    c.ortho = Ortho{20, 2, 102};
    const Mat4 m = c.view_projection(2);
    EXPECT_FLOAT_EQ(clip_of(m, 2, 0, 0)[2], 1);
    EXPECT_FLOAT_EQ(clip_of(m, 102, 0, 0)[2], 0);
    EXPECT_FLOAT_EQ(clip_of(m, 10, 20, 0)[1], 1);
    EXPECT_FLOAT_EQ(clip_of(m, 10, 0, -40)[0], 1);
    EXPECT_FLOAT_EQ(clip_of(m, 10, 0, 0)[3], 1);
}

TEST(MatrixHelpers, MulAndTransform) {
    const Mat4 a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Mat4 t = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, -2, 5, 1};  // a translation
    EXPECT_EQ(math::mul(a, math::kIdentity), a);
    EXPECT_EQ(math::mul(math::kIdentity, a), a);
    EXPECT_EQ(math::transform(t, {1, 1, 1, 1}), (Vec4{4, -1, 6, 1}));
    // Column j of a·t is a times column j of t.
    const Mat4 p = math::mul(a, t);
    EXPECT_EQ((Vec4{p[12], p[13], p[14], p[15]}), math::transform(a, {3, -2, 5, 1}));
    EXPECT_EQ((Vec4{p[0], p[1], p[2], p[3]}), (Vec4{1, 2, 3, 4}));
}

TEST(MatrixHelpers, LookAtPutsTheTargetOnNegativeZ) {
    const Mat4 v = math::look_at({1, 2, 3}, {1, 2, -7}, {0, 1, 0});
    const Vec4 target = math::transform(v, {1, 2, -7, 1});
    EXPECT_FLOAT_EQ(target[0], 0);
    EXPECT_FLOAT_EQ(target[1], 0);
    EXPECT_FLOAT_EQ(target[2], -10);
    EXPECT_FLOAT_EQ(math::transform(v, {2, 2, 3, 1})[0], 1);  // +x is to the right
    // Degenerate directions fall back to (0, 1, 0).
    const Mat4 same = math::look_at({1, 1, 1}, {1, 1, 1}, {0, 1, 0});
    EXPECT_EQ((std::array<float, 3>{-same[2], -same[6], -same[10]}), (std::array<float, 3>{0, 1, 0}));
    const Mat4 parallel = math::look_at({0, 0, 0}, {0, 5, 0}, {0, 1, 0});
    EXPECT_EQ((std::array<float, 3>{parallel[0], parallel[4], parallel[8]}), (std::array<float, 3>{0, 1, 0}));
}

TEST(FrustumTest, PlanesOfTheCameraProjection) {
    Camera c;
    const Frustum f(c.view_projection(1));
    // Ahead, behind, far out to the side, and far ahead: no far plane.
    EXPECT_TRUE(f.sees({4, -1, -1}, {6, 1, 1}));
    EXPECT_FALSE(f.sees({-6, -1, -1}, {-4, 1, 1}));
    EXPECT_FALSE(f.sees({4, -1, 50}, {6, 1, 52}));
    EXPECT_TRUE(f.sees({1e6f, -1, -1}, {1e6f + 1, 1, 1}));
    // The fifth plane of a reversed-depth projection is its near plane.
    EXPECT_FALSE(f.sees({0.01f, -0.001f, -0.001f}, {0.05f, 0.001f, 0.001f}));
    for (const math::Vec4& p : f.planes) EXPECT_NEAR(std::hypot(p[0], p[1], p[2]), 1, 1e-6);
}

TEST(FrustumTest, BoxesTouchingAPlaneAreSeenAndFifthPlaneOfAnOrdinaryProjectionIsFar) {
    // An ordinary projection, depth 0..1 from near 1 to far 100, looking along -z.
    const float n = 1, fa = 100;
    const Mat4 m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, fa / (n - fa), -1, 0, 0, n * fa / (n - fa), 0};
    const Frustum f(m);
    EXPECT_TRUE(f.sees({-0.1f, -0.1f, -0.5f}, {0.1f, 0.1f, -0.2f}));  // between the eye and near: seen
    EXPECT_FALSE(f.sees({-0.1f, -0.1f, -300}, {0.1f, 0.1f, -200}));
    EXPECT_TRUE(f.sees({-0.1f, -0.1f, -300}, {0.1f, 0.1f, -100}));  // touches the far plane
    EXPECT_TRUE(f.sees({10, 0, -10}, {12, 1, -9}));                  // touches the right plane x = -z
}

TEST(InsidePolygon, EvenOddWithHalfOpenEdges) {
    const std::vector<Point2> square = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    struct Case {
        double x, z;
        bool inside;
    };
    const Case cases[] = {
        {2, 2, true}, {5, 2, false}, {-1, 2, false}, {2, 4.5, false},
        {2, 0, true},   // on the lower edge's level: (z < 0) differs from (z < 4)
        {2, 4, false},  // on the upper level: neither edge counts
        {0, 2, true},   // the crossing is at x = 0 of the left edge and 4 of the right
        {4, 2, false},
    };
    for (const Case& c : cases) EXPECT_EQ(inside_polygon(square, c.x, c.z), c.inside) << c.x << "," << c.z;
    const std::vector<Point2> one = {{1, 1}};
    EXPECT_FALSE(inside_polygon(one, 1, 1));
    EXPECT_FALSE(inside_polygon({}, 0, 0));
    // A concave U: the notch is outside.
    const std::vector<Point2> u = {{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};
    EXPECT_FALSE(inside_polygon(u, 1.5, 2));
    EXPECT_TRUE(inside_polygon(u, 0.5, 2));
}

Obstacle of(ObstacleShape shape) { return Obstacle{std::nullopt, std::move(shape), ObstacleKind::Fixed, 0, {0, 0}, 0}; }

TEST(ObstacleSegments, SolidPlanes) {
    EXPECT_EQ(of(Solid{}).hits_segment({5, 5, 5}, {6, 6, 6}, 0), 0.0);
    // The half space x <= 3 (plane -x + 3 >= 0).
    const Obstacle wall = of(Solid{{{-1, 0, 0, 3}}});
    EXPECT_EQ(wall.hits_segment({5, 0, 0}, {1, 0, 0}, 0), 0.5);
    EXPECT_EQ(wall.hits_segment({5, 0, 0}, {1, 0, 0}, 1), 0.25);  // grown by the radius
    EXPECT_EQ(wall.hits_segment({5, 0, 0}, {6, 0, 0}, 0), std::nullopt);
    EXPECT_EQ(wall.hits_segment({2, 0, 0}, {6, 0, 0}, 0), 0.0);
    EXPECT_EQ(wall.hits_segment({5, 0, 0}, {3, 0, 0}, 0), 1.0);  // ends on the surface
    // A slab 1 <= y <= 2 crossed outside its extent in x <= 3.
    const Obstacle box = of(Solid{{{-1, 0, 0, 3}, {0, 1, 0, -1}, {0, -1, 0, 2}}});
    EXPECT_EQ(box.hits_segment({5, 0, 0}, {1, 0, 0}, 0), std::nullopt);
    EXPECT_EQ(box.hits_segment({5, 1.5, 0}, {1, 1.5, 0}, 0), 0.5);
}

TEST(ObstacleSegments, Cylinder) {
    const Obstacle c = of(Cylinder{1, 0, 2, 10, 0});
    EXPECT_EQ(c.hits_segment({5, 1, 0}, {15, 1, 0}, 0), 0.4);
    EXPECT_EQ(c.hits_segment({5, 1, 0}, {15, 1, 0}, 1), 0.3);
    EXPECT_EQ(c.hits_segment({5, 3, 0}, {15, 3, 0}, 0), std::nullopt);
    EXPECT_EQ(c.hits_segment({10, 1, 0}, {15, 1, 0}, 0), 0.0);
    // Vertical segments: inside the circle it enters at the height range.
    EXPECT_EQ(c.hits_segment({10.5, 6, 0}, {10.5, -2, 0}, 0), 0.5);
    EXPECT_EQ(c.hits_segment({12, 6, 0}, {12, -2, 0}, 0), std::nullopt);
    EXPECT_EQ(c.hits_segment({5, 1, 5}, {15, 1, 5}, 0), std::nullopt);
}

TEST(ObstacleSegments, Ellipsoid) {
    const Obstacle e = of(Ellipsoid{{0, 10, 0}, {2, 1, 2}});
    EXPECT_EQ(e.hits_segment({0, 14, 0}, {0, 6, 0}, 0), 0.375);
    EXPECT_EQ(e.hits_segment({-4, 10, 0}, {4, 10, 0}, 0), 0.25);
    EXPECT_EQ(e.hits_segment({0, 10, 0}, {0, 20, 0}, 0), 0.0);
    EXPECT_EQ(e.hits_segment({3, 14, 0}, {3, 6, 0}, 0), std::nullopt);
    // Zero radii still make a sphere of 0.01.
    const Obstacle dot = of(Ellipsoid{{0, 0, 0}, {0, 0, 0}});
    const std::optional<double> hit = dot.hits_segment({-1, 0, 0}, {1, 0, 0}, 0);
    ASSERT_TRUE(hit);
    EXPECT_NEAR(*hit, 0.495, 1e-12);
    EXPECT_EQ(dot.hits_segment({-1, 0.02, 0}, {1, 0.02, 0}, 0), std::nullopt);
}

}  // namespace
}  // namespace qm_render::camera
