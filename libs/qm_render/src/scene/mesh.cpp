/*
 * Builds vertex bytes and index lists from decoded tile data: full terrain, a reduced terrain
 * index list, water, the coarse overview grid and static parts. The reduced list holds no vertices
 * of its own; it indexes those written by terrain_mesh, so both rely on the same chunk-by-chunk
 * numbering. The grids wind their triangles the same way, and vertex fields are appended through
 * BytesOut in a fixed order that is the layout itself.
 */
#include "qm_render/scene/mesh.hpp"

#include "bytes_out.hpp"

#include <algorithm>
#include <array>
#include <bit>

namespace qm_render::scene {
namespace {

// Samples lie on cell corners, so 128 cells a side need 129 of them.
constexpr std::uint32_t kSide = 129;
constexpr std::uint32_t kCells = 128;
constexpr std::uint32_t kChunksPerSide = 16;
constexpr std::uint32_t kChunkSide = 9;  // samples
// Chunks do not share vertices: the 9 x 9 block of chunk i starts at vertex i * 81.
constexpr std::uint32_t kChunkVertices = kChunkSide * kChunkSide;
constexpr std::uint32_t kBlocksPerSide = 32;
constexpr float kCellMetres = 4;


// Index into the tile's row-major sample grid, which differs from the chunk-wise vertex numbering
// of the mesh.
std::uint32_t sample(std::uint32_t column, std::uint32_t row) { return row * kSide + column; }

// The two triangles of a cell whose corner (c, r) is vertex d of a 9-wide chunk.
void cell_triangles(std::vector<std::uint32_t>& out, std::uint32_t d) {
    // For d = 0 this gives 0, 9, 1 and 1, 9, 10: one cell to the right is + 1, one row down is +
    // 9.
    out.insert(out.end(), {d, d + kChunkSide, d + 1, d + 1, d + kChunkSide, d + kChunkSide + 1});
}

// Block (bx, bz) of 4 x 4 cells lies in one chunk, at sample offset 0 or 4.
struct Block {
    std::uint32_t bx = 0;
    std::uint32_t bz = 0;

