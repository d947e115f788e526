// The entry descent: the camera's keys and poses, the sky bodies' glide from
// their front-backdrop places, and the sky of the place the player stands.
#include <gtest/gtest.h>

#include <cmath>

#include "qm_client/walk/arrival/descent.hpp"
#include "qm_client/theme.hpp"
#include "qm_client/walk/arrival/sky_view.hpp"
#include "qm_render/front/text.hpp"

namespace {

namespace entry = qm_client::walk::entry;
namespace walk = qm_client::walk;
using entry::Camera;

constexpr double kPi = 3.14159265358979323846;

// Three moons of distinct periods, as a world would set them.
qm_core::orbit::OrbitSettings sky_orbits() {
    // The moons differ in distance (60, 80 and 100 radii) and in node (0, 40 and 80 degrees) as
    // well as in period, so a mix-up of two indices shows up in the compared directions or sizes.
    qm_core::orbit::OrbitSettings o;
    o.axial_tilt_deg = 23;
    const double periods[] = {27.3, 11.0, 53.9};
    for (std::size_t i = 0; i < 3; ++i) {
        o.moons[i] = {.sidereal_period_days = periods[i], .distance_radii = 60.0 + 20.0 * static_cast<double>(i),
                      .angular_diameter_deg = 0.5, .inclination_deg = 5, .ascending_node_deg = 40.0 * static_cast<double>(i),
                      .argument_at_epoch_deg = 90, .albedo = 0.12};
    }
    return o;
}


// A pose with nothing at zero or on an axis, so a component that failed to arrive at the walk
// camera would be noticed. The field of view is 60 degrees in radians, and offset keeps its
// default.
Camera walk_camera() {
    Camera c;
    c.position = {130.0, 41.0, -75.0};
    c.yaw = 2.5;
    c.pitch = -0.3;
    c.fov_y = 1.0471976f;
    return c;
}

// Brings an angle into -pi to pi, so that two yaws a whole turn apart compare as equal.
double wrapped(double a) { return std::remainder(a, 2 * kPi); }

// The reference d0 of a globe framed at `fraction` by a camera of `fov`.
double start_distance(double fov, double fraction, double radius) {
    // g is the sine of the globe's angular radius, with fraction taken as that radius over the
    // full screen height. The next line solves g * (radius + d) = radius - 30 - 0.004 * d for d,
    // then takes off 1.45. Both steps are clamped at 0, so a small globe never gives a negative
    // distance. For 60 degrees, 0.12 and a radius of 100,000, g is about 0.1373 and the result
    // about 610,600.
    const double g = std::sin(std::atan(2 * fraction * std::tan(fov / 2)));
    return std::max(std::max((radius * (1 - g) - 30) / (g + 0.004), 0.0) - 1.45, 0.0);
}

TEST(EntryCamera, DistanceMeetsEveryKey) {
    const double radius = 100'000;
    struct Case {
        double t;
        double distance;
    };
    // Widened from the same float that the tested function receives; a double literal would differ
    // by the rounding and could break the tight tolerance below.
    const double fov = static_cast<double>(1.0471976f);
    const double d0 = start_distance(fov, 0.12f, radius);
    // Besides the keys themselves, -1 must hold the start distance and 30 the final 0. The
    // tolerance is relative for large distances, yet stays at 1e-9 where the expected distance is
    // 0.
    for (const Case c : {Case{0, d0}, Case{2, 2 * radius}, Case{5, 0.08 * radius}, Case{7, 12}, Case{8, 0},
                         Case{30, 0}, Case{-1, d0}}) {
        EXPECT_NEAR(entry::entry_distance(1.0471976f, 0.12f, radius, c.t), c.distance, 1e-9 * (1 + c.distance))
            << c.t;
    }
    // Between keys the log-space curve stays between its neighbours and falls.
    double last = entry::entry_distance(1.0471976f, 0.12f, radius, 2.0);
    // Each sample is compared with the one before it, starting from the key at 2, so a bump
    // anywhere between the keys fails even if the keys themselves are met.
    for (double t = 2.1; t < 8.0; t += 0.1) {
        const double d = entry::entry_distance(1.0471976f, 0.12f, radius, t);
        EXPECT_LE(d, last + 1e-9) << t;
        last = d;
    }
    // A globe framed smaller starts farther away; a fraction of 0 is taken as 0.001.
    EXPECT_GT(entry::entry_distance(1.0471976f, 0.05f, radius, 0), d0);
    // The floor matters to the result: with g at 0 the formula would give about 25.0 million,
    // while a fraction of 0.001 gives about 19.4 million.
    EXPECT_NEAR(entry::entry_distance(1.0471976f, 0.0f, radius, 0), start_distance(fov, 0.001, radius), 1e-9 * d0);
}

TEST(EntryCamera, StartsStraightDownOverTheOriginAndEndsAsTheWalkCamera) {
    const Camera w = walk_camera();
    const entry::DVec3 character = {128.0, 40.0, -77.0};
    const entry::Framing framing{.offset = {0.2f, -0.1f}, .fraction = 0.12f};
    const double radius = 50'000;

    const Camera start = entry::entry_camera(w, character, framing, radius, 0.0);
    const double d0 = start_distance(static_cast<double>(1.0471976f), 0.12f, radius);
    // The starting yaw and pitch are fixed and owe nothing to the walk camera's 2.5 and -0.3.
    // Likewise x and z start at 0, not at the character's 128 and -77.
    EXPECT_NEAR(start.pitch, -kPi / 2, 1e-12);
    EXPECT_NEAR(start.yaw, -kPi / 2, 1e-12);
    EXPECT_NEAR(start.position[0], 0.0, 1e-6 * d0);
    // The 1.45 that start_distance took off comes back here, so the height is the full framing
    // distance. The slack of a millionth of d0 is about 0.3 at this radius.
    EXPECT_NEAR(start.position[1], d0 + 1.45, 1e-6 * d0);
    EXPECT_NEAR(start.position[2], 0.0, 1e-6 * d0);
    EXPECT_EQ(start.offset, framing.offset);
    EXPECT_EQ(start.fov_y, 1.0471976f);
    EXPECT_EQ(start.near, 0.1f);

    // 8 is the last key and 12 lies beyond it, so the walk pose must be both reached and held.
    for (double t : {8.0, 12.0}) {
        const Camera end = entry::entry_camera(w, character, framing, radius, t);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(end.position[i], w.position[i], 1e-9) << t;
        // The yaw may arrive a whole turn away from the walk camera's: going the shorter way from
        // -pi/2 ends at 2.5 - 2 * pi, about -3.78, which is the same heading.
        EXPECT_NEAR(wrapped(end.yaw - w.yaw), 0.0, 1e-12);
        EXPECT_NEAR(end.pitch, w.pitch, 1e-12);
        EXPECT_EQ(end.offset, (std::array<float, 2>{0, 0}));
    }

    // Half way: the offset has shrunk by the slow blend, and the view has
    // come down.
    const Camera mid = entry::entry_camera(w, character, framing, radius, 4.0);
    EXPECT_FLOAT_EQ(mid.offset[0], 0.2f * 0.5f);
    EXPECT_LT(mid.position[1], start.position[1]);
}

// Where a world direction lands on the screen of `camera`, through the
// renderer's own projection.
std::array<double, 2> on_screen(const Camera& camera, const std::array<float, 3>& direction, float aspect) {
    // The matrix is stored by columns, hence col * 4 + row. Only three columns are summed, which
    // treats the direction as a point at infinity (w = 0): the camera's position drops out, as it
    // should for a sky body. The result is in clip units, -1 to 1 across the screen, and needs a
    // direction in front of the camera.
    const auto m = camera.view_projection(aspect);
    std::array<double, 4> clip{};
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 3; ++col) clip[row] += m[col * 4 + row] * direction[col];
    return {clip[0] / clip[3], clip[1] / clip[3]};
}

