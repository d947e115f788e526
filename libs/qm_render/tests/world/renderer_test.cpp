// The world renderer on a headless device: construction, resizing, the
// frame entry points, and frames whose pixels are worked out here from the
// sky and fog formulas.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>

#include "../gpu_fixture.hpp"
#include "gpu/binding.hpp"
#include "gpu/encode.hpp"
#include "gpu/variants.hpp"
#include "gpu/world.hpp"

namespace qm_render::gpu {
namespace {

constexpr std::uint32_t kSize = 32;

// sRGB transfer functions, as the GPU applies them to an sRGB target.
double srgb_encode(double linear) {
    linear = std::clamp(linear, 0.0, 1.0);
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}
double srgb_decode(double encoded) {
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}
int srgb_byte(double linear) { return static_cast<int>(std::lround(srgb_encode(linear) * 255.0)); }

double smoothstep(double a, double b, double x) {
    const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

// The two uniforms of a frame, given whole.
struct FrameValues {
    FrameUniform frame{};
    PostUniform post{};
};

// A perspective view down -z with 90 degree fields of view, nothing in the
// sky but its gradient: no stars, sun disc, moons, clouds, weather or glow.
FrameValues plain_view(float view_distance) {
    FrameValues values;
    values.post.size = {kSize, kSize, kSize, kSize};
    values.post.lens = {1.0f, 1.0f, 0.5f, view_distance};
    values.post.fog = {0.30f, 0.40f, 0.50f, 150.0f};
    values.post.sky = {0.05f, 0.20f, 0.60f, 300.0f};
    values.post.forward = {0, 0, -1, 0};
    values.post.right = {1, 0, 0, 0};
    values.post.up = {0, 1, 0, 0};
    values.post.slider_state = {0, 0, 1, 2};  // outline mode 2: none
    return values;
}

// The view ray through the centre of pixel (x, y), as the post pass forms it.
std::array<double, 3> pixel_ray(const PostUniform& post, std::uint32_t x, std::uint32_t y) {
    const double u = (x + 0.5) / kSize;
    const double v = (y + 0.5) / kSize;
    const double nx = 2 * u - 1;
    const double ny = 1 - 2 * v;
    std::array<double, 3> r{};
    for (int i = 0; i < 3; ++i) {
        r[i] = post.forward[i] + post.right[i] * nx * post.lens[0] + post.up[i] * ny * post.lens[1];
    }
    return r;
}

double length(const std::array<double, 3>& r) { return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]); }

class WorldRendererTest : public ::testing::Test {
protected:
    // One renderer for the suite: building its nineteen pipelines is the
    // slow part.
    static void SetUpTestSuite() {
        auto gpu = testing::headless_gpu("world test device");
        ASSERT_TRUE(gpu) << gpu.error();
        instance_ = std::make_unique<Instance>(std::move(gpu->instance));
        device_ = std::make_shared<Device>(std::move(gpu->device));
        auto made = make_world_renderer(device_, "test adapter (OpenGLES)", WGPUTextureFormat_RGBA8UnormSrgb, kSize,
                                        kSize, true);
        ASSERT_TRUE(made) << made.error();
        renderer_ = std::make_unique<Renderer>(std::move(*made));
    }
    static void TearDownTestSuite() {
        renderer_.reset();
        device_.reset();
        instance_.reset();
    }
    void SetUp() override { ASSERT_TRUE(renderer_); }
    void TearDown() override {
        auto pumped = device_->pump();
        EXPECT_TRUE(pumped) << pumped.error();
    }

    static Renderer& renderer() { return *renderer_; }
    static Device& device() { return *device_; }

    // Draws a full-screen triangle of linear colour `colour` at reversed
    // depth `depth` into the renderer's scene, resolves it, then runs the
    // renderer's post pipeline into the capture output.
    void post_over_scene(const FrameValues& values, std::array<float, 3> colour, float depth);
    // The same with the scene's colour and depth from `fill_shader`, the WGSL of a
    // fragment entry `fs_main` returning a `Fill`, and the post pass's
    // pipelines made without `parts_left_out`.
    void post_over_fill(const FrameValues& values, const std::string& fill_shader, std::uint32_t parts_left_out);