    // Maps a block-local sample, 0 to 4 both ways, to its terrain_mesh vertex. Block (3, 1) lies
    // in chunk 1 at offset (4, 4), so its (0, 0) is 81 + 4 * 9 + 4 = 121.
    std::uint32_t vertex(std::uint32_t col, std::uint32_t row) const {
        const std::uint32_t chunk = (bz / 2) * kChunksPerSide + bx / 2;
        return chunk * kChunkVertices + (4 * (bz % 2) + row) * kChunkSide + 4 * (bx % 2) + col;
    }
    bool has_hole(const TileData& tile) const {
        for (std::uint32_t row = 0; row < 4; ++row) {
            for (std::uint32_t col = 0; col < 4; ++col) {
                if (tile.server.holes.get(4 * bx + col, 4 * bz + row)) return true;
            }
        }
        return false;
    }
    // A block with a hole is fine whatever its shape, because the coarse fan covers all 16 cells
    // and could not leave one out.
    bool is_fine(const TileData& tile, float tolerance) const {
        if (has_hole(tile)) return true;
        const std::vector<float>& heights = tile.server.heights;
        Patch patch;
        patch.first_column = 4 * bx;
        patch.first_row = 4 * bz;
        // Sample (2, 2) is the point the coarse fan is centred on, so the deviation is measured
        // from the height the fan will really have.
        patch.centre_height = heights[sample(4 * bx + 2, 4 * bz + 2)];
        patch.tolerance = tolerance;
        // Runs to 4 inclusive, so the edge samples shared with neighbouring blocks are tested too.
        for (std::uint32_t row = 0; row <= 4; ++row) {
            for (std::uint32_t col = 0; col <= 4; ++col) {
                if (patch_deviates(patch, heights, col, row)) return true;
            }
        }
        return false;
    }
};

}  // namespace

// Writes 256 chunks of 81 vertices each. Samples on a chunk border are written once per chunk that
// touches them, since the layers and weights belong to the chunk and may differ on its two sides.
MeshBytes terrain_mesh(const TileData& tile, std::optional<TerrainTint> tint) {
    // A tint that does not hold one value per sample is dropped whole, which keeps the lookup by s
    // below within bounds.
    if (tint && tint->size() != std::size_t{kSide} * kSide) tint.reset();
    const fmt::client::ClientTile& client = tile.client;
    MeshBytes mesh;
    mesh.vertices.reserve(std::size_t{kTerrainVertices} * kTerrainVertexBytes);
    BytesOut out(mesh.vertices);
    for (std::uint32_t i = 0; i < kChunksPerSide * kChunksPerSide; ++i) {
        const fmt::client::TerrainChunk& chunk = client.chunks[i];
        // Steps by 8, not 9, so the last column of one chunk is the first of the next: chunk 17
        // starts at column 8, row 8.
        const std::uint32_t first_column = 8 * (i % kChunksPerSide);
        const std::uint32_t first_row = 8 * (i / kChunksPerSide);
        for (std::uint32_t j = 0; j < kChunkSide; ++j) {
            for (std::uint32_t k = 0; k < kChunkSide; ++k) {
                const std::uint32_t column = first_column + k;
                const std::uint32_t row = first_row + j;
                const std::uint32_t s = sample(column, row);
                out.f32(kCellMetres * static_cast<float>(column));
                out.f32(tile.server.heights[s]);
                out.f32(kCellMetres * static_cast<float>(row));
                const std::array<std::int8_t, 4>& n = client.normals[s];
                out.bytes(static_cast<std::uint8_t>(n[0]), static_cast<std::uint8_t>(n[1]),
                          static_cast<std::uint8_t>(n[2]), static_cast<std::uint8_t>(n[3]));
                out.bytes(chunk.layers[0], chunk.layers[1], chunk.layers[2], chunk.layers[3]);
                const std::array<std::uint8_t, 4>& w = chunk.weights[j * kChunkSide + k];
                out.bytes(w[0], w[1], w[2], w[3]);
                const std::uint16_t litter = tint ? (*tint)[s] : 0;
                // The 16-bit tint value is split low byte first; the last byte is padding that
                // fills the 32-bit word.
                out.bytes(client.ground_cover[s].amount, static_cast<std::uint8_t>(litter & 0xff),
                          static_cast<std::uint8_t>(litter >> 8), 0);
            }
        }
    }
    mesh.vertex_count = kTerrainVertices;

    for (std::uint32_t i = 0; i < kChunksPerSide * kChunksPerSide; ++i) {
        const std::uint32_t first_column = 8 * (i % kChunksPerSide);
        const std::uint32_t first_row = 8 * (i / kChunksPerSide);
        for (std::uint32_t r = 0; r < 8; ++r) {
            for (std::uint32_t c = 0; c < 8; ++c) {
                // A hole removes only the indices. Its vertices stay, so the numbering holds for
                // every tile, with or without holes.
                if (tile.server.holes.get(first_column + c, first_row + r)) continue;
                cell_triangles(mesh.indices, i * kChunkVertices + r * kChunkSide + c);
            }
        }
    }
    return mesh;
}

// Draws fine blocks cell by cell and flat ones as a fan round their centre. A fan has 4 triangles
// at the least and 16 at the most, against 32 for the full block.
std::vector<std::uint32_t> terrain_coarse_indices(const TileData& tile, float tolerance) {
    // Filled for the whole tile before any index is written, because a block also needs the
    // verdict on neighbours that come after it.
    std::array<bool, kBlocksPerSide * kBlocksPerSide> fine{};
    for (std::uint32_t bz = 0; bz < kBlocksPerSide; ++bz) {
        for (std::uint32_t bx = 0; bx < kBlocksPerSide; ++bx) {
            fine[bz * kBlocksPerSide + bx] = Block{bx, bz}.is_fine(tile, tolerance);
        }
    }
    const auto is_fine = [&](std::uint32_t bx, std::uint32_t bz) { return fine[bz * kBlocksPerSide + bx]; };
    constexpr std::uint32_t kLast = kBlocksPerSide - 1;

    std::vector<std::uint32_t> out;
    for (std::uint32_t bz = 0; bz < kBlocksPerSide; ++bz) {
        for (std::uint32_t bx = 0; bx < kBlocksPerSide; ++bx) {
            const Block block{bx, bz};
            if (is_fine(bx, bz)) {
                for (std::uint32_t row = 0; row < 4; ++row) {
                    for (std::uint32_t col = 0; col < 4; ++col) {
                        if (tile.server.holes.get(4 * bx + col, 4 * bz + row)) continue;
                        cell_triangles(out, block.vertex(col, row));
                    }
                }
                continue;
            }
            // The rim from (0, 0) round the sides z-, x+, z+ and x-; a side
            // keeps its middle samples where a neighbour or the next tile
            // uses them all.
            const bool split[4] = {
                bz == 0 || is_fine(bx, bz - 1),
                bx == kLast || is_fine(bx + 1, bz),
                bz == kLast || is_fine(bx, bz + 1),
                bx == 0 || is_fine(bx - 1, bz),
            };
            // Each side's start sample and step along it.
            constexpr std::array<std::array<int, 4>, 4> kSides = {{
                {0, 0, 1, 0},
                {4, 0, 0, 1},
                {4, 4, -1, 0},
                {0, 4, 0, -1},
            }};
            // Room for the worst case: four sides with one corner and three middle samples each.
            std::array<std::uint32_t, 16> rim{};
            std::size_t count = 0;
            for (std::size_t side = 0; side < 4; ++side) {
                const auto [col, row, step_col, step_row] = kSides[side];
                rim[count++] = block.vertex(static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row));
                // The side's end corner is not added here; it is the start of the next side, and
                // the fan's modulo closes the last one.
                if (!split[side]) continue;
                // Where the neighbour uses every sample, leaving these out would open cracks along
                // the shared edge, as the long edge would miss the heights between its ends.
                for (int m = 1; m <= 3; ++m) {
                    rim[count++] = block.vertex(static_cast<std::uint32_t>(col + m * step_col),
                                                static_cast<std::uint32_t>(row + m * step_row));
                }
            }
            const std::uint32_t centre = block.vertex(2, 2);
            for (std::size_t e = 0; e < count; ++e) {
                // The next rim vertex comes before the current one because the rim runs opposite
                // to the winding of cell_triangles; swapping them would turn the fan's faces over.
                out.insert(out.end(), {centre, rim[(e + 1) % count], rim[e]});
            }
        }
    }
    return out;
}

