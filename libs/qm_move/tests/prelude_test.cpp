// The dynamic prelude: riding moving platforms, and being pushed out of
// colliders that turned solid this tick.
#include <cmath>

#include <gtest/gtest.h>

#include "qm_formats/testing/continent.hpp"
#include "qm_formats/testing/tile.hpp"
#include "qm_move/testing/scenes.hpp"

namespace qm_move {
namespace {

namespace ft = qm_formats::testing;
namespace continent = qm_formats::continent;
using testing::standing;
using testing::walking;

// One whole tick of platform time, in fixed point with 16 fractional bits.
constexpr std::uint64_t kTick = 65'536;

// Walking at 4 m/s for 1/32 s moves 0.125 m a tick, which a float holds exactly.
StepParameters params() { return testing::step_parameters(testing::person(), {4, 2, 2, 1.5f, 8}, 1.0f / 32); }

// A 4 m platform (top at its pose's height) travelling from `from` to `to`
// in 100 ticks, turning by `turn` on the way.
continent::Platform platform(std::uint64_t id, qm_formats::Vec3 from, qm_formats::Vec3 to, std::uint16_t turn = 0) {
    // No waiting at the ends, so the platform is already moving at time zero and tick 10 is a
    // tenth of the way.
    continent::Platform p = ft::shuttle_platform(id, from, to, 0, 100);
    // Only the far end gets a heading, so the turn is spread over the journey there.
    p.path[1].heading = turn;
    return p;
}

World platform_world(const continent::Platform& p) {
    auto c = ft::empty_continent();
    c.platforms.push_back(p);
    return testing::world_of({ft::flat_server_tile(0, 0)}, c);
}

// The key 77 ties the state to the platform with that id. Without ground the mode must be Fall, so
// both are set together.
State riding(float x, float y, float z, bool grounded = true) {
    State s = standing(x, y, z);
    s.grounded = grounded;
    s.mode = grounded ? Mode::Walk : Mode::Fall;
    s.platform = 77;
    return s;
}

TEST(Prelude, RisingPlatformLiftsAGroundedRider) {
    World w = platform_world(platform(77, {100, 1, 100}, {100, 5, 100}));
    w.set_platform_time(10 * kTick, 11 * kTick);
    // A rise of 4 m in 100 ticks is about 0.04 m for this one. The lift is taken from the poses,
    // so the comparison below is free of rounding differences.
    const float lift = w.platforms().runtimes()[0].current.position[1] - w.platforms().runtimes()[0].previous.position[1];
    ASSERT_GT(lift, 0.0f);
    // The rider stands on the platform's old top, since the state comes from before the platform
    // moved.
    const float y = w.platforms().runtimes()[0].previous.position[1];
    const StepResult r = w.step(riding(100.5f, y, 100), walking(0), params());
    EXPECT_EQ(r.state.position.y, y + lift);
    EXPECT_TRUE(r.state.grounded);
    EXPECT_EQ(r.state.platform, 77u);
    EXPECT_EQ(r.state.position.x, 100.5f);
}

TEST(Prelude, AirborneRiderIsCarriedAcrossOnly) {
    World w = platform_world(platform(77, {100, 1, 100}, {120, 1, 100}));
    w.set_platform_time(10 * kTick, 11 * kTick);
    // Calls the prelude alone, so that gravity and the rest of the step do not change the height.
    const World::Prelude pre = w.prelude(riding(100.5f, 3, 100, false), testing::person());
    const dynamic::Runtime& r = w.platforms().runtimes()[0];
    EXPECT_EQ(pre.state.position.x, 100.5f + (r.current.position[0] - r.previous.position[0]));
    // The platform covers 20 m in 100 ticks, so the rider goes from 100.5 to about 100.7. The
    // bound makes sure that it really moved.
    EXPECT_GT(pre.state.position.x, 100.69f);
    EXPECT_EQ(pre.state.position.y, 3.0f);
    EXPECT_FALSE(pre.pushed);
}

TEST(Prelude, TurningPlatformCarriesRoundItsPreviousPosition) {
    World w = platform_world(platform(77, {100, 1, 100}, {100, 1, 100}, 16'384));
    w.set_platform_time(10 * kTick, 11 * kTick);
    const dynamic::Runtime& r = w.platforms().runtimes()[0];
    // Without a turn in this tick the checks below would hold for a rider who was not carried at
    // all.
    ASSERT_NE(r.previous.heading, r.current.heading);
    const World::Prelude pre = w.prelude(riding(101.5f, 1, 100), testing::person());
    const float dx = pre.state.position.x - 100;
    const float dz = pre.state.position.z - 100;
    // The platform turns on the spot, so the rider keeps a distance of 1.5 m from its centre and
    // moves only around it.
    EXPECT_NEAR(std::hypot(dx, dz), 1.5f, 1e-5f);
    EXPECT_NEAR(dx, 1.5f * r.turn_trig.cos, 1e-5f);
    EXPECT_NEAR(dz, 1.5f * r.turn_trig.sin, 1e-5f);
    // A growing heading turns +x towards +z; a wrong sign would carry the rider the other way
    // round.
    EXPECT_GT(dz, 0.0f);
}

TEST(Prelude, UnknownPlatformKeyIsDropped) {
    World w = platform_world(platform(77, {100, 1, 100}, {120, 1, 100}));
    w.set_platform_time(10 * kTick, 11 * kTick);
    State s = riding(50, 0, 50);
    // No platform in this world has the id 5. The key is cleared and the character stays put,
    // though platform 77 does move in this tick.
    s.platform = 5;
    const World::Prelude pre = w.prelude(s, testing::person());
    EXPECT_FALSE(pre.state.platform);
    EXPECT_EQ(pre.state.position.x, 50.0f);
}

// A door (switch 7) of 2 m, a round post (switch 8), and a static box.
World door_world() {
    auto t = ft::flat_server_tile(0, 0);
    // The door covers 19 to 21 on both axes.
    auto door = ft::box_prism(1, {20, 20}, 1, 0, 3);
    door.switch_id = 7;
    auto post = ft::upright_cylinder(2, {40, 40}, 0.5f, 0, 3);
    post.switch_id = 8;
    t.prisms = {door, ft::box_prism(3, {60, 60}, 1, 0, 3)};
    t.cylinders = {post};
    World w = testing::world_of({t});
    // Both start open, so a test can close one at the beginning of a tick and make it turn solid
    // there.
    const SwitchChange open[] = {{7, false}, {8, false}};
    // EXPECT and not ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(w.set_switch_states(open));
    return w;
}

TEST(Prelude, ColliderTurningSolidPushesOutThroughTheNearestSide) {
    World w = door_world();
    const SwitchChange close[] = {{7, true}};
    // Closing the door through the start of a tick is what marks it as newly solid for the
    // prelude.
    ASSERT_TRUE(w.begin_tick_with_trunks(close, {}));
    // 0.3 inside the door's -z side: out by radius + 1 mm beyond that side.
    const StepResult r = w.step(standing(20.2f, 0, 19.3f), walking(0), params());
    EXPECT_EQ(r.pushed, 1);
    // The -z side is 0.3 m away, against 0.8 for +x, 1.2 for -x and 1.7 for +z. From that side at
    // 19 the body moves out by its radius of 0.4 plus 0.001.
    EXPECT_NEAR(r.state.position.z, 19.0f - 0.401f, 1e-5f);
    EXPECT_EQ(r.state.position.x, 20.2f);
    // The extra millimetre leaves the body clear of the door, so it is not still touching it after
    // the push.
    EXPECT_FALSE(w.overlaps(r.state.position, testing::person()));
}

TEST(Prelude, RoundColliderCentredOnTheCharacterPushesAlongPlusX) {
    World w = door_world();
    const SwitchChange close[] = {{8, true}};
    ASSERT_TRUE(w.begin_tick_with_trunks(close, {}));
    // The character stands on the post's axis, so there is no direction from one centre to the
    // other and a fixed one has to be used.
    const World::Prelude pre = w.prelude(standing(40, 0, 40), testing::person());
    EXPECT_TRUE(pre.pushed);
    // Post radius 0.5, body radius 0.4 and the millimetre of clearance add up to 0.901.
    EXPECT_NEAR(pre.state.position.x, 40.0f + 0.901f, 1e-5f);
    EXPECT_EQ(pre.state.position.z, 40.0f);
}

TEST(Prelude, QuietNeighbourhoodLeavesEvenAnOverlapAlone) {
    World w = door_world();
    ASSERT_TRUE(w.begin_tick_with_trunks({}, {}));
    // The box at (60, 60) has no switch and is solid all along, so the character is deep inside it
    // without anything having changed.
    const State inside = standing(60, 0, 60);
    const World::Prelude pre = w.prelude(inside, testing::person());
    EXPECT_FALSE(pre.pushed);
    EXPECT_EQ(pre.state.position.x, 60.0f);
    // A switch that turned off marks nothing either.
    const SwitchChange close[] = {{7, true}};
    // Closes the door outside the start of a tick, so that the next tick has a solid door to open.
    ASSERT_TRUE(w.set_switch_states(close));
    const SwitchChange open[] = {{7, false}};
    ASSERT_TRUE(w.begin_tick_with_trunks(open, {}));
    EXPECT_FALSE(w.prelude(standing(20, 0, 20), testing::person()).pushed);
}

TEST(ModeStep, ClimbWantedWithoutASurfaceWalksOn) {
    World w = door_world();
    QuantizedInput climb = walking(127);
    climb.climb = 1;
    // Nothing in this scene is a climb surface, so the wish to climb must change neither the mode
    // nor the distance walked.
    const StepResult with = w.step(standing(80, 0, 80), climb, params());
    const StepResult without = w.step(standing(80, 0, 80), walking(127), params());
    EXPECT_EQ(with.state.mode, Mode::Walk);
    EXPECT_EQ(with.state.position.x, without.state.position.x);
    // A plain walking tick: 80 + 4 / 32.
    EXPECT_EQ(with.state.position.x, 80.125f);
}

}  // namespace
}  // namespace qm_move
