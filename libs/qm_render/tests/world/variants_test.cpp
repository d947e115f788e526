// Pipelines made without the parts of their shaders a frame does not use:
// which parts a frame's uniform values switch off, that every variant can be
// made, and that frames drawn with the variants are the frames the general
// pipelines draw, pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "../gpu_fixture.hpp"
#include "gpu/pipelines.hpp"
#include "gpu/variants.hpp"
#include "qm_sample_pack/sample_pack.hpp"
#include "world_fixture.hpp"

namespace qm_render::gpu {
namespace {

using testing::GpuTest;

// A frame that uses every part: soft light, a shadow, clouds with the sun up,
// the Loom, lying snow, winter and the night look.
FrameUniform frame_using_everything() {
    FrameUniform f{};
    f.globe_day[3] = 0.08f;
    f.sun = {0, 0.7f, 0.7f, 1};
    f.clouds[3] = 0.6f;
    f.misc[3] = 0.5f;
    f.surface[3] = 0.3f;
    f.season[3] = 0.25f;
    f.globe_sun[3] = 0.4f;
    return f;
}

LightGrid grid_with_one_light() {
    LightGrid grid{};
    grid[2 * 37] = kLightGridListStart;
    grid[2 * 37 + 1] = 1;
    return grid;
}

TEST(WorldPartsLeftOut, FollowTheFramesOwnValues) {
    using namespace world_part;
    struct Case {
        const char* what;
        void (*change)(FrameUniform&);
        bool lights;
        std::uint32_t left_out;
    };
    const Case cases[] = {
        {"everything in use", [](FrameUniform&) {}, true, 0},
        {"hard light bands", [](FrameUniform& f) { f.globe_day[3] = 0; }, true, kSoftLook},
        {"no shadow strength", [](FrameUniform& f) { f.sun[3] = 0; }, true, kCastShadows},
        {"a weak shadow still casts", [](FrameUniform& f) { f.sun[3] = 1e-6f; }, true, 0},
        {"no cloud cover", [](FrameUniform& f) { f.clouds[3] = 0; }, true, kCloudShadows},
        {"the light too low for cloud shadows", [](FrameUniform& f) { f.sun[1] = 0.0299f; }, true, kCloudShadows},
        {"the light just high enough", [](FrameUniform& f) { f.sun[1] = 0.03f; }, true, 0},
        {"the Loom off", [](FrameUniform& f) { f.misc[3] = -1; }, true, kGroundLoom},
        {"no light in the grid", [](FrameUniform&) {}, false, kLocalLights | kGroundLoom},
        {"no lying snow", [](FrameUniform& f) { f.surface[3] = 0; }, true, kLyingSnow},
        {"outside winter", [](FrameUniform& f) { f.season[3] = 0; }, true, kWinter},
        {"by day", [](FrameUniform& f) { f.globe_sun[3] = 0; }, true, kNightLook},
    };
    for (const Case& c : cases) {
        FrameUniform f = frame_using_everything();
        c.change(f);
        EXPECT_EQ(world_parts_left_out(f, c.lights ? grid_with_one_light() : LightGrid{}), c.left_out) << c.what;
    }
    // A light list entry without a count is no light.
    LightGrid listed_only{};
    listed_only[2 * 5] = kLightGridListStart;
    EXPECT_EQ(world_parts_left_out(frame_using_everything(), listed_only), kLocalLights | kGroundLoom);
    // What a terrain draw's vertices hold is never the frame's to say.
    EXPECT_EQ(world_parts_left_out(FrameUniform{}, LightGrid{}), kAll & ~(kGrassTint | kGroundLitter | kLayerChoice | kSheets));
}

// A frame with three cascades reaching 20, 60 and 150 m and the light grid
// centred on the camera, and the grid and light bytes of `lights`.
struct LitFrame {
    FrameUniform frame = frame_using_everything();
    std::vector<FrameLight> lights;
    LightGrid grid{};
    std::vector<std::uint8_t> bytes;

