/*
 * Looks up loaded tiles by their coordinates and packs byte or index data into GPU buffers sized
 * in whole 4-byte words.
 */
#include "gpu/loaded_world.hpp"

namespace qm_render::gpu {

// A linear scan; the result is an index into tiles(), so it holds only for the current pack.
std::optional<std::size_t> LoadedWorld::find_tile(std::int32_t x, std::int32_t z) const {
    const auto& loaded = tiles();
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        if (loaded[i].x == x && loaded[i].z == z) return i;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> u32_bytes(std::span<const std::uint32_t> values) {
    std::vector<std::uint8_t> bytes(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Shifting puts the low byte first whatever the host's byte order.
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<std::uint8_t>(values[i] >> (8 * b));
    }
    return bytes;
}

Result<Buffer> buffer_with_contents(Device& device, const std::string& label, WGPUFlags usage,
                                    std::span<const std::uint8_t> bytes) {
    // 5 bytes give a size of 8, and empty input still gets one word of 4 bytes.
    const std::uint64_t size = std::max<std::uint64_t>((std::uint64_t{bytes.size()} + 3) / 4 * 4, 4);
    auto buffer = device.create_buffer(label, usage | WGPUBufferUsage_CopyDst, size);
    if (!buffer) return std::unexpected(buffer.error());
    // Whole words are written straight from the caller's memory; other lengths, and empty input,
    // go through a zero-padded copy as long as the buffer.
    if (bytes.size() % 4 == 0 && !bytes.empty()) {
        device.write_buffer(*buffer, 0, bytes.data(), bytes.size());
    } else {
        std::vector<std::uint8_t> padded(bytes.begin(), bytes.end());
        padded.resize(static_cast<std::size_t>(size), 0);
        device.write_buffer(*buffer, 0, padded.data(), padded.size());
    }
    return buffer;
}

Result<Buffer> terrain_level_buffer(Device& device, std::span<const std::uint32_t> levels) {
    // An empty list is a success with a default Buffer, not an error, and nothing is created on
    // the device.
    if (levels.empty()) return Buffer{};
    return buffer_with_contents(device, "terrain levels", WGPUBufferUsage_Index, u32_bytes(levels));
}

}  // namespace qm_render::gpu