// A tile without water gives an empty mesh, with no vertices and no indices. Each wet cell gets
// four vertices of its own, as look and flow are set per cell and neighbours may differ.
MeshBytes water_mesh(const TileData& tile) {
    MeshBytes mesh;
    if (!tile.server.water) return mesh;
    const fmt::tile::Water& water = *tile.server.water;
    const std::vector<fmt::client::WaterLook>& looks = tile.client.water_looks;
    BytesOut out(mesh.vertices);
    for (std::uint32_t r = 0; r < kCells; ++r) {
        for (std::uint32_t c = 0; c < kCells; ++c) {
            if (!water.cells.get(c, r)) continue;
            // Counts from 1: n picks looks[n - 1]. Zero, or a number past the end of the list,
            // keeps the default look and no flow.
            const std::uint8_t n = tile.client.water_map[r * kCells + c];
            std::uint32_t look = kDefaultWaterLook;
            std::array<float, 2> flow{};
            if (n >= 1 && n <= looks.size()) {
                const fmt::client::WaterLook& l = looks[n - 1u];
                // Packed with deep in the lowest byte, then shallow, clarity and shore_band in the
                // highest.
                look = std::uint32_t{l.deep} | std::uint32_t{l.shallow} << 8 | std::uint32_t{l.clarity} << 16 |
                       std::uint32_t{l.shore_band} << 24;
                flow = {l.flow[0], l.flow[1]};
            }
            constexpr std::array<std::array<std::uint32_t, 2>, 4> kCorners = {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}};
            for (const auto& [dc, dr] : kCorners) {
                const std::uint32_t column = c + dc;
                const std::uint32_t row = r + dr;
                const float surface = water.heights[sample(column, row)];
                out.f32(kCellMetres * static_cast<float>(column));
                out.f32(surface);
                out.f32(kCellMetres * static_cast<float>(row));
                out.u32(look);
                out.f32(flow[0]);
                out.f32(flow[1]);
                // Height of the water over the ground at this corner; it is negative where the
                // ground rises above the surface.
                out.f32(surface - tile.server.heights[sample(column, row)]);
            }
            const std::uint32_t base = mesh.vertex_count;
            // The corners were written as (0, 0), (1, 0), (0, 1), (1, 1), so + 2 is the one a row
            // down and the winding matches the terrain.
            mesh.indices.insert(mesh.indices.end(), {base, base + 2, base + 1, base + 1, base + 2, base + 3});
            mesh.vertex_count += 4;
        }
    }
    return mesh;
}

