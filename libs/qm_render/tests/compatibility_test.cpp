// The drawing forms compatibility mode allows, each checked pixel by pixel:
// a 4-sample colour resolve, comparison sampling of a depth array drawn layer
// by layer, and the sample-by-sample read of a multisampled depth texture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "gpu/binding.hpp"
#include "gpu_fixture.hpp"

namespace qm_render::gpu {
namespace {

using testing::GpuTest;

// The drawing tests render on the GpuTest fixture's device, read the target back and compare its
// bytes with values worked out from pixel positions. draw_pass records and submits one
// three-vertex draw, color_pass and depth_attachment build what it takes, and draw_and_read adds a
// fresh target and the read-back. The depth tests have two stages: a depth-only pass fills a
// texture, then a second pipeline binds it and turns its contents into colour. half_triangle_cover
// predicts coverage for two tests, so it must stay in step with kHalfTriangle. The parameterised
// cases draw nothing and check the error of a refused texture.
constexpr std::uint32_t kSize = 64;

// The upper-left half of the target, below the anti-diagonal x + y = 64:
// pixels with x + y <= 62 are covered, x + y >= 64 are not, and the standard
// 4-sample pattern puts exactly samples 0 and 2 of each x + y = 63 pixel inside.
constexpr const char* kHalfTriangle = R"(
@vertex fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    var corners = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, 1.0), vec2<f32>(-1.0, 1.0));
    return vec4<f32>(corners[i], 0.25, 1.0);
}
@fragment fn fs_main() -> @location(0) vec4<f32> { return vec4<f32>(1.0, 1.0, 1.0, 1.0); }
)";

enum class Cover { inside, edge, outside };
// The diagonal meets a pixel only when x + y is 63. Pixel (30, 32) has its far corner at (31, 33),
// sum 64, so it is wholly inside; (31, 32) has its centre (31.5, 32.5) on the line; (32, 32)
// starts at sum 64 and is wholly outside.
Cover half_triangle_cover(std::uint32_t x, std::uint32_t y) {
    if (x + y <= 62) return Cover::inside;
    return x + y == 63 ? Cover::edge : Cover::outside;
}

// Draws `vertices` with `pipeline` into a pass of `descriptor`, then submits.
void draw_pass(Device& device, const char* label, const WGPURenderPassDescriptor& descriptor,
               const RenderPipeline& pipeline, WGPUBindGroup group = nullptr, std::uint32_t first_instance = 0) {
    auto encoder = device.create_encoder(label);
    // ASSERT needs a function returning void, and it leaves only draw_pass. The caller carries on
    // after a failure here, with the failure already recorded against the test.
    ASSERT_TRUE(encoder) << encoder.error();
    auto pass = begin_pass(device, *encoder, descriptor);
    ASSERT_TRUE(pass) << pass.error();
    device.api().wgpuRenderPassEncoderSetPipeline(pass->get(), pipeline.get());
    // Pipelines that read no resources pass no group, and slot 0 is then left unset. The closing
    // zero and null mean that no dynamic offsets are given.
    if (group != nullptr) device.api().wgpuRenderPassEncoderSetBindGroup(pass->get(), 0, group, 0, nullptr);
    // One instance is drawn, and its number is first_instance, which the shader sees as
    // instance_index. kLayerDepth takes its depth from it, so a value of 1 gives 0.25 + 0.5 =
    // 0.75.
    device.api().wgpuRenderPassEncoderDraw(pass->get(), 3, 1, 0, first_instance);
    // The pass has to end before its encoder is submitted, because WebGPU does not let an encoder
    // finish while a pass is still open on it.
    end_pass(device, *pass);
    auto submitted = device.submit(*encoder);
    ASSERT_TRUE(submitted) << submitted.error();
}

// The descriptor returned keeps the addresses of `attachment` and `depth`, not copies, so both
// must outlive the pass that uses it. Callers hold the attachment in a named local for that
// reason.
WGPURenderPassDescriptor color_pass(const char* label, const WGPURenderPassColorAttachment& attachment,
                                    const WGPURenderPassDepthStencilAttachment* depth = nullptr) {
    WGPURenderPassDescriptor descriptor{};
    descriptor.label = view(label);
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &attachment;
    descriptor.depthStencilAttachment = depth;
    return descriptor;
}

