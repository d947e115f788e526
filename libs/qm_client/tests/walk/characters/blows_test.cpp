// The fight's presentation: swings timed to their strike marks, hits that
// land when the swing connects, the target's flinch, the sounds and hit-stop
// of a landing, the sparks and flashes it leaves, and the shapes laid on the
// ground while an area blow winds up.
#include <gtest/gtest.h>

#include <cmath>

#include "qm_client/strings.hpp"
#include "qm_client/walk/characters/blows.hpp"
#include "qm_client/walk/session/session.hpp"

namespace {

namespace blows = qm_client::walk::blows;
namespace lay = qm_client::walk::lay;
namespace strings = qm_client::strings;
using namespace std::chrono_literals;
using blows::Actor;
using blows::Line;

constexpr std::uint64_t kPlayer = 77;
constexpr std::uint64_t kBoar = 900;
// The desktop tier's solid limit.
constexpr std::size_t kSolids = 512;
const blows::Instant t0 = blows::Instant{} + 1000s;

// The player's body has an "attack" clip striking at 0.4 s and no "hit"
// clip; the boar's has both without marks.
blows::View view() {
    blows::View v;
    v.player = kPlayer;
    v.mark = [](const Actor& actor, std::string_view clip) {
        qm_client::walk::MarkTime m;
        if (!actor && clip == "attack") m = {1, 0.4};
        if (actor && (clip == "attack" || clip == "hit")) m = {0, 0};
        return m;
    };
    v.creature = [](const Actor& actor) { return actor == Actor{kBoar}; };
    v.log.player = kPlayer;
    v.log.creature_name = [](std::uint64_t id) -> std::optional<std::string> {
        if (id == kBoar) return "Boar";
        return std::nullopt;
    };
    return v;
}

Line swing(std::uint64_t from, std::uint64_t to) {
    Line l;
    l.kind = blows::kind::kSwing;
    l.source = from;
    l.target = to;
    l.seconds = 0.3;
    return l;
}

Line result(std::uint64_t from, std::uint64_t to, std::uint32_t amount) {
    Line l;
    l.kind = blows::kind::kResult;
    l.source = from;
    l.target = to;
    l.amount = amount;
    return l;
}

blows::Out present(blows::State& state, std::vector<Line> lines, blows::Instant at, const blows::View& v = view()) {
    blows::Out out;
    blows::present(state, lines, v, at, out);
    return out;
}

bool has_cue(const blows::Out& out, std::string_view name) {
    return std::any_of(out.cues.begin(), out.cues.end(), [&](const blows::Cue& c) { return c.name == name; });
}

TEST(Blows, TheImpactDelayIsTheMarkLessItsBiasAndNeverNegative) {
    const struct {
        float mark;
        std::chrono::nanoseconds delay;
    } cases[] = {
        {0.5f, 496ms},
        {0.004f, 0ns},
        {0.001f, 0ns},
        {-2.0f, 0ns},
        {std::nanf(""), 0ns},
        {1.0e30f, std::chrono::nanoseconds(3600s)},  // a huge value stays in range
    };
    for (const auto& c : cases) {
        const auto d = blows::impact_delay(c.mark);
        EXPECT_NEAR(static_cast<double>(d.count()), static_cast<double>(c.delay.count()), 1000.0) << c.mark;
    }
}

TEST(Blows, ASwingIsPlayedAndItsHitLandsWhenTheSwingConnects) {
    blows::State state;
    auto out = present(state, {swing(kPlayer, kBoar)}, t0);
    // The swing's clip is asked for at once and played by the next call.
    ASSERT_EQ(state.clip_requests.size(), 1u);
    EXPECT_TRUE(out.clips.empty());
    ASSERT_EQ(state.swings.size(), 1u);
    EXPECT_EQ(state.swings[0].impact, t0 + blows::impact_delay(0.4f));
    out = present(state, {}, t0);
    ASSERT_EQ(out.clips.size(), 1u);
    EXPECT_EQ(out.clips[0], (std::pair<Actor, std::string>{std::nullopt, "attack"}));
    EXPECT_TRUE(has_cue(out, "swing.blade"));

    // The result arrives early: its hit waits for the swing's impact, and
    // the boar's flinch starts its fallback lead before it.
    const blows::Instant impact = t0 + blows::impact_delay(0.4f);
    out = present(state, {result(kPlayer, kBoar, 12)}, t0 + 100ms);
    EXPECT_TRUE(state.swings.empty());
    ASSERT_EQ(state.impacts.size(), 1u);
    EXPECT_EQ(state.impacts[0].at, impact);
    EXPECT_EQ(state.impacts[0].attacker, Actor{});
    EXPECT_EQ(state.impacts[0].target, Actor{kBoar});
    ASSERT_EQ(state.clip_requests.size(), 1u);
    EXPECT_EQ(state.clip_requests[0].clip, "hit");
    EXPECT_EQ(state.clip_requests[0].at, impact - 100ms);
    // The number shows from the impact on; the log names the boar.
    ASSERT_EQ(state.floaters.list.size(), 1u);
    EXPECT_EQ(state.floaters.list[0].text, "12");
    EXPECT_EQ(state.floaters.list[0].shown_at, impact);
    ASSERT_EQ(out.log_lines.size(), 1u);
    EXPECT_EQ(out.log_lines[0], strings::format("combat_you_hit", {{"name", "Boar"},
                                                                   {"ability", strings::text("hud_attack")},
                                                                   {"amount", "12"}}));

    // Nothing lands a nanosecond early; at the impact the sounds, the
    // hit-stop of both and a flash on the boar.
    out = present(state, {}, impact - 1ns);
    EXPECT_TRUE(out.freezes.empty());
    out = present(state, {}, impact);
    EXPECT_TRUE(has_cue(out, "land.blade.hide"));
    EXPECT_TRUE(has_cue(out, "voice.hurt"));
    for (const blows::Cue& cue : out.cues) EXPECT_EQ(cue.at, Actor{kBoar}) << cue.name;
    EXPECT_EQ(out.freezes, (std::vector<std::pair<Actor, double>>{{std::nullopt, 0.035}, {Actor{kBoar}, 0.035}}));
    ASSERT_EQ(state.flashes.size(), 1u);
    EXPECT_EQ(state.frame_impacts.size(), 1u);
}

TEST(Blows, AResultWithoutASwingPlaysTheAttackerAndTimesTheHitByItsClip) {
    struct Case {
        const char* name;
        Line line;
        bool impact;
        bool reaction;
        std::size_t log_lines;
    };
    Line miss = result(kBoar, kPlayer, 0);
    miss.missed = true;
    Line killing = result(kPlayer, kBoar, 30);
    killing.killing = true;
    Line healed = result(kPlayer, kPlayer, 5);
    healed.healed = true;
    const Case cases[] = {
        {"a plain hit on the player", result(kBoar, kPlayer, 4), true, true, 1},
        {"a miss: no hit and no flinch", miss, false, false, 1},
        {"a killing blow: no flinch, a second log line", killing, true, false, 2},
        {"a heal: no blow", healed, true, false, 1},
        {"between two others: no log", result(kBoar, 901, 3), true, true, 0},
    };
    for (const Case& c : cases) {
        blows::State state;
        const auto out = present(state, {c.line}, t0);
        EXPECT_EQ(state.impacts.size(), c.impact ? 1u : 0u) << c.name;
        const bool flinch = std::any_of(state.clip_requests.begin(), state.clip_requests.end(),
                                        [](const auto& r) { return r.clip == "hit"; });
        EXPECT_EQ(flinch, c.reaction) << c.name;
        EXPECT_EQ(out.log_lines.size(), c.log_lines) << c.name;
    }
    // The killing blow's second line names the fallen boar.
    blows::State state;
    const auto out = present(state, {killing}, t0);
    ASSERT_EQ(out.log_lines.size(), 2u);
    EXPECT_EQ(out.log_lines[1], strings::format("combat_dies", {{"name", "Boar"}}));
    // The heal lands at once as a healing impact on its target.
    blows::State heal;
    present(heal, {healed}, t0);
    ASSERT_EQ(heal.impacts.size(), 1u);
    EXPECT_EQ(heal.impacts[0].kind, 2);
    EXPECT_EQ(heal.floaters.list.back().text, "+5");
    // Its release is heard without a place, the blow's sound at the body struck.
    const blows::Out released = present(heal, {}, t0);
    ASSERT_EQ(released.cues.size(), 1u);
    EXPECT_EQ(released.cues[0].name, "cast.release");
    EXPECT_FALSE(released.cues[0].at.has_value());
}

TEST(Blows, ReducedFlashingKeepsTheSoundAndHitStopOfAHeavyHitButNoFlash) {
    for (const bool reduce : {false, true}) {
        blows::State state;
        blows::View v = view();
        v.reduce_flashing = reduce;
        Line heavy = result(kBoar, kPlayer, 8);
        heavy.ability = true;
        present(state, {heavy}, t0, v);
        const blows::Instant at = state.impacts.at(0).at;
        const auto out = present(state, {}, at, v);
        EXPECT_TRUE(has_cue(out, "land.bite.flesh"));
        EXPECT_EQ(out.freezes.size(), 2u);
        EXPECT_DOUBLE_EQ(out.freezes[0].second, 0.075);
        EXPECT_EQ(state.flashes.size(), reduce ? 0u : 1u);
    }
}

TEST(Blows, ACancelledSwingNoLongerTimesItsResult) {
    blows::State state;
    present(state, {swing(kBoar, kPlayer)}, t0);
    Line cancel = swing(kBoar, kPlayer);
    cancel.kind = blows::kind::kCancel;
    present(state, {cancel}, t0 + 10ms);
    EXPECT_TRUE(state.swings.empty());
    // A cancel naming another swing leaves this one.
    present(state, {swing(kBoar, kPlayer)}, t0);
    cancel.target = 901;
    present(state, {cancel}, t0 + 10ms);
    EXPECT_EQ(state.swings.size(), 1u);
}

TEST(Blows, ShapesAreKeptToThirtyTwoAndFadeOutAfterTheyLand) {
    blows::State state;
    std::vector<Line> lines;
    for (int i = 0; i < 33; ++i) {
        Line l;
        l.kind = blows::kind::kShape;
        l.seconds = 1.0 + i;
        l.shape.radius = static_cast<float>(i);
        lines.push_back(l);
    }
    present(state, lines, t0);
    ASSERT_EQ(state.shapes.size(), 32u);
    EXPECT_EQ(state.shapes.front().radius, 1.0f);  // the first is gone
    EXPECT_EQ(state.shapes.front().end, t0 + 2s);
    present(state, {}, t0 + 2s + 349ms);
    EXPECT_EQ(state.shapes.front().radius, 1.0f);
    present(state, {}, t0 + 2s + 350ms);
    EXPECT_EQ(state.shapes.front().radius, 2.0f);
    // A length the world got wrong stays within an hour.
    Line wild;
    wild.kind = blows::kind::kShape;
    wild.seconds = 1e300;
    present(state, {wild}, t0);
    EXPECT_EQ(state.shapes.back().end, t0 + 3600s);
}

TEST(Blows, TheJitterIsTheSameForACounterAndInRange) {
    const auto a = blows::jitter(5), b = blows::jitter(5), c = blows::jitter(6);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    for (std::uint32_t n = 0; n < 2000; ++n) {
        for (const float r : blows::jitter(n)) {
            EXPECT_GE(r, 0.0f);
            EXPECT_LT(r, 1.0f);
        }
    }
}

TEST(Blows, ImpactsLeaveSparksAtTheStruckBodyAndAShortFlash) {
    const std::vector<blows::Standing> standing = {{std::nullopt, {0, 10, 0}, 2.0f}, {Actor{kBoar}, {3, 10, 4}, 1.0f}};
    struct Case {
        const char* name;
        blows::Impact impact;
        double view;
        std::size_t shards;
        std::array<float, 3> colour;
    };
    const Case cases[] = {
        {"a plain hit on the player", {Actor{kBoar}, std::nullopt, t0, 0}, 100, 8, {0.92f, 0.2f, 0.16f}},
        {"a heavy hit on the boar", {std::nullopt, Actor{kBoar}, t0, 1}, 100, 14, {1.0f, 0.56f, 0.14f}},
        {"a heal", {Actor{kBoar}, Actor{kBoar}, t0, 2}, 100, 10, {0.5f, 1.0f, 0.68f}},
        {"beyond the view distance", {std::nullopt, Actor{kBoar}, t0, 1}, 2, 0, {}},
        {"a target not drawn", {std::nullopt, Actor{5}, t0, 1}, 100, 0, {}},
    };
    for (const Case& c : cases) {
        blows::State state;
        state.frame_impacts.push_back(c.impact);
        const auto effects = blows::build_effects(state, standing, {0, 10, -1}, c.view, kSolids, t0);
        EXPECT_TRUE(state.frame_impacts.empty()) << c.name;
        ASSERT_EQ(state.shards.size(), c.shards) << c.name;
        EXPECT_EQ(effects.solids.size(), 4 * c.shards) << c.name;
        if (c.shards == 0) continue;
        EXPECT_EQ(state.shards[0].colour, c.colour) << c.name;
        // They start at the chest of the struck body.
        const auto& target = c.impact.target ? standing[1] : standing[0];
        EXPECT_DOUBLE_EQ(state.shards[0].position[1], target.position[1] + 0.6 * target.height) << c.name;
    }
    // A fan along the blow: from the player towards the boar.
    blows::State state;
    state.frame_impacts.push_back({std::nullopt, Actor{kBoar}, t0, 0});
    (void)blows::build_effects(state, standing, {0, 10, -1}, 100, kSolids, t0);
    for (const blows::Shard& s : state.shards) {
        EXPECT_GT(s.velocity[0] * 0.6f + s.velocity[2] * 0.8f, 0.0f);
    }
    // Shards fall away over their lifetime.
    const auto later = blows::build_effects(state, standing, {0, 10, -1}, 100, kSolids, t0 + 400ms);
    EXPECT_TRUE(later.solids.empty());

    blows::State flash;
    flash.flashes.push_back({Actor{kBoar}, t0});
    auto lit = blows::build_effects(flash, standing, {0, 10, -1}, 100, kSolids, t0);
    ASSERT_EQ(lit.tints.size(), 1u);
    EXPECT_FLOAT_EQ(lit.tints[0].second, 0.45f);
    lit = blows::build_effects(flash, standing, {0, 10, -1}, 100, kSolids, t0 + 40ms);
    EXPECT_NEAR(lit.tints.at(0).second, 0.225f, 1e-4);
    lit = blows::build_effects(flash, standing, {0, 10, -1}, 100, kSolids, t0 + 80ms);
    EXPECT_TRUE(lit.tints.empty());
}

TEST(GroundShapes, GridsFollowTheShapeSize) {
    blows::Shape disc;
    disc.round = true;
    disc.radius = 0.1f;
    blows::Shape band;
    band.radius = 20;
    band.width = 3;
    blows::Shape sector;
    sector.radius = 4;
    sector.span = 90;
    blows::Shape wild;
    wild.radius = std::nanf("");
    const struct {
        blows::Shape shape;
        std::uint32_t rows, columns;
    } cases[] = {{disc, 1, 16}, {band, 32, 6}, {sector, 8, 13}, {wild, 1, 1}};
    for (const auto& c : cases) {
        const lay::Lay l = lay::flat(c.shape);
        EXPECT_EQ(l.rows, c.rows);
        EXPECT_EQ(l.columns, c.columns);
        EXPECT_EQ(l.heights.size(), std::size_t{(c.rows + 1) * (c.columns + 1)});
    }
}

// The largest distance from the centre among the pieces of one alpha.
double reach_of(const std::vector<qm_render::gpu::GroundPiece>& pieces, float alpha) {
    double reach = -1;
    for (const auto& p : pieces) {
        if (std::fabs(p.colour[3] - alpha) > 1e-5f) continue;
        for (const auto& c : p.corners) reach = std::max(reach, std::hypot(c[0] - 10, c[2] - 20));
    }
    return reach;
}

TEST(GroundShapes, ARedAreaFillsAsItWindsUpAndFadesAfterItLands) {
    blows::Shape s;
    s.round = true;
    s.radius = 2;
    s.kind = 1;
    s.centre = {10, 5, 20};
    s.start = t0;
    s.end = t0 + 2s;
    const float strength = 0.851f;
    // Halfway: the fill reaches half of the radius less its rim, the faint
    // inside beyond, the rim at full strength.
    auto pieces = lay::ground_pieces(std::span(&s, 1), {}, t0 + 1s, false);
    const double rim = 0.1 / 2.0;
    EXPECT_NEAR(reach_of(pieces, strength * 0.45f), 2.0 * (1 - rim) * 0.5, 1e-6);
    EXPECT_NEAR(reach_of(pieces, strength * 0.14f), 2.0 * (1 - rim), 1e-6);
    EXPECT_NEAR(reach_of(pieces, strength), 2.0, 1e-6);
    for (const auto& p : pieces) {
        for (const auto& c : p.corners) EXPECT_DOUBLE_EQ(c[1], 5.0);
    }
    // It brightens over its last 0.3 s, unless flashing is reduced.
    const float bright = static_cast<float>(0.851 * (0.45 + 0.17 * (1 - 0.1 / 0.3)));
    pieces = lay::ground_pieces(std::span(&s, 1), {}, t0 + 1900ms, false);
    EXPECT_GT(reach_of(pieces, bright), 0);
    pieces = lay::ground_pieces(std::span(&s, 1), {}, t0 + 1900ms, true);
    EXPECT_LT(reach_of(pieces, bright), 0);
    EXPECT_GT(reach_of(pieces, strength * 0.45f), 0);
    // 0.2 s after landing at 3/7 of its strength; gone at 0.35 s.
    pieces = lay::ground_pieces(std::span(&s, 1), {}, t0 + 2200ms, false);
    EXPECT_NEAR(reach_of(pieces, static_cast<float>(0.851 * (1 - 0.2 / 0.35))), 2.0, 1e-6);
    EXPECT_TRUE(lay::ground_pieces(std::span(&s, 1), {}, t0 + 2350ms, false).empty());
}

TEST(GroundShapes, NoGroundLeavesAHoleAndASteepCellIsLeftOut) {
    blows::Shape s;
    s.radius = 1;
    s.width = 1;
    s.centre = {0, 0, 0};
    lay::Lay l = lay::flat(s);  // 2 rows, 2 columns
    ASSERT_EQ(l.rows, 2u);
    ASSERT_EQ(l.columns, 2u);
    std::vector<qm_render::gpu::GroundPiece> out;
    lay::tessellate(l, s, {1, 0, 0, 1}, out, 0, 1, 0, 1);
    EXPECT_EQ(out.size(), 8u);
    l.heights[0] = std::nanf("");  // a corner of the first cell
    l.heights[8] = 5.0f;           // the far corner of the last cell: a step
    out.clear();
    lay::tessellate(l, s, {1, 0, 0, 1}, out, 0, 1, 0, 1);
    EXPECT_EQ(out.size(), 4u);
    // A window clips the cells it cuts.
    out.clear();
    lay::tessellate(lay::flat(s), s, {1, 0, 0, 1}, out, 0.25, 0.75, -1, 0.25);
    ASSERT_EQ(out.size(), 4u);
    for (const auto& p : out) {
        for (const auto& c : p.corners) EXPECT_LE(c[0], 0.25 + 1e-9);
    }
}

}  // namespace

