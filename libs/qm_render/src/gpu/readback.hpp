// Reading a colour texture back into memory as RGBA bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/device.hpp"
#include "qm_render/gpu/image.hpp"

namespace qm_render::gpu {

// Rows of a texture-to-buffer copy are padded to 256 bytes.
constexpr std::uint32_t readback_row_pitch(std::uint32_t width) {
    return static_cast<std::uint32_t>((std::uint64_t{width} * 4 + 255) / 256 * 256);
}

// Copies mip level 0, layer 0 of a single-sample 8-bit RGBA or BGRA texture
// (with copy-source usage) into memory and waits for it, at most
// kGpuWaitLimit. BGRA textures come back swapped to RGBA; alpha is kept.
Result<RgbaImage> read_rgba(Device& device, const Texture& texture);

// Copies a whole buffer (with copy-source usage) into memory and waits for it.
Result<std::vector<std::uint8_t>> read_buffer(Device& device, const Buffer& buffer);

}  // namespace qm_render::gpu
