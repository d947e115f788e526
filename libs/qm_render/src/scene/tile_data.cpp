#include <cmath>

#include "qm_render/scene/pack.hpp"

namespace qm_render::scene {
namespace {

constexpr std::uint32_t kSide = 129;
constexpr std::uint32_t kCells = 128;
// The last position of a cell coordinate: 511.9996 m still lies in cell 127.
constexpr float kLastCell = 127.9999f;

// A cell coordinate u = metres / 4 held on the tile's cells, its integer part
// and fraction. NaN stays NaN (its cell is 0), so the result is NaN too.
struct CellPoint {
    std::uint32_t cell = 0;
    float fraction = 0;
};

CellPoint cell_point(float metres) {
    float u = metres * 0.25f;
    if (u < 0) u = 0;
    if (u > kLastCell) u = kLastCell;
    const std::uint32_t cell = u >= 0 ? static_cast<std::uint32_t>(u) : 0;
    return {cell, u - static_cast<float>(cell)};
}

}  // namespace

float TileData::height_at(float local_x, float local_z) const {
    const auto [i, fu] = cell_point(local_x);
    const auto [j, fv] = cell_point(local_z);
    const std::vector<float>& h = server.heights;
    const float h00 = h[j * kSide + i];
    const float h10 = h[j * kSide + i + 1];
    const float h01 = h[(j + 1) * kSide + i];
    const float h11 = h[(j + 1) * kSide + i + 1];
    if (fu + fv <= 1) return h00 + fu * (h10 - h00) + fv * (h01 - h00);
    return h11 + (1 - fu) * (h01 - h11) + (1 - fv) * (h10 - h11);
}

std::optional<WaterSample> TileData::water_at(float local_x, float local_z) const {
    if (!server.water) return std::nullopt;
    const auto [i, fu] = cell_point(local_x);
    const auto [j, fv] = cell_point(local_z);
    if (!server.water->cells.get(i, j)) return std::nullopt;
    const std::vector<float>& w = server.water->heights;
    const float w00 = w[j * kSide + i];
    const float w10 = w[j * kSide + i + 1];
    const float w01 = w[(j + 1) * kSide + i];
    const float w11 = w[(j + 1) * kSide + i + 1];
    WaterSample sample;
    // The water surface is bilinear, while the ground under it is two triangles.
    sample.level = (1 - fv) * ((1 - fu) * w00 + fu * w10) + fv * ((1 - fu) * w01 + fu * w11);
    const std::uint8_t look = client.water_map[j * kCells + i];
    if (look != 0 && look - 1u < client.water_looks.size()) {
        const fmt::client::WaterLook& l = client.water_looks[look - 1u];
        sample.look_word = static_cast<std::uint16_t>(l.deep | l.shallow << 8);
        sample.look_byte = l.clarity;
    }
    return sample;
}

bool patch_deviates(const Patch& patch, const std::vector<float>& heights, std::uint32_t k, std::uint32_t b) {
    const float a = patch.half;
    const std::uint32_t c = patch.width;
    const auto h = [&](std::uint32_t col, std::uint32_t row) {
        return heights[(patch.first_row + row) * kSide + patch.first_column + col];
    };
    const float dk = static_cast<float>(k) - a;
    const float dr = static_cast<float>(b) - a;
    float corner0 = 0;
    float corner1 = 0;
    float m = 0;
    float d = 0;
    if (std::fabs(dr) >= std::fabs(dk)) {
        // The top or bottom triangle of the fan: its edge is a row.
        const std::uint32_t e = dr < 0 ? 0 : c;
        corner0 = h(0, e);
        corner1 = h(c, e);
        m = dr == 0 ? 0 : dk / std::fabs(dr) * 0.5f + 0.5f;
        d = std::fabs(dr);
    } else {
        const std::uint32_t e = dk < 0 ? 0 : c;
        corner0 = h(e, 0);
        corner1 = h(e, c);
        m = dr / std::fabs(dk) * 0.5f + 0.5f;
        d = std::fabs(dk);
    }
    const float expected = (1 - d / a) * patch.centre_height + (d / a) * ((1 - m) * corner0 + m * corner1);
    return std::fabs(expected - h(k, b)) > patch.tolerance;
}

}  // namespace qm_render::scene
