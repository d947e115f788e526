// The front frame encoder's CPU steps: validation, the clocks, the backdrop
// placement, the order of the instances, icons, brands, quiet boxes and
// opacity, on a renderer's members without a GPU.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <numbers>

#include "atlas_state.hpp"
#include "front/encoder.hpp"
#include "qm_render/front/cosmos.hpp"

namespace qm_render::front::gpu {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using testing::atlas_state;

// The fixed sky time gives every frame built here the same sky unless a test overrides it, so a
// test that leaves it alone cannot differ from run to run.
FrontFrame frame_of(float w, float h, double time = 0) {
    FrontFrame f;
    f.width = w;
    f.height = h;
    f.time = time;
    f.sky_time = 1.7e9;
    return f;
}

// The size in the state's config is set apart from the frame's own size. Several tests below let
// the two differ, for instance a 1000 by 800 frame on a 100 by 100 state.
std::unique_ptr<text::State> renderer_state(std::uint32_t width, std::uint32_t height) {
    auto s = atlas_state();
    s->config.width = width;
    s->config.height = height;
    return s;
}

// The good frame at time 3 comes first so that previous_time holds a known value. Zero, negative,
// NaN and infinite inputs must then be refused before the state is touched.
TEST(FrontEncoder, RefusesFramesWithoutAFiniteSizeOrTime) {
    auto s = renderer_state(100, 100);
    ASSERT_TRUE(build_frame(*s, frame_of(100, 100, 3)));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const FrontFrame bad[] = {frame_of(0, 100), frame_of(100, -1), frame_of(nan, 100),
                              frame_of(std::numeric_limits<float>::infinity(), 100),
                              frame_of(100, 100, std::numeric_limits<double>::quiet_NaN()),
                              frame_of(100, 100, std::numeric_limits<double>::infinity())};
    // All bad frames run on the same state, so a refused frame that had stored its time would show
    // up in the check right after it.
    for (const FrontFrame& frame : bad) {
        EXPECT_EQ(build_frame(*s, frame).error(), "front frame dimensions/time must be finite");
        EXPECT_EQ(s->previous_time, 3.0);
    }
}

// The gaps between the frames are 0.2, 0.01 and then negative. They add 0.05 (the cap), 0.01 and
// nothing, so the clock goes 0, 0.05, 0.06, 0.06.
TEST(FrontEncoder, StepsTheBackdropClockByAtMostFiftyMilliseconds) {
    auto s = renderer_state(100, 100);
    ASSERT_TRUE(build_frame(*s, frame_of(100, 100, 10.0)));
    // The first frame has no earlier one to measure from, so its time of 10 must not count as a
    // step.
    EXPECT_EQ(s->backdrop_clock, 0);
    ASSERT_TRUE(build_frame(*s, frame_of(100, 100, 10.2)));
    EXPECT_FLOAT_EQ(s->backdrop_clock, 0.05f);
    ASSERT_TRUE(build_frame(*s, frame_of(100, 100, 10.21)));
    EXPECT_NEAR(s->backdrop_clock, 0.06f, 1e-5f);
    ASSERT_TRUE(build_frame(*s, frame_of(100, 100, 9.0)));  // backwards: no step
    EXPECT_NEAR(s->backdrop_clock, 0.06f, 1e-5f);
    // The backward time is still stored. The next step is measured from 9.0, so the clock need not
    // wait for the time to pass 10.21 again.
    EXPECT_EQ(s->previous_time, 9.0);
}

// One frame setup and the place the planet must take in it; the text in what is printed when that
// case fails.
struct TargetCase {
    const char* what;
    float w, h;
    std::uint8_t mode;
    bool universe, compact;
    std::optional<Box> stage;
    // Expected place as fractions of the frame's width and height, not pixels: 0.35 in a frame
    // 1000 wide is x = 350.
    std::array<float, 2> target;
};

TEST(FrontEncoder, FirstFramePlacesThePlanetExactlyAtItsTarget) {
    // With a stage, x is the stage's middle: (300 + 100 / 2) / 1000 = 0.35. y lies 55 pixels above
    // its top edge: (600 - 55) / 800 = 0.68125. For the high stage 50 - 55 would be negative, and
    // the place stays at 0.2 instead. The 1350 and 1349 rows pin the width ratio of 1.35 as still
    // wide.
    const TargetCase cases[] = {
        {"front, plain", 1000, 800, 0, false, false, std::nullopt, {0.5f, 0.37f}},
        {"front, universe", 1000, 800, 0, true, false, std::nullopt, {0.335f, 0.5f}},
        {"front, universe, compact portrait", 600, 900, 0, true, true, std::nullopt, {0.5f, 0.26f}},
        {"second front, exactly 1.35 wide", 1350, 1000, 1, false, false, std::nullopt, {0.335f, 0.5f}},
        {"second front, narrower", 1349, 1000, 1, false, false, std::nullopt, {0.5f, 0.26f}},
        {"loading", 1000, 800, 2, false, false, std::nullopt, {0.5f, 0.44f}},
        {"loading, universe, compact landscape", 1000, 800, 2, true, true, std::nullopt, {0.5f, 0.36f}},
        {"stage high in the frame", 1000, 800, 3, false, false, Box{400, 50, 200, 300}, {0.5f, 0.2f}},
        {"stage low", 1000, 800, 0, false, false, Box{300, 600, 100, 100}, {0.35f, (600 - 55.0f) / 800}},
    };
    for (const TargetCase& c : cases) {
        // Each case needs a fresh state, since only the first frame on a state jumps to its
        // target; on a shared one the planet would ease over from the previous case's place.
        auto s = renderer_state(100, 100);
        FrontFrame frame = frame_of(c.w, c.h, 1);
        frame.backdrop_mode = c.mode;
        frame.universe = c.universe;
        frame.compact = c.compact;
        frame.stage = c.stage;
        ASSERT_TRUE(build_frame(*s, frame)) << c.what;
        EXPECT_THAT(s->planet_place, ElementsAre(FloatNear(c.target[0], 1e-6f), FloatNear(c.target[1], 1e-6f))) << c.what;
    }
}

TEST(FrontEncoder, LaterFramesEaseTowardsTheTargetUnlessFrozen) {
    auto s = renderer_state(100, 100);
    FrontFrame frame = frame_of(1000, 800, 1);
    ASSERT_TRUE(build_frame(*s, frame));
    frame.time = 1.05;
    frame.backdrop_mode = kBackdropLoading;  // the target moves to (0.5, 0.44)
    ASSERT_TRUE(build_frame(*s, frame));
    // The easing is exponential in the elapsed 0.05 s: 1 - exp(-0.21) is about 0.189, so y moves
    // from 0.37 to about 0.383. x is 0.5 for both targets and shows nothing.
    const float eased = 0.37f + (0.44f - 0.37f) * (1 - std::exp(-4.2f * 0.05f));
    EXPECT_NEAR(s->planet_place[1], eased, 1e-5f);
    // Frozen with a changed mode: it jumps; the clock and parallax stand still.
    frame.time = 1.1;
    frame.still = true;
    frame.backdrop_mode = kBackdropFront;
    // Both values are taken before the frozen frame is built, as the build works on the same state
    // they are compared with afterwards.
    const float clock = s->backdrop_clock;
    const auto parallax = s->backdrop_parallax;
    ASSERT_TRUE(build_frame(*s, frame));
    EXPECT_FLOAT_EQ(s->planet_place[1], 0.37f);
    EXPECT_EQ(s->backdrop_clock, clock);
    EXPECT_EQ(s->backdrop_parallax, parallax);
    EXPECT_EQ(s->planet_offset, (std::array<float, 2>{0, 0}));
}

// The unfrozen frame stores 1000 in the state. The frozen one asks for 5000 but its copy gets the
// stored 1000, and the next unfrozen frame both uses and stores 5000.
TEST(FrontEncoder, FrozenFramesKeepTheSkyTimeOfTheLastUnfrozenOne) {
    auto s = renderer_state(100, 100);
    FrontFrame frame = frame_of(100, 100, 1);
    frame.sky_time = 1000;
    ASSERT_TRUE(build_frame(*s, frame));
    frame.still = true;
    frame.sky_time = 5000;
    const auto frozen = build_frame(*s, frame);
    ASSERT_TRUE(frozen);
    EXPECT_EQ(frozen->copy.sky_time, 1000.0);
    frame.still = false;
    EXPECT_EQ(build_frame(*s, frame)->copy.sky_time, 5000.0);
    EXPECT_EQ(s->sky_time, 5000.0);
}

TEST(FrontEncoder, AnEmptyFrameIsTheBackdropAlone) {
    auto s = renderer_state(1280, 800);
    FrontFrame frame = frame_of(1280, 800);
    frame.still = true;
    const auto built = build_frame(*s, frame);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->instances.size(), built->backdrop_count);
    // Drawing again from the frame copy and the placement in the state must give the same
    // primitives. This has to follow build_frame, which is what sets planet_place.
    const cosmos::Cosmos expected = cosmos::draw(built->copy, {s->backdrop_parallax, s->planet_place, s->planet_offset, 0}, false);
    EXPECT_EQ(built->instances, expected.primitives);
    EXPECT_EQ(built->uniforms.viewport, (Vec4{1280, 800, 1, 0}));
    // The field is the frame inset by 14 pixels on each side, which takes 28 off both width and
    // height: 1252 by 772.
    EXPECT_EQ(built->uniforms.field, (Vec4{14, 14, 1280 - 28, 800 - 28}));
    EXPECT_EQ(built->uniforms.universe, (Vec4{0, 1, 0, 0}));
}