// Draws `pipeline`, reading `group`, over a fresh RGBA target of kSize and reads it back.
Result<RgbaImage> draw_and_read(Device& device, const char* label, const RenderPipeline& pipeline, WGPUBindGroup group) {
    auto target = create_offscreen_target(device, label, kSize, kSize, WGPUTextureFormat_RGBA8Unorm);
    // A Result is returned here, so errors are passed up with std::unexpected and the calling test
    // asserts on them.
    if (!target) return std::unexpected(target.error());
    // The target is cleared to zero in all four channels. Both tests that come through here expect
    // a nonzero alpha in the pixels they check, so one the draw missed cannot pass as a correct
    // result.
    const auto attachment = color_attachment(target->view.get(), {0, 0, 0, 0});
    draw_pass(device, label, color_pass(label, attachment), pipeline, group);
    return read_rgba(device, target->texture);
}

// The depth is stored at the end of the pass because a later pass reads it as a texture. `clear`
// is the value that remains wherever no triangle covers a sample. The stencil fields stay zero, as
// Depth32Float has no stencil part.
WGPURenderPassDepthStencilAttachment depth_attachment(WGPUTextureView view, float clear) {
    WGPURenderPassDepthStencilAttachment depth{};
    depth.view = view;
    depth.depthLoadOp = WGPULoadOp_Clear;
    depth.depthStoreOp = WGPUStoreOp_Store;
    depth.depthClearValue = clear;
    return depth;
}

// The same white triangle is drawn into a 4-sample texture and averaged into a single-sample one
// at the end of the pass. Only the single-sample texture is read back, so the edge pixels show
// whether all four samples took part.
TEST_F(GpuTest, ResolvesFourSampleColourIntoTheSingleSampleTarget) {
    TextureSpec samples_spec{.label = "scene samples", .width = kSize, .height = kSize, .samples = 4};
    auto samples = device().create_texture(samples_spec);
    ASSERT_TRUE(samples) << samples.error();
    auto samples_view = device().create_view(*samples);
    ASSERT_TRUE(samples_view) << samples_view.error();
    auto resolved = create_offscreen_target(device(), "scene colour", kSize, kSize, WGPUTextureFormat_RGBA8Unorm);
    ASSERT_TRUE(resolved) << resolved.error();
    // The pipeline's colour format and sample count must equal those of the attachment it draws
    // into, or WebGPU validation rejects the draw.
    auto pipeline = this->pipeline(
        {.label = "half triangle", .wgsl = kHalfTriangle, .colors = {WGPUTextureFormat_RGBA8Unorm}, .samples = 4});
    ASSERT_TRUE(pipeline);

    // The third argument is the resolve target. The clear is opaque black, so uncovered pixels
    // resolve to 0, 0, 0, 255 and the edge mean lies between black and white.
    const auto attachment = color_attachment(samples_view->get(), {0, 0, 0, 1}, resolved->view.get());
    draw_pass(device(), "resolve", color_pass("resolve", attachment), pipeline);

    auto image = read_rgba(device(), resolved->texture);
    ASSERT_TRUE(image) << image.error();
    for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
            const auto pixel = image->at(x, y);
            switch (half_triangle_cover(x, y)) {
                case Cover::inside: ASSERT_EQ(pixel, (std::array<std::uint8_t, 4>{255, 255, 255, 255})) << x << "," << y; break;
                case Cover::outside: ASSERT_EQ(pixel, (std::array<std::uint8_t, 4>{0, 0, 0, 255})) << x << "," << y; break;
                // The exact mean is (255 + 255 + 0 + 0) / 4 = 127.5, which can be stored as 127 or
                // 128, so a small range is accepted. Red alone is checked here.
                case Cover::edge:
                    // Two of four samples: the mean of white and black.
                    ASSERT_THAT(pixel[0], ::testing::AllOf(::testing::Ge(126), ::testing::Le(129))) << x << "," << y;
                    break;
            }
        }
    }
}

// Depth-only passes write 0.25 into layer 0 and 0.75 into layer 1; the
// colour pass compares each layer with a reference that grows along x.
constexpr const char* kLayerDepth = R"(
@vertex fn vs_main(@builtin(vertex_index) i: u32, @builtin(instance_index) layer: u32) -> @builtin(position) vec4<f32> {
    let corner = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4<f32>(corner * 2.0 - 1.0, 0.25 + 0.5 * f32(layer), 1.0);
}
)";

