#include "gpu/terrain_levels.hpp"

#include "gpu/variants.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace qm_render::gpu {
namespace {

constexpr std::uint32_t kChunksPerSide = 16;
constexpr std::uint32_t kChunkSide = 9;  // samples of a chunk's row
constexpr std::uint32_t kChunkVertices = kChunkSide * kChunkSide;
constexpr std::uint32_t kBlockCells = 16;             // a 64 m block's side in cells
constexpr std::uint32_t kBlockSamples = kBlockCells + 1;

// The values of a terrain vertex a level must keep, as the shaders read
// them (normal and weights normalised, amounts 0..1), and the bytes that
// must not change at all.
struct Sample {
    std::array<float, 8> shape{};    // height, normal x, y, z, the four layer weights
    std::array<float, 2> amounts{};  // grass cover, litter
    std::uint16_t exact = 0;  // litter colour and snow shelter bytes
};

Sample read_sample(std::span<const std::uint8_t> vertices, std::uint32_t v) {
    const std::uint8_t* at = vertices.data() + std::size_t{v} * scene::kTerrainVertexBytes;
    Sample s;
    float position[3];
    std::memcpy(position, at, sizeof position);
    s.shape[0] = position[1];
    for (int k = 0; k < 3; ++k) s.shape[1 + k] = std::max(static_cast<float>(static_cast<std::int8_t>(at[12 + k])) / 127.0f, -1.0f);
    for (int k = 0; k < 4; ++k) s.shape[4 + k] = static_cast<float>(at[20 + k]) / 255.0f;
    s.amounts = {static_cast<float>(at[24]) / 255.0f, static_cast<float>(at[25]) / 255.0f};
    s.exact = static_cast<std::uint16_t>(at[26] | (at[27] << 8));
    return s;
}

constexpr std::uint32_t kVertexParts = world_part::kGrassTint | world_part::kGroundLitter;
constexpr std::uint32_t kTriangleParts = kVertexParts | world_part::kLayerChoice;
constexpr std::uint8_t kNoLayer = 255;  // a layer slot that holds none

// The parts of the terrain shader vertex v needs, as terrain_unused_parts
// names them.
std::uint32_t vertex_needs(std::span<const std::uint8_t> vertices, std::uint32_t v) {
    if (std::size_t{v} >= vertices.size() / scene::kTerrainVertexBytes) return kTriangleParts;
    const std::uint8_t* at = vertices.data() + std::size_t{v} * scene::kTerrainVertexBytes;
    return (at[24] != 0 ? world_part::kGrassTint : 0u) | (at[25] != 0 ? world_part::kGroundLitter : 0u);
}

// Whether the triangle of `corners` needs the choice between layers: it
// goes only where the three vertices hold the same layers (a fragment takes
// one vertex's) and one real layer at most weighs anything at any of them,
// by the same weight at all three. A weight the same at three vertices stays
// that weight wherever the fragment lies; one that differs can fall below 0
// at a fragment a multisampled pass shades beyond the triangle, where the
// choice gives another layer.
bool needs_layer_choice(std::span<const std::uint8_t> vertices, std::array<std::uint32_t, 3> corners) {
    std::array<const std::uint8_t*, 3> at{};
    for (std::size_t k = 0; k < 3; ++k) {
        if (std::size_t{corners[k]} >= vertices.size() / scene::kTerrainVertexBytes) return true;
        at[k] = vertices.data() + std::size_t{corners[k]} * scene::kTerrainVertexBytes;
    }
    int heavy = 0;
    for (std::size_t slot = 16; slot < 20; ++slot) {
        const std::uint8_t layer = at[0][slot];
        if (at[1][slot] != layer || at[2][slot] != layer) return true;
        if (layer == kNoLayer) continue;
        const std::uint8_t weight = at[0][slot + 4];
        if (weight == 0 && at[1][slot + 4] == 0 && at[2][slot + 4] == 0) continue;
        if (at[1][slot + 4] != weight || at[2][slot + 4] != weight) return true;
        ++heavy;
    }
    return heavy > 1;
}

// A square of cells inside one chunk: `size` cells (4 or 8) from chunk
// sample (col0, row0).
struct Square {
    std::uint32_t chunk = 0;
    std::uint32_t col0 = 0;
    std::uint32_t row0 = 0;
    std::uint32_t size = 0;