// Each of the four interface items yields exactly one instance, so the positions b to b + 3 show
// the order directly. The two opacities differ so that a mix-up between backdrop and interface
// would be seen.
TEST(FrontEncoder, InstancesFollowTheDrawingOrderAndOpacities) {
    auto s = renderer_state(800, 600);
    FrontFrame frame = frame_of(800, 600);
    frame.still = true;
    frame.backdrop_opacity = 0.5f;
    frame.interface_opacity = 0.25f;
    frame.strokes_under.push_back({rgb8(1, 0, 0), 10, 10, 20, 10, 2});
    Panel panel;
    panel.rect = {100, 100, 200, 100};
    panel.fill = rgb8(240, 235, 226);
    frame.panels.push_back(panel);
    frame.hud_icons.push_back({0, 0, 24, rgb8(0, 0, 1), 0, icons::kTriangleRight});
    frame.strokes_over.push_back({rgb8(0, 1, 0), 30, 30, 40, 30, 2});
    const auto built = build_frame(*s, frame);
    ASSERT_TRUE(built);
    const auto& out = built->instances;
    const std::size_t b = built->backdrop_count;
    ASSERT_EQ(out.size(), b + 4);
    EXPECT_EQ(out[b].rect, (Vec4{10, 10, 20, 10}));  // strokes under
    EXPECT_EQ(out[b + 1].style.x, 1);                 // the panel
    EXPECT_EQ(out[b + 2].rect, (Vec4{0, 0, 24, 24}));  // the triangle pointing right
    EXPECT_EQ(out[b + 2].style, (Vec4{12, 1, 0, 0}));
    EXPECT_EQ(out[b + 3].rect, (Vec4{30, 30, 40, 30}));  // strokes over
    EXPECT_EQ(out[b].color.w, 0.25f);
    EXPECT_EQ(out[0].color.w, 0.5f);  // the backdrop's ground
    // The panel's box is quiet.
    EXPECT_EQ(built->uniforms.viewport.w, 1);
    // The last viewport component counts the quiet boxes in use, 1 here and 0 in the empty frame
    // above; the boxes fill the array from index 0.
    EXPECT_EQ(built->uniforms.quiet[0], (Vec4{100, 100, 200, 100}));
}

