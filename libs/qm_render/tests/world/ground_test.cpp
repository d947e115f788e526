#include "gpu/ground.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace qm_render::gpu {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

struct Vertex {
    std::array<float, 3> position;
    std::array<float, 4> colour;
};
std::vector<Vertex> vertices(const std::vector<std::uint8_t>& bytes) {
    EXPECT_EQ(bytes.size() % kColourVertexBytes, 0u);
    std::vector<Vertex> out(bytes.size() / kColourVertexBytes);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::memcpy(out[i].position.data(), bytes.data() + 28 * i, 12);  // little-endian host
        std::memcpy(out[i].colour.data(), bytes.data() + 28 * i + 12, 16);
    }
    return out;
}

TEST(GroundMarks, ArcSegmentsFollowTheSweep) {
    struct Case {
        float sweep;
        std::uint32_t segments;
    };
    const Case cases[] = {
        {0, 1}, {2 * kPi, 60}, {-1.0f, 10}, {0.105f, 1}, {0.2f, 2}, {100, 64}, {std::nanf(""), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(arc_segments(c.sweep), c.segments) << c.sweep;
}

TEST(GroundMarks, HeightsWrapRoundTheCircle) {
    std::array<float, 16> h{};
    for (std::size_t i = 0; i < 16; ++i) h[i] = static_cast<float>(i);
    EXPECT_FLOAT_EQ(arc_height(h, 0), 0);
    EXPECT_FLOAT_EQ(arc_height(h, 2 * kPi / 16 * 3.5f), 3.5f);
    // -0.1 rad lies between entry 15 and entry 0 (a full turn later).
    const float u = 16 * (1 - 0.1f / (2 * kPi));
    const float f = u - 15;
    EXPECT_NEAR(arc_height(h, -0.1f), 15 * (1 - f), 1e-4f);
    EXPECT_FLOAT_EQ(arc_height(h, 4 * kPi + 2 * kPi / 16), 1);
}

TEST(GroundMarks, ArcBandRelativeToTheCamera) {
    GroundArc arc;
    arc.heights.fill(0.5f);
    arc.colour = {1, 0.5f, 0.25f, 0.75f};
    arc.centre = {1'000'000.0, 10.0, -2'000'000.0};  // far from the origin: only f64 keeps the 0.1 m band
    arc.radius = 1;
    arc.width = 0.2f;
    arc.start = 0;
    arc.sweep = kPi / 2;  // 15 segments
    const WorldPoint camera{1'000'000.0, 9.0, -2'000'001.0};
    const auto v = vertices(ground_vertices(std::span(&arc, 1), {}, camera));
    ASSERT_EQ(v.size(), 15u * 6u);
    // Segment 0: (inner a0, outer a0, outer a1), (inner a0, outer a1, inner a1).
    EXPECT_NEAR(v[0].position[0], 0.9f, 1e-5f);
    EXPECT_NEAR(v[0].position[2], 1.0f, 1e-5f);
    EXPECT_NEAR(v[1].position[0], 1.1f, 1e-5f);
    EXPECT_EQ(v[3].position, v[0].position);
    EXPECT_EQ(v[4].position, v[2].position);
    const float a1 = kPi / 2 / 15;
    EXPECT_NEAR(v[5].position[0], 0.9f * std::cos(a1), 1e-5f);
    EXPECT_NEAR(v[5].position[2], 1.0f + 0.9f * std::sin(a1), 1e-5f);
    // The last outer point ends a quarter turn on, toward +z.
    EXPECT_NEAR(v.back().position[0], 0.0f, 1e-5f);
    EXPECT_NEAR(v[v.size() - 2].position[2], 1.0f + 1.1f, 1e-5f);
    for (const Vertex& p : v) {
        EXPECT_NEAR(p.position[1], 1.0f + 0.5f + 0.06f, 1e-5f);
        EXPECT_EQ(p.colour, arc.colour);
    }
    // A negative sweep turns the other way: toward -z.
    arc.sweep = -1.0f;
    const auto back = vertices(ground_vertices(std::span(&arc, 1), {}, camera));
    ASSERT_EQ(back.size(), 10u * 6u);
    EXPECT_LT(back[2].position[2], 1.0f);
}

TEST(GroundMarks, PiecesFollowArcsRaisedAndTheListIsCapped) {
    GroundPiece piece;
    piece.colour = {0, 1, 0, 1};
    piece.corners = {WorldPoint{1, 2, 3}, WorldPoint{4, 5, 6}, WorldPoint{7, 8, 9}};
    GroundArc arc;
    arc.radius = 2;
    arc.width = 1;
    arc.sweep = 0;  // one segment of zero length: two degenerate triangles
    const auto v = vertices(ground_vertices(std::span(&arc, 1), std::span(&piece, 1), {1, 1, 1}));
    ASSERT_EQ(v.size(), 9u);
    EXPECT_EQ(v[1].position, v[2].position);  // outer a0 is outer a1
    EXPECT_EQ(v[5].position, v[0].position);  // inner a1 is inner a0
    EXPECT_EQ(v[6].position, (std::array<float, 3>{0, 1.08f, 2}));
    EXPECT_EQ(v[8].position, (std::array<float, 3>{6, 7.08f, 8}));
    EXPECT_EQ(v[6].colour, piece.colour);

    // 49,152 vertices of arcs fill the list exactly: every piece is left out.
    GroundArc full;
    full.sweep = 64 * 0.105f;  // 64 segments, 384 vertices
    const std::vector<GroundArc> many(130, full);  // 49,920 vertices asked for
    const auto capped = ground_vertices(many, std::span(&piece, 1), {0, 0, 0});
    EXPECT_EQ(capped.size(), kGroundBytesLimit);
    EXPECT_EQ(capped.size() / kColourVertexBytes, 49'152u);
    // Pieces alone stop once the limit is reached.
    const std::vector<GroundPiece> pieces(20'000, piece);
    EXPECT_EQ(ground_vertices({}, pieces, {0, 0, 0}).size(), kGroundBytesLimit);
    EXPECT_TRUE(ground_vertices({}, {}, {0, 0, 0}).empty());
}

TEST(GroundMarks, SolidsUpToTheTiersLimit) {
    std::vector<Solid> solids(600);
    for (std::size_t i = 0; i < solids.size(); ++i) {
        solids[i].corners = {WorldPoint{double(i), 0, 0}, WorldPoint{0, 1, 0}, WorldPoint{0, 0, 1}};
        solids[i].colour = {0.25f, 0.5f, 1};
        solids[i].unlit = i % 3 == 0 ? -2.0f : i % 3 == 1 ? 0.5f : 7.0f;
    }
    const WorldPoint camera{0, 0, 0};
    EXPECT_EQ(solid_vertices(solids, 512, camera).size(), 512u * 3 * kColourVertexBytes);
    const auto tv = vertices(solid_vertices(solids, 256, camera));
    ASSERT_EQ(tv.size(), 256u * 3);
    EXPECT_EQ(tv[3 * 255].position[0], 255.0f);
    EXPECT_EQ(tv[0].colour, (std::array<float, 4>{0.25f, 0.5f, 1, 0}));
    EXPECT_EQ(tv[3].colour[3], 0.5f);
    EXPECT_EQ(tv[6].colour[3], 1.0f);
    EXPECT_TRUE(solid_vertices({}, 512, camera).empty());
}

}  // namespace
}  // namespace qm_render::gpu
