// The gait: landings hard and soft, the walk and run thresholds with their
// hysteresis, the top of a climb, reversed cross-fades, hit-stop and its
// repayment, queued attacks, guards and hits on their layers, and a body
// without clips.
#include <gtest/gtest.h>

#include <cmath>

#include "qm_client/walk/characters/gait.hpp"
#include "qm_formats/testing/character.hpp"

namespace qm_client::walk::gait {
namespace {

namespace ch = qm_formats::character;

constexpr double kFrame = 1.0 / 60;

ch::Clip clip(std::string name, std::size_t frames = 31, std::uint8_t fps = 30, float speed = 0) {
    ch::Clip c = qm_formats::testing::still_clip(std::move(name), 1, frames);
    c.frame_rate = fps;
    c.speed = speed;
    return c;
}

std::vector<ch::Clip> person() {
    return {clip("idle"), clip("walk", 31, 30, 1.5f), clip("run", 21, 30, 6.0f), clip("jump_start", 14), clip("jump_air"),
            clip("fall"), clip("jump_land", 15), clip("land_hard", 15), clip("climb_up", 31, 30, 1.0f), clip("climb_top", 21),
            clip("attack", 21), clip("cast"), clip("brace", 11), clip("block_brace"), clip("hit", 9), clip("turn_l", 11),
            clip("turn_r", 11), clip("death", 21)};
}

struct Runner {
    std::vector<ch::Clip> clips = person();
    Gait gait;
    Animation last;