// A layer over the world without a backdrop of its own draws none of the
// backdrop's shapes, which would blend in at alpha 0 over the whole screen;
// any opacity above 0 draws them all.
TEST(FrontEncoder, ABackdropOfOpacityZeroIsLeftOut) {
    // Negative zero compares equal to 0 and NaN fails every ordered comparison, so a test for
    // "greater than 0" leaves out the first four cases. A test for "not equal to 0" would let -1
    // and NaN through.
    const struct {
        float opacity;
        bool drawn;
    } cases[] = {{0.0f, false}, {-0.0f, false}, {-1.0f, false}, {std::numeric_limits<float>::quiet_NaN(), false},
                 {1e-6f, true}, {0.5f, true}, {1.0f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opacity);
        auto s = renderer_state(1280, 720);
        FrontFrame frame = frame_of(1280, 720);
        frame.still = true;
        frame.overlay = true;
        frame.backdrop_opacity = c.opacity;
        Panel panel;
        panel.rect = {100, 100, 200, 100};
        panel.fill = rgb8(240, 235, 226);
        frame.panels.push_back(panel);
        const auto built = build_frame(*s, frame);
        ASSERT_TRUE(built);
        EXPECT_EQ(built->backdrop_count > 0, c.drawn);
        // The panel must be there in every case: leaving out the backdrop may not take the
        // interface with it.
        ASSERT_EQ(built->instances.size(), built->backdrop_count + 1);
        EXPECT_EQ(built->instances.back().rect, (Vec4{100, 100, 200, 100}));
    }
}