// Vertices 0, 1 and 2 give corners (0, 0), (2, 0) and (0, 2), which become (-1, -1), (3, -1) and
// (-1, 3) in clip space, so one triangle covers the whole target. uv.x is both the sampling
// coordinate and the reference depth. The divisor 64.0 repeats kSize and must change with it.
constexpr const char* kCompareLayers = R"(
@group(0) @binding(0) var cascades: texture_depth_2d_array;
@group(0) @binding(1) var shadow: sampler_comparison;
@vertex fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let corner = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4<f32>(corner * 2.0 - 1.0, 0.0, 1.0);
}
@fragment fn fs_main(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
    let uv = p.xy / 64.0;
    let near = textureSampleCompareLevel(cascades, shadow, uv, 0, uv.x);
    let far = textureSampleCompareLevel(cascades, shadow, uv, 1, uv.x);
    return vec4<f32>(near, far, 0.0, 1.0);
}
)";

// Two depth passes fill the layers, then one colour pass reads both through a single array view.
// Layer 0 ends up in red and layer 1 in green, so a mix-up of layers shows as swapped channels.
TEST_F(GpuTest, ComparesAgainstEachLayerOfADepthArray) {
    // The 2D array dimension is declared when the texture is made, since compatibility mode ties a
    // texture to the view dimension it is bound with. Depth32Float is both drawn to and sampled,
    // hence the two usages.
    TextureSpec desc{.label = "shadow cascades", .width = kSize, .height = kSize, .layers = 2,
                     .format = WGPUTextureFormat_Depth32Float,
                     .usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding,
                     .binding_view = WGPUTextureViewDimension_2DArray};
    auto cascades = device().create_texture(desc);
    ASSERT_TRUE(cascades) << cascades.error();
    // An empty colour list makes a depth-only pipeline, which matches passes that carry just a
    // depth attachment.
    auto depth_pipeline = this->pipeline({.label = "cascade depth", .wgsl = kLayerDepth, .colors = {},
                                          .depth = WGPUTextureFormat_Depth32Float});
    ASSERT_TRUE(depth_pipeline);
    for (std::uint32_t layer = 0; layer < 2; ++layer) {
        WGPUTextureViewDescriptor layer_view{};
        layer_view.label = view("cascade layer");
        // A render attachment must be a single layer, so each pass gets a 2D view of one layer
        // even though the texture is later bound as an array.
        layer_view.dimension = WGPUTextureViewDimension_2D;
        layer_view.mipLevelCount = 1;
        layer_view.baseArrayLayer = layer;
        layer_view.arrayLayerCount = 1;
        layer_view.aspect = WGPUTextureAspect_All;
        auto layer_target = device().create_view(*cascades, &layer_view);
        ASSERT_TRUE(layer_target) << layer_target.error();
        const auto depth = depth_attachment(layer_target->get(), 1.0f);
        WGPURenderPassDescriptor descriptor{};
        descriptor.label = view("cascade pass");
        descriptor.depthStencilAttachment = &depth;
        // The loop index selects the layer through baseArrayLayer and the depth through
        // first_instance. Both must be the same number for layer 0 to hold 0.25 and layer 1 to
        // hold 0.75.
        draw_pass(device(), "cascade pass", descriptor, depth_pipeline, nullptr, layer);
    }

    // Slots 0 and 1 must agree with the @binding numbers in kCompareLayers, and the types with its
    // declarations: a depth array texture and a comparison sampler.
    const std::array entries{texture_entry(0, WGPUShaderStage_Fragment, WGPUTextureSampleType_Depth,
                                           WGPUTextureViewDimension_2DArray),
                             sampler_entry(1, WGPUShaderStage_Fragment, WGPUSamplerBindingType_Comparison)};
    auto layout = device().create_bind_group_layout({nullptr, view("shadow cascade"), entries.size(), entries.data()});
    ASSERT_TRUE(layout) << layout.error();
    const WGPUBindGroupLayout layouts[] = {layout->get()};
    auto pipeline_layout = device().create_pipeline_layout({nullptr, view("compare"), 1, layouts, 0});
    ASSERT_TRUE(pipeline_layout) << pipeline_layout.error();
    auto compare = this->pipeline({.label = "compare", .wgsl = kCompareLayers, .colors = {WGPUTextureFormat_RGBA8Unorm},
                                   .layout = pipeline_layout->get()});
    ASSERT_TRUE(compare);

    WGPUSamplerDescriptor sampler_descriptor{};
    sampler_descriptor.label = view("shadow");
    sampler_descriptor.addressModeU = sampler_descriptor.addressModeV = sampler_descriptor.addressModeW =
        WGPUAddressMode_ClampToEdge;
    // Nearest filtering tests a single texel, so a comparison yields 0 or 1 and the expected bytes
    // are exactly 0 or 255.
    sampler_descriptor.magFilter = sampler_descriptor.minFilter = WGPUFilterMode_Nearest;
    sampler_descriptor.mipmapFilter = WGPUMipmapFilterMode_Nearest;
    sampler_descriptor.lodMaxClamp = 32.0f;
    // Setting a compare function is what makes this a comparison sampler, as the layout entry for
    // slot 1 demands. The test passes when the reference is less than the stored depth.
    sampler_descriptor.compare = WGPUCompareFunction_Less;
    // WebGPU requires at least 1 here, and the zeroed descriptor would leave 0.
    sampler_descriptor.maxAnisotropy = 1;
    auto sampler = device().create_sampler(sampler_descriptor);
    ASSERT_TRUE(sampler) << sampler.error();
    WGPUTextureViewDescriptor array_view{};
    array_view.label = view("shadow cascades view");
    array_view.dimension = WGPUTextureViewDimension_2DArray;
    array_view.mipLevelCount = 1;
    // Both layers are visible through this view, so the shader can pick one by its array index.
    array_view.arrayLayerCount = 2;
    array_view.aspect = WGPUTextureAspect_All;
    auto cascades_view = device().create_view(*cascades, &array_view);
    ASSERT_TRUE(cascades_view) << cascades_view.error();
    const std::array bindings{view_binding(0, cascades_view->get()), sampler_binding(1, sampler->get())};
    auto group = device().create_bind_group({nullptr, view("shadow cascade"), layout->get(), bindings.size(), bindings.data()});
    ASSERT_TRUE(group) << group.error();

    auto image = draw_and_read(device(), "compare", compare, group->get());
    ASSERT_TRUE(image) << image.error();
    // "less" passes where the reference (x + 0.5) / 64 lies below the stored depth.
    for (std::uint32_t y = 0; y < kSize; y += 7) {
        // The reference depends on x alone, so all rows should match and a check of rows 0, 7, 14
        // and on to 63 is enough.
        for (std::uint32_t x = 0; x < kSize; ++x) {
            // Pixel 15 has the reference 15.5 / 64 = 0.242, below 0.25, and pixel 16 has 0.258.
            // For the far layer the change falls between pixel 47 at 0.742 and pixel 48 at 0.758.
            const std::uint8_t near = x <= 15 ? 255 : 0;
            const std::uint8_t far = x <= 47 ? 255 : 0;
            ASSERT_EQ(image->at(x, y), (std::array<std::uint8_t, 4>{near, far, 0, 255})) << x << "," << y;
        }
    }
}

