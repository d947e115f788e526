// The front shader's shapes, drawn with the renderer's pipeline into small
// off-screen targets and checked pixel by pixel against the geometry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "front_draw.hpp"

namespace qm_render::front::gpu {
namespace {

using qm_render::gpu::RgbaImage;
using testing::draw_primitives;
using testing::plain_uniforms;
using testing::srgb_bytes;

constexpr Color kInk = rgb8(200, 60, 40);
constexpr Color kEdge = rgb8(30, 160, 220);
constexpr std::array<std::uint8_t, 4> kClear{0, 0, 0, 0};
// The picture sheet's first 16 x 16 texels, as a picture's place in it.
constexpr Vec4 kPictureCorner{0, 0, 16.0f / kPictureSheetSize, 16.0f / kPictureSheetSize};

Primitive shape(float code, Vec4 rect, Color color, Vec4 style = {}, Vec4 uv = {}, Color secondary = {}) {
    style.x = code;
    return {rect, vec(color), vec(secondary), style, uv};
}

::testing::AssertionResult pixel_near(const RgbaImage& image, std::uint32_t x, std::uint32_t y,
                                      std::array<std::uint8_t, 4> expected, int tolerance = 2) {
    return testing::bytes_near(image.at(x, y), expected, tolerance) << " at pixel " << x << ", " << y;
}

class FrontShader : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = FrontRenderer::headless(16, 16);
        ASSERT_TRUE(made) << made.error();
        renderer_.emplace(std::move(*made));
    }
    RgbaImage draw(const std::vector<Primitive>& primitives, const FrameUniforms& uniforms) {
        auto image = draw_primitives(*renderer_, primitives, uniforms);
        EXPECT_TRUE(image) << image.error();
        return image ? std::move(*image) : RgbaImage{};
    }
    FrontRenderer& renderer() { return *renderer_; }

private:
    std::optional<FrontRenderer> renderer_;
};

struct Probe {
    const char* what;
    std::uint32_t x, y;
    std::array<std::uint8_t, 4> expected;
};

TEST_F(FrontShader, ShapesCoverTheirInsidesAndLeaveTheirOutsides) {
    const std::vector<Primitive> shapes{
        shape(2, {8, 8, 48, 48}, kInk),                                  // disc
        shape(3, {72, 8, 48, 48}, kInk, {0, 0, 6, 0}),                   // ring 6 wide
        shape(4, {140, 20, 180, 20}, kInk, {0, 0, 8, 0}),                // round caps
        shape(4, {140, 44, 180, 44}, kInk, {0, 0, 8, 0}, {1, 0, 0, 0}),  // butt caps
        shape(8, {200, 8, 48, 48}, kInk, {0, 12, 0, 0}),                 // chamfer 12
        shape(1, {8, 72, 48, 48}, kInk, {0, 0, 4, 0}, {}, kEdge),        // square, border 4
        shape(10, {72, 72, 48, 48}, kInk, {0, 10, 3, 0}, {}, kEdge),     // rounded, border 3
        shape(12, {136, 72, 48, 48}, kInk, {0, 1, 0, 0}),                // triangle pointing right
        shape(6, {200, 72, 48, 48}, kInk, {}, {}, kEdge),                // sun disc
    };
    const RgbaImage image = draw(shapes, plain_uniforms(256, 128));
    const auto ink = srgb_bytes(kInk);
    const auto edge = srgb_bytes(kEdge);
    const Probe probes[] = {
        {"disc centre", 32, 32, ink},
        {"disc corner", 9, 9, kClear},
        {"ring hole", 96, 32, kClear},
        {"ring band", 96, 10, ink},
        {"segment middle", 160, 20, ink},
        {"round cap", 182, 20, ink},
        {"butt segment middle", 160, 44, ink},
        {"beyond the butt cap", 182, 44, kClear},
        {"chamfered centre", 224, 32, ink},
        {"chamfered-off corner", 202, 10, kClear},
        {"chamfered top edge", 224, 9, ink},
        {"square border", 9, 96, edge},
        {"square fill", 32, 96, ink},
        {"rounded corner", 73, 73, kClear},
        {"rounded border", 96, 73, edge},
        {"rounded fill", 96, 96, ink},
        {"near the triangle's tip", 168, 96, ink},
        {"inside near its base", 150, 84, ink},
        {"beside its base", 150, 80, kClear},
        {"behind its base", 140, 96, kClear},
        {"sun centre", 224, 96, ink},
        {"sun rim", 224, 73, edge},
    };
    for (const Probe& probe : probes) EXPECT_TRUE(pixel_near(image, probe.x, probe.y, probe.expected)) << probe.what;
}

