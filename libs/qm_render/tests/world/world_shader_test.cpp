// The world shaders' rules, run on the GPU: a probe function appended to a
// stored module is evaluated once per pixel of a one-row target (pixel i
// evaluates case i) and its four results, each 0..1, are read back. Covered:
// the terrain's snow shelter, snow pile, layer choice and ground texel, the plants' sway,
// the water's foam and alpha, the parts' night look and texel wrap, and the shared Loom
// and cloud functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "../gpu_fixture.hpp"
#include "gpu/binding.hpp"
#include "gpu/layouts.hpp"
#include "gpu/readback.hpp"
#include "gpu/shaders.hpp"
#include "gpu/target.hpp"
#include "gpu/textures.hpp"
#include "qm_render/gpu/uniforms.hpp"

namespace qm_render::gpu {
namespace {

using Result4 = std::array<float, 4>;

// Turns WGSL functions into values that gtest can compare. Each test passes run a stored module
// and a snippet defining probe; run compiles the two as one shader, builds a pipeline, binds just
// the resources the test filled in, draws one triangle over the row and returns a Result4 per
// pixel. Nothing is kept between calls, so a test that changes a uniform must call run again.
// Results pass through 8-bit channels, which is why snippets scale small or signed values up and
// divide indices by 255.
class WorldShaderProbe : public testing::GpuTest {
protected:
    // What a probe's module code reads from outside. A field left at its default gets no binding
    // at all, so fill in exactly the resources that the probed functions reach: the bind group
    // layouts come from the pipeline and hold only those.
    struct Bindings {
        // Borrowed, so the frame must outlive run. It is read at each call, so a change the test
        // makes to its frame between two runs reaches the second one.
        const FrameUniform* frame = nullptr;  // group 0 binding 0
        std::vector<float> lights;              // group 1 binding 3, two vec4 per light
        // Bound together with lights, and only when lights is not empty.
        std::vector<std::uint32_t> grid;        // group 1 binding 4
        // Group 0 binding 2, two layers of this size: texel (x, y) holds x in
        // layer 0 and y in layer 1; none when empty.
        std::array<std::uint32_t, 2> ground_side{};
    };

    // `snippet` defines fn probe(i: u32) -> vec4<f32>.
    std::vector<Result4> run(WorldModule module, const std::string& snippet, std::uint32_t cases) {
        // For functions that work from their arguments alone and reach no bound resource.
        return run(module, snippet, cases, Bindings{});
    }
    std::vector<Result4> run(WorldModule module, const std::string& snippet, std::uint32_t cases, const FrameUniform& frame) {
        Bindings b;
        b.frame = &frame;
        return run(module, snippet, cases, b);
    }
    // Does the work for the other overloads. When the shader, the pipeline or the ground texture
    // can't be made it records a failure and returns an empty vector, which the tests' size
    // assertions then catch before they index the results.
    std::vector<Result4> run(WorldModule module, const std::string& snippet, std::uint32_t cases, const Bindings& b) {
        // WGSL lets declarations stand in any order, so the snippet can call whatever the module
        // defines. The vertices come out at (-1, -1), (3, -1) and (-1, 3), one triangle that
        // covers the whole target without a vertex buffer. Pixel centres lie at i + 0.5, so
        // u32(at.x) gives i. The clamp means a probe can't report a negative value or one above 1.
        const std::string wgsl = module_source(module) + R"(
)" + snippet + R"(
@vertex fn vs_probe(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let p = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4<f32>(p * 2.0 - 1.0, 0.5, 1.0);
}
@fragment fn fs_probe(@builtin(position) at: vec4<f32>) -> @location(0) vec4<f32> {
    return clamp(probe(u32(at.x)), vec4<f32>(0.0), vec4<f32>(1.0));
}
)";
        auto shader = device().create_shader("probe", wgsl);
        EXPECT_TRUE(shader) << shader.error();
        if (!shader) return {};
        // No blend state, and all four channels written: alpha carries the fourth result, not
        // coverage, so it must arrive as the probe returned it.
        const WGPUColorTargetState target{nullptr, WGPUTextureFormat_RGBA8Unorm, nullptr, WGPUColorWriteMask_All};
        WGPUFragmentState fragment{};
        fragment.module = shader->get();
        fragment.entryPoint = view("fs_probe");
        fragment.targetCount = 1;
        fragment.targets = &target;
        // The layout stays null, which asks for one derived from the bindings the shader uses. No
        // depth state is set, as the target has no depth attachment.
        WGPURenderPipelineDescriptor descriptor{};
        descriptor.label = view("probe");
        descriptor.vertex.module = shader->get();
        descriptor.vertex.entryPoint = view("vs_probe");
        descriptor.primitive.topology = WGPUPrimitiveTopology_TriangleList;
        descriptor.primitive.cullMode = WGPUCullMode_None;
        // A zeroed descriptor won't do here: a sample count of 0 is invalid and a mask of 0 would
        // discard every write.
        descriptor.multisample.count = 1;
        descriptor.multisample.mask = 0xFFFF'FFFFu;
        descriptor.fragment = &fragment;
        auto pipeline = device().create_render_pipeline(descriptor);
        EXPECT_TRUE(pipeline) << pipeline.error();
        if (!pipeline) return {};