TEST(EntryBodies, StartOnTheirFrontPlacesAndGlideToTheTrueSky) {
    Camera c = walk_camera();
    // A shifted view centre makes the test cover the offset too; with an offset of 0, code that
    // ignored it would still pass.
    c.offset = {0.1f, 0.05f};
    const float aspect = 16.0f / 9.0f;
    const entry::BodyPlaces places = {entry::BodyPlace{0.0f, 0.0f, 0.05f}, entry::BodyPlace{0.5f, 0.3f, 0.02f},
                                      entry::BodyPlace{-0.7f, -0.2f, 0.01f}, entry::BodyPlace{0.2f, 0.8f, 0.03f}};
    // The true directions are all of unit length, which the comparisons at the end of the glide
    // rely on.
    entry::SkyBodies truth{};
    truth[0] = {{0, 1, 0}, 0.0046f};
    truth[1] = {{0.6f, 0.8f, 0}, 0.01f};
    truth[2] = {{0, 0.6f, 0.8f}, 0.008f};
    truth[3] = {{-1, 0, 0}, 0.02f};

    const entry::SkyBodies start = entry::entry_bodies(c, places, truth, aspect, 0.0);
    const double k = std::tan(static_cast<double>(c.fov_y) / 2);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto seen = on_screen(c, start[i].direction, aspect);
        EXPECT_NEAR(seen[0], places[i].x, 1e-4) << i;
        EXPECT_NEAR(seen[1], places[i].y, 1e-4) << i;
        // g and f are the sideways and upward parts of the view ray at depth 1, so the root below
        // is that ray's length and size is an angular radius in radians. Body 0 sits at the
        // screen's middle, but the offset gives g = -0.103 and f = -0.029, and so a size of about
        // 0.0573.
        const double g = aspect * k * (places[i].x - c.offset[0]), f = k * (places[i].y - c.offset[1]);
        EXPECT_NEAR(start[i].size, std::atan(2 * k * places[i].radius / std::sqrt(f * f + g * g + 1)), 1e-6);
    }
    // The glide is over at 0.5 exactly, and a much later time must give the same sky.
    for (double t : {0.5, 3.0}) {
        const entry::SkyBodies end = entry::entry_bodies(c, places, truth, aspect, t);
        for (std::size_t i = 0; i < 4; ++i) {
            for (std::size_t a = 0; a < 3; ++a) EXPECT_NEAR(end[i].direction[a], truth[i].direction[a], 1e-6);
            EXPECT_FLOAT_EQ(end[i].size, truth[i].size);
        }
    }
    const entry::SkyBodies mid = entry::entry_bodies(c, places, truth, aspect, 0.25);  // h = 0.5
    for (const entry::SkyBody& b : mid) {
        const auto& d = b.direction;
        // A plain average of two unit vectors is shorter than 1 (about 0.71 for two at right
        // angles), so this fails if the blended direction is not brought back to unit length.
        EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.0, 1e-5);
    }
    // Sizes blend linearly, unlike directions: from about 0.0212 at the start and 0.01 in the true
    // sky comes about 0.0156.
    EXPECT_NEAR(mid[1].size, 0.5 * start[1].size + 0.5 * truth[1].size, 1e-6);
}