// The depth texture is declared as a multisampled float texture and not as a depth type, so the
// layout entry has to describe it the same way. Converting p.xy to integers drops the half of the
// pixel centre, 5.5 to 5. Samples 0 to 3 go to red, green, blue and alpha, so one pixel shows all
// four.
constexpr const char* kReadDepthSamples = R"(
@group(0) @binding(0) var depth_samples: texture_multisampled_2d<f32>;
@vertex fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let corner = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4<f32>(corner * 2.0 - 1.0, 0.0, 1.0);
}
@fragment fn fs_main(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
    let c = vec2<i32>(p.xy);
    return vec4<f32>(textureLoad(depth_samples, c, 0).r, textureLoad(depth_samples, c, 1).r,
                     textureLoad(depth_samples, c, 2).r, textureLoad(depth_samples, c, 3).r);
}
)";

TEST_F(GpuTest, ReadsEachSampleOfAMultisampledDepthTexture) {
    TextureSpec desc{.label = "scene depth", .width = kSize, .height = kSize, .samples = 4,
                     .format = WGPUTextureFormat_Depth32Float,
                     .usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding};
    auto depth = device().create_texture(desc);
    ASSERT_TRUE(depth) << depth.error();
    auto depth_view = device().create_view(*depth);
    ASSERT_TRUE(depth_view) << depth_view.error();
    // kHalfTriangle places its corners at depth 0.25, so covered samples store 0.25. The fragment
    // colour goes nowhere, because the pipeline has no colour targets.
    auto depth_pipeline = this->pipeline({.label = "half triangle depth", .wgsl = kHalfTriangle, .colors = {},
                                          .depth = WGPUTextureFormat_Depth32Float, .samples = 4});
    ASSERT_TRUE(depth_pipeline);
    // Samples outside the triangle keep the clear value 1.0 and are read back as 255.
    const auto depth_target = depth_attachment(depth_view->get(), 1.0f);
    WGPURenderPassDescriptor depth_pass{};
    depth_pass.label = view("depth samples");
    depth_pass.depthStencilAttachment = &depth_target;
    draw_pass(device(), "depth samples", depth_pass, depth_pipeline);

    const std::array entries{multisampled_depth_entry(0, WGPUShaderStage_Fragment)};
    auto layout = device().create_bind_group_layout({nullptr, view("main pass"), entries.size(), entries.data()});
    ASSERT_TRUE(layout) << layout.error();
    const WGPUBindGroupLayout layouts[] = {layout->get()};
    auto pipeline_layout = device().create_pipeline_layout({nullptr, view("depth read"), 1, layouts, 0});
    ASSERT_TRUE(pipeline_layout) << pipeline_layout.error();
    auto read = this->pipeline({.label = "depth read", .wgsl = kReadDepthSamples, .colors = {WGPUTextureFormat_RGBA8Unorm},
                                .layout = pipeline_layout->get()});
    ASSERT_TRUE(read);
    // The view that was the depth attachment is bound again here. That works because writing and
    // reading happen in separate passes.
    const std::array bindings{view_binding(0, depth_view->get())};
    auto group = device().create_bind_group({nullptr, view("main pass"), layout->get(), bindings.size(), bindings.data()});
    ASSERT_TRUE(group) << group.error();

    auto image = draw_and_read(device(), "depth read", read, group->get());
    ASSERT_TRUE(image) << image.error();
    // 0.25 * 255 = 63.75, which rounds to 64.
    constexpr std::uint8_t kNear = 64;  // 0.25 as 8 bits
    for (std::uint32_t y = 0; y < kSize; ++y) {
        for (std::uint32_t x = 0; x < kSize; ++x) {
            std::array<std::uint8_t, 4> expected{};
            switch (half_triangle_cover(x, y)) {
                case Cover::inside: expected = {kNear, kNear, kNear, kNear}; break;
                case Cover::outside: expected = {255, 255, 255, 255}; break;
                // Samples 0 and 2 are covered, so red and blue hold the triangle's depth while
                // green and alpha hold the clear value.
                case Cover::edge: expected = {kNear, 255, kNear, 255}; break;
            }
            ASSERT_EQ(image->at(x, y), expected) << x << "," << y;
        }
    }
}

