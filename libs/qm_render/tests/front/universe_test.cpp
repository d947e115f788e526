// The universe globe and bodies: which overviews the upload takes, each
// frame's body blocks, and the globe as it reaches the pixels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "front/encoder.hpp"
#include "front/universe.hpp"
#include "front_draw.hpp"
#include "qm_core/math.hpp"
#include "qm_formats/testing/overview.hpp"
#include "qm_render/testing/captures.hpp"
#include "qm_render/scene/mesh.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace qm_render::front::gpu {
namespace {

namespace ov = qm_formats::overview;
namespace ft = qm_formats::testing;
using qm_render::testing::average;
using qm_render::testing::Rgb;

constexpr double kDegree = 3.14159265358979323846 / 180;

qm_core::orbit::OrbitSettings three_moons() {
    using qm_core::orbit::MoonOrbit;
    return {23.44, {MoonOrbit{27.3, 60, 0.52, 5.1, 125, 40, 0.12}, MoonOrbit{11.0, 30, 0.9, 2.0, 40, 200, 0.3},
                    MoonOrbit{61.0, 95, 0.35, 8.0, 300, 90, 0.2}}};
}

qm_formats::Vec3 colour(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return scene::stored_colour({r, g, b, r, g, b, r, g, b, r, g, b});
}

constexpr std::array<std::uint8_t, 3> kSea{60, 120, 200};
constexpr std::array<std::uint8_t, 3> kLand{70, 150, 40};

// A planet of sea with one continent place on the equator at longitude 0,
// and that continent: 8 x 8 tiles of land centred on the place. Both go
// through their files' bytes as a pack would hand them over.
ov::Planet sea_planet() {
    ov::Planet p = ft::small_planet(64, 32);
    p.triples.assign(p.triples.size(), colour(kSea[0], kSea[1], kSea[2]));
    p.flags.assign(p.flags.size(), 1);
    p.places = {ov::ContinentPlace{3, 0.0, 0.0, 0.0}};
    auto decoded = ov::Planet::decode(ft::planet_bytes(p));
    EXPECT_TRUE(decoded) << decoded.error().text();
    return *decoded;
}

ov::ContinentOverview land(std::uint16_t id = 3) {
    ov::ContinentOverview c = ft::flat_continent_overview(id, -4, -4, 3, 3, 12.0f);
    c.second.assign(c.second.size(), -std::numeric_limits<float>::infinity());
    c.third.assign(c.third.size(), colour(kLand[0], kLand[1], kLand[2]));
    auto decoded = ov::ContinentOverview::decode(ft::continent_overview_bytes(c));
    EXPECT_TRUE(decoded) << decoded.error().text();
    return *decoded;
}

TEST(UniverseContinent, TakesRangesUpTo255TilesAndWholeFiniteGrids) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::int32_t x0, z0, x1, z1;
        const char* refusal;  // none: taken
    };
    const Case ranges[] = {
        {0, 0, 0, 0, nullptr},
        {-10, 5, 245, 5, nullptr},  // 255 tiles wide
        {0, 0, 256, 0, "invalid continent tile range"},
        {3, 0, 2, 0, "invalid continent tile range"},  // reversed
        {0, 0, 0, -1, "invalid continent tile range"},
        {std::numeric_limits<std::int32_t>::min(), 0, std::numeric_limits<std::int32_t>::max(), 0,
         "invalid continent tile range"},
    };
    for (const Case& c : ranges) {
        ov::ContinentOverview o{0, c.x0, c.z0, c.x1, c.z1, {}, {}, {}};
        const std::uint64_t n = c.refusal ? 81 : static_cast<std::uint64_t>(8 * (std::int64_t{c.x1} - c.x0) + 9) *
                                                      static_cast<std::uint64_t>(8 * (std::int64_t{c.z1} - c.z0) + 9);
        o.first.assign(n, 0.0f);
        o.second.assign(n, -inf);
        o.third.assign(n, {});
        const auto checked = check_continent(o);
        if (c.refusal) {
            ASSERT_FALSE(checked) << c.x0 << ".." << c.x1;
            EXPECT_EQ(checked.error(), c.refusal);
        } else {
            EXPECT_TRUE(checked) << c.x0 << ".." << c.x1 << ": " << checked.error();
        }
    }

    // A tile range of 0 by 0 holds 9 x 9 samples in each grid.
    const ov::ContinentOverview good = ft::flat_continent_overview(0, 0, 0, 0, 0);
    ASSERT_EQ(good.first.size(), 81u);
    const auto spoiled = [&](auto change) {
        ov::ContinentOverview o = good;
        change(o);
        return check_continent(o);
    };
    EXPECT_TRUE(spoiled([&](ov::ContinentOverview& o) { o.second[7] = -inf; }));
    const std::function<void(ov::ContinentOverview&)> refused[] = {
        [](ov::ContinentOverview& o) { o.first.pop_back(); },
        [](ov::ContinentOverview& o) { o.third.push_back({}); },
        [](ov::ContinentOverview& o) { o.second.pop_back(); },
        [&](ov::ContinentOverview& o) { o.first[80] = inf; },
        [](ov::ContinentOverview& o) { o.first[0] = std::nanf(""); },
        [&](ov::ContinentOverview& o) { o.second[3] = inf; },
        [](ov::ContinentOverview& o) { o.second[4] = std::nanf(""); },
    };
    for (const auto& change : refused) {
        const auto checked = spoiled(change);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), "invalid continent overview");
    }
}

