// The frame's characters: how far behind the world's clock each remote one
// is shown, which states are kept, the interpolated place and the short way
// round for facing, bodies by kind, tints, worn gear coming due, the gait's
// walk, positions on platforms and flights, the local character, and the
// idle clips of sneaking and fighting.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qm_client/walk/characters/draws.hpp"
#include "qm_client/walk/characters/shown_health.hpp"
#include "qm_formats/testing/character.hpp"
#include "qm_formats/testing/items.hpp"

namespace qm_client::walk::markers {
namespace {

namespace ch = qm_formats::character;
using namespace std::chrono_literals;
using qm_proto::wire::schema::EntityState;

constexpr std::uint32_t kAnchorTick = 1000;
constexpr std::uint64_t kTownsfolk = 40;

ch::Clip clip(std::string name, float speed = 0) {
    ch::Clip c = qm_formats::testing::still_clip(std::move(name), 1, 31);
    c.speed = speed;
    return c;
}

// Body 0 for players, body 1 for the first resident.
qm_render::scene::Pack pack() {
    qm_render::scene::Pack p;
    for (int i = 0; i < 2; ++i) {
        ch::CharacterBody body;
        body.bones.resize(1);
        body.bones[0].name = "root";
        body.clips = {clip("idle"), clip("walk", 1.4f), clip("run", 6.0f), clip("death"), clip("get_up")};
        p.bodies.push_back(std::move(body));
    }
    // People 1 are built on body 0, people 2 on body 1.
    p.builds = {{0, 1, {}}, {1, 2, {}}};
    p.townsfolk_bodies[1] = 1;
    p.creature_bodies[3] = 0;
    return p;
}

EntityState at(double x_metres, std::uint16_t heading = 0) {
    EntityState s;
    s.x = static_cast<std::int32_t>(std::lround(x_metres * 64));
    s.y = 64;
    s.z = -128;
    s.heading = heading;
    return s;
}

struct Rig {
    Instant start = Instant{} + 100s;
    qm_render::scene::Pack scene = pack();
    EntityMap entities;
    Characters characters;
    FlightMap flights;
    PlatformMap platforms;

