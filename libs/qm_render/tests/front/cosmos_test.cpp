// The cosmos backdrop: its layout, its figures in both modes, the loading
// ring, the labels and the clipping against the bodies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qm_render/front/cosmos.hpp"

namespace qm_render::front::cosmos {
namespace {

using ::testing::FloatNear;

// The backdrop's hash, written out from its definition, to predict stars.
float star_hash(std::uint32_t x) {
    // This must give the same bits as the backdrop's own hash, or every predicted star is wrong.
    // The product is meant to wrap at 32 bits.
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    // Dividing by 2 to the 32nd maps the hash to 0 to 1. The largest values round up in the
    // conversion to float, so 1 itself can occur.
    return static_cast<float>(x) / 4294967296.0f;
}

FrontFrame frame_of(float w, float h) {
    FrontFrame f;
    f.width = w;
    f.height = h;
    return f;
}

// A focus far outside the frame: nothing brightens.
Placement unfocused() {
    // The focus is given in parts of the frame, so -20 puts it twenty frame widths and heights
    // outside.
    Placement p;
    p.parallax = {-20, -20};
    return p;
}

// Kind and width together tell the figures apart. Exact comparison is intended: a width that is
// merely close belongs to another figure.
std::size_t count(const Cosmos& c, float style, float width) {
    return static_cast<std::size_t>(std::count_if(c.primitives.begin(), c.primitives.end(), [&](const Primitive& p) {
        return p.style.x == style && p.style.z == width;
    }));
}

// Some figures share a kind and are told apart by their strength, which is the alpha of their
// colour.
std::size_t count_alpha(const Cosmos& c, float style, float alpha) {
    return static_cast<std::size_t>(std::count_if(c.primitives.begin(), c.primitives.end(), [&](const Primitive& p) {
        return p.style.x == style && p.color.w == alpha;
    }));
}

TEST(UniverseLayout, OrdinaryPlanetCirclesTheSunAndLoadingSwapsThem) {
    FrontFrame frame = frame_of(1600, 1000);
    Placement placement;
    placement.planet_place = {0.5f, 0.4f};
    const UniverseLayout l = universe_layout(frame, placement);
    EXPECT_FLOAT_EQ(l.system_size, 880);
    EXPECT_FLOAT_EQ(l.planet_orbit, 0.31f * 880);
    EXPECT_FLOAT_EQ(l.planet_radius, std::max(0.028f * 880, 11.0f));
    // The anchor is the planet's place times the frame: 1600 * 0.5 and 1000 * 0.4. In the ordinary
    // layout the sun stands on it.
    EXPECT_FLOAT_EQ(l.sun.x, 800);
    EXPECT_FLOAT_EQ(l.sun.y, 400);
    // The orbit is 272.8 and the angle -0.75 radians. As y grows downwards, the planet stands
    // right of and above the sun, near (999.6, 214).
    EXPECT_THAT(l.planet.x, FloatNear(800 + 0.31f * 880 * std::cos(-0.75f), 1e-3f));
    EXPECT_THAT(l.planet.y, FloatNear(400 + 0.31f * 880 * std::sin(-0.75f), 1e-3f));
    EXPECT_THAT(l.moons[0].x, FloatNear(l.planet.x + 2.3f * l.planet_radius * std::cos(0.9f), 1e-3f));
    frame.backdrop_mode = kBackdropLoading;
    const UniverseLayout loading = universe_layout(frame, placement);
    // While loading, the planet takes the anchor and the sun goes to the opposite side, to about
    // 800 - 199.6 = 600.4. The offset between the two stays the same.
    EXPECT_FLOAT_EQ(loading.planet.x, 800);
    EXPECT_THAT(loading.sun.x, FloatNear(800 - 0.31f * 880 * std::cos(-0.75f), 1e-3f));
    // The second front layout on a narrow frame takes a smaller system.
    FrontFrame narrow = frame_of(1000, 1000);
    narrow.backdrop_mode = kBackdropFrontAlt;
    EXPECT_FLOAT_EQ(universe_layout(narrow, placement).system_size, 450);
}

TEST(UniverseLayout, ParallaxMovesTheAnchorUnlessFrozen) {
    FrontFrame frame = frame_of(1000, 800);
    Placement placement;
    placement.planet_offset = {10, -20};
    // The anchor takes 0.55 of the offset: 10 gives 5.5.
    EXPECT_FLOAT_EQ(universe_layout(frame, placement).sun.x, 500 + 5.5f);
    frame.backdrop_still = true;
    EXPECT_FLOAT_EQ(universe_layout(frame, placement).sun.x, 500);
}

TEST(Cosmos, AnUnfocusedBackdropHasDotsCrossesOfTheHashAndNoLinksOrLabels) {
    FrontFrame frame = frame_of(1280, 800);
    // Both labels are set so that their absence below can only come from the distant focus, not
    // from empty text.
    frame.sun_label = "Sun";
    frame.planet_label = "Halvane";
    const Cosmos c = draw(frame, unfocused(), false);
    EXPECT_TRUE(c.labels.empty());
    std::size_t crosses = 0;
    // Only stars 2, 5, 8 and so on up to 227 are counted, 76 in all. A star becomes a cross when
    // its hash exceeds 0.72. The seed wraps at 32 bits.
    for (std::uint32_t i = 2; i < 228; i += 3) crosses += star_hash(i * 0x7E74F257u + 0xFE89BD2Au) > 0.72f ? 1 : 0;
    // Without a single cross the count below would hold for the frame alone and show nothing about
    // the stars.
    ASSERT_GT(crosses, 0u);
    // Crosses are pairs of 0.85-wide segments; the frame is four more.
    EXPECT_EQ(count(c, 4, 0.85f), 2 * crosses + 4);
    // No link: every segment has one of the fixed widths of the figures.
    for (const Primitive& p : c.primitives) {
        if (p.style.x != 4) continue;
        // The matcher compares exactly, so a link drawn with any other width is caught here.
        EXPECT_THAT(p.style.z, ::testing::AnyOf(0.85f, 0.8f, 0.6f, 0.65f, 0.95f, 1.0f, 0.9f)) << p.rect.x;
    }
    // The ground comes first and covers the whole frame, so everything else lies on top of it.
    EXPECT_EQ(c.primitives[0].style, (Vec4{0, 0, 0, 0}));
    EXPECT_EQ(c.primitives[0].rect, (Vec4{0, 0, 1280, 800}));
}

TEST(Cosmos, AStarAtTheFocusGrowsAndBrightens) {
    FrontFrame frame = frame_of(1280, 800);
    // Star 0 has seed 0 and depth 0.25; with no offset it stands at its hash.
    const Point star{1280 * star_hash(0x7F1B48EFu), 800 * star_hash(0xFF067E1Cu)};
    Placement placement;
    // The focus is put right on the star by turning its position back into parts of the frame.
    placement.parallax = {star.x / 1280, star.y / 800};
    const Cosmos c = draw(frame, placement, false);
    const float base_size = 0.65f * star_hash(0xFEB352D0u) + 0.6f;
    const bool cross = star_hash(0xFE89BD2Au) > 0.72f;
    // Find star 0 among the primitives: the first one centred at its place.
    const auto found = std::find_if(c.primitives.begin(), c.primitives.end(), [&](const Primitive& q) {
        // A dot holds a corner and a size, a segment two end points, so each has its own centre. A
        // cross is found by its horizontal arm, whose y is the same at both ends.
        const float cx = q.style.x == 2 ? q.rect.x + q.rect.z / 2 : (q.rect.x + q.rect.z) / 2;
        const float cy = q.style.x == 2 ? q.rect.y + q.rect.w / 2 : q.rect.y;
        return std::abs(cx - star.x) < 1e-3f && std::abs(cy - star.y) < 1e-3f;
    });
    // Both the size and the colour are read through this iterator, so the test must stop if no
    // star was found.
    ASSERT_NE(found, c.primitives.end());
    if (cross) {
        // At the focus the base size grows by 1.05. With a base of 1 the arm reaches (1.6 + 1 +
        // 1.05) * 1.75 = 6.39 from the centre.
        EXPECT_FLOAT_EQ((found->rect.z - found->rect.x) / 2, (1.6f + base_size + 1.05f) * 1.75f);
    } else {
        // A dot takes the same growth directly as its radius: a base of 1 becomes 2.05.
        EXPECT_FLOAT_EQ(found->rect.z / 2, base_size + 1.05f);
    }
    const float twinkle = 0.12f * std::sin(2 * std::numbers::pi_v<float> * star_hash(0x7EC81DA3u));
    // The focus adds 0.58 to the star's own strength. Before clamping, the sum can run from about
    // 0.64 to 1.32, so the upper limit of 0.96 matters and the lower one doesn't.
    EXPECT_FLOAT_EQ(found->color.w, std::clamp(0.44f * star_hash(0x7EF1B349u) + 0.18f + twinkle + 0.58f, 0.05f, 0.96f));
}

TEST(Cosmos, ReducedModeDrawsFewerOfEverythingAndNoTicks) {
    const FrontFrame frame = frame_of(1280, 800);
    const Cosmos full = draw(frame, unfocused(), false);
    // Only the last argument differs from the full drawing, so each difference in the counts comes
    // from the reduced mode.
    const Cosmos reduced = draw(frame, unfocused(), true);
    // Cube lines are 0.6 wide, flower rings 0.08 strong, spiral dots 0.1, ticks 0.8 wide.
    EXPECT_EQ(count(full, 4, 0.6f), 78u);
    EXPECT_EQ(count(reduced, 4, 0.6f), 39u);
    EXPECT_EQ(count_alpha(full, 3, 0.08f), 13u);
    EXPECT_EQ(count_alpha(reduced, 3, 0.08f), 7u);
    EXPECT_EQ(count_alpha(full, 2, 0.1f), 52u);
    EXPECT_EQ(count_alpha(reduced, 2, 0.1f), 36u);
    EXPECT_GT(count(full, 4, 0.8f), 0u);
    EXPECT_EQ(count(reduced, 4, 0.8f), 0u);
}

TEST(Cosmos, NarrowFrameDrawsItsFrameButNoTicks) {
    const Cosmos c = draw(frame_of(100, 400), unfocused(), false);
    // Ticks are the segments 0.8 wide. The frame's four sides are 0.85 wide, so the two counts
    // can't mix.
    EXPECT_EQ(count(c, 4, 0.8f), 0u);
    EXPECT_GE(count(c, 4, 0.85f), 4u);
}

TEST(Cosmos, FrozenFramesIgnoreTheParallaxAndRepeat) {
    FrontFrame frame = frame_of(1280, 800);
    frame.still = true;
    frame.pointer = {0.3f, 0.6f};
    Placement a;
    a.clock = 12;
    // The copy keeps clock 12, so the two placements differ only in offset and parallax.
    Placement b = a;
    b.planet_offset = {7, -3};
    b.parallax = {0.9f, 0.1f};  // only the hue reads it when frozen
    const Cosmos first = draw(frame, a, false);
    // Drawing the same input twice must give equal primitives, colours included, so no state may
    // carry over between calls.
    const Cosmos again = draw(frame, a, false);
    EXPECT_EQ(first.primitives, again.primitives);
    const Cosmos moved = draw(frame, b, false);
    ASSERT_EQ(first.primitives.size(), moved.primitives.size());
    // Only positions are compared, because the hue may still follow the parallax. The size check
    // above keeps the index valid for both lists.
    for (std::size_t i = 0; i < first.primitives.size(); ++i) EXPECT_EQ(first.primitives[i].rect, moved.primitives[i].rect) << i;
}

TEST(Cosmos, LoadingRingLightsItsDotsAndDrawsPercentChords) {
    FrontFrame frame = frame_of(1280, 800);
    frame.backdrop_mode = kBackdropLoading;
    // A lit dot is one drawn at full strength. The exact 1 keeps fainter dots out of the count.
    const auto lit = [](const Cosmos& c) { return count_alpha(c, 2, 1.0f); };
    frame.progress = 0;
    const Cosmos none = draw(frame, unfocused(), false);
    // One dot is lit even before any progress is made.
    EXPECT_EQ(lit(none), 1u);
    EXPECT_EQ(count(none, 4, 1.6f), 0u);
    frame.progress = 1;
    const Cosmos all = draw(frame, unfocused(), false);
    // Full progress lights 30 dots and draws one chord for each percent.
    EXPECT_EQ(lit(all), 30u);
    EXPECT_EQ(count(all, 4, 1.6f), 100u);
    frame.progress = 0.425f;  // 42.5 chords, halves up
    EXPECT_EQ(count(draw(frame, unfocused(), false), 4, 1.6f), 43u);
    frame.universe = true;  // the loading ring belongs to the plain backdrop only
    // The mode is still loading and the progress still 0.425, so the universe flag alone takes the
    // ring away.
    EXPECT_EQ(count(draw(frame, unfocused(), false), 4, 1.6f), 0u);
}

TEST(Cosmos, LabelsNearTheFocusAreDrawnAndEmptyOnesSkipped) {
    FrontFrame frame = frame_of(1600, 1000);
    frame.planet_label = "Halvane";
    Placement placement;
    // The layout is taken first to learn where the planet stands. The focus can be moved there
    // afterwards, because it doesn't shift the bodies.
    const UniverseLayout l = universe_layout(frame, placement);
    placement.parallax = {l.planet.x / 1600, l.planet.y / 1000};
    const Cosmos c = draw(frame, placement, false);
    // The sun's label was left empty and gives no run at all, so the planet's label is the only
    // one.
    ASSERT_EQ(c.labels.size(), 1u);
    const TextRun& run = c.labels[0];
    EXPECT_EQ(run.text, "Halvane");
    const float o = l.planet_radius + 6;
    // The label stands off diagonally, up and to the right: 0.72 of the radius plus 6 along each
    // axis, then a fixed distance.
    EXPECT_THAT(run.rect.x, FloatNear(l.planet.x + 0.72f * o + 24, 1e-3f));
    EXPECT_THAT(run.rect.y, FloatNear(l.planet.y - 0.72f * o - 20 - 18, 1e-3f));
    EXPECT_EQ(run.size, 11);
    EXPECT_TRUE(run.wrap);
    EXPECT_EQ(run.weight, FontWeight::Regular);
    EXPECT_FLOAT_EQ(run.color.a, 0.95f);  // the focus is on it
}

TEST(ClipToBodies, CutsTheSegmentAroundEachGrownDisc) {
    // Four of the five discs are tiny and far away, so only the one at (50, 0) can cut the
    // segments below.
    const std::array<Disc, 5> bodies{Disc{{50, 0}, 8}, Disc{{1000, 1000}, 1}, Disc{{1000, 1000}, 1}, Disc{{1000, 1000}, 1},
                                     Disc{{1000, 1000}, 1}};
    std::vector<Primitive> out;
    clip_to_bodies(out, {0, 0}, {100, 0}, rgb8(1, 2, 3), bodies, 2);
    ASSERT_EQ(out.size(), 2u);
    // The disc grows by 2 and half the width: 11.
    EXPECT_THAT(out[0].rect.z, FloatNear(39, 1e-4f));
    EXPECT_THAT(out[1].rect.x, FloatNear(61, 1e-4f));
    EXPECT_EQ(out[0].style, (Vec4{4, 0, 2, 1}));
    out.clear();
    // The whole segment lies between 39 and 61, so no piece is left.
    clip_to_bodies(out, {45, 0}, {55, 0}, rgb8(1, 2, 3), bodies, 2);  // wholly inside
    EXPECT_TRUE(out.empty());
    // At a distance of 20 the segment clears the grown radius of 11 and comes through in one piece
    // with its ends unchanged.
    clip_to_bodies(out, {0, 20}, {100, 20}, rgb8(1, 2, 3), bodies, 2);  // passes by
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rect, (Vec4{0, 20, 100, 20}));
    out.clear();
    // The segment is about 0.014 long and touches no disc, so it is its length that drops it.
    clip_to_bodies(out, {0, 0}, {0.01f, 0.01f}, rgb8(1, 2, 3), bodies, 2);  // too short to keep
    EXPECT_TRUE(out.empty());
}

TEST(RingHalf, FrontHalfIsTheLowerOne) {
    std::vector<Primitive> front, back;
    ring_half(front, {100, 100}, true, false, 10);
    ring_half(back, {100, 100}, false, false, 10);
    ASSERT_EQ(front.size(), 24u);
    // Averaging the start points tells the halves apart without fixing each segment. As y grows
    // downwards, a mean above 100 is the lower half.
    float front_y = 0, back_y = 0;
    for (const Primitive& p : front) front_y += p.rect.y;
    for (const Primitive& p : back) back_y += p.rect.y;
    EXPECT_GT(front_y / 24, 100);
    EXPECT_LT(back_y / 24, 100);
    EXPECT_EQ(front[0].color, vec(rgb8(245, 240, 234)));
    EXPECT_EQ(back[0].style.z, 0.9f);
    // The long axis: 2.5 radii along (0.896, -0.444).
    EXPECT_THAT(front[0].rect.x, FloatNear(100 + 25 * 0.8960525f, 1e-4f));
    EXPECT_THAT(front[0].rect.y, FloatNear(100 - 25 * 0.44394812f, 1e-4f));
}

TEST(Cosmos, UniverseModeLeavesTheBodiesClear) {
    FrontFrame frame = frame_of(1600, 1000);
    frame.universe_visible = true;
    frame.sky_time = 1.78e9;
    frame.sky.axial_tilt_deg = 23;
    for (std::size_t k = 0; k < 3; ++k) {
        // Each moon gets different values, so the three don't follow one common path.
        frame.sky.moons[k] = {10.0 + 7.0 * k, 30.0 + 20.0 * k, 0.5, 5, 10.0 * k, 40.0 * k, 0.3};
    }
    frame.sun_label = "Sun";
    frame.planet_label = "Halvane";
    Placement placement;
    const UniverseLayout l = universe_layout(frame, placement);
    // With the focus on the planet, its label and the brightened parts around it are drawn too,
    // close to the bodies that must stay clear.
    placement.parallax = {l.planet.x / 1600, l.planet.y / 1000};
    const Cosmos c = draw(frame, placement, false);
    // The field cut-out and the dark field box come first.
    EXPECT_EQ(c.primitives[0].style.x, 14);
    EXPECT_EQ(c.primitives[1].style, (Vec4{10, 8, 0, 0}));
    // The discs are rebuilt from the layout rather than read from the drawing, so an error in the
    // clipping can't hide itself.
    const std::array<Disc, 5> bodies{Disc{l.sun, std::max(0.041f * l.system_size, 14.0f)}, Disc{l.planet, l.planet_radius},
                                     Disc{l.moons[0], l.moon_radii[0]}, Disc{l.moons[1], l.moon_radii[1]},
                                     Disc{l.moons[2], l.moon_radii[2]}};
    for (const Primitive& p : c.primitives) {
        ASSERT_NE(p.style.x, 5);  // no body is drawn here
        ASSERT_NE(p.style.x, 6);
        // Rings must be gone because the distance checks below handle only segments and dots; a
        // whole ring across a body would slip past them.
        ASSERT_NE(p.style.x, 3);  // rings became chords
        for (const Disc& d : bodies) {
            if (p.style.x == 4) {
                const float ax = p.rect.x, ay = p.rect.y, bx = p.rect.z, by = p.rect.w;
                const float ex = bx - ax, ey = by - ay, l2 = ex * ex + ey * ey;
                // This finds the point of the segment nearest to the disc's centre: t is the
                // projection along the segment, held between its ends. A segment of no length
                // takes t = 0, which avoids a division by zero.
                const float t = l2 > 0 ? std::clamp(((d.centre.x - ax) * ex + (d.centre.y - ay) * ey) / l2, 0.0f, 1.0f) : 0;
                const float gap = std::hypot(d.centre.x - ax - t * ex, d.centre.y - ay - t * ey);
                // The line must stay 2 outside the body. The allowance of 0.01 covers rounding
                // where a segment was cut exactly at the limit.
                ASSERT_GE(gap, d.radius + 2 - 1e-2f);
            } else if (p.style.x == 2) {
                // Dots are tested by their centre alone.
                ASSERT_GT(std::hypot(d.centre.x - p.rect.x - p.rect.z / 2, d.centre.y - p.rect.y - p.rect.w / 2), d.radius + 2);
            }
        }
    }
    // The planet's label, under the focus, is drawn in the universe style.
    ASSERT_FALSE(c.labels.empty());
    // The planet's label comes last, so back() finds it whether or not the sun's label is drawn as
    // well. The plain backdrop would use the regular weight at size 11.
    EXPECT_EQ(c.labels.back().weight, FontWeight::Medium);
    EXPECT_EQ(c.labels.back().size, 13);
}

}  // namespace
}  // namespace qm_render::front::cosmos