TEST_F(FrontShader, ZeroLengthSegmentIsADotWithRoundCapsAndNothingWithButtCaps) {
    const std::vector<Primitive> shapes{
        shape(4, {20, 20, 20, 20}, kInk, {0, 0, 10, 0}),
        shape(4, {60, 20, 60, 20}, kInk, {0, 0, 10, 0}, {1, 0, 0, 0}),
    };
    const RgbaImage image = draw(shapes, plain_uniforms(80, 40));
    const auto ink = srgb_bytes(kInk);
    EXPECT_TRUE(pixel_near(image, 20, 20, ink));
    EXPECT_TRUE(pixel_near(image, 23, 19, ink));   // within the 5-pixel radius
    EXPECT_TRUE(pixel_near(image, 20, 27, kClear));  // beyond it
    for (std::uint32_t y = 12; y < 28; ++y) {
        for (std::uint32_t x = 52; x < 68; ++x) ASSERT_TRUE(pixel_near(image, x, y, kClear, 0));
    }
}

TEST_F(FrontShader, QuadrilateralFillsTheSameWhicheverWayItsCornersRun) {
    // The same convex quadrilateral clockwise, counter-clockwise, and with a
    // repeated corner (a triangle); each in its own 40-pixel column.
    const auto quad = [](float dx, std::array<float, 8> c) {
        return shape(16, {c[0] + dx, c[1], c[2] + dx, c[3]}, kInk, {}, {c[4] + dx, c[5], c[6] + dx, c[7]});
    };
    const std::array<float, 8> clockwise{5, 5, 35, 10, 30, 35, 8, 30};
    const std::array<float, 8> counter{5, 5, 8, 30, 30, 35, 35, 10};
    const std::array<float, 8> repeated{5, 5, 5, 5, 35, 10, 30, 35};
    const RgbaImage image = draw({quad(0, clockwise), quad(40, counter), quad(80, repeated)}, plain_uniforms(120, 40));
    for (std::uint32_t y = 0; y < 40; ++y) {
        for (std::uint32_t x = 0; x < 40; ++x) ASSERT_TRUE(pixel_near(image, x + 40, y, image.at(x, y), 1));
    }
    EXPECT_TRUE(pixel_near(image, 20, 20, srgb_bytes(kInk)));
    EXPECT_TRUE(pixel_near(image, 2, 38, kClear));
    // The triangle (5, 5), (35, 10), (30, 35) holds (25, 15) but not (8, 28).
    EXPECT_TRUE(pixel_near(image, 80 + 25, 15, srgb_bytes(kInk)));
    EXPECT_TRUE(pixel_near(image, 80 + 8, 28, kClear));
}

TEST_F(FrontShader, BackdropFadesUnderQuietBoxesAndStaysInTheUniverseField) {
    const Color sky = rgb8(90, 120, 200);
    const auto backdrop = [&](Vec4 rect) { return shape(8, rect, sky, {0, 0, 0, 1}); };  // a plain panel marked backdrop
    FrameUniforms uniforms = plain_uniforms(200, 100);
    uniforms.viewport.w = 1;
    uniforms.quiet[0] = {20, 20, 30, 30};
    const RgbaImage quiet = draw({backdrop({0, 0, 200, 100})}, uniforms);
    EXPECT_TRUE(pixel_near(quiet, 35, 35, kClear, 0));       // under the box
    EXPECT_TRUE(pixel_near(quiet, 90, 35, srgb_bytes(sky)));  // 40 pixels away
    const auto faded = quiet.at(58, 35);                      // 8 pixels out: partly back
    EXPECT_GT(faded[3], 10);
    EXPECT_LT(faded[3], 245);

    // A count of 0 ignores the boxes; a non-backdrop instance ignores them too.
    uniforms.viewport.w = 0;
    EXPECT_TRUE(pixel_near(draw({backdrop({0, 0, 200, 100})}, uniforms), 35, 35, srgb_bytes(sky)));
    uniforms.viewport.w = 1;
    EXPECT_TRUE(pixel_near(draw({shape(8, {0, 0, 200, 100}, sky)}, uniforms), 35, 35, srgb_bytes(sky)));

    // Universe mode confines backdrop instances to the field's rounded box;
    // the field cut-out paints exactly the rest.
    FrameUniforms universe = plain_uniforms(200, 100);
    universe.universe.x = 1;
    universe.field = {20, 10, 160, 80};
    const RgbaImage confined = draw({backdrop({0, 0, 200, 100}), shape(14, {0, 0, 200, 100}, kInk)}, universe);
    EXPECT_TRUE(pixel_near(confined, 100, 50, srgb_bytes(sky)));
    EXPECT_TRUE(pixel_near(confined, 5, 50, srgb_bytes(kInk)));
    EXPECT_TRUE(pixel_near(confined, 100, 3, srgb_bytes(kInk)));
    EXPECT_TRUE(pixel_near(confined, 21, 11, srgb_bytes(kInk)));  // the field's rounded corner
}