TEST(EntryView, PlaceOnThePlanetFromTheContinent) {
    const double radius = 100'000;
    const double metres_per_degree = radius * kPi / 180;
    struct Case {
        std::optional<qm_formats::overview::ContinentPlace> placement;
        double x, z;
        double latitude, longitude;
    };
    // x and z are distances on the continent. With a heading of 0, z adds to the latitude and x to
    // the longitude: 179.9 + 0.2 = 180.1 wraps to -179.9, and 89 + 5 is held at 89.9.
    const Case cases[] = {
        {std::nullopt, 0, 0, 45, 0},  // no placement: latitude 45, longitude 0
        {qm_formats::overview::ContinentPlace{.continent = 1, .latitude = 0, .longitude = 179.9, .heading = 0},
         0.2 * metres_per_degree, 0, 0, -179.9},  // wraps past the date line
        {qm_formats::overview::ContinentPlace{.continent = 1, .latitude = 89.0, .longitude = 0, .heading = 0}, 0,
         5 * metres_per_degree, 89.9, 0},  // never past the pole
        {qm_formats::overview::ContinentPlace{.continent = 1, .latitude = 60, .longitude = 10, .heading = 90},
         metres_per_degree, 0, 61, 10},  // turned a quarter: east on the continent is north
    };
    for (const Case& c : cases) {
        const auto p = walk::entry_place(c.placement, radius, c.x, c.z);
        EXPECT_NEAR(p.latitude, c.latitude, 1e-9);
        EXPECT_NEAR(p.longitude, c.longitude, 1e-9);
    }
    // The east step uses the continent's own latitude, not the point's.
    const qm_formats::overview::ContinentPlace high{.continent = 1, .latitude = 60, .longitude = 0, .heading = 0};
    // The point lies 20 degrees north of the continent's 60. One degree's length eastward must
    // give 1 / cos 60 = 2 degrees of longitude; using the point's own 80 would give about 5.76.
    const auto p = walk::entry_place(high, radius, metres_per_degree, 20 * metres_per_degree);
    EXPECT_NEAR(p.longitude, 1.0 / std::cos(60 * kPi / 180), 1e-9);
}