    explicit LitFrame(std::vector<FrameLight> given) : lights(std::move(given)) {
        frame.splits = {20, 60, 150, 3};
        frame.grid = {-256, -256, kLightCellMetres, kLightCellsPerSide};
        grid = light_grid(lights, frame.grid[0], frame.grid[1]);
        bytes = light_bytes(lights);
    }
    std::uint32_t left_out(const DrawBox& box) const { return terrain_draw_parts_left_out(frame, grid, bytes, box); }
};

FrameLight light_at(std::array<float, 3> position, float radius) {
    FrameLight f;
    f.position = position;
    f.radius = radius;
    f.colour = {1, 0.8f, 0.5f};
    return f;
}

TEST(TerrainDrawPartsLeftOut, LightsOnlyWhereNoListedLightReaches) {
    using namespace world_part;
    constexpr std::uint32_t kLights = kLocalLights | kGroundLoom;
    // A box by the camera, 7 m short of a light to its side.
    const DrawBox box{{-3, -1, -1}, {3, 1, 1}};
    struct Case {
        const char* what;
        std::vector<FrameLight> lights;
        std::uint32_t lights_left_out;
    };
    const Case cases[] = {
        {"no light", {}, kLights},
        {"a light 7 m off reaching 5 m", {light_at({10, 0, 0}, 5)}, kLights},
        {"reaching 6.5 m, within the margin of a pixel's centre", {light_at({10, 0, 0}, 6.5f)}, 0},
        {"reaching 7.5 m", {light_at({10, 0, 0}, 7.5f)}, 0},
        {"above the box", {light_at({0, 9, 0}, 9)}, 0},
        {"one of two reaches", {light_at({10, 0, 0}, 5), light_at({-2, 0, 8}, 8)}, 0},
        {"a light of no radius inside the box", {light_at({0, 0, 0}, 0)}, kLights},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LitFrame lit(c.lights);
        EXPECT_EQ(lit.left_out(box) & kLights, c.lights_left_out);
    }

    // The shader sees only the lights the grid lists for a fragment's cell:
    // a light beyond the grid's cells lights nothing, even inside the box.
    const LitFrame outside({light_at({300, 0, 0}, 20)});
    EXPECT_EQ(outside.left_out({{295, -1, -5}, {305, 1, 5}}) & kLights, kLights);
    // The grid lists a light the frame's bytes do not hold: it may reach.
    LitFrame unwritten({light_at({10, 0, 0}, 5)});
    unwritten.bytes.clear();
    EXPECT_EQ(unwritten.left_out(box) & kLights, 0u);
    // A listed light whose radius the bytes give as no number may reach.
    LitFrame unreadable({light_at({10, 0, 0}, 5)});
    const std::uint32_t nan = 0x7fc00000u;
    for (int k = 0; k < 4; ++k) unreadable.bytes[12 + k] = static_cast<std::uint8_t>(nan >> (8 * k));
    EXPECT_EQ(unreadable.left_out(box) & kLights, 0u);
    // Cells no larger than nothing hold no light.
    LitFrame no_cells({light_at({0, 0, 0}, 5)});
    no_cells.frame.grid[2] = 0;
    EXPECT_EQ(no_cells.left_out(box) & kLights, kLights);
}

TEST(TerrainDrawPartsLeftOut, ShadowsOnlyBeyondTheFarthestCascade) {
    using namespace world_part;
    struct Case {
        const char* what;
        float near_x;  // the box's edge nearest the camera, along x
        float count;   // splits.w
        bool shadows_left_out;
    };
    const Case cases[] = {
        {"in the last cascade", 100, 3, false},
        {"past it by less than the margin", 160, 3, false},
        {"well past it", 200, 3, true},
        {"past the second when there are two", 100, 2, true},
        {"a count of 2.9 is two cascades", 100, 2.9f, true},
        {"a count that is not a number is all three", 100, std::nanf(""), false},
        {"no cascade at all", 100, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LitFrame lit({});
        lit.frame.splits[3] = c.count;
        const DrawBox box{{c.near_x, -5, -10}, {c.near_x + 60, 5, 10}};
        EXPECT_EQ((lit.left_out(box) & kCastShadows) != 0, c.shadows_left_out);
    }
    // A box round the camera is in the first cascade.
    EXPECT_EQ(LitFrame({}).left_out({{-1, -1, -1}, {1, 1, 1}}) & kCastShadows, 0u);
    // Lying snow lifts the ground by up to 0.25 d + 1.1 d^2: a box just far
    // enough without snow is not far enough under 3 m of it.
    LitFrame snowy({});
    const DrawBox just_past{{179, -5, -10}, {239, 5, 10}};
    EXPECT_NE(snowy.left_out(just_past) & kCastShadows, 0u);
    snowy.frame.surface[3] = 3;
    EXPECT_EQ(snowy.left_out(just_past) & kCastShadows, 0u);
    // The spherical view bends every position: nothing is left out.
    LitFrame bent({});
    bent.frame.globe[0] = 6.4e6f;
    EXPECT_EQ(bent.left_out({{1000, 0, 0}, {1060, 5, 20}}), 0u);
}

// Drawn against the shader's own rules at points of many boxes: no point of
// a box a variant without lights is chosen for has a listed light within
// reach, and none of a box left without shadows lies within a cascade.
TEST(TerrainDrawPartsLeftOut, NoPointOfALeftOutBoxIsLitOrShadowed) {
    using namespace world_part;
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    const auto uniform = [&](float low, float high) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return low + (high - low) * static_cast<float>(state >> 40) / static_cast<float>(1ull << 24);
    };
    std::vector<FrameLight> lights;
    for (int i = 0; i < 40; ++i) lights.push_back(light_at({uniform(-200, 200), uniform(-10, 10), uniform(-200, 200)}, uniform(0, 30)));
    const LitFrame lit(lights);
    const Vec4& g = lit.frame.grid;
    // A light the shader adds at p: one of p's cell, within its radius.
    const auto lit_at = [&](const std::array<float, 3>& p) {
        const float gx = (p[0] - g[0]) / g[2];
        const float gz = (p[2] - g[1]) / g[2];
        if (gx < 0 || gz < 0 || gx >= g[3] || gz >= g[3]) return false;
        const std::uint32_t cell = static_cast<std::uint32_t>(gz) * 16 + static_cast<std::uint32_t>(gx);
        for (std::uint32_t k = 0; k < lit.grid[2 * cell + 1]; ++k) {
            const FrameLight& l = lights[lit.grid[lit.grid[2 * cell] + k]];
            const float d = std::hypot(l.position[0] - p[0], l.position[1] - p[1], l.position[2] - p[2]);
            if (d < l.radius && d > 0) return true;
        }
        return false;
    };
    int without_lights = 0, with_lights = 0, without_shadows = 0, with_shadows = 0;
    for (int b = 0; b < 3000; ++b) {
        const std::array<float, 3> low{uniform(-320, 320), uniform(-20, 10), uniform(-320, 320)};
        const std::array<float, 3> size{uniform(1, 64), uniform(1, 30), uniform(1, 64)};
        const DrawBox box{low, {low[0] + size[0], low[1] + size[1], low[2] + size[2]}};
        const std::uint32_t parts = lit.left_out(box);
        const bool no_lights = (parts & (kLocalLights | kGroundLoom)) == (kLocalLights | kGroundLoom);
        const bool no_shadows = (parts & kCastShadows) != 0;
        (no_lights ? without_lights : with_lights) += 1;
        (no_shadows ? without_shadows : with_shadows) += 1;
        for (int i = 0; i <= 8; ++i) {
            for (int j = 0; j <= 8; ++j) {
                for (int k = 0; k <= 8; ++k) {
                    const std::array<float, 3> p{low[0] + size[0] * i / 8, low[1] + size[1] * j / 8, low[2] + size[2] * k / 8};
                    if (no_lights) {
                        ASSERT_FALSE(lit_at(p)) << "box " << b << " point " << i << j << k;
                    }
                    if (no_shadows) {
                        ASSERT_GE(std::hypot(p[0], p[1], p[2]), 150.0f) << "box " << b;
                    }
                }
            }
        }
    }
    // Both ways taken, many times.
    EXPECT_GT(without_lights, 100);
    EXPECT_GT(with_lights, 100);
    EXPECT_GT(without_shadows, 100);
    EXPECT_GT(with_shadows, 100);
}

// A disc of radius `radius` round the direction `by` radians beyond the
// picture's top right corner, away from its middle.
Vec4 beyond_corner(const PostUniform& p, float by, float radius) {
    std::array<float, 3> corner{};
    for (int k = 0; k < 3; ++k) corner[k] = p.forward[k] + p.right[k] * p.lens[0] + p.up[k] * p.lens[1];
    const float length = std::sqrt(corner[0] * corner[0] + corner[1] * corner[1] + corner[2] * corner[2]);
    for (float& c : corner) c /= length;
    // Away from forward within the plane of forward and the corner.
    const float along = corner[0] * p.forward[0] + corner[1] * p.forward[1] + corner[2] * p.forward[2];
    std::array<float, 3> away{};
    for (int k = 0; k < 3; ++k) away[k] = corner[k] * along - p.forward[k];
    const float away_length = std::sqrt(away[0] * away[0] + away[1] * away[1] + away[2] * away[2]);
    Vec4 d{};
    for (int k = 0; k < 3; ++k) d[k] = corner[k] * std::cos(by) + away[k] / away_length * std::sin(by);
    d[3] = radius;
    return d;
}

TEST(PostPartsLeftOut, FollowTheFramesOwnValues) {
    using namespace post_part;
    const auto using_everything = [] {
        PostUniform p{};
        p.clouds[3] = 0.5f;
        p.stars[0] = 0.2f;
        p.orbit[0] = 0.1f;
        p.loom = {2, 0, 0.5f, 0};
        p.size = {1280, 720, 1280, 720};
        // The first glow's box round the middle of the picture, the second's
        // off to its left.
        p.glow_rects[0] = {600, 300, 700, 400};
        p.glow_rects[1] = {-80, 300, -10, 400};
        p.precip = {0.5f, 0.5f, 0, 0};
        p.water[2] = 1;
        p.slider_state = {1, 9, 1, 1};
        p.readout[0][3] = 1;
        // Looking north through an orthographic view 200 m high, the sun in
        // the middle of the picture.
        p.forward = {0, 0, -1, 100};
        p.right = {1, 0, 0, 0};
        p.up = {0, 1, 0, 0};
        p.lens = {0.9f, 0.5f, 0.25f, 400};
        p.display_sun = {0, 0, -1, 0.01f};
        // The three moons straight ahead beside the sun.
        for (Vec4& moon : p.moons) moon = {0.01f, 0, -1, 0.01f};
        return p;
    };
    constexpr std::uint32_t kMoonDiscs = kMoonDisc0 | kMoonDisc0 << 1 | kMoonDisc0 << 2;
    struct Case {
        const char* what;
        void (*change)(PostUniform&);
        std::uint32_t left_out;
    };
    const Case cases[] = {
        {"everything in use", [](PostUniform&) {}, 0},
        {"no cloud cover", [](PostUniform& p) { p.clouds[3] = 0; }, kClouds},
        {"no star visible", [](PostUniform& p) { p.stars[0] = 0; }, kStars},
        {"on the ground", [](PostUniform& p) { p.orbit[0] = 0; }, kSpace},
        {"no glow listed", [](PostUniform& p) { p.loom[0] = 0; }, kGlows},
        {"only an unlisted glow in the picture",
         [](PostUniform& p) {
             p.loom[0] = 1.9f;
             std::swap(p.glow_rects[0], p.glow_rects[1]);
         },
         kGlows},
        {"a listed glow in the picture after one beside it",
         [](PostUniform& p) { std::swap(p.glow_rects[0], p.glow_rects[1]); }, 0},
        {"every glow box off the picture",
         [](PostUniform& p) { p.glow_rects[0] = {1290, 300, 1400, 400}; }, kGlows},
        {"a glow box on the last column",
         [](PostUniform& p) { p.glow_rects[0] = {1279, 300, 1400, 400}; }, 0},
        {"a glow box between two columns",
         [](PostUniform& p) { p.glow_rects[0] = {600.2f, 300, 600.8f, 400}; }, kGlows},
        {"a glow box behind the camera", [](PostUniform& p) { p.glow_rects[0] = {1, 1, -1, -1}; }, kGlows},
        {"the Loom's moonlight off", [](PostUniform& p) { p.loom[2] = -1; }, kLoomMist},
        {"the Loom at new moon", [](PostUniform& p) { p.loom[2] = 0; }, 0},
        {"rain only", [](PostUniform& p) { p.precip[1] = 0; }, 0},
        {"neither rain nor snow", [](PostUniform& p) { p.precip[0] = p.precip[1] = 0; }, kPrecipitation},
        {"above the water", [](PostUniform& p) { p.water[2] = 0; }, kUnderWater},
        {"a perspective view", [](PostUniform& p) { p.forward[3] = 0; }, kOrthographic},
        {"a picture height that is not a number", [](PostUniform& p) { p.forward[3] = std::nanf(""); }, kOrthographic},
        {"outline mode 1", [](PostUniform& p) { p.slider_state[3] = 1; }, 0},
        {"outline mode 2", [](PostUniform& p) { p.slider_state[3] = 2; }, kOutline},
        {"no sliders", [](PostUniform& p) { p.slider_state[0] = 0; }, kSliders},
        {"no readout", [](PostUniform& p) { p.readout[0][3] = 0; }, kReadout},
        {"the sun behind the camera", [](PostUniform& p) { p.display_sun = {0, 0, 1, 0.01f}; }, kSunDisc},
        {"the sun below the horizon", [](PostUniform& p) { p.display_sun[3] = 0; }, kSunDisc},
        // 0.015 radians past the picture's corner: inside the halo (twice
        // the disc's radius), then 0.035 radians past it: outside.
        {"the sun's halo in the corner", [](PostUniform& p) { p.display_sun = beyond_corner(p, 0.015f, 0.01f); }, 0},
        {"the sun's halo past the corner", [](PostUniform& p) { p.display_sun = beyond_corner(p, 0.035f, 0.01f); },
         kSunDisc},
        {"a moon in the corner, the others behind",
         [](PostUniform& p) {
             p.moons[0] = p.moons[1] = {0, 0, 1, 0.01f};
             p.moons[2] = beyond_corner(p, 0.004f, 0.005f);
         },
         kMoonDisc0 | kMoonDisc0 << 1},
        {"a moon past the corner",
         [](PostUniform& p) { p.moons[2] = beyond_corner(p, 0.008f, 0.005f); }, kMoonDisc0 << 2},
        {"the first moon below the horizon", [](PostUniform& p) { p.moons[0][3] = 0; }, kMoonDisc0},
        {"no body in the picture",
         [](PostUniform& p) {
             p.display_sun = {0, 0, 1, 0.01f};
             for (Vec4& moon : p.moons) moon = {0, 0, 1, 0.01f};
         },
         kSunDisc | kMoonDiscs},
    };
    for (const Case& c : cases) {
        PostUniform p = using_everything();
        c.change(p);
        EXPECT_EQ(post_parts_left_out(p), c.left_out) << c.what;
    }
    // What the world renderer's frames always leave out.
    PostUniform plain{};
    plain.slider_state = {0, 9, 1, 0};
    plain.loom[2] = -1;  // the Loom off
    EXPECT_EQ(post_parts_left_out(plain), kAll & ~kOutline);
}

TEST_F(GpuTest, EveryVariantCanBeMade) {
    auto groups = create_bind_group_layouts(device());
    ASSERT_TRUE(groups) << groups.error();
    auto layouts = create_pipeline_layouts(device(), *groups);
    ASSERT_TRUE(layouts) << layouts.error();
    auto modules = create_shader_modules(device());
    ASSERT_TRUE(modules) << modules.error();
    auto general = create_world_pipelines(device(), *groups, *layouts, *modules, WGPUTextureFormat_RGBA8UnormSrgb);
    ASSERT_TRUE(general) << general.error();
    const VariantSources sources{&*layouts, &*modules, WGPUTextureFormat_RGBA8UnormSrgb};
    const std::pair<Variable, const RenderPipeline*> variables[] = {
        {Variable::terrain, &general->terrain},
        {Variable::foliage, &general->foliage},
        {Variable::grass_and_litter, &general->grass_and_litter},
        {Variable::far_forest, &general->far_forest},
        {Variable::parts, &general->parts},
        {Variable::cover_through_window, &general->cover_through_window},
        {Variable::water, &general->water},
        {Variable::solids, &general->solids},
        {Variable::overview, &general->overview},
        {Variable::globe, &general->globe},
        {Variable::foliage_through_window, &general->foliage_through_window},
        {Variable::post, &general->post},
        {Variable::terrain_both_sides, &general->terrain_both_sides},
        {Variable::post_sky, &general->post_sky},
        {Variable::post_ground, &general->post_ground},
    };
    ASSERT_EQ(std::size(variables), kVariables);
    PipelineVariants variants;
    for (const auto& [which, pipeline] : variables) {
        const std::uint32_t all = post_pixels(which) ? post_part::kAll : world_part::kAll;
        SCOPED_TRACE(pipeline->label());
        const WGPURenderPipeline made = variants.get(device(), sources, which, all, *pipeline);
        EXPECT_NE(made, pipeline->get()) << "fell back to the general pipeline";
        EXPECT_EQ(variants.get(device(), sources, which, all, *pipeline), made) << "made once and kept";
        EXPECT_EQ(variants.get(device(), sources, which, 0, *pipeline), pipeline->get());
    }
    EXPECT_EQ(variants.size(), kVariables);
    expect_no_gpu_errors();
}

// A frame limited in the variants it makes draws the others with the best
// variant it already has: one leaving out only parts this frame leaves out
// too, the most of them, else the general pipeline.
TEST_F(GpuTest, AFrameMakesFewVariantsAndOtherwiseUsesOneThatDrawsTheSame) {
    using namespace world_part;
    auto groups = create_bind_group_layouts(device());
    ASSERT_TRUE(groups) << groups.error();
    auto layouts = create_pipeline_layouts(device(), *groups);
    ASSERT_TRUE(layouts) << layouts.error();
    auto modules = create_shader_modules(device());
    ASSERT_TRUE(modules) << modules.error();
    auto general = create_world_pipelines(device(), *groups, *layouts, *modules, WGPUTextureFormat_RGBA8UnormSrgb);
    ASSERT_TRUE(general) << general.error();
    const VariantSources sources{&*layouts, &*modules, WGPUTextureFormat_RGBA8UnormSrgb};
    const RenderPipeline& terrain = general->terrain;
    PipelineVariants variants;

    variants.begin_frame(1);
    const WGPURenderPipeline shadows = variants.get(device(), sources, Variable::terrain, kCastShadows, terrain);
    EXPECT_NE(shadows, terrain.get());
    EXPECT_EQ(variants.get(device(), sources, Variable::terrain, kCastShadows, terrain), shadows) << "a made one is free";
    EXPECT_EQ(variants.get(device(), sources, Variable::terrain, kWinter, terrain), terrain.get())
        << "nothing made leaves out only winter";
    EXPECT_EQ(variants.size(), 1u);

    variants.begin_frame(1);
    const WGPURenderPipeline both = variants.get(device(), sources, Variable::terrain, kCastShadows | kWinter, terrain);
    EXPECT_NE(both, shadows);
    EXPECT_NE(both, terrain.get());

    variants.begin_frame(0);
    struct Case {
        const char* what;
        Variable which;
        std::uint32_t parts;
        WGPURenderPipeline expected;
    };
    const Case cases[] = {
        {"the one that leaves out the most", Variable::terrain, kCastShadows | kWinter | kLyingSnow, both},
        {"a smaller one fits", Variable::terrain, kCastShadows | kLyingSnow, shadows},
        {"none fits", Variable::terrain, kLyingSnow, terrain.get()},
        {"another pipeline's variants never stand in", Variable::water, kCastShadows | kWinter, general->water.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RenderPipeline& own = c.which == Variable::water ? general->water : terrain;
        EXPECT_EQ(variants.get(device(), sources, c.which, c.parts, own), c.expected);
    }
    EXPECT_EQ(variants.size(), 2u) << "no budget left, nothing made";
    expect_no_gpu_errors();
}

// The sample pack drawn twice per moment, with and without the variants.
class WorldVariants : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gpu_ = testing::world_gpu(192, 108); }
    static void TearDownTestSuite() { gpu_.reset(); }
    void SetUp() override { ASSERT_TRUE(gpu_ && gpu_->renderer && gpu_->renderer->has_world()); }