TEST_F(FrontShader, GlyphsAndPicturesSampleTheirTextures) {
    FrontRenderer::State& s = renderer().state();
    // Atlas: a 16 x 16 block of full coverage at (32, 32), half coverage
    // beside it at (48, 32).
    std::vector<std::uint8_t> coverage(32 * 16, 0);
    for (std::size_t row = 0; row < 16; ++row) {
        for (std::size_t column = 0; column < 32; ++column) coverage[row * 32 + column] = column < 16 ? 255 : 128;
    }
    write_texture(*s.device, s.glyph_atlas, 32, 32, 32, 16, coverage.data(), 32);
    // Picture sheet: the left half red, the right half blue, 8 x 8 texels at (0, 0).
    std::vector<std::uint8_t> picture(8 * 8 * 4);
    for (std::size_t i = 0; i < 64; ++i) {
        const bool left = i % 8 < 4;
        picture[i * 4 + 0] = left ? 255 : 0;
        picture[i * 4 + 2] = left ? 0 : 255;
        picture[i * 4 + 3] = 255;
    }
    write_texture(*s.device, s.picture_sheet, 0, 0, 8, 8, picture.data(), 32);

    const float t = 1.0f / 2048.0f;
    const std::vector<Primitive> shapes{
        // The 32 x 16 atlas texels drawn over 64 x 32 pixels.
        shape(7, {0, 0, 64, 32}, kInk, {}, {32 * t, 32 * t, 32 * t, 16 * t}),
        // The picture upright, and turned by half a turn.
        shape(13, {70, 0, 32, 32}, {1, 1, 1, 1}, {}, {0.5f * t, 0.5f * t, 7 * t, 7 * t}),
        shape(13, {110, 0, 32, 32}, {1, 1, 1, 1}, {0, 0, std::numbers::pi_v<float>, 0}, {0.5f * t, 0.5f * t, 7 * t, 7 * t}),
    };
    const RgbaImage image = draw(shapes, plain_uniforms(150, 32));
    const auto ink = srgb_bytes(kInk);
    EXPECT_TRUE(pixel_near(image, 16, 16, ink));
    const auto half = image.at(48, 16);
    EXPECT_NEAR(half[3], 128, 3);
    EXPECT_TRUE(pixel_near(image, 74, 16, {255, 0, 0, 255}));
    EXPECT_TRUE(pixel_near(image, 98, 16, {0, 0, 255, 255}));
    EXPECT_TRUE(pixel_near(image, 114, 16, {0, 0, 255, 255}));
    EXPECT_TRUE(pixel_near(image, 138, 16, {255, 0, 0, 255}));
}

TEST_F(FrontShader, ShadowsFallOffAsTheErrorFunctionAndPaperGrainStaysFaint) {
    const Color shade = rgb8(0, 0, 0, 1.0f);
    const Color paper = rgb8(128, 128, 128);
    const std::vector<Primitive> shapes{
        shape(11, {40, 20, 80, 60}, shade, {0, 0, 8, 0}),
        shape(0, {150, 0, 50, 100}, paper, {}, {1, 0, 0, 0}),
    };
    const RgbaImage image = draw(shapes, plain_uniforms(200, 100));
    // Pixel centres on row 50 lie x + 0.5 - 40 pixels inside the left edge;
    // the coverage is half the complementary error function of d / (blur / sqrt 2).
    for (const std::uint32_t x : {20u, 30u, 36u, 39u, 40u, 42u, 46u, 52u, 80u}) {
        const double inside = x + 0.5 - 40.0;
        const double expected = 0.5 * std::erfc(-inside / (8.0 * 0.707106781));
        EXPECT_NEAR(image.at(x, 50)[3], expected * 255.0, 1.5) << x;
    }
    int lowest = 255, highest = 0;
    for (std::uint32_t y = 0; y < 100; ++y) {
        for (std::uint32_t x = 150; x < 200; ++x) {
            lowest = std::min<int>(lowest, image.at(x, y)[0]);
            highest = std::max<int>(highest, image.at(x, y)[0]);
            ASSERT_EQ(image.at(x, y)[3], 255);
        }
    }
    EXPECT_GE(lowest, 128 - 5);
    EXPECT_LE(highest, 128 + 5);
    EXPECT_GT(highest - lowest, 0);  // the grain is there
}

