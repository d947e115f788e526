#include "gpu/terrain_levels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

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

bool fits(std::span<const std::uint8_t> vertices, const qm_formats::tile::CellMask& holes, const Square& square,
          const LevelTolerance& tolerance) {
    for (std::uint32_t row = 0; row < square.size; ++row) {
        for (std::uint32_t col = 0; col < square.size; ++col) {
            if (holes.get(square.cell_x(col), square.cell_z(row))) return false;
        }
    }
    const std::uint32_t h = square.size / 2;
    const Sample centre = read_sample(vertices, square.vertex(h, h));
    const std::array<float, 8> limits{tolerance.height, tolerance.normal, tolerance.normal, tolerance.normal,
                                      tolerance.weight, tolerance.weight, tolerance.weight, tolerance.weight};
    for (std::uint32_t row = 0; row <= square.size; ++row) {
        for (std::uint32_t col = 0; col <= square.size; ++col) {
            const Sample here = read_sample(vertices, square.vertex(col, row));
            if (here.exact != centre.exact) return false;
            const FanPoint p = fan_point(square.size, col, row);
            const Sample a = read_sample(vertices, square.vertex(p.a[0], p.a[1]));
            const Sample b = read_sample(vertices, square.vertex(p.b[0], p.b[1]));
            for (std::size_t k = 0; k < limits.size(); ++k) {
                const float expected = p.centre * centre.shape[k] + p.first * a.shape[k] + p.second * b.shape[k];
                if (!(std::abs(expected - here.shape[k]) <= limits[k])) return false;
            }
            for (std::size_t k = 0; k < here.amounts.size(); ++k) {
                const float expected = p.centre * centre.amounts[k] + p.first * a.amounts[k] + p.second * b.amounts[k];
                if (!(std::abs(expected - here.amounts[k]) <= tolerance.amount)) return false;
            }
        }
    }
    return true;
}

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

    void add_square(std::span<const std::uint8_t> vertices, const qm_formats::tile::CellMask& holes,
                    const LevelTolerance& tolerance, const Square& square) {
        if (fits(vertices, holes, square, tolerance)) {
            fans_.push_back(square);
            for (std::uint32_t row : {0u, square.size}) {
                for (std::uint32_t col : {0u, square.size}) mark(square, col, row);
            }
            return;
        }
        if (square.size > 4) {
            for (std::uint32_t row : {0u, 4u}) {
                for (std::uint32_t col : {0u, 4u}) {
                    add_square(vertices, holes, tolerance, {square.chunk, square.col0 + col, square.row0 + row, 4});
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
                        made.add_square(vertices, holes, tolerance, {chunk, 0, 0, 8});
                    }
                }
                made.emit(out);
            }
            block.levels[level - 1] = {first, static_cast<std::uint32_t>(out.size())};
        }
    }
    return out;
}

}  // namespace qm_render::gpu
