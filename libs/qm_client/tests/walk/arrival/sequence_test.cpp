// The frame around the world entry: the ground test, the backdrop's timing,
// cameras and layers, and the world frames' camera through the descent and
// the hand-over.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "qm_client/walk/arrival/sequence.hpp"

namespace {

using namespace std::chrono_literals;
namespace walk = qm_client::walk;
namespace entry = qm_client::walk::entry;
using qm_render::scene::TileData;

constexpr double kPi = 3.14159265358979323846;

// Three moons of distinct periods, as a world would set them.
qm_core::orbit::OrbitSettings sky_orbits() {
    // The tilt and the three periods differ from one another, so a test that reads one value back
    // can tell which moon it came from; the plan test looks for 11.0 at index 1.
    qm_core::orbit::OrbitSettings o;
    o.axial_tilt_deg = 23;
    const double periods[] = {27.3, 11.0, 53.9};
    for (std::size_t i = 0; i < 3; ++i) {
        // Distance and node are derived from the index: the moons stand at 60, 80 and 100 radii
        // with nodes at 0, 40 and 80 degrees.
        o.moons[i] = {.sidereal_period_days = periods[i], .distance_radii = 60.0 + 20.0 * static_cast<double>(i),
                      .angular_diameter_deg = 0.5, .inclination_deg = 5, .ascending_node_deg = 40.0 * static_cast<double>(i),
                      .argument_at_epoch_deg = 90, .albedo = 0.12};
    }
    return o;
}

constexpr std::size_t kSide = 129;

// Gives all 129 x 129 samples the same height, so the expected result does not depend on where in
// the tile a point falls or how heights between samples are found.
TileData flat_tile(std::int32_t x, std::int32_t z, float height) {
    TileData t;
    t.x = x;
    t.z = z;
    t.server.heights.assign(kSide * kSide, height);
    return t;
}

// Well above the clock's zero, so a test can also ask about a moment before the arrival, such as
// kArrival - 2s, without a negative time.
const walk::Monotonic kArrival{1000s};

TEST(EntryGround, TheFirstTileHoldingThePointGivesTheHeight) {
    // Two tiles share the place (1, 0) with heights 7 and 11, so the result shows which of them
    // was taken. The tile at (-1, -1) covers -512 up to 0 on both axes.
    const std::vector<TileData> tiles = {flat_tile(0, 0, 5), flat_tile(1, 0, 7), flat_tile(-1, -1, 9),
                                         flat_tile(1, 0, 11)};
    struct Case {
        entry::DVec3 point;
        std::optional<float> height;
    };
    // A tile spans 512 units and its index is the floor of the coordinate over 512: 511.999 gives
    // 0, 512 gives 1 and -0.5 gives -1. Cutting towards zero instead would put -0.5 into tile 0
    // and return 5. The last two points fall into tiles (0, 1) and (-2, 0), which are not in the
    // list.
    const Case cases[] = {
        {{10, 0, 10}, 5.0f},
        {{512, 0, 10}, 7.0f},       // the east edge belongs to the next tile
        {{511.999, 0, 10}, 5.0f},
        {{-0.5, 0, -511.0}, 9.0f},  // negative indices
        {{700, 0, 3}, 7.0f},        // the first of two tiles with the same place
        {{10, 0, 512}, std::nullopt},
        {{-600, 0, 10}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(walk::ground_under(tiles, c.point), c.height) << c.point[0];
    // An empty list gives no height rather than 0, so missing ground cannot be mistaken for ground
    // at height 0.
    EXPECT_EQ(walk::ground_under({}, {0, 0, 0}), std::nullopt);
}

TEST(EntryGround, ReadyOnlyWithTheTileTheCharacterAndItsStamp) {
    const std::vector<TileData> tiles = {flat_tile(0, 0, 5.25f)};
    const std::span<const TileData> all(tiles);
    struct Case {
        // The optional keeps two states apart: no scene at all, and a scene whose list of tiles is
        // still empty. Neither may release the hold.
        std::optional<std::span<const TileData>> tiles;
        std::optional<std::uint64_t> character;
        bool stamped;
        bool ready;
    };
    // Each failing row breaks one condition and leaves the others met, so a test dropped from
    // settle_ground shows up as exactly one wrong row.
    const Case cases[] = {
        {std::nullopt, 7, true, false},                   // no scene
        {std::span<const TileData>{}, 7, true, false},     // no loaded tile
        {all, std::nullopt, true, false},                  // character not loaded
        {all, 8, true, false},                              // another character
        {all, 7, false, false},                             // no time stamp yet
        {all, 7, true, true},
    };
    for (const Case& c : cases) {
        walk::EntryRecord r = walk::EntryRecord::arrive(kArrival, {10, 0, 10}, 7);
        const auto line = walk::settle_ground(r, {.tiles = c.tiles, .character = c.character, .stamped = c.stamped},
                                              kArrival + 1500ms);
        // The returned line, the released hold and the time of showing change together; a call
        // that is not ready leaves the record held and without a time.
        EXPECT_EQ(line.has_value(), c.ready);
        EXPECT_EQ(r.hold, !c.ready);
        EXPECT_EQ(r.shown_at.has_value(), c.ready);
        if (c.ready) {
            // The elapsed time counts from the arrival, 1500 ms here. The height 5.25 is exact in
            // binary, so its three printed decimals do not hang on rounding.
            EXPECT_EQ(*line, "entry_ground ready=true elapsed_seconds=1.500 height=5.250");
            EXPECT_EQ(*r.shown_at, kArrival);  // no backdrop was drawn: shown from the arrival
        }
    }

    // After a backdrop frame the world is shown from now; a released hold
    // is not tested again.
    walk::EntryRecord r = walk::EntryRecord::arrive(kArrival, {10, 0, 10}, 7);
    // A default camera is enough: its presence alone tells settle_ground that a backdrop frame was
    // drawn, and its values play no part in the result.
    r.stored_camera = entry::Camera{};
    ASSERT_TRUE(walk::settle_ground(r, {.tiles = all, .character = 7, .stamped = true}, kArrival + 3s));
    EXPECT_EQ(*r.shown_at, kArrival + 3s);
    EXPECT_FALSE(walk::settle_ground(r, {.tiles = all, .character = 7, .stamped = true}, kArrival + 4s));
}

// The inputs keep a pointer to the settings, so the caller's object must outlive them; a temporary
// passed here would dangle. Motion, screen frame, sky, places and planet stay at their defaults
// until a test sets them.
walk::BackdropInputs backdrop_inputs(const qm_render::settings::Settings& settings) {
    walk::BackdropInputs in;
    in.settings = &settings;
    in.yaw = 0.7;
    in.pitch = -0.2;
    in.distance = 4.0;
    in.width = 1600;
    in.height = 900;
    // The half second is exactly representable in a double, which lets the plan test compare the
    // sky time with plain equality.
    in.system_unix = 1'765'000'000.5;
    return in;
}

TEST(EntryBackdrop, WithoutARecordTheFrameFails) {
    const qm_render::settings::Settings s;
    // A null record is a reported error, not a precondition: the caller gets a message in place of
    // a plan.
    const auto plan = walk::plan_backdrop(nullptr, backdrop_inputs(s), kArrival);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), "entry backdrop without a character");
}

TEST(EntryBackdrop, TheLateLineComesOnceAtTheEndOfTheSequence) {
    const qm_render::settings::Settings s;
    struct Case {
        bool reduce_motion;
        bool skipped;
        std::chrono::milliseconds after;
        std::optional<std::string> line;
        double t;
    };
    // The sequence lasts 8 s, or 0.4 s with reduced motion, and its end already counts as late.
    // The plan's time stops there while the line prints the true elapsed time: after 8.25 s, t is
    // 8.0 and the text says 8.250. A skip moves t to 8.0 at once, so that row is late after only
    // 0.1 s.
    const Case cases[] = {
        {false, false, 7900ms, std::nullopt, 7.9},
        {false, false, 8250ms, "entry_ground late=true elapsed_seconds=8.250 skipped=false", 8.0},
        {true, false, 399ms, std::nullopt, 0.399},
        {true, false, 400ms, "entry_ground late=true elapsed_seconds=0.400 skipped=false", 0.4},
        {false, true, 100ms, "entry_ground late=true elapsed_seconds=0.100 skipped=true", 8.0},
    };
    for (const Case& c : cases) {
        walk::EntryRecord r = walk::EntryRecord::arrive(kArrival, {3, 2, 1}, 7);
        r.skipped = c.skipped;
        walk::BackdropInputs in = backdrop_inputs(s);
        in.reduce_motion = c.reduce_motion;
        const auto plan = walk::plan_backdrop(&r, in, kArrival + c.after);
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(plan->late_line, c.line);
        EXPECT_NEAR(plan->t, c.t, 1e-9);
        // The record itself remembers that the line was written, so the same record has to be
        // passed from frame to frame.
        EXPECT_EQ(r.late_reported, c.line.has_value());
        // Five seconds on, the rows that were still in time are past their end as well (7.9 s
        // becomes 12.9 s, 0.399 s becomes 5.399 s) and now give their line. The rows that gave it
        // before stay silent.
        const auto again = walk::plan_backdrop(&r, in, kArrival + c.after + 5s);
        EXPECT_EQ(again->late_line.has_value(), !c.line.has_value());  // written exactly once
    }
    // A clock that reads earlier than the arrival counts as the start.
    walk::EntryRecord r = walk::EntryRecord::arrive(kArrival, {3, 2, 1}, 7);
    EXPECT_EQ(walk::plan_backdrop(&r, backdrop_inputs(s), kArrival - 2s)->t, 0.0);
}

TEST(EntryBackdrop, TheBaseCameraSitsBehindAndBesideTheEye) {
    const entry::DVec3 point = {100, 20, -50};
    const double yaw = 0.7, pitch = -0.2, d = 4.0;
    const entry::Camera c = walk::base_camera(point, yaw, pitch, d);
    // The view direction on the ground is (cos yaw, sin yaw). This shift of 0.32 is at right
    // angles to it, so it moves the camera sideways without changing how far behind the eye it
    // sits.
    const double side_x = 0.32 * std::sin(yaw), side_z = -0.32 * std::cos(yaw);
    EXPECT_NEAR(c.position[0], 100 - d * std::cos(pitch) * std::cos(yaw) + side_x, 1e-6);
    // The eye is 1.45 above the point, 20 + 1.45 = 21.45. A negative pitch looks down and so lifts
    // the camera: -4 * sin(-0.2) adds about 0.795, giving roughly 22.245.
    EXPECT_NEAR(c.position[1], 21.45 - d * std::sin(pitch), 1e-9);
    EXPECT_NEAR(c.position[2], -50 - d * std::cos(pitch) * std::sin(yaw) + side_z, 1e-6);
    EXPECT_EQ(c.yaw, yaw);
    EXPECT_EQ(c.pitch, pitch);
    EXPECT_EQ(c.fov_y, 1.0471976f);
    EXPECT_EQ(c.near, 0.1f);
}

TEST(EntryBackdrop, PlanFollowsMotionSkipAndThePlanet) {
    qm_render::settings::Settings s;
    // Far from the system clock's value in the inputs, so the plan's sky time reveals which of the
    // two was used.
    s.fixed_time = 5'000.0;
    struct Case {
        bool reduce_motion;
        bool skipped;
        bool screen_frame;
        std::chrono::milliseconds after;
        bool entry_camera;
        walk::BackdropLayers layers;
        float first, third, menu;
    };
    // The first blend rises over half a second and the third is its complement: 0.1 / 0.5 gives
    // 0.2 and 0.8. The menu fades over the 0.4 s of reduced motion, 1 - 0.1 / 0.4 = 0.75, and
    // needs a screen frame and no skip; at 500 ms it is gone and its layer with it. The entry
    // camera is used just in the rows with full motion and no skip.
    const Case cases[] = {
        {false, false, true, 100ms, true, walk::BackdropLayers::kBackdrop, 0.2f, 0.8f, 0},
        {false, false, true, 3000ms, true, walk::BackdropLayers::kBackdrop, 1.0f, 0.0f, 0},
        {false, true, true, 100ms, false, walk::BackdropLayers::kBackdrop, 1.0f, 0.0f, 0},
        {true, false, true, 100ms, false, walk::BackdropLayers::kBackdropMenuHud, 1.0f, 0.0f, 0.75f},
        {true, false, false, 100ms, false, walk::BackdropLayers::kBackdropHud, 1.0f, 0.0f, 0},
        {true, true, true, 100ms, false, walk::BackdropLayers::kBackdropHud, 1.0f, 0.0f, 0},
        {true, false, true, 500ms, false, walk::BackdropLayers::kBackdropHud, 1.0f, 0.0f, 0},
    };
    for (const Case& c : cases) {
        walk::EntryRecord r = walk::EntryRecord::arrive(kArrival, {100, 20, -50}, 7);
        r.skipped = c.skipped;
        walk::BackdropInputs in = backdrop_inputs(s);
        in.reduce_motion = c.reduce_motion;
        in.has_screen_frame = c.screen_frame;
        in.sky_arrived = true;
        const auto plan = walk::plan_backdrop(&r, in, kArrival + c.after);
        ASSERT_TRUE(plan.has_value());
        ASSERT_TRUE(r.stored_camera.has_value());
        // The record keeps the base camera even when the frame is drawn from the entry camera. The
        // hand-over in world_entry applies the entry motion to it again, so storing the moved
        // camera would apply that motion twice.
        EXPECT_EQ(r.stored_camera->position, plan->base.position);
        const entry::Camera expected_camera =
            c.entry_camera ? entry::entry_camera(plan->base, r.point, entry::Framing{}, s.planet_radius, plan->t)
                           : plan->base;
        EXPECT_EQ(plan->camera.position, expected_camera.position) << c.after.count();
        EXPECT_EQ(plan->layers, c.layers);
        EXPECT_FLOAT_EQ(plan->first_blend, c.first);
        EXPECT_FLOAT_EQ(plan->third_blend, c.third);
        EXPECT_FLOAT_EQ(plan->menu_opacity, c.menu);
        EXPECT_EQ(plan->sky_time, 5'000.0);  // a record arrived: its time stays
    }

    // No record yet: the system clock. A planet gives its orbits, radius and
    // the entry point's place on it.
    walk::EntryRecord r = walk::EntryRecord::arrive(kArrival, {0, 20, 0}, 7);
    walk::BackdropInputs in = backdrop_inputs(s);
    walk::WorldPlanet planet;
    planet.radius = 250'000;
    planet.orbits = sky_orbits();
    planet.placement = {.continent = 2, .latitude = -30, .longitude = 100, .heading = 0};
    in.planet = planet;
    const auto plan = walk::plan_backdrop(&r, in, kArrival + 1s);
    // The fixed time of 5000 still stands in s but gives way to the system clock, since
    // sky_arrived was not set. The settings are reached through a pointer to const; the changed
    // values are in the plan's own settings.
    EXPECT_EQ(plan->settings.fixed_time, 1'765'000'000.5);
    EXPECT_EQ(plan->sky_time, 1'765'000'000.5);
    EXPECT_EQ(plan->settings.planet_radius, 250'000);
    EXPECT_EQ(plan->settings.orbit.moons[1].sidereal_period_days, 11.0);
    EXPECT_FLOAT_EQ(plan->settings.latitude, -30);
    EXPECT_FLOAT_EQ(plan->settings.longitude, 100);
}

TEST(EntryBackdrop, TheSkyViewRunsTheFirstHalfSecondWithThePlaces) {
    const qm_render::settings::Settings s;
    struct Case {
        std::chrono::milliseconds after;
        bool places;
        bool view;
    };
    // The end of the half second is exclusive: 499 ms still has the view, 500 ms does not. Without
    // places there is no view, however early the frame.
    for (const Case c : {Case{0ms, true, true}, Case{499ms, true, true}, Case{500ms, true, false},
                         Case{100ms, false, false}}) {
        walk::EntryRecord r = walk::EntryRecord::arrive(kArrival, {1, 2, 3}, 7);
        walk::BackdropInputs in = backdrop_inputs(s);
        if (c.places) in.places = entry::BodyPlaces{};
        const auto plan = walk::plan_backdrop(&r, in, kArrival + c.after);
        EXPECT_EQ(plan->view.has_value(), c.view) << c.after.count();
    }
}

// The walk camera and the drawn position differ on all three axes, so a test notices if one is
// used in place of the other.
walk::WorldEntryInputs world_inputs() {
    walk::WorldEntryInputs in;
    in.walk.position = {200, 30, 40};
    in.walk.yaw = 1.0;
    in.walk.pitch = -0.25;
    in.walk.offset = {0.03f, 0};
    in.drawn_position = {198, 28.5, 37};
    in.radius = 80'000;
    return in;
}

TEST(WorldEntryCamera, PhasesAndTheRecordsEnd) {
    struct Case {
        bool record;
        bool skipped;
        bool hold;
        bool reduce_motion;
        std::optional<std::chrono::milliseconds> shown;  // after the arrival
        std::chrono::milliseconds now;
        int phase;
        bool entry_camera;
        bool dropped;
    };
    // A record is dropped once its sequence is over and half a second has passed since the world
    // was shown. At 8 s, a world shown at 7.8 s is 0.2 s into the hand-over and keeps its record;
    // one shown at 7.5 s has just finished and loses it. While the hold lasts the record stays,
    // even at 9 s.
    const Case cases[] = {
        {false, false, false, false, std::nullopt, 1s, 1, false, false},
        {true, true, true, false, std::nullopt, 1s, 2, false, false},  // still held: the backdrop goes on
        {true, true, false, false, 0ms, 1s, 2, false, true},
        {true, false, false, false, 0ms, 3s, 3, true, false},
        {true, false, false, true, 0ms, 300ms, 4, false, false},
        {true, false, false, false, 0ms, 8s, 5, false, true},
        {true, false, false, false, 7800ms, 8s, 5, false, false},  // the hand-over still runs
        {true, false, false, false, 7500ms, 8s, 5, false, true},
        {true, false, true, false, std::nullopt, 9s, 5, false, false},
    };
    for (const Case& c : cases) {
        std::optional<walk::EntryRecord> r;
        if (c.record) {
            r = walk::EntryRecord::arrive(kArrival, {198, 28.5, 37}, 7);
            r->skipped = c.skipped;
            // A new record starts held, so these tests set by hand the hold and the time of
            // showing that settle_ground would otherwise write.
            r->hold = c.hold;
            if (c.shown) r->shown_at = kArrival + *c.shown;
        }
        const walk::WorldEntryInputs in = [&] {
            walk::WorldEntryInputs i = world_inputs();
            i.reduce_motion = c.reduce_motion;
            return i;
        }();
        const walk::WorldEntry w = walk::world_entry(r, in, kArrival + c.now);
        EXPECT_EQ(w.phase, c.phase) << c.now.count();
        EXPECT_EQ(w.entry_camera, c.entry_camera);
        EXPECT_EQ(w.dropped, c.dropped);
        // world_entry empties the caller's optional when it drops the record, so nothing may be
        // read through it afterwards without a check.
        EXPECT_EQ(r.has_value(), c.record && !c.dropped);
        EXPECT_EQ(w.hud_overlay, c.phase == 3 || c.phase == 4);
        if (c.entry_camera) {
            EXPECT_EQ(w.camera.position,
                      entry::entry_camera(in.walk, in.drawn_position, in.framing, in.radius, w.e).position);
        } else if (!w.cross_fade) {
            // With a cross-fade running the position is left unchecked here; the blend has its own
            // test below.
            EXPECT_EQ(w.camera.position, in.walk.position);
        }
    }
}

TEST(WorldEntryCamera, TheHandOverBlendsFromTheBackdropOverHalfASecond) {
    walk::WorldEntryInputs in = world_inputs();
    in.reduce_motion = true;  // the source is the stored camera itself
    entry::Camera stored;
    stored.position = {190, 35, 30};
    // The two yaws are 20 degrees apart across the wrap. Blending the plain numbers would go the
    // other 340 degrees and point at 0 halfway instead of at 180.
    stored.yaw = 170 * kPi / 180;
    stored.pitch = -0.5;
    in.walk.yaw = -170 * kPi / 180;
    struct Case {
        std::chrono::milliseconds z;
        double w;
    };
    // The weight is the smooth step 3u² - 2u³ of u = z / 500 ms: 125 ms gives u = 0.25 and 0.1875
    // - 0.03125 = 0.15625. A linear blend would pass the other three cases, so this one pins the
    // curve.
    for (const Case c : {Case{0ms, 0.0}, Case{250ms, 0.5}, Case{125ms, 0.15625}, Case{500ms, 1.0}}) {
        std::optional<walk::EntryRecord> r = walk::EntryRecord::arrive(kArrival, {198, 28.5, 37}, 7);
        r->hold = false;
        r->stored_camera = stored;
        // Shown 100 ms after the arrival, so a hand-over measured from the arrival instead of from
        // this moment would give wrong weights.
        r->shown_at = kArrival + 100ms;
        const walk::WorldEntry got = walk::world_entry(r, in, kArrival + 100ms + c.z);
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(got.camera.position[i], stored.position[i] + c.w * (in.walk.position[i] - stored.position[i]),
                        1e-9);
        // From 170 to -170 degrees the short way passes through 180.
        EXPECT_NEAR(std::remainder(got.camera.yaw - (170 + 20 * c.w) * kPi / 180, 2 * kPi), 0.0, 1e-9) << c.z.count();
        EXPECT_NEAR(got.camera.pitch, -0.5 + c.w * (in.walk.pitch + 0.5), 1e-12);
        EXPECT_EQ(got.camera.offset, in.walk.offset);  // never blended
        EXPECT_EQ(got.cross_fade.has_value(), c.z < 500ms);
    }

    // The descent's hand-over starts from where the backdrop's camera would be.
    in.reduce_motion = false;
    std::optional<walk::EntryRecord> r = walk::EntryRecord::arrive(kArrival, {198, 28.5, 37}, 7);
    r->hold = false;
    r->stored_camera = stored;
    r->shown_at = kArrival + 2s;
    const walk::WorldEntry got = walk::world_entry(r, in, kArrival + 2s);
    // At the first moment of the hand-over the weight is 0, so the result is the source alone: the
    // stored camera moved to 2.0 s of the entry. Reading r->point is valid because the record is
    // not dropped this early.
    const entry::Camera source = entry::entry_camera(stored, r->point, in.framing, in.radius, 2.0);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got.camera.position[i], source.position[i], 1e-9);
    ASSERT_TRUE(got.cross_fade.has_value());
    // After 2 s the first blend has long reached its cap of 1, while the third is still 0 because
    // the hand-over is only starting.
    EXPECT_FLOAT_EQ(got.cross_fade->first, 1.0f);
    EXPECT_FLOAT_EQ(got.cross_fade->second, 1.0f);
    EXPECT_FLOAT_EQ(got.cross_fade->third, 0.0f);

    // No stored camera (the ground was ready at once): no blend at all.
    r = walk::EntryRecord::arrive(kArrival, {198, 28.5, 37}, 7);
    r->hold = false;
    r->shown_at = kArrival;
    const walk::WorldEntry direct = walk::world_entry(r, in, kArrival + 100ms);
    EXPECT_EQ(direct.camera.position,
              entry::entry_camera(in.walk, in.drawn_position, in.framing, in.radius, 0.1).position);
    ASSERT_TRUE(direct.cross_fade.has_value());
    // The first blend is 0.1 / 0.5 = 0.2. The third is already 1 although only 100 ms have passed
    // since the showing: without a stored camera the hand-over counts as complete.
    EXPECT_FLOAT_EQ(direct.cross_fade->first, 0.2f);
    EXPECT_FLOAT_EQ(direct.cross_fade->second, 0.8f);
    EXPECT_FLOAT_EQ(direct.cross_fade->third, 1.0f);
}

TEST(WorldEntryCamera, TheEntryViewAndTheMenuFadeFollowThePhase) {
    qm_render::settings::Settings s;
    s.orbit = sky_orbits();
    walk::WorldEntryInputs in = world_inputs();
    in.settings = &s;
    in.places = entry::BodyPlaces{};
    struct Case {
        bool reduce_motion;
        std::chrono::milliseconds now;
        bool view;
        bool fade_menu;
    };
    // The view ends between 200 ms and 600 ms and does not appear with reduced motion. There the
    // menu fade is still asked for at 5 s, long after the sequence and the hand-over have ended.
    for (const Case c : {Case{false, 200ms, true, false}, Case{false, 600ms, false, false},
                         Case{true, 200ms, false, true}, Case{true, 5s, false, true}, Case{false, 9s, false, false}}) {
        // Built anew for each case, because world_entry may empty it: the 5 s case outlasts the
        // hand-over, and the next one needs a record again.
        std::optional<walk::EntryRecord> r = walk::EntryRecord::arrive(kArrival, {198, 28.5, 37}, 7);
        r->hold = false;
        r->shown_at = kArrival;
        in.reduce_motion = c.reduce_motion;
        const walk::WorldEntry w = walk::world_entry(r, in, kArrival + c.now);
        EXPECT_EQ(w.view.has_value(), c.view) << c.now.count();
        EXPECT_EQ(w.fade_menu, c.fade_menu);
    }
}

}  // namespace
