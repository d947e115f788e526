// What the fight's records do to the characters and the camera: attackers
// turning to their targets, tilting and leaning into their blows, the shown
// health held back until a blow lands, the camera shake of a heavy blow,
// casts, effects and their loops, the player's swings on the key, weapon
// clips by class, embers and trails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "qm_client/walk/characters/blows.hpp"
#include "qm_formats/testing/character.hpp"

namespace {

namespace blows = qm_client::walk::blows;
namespace ch = qm_formats::character;
using namespace std::chrono_literals;
using blows::Actor;
using blows::Line;
using Draw = qm_render::character::CharacterDraw;

constexpr std::uint64_t kPlayer = 77;
constexpr std::uint64_t kBoar = 900;
constexpr std::uint64_t kGuard = 901;  // another person, armed
// The desktop tier's solid limit.
constexpr std::size_t kSolids = 512;
const blows::Instant t0 = blows::Instant{} + 1000s;
// The strike mark of a plain "attack" without a mark of its own.
const auto kAttackDelay = blows::impact_delay(0.26666668f);

// Every character has every clip, none with a strike mark, unless `missing`
// names it; the guard carries a one-handed weapon.
blows::View view(std::vector<std::string> missing = {}) {
    blows::View v;
    v.player = kPlayer;
    v.mark = [missing](const Actor&, std::string_view clip) {
        qm_client::walk::MarkTime m{0, 0};
        if (std::ranges::find(missing, clip) != missing.end()) m.status = 2;
        return m;
    };
    v.creature = [](const Actor& actor) { return actor == Actor{kBoar}; };
    v.weapon_class = [](const Actor& actor) { return actor == Actor{kGuard} ? 8 : 0; };
    v.log.player = kPlayer;
    return v;
}

Line line(std::uint8_t kind, std::uint64_t from, std::uint64_t to) {
    Line l;
    l.kind = kind;
    l.source = from;
    l.target = to;
    l.seconds = 0.3;
    return l;
}

blows::Out present(blows::State& state, std::vector<Line> lines, blows::Instant at, const blows::View& v = view()) {
    blows::Out out;
    blows::present(state, lines, v, at, out);
    return out;
}

Draw draw_at(std::uint64_t entity, double x, double z = 0) {
    Draw d;
    d.entity = entity;
    d.position = {x, 0, z};
    return d;
}

std::vector<std::string> requested(const blows::State& state) {
    std::vector<std::string> out;
    for (const auto& r : state.clip_requests) out.push_back(r.clip);
    return out;
}

// A body with a chest, a right hand and an "attack" clip of one second.
qm_render::scene::Pack pack() {
    ch::CharacterBody body;
    body.height = 1.7742f;
    body.bones.resize(3);
    body.bones[0].name = "root";
    body.bones[1] = {"chest", 0, {0, 1.3f, 0, 0, 1.5f, 0}};
    body.bones[2] = {"hand_r", 0, {0.3f, 1.2f, 0, 0.3f, 1.0f, 0}};
    body.clips = {qm_formats::testing::still_clip("idle", 3), qm_formats::testing::still_clip("attack", 3, 31)};
    qm_render::scene::Pack p;
    p.bodies.push_back(body);
    return p;
}

TEST(BlowRecords, AnAttackerTurnsToItsTargetUntilShortlyAfterTheImpact) {
    blows::State state;
    (void)present(state, {line(blows::kind::kSwing, kBoar, kPlayer)}, t0);
    ASSERT_EQ(state.facings.size(), 1u);
    const blows::Instant impact = t0 + kAttackDelay;
    // The boar stands 2 m along +x from the player: facing it is -pi/2 from
    // its heading of 0.
    const struct {
        blows::Instant at;
        double heading;
    } cases[] = {
        {t0, 0.0},
        {impact, -std::numbers::pi / 2},
        {impact + 125ms, -std::numbers::pi / 4},
        {impact + 250ms, 0.0},  // gone
    };
    for (const auto& c : cases) {
        std::vector<Draw> draws{draw_at(kPlayer, 0), draw_at(kBoar, 2)};
        blows::update(state, kPlayer, draws, c.at, 0.1, nullptr);
        EXPECT_NEAR(draws[1].heading, c.heading, 1e-5) << (c.at - t0).count();
        EXPECT_EQ(draws[0].heading, 0.0f);
    }
    EXPECT_TRUE(state.facings.empty());

    // The player's own swing never turns the player, and a target standing
    // on the attacker does not turn it either.
    (void)present(state, {line(blows::kind::kSwing, kPlayer, kBoar), line(blows::kind::kSwing, kGuard, kBoar)}, t0);
    std::vector<Draw> draws{draw_at(kPlayer, 0), draw_at(kBoar, 2), draw_at(kGuard, 2.01)};
    blows::update(state, kPlayer, draws, t0 + 100ms, 0.1, nullptr);
    EXPECT_EQ(draws[0].heading, 0.0f);
    EXPECT_EQ(draws[2].heading, 0.0f);
}

TEST(BlowRecords, ALeanRisesToTheImpactAndFallsOverAQuarterSecond) {
    blows::Lean lean;
    lean.start = t0;
    lean.peak = t0 + 400ms;
    blows::Lean instant = lean;
    instant.peak = t0;
    blows::Lean ended = lean;
    ended.end = t0 + 200ms;
    ended.level = 0.6;
    const struct {
        const blows::Lean* lean;
        blows::Instant at;
        double weight;
    } cases[] = {
        {&lean, t0, 0.0},
        {&lean, t0 + 200ms, 0.5},
        {&lean, t0 + 400ms, 1.0},
        {&lean, t0 + 400ms + 125ms, 0.5},
        {&lean, t0 + 400ms + 250ms, 0.0},
        {&instant, t0 - 1s, 1.0},  // start = peak: full until the peak
        {&ended, t0 + 200ms, 0.6},
        {&ended, t0 + 200ms + 125ms, 0.3},
        {&ended, t0 + 200ms + 300ms, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(blows::lean_weight(*c.lean, c.at), c.weight, 1e-9) << (c.at - t0).count();
    }
}

TEST(BlowRecords, ACancelledSwingEndsTheAttackersLeanAtOnce) {
    blows::State state;
    (void)present(state, {line(blows::kind::kSwing, kGuard, kBoar)}, t0);
    ASSERT_EQ(state.swings.size(), 1u);
    const blows::Instant impact = state.swings[0].impact;
    blows::Lean lean;
    lean.start = t0;
    lean.peak = impact;
    lean.attacker = kGuard;
    lean.target = kBoar;
    lean.offset = {0.2, 0};
    state.leans.push_back(lean);
    const blows::Instant cut = t0 + (impact - t0) / 2;
    (void)present(state, {line(blows::kind::kCancel, kGuard, kBoar)}, cut);
    EXPECT_TRUE(state.swings.empty());
    ASSERT_TRUE(state.leans[0].end.has_value());
    EXPECT_EQ(*state.leans[0].end, cut);
    EXPECT_NEAR(state.leans[0].level, 0.5, 1e-6);
    EXPECT_NEAR(blows::lean_weight(state.leans[0], cut + 125ms), 0.25, 1e-6);

    // Moving fast ends a running lean in the same way.
    blows::State moving;
    lean.peak = t0 + 400ms;
    moving.leans.push_back(lean);
    std::vector<Draw> draws{draw_at(kGuard, 0), draw_at(kBoar, 2)};
    blows::update(moving, kPlayer, draws, t0, 0.1, nullptr);
    draws = {draw_at(kGuard, 0.5), draw_at(kBoar, 2)};  // 5 m/s
    blows::update(moving, kPlayer, draws, t0 + 200ms, 0.1, nullptr);
    ASSERT_TRUE(moving.leans[0].end.has_value());
    EXPECT_NEAR(moving.leans[0].level, 0.5, 1e-6);
    // The lean shifted the drawn guard by its weight along the offset.
    EXPECT_NEAR(draws[0].position[0], 0.5 + 0.5 * 0.2, 1e-9);
}

TEST(BlowRecords, PlainSwingsAlternateByWeaponAndAResultUsesThePresentParity) {
    blows::State state;
    std::vector<std::string> swung;
    for (int i = 0; i < 3; ++i) {
        (void)present(state, {line(blows::kind::kSwing, kGuard, kBoar)}, t0 + i * 1s);
        swung.push_back(state.clip_requests.back().clip);
    }
    EXPECT_EQ(swung, (std::vector<std::string>{"melee_1h_swing_a", "melee_1h_swing_b", "melee_1h_swing_a"}));
    state.clip_requests.clear();
    state.swings.clear();
    // No swing line for this result: the next swing's clip, without counting.
    Line hit = line(blows::kind::kResult, kGuard, kBoar);
    (void)present(state, {hit}, t0 + 5s);
    ASSERT_FALSE(state.clip_requests.empty());
    EXPECT_EQ(state.clip_requests[0].clip, "melee_1h_swing_b");
    EXPECT_EQ(state.classes[kGuard].alternation, 3);

    // A body without the weapon clip falls back on "attack"; without that
    // too the swing has no clip and lands after its own wind-up.
    blows::State bare;
    (void)present(bare, {line(blows::kind::kSwing, kGuard, kBoar)}, t0, view({"melee_1h_swing_a"}));
    EXPECT_EQ(requested(bare), (std::vector<std::string>{"attack"}));
    blows::State none;
    (void)present(none, {line(blows::kind::kSwing, kGuard, kBoar)}, t0, view({"melee_1h_swing_a", "attack"}));
    EXPECT_TRUE(none.clip_requests.empty());
    ASSERT_EQ(none.swings.size(), 1u);
    EXPECT_FALSE(none.swings[0].clip.has_value());
    EXPECT_EQ(none.swings[0].impact, t0 + blows::impact_delay(0.3f));
    EXPECT_TRUE(none.facings.empty());
}

TEST(BlowRecords, APlainSwingRightAfterAnAbilityPlaysNoClip) {
    blows::State state;
    state.abilities = {{"lunge", "", "", "Lunge"}};
    Line ability = line(blows::kind::kSwing, kBoar, kPlayer);
    ability.ability = true;
    (void)present(state, {ability}, t0);
    EXPECT_EQ(requested(state), (std::vector<std::string>{"lunge"}));
    state.clip_requests.clear();
    (void)present(state, {line(blows::kind::kSwing, kBoar, kPlayer)}, t0 + 300ms);
    EXPECT_TRUE(state.clip_requests.empty());
    EXPECT_EQ(state.swings.size(), 2u);  // recorded all the same
    (void)present(state, {line(blows::kind::kSwing, kBoar, kPlayer)}, t0 + 450ms);
    EXPECT_EQ(requested(state), (std::vector<std::string>{"attack"}));
}

TEST(BlowRecords, ShownHealthWaitsForTheBlowThatChangedIt) {
    blows::State state;
    EXPECT_EQ(blows::shown_value(state, kBoar, 100, t0), 100u);
    (void)present(state, {line(blows::kind::kSwing, kPlayer, kBoar)}, t0);
    const blows::Instant impact = t0 + kAttackDelay;
    // The world's new value comes before the result: the swing still flies.
    EXPECT_EQ(blows::shown_value(state, kBoar, 88, t0 + 100ms), 100u);
    (void)present(state, {line(blows::kind::kResult, kPlayer, kBoar)}, t0 + 150ms);
    EXPECT_EQ(blows::shown_value(state, kBoar, 88, impact - 1ns), 100u);
    EXPECT_EQ(blows::shown_value(state, kBoar, 88, impact), 88u);

    // A creature downed (byte 1) while a swing on it is still to land shows
    // its old health until 1 s after that swing's impact.
    blows::State held;
    Line first = line(blows::kind::kResult, kPlayer, kBoar);
    first.health = 200;
    (void)present(held, {first}, t0);
    const blows::Instant landed = t0 + kAttackDelay;
    EXPECT_EQ(blows::shown_health(held, kBoar, std::nullopt, landed), std::optional<std::uint8_t>{200});
    (void)present(held, {line(blows::kind::kSwing, kPlayer, kBoar)}, t0 + 2s);
    const blows::Instant next = t0 + 2s + kAttackDelay;
    EXPECT_EQ(blows::shown_health(held, kBoar, 1, t0 + 2s), std::optional<std::uint8_t>{200});
    EXPECT_EQ(blows::shown_health(held, kBoar, 1, next + 999ms), std::optional<std::uint8_t>{200});
    EXPECT_EQ(blows::shown_health(held, kBoar, 1, next + 1s), std::optional<std::uint8_t>{1});
}

TEST(BlowRecords, HeldValuesOfACharacterNobodyLooksAtStayBoundedAndGoWithIt) {
    blows::State state;
    Line hit = line(blows::kind::kResult, kGuard, kBoar);
    hit.health = 100;
    std::vector<Line> many(40, hit);
    (void)present(state, many, t0);
    EXPECT_EQ(state.shown[kBoar].queue.size(), 32u);
    EXPECT_EQ(state.health[kBoar].queue.size(), 32u);
    blows::forget(state, [](std::uint64_t id) { return id == kGuard; });
    EXPECT_FALSE(state.shown.contains(kBoar));
    EXPECT_FALSE(state.health.contains(kBoar));
}

TEST(BlowRecords, AHeavyBlowOnThePlayerShakesTheCameraOnlyOnTheDesktopWithFlashing) {
    const struct {
        const char* name;
        std::uint64_t target;
        bool desktop;
        bool reduce_flashing;
        bool shakes;
    } cases[] = {
        {"heavy on the player", kPlayer, true, false, true},
        {"the TV tier", kPlayer, false, false, false},
        {"reduced flashing", kPlayer, true, true, false},
        {"between others", kGuard, true, false, false},
    };
    for (const auto& c : cases) {
        blows::State state;
        blows::View v = view();
        v.desktop = c.desktop;
        v.reduce_flashing = c.reduce_flashing;
        Line heavy = line(blows::kind::kResult, kBoar, c.target);
        heavy.ability = true;
        (void)present(state, {heavy}, t0, v);
        const blows::Instant impact = t0 + kAttackDelay;
        (void)present(state, {}, impact, v);
        const Actor target = c.target == kPlayer ? Actor{} : Actor{c.target};
        const std::vector<blows::Standing> standing{{target, {2, 0, 0}}, {Actor{kBoar}, {0, 0, 0}}};
        (void)blows::build_effects(state, standing, {0, 0, 0}, 100, kSolids, impact);
        EXPECT_EQ(state.shake.has_value(), c.shakes) << c.name;
        if (!c.shakes) continue;
        // Along the blow (+x), 4 cm at once, swinging back, still after 0.14 s.
        EXPECT_NEAR(blows::shake_offset(state, impact)[0], 0.04, 1e-7);
        EXPECT_NEAR(blows::shake_offset(state, impact + 70ms)[0], -0.0070710678, 1e-6);
        EXPECT_EQ(blows::shake_offset(state, impact + 70ms)[2], 0.0);
        EXPECT_EQ(blows::shake_offset(state, impact + 140ms)[0], 0.0);
    }
}

TEST(BlowRecords, ACastLingersAfterItsEndUnlessQuickAndLetsItsClipGo) {
    blows::State state;
    Line cast = line(blows::kind::kCast, kGuard, kBoar);
    cast.seconds = 2;
    Line quick = line(blows::kind::kCast, kBoar, kGuard);
    quick.seconds = 2;
    quick.quick = true;
    (void)present(state, {cast, quick}, t0, view({}));
    ASSERT_EQ(state.casts.size(), 2u);
    EXPECT_EQ(state.casts[kGuard].clip, "cast");
    auto out = present(state, {}, t0 + 2s);
    EXPECT_EQ(state.casts.size(), 1u);  // the quick one is gone
    out = present(state, {}, t0 + 2600ms - 1ns);
    EXPECT_TRUE(out.releases.empty());
    out = present(state, {}, t0 + 2600ms);
    EXPECT_TRUE(state.casts.empty());
    EXPECT_EQ(out.releases, (std::vector<std::pair<Actor, std::string>>{{Actor{kGuard}, "cast"}}));

    // A body without a cast clip casts without one; a swing ends a cast.
    blows::State bare;
    (void)present(bare, {cast}, t0, view({"cast"}));
    EXPECT_EQ(bare.casts[kGuard].clip, "");
    EXPECT_TRUE(bare.clip_requests.empty());
    blows::State cut;
    (void)present(cut, {cast}, t0);
    out = present(cut, {line(blows::kind::kSwing, kGuard, kBoar)}, t0 + 1s);
    EXPECT_TRUE(cut.casts.empty());
    EXPECT_EQ(out.releases, (std::vector<std::pair<Actor, std::string>>{{Actor{kGuard}, "cast"}}));
}

TEST(BlowRecords, EffectsReplaceTheirLikeAndTheirEndStopsTheirLoops) {
    blows::State state;
    state.abilities = {{"chant", "chant_loop", "", "Chant"}};
    Line effect = line(blows::kind::kEffect, kPlayer, kBoar);
    effect.effect = 2;
    effect.seconds = 5;
    Line other = effect;
    other.effect = 3;
    (void)present(state, {effect, effect, other}, t0);
    ASSERT_EQ(state.marks[kBoar].size(), 2u);
    EXPECT_EQ(state.marks[kBoar][0].end, t0 + 5s);

    // A released ability with a looping clip holds it for 0.8 s, as long as
    // its effect lasts, and lets it go when the effect ends.
    Line release = line(blows::kind::kCastReleased, kBoar, kPlayer);
    release.ability = true;
    (void)present(state, {release}, t0);
    ASSERT_EQ(state.loops.size(), 1u);
    EXPECT_EQ(state.loops[0].clip, "chant_loop");
    EXPECT_EQ(state.loops[0].end, t0 + 800ms);
    Line held = line(blows::kind::kEffect, kPlayer, kBoar);
    held.ability = true;
    held.effect = 4;
    held.seconds = 3;
    (void)present(state, {held}, t0 + 100ms);
    EXPECT_EQ(state.loops[0].end, t0 + 3100ms);
    Line ends = line(blows::kind::kEffectEnds, kBoar, kPlayer);
    ends.effect = 4;
    (void)present(state, {ends}, t0 + 1s);
    auto out = present(state, {}, t0 + 1s);
    EXPECT_TRUE(state.loops.empty());
    EXPECT_EQ(out.releases, (std::vector<std::pair<Actor, std::string>>{{Actor{kBoar}, "chant_loop"}}));
    EXPECT_EQ(state.marks[kBoar].size(), 2u);  // effects 2 and 3 stay
    (void)present(state, {}, t0 + 5s);
    EXPECT_FALSE(state.marks.contains(kBoar));
}

TEST(BlowRecords, ThePlayersAbilitySwingStartsOnTheKeyAndTheWorldsLineTimesIt) {
    blows::State state;
    state.abilities = {{"slash", "", "slash_b", "Slash"}};
    const blows::View v = view({"slash_b"});
    EXPECT_EQ(blows::predict_swing(state, v, 0, 7, t0), std::optional<std::string>{"slash"});
    ASSERT_TRUE(state.pending.has_value());
    // The world's swing line for it plays no second clip and syncs the one
    // playing to its impact.
    Line own = line(blows::kind::kSwing, kPlayer, kBoar);
    own.ability = true;
    auto out = present(state, {own}, t0 + 100ms, v);
    EXPECT_FALSE(state.pending.has_value());
    EXPECT_TRUE(state.clip_requests.empty());
    ASSERT_EQ(state.swings.size(), 1u);
    EXPECT_EQ(state.swings[0].start, t0);
    ASSERT_TRUE(out.sync.has_value());
    EXPECT_EQ(out.sync->first, "slash");
    EXPECT_NEAR(out.sync->second, 0.16666667 - 0.004, 1e-6);

    // The alternate clip is missing: "attack_heavy"; missing too: nothing.
    EXPECT_EQ(blows::predict_swing(state, v, 0, 8, t0), std::optional<std::string>{"attack_heavy"});
    EXPECT_EQ(blows::predict_swing(state, view({"slash", "attack_heavy"}), 0, 9, t0), std::nullopt);

    // Refused by number, or unanswered for more than 1.5 s: dropped and let go.
    const struct {
        std::optional<std::uint32_t> refused;
        std::chrono::nanoseconds after;
        bool kept;
    } cases[] = {{10, 0ns, false}, {11, 0ns, true}, {std::nullopt, 1500ms, true}, {std::nullopt, 1500ms + 1ns, false}};
    for (const auto& c : cases) {
        blows::State s;
        ASSERT_TRUE(blows::predict_swing(s, v, 3, 10, t0));
        blows::View refusing = v;
        refusing.refused = c.refused;
        out = present(s, {}, t0 + c.after, refusing);
        EXPECT_EQ(s.pending.has_value(), c.kept) << c.after.count();
        if (!c.kept) {
            EXPECT_EQ(out.releases, (std::vector<std::pair<Actor, std::string>>{{std::nullopt, "attack_heavy"}}));
        }
    }
}

TEST(BlowRecords, AnAttackerTiltsTowardsItsTargetsChest) {
    const qm_render::scene::Pack p = pack();
    blows::State state;
    blows::View v = view();
    v.pack = &p;
    std::vector<Draw> draws{draw_at(kPlayer, 0), draw_at(kGuard, 2)};
    blows::update(state, kPlayer, draws, t0, 0.1, &p);
    (void)present(state, {line(blows::kind::kSwing, kGuard, kPlayer)}, t0, v);
    ASSERT_TRUE(state.aims.contains(kGuard));
    // Chest to chest level, the hand's strike at 0.75 m: tilted up by the
    // angle between the two over the 2 m between them.
    const double pitch = 0 - std::atan2(0.75 - 1.3, 2.0);
    EXPECT_NEAR(state.aims[kGuard].pitch, pitch, 1e-6);
    draws = {draw_at(kPlayer, 0), draw_at(kGuard, 2)};
    blows::update(state, kPlayer, draws, t0 + 1s, 0.1, &p);
    EXPECT_NEAR(draws[1].lean, pitch, 1e-6);
    draws = {draw_at(kPlayer, 0), draw_at(kGuard, 2)};
    blows::update(state, kPlayer, draws, t0 + 2s, 0.1, &p);
    EXPECT_EQ(draws[1].lean, 0.0f);

    // Two characters at the same place get no offset to lean by; one far
    // away leans the whole way.
    EXPECT_FALSE(blows::swing_offset(p, draw_at(kGuard, 1), draw_at(kPlayer, 1), "attack", 0.2f).has_value());
    const auto far = blows::swing_offset(p, draw_at(kGuard, 5), draw_at(kPlayer, 0), "attack", 0.2f);
    ASSERT_TRUE(far.has_value());
    EXPECT_NEAR((*far)[0], -0.35, 1e-9);
    EXPECT_FALSE(blows::swing_offset(p, draw_at(kGuard, 5), draw_at(kPlayer, 0), "no_such_clip", 0.2f).has_value());
}

TEST(BlowRecords, EmbersRiseFromTheCastingHandAndMeleeSwingsLeaveTrails) {
    const qm_render::scene::Pack p = pack();
    blows::State state;
    state.ember = true;
    Draw own = draw_at(kPlayer, 0);
    const std::vector<blows::Standing> standing{{std::nullopt, own.position, 1.7f, &own}};
    const struct {
        std::chrono::milliseconds at;
        std::size_t shards;
    } times[] = {{0ms, 1}, {50ms, 1}, {120ms, 2}};
    for (const auto& t : times) {
        (void)blows::build_effects(state, standing, {0, 0, 0}, 100, kSolids, t0 + t.at, &p);
        EXPECT_EQ(state.shards.size(), t.shards) << t.at.count();
    }
    // The hand's tail, turned by a heading of 0.
    EXPECT_NEAR(state.shards[0].position[0], 0.3, 1e-6);
    EXPECT_NEAR(state.shards[0].position[1], 1.0, 1e-6);
    state.ember = false;
    (void)blows::build_effects(state, standing, {0, 0, 0}, 100, kSolids, t0 + 130ms, &p);
    EXPECT_FALSE(state.last_ember.has_value());

    // An armed swing on the upper layer before its strike leaves a trail of
    // ten quads; past the strike's moment, or without a weapon, none.
    const struct {
        float time;
        std::uint32_t weapon;
        std::size_t solids;
    } swings[] = {{0.25f, 5, 20}, {0.5f, 5, 0}, {0.25f, 0, 0}};
    for (const auto& s : swings) {
        blows::State fresh;
        Draw d = draw_at(kGuard, 0);
        d.upper = {1, 1, s.time, 1.0f, 0};
        d.gear[6] = s.weapon;
        const std::vector<blows::Standing> one{{Actor{kGuard}, d.position, 1.7f, &d}};
        const blows::Effects e = blows::build_effects(fresh, one, {0, 0, 0}, 100, kSolids, t0, &p);
        EXPECT_EQ(e.solids.size(), s.solids) << s.time << " " << s.weapon;
        if (!e.solids.empty()) {
            EXPECT_EQ(e.solids[0].colour, (std::array<float, 3>{0.9f, 0.94f, 1.0f}));
        }
    }
}

TEST(BlowRecords, TheSolidLimitKeepsShardsBeforeTrails) {
    const qm_render::scene::Pack p = pack();
    const std::array<float, 3> spark{1.0f, 0.56f, 0.14f}, trail{0.9f, 0.94f, 1.0f};
    const struct {
        std::size_t limit;
        std::size_t shards;  // whole shards drawn
        std::size_t others;  // trail solids drawn
    } cases[] = {{kSolids, 5, 20}, {30, 5, 10}, {20, 5, 0}, {18, 4, 0}, {0, 0, 0}};
    for (const auto& c : cases) {
        // Five live shards (four solids each) and a guard mid-swing (a
        // trail of twenty).
        blows::State state;
        for (int i = 0; i < 5; ++i) {
            blows::Shard shard;
            shard.start = t0;
            shard.position = {0, 1, 0};
            shard.size = 0.05f;
            shard.lifetime = 1;
            shard.colour = spark;
            state.shards.push_back(shard);
        }
        Draw d = draw_at(kGuard, 0);
        d.upper = {1, 1, 0.25f, 1.0f, 0};
        d.gear[6] = 5;
        const std::vector<blows::Standing> one{{Actor{kGuard}, d.position, 1.7f, &d}};
        const blows::Effects e = blows::build_effects(state, one, {0, 0, 0}, 100, c.limit, t0, &p);
        EXPECT_EQ(e.solids.size(), std::min<std::size_t>(c.limit, 40)) << c.limit;
        EXPECT_EQ(e.shards_drawn, c.shards) << c.limit;
        EXPECT_EQ(e.other_solids, c.others) << c.limit;
        for (std::size_t i = 0; i < e.solids.size(); ++i) {
            EXPECT_EQ(e.solids[i].colour, i < 20 ? spark : trail) << c.limit << " " << i;
        }
        // The shards cut from this frame's drawing live on.
        EXPECT_EQ(state.shards.size(), 5u);
    }
}

}  // namespace

namespace {

// The strike-reach test poses a plain "attack" where it lands, turned to the
// target, and measures how near the hand comes to the target's body.
TEST(BlowRecords, AnAttackIsPosedWhereItLandsFacingTheTarget) {
    const qm_render::scene::Pack p = pack();
    const Draw attacker = draw_at(kPlayer, 0), target = draw_at(kBoar, 0.6);
    const auto contact = blows::attack_contact(p, attacker, target);
    ASSERT_TRUE(contact.has_value());
    Draw posed = attacker;
    posed.base_clip = 1;
    posed.base_time = 0.26666668f;
    posed.heading = static_cast<float>(std::atan2(0.0, 0.6) + 1.5707963267948966);
    EXPECT_DOUBLE_EQ(*contact, *blows::contact_distance(p, posed, target));
    // Farther off, the blow falls short by as much more.
    const auto farther = blows::attack_contact(p, attacker, draw_at(kBoar, 1.6));
    ASSERT_TRUE(farther.has_value());
    EXPECT_GT(*farther, *contact + 0.5);
    // A body without "attack" cannot be posed.
    qm_render::scene::Pack bare = pack();
    bare.bodies[0].clips.pop_back();
    EXPECT_FALSE(blows::attack_contact(bare, attacker, target).has_value());
}

}  // namespace