    Animation step(const GaitInput& in, double dt = kFrame) {
        last = gait.update(clips, in, dt);
        return last;
    }
    std::string_view playing() const { return clips.at(last.clip).name; }
    std::string_view clip_name(std::uint64_t i) const { return clips.at(i).name; }
};

GaitInput ground(double vx = 0) {
    GaitInput in;
    in.velocity = {vx, 0, 0};
    in.grounded = true;
    return in;
}

GaitInput air(double vy, double vx = 0) {
    GaitInput in;
    in.velocity = {vx, vy, 0};
    in.vertical_speed = vy;
    return in;
}

// Stands, then falls for half a second at `fall` m/s and touches down.
Runner landed(double fall, std::vector<ch::Clip> clips = person()) {
    Runner r;
    r.clips = std::move(clips);
    for (int i = 0; i < 10; ++i) r.step(ground());
    for (int i = 0; i < 30; ++i) r.step(air(-fall));
    r.step(ground());
    return r;
}

TEST(Gait, AFallOfTenMetresASecondLandsHard) {
    Runner hard = landed(10);
    EXPECT_EQ(hard.gait.last_motion, Motion::land_hard);
    EXPECT_EQ(hard.playing(), "land_hard");
    Runner soft = landed(9.99);
    EXPECT_EQ(soft.gait.last_motion, Motion::jump_land);
    EXPECT_EQ(soft.playing(), "jump_land");

    // Without its own clip a hard landing plays "jump_land" and holds for
    // 1/7 of it (14 / 30 s / 7 = 1/15 s) before a moving character walks on.
    std::vector<ch::Clip> no_hard = person();
    std::erase_if(no_hard, [](const ch::Clip& c) { return c.name == "land_hard"; });
    Runner r = landed(12, no_hard);
    EXPECT_EQ(r.gait.last_motion, Motion::land_hard);
    EXPECT_EQ(r.playing(), "jump_land");
    r.gait.smoothed_velocity = {1.0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        r.step(ground(1.0));
        EXPECT_EQ(r.gait.last_motion, Motion::land_hard) << "frame " << i << " holds";
    }
    r.step(ground(1.0));
    r.step(ground(1.0));
    EXPECT_EQ(r.gait.last_motion, Motion::walk);
}

TEST(Gait, AShortHopLandsWithoutALandingClip) {
    Runner r;
    for (int i = 0; i < 10; ++i) r.step(ground());
    for (int i = 0; i < 7; ++i) r.step(air(-3));  // 7 / 60 s: under 0.12 s
    r.step(ground());
    EXPECT_EQ(r.gait.last_motion, Motion::idle);
    Runner longer;
    for (int i = 0; i < 10; ++i) longer.step(ground());
    for (int i = 0; i < 8; ++i) longer.step(air(-3));  // 8 / 60 s: over it
    longer.step(ground());
    EXPECT_EQ(longer.gait.last_motion, Motion::jump_land);
}

TEST(Gait, RunningNeedsMoreThanTheThresholdAndStopsBelowItsOwn) {
    Runner r;
    const double middle = run_speed(r.clips);
    EXPECT_DOUBLE_EQ(middle, std::sqrt(1.5 * 6.0));
    // Smoothed to exactly the threshold: still walking.
    r.gait.smoothed_velocity = {middle * 1.12, 0, 0};
    r.step(ground(middle * 1.12), 0);
    EXPECT_EQ(r.gait.last_motion, Motion::walk);
    r.gait.smoothed_velocity = {middle * 1.1201, 0, 0};
    r.step(ground(middle * 1.1201), 0);
    EXPECT_EQ(r.gait.last_motion, Motion::run);
    // A runner keeps running down to 0.88 of it.
    r.gait.smoothed_velocity = {middle * 0.8801, 0, 0};
    r.step(ground(middle * 0.8801), 0);
    EXPECT_EQ(r.gait.last_motion, Motion::run);
    r.gait.smoothed_velocity = {middle * 0.88, 0, 0};
    r.step(ground(middle * 0.88), 0);
    EXPECT_EQ(r.gait.last_motion, Motion::walk);
    // Without walk and run speeds the middle is 4 m/s.
    EXPECT_EQ(run_speed(std::vector<ch::Clip>{clip("idle")}), 4.0);
}

TEST(Gait, TheTopOfAClimbStartsAtItsHoldAndEndsWhenMoving) {
    Runner r;
    GaitInput climbing;
    climbing.mode = 3;
    climbing.velocity = {0, 1.0, 0};
    for (int i = 0; i < 20; ++i) r.step(climbing);
    EXPECT_EQ(r.gait.last_motion, Motion::climb_up);
    // Over the top: on foot again, still going up.
    GaitInput top = ground();
    top.velocity = {0, 0.2, 0};
    r.step(top, 0);
    EXPECT_EQ(r.gait.last_motion, Motion::climb_top);
    // 80 % of 20 frames at 30 per second, computed in f32.
    const double start = static_cast<double>(0.8f * 20.0f / 30.0f);
    EXPECT_DOUBLE_EQ(r.gait.current->time, start);
    EXPECT_EQ(landing_hold(Motion::climb_top, 21, 30), start);
    // Standing, it plays out; moving, it ends at once.
    r.step(ground());
    EXPECT_EQ(r.gait.last_motion, Motion::climb_top);
    r.gait.smoothed_velocity = {1.0, 0, 0};
    r.step(ground(1.0));
    EXPECT_EQ(r.gait.last_motion, Motion::walk);
}

TEST(Gait, GoingBackDuringAFadeReversesIt) {
    Runner r;
    for (int i = 0; i < 5; ++i) r.step(ground());
    r.gait.smoothed_velocity = {1.0, 0, 0};
    r.step(ground(1.0));
    EXPECT_EQ(r.playing(), "walk");
    ASSERT_TRUE(r.gait.fading);
    for (int i = 0; i < 3; ++i) r.step(ground(1.0));
    const double blend = r.gait.blend;
    ASSERT_GT(blend, 0.0);
    ASSERT_LT(blend, 1.0);
    const double idle_time = r.gait.fading->time;
    // Stopping: the idle clip comes back from the fading slot with its time.
    r.gait.smoothed_velocity = {0, 0, 0};
    r.step(ground(), 0);
    EXPECT_EQ(r.playing(), "idle");
    EXPECT_EQ(r.gait.current->time, idle_time);
    EXPECT_DOUBLE_EQ(r.gait.blend, 1 - blend);
    ASSERT_TRUE(r.last.fading.present);
    EXPECT_EQ(r.clip_name(r.last.fading.clip), "walk");
}

TEST(Gait, HitStopFreezesTheClockAndRepaysIt) {
    Runner r;
    r.gait.smoothed_velocity = {1.0, 0, 0};
    r.step(ground(1.0));
    const double before = r.gait.current->time;
    r.gait.freeze = 0.075;
    // The freeze swallows the next frames whole (4.5 frames of 1/60 s).
    for (int i = 0; i < 4; ++i) {
        r.step(ground(1.0));
        EXPECT_EQ(r.gait.current->time, before) << i;
    }
    EXPECT_NEAR(r.gait.freeze, 0.075 - 4 * kFrame, 1e-12);
    // Then the clock runs on, up to twice as fast, until all is repaid.
    double total = 0;
    for (int i = 0; i < 20 && (r.gait.owed > 0 || r.gait.freeze > 0); ++i) {
        const double t0 = r.gait.current->time;
        r.step(ground(1.0));
        const double moved = std::fmod(r.gait.current->time - t0 + 10 * 31.0 / 30, 31.0 / 30);
        EXPECT_LE(moved, 2 * kFrame * (1.0 / 1.5) + 1e-9);  // walk plays at 1 / 1.5 of real time here
        total += moved;
    }
    EXPECT_EQ(r.gait.owed, 0.0);
    EXPECT_EQ(r.gait.freeze, 0.0);
}

TEST(Gait, ASecondAttackWaitsForTheFirstsImpact) {
    Runner r;
    r.step(ground());
    r.gait.requests = {"attack", "attack"};
    r.step(ground());
    ASSERT_TRUE(r.gait.action);
    EXPECT_EQ(r.gait.action->name, "attack");
    ASSERT_TRUE(r.gait.pending);
    // The first lands at 0.2667 s; the second starts 0.1 s later, at a time
    // of its own equal to what it waited, up to its impact.
    const double impact = static_cast<double>(0.26666668f);
    int frames = 1;
    while (r.gait.pending && frames < 100) {
        r.step(ground());
        ++frames;
    }
    ASSERT_FALSE(r.gait.pending);
    const double waited = frames * kFrame;
    EXPECT_NEAR(waited, impact + 0.1 + kFrame, 2 * kFrame);
    EXPECT_DOUBLE_EQ(r.gait.action->time, std::min(impact, waited - kFrame) + kFrame)
        << "its own time starts where the wait has brought it";
    EXPECT_TRUE(r.last.action.present);
}

TEST(Gait, GuardsAndHitsKeepTheirLayers) {
    Runner r;
    r.step(ground());
    r.gait.requests = {"brace"};
    for (int i = 0; i < 3; ++i) r.step(ground());
    const double weight = r.gait.action->weight;
    ASSERT_GT(weight, 0.0);
    r.gait.requests = {"block_brace"};
    r.step(ground());
    EXPECT_EQ(r.gait.action->name, "block_brace");
    EXPECT_GT(r.gait.action->weight, weight) << "the weight carries on";

    // A hit during a held cast plays on the reaction layer; the cast goes on.
    Runner c;
    c.step(ground());
    c.gait.requests = {"cast"};
    for (int i = 0; i < 5; ++i) c.step(ground());
    c.gait.requests = {"hit", "cast"};
    c.step(ground());
    EXPECT_EQ(c.gait.action->name, "cast");
    EXPECT_TRUE(c.last.action.present);
    ASSERT_TRUE(c.last.reaction.present);
    EXPECT_EQ(c.clip_name(c.last.reaction.clip), "hit");
    // A request without a clip is ignored.
    c.gait.requests = {"juggle"};
    c.step(ground());
    EXPECT_EQ(c.gait.action->name, "cast");
}

TEST(Gait, DeathClearsTheLayersAndGettingUpIsAsked) {
    Runner r;
    r.step(ground());
    r.gait.requests = {"attack"};
    r.step(ground());
    r.gait.set_down(true);
    r.step(ground());
    EXPECT_EQ(r.playing(), "death");
    EXPECT_FALSE(r.gait.action);
    EXPECT_FALSE(r.last.action.present);
    r.gait.set_down(false);
    EXPECT_EQ(r.gait.requests, (std::vector<std::string>{"get_up"}));
}

TEST(Gait, ABodyWithoutClipsGivesClipZero) {
    Gait g;
    for (const GaitInput& in : {ground(), ground(3), air(-5)}) {
        const Animation a = g.update({}, in, kFrame);
        EXPECT_EQ(a.clip, 0u);
        EXPECT_FALSE(a.action.present);
    }
    // A time step that is not a number counts as none.
    Gait h;
    const Animation a = h.update(person(), ground(), std::nan(""));
    EXPECT_EQ(a.time, 0.0f);
}

TEST(Gait, SmallFunctions) {
    EXPECT_EQ(action_class("get_up"), 3);
    EXPECT_EQ(action_class("parry"), 2);
    EXPECT_EQ(action_class("attack"), 1);
    EXPECT_TRUE(is_melee_swing("melee_2h_swing"));
    EXPECT_FALSE(is_melee_swing("cast"));
    ch::Clip marked = clip("slash", 31, 10);
    marked.marks = {{"release", 4}, {"land", 6}};
    EXPECT_EQ(impact_time(marked), 0.6);
    marked.marks = {{"release", 4}};
    EXPECT_EQ(impact_time(marked), 0.4);
    EXPECT_EQ(impact_time(clip("attack")), static_cast<double>(0.26666668f));
    EXPECT_EQ(impact_time(clip("attack_heavy")), 0.5);
    EXPECT_EQ(impact_time(clip("wave")), std::nullopt);
    EXPECT_DOUBLE_EQ(*landing_hold(Motion::jump_land, 10, 0), 2.0 / 9.0 * 9.0);  // 0 frames a second count as 1
    EXPECT_EQ(landing_hold(Motion::walk, 10, 30), std::nullopt);
    EXPECT_TRUE(has_motion_clip(person(), Motion::climb_top));
    EXPECT_FALSE(has_motion_clip(person(), Motion::swim));
}

}  // namespace
}  // namespace qm_client::walk::gait
