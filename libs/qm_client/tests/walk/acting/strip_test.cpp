// The marks about the player's character: the foot halo's arcs, the
// walk-target ring's strokes, the slot strip's place and slots, and the
// floating texts' life and placement.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "qm_client/walk/acting/strip.hpp"

namespace {

using namespace std::chrono_literals;
namespace walk = qm_client::walk;
using qm_render::gpu::GroundArc;
using qm_render::scene::TileData;

// The window size that the projection and the strip's placement work in.
constexpr float kW = 960, kH = 540;
// A fixed instant, so ages and fades can be worked out by hand and do not depend on the machine's
// clock.
const walk::StripInstant kNow{500s};

// All 129 by 129 heights are equal, so the ground at any point of the tile is the given height and
// the expected places need no interpolation.
TileData flat_tile(std::int32_t x, std::int32_t z, float height) {
    TileData t;
    t.x = x;
    t.z = z;
    t.server.heights.assign(129 * 129, height);
    return t;
}

// A camera 6 m west of and 4 m above (100, 10, 100), looking east and down.
walk::MarkView view_over_point() {
    qm_render::camera::Camera c;
    // The point lies 6 ahead and 4 below, an angle of about 0.59 down. A pitch of -0.55 therefore
    // shows it near the middle of the window, where marks around it are not cut off.
    c.position = {94, 14, 100};
    c.yaw = 0;
    c.pitch = -0.55f;
    c.fov_y = 1.0f;
    return {c, kW, kH};
}

// ---------------------------------------------------------------- foot halo

TEST(FootHalo, FullHealthGivesTrackFillAndTicksOpenedTowardTheEye) {
    walk::HaloInputs in;
    in.health = 1;
    const std::array<double, 3> player{10, 2, 10};
    const std::array<double, 3> eye{10, 5, 20};  // due +z: a = pi / 2
    // One height differs from zero so that the comparison below would notice heights that were not
    // passed on to the arcs.
    std::array<float, 16> ground{};
    ground[3] = 0.25f;
    const auto arcs = walk::foot_halo(in, player, eye, ground);
    ASSERT_EQ(arcs.size(), 5u);
    const float a = 1.5707964f;
    // Both arcs run backwards from the eye's bearing a. The track covers 0.08 to 2.14 from it and
    // the fill 0.11 to 2.11, which leaves a rim of 0.03 at either end.
    EXPECT_NEAR(arcs[0].start, a - 0.08f, 1e-5f);
    EXPECT_FLOAT_EQ(arcs[0].sweep, -2.06f);
    EXPECT_FLOAT_EQ(arcs[0].width, 0.16f);
    EXPECT_FLOAT_EQ(arcs[0].colour[3], 0.8f);
    EXPECT_NEAR(arcs[1].start, a - 0.11f, 1e-5f);
    EXPECT_FLOAT_EQ(arcs[1].sweep, -2.0f);
    EXPECT_FLOAT_EQ(arcs[1].colour[3], 1.0f);
    // The ticks are centred on the quarters of the fill. The first quarter is at 0.11 + 2 / 4 =
    // 0.61, and half the tick's 0.024 before it gives 0.598.
    const float ticks[] = {0.598f, 1.098f, 1.598f};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(arcs[2 + i].start, a - ticks[i], 1e-5f);
        EXPECT_FLOAT_EQ(arcs[2 + i].sweep, -0.024f);
        EXPECT_EQ(arcs[2 + i].colour, arcs[0].colour);
    }
    for (const GroundArc& g : arcs) {
        EXPECT_EQ(g.centre, player);
        EXPECT_EQ(g.heights, ground);
        EXPECT_FLOAT_EQ(g.radius, 0.8f);
    }
    // Health 0: no fill, the track and ticks stay.
    in.health = 0;
    EXPECT_EQ(walk::foot_halo(in, player, eye, ground).size(), 4u);
}