TEST(EntryView, NoneWithoutPlacesElseTheBodiesOfTheSkyAtThePlayersPlace) {
    qm_render::settings::Settings s;
    s.orbit = sky_orbits();
    // A fixed time makes the separate sky computations below describe the same instant, so they
    // can be compared.
    s.fixed_time = 1'750'000'000.0;
    const Camera c = walk_camera();
    const entry::DVec3 character = {128.0, 40.0, -77.0};
    EXPECT_FALSE(walk::entry_view(s, std::nullopt, std::nullopt, c, character, std::nullopt, 1280, 720, 0.1));

    // The places can stay empty of real values because at 0.5 the glide has ended and they no
    // longer affect the bodies.
    const entry::BodyPlaces places{};
    const auto late = walk::entry_view(s, std::nullopt, places, c, character, std::nullopt, 1280, 720, 0.5);
    ASSERT_TRUE(late.has_value());
    // At the end of the glide the bodies are the sky's own at the player's place.
    qm_render::settings::Settings there = s;
    // The place comes from the walk camera's x and z, not from the character's. The settings
    // passed to entry_view keep their own latitude and longitude, so it has to work out the place
    // itself.
    const auto where = walk::entry_place(std::nullopt, s.planet_radius, c.position[0], c.position[2]);
    there.latitude = static_cast<float>(where.latitude);
    there.longitude = static_cast<float>(where.longitude);
    const entry::SkyBodies truth = walk::true_bodies(there, c);
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t a = 0; a < 3; ++a) EXPECT_NEAR(late->bodies[i].direction[a], truth[i].direction[a], 1e-6);
        EXPECT_FLOAT_EQ(late->bodies[i].size, truth[i].size);
    }
    const auto sun = there.sky_bodies().sun;
    // Index 0 of the bodies is the sun. The comparison is exact because both sides come from the
    // same settings.
    EXPECT_EQ(truth[0].direction, (std::array<float, 3>{sun[0], sun[1], sun[2]}));
    // Another time of day moves the sun.
    there.fixed_time = *s.fixed_time + 10'000;
    EXPECT_NE(walk::true_bodies(there, c)[0].direction, truth[0].direction);
}

namespace front = qm_render::front;

// One panel, one text run and a cursor, so a test can tell what the overlay removes, replaces or
// leaves. Each case needs a fresh frame, since entry_overlay changes the one it is given.
front::FrontFrame hud_frame() {
    front::FrontFrame f;
    f.width = 1280;
    f.height = 720;
    f.panels.push_back(front::Panel{});
    front::TextRun run;
    run.text = "Health";
    f.text_runs.push_back(run);
    f.cursor = front::FrameCursor{};
    return f;
}

TEST(EntryOverlay, FadeValuesThroughTheSequence) {
    const front::Box safe{20, 10, 1240, 690};
    struct Case {
        bool ending;
        double t;
        float fade;
        bool hint;
    };
    // While descending, the hint shows at full opacity, and the 7.5 row fits a HUD fade of t - 7
    // between 7 and 8. When ending, t counts from the start of the ending, and 0.5 at 0.2 fits a
    // rise over 0.4.
    const Case cases[] = {
        {false, 0.0, 1.0f, true},   {false, 6.9, 1.0f, true},  {false, 7.5, 0.5f, false},
        {false, 9.0, 1.0f, false},  {true, 0.2, 0.5f, false},  {true, 0.0, 0.0f, false},
        {true, 3.0, 1.0f, false},
    };
    for (const Case& c : cases) {
        front::FrontFrame f = hud_frame();
        const entry::Overlay o = entry::entry_overlay(f, nullptr, {}, {}, safe, c.ending, c.t);
        EXPECT_FLOAT_EQ(o.fade, c.fade) << c.t;
        EXPECT_FLOAT_EQ(f.interface_opacity, c.fade);
        EXPECT_FALSE(f.cursor.has_value());
        // No previous frame is passed, so there is no backdrop to blend, even at t = 0.
        EXPECT_FALSE(o.backdrop_weights.has_value());
        if (c.hint) {
            ASSERT_EQ(f.panels.size(), 1u);  // the HUD's own drawing gave way to the hint
            ASSERT_EQ(f.text_runs.size(), 1u);
            EXPECT_EQ(f.text_runs[0].text, "Press any key to skip");
        } else {
            EXPECT_EQ(f.text_runs.size(), 1u);
            EXPECT_EQ(f.text_runs[0].text, "Health");  // left as the HUD drew it
        }
    }
}