        // Bind group entries name buffers by raw handle, so these vectors own the buffers and
        // groups until the commands have been submitted.
        std::vector<BindGroup> groups;
        std::vector<Buffer> buffers;
        // Makes a buffer of at least capacity bytes but writes only the size bytes given; WebGPU
        // zeroes the rest. A test can thus give one light of 32 bytes while the buffer still has
        // the full size that the shader's uniform array asks for.
        const auto buffer_of = [&](const char* label, WGPUFlags usage, const void* data, std::size_t size,
                                   std::size_t capacity = 16) {
            auto made = device().create_buffer(label, usage | WGPUBufferUsage_CopyDst, std::max(size, capacity));
            EXPECT_TRUE(made);
            device().write_buffer(*made, 0, data, size);
            buffers.push_back(std::move(*made));
            return buffers.back().get();
        };
        const auto group = [&](std::uint32_t index, std::span<const WGPUBindGroupEntry> entries) {
            // The layout is taken from the pipeline, so the entries must match the bindings the
            // shader uses in this group.
            BindGroupLayout layout(device().context(),
                                   device().api().wgpuRenderPipelineGetBindGroupLayout(pipeline->get(), index), "probe");
            auto made = make_bind_group(device(), "probe", layout.get(), entries);
            EXPECT_TRUE(made) << made.error();
            groups.push_back(std::move(*made));
        };
        // The frame uniform and the ground texture share group 0, and a group is made in one go,
        // so their entries are gathered first.
        std::vector<WGPUBindGroupEntry> frame_entries;
        if (b.frame != nullptr) {
            frame_entries.push_back(buffer_binding(0, buffer_of("probe frame", WGPUBufferUsage_Uniform, b.frame, sizeof(FrameUniform))));
        }
        // Declared outside the block below so that the texture and its view live until the draw is
        // submitted and read back.
        std::optional<Texture> ground;
        std::optional<TextureView> ground_view;
        if (b.ground_side[0] != 0 && b.ground_side[1] != 0) {
            const auto [width, height] = b.ground_side;
            auto made = device().create_texture({.label = "probe ground", .width = width, .height = height, .layers = 2,
                                                 .format = WGPUTextureFormat_R8Uint,
                                                 .usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst,
                                                 .binding_view = WGPUTextureViewDimension_2DArray});
            EXPECT_TRUE(made) << made.error();
            if (!made) return {};
            ground = std::move(*made);
            for (std::uint32_t layer = 0; layer < 2; ++layer) {
                // Rows are tightly packed and each texel is one byte, so a side may be at most 256
                // for its indices to fit. In a 100 x 37 ground the last texel holds 99 in layer 0
                // and 36 in layer 1, which lets a probe read back which column and row it hit.
                std::vector<std::uint8_t> texels(std::size_t{width} * height);
                for (std::uint32_t y = 0; y < height; ++y) {
                    for (std::uint32_t x = 0; x < width; ++x) {
                        texels[std::size_t{y} * width + x] = static_cast<std::uint8_t>(layer == 0 ? x : y);
                    }
                }
                EXPECT_TRUE(write_layer(device(), *ground, layer, 0, width, height, texels));
            }
            auto view_made = device().create_view(*ground);
            EXPECT_TRUE(view_made) << view_made.error();
            if (!view_made) return {};
            ground_view = std::move(*view_made);
            frame_entries.push_back(view_binding(2, ground_view->get()));
        }
        if (!frame_entries.empty()) group(0, frame_entries);
        if (!b.lights.empty()) {
            const std::array entries{
                buffer_binding(3, buffer_of("probe lights", WGPUBufferUsage_Uniform, b.lights.data(), b.lights.size() * 4,
                                            kLightsBytes)),
                buffer_binding(4, buffer_of("probe grid", WGPUBufferUsage_Uniform, b.grid.data(), b.grid.size() * 4,
                                            kLightGridBytes))};
            group(1, entries);
        }

