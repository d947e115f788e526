// The coarse pictures of the sample world: a tile overview per tile and a
// continent overview over the pack's tiles, both sampled from the landscape
// the tiles are made of, so that water and land lie where the tiles have
// them; the planet; and the whole continent round the pack's tiles that the
// program keeps as its front backdrop.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "landscape.hpp"
#include "parts.hpp"
#include "qm_core/math.hpp"
#include "qm_formats/testing/overview.hpp"

namespace qm_sample_pack {
namespace {

using namespace qm_formats;
namespace land = landscape;
namespace math = qm_core::math;

constexpr double kPi = 3.14159265358979323846;
constexpr float kNoWater = -std::numeric_limits<float>::infinity();

using Rgb = std::array<std::uint8_t, 3>;
// One colour for each season, spring first.
using Seasons = std::array<Rgb, 4>;

constexpr Seasons kGrass = {{{104, 150, 70}, {84, 132, 56}, {150, 132, 62}, {222, 228, 232}}};
constexpr Seasons kForest = {{{52, 100, 46}, {40, 84, 36}, {138, 84, 34}, {196, 206, 212}}};
constexpr Seasons kShore = {{{176, 156, 112}, {182, 162, 118}, {168, 148, 106}, {206, 206, 212}}};
constexpr Seasons kRock = {{{122, 116, 110}, {128, 122, 114}, {118, 112, 106}, {200, 202, 208}}};
constexpr Seasons kSnow = {{{236, 238, 242}, {226, 228, 232}, {236, 238, 242}, {246, 248, 250}}};
constexpr Seasons kWater = {{{46, 96, 120}, {42, 100, 124}, {44, 90, 112}, {58, 92, 110}}};
constexpr Seasons kSea = {{{38, 74, 96}, {38, 74, 96}, {36, 70, 92}, {40, 72, 94}}};
constexpr Seasons kDeepSea = {{{24, 52, 78}, {24, 52, 78}, {22, 50, 74}, {26, 52, 76}}};
constexpr Seasons kDesert = {{{206, 180, 124}, {214, 186, 128}, {204, 176, 120}, {196, 176, 130}}};
constexpr Seasons kJungle = {{{36, 96, 40}, {34, 92, 38}, {40, 94, 40}, {38, 92, 40}}};

// The twelve bytes of a season colour (red, green and blue of each season in
// turn) as the three floats the overviews store them in. A word whose bits
// would read as infinite or NaN has its last byte moved by one, unseen, so
// that every stored colour is a finite number.
Vec3 stored(const Seasons& s) {
    std::array<std::uint8_t, 12> bytes{};
    for (std::size_t season = 0; season < 4; ++season) {
        for (std::size_t channel = 0; channel < 3; ++channel) bytes[3 * season + channel] = s[season][channel];
    }
    Vec3 out{};
    for (std::size_t word = 0; word < 3; ++word) {
        std::uint8_t* b = bytes.data() + 4 * word;
        if ((b[3] & 0x7f) == 0x7f && (b[2] & 0x80) != 0) --b[3];
        const std::uint32_t bits = b[0] | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
        out[word] = std::bit_cast<float>(bits);
    }
    return out;
}

// The colours mixed, k of b into a, season by season.
Seasons mixed(const Seasons& a, const Seasons& b, double k) {
    Seasons out{};
    for (std::size_t s = 0; s < 4; ++s) {
        for (std::size_t c = 0; c < 3; ++c) {
            out[s][c] = static_cast<std::uint8_t>(std::lround(a[s][c] + (b[s][c] - a[s][c]) * std::clamp(k, 0.0, 1.0)));
        }
    }
    return out;
}

// The southern half of the planet has its seasons the other way round.
Seasons southern(const Seasons& s) { return {s[2], s[3], s[0], s[1]}; }

bool in_lake(double x, double z) {
    const double dx = x - land::kLakeCentre.x, dz = z - land::kLakeCentre.z;
    return dx * dx + dz * dz < land::kLakeRadius * land::kLakeRadius;
}

// The ground colour by height above the water: shore by the water, then
// grass, rock and snow going up.
Seasons ground_colour(double height, double water_level) {
    const double above = height - water_level;
    if (above < 2.0) return kShore;
    if (height > 260.0) return kSnow;
    if (height > 150.0) return mixed(kRock, kSnow, (height - 150.0) / 110.0);
    if (height > 90.0) return mixed(kGrass, kRock, (height - 90.0) / 60.0);
    return mixed(kShore, kGrass, (above - 2.0) / 3.0);
}

// ---- the pack's tiles -------------------------------------------------------------

// The water of a point of the pack's world: the lake where its bowl dips
// below the water level.
float water_at(double x, double z, double ground) {
    return in_lake(x, z) && ground < kWaterLevel ? kWaterLevel : kNoWater;
}

overview::TileOverview tile_overview(std::int32_t tx, std::int32_t tz) {
    overview::TileOverview o = testing::flat_tile_overview(tx, tz);
    for (std::size_t i = 0; i < overview::kTileSamplesPerSide; ++i) {
        for (std::size_t j = 0; j < overview::kTileSamplesPerSide; ++j) {
            const double x = land::kTileMetres * tx + 16.0 * static_cast<double>(j);
            const double z = land::kTileMetres * tz + 16.0 * static_cast<double>(i);
            const double h = land::ground(x, z);
            const std::size_t at = i * overview::kTileSamplesPerSide + j;
            o.first[at] = static_cast<float>(h);
            o.second[at] = water_at(x, z, h);
            o.third[at] = stored(o.second[at] > o.first[at] ? kWater : ground_colour(h, kWaterLevel));
        }
    }
    // Each 32 m chunk is covered by its trees: a grown tree covers much of it.
    std::array<int, overview::kTileTableEntries> trees{};
    for (const plant::Site& site : land::tree_sites(tx, tz)) {
        const auto column = std::min<std::size_t>(15, static_cast<std::size_t>(site.x / 32.0f));
        const auto row = std::min<std::size_t>(15, static_cast<std::size_t>(site.z / 32.0f));
        ++trees[row * 16 + column];
    }
    for (std::size_t c = 0; c < overview::kTileTableEntries; ++c) {
        o.table[c] = stored(kForest);
        o.bytes[c] = static_cast<std::uint8_t>(std::min(255, 110 * trees[c]));
    }
    return o;
}

overview::ContinentOverview pack_continent() {
    const std::int32_t last = kFirstTile + kTilesPerSide - 1;
    overview::ContinentOverview o = testing::flat_continent_overview(kContinent, kFirstTile, kFirstTile, last, last);
    const std::int64_t columns = (last - kFirstTile) * overview::kSamplesPerTile + 9;
    for (std::size_t at = 0; at < o.first.size(); ++at) {
        const double x = land::kTileMetres * kFirstTile + 64.0 * static_cast<double>(static_cast<std::int64_t>(at) % columns);
        const double z = land::kTileMetres * kFirstTile + 64.0 * static_cast<double>(static_cast<std::int64_t>(at) / columns);
        const double h = land::ground(x, z);
        o.first[at] = static_cast<float>(h);
        o.second[at] = water_at(x, z, h);
        o.third[at] = stored(o.second[at] > o.first[at] ? kWater : ground_colour(h, kWaterLevel));
    }
    return o;
}

// ---- the whole continent ----------------------------------------------------------

// The continent spans 32 x 40 tiles round the pack's, its coast some 7 to 9
// km out; inland it is the pack's own landscape, with a ridge to the north
// east. The sea is at 0 m.
constexpr std::int32_t kWholeX0 = -16, kWholeX1 = 15, kWholeZ0 = -20, kWholeZ1 = 19;
constexpr double kCentreX = 256.0, kCentreZ = -600.0;

double whole_ground(double x, double z) {
    const double dx = (x - kCentreX) / 7'000.0, dz = (z - kCentreZ) / 9'000.0;
    const double wobble = 1.0 + 0.1 * math::sin(x / 1'900.0) * math::cos(z / 2'300.0) + 0.06 * math::sin((x - z) / 1'300.0);
    const double f = math::sqrt(dx * dx + dz * dz) / wobble;
    double h = land::open_ground(x, z);
    if (f > 0.35) {
        const double u = (f - 0.35) / 0.65;
        h -= 24.0 * u * u;
    }
    const double rx = x - 3'200.0, rz = z - 4'200.0;
    const double ridge = 1.0 - (rx * rx + rz * rz * 0.4) / (2'600.0 * 2'600.0);
    if (ridge > 0) h += 300.0 * ridge * ridge;
    return std::max(h, -80.0);
}

// Woods on the lowlands, in broad patches.
bool wooded(double x, double z) {
    return math::sin(x / 830.0 + 1.3) * math::cos(z / 610.0 - 0.4) + 0.4 * math::sin((x + z) / 370.0) > 0.55;
}

// ---- the planet --------------------------------------------------------------------

constexpr std::uint16_t kPlanetWidth = 64;
constexpr std::uint16_t kPlanetHeight = 32;
constexpr double kPlanetRadius = 100'000.0;
// Where the continent lies: the place the front backdrop and the sky are
// seen from when nothing else is known.
constexpr double kContinentLatitude = 45.0;
constexpr double kContinentLongitude = 0.0;

double radians(double degrees) { return degrees * kPi / 180.0; }

// Land where this smooth field of latitude and longitude is high.
double land_field(double latitude, double longitude) {
    const double p = radians(latitude), l = radians(longitude);
    return math::sin(3.0 * l + 0.6) * math::cos(2.0 * p) + 0.55 * math::sin(5.0 * l + 1.0) * math::sin(3.0 * p + 0.5) +
           0.3 * math::cos(7.0 * l - 2.0 * p);
}

}  // namespace

overview::Planet the_planet() {
    overview::Planet p = testing::small_planet(kPlanetWidth, kPlanetHeight);
    p.radius = kPlanetRadius;
    p.places = {overview::ContinentPlace{kContinent, kContinentLatitude, kContinentLongitude, 0.0}};
    for (std::uint16_t row = 0; row < kPlanetHeight; ++row) {
        const double latitude = 90.0 - (row + 0.5) * 180.0 / kPlanetHeight;
        for (std::uint16_t column = 0; column < kPlanetWidth; ++column) {
            const double longitude = (column + 0.5) * 360.0 / kPlanetWidth - 180.0;
            const double field = land_field(latitude, longitude);
            const double away = std::max(std::fabs(latitude - kContinentLatitude), std::fabs(longitude - kContinentLongitude));
            const double polar = std::fabs(latitude);
            // The continent's own cell is land whatever the field says, and
            // so are the polar ice caps: the globe gives hidden land the
            // colour of the first sea cell from the north, open water.
            const bool land = field > 0.35 || away < 3.0 || polar > 72.0;
            const std::size_t at = std::size_t{row} * kPlanetWidth + column;
            Seasons colour;
            double height;
            if (land) {
                height = 80.0 + 1'400.0 * std::clamp(field - 0.35, 0.0, 1.0);
                if (polar > 66.0) {
                    colour = kSnow;
                } else if (polar < 22.0) {
                    colour = field > 0.8 ? kJungle : kDesert;
                } else {
                    colour = latitude > 0 ? kGrass : southern(kGrass);
                }
            } else {
                height = -200.0 - 3'000.0 * std::clamp(0.35 - field, 0.0, 1.0);
                colour = field < -0.4 ? kDeepSea : kSea;
            }
            p.values[at] = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(height)));
            p.triples[at] = stored(colour);
            p.flags[at] = land ? 0 : 1;
        }
    }
    return p;
}