TEST(FootHalo, RecentDamageResourceAndPips) {
    walk::HaloInputs in;
    in.health_shown = true;
    in.previous = 0.9f;
    in.health = 0.5f;
    in.highlight = 0.6f;
    in.resource_shown = true;
    in.resource = 0.25f;
    in.resource_kind = 2;
    in.pips_lit = 3;
    in.pips_total = 10;
    const auto arcs = walk::foot_halo(in, {0, 0, 0}, {1, 0, 0}, {});  // a = 0
    // track, damage, fill, 3 ticks, resource track and fill, 8 pips
    ASSERT_EQ(arcs.size(), 16u);
    // The damage arc covers what was lost, from health 0.5 to 0.9. It starts where the fill ends,
    // at 2 * 0.5 + 0.11 = 1.11, and spans 2 * 0.4 = 0.8. Its alpha is the highlight.
    EXPECT_NEAR(arcs[1].start, -(2 * 0.5f + 0.11f), 1e-5f);
    EXPECT_NEAR(arcs[1].sweep, -0.8f, 1e-5f);
    EXPECT_FLOAT_EQ(arcs[1].colour[3], 0.6f);
    // The resource side mirrors the health side with positive sweeps: the same gap of 0.08, and a
    // fill of 2 * 0.25 = 0.5.
    EXPECT_FLOAT_EQ(arcs[6].start, 0.08f);
    EXPECT_FLOAT_EQ(arcs[6].sweep, 2.06f);
    EXPECT_FLOAT_EQ(arcs[7].sweep, 0.5f);
    EXPECT_EQ(arcs[7].colour, walk::linear_colour(241, 211, 107, 1));
    // Ten pips were asked for and eight are drawn, 0.22 apart on a wider radius than the bars. The
    // first three are lit and the others take the colour of the track.
    for (std::size_t i = 0; i < 8; ++i) {
        const GroundArc& pip = arcs[8 + i];
        EXPECT_NEAR(pip.start, 0.11f + 0.22f * static_cast<float>(i), 1e-5f);
        EXPECT_FLOAT_EQ(pip.radius, 0.96f);
        EXPECT_EQ(pip.colour, i < 3 ? walk::linear_colour(255, 217, 138, 1) : arcs[0].colour) << i;
    }
    // No damage arc once the highlight is spent, nor when health rose.
    in.highlight = 0;
    EXPECT_EQ(walk::foot_halo(in, {0, 0, 0}, {1, 0, 0}, {}).size(), 15u);
    in.highlight = 1;
    // Health went from 0.4 to 0.5, so nothing was lost. Even a full highlight must not draw an
    // arc, whose sweep would otherwise run the wrong way.
    in.previous = 0.4f;
    EXPECT_EQ(walk::foot_halo(in, {0, 0, 0}, {1, 0, 0}, {}).size(), 15u);
}

TEST(FootHalo, ColoursAreMadeLinear) {
    const auto black = walk::linear_colour(0, 0, 0, 0.5f);
    EXPECT_EQ(black, (std::array<float, 4>{0, 0, 0, 0.5f}));
    const auto c = walk::linear_colour(10, 128, 255, 1);
    // 10 / 255 is about 0.039, still on the straight part of the sRGB curve, where the value is
    // divided by 12.92. The 128 of the next check lies on the power part, so both branches are
    // covered. Alpha is not converted.
    EXPECT_NEAR(c[0], 10 / 255.0 / 12.92, 1e-6);
    EXPECT_NEAR(c[1], 0.2158605f, 1e-5);
    EXPECT_NEAR(c[2], 1.0f, 1e-6);
}

// ---------------------------------------------------------------- walk ring

struct RingCase {
    const char* name;
    walk::WalkRing::State state;
    bool dashed;
    std::chrono::milliseconds age;
    float alpha;
    std::size_t segments;  // ring segments, plus the centre dot when solid
};

