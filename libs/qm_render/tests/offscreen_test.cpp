// Off-screen drawing and readback: the path every capture takes.
#include <gtest/gtest.h>

#include "gpu_fixture.hpp"

namespace qm_render::gpu {
namespace {

using testing::GpuTest;

// One triangle covering the target; each pixel writes its own coordinates,
// so the readback shows both the orientation (row 0 on top) and that every
// padded row was unpacked.
constexpr const char* kCoordinatePass = R"(
@vertex fn vs_main(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let corner = vec2<f32>(f32((i << 1u) & 2u), f32(i & 2u));
    return vec4<f32>(corner * 2.0 - 1.0, 0.0, 1.0);
}
@fragment fn fs_main(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
    return vec4<f32>(floor(p.x) * 4.0 / 255.0, floor(p.y) * 4.0 / 255.0, 200.0 / 255.0, 1.0);
}
)";

// The parameter is the width and height of the target, and each pair in the suite below runs as a
// test of its own.
class FullScreenPass : public GpuTest, public ::testing::WithParamInterface<std::pair<std::uint32_t, std::uint32_t>> {};

TEST_P(FullScreenPass, ReadsBackEveryPixelItDrew) {
    const auto [width, height] = GetParam();
    auto target = create_offscreen_target(device(), "capture", width, height, WGPUTextureFormat_RGBA8Unorm);
    ASSERT_TRUE(target) << target.error();
    // The local variable hides the fixture's method of the same name even inside its own
    // initialiser, so the call needs this->. The colour format must equal the target's, or WebGPU
    // refuses the pipeline in this pass.
    auto pipeline = this->pipeline({.label = "coordinates", .wgsl = kCoordinatePass, .colors = {WGPUTextureFormat_RGBA8Unorm}});
    ASSERT_TRUE(pipeline);

    auto encoder = device().create_encoder("coordinates");
    ASSERT_TRUE(encoder) << encoder.error();
    const auto attachment = color_attachment(target->view.get(), {0, 0, 0, 0});
    WGPURenderPassDescriptor descriptor{};
    descriptor.label = view("coordinates");
    descriptor.colorAttachmentCount = 1;
    // The descriptor only points at the attachment, so the attachment must stay alive until the
    // pass has begun.
    descriptor.colorAttachments = &attachment;
    auto pass = begin_pass(device(), *encoder, descriptor);
    ASSERT_TRUE(pass) << pass.error();
    device().api().wgpuRenderPassEncoderSetPipeline(pass->get(), pipeline.get());
    // Needs no vertex buffer: indices 0, 1 and 2 give the corners (-1, -1), (3, -1) and (-1, 3), a
    // triangle that contains the whole target.
    device().api().wgpuRenderPassEncoderDraw(pass->get(), 3, 1, 0, 0);
    // WebGPU requires the pass to end before its encoder can be finished and submitted.
    end_pass(device(), *pass);
    ASSERT_TRUE(device().submit(*encoder));

    auto image = read_rgba(device(), target->texture);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, width);
    ASSERT_EQ(image->height, height);
    // The image holds no row padding: 50 x 30 gives exactly 6000 bytes. Starting with size_t keeps
    // the product out of 32-bit arithmetic.
    ASSERT_EQ(image->pixels.size(), std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The largest coordinate is 63, and 63 * 4 = 252 still fits a byte. Pixel (49, 29)
            // must read 196, 116, 200, 255, so a pixel left at zero fails on blue and alpha.
            const std::array<std::uint8_t, 4> expected{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 4),
                                                       200, 255};
            ASSERT_EQ(image->at(x, y), expected) << "pixel " << x << ", " << y;
        }
    }
}

// 64 pixels make rows of exactly 256 bytes; 50 pixels need padded rows.
INSTANTIATE_TEST_SUITE_P(Sizes, FullScreenPass,
                         ::testing::Values(std::pair<std::uint32_t, std::uint32_t>{64, 64},
                                           std::pair<std::uint32_t, std::uint32_t>{50, 30}));

}  // namespace
}  // namespace qm_render::gpu