    // A frame of the renderer's own passes without a world, into the
    // capture output.
    static Result<Counters> empty_frame(const FrameValues& values) {
        Renderer::State& s = renderer().state();
        FramePlan plan;
        plan.frame = values.frame;
        plan.post = values.post;
        plan.started = std::chrono::steady_clock::now();
        plan.counters.texture_memory = s.targets.memory_bytes;
        auto capture_view = device().create_view(s.capture->texture);
        if (!capture_view) return std::unexpected(capture_view.error());
        return submit_frame(s, plan, capture_view->get());
    }

private:
    static inline std::unique_ptr<Instance> instance_;
    static inline std::shared_ptr<Device> device_;
    static inline std::unique_ptr<Renderer> renderer_;
};

TEST(WorldRendererRecord, CascadeIndexBlocksStartWithTheirNumber) {
    const auto bytes = cascade_index_bytes();
    ASSERT_EQ(bytes.size(), 768u);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t expected = i == 256 ? 1 : i == 512 ? 2 : 0;
        ASSERT_EQ(bytes[i], expected) << "byte " << i;
    }
}

TEST(WorldRendererRecord, OutputSizesBeyondTheDeviceScaleDownKeepingTheAspect) {
    struct Case {
        std::uint32_t width, height, limit;
        OutputSize fitted;
    };
    const Case cases[] = {
        {20000, 10000, 16384, {16384, 8192}},
        {1920, 1080, 16384, {1920, 1080}},
        {5000, 3, 4096, {4096, 2}},
        {1, 100000, 4096, {1, 4096}},
        {300, 200, 0, {1, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(fit_output(c.width, c.height, c.limit), c.fitted) << c.width << "x" << c.height;
}

TEST_F(WorldRendererTest, IsBuiltWithItsBuffersAndTargetsAndNoOutput) {
    const Renderer::State& s = renderer().state();
    EXPECT_EQ(s.frame.size, sizeof(FrameUniform));
    EXPECT_EQ(s.post.size, sizeof(PostUniform));
    EXPECT_EQ(s.cascade_index.size, 768u);
    EXPECT_EQ(s.lights.size, 32'768u);
    EXPECT_EQ(s.light_grid.size, 18'432u);
    EXPECT_EQ(s.instances.size, 1'048'576u);
    EXPECT_EQ(s.bones.size, 65'536u);
    EXPECT_TRUE(s.bones_group);
    EXPECT_EQ(s.targets.internal, (InternalSize{kSize, kSize}));
    EXPECT_EQ(s.targets.cascade_count, 3u);
    EXPECT_FALSE(renderer().has_surface());
    EXPECT_EQ(renderer().adapter_text(), "test adapter (OpenGLES)");
}

// A device whose uniform bindings cannot hold the lights is refused with a
// text that says so, before any GPU object is made.
TEST(WorldRendererDevice, RefusesADeviceWhoseUniformsCannotHoldTheLights) {
    auto instance = Instance::create({}, Display::headless);
    ASSERT_TRUE(instance) << instance.error();
    auto adapter = instance->request_adapter({});
    ASSERT_TRUE(adapter) << adapter.error();
    WGPULimits limits = adapter->limits();
    limits.maxUniformBufferBindingSize = 16'384;
    auto device = adapter->request_device({"small uniforms", {}, limits});
    ASSERT_TRUE(device) << device.error();
    auto shared = std::make_shared<Device>(std::move(*device));
    auto made = make_world_renderer(shared, "test adapter (OpenGLES)", WGPUTextureFormat_RGBA8UnormSrgb, 64, 64, true);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text, "world renderer: the device binds uniforms of at most 16384 bytes, the lights take 32768");
}

TEST_F(WorldRendererTest, RefusesAFrameBeforeItHasAnOutput) {
    if (renderer().state().capture) GTEST_SKIP() << "the capture output is already in place";
    const auto frame = renderer().render_frame(DrawRecord{});
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(), "the world renderer has no output: hand it the window surface first");
}

TEST_F(WorldRendererTest, ResizingToAZeroSideOrTheSameSizeKeepsTheTargets) {
    const WGPUTexture before = renderer().state().targets.colour.get();
    ASSERT_TRUE(renderer().resize(0, 600));
    ASSERT_TRUE(renderer().resize(kSize, kSize));
    EXPECT_EQ(renderer().state().targets.colour.get(), before);
    EXPECT_EQ(renderer().width(), kSize);

    ASSERT_TRUE(renderer().resize(48, 20));
    EXPECT_EQ(renderer().state().targets.internal, (InternalSize{48, 20}));
    EXPECT_NE(renderer().state().targets.colour.get(), before);
    ASSERT_TRUE(renderer().resize(kSize, kSize));
    EXPECT_EQ(renderer().state().targets.internal, (InternalSize{kSize, kSize}));
}

// With nothing drawn every sample sees sky: each pixel is the sky gradient
// along its ray, the fog colour at the horizon and the sky colour overhead.
TEST_F(WorldRendererTest, AnEmptyFrameShowsTheSkyGradient) {
    ASSERT_TRUE(renderer().capture_output());
    const FrameValues values = plain_view(120);
    // The frame's uniforms given whole, drawn by the renderer's own passes.
    const auto frame = empty_frame(values);
    ASSERT_TRUE(frame) << frame.error();
    // No world: no triangles, the post draw alone in the post pass alone
    // (neither the main pass nor the post pass's mask), only the targets'
    // memory.
    const Counters& counters = *frame;
    EXPECT_EQ(counters.main_triangles, 0u);
    EXPECT_EQ(counters.shadow_draws, 0u);
    EXPECT_EQ(counters.main_draws, 1u);
    EXPECT_EQ(counters.post_draws, 1u);
    EXPECT_EQ(counters.passes, 1u);
    EXPECT_EQ(counters.texture_memory, target_memory(true, kSize, kSize));

    auto image = renderer().read_capture();
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, kSize);
    for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; x += 7) {
            const auto r = pixel_ray(values.post, x, y);
            const double up = std::sqrt(std::clamp(r[1] / length(r), 0.0, 1.0));
            for (int c = 0; c < 3; ++c) {
                const double expected = values.post.fog[c] + (values.post.sky[c] - values.post.fog[c]) * up;
                const int got = image->pixels[(std::size_t{y} * kSize + x) * 4 + c];
                ASSERT_NEAR(got, srgb_byte(expected), 1) << x << "," << y << " channel " << c;
            }
        }
    }
}

// A frame without a world leaves the scene targets as the last frame left
// them, a surface here, and still draws the sky alone: what the post pass of
// a single draw draws after the main pass has cleared them.
TEST_F(WorldRendererTest, AnEmptyFrameDrawsTheSkyWhateverTheSceneTargetsHold) {
    ASSERT_TRUE(renderer().capture_output());
    const FrameValues values = plain_view(120);
    post_over_scene(values, {0.8f, 0.2f, 0.1f}, 0.005f);
    const auto over_surface = renderer().read_capture();
    ASSERT_TRUE(over_surface) << over_surface.error();

    const auto sorted = empty_frame(values);
    ASSERT_TRUE(sorted) << sorted.error();
    EXPECT_EQ(sorted->passes, 1u);
    const auto sky = renderer().read_capture();
    ASSERT_TRUE(sky) << sky.error();

    Renderer::State& s = renderer().state();
    s.sorted_post = false;
    const auto whole = empty_frame(values);
    s.sorted_post = true;
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->passes, 2u);  // the main pass, then the post pass
    const auto cleared = renderer().read_capture();
    ASSERT_TRUE(cleared) << cleared.error();

    ASSERT_EQ(sky->pixels.size(), cleared->pixels.size());
    EXPECT_TRUE(sky->pixels == cleared->pixels);
    EXPECT_FALSE(sky->pixels == over_surface->pixels) << "the surface should show where the scene holds it";
}

