// The terrain, coarse-ground and water meshes of small hand-made tiles:
// vertex bytes at chosen samples, the index lists cell by cell, the coarse
// fans and their split sides, and the water looks.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

#include "qm_formats/testing/overview.hpp"
#include "qm_formats/testing/tile.hpp"
#include "qm_render/scene/mesh.hpp"

namespace qm_render::scene {
namespace {

namespace fmt = qm_formats;
namespace ft = qm_formats::testing;

void set_cell(fmt::tile::CellMask& mask, std::uint32_t c, std::uint32_t r) {
    mask.bytes[(r * 128 + c) / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
}

float f32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    float v = 0;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}
std::array<std::uint8_t, 4> word_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return {bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]};
}
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    const auto w = word_at(bytes, offset);
    return w[0] | w[1] << 8 | w[2] << 16 | std::uint32_t{w[3]} << 24;
}

TileData flat_tile(float height = 0) {
    TileData t;
    t.server = ft::flat_server_tile(0, 0, height);
    return t;
}

TEST(TerrainMesh, VertexBytesOfASample) {
    TileData t = flat_tile();
    for (std::uint32_t s = 0; s < 129 * 129; ++s) t.server.heights[s] = 0.125f * static_cast<float>(s % 997);
    // Chunk 17 is column 1, row 1: its sample (k 3, j 2) is global sample (11, 10).
    const std::uint32_t s = 10 * 129 + 11;
    t.client.normals[s] = {-5, 120, 7, 1};
    t.client.ground_cover[s].amount = 33;
    t.client.chunks[17].layers = {4, 9, 255, 255};
    t.client.chunks[17].weights[2 * 9 + 3] = {200, 55, 0, 0};
    std::vector<std::uint16_t> tint(129 * 129, 0);
    tint[s] = 0x0c40;

    const MeshBytes mesh = terrain_mesh(t, tint);
    ASSERT_EQ(mesh.vertex_count, 20'736u);
    ASSERT_EQ(mesh.vertices.size(), 20'736u * kTerrainVertexBytes);
    const std::size_t at = (17 * 81 + 2 * 9 + 3) * kTerrainVertexBytes;
    EXPECT_EQ(f32_at(mesh.vertices, at), 44.0f);
    EXPECT_EQ(f32_at(mesh.vertices, at + 4), t.server.heights[s]);
    EXPECT_EQ(f32_at(mesh.vertices, at + 8), 40.0f);
    EXPECT_EQ(word_at(mesh.vertices, at + 12), (std::array<std::uint8_t, 4>{251, 120, 7, 1}));
    EXPECT_EQ(word_at(mesh.vertices, at + 16), (std::array<std::uint8_t, 4>{4, 9, 255, 255}));
    EXPECT_EQ(word_at(mesh.vertices, at + 20), (std::array<std::uint8_t, 4>{200, 55, 0, 0}));
    EXPECT_EQ(word_at(mesh.vertices, at + 24), (std::array<std::uint8_t, 4>{33, 0x40, 0x0c, 0}));

    // Without a tint (or with one of the wrong size) the litter bytes are 0.
    for (const MeshBytes& plain : {terrain_mesh(t), terrain_mesh(t, TerrainTint(tint).first(100))}) {
        EXPECT_EQ(word_at(plain.vertices, at + 24), (std::array<std::uint8_t, 4>{33, 0, 0, 0}));
    }

    // Chunk edges are written twice: the last column of chunk 0 is the first of chunk 1.
    for (std::uint32_t j : {0u, 5u, 8u}) {
        const std::size_t left = (j * 9 + 8) * kTerrainVertexBytes;
        const std::size_t right = (81 + j * 9) * kTerrainVertexBytes;
        EXPECT_TRUE(std::equal(mesh.vertices.begin() + left, mesh.vertices.begin() + left + 12,
                               mesh.vertices.begin() + right))
            << j;
    }
}

TEST(TerrainMesh, CellsOutsideTheHoleMaskAreDrawn) {
    TileData t = flat_tile();
    MeshBytes mesh = terrain_mesh(t);
    ASSERT_EQ(mesh.indices.size(), 128u * 128 * 6);
    EXPECT_EQ(std::vector<std::uint32_t>(mesh.indices.begin(), mesh.indices.begin() + 6),
              (std::vector<std::uint32_t>{0, 9, 1, 1, 9, 10}));

    // Global cell (9, 0) is cell (1, 0) of chunk 1; it drops out and chunk 1
    // starts with its first cell, then its third.
    set_cell(t.server.holes, 9, 0);
    mesh = terrain_mesh(t);
    ASSERT_EQ(mesh.indices.size(), (128u * 128 - 1) * 6);
    const std::size_t chunk1 = 64 * 6;
    EXPECT_EQ(std::vector<std::uint32_t>(mesh.indices.begin() + chunk1, mesh.indices.begin() + chunk1 + 12),
              (std::vector<std::uint32_t>{81, 90, 82, 82, 90, 91, 83, 92, 84, 84, 92, 93}));

    for (auto& b : t.server.holes.bytes) b = 0xff;
    mesh = terrain_mesh(t);
    EXPECT_EQ(mesh.vertex_count, 20'736u);
    EXPECT_TRUE(mesh.indices.empty());
    EXPECT_TRUE(terrain_coarse_indices(t, 0.5f).empty());
}

// Fine blocks give two triangles per drawn cell, coarse ones one per rim entry.
std::size_t triangles(const std::vector<std::uint32_t>& indices) { return indices.size() / 3; }

TEST(CoarseGround, FlatTileIsAllFansWithTheTileEdgesSplit) {
    const TileData t = flat_tile(3);
    const std::vector<std::uint32_t> coarse = terrain_coarse_indices(t, 0.5f);
    // 4 corner blocks of 10 triangles, 120 edge blocks of 7, 900 inner blocks of 4.
    ASSERT_EQ(triangles(coarse), 4u * 10 + 120 * 7 + 900 * 4);
    // Block (0, 0): rim (0,0) (1,0) (2,0) (3,0) (4,0) | (4,4) | (0,4) (0,3) (0,2) (0,1), round centre (2, 2).
    const std::vector<std::uint32_t> rim = {0, 1, 2, 3, 4, 40, 36, 27, 18, 9};
    for (std::size_t e = 0; e < rim.size(); ++e) {
        EXPECT_EQ(coarse[3 * e], 20u) << e;
        EXPECT_EQ(coarse[3 * e + 1], rim[(e + 1) % rim.size()]) << e;
        EXPECT_EQ(coarse[3 * e + 2], rim[e]) << e;
    }
    // Block (1, 0) lies in chunk 0 at sample offset (4, 0): only its z- side is split.
    const std::vector<std::uint32_t> next(coarse.begin() + 30, coarse.begin() + 30 + 21);
    EXPECT_EQ(next, (std::vector<std::uint32_t>{24, 5, 4, 24, 6, 5, 24, 7, 6, 24, 8, 7, 24, 44, 8, 24, 40, 44, 24,
                                                4, 40}));
}

TEST(CoarseGround, ABlockBeyondTheToleranceIsDrawnCellByCellAndSplitsItsNeighbours) {
    struct Case {
        const char* what;
        std::uint32_t column, row;
        float raise, tolerance;
        bool fine;
    };
    // Block (5, 5) covers samples 20..24; its centre is (22, 22).
    const Case cases[] = {
        {"inner sample raised past the tolerance", 21, 21, 0.51f, 0.5f, true},
        {"inner sample raised to the tolerance", 21, 21, 0.5f, 0.5f, false},
        // A raised centre tilts the fan: (21, 21) then expects half the rise.
        {"centre raised, half of it within", 22, 22, 1.0f, 0.5f, false},
        {"centre raised, half of it beyond", 22, 22, 1.0f, 0.49f, true},
    };
    const std::size_t flat_count = 4u * 10 + 120 * 7 + 900 * 4;
    for (const Case& c : cases) {
        TileData t = flat_tile();
        t.server.heights[c.row * 129 + c.column] += c.raise;
        const std::vector<std::uint32_t> coarse = terrain_coarse_indices(t, c.tolerance);
        // A fine inner block: 32 triangles where its fan drew 4; each of its four neighbours splits one side: 3 more.
        EXPECT_EQ(triangles(coarse), c.fine ? flat_count + 28 + 4 * 3 : flat_count) << c.what;
    }

    // A hole makes its block fine, and the hole stays undrawn.
    TileData t = flat_tile();
    set_cell(t.server.holes, 21, 21);
    // Its block draws 15 cells where its fan drew 4 triangles.
    EXPECT_EQ(triangles(terrain_coarse_indices(t, 100.0f)), flat_count + (30 - 4) + 4 * 3);
}

TEST(WaterMesh, FourCornersPerWaterCellWithItsLook) {
    TileData t = flat_tile(10);
    EXPECT_EQ(water_mesh(t), MeshBytes{});

    t.server.water = ft::water_layer(9.5f);
    t.server.water->heights[5 * 129 + 6] = 12.0f;
    set_cell(t.server.water->cells, 3, 4);
    set_cell(t.server.water->cells, 5, 4);
    set_cell(t.server.water->cells, 6, 4);
    fmt::client::WaterLook look;
    look.deep = 0x11;
    look.shallow = 0x22;
    look.clarity = 0x33;
    look.shore_band = 0x44;
    look.flow = {0.5f, -2.0f};
    t.client.water_looks = {fmt::client::WaterLook{}, look};
    t.client.water_map[4 * 128 + 3] = 0;  // default look
    t.client.water_map[4 * 128 + 5] = 2;
    t.client.water_map[4 * 128 + 6] = 3;  // beyond the looks: default

    const MeshBytes mesh = water_mesh(t);
    ASSERT_EQ(mesh.vertex_count, 12u);
    ASSERT_EQ(mesh.vertices.size(), 12u * kWaterVertexBytes);
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 2, 1, 1, 2, 3, 4, 6, 5, 5, 6, 7, 8, 10, 9, 9, 10, 11}));

    // Cell (5, 4), corner (1, 1): sample (6, 5), raised above the ground.
    const std::size_t at = 7 * kWaterVertexBytes;
    EXPECT_EQ(f32_at(mesh.vertices, at), 24.0f);
    EXPECT_EQ(f32_at(mesh.vertices, at + 4), 12.0f);
    EXPECT_EQ(f32_at(mesh.vertices, at + 8), 20.0f);
    EXPECT_EQ(u32_at(mesh.vertices, at + 12), 0x4433'2211u);
    EXPECT_EQ(f32_at(mesh.vertices, at + 16), 0.5f);
    EXPECT_EQ(f32_at(mesh.vertices, at + 20), -2.0f);
    EXPECT_EQ(f32_at(mesh.vertices, at + 24), 2.0f);

    for (std::size_t v : {0u, 8u, 11u}) {
        const std::size_t o = v * kWaterVertexBytes;
        EXPECT_EQ(u32_at(mesh.vertices, o + 12), kDefaultWaterLook) << v;
        EXPECT_EQ(f32_at(mesh.vertices, o + 16), 0.0f) << v;
        // Water below the ground gives a negative depth.
        EXPECT_EQ(f32_at(mesh.vertices, o + 24), -0.5f) << v;
    }
    // Cell (3, 4), corner (1, 0) is sample (4, 4).
    EXPECT_EQ(f32_at(mesh.vertices, kWaterVertexBytes), 16.0f);
    EXPECT_EQ(f32_at(mesh.vertices, kWaterVertexBytes + 8), 16.0f);
}

// Twelve colour bytes as an overview stores them, in three floats.
fmt::Vec3 stored_colour(const SeasonColour& c) {
    fmt::Vec3 out{};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint32_t bits = std::uint32_t{c[4 * i]} | std::uint32_t{c[4 * i + 1]} << 8 |
                                   std::uint32_t{c[4 * i + 2]} << 16 | std::uint32_t{c[4 * i + 3]} << 24;
        out[i] = std::bit_cast<float>(bits);
    }
    return out;
}

