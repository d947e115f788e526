// Front renderer construction: the size and format rules, and what a
// headless renderer owns once made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "front/renderer.hpp"
#include "gpu/world.hpp"

namespace qm_render::front::gpu {
namespace {

using ::testing::HasSubstr;

// One size and limit to fit, with the width and height expected back.
struct FitCase {
    std::uint32_t width, height, limit;
    std::array<std::uint32_t, 2> fitted;
};

// Both sides shrink by the same factor and neither falls below 1. For 20,000 by 10,000 the factor
// is 16,384 / 20,000 = 0.8192, which gives 16,384 by 8,192; for 1 by 40,000 the short side would
// become 0.41 and is held at 1. A size within the limit is left as it is, never enlarged.
TEST(FrontRendererSize, FitsTheTextureLimitKeepingTheAspect) {
    const FitCase cases[] = {
        {20'000, 10'000, 16'384, {16'384, 8'192}},
        {1, 40'000, 16'384, {1, 16'384}},
        {40'000, 1, 16'384, {16'384, 1}},
        {800, 600, 16'384, {800, 600}},
        {16'384, 16'384, 16'384, {16'384, 16'384}},
        {3, 2, 0, {1, 1}},  // a limit of 0 counts as 1
    };
    for (const FitCase& c : cases) {
        EXPECT_EQ(fit_texture_limit(c.width, c.height, c.limit), c.fitted) << c.width << " x " << c.height;
    }
}

// An sRGB format wins wherever it stands in the list: second in the first case and third in the
// last, behind a float format. Without one, the first entry is taken.
TEST(FrontRendererSurface, TakesTheFirstSrgbFormatElseTheFirst) {
    const WGPUTextureFormat both[] = {WGPUTextureFormat_BGRA8Unorm, WGPUTextureFormat_BGRA8UnormSrgb};
    EXPECT_EQ(choose_surface_format(both), WGPUTextureFormat_BGRA8UnormSrgb);
    const WGPUTextureFormat plain[] = {WGPUTextureFormat_BGRA8Unorm};
    EXPECT_EQ(choose_surface_format(plain), WGPUTextureFormat_BGRA8Unorm);
    const WGPUTextureFormat rgba[] = {WGPUTextureFormat_RGBA8Unorm, WGPUTextureFormat_RGBA16Float,
                                      WGPUTextureFormat_RGBA8UnormSrgb};
    EXPECT_EQ(choose_surface_format(rgba), WGPUTextureFormat_RGBA8UnormSrgb);
}

// Either side being zero is enough for the refusal, so each is tried on its own with the other at
// 10.
TEST(FrontRenderer, ZeroSizeIsRefusedBeforeAnythingIsMade) {
    EXPECT_EQ(FrontRenderer::headless(0, 10).error(), "front surface size must be nonzero");
    EXPECT_EQ(FrontRenderer::headless(10, 0).error(), "front surface size must be nonzero");
}

TEST(FrontRenderer, HeadlessOwnsAnOffscreenTargetAndStartsClean) {
    ::testing::internal::CaptureStderr();
    auto renderer = FrontRenderer::headless(96, 64);
    // The capture ends before the first assertion that can leave the test, so a failed
    // construction does not keep stderr captured for the tests after it.
    const std::string start = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(renderer) << renderer.error();
    const FrontRenderer::State& s = renderer->state();
    EXPECT_FALSE(renderer->has_surface());
    EXPECT_EQ(s.config.format, WGPUTextureFormat_RGBA8UnormSrgb);
    EXPECT_EQ(s.config.alpha_mode, WGPUCompositeAlphaMode_Opaque);
    EXPECT_EQ(s.config.present_mode, WGPUPresentMode_Fifo);
    EXPECT_EQ(renderer->width(), 96u);
    EXPECT_EQ(renderer->height(), 64u);
    ASSERT_TRUE(s.offscreen_target);
    EXPECT_EQ(s.offscreen_target->texture.desc.label, "Persistent offscreen front target");
    EXPECT_EQ(s.offscreen_target->texture.desc.width, 96u);
    // An exact comparison, so any further usage flag on the target would fail here.
    EXPECT_EQ(s.offscreen_target->texture.desc.usage, WGPUTextureUsage_RenderAttachment);
    EXPECT_EQ(s.tile_depth.texture.desc.label, "Local tile depth");
    EXPECT_EQ(s.tile_depth.texture.desc.format, WGPUTextureFormat_Depth32Float);
    EXPECT_EQ(s.glyph_atlas.texture.desc.label, "Front glyph atlas");
    EXPECT_EQ(s.glyph_atlas.texture.desc.format, WGPUTextureFormat_R8Unorm);
    EXPECT_EQ(s.picture_sheet.texture.desc.label, "Front picture sheet");
    EXPECT_EQ(s.instances.size, 1'310'720u);
    EXPECT_EQ(s.frame_uniforms.size, 576u);
    EXPECT_EQ(s.pipeline.label(), "Native front screens");
    EXPECT_EQ(s.bind_group.label(), "Front atlas and frame");
    // One byte for each texel, matching the single-channel R8Unorm texture above.
    EXPECT_EQ(s.atlas_pixels.size(), 2048u * 2048u);
    // The count of zero bytes equals the size of the buffer, so the atlas starts blank throughout.
    EXPECT_EQ(std::count(s.atlas_pixels.begin(), s.atlas_pixels.end(), 0), 2048 * 2048);
    // Packing starts one texel in from the left and top edges, on a shelf that has no height until
    // something is placed on it.
    EXPECT_EQ((std::array{s.atlas_x, s.shelf_top, s.shelf_height}), (std::array{1u, 1u, 0u}));
    EXPECT_TRUE(s.atlas_dirty);
    EXPECT_STREQ(s.surface_status, "ready");
    EXPECT_EQ(renderer->adapter_text(), s.adapter_name + " (OpenGLES)");
    // The whole captured text is compared, so the start line must be the only output. It also ties
    // the test to an OpenGLES device without timestamps; just the adapter's name and its texture
    // limit are read from the renderer.
    EXPECT_EQ(start, "Quillmarn front renderer: adapter=" + s.adapter_name +
                         "; backend=OpenGLES; GPU timestamps=false; backdrop timestamps=false; encoder timestamps=false; "
                         "max texture dimension=" +
                         std::to_string(s.device->limits().maxTextureDimension2D) + "\n");
    auto pumped = s.device->pump();
    EXPECT_TRUE(pumped) << pumped.error();
}

TEST(FrontRenderer, DeviceGetsTheFixedLimitsAndTheAdaptersTextureSizes) {
    auto renderer = FrontRenderer::headless(8, 8);
    ASSERT_TRUE(renderer) << renderer.error();
    const WGPULimits& limits = renderer->state().device->limits();
    EXPECT_EQ(limits.maxBufferSize, 268'435'456u);
    EXPECT_EQ(limits.maxUniformBufferBindingSize, 32'768u);
    EXPECT_EQ(limits.maxInterStageShaderVariables, 15u);
    EXPECT_EQ(limits.minUniformBufferOffsetAlignment, 256u);
    // This one is taken from the adapter, so only a lower bound is checked; 2048 is the side of
    // the glyph atlas, which has to fit in one texture.
    EXPECT_GE(limits.maxTextureDimension2D, 2048u);
}

TEST(FrontRenderer, DeviceUniformBindingsReachTheWorldsLightsWhereTheAdapterHasThem) {
    // The request is the smaller of 32,768 and what the adapter offers: 65,536 is cut to 32,768,
    // while 16,384 is asked for as it is, since a device cannot be given more than its adapter
    // has.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {{65'536, 32'768}, {32'768, 32'768}, {16'384, 16'384}};
    for (const auto& [adapter, asked] : cases) {
        // The other limits stay zero; only the uniform binding size matters to this check.
        WGPULimits offered{};
        offered.maxUniformBufferBindingSize = adapter;
        EXPECT_EQ(front_device_limits(offered).maxUniformBufferBindingSize, asked) << adapter;
    }
}

TEST(FrontRenderer, BuildsTheWorldRendererOnItsOwnDevice) {
    auto renderer = FrontRenderer::headless(120, 80);
    ASSERT_TRUE(renderer) << renderer.error();
    auto made = renderer->world_renderer(true);
    ASSERT_TRUE(made) << made.error();
    qm_render::gpu::Renderer world = std::move(*made);
    // The same device, not an equal one: GPU resources can be used only with the device that made
    // them, so sharing between the two renderers depends on this.
    EXPECT_EQ(world.state().device, renderer->state().device);
    EXPECT_EQ(world.width(), 120u);
    EXPECT_EQ(world.height(), 80u);
    EXPECT_TRUE(world.tier());
    // Making the world renderer does not move a surface to it; that takes a separate show_world
    // call.
    EXPECT_FALSE(world.has_surface());
    EXPECT_EQ(world.adapter_text(), renderer->adapter_text());
    // The same format as the front renderer's own configuration, as a pipeline must match the
    // format of the target it draws into.
    EXPECT_EQ(world.state().format, WGPUTextureFormat_RGBA8UnormSrgb);
    // The world's second front renderer shares the device and takes the size.
    ::testing::internal::CaptureStderr();
    // Capturing around this call alone shows that a front renderer made through the world prints
    // nothing.
    auto layers = world.front_renderer();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // the start line belongs to the window's renderer
    ASSERT_TRUE(layers) << layers.error();
    EXPECT_EQ(layers->state().device, renderer->state().device);
    EXPECT_EQ(layers->width(), 120u);
    EXPECT_FALSE(layers->has_surface());
}

}  // namespace
}  // namespace qm_render::front::gpu
