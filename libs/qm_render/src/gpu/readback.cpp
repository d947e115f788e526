/*
 * Copies a GPU buffer or texture into ordinary memory and blocks until the bytes are there. Both
 * readers check that the source allows copying, create a temporary mappable buffer, submit one
 * copy into it and leave the rest to `map_and_read`, which waits for the mapping and lends the
 * bytes to a callback. Work submitted earlier on the same queue is therefore included in what they
 * return.
 */
#include "gpu/readback.hpp"

#include <cstring>
#include <utility>

namespace qm_render::gpu {
namespace {

// `called` tells a real answer apart from the zero-initialised status.
struct MapAnswer {
    bool called = false;
    WGPUMapAsyncStatus status{};
    std::string message;
};

void on_mapped(WGPUMapAsyncStatus status, WGPUStringView message, void* answer, void*) {
    auto& a = *static_cast<MapAnswer*>(answer);
    a.called = true;
    a.status = status;
    // The message view is valid only during the callback, so its text is copied.
    a.message = std::string(text(message));
}

bool is_bgra(WGPUTextureFormat format) {
    return format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_BGRA8UnormSrgb;
}

bool is_rgba8(WGPUTextureFormat format) {
    return format == WGPUTextureFormat_RGBA8Unorm || format == WGPUTextureFormat_RGBA8UnormSrgb || is_bgra(format);
}

// Maps `buffer` for reading, waits for it and hands the mapped bytes to
// `take`; the buffer is unmapped afterwards.
template <class Take>
Result<void> map_and_read(Device& device, const Buffer& buffer, std::uint64_t size, const std::string& what, Take&& take) {
    MapAnswer answer;
    // In this mode the callback runs only while its future is being waited on, so `answer` is
    // filled in during the wait below, on this thread's stack.
    const WGPUBufferMapCallbackInfo callback{nullptr, WGPUCallbackMode_WaitAnyOnly, on_mapped, &answer, nullptr};
    const WGPUFuture future =
        device.api().wgpuBufferMapAsync(buffer.get(), WGPUMapMode_Read, 0, static_cast<std::size_t>(size), callback);
    if (auto waited = device.wait(future, kGpuWaitLimit, what); !waited) return waited;
    // A finished wait only says that the request was answered; the answer itself can still be a
    // failure.
    if (!answer.called || answer.status != WGPUMapAsyncStatus_Success) {
        return std::unexpected(GpuError{what + ": mapping failed: " + answer.message});
    }
    const auto* mapped = static_cast<const std::uint8_t*>(
        device.api().wgpuBufferGetConstMappedRange(buffer.get(), 0, static_cast<std::size_t>(size)));
    if (mapped == nullptr) return std::unexpected(GpuError{what + ": the mapped range is unavailable"});
    // The pointer dies with the unmap that follows, so `take` has to copy what it needs and must
    // not keep the address.
    take(mapped);
    device.api().wgpuBufferUnmap(buffer.get());
    return {};
}

}  // namespace

Result<std::vector<std::uint8_t>> read_buffer(Device& device, const Buffer& source) {
    const std::string what = "readback of \"" + source.handle.label() + "\"";
    if ((source.usage & WGPUBufferUsage_CopySrc) == 0) {
        return std::unexpected(GpuError{what + ": the buffer lacks copy-source usage"});
    }
    // A map-read buffer may have no usage besides copy-destination, so the source cannot simply be
    // mapped itself and its bytes pass through this second buffer.
    auto buffer = device.create_buffer(source.handle.label() + " readback",
                                       WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, source.size);
    if (!buffer) return std::unexpected(buffer.error());
    auto encoder = device.create_encoder(source.handle.label() + " readback");
    if (!encoder) return std::unexpected(encoder.error());
    // Buffer copies work in multiples of 4 bytes, which the sizes made by `upload` satisfy.
    device.api().wgpuCommandEncoderCopyBufferToBuffer(encoder->get(), source.get(), 0, buffer->get(), 0, source.size);
    if (auto submitted = device.submit(*encoder); !submitted) return std::unexpected(submitted.error());
    std::vector<std::uint8_t> bytes;
    auto read = map_and_read(device, *buffer, source.size, what, [&](const std::uint8_t* mapped) {
        bytes.assign(mapped, mapped + source.size);
    });
    if (!read) return std::unexpected(read.error());
    return bytes;
}

Result<RgbaImage> read_rgba(Device& device, const Texture& texture) {
    const TextureSpec& desc = texture.desc;
    const std::string what = "readback of \"" + desc.label + "\"";
    if (!is_rgba8(desc.format)) return std::unexpected(GpuError{what + ": not an 8-bit RGBA or BGRA texture"});
    if (desc.samples != 1) return std::unexpected(GpuError{what + ": a multisampled texture must be resolved first"});
    if ((desc.usage & WGPUTextureUsage_CopySrc) == 0) {
        return std::unexpected(GpuError{what + ": the texture lacks copy-source usage"});
    }
    // Texture-to-buffer copies need each row to start at a multiple of 256 bytes, so the pitch can
    // be larger than the pixels of a row.
    const std::uint32_t pitch = readback_row_pitch(desc.width);
    // Multiplied in 64 bits, so that a large texture is compared with the device limit by its true
    // size.
    const std::uint64_t size = std::uint64_t{pitch} * desc.height;
    if (size > device.limits().maxBufferSize) {
        return std::unexpected(GpuError{what + ": exceeds the device readback-buffer limit"});
    }

    auto buffer = device.create_buffer(desc.label + " readback", WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst, size);
    if (!buffer) return std::unexpected(buffer.error());
    auto encoder = device.create_encoder(desc.label + " readback");
    if (!encoder) return std::unexpected(encoder.error());
    const WGPUTexelCopyTextureInfo source{texture.get(), 0, {0, 0, 0}, WGPUTextureAspect_All};
    const WGPUTexelCopyBufferInfo destination{{0, pitch, desc.height}, buffer->get()};
    // One layer of mip level 0 is read, whatever else the texture holds.
    const WGPUExtent3D extent{desc.width, desc.height, 1};
    device.api().wgpuCommandEncoderCopyTextureToBuffer(encoder->get(), &source, &destination, &extent);
    if (auto submitted = device.submit(*encoder); !submitted) return std::unexpected(submitted.error());

    RgbaImage image;
    image.width = desc.width;
    image.height = desc.height;
    const std::size_t row = std::size_t{desc.width} * 4;
    image.pixels.resize(row * desc.height);
    auto read = map_and_read(device, *buffer, size, what, [&](const std::uint8_t* mapped) {
        for (std::uint32_t y = 0; y < desc.height; ++y) {
            // Drops the padding row by row. At a width of 100 and a pitch of 512, each row copies
            // 400 bytes and skips 112.
            std::memcpy(image.pixels.data() + row * y, mapped + std::size_t{pitch} * y, row);
        }
    });
    if (!read) return std::unexpected(read.error());
    if (is_bgra(desc.format)) {
        // Swaps blue and red in place so that callers get RGBA in either case: the bytes 10, 20,
        // 30, 255 become 30, 20, 10, 255. sRGB values stay encoded as they were.
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) std::swap(image.pixels[i], image.pixels[i + 2]);
    }
    return image;
}

}  // namespace qm_render::gpu