namespace {

// The ability a line names travels in its amount for the swing, its cancel,
// the cast, its release and an effect; a result carries it in its value.
TEST(Blows, LinesReadTheirAbilityWhereTheWorldPutsIt) {
    namespace session = qm_client::walk::session;
    constexpr std::uint16_t kKey = 1 | 5 << 8;  // ability 5
    const struct {
        std::uint8_t kind;
        bool from_value;
    } cases[] = {{blows::kind::kSwing, false},       {blows::kind::kCancel, false}, {blows::kind::kEffect, false},
                 {blows::kind::kCast, false},        {blows::kind::kCastReleased, false},
                 {blows::kind::kResult, true}};
    for (const auto& c : cases) {
        session::Blow b;
        b.kind = c.kind;
        if (c.from_value) b.value = kKey;
        else b.amount = kKey;
        const Line l = blows::line_of(b, 20);
        EXPECT_TRUE(l.ability) << int(c.kind);
        EXPECT_EQ(l.ability_index, 5) << int(c.kind);
        // Without an amount the line names no ability.
        b.amount.reset();
        b.value = 0;
        EXPECT_FALSE(blows::line_of(b, 20).ability) << int(c.kind);
    }
}

// A cancel line read from the world's record finds the ability swing it
// cancels, and an effect's key keeps the loop of its ability going.
TEST(Blows, ACancelFromTheWireMatchesItsAbilitySwing) {
    namespace session = qm_client::walk::session;
    blows::State state;
    session::Blow start;
    start.kind = blows::kind::kSwing;
    start.source = kBoar;
    start.target = kPlayer;
    start.amount = 1 | 2 << 8;
    start.bytes[0] = 6;
    session::Blow cancel = start;
    cancel.kind = blows::kind::kCancel;
    (void)present(state, {blows::line_of(start, 20)}, t0);
    ASSERT_EQ(state.swings.size(), 1u);
    cancel.amount = 1 | 3 << 8;  // another ability: not this swing
    (void)present(state, {blows::line_of(cancel, 20)}, t0);
    EXPECT_EQ(state.swings.size(), 1u);
    cancel.amount = 1 | 2 << 8;
    (void)present(state, {blows::line_of(cancel, 20)}, t0);
    EXPECT_TRUE(state.swings.empty());
}

}  // namespace