    // The world clock reads `tick` (at 20 a second).
    RemoteFrame frame(double tick) const {
        RemoteFrame f;
        f.clock.anchor = app_session::ClockAnchor{start, kAnchorTick};
        f.clock.rate = 20;
        f.now = start + std::chrono::duration_cast<Instant::duration>(
                            std::chrono::duration<double>((tick - kAnchorTick) / 20.0));
        f.frame_seconds = 1.0 / 60;
        f.flights = &flights;
        f.platforms = &platforms;
        return f;
    }
    std::vector<qm_render::character::CharacterDraw> draw(double tick) {
        std::vector<qm_render::character::CharacterDraw> out;
        remote_draws(entities, characters, frame(tick), scene, out);
        return out;
    }
    void state(std::uint64_t id, std::uint32_t tick, EntityState s) { entities[id].states.emplace_back(tick, s); }
};

TEST(Characters, EachIsShownTwiceItsGapAndOneTickBehindTheClock) {
    const struct {
        std::vector<std::pair<std::uint32_t, double>> states;  // tick, x metres
        std::uint32_t render_tick;
        double x;
        std::size_t kept;
    } cases[] = {
        // 3 ticks apart: 7 behind, a third of the way.
        {{{1012, 0}, {1015, 3}}, 1013, 1, 2},
        // 10 ticks apart: the gap counts as 6, so 13 behind.
        {{{1000, 0}, {1010, 10}}, 1007, 7, 2},
        // A single state: there it stands.
        {{{1017, 5}}, 1017, 5, 1},
        // States the render tick has passed go, but two stay.
        {{{1000, 0}, {1005, 1}, {1010, 2}, {1012, 4}}, 1015, 4, 2},
        // The render tick before the older state holds it there.
        {{{1014, 2}, {1016, 6}}, 1015, 4, 2},
        {{{1016, 2}, {1018, 6}}, 1015, 2, 2},
    };
    for (const auto& c : cases) {
        Rig rig;
        for (const auto& [tick, x] : c.states) rig.state(7, tick, at(x));
        const auto draws = rig.draw(1020);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(rig.characters.render_ticks.at(7), c.render_tick) << c.render_tick;
        EXPECT_NEAR(draws[0].position[0], c.x, 1e-9) << c.render_tick;
        EXPECT_EQ(draws[0].position[1], 1.0);
        EXPECT_EQ(draws[0].position[2], -2.0);
        EXPECT_EQ(rig.entities.at(7).states.size(), c.kept) << c.render_tick;
    }
}

TEST(Characters, FacingTurnsTheShortWayRound) {
    Rig rig;
    rig.state(7, 1010, at(0, 1020));
    rig.state(7, 1014, at(0, 4));
    // Render tick 1011: a quarter of the way from 1,020 to 4 through 0. A
    // body standing still takes that facing as the gait reads it (the
    // model looks along -z: a quarter turn on), wrapped to a half turn.
    const auto draws = rig.draw(1020);
    ASSERT_EQ(draws.size(), 1u);
    const double yaw = (1020.0 * 64 + 0.25 * 512) / 65'536 * 2 * std::numbers::pi;
    EXPECT_NEAR(draws[0].heading, yaw + std::numbers::pi / 2 - 2 * std::numbers::pi, 1e-5);
}

TEST(Characters, BodiesTintsAndWhoIsDrawn) {
    Rig rig;
    rig.state(kTownsfolk, 1015, at(1));
    rig.entities[kTownsfolk].resident = 1;
    rig.state(41, 1015, at(2));
    rig.entities[41].resident = 9;  // the pack has no such resident
    rig.entities[42].label = "no state yet";
    rig.state(43, 1015, at(3));
    rig.entities[43].tint = 3;
    rig.entities[43].body = 0x0101;  // a player, by figure code
    // A creature kind goes before a resident number.
    rig.state(44, 1015, at(4));
    rig.entities[44].resident = 1;
    rig.entities[44].creature = 3;
    const auto draws = rig.draw(1020);
    ASSERT_EQ(draws.size(), 3u);
    EXPECT_EQ(draws[2].entity, 44u);
    EXPECT_EQ(draws[2].body, 0u);
    EXPECT_EQ(draws[0].entity, kTownsfolk);
    EXPECT_EQ(draws[0].body, 1u);
    EXPECT_EQ(draws[0].tint, (std::array<float, 4>{0, 0, 0, 0}));
    EXPECT_EQ(draws[1].entity, 43u);
    EXPECT_EQ(draws[1].body, 0u);
    EXPECT_EQ(draws[1].tint, (std::array<float, 4>{0.2f, 0.45f, 0.7f, 0.75f}));

    // A character that is gone loses its records.
    rig.entities.erase(43);
    EXPECT_EQ(rig.draw(1021).size(), 2u);
    EXPECT_FALSE(rig.characters.shown.contains(43));
    EXPECT_FALSE(rig.characters.render_ticks.contains(43));
}

TEST(Characters, TintBytes) {
    const struct {
        std::uint8_t tint;
        std::array<float, 4> colour;
    } cases[] = {{0, {0, 0, 0, 0}},
                 {1, {0.3f, 0.22f, 0.12f, 0.75f}},
                 {2, {0.72f, 0.74f, 0.82f, 0.75f}},
                 {3, {0.2f, 0.45f, 0.7f, 0.75f}},
                 {200, {0.2f, 0.45f, 0.7f, 0.75f}}};
    for (const auto& c : cases) EXPECT_EQ(tint_of(c.tint), c.colour) << int(c.tint);
}

TEST(Characters, NothingIsDrawnBeforeTheWorldsClockIsKnown) {
    Rig rig;
    rig.state(7, 1015, at(1));
    RemoteFrame f = rig.frame(1020);
    f.clock.anchor.reset();
    std::vector<qm_render::character::CharacterDraw> out;
    remote_draws(rig.entities, rig.characters, f, rig.scene, out);
    EXPECT_TRUE(out.empty());
}

TEST(Characters, WornGearComesDueAtTheRenderTick) {
    Rig rig;
    rig.state(7, 1012, at(0));
    rig.state(7, 1015, at(3));
    auto& gear = rig.entities[7].gear;
    for (std::uint32_t tick : {1010u, 1013u, 1014u}) {
        app_session::EntityGearRecord g;
        g.value = tick;
        g.items[0] = tick;
        gear.push_back(g);
    }
    // Render tick 1013: the first two are due, the last is drawn.
    auto draws = rig.draw(1020);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].gear[0], 1013u);
    EXPECT_EQ(rig.entities[7].gear.size(), 1u);
    // It stays worn, and the next comes in its turn.
    draws = rig.draw(1020.5);
    EXPECT_EQ(draws[0].gear[0], 1013u);
    draws = rig.draw(1021.2);
    EXPECT_EQ(draws[0].gear[0], 1014u);
    EXPECT_TRUE(rig.entities[7].gear.empty());
}