TEST(WalkRing, SolidDashedAndFading) {
    qm_render::scene::Pack pack;
    pack.tiles.push_back(flat_tile(0, 0, 10));
    const walk::MarkView view = view_over_point();
    // The fade takes 400 ms: an age of 100 ms leaves 0.75 and 200 ms leaves 0.5. A solid ring has
    // 32 segments and the dot; a dashed one has half the segments and no dot. The dashed flag has
    // no effect until the ring fades.
    const RingCase cases[] = {
        {"shown", walk::WalkRing::State::shown, false, 0ms, 1.0f, 33},
        {"shown stays solid", walk::WalkRing::State::shown, true, 0ms, 1.0f, 33},
        {"fading half way", walk::WalkRing::State::fading, false, 200ms, 0.5f, 33},
        {"fading dashed", walk::WalkRing::State::fading, true, 100ms, 0.75f, 16},
        {"faded", walk::WalkRing::State::fading, false, 400ms, 0.0f, 0},
        {"none", walk::WalkRing::State::none, false, 0ms, 0.0f, 0},
    };
    for (const RingCase& c : cases) {
        walk::WalkRing ring{.state = c.state, .since = kNow - c.age, .dashed = c.dashed, .x = 100, .z = 100};
        EXPECT_NEAR(walk::ring_alpha(ring, kNow), c.alpha, 1e-5f) << c.name;
        qm_render::front::FrontFrame frame;
        EXPECT_EQ(walk::draw_walk_ring(frame, ring, pack, view, 2.0f, kNow), c.segments) << c.name;
        // Each segment adds two strokes, halo first and core second, so the core is drawn over its
        // halo. Code that indexes the strokes has to step by two.
        ASSERT_EQ(frame.strokes_over.size(), 2 * c.segments) << c.name;
        if (c.segments == 0) continue;
        // Halo then core, both at the ring's alpha, scaled by the HUD unit.
        EXPECT_FLOAT_EQ(frame.strokes_over[0].width, 32 * (2 * 4.25f) / 24) << c.name;
        EXPECT_FLOAT_EQ(frame.strokes_over[1].width, 32 * (2 * 1.75f) / 24) << c.name;
        EXPECT_NEAR(frame.strokes_over[0].color.a, c.alpha, 1e-5f) << c.name;
        EXPECT_NEAR(frame.strokes_over[1].color.r, 27 / 255.0f, 1e-6f) << c.name;
    }
}

TEST(WalkRing, DashesSkipEveryOtherPairAndTheDotIsLast) {
    qm_render::scene::Pack pack;
    pack.tiles.push_back(flat_tile(0, 0, 10));
    const walk::MarkView view = view_over_point();
    // Fading that begins at this very instant has full alpha, which gives a dashed ring with
    // nothing faded yet.
    walk::WalkRing ring{.state = walk::WalkRing::State::fading, .since = kNow, .dashed = true, .x = 100, .z = 100};
    qm_render::front::FrontFrame frame;
    ASSERT_EQ(walk::draw_walk_ring(frame, ring, pack, view, 1, kNow), 16u);
    // Segments 0, 1, 4, 5, ...: the third segment starts where point 4 lies.
    const auto p4 = walk::ring_point(pack.tiles, view, ring, 10, 4);
    ASSERT_TRUE(p4.visible);
    // Stroke 4 is the halo of the third segment drawn, since each segment takes two strokes.
    // Segments 2 and 3 are skipped, so it has to start at point 4.
    EXPECT_FLOAT_EQ(frame.strokes_over[4].x0, p4.x);
    EXPECT_FLOAT_EQ(frame.strokes_over[4].y0, p4.y);

    // Solid: the last segment is the zero-length centre dot over the ground.
    ring.dashed = false;
    ring.state = walk::WalkRing::State::shown;
    // The drawing appends to the frame, so a used frame has to be emptied before its strokes are
    // counted again.
    frame = {};
    ASSERT_EQ(walk::draw_walk_ring(frame, ring, pack, view, 1, kNow), 33u);
    const auto& dot = frame.strokes_over.back();
    EXPECT_EQ(dot.x0, dot.x1);
    EXPECT_EQ(dot.y0, dot.y1);
    // The dot lies 0.05 above the ground height of 10. Projecting the ground itself would give a
    // slightly different place.
    const auto centre = walk::project(view, {100, 10.05, 100});
    ASSERT_TRUE(centre);
    EXPECT_NEAR(dot.x0, (*centre)[0], 1e-3f);
    EXPECT_NEAR(dot.y0, (*centre)[1], 1e-3f);
    // At a HUD unit of 1 the dot is 1.6 times as wide as the core stroke.
    EXPECT_FLOAT_EQ(dot.width, 32 * (1.75f * 1.6f) / 24);
}

