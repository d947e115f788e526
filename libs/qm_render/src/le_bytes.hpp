// Little-endian words appended to a byte list, as GPU buffers and vertex
// records hold them.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace qm_render {

inline void put_u32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void put_f32(std::vector<std::uint8_t>& bytes, float value) { put_u32(bytes, std::bit_cast<std::uint32_t>(value)); }

}  // namespace qm_render