void WorldRendererTest::post_over_scene(const FrameValues& values, std::array<float, 3> colour, float depth) {
    const std::string fill = R"(
@fragment fn fs_main() -> Fill {
    return Fill(vec4<f32>()" + std::to_string(colour[0]) + ", " + std::to_string(colour[1]) + ", " +
                             std::to_string(colour[2]) + R"(, 1.0), )" + std::to_string(depth) + R"();
})";
    post_over_fill(values, fill, 0);
}

void WorldRendererTest::post_over_fill(const FrameValues& values, const std::string& fill_shader,
                                       std::uint32_t parts_left_out) {
    Renderer::State& s = renderer().state();
    const std::string wgsl = R"(
struct Fill {
    @location(0) colour: vec4<f32>,
    @builtin(frag_depth) depth: f32,
}
@vertex fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let p = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4<f32>(p * 2.0 - 1.0, 0.5, 1.0);
}
)" + fill_shader;
    auto shader = device().create_shader("scene fill", wgsl);
    ASSERT_TRUE(shader) << shader.error();
    WGPUColorTargetState target{nullptr, WGPUTextureFormat_RGBA8UnormSrgb, nullptr, WGPUColorWriteMask_All};
    WGPUFragmentState fragment{};
    fragment.module = shader->get();
    fragment.entryPoint = view("fs_main");
    fragment.targetCount = 1;
    fragment.targets = &target;
    WGPUDepthStencilState depth_state{};
    depth_state.format = WGPUTextureFormat_Depth32Float;
    depth_state.depthWriteEnabled = WGPUOptionalBool_True;
    depth_state.depthCompare = WGPUCompareFunction_GreaterEqual;
    depth_state.stencilFront.compare = WGPUCompareFunction_Always;
    depth_state.stencilBack.compare = WGPUCompareFunction_Always;
    WGPURenderPipelineDescriptor descriptor{};
    descriptor.label = view("scene fill");
    descriptor.vertex.module = shader->get();
    descriptor.vertex.entryPoint = view("vs_main");
    descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
    descriptor.primitive.frontFace = WGPUFrontFace_CCW;
    descriptor.primitive.cullMode = WGPUCullMode_None;
    descriptor.depthStencil = &depth_state;
    descriptor.multisample.count = 4;
    descriptor.multisample.mask = 0xFFFF'FFFFu;
    descriptor.fragment = &fragment;
    auto fill = device().create_render_pipeline(descriptor);
    ASSERT_TRUE(fill) << fill.error();

    device().write_buffer(s.post, 0, &values.post, sizeof(PostUniform));
    auto encoder = device().create_encoder("scene fill");
    ASSERT_TRUE(encoder) << encoder.error();
    const auto scene = color_attachment(s.targets.samples_view.get(), {0, 0, 0, 1}, s.targets.colour_view.get());
    WGPURenderPassDepthStencilAttachment depth_attachment{};
    depth_attachment.view = s.targets.depth_view.get();
    depth_attachment.depthLoadOp = WGPULoadOp_Clear;
    depth_attachment.depthStoreOp = WGPUStoreOp_Store;
    depth_attachment.depthClearValue = 0.0f;
    WGPURenderPassDescriptor main{};
    main.label = view("scene fill");
    main.colorAttachmentCount = 1;
    main.colorAttachments = &scene;
    main.depthStencilAttachment = &depth_attachment;
    auto pass = begin_pass(device(), *encoder, main);
    ASSERT_TRUE(pass) << pass.error();
    device().api().wgpuRenderPassEncoderSetPipeline(pass->get(), fill->get());
    device().api().wgpuRenderPassEncoderDraw(pass->get(), 3, 1, 0, 0);
    end_pass(device(), *pass);

    auto capture_view = device().create_view(s.capture->texture);
    ASSERT_TRUE(capture_view) << capture_view.error();
    auto posted = record_post_pass(s, *encoder, capture_view->get(), nullptr, parts_left_out);
    ASSERT_TRUE(posted) << posted.error();
    auto submitted = device().submit(*encoder);
    ASSERT_TRUE(submitted) << submitted.error();
}