// The colour of overview vertex v, back in season order.
SeasonColour vertex_colour(const MeshBytes& mesh, std::size_t v) {
    const std::size_t at = v * kOverviewVertexBytes + 12;
    SeasonColour c{};
    for (std::size_t channel = 0; channel < 3; ++channel) {
        for (std::size_t season = 0; season < 4; ++season) c[3 * season + channel] = mesh.vertices[at + 4 * channel + season];
    }
    return c;
}

TEST(OverviewMesh, GroundColoursBlendTowardTheCoverAndWaterStandsAbove) {
    const SeasonColour sample = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    const SeasonColour cover = {255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0};
    const SeasonColour water = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    fmt::overview::TileOverview o = ft::flat_tile_overview(0, 0, 5.0f);
    for (float& u : o.second) u = -std::numeric_limits<float>::infinity();
    for (fmt::Vec3& c : o.third) c = stored_colour(sample);
    for (fmt::Vec3& c : o.table) c = stored_colour(cover);
    // Chunk 0 fully covered, chunk 1 bare, chunk 17 half by its scale.
    o.bytes[0] = 255;
    o.bytes[1] = 0;
    o.bytes[17] = 255;
    // Sample (4, 2): x 64, z 32, chunk 17; upper above ground there is water,
    // upper equal to the ground at (5, 2) is ground.
    o.second[2 * 33 + 4] = 5.5f;
    o.second[2 * 33 + 3] = 5.0f;

    MeshBytes mesh = overview_mesh(o, water);
    ASSERT_EQ(mesh.vertex_count, 1'089u);
    ASSERT_EQ(mesh.vertices.size(), 1'089u * kOverviewVertexBytes);
    ASSERT_EQ(mesh.indices.size(), 32u * 32 * 6);
    EXPECT_EQ(std::vector<std::uint32_t>(mesh.indices.begin(), mesh.indices.begin() + 6),
              (std::vector<std::uint32_t>{0, 33, 1, 1, 33, 34}));
    EXPECT_EQ(vertex_colour(mesh, 0), cover);        // amount 255, no scale: the cover exactly
    EXPECT_EQ(vertex_colour(mesh, 2), sample);       // (2, 0): chunk 1, amount 0: the sample exactly
    EXPECT_EQ(vertex_colour(mesh, 2 * 33 + 4), water);
    EXPECT_EQ(f32_at(mesh.vertices, (2 * 33 + 4) * kOverviewVertexBytes + 4), 5.5f);
    EXPECT_EQ(f32_at(mesh.vertices, (2 * 33 + 3) * kOverviewVertexBytes + 4), 5.0f);
    EXPECT_EQ(vertex_colour(mesh, 2 * 33 + 3), cover);  // chunk 17: amount 255
    // The last vertex lies at (512, 512) in chunk 255.
    const std::size_t last = 1'088 * kOverviewVertexBytes;
    EXPECT_EQ(f32_at(mesh.vertices, last), 512.0f);
    EXPECT_EQ(f32_at(mesh.vertices, last + 8), 512.0f);

    // Scale 128 on chunk 17: K = 32,640 of 65,025. For a sample byte 10 and
    // cover 255: (32,385 x 10 + 32,640 x 255 + 32,512) / 65,025 = 133.
    std::array<std::uint8_t, 256> scale;
    scale.fill(255);
    scale[17] = 128;
    mesh = overview_mesh(o, water, std::span<const std::uint8_t, 256>(scale));
    EXPECT_EQ(vertex_colour(mesh, 2 * 33 + 3)[0], 133);
    EXPECT_EQ(vertex_colour(mesh, 0), cover);
}

fmt::client::StaticPart part_of(std::size_t vertices, std::uint16_t texture, std::uint16_t night, std::uint8_t mode) {
    fmt::client::StaticPart part;
    part.texture = texture;
    part.detail.night_texture = night;
    part.detail.emission = mode;
    for (std::size_t i = 0; i < vertices; ++i) {
        fmt::client::StaticVertex v;
        v.position = {static_cast<float>(i), 1, 2};
        v.normal = {0, 127, 0, -1};
        v.uv = {0.5f, 0.25f};
        v.light = {9, 8, 7, 6};
        part.vertices.push_back(v);
    }
    part.indices = {0, 1, 2};
    return part;
}

TEST(PartMeshes, PartsAppendWithTheirTexturesAndNightWord) {
    MeshBytes mesh;
    part_vertices(mesh, part_of(3, 4, 0, 200), 10);
    part_vertices(mesh, part_of(4, 1, 2, 7), 0x00ff'ffff);
    ASSERT_EQ(mesh.vertex_count, 7u);
    ASSERT_EQ(mesh.vertices.size(), 7 * kPartVertexBytes);
    EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    const std::size_t second = 3 * kPartVertexBytes;
    EXPECT_EQ(f32_at(mesh.vertices, 0), 0.0f);
    EXPECT_EQ(word_at(mesh.vertices, 12), (std::array<std::uint8_t, 4>{0, 127, 0, 255}));
    EXPECT_EQ(f32_at(mesh.vertices, 16), 0.5f);
    EXPECT_EQ(f32_at(mesh.vertices, 20), 0.25f);
    EXPECT_EQ(word_at(mesh.vertices, 24), (std::array<std::uint8_t, 4>{9, 8, 7, 6}));
    EXPECT_EQ(u32_at(mesh.vertices, 28), 14u);
    // No night texture: the mode bits alone.
    EXPECT_EQ(u32_at(mesh.vertices, 32), 200u << 24);
    EXPECT_EQ(u32_at(mesh.vertices, second + 28), 0x0100'0000u);
    // The night texture wraps within the low 24 bits.
    EXPECT_EQ(u32_at(mesh.vertices, second + 32), 7u << 24 | 1u);

    fmt::client::ClientTile tile;
    tile.parts = {part_of(3, 0, 0, 0), part_of(3, 1, 0, 0), part_of(4, 2, 0, 0)};
    EXPECT_TRUE(moving_part_meshes(tile, 0).empty());
    tile.parts[1].links = {5, 0};
    tile.parts[2].links = {0, 9};
    const std::vector<MovingPartMesh> moving = moving_part_meshes(tile, 3);
    ASSERT_EQ(moving.size(), 2u);
    EXPECT_EQ(moving[0].part, 1u);
    EXPECT_EQ(moving[1].part, 2u);
    MeshBytes alone;
    part_vertices(alone, tile.parts[2], 3);
    EXPECT_EQ(moving[1].mesh, alone);
    EXPECT_EQ(moving[1].mesh.indices, (std::vector<std::uint32_t>{0, 1, 2}));
}

}  // namespace
}  // namespace qm_render::scene
