// The floor mesh: welding, groups, unique edges, and the lowest posed point
// on the near side of a cut.
#include <gtest/gtest.h>

#include <limits>

#include "qm_render/character/floor.hpp"

namespace qm_render::character {
namespace {

using qm_formats::character::CharacterVertex;

CharacterVertex vertex(float x, float y, float z, std::array<std::uint8_t, 4> bones = {0, 0, 0, 0},
                       std::array<std::uint8_t, 4> weights = {255, 0, 0, 0}) {
    CharacterVertex v;
    v.position = {x, y, z};
    v.bones = bones;
    v.weights = weights;
    return v;
}

TEST(FloorMesh, WeldsNumbersAndUniqueEdges) {
    const std::vector<CharacterVertex> quad = {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 0, 1), vertex(1, 0, 1),
                                               vertex(9, 9, 9)};  // named by no index
    const std::vector<std::uint16_t> indices = {0, 1, 2, 2, 1, 3};
    const FloorMesh mesh = FloorMesh::build(quad, indices);
    ASSERT_EQ(mesh.groups.size(), 1u);
    // Numbered by position bits, x first: (0,0,0) (0,0,1) (1,0,0) (1,0,1).
    EXPECT_EQ(mesh.groups[0].points, (std::vector<std::array<float, 3>>{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}}));
    // The shared edge appears once; ordered by the larger number, then the smaller.
    EXPECT_EQ(mesh.edges, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0, 1}, {0, 2}, {1, 2}, {1, 3}, {2, 3}}));
    EXPECT_TRUE(FloorMesh::build(quad, std::vector<std::uint16_t>{0, 1}).edges.empty());
}

TEST(FloorMesh, BindingsSplitAndNegativeZeroWelds) {
    const std::vector<CharacterVertex> vertices = {
        vertex(-0.0f, 1, 2), vertex(0.0f, 1, 2),
        vertex(0, 1, 2, {1, 0, 0, 0}),                    // same place, another bone
        vertex(0, 1, 2, {0, 1, 0, 0}, {128, 127, 0, 0}),  // and another blend
    };
    const std::vector<std::uint16_t> indices = {0, 1, 2, 3};
    const FloorMesh mesh = FloorMesh::build(vertices, indices);
    ASSERT_EQ(mesh.groups.size(), 3u);
    EXPECT_EQ(mesh.groups[0].bones, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(mesh.groups[0].points.size(), 1u);
    EXPECT_EQ(mesh.groups[1].bones, (std::array<std::uint8_t, 4>{0, 1, 0, 0}));
    EXPECT_EQ(mesh.groups[2].bones, (std::array<std::uint8_t, 4>{1, 0, 0, 0}));
}

TEST(FloorMesh, LowestPointNearTheCut) {
    // A (0, 1, 0), B (0, 0.5, 2), C (0, 3, 2).
    const std::vector<CharacterVertex> triangle = {vertex(0, 1, 0), vertex(0, 0.5f, 2), vertex(0, 3, 2)};
    const std::vector<std::uint16_t> indices = {0, 1, 2};
    const FloorMesh mesh = FloorMesh::build(triangle, indices);
    const std::vector<math::Mat4> bones = {math::kIdentity};
    const std::vector<std::uint8_t> palette = {0};
    struct Case {
        float cut;
        float lowest;
    };
    const Case cases[] = {
        {1, 0.75f},  // A, and A-B crossing halfway
        {-1, std::numeric_limits<float>::infinity()},
        {2, 0.5f},   // B itself; its edges end on the cut and add nothing
        {0, 1},      // A exactly on the cut
    };
    for (const Case& c : cases) EXPECT_EQ(mesh.ledge_minimum_y(bones, palette, c.cut), c.lowest) << c.cut;

    // A blend of two bones, the second lifting by 10 and moving along z by 4.
    std::vector<CharacterVertex> split = triangle;
    for (CharacterVertex& v : split) {
        v.bones = {0, 1, 0, 0};
        v.weights = {51, 204, 0, 0};
    }
    math::Mat4 lift = math::kIdentity;
    lift[13] = 10;
    lift[14] = 4;
    const FloorMesh blended = FloorMesh::build(split, indices);
    const std::vector<math::Mat4> two = {math::kIdentity, lift};
    const std::vector<std::uint8_t> both = {0, 1};
    // Weights 0.2 and 0.8: y + 8, z + 3.2. With the cut at 3.4 A (z 3.2) counts
    // and the edge A-B crosses a tenth of its way down to 8.5.
    EXPECT_NEAR(blended.ledge_minimum_y(two, both, 3.4f), 9.0f - 0.05f, 1e-5f);
    // A slot without a matrix adds nothing: a fifth of the identity is left,
    // A at (0.2, 0) and A-B crossing z 0.1 a quarter of its way.
    EXPECT_NEAR(blended.ledge_minimum_y(std::vector<math::Mat4>{math::kIdentity}, both, 0.1f), 0.175f, 1e-6f);
}

}  // namespace
}  // namespace qm_render::character