    std::uint32_t vertex(std::uint32_t col, std::uint32_t row) const {
        return chunk * kChunkVertices + (row0 + row) * kChunkSide + col0 + col;
    }
    // Tile cell of the square's cell (col, row).
    std::uint32_t cell_x(std::uint32_t col) const { return 8 * (chunk % kChunksPerSide) + col0 + col; }
    std::uint32_t cell_z(std::uint32_t row) const { return 8 * (chunk / kChunksPerSide) + row0 + row; }
};

// Where a fan of four triangles round the square's centre puts a sample:
// the weights of the centre and of the two corners of the side it faces.
struct FanPoint {
    float centre = 1;
    float first = 0;
    float second = 0;
    std::array<std::uint32_t, 2> a{};  // (col, row) of the side's first corner
    std::array<std::uint32_t, 2> b{};  // and of its second
};

FanPoint fan_point(std::uint32_t size, std::uint32_t col, std::uint32_t row) {
    const float h = static_cast<float>(size) / 2;
    const float dc = static_cast<float>(col) - h;
    const float dr = static_cast<float>(row) - h;
    FanPoint p;
    if (dc == 0 && dr == 0) return p;
    const bool across_rows = std::abs(dr) >= std::abs(dc);
    const float along = across_rows ? dr : dc;
    const float aside = across_rows ? dc : dr;
    const float t = std::abs(along) / h;
    const float w = aside / std::abs(along) * 0.5f + 0.5f;
    const std::uint32_t edge = along < 0 ? 0 : size;
    p.centre = 1 - t;
    p.first = t * (1 - w);
    p.second = t * w;
    p.a = across_rows ? std::array<std::uint32_t, 2>{0, edge} : std::array<std::uint32_t, 2>{edge, 0};
    p.b = across_rows ? std::array<std::uint32_t, 2>{size, edge} : std::array<std::uint32_t, 2>{edge, size};
    return p;
}

// The fan points of every sample of a square of 4 or 8 cells, row by row.
const std::vector<FanPoint>& fan_points(std::uint32_t size) {
    const auto make = [](std::uint32_t n) {
        std::vector<FanPoint> points;
        for (std::uint32_t row = 0; row <= n; ++row) {
            for (std::uint32_t col = 0; col <= n; ++col) points.push_back(fan_point(n, col, row));
        }
        return points;
    };
    static const std::vector<FanPoint> quarter = make(4);
    static const std::vector<FanPoint> whole = make(8);
    return size == 8 ? whole : quarter;
}

// How far a fan of the square strays from the full mesh at the samples it
// covers, and whether it may stand for them at all.
struct SquareError {
    float height = 0;
    float normal = 0;
    float weight = 0;
    float amount = 0;
    bool allowed = true;  // no hole, and the exact bytes the same at every sample
};

// The samples of one chunk, read once for all its squares and levels.
using ChunkSamples = std::array<Sample, kChunkVertices>;

SquareError square_error(const ChunkSamples& samples, const qm_formats::tile::CellMask& holes, const Square& square) {
    SquareError e;
    for (std::uint32_t row = 0; row < square.size && e.allowed; ++row) {
        for (std::uint32_t col = 0; col < square.size; ++col) {
            if (holes.get(square.cell_x(col), square.cell_z(row))) e.allowed = false;
        }
    }
    if (!e.allowed) return e;
    const auto at = [&](std::uint32_t col, std::uint32_t row) -> const Sample& {
        return samples[(square.row0 + row) * kChunkSide + square.col0 + col];
    };
    const std::uint32_t h = square.size / 2;
    const Sample& centre = at(h, h);
    for (std::uint32_t row = 0; row <= square.size; ++row) {
        for (std::uint32_t col = 0; col <= square.size; ++col) {
            const Sample& here = at(col, row);
            if (here.exact != centre.exact) {
                e.allowed = false;
                return e;
            }
            const FanPoint& p = fan_points(square.size)[row * (square.size + 1) + col];
            const Sample& a = at(p.a[0], p.a[1]);
            const Sample& b = at(p.b[0], p.b[1]);
            const auto off = [&](float c, float fa, float fb, float v) {
                const float d = std::abs(p.centre * c + p.first * fa + p.second * fb - v);
                return d == d ? d : std::numeric_limits<float>::infinity();
            };
            e.height = std::max(e.height, off(centre.shape[0], a.shape[0], b.shape[0], here.shape[0]));
            for (std::size_t k = 1; k < 4; ++k) {
                e.normal = std::max(e.normal, off(centre.shape[k], a.shape[k], b.shape[k], here.shape[k]));
            }
            for (std::size_t k = 4; k < 8; ++k) {
                e.weight = std::max(e.weight, off(centre.shape[k], a.shape[k], b.shape[k], here.shape[k]));
            }
            for (std::size_t k = 0; k < here.amounts.size(); ++k) {
                e.amount = std::max(e.amount, off(centre.amounts[k], a.amounts[k], b.amounts[k], here.amounts[k]));
            }
        }
    }
    return e;
}

bool within(const SquareError& e, const LevelTolerance& t) {
    return e.allowed && e.height <= t.height && e.normal <= t.normal && e.weight <= t.weight && e.amount <= t.amount;
}

// A chunk's whole square (8 cells) and its four quarters (4 cells), row by row.
struct ChunkErrors {
    SquareError whole;
    std::array<SquareError, 4> quarters;
};

// One 64 m block at one level: its fans and its cells, then the samples
// they use, then their triangles.
class BlockLevel {
public:
    BlockLevel(std::uint32_t block) : bx_(block % 8), bz_(block / 8) {
        // Neighbouring blocks may be drawn at any level: their shared edge
        // keeps every sample.
        for (std::uint32_t k = 0; k < kBlockSamples; ++k) {
            used_[k] = used_[k + kBlockSamples * kBlockCells] = true;
            used_[kBlockSamples * k] = used_[kBlockSamples * k + kBlockCells] = true;
        }
    }

