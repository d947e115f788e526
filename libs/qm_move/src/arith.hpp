// Single-precision helpers of the movement contract: the square root, min and
// max that ignore a NaN operand, neighbouring floats, and float-to-integer
// conversions that are defined for every input (NaN gives 0, values out of
// range saturate; the plain C++ conversion of such values is undefined).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "qm_core/math.hpp"

namespace qm_move::detail {

inline constexpr float kInfinity = std::numeric_limits<float>::infinity();
inline constexpr float kFloatMax = std::numeric_limits<float>::max();
inline constexpr std::uint32_t kNone32 = 0xFFFF'FFFF;

// The square root both movers take: correctly rounded.
inline float root(float value) { return qm_core::math::sqrtf(value); }

inline bool finite(float value) { return (std::bit_cast<std::uint32_t>(value) & 0x7f80'0000u) != 0x7f80'0000u; }
inline bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Max and min that return the other operand when one is NaN, and the first
// operand when both compare equal (so +0 and -0 keep their order).
inline float max_num(float a, float b) {
    if (a != a) return b;
    if (b != b) return a;
    return a < b ? b : a;
}
inline float min_num(float a, float b) {
    if (a != a) return b;
    if (b != b) return a;
    return b < a ? b : a;
}

// The next float towards -infinity (towards +infinity); zero steps to the
// smallest subnormal, NaN and the infinity in that direction stay.
inline float next_down(float v) {
    if (v != v || v == -kInfinity) return v;
    if (v == 0) return -std::numeric_limits<float>::denorm_min();
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    return std::bit_cast<float>(v > 0 ? bits - 1 : bits + 1);
}
inline float next_up(float v) {
    if (v != v || v == kInfinity) return v;
    if (v == 0) return std::numeric_limits<float>::denorm_min();
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    return std::bit_cast<float>(v > 0 ? bits + 1 : bits - 1);
}

// Truncating conversions: NaN gives 0, out of range saturates.
inline std::int32_t to_i32(float v) {
    if (v != v) return 0;
    if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (v < -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}
inline std::int64_t to_i64(float v) {
    if (v != v) return 0;
    if (v >= 9223372036854775808.0f) return std::numeric_limits<std::int64_t>::max();
    if (v < -9223372036854775808.0f) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}
inline std::uint32_t to_u32(float v) {
    if (!(v > -1.0f)) return 0;  // NaN and everything that truncates below zero
    if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}
// Flag bytes are tested by their lowest bit.
inline bool flag(std::uint8_t byte) { return (byte & 1) != 0; }

}  // namespace qm_move::detail
