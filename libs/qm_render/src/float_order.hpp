// The total order of f32 (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN)
// as a signed integer key, for sorts and extremes that must pick one answer
// for any input.
#pragma once

#include <bit>
#include <cstdint>

namespace qm_render {

constexpr std::int32_t total_order_key(float x) {
    const auto bits = std::bit_cast<std::int32_t>(x);
    return bits < 0 ? bits ^ 0x7fffffff : bits;
}

}  // namespace qm_render