    static Renderer& renderer() { return *gpu_->renderer; }
    static float ground(double x, double z) { return *renderer().state().world->pack->ground(x, z); }

    // A frame makes few variants, so the moment is drawn until it makes no
    // more: the shots after it are drawn with every variant it uses. The
    // ground a season's snow makes stale is rebuilt on its own thread and
    // taken up by a later frame, on a busy machine between the two shots:
    // the moment is drawn until that is done too.
    static void make_variants(const DrawRecord& record) {
        std::size_t made = 0;
        bool rebuilding = false;
        do {
            made = renderer().state().variants.size();
            (void)testing::render(renderer(), record);
            const auto& worker = renderer().state().world->terrain_worker;
            rebuilding = worker && !worker->idle();
            if (rebuilding) worker->wait();
        } while (renderer().state().variants.size() != made || rebuilding);
    }

    static RgbaImage shot(const DrawRecord& record, bool variants) {
        renderer().state().use_variants = variants;
        (void)testing::render(renderer(), record);
        RgbaImage image = testing::render(renderer(), record);
        renderer().state().use_variants = true;
        return image;
    }

    static inline std::unique_ptr<testing::WorldGpu> gpu_;
};

TEST_F(WorldVariants, DrawWhatTheGeneralPipelinesDraw) {
    struct Moment {
        const char* what;
        std::array<double, 3> eye;
        double yaw, pitch, hour;
        void (*change)(settings::Settings&);
    };
    const Moment moments[] = {
        {"noon", {150, 12, 110}, 0.45, -0.25, 6, [](settings::Settings&) {}},
        {"the Loom by the lantern at night", {186, 2.5, 194}, 0.7, -0.1, 0.5, [](settings::Settings& s) { s.loom = true; }},
        {"the lantern by day, the Loom off", {186, 2.5, 194}, 0.7, -0.1, 6, [](settings::Settings&) {}},
        {"the Loom at night, the lantern behind", {186, 2.5, 194}, 3.84, -0.1, 0.5,
         [](settings::Settings& s) { s.loom = true; }},
        {"clouds, rain and snow", {150, 12, 110}, 0.45, -0.05, 7.5,
         [](settings::Settings& s) {
             s.cloud_cover = 0.8f;
             s.rain = 0.8f;
             s.snow = 0.5f;
             s.seconds = 12.3f;
         }},
        {"lying snow in winter, windy", {175, 6, 175}, 0.785, -0.15, 6,
         [](settings::Settings& s) {
             s.snow_depth = 0.6f;
             s.season = 2.8f;
             s.wind_strength = 0.8f;
         }},
        {"soft light late in the day", {175, 6, 175}, 0.785, -0.15, 7.8, [](settings::Settings& s) { s.outline_style = 1; }},
        {"without outlines", {175, 6, 175}, 0.785, -0.15, 6, [](settings::Settings& s) { s.outline_style = 2; }},
        {"the low sun in the picture", {150, 12, 110}, 3.6, -0.05, 8.9, [](settings::Settings&) {}},
        {"under water", {380, 0, 130}, 0.3, -0.1, 6, [](settings::Settings&) {}},
        {"high above the planet", {256, 0, 256}, 1.5708, -1.2, 6, [](settings::Settings& s) { s.planet_zoom = true; }},
        {"an orthographic view", {150, 900, 110}, 0.45, -1.0, 6, [](settings::Settings&) {}},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.what);
        std::array<double, 3> eye = m.eye;
        eye[1] += ground(eye[0], eye[2]);
        if (std::string(m.what) == "under water") eye[1] = qm_sample_pack::kWaterLevel - 3.0;
        if (std::string(m.what) == "high above the planet") eye[1] = 20'000;
        DrawRecord record = testing::record_at(eye, m.yaw, m.pitch, testing::equinox_day_at(m.hour));
        m.change(record.settings);
        if (std::string(m.what) == "an orthographic view") record.camera.ortho = camera::Ortho{300, 1, 4000};
        make_variants(record);
        const RgbaImage general = shot(record, false);
        const RgbaImage variant = shot(record, true);
        ASSERT_EQ(general.pixels.size(), variant.pixels.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < general.pixels.size(); ++i) differing += general.pixels[i] != variant.pixels[i];
        EXPECT_EQ(differing, 0u);
    }
    EXPECT_GT(renderer().state().variants.size(), 0u);
}

