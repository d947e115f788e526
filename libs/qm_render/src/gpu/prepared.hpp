// The hand-over between threads that prepare GPU contents and the thread
// that owns the device.
//
// A loader or worker thread never calls the library (device.hpp says why);
// it fills these plain records, moves them to the owner (over a channel, in a
// message) and the owner turns them into GPU objects with `upload`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/device.hpp"

namespace qm_render::gpu {

struct BufferData {
    std::string label;
    WGPUFlags usage = WGPUBufferUsage_Vertex;  // copy-destination is added
    std::vector<std::uint8_t> bytes;
};

// Mip level 0 of every layer, layer after layer, rows tightly packed.
struct TextureData {
    TextureSpec desc;  // copy-destination is added to its usage
    std::uint32_t bytes_per_texel = 4;
    std::vector<std::uint8_t> texels;
};

// Owner thread only. A buffer's size is rounded up to 4 bytes (the queue
// writes whole words); the tail is zero.
Result<Buffer> upload(Device& device, const BufferData& data);
Result<Texture> upload(Device& device, const TextureData& data);

}  // namespace qm_render::gpu