TEST_F(FrontShader, CapsuleJoinsItsBoxWithARoundedInnerCornerAndBodiesShadeInBands) {
    const Color body = rgb8(160, 120, 200);
    const std::vector<Primitive> shapes{
        // A capsule (10, 10, 60, 20) joined to a box (50, 10, 40, 40) with radius 6.
        shape(15, {10, 10, 60, 20}, kInk, {0, 6, 0, 0}, {50, 10, 40, 40}),
        // A 24-sided body lit from the right, no land, no accent.
        shape(5, {110, 5, 50, 50}, body, {0, 24, 0, 0}, {1, 0, 0, 2}),
    };
    FrameUniforms uniforms = plain_uniforms(170, 60);
    const RgbaImage night = draw(shapes, uniforms);
    const auto ink = srgb_bytes(kInk);
    EXPECT_TRUE(pixel_near(night, 16, 20, ink));       // the capsule's left end
    EXPECT_TRUE(pixel_near(night, 11, 11, kClear));    // outside its rounding
    EXPECT_TRUE(pixel_near(night, 70, 45, ink));       // the box
    EXPECT_GT(night.at(48, 31)[3], 100);               // the filled inner corner
    EXPECT_TRUE(pixel_near(night, 44, 36, kClear));    // beyond the corner's rounding
    // The centre's normal faces the viewer: n . l = 0.33, the middle band.
    const Color middle{body.r * 0.78f, body.g * 0.78f, body.b * 0.78f, 1};
    EXPECT_TRUE(pixel_near(night, 135, 30, srgb_bytes(middle)));
    // The rim is the outline: 0.3 of the colour at night, navy by day.
    const Color rim{body.r * 0.3f, body.g * 0.3f, body.b * 0.3f, 1};
    EXPECT_TRUE(pixel_near(night, 135, 6, srgb_bytes(rim)));
    uniforms.motion.w = 1;
    const RgbaImage day = draw(shapes, uniforms);
    EXPECT_TRUE(pixel_near(day, 135, 6, srgb_bytes(rgb8(10, 26, 42))));
}

TEST_F(FrontShader, DashedBorderAlternatesAlongTheEdge) {
    // Dashes of 6 and gaps of 6 along the top edge of a square box.
    const RgbaImage image = draw({shape(10, {10, 10, 120, 40}, {0, 0, 0, 0}, {0, 0, 2, 0}, {6, 6, 0, 0}, kEdge)},
                                 plain_uniforms(140, 60));
    int runs = 0;
    bool previous = false;
    for (std::uint32_t x = 12; x < 128; ++x) {
        const bool on = image.at(x, 11)[3] > 128;
        if (on && !previous) ++runs;
        previous = on;
    }
    // 116 pixels of edge at a period of 12.
    EXPECT_GE(runs, 9);
    EXPECT_LE(runs, 10);
    // A zero gap draws the border solid.
    const RgbaImage solid = draw({shape(10, {10, 10, 120, 40}, {0, 0, 0, 0}, {0, 0, 2, 0}, {6, 0, 0, 0}, kEdge)},
                                 plain_uniforms(140, 60));
    for (std::uint32_t x = 12; x < 128; ++x) ASSERT_TRUE(pixel_near(solid, x, 11, srgb_bytes(kEdge))) << x;
}