TEST(WalkRing, NothingOutsideTheLoadedTilesOrBehindTheEye) {
    qm_render::scene::Pack pack;
    pack.tiles.push_back(flat_tile(1, 0, 10));  // x 512..1024 only
    walk::WalkRing ring{.state = walk::WalkRing::State::shown, .x = 100, .z = 100};
    qm_render::front::FrontFrame frame;
    EXPECT_EQ(walk::draw_walk_ring(frame, ring, pack, view_over_point(), 1, kNow), 0u);
    EXPECT_TRUE(frame.strokes_over.empty());

    pack.tiles.push_back(flat_tile(0, 0, 10));
    walk::MarkView away = view_over_point();
    // Half a turn puts the ring behind the eye. The tile is loaded now, so the empty result comes
    // from the view and not from missing ground.
    away.camera.yaw = 3.14159f;  // looking west, the ring behind
    EXPECT_EQ(walk::draw_walk_ring(frame, ring, pack, away, 1, kNow), 0u);
    EXPECT_TRUE(frame.strokes_over.empty());
}

// ---------------------------------------------------------------- slot strip

walk::StripInputs strip_inputs() {
    walk::StripInputs in;
    in.view = view_over_point();
    in.player = {100, 10, 100};
    in.unit = 1;
    in.fade = 1;
    return in;
}

// Four slots with nothing left to wait for: a fraction of 1 draws no cooldown bar, so each slot
// adds exactly one panel and one icon.
std::array<walk::StripSlot, 4> ready_slots() {
    std::array<walk::StripSlot, 4> slots{};
    for (auto& s : slots) {
        s.progress = true;
        s.fraction = 1;
        s.icon = 7;
    }
    return slots;
}

TEST(SlotStrip, TakesTheFirstPlaceUnderTheCharacter) {
    const walk::StripInputs in = strip_inputs();
    const auto candidates = walk::strip_candidates(in);
    ASSERT_EQ(candidates.size(), 13u);  // the first, then six on each side
    // The strip hangs from a point 1.1 from the character toward the eye. The camera stands to the
    // west, so that means a smaller x.
    const auto near = walk::project(in.view, {100 - 1.1, 10, 100});  // toward the eye (west)
    ASSERT_TRUE(near);
    // The strip is 116 wide, so 58 to the left centres it on the point, and it begins 4 below.
    EXPECT_NEAR(candidates[0].x, (*near)[0] - 58, 1e-3f);
    EXPECT_NEAR(candidates[0].y, (*near)[1] + 4, 1e-3f);
    EXPECT_FLOAT_EQ(candidates[0].w, 116);
    EXPECT_FLOAT_EQ(candidates[0].h, 26);

    qm_render::front::FrontFrame frame;
    const auto slots = ready_slots();
    const auto box = walk::draw_slot_strip(frame, slots, in);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->x, candidates[0].x);
    ASSERT_EQ(frame.panels.size(), 4u);
    // The tiles follow each other at steps of 30, so the fourth starts at 3 * 30 = 90. Its 26 then
    // end exactly at the width of 116.
    EXPECT_FLOAT_EQ(frame.panels[3].rect.x, box->x + 90);
    EXPECT_EQ(frame.hud_icons.size(), 4u);
}

