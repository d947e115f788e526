// The nineteen world pipelines and the scene targets of both render tiers.
#include <gtest/gtest.h>

#include <string>

#include "../gpu_fixture.hpp"
#include "gpu/pipelines.hpp"
#include "gpu/scene_targets.hpp"
#include "qm_render/gpu/uniforms.hpp"

namespace qm_render::gpu {
namespace {

using testing::GpuTest;

// Each creation step feeds the next: the bind group layouts go into the pipeline layouts, and both
// go with the shader modules into the pipelines. A failed step therefore stops the test at an
// ASSERT, before its result is dereferenced, and prints the error it returned.
TEST_F(GpuTest, CreatesAllNineteenWorldPipelinesInOrder) {
    auto groups = create_bind_group_layouts(device());
    ASSERT_TRUE(groups) << groups.error();
    auto layouts = create_pipeline_layouts(device(), *groups);
    ASSERT_TRUE(layouts) << layouts.error();
    auto modules = create_shader_modules(device());
    ASSERT_TRUE(modules) << modules.error();
    auto pipelines = create_world_pipelines(device(), *groups, *layouts, *modules, WGPUTextureFormat_RGBA8UnormSrgb);
    ASSERT_TRUE(pipelines) << pipelines.error();
    const std::vector<std::string> expected{"terrain",     "terrain shadow", "foliage",      "foliage shadow",
                                            "grass and litter", "far forest", "parts",       "parts shadow",
                                            "cover through the window", "water", "ground arc", "solids",
                                            "overview",    "globe",          "post",         "foliage through the window",
                                            "character",   "character shadow", "character outline"};
    const auto all = pipelines->all();
    // Checked with ASSERT because the loop indexes both lists with the same i. The order matters
    // too: a pipeline inserted in the middle shifts the labels after it, so this list and all()
    // have to change together.
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_TRUE(*all[i]) << expected[i];
        EXPECT_EQ(all[i]->label(), expected[i]);
    }
    // Besides them, the terrain's shadow from its far side alone.
    EXPECT_TRUE(pipelines->terrain_shadow_far_side);
    // This one is a member beside all(), so it does not count towards the nineteen.
    EXPECT_EQ(pipelines->terrain_shadow_far_side.label(), "terrain shadow, far side");
    // And the post pass's pipelines for the sky's and the ground's pixels,
    // and the mask that sorts them.
    EXPECT_EQ(pipelines->post_sky.label(), "post, sky");
    EXPECT_EQ(pipelines->post_ground.label(), "post, ground");
    EXPECT_EQ(pipelines->post_mask.label(), "post mask");
}

TEST(SceneTargetSizes, FollowTheTier) {
    struct Case {
        bool desktop;
        std::uint32_t width, height;
        InternalSize internal;
    };
    // Desktop draws at the full output size. The TV tier caps the height at 1080 and scales the
    // width by the same factor: 3840x2160 is halved to 1920x1080, while 1000x1080 is already
    // within the cap. For 1x4000 the scaled width would be 0.27, and it is held at 1 so that no
    // target gets a zero side.
    const Case cases[] = {
        {false, 3840, 2160, {1920, 1080}}, {true, 3840, 2160, {3840, 2160}}, {false, 1000, 1080, {1000, 1080}},
        {false, 1, 4000, {1, 1080}},        {true, 1, 1, {1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(internal_size(c.desktop, c.width, c.height), c.internal) << c.width << "x" << c.height;
    }
    // 1920 x 1080 is 2,073,600 pixels at 36 + 4 bytes, or 82,944,000. Three 2048 x 2048 shadow
    // layers of 4 bytes add 50,331,648.
    EXPECT_EQ(target_memory(true, 1920, 1080), 133'275'648u);
    // The 36 bytes a pixel go with the internal size and the last 4 with the output size. The two
    // sizes differ here, so swapping them would show, unlike in the desktop case above.
    EXPECT_EQ(target_memory(false, 3840, 2160), 2ull * 1024 * 1024 * 4 + 1920ull * 1080 * 36 + 3840ull * 2160 * 4);
    EXPECT_EQ(shadow_tier(true).map_size, 2048u);
    EXPECT_EQ(shadow_tier(false).cascades, 2u);
}

// The parameter is the tier: true for desktop, false for TV.
class SceneTargetsTest : public GpuTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SceneTargetsTest, AreCreatedAtTheTiersSizes) {
    const bool desktop = GetParam();
    auto groups = create_bind_group_layouts(device());
    ASSERT_TRUE(groups) << groups.error();
    auto post = device().create_buffer("post", WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, sizeof(PostUniform));
    auto lights = device().create_buffer("lights", WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, kLightsBytes);
    auto grid = device().create_buffer("light grid", WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst, kLightGridBytes);
    auto sampler = create_shadow_sampler(device());
    // All four are dereferenced in the next call, so one missing has to end the test here.
    ASSERT_TRUE(post && lights && grid && sampler);

    auto targets = create_scene_targets(device(), *groups, desktop, 640, 1440, *post, *lights, *grid, *sampler);
    ASSERT_TRUE(targets) << targets.error();
    // The output is 1440 high, so the TV tier scales by 1080 / 1440 = 0.75 and 640 becomes 480.
    const InternalSize internal = desktop ? InternalSize{640, 1440} : InternalSize{480, 1080};
    EXPECT_EQ(targets->internal, internal);
    for (const Texture* texture : {&targets->colour, &targets->samples, &targets->depth}) {
        EXPECT_EQ(texture->desc.width, internal.width) << texture->desc.label;
        EXPECT_EQ(texture->desc.height, internal.height) << texture->desc.label;
    }
    EXPECT_EQ(targets->colour.desc.label, "scene colour");
    // The multisampled colour and the depth must agree in size and in sample count, since WebGPU
    // refuses a render pass whose attachments differ in either.
    EXPECT_EQ(targets->samples.desc.samples, 4u);
    EXPECT_EQ(targets->depth.desc.samples, 4u);
    EXPECT_EQ(targets->depth.desc.format, WGPUTextureFormat_Depth32Float);
    const ShadowTier tier = shadow_tier(desktop);
    EXPECT_EQ(targets->shadow.desc.width, tier.map_size);
    EXPECT_EQ(targets->shadow.desc.layers, tier.cascades);
    // One view for each shadow layer, so that every cascade can be drawn into its own layer.
    EXPECT_EQ(targets->cascade_views.size(), tier.cascades);
    EXPECT_EQ(targets->cascade_count, tier.cascades);
    EXPECT_TRUE(targets->main_pass);
    EXPECT_TRUE(targets->post);
    // The memory is worked out from the output size passed in, not from the internal size.
    EXPECT_EQ(targets->memory_bytes, target_memory(desktop, 640, 1440));
}

INSTANTIATE_TEST_SUITE_P(Tiers, SceneTargetsTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Desktop" : "Tv"; });

}  // namespace
}  // namespace qm_render::gpu
