/*
 * Turns a planet's sample raster into a coloured unit globe, lays a finer patch of one continent
 * over it, and restates the moons of a ground sky for a raised eye. universe_mesh starts from the
 * result of globe_mesh and adds to the same buffers, so the patch's indices must start at the
 * globe's vertex count. Both write through put_vertex, which keeps one vertex layout for the whole
 * mesh.
 */
#include "qm_render/zoom.hpp"

#include <algorithm>
#include <cmath>

#include "../scene/bytes_out.hpp"
#include "qm_core/math.hpp"

namespace qm_render::zoom {
namespace {

constexpr double kDegree = 3.14159265358979323846 / 180;
constexpr scene::SeasonColour kOpenSea = {30, 60, 80, 30, 60, 80, 30, 60, 80, 30, 60, 80};
constexpr scene::SeasonColour kDeepSea = {38, 74, 96, 38, 74, 96, 38, 74, 96, 38, 74, 96};

// The z axis runs through the poles: latitude 90 gives (0, 0, 1), and latitude 0 with longitude 90
// gives (0, 1, 0).
std::array<double, 3> sphere_point(double latitude_deg, double longitude_deg) {
    const double phi = latitude_deg * kDegree;
    const double lambda = longitude_deg * kDegree;
    const double c = qm_core::math::cos(phi);
    return {c * qm_core::math::cos(lambda), c * qm_core::math::sin(lambda), qm_core::math::sin(phi)};
}

void put_vertex(scene::BytesOut& out, const std::array<double, 3>& p, float scale, const scene::SeasonColour& c) {
    for (double v : p) out.f32(static_cast<float>(v) * scale);
    // A colour holds four red, green, blue triples in a row. They are written regrouped by
    // channel, so the first four bytes are the reds of all four seasons.
    for (std::size_t channel = 0; channel < 3; ++channel) {
        out.bytes(c[channel], c[3 + channel], c[6 + channel], c[9 + channel]);
    }
}

// 0, g, 2g, ... below n, then the last sample once more.
std::vector<std::uint32_t> sample_list(std::uint32_t n, std::uint32_t g) {
    // Needs n and g of at least 1: n = 0 would wrap n - 1, and g = 0 would never end. For n = 9
    // and g = 4 the list is 0, 4, 8, 8; the repeat only makes triangles without area.
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < n; i += g) out.push_back(i);
    out.push_back(n - 1);
    return out;
}

}  // namespace

scene::MeshBytes globe_mesh(const fmt::overview::Planet& planet, bool hide_land) {
    scene::MeshBytes mesh;
    const std::uint32_t w = planet.width;
    const std::uint32_t h = planet.height;
    const std::size_t samples = std::size_t{w} * h;
    // Also keeps zero sizes away from the divisions, the modulo and h - 1 below.
    if (samples == 0 || planet.triples.size() != samples || planet.flags.size() != samples) return mesh;

    scene::SeasonColour sea = kOpenSea;
    const auto first_sea = std::find(planet.flags.begin(), planet.flags.end(), std::uint8_t{1});
    if (first_sea != planet.flags.end()) sea = scene::season_colour(planet.triples[first_sea - planet.flags.begin()]);
    // Hiding paints over the land of the whole raster, so it is done only when the planet has a
    // single place.
    const bool hidden = hide_land && planet.places.size() == 1;

    mesh.vertices.reserve(std::size_t{w + 1} * (h + 1) * kGlobeVertexBytes);
    scene::BytesOut out(mesh.vertices);
    for (std::uint32_t j = 0; j <= h; ++j) {
        const double latitude = 90 - static_cast<double>(j) * 180 / h;
        for (std::uint32_t k = 0; k <= w; ++k) {
            const double longitude = static_cast<double>(k) * 360 / w - 180;
            // The grid has one more row and column than the raster. The bottom row reuses the last
            // samples, and column w, at longitude 180, takes column 0 to close the seam.
            const std::size_t s = std::size_t{std::min(j, h - 1)} * w + k % w;
            const bool land_hidden = hidden && planet.flags[s] == 0;
            put_vertex(out, sphere_point(latitude, longitude), 1, land_hidden ? sea : scene::season_colour(planet.triples[s]));
        }
    }
    mesh.vertex_count = (w + 1) * (h + 1);
    mesh.indices.reserve(samples * 6);
    for (std::uint32_t l = 0; l < h; ++l) {
        for (std::uint32_t c = 0; c < w; ++c) {
            // e is the cell's upper right corner. With w = 4, l = 1 and c = 2 it is 8, giving
            // triangles 7, 8, 13 and 7, 13, 12, clockwise seen from outside.
            const std::uint32_t e = l * (w + 1) + c + 1;
            mesh.indices.insert(mesh.indices.end(), {e - 1, e, e + w + 1, e - 1, e + w + 1, e + w});
        }
    }
    return mesh;
}