        auto out = create_offscreen_target(device(), "probe", cases, 1, WGPUTextureFormat_RGBA8Unorm);
        EXPECT_TRUE(out);
        auto encoder = device().create_encoder("probe");
        EXPECT_TRUE(encoder);
        const auto colour = color_attachment(out->view.get(), {0, 0, 0, 0});
        WGPURenderPassDescriptor pass_descriptor{};
        pass_descriptor.label = view("probe");
        pass_descriptor.colorAttachmentCount = 1;
        pass_descriptor.colorAttachments = &colour;
        auto pass = begin_pass(device(), *encoder, pass_descriptor);
        EXPECT_TRUE(pass);
        device().api().wgpuRenderPassEncoderSetPipeline(pass->get(), pipeline->get());
        for (std::uint32_t g = 0; g < groups.size(); ++g) {
            // groups is packed in the order made, so its position is not always the group number.
            // With a frame or ground entry, groups[0] is group 0 and groups[1] is group 1; with
            // lights alone, groups[0] has to be set as group 1.
            const std::uint32_t index = !frame_entries.empty() ? g : g + 1;
            device().api().wgpuRenderPassEncoderSetBindGroup(pass->get(), index, groups[g].get(), 0, nullptr);
        }
        device().api().wgpuRenderPassEncoderDraw(pass->get(), 3, 1, 0, 0);
        end_pass(device(), *pass);
        EXPECT_TRUE(device().submit(*encoder));
        auto image = read_rgba(device(), out->texture);
        EXPECT_TRUE(image) << image.error();
        // Should the readback fail, the failure is recorded and the results stay at zero, still
        // one per case.
        std::vector<Result4> results(cases);
        for (std::uint32_t i = 0; i < cases && image; ++i) {
            const auto p = image->at(i, 0);
            results[i] = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
        }
        return results;
    }
};

// Tolerance for a value that went through an 8-bit channel: one step of 1/255 plus a little for
// float error. For example 0.55 x 255 = 140.25 is stored as 140 and reads back as 0.549.
constexpr float kByte = 1.0f / 255.0f + 1e-4f;

TEST_F(WorldShaderProbe, TerrainUnpacksItsSnowShelterAndPilesNoSnowWithoutDepth) {
    FrameUniform frame{};
    frame.wind = {0.6f, 0.8f, 0, 0};
    // Case 0 packs three fields into one byte: 7 in the low three bits, 1 in the next two and 2 in
    // the top three, 7 + 8 + 64 = 79. Each comes back as a share of its own largest value: 7/7,
    // 1/3 and 2/7. Cases 1 and 2 rely on the zeroed frame.surface[3], the depth of lying snow.
    const auto r = run(WorldModule::terrain, R"(
fn probe(i: u32) -> vec4<f32> {
    if (i == 0u) { return vec4<f32>(snow_shelter(f32(7u | (1u << 3u) | (2u << 5u)) / 255.0), 0.0); }
    if (i == 1u) { return vec4<f32>(snow_pile(vec3<f32>(0.0, 1.0, 0.0), vec3<f32>(1.0, 1.0, 0.0)), 0.0, 0.0); }
    if (i == 2u) { return vec4<f32>(snow_colour(vec3<f32>(0.2, 0.4, 0.6), vec3<f32>(0.0, 1.0, 0.0), vec3<f32>(3.0, 0.0, 5.0), 0.0), 1.0); }
    return vec4<f32>(0.0);
})", 3, frame);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_NEAR(r[0][0], 1.0f, kByte);
    EXPECT_NEAR(r[0][1], 1.0f / 3.0f, kByte);
    EXPECT_NEAR(r[0][2], 2.0f / 7.0f, kByte);
    // No lying snow: no pile, no cover, and the colour stays.
    EXPECT_EQ(r[1][0], 0.0f);
    EXPECT_EQ(r[1][1], 0.0f);
    EXPECT_NEAR(r[2][0], 0.2f, kByte);
    EXPECT_NEAR(r[2][1], 0.4f, kByte);
    EXPECT_NEAR(r[2][2], 0.6f, kByte);

    // With snow lying a flat sheltered sample is raised and covered.
    frame.surface[3] = 0.5f;
    // The changed frame is uploaded by a new run; the results above belong to the old one.
    const auto deep = run(WorldModule::terrain, R"(
fn probe(i: u32) -> vec4<f32> { return vec4<f32>(snow_pile(vec3<f32>(0.0, 1.0, 0.0), vec3<f32>(1.0, 1.0, 0.0)), 0.0, 0.0); }
)", 1, frame);
    ASSERT_EQ(deep.size(), 1u);
    // 0.25 d + 0.65 d^2 (0.7 + 0.5): 0.125 + 0.195; cover min(1, d (1 + 0.72)).
    EXPECT_NEAR(deep[0][0], 0.32f, kByte);
    // With d = 0.5 the cover is 0.5 x 1.72 = 0.86, still under the cap of 1.
    EXPECT_NEAR(deep[0][1], 0.86f, kByte);
}

TEST_F(WorldShaderProbe, TheHeaviestRealLayerWinsAndTiesKeepTheEarlier) {
    const auto r = run(WorldModule::terrain, R"(
fn probe(i: u32) -> vec4<f32> {
    var picked = 0u;
    switch (i) {
        case 0u: { picked = pick_layer(vec4<u32>(255u, 3u, 255u, 4u), vec4<f32>(1.0, 0.5, 0.0, 0.5), 0.0); }
        case 1u: { picked = pick_layer(vec4<u32>(5u, 6u, 255u, 255u), vec4<f32>(0.3, 0.7, 0.0, 0.0), 0.2); }
        case 2u: { picked = pick_layer(vec4<u32>(255u, 255u, 255u, 255u), vec4<f32>(1.0), 0.0); }
        case 3u: { picked = pick_layer(vec4<u32>(9u, 8u, 255u, 255u), vec4<f32>(0.0, 0.0, 0.0, 0.0), 0.4); }
        default: {}
    }
    return vec4<f32>(f32(picked) / 255.0, 0.0, 0.0, 1.0);
})", 4);
    ASSERT_EQ(r.size(), 4u);
    // The pick was divided by 255 to fit a channel, so multiplying gives the layer number back;
    // 0.01 allows for float error only. Layers 3 and 4 tie at 0.5 here, while the two empty slots
    // weigh 1.0 and 0.0.
    EXPECT_NEAR(r[0][0] * 255, 3, 0.01) << "255 is never chosen, however heavy; of equal scores the earlier";
    EXPECT_NEAR(r[1][0] * 255, 6, 0.01);
    EXPECT_NEAR(r[2][0] * 255, 255, 0.01) << "no real layer: none";
    EXPECT_NEAR(r[3][0] * 255, 9, 0.01) << "weights of 0 take no noise: the earlier";
}

// Ground layers hold 16 texels a metre and repeat every 256 texels; a layer
// array smaller than that repeats within it, whatever its sides (not only
// powers of two), on both sides of the tile's origin.
TEST_F(WorldShaderProbe, AGroundLayerRepeatsEvery256TexelsAndWithinItsOwnSides) {
    // Texel columns along x and rows along z, the same for every side.
    const std::array<int, 12> at_x{0, 1, 2, 36, 37, 99, 100, 101, 255, 256, -1, -100};
    // The values sit on either side of the edges under test: 36 to 38 and 74 for a side of 37, 99
    // to 101 in the columns for a side of 100, 255 to 257 for the tile's period, and negatives for
    // the far side of the origin.
    const std::array<int, 12> at_z{0, 1, 2, 36, 37, 38, 74, 200, 255, 257, -2, -37};
    std::string cases;
    for (std::size_t i = 0; i < at_x.size(); ++i) {
        cases += "        case " + std::to_string(i) + "u: { t = vec2<f32>(" + std::to_string(at_x[i]) + ".0, " +
                 std::to_string(at_z[i]) + ".0); }\n";
    }
    // Half a texel is added so that rounding can't tip a position into its neighbour: texel 36 is
    // sampled at 36.5 / 16 = 2.28125 m. Reading both layers at one position gives the column and
    // the row in one case.
    const std::string probe = R"(
fn probe(i: u32) -> vec4<f32> {
    var t = vec2<f32>(0.0);
    switch (i) {
)" + cases + R"(        default: {}
    }
    // The middle of texel t.
    let local = (t + 0.5) / 16.0;
    return vec4<f32>(f32(ground_texel(0u, local)) / 255.0, f32(ground_texel(1u, local)) / 255.0, 0.0, 1.0);
})";
    const std::array<std::array<std::uint32_t, 2>, 4> sides{{{256, 256}, {100, 37}, {3, 1}, {1, 2}}};
    for (const auto& side : sides) {
        Bindings b;
        b.ground_side = side;
        const auto r = run(WorldModule::terrain, probe, static_cast<std::uint32_t>(at_x.size()), b);
        ASSERT_EQ(r.size(), at_x.size());
        for (std::size_t i = 0; i < at_x.size(); ++i) {
            // The period of 256 is applied first and the side second, and the order shows. Column
            // -100 becomes 156 and then 56 in a layer 100 wide, where wrapping by the side alone
            // would give 0. Adding 256 is needed because C++ keeps the sign of the dividend in a
            // remainder.
            const auto texel = [](int t, std::uint32_t n) { return static_cast<float>(((t % 256 + 256) % 256) % static_cast<int>(n)); };
            EXPECT_EQ(r[i][0] * 255, texel(at_x[i], side[0])) << side[0] << " x " << side[1] << ", column " << at_x[i];
            EXPECT_EQ(r[i][1] * 255, texel(at_z[i], side[1])) << side[0] << " x " << side[1] << ", row " << at_z[i];
        }
    }
}