// A surface covering every sample at a known depth: its distance is
// near / depth, and it is mixed toward the fog colour by f squared with
// f = smoothstep(0.35 L, L, reach), L the terrain view distance.
TEST_F(WorldRendererTest, ASurfaceAtAKnownDepthTakesItsShareOfFog) {
    ASSERT_TRUE(renderer().capture_output());
    const FrameValues values = plain_view(120);
    // Bytes that an sRGB target stores exactly, so the post pass reads back
    // the colour this test starts from.
    const std::array<int, 3> bytes{200, 120, 40};
    std::array<float, 3> colour{};
    for (int c = 0; c < 3; ++c) colour[c] = static_cast<float>(srgb_decode(bytes[c] / 255.0));
    constexpr float kDepth = 0.005f;  // 100 m at a near plane of 0.5 m
    post_over_scene(values, colour, kDepth);

    auto image = renderer().read_capture();
    ASSERT_TRUE(image) << image.error();
    const double distance = values.post.lens[2] / kDepth;
    const double view = values.post.lens[3];
    int fogged = 0;
    for (std::uint32_t y = 0; y < kSize; y += 3) {
        for (std::uint32_t x = 0; x < kSize; x += 3) {
            const double reach = distance * length(pixel_ray(values.post, x, y));
            const double f = smoothstep(0.35 * view, view, reach);
            for (int c = 0; c < 3; ++c) {
                const double surface = srgb_decode(bytes[c] / 255.0);
                const double expected = surface + (values.post.fog[c] - surface) * f * f;
                const int got = image->pixels[(std::size_t{y} * kSize + x) * 4 + c];
                ASSERT_NEAR(got, srgb_byte(expected), 1) << x << "," << y << " channel " << c;
            }
            fogged += f > 0.5;
        }
    }
    EXPECT_GT(fogged, 0) << "the view distance should fog part of this picture noticeably";
}

