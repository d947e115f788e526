// The CPU meshes of one tile whose byte layout the world shaders read: the
// full terrain, the coarse index lists that draw the same terrain vertices
// with fewer triangles at a distance, and the water surface.
//
// Every grid cell (c, r) winds as (v(c, r), v(c, r + 1), v(c + 1, r)) and
// (v(c + 1, r), v(c, r + 1), v(c + 1, r + 1)). Vertex bytes are little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qm_formats/client.hpp"
#include "qm_formats/overview.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_render::scene {

struct MeshBytes {
    std::vector<std::uint8_t> vertices;
    std::vector<std::uint32_t> indices;  // three per triangle
    std::uint32_t vertex_count = 0;

    friend bool operator==(const MeshBytes&, const MeshBytes&) = default;
};

// Terrain vertex (28 bytes): position (3 f32: 4 column, height, 4 row), the
// sample's normal word, the chunk's four layer bytes, the sample's weight
// word, and extra (ground-cover amount, litter amount, litter palette index, 0).
inline constexpr std::size_t kTerrainVertexBytes = 28;
// Water vertex (28 bytes): position (3 f32), the look word, the flow (2 f32)
// and the depth (f32: water height minus ground height at the corner).
inline constexpr std::size_t kWaterVertexBytes = 28;
// Each chunk writes its own 9 x 9 samples, so chunk edges are written twice.
inline constexpr std::uint32_t kTerrainVertices = 256 * 81;
// The look of a water cell without a look of its own: clarity 128, shore band 32.
inline constexpr std::uint32_t kDefaultWaterLook = 0x2080'0000;

// One litter tint entry per height sample (129 x 129): the litter amount in
// the low byte and its palette index in the high byte.
using TerrainTint = std::span<const std::uint16_t>;

// The tile's terrain: vertex i * 81 + j * 9 + k is sample (k, j) of chunk i,
// and every cell outside the hole mask is drawn. A tint that is not 16,641
// entries long is ignored, as is no tint: both litter bytes are then 0.
MeshBytes terrain_mesh(const TileData& tile, std::optional<TerrainTint> tint = std::nullopt);

// Indices into terrain_mesh's vertices for blocks of 4 x 4 cells: a block
// whose samples all lie within `tolerance` metres of its fan of four
// triangles around the centre sample, and that has no hole, is drawn as that
// fan; every other block cell by cell. A fan splits each side that borders a
// cell-by-cell block or the tile's edge, so no crack opens.
std::vector<std::uint32_t> terrain_coarse_indices(const TileData& tile, float tolerance);

// Four vertices per water cell; empty without water.
MeshBytes water_mesh(const TileData& tile);

// Red, green and blue of each of the four seasons: R0 G0 B0 R1 G1 B1 ...
using SeasonColour = std::array<std::uint8_t, 12>;

// The twelve bytes an overview or planet stores in the three floats of one
// colour, and back.
SeasonColour season_colour(const fmt::Vec3& stored);
fmt::Vec3 stored_colour(const SeasonColour& colour);

// Overview vertex (24 bytes): position (3 f32: 16 column, height, 16 row),
// then the colour transposed into reds, greens and blues (R0 R1 R2 R3 ...).
inline constexpr std::size_t kOverviewVertexBytes = 24;
inline constexpr std::uint32_t kOverviewVertices = 33 * 33;

// The tile seen from afar on its 16 m grid: water where the upper height
// stands above the ground, else the ground coloured from its sample blended
// toward the chunk's cover by cover amount x cover scale (255 without one).
MeshBytes overview_mesh(const fmt::overview::TileOverview& overview, const SeasonColour& water,
                        std::optional<std::span<const std::uint8_t, 256>> cover_scale = std::nullopt);

// Part vertex (36 bytes): position, normal, uv, light, texture (the base plus
// the part's texture) and night (the night mode, the part's emission, in the
// top byte over the base plus the night texture mod 2^24, or 0 without one).
inline constexpr std::size_t kPartVertexBytes = 36;

// Appends a part, its indices moved past the vertices already in `mesh`.
void part_vertices(MeshBytes& mesh, const fmt::client::StaticPart& part, std::uint32_t texture_base);

struct MovingPartMesh {
    std::uint64_t part = 0;  // index in the tile's parts
    MeshBytes mesh;

    friend bool operator==(const MovingPartMesh&, const MovingPartMesh&) = default;
};

// One mesh for each part with a link, in part order.
std::vector<MovingPartMesh> moving_part_meshes(const fmt::client::ClientTile& tile, std::uint32_t texture_base);

}  // namespace qm_render::scene