// The sample pack with grass cover over the west half of its centre tile
// (x below 256 m), of amounts from 40 to 189: with the litter its trees
// leave round them and the pack's blends of layers, the frame's terrain
// draws hold some of what the terrain shader mixes in and lack the rest.
scene::Pack grassy_pack() {
    constexpr std::size_t kSide = 129;
    scene::Pack pack = testing::sample_pack();
    for (scene::TileData& tile : pack.tiles) {
        if (tile.x != 0 || tile.z != 0) continue;
        for (std::size_t r = 0; r < kSide; ++r) {
            for (std::size_t c = 0; c < 64; ++c) {
                tile.client.ground_cover[c + kSide * r].amount = static_cast<std::uint8_t>(40 + (7 * c + 3 * r) % 150);
            }
        }
    }
    return pack;
}

// The same frames over a pack of the test's own, drawn at width x height.
template <scene::Pack (*make_pack)(), std::uint32_t width, std::uint32_t height>
class VariantsOverPack : public WorldVariants {
protected:
    static void SetUpTestSuite() {
        gpu_ = testing::world_gpu(width, height);
        if (!gpu_ || !gpu_->renderer) return;
        auto world = gpu_->renderer->tile_uploader().build(make_pack(), false, 0);
        ASSERT_TRUE(world) << world.error();
        testing::install_whole(*gpu_->renderer, std::move(*world));
    }
};