TEST(FrontEncoder, HudIconsAreTurnedAboutTheirCentreAndScaled) {
    auto s = renderer_state(100, 100);
    FrontFrame frame = frame_of(100, 100);
    frame.still = true;
    // The minus sign (5, 12)-(19, 12) in a 48 square at (10, 20), turned a quarter.
    frame.hud_icons.push_back({10, 20, 48, rgb8(0, 0, 0), std::numbers::pi_v<float> / 2, 24});
    frame.hud_icons.push_back({10, 20, 48, rgb8(0, 0, 0), 0, 255});  // no such icon: nothing
    const auto built = build_frame(*s, frame);
    ASSERT_TRUE(built);
    ASSERT_EQ(built->instances.size(), built->backdrop_count + 1);
    const Primitive& minus = built->instances.back();
    // The scale is 48 / 24 = 2 and the square's centre is (34, 44). The ends lie 7 units left and
    // right of the icon's centre, so 14 pixels; a quarter turn puts them 14 above and below it, at
    // (34, 30) and (34, 58).
    EXPECT_THAT((std::array{minus.rect.x, minus.rect.y, minus.rect.z, minus.rect.w}),
                ElementsAre(FloatNear(34, 1e-4f), FloatNear(30, 1e-4f), FloatNear(34, 1e-4f), FloatNear(58, 1e-4f)));
    // The stroke width grows with the icon: 1.7 units at scale 2 are 3.4 pixels.
    EXPECT_FLOAT_EQ(minus.style.z, 1.7f * 2);
}

TEST(FrontEncoder, BrandsTakeTheirGroundFromTheOpaquePanelUnderThem) {
    auto s = renderer_state(800, 600);
    FrontFrame frame = frame_of(800, 600);
    frame.still = true;
    Panel dark;
    dark.rect = {0, 0, 400, 300};
    dark.fill = rgb8(20, 20, 20);
    Panel light_but_faint = dark;
    light_but_faint.fill = rgb8(250, 250, 250, 0.5f);
    // Later panels lie on top, so the search for a ground meets the half transparent light panel
    // first and has to go on to the dark one below it.
    frame.panels = {dark, light_but_faint};
    frame.brands.push_back({false, 0, {10, 10, 300, 57}, false});
    const auto built = build_frame(*s, frame);
    ASSERT_TRUE(built);
    // The faint panel is skipped; the dark one decides: light inks.
    const Primitive& first_stroke = built->instances[built->backdrop_count + 2];
    EXPECT_EQ(first_stroke.color, vec(rgb8(245, 240, 234)));
    EXPECT_FLOAT_EQ(first_stroke.style.z, 3.6f);
    const Primitive& accent = built->instances.back();
    EXPECT_EQ(accent.color, vec(rgb8(92, 225, 230)));
    EXPECT_EQ(accent.uv.x, 1);  // butt caps
    // A ring brand is the progress ring in the box.
    frame.brands[0].ring = true;
    // The 2 are the panels and the 30 are the ring, which replaces the strokes of the brand rather
    // than adding to them.
    EXPECT_EQ(build_frame(*s, frame)->instances.size(), built->backdrop_count + 2 + 30);
}

TEST(FrontEncoder, PedestalStandsOnTheStageUnlessTheBackdropIsPlain) {
    auto s = renderer_state(800, 600);
    FrontFrame frame = frame_of(800, 600);
    frame.still = true;
    frame.stage = Box{300, 200, 220, 300};
    const auto built = build_frame(*s, frame);
    ASSERT_TRUE(built);
    const std::size_t pedestal = built->instances.size() - built->backdrop_count;
    // The shadow, two drums, and the ring of 48 segments.
    std::vector<Primitive> drums;
    // Drawing one shape into a scratch list gives the number of primitives a drum takes, so the
    // count below does not depend on how push_shape builds it.
    push_shape(drums, rgb8(223, 180, 104, 0.85f), 0, 0, 1, 1, 1);
    EXPECT_EQ(pedestal, 1 + 2 * drums.size() + 48);
    const Primitive& shadow = built->instances[built->backdrop_count];
    EXPECT_EQ(shadow.style.x, 2);
    // 110 is half the stage's width of 220, so the shadow is 246.4 pixels wide.
    EXPECT_FLOAT_EQ(shadow.rect.z, 2.24f * 110);
    // The stage stays set, so it is the mode alone that removes the pedestal.
    frame.backdrop_mode = kBackdropPlain;
    const auto plain = build_frame(*s, frame);
    EXPECT_EQ(plain->instances.size(), plain->backdrop_count);
}