// The encoder draws runs of strokes, rings and panels with pipelines of
// their own that shade less of the screen: they must colour every pixel as
// the full shader does, at the fringes, at a ring's many sides and where the
// quiet boxes fade the backdrop.
TEST_F(FrontShader, RunsColourEveryPixelAsTheFullShaderDoes) {
    const Color star = rgb8(230, 235, 255);
    const Vec4 backdrop{0, 0, 0, 1};
    const auto segment = [](Vec4 ends, float width, bool butt, Vec4 style) {
        style.z = width;
        return shape(4, ends, rgb8(180, 200, 255), style, {butt ? 1.0f : 0.0f, 0, 0, 0});
    };
    const auto ring = [](Vec4 rect, float width, Vec4 style) {
        style.z = width;
        return shape(3, rect, rgb8(120, 160, 240), style);
    };
    FrameUniforms quiet = plain_uniforms(240, 160);
    quiet.viewport.w = 2;
    quiet.quiet[0] = {70, 50, 60, 40};
    quiet.quiet[1] = {190, 120, 30, 30};
    FrameUniforms universe = plain_uniforms(240, 160);
    universe.universe.x = 1;
    universe.field = {30, 20, 180, 120};
    const struct {
        const char* what;
        std::vector<Primitive> shapes;
        FrameUniforms uniforms;
    } cases[] = {
        {"thin slanting lines, round and butt caps",
         {segment({5.3f, 7.1f, 231.6f, 149.2f}, 0.85f, false, backdrop), segment({12, 150.5f, 220.2f, 30.7f}, 0.65f, true, backdrop),
          segment({40, 20, 41.5f, 21}, 1.0f, false, backdrop), segment({100.5f, 10, 100.5f, 140}, 3.5f, true, backdrop)},
         quiet},
        {"a dot of no length and a segment over the quiet box",
         {segment({60.4f, 120.6f, 60.4f, 120.6f}, 2.5f, false, backdrop), segment({50, 70, 150, 71}, 1.2f, false, backdrop)},
         quiet},
        {"stars and discs, one squashed",
         {shape(2, {20.3f, 30.6f, 2.4f, 2.4f}, star, backdrop), shape(2, {68.8f, 48.2f, 4, 4}, star, backdrop),
          shape(2, {150, 20, 30, 30}, star, backdrop), shape(2, {20, 100, 50, 20}, star, backdrop)},
         quiet},
        {"rings: wide and thin, thick and small, under the quiet box, squashed, and one of the interface",
         {ring({-13.1f, 3.3f, 266.1f, 266.1f}, 1.08f, backdrop), ring({60, 30, 120, 120}, 0.7f, backdrop),
          ring({170, 100, 40, 40}, 9, backdrop), ring({78, 48, 44, 44}, 2.5f, backdrop), ring({10, 10, 60, 30}, 2, backdrop), ring({100, 60, 40, 40}, 1.5f, {})},
         quiet},
        {"the interface's rounded boxes, bordered, plain and dashed, over their shadows, and backdrop ones",
         {shape(11, {30, 25, 120, 60}, rgb8(0, 0, 0, 0.45f), {0, 12, 18, 0}),
          shape(10, {30, 20, 120, 60}, rgb8(24, 32, 28, 0.96f), {0, 12, 1.2f, 0}, {}, kEdge),
          shape(10, {160.3f, 30.6f, 50, 50}, kInk, {0, 25, 0, 0}), shape(10, {200, 10, 30, 20}, kInk, {0, 999, 1, 0}, {}, kEdge),
          shape(10, {20, 100, 90, 40}, rgb8(0, 0, 0, 0), {0, 6, 2, 0}, {6, 6, 0, 0}, kEdge),
          shape(11, {120, 95, 40, 30}, rgb8(0, 0, 0, 0.5f), {0, 4, 6, 1}),
          shape(10, {130, 100, 90, 40}, kInk, {0, 8, 1, 1}, {}, kEdge)},
         quiet},
        {"pictures in rounded boxes, one turned, over a bordered box, and a backdrop one",
         {shape(10, {20, 20, 100, 100}, rgb8(24, 32, 28, 0.96f), {0, 8, 1, 0}, {}, kEdge),
          shape(13, {21, 21, 98, 98}, rgb8(255, 255, 255, 0.9f), {0, 7, 0, 0}, kPictureCorner),
          shape(13, {140.4f, 30.2f, 60, 40}, rgb8(255, 255, 255), {0, 4, 0.6f, 0}, kPictureCorner),
          shape(13, {150, 100, 50, 50}, rgb8(255, 255, 255), {0, 4, 0, 1}, kPictureCorner)},
         quiet},
        {"the universe field confines backdrop strokes",
         {segment({0, 0, 240, 160}, 1.0f, false, backdrop), ring({0, 0, 160, 160}, 1.2f, backdrop),
          shape(2, {200, 130, 30, 30}, star, backdrop)},
         universe},
    };
    // A picture of 16 x 16 texels at the sheet's corner, clear at its left.
    std::vector<std::uint8_t> texels(16 * 16 * 4);
    for (std::size_t i = 0; i < 16 * 16; ++i) {
        const auto x = static_cast<std::uint8_t>(i % 16), y = static_cast<std::uint8_t>(i / 16);
        const std::array<std::uint8_t, 4> texel{static_cast<std::uint8_t>(16 * x), static_cast<std::uint8_t>(255 - 16 * y), 90,
                                                static_cast<std::uint8_t>(x < 3 ? 0 : 17 * x)};
        std::copy(texel.begin(), texel.end(), texels.begin() + static_cast<std::ptrdiff_t>(4 * i));
    }
    write_texture(*renderer().state().device, renderer().state().picture_sheet, 0, 0, 16, 16, texels.data(), 16 * 4);
    for (const auto& c : cases) {
        auto full = draw_primitives(renderer(), c.shapes, c.uniforms, testing::Pipelines::full);
        auto runs = draw_primitives(renderer(), c.shapes, c.uniforms, testing::Pipelines::runs);
        ASSERT_TRUE(full && runs) << c.what;
        int coloured = 0, largest = 0;
        for (std::uint32_t y = 0; y < full->height; ++y) {
            for (std::uint32_t x = 0; x < full->width; ++x) {
                const auto a = full->at(x, y);
                const auto b = runs->at(x, y);
                int difference = 0;
                for (std::size_t i = 0; i < 4; ++i) difference = std::max(difference, std::abs(int{a[i]} - int{b[i]}));
                coloured += a[3] != 0;
                largest = std::max(largest, difference);
            }
        }
        EXPECT_GT(coloured, 50) << c.what;
        // The two pipelines' corners interpolate the pixel position with
        // different rounding, which may move a channel by one level.
        EXPECT_LE(largest, 1) << c.what;
    }
}