TEST_F(WorldShaderProbe, APlantWithoutTiltDoesNotSway) {
    FrameUniform frame{};
    frame.wind = {0.7f, 0.3f, 12.5f, 0.8f};
    // Pixel 0 has tilt 0 and pixel 1 tilt 1, with all else equal. The offset is made positive and
    // multiplied by 10 because the clamp would drop negative parts and a small sway could round to
    // zero in 8 bits.
    const auto r = run(WorldModule::foliage, R"(
fn probe(i: u32) -> vec4<f32> {
    var inst: Instance;
    inst.phase = 0.3;
    inst.tilt = f32(i);
    let s = sway(1.0, 0.6, inst);
    return vec4<f32>(abs(s) * 10.0, 0.0);
})", 2, frame);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], (Result4{0, 0, 0, 0}));
    EXPECT_GT(r[1][0] + r[1][1] + r[1][2], 0.05f);
}

TEST_F(WorldShaderProbe, ShallowWaterIsOpaqueFoamAndDeepWaterSeeThrough) {
    const auto r = run(WorldModule::world, R"(
fn probe(i: u32) -> vec4<f32> {
    let shallow = vec3<f32>(0.2, 0.6, 0.6);
    let deep = vec3<f32>(0.0, 0.1, 0.4);
    let look = vec4<u32>(0u, 0u, 255u, 10u);
    let depths = array<f32, 3>(0.05, 0.5, 5.0);
    return water_surface(shallow, deep, look, depths[min(i, 2u)], vec2<f32>(0.0), vec2<f32>(0.0), 0.0, 0.0);
})", 3);
    ASSERT_EQ(r.size(), 3u);
    // Foam: half way to (0.9, 0.9, 0.9) from the shallow colour, opaque.
    EXPECT_NEAR(r[0][0], 0.55f, kByte);
    // Halfway from the shallow green of 0.6 to 0.9.
    EXPECT_NEAR(r[0][1], 0.75f, kByte);
    EXPECT_EQ(r[0][3], 1.0f);
    // Within the 1 m shore band: the shallow colour; beyond: the deep one;
    // both at the clearest look's alpha 0.55.
    EXPECT_NEAR(r[1][1], 0.6f, kByte);
    EXPECT_NEAR(r[1][3], 0.55f, kByte);
    EXPECT_NEAR(r[2][2], 0.4f, kByte);
    EXPECT_NEAR(r[2][3], 0.55f, kByte);
}