// One refused texture: `name` becomes the end of the test's name, and `text` is the whole expected
// message, compared for equality.
struct RefusedSpec {
    const char* name;
    TextureSpec desc;
    const char* text;
};

class RefusesTexture : public GpuTest, public ::testing::WithParamInterface<RefusedSpec> {};

TEST_P(RefusesTexture, ThatCompatibilityModeCannotServe) {
    auto texture = device().create_texture(GetParam().desc);
    ASSERT_FALSE(texture);
    EXPECT_EQ(texture.error().text, GetParam().text);
}

// Each case sets only the fields that lead to its refusal and leaves the others at the TextureSpec
// defaults. GoogleTest accepts only letters, digits and underscores in a parameter name, and the
// names must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Forms, RefusesTexture,
    ::testing::Values(
        RefusedSpec{"MultisampledR32Float",
                    {.label = "light grid", .samples = 4, .format = WGPUTextureFormat_R32Float},
                    "texture \"light grid\": r32float cannot be multisampled in compatibility mode"},
        RefusedSpec{"ArrayBoundAs2D",
                    {.label = "object textures", .layers = 4, .usage = WGPUTextureUsage_TextureBinding},
                    "texture \"object textures\": an array texture must be bound as a 2D array or a cube"},
        RefusedSpec{"ZeroSize", {.label = "empty", .width = 0}, "texture \"empty\": every size and count must be nonzero"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm_render::gpu
