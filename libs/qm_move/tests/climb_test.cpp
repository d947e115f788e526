// Climbing: up, down, under ceilings, off the bottom, over the top.
#include <gtest/gtest.h>

#include "qm_formats/testing/continent.hpp"
#include "qm_formats/testing/tile.hpp"
#include "qm_move/testing/scenes.hpp"

namespace qm_move {
namespace {

namespace ft = qm_formats::testing;
using qm_formats::tile::ColliderKind;
using qm_formats::tile::Prism;
using testing::walking;

// The fourth speed, 1.5, is the climbing speed. At 32 ticks a second it gives 0.046875 m per tick,
// which a float holds exactly.
StepParameters params() { return testing::step_parameters(testing::person(), {4, 2, 2, 1.5f, 8}, 1.0f / 32); }

// box_prism sets the depth of half a metre either side of z; the x sides are then moved to x0 and
// x1. Corners 0 and 3 are the low side, so x0 must be below x1 to keep the outline from turning
// over.
Prism ladder(std::uint64_t id, float x0, float x1, float z, float bottom, float top) {
    Prism p = ft::box_prism(id, {(x0 + x1) * 0.5f, z}, 0.5f, bottom, top);
    p.kind = ColliderKind::climb_surface;
    p.vertices[0].x = p.vertices[3].x = x0;
    p.vertices[1].x = p.vertices[2].x = x1;
    return p;
}

// A thin ladder on the face of a 4 m ledge at x = 9.5 (ladder 9.3..9.5, z
// 9.5..10.5); a ladder hanging from 2.5 m at z = 30; one under a slab at z = 50.
World climbing_world(std::vector<Prism> extra = {}) {
    auto t = ft::flat_server_tile(0, 0);
    auto ledge = ft::box_prism(1, {12, 10}, 2.5f, -1, 4);
    ledge.vertices[0].x = ledge.vertices[3].x = 9.5f;
    t.prisms = {ledge, ladder(2, 9.3f, 9.5f, 10, 0, 4), ladder(3, 9.3f, 9.5f, 30, 2.5f, 6), ladder(4, 9.3f, 9.5f, 50, 0, 8),
                ft::box_prism(5, {9, 50}, 1, 3.0f, 3.5f)};
    for (Prism& p : extra) t.prisms.push_back(p);
    auto c = ft::empty_continent();
    return testing::world_of({t}, c);
}

// The forward axis drives the climb, positive up and negative down, while climb = 1 holds on to
// the ladder.
QuantizedInput climb(std::int8_t forward, std::int8_t up = 0) {
    QuantizedInput q = walking(forward);
    q.up = up;
    q.climb = 1;
    return q;
}

State at(float x, float y, float z, Mode mode = Mode::Walk) {
    State s = testing::standing(x, y, z);
    // Only a walking state starts on the ground; climbing and falling ones start without support.
    s.grounded = mode == Mode::Walk;
    s.mode = mode;
    return s;
}

TEST(Climb, AxisZeroHoldsTheHeight) {
    const World w = climbing_world();
    // At x = 8.9 a body of radius 0.4 just touches the ladder's face at 9.3. The other tests start
    // from the same x.
    const StepResult r = w.step(at(8.9f, 1, 10, Mode::Climb), climb(0), params());
    EXPECT_EQ(r.state.mode, Mode::Climb);
    EXPECT_EQ(r.state.position.y, 1.0f);
    EXPECT_EQ(r.state.vertical_speed, 0.0f);
    EXPECT_FALSE(r.state.grounded);
}

TEST(Climb, UpAndOverTheTopOntoTheLedge) {
    const World w = climbing_world();
    // Starts in Walk on the floor: the tick that takes hold of the ladder already climbs a full
    // step.
    StepResult r = w.step(at(8.9f, 0, 10), climb(127), params());
    EXPECT_EQ(r.state.mode, Mode::Climb);
    EXPECT_EQ(r.state.position.y, 1.5f / 32);
    // Climbing 4 m takes about 86 ticks, so the limit of 200 only ends the loop if the exit never
    // comes.
    for (int tick = 0; tick < 200 && r.state.mode == Mode::Climb; ++tick) r = w.step(r.state, climb(127), params());
    // Out at the top, radius + 0.05 towards the ladder.
    EXPECT_EQ(r.state.mode, Mode::Walk);
    EXPECT_TRUE(r.state.grounded);
    EXPECT_EQ(r.state.position.y, 4.0f);
    EXPECT_NEAR(r.state.position.x, 8.9f + 0.45f, 1e-5f);
}

TEST(Climb, DownOntoTheFloorLands) {
    const World w = climbing_world();
    // 40 ticks are enough for 1.875 m. The floor is reached in the 22nd, and the body must still
    // be standing on it at the end.
    const StepResult r = testing::run(w, at(8.9f, 1, 10, Mode::Climb), [](int) { return climb(-127); }, params(), 40);
    EXPECT_EQ(r.state.mode, Mode::Walk);
    EXPECT_TRUE(r.state.grounded);
    EXPECT_EQ(r.state.position.y, 0.0f);
}

TEST(Climb, DownPastTheBottomIsAFall) {
    const World w = climbing_world();
    StepResult r;
    r.state = at(8.9f, 1.2f, 30, Mode::Climb);
    // Stops at the first tick that is no longer a climb, before the fall can reach the floor. The
    // head starts at 3.0 and has to sink below the ladder's bottom at 2.5, which takes 11 ticks
    // and leaves the feet near 0.68.
    for (int tick = 0; tick < 40 && r.state.mode == Mode::Climb; ++tick) r = w.step(r.state, climb(-127), params());
    EXPECT_EQ(r.state.mode, Mode::Fall);
    EXPECT_LE(r.state.position.y + 1.8f, 2.5f);
    EXPECT_GT(r.state.position.y, 0.6f);
}

TEST(Climb, CeilingStopsTheHeadAndNeverPushesItDown) {
    const World w = climbing_world();
    // The slab's underside is at 3.0, so a body 1.8 m tall stops with its feet at 1.2.
    const StepResult r = testing::run(w, at(8.9f, 1, 50, Mode::Climb), [](int) { return climb(127); }, params(), 40);
    EXPECT_EQ(r.state.mode, Mode::Climb);
    EXPECT_EQ(r.state.position.y, 3.0f - 1.8f);
    // Already 5 mm into the slab's band: the clamp keeps the height.
    const StepResult held = w.step(at(8.9f, 1.205f, 50, Mode::Climb), climb(127), params());
    EXPECT_EQ(held.state.position.y, 1.205f);
}

TEST(Climb, ExitOverAnUnwalkableTopKeepsClimbingThere) {
    // The ladder at z = 30 reaches 6 m with nothing behind it.
    const World w = climbing_world();
    // The top is reached after about 22 ticks; for the rest the body must hold at 6 without
    // stepping off.
    const StepResult r = testing::run(w, at(8.9f, 5, 30, Mode::Climb), [](int) { return climb(127); }, params(), 40);
    EXPECT_EQ(r.state.mode, Mode::Climb);
    EXPECT_EQ(r.state.position.y, 6.0f);
}

TEST(Climb, LettingGoFalls) {
    const World w = climbing_world();
    // walking leaves climb at 0, and a single tick without it is enough to start the fall.
    const StepResult r = w.step(at(8.9f, 2, 10, Mode::Climb), walking(127), params());
    EXPECT_EQ(r.state.mode, Mode::Fall);
    EXPECT_LT(r.state.position.y, 2.0f);
}

TEST(Climb, DownOntoAMovingPlatformRidesIt) {
    // The shape's link names what carries the feet: a platform under the ladder.
    auto t = ft::flat_server_tile(0, 0);
    t.prisms = {ladder(2, 9.3f, 9.5f, 10, 0, 6)};
    auto c = ft::empty_continent();
    // Both ends of the path are the same point, so the platform stays at height 1 and the landing
    // height can be compared exactly. The id 44 cannot be mistaken for its index 0.
    auto lift = ft::shuttle_platform(44, {8, 1, 10}, {8, 1, 10});
    c.platforms.push_back(lift);
    const World w = testing::world_of({t}, c);
    const StepResult r = testing::run(w, at(8.9f, 2, 10, Mode::Climb), [](int) { return climb(-127); }, params(), 40);
    EXPECT_EQ(r.state.mode, Mode::Walk);
    EXPECT_EQ(r.state.position.y, 1.0f);
    EXPECT_EQ(r.state.platform, 44u);
}

}  // namespace
}  // namespace qm_move