// The three floats only carry twelve colour bytes: their bits are taken apart, low byte first, and
// their numeric values mean nothing.
SeasonColour season_colour(const fmt::Vec3& stored) {
    SeasonColour out{};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(stored[i]);
        for (std::size_t b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
    }
    return out;
}

// Exact inverse of season_colour: byte 4 * i + b goes back to bits 8 * b of float i.
fmt::Vec3 stored_colour(const SeasonColour& colour) {
    fmt::Vec3 out{};
    for (std::size_t i = 0; i < 3; ++i) {
        std::uint32_t bits = 0;
        for (std::size_t b = 0; b < 4; ++b) bits |= std::uint32_t{colour[4 * i + b]} << (8 * b);
        out[i] = std::bit_cast<float>(bits);
    }
    return out;
}

// Lays a 33 x 33 grid at 16 metres, the same 512 metres as the terrain's 128 cells of 4. Water and
// ground share the one surface: each sample takes whichever is higher.
MeshBytes overview_mesh(const fmt::overview::TileOverview& overview, const SeasonColour& water,
                        std::optional<std::span<const std::uint8_t, 256>> cover_scale) {
    constexpr std::uint32_t kSamples = 33;
    constexpr std::uint32_t kFull = 255 * 255;
    MeshBytes mesh;
    mesh.vertices.reserve(std::size_t{kOverviewVertices} * kOverviewVertexBytes);
    BytesOut out(mesh.vertices);
    for (std::uint32_t i = 0; i < kSamples; ++i) {
        for (std::uint32_t j = 0; j < kSamples; ++j) {
            const std::uint32_t s = i * kSamples + j;
            // Two sample steps make one chunk. The last sample, 32, would give chunk 16, so it is
            // held to 15.
            const std::uint32_t chunk = std::min(15u, i / 2) * kChunksPerSide + std::min(15u, j / 2);
            const float ground = overview.first[s];
            const float upper = overview.second[s];
            float height = ground;
            SeasonColour colour = water;
            // -infinity, no upper surface, never compares above the ground.
            if (upper > ground) {
                height = upper;
            } else {
                const std::uint32_t scale = cover_scale ? (*cover_scale)[chunk] : 255;
                // Mixes in whole numbers out of 65025; adding 0x7f00, about half of that, rounds
                // to nearest. With scale 255 and byte 128, k is 32640; sample 100 and cover 200
                // then give 9799012 / 65025 = 150.
                const std::uint32_t k = scale * overview.bytes[chunk];
                const std::uint32_t rest = kFull - k;
                const SeasonColour sample = season_colour(overview.third[s]);
                const SeasonColour cover = season_colour(overview.table[chunk]);
                for (std::size_t b = 0; b < colour.size(); ++b) {
                    colour[b] = static_cast<std::uint8_t>((rest * sample[b] + k * cover[b] + 0x7f00) / kFull);
                }
            }
            out.f32(16.0f * static_cast<float>(j));
            out.f32(height);
            out.f32(16.0f * static_cast<float>(i));
            for (std::size_t channel = 0; channel < 3; ++channel) {
                // The colour holds four triplets one after another; this regroups it so each word
                // carries one channel of all four.
                out.bytes(colour[channel], colour[3 + channel], colour[6 + channel], colour[9 + channel]);
            }
        }
    }
    mesh.vertex_count = kOverviewVertices;
    mesh.indices.reserve(32 * 32 * 6);
    for (std::uint32_t k = 0; k < kSamples - 1; ++k) {
        for (std::uint32_t n = 0; n < kSamples - 1; ++n) {
            const std::uint32_t h = k * kSamples + n;
            mesh.indices.insert(mesh.indices.end(), {h, h + kSamples, h + 1, h + 1, h + kSamples, h + kSamples + 1});
        }
    }
    return mesh;
}

