// Coarse pictures of the world for distant drawing and the maps: the tile
// overview ("overview_<x>_<z>.bin", 33 x 33 samples of one tile), the continent
// overview ("continent_<n>.bin", 8 samples per tile over a tile range) and the
// planet ("planet.bin", a raster of the whole planet and its continents'
// places).
//
// Each holds three sample grids: the first of finite f32 samples, the second
// of f32 samples below +infinity (-infinity marks no sample), the third of
// three f32 each.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "qm_formats/file.hpp"

namespace qm_formats::overview {

inline constexpr std::size_t kTileSamplesPerSide = 33;
inline constexpr std::size_t kTileSamples = kTileSamplesPerSide * kTileSamplesPerSide;
inline constexpr std::size_t kTileTableEntries = 256;
inline constexpr std::size_t kTileOverviewBytes = 25'124;

struct TileOverview {
    std::int32_t tile_x = 0;  // as stored
    std::int32_t tile_z = 0;
    std::vector<float> first;   // 1,089 finite samples
    std::vector<float> second;  // 1,089 samples below +infinity
    std::vector<Vec3> third;    // 1,089 samples
    std::vector<Vec3> table;    // 256 entries
    std::vector<std::uint8_t> bytes;  // 256

    static Decoded<TileOverview> decode(std::span<const std::uint8_t> bytes);
    Checked validate() const;

    friend bool operator==(const TileOverview&, const TileOverview&) = default;
};

inline constexpr std::int64_t kMaxTileSpan = 255;  // x1 - x0 and z1 - z0
inline constexpr std::int64_t kSamplesPerTile = 8;

struct ContinentOverview {
    std::uint16_t continent = 0;
    // The inclusive tile range; x1 - x0 and z1 - z0 in 0..255.
    std::int32_t x0 = 0;
    std::int32_t z0 = 0;
    std::int32_t x1 = 0;
    std::int32_t z1 = 0;
    std::vector<float> first;   // sample_count() finite samples
    std::vector<float> second;  // sample_count() samples below +infinity
    std::vector<Vec3> third;    // sample_count() samples

    // 8 samples per tile along each axis plus the closing row and column:
    // ((x1 - x0) * 8 + 9) * ((z1 - z0) * 8 + 9); 0 for a range outside the limits.
    std::uint64_t sample_count() const;

    static Decoded<ContinentOverview> decode(std::span<const std::uint8_t> bytes);
    Checked validate() const;

    friend bool operator==(const ContinentOverview&, const ContinentOverview&) = default;
};

struct ContinentPlace {
    std::uint16_t continent = 0;  // unique among the planet's places
    double latitude = 0;          // -90..90
    double longitude = 0;         // -180..180
    double heading = 0;           // finite

    friend bool operator==(const ContinentPlace&, const ContinentPlace&) = default;
};

inline constexpr std::uint64_t kMaxPlaces = 64;
inline constexpr std::uint16_t kMaxPlanetSide = 2'048;

struct Planet {
    double radius = 0;  // finite, at least 1,000
    std::vector<ContinentPlace> places;  // at most 64
    std::uint16_t width = 0;   // 2..2,048
    std::uint16_t height = 0;  // 1..2,048
    // Three rasters of width x height samples, row after row.
    std::vector<std::uint16_t> values;
    std::vector<Vec3> triples;
    std::vector<std::uint8_t> flags;  // each 0 or 1

    static Decoded<Planet> decode(std::span<const std::uint8_t> bytes);
    Checked validate() const;

    friend bool operator==(const Planet&, const Planet&) = default;
};

}  // namespace qm_formats::overview