TEST(Characters, AWalkerThatStopsIdlesAgain) {
    Rig rig;
    rig.entities[kTownsfolk].resident = 1;
    std::uint64_t clip = 99;
    // Two seconds at 1.25 m/s, then it stands; frames every 0.2 s.
    for (std::uint32_t tick = 1000; tick < 1100; ++tick) {
        rig.state(kTownsfolk, tick, at(std::min<std::uint32_t>(tick, 1040) * 0.0625));
        if (tick % 4 != 0) continue;
        RemoteFrame f = rig.frame(tick);
        f.frame_seconds = 0.2;
        std::vector<qm_render::character::CharacterDraw> out;
        remote_draws(rig.entities, rig.characters, f, rig.scene, out);
        ASSERT_EQ(out.size(), 1u);
        if (tick == 1040) {
            EXPECT_EQ(out[0].base_clip, 1u) << "walk";
        }
        clip = out[0].base_clip;
    }
    EXPECT_EQ(clip, 0u) << "idle";
}

TEST(Characters, AWalkerPlaysItsWalkAndAStillOneIdles) {
    Rig rig;
    rig.entities[kTownsfolk].resident = 1;
    rig.state(8, 1000, at(4));
    // 1.25 m/s along x for two seconds, a state every tick; one still.
    qm_render::character::CharacterDraw walker, still;
    for (std::uint32_t tick = 1000; tick < 1040; ++tick) {
        // Facing along +z on the wire, it walks along +x.
        rig.state(kTownsfolk, tick, at(tick * 0.0625, 256));
        for (int frame = 0; frame < 3; ++frame) {
            const auto draws = rig.draw(tick + frame / 3.0);
            ASSERT_EQ(draws.size(), 2u);
            // In entity-id order: the still one first.
            still = draws[0];
            walker = draws[1];
        }
    }
    EXPECT_EQ(walker.base_clip, 1u);  // walk
    EXPECT_EQ(still.base_clip, 0u);   // idle
    EXPECT_GT(walker.base_time, 0.0f);
    // Its body turned to where it goes: along +x is a quarter turn from the
    // model's own -z.
    EXPECT_NEAR(walker.heading, std::numbers::pi / 2, 0.01);
    ASSERT_TRUE(rig.characters.shown[kTownsfolk].position);
    EXPECT_NEAR((*rig.characters.shown[kTownsfolk].position)[0], (1039 - 3) * 0.0625, 0.0625);
}