class PatchyGroundVariants : public VariantsOverPack<grassy_pack, 320, 180> {};

// Blocks of ground with grass cover, litter or a blend of layers and blocks
// without, in one picture: each block drawn by the variant its vertices
// allow draws what the general pipeline draws, and the frames take variants
// both with and without each of those parts.
TEST_F(PatchyGroundVariants, EachBlockKeepsWhatItsVerticesHold) {
    using namespace world_part;
    struct View {
        const char* what;
        std::array<double, 3> eye;  // height above the ground
        double yaw, pitch, hour;
    };
    const View views[] = {
        {"over the grass's edge", {256, 60, 200}, 0.3, -0.5, 6},
        {"along the ground, low sun", {230, 2, 150}, 0.8, -0.03, 8.5},
        {"from high up", {256, 300, 256}, 1.0, -0.8, 6},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.what);
        const DrawRecord record = testing::record_at({v.eye[0], ground(v.eye[0], v.eye[2]) + v.eye[1], v.eye[2]}, v.yaw,
                                                     v.pitch, testing::equinox_day_at(v.hour));
        make_variants(record);
        const RgbaImage general = shot(record, false);
        const RgbaImage variant = shot(record, true);
        ASSERT_EQ(general.pixels.size(), variant.pixels.size());
        EXPECT_EQ(testing::differing_pixels(general, variant), 0u);
    }
    std::vector<std::uint32_t> made = renderer().state().variants.made(Variable::terrain);
    const std::vector<std::uint32_t> both_sides = renderer().state().variants.made(Variable::terrain_both_sides);
    made.insert(made.end(), both_sides.begin(), both_sides.end());
    for (const std::uint32_t part : {kGrassTint, kGroundLitter, kLayerChoice}) {
        EXPECT_TRUE(std::ranges::any_of(made, [&](std::uint32_t p) { return (p & part) != 0; })) << part << " never left out";
        EXPECT_TRUE(std::ranges::any_of(made, [&](std::uint32_t p) { return (p & part) == 0; })) << part << " always left out";
    }
}

