/*
 * Finds the loaded tile that holds the camera and works out the tint for a camera under water. The
 * two steps are independent: the second takes the depth and the look's values from its caller and
 * reads colours from the first palette page only.
 */
#include "gpu/underwater.hpp"

#include <cmath>

#include "qm_core/math.hpp"

namespace qm_render::gpu {
namespace {

constexpr double kTileMetres = 512;
// The largest f32 below 512: a camera this close to the edge is still inside.
constexpr double kLastInside = 511.99998474121094;

float srgb_to_linear(std::uint8_t byte) {
    const double c = byte / 255.0;
    return static_cast<float>(c <= 0.04045 ? c / 12.92 : qm_core::math::pow((c + 0.055) / 1.055, 2.4));
}

Rgb linear(const qm_formats::library::Colour& c) {
    return {srgb_to_linear(c[0]), srgb_to_linear(c[1]), srgb_to_linear(c[2])};
}

}  // namespace

std::optional<CameraTile> camera_tile(std::span<const std::array<std::int32_t, 2>> tiles, double camera_x,
                                      double camera_z) {
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        // Subtracting in double before narrowing keeps the local position precise far from the
        // origin. Tile x -1 with the camera at -100 gives 412.
        const double x = camera_x - kTileMetres * tiles[i][0];
        const double z = camera_z - kTileMetres * tiles[i][1];
        if (x >= 0 && x < kLastInside && z >= 0 && z < kLastInside) {
            return CameraTile{i, static_cast<float>(x), static_cast<float>(z)};
        }
    }
    return std::nullopt;
}

Underwater underwater(float depth, float season, std::span<const qm_formats::library::PalettePage> pages,
                      std::uint16_t look_word, std::uint8_t look_byte) {
    // The negated test also turns away a NaN depth.
    if (!(depth > 0) || pages.empty()) return {};
    const auto& page = pages.front();
    std::size_t s = 0;
    if (page.seasons.size() == 4) {
        // The season wraps round the year: 3.6 rounds to 4 and the mask makes it 0. NaN is
        // replaced before the cast, and a page without four seasons uses its first.
        float m = std::fmod(season, 4.0f);
        if (m < 0) m += 4.0f;
        if (!(m >= 0 && m <= 4)) m = 0;
        s = static_cast<std::size_t>(std::round(m)) & 3;
    }
    Underwater w;
    w.surface = depth;
    w.fog_length = static_cast<float>(look_byte) * 16.0f / 255.0f + 4.0f;
    w.under = 1;
    if (s < page.seasons.size()) {
        const auto& colours = page.seasons[s];
        // A look word of 0x0503 takes colour 3 as deep and 5 as shallow; an index past the row
        // leaves that colour at its default.
        const std::size_t deep = look_word & 0xff;
        const std::size_t shallow = look_word >> 8;
        if (deep < colours.size()) w.deep = linear(colours[deep]);
        if (shallow < colours.size()) w.shallow = linear(colours[shallow]);
    }
    return w;
}

}  // namespace qm_render::gpu