TEST_F(WorldShaderProbe, APartWithoutANightTextureLooksTheSameAtNight) {
    // Case 0 asks for full night with a third argument of 0 and must still give the day colour.
    // Cases 1 and 2 pass 4 there, so the last argument blends: at 0.5 red is halfway between 0.8
    // and 0.1, which is 0.45.
    const auto r = run(WorldModule::world, R"(
fn probe(i: u32) -> vec4<f32> {
    let day = vec3<f32>(0.8, 0.5, 0.2);
    let night = vec3<f32>(0.1, 0.1, 0.3);
    if (i == 0u) { return vec4<f32>(night_look(day, night, 0u, 1.0), 1.0); }
    if (i == 1u) { return vec4<f32>(night_look(day, night, 4u, 1.0), 1.0); }
    return vec4<f32>(night_look(day, night, 4u, 0.5), 1.0);
})", 3);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_NEAR(r[0][0], 0.8f, kByte);
    EXPECT_NEAR(r[1][0], 0.1f, kByte);
    EXPECT_NEAR(r[2][0], 0.45f, kByte);
}

// A filtered object texture reads the texel under uv and the next ones on,
// wrapped round its edges: from the last texel back to the first, and from
// half a texel before the first to the last. Sides of one texel, odd sides and
// the largest a probe can read back, across and up at once.
TEST_F(WorldShaderProbe, AFilteredObjectTextureWrapsItsTexelPairsRoundItsEdges) {
    // The largest index, 254, still fits in an 8-bit channel after the division by 255.
    const std::array<std::array<int, 2>, 5> sides{{{1, 1}, {2, 3}, {7, 16}, {100, 37}, {255, 254}}};
    for (const auto& side : sides) {
        // The bases the filtered read can have are -1 to side - 1: both ends,
        // their neighbours and the middle, across, and up in the other order.
        std::vector<std::array<int, 2>> bases;
        for (const int k : {-1, 0, 1, 2, 3}) {
            // k of -1 to 2 walks up from the low end, held to the last texel on short sides, and 3
            // takes the middle. The mirrored form n - 2 - pick(n) walks down from the high end and
            // also stays within -1 to n - 1. For 100 x 37, k = -1 gives the bases (-1, 36) and
            // (99, -1), so each axis meets both of its edges.
            const auto pick = [k](int n) { return std::min(k == 3 ? n / 2 : k, n - 1); };
            bases.push_back({pick(side[0]), side[1] - 2 - pick(side[1])});
            bases.push_back({side[0] - 2 - pick(side[0]), pick(side[1])});
        }
        std::string cases;
        for (std::size_t i = 0; i < bases.size(); ++i) {
            cases += "        case " + std::to_string(i) + "u: { b = vec2<f32>(" + std::to_string(bases[i][0]) + ".0, " +
                     std::to_string(std::max(bases[i][1], -1)) + ".0); }\n";
        }
        // The result holds the first texel's column and row in x and y, and the next texel's in z
        // and w.
        const std::string probe = R"(
fn probe(i: u32) -> vec4<f32> {
    var b = vec2<f32>(0.0);
    switch (i) {
)" + cases + R"(        default: {}
    }
    return wrapped_pair(b, vec2<f32>()" + std::to_string(side[0]) + ".0, " + std::to_string(side[1]) + R"(.0)) / 255.0;
})";
        const auto r = run(WorldModule::world, probe, static_cast<std::uint32_t>(bases.size()));
        ASSERT_EQ(r.size(), bases.size());
        for (std::size_t i = 0; i < bases.size(); ++i) {
            // On a side of 7, base 6 pairs texel 6 with 7 % 7 = 0, and base -1 gives the same
            // pair, 6 and 0.
            const auto wrap = [](int t, int n) { return static_cast<float>((t % n + n) % n); };
            const int bx = bases[i][0];
            const int by = std::max(bases[i][1], -1);
            const auto at = std::to_string(side[0]) + " x " + std::to_string(side[1]) + ", base " + std::to_string(bx) +
                            ", " + std::to_string(by);
            EXPECT_EQ(r[i][0] * 255, wrap(bx, side[0])) << at;
            EXPECT_EQ(r[i][2] * 255, wrap(bx + 1, side[0])) << at;
            EXPECT_EQ(r[i][1] * 255, wrap(by, side[1])) << at;
            EXPECT_EQ(r[i][3] * 255, wrap(by + 1, side[1])) << at;
        }
    }
}

