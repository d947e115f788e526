// Captures of front layers into RGBA.
#include <chrono>
#include <cstring>

#include "front/encoder.hpp"
#include "gpu/readback.hpp"

namespace qm_render::front::gpu {
namespace {

// Bounds two waits in a row, for the queue and then for the mapping, so a capture can block for
// about twice this long.
constexpr std::chrono::milliseconds kCaptureWait{10'000};

struct MapAnswer {
    bool called = false;
    WGPUMapAsyncStatus status{};
    std::string message;
};

void on_mapped(WGPUMapAsyncStatus status, WGPUStringView message, void* answer, void*) {
    auto& a = *static_cast<MapAnswer*>(answer);
    a.called = true;
    a.status = status;
    // The view's text belongs to the callback's caller, so it is copied into a string that
    // outlives the call.
    a.message = std::string(wgpu::text(message));
}

bool is_bgra(WGPUTextureFormat format) {
    return format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb;
}

}  // namespace

// Draws the layers in list order into one texture, copies that texture into a mappable buffer and
// returns its rows tightly packed as RGBA. The first failing step ends the capture with its error
// text.
Result<RgbaCapture> FrontRenderer::capture_layers_rgba(const std::vector<FrontFrame>& layers) {
    if (auto read = read_timestamps(); !read) return std::unexpected(read.error());
    State& s = *state_;
    wgpu::Device& device = *s.device;
    const std::uint32_t w = s.config.width, h = s.config.height;
    // WebGPU wants the bytes per row of such a copy to be a multiple of 256, so 100 pixels, or 400
    // bytes, need a pitch of at least 512.
    const std::uint32_t pitch = wgpu::readback_row_pitch(w);
    // Widened before multiplying, so a tall, wide target can't wrap 32 bits and slip past the
    // limit check.
    const std::uint64_t size = std::uint64_t{pitch} * h;
    if (size > device.limits().maxBufferSize) return std::unexpected("front capture exceeds the device readback-buffer limit");

    wgpu::TextureSpec desc;
    desc.label = "Front visual capture";
    desc.width = w;
    desc.height = h;
    desc.format = s.config.format;
    desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst;
    auto texture = device.create_texture(desc);
    if (!texture) return std::unexpected(texture.error().text);
    auto view = device.create_view(*texture);
    if (!view) return std::unexpected(view.error().text);
    auto buffer = device.create_buffer("Front capture readback", WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, size);
    if (!buffer) return std::unexpected(buffer.error().text);
    auto copy = device.create_encoder("Front capture");
    if (!copy) return std::unexpected(copy.error().text);

    for (const FrontFrame& layer : layers) {
        auto encoder = device.create_encoder("Front capture layer");
        if (!encoder) return std::unexpected(encoder.error().text);
        if (auto encoded = encode_frame(s, layer, view->get(), *encoder, false, true, texture->get()); !encoded) {
            return std::unexpected(encoded.error());
        }
        // Every layer works on the same state s, so its commands are submitted before the next
        // layer is encoded.
        if (auto submitted = device.submit(*encoder); !submitted) return std::unexpected(submitted.error().text);
    }

    const WGPUTexelCopyTextureInfo source{texture->get(), 0, {0, 0, 0}, WGPUTextureAspect_All};
    const WGPUTexelCopyBufferInfo destination{{0, pitch, h}, buffer->get()};
    const WGPUExtent3D extent{w, h, 1};
    device.api().wgpuCommandEncoderCopyTextureToBuffer(copy->get(), &source, &destination, &extent);
    if (auto submitted = device.submit(*copy); !submitted) return std::unexpected(submitted.error().text);

    MapAnswer answer;
    // In this mode the callback runs only inside a wait on the returned future, which is why the
    // local answer can be handed over by address.
    const WGPUBufferMapCallbackInfo callback{nullptr, WGPUCallbackMode_WaitAnyOnly, on_mapped, &answer, nullptr};
    const WGPUFuture mapped =
        device.api().wgpuBufferMapAsync(buffer->get(), WGPUMapMode_Read, 0, static_cast<std::size_t>(size), callback);
    if (auto done = device.wait_idle(kCaptureWait); !done) return std::unexpected(done.error().text);
    if (auto waited = device.wait(mapped, kCaptureWait, "front capture mapping"); !waited) {
        return std::unexpected(waited.error().text);
    }
    // A finished wait is not enough: the callback must have run and reported success before the
    // range may be read.
    if (!answer.called || answer.status != WGPUMapAsyncStatus_Success) {
        return std::unexpected("front capture mapping failed: " + answer.message);
    }
    const auto* bytes = static_cast<const std::uint8_t*>(
        device.api().wgpuBufferGetConstMappedRange(buffer->get(), 0, static_cast<std::size_t>(size)));
    if (bytes == nullptr) return std::unexpected("Buffer view error: the mapped range is unavailable");

    RgbaCapture capture{w, h, {}};
    const std::size_t row = std::size_t{w} * 4;
    capture.pixels.resize(row * h);
    // Copies row by row to drop the padding: the source advances by pitch, the target by w * 4.
    for (std::uint32_t y = 0; y < h; ++y) std::memcpy(capture.pixels.data() + row * y, bytes + std::size_t{pitch} * y, row);
    // Unmapping ends the life of bytes, so it has to follow the last row copy.
    device.api().wgpuBufferUnmap(buffer->get());
    // Swaps the first and third byte of each pixel; the values themselves are not converted, so
    // sRGB data stays encoded.
    if (is_bgra(s.config.format)) {
        for (std::size_t i = 0; i < capture.pixels.size(); i += 4) std::swap(capture.pixels[i], capture.pixels[i + 2]);
    }
    return capture;
}

}  // namespace qm_render::front::gpu
