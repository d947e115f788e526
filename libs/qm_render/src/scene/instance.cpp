#include "qm_render/scene/instance.hpp"

#include <bit>

namespace qm_render::scene {
namespace {

void put_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_f32(std::vector<std::uint8_t>& bytes, float value) { put_u32(bytes, std::bit_cast<std::uint32_t>(value)); }

}  // namespace

void Instance::write(std::vector<std::uint8_t>& bytes) const {
    bytes.reserve(bytes.size() + kInstanceBytes);
    for (float p : position) put_f32(bytes, p);
    put_f32(bytes, yaw);
    put_f32(bytes, scale);
    put_u32(bytes, tile);
    put_u32(bytes, texture_base);
    put_f32(bytes, phase);
    put_f32(bytes, tilt);
    put_f32(bytes, growth);
}

}  // namespace qm_render::scene
