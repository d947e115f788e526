// Pipelines made without the parts of their shaders a frame does not use:
// which parts a frame's uniform values switch off, that every variant can be
// made, and that frames drawn with the variants are the frames the general
// pipelines draw, pixel for pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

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
    EXPECT_EQ(world_parts_left_out(FrameUniform{}, LightGrid{}), kAll);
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
        // Looking north, the sun in the middle of the picture.
        p.forward = {0, 0, -1, 0};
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
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.what);
        std::array<double, 3> eye = m.eye;
        eye[1] += ground(eye[0], eye[2]);
        if (std::string(m.what) == "under water") eye[1] = qm_sample_pack::kWaterLevel - 3.0;
        if (std::string(m.what) == "high above the planet") eye[1] = 20'000;
        DrawRecord record = testing::record_at(eye, m.yaw, m.pitch, testing::equinox_day_at(m.hour));
        m.change(record.settings);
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

}  // namespace
}  // namespace qm_render::gpu
