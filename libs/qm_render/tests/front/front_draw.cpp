/*
 * Draws raw primitives into an offscreen target and hands the pixels back for tests to compare.
 * The uniforms set the target's size and go, with the primitives, into the renderer's own buffers
 * before a single pass draws them. The pass is ended, the work submitted and the texture read, in
 * that order, and a failing step returns its error text. The remaining helpers turn colours into
 * expected bytes, compare them within a tolerance and save captures as PNG files.
 */
#include "front_draw.hpp"

#include <cmath>
#include <cstdlib>

#include "front/encoder.hpp"
#include "gpu/readback.hpp"
#include "gpu/target.hpp"

namespace qm_render::front::gpu::testing {

// The first two viewport values also size the target in draw_primitives, which cuts them to whole
// numbers: a width of 64.5 would give 64 pixels.
FrameUniforms plain_uniforms(float width, float height) {
    FrameUniforms u;
    u.viewport = {width, height, 1, 0};
    u.field = {0, 0, width, height};
    u.universe = {0, 1, 0, 0};
    return u;
}

Result<qm_render::gpu::RgbaImage> draw_primitives(FrontRenderer& renderer, std::span<const Primitive> primitives,
                                                  const FrameUniforms& uniforms, Pipelines pipelines) {
    auto& s = renderer.state();
    wgpu::Device& device = *s.device;
    const auto width = static_cast<std::uint32_t>(uniforms.viewport.x);
    const auto height = static_cast<std::uint32_t>(uniforms.viewport.y);
    // The target takes the renderer's configured format because a render pipeline works only with
    // attachments of the format it was built for.
    auto target = qm_render::gpu::create_offscreen_target(device, "shader test", width, height, s.config.format);
    if (!target) return std::unexpected(target.error().text);
    device.write_buffer(s.frame_uniforms, 0, &uniforms, sizeof uniforms);
    // With no primitives the write is skipped but the pass still runs, leaving the cleared target.
    // The buffer is not grown here, so the primitives must fit in the renderer's instance buffer.
    if (!primitives.empty()) device.write_buffer(s.instances, 0, primitives.data(), primitives.size_bytes());
    auto encoder = device.create_encoder("shader test");
    if (!encoder) return std::unexpected(encoder.error().text);
    const auto attachment = qm_render::gpu::color_attachment(target->view.get(), {0, 0, 0, 0});
    WGPURenderPassDescriptor descriptor{};
    descriptor.label = wgpu::view("shader test");
    descriptor.colorAttachmentCount = 1;
    descriptor.colorAttachments = &attachment;
    auto pass = qm_render::gpu::begin_pass(device, *encoder, descriptor);
    if (!pass) return std::unexpected(pass.error().text);
    const auto& api = device.api();
    api.wgpuRenderPassEncoderSetPipeline(pass->get(), s.pipeline.get());
    api.wgpuRenderPassEncoderSetBindGroup(pass->get(), 0, s.bind_group.get(), 0, nullptr);
    api.wgpuRenderPassEncoderSetVertexBuffer(pass->get(), 0, s.instances.get(), 0, WGPU_WHOLE_SIZE);
    if (pipelines == Pipelines::runs) {
        draw_runs(s, pass->get(), primitives, 0, primitives.size());
    } else {
        // Six vertices per instance, two triangles, with one instance for each primitive. The
        // vertex buffer is read from the first primitive on.
        api.wgpuRenderPassEncoderDraw(pass->get(), 6, static_cast<std::uint32_t>(primitives.size()), 0, 0);
    }
    qm_render::gpu::end_pass(device, *pass);
    if (auto submitted = device.submit(*encoder); !submitted) return std::unexpected(submitted.error().text);
    auto image = qm_render::gpu::read_rgba(device, target->texture);
    if (!image) return std::unexpected(image.error().text);
    // A failing pump makes the whole draw an error, even though the pixels have already been read.
    if (auto pumped = device.pump(); !pumped) return std::unexpected(pumped.error().text);
    return std::move(*image);
}

::testing::AssertionResult bytes_near(std::array<std::uint8_t, 4> got, std::array<std::uint8_t, 4> want, int tolerance) {
    for (std::size_t i = 0; i < 4; ++i) {
        // The limit is inclusive: 130 against 127 passes with tolerance 3. The int conversions in
        // the message matter, as a stream would print a uint8_t as a character.
        if (std::abs(int{got[i]} - int{want[i]}) > tolerance) {
            return ::testing::AssertionFailure() << "(" << int{got[0]} << ", " << int{got[1]} << ", " << int{got[2]} << ", "
                                                 << int{got[3]} << ") is not within " << tolerance << " of (" << int{want[0]}
                                                 << ", " << int{want[1]} << ", " << int{want[2]} << ", " << int{want[3]} << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

std::array<std::uint8_t, 4> srgb_bytes(Color color) {
    // Clamping comes first, so values outside 0..1 end at 0 or 255 instead of wrapping. Halves
    // round up: 0.5 * 255 = 127.5 becomes 128.
    const auto q = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return {q(color.r), q(color.g), q(color.b), q(color.a)};
}

std::filesystem::path save_capture(const RgbaCapture& capture, std::string_view name) {
    const char* build = std::getenv("QM_BINARY_DIR");
    const std::filesystem::path folder =
        (build != nullptr ? std::filesystem::path(build) : std::filesystem::temp_directory_path()) / "test-output" / "front";
    std::error_code ignored;
    // The error is dropped because a folder that could not be made shows up in the write below.
    // That check is an EXPECT, so the path is returned even then.
    std::filesystem::create_directories(folder, ignored);
    const std::filesystem::path path = folder / (std::string(name) + ".png");
    const auto written = qm_render::gpu::write_png(path, {capture.width, capture.height, capture.pixels});
    EXPECT_TRUE(written) << written.error();
    return path;
}

}  // namespace qm_render::front::gpu::testing