overview::ContinentOverview whole_continent() {
    overview::ContinentOverview o =
        testing::flat_continent_overview(kContinent, kWholeX0, kWholeZ0, kWholeX1, kWholeZ1);
    const std::int64_t columns = (kWholeX1 - kWholeX0) * overview::kSamplesPerTile + 9;
    for (std::size_t at = 0; at < o.first.size(); ++at) {
        const double x = land::kTileMetres * kWholeX0 + 64.0 * static_cast<double>(static_cast<std::int64_t>(at) % columns);
        const double z = land::kTileMetres * kWholeZ0 + 64.0 * static_cast<double>(static_cast<std::int64_t>(at) / columns);
        const double h = whole_ground(x, z);
        o.first[at] = static_cast<float>(h);
        if (h < 0.0) {
            o.second[at] = 0.0f;
            o.third[at] = stored(mixed(kSea, kDeepSea, -h / 60.0));
        } else if (in_lake(x, z) && h < kWaterLevel) {
            o.second[at] = kWaterLevel;
            o.third[at] = stored(kWater);
        } else {
            o.second[at] = kNoWater;
            const Seasons ground = ground_colour(h, in_lake(x, z) ? kWaterLevel : 0.0);
            o.third[at] = stored(h > 4.0 && h < 90.0 && wooded(x, z) ? kForest : ground);
        }
    }
    return o;
}

std::vector<PackFile> overview_files() {
    std::vector<PackFile> files;
    const std::int32_t last = kFirstTile + kTilesPerSide - 1;
    for (std::int32_t tz = kFirstTile; tz <= last; ++tz) {
        for (std::int32_t tx = kFirstTile; tx <= last; ++tx) {
            files.push_back({"overview_" + std::to_string(tx) + "_" + std::to_string(tz) + ".bin",
                             testing::tile_overview_bytes(tile_overview(tx, tz))});
        }
    }
    files.push_back({"continent_" + std::to_string(kContinent) + ".bin",
                     testing::continent_overview_bytes(pack_continent())});
    files.push_back({"planet.bin", testing::planet_bytes(the_planet())});
    return files;
}

std::vector<std::uint8_t> front_planet_file() { return testing::planet_bytes(the_planet()); }

std::vector<std::uint8_t> front_continent_file() { return testing::continent_overview_bytes(whole_continent()); }

}  // namespace qm_sample_pack