// The sample pack with its house in a texture of 512 texels a side, which
// the upload keeps as a sheet with its smaller levels.
scene::Pack sheeted_pack() {
    constexpr std::uint16_t kSide = 512;
    scene::Pack pack = testing::sample_pack();
    for (scene::TileData& tile : pack.tiles) {
        if (tile.x != 0 || tile.z != 0) continue;
        foliage::IndexedTexture& house = tile.client.textures.at(0);
        house.width = house.height = kSide;
        house.flag = 0;
        house.texels.resize(std::size_t{kSide} * kSide);
        for (std::size_t y = 0; y < kSide; ++y) {
            for (std::size_t x = 0; x < kSide; ++x) house.texels[y * kSide + x] = static_cast<std::uint8_t>(40 + (x / 32 + y / 32) % 16);
        }
    }
    return pack;
}

class SheetedHouseVariants : public VariantsOverPack<sheeted_pack, 192, 108> {};

// A world that holds a sheet texture keeps the sheets' reads: the house in
// its sheet is drawn as the general pipeline draws it, by day and by night.
// A world without one (the plain sample pack above) leaves them out.
TEST_F(SheetedHouseVariants, AWorldWithASheetReadsItsSheets) {
    ASSERT_GT(renderer().state().world->textures.sheets, 0u);
    for (const double hour : {6.0, 0.5}) {
        SCOPED_TRACE(hour);
        std::array<double, 3> eye{150, 12, 110};
        eye[1] += ground(eye[0], eye[2]);
        const DrawRecord record = testing::record_at(eye, 0.45, -0.25, testing::equinox_day_at(hour));
        make_variants(record);
        const RgbaImage general = shot(record, false);
        const RgbaImage variant = shot(record, true);
        ASSERT_EQ(general.pixels.size(), variant.pixels.size());
        EXPECT_EQ(testing::differing_pixels(general, variant), 0u);
    }
    for (const std::uint32_t parts : renderer().state().variants.made(Variable::parts)) {
        EXPECT_EQ(parts & world_part::kSheets, 0u) << parts;
    }
}