FrontFrame universe_frame(float width, float height) {
    FrontFrame f;
    f.width = width;
    f.height = height;
    f.universe = true;
    f.backdrop_mode = kBackdropUniverse;
    f.globe_bodies = true;
    f.still = true;
    f.reveal = 1;
    f.sky = three_moons();
    f.sky_time = 1'774'017'960.0 + 40 * 86'400.0;
    f.sky_observer = std::array<double, 3>{0.0, 0.0, 6'000.0};
    return f;
}

const UniversePlace kEquator{0, 0, 0, 0, 0, 3, 6'000};

cosmos::UniverseLayout some_layout() {
    cosmos::UniverseLayout l;
    l.sun = {100, 80};
    l.planet = {300, 200};
    l.moons = {{{330, 190}, {260, 240}, {350, 260}}};
    l.system_size = 200;  // 0.041 S = 8.2: the sun keeps its least radius 14
    l.planet_radius = 20;
    l.moon_radii = {6, 7.5f, 6.5f};
    return l;
}

TEST(UniverseBodies, PlacesEachBodyAsItsDiscOnTheFrame) {
    FrontFrame f = universe_frame(640, 400);
    f.backdrop_opacity = 0.75f;
    f.reveal = 0;
    const auto frames = body_frames(kEquator, f, some_layout(), 1280, 800);
    const auto& sun = frames[kSunBody].view_proj;
    EXPECT_FLOAT_EQ(sun[0], 2 * 14.0f / 640);
    EXPECT_FLOAT_EQ(sun[9], 2 * 14.0f / 400);  // north up
    EXPECT_FLOAT_EQ(sun[12], 2 * 100.0f / 640 - 1);
    EXPECT_FLOAT_EQ(sun[13], 1 - 2 * 80.0f / 400);
    const auto& planet = frames[kPlanetBody].view_proj;
    EXPECT_EQ(planet, (std::array<float, 16>{2 * 20.0f / 640, 0, 0, 0, 0, 0, -0.4f, 0, 0, 2 * 20.0f / 400, 0, 0,
                                             2 * 300.0f / 640 - 1, 1 - 2 * 200.0f / 400, 0.5f, 1}));
    EXPECT_FLOAT_EQ(frames[3].view_proj[0], 2 * 7.5f / 640);
    EXPECT_EQ(frames[kSunBody].globe, (std::array<float, 4>{1, -1, 0, 1}));
    EXPECT_EQ(frames[kPlanetBody].globe, (std::array<float, 4>{1, -1, 0, 0}));
    EXPECT_EQ(frames[4].globe, (std::array<float, 4>{1, -1, 0, 2}));
    for (const BodyFrame& b : frames) {
        EXPECT_EQ(b.field, (std::array<float, 4>{14, 14, 640 - 28, 400 - 28}));
        EXPECT_EQ(b.pixels, (std::array<float, 4>{2, 2, 0.75f, 0}));
        // At latitude 0, longitude 0: east is y, up is x, north is z.
        EXPECT_EQ(b.globe_axes[0], (std::array<float, 4>{0, 1, 0, 0}));
        EXPECT_EQ(b.globe_axes[1], (std::array<float, 4>{1, 0, 0, 0}));
        EXPECT_EQ(b.globe_axes[2], (std::array<float, 4>{0, 0, 1, 0}));
        EXPECT_FLOAT_EQ(b.globe_low[1], 0.45641106f);
        EXPECT_FLOAT_EQ(b.globe_day[2], 0.71569365f);
    }
    // The moons see the sun from their own frames: still a unit direction.
    for (std::size_t j = 2; j < kBodies; ++j) {
        const auto& s = frames[j].globe_sun;
        EXPECT_NEAR(std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]), 1.0, 1e-5) << j;
    }
    EXPECT_EQ(frames[kPlanetBody].globe_sun, frames[kSunBody].globe_sun);
}

