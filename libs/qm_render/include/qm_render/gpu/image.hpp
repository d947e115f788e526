// Pictures read back from the GPU: tightly packed RGBA rows, top row first,
// and their PNG form (captures, review pictures, test evidence).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qm_render::gpu {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

    std::array<std::uint8_t, 4> at(std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = (std::size_t{y} * width + x) * 4;
        return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
    }
};

// Writes an 8-bit RGBA PNG under "<path>.part" and renames it over `path`, so a
// reader never sees half a file. The error text names the path.
std::expected<void, std::string> write_png(const std::filesystem::path& path, const RgbaImage& image);

}  // namespace qm_render::gpu
