/*
 * Reads and checks overview data at three scales: one tile, a rectangle of tiles for a continent,
 * and a planet with its placed continents. Sample arrays are stored one after another, and their
 * lengths come from constants, from the tile range or from width times height rather than from
 * counts of their own. Validation compares those lengths again, so an object filled by hand is
 * held to the same sizes.
 */
#include "qm_formats/overview.hpp"

#include <cmath>
#include <limits>

#include "read.hpp"
#include "repeats.hpp"

namespace qm_formats::overview {
namespace {

constexpr char kInvalidTileOverview[] = "invalid tile overview";
constexpr char kInvalidRange[] = "invalid continent tile range";
constexpr char kInvalidContinentOverview[] = "invalid continent overview";
constexpr char kInvalidPlanet[] = "invalid planet file";
constexpr char kInvalidPlace[] = "invalid continent place";

// 2 bytes of continent code, 6 reserved and three 8-byte doubles.
constexpr std::uint64_t kPlaceBytes = 32;
constexpr double kMinRadius = 1'000;

bool all_finite(const std::vector<float>& samples) {
    bool finite = true;
    for (float v : samples) finite = finite && is_finite(v);
    return finite;
}

// Finite or -infinity: NaN and +infinity are refused.
bool all_below_infinity(const std::vector<float>& samples) {
    bool below = true;
    // NaN compares false with everything, so this one test refuses it along with +infinity and
    // still lets -infinity through.
    for (float v : samples) below = below && v < std::numeric_limits<float>::infinity();
    return below;
}

// The parameters are 64-bit because two 32-bit coordinates can lie 4,294,967,295 apart. Both ends
// belong to the range, so low == high is one tile.
bool range_valid(std::int64_t low, std::int64_t high) { return high - low >= 0 && high - low <= kMaxTileSpan; }

}  // namespace

Decoded<TileOverview> TileOverview::decode(std::span<const std::uint8_t> bytes) {
    Cursor in(bytes);
    read_header(in, "QMTO", {1});
    TileOverview o;
    o.tile_x = in.read_i32();
    o.tile_z = in.read_i32();
    o.first = in.read_f32s(kTileSamples);
    o.second = in.read_f32s(kTileSamples);
    o.third = in.read_vec3s(kTileSamples);
    o.table = in.read_vec3s(kTileTableEntries);
    o.bytes = in.read_bytes(kTileTableEntries);
    return finish(in, std::move(o));
}

Checked TileOverview::validate() const {
    const bool sizes = first.size() == kTileSamples && second.size() == kTileSamples && third.size() == kTileSamples &&
                       table.size() == kTileTableEntries && bytes.size() == kTileTableEntries;
    // The length test comes first because both sample checks accept an empty array.
    if (!sizes || !all_finite(first) || !all_below_infinity(second)) {
        return std::unexpected(FormatError(kInvalidTileOverview));
    }
    return {};
}

std::uint64_t ContinentOverview::sample_count() const {
    if (!range_valid(x0, x1) || !range_valid(z0, z1)) return 0;
    // With x0 == x1 there are 9 columns, and each further tile adds kSamplesPerTile, so a single
    // tile has 9 x 9 = 81 samples. Widening x1 first keeps the subtraction from overflowing.
    const std::uint64_t columns = static_cast<std::uint64_t>(std::int64_t{x1} - x0) * kSamplesPerTile + 9;
    const std::uint64_t rows = static_cast<std::uint64_t>(std::int64_t{z1} - z0) * kSamplesPerTile + 9;
    return columns * rows;
}

Decoded<ContinentOverview> ContinentOverview::decode(std::span<const std::uint8_t> bytes) {
    Cursor in(bytes);
    read_header(in, "QMCO", {1});
    ContinentOverview o;
    o.continent = in.read_u16();
    detail::read_reserved(in, 2);
    o.x0 = in.read_i32();
    o.z0 = in.read_i32();
    o.x1 = in.read_i32();
    o.z1 = in.read_i32();
    // A bad range fails the cursor here, and sample_count then returns 0, so the reads below ask
    // for no samples.
    in.check(range_valid(o.x0, o.x1) && range_valid(o.z0, o.z1), kInvalidRange);
    // At most 2,049 x 2,049 samples; each array read checks the bytes left.
    const std::uint64_t n = o.sample_count();
    o.first = in.read_f32s(n);
    o.second = in.read_f32s(n);
    o.third = in.read_vec3s(n);
    return finish(in, std::move(o));
}

Checked ContinentOverview::validate() const {
    // Needed before sample_count, whose 0 for a bad range would match three empty arrays and let
    // them pass.
    if (!range_valid(x0, x1) || !range_valid(z0, z1)) return std::unexpected(FormatError(kInvalidRange));
    const std::uint64_t n = sample_count();
    if (first.size() != n || second.size() != n || third.size() != n || !all_finite(first) ||
        !all_below_infinity(second)) {
        return std::unexpected(FormatError(kInvalidContinentOverview));
    }
    return {};
}

Decoded<Planet> Planet::decode(std::span<const std::uint8_t> bytes) {
    Cursor in(bytes);
    read_header(in, "QMPL", {1});
    Planet p;
    p.radius = detail::read_f64(in);
    const std::size_t places = in.checked_count(in.read_u32(), kMaxPlaces, kPlaceBytes, kInvalidSectionLength);
    p.places.reserve(places);
    for (std::size_t i = 0; i < places && in.ok(); ++i) {
        ContinentPlace& place = p.places.emplace_back();
        place.continent = in.read_u16();
        detail::read_reserved(in, 6);
        place.latitude = detail::read_f64(in);
        place.longitude = detail::read_f64(in);
        place.heading = detail::read_f64(in);
    }
    p.width = in.read_u16();
    p.height = in.read_u16();
    // Up to 65,535^2 samples: the array reads check the bytes left first.
    const std::size_t samples = std::size_t{p.width} * p.height;
    p.values = in.read_u16s(samples);
    p.triples = in.read_vec3s(samples);
    p.flags = in.read_bytes(samples);
    return finish(in, std::move(p));
}

Checked Planet::validate() const {
    // Widening width first matters: multiplied as 32-bit ints, 65,535 x 65,535 would overflow
    // before the side limits below are tested.
    const std::size_t samples = std::size_t{width} * height;
    bool valid = detail::is_finite(radius) && radius >= kMinRadius && height >= 1 && height <= kMaxPlanetSide &&
                 width >= 2 && width <= kMaxPlanetSide && places.size() <= kMaxPlaces && values.size() == samples &&
                 triples.size() == samples && flags.size() == samples;
    for (std::uint8_t f : flags) valid = valid && f <= 1;
    if (!valid) return std::unexpected(FormatError(kInvalidPlanet));

    std::vector<std::uint64_t> codes;
    // A continent may be placed once only: first_repeat gives the index of a repeated code, and
    // the loop below refuses the place at that index.
    for (const ContinentPlace& place : places) codes.push_back(place.continent);
    const std::size_t repeat = detail::first_repeat<std::uint64_t>(codes);
    // Latitude from -90 to 90 and longitude from -180 to 180 include both ends, so -180 and 180
    // both pass. A heading only has to be finite: 720 is accepted.
    for (std::size_t i = 0; i < places.size(); ++i) {
        const ContinentPlace& place = places[i];
        // Written so that NaN fails every comparison.
        const bool ok = std::fabs(place.latitude) <= 90 && std::fabs(place.longitude) <= 180 &&
                        detail::is_finite(place.heading) && i != repeat;
        if (!ok) return std::unexpected(FormatError(kInvalidPlace));
    }
    return {};
}

}  // namespace qm_formats::overview