TEST_F(WorldShaderProbe, TheLoomShowsOnlyWhereItsLightOutshinesTheOthers) {
    // The arguments are the best light, the second best and the sunlight. 99 x 0.02 = 1.98 falls
    // just short of 2, while 250 x 0.02 = 5 clears it. Against a second light of 210 the bar is
    // 1.2 x 210 = 252, just above 250; against 100 it is 120.
    const auto r = run(WorldModule::terrain, R"(
fn probe(i: u32) -> vec4<f32> {
    switch (i) {
        // best x 0.02 against twice the sunlight, then best against 1.2 x the second.
        case 0u: { return vec4<f32>(loom_shown(99.0, 1.0, 1.0)); }
        case 1u: { return vec4<f32>(loom_shown(250.0, 1.0, 1.0)); }
        case 2u: { return vec4<f32>(loom_shown(250.0, 210.0, 1.0)); }
        case 3u: { return vec4<f32>(loom_shown(250.0, 100.0, 1.0)); }
        case 4u: { let c = loom_cell(vec2<f32>(0.1, -0.1)); return vec4<f32>(c.z, c.w, 0.0, 1.0); }
        default: { return vec4<f32>(0.0); }
    }
})", 5);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0][0], 0.0f) << "below twice the sunlight";
    EXPECT_EQ(r[1][0], 1.0f);
    EXPECT_EQ(r[2][0], 0.0f) << "a second light nearly as strong";
    EXPECT_EQ(r[3][0], 1.0f);
    EXPECT_EQ(r[4][0], 0.0f) << "the centre cell is ring 0";
    EXPECT_EQ(r[4][1], 0.0f) << "at place 0";
}