TEST(EntryOverlay, TheHintSitsOnTheSafeFramesBottomEdge) {
    const front::Box safe{20, 10, 1240, 690};
    struct Case {
        entry::HudLayout layout;
        bool day;
        const char* text;
        float unit;
    };
    // The second row caps a hud_scale of 3 at 1.5; the third pins the joint result of a low scale
    // and tv. Only last_input 2 changes the wording to a tap.
    const Case cases[] = {
        {{.unit = 1, .hud_scale = 1, .tv = false, .last_input = 0}, false, "Press any key to skip", 1.0f},
        {{.unit = 1, .hud_scale = 3, .tv = false, .last_input = 2}, true, "Tap to skip", 1.5f},     // scale capped
        {{.unit = 2, .hud_scale = 0.5f, .tv = true, .last_input = 1}, false, "Press any key to skip", 2.625f},
    };
    for (const Case& c : cases) {
        front::FrontFrame f = hud_frame();
        entry::entry_overlay(f, nullptr, {.day_theme = c.day, .text_scale = 1.2f}, c.layout, safe, false, 1.0);
        ASSERT_EQ(f.panels.size(), 1u);
        ASSERT_EQ(f.text_runs.size(), 1u);
        const front::Panel& plate = f.panels[0];
        const front::TextRun& run = f.text_runs[0];
        const float u = c.unit;
        EXPECT_EQ(run.text, c.text);
        EXPECT_FLOAT_EQ(run.size, u * 1.2f * 13.0f);
        // The expected width uses the renderer's own text measure plus 12 units of padding on each
        // side, so it follows the font instead of a fixed number.
        const float width = front::text::text_width(c.text, front::FontWeight::Regular, run.size, 0) + 24 * u;
        EXPECT_FLOAT_EQ(plate.rect.w, std::min(width, safe.w));
        EXPECT_FLOAT_EQ(plate.rect.x + plate.rect.w / 2, safe.x + safe.w / 2);
        EXPECT_FLOAT_EQ(plate.rect.bottom(), safe.bottom());
        EXPECT_FLOAT_EQ(plate.radius, 4 * u);
        EXPECT_FLOAT_EQ(plate.border_width, u);
        EXPECT_EQ(plate.fill, qm_client::theme(c.day).panel);
        EXPECT_EQ(plate.border, c.day ? qm_client::bytes(94, 112, 99, 136) : qm_client::bytes(166, 182, 163, 92));
        EXPECT_FLOAT_EQ(run.rect.x, plate.rect.x + 12 * u);
        EXPECT_FLOAT_EQ(run.rect.y, plate.rect.y + 8 * u);
        EXPECT_FLOAT_EQ(run.rect.w, plate.rect.w - 24 * u);
        EXPECT_EQ(run.weight, front::FontWeight::Regular);
    }

    // A safe frame narrower than the text wraps it inside the frame.
    front::FrontFrame f = hud_frame();
    const front::Box narrow{0, 0, 60, 300};
    entry::entry_overlay(f, nullptr, {}, {}, narrow, false, 0.0);
    EXPECT_FLOAT_EQ(f.panels[0].rect.w, 60);
    // One line would be 16 of padding plus a line height of 13 * 1.35 = 17.55, together 33.55. The
    // narrow plate leaves only 36 across for the text, which forces a wrap.
    EXPECT_GT(f.panels[0].rect.h, 16 + 13 * 1.35f);  // more than one line
    EXPECT_LE(f.panels[0].rect.h, 300);
}

TEST(EntryOverlay, TheFrontBackdropFadesOutOverHalfASecond) {
    front::FrontFrame previous = hud_frame();
    // hud_frame sets neither of these, so finding them in the new frame proves they were carried
    // over from the previous one.
    previous.sky_time = 1'234'567.0;
    previous.backdrop_mode = 4;
    for (const double t : {0.0, 0.25, 0.5}) {
        front::FrontFrame f = hud_frame();
        const entry::Overlay o = entry::entry_overlay(f, &previous, {}, {}, {0, 0, 1280, 720}, false, t);
        // The limit is strict: at 0.25 the weights are 0.5 and 0.5, and at exactly 0.5 they are
        // gone instead of being 0 and 1.
        if (t < 0.5) {
            ASSERT_TRUE(o.backdrop_weights.has_value());
            EXPECT_FLOAT_EQ((*o.backdrop_weights)[0], static_cast<float>(1 - 2 * t));
            EXPECT_FLOAT_EQ((*o.backdrop_weights)[1], static_cast<float>(2 * t));
            EXPECT_EQ(f.sky_time, previous.sky_time);
            EXPECT_EQ(f.backdrop_mode, 4);
        } else {
            EXPECT_FALSE(o.backdrop_weights.has_value());
            // Once the fade is over, the previous frame's sky time must no longer be copied in,
            // even though that frame is still passed.
            EXPECT_FALSE(f.sky_time.has_value());
        }
    }
}

}  // namespace
