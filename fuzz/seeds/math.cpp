// Seeds for fuzz_math: two floats then two doubles, little-endian.
#include <bit>
#include <cstdint>

#include "registry.hpp"

namespace {

std::vector<std::uint8_t> seed(float a, float b, double c, double d) {
    std::vector<std::uint8_t> out;
    const auto put = [&out](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(std::bit_cast<std::uint32_t>(a), 4);
    put(std::bit_cast<std::uint32_t>(b), 4);
    put(std::bit_cast<std::uint64_t>(c), 8);
    put(std::bit_cast<std::uint64_t>(d), 8);
    return out;
}

const qm_fuzz::Register kMath{"math", [] {
    return qm_fuzz::Seeds{
        seed(1.0f, -1.0f, 0.5, 2.0),
        seed(0x1.921fb6p+0f, 0.0f, 0x1.921fb54442d18p+0, -0.5),
        seed(1e30f, 1e-40f, 1e300, 1e-310),
        seed(-0.0f, -3.0f, -1.0, 0x1p62),
        // Where a count made from a hostile length leaves the 64-bit range.
        seed(3.0e38f, 0.01f, 0x1p63, 3.0e40),
        seed(-1.0f, 1.0f, -0x1p63 - 2048.0, __builtin_inf()),
    };
}};

}  // namespace