TEST_F(WorldVariants, AWorldWithoutSheetsLeavesTheirReadsOut) {
    ASSERT_EQ(renderer().state().world->textures.sheets, 0u);
    std::array<double, 3> eye{150, 12, 110};
    eye[1] += ground(eye[0], eye[2]);
    make_variants(testing::record_at(eye, 0.45, -0.25, testing::equinox_day_at(6)));
    const std::vector<std::uint32_t> made = renderer().state().variants.made(Variable::parts);
    ASSERT_FALSE(made.empty());
    for (const std::uint32_t parts : made) EXPECT_NE(parts & world_part::kSheets, 0u) << parts;
}

// The buildings of the noon moment drawn after the terrain, whose pipeline
// reads other textures than the parts' pipeline, show the colours they show
// with no ground drawn before them.
TEST_F(WorldVariants, PartsDrawnAfterTheTerrainReadTheirOwnTextures) {
    std::array<double, 3> eye{150, 12, 110};
    eye[1] += ground(eye[0], eye[2]);
    const DrawRecord record = testing::record_at(eye, 0.45, -0.25, testing::equinox_day_at(6));
    const auto drawn = [&](std::uint32_t parts) {
        renderer().state().frame_parts = parts;
        make_variants(record);
        RgbaImage image = testing::render(renderer(), record);
        renderer().state().frame_parts = frame_part::kAll;
        return image;
    };
    const RgbaImage without_ground = drawn(frame_part::kAll & ~frame_part::kGround);
    const RgbaImage without_ground_or_parts = drawn(frame_part::kAll & ~frame_part::kGround & ~frame_part::kParts);
    const RgbaImage everything = drawn(frame_part::kAll);
    const std::uint32_t w = everything.width, h = everything.height;
    ASSERT_EQ(without_ground.pixels.size(), everything.pixels.size());
    // The building's pixels: where the parts change the picture, with their
    // four neighbours (its outline meets the ground or the sky).
    const auto part_at = [&](std::uint32_t x, std::uint32_t y) {
        const std::size_t i = 4 * (std::size_t{y} * w + x);
        for (int k = 0; k < 3; ++k) {
            if (without_ground.pixels[i + k] != without_ground_or_parts.pixels[i + k]) return true;
        }
        return false;
    };
    std::size_t inside = 0, same = 0;
    for (std::uint32_t y = 1; y + 1 < h; ++y) {
        for (std::uint32_t x = 1; x + 1 < w; ++x) {
            if (!part_at(x, y) || !part_at(x - 1, y) || !part_at(x + 1, y) || !part_at(x, y - 1) || !part_at(x, y + 1)) continue;
            ++inside;
            const std::size_t i = 4 * (std::size_t{y} * w + x);
            // The ground changes the light and the haze on the parts a
            // little, not their paint: red less blue stays.
            const auto warmth = [&](const RgbaImage& image) { return image.pixels[i] - image.pixels[i + 2]; };
            same += std::abs(warmth(everything) - warmth(without_ground)) <= 12;
        }
    }
    ASSERT_GT(inside, 100u) << "the building is in the picture";
    EXPECT_GT(same, inside * 3 / 4) << same << " of " << inside;
}

}  // namespace
}  // namespace qm_render::gpu