TEST(Characters, PositionsOnPlatformsAndAsStored) {
    PlatformMap platforms;
    platforms[5] = {{100, 10, -50}, 16'384};  // a quarter turn
    EntityState s = at(2);
    s.z = 64;  // (2, 1, 1) locally
    const auto stored = sample_position(s, 1000, nullptr, platforms, 20);
    EXPECT_EQ(stored, (std::array<double, 3>{2, 1, 1}));
    s.platform = 5;
    const auto carried = sample_position(s, 1000, nullptr, platforms, 20);
    EXPECT_NEAR(carried[0], 100 - 1, 1e-9);
    EXPECT_NEAR(carried[1], 11, 1e-9);
    EXPECT_NEAR(carried[2], -50 + 2, 1e-9);
    // An unknown platform leaves the stored position.
    s.platform = 6;
    EXPECT_EQ(sample_position(s, 1000, nullptr, platforms, 20), stored);
}

TEST(Characters, ARiderOnAFlightFollowsItsRoute) {
    auto route = std::make_shared<qm_formats::continent::FlightRoute>();
    route->path.id = 900;
    qm_formats::continent::PathNode a, b;
    a.position = {0, 50, 0};
    a.travel_ticks = 40;  // two seconds to b
    b.position = {40, 50, 0};
    b.travel_ticks = 20;  // one second back
    route->path.path = {a, b};
    app_session::Flight flight;
    flight.route = route;
    flight.start = 2000;
    EntityState s = at(-7);
    s.platform = 900;
    const PlatformMap none;
    // One world second (20 ticks at 20 Hz) in, halfway to b.
    const auto half = sample_position(s, 2020, &flight, none, 20);
    EXPECT_NEAR(half[0], 20, 1e-6);
    EXPECT_NEAR(half[1], 50, 1e-6);
    // At 10 Hz the same tick is two seconds in: at b.
    const auto at_b = sample_position(s, 2020, &flight, none, 10);
    EXPECT_NEAR(at_b[0], 40, 1e-6);
    // Flown backwards, one second from the end of the loop: at b.
    flight.reverse = true;
    EXPECT_NEAR(sample_position(s, 2020, &flight, none, 20)[0], 40, 1e-6);
    // Before the flight began, with no rate, or on a route without a
    // period, the stored position.
    flight.reverse = false;
    EXPECT_EQ(sample_position(s, 1990, &flight, none, 20)[0], -7);
    EXPECT_EQ(sample_position(s, 2020, &flight, none, 0)[0], -7);
    route->path.path[0].travel_ticks = 0;
    route->path.path[1].travel_ticks = 0;
    EXPECT_EQ(sample_position(s, 2020, &flight, none, 20)[0], -7);
}

TEST(Characters, TheLocalCharacterWalksAndOpensTheWindow) {
    qm_render::scene::Pack scene = pack();
    Characters characters;
    std::vector<qm_render::character::CharacterDraw> out;
    OwnFrame own;
    own.entity = 77;
    own.heading = 1.0;
    own.frame_seconds = 1.0 / 60;
    for (int frame = 0; frame < 120; ++frame) {
        out.clear();
        own.position = {frame * 1.25 / 60, 3, 4};
        own_draws(characters, own, scene, out);
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].entity, 77u);
    EXPECT_EQ(out[0].base_clip, 1u);  // walk
    // The body keeps the heading the player steers, a quarter turn on from
    // the model's own -z.
    EXPECT_NEAR(out[0].heading, 1.0 + std::numbers::pi / 2, 1e-6);
    EXPECT_EQ(out[0].position, own.position);
    EXPECT_EQ(out[0].renderer_value, 1.0f);
}

TEST(Characters, TheLocalCharacterPlaysTheRollItsSamplesCarry) {
    qm_render::scene::Pack scene = pack();
    scene.bodies[0].clips.push_back(clip("roll"));
    const std::size_t roll_clip = scene.bodies[0].clips.size() - 1;
    // An 8-tick roll towards a quarter turn, begun a tick before the older
    // sample; the render time lies halfway between the two.
    app_session::OwnViewState own;
    own.samples.push_back({.platforms = {}, .time = 0, .x = 0, .roll_left = 7, .roll_heading = 16384});
    own.samples.push_back({.platforms = {}, .time = 1, .x = 0.5, .roll_left = 6, .roll_heading = 16384});
    own.render_time = 0.5;
    const std::optional<playback::Roll> roll = own_roll(own, 8);
    ASSERT_TRUE(roll);
    EXPECT_FLOAT_EQ(roll->first, 1.5f / 8);
    EXPECT_FLOAT_EQ(roll->second, static_cast<float>(std::numbers::pi));
    // Past its last tick, or without one in the samples, nothing rolls.
    own.render_time = 7.5;
    EXPECT_FALSE(own_roll(own, 8));
    for (auto& s : own.samples) s.roll_left = 0;
    own.render_time = 0.5;
    EXPECT_FALSE(own_roll(own, 8));

    Characters characters;
    std::vector<qm_render::character::CharacterDraw> out;
    OwnFrame frame;
    frame.heading = 1.0;
    frame.frame_seconds = 1.0 / 60;
    frame.roll = roll;
    own_draws(characters, frame, scene, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].base_clip, roll_clip);
    // The body faces the roll, not the steered heading (half a turn either way).
    EXPECT_NEAR(std::remainder(out[0].heading - std::numbers::pi, 2 * std::numbers::pi), 0, 1e-6);
}

