/*
 * Turns byte records filled elsewhere into GPU objects on the thread that owns the device. Both
 * overloads check the sizes before they create anything, add copy-destination usage so that the
 * queue may write into the new object, and then write the contents in one go. An error at any step
 * is returned instead of the object.
 */
#include "gpu/prepared.hpp"

namespace qm_render::gpu {

Result<Buffer> upload(Device& device, const BufferData& data) {
    // Rounds up to whole words: 5 bytes give (5 + 3) / 4 * 4 = 8. Empty data stays 0 and is
    // refused below.
    const std::uint64_t size = (std::uint64_t{data.bytes.size()} + 3) / 4 * 4;
    if (size == 0) return std::unexpected(GpuError{"buffer data \"" + data.label + "\": no bytes"});
    auto buffer = device.create_buffer(data.label, data.usage | WGPUBufferUsage_CopyDst, size);
    if (!buffer) return std::unexpected(buffer.error());
    // The queue reads the full rounded size, which could run past the end of `data.bytes`, hence
    // the zero-filled copy.
    std::vector<std::uint8_t> words(static_cast<std::size_t>(size), 0);
    std::copy(data.bytes.begin(), data.bytes.end(), words.begin());
    device.write_buffer(*buffer, 0, words.data(), words.size());
    return buffer;
}

Result<Texture> upload(Device& device, const TextureData& data) {
    const TextureSpec& desc = data.desc;
    // Widened to 64 bits so that the product cannot wrap before it is compared with the 32-bit row
    // pitch the layout takes.
    const std::uint64_t row = std::uint64_t{desc.width} * data.bytes_per_texel;
    const std::uint64_t expected = row * desc.height * desc.layers;
    if (data.bytes_per_texel == 0 || row > UINT32_MAX || expected != data.texels.size()) {
        return std::unexpected(GpuError{"texture data \"" + desc.label + "\": " + std::to_string(data.texels.size()) +
                                        " bytes given for " + std::to_string(expected)});
    }
    TextureSpec with_copy = desc;
    with_copy.usage |= WGPUTextureUsage_CopyDst;
    auto texture = device.create_texture(with_copy);
    if (!texture) return std::unexpected(texture.error());
    const WGPUTexelCopyTextureInfo destination{texture->get(), 0, {0, 0, 0}, WGPUTextureAspect_All};
    const WGPUTexelCopyBufferLayout layout{0, static_cast<std::uint32_t>(row), desc.height};
    const WGPUExtent3D extent{desc.width, desc.height, desc.layers};
    auto written = device.checked("texture data \"" + desc.label + "\"", [&] {
        device.api().wgpuQueueWriteTexture(device.queue(), &destination, data.texels.data(), data.texels.size(), &layout,
                                           &extent);
    });
    if (!written) return std::unexpected(written.error());
    return texture;
}

}  // namespace qm_render::gpu