    void add_square(const ChunkErrors& errors, const LevelTolerance& tolerance, const qm_formats::tile::CellMask& holes,
                    const Square& square, std::size_t quarter) {
        const SquareError& e = square.size == 8 ? errors.whole : errors.quarters[quarter];
        if (within(e, tolerance)) {
            fans_.push_back(square);
            for (std::uint32_t row : {0u, square.size}) {
                for (std::uint32_t col : {0u, square.size}) mark(square, col, row);
            }
            return;
        }
        if (square.size > 4) {
            for (std::uint32_t row : {0u, 4u}) {
                for (std::uint32_t col : {0u, 4u}) {
                    add_square(errors, tolerance, holes, {square.chunk, square.col0 + col, square.row0 + row, 4},
                               (row / 4) * 2 + col / 4);
                }
            }
            return;
        }
        for (std::uint32_t row = 0; row < square.size; ++row) {
            for (std::uint32_t col = 0; col < square.size; ++col) {
                if (holes.get(square.cell_x(col), square.cell_z(row))) continue;
                cells_.push_back(square.vertex(col, row));
                mark(square, col, row);
                mark(square, col + 1, row);
                mark(square, col, row + 1);
                mark(square, col + 1, row + 1);
            }
        }
    }

    void emit(std::vector<std::uint32_t>& out) const {
        for (std::uint32_t d : cells_) {
            out.insert(out.end(), {d, d + kChunkSide, d + 1, d + 1, d + kChunkSide, d + kChunkSide + 1});
        }
        for (const Square& square : fans_) {
            // The rim from (0, 0) round the sides z-, x+, z+ and x-, with every
            // sample on it that a neighbour uses.
            std::vector<std::uint32_t> rim;
            const std::uint32_t s = square.size;
            const auto walk = [&](std::uint32_t col, std::uint32_t row, int step_col, int step_row) {
                for (std::uint32_t m = 0; m < s; ++m) {
                    const std::uint32_t c = col + static_cast<std::uint32_t>(static_cast<int>(m) * step_col);
                    const std::uint32_t r = row + static_cast<std::uint32_t>(static_cast<int>(m) * step_row);
                    if (m == 0 || used(square, c, r)) rim.push_back(square.vertex(c, r));
                }
            };
            walk(0, 0, 1, 0);
            walk(s, 0, 0, 1);
            walk(s, s, -1, 0);
            walk(0, s, 0, -1);
            const std::uint32_t centre = square.vertex(s / 2, s / 2);
            for (std::size_t e = 0; e < rim.size(); ++e) out.insert(out.end(), {centre, rim[(e + 1) % rim.size()], rim[e]});
        }
    }

private:
    // The block's sample under the square's sample (col, row).
    std::size_t at(const Square& square, std::uint32_t col, std::uint32_t row) const {
        const std::uint32_t x = square.cell_x(col) - kBlockCells * bx_;
        const std::uint32_t z = square.cell_z(row) - kBlockCells * bz_;
        return std::size_t{z} * kBlockSamples + x;
    }
    void mark(const Square& square, std::uint32_t col, std::uint32_t row) { used_[at(square, col, row)] = true; }
    bool used(const Square& square, std::uint32_t col, std::uint32_t row) const { return used_[at(square, col, row)]; }