TEST(Characters, AppearanceCodesOutsideThePeopleGiveBodyZero) {
    const qm_render::scene::Pack scene = pack();
    for (std::uint16_t code : {0x0000, 0x0d00, 0xff05}) EXPECT_EQ(appearance_body(scene, code), 0u) << code;
}

TEST(Characters, TheChosenCharactersFigureCode) {
    using qm_proto::wire::schema::play::Character;
    const auto chosen = [](std::uint8_t people, std::uint8_t form, std::uint8_t look) {
        Character c;
        c.people = people;
        c.form = form;
        c.look = look;
        return c;
    };
    const struct {
        Character character;
        std::uint16_t code;
    } cases[] = {
        {chosen(1, 1, 1), 0x0101},
        {chosen(2, 2, 4), 0x0804},
        {chosen(6, 2, 0), 0x0c00},
        // A form of 0 is the first form.
        {chosen(3, 0, 2), 0x0302},
        // Past what a byte holds the body code stays at 255.
        {chosen(250, 2, 9), 0xff09},
        {chosen(1, 200, 1), 0xff01},
    };
    for (const auto& c : cases) EXPECT_EQ(figure_code(&c.character), c.code) << c.code;
    EXPECT_EQ(figure_code(nullptr), 0);
    // The code picks the people's body.
    const qm_render::scene::Pack scene = pack();
    EXPECT_EQ(appearance_body(scene, figure_code(&cases[0].character)), 0u);
    const Character second = chosen(2, 1, 1);
    EXPECT_EQ(appearance_body(scene, figure_code(&second)), 1u);
}

TEST(Characters, TheOwnCharacterWearsWhatIsEquipped) {
    using qm_proto::wire::schema::play::Item;
    qm_formats::items::ItemTable table;
    for (std::uint16_t code : {10, 11, 13}) {
        qm_formats::items::ItemDef d = qm_formats::testing::equipped_item(code, 0);
        d.value_d = 100u + code;
        table.items.push_back(d);
    }
    const auto item = [](std::uint32_t kind, std::int16_t container, std::int16_t slot) {
        Item i;
        i.kind = kind;
        i.place = {container, slot};
        return i;
    };
    const std::vector<Item> items = {
        item(13, 6, 0),       // worn on the head
        item(10, 6, 2),       // worn on the legs
        item(11, 6, 6),       // in the hand
        item(11, 0, 3),       // in the backpack: not worn
        item(12, 6, 4),       // not in the table
        item(13, 6, 7),       // past the worn slots
        item(13, 6, -1),
        item(0x1000d, 6, 5),  // beyond any item code
    };
    const std::array<std::uint32_t, 7> expected = {113, 0, 110, 0, 0, 0, 111};
    EXPECT_EQ(worn_gear(items, table), expected);
    EXPECT_EQ(worn_gear({}, table), (std::array<std::uint32_t, 7>{}));
}

TEST(Characters, TheLocalCharacterIsDrawnWithItsOwnBodyAndGear) {
    const qm_render::scene::Pack scene = pack();
    Characters characters;
    std::vector<qm_render::character::CharacterDraw> out;
    OwnFrame own;
    own.entity = 77;
    own.appearance = 0x0201;  // people 2
    own.gear = {0, 101, 0, 0, 0, 0, 7};
    own.frame_seconds = 1.0 / 60;
    own_draws(characters, own, scene, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].body, 1u);
    EXPECT_EQ(out[0].gear, own.gear);
    EXPECT_EQ(out[0].tint, (std::array<float, 4>{}));
}

