// Flying: starting and ending a flight, the flight ceiling, terrain, solid
// ceilings, no-fly areas, landing and water entry.
#include <gtest/gtest.h>

#include "qm_formats/testing/continent.hpp"
#include "qm_formats/testing/tile.hpp"
#include "qm_move/testing/scenes.hpp"

namespace qm_move {
namespace {

namespace ft = qm_formats::testing;
using testing::standing;
using testing::walking;

// High enough that the scene's slab and the lower part of its slopes lie well below it, so a test
// meets one limit at a time.
constexpr float kCeiling = 50;

// The speed of 8 m/s is the one used in flight. At 1/32 s a tick it gives moves of exactly 0.25 m,
// a value a float holds without rounding, which is why many checks below can compare with
// EXPECT_EQ. The final true lets the character fly.
StepParameters fly_params() {
    return testing::step_parameters(testing::person(), {4, 2, 2, 1.5f, 8}, 1.0f / 32, {}, true);
}

// Ground at 0 up to x = 300, a walkable rise of 0.5 per metre from x = 300
// for z < 200, a steep bank of 1.5 per metre there for z >= 200; a slab from
// 5 to 6 m over (100, 300); a no-fly square of 20 m around (200, 100).
World flying_world() {
    // The two slopes differ only in z, so a test picks walkable or steep ground by its z alone. At
    // x = 301 the ground is 0.5 m high for z = 100 and 1.5 m for z = 250.
    auto t = testing::shaped_tile(0, 0, [](float x, float z) {
        if (x <= 300) return 0.0f;
        return (x - 300) * (z < 200 ? 0.5f : 1.5f);
    });
    // The 4 is half the slab's width, so it covers x from 96 to 104 and z from 296 to 304.
    t.prisms = {ft::box_prism(1, {100, 300}, 4, 5, 6)};
    auto c = ft::empty_continent(kCeiling);
    c.flight.no_fly_areas.push_back(ft::square_no_fly_area(1, {200, 100}, 10));
    return testing::world_of({t}, c);
}

// Builds on the walking input, so forward means the same in both, and sets the fly flag that must
// be held on each tick of a flight. Full deflection is 127, and a negative up descends.
QuantizedInput flying(std::int8_t forward, std::int8_t up = 0, std::int16_t pitch = 0) {
    QuantizedInput q = walking(forward);
    q.up = up;
    q.pitch = pitch;
    q.fly = 1;
    return q;
}

// Passing Mode::Fall gives a character in the air who has not yet started to fly.
State airborne(float x, float y, float z, Mode mode = Mode::Fly) {
    State s;
    s.position = {x, y, z};
    s.mode = mode;
    return s;
}

TEST(Fly, StartsWhenAllowedAndBelowTheCeiling) {
    const World w = flying_world();
    // The flight starts and climbs within the same tick: 8 m/s for 1/32 s puts the feet at 0.25 m.
    StepResult r = w.step(standing(50, 0, 50), flying(0, 127), fly_params());
    EXPECT_EQ(r.state.mode, Mode::Fly);
    EXPECT_EQ(r.state.position.y, 8.0f / 32);
    StepParameters grounded_only = fly_params();
    // Same input and same place, so only the permission can account for the different mode.
    grounded_only.may_fly = false;
    r = w.step(standing(50, 0, 50), flying(0, 127), grounded_only);
    EXPECT_EQ(r.state.mode, Mode::Walk);
    // The head exactly at the flight ceiling: no flight; a hair below: flight.
    const float top = kCeiling - 1.8f;
    // Guards the two checks after it: if 48.2 + 1.8 rounded to something other than 50, the head
    // would not be exactly at the limit and the first check would test another case.
    ASSERT_EQ(top + 1.8f, kCeiling);
    EXPECT_EQ(w.step(airborne(50, top, 50, Mode::Fall), flying(0, 127), fly_params()).state.mode, Mode::Fall);
    EXPECT_EQ(w.step(airborne(50, top - 0.01f, 50, Mode::Fall), flying(0, 127), fly_params()).state.mode, Mode::Fly);
}

TEST(Fly, FlightCeilingStopsTheHeadAndHoldsAFlyerAlreadyAbove) {
    const World w = flying_world();
    // Forty ticks at 0.25 m would climb 10 m to 57, so the flyer meets the ceiling with many ticks
    // to spare and must then stay there with up still held.
    StepResult r = testing::run(w, airborne(50, 47, 50), [](int) { return flying(0, 127); }, fly_params(), 40);
    EXPECT_EQ(r.state.mode, Mode::Fly);
    EXPECT_EQ(r.state.position.y, kCeiling - 1.8f);
    // With the feet at 49 the head is already at 50.8. Climbing is refused, but the flyer is not
    // pulled down to 48.2.
    r = w.step(airborne(50, 49, 50), flying(0, 127), fly_params());
    EXPECT_EQ(r.state.position.y, 49.0f);
    // Going down stays possible from above the limit, even though 48.75 is still too high to have
    // climbed to.
    r = w.step(airborne(50, 49, 50), flying(0, -127), fly_params());
    EXPECT_EQ(r.state.position.y, 49.0f - 0.25f);
}

TEST(Fly, ReleasingTheFlagFalls) {
    const World w = flying_world();
    // The walking input leaves the fly flag clear, which ends the flight on that very tick.
    const StepResult r = w.step(airborne(50, 10, 50), walking(127), fly_params());
    EXPECT_EQ(r.state.mode, Mode::Fall);
    EXPECT_LT(r.state.vertical_speed, 0.0f);
    EXPECT_GT(r.state.vertical_speed, -1.0f);  // from 0, one tick of gravity
}

TEST(Fly, WalkableTerrainLiftsAndSteepTerrainRefusesTheHorizontalMove) {
    const World w = flying_world();
    // Full speed covers 5 m in 20 ticks. Starting 0.05 m up, the flyer meets the slope soon after
    // x = 300 and has to be raised by it for the rest of the run.
    StepResult r = testing::run(w, airborne(299, 0.05f, 100), [](int) { return flying(127); }, fly_params(), 20);
    EXPECT_EQ(r.state.mode, Mode::Fly);
    EXPECT_GT(r.state.position.x, 303.0f);
    // Exact equality shows that the feet are set to the terrain height itself, with no gap left
    // above it.
    EXPECT_EQ(r.state.position.y, w.terrain_sample(r.state.position.x, 100).height);
    EXPECT_EQ(r.collisions, 0u);

    const float x = 301;
    const float y = w.terrain_sample(x, 250).height;
    // Forward and up are held together, so the step must refuse one part of the move and keep the
    // other.
    r = w.step(airborne(x, y, 250), flying(127, 127), fly_params());
    EXPECT_EQ(r.collisions, 1u);
    EXPECT_EQ(r.state.position.x, x);
    EXPECT_GT(r.state.position.y, y);  // the climb still happens
}

TEST(Fly, SolidCeilingStopsARisingFlyerBelowIt) {
    const World w = flying_world();
    // The feet can rise only from 2 to 3.2 m before the head meets the slab's underside at 5, far
    // less than the 10 m that 40 ticks allow.
    const StepResult r = testing::run(w, airborne(100, 2, 300), [](int) { return flying(0, 127); }, fly_params(), 40);
    EXPECT_EQ(r.state.mode, Mode::Fly);
    EXPECT_EQ(r.state.position.y, 5.0f - 1.8f);
}

TEST(Fly, NoFlyAreaPushesOutAtAnyHeightAndForbidsStarting) {
    const World w = flying_world();
    // The second height is close to the flight ceiling, to show that the area has no top a flyer
    // could pass over.
    for (float y : {2.0f, 45.0f}) {
        // Unhindered, 20 ticks would lead from 188 to 193, inside the area. Its edge is at 190, so
        // a body of radius 0.4 must stop at 189.6.
        const StepResult r = testing::run(w, airborne(188, y, 100), [](int) { return flying(127); }, fly_params(), 20);
        EXPECT_LE(r.state.position.x, 190.0f - 0.4f + 1e-4f) << y;
        EXPECT_GT(r.state.position.x, 189.5f);
    }
    // The radius decides here: 189.8 + 0.4 reaches past the edge at 190, while 189.5 + 0.4 ends at
    // 189.9.
    EXPECT_TRUE(w.in_no_fly({189.8f, 0, 100}, 0.4f));
    EXPECT_FALSE(w.in_no_fly({189.5f, 0, 100}, 0.4f));
    EXPECT_TRUE(w.in_no_fly({200, 0, 100}, 0.0f));
    const StepResult r = w.step(standing(189.8f, 0, 100), flying(0, 127), fly_params());
    EXPECT_EQ(r.state.mode, Mode::Walk);
}

TEST(Fly, DescendingOntoWalkableGroundLandsAndOntoSteepGroundDoesNot) {
    const World w = flying_world();
    // The tick's descent of 0.25 m is more than the 0.1 m left, so the feet must stop at the
    // ground instead of passing through it.
    StepResult r = w.step(airborne(50, 0.1f, 50), flying(0, -127), fly_params());
    EXPECT_EQ(r.state.mode, Mode::Walk);
    EXPECT_TRUE(r.state.grounded);
    EXPECT_EQ(r.state.position.y, 0.0f);
    const float y = w.terrain_sample(320, 250).height;
    // The steep bank still stops the descent at its surface, but the mode stays Fly.
    r = w.step(airborne(320, y + 0.1f, 250), flying(0, -127), fly_params());
    EXPECT_EQ(r.state.mode, Mode::Fly);
    EXPECT_EQ(r.state.position.y, y);
}

TEST(Fly, DeepWaterEndsTheFlightInSwimming) {
    auto t = ft::flat_server_tile(0, 0);
    t.water = ft::water_layer(3.0f);
    // Only marked cells hold water. This block of 40 by 40 takes in the test's spot at (50, 50).
    for (std::uint32_t z = 0; z < 40; ++z) {
        for (std::uint32_t x = 0; x < 40; ++x) ft::set_cell(t.water->cells, x, z);
    }
    const World w = testing::world_of({t}, ft::empty_continent(kCeiling));
    State s = airborne(50, 3.5f, 50);
    StepResult r;
    r.state = s;
    // Stops on the tick that changes the mode, so the checks below see the state right at the
    // entry. The limit of 40 ticks keeps a missing entry from looping for ever.
    for (int tick = 0; tick < 40 && r.state.mode == Mode::Fly; ++tick) r = w.step(r.state, flying(0, -127), fly_params());
    EXPECT_EQ(r.state.mode, Mode::Swim);
    EXPECT_FALSE(r.state.grounded);
    // Deeper than the swim depth: 3 - y > 1.2 once the feet are below 1.8.
    EXPECT_LT(r.state.position.y, 1.8f);
    // One tick sinks 0.25 m, so a flyer who enters as soon as the depth allows cannot be lower
    // than this.
    EXPECT_GT(r.state.position.y, 1.8f - 0.25f);
    // Entering on the tick's first substep keeps the tick's slide velocity.
    s.position.y = 2.0f;
    s.slide_velocity = {0.5f, 0};
    // From 2.0 one tick leads to 1.75, just past the swim depth at 1.8.
    r = w.step(s, flying(0, -127), fly_params());
    EXPECT_EQ(r.state.mode, Mode::Swim);
    EXPECT_EQ(r.state.slide_velocity.x, 0.5f);
}

}  // namespace
}  // namespace qm_move