    std::uint32_t bx_ = 0;
    std::uint32_t bz_ = 0;
    std::array<bool, kBlockSamples * kBlockSamples> used_{};
    std::vector<Square> fans_;
    std::vector<std::uint32_t> cells_;  // first vertex of each cell kept
};

}  // namespace

LevelTolerance level_tolerance(std::size_t level) {
    const std::size_t k = std::clamp<std::size_t>(level, 1, kTerrainLevels);
    const float distance = kTerrainLevelDistances[k - 1];
    // Half a pixel of 1 / 1080 radian at that distance.
    LevelTolerance t;
    t.height = distance * 0.5f / 1080.0f;
    t.normal = 0.02f * static_cast<float>(k);
    t.weight = 3.0f / 255.0f;
    t.amount = 4.0f / 255.0f;
    return t;
}

std::size_t terrain_level(float distance) {
    std::size_t level = 0;
    while (level < kTerrainLevels && distance >= kTerrainLevelDistances[level]) ++level;
    return level;
}

std::vector<std::uint32_t> terrain_levels(std::span<const std::uint8_t> vertices,
                                          const qm_formats::tile::CellMask& holes, std::span<TerrainBlock> blocks) {
    std::vector<std::uint32_t> out;
    if (vertices.size() < std::size_t{scene::kTerrainVertices} * scene::kTerrainVertexBytes) return out;
    // What each square's fan would change, read once for every level.
    std::vector<ChunkErrors> errors(kChunksPerSide * kChunksPerSide);
    ChunkSamples samples;
    for (std::uint32_t chunk = 0; chunk < errors.size(); ++chunk) {
        for (std::uint32_t v = 0; v < kChunkVertices; ++v) samples[v] = read_sample(vertices, chunk * kChunkVertices + v);
        errors[chunk].whole = square_error(samples, holes, {chunk, 0, 0, 8});
        for (std::uint32_t q = 0; q < 4; ++q) {
            errors[chunk].quarters[q] = square_error(samples, holes, {chunk, 4 * (q % 2), 4 * (q / 2), 4});
        }
    }
    for (std::size_t level = 1; level <= kTerrainLevels; ++level) {
        const LevelTolerance tolerance = level_tolerance(level);
        for (TerrainBlock& block : blocks) {
            const std::uint32_t first = static_cast<std::uint32_t>(out.size());
            if (block.block < kTerrainBlocksPerSide * kTerrainBlocksPerSide) {
                BlockLevel made(block.block);
                const std::uint32_t bx = block.block % 8, bz = block.block / 8;
                for (std::uint32_t qz = 0; qz < 2; ++qz) {
                    for (std::uint32_t qx = 0; qx < 2; ++qx) {
                        const std::uint32_t chunk = (2 * bz + qz) * kChunksPerSide + 2 * bx + qx;
                        made.add_square(errors[chunk], tolerance, holes, {chunk, 0, 0, 8}, 0);
                    }
                }
                made.emit(out);
            }
            block.levels[level - 1] = {first, static_cast<std::uint32_t>(out.size())};
        }
    }
    return out;
}

std::uint32_t terrain_unused_parts(std::span<const std::uint8_t> vertices, std::span<const std::uint32_t> indices,
                                   std::span<const std::uint32_t> levels, std::span<TerrainBlock> blocks) {
    const auto needs_of = [&](std::span<const std::uint32_t> list, IndexRange range) {
        if (range.first > range.second || range.second > list.size()) return kTriangleParts;
        std::uint32_t of = 0;
        for (std::uint32_t i = range.first; i < range.second; ++i) of |= vertex_needs(vertices, list[i]);
        for (std::uint64_t i = range.first; i + 2 < range.second; i += 3) {
            if (needs_layer_choice(vertices, {list[i], list[i + 1], list[i + 2]})) of |= world_part::kLayerChoice;
        }
        return of;
    };
    for (TerrainBlock& block : blocks) {
        const std::uint64_t end = std::uint64_t{block.first} + block.count;
        std::uint32_t of = end <= indices.size() ? needs_of(indices, {block.first, static_cast<std::uint32_t>(end)})
                                                 : kTriangleParts;
        for (const IndexRange& range : block.levels) of |= needs_of(levels, range);
        block.unused_parts = kTriangleParts & ~of;
    }
    std::uint32_t needed = 0;
    const std::size_t count = vertices.size() / scene::kTerrainVertexBytes;
    for (std::size_t v = 0; v < count; ++v) needed |= vertex_needs(vertices, static_cast<std::uint32_t>(v));
    return kVertexParts & ~needed;
}

}  // namespace qm_render::gpu