TEST(UniverseBodies, FrostFollowsTheSunsLongitudeOnThePlanetOnly) {
    const double start = 1'774'017'960.0;
    struct Case {
        double longitude;
        float index;  // -1: either side of a season's start
        float frost;
    };
    const Case cases[] = {{270, -1, 1}, {225, 2, 0.5f}, {170, 1, 0}, {10, 0, 0}, {300, 3, 2.0f / 3}};
    for (const Case& c : cases) {
        FrontFrame f = universe_frame(640, 400);
        f.sky_time = qm_core::orbit::when_sun_reaches(start, c.longitude);
        const auto frames = body_frames(kEquator, f, some_layout(), 640, 400);
        if (c.index >= 0) {
            EXPECT_EQ(frames[kPlanetBody].season[0], c.index) << c.longitude;
            EXPECT_EQ(frames[kPlanetBody].season[1], std::fmod(c.index + 1, 4.0f)) << c.longitude;
        }
        EXPECT_NEAR(frames[kPlanetBody].season[3], c.frost, 1e-4) << c.longitude;
        for (std::size_t j : {std::size_t{0}, std::size_t{2}, std::size_t{3}, std::size_t{4}}) {
            EXPECT_EQ(frames[j].season[3], 0.0f) << c.longitude;
        }
    }
}

