// The lookup tables that turn quantized axes and angles into numbers, and the
// conversion of a planar direction back into a heading. The world service
// builds the same tables from the same portable sine and cosine, so every
// entry is part of the movement contract.
#pragma once

#include <array>
#include <cstdint>

namespace qm_move {

namespace detail {

constexpr std::array<float, 256> make_axis() {
    std::array<float, 256> table{};
    for (int i = 0; i < 256; ++i) {
        const int value = i < 128 ? i : i - 256;
        table[static_cast<std::size_t>(i)] = static_cast<float>(value) / 127.0f;
    }
    return table;
}

}  // namespace detail

// Entry b is (b read as a signed byte) / 127 in single precision; an axis byte
// indexes it by its bit pattern. Entry 128 (-128/127) is never used: -128
// marks an absent input.
inline constexpr std::array<float, 256> AXIS = detail::make_axis();

inline float axis_value(std::int8_t axis) { return AXIS[static_cast<std::uint8_t>(axis)]; }

struct SinCos {
    float sin = 0;
    float cos = 0;
};

// 65,536 (sin, cos) pairs, built on first use (exactly one thread builds, the
// others wait) and read without locking afterwards.
class TrigTable {
public:
    enum class Kind : std::uint8_t {
        yaw,    // entry i: angle float(i) * C_yaw, C_yaw = 2 pi / 65,536 (bits 0x38C90FDB)
        pitch,  // entry i: angle float(int16(i)) * C_pitch, C_pitch = (pi/2) / 32,767 (bits 0x3849116D)
    };

    constexpr explicit TrigTable(Kind kind) : kind_(kind) {}

    SinCos operator[](std::uint16_t index) const { return entries()[index]; }
    const std::array<SinCos, 65'536>& entries() const;

private:
    Kind kind_;
};

inline constexpr TrigTable YAW_TRIG{TrigTable::Kind::yaw};
inline constexpr TrigTable PITCH_TRIG{TrigTable::Kind::pitch};

// The heading of a planar direction (x, z): atan2(z, x) * 65,536 / (2 pi) in
// single precision, rounded half away from zero, modulo 65,536 (-x gives
// 32,768). A direction with a NaN component has no angle and gives 0.
std::uint16_t heading_of(float x, float z);

}  // namespace qm_move