TEST(Characters, ADownedCharacterLiesAndGetsUpOnce) {
    constexpr std::uint64_t kDeath = 3, kGetUp = 4;
    // A remote creature, downed by the combat lines.
    {
        Rig rig;
        rig.state(41, 1015, at(1));
        rig.entities[41].creature = 3;
        rig.entities[41].health_override = 1;
        auto draws = rig.draw(1020);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].base_clip, kDeath);
        EXPECT_EQ(draws[0].upper.enabled, 0u);
        rig.entities[41].health_override = 255;
        draws = rig.draw(1020.5);
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_NE(draws[0].base_clip, kDeath);
        EXPECT_EQ(draws[0].upper.enabled, 1u);
        EXPECT_EQ(draws[0].upper.clip, kGetUp);
        // Once: staying up asks for nothing more.
        EXPECT_TRUE(rig.characters.shown.at(41).gait.requests.empty());
        EXPECT_FALSE(rig.characters.shown.at(41).gait.down);
    }
    // The local character, whose health ran out.
    {
        const qm_render::scene::Pack scene = pack();
        Characters characters;
        std::vector<qm_render::character::CharacterDraw> out;
        OwnFrame own;
        own.frame_seconds = 1.0 / 60;
        own.downed = true;
        own_draws(characters, own, scene, out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].base_clip, kDeath);
        own.downed = false;
        out.clear();
        own_draws(characters, own, scene, out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].upper.enabled, 1u);
        EXPECT_EQ(out[0].upper.clip, kGetUp);
    }
}

// Without any blow on it, the world's own health byte says who is down: a
// creature another player downed lies, and gets up once the world raises
// it.
TEST(Characters, TheStatesHealthByteDownsAndRaisesACreature) {
    constexpr std::uint64_t kDeath = 3, kGetUp = 4;
    Rig rig;
    EntityState down = at(1);
    down.linked_a = 1;
    rig.state(41, 1015, down);
    rig.entities[41].creature = 3;
    auto draws = rig.draw(1020);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].base_clip, kDeath);
    EntityState up = at(1);
    up.linked_a = 255;
    rig.entities[41].states.clear();
    rig.state(41, 1021, up);
    draws = rig.draw(1026);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_NE(draws[0].base_clip, kDeath);
    EXPECT_EQ(draws[0].upper.enabled, 1u);
    EXPECT_EQ(draws[0].upper.clip, kGetUp);
}

// A resident's pose byte: 2 sits and 3 stands idle from the pose's start,
// whatever its gait would play; other bytes leave the gait's choice, and a
// creature or a player is never posed.
TEST(Characters, AResidentsPoseByteSeatsItOrStandsItIdle) {
    Rig rig;
    rig.scene.bodies[1].clips.push_back(clip("sit"));
    const std::uint64_t kIdle = 0, kWalk = 1, kSit = rig.scene.bodies[1].clips.size() - 1;
    struct Case {
        std::uint8_t pose;
        std::uint16_t resident;
        std::uint64_t clip;
    };
    const Case cases[] = {
        {2, 1, kSit}, {3, 1, kIdle}, {0, 1, kWalk}, {7, 1, kWalk}, {2, 0, kWalk},
    };
    for (const Case& c : cases) {
        Rig walking;
        walking.scene = rig.scene;
        // Walking at 1.2 m/s: the gait's own choice is the walk.
        for (int k = 0; k < 10; ++k) {
            EntityState s = at(0.06 * k);
            s.linked_b = c.pose;
            walking.state(kTownsfolk, 1000 + static_cast<std::uint32_t>(k), s);
        }
        walking.entities[kTownsfolk].resident = c.resident;
        std::vector<qm_render::character::CharacterDraw> draws;
        for (int frame = 0; frame < 6; ++frame) {
            auto f = walking.frame(1009 + frame * 0.2);
            f.frame_seconds = 0.01;
            draws.clear();
            remote_draws(walking.entities, walking.characters, f, walking.scene, draws);
        }
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(draws[0].base_clip, c.clip) << int(c.pose) << " resident " << c.resident;
        if (c.clip == kSit) {
            EXPECT_FLOAT_EQ(draws[0].base_time, 0.05f);  // five frames held since the first
        }
    }
}

