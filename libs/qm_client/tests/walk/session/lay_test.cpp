// Area shapes laid on the relief of small hand-made collision worlds: a box
// two metres high standing on flat ground (a step), steep terrain (a slope),
// and the edge of the terrain (no ground beyond it).
#include "qm_client/walk/session/lay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "qm_client/walk/characters/blows.hpp"
#include "qm_formats/testing/tile.hpp"
#include "qm_move/testing/scenes.hpp"

namespace {

namespace blows = qm_client::walk::blows;
namespace lay = qm_client::walk::lay;
namespace ft = qm_formats::testing;
using namespace std::chrono_literals;
using Pieces = std::vector<qm_render::gpu::GroundPiece>;

const blows::Instant t0 = blows::Instant{} + 1000s;

blows::GroundShape disc(float x, float y, float z, float radius) {
    blows::GroundShape s;
    s.round = true;
    s.radius = radius;
    s.centre = {x, y, z};
    return s;
}

// A band along +x: row fraction a lies at x = centre + a × radius, column
// fraction c at z = centre + width × (c − 0.5).
blows::GroundShape band(float x, float y, float z, float length, float width) {
    blows::GroundShape s;
    s.radius = length;
    s.width = width;
    s.centre = {x, y, z};
    return s;
}

lay::Lay grid(const qm_move::World& world, const blows::GroundShape& shape) {
    const auto reliefs = lay::build_grid(world, std::span(&shape, 1));
    EXPECT_EQ(reliefs.size(), 1u);
    EXPECT_EQ(reliefs.at(0).first, shape);
    return *reliefs.at(0).second;
}

Pieces all_of(const lay::Lay& l, const blows::GroundShape& shape) {
    Pieces out;
    lay::tessellate(l, shape, {1, 0, 0, 1}, out, 0, 1, 0, 1);
    return out;
}

double area_of(const Pieces& pieces) {
    double sum = 0;
    for (const auto& p : pieces) {
        const auto& [a, b, c] = p.corners;
        sum += 0.5 * std::fabs((b[0] - a[0]) * (c[2] - a[2]) - (c[0] - a[0]) * (b[2] - a[2]));
    }
    return sum;
}

// Flat ground at 0 with a box from x 10 to 30 (z 10 to 30) whose top is 2 m up.
qm_move::World step_world() { return qm_move::testing::flat_world({ft::box_prism(1, {20, 20}, 10, 0, 2)}); }

// Terrain rising 3 m for every metre east.
qm_move::World slope_world() {
    return qm_move::testing::world_of({qm_move::testing::shaped_tile(0, 0, [](float x, float) { return 3 * x; })});
}

TEST(LayGrid, AShapeOverAStepKeepsToBothLevelsAndLeavesTheWallOut) {
    const qm_move::World world = step_world();
    // On the box's top, a metre in from its west edge: its west part hangs
    // over the ground below.
    const blows::GroundShape shape = disc(11, 2, 20, 2);
    const lay::Lay l = grid(world, shape);
    ASSERT_EQ(l.rows, 4u);
    ASSERT_EQ(l.columns, 26u);
    for (const float h : l.heights) EXPECT_TRUE(h == 0.0f || h == 2.0f) << h;
    EXPECT_TRUE(std::ranges::count(l.heights, 0.0f) > 0 && std::ranges::count(l.heights, 2.0f) > 0);

    // Only the cells across the edge are sampled again, and those all are.
    ASSERT_FALSE(l.refined.empty());
    for (std::uint32_t i = 0; i < l.rows; ++i) {
        for (std::uint32_t j = 0; j < l.columns; ++j) {
            float low = 3, high = -1;
            for (const std::uint32_t r : {i, i + 1}) {
                for (const std::uint32_t c : {j, j + 1}) {
                    low = std::min(low, l.heights[r * (l.columns + 1) + c]);
                    high = std::max(high, l.heights[r * (l.columns + 1) + c]);
                }
            }
            EXPECT_EQ(l.refined.contains({i, j}), high - low == 2.0f) << i << ", " << j;
        }
    }
    for (const auto& [cell, sub] : l.refined) {
        for (const float h : sub) EXPECT_TRUE(h == 0.0f || h == 2.0f) << h;
    }

    // Every piece lies level on one of the two, on its own side of the edge;
    // none climbs the wall.
    const Pieces pieces = all_of(l, shape);
    ASSERT_FALSE(pieces.empty());
    std::size_t up = 0, down = 0;
    for (const auto& p : pieces) {
        const double y = p.corners[0][1];
        for (const auto& c : p.corners) {
            EXPECT_DOUBLE_EQ(c[1], y);
            if (y == 2.0) EXPECT_GE(c[0], 10 - 0.02);
            else EXPECT_LE(c[0], 10 + 0.02);
        }
        (y == 2.0 ? up : down) += 1;
        EXPECT_TRUE(y == 0.0 || y == 2.0) << y;
    }
    EXPECT_GT(up, 0u);
    EXPECT_GT(down, 0u);
    // The wall's strip is missing from the disc, and only that.
    const double full = area_of(all_of(lay::flat(shape), shape));
    const double laid = area_of(pieces);
    EXPECT_LT(laid, full);
    EXPECT_GT(laid, 0.85 * full);
}

TEST(LayGrid, AShapeOnASlopeFollowsItInFinePieces) {
    const qm_move::World world = slope_world();
    const blows::GroundShape shape = band(100, 300, 100, 2, 1);
    const lay::Lay l = grid(world, shape);
    ASSERT_EQ(l.rows, 4u);
    ASSERT_EQ(l.columns, 2u);
    // Half a metre along the slope rises 1.5 m: every cell is refined, and
    // its quarter pieces (0.375 m rise) are all drawn.
    EXPECT_EQ(l.refined.size(), std::size_t{l.rows * l.columns});
    const Pieces pieces = all_of(l, shape);
    EXPECT_EQ(pieces.size(), std::size_t{l.rows * l.columns * 16 * 2});
    EXPECT_NEAR(area_of(pieces), 2.0, 1e-9);
    for (const auto& p : pieces) {
        for (const auto& c : p.corners) EXPECT_NEAR(c[1], 3 * c[0], 1e-3);
    }
}

TEST(LayGrid, NoGroundBeyondTheTerrainLeavesNoPiecesThere) {
    const qm_move::World world = qm_move::testing::flat_world();
    // A metre from the terrain's west edge: a third of the disc lies beyond.
    const blows::GroundShape shape = disc(1, 0, 100, 2);
    const lay::Lay l = grid(world, shape);
    const std::size_t missing = static_cast<std::size_t>(std::ranges::count_if(l.heights, [](float h) { return std::isnan(h); }));
    EXPECT_GT(missing, 0u);
    for (const float h : l.heights) EXPECT_TRUE(std::isnan(h) || h == 0.0f);
    const Pieces flat = all_of(lay::flat(shape), shape);
    const Pieces pieces = all_of(l, shape);
    EXPECT_TRUE(std::ranges::any_of(flat, [](const auto& p) { return p.corners[0][0] < 0; }));
    EXPECT_GT(pieces.size(), 0u);
    for (const auto& p : pieces) {
        for (const auto& c : p.corners) EXPECT_GE(c[0], 0.0);
    }
}

TEST(LayTessellate, AWindowClipsRefinedAndPlainCellsToItsPart) {
    const qm_move::World world = slope_world();
    const blows::GroundShape shape = band(100, 300, 100, 2, 1);
    const lay::Lay sloped = grid(world, shape);
    const lay::Lay level = lay::flat(shape);
    struct Window {
        double c0, c1, a0, a1;
    };
    // Windows cutting cells and sub-pieces, at the edges and past them.
    for (const Window w : {Window{0.3, 0.8, 0.1, 0.45}, Window{0, 1, 0.97, 1}, Window{-1, 0.05, 0.5, 2},
                           Window{0.25, 0.75, 0.3, 0.3}}) {
        const double c0 = std::clamp(w.c0, 0.0, 1.0), c1 = std::clamp(w.c1, 0.0, 1.0);
        const double a0 = std::clamp(w.a0, 0.0, 1.0), a1 = std::clamp(w.a1, 0.0, 1.0);
        for (const lay::Lay* l : {&sloped, &level}) {
            Pieces out;
            lay::tessellate(*l, shape, {1, 0, 0, 1}, out, w.c0, w.c1, w.a0, w.a1);
            EXPECT_NEAR(area_of(out), 2 * (a1 - a0) * 1 * (c1 - c0), 1e-9) << w.c0 << " " << w.a0;
            for (const auto& p : out) {
                for (const auto& c : p.corners) {
                    EXPECT_GE(c[0], 100 + 2 * a0 - 1e-9);
                    EXPECT_LE(c[0], 100 + 2 * a1 + 1e-9);
                    EXPECT_GE(c[2], 100 + (c0 - 0.5) - 1e-9);
                    EXPECT_LE(c[2], 100 + (c1 - 0.5) + 1e-9);
                    // Inside a piece the height is its corners' blend: on a
                    // plane, the plane.
                    EXPECT_NEAR(c[1], l == &sloped ? 3 * c[0] : 300.0, 1e-3);
                }
            }
        }
    }
}

TEST(LayPieces, AShapeLiesOnTheReliefOfItsOwnGeometryOnly) {
    const qm_move::World world = step_world();
    blows::Shape shape;
    static_cast<blows::GroundShape&>(shape) = disc(11, 2, 20, 2);
    shape.kind = 1;
    shape.start = t0;
    shape.end = t0 + 1s;
    const blows::GroundShape key = shape;
    const auto reliefs = lay::build_grid(world, std::span(&key, 1));
    const auto heights = [](const Pieces& pieces) {
        std::vector<double> out;
        for (const auto& p : pieces) {
            for (const auto& c : p.corners) out.push_back(c[1]);
        }
        return out;
    };
    const auto laid = heights(lay::ground_pieces(std::span(&shape, 1), reliefs, t0 + 500ms, false));
    EXPECT_TRUE(std::ranges::count(laid, 0.0) > 0 && std::ranges::count(laid, 2.0) > 0);
    // The same shape a hair wider has no relief: it lies flat at its centre.
    blows::Shape wider = shape;
    wider.radius = std::nextafter(shape.radius, 3.0f);
    const auto flat = heights(lay::ground_pieces(std::span(&wider, 1), reliefs, t0 + 500ms, false));
    ASSERT_FALSE(flat.empty());
    EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(flat, 2.0)), flat.size());
}

}  // namespace