// With the moon at 0 about a fifth of the cells carry an ornament, with it
// at 1 every cell, and about three in five a second, larger one.
TEST_F(WorldShaderProbe, MoonlightMakesTheLoomMoreOrnate) {
    constexpr std::uint32_t kCells = 512;
    // Samples a block of 16 x 32 cells. Only the hash comes from the module; the thresholds are
    // written out here, the last being 1.5 x 0.4 = 0.6, so this checks how evenly h.y is spread
    // over 0 to 1.
    const auto r = run(WorldModule::terrain, R"(
fn probe(i: u32) -> vec4<f32> {
    let h = loom_hash(f32(i / 32u), f32(i % 32u), 3.0);
    let dark = f32(h.y < 0.2);
    let full = f32(h.y < 1.0);
    let second = f32(h.y < 1.5 * (1.0 - 0.6));
    return vec4<f32>(dark, full, second, 1.0);
})", kCells);
    ASSERT_EQ(r.size(), kCells);
    double dark = 0, full = 0, second = 0;
    for (const Result4& v : r) {
        dark += v[0];
        full += v[1];
        second += v[2];
    }
    // The share of 512 even draws below 0.2 has a standard deviation of about 0.018, so 0.06
    // leaves more than three of them. The hash is fixed, so the result does not change from run to
    // run.
    EXPECT_NEAR(dark / kCells, 0.2, 0.06);
    // Exact, because h.y must stay below 1 in every cell.
    EXPECT_EQ(full, kCells);
    EXPECT_NEAR(second / kCells, 0.6, 0.08);
}

TEST_F(WorldShaderProbe, CloudsRepeatEvery8192MetresAndCastNoShadowWithoutCover) {
    // The positions are multiples of 0.25, so adding 8192 loses nothing in a float and the two
    // samples can be compared exactly. The factor of 100 makes a difference of about 0.00002
    // visible in 8 bits. The last component of clear and overcast is the cover. The two light
    // factors are multiplied so that one channel shows if either falls below 1.
    const auto r = run(WorldModule::terrain, R"(
fn probe(i: u32) -> vec4<f32> {
    let p = vec2<f32>(f32(i) * 37.5 + 11.0, f32(i) * -19.25 + 3.0);
    let a = cloud_noise(p, 256.0);
    let b = cloud_noise(p + vec2<f32>(8192.0, 0.0), 256.0);
    let clear = vec4<f32>(10.0, 1500.0, 20.0, 0.0);
    let overcast = vec4<f32>(10.0, 1500.0, 20.0, 1.0);
    let density = cloud_density(p, clear, 1.0);
    let lit_clear = cloud_light(vec3<f32>(p.x, 0.0, p.y), vec3<f32>(0.3, 0.9, 0.3), clear);
    let lit_low_light = cloud_light(vec3<f32>(p.x, 0.0, p.y), normalize(vec3<f32>(1.0, 0.02, 0.0)), overcast);
    return vec4<f32>(abs(a - b) * 100.0, density, lit_clear * lit_low_light, a);
})", 16);
    ASSERT_EQ(r.size(), 16u);
    float spread_min = 1, spread_max = 0;
    for (const Result4& v : r) {
        EXPECT_EQ(v[0], 0.0f) << "the pattern has no seam at its period";
        EXPECT_EQ(v[1], 0.0f) << "no cover, no cloud";
        EXPECT_EQ(v[2], 1.0f) << "no cover or a light near the horizon: full light";
        spread_min = std::min(spread_min, v[3]);
        spread_max = std::max(spread_max, v[3]);
    }
    // Without this a constant noise would pass the seam check.
    EXPECT_GT(spread_max - spread_min, 0.1f) << "the noise varies";
}

