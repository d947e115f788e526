/*
 * Builds server tiles in memory, passes them through the byte encoder and Mesh::from_tile_bytes,
 * and checks the resulting vertices or the error text. Ground triangles come first in the vertex
 * list and solid prisms after them, so tests find a prism by skipping the ground's vertex count.
 * Positions are checked in framed coordinates, where the longest side of the framed box becomes
 * 1.8 units about its centre. That box is the ground when no solid prism exists and the solid
 * prism when there is one. The last test skips tiles and checks the byte layout of hand-made
 * vertices.
 */
#include "qm_render/mesh.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "qm_formats/testing/tile.hpp"

namespace qm_render {
namespace {

namespace ft = qm_formats::tile;
namespace testing = qm_formats::testing;

// A full tile has 128 x 128 cells of two triangles each, and triangles do not share vertices: 128
// * 128 * 6 = 98304.
constexpr std::size_t kGroundVertices = 128 * 128 * 6;

// Goes through the encoded bytes rather than handing over the struct, so each tile built here also
// has to survive encoding and decoding before it becomes a mesh.
std::expected<Mesh, std::string> mesh_of(const ft::ServerTile& tile) {
    return Mesh::from_tile_bytes(testing::server_tile_bytes(tile));
}

// A set bit means no ground, so filling with 0xff removes the ground of the whole tile. Tests then
// give single cells their ground back with set_cell(..., false).
void fill_holes(ft::ServerTile& tile) { tile.holes.bytes.fill(0xff); }

// The same box as the solid prism in OneSolidPrismFramesTheModel, with only the kind changed, so a
// difference in the mesh can come only from the kind.
ft::Prism water_prism(std::uint64_t id) {
    ft::Prism p = testing::box_prism(id, {100, 100}, 1, 0, 2);
    p.kind = ft::ColliderKind::water_volume;
    return p;
}

TEST(ExportedTileMesh, FlatTileFillsTheFramedSquareFacingUp) {
    // The second tile number is negative so that the sign is shown to survive the trip through the
    // bytes.
    const auto mesh = mesh_of(testing::flat_server_tile(1, -2, 0.0f));
    ASSERT_TRUE(mesh.has_value()) << mesh.error();
    EXPECT_EQ(mesh->tile_x, 1);
    EXPECT_EQ(mesh->tile_z, -2);
    ASSERT_EQ(mesh->vertices.size(), kGroundVertices);
    // The start values lie far outside the expected -0.9 to 0.9, so the first vertex replaces them
    // all.
    float low_x = 1e9f, high_x = -1e9f, low_z = 1e9f, high_z = -1e9f;
    for (const MeshVertex& v : mesh->vertices) {
        low_x = std::min(low_x, v.position[0]);
        high_x = std::max(high_x, v.position[0]);
        low_z = std::min(low_z, v.position[2]);
        high_z = std::max(high_z, v.position[2]);
        // The height range of a flat tile is a single value, so its centre is that value and each
        // vertex lands on y = 0.
        ASSERT_EQ(v.position[1], 0.0f);
        ASSERT_EQ(v.normal, (std::array<float, 3>{0, 1, 0}));
        ASSERT_EQ(v.colour, (std::array<float, 3>{0.16f, 0.33f, 0.27f}));
    }
    // 512 m scaled to 1.8 about the tile's centre.
    EXPECT_FLOAT_EQ(low_x, -0.9f);
    EXPECT_FLOAT_EQ(high_x, 0.9f);
    EXPECT_FLOAT_EQ(low_z, -0.9f);
    EXPECT_FLOAT_EQ(high_z, 0.9f);
    // Cell (0, 0) comes first: (x0, z0), (x0, z1), (x1, z0); the next cell
    // along x follows its two triangles.
    const float cell = 4.0f / 512.0f * 1.8f;
    // One cell is 4 m of 512 m, which is 4 / 512 * 1.8 = 0.0140625 after framing. Vertices 0 to 5
    // belong to cell (0, 0), and vertex 6 starts the next cell one step along x.
    EXPECT_FLOAT_EQ(mesh->vertices[0].position[0], -0.9f);
    EXPECT_FLOAT_EQ(mesh->vertices[1].position[2], -0.9f + cell);
    EXPECT_FLOAT_EQ(mesh->vertices[2].position[0], -0.9f + cell);
    EXPECT_FLOAT_EQ(mesh->vertices[5].position[2], -0.9f + cell);
    EXPECT_FLOAT_EQ(mesh->vertices[6].position[0], -0.9f + cell);
}

TEST(ExportedTileMesh, HolesAndSlopesShapeTheGround) {
    ft::ServerTile tile = testing::flat_server_tile(0, 0, 10.0f);
    fill_holes(tile);
    testing::set_cell(tile.holes, 5, 7, false);  // the one cell with ground
    // Heights are corner samples, 129 to a row because 128 cells have 129 edges. The index is z *
    // 129 + x, so 7 * 129 + 6 = 909 is the corner at x = 6, z = 7, which is the x1, z0 corner of
    // cell (5, 7).
    tile.heights[7 * 129 + 6] = 14.0f;           // h10 of that cell rises 4 m over its 4 m
    const auto mesh = mesh_of(tile);
    ASSERT_TRUE(mesh.has_value()) << mesh.error();
    ASSERT_EQ(mesh->vertices.size(), 6u);
    // First triangle (x0,10,z0), (x0,10,z1), (x1,14,z0): a 45 degree slope
    // falling towards +x; its normal leans to -x.
    const float s = std::sqrt(0.5f);
    // The edges from the first corner are (0, 0, 4) and (4, 4, 0). Their cross product is (-16,
    // 16, 0), which normalises to (-0.7071, 0.7071, 0).
    EXPECT_NEAR(mesh->vertices[0].normal[0], -s, 1e-6f);
    EXPECT_NEAR(mesh->vertices[0].normal[1], s, 1e-6f);
    EXPECT_NEAR(mesh->vertices[0].normal[2], 0.0f, 1e-6f);
    // Framed over its own 4 x 4 x 4 m: extent 4.
    EXPECT_FLOAT_EQ(mesh->vertices[0].position[0], -0.9f);
    // Heights run from 10 to 14 with centre 12, so the low corner becomes (10 - 12) / 4 * 1.8 =
    // -0.9 and the raised one 0.9.
    EXPECT_FLOAT_EQ(mesh->vertices[0].position[1], -0.9f);
    EXPECT_FLOAT_EQ(mesh->vertices[2].position[1], 0.9f);
}

TEST(ExportedTileMesh, OneSolidPrismFramesTheModel) {
    ft::ServerTile tile = testing::flat_server_tile(0, 0, 0.0f);
    // The arguments give a square of half-width 1 about (100, 100), from height 0 to height 2.
    tile.prisms.push_back(testing::box_prism(1, {100, 100}, 1, 0, 2));
    tile.prisms.push_back(water_prism(2));  // not solid: neither drawn nor framing
    const auto mesh = mesh_of(tile);
    ASSERT_TRUE(mesh.has_value()) << mesh.error();
    // Ground, then 4 n - 4 = 12 prism triangles.
    ASSERT_EQ(mesh->vertices.size(), kGroundVertices + 36);
    // The box 99..101 x 0..2 x 99..101: centre (100, 1, 100), extent 2.
    const auto& first_ground = mesh->vertices[0].position;
    // The ground is still drawn, but does not widen the frame. Its first corner at x = 0 becomes
    // (0 - 100) / 2 * 1.8 = -90, far outside the framed box.
    EXPECT_FLOAT_EQ(first_ground[0], -100.0f / 2 * 1.8f);
    EXPECT_FLOAT_EQ(first_ground[1], -1.0f / 2 * 1.8f);
    for (std::size_t i = kGroundVertices; i < mesh->vertices.size(); ++i) {
        const MeshVertex& v = mesh->vertices[i];
        EXPECT_EQ(v.colour, (std::array<float, 3>{0.8f, 0.53f, 0.23f}));
        // The box is as tall as it is wide, so each corner is half the extent from the centre on
        // all three axes and lands on 0.9 or -0.9.
        for (const float p : v.position) EXPECT_TRUE(std::abs(std::abs(p) - 0.9f) < 1e-6f) << i;
        EXPECT_NEAR(std::hypot(v.normal[0], v.normal[1], v.normal[2]), 1.0f, 1e-6f);
    }
    // Top fan (2 triangles) at y = 2, bottom fan reversed, then the sides.
    const auto& top = mesh->vertices[kGroundVertices];
    // The two top triangles use 6 vertices and the two bottom ones another 6, so the bottom starts
    // at offset 6 and the sides at offset 12.
    const auto& bottom = mesh->vertices[kGroundVertices + 6];
    EXPECT_FLOAT_EQ(top.position[1], 0.9f);
    EXPECT_FLOAT_EQ(bottom.position[1], -0.9f);
    // Reversing the order of the corners turns the cross product round, so the two flat faces have
    // opposite normals along y.
    EXPECT_EQ(top.normal[1], -bottom.normal[1]);
    EXPECT_EQ(std::abs(top.normal[1]), 1.0f);
    const auto& side = mesh->vertices[kGroundVertices + 12];
    EXPECT_EQ(side.normal[1], 0.0f);
}

TEST(ExportedTileMesh, Refusals) {
    struct Case {
        const char* name;
        ft::ServerTile tile;
        std::string error;
    };
    ft::ServerTile empty = testing::flat_server_tile(0, 0);
    fill_holes(empty);
    // Copied from the tile without ground, so the water volume is all that could be drawn.
    ft::ServerTile only_water = empty;
    only_water.prisms.push_back(water_prism(1));
    // Framing over heights near the float limit overflows the centre.
    const ft::ServerTile huge = testing::flat_server_tile(0, 0, 3e38f);
    // A height of 3e38 still fits a float, whose limit is about 3.4e38. The tile therefore encodes
    // and decodes, and the refusal comes from the framing step.
    const Case cases[] = {
        {"every cell a hole", empty, "exported tile has no drawable terrain or solid geometry"},
        {"only a water volume", only_water, "exported tile has no drawable terrain or solid geometry"},
        {"beyond the float range", huge, "exported geometry exceeds the renderable coordinate range"},
    };
    for (const Case& c : cases) {
        const auto mesh = mesh_of(c.tile);
        ASSERT_FALSE(mesh.has_value()) << c.name;
        EXPECT_EQ(mesh.error(), c.error) << c.name;
    }
}

TEST(ExportedTileMesh, DecoderTextPassesThrough) {
    const auto bytes = testing::server_tile_bytes(testing::flat_server_tile(0, 0));
    const auto cut = testing::truncated(bytes, 10);
    const auto mesh = Mesh::from_tile_bytes(cut);
    ASSERT_FALSE(mesh.has_value());
    EXPECT_EQ(mesh.error(), "truncated record");
    // The text is compared whole, so a decoder error has to arrive without a prefix or other
    // wrapping.
    EXPECT_EQ(Mesh::from_tile_bytes(testing::patched_u8(bytes, 4, 9)).error(), "unsupported server tile format");
}

TEST(ExportedTileMesh, OverflowingSlopeFacesUp) {
    // Neighbouring samples 3e38 apart: the cross product overflows, so the
    // triangle gets the upward normal instead of NaN.
    ft::ServerTile tile = testing::flat_server_tile(0, 0, 0.0f);
    fill_holes(tile);
    testing::set_cell(tile.holes, 0, 0, false);
    // Samples 1 and 129 are the x1, z0 and x0, z1 corners of cell (0, 0). The edges (0, -3e38, 4)
    // and (4, 3e38, 0) give products of about 1.2e39, past the float limit. The heights lie evenly
    // about 0, so unlike the huge tile in Refusals the centre does not overflow.
    tile.heights[1] = 3e38f;
    tile.heights[129] = -3e38f;
    const auto mesh = mesh_of(tile);
    ASSERT_TRUE(mesh.has_value()) << mesh.error();
    for (const MeshVertex& v : mesh->vertices) {
        EXPECT_EQ(v.normal, (std::array<float, 3>{0, 1, 0}));
        for (const float p : v.position) EXPECT_TRUE(std::isfinite(p));
    }
}

TEST(ExportedTileMesh, VertexBytesAreNineLittleEndianFloats) {
    Mesh mesh;
    for (int i = 0; i < 6; ++i) {
        const float f = static_cast<float>(i);
        // The three parts of a vertex hold different values, so swapped or shifted fields show up,
        // and the negative component covers the sign bit.
        mesh.vertices.push_back({{f, f + 0.5f, -f}, {0, 1, 0}, {0.25f, 0.5f, f}});
    }
    const auto bytes = mesh.vertex_bytes();
    // Nine floats of 4 bytes make 36 bytes a vertex, and 6 * 36 = 216 leaves no room for padding
    // or a header.
    ASSERT_EQ(bytes.size(), 216u);
    const auto at = [&](std::size_t offset) {
        std::uint32_t word = 0;
        // Reads from the highest byte down, so the byte at the offset ends up lowest. This fixes
        // little-endian order whatever the byte order of the machine running the test.
        for (int b = 3; b >= 0; --b) word = word << 8 | bytes[offset + static_cast<std::size_t>(b)];
        return std::bit_cast<float>(word);
    };
    for (std::size_t v = 0; v < 6; ++v) {
        const MeshVertex& m = mesh.vertices[v];
        for (std::size_t k = 0; k < 3; ++k) {
            // Position, normal and colour start at bytes 0, 12 and 24 of a vertex. Component 1 of
            // the colour of vertex 2 is therefore at 72 + 24 + 4 = 100.
            EXPECT_EQ(at(36 * v + 4 * k), m.position[k]);
            EXPECT_EQ(at(36 * v + 12 + 4 * k), m.normal[k]);
            EXPECT_EQ(at(36 * v + 24 + 4 * k), m.colour[k]);
        }
    }
}

}  // namespace
}  // namespace qm_render