// A far surface on the left half of the picture and a near one of another
// colour on the right, every sample of a pixel at its pixel's depth: the
// near pixels next to the far ones take the outline from their left-hand
// neighbour, in its colour, and the rest show their own surface. The draws by
// kind of pixel, with the pipelines made for this frame, draw exactly what
// the single draw draws.
TEST_F(WorldRendererTest, TheOutlineTakesTheColourOfTheFarNeighbourInTheDrawsByKind) {
    ASSERT_TRUE(renderer().capture_output());
    FrameValues values = plain_view(5000);  // no fog within the picture
    values.post.slider_state[3] = 0;         // outline mode 0: 0.3 of the colour behind
    // Bytes that an sRGB target stores exactly; the line is 0.3 of the far one.
    const std::array<int, 3> far_bytes{40, 160, 220};
    const std::array<int, 3> near_bytes{200, 120, 40};
    std::array<std::string, 2> colours;
    for (int c = 0; c < 3; ++c) {
        colours[0] += std::to_string(srgb_decode(far_bytes[c] / 255.0)) + ", ";
        colours[1] += std::to_string(srgb_decode(near_bytes[c] / 255.0)) + ", ";
    }
    // 250 m and 50 m at a near plane of 0.5 m.
    const std::string fill = R"(
@fragment fn fs_main(@builtin(position) p: vec4<f32>) -> Fill {
    if (p.x < )" + std::to_string(kSize / 2) + R"(.0) {
        return Fill(vec4<f32>()" + colours[0] + R"(1.0), 0.002);
    }
    return Fill(vec4<f32>()" + colours[1] + R"(1.0), 0.01);
})";
    const std::uint32_t parts = post_parts_left_out(values.post);
    ASSERT_EQ(parts & post_part::kOutline, 0u);
    post_over_fill(values, fill, parts);
    const auto sorted = renderer().read_capture();
    ASSERT_TRUE(sorted) << sorted.error();

    Renderer::State& s = renderer().state();
    s.sorted_post = false;
    post_over_fill(values, fill, parts);
    s.sorted_post = true;
    const auto whole = renderer().read_capture();
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_EQ(sorted->pixels.size(), whole->pixels.size());
    EXPECT_TRUE(sorted->pixels == whole->pixels);

    for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
            for (int c = 0; c < 3; ++c) {
                int expected = x < kSize / 2 ? far_bytes[c] : near_bytes[c];
                if (x == kSize / 2) expected = srgb_byte(0.3 * srgb_decode(far_bytes[c] / 255.0));
                const int got = sorted->pixels[(std::size_t{y} * kSize + x) * 4 + c];
                ASSERT_NEAR(got, expected, 1) << x << "," << y << " channel " << c;
            }
        }
    }
}

}  // namespace
}  // namespace qm_render::gpu
