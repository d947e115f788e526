/*
 * Tests outlines in the x, z plane, polygons and circles, mostly against exact expected numbers.
 * Polygon builds a shape from its vertices together with the edge block it may need, and
 * round_shape fills in a circle. Both are then asked for a contact, which gives the push that
 * frees a circle of radius r, or for whether a point lies inside. A shape is passed along with its
 * edges, since those past the fourth live outside it.
 */
#include <vector>

#include <gtest/gtest.h>

#include "qm_move/shape.hpp"

namespace qm_move {
namespace {

struct Polygon {
    Shape shape;
    std::vector<EdgeBlock> blocks;

    // Up to four edges fit in the shape itself. With more, more_edges is set to 0, the index of
    // the one block added here, and set_footprint gets a pointer to that block. Eight vertices
    // fill it.
    explicit Polygon(std::vector<Planar> vertices) {
        EdgeBlock* more = nullptr;
        if (vertices.size() > 4) {
            shape.more_edges = 0;
            more = &blocks.emplace_back();
        }
        set_footprint(shape, vertices, more);
    }
    ShapeEdges edges() const { return ShapeEdges(shape, blocks); }
    Contact contact(float x, float z, float r) const { return contact_test(shape, edges(), x, z, r); }
};

Shape round_shape(float cx, float cz, float radius) {
    Shape s;
    s.round = 1;
    s.centre_x = cx;
    s.centre_z = cz;
    s.radius = radius;
    return s;
}

// The square [0, 2] x [0, 2].
const std::vector<Planar> kSquare{{0, 0}, {2, 0}, {2, 2}, {0, 2}};

TEST(Footprint, NormalsPointOutwardsForEitherWinding) {
    const Polygon ccw(kSquare);
    const Polygon cw({{0, 0}, {0, 2}, {2, 2}, {2, 0}});
    // Edge 0 of the first runs along z = 0: its outward normal is -z.
    EXPECT_EQ(ccw.shape.edges[0].normal_x, 0.0f);
    EXPECT_EQ(ccw.shape.edges[0].normal_z, -1.0f);
    // The edge is 2 long, so this is 1 / (2 * 2) = 0.25.
    EXPECT_EQ(ccw.shape.edges[0].inverse_length2, 0.25f);
    // Edge 0 of the second runs along x = 0: its outward normal is -x.
    EXPECT_EQ(cw.shape.edges[0].normal_x, -1.0f);
    EXPECT_EQ(cw.shape.edges[0].normal_z, 0.0f);
    for (const Polygon* p : {&ccw, &cw}) {
        EXPECT_TRUE(point_test(p->shape, p->edges(), 1, 1));
        EXPECT_FALSE(point_test(p->shape, p->edges(), 2.01f, 1));
    }
}

TEST(Footprint, KeepsEdgesPastFourInTheBlock) {
    const Polygon octagon({{2, 0}, {3, 1}, {3, 2}, {2, 3}, {1, 3}, {0, 2}, {0, 1}, {1, 0}});
    EXPECT_EQ(octagon.shape.vertex_count, 8);
    EXPECT_EQ(octagon.blocks[0][3].start_x, 1.0f);  // vertex 7
    EXPECT_TRUE(point_test(octagon.shape, octagon.edges(), 1.5f, 1.5f));
    EXPECT_FALSE(point_test(octagon.shape, octagon.edges(), 0.1f, 0.1f));
    // Outside the corner cut by edge 6, nearest to that edge.
    const Contact c = octagon.contact(0.3f, 0.3f, 0.5f);
    // The edge lies on x + z = 1, and the point is 0.4 / sqrt(2), about 0.28, from it, which is
    // less than 0.5.
    EXPECT_TRUE(c.hit);
    EXPECT_LT(c.push_x, 0.0f);
    EXPECT_EQ(c.push_x, c.push_z);
}

TEST(RoundContact, CentreOnCentrePushesAlongPlusX) {
    const Shape s = round_shape(5, 7, 1);
    const Contact c = contact_test(s, ShapeEdges(s, {}), 5, 7, 0.5f);
    ASSERT_TRUE(c.hit);
    // A distance of zero gives no direction, so +x is the rule, and the push is the whole sum of
    // radii, 1 + 0.5.
    EXPECT_EQ(c.push_x, 1.5f);
    EXPECT_EQ(c.push_z, 0.0f);
    EXPECT_EQ(c.contact_x, 6.0f);
    EXPECT_EQ(c.contact_z, 7.0f);
}

TEST(RoundContact, PushesOutRadiallyAndMissesAtTheSumOfRadii) {
    const Shape s = round_shape(0, 0, 1);
    const Contact c = contact_test(s, ShapeEdges(s, {}), 0, 1, 0.5f);
    ASSERT_TRUE(c.hit);
    EXPECT_EQ(c.push_x, 0.0f);
    EXPECT_EQ(c.push_z, 0.5f);
    EXPECT_EQ(c.contact_z, 1.0f);
    EXPECT_FALSE(contact_test(s, ShapeEdges(s, {}), 0, 1.5f, 0.5f).hit);
}

TEST(PolygonContact, TangentCircleMissesAndANearerOneIsPushedByLessThanTheGap) {
    const Polygon p(kSquare);
    // Outside edge x = 2 by exactly r: no hit.
    EXPECT_FALSE(p.contact(2.5f, 1, 0.5f).hit);
    const Contact c = p.contact(2.4f, 1, 0.5f);
    ASSERT_TRUE(c.hit);
    // The overlap is 0.5 - 0.4 = 0.1; the upper bound leaves a little room above it.
    EXPECT_GT(c.push_x, 0.0f);
    EXPECT_LT(c.push_x, 0.11f);
    EXPECT_EQ(c.push_z, 0.0f);
    EXPECT_EQ(c.contact_x, 2.0f);
    EXPECT_EQ(c.contact_z, 1.0f);
}

TEST(PolygonContact, CentreInsideEquallyFarFromTwoEdgesLeavesThroughTheEarlier) {
    const Polygon p(kSquare);
    // Equally far (0.5) from edge 0 (z = 0) and edge 3 (x = 0).
    const Contact c = p.contact(0.5f, 0.5f, 0.25f);
    ASSERT_TRUE(c.hit);
    EXPECT_EQ(c.push_x, 0.0f);
    // The centre first has to reach the edge, 0.5 away, and then clear it by the radius: 0.5 +
    // 0.25 = 0.75.
    EXPECT_EQ(c.push_z, -0.75f);
    EXPECT_EQ(c.contact_x, 0.5f);
    EXPECT_EQ(c.contact_z, 0.5f);
}

TEST(PolygonContact, NearACornerIsPushedAwayFromTheVertex) {
    const Polygon p(kSquare);
    const Contact c = p.contact(2.3f, 2.4f, 1.0f);
    ASSERT_TRUE(c.hit);
    EXPECT_EQ(c.contact_x, 2.0f);
    EXPECT_EQ(c.contact_z, 2.0f);
    // Along (0.3, 0.4), to a distance of 1 from the corner.
    EXPECT_NEAR(c.push_x, 0.3f, 1e-6f);
    EXPECT_NEAR(c.push_z, 0.4f, 1e-6f);
}

TEST(PointTest, RoundShapeIncludesItsRim) {
    const Shape s = round_shape(0, 0, 2);
    EXPECT_TRUE(point_test(s, ShapeEdges(s, {}), 0, 2));
    EXPECT_FALSE(point_test(s, ShapeEdges(s, {}), 0, 2.001f));
    const Polygon p(kSquare);
    // A point on a corner counts as inside, while a circle that just touches a shape is no
    // contact.
    EXPECT_TRUE(point_test(p.shape, p.edges(), 2, 2));
}

}  // namespace
}  // namespace qm_move