// The cloud lattice wraps every cell, behind zero as well as beyond the
// period, to the cell its Euclidean remainder names.
TEST_F(WorldShaderProbe, CloudLatticeWrapsEveryCellToItsRemainder) {
    // The expected cell is worked out in the snippet itself. WGSL's % keeps the dividend's sign,
    // so n is added before the second one: -300 % 8 is -4, which becomes 4. The periods tried are
    // 8, 32 and 128, over cells on both sides of zero, and each channel keeps the worst difference
    // of the three.
    const auto r = run(WorldModule::terrain, R"(
fn remainder(c: vec2<i32>, n: i32) -> vec2<i32> {
    return ((c % vec2<i32>(n)) + vec2<i32>(n)) % vec2<i32>(n);
}
fn probe(i: u32) -> vec4<f32> {
    let c = vec2<i32>(i32(i) * 37 - 300, 5 - i32(i) * 91);
    var worst = vec4<f32>(0.0);
    for (var k = 0u; k < 3u; k = k + 1u) {
        let n = i32(8u << (2u * k));
        let v = cloud_lattice(c, n);
        worst.x = max(worst.x, abs(v - cloud_lattice(remainder(c, n), n)));
        worst.y = max(worst.y, abs(v - cloud_lattice(c - vec2<i32>(7 * n, -3 * n), n)));
        worst.z = max(worst.z, abs(v - cloud_lattice(c + vec2<i32>(1, 0), n)));
    }
    return worst;
})", 16);
    ASSERT_EQ(r.size(), 16u);
    float spread = 0;
    for (const Result4& v : r) {
        EXPECT_EQ(v[0], 0.0f) << "a cell and its remainder hash alike";
        EXPECT_EQ(v[1], 0.0f) << "whole periods either way change nothing";
        spread = std::max(spread, v[2]);
    }
    // Guards against a lattice that hashes every cell alike, which would pass the two checks
    // above.
    EXPECT_GT(spread, 0.1f) << "neighbouring cells differ";
}

// The ground Loom: only with the Loom on, and only round a campfire.
TEST_F(WorldShaderProbe, TheGroundLoomNeedsTheLoomOnAndACampfire) {
    FrameUniform frame{};
    frame.grid = {-256, -256, 32, 16};
    frame.misc = {0, 0, 0.0001f, 1.0f};  // almost no sunlight, full moon
    Bindings b;
    b.frame = &frame;
    // One light of radius 40 m at the origin, kind in the word.
    b.lights = {0, 0, 0, 40, 1, 0.6f, 0.2f, 0};
    // The grid starts with a pair for each cell, where its list begins and how many lights it
    // holds, followed by the lists. Every cell points to the same list of one entry, light 0, so
    // the light is found whichever cell a position falls in.
    b.grid.assign(kLightGridElements, 0);
    for (std::uint32_t c = 0; c < kLightGridCells; ++c) {
        b.grid[2 * c] = kLightGridListStart;
        b.grid[2 * c + 1] = 1;
    }
    b.grid[kLightGridListStart] = 0;
    // Takes the brightest of 20 x 20 points within about 3 m of the light, since a single point
    // could fall in a gap of the pattern. The factor of 4 lifts a faint result clear of 8-bit
    // rounding.
    const std::string probe = R"(
fn probe(i: u32) -> vec4<f32> {
    var lit = 0.0;
    for (var k = 0u; k < 400u; k = k + 1u) {
        let p = vec3<f32>(f32(k % 20u) * 0.31 - 3.0, 0.0, f32(k / 20u) * 0.29 - 3.0);
        lit = max(lit, length(loom(p, vec3<f32>(0.0, 1.0, 0.0))));
    }
    return vec4<f32>(lit * 4.0);
})";
    const auto campfire = run(WorldModule::terrain, probe, 1, b);
    ASSERT_EQ(campfire.size(), 1u);
    EXPECT_GT(campfire[0][0], 0.1f) << "a campfire paints its mandala";
    b.lights[7] = 1;  // kind 1: a lantern
    // Zero here means that none of the 400 points is lit.
    EXPECT_EQ(run(WorldModule::terrain, probe, 1, b)[0][0], 0.0f);
    // Back to a campfire, so that the switch in the frame is the only thing that differs from the
    // first run.
    b.lights[7] = 0;
    frame.misc[3] = -1;  // the Loom off
    EXPECT_EQ(run(WorldModule::terrain, probe, 1, b)[0][0], 0.0f);
}

}  // namespace
}  // namespace qm_render::gpu