scene::MeshBytes universe_mesh(const fmt::overview::Planet& planet, const fmt::overview::ContinentOverview& overview) {
    scene::MeshBytes mesh = globe_mesh(planet, true);
    const auto place = std::find_if(planet.places.begin(), planet.places.end(), [&](const auto& p) {
        return p.continent == overview.continent;
    });
    if (place == planet.places.end()) return mesh;
    // Widened to 64 bits before subtracting, so extreme tile bounds cannot overflow ahead of the
    // range check.
    const std::int64_t span_x = std::int64_t{overview.x1} - overview.x0;
    const std::int64_t span_z = std::int64_t{overview.z1} - overview.z0;
    if (span_x < 0 || span_z < 0 || span_x > fmt::overview::kMaxTileSpan || span_z > fmt::overview::kMaxTileSpan) {
        return mesh;
    }
    // The bounds are inclusive, with eight samples a tile and one closing sample: a single tile
    // has span 0 and 9 samples, 64 units apart.
    const auto e = static_cast<std::uint32_t>(8 * span_x + 9);
    const auto f = static_cast<std::uint32_t>(8 * span_z + 9);
    if (overview.third.size() != std::size_t{e} * f) return mesh;
    // Thins large overviews: a longer side of 1033 samples gives a step of 4 and 260 list entries.
    // Both axes share the step.
    const std::uint32_t g = std::max(1u, std::max(e, f) / 256);
    const std::vector<std::uint32_t> columns = sample_list(e, g);
    const std::vector<std::uint32_t> rows = sample_list(f, g);

    const std::uint32_t first = mesh.vertex_count;
    scene::BytesOut out(mesh.vertices);
    for (std::uint32_t r : rows) {
        for (std::uint32_t c : columns) {
            const double x = 512.0 * overview.x0 + 64.0 * c;
            const double z = 512.0 * overview.z0 + 64.0 * r;
            const settings::GeoPoint at =
                settings::place_of(place->latitude, place->longitude, place->heading, planet.radius, x, z);
            put_vertex(out, sphere_point(at.latitude, at.longitude), kPatchLift,
                       scene::season_colour(overview.third[std::size_t{r} * e + c]));
        }
    }
    const auto count = static_cast<std::uint32_t>(columns.size());
    mesh.vertex_count += count * static_cast<std::uint32_t>(rows.size());
    for (std::uint32_t r = 0; r + 1 < rows.size(); ++r) {
        for (std::uint32_t c = 0; c + 1 < count; ++c) {
            const std::uint32_t u = first + r * count + c;
            // The corners go round in the opposite order to the globe's cells; swapping them would
            // turn the patch's faces over.
            mesh.indices.insert(mesh.indices.end(), {u, u + count + 1, u + 1, u, u + count, u + count + 1});
        }
    }
    return mesh;
}

// An all-sea planet with one place. The arrays must match width times height, or globe_mesh
// returns an empty mesh.
fmt::overview::Planet default_planet(double radius) {
    fmt::overview::Planet planet;
    planet.radius = radius;
    planet.places = {fmt::overview::ContinentPlace{0, 45, 0, 0}};
    planet.width = 64;
    planet.height = 32;
    const std::size_t samples = 64 * 32;
    // -200 m, held as the raster's 16-bit two's complement.
    planet.values.assign(samples, static_cast<std::uint16_t>(-200 & 0xffff));
    planet.triples.assign(samples, scene::stored_colour(kDeepSea));
    planet.flags.assign(samples, 1);
    return planet;
}

// Scales each direction to a position, lowers it by the eye's height and normalises again, so
// height and distance must share a unit.
std::array<MoonView, 3> moons_from(const qm_core::orbit::SkyState& sky, double height) {
    std::array<MoonView, 3> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        const qm_core::orbit::MoonSky& moon = sky.moons[i];
        const double d = moon.distance;
        const std::array<double, 3> v = {moon.direction[0] * d, moon.direction[1] * d - height, moon.direction[2] * d};
        // The floor of 1 prevents a division by zero when the eye reaches the moon.
        const double length = std::max(qm_core::math::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 1.0);
        for (std::size_t a = 0; a < 3; ++a) out[i].direction[a] = static_cast<float>(v[a] / length);
        // The moon's radius, from its apparent size at the ground. At distance 1000 and 2 degrees
        // it is about 17.5; seen from 500 up, straight below the moon, the half angle grows from 1
        // to about 2 degrees.
        const double spread = d * qm_core::math::tan(moon.apparent_diameter_deg * kDegree / 2);
        out[i].half_angle = static_cast<float>(qm_core::math::atan2(spread, length));
    }
    return out;
}

}  // namespace qm_render::zoom