TEST(SlotStrip, AHudPartOverTheFirstPlaceMovesItBesideTheCharacter) {
    walk::StripInputs in = strip_inputs();
    const auto candidates = walk::strip_candidates(in);
    // This covers exactly the first candidate, so the strip has to take one of the other twelve.
    const std::vector<qm_client::hud::layout::Rect> rects{
        {candidates[0].x, candidates[0].y, candidates[0].w, candidates[0].h}};
    in.hud_rects = rects;
    qm_render::front::FrontFrame frame;
    const auto slots = ready_slots();
    const auto box = walk::draw_slot_strip(frame, slots, in);
    ASSERT_TRUE(box);
    EXPECT_NE(box->x, candidates[0].x);
    // One HUD part over the whole window leaves no place at all.
    const std::vector<qm_client::hud::layout::Rect> all{{0, 0, kW, kH}};
    in.hud_rects = all;
    frame = {};
    // Without a free place the call must answer empty before it draws; a strip half drawn into the
    // frame could not be taken back.
    EXPECT_FALSE(walk::draw_slot_strip(frame, slots, in));
    EXPECT_TRUE(frame.panels.empty());
}

TEST(SlotStrip, SlotsEndEarlyAndShowCooldownCountAndCharges) {
    const walk::StripInputs in = strip_inputs();
    auto slots = ready_slots();
    // An unused slot ends the strip. Slots 2 and 3 are ready but come after it, so slot 0 is the
    // one panel drawn. Callers have to fill the slots without gaps.
    slots[1].kind = walk::kNoStripSlot;
    qm_render::front::FrontFrame frame;
    ASSERT_TRUE(walk::draw_slot_strip(frame, slots, in));
    EXPECT_EQ(frame.panels.size(), 1u);

    slots = ready_slots();
    slots[0].fraction = 0.5f;  // cooling down: dimmed, with a bar
    slots[1].kind = 3;         // odd: a count
    slots[1].count = 12;
    slots[2].charges = true;
    slots[2].charges_now = 1;
    slots[2].charges_most = 3;
    slots[3].progress = false;  // an empty tile
    frame = {};
    ASSERT_TRUE(walk::draw_slot_strip(frame, slots, in));
    // Slot 0 takes three panels, the tile, the track and the bar, which moves the later tiles on:
    // the empty slot 3 is panel 5.
    ASSERT_EQ(frame.panels.size(), 6u);  // tile, track, bar, three tiles
    // The bar at a fraction of 0.5 is 9 wide, half of a full 18.
    EXPECT_FLOAT_EQ(frame.panels[2].rect.w, 9);
    EXPECT_NEAR(frame.hud_icons[0].color.r, 136 / 255.0f, 1e-6f);
    EXPECT_NEAR(frame.hud_icons[1].color.r, 243 / 255.0f, 1e-6f);
    EXPECT_EQ(frame.panels[5].fill, (qm_render::front::Color{245 / 255.0f, 240 / 255.0f, 234 / 255.0f, 1}));
    // Slot 1 writes its count and slot 2 its charges as now over most. The cooling slot 0 and the
    // empty slot 3 write nothing, so slot order gives these two texts.
    ASSERT_EQ(frame.text_runs.size(), 2u);
    EXPECT_EQ(frame.text_runs[0].text, "12");
    EXPECT_EQ(frame.text_runs[1].text, "1/3");

    walk::StripInputs faded = in;
    faded.fade = 0;
    frame = {};
    EXPECT_FALSE(walk::draw_slot_strip(frame, slots, faded));
}

// ---------------------------------------------------------------- floating texts