TEST(Characters, AKilledCreatureLiesDownWhenTheKillingBlowLandsOnScreen) {
    constexpr std::uint64_t kDeath = 3;
    constexpr std::uint64_t kPlayer = 77, kBoar = 41;
    Rig rig;
    rig.state(kBoar, 1015, at(1));
    rig.entities[kBoar].creature = 3;
    blows::State fight;
    blows::View view;
    view.player = kPlayer;
    const Instant swung = Instant{} + 500s;
    const auto line = [&](std::uint8_t kind, Instant at) {
        blows::Line l;
        l.kind = kind;
        l.source = kPlayer;
        l.target = kBoar;
        l.seconds = 0.3;
        l.killing = kind == blows::kind::kResult;
        l.health = l.killing ? kDownHealth : 0;
        blows::Out out;
        blows::present(fight, std::span(&l, 1), view, at, out);
    };
    line(blows::kind::kSwing, swung);
    ASSERT_EQ(fight.swings.size(), 1u);
    const Instant impact = fight.swings.front().impact;
    // The killing line arrives while the swing still flies: the boar stands.
    line(blows::kind::kResult, swung + 50ms);
    show_health(rig.entities, fight, swung + 50ms);
    auto draws = rig.draw(1020);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_NE(draws[0].base_clip, kDeath);
    show_health(rig.entities, fight, impact - 1ns);
    draws = rig.draw(1020.2);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_NE(draws[0].base_clip, kDeath);
    // It falls as the blow lands.
    show_health(rig.entities, fight, impact);
    draws = rig.draw(1020.4);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].base_clip, kDeath);
    EXPECT_TRUE(rig.characters.shown.at(kBoar).gait.down);
}

TEST(Characters, OnAMovingPlatformTheGaitSeesTheWalkOnItsDeck) {
    static constexpr std::uint64_t kDeck = 9;
    // Frames at 20 a second, a state each; the deck sails 4 m a frame
    // along +x and is turned a quarter (its +x is the world's +z).
    const auto run = [](double deck_step_m) {
        Rig rig;
        std::vector<qm_render::character::CharacterDraw> draws;
        for (int frame = 0; frame < 40; ++frame) {
            const std::uint32_t tick = 1000 + static_cast<std::uint32_t>(frame);
            EntityState s = at(deck_step_m * frame);
            s.platform = kDeck;
            rig.state(7, tick, s);
            rig.platforms[kDeck] = {{4.0 * frame, 0, 0}, 16'384};
            auto f = rig.frame(tick + 3);
            f.frame_seconds = 1.0 / 20;
            draws.clear();
            remote_draws(rig.entities, rig.characters, f, rig.scene, draws);
        }
        return draws;
    };
    // Standing on the deck as it sails: idle, though it moves 80 m a second.
    auto draws = run(0);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].base_clip, 0u);
    // Walking its length at 1.2 m/s: a walk, heading along the world's +z
    // where the turned deck's +x points.
    draws = run(0.06);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].base_clip, 1u);
    EXPECT_LT(std::cos(draws[0].heading), -0.99);
}

TEST(Gait, SneakingAndFightingChooseTheIdleClips) {
    using S = std::optional<std::string>;
    struct Case {
        const char* name;
        bool stealth;
        bool combat;
        std::uint32_t held;
        bool vault;
        GaitOverrides expected;
    };
    const Case cases[] = {
        {"at ease", false, false, 9, false, {}},
        {"sneaking wins over the fight", true, true, 9, false, {S("stealth_idle"), S("stealth_walk"), {}}},
        {"a caster's focus", false, true, 11, false, {S("combat_idle_caster"), {}, {}}},
        {"a bow", false, true, 10, false, {S("combat_idle_ranged"), {}, {}}},
        {"a blade", false, true, 8, false, {S("combat_idle_melee"), {}, {}}},
        {"empty hands fight as at ease", false, true, 0, false, {}},
        {"a vault back rolls as one", false, false, 0, true, {{}, {}, S("vault_back")}},
    };
    for (const Case& c : cases) EXPECT_EQ(gait_overrides(c.stealth, c.combat, c.held, c.vault), c.expected) << c.name;
}

}  // namespace
}  // namespace qm_client::walk::markers
