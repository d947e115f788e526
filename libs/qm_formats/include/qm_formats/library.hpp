// The pack's texture library ("library.bin", magic "QMLB"): the palette
// (four pages of 256 colours, the ground and plants pages with one colour set
// per season), the terrain layers painted on the ground, up to two levels of
// grass tufts and further palette-indexed textures.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "qm_formats/file.hpp"
#include "qm_formats/foliage.hpp"

namespace qm_formats::library {

using Colour = std::array<std::uint8_t, 3>;

inline constexpr std::size_t kPageCount = 4;
inline constexpr std::size_t kColoursPerSeason = 256;
inline constexpr std::size_t kGroundPage = 0;
inline constexpr std::size_t kPlantsPage = 1;

// One palette page: one season, or four (ground and plants pages), each of
// 256 colours.
struct PalettePage {
    std::vector<std::vector<Colour>> seasons;

    friend bool operator==(const PalettePage&, const PalettePage&) = default;
};

// A ground layer: a value carried for the renderer and a texture on the
// ground page.
struct TerrainLayer {
    std::uint16_t value = 0;
    foliage::IndexedTexture texture;

    friend bool operator==(const TerrainLayer&, const TerrainLayer&) = default;
};

// One tuft level: 1 to 48 points (a multiple of 3), each with one byte of
// each of the two arrays; carried for the renderer's grass.
struct Tuft {
    std::vector<Vec3> points;
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> second;

    friend bool operator==(const Tuft&, const Tuft&) = default;
};

struct Library {
    std::vector<PalettePage> palette;           // exactly 4
    std::vector<TerrainLayer> terrain_layers;   // at most 255
    std::vector<Tuft> tufts;                    // 0, 1 or 2 levels
    std::vector<foliage::IndexedTexture> textures;  // at most 64

    static Decoded<Library> decode(std::span<const std::uint8_t> bytes);
    Checked validate() const;

    friend bool operator==(const Library&, const Library&) = default;
};

}  // namespace qm_formats::library