// The limit is exclusive: a shelf top of exactly 1536, three quarters of 2048, is kept, and 1537
// flushes. A flush puts both packing positions back to 1, and the frame holds no text or icons
// that could move them on.
TEST(FrontEncoder, FlushesTheAtlasAtTheStartOfAFrameOnlyPastThreeQuarters) {
    auto s = renderer_state(100, 100);
    FrontFrame frame = frame_of(100, 100);
    s->shelf_top = 1536;
    s->atlas_x = 50;
    ASSERT_TRUE(build_frame(*s, frame));
    EXPECT_EQ(s->shelf_top, 1536u);
    s->shelf_top = 1537;
    ASSERT_TRUE(build_frame(*s, frame));
    EXPECT_EQ(s->shelf_top, 1u);
    EXPECT_EQ(s->atlas_x, 1u);
}

TEST(FrontEncoder, SinglePassFollowsTheFrameOrTheEngagedFallback) {
    auto s = renderer_state(100, 100);
    FrontFrame frame = frame_of(100, 100);
    ASSERT_TRUE(build_frame(*s, frame));
    EXPECT_FALSE(s->single_pass);
    // The frame itself still asks for nothing here; the flag in the state is enough to turn single
    // pass on, and the uniforms pass it on as 1.
    s->fallback_engaged = true;
    ASSERT_TRUE(build_frame(*s, frame));
    EXPECT_TRUE(s->single_pass);
    EXPECT_EQ(build_frame(*s, frame)->uniforms.motion.z, 1);
}

// The renderer owns the state from here on, so the test reaches it through state(). Views map
// pixels to -1 to 1 with y pointing up, and radii are divided by the height.
TEST(UniverseViews, UseTheLayoutTheLastFrameCached) {
    FrontRenderer renderer(renderer_state(1000, 500));
    FrontFrame frame = frame_of(1000, 500);
    frame.still = true;
    // Before any frame: the layout of the given frame.
    const auto first = renderer.universe_view(frame);
    const cosmos::UniverseLayout l = cosmos::universe_layout(frame, {});
    EXPECT_FLOAT_EQ(first[0], 2 * l.planet.x / 1000 - 1);
    EXPECT_FLOAT_EQ(first[1], 1 - 2 * l.planet.y / 500);
    EXPECT_FLOAT_EQ(first[2], l.planet_radius / 500);
    // After a frame, its cached layout answers, whatever frame is asked about.
    ASSERT_TRUE(build_frame(renderer.state(), frame));
    // A square frame of another size would give other numbers, so a match with the 1000 by 500
    // layout shows that the cache was used.
    FrontFrame other = frame_of(300, 300);
    const auto cached = renderer.universe_view(other);
    const auto& layout = renderer.state().cosmos_layout->layout;
    EXPECT_FLOAT_EQ(cached[0], 2 * layout.planet.x / 1000 - 1);
    const auto bodies = renderer.universe_bodies_view(other);
    // The sun's radius never goes below 14 pixels.
    EXPECT_FLOAT_EQ(bodies[2], std::max(0.041f * layout.system_size, 14.0f) / 500);
    EXPECT_GE(bodies[2], 14.0f / 500);
    // The values come in threes of x, y and radius: the sun at 0 to 2, then the moons from 3, 6
    // and 9, which puts the third moon's radius at 11.
    EXPECT_FLOAT_EQ(bodies[3], 2 * layout.moons[0].x / 1000 - 1);
    EXPECT_FLOAT_EQ(bodies[11], layout.moon_radii[2] / 500);
}

// The boxes are 10 wide and start 100 apart, so neighbours have a gap of 90 and no two touch.
std::vector<Box> boxes(std::size_t n) {
    std::vector<Box> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back({static_cast<float>(i) * 100, 0, 10, 10});
    return out;
}

TEST(QuietMerge, MergesTheCheapestPairUntilThirtyTwoRemain) {
    std::vector<Box> quiet = boxes(33);
    // Boxes 5 and 6 are the only ones touching: the cheapest pair.
    quiet[6] = {510, 0, 10, 10};
    merge_quiet(quiet);
    ASSERT_EQ(quiet.size(), 32u);
    // The merged box is the bounds of both, x from 500 to 520, and is added at the end: 33 - 2 + 1
    // = 32.
    EXPECT_EQ(quiet.back(), (Box{500, 0, 20, 10}));
    // Their places went to the two last boxes.
    EXPECT_EQ(quiet[6], (Box{3200, 0, 10, 10}));
    // The higher index is removed first: the last box (3200) fills place 6, then the new last one
    // (3100) fills place 5. The other order would swap these two.
    EXPECT_EQ(quiet[5], (Box{3100, 0, 10, 10}));
    // Exactly 32 boxes are within the limit, so neither their number nor their order may change.
    std::vector<Box> few = boxes(32);
    merge_quiet(few);
    EXPECT_EQ(few, boxes(32));
}

}  // namespace
}  // namespace qm_render::front::gpu
