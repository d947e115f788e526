// Little-endian appending of the 32-bit words GPU vertex layouts are made of.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace qm_render::scene {

// Keeps a reference to the caller's vector, which must outlive the writer; each call appends at
// the vector's end and leaves earlier bytes alone.
class BytesOut {
public:
    explicit BytesOut(std::vector<std::uint8_t>& out) : out_(out) {}
    void u16(std::uint16_t v) { out_.insert(out_.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}); }
    // Shifts the low byte out first, so 0x01020304 is stored as 04 03 02 01 on any host.
    void u32(std::uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    void f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
    void bytes(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { out_.insert(out_.end(), {a, b, c, d}); }

private:
    std::vector<std::uint8_t>& out_;
};

}  // namespace qm_render::scene
