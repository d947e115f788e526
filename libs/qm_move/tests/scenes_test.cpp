// Scripted scenes, each run for a few hundred ticks as the session runs them
// (switch changes, then platform time, then the step), with the final state
// pinned bit for bit. The pins were taken once; an -O0 and an -O2 build must
// both reproduce them, as must the world service's mover.
#include <bit>
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "qm_formats/testing/continent.hpp"
#include "qm_formats/testing/tile.hpp"
#include "qm_move/testing/scenes.hpp"

namespace qm_move {
namespace {

namespace ft = qm_formats::testing;
using qm_formats::tile::ColliderKind;
using qm_formats::tile::Prism;
using testing::standing;
using testing::walking;

constexpr std::uint64_t kDoor = 9;
// The pins of the two rider scenes spell this id out as 5, so a new value here has to go into them
// as well.
constexpr std::uint64_t kPlatform = 5;

enum class Water { none, lake, pool };

// One tile of features far enough apart to be met one at a time.
World course(Water water) {
    auto t = testing::shaped_tile(0, 0, [](float x, float z) {
        if (z >= 100 || x <= 300) return 0.0f;
        // A rise of 0.75 per metre gives a normal whose y is 1 / sqrt(1 + 0.75 * 0.75) = 1 / 1.25
        // = 0.8. The slope climbs from x = 300 and levels off at 30 m, at x = 340.
        const float h = (x - 300) * 0.75f;  // the slope factor of exactly 0.8
        return h < 30 ? h : 30.0f;
    });
    auto ladder = ft::box_prism(21, {200.4f, 200}, 0.5f, 0, 4);
    ladder.kind = ColliderKind::climb_surface;
    // Thins the box in x to 200.3 .. 200.5, so its far side lies flush with the climbing ledge,
    // which starts at x = 200.5 and has the same top, 4 m.
    ladder.vertices[0].x = ladder.vertices[3].x = 200.3f;
    ladder.vertices[1].x = ladder.vertices[2].x = 200.5f;
    // Covers x 398.5 to 401.5 and z 448.5 to 451.5. It must stay around the start of the switch
    // scene, where the door turns solid on a character standing inside it.
    auto door = ft::box_prism(30, {400, 450}, 1.5f, 0, 3);
    door.switch_id = kDoor;
    t.prisms = {ft::box_prism(10, {100, 100}, 5, -1, 1.0f),  // ledge 1 m high
                ft::box_prism(11, {100, 112}, 5, -1, 0.25f),  // ledge within the snap
                ft::box_prism(12, {200, 100}, 5, 2.2f, 3.0f),  // low ceiling
                ft::box_prism(13, {110, 200}, 1, -1, 3.0f),   // wall ahead of the rolls
                ft::box_prism(20, {203, 200}, 2.5f, -1, 4.0f),  // climbing ledge
                ladder,
                ft::box_prism(22, {250, 300}, 5, 8.0f, 9.0f),  // ceiling over the take-off
                door};
    if (water == Water::lake) {
        t.water = ft::water_layer(3.0f);
        for (std::size_t j = 0; j < 129; ++j) {
            for (std::size_t i = 40; i < 129; ++i) t.water->heights[i + 129 * j] = 1.0f;  // shallow from x = 160
        }
        for (std::uint32_t z = 100; z < 120; ++z) {
            for (std::uint32_t x = 20; x < 60; ++x) ft::set_cell(t.water->cells, x, z);
        }
    }
    if (water == Water::pool) {
        auto pool = ft::box_prism(40, {450, 150}, 8, -1, 4);
        pool.kind = ColliderKind::water_volume;
        t.prisms.push_back(pool);
    }
    auto c = ft::empty_continent(40);
    c.flight.no_fly_areas.push_back(ft::square_no_fly_area(1, {300, 300}, 10));
    c.platforms.push_back(ft::shuttle_platform(kPlatform, {400, 1, 300}, {430, 4, 320}, 10, 120));
    World w = testing::world_of({t}, c);
    // Switches start on, so without this the switch scene would begin inside a solid door.
    const SwitchChange open[] = {{kDoor, false}};
    EXPECT_TRUE(w.set_switch_states(open));
    return w;
}

StepParameters scene_params(float min_ground_normal = 0.7f) {
    Parameters body = testing::person();
    body.min_ground_normal = min_ground_normal;
    return testing::step_parameters(body, {5, 3, 2, 1.5f, 10}, 1.0f / 30, {4.0f, 8, 10, 6}, true);
}

// input and changes are each asked once per tick, with the tick's number. input has no default,
// and calling an empty std::function throws, so a scene has to set it.
struct Scene {
    Water water = Water::none;
    State start;
    StepParameters params = scene_params();
    int ticks = 300;
    std::function<QuantizedInput(int)> input;
    std::function<std::vector<SwitchChange>(int)> changes = [](int) { return std::vector<SwitchChange>{}; };
};

// Builds a new world for each scene, so switch states and platform time do not carry over from
// another one.
State run(const Scene& scene) {
    World w = course(scene.water);
    State s = scene.start;
    for (int tick = 0; tick < scene.ticks; ++tick) {
        const std::vector<SwitchChange> changes = scene.changes(tick);
        EXPECT_TRUE(w.begin_tick_with_trunks(changes, {}));
        // Each interval starts where the last one ended, so platform time has no gap or overlap
        // between ticks.
        w.set_platform_time(std::uint64_t(tick) * 65'536, std::uint64_t(tick + 1) * 65'536);
        s = w.step(s, scene.input(tick), scene.params).state;
    }
    return s;
}

// Every field of a state, floats as their exact hexadecimal form.
std::string describe(const State& s) {
    // %a loses nothing and float to double is exact, so states that differ in one bit, even in the
    // sign of a zero, give different text. The layout follows a Pin's initialiser, but the mode
    // comes out as a number and a missing platform as none, so those two need respelling in a pin.
    char out[400];
    std::snprintf(out, sizeof out, "{{%af, %af, %af}, %af, %s, %d, {%af, %af}, %s, {%u, %u, %u, %u}}",
                  double(s.position.x), double(s.position.y), double(s.position.z), double(s.vertical_speed),
                  s.grounded ? "true" : "false", int(s.mode), double(s.slide_velocity.x), double(s.slide_velocity.z),
                  s.platform ? std::to_string(*s.platform).c_str() : "none", unsigned(s.roll.ticks_left),
                  unsigned(s.roll.direction), unsigned(s.roll.cooldown_left), unsigned(s.roll.buffer_left));
    return out;
}

// The fields stand in the order describe prints them. A field added to State goes unchecked until
// it is added here, in pinned and in describe.
struct Pin {
    Position position;
    float vertical_speed;
    bool grounded;
    Mode mode;
    Planar slide;
    std::optional<std::uint64_t> platform;
    RollState roll;
};

State pinned(const Pin& p) {
    State s;
    s.position = p.position;
    s.vertical_speed = p.vertical_speed;
    s.grounded = p.grounded;
    s.mode = p.mode;
    s.slide_velocity = p.slide;
    s.platform = p.platform;
    s.roll = p.roll;
    return s;
}

void expect_pinned(const Scene& scene, const Pin& pin) {
    const State actual = run(scene);
    EXPECT_EQ(describe(actual), describe(pinned(pin)));
}

QuantizedInput with(QuantizedInput q, std::uint8_t jump, std::uint8_t roll = 0, std::uint8_t climb = 0,
                    std::uint8_t fly = 0) {
    q.jump = jump;
    q.roll = roll;
    q.climb = climb;
    q.fly = fly;
    return q;
}

TEST(Scene, WalkOnFlatGround) {
    Scene s;
    s.start = standing(60, 0, 400);
    s.input = [](int t) {
        return walking(127, (t / 50) % 2 ? 60 : -60, static_cast<std::uint16_t>(t * 37));
    };
    expect_pinned(s, {{0x1.7e7d6ap+6f, 0x0p+0f, 0x1.a4e32ep+8f}, 0x0p+0f, true, Mode::Walk, {0x0p+0f, 0x0p+0f}, {}, {}});
}

TEST(Scene, LedgeDrop) {
    Scene s;
    s.start = standing(100, 1, 100);
    s.ticks = 240;
    s.input = [](int t) {
        // Walks off the 1 m ledge towards -x, then along +z beside it, then +x at a z of about
        // 107.2, which crosses the 0.25 m ledge starting at z = 107 and comes down its far side.
        const std::uint16_t yaw = t < 40 ? 32'768 : t < 84 ? 16'384 : 0;
        return walking(127, 0, yaw);
    };
    expect_pinned(s, {{0x1.df32e4p+6f, 0x0p+0f, 0x1.acccbp+6f}, 0x0p+0f, true, Mode::Walk, {0x0p+0f, 0x0p+0f}, {}, {}});
}

TEST(Scene, JumpingUnderACeiling) {
    Scene s;
    s.start = standing(200, 0, 100);
    s.ticks = 203;  // ends in the air
    s.input = [](int t) { return with(walking(40, 20, static_cast<std::uint16_t>(t * 300)), t % 20 == 0); };
    // The last jump starts at tick 200 and the run stops after tick 202. The pinned height is 0.4,
    // which is 1.8 below the slab's underside at 2.2: the head is against the ceiling.
    expect_pinned(s, {{0x1.8e7feap+7f, 0x1.9999ap-2f, 0x1.8f38fp+6f}, 0x0p+0f, false, Mode::Fall, {0x0p+0f, 0x0p+0f}, {}, {}});
}

TEST(Scene, SlopeAtExactlyTheMinimumGroundNormal) {
    Scene s;
    s.start = standing(295, 0, 50);
    // The limit equals the slope's own factor, so the result depends on that boundary counting as
    // walkable. The pin ends on the slope: x is about 317.72 and y about 13.29, which is 0.75 *
    // 17.72.
    s.params = scene_params(0.8f);
    s.input = [](int t) {
        if (t < 150) return walking(127);
        return walking(127, 30, static_cast<std::uint16_t>((t - 150) * 400));
    };
    expect_pinned(s, {{0x1.3db8dp+8f, 0x1.a9538p+3f, 0x1.90f56p+5f}, 0x0p+0f, true, Mode::Walk, {0x0p+0f, 0x0p+0f}, {}, {}});
}

TEST(Scene, RollsIntoAWall) {
    Scene s;
    s.start = standing(100, 0, 200);
    s.ticks = 245;  // ends three ticks into a roll
    s.input = [](int t) {
        const std::uint16_t yaw = t < 120 ? 0 : 32'768 + 3'000;
        // A roll and its cooldown take 8 + 10 = 18 ticks, so asking every 30 ticks finds the
        // cooldown over each time.
        return with(walking(t % 60 < 30 ? 127 : 0, 0, yaw), 0, t % 30 == 0);
    };
    // Five ticks of the roll asked for at tick 240 have run, 240 to 244, so 3 of its 8 are left;
    // its direction is 32,768 + 3,000 = 35,768.
    expect_pinned(s, {{0x1.4f4faep+6f, 0x0p+0f, 0x1.8157fp+7f}, 0x0p+0f, true, Mode::Walk, {0x0p+0f, 0x0p+0f}, {}, {3, 35768, 0, 0}});
}

TEST(Scene, SwimmingInDeepAndShallowTerrainWater) {
    Scene s;
    s.water = Water::lake;
    s.start = standing(146, 0, 440);
    s.input = [](int t) {
        QuantizedInput q = walking(t < 30 ? 60 : 127, 0, static_cast<std::uint16_t>(t < 200 ? 0 : 2'000));
        q.pitch = static_cast<std::int16_t>(t < 60 ? 12'000 : t < 120 ? -3'000 : 0);
        return q;
    };
    expect_pinned(s, {{0x1.566c3cp+7f, 0x0p+0f, 0x1.ba9c6cp+8f}, 0x0p+0f, true, Mode::Walk, {0x0p+0f, 0x0p+0f}, {}, {}});
}

TEST(Scene, SwimmingInAWaterVolume) {
    Scene s;
    s.water = Water::pool;
    s.start = standing(445, 0, 150);
    s.input = [](int t) {
        QuantizedInput q = walking(127, 0, static_cast<std::uint16_t>(t * 250));
        q.pitch = static_cast<std::int16_t>(t < 90 ? 10'000 : t < 180 ? -6'000 : 2'000);
        q.up = static_cast<std::int8_t>(t > 250 ? 127 : 0);
        return q;
    };
    // y is about 2.799: the surface at 4, less the swim depth of 1.2 and 1 mm.
    expect_pinned(s, {{0x1.be2accp+8f, 0x1.6645a2p+1f, 0x1.2c9266p+7f}, 0x0p+0f, false, Mode::Swim, {0x0p+0f, 0x0p+0f}, {}, {}});
}

TEST(Scene, ClimbingUpAndDown) {
    Scene s;
    // With a body radius of 0.4 the circle just touches the ladder's near face at x = 200.3.
    s.start = standing(199.9f, 0, 200);
    s.input = [](int t) {
        if (t >= 200) return walking(127, 0, 3'000);  // let go on the ledge and walk on
        const std::int8_t axis = t < 40 ? 127 : t < 60 ? 0 : t < 110 ? -127 : 127;
        return with(walking(axis), 0, 0, 1);
    };
    expect_pinned(s, {{0x1.ae3c0ep+7f, 0x0p+0f, 0x1.98bc74p+7f}, 0x0p+0f, true, Mode::Walk, {0x0p+0f, 0x0p+0f}, {}, {}});
}

TEST(Scene, FlyingUnderACeilingAndIntoANoFlyArea) {
    // Up against the slab, out from under it, into the no-fly area's edge,
    // then up to the flight ceiling along that edge.
    Scene s;
    s.start = standing(250, 0, 300);
    s.ticks = 400;
    s.input = [](int t) {
        QuantizedInput q = walking(t < 80 ? 0 : 127, 0, static_cast<std::uint16_t>(t < 220 ? 0 : 16'384));
        q.up = static_cast<std::int8_t>(t < 140 || t >= 220 ? 127 : 0);
        q.pitch = static_cast<std::int16_t>(t < 220 ? 0 : 4'000);
        return with(q, 0, 0, 0, 1);
    };
    // x is about 289.6, a body radius of 0.4 short of the no-fly area's side at 290, and y about
    // 38.2, which is 1.8 below the ceiling of 40.
    expect_pinned(s, {{0x1.21999ap+8f, 0x1.31999ap+5f, 0x1.522aap+8f}, 0x0p+0f, false, Mode::Fly, {0x0p+0f, 0x0p+0f}, {}, {}});
}

TEST(Scene, PlatformCarriesAGroundedRider) {
    Scene s;
    s.start = standing(400.5f, 1, 300);
    s.start.platform = kPlatform;
    s.input = [](int t) { return walking(t % 100 < 50 ? 10 : -10, 0, static_cast<std::uint16_t>(t * 100)); };
    expect_pinned(s, {{0x1.988ad6p+8f, 0x1.cp+0f, 0x1.302926p+8f}, 0x0p+0f, true, Mode::Walk, {0x0p+0f, 0x0p+0f}, 5, {}});
}

TEST(Scene, PlatformCarriesAnAirborneRider) {
    Scene s;
    s.start = standing(401, 3, 300.5f);
    s.start.grounded = false;
    s.start.mode = Mode::Fall;
    // The rider starts 2 m above the platform and in the air, yet already tied to it. The stick is
    // at rest, so the move in x from 401 to about 408.56 is the platform's doing.
    s.start.platform = kPlatform;
    s.input = [](int) { return walking(0); };
    expect_pinned(s, {{0x1.988f7ap+8f, 0x1.cp+0f, 0x1.30a576p+8f}, 0x0p+0f, true, Mode::Walk, {0x0p+0f, 0x0p+0f}, 5, {}});
}

TEST(Scene, SwitchTurningSolidAroundACharacter) {
    Scene s;
    s.start = standing(399.5f, 0, 449.8f);
    s.input = [](int t) {
        if (t < 100) return walking(t % 40 < 20 ? 20 : -20, 0, 4'000);
        // t counts from the start of the scene, so at tick 100, when the door turns solid around
        // the character, the yaw is 16,384 + 5,000 = 21,384.
        return walking(60, 0, static_cast<std::uint16_t>(16'384 + t * 50));
    };
    s.changes = [](int t) {
        if (t == 100) return std::vector<SwitchChange>{{kDoor, true}};
        if (t == 220) return std::vector<SwitchChange>{{kDoor, false}};
        return std::vector<SwitchChange>{};
    };
    expect_pinned(s, {{0x1.81b7f8p+8f, 0x0p+0f, 0x1.cabb52p+8f}, 0x0p+0f, true, Mode::Walk, {0x0p+0f, 0x0p+0f}, {}, {}});
}

}  // namespace
}  // namespace qm_move