// Appends to whatever the mesh already holds, so several parts can share one mesh.
void part_vertices(MeshBytes& mesh, const fmt::client::StaticPart& part, std::uint32_t texture_base) {
    const std::uint32_t texture = texture_base + part.texture;
    // The emission fills the top byte and the texture number the low 24 bits. A night_texture of 0
    // means none and leaves those bits 0, without adding texture_base.
    std::uint32_t night = std::uint32_t{part.detail.emission} << 24;
    if (part.detail.night_texture != 0) night |= (texture_base + part.detail.night_texture) & 0xff'ffffu;
    mesh.vertices.reserve(mesh.vertices.size() + part.vertices.size() * kPartVertexBytes);
    BytesOut out(mesh.vertices);
    for (const fmt::client::StaticVertex& v : part.vertices) {
        for (float p : v.position) out.f32(p);
        out.bytes(static_cast<std::uint8_t>(v.normal[0]), static_cast<std::uint8_t>(v.normal[1]),
                  static_cast<std::uint8_t>(v.normal[2]), static_cast<std::uint8_t>(v.normal[3]));
        out.f32(v.uv[0]);
        out.f32(v.uv[1]);
        out.bytes(v.light[0], v.light[1], v.light[2], v.light[3]);
        out.u32(texture);
        out.u32(night);
    }
    // The count has not been raised yet, so it is still the number of this part's first vertex;
    // part indices start at 0 and are moved up by it.
    const std::uint32_t first = mesh.vertex_count;
    mesh.indices.reserve(mesh.indices.size() + part.indices.size());
    for (std::uint32_t index : part.indices) mesh.indices.push_back(first + index);
    mesh.vertex_count += static_cast<std::uint32_t>(part.vertices.size());
}

std::vector<MovingPartMesh> moving_part_meshes(const fmt::client::ClientTile& tile, std::uint32_t texture_base) {
    std::vector<MovingPartMesh> out;
    for (std::size_t i = 0; i < tile.parts.size(); ++i) {
        const fmt::client::StaticPart& part = tile.parts[i];
        // A part with both links 0 is not a moving one. The others keep their index in tile.parts,
        // as the result has no entry for those skipped.
        if (part.links[0] == 0 && part.links[1] == 0) continue;
        MovingPartMesh moving;
        moving.part = i;
        part_vertices(moving.mesh, part, texture_base);
        out.push_back(std::move(moving));
    }
    return out;
}

}  // namespace qm_render::scene
