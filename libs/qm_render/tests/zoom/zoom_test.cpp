// The globe, the continent patch over it, the default planet and the moons
// seen from a height.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qm_render/zoom.hpp"

namespace qm_render::zoom {
namespace {

using scene::SeasonColour;

// field counts 4-byte floats from the start of the vertex; 0 to 2 are the position, and the colour
// follows at byte 12. The copy avoids reading a float through a byte pointer.
float f32_at(const scene::MeshBytes& mesh, std::size_t vertex, std::size_t field) {
    float v = 0;
    std::memcpy(&v, mesh.vertices.data() + vertex * kGlobeVertexBytes + 4 * field, 4);
    return v;
}

// A vertex groups its colour bytes by channel, a SeasonColour by season, so this transposes them:
// green (channel 1) of season 2 is read from at[6] and lands in c[7].
SeasonColour colour_at(const scene::MeshBytes& mesh, std::size_t vertex) {
    const std::uint8_t* at = mesh.vertices.data() + vertex * kGlobeVertexBytes + 12;
    SeasonColour c{};
    for (std::size_t channel = 0; channel < 3; ++channel) {
        for (std::size_t season = 0; season < 4; ++season) c[3 * season + channel] = at[4 * channel + season];
    }
    return c;
}

// The same colour in all four seasons: a comparison with it notices swapped channels, but not
// swapped seasons.
SeasonColour flat(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, r, g, b, r, g, b, r, g, b}; }

TEST(Globe, DefaultPlanetIsAValidSeaOfItsRadius) {
    const fmt::overview::Planet planet = default_planet(250'000);
    EXPECT_TRUE(planet.validate());
    EXPECT_EQ(planet.radius, 250'000);
    ASSERT_EQ(planet.places.size(), 1u);
    EXPECT_EQ(planet.places[0].latitude, 45);
    // -200 has the same 16 bits as 65,336; the cast makes the comparison a signed one.
    EXPECT_EQ(static_cast<std::int16_t>(planet.values[100]), -200);
    EXPECT_EQ(scene::season_colour(planet.triples[7]), flat(38, 74, 96));
}

TEST(Globe, SphereGridWithTheSeamRepeated) {
    fmt::overview::Planet planet = default_planet(100'000);
    planet.triples[5] = scene::stored_colour(flat(1, 2, 3));   // row 0, column 5
    planet.triples[0] = scene::stored_colour(flat(9, 9, 9));   // row 0, column 0
    const scene::MeshBytes mesh = globe_mesh(planet, false);
    ASSERT_EQ(mesh.vertex_count, 65u * 33);
    ASSERT_EQ(mesh.vertices.size(), 65u * 33 * kGlobeVertexBytes);
    ASSERT_EQ(mesh.indices.size(), 64u * 32 * 6);
    // A row holds 65 vertices, so 66 is one down and one to the right of 0, and the two triangles
    // share that diagonal.
    EXPECT_EQ(std::vector<std::uint32_t>(mesh.indices.begin(), mesh.indices.begin() + 6),
              (std::vector<std::uint32_t>{0, 1, 66, 0, 66, 65}));
    // The north pole, then the equator at longitude -180 and 0.
    EXPECT_NEAR(f32_at(mesh, 0, 2), 1.0f, 1e-7f);
    // Row 16 of the 32 steps from pole to pole is the equator, and 32 of the 64 columns make half
    // a turn.
    const std::size_t equator = 16 * 65;
    EXPECT_NEAR(f32_at(mesh, equator, 0), -1.0f, 1e-7f);
    EXPECT_NEAR(f32_at(mesh, equator + 32, 0), 1.0f, 1e-7f);
    EXPECT_NEAR(f32_at(mesh, equator + 32, 2), 0.0f, 1e-7f);
    EXPECT_EQ(colour_at(mesh, 5), flat(1, 2, 3));
    EXPECT_EQ(colour_at(mesh, 64), flat(9, 9, 9));  // the seam
    // The last row repeats the planet's last row.
    EXPECT_EQ(colour_at(mesh, 32 * 65 + 3), colour_at(mesh, 31 * 65 + 3));

    // One colour short of the full grid gives an empty mesh, not a partial one.
    planet.triples.pop_back();
    EXPECT_EQ(globe_mesh(planet, false), scene::MeshBytes{});
}

TEST(Globe, HiddenLandTakesTheFirstSeaColourWithOneContinentOnly) {
    fmt::overview::Planet planet = default_planet(100'000);
    planet.flags[3] = 0;
    planet.triples[3] = scene::stored_colour(flat(200, 180, 20));  // land
    // This differs from sample 0, so taking the wrong sea sample for the hidden land would show.
    planet.triples[1] = scene::stored_colour(flat(5, 6, 7));       // the first sea sample is 0: kept
    EXPECT_EQ(colour_at(globe_mesh(planet, true), 3), scene::season_colour(planet.triples[0]));
    EXPECT_EQ(colour_at(globe_mesh(planet, false), 3), flat(200, 180, 20));
    // A second place turns the hiding off, even though the caller still asks for it.
    planet.places.push_back({1, 0, 10, 0});
    EXPECT_EQ(colour_at(globe_mesh(planet, true), 3), flat(200, 180, 20));

    // Without sea the hidden land is open sea.
    planet.places.pop_back();
    // With every flag 0 there is no sea sample to borrow from, so the expected colour is a fixed
    // one, not the default planet's (38, 74, 96).
    planet.flags.assign(planet.flags.size(), 0);
    EXPECT_EQ(colour_at(globe_mesh(planet, true), 3), flat(30, 60, 80));
}

// One tile, x 2 and z -1, with 9 x 9 = 81 samples. The last sample has its own colour so that the
// tests can follow where the patch repeats it.
fmt::overview::ContinentOverview one_tile_continent(std::uint16_t continent) {
    fmt::overview::ContinentOverview o;
    o.continent = continent;
    o.x0 = o.x1 = 2;
    o.z0 = o.z1 = -1;
    o.first.assign(81, 0);
    o.second.assign(81, 0);
    o.third.assign(81, scene::stored_colour(flat(0, 100, 0)));
    o.third[80] = scene::stored_colour(flat(1, 1, 1));
    return o;
}

TEST(Universe, ContinentPatchOverTheGlobe) {
    const fmt::overview::Planet planet = default_planet(100'000);
    const scene::MeshBytes globe = globe_mesh(planet, true);
    const scene::MeshBytes mesh = universe_mesh(planet, one_tile_continent(0));
    // 9 x 9 samples and the last once more: 10 x 10.
    ASSERT_EQ(mesh.vertex_count, globe.vertex_count + 100);
    ASSERT_EQ(mesh.indices.size(), globe.indices.size() + 9 * 9 * 6);
    EXPECT_TRUE(std::equal(globe.vertices.begin(), globe.vertices.end(), mesh.vertices.begin()));
    // The patch's vertices follow the globe's 65 * 33 = 2145, so its indices start there. Its rows
    // are 10 long: first + 11 is one down and one to the right of first.
    const std::uint32_t first = globe.vertex_count;
    EXPECT_EQ(std::vector<std::uint32_t>(mesh.indices.end() - 9 * 9 * 6, mesh.indices.end() - 9 * 9 * 6 + 6),
              (std::vector<std::uint32_t>{first, first + 11, first + 1, first, first + 10, first + 11}));

    // Vertex (row 0, column 0) is the local point (1024, -512) of the place, lifted.
    const settings::GeoPoint at = settings::place_of(45, 0, 0, 100'000, 1024, -512);
    const double phi = at.latitude * M_PI / 180;
    const double lambda = at.longitude * M_PI / 180;
    // The factor 1.0001 lifts the patch off the globe's surface; the tolerance is far smaller than
    // that lift, so a patch lying flat on the globe would fail here.
    EXPECT_NEAR(f32_at(mesh, first, 0), std::cos(phi) * std::cos(lambda) * 1.0001, 1e-6);
    EXPECT_NEAR(f32_at(mesh, first, 2), std::sin(phi) * 1.0001, 1e-6);
    // The last sample closes both the last row and the last column.
    EXPECT_EQ(colour_at(mesh, first + 99), flat(1, 1, 1));
    // Vertex 98 is row 9, column 8 and vertex 99 is row 9, column 9; both fall back to sample row
    // 8, column 8, which is index 80. Vertex 97 takes its neighbour, index 79.
    EXPECT_EQ(colour_at(mesh, first + 98), flat(1, 1, 1));
    EXPECT_EQ(colour_at(mesh, first + 97), flat(0, 100, 0));

    // The planet has no place for continent 3, so the globe comes back without a patch; one sample
    // too few has the same result below.
    EXPECT_EQ(universe_mesh(planet, one_tile_continent(3)), globe);
    fmt::overview::ContinentOverview short_samples = one_tile_continent(0);
    short_samples.third.pop_back();
    EXPECT_EQ(universe_mesh(planet, short_samples), globe);
}

TEST(Moons, DirectionAndHalfAngleFromAHeight) {
    qm_core::orbit::SkyState sky;
    sky.moons[0].direction = {1, 0, 0};
    sky.moons[0].distance = 100;
    sky.moons[0].apparent_diameter_deg = 2;
    sky.moons[1].direction = {0, 1, 0};
    sky.moons[1].distance = 10;
    sky.moons[1].apparent_diameter_deg = 4;
    sky.moons[2].direction = {0, 1, 0};
    sky.moons[2].distance = 30;
    sky.moons[2].apparent_diameter_deg = 1;

    const std::array<MoonView, 3> views = moons_from(sky, 10);
    // Seen from 10 up: v = (100, -10, 0).
    const double length = std::sqrt(100.0 * 100 + 100);
    EXPECT_NEAR(views[0].direction[0], 100 / length, 1e-6);
    EXPECT_NEAR(views[0].direction[1], -10 / length, 1e-6);
    // The diameter of 2 degrees is halved, and 100 * tan(1 degree) = 1.746 is the moon's radius.
    // Seen from 100.5 away it spans about 0.995 degrees.
    EXPECT_NEAR(views[0].half_angle, std::atan(100 * std::tan(M_PI / 180) / length), 1e-7);
    // At the moon's own distance along its direction the length falls back to 1.
    EXPECT_EQ(views[1].direction, (std::array<float, 3>{0, 0, 0}));
    EXPECT_NEAR(views[1].half_angle, std::atan(10 * std::tan(2 * M_PI / 180)), 1e-6);
    // Straight overhead and 20 away: the moon looks 1.5 times larger than from the centre.
    EXPECT_NEAR(views[2].direction[1], 1.0f, 1e-7f);
    // The height takes 10 off the distance of 30, and 30 / 20 is the 1.5; M_PI / 360 is half of
    // the 1 degree diameter in radians.
    EXPECT_NEAR(views[2].half_angle, std::atan(1.5 * std::tan(M_PI / 360)), 1e-7);
}

}  // namespace
}  // namespace qm_render::zoom