TEST(UniverseBodies, TheCameraSeesTheSkyFromItsOwnPlace) {
    FrontFrame f = universe_frame(800, 600);
    CameraView camera;
    camera.x = 0;
    camera.y = 250;
    camera.z = 30'000;  // north, heading 0
    camera.vertical_fov = 1.0f;
    f.camera = camera;
    const UniversePlace polar{89.9, 179.9, 89.9, 179.9, 0, 3, 6'000};
    // The world's own sky: the sun straight ahead of the camera (yaw 0 looks
    // along x), the moons behind it.
    qm_render::settings::Settings settings;
    settings.fixed_sky = std::array<float, 16>{1, 0, 0, 0.05f, -1, 0, 0, 0.01f, -1, 0, 0, 0.01f, -1, 0, 0, 0.01f};
    settings.season = 3.25f;
    f.render_settings = settings;
    const auto frames = body_frames(polar, f, some_layout(), 800, 600);

    // 30 km north of latitude 89.9 stays at 89.9 (the place's own up axis).
    EXPECT_NEAR(frames[kPlanetBody].globe_axes[1][2], std::sin(89.9 * kDegree), 1e-6);
    // The sun at the centre of the view, its radius from its angular radius.
    const float k = std::tan(0.5f);
    EXPECT_NEAR(frames[kSunBody].view_proj[12], 0.0, 1e-5);
    EXPECT_NEAR(frames[kSunBody].view_proj[13], 0.0, 1e-5);
    EXPECT_NEAR(frames[kSunBody].view_proj[0], 2 * (600 * std::tan(0.05f) / (2 * k)) / 800, 1e-5);
    // A moon behind the camera is off the frame.
    EXPECT_FLOAT_EQ(frames[2].view_proj[12], 2 * -10'000.0f / 800 - 1);
    EXPECT_FLOAT_EQ(frames[2].view_proj[13], 1 + 2 * 10'000.0f / 600);
    EXPECT_FLOAT_EQ(frames[2].view_proj[0], 2.0f / 800);
    // The ground under the camera, from the camera's own projection.
    EXPECT_EQ(frames[kPlanetBody].globe, (std::array<float, 4>{6'000, 250, 250 * 0.004f + 30, 0}));
    EXPECT_NE(frames[kPlanetBody].view_proj, frames[kSunBody].view_proj);
    // Winter a quarter through: frost 0.75 on the planet.
    EXPECT_EQ(frames[kPlanetBody].season[0], 3.0f);
    EXPECT_EQ(frames[kPlanetBody].season[1], 0.0f);
    EXPECT_FLOAT_EQ(frames[kPlanetBody].season[2], 0.25f);
    EXPECT_FLOAT_EQ(frames[kPlanetBody].season[3], 0.75f);
}

TEST(UniverseBodies, TheCameraLongitudeWrapsPast180) {
    FrontFrame f = universe_frame(800, 600);
    CameraView camera;
    camera.x = 6'000 * kDegree * 0.5;  // half a degree east at the equator
    f.camera = camera;
    const UniversePlace place{0, 179.9, 0, 179.9, 0, 3, 6'000};
    const auto frames = body_frames(place, f, some_layout(), 800, 600);
    // East at longitude -179.6: (-sin, cos, 0).
    const double lambda = -179.6 * kDegree;
    EXPECT_NEAR(frames[kPlanetBody].globe_axes[0][0], -std::sin(lambda), 1e-6);
    EXPECT_NEAR(frames[kPlanetBody].globe_axes[0][1], std::cos(lambda), 1e-6);
}

class UniverseOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = FrontRenderer::headless(1280, 800);
        ASSERT_TRUE(made) << made.error();
        renderer_.emplace(std::move(*made));
    }
    FrontRenderer& renderer() { return *renderer_; }

private:
    std::optional<FrontRenderer> renderer_;
};

TEST_F(UniverseOnScreen, RefusedUploadsKeepTheUniverseThereWas) {
    ov::Planet bad_planet = sea_planet();
    bad_planet.radius = std::nan("");
    EXPECT_EQ(renderer().upload_universe(bad_planet, land()).error(), "invalid planet file");
    EXPECT_FALSE(renderer().state().universe);
    ASSERT_TRUE(renderer().upload_universe(sea_planet(), land()));
    ASSERT_TRUE(renderer().state().universe);
    EXPECT_EQ(renderer().state().universe->pipeline.label(), "Front shared globe");
    EXPECT_EQ(renderer().state().universe->meshes[kPlanetBody].vertices.handle.label(), "Front universe body");
    EXPECT_EQ(renderer().state().universe->frames[0].size, 240u);
    const WGPUBuffer kept = renderer().state().universe->frames[0].get();

    EXPECT_EQ(renderer().upload_universe(sea_planet(), land(4)).error(), "overview has no planet placement");
    ov::ContinentOverview short_grid = land();
    short_grid.first.pop_back();
    EXPECT_EQ(renderer().upload_universe(sea_planet(), short_grid).error(), "invalid continent overview");
    ASSERT_TRUE(renderer().state().universe);
    EXPECT_EQ(renderer().state().universe->frames[0].get(), kept);
    EXPECT_EQ(renderer().state().universe->place.continent, 3);
}

TEST_F(UniverseOnScreen, FramesSeeTheContinentsSkyOnlyWithAUniverse) {
    FrontFrame f = universe_frame(1280, 800);
    f.sky_observer.reset();
    auto before = build_frame(renderer().state(), f);
    ASSERT_TRUE(before) << before.error();
    EXPECT_FALSE(before->copy.universe_visible);
    EXPECT_FALSE(before->copy.sky_observer);

    ASSERT_TRUE(renderer().upload_universe(sea_planet(), land()));
    auto after = build_frame(renderer().state(), f);
    ASSERT_TRUE(after) << after.error();
    EXPECT_TRUE(after->copy.universe_visible);
    EXPECT_EQ(after->copy.sky_observer, (std::array<double, 3>{0.0, 0.0, 6'000.0}));
    // The local tile and the plain backdrop never show the universe.
    for (std::uint8_t mode : {kBackdropLocalTile, kBackdropPlain}) {
        f.backdrop_mode = mode;
        auto hidden = build_frame(renderer().state(), f);
        ASSERT_TRUE(hidden);
        EXPECT_FALSE(hidden->copy.universe_visible) << int{mode};
    }
}

TEST_F(UniverseOnScreen, TheGlobeShowsItsLitSideAndTheContinentWhereItLies) {
    ASSERT_TRUE(renderer().upload_universe(sea_planet(), land()));
    // A moment at which the sun stands low over the place, so the day and
    // night sides both face the viewer.
    FrontFrame frame = universe_frame(1280, 800);
    std::array<float, 4> sun{};
    for (int quarter = 0; quarter < 96; ++quarter) {
        frame.sky_time = 1'774'017'960.0 + 40 * 86'400.0 + quarter * 450.0;
        auto built = build_frame(renderer().state(), frame);
        ASSERT_TRUE(built);
        const auto layout = cosmos::universe_layout(built->copy, {});
        sun = body_frames(renderer().state().universe->place, built->copy, layout, 1280, 800)[kPlanetBody].globe_sun;
        if (std::fabs(sun[1]) < 0.3f && std::hypot(sun[0], sun[2]) > 0.9f) break;
    }
    ASSERT_LT(std::fabs(sun[1]), 0.3f);

    auto capture = renderer().capture_layers_rgba({frame});
    ASSERT_TRUE(capture) << capture.error();
    testing::save_capture(*capture, "universe_view");
    const auto view = renderer().universe_view(frame);
    const double cx = (view[0] + 1) / 2 * 1280, cy = (1 - view[1]) / 2 * 800, r = view[2] * 800;
    ASSERT_GT(r, 15);
    // The sun's side of the disc: east to the right, north up the screen.
    const double h = std::hypot(sun[0], sun[2]);
    const double ux = sun[0] / h, uy = -sun[2] / h;
    const Rgb day = average(*capture, cx + 0.75 * r * ux, cy + 0.75 * r * uy, 1);
    const Rgb night = average(*capture, cx - 0.75 * r * ux, cy - 0.75 * r * uy, 1);
    EXPECT_GT(day.light(), night.light() + 25) << "day " << day.light() << ", night " << night.light();
    // Sea on the day side, bluer than it is green or red.
    EXPECT_GT(day.b, day.g);
    EXPECT_GT(day.b, day.r);

    // The continent lies at the place, the centre of the visible disc: green
    // over the sea around it, on whichever side of the terminator it is.
    const Rgb centre = average(*capture, cx, cy, 1);
    EXPECT_GT(centre.g, centre.b) << centre.r << ", " << centre.g << ", " << centre.b;
    EXPECT_GT(centre.g, centre.r);
}

// The pair the front end shows: the sample pack's planet and the whole
// continent round its tiles.
TEST(UniverseOfTheSamplePack, TheContinentLiesAtItsPlaceOnTheGlobe) {
    auto planet = ov::Planet::decode(qm_sample_pack::front_planet_file());
    ASSERT_TRUE(planet) << planet.error().text();
    auto continent = ov::ContinentOverview::decode(qm_sample_pack::front_continent_file());
    ASSERT_TRUE(continent) << continent.error().text();
    auto renderer = FrontRenderer::headless(1600, 1000);
    ASSERT_TRUE(renderer) << renderer.error();
    ASSERT_TRUE(renderer->upload_universe(*planet, *continent));
    EXPECT_EQ(renderer->state().universe->place.latitude, 45.0);

    FrontFrame frame = universe_frame(1600, 1000);
    frame.sky_observer.reset();
    auto capture = renderer->capture_layers_rgba({frame});
    ASSERT_TRUE(capture) << capture.error();
    testing::save_capture(*capture, "universe_view_sample_pack");
    const auto view = renderer->universe_view(frame);
    const double cx = (view[0] + 1) / 2 * 1600, cy = (1 - view[1]) / 2 * 1000, r = view[2] * 1000;
    ASSERT_GT(r, 20);
    // The globe hides the planet's own land, so land at the place is the
    // continent: green over the planet's sea.
    const Rgb centre = average(*capture, cx, cy, 1);
    EXPECT_GT(centre.g, centre.b) << centre.r << ", " << centre.g << ", " << centre.b;
    EXPECT_GT(centre.g, centre.r) << centre.r << ", " << centre.g << ", " << centre.b;
    // The whole disc is drawn over the dark field, night side included.
    for (const auto& [dx, dy] : {std::pair{0.7, 0.0}, std::pair{-0.7, 0.0}, std::pair{0.0, 0.7}, std::pair{0.0, -0.7}}) {
        EXPECT_GT(average(*capture, cx + dx * r, cy + dy * r, 0).light(), 40) << dx << ", " << dy;
    }
}

TEST_F(UniverseOnScreen, TheWalkCameraSeesTheGroundItStandsOver) {
    ASSERT_TRUE(renderer().upload_universe(sea_planet(), land()));
    FrontFrame frame = universe_frame(1280, 800);
    // 3 km west of the place and 9 km up, looking east and down at it.
    CameraView camera;
    camera.x = -3'000;
    camera.y = 9'000;
    camera.pitch = -1.0;
    camera.vertical_fov = 1.2f;
    frame.camera = camera;
    auto capture = renderer().capture_layers_rgba({frame});
    ASSERT_TRUE(capture) << capture.error();
    testing::save_capture(*capture, "universe_walk_camera");
    // The continent below the middle of the view, sea round it, sky above.
    const Rgb ground = average(*capture, 640, 640, 2);
    EXPECT_GT(ground.g, ground.b) << ground.r << ", " << ground.g << ", " << ground.b;
    EXPECT_GT(ground.g, ground.r);
    const Rgb sea = average(*capture, 200, 780, 2);
    EXPECT_GT(sea.b, sea.g);
    const Rgb sky = average(*capture, 640, 60, 2);
    EXPECT_LT(sky.light(), 30);
}

// A moon is lit on its near face as the sky says: full with the sun behind
// the viewer, lit on top with the sun high, below with it low. Seen from the walk camera
// (yaw 0 looks along x), the first moon straight ahead and large; the sun
// and the other moons off the frame.
TEST_F(UniverseOnScreen, AMoonShowsTheFaceTheSunLightsTowardsTheViewer) {
    ASSERT_TRUE(renderer().upload_universe(sea_planet(), land()));
    struct Case {
        const char* name;
        std::array<float, 3> sun;
        // Brightness wanted at the disc's top, centre and bottom: lit or not.
        bool top, centre, bottom;
    };
    const Case cases[] = {
        {"sun_behind_the_viewer", {-1, 0, 0}, true, true, true},
        {"sun_high_behind", {-0.3f, 0.9539392f, 0}, true, true, false},
        {"sun_low_behind", {-0.3f, -0.9539392f, 0}, false, true, true},
    };
    for (const Case& c : cases) {
        FrontFrame frame = universe_frame(1280, 800);
        CameraView camera;
        camera.y = 250;
        camera.vertical_fov = 1.0f;
        frame.camera = camera;
        qm_render::settings::Settings settings;
        settings.fixed_sky = std::array<float, 16>{c.sun[0], c.sun[1], c.sun[2], 0.02f, 1, 0, 0, 0.12f,
                                                   -1, 0, 0, 0.01f, -1, 0, 0, 0.01f};
        frame.render_settings = settings;
        auto capture = renderer().capture_layers_rgba({frame});
        ASSERT_TRUE(capture) << capture.error();
        testing::save_capture(*capture, std::string("universe_moon_") + c.name);
        // Straight ahead: the frame's centre, its radius from its angular radius.
        const double cx = 640, cy = 400, r = 800 * std::tan(0.12) / (2 * std::tan(0.5));
        const auto lit = [&](double dy) { return average(*capture, cx, cy + dy * r, 2).light() > 120; };
        EXPECT_EQ(lit(-0.7), c.top) << c.name << " top " << average(*capture, cx, cy - 0.7 * r, 2).light();
        EXPECT_EQ(lit(0), c.centre) << c.name << " centre " << average(*capture, cx, cy, 2).light();
        EXPECT_EQ(lit(0.7), c.bottom) << c.name << " bottom " << average(*capture, cx, cy + 0.7 * r, 2).light();
    }
}

}  // namespace
}  // namespace qm_render::front::gpu