TEST(FloatingTexts, WaitForTheirInstantAndGoAfterTheirLife) {
    std::deque<qm_client::walk::floaters::Floater> list;
    qm_client::walk::floaters::Floater f;
    f.text = "12";
    f.shown_at = kNow + 300ms;
    list.push_back(f);
    // Every floater gets the same anchor: a ground place and a height of 1.8, which puts the head
    // at 10 + 1.8 = 11.8.
    walk::FloaterInputs in{.view = view_over_point(), .scale = 1, .now = kNow, .anchor = [](const auto&) {
                               return std::optional<walk::FloaterAnchor>(
                                   walk::FloaterAnchor{{100, 10, 100}, 1.8f});
                           }};
    qm_render::front::FrontFrame frame;
    // A text whose instant has not come is not drawn but has to stay in the list. draw_floaters
    // removes entries itself, so not drawn and finished must be kept apart.
    EXPECT_EQ(walk::draw_floaters(frame, list, in), 0u);
    EXPECT_EQ(list.size(), 1u);
    in.now = kNow + 300ms;
    EXPECT_EQ(walk::draw_floaters(frame, list, in), 1u);
    const auto head = walk::project(in.view, {100, 11.8, 100});
    ASSERT_TRUE(head);
    const auto& run = frame.text_runs.back();
    EXPECT_NEAR(run.rect.x, (*head)[0] - 80, 1e-3f);
    EXPECT_NEAR(run.rect.y, (*head)[1] - 40, 1e-3f);
    EXPECT_FLOAT_EQ(run.size, 28);
    EXPECT_FLOAT_EQ(run.color.a, 1);
    in.now = kNow + 300ms + 1199ms;
    EXPECT_EQ(walk::draw_floaters(frame, list, in), 1u);
    // The alpha is three times the life that is left, cut off at 1, so the text stays solid for
    // two thirds of its 1200 ms. With 1 ms left it is 3 / 1200 = 0.0025.
    EXPECT_NEAR(frame.text_runs.back().color.a, 3 * (1 - 1.199 / 1.2), 1e-3);
    // 300 ms of waiting and 1200 ms of life end exactly at this instant, and the entry leaves the
    // list in the same call.
    in.now = kNow + 1500ms;
    EXPECT_EQ(walk::draw_floaters(frame, list, in), 0u);
    EXPECT_TRUE(list.empty());
}

TEST(FloatingTexts, KeepTheirLastPlaceAndTakeTheirLaneAndTone) {
    namespace floaters = qm_client::walk::floaters;
    std::deque<floaters::Floater> list(2);
    list[0].entity = 7;
    list[0].text = "Miss";
    list[0].tone = floaters::Tone::notice;
    list[0].lane = -1;
    list[0].shown_at = kNow;
    list[1].entity = 8;  // never seen: skipped
    list[1].shown_at = kNow;
    bool present = true;
    walk::FloaterInputs in{.view = view_over_point(), .scale = 2, .now = kNow,
                           .anchor = [&](const std::optional<std::uint64_t>& id) -> std::optional<walk::FloaterAnchor> {
                               // The anchor follows the present flag, so the test can take
                               // character 7 away between two draws. Entity 8 gets no anchor in
                               // either.
                               if (present && id == 7u) return walk::FloaterAnchor{{100, 10, 100}, 1.0f};
                               return std::nullopt;
                           }};
    qm_render::front::FrontFrame frame;
    ASSERT_EQ(walk::draw_floaters(frame, list, in), 1u);
    const auto first = frame.text_runs[0];
    const auto head = walk::project(in.view, {100, 11, 100});
    ASSERT_TRUE(head);
    // At scale 2 the text box starts 80 * 2 = 160 left of the head, and lane -1 moves it another
    // 52 * 2 = 104 to the left.
    EXPECT_NEAR(first.rect.x, (*head)[0] - 160 - 104, 1e-3f);  // 80 k left, then a lane of 52 k
    EXPECT_FLOAT_EQ(first.size, 36);
    EXPECT_EQ(first.weight, qm_render::front::FontWeight::Medium);
    EXPECT_FLOAT_EQ(*first.line_height, 68);
    // The character left the map: the text rises where it last stood.
    present = false;
    // The first draw has to come before the character leaves, because it is what gives the floater
    // a place to keep. A floater without one is skipped, as entity 8 was.
    in.now = kNow + 600ms;
    ASSERT_EQ(walk::draw_floaters(frame, list, in), 1u);
    // The frame was not emptied, so the second draw's text is run 1 and run 0 still holds the
    // first.
    const auto& later = frame.text_runs[1];
    EXPECT_FLOAT_EQ(later.rect.x, first.rect.x);
    // 600 of 1200 ms is half the life. The rise slows toward its end: the half left is squared to
    // 0.25, so three quarters of 56 * 2 = 112 are done and the text stands 84 higher.
    EXPECT_NEAR(later.rect.y, first.rect.y - (1 - 0.25f) * 56 * 2, 1e-2f);
}

}  // namespace