// The interface's rounded boxes with a solid border and their shadows, most
// of a HUD's pixels, and its pictures take pipelines that shade only them; a
// dashed border or a backdrop instance keeps the panel pipeline (a backdrop
// picture the full one), which draws those too.
TEST(FrontRuns, TheInterfacesRoundedBoxesAndShadowsTakeTheirOwnPipelines) {
    const struct {
        const char* what;
        Primitive instance;
        RunFamily family;
    } cases[] = {
        {"a bordered box", shape(10, {0, 0, 40, 20}, kInk, {0, 6, 1, 0}, {}, kEdge), RunFamily::rounded},
        {"a box without a border", shape(10, {0, 0, 40, 20}, kInk, {0, 6, 0, 0}), RunFamily::rounded},
        {"a box whose dash has no gap", shape(10, {0, 0, 40, 20}, kInk, {0, 6, 1, 0}, {6, 0, 0, 0}), RunFamily::rounded},
        {"a dashed box", shape(10, {0, 0, 40, 20}, kInk, {0, 6, 1, 0}, {6, 6, 0, 0}), RunFamily::panel},
        {"a backdrop box", shape(10, {0, 0, 40, 20}, kInk, {0, 6, 1, 1}), RunFamily::panel},
        {"a shadow", shape(11, {0, 0, 40, 20}, kInk, {0, 6, 18, 0}), RunFamily::shadow},
        {"a backdrop shadow", shape(11, {0, 0, 40, 20}, kInk, {0, 6, 18, 1}), RunFamily::panel},
        {"a chamfered panel", shape(1, {0, 0, 40, 20}, kInk, {0, 6, 1, 0}), RunFamily::panel},
        {"a picture", shape(13, {0, 0, 40, 20}, kInk, {0, 6, 0, 0}, kPictureCorner), RunFamily::picture},
        {"a backdrop picture", shape(13, {0, 0, 40, 20}, kInk, {0, 6, 0, 1}, kPictureCorner), RunFamily::full},
    };
    for (const auto& c : cases) EXPECT_EQ(run_family(c.instance), c.family) << c.what;
}

}  // namespace
}  // namespace qm_render::front::gpu
