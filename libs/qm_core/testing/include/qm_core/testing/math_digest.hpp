// A digest of every portable math routine's result bits over a fixed input
// set. The world service must compute the same bits, so the digest is pinned:
// the unit tests check it in every build type (g++ at -O2 and -O0) and the
// math fuzz harness checks it under clang with libc++.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

#include "qm_core/math.hpp"
#include "qm_core/testing/split_mix.hpp"

namespace qm_core::testing {

// The digest of the routines as they stand; changing a single result bit of
// any routine changes it.
inline constexpr std::uint64_t kPinnedMathDigest = 0xe658757efa9547efu;

namespace digest_detail {

struct Mix {
    std::uint64_t h = 0xcbf29ce484222325u;
    void add(std::uint64_t v) {
        h ^= v;
        h *= 0x100000001b3u;
        h ^= h >> 29;
    }
};

// Uniform in [-range, range), from integers, without libm.
inline double symmetric(SplitMix& rng, double range) { return (rng.unit() * 2.0 - 1.0) * range; }

}  // namespace digest_detail

inline std::uint64_t math_digest() {
    using digest_detail::Mix;
    using digest_detail::symmetric;
    Mix mix;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr float kInfF = std::numeric_limits<float>::infinity();
    const float specials_f[] = {0.0f, -0.0f, kInfF, -kInfF, std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::denorm_min(), 1.0f, -1.0f};
    const double specials[] = {0.0, -0.0, kInf, -kInf, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::denorm_min(), 1.0, -1.0, 0.5, -0.5};
    for (const float a : specials_f) {
        mix.add(std::bit_cast<std::uint32_t>(math::sinf(a)));
        mix.add(std::bit_cast<std::uint32_t>(math::cosf(a)));
        mix.add(std::bit_cast<std::uint32_t>(math::sqrtf(a)));
        for (const float b : specials_f) mix.add(std::bit_cast<std::uint32_t>(math::atan2f(a, b)));
    }
    for (const double a : specials) {
        mix.add(std::bit_cast<std::uint64_t>(math::sin(a)));
        mix.add(std::bit_cast<std::uint64_t>(math::cos(a)));
        mix.add(std::bit_cast<std::uint64_t>(math::tan(a)));
        mix.add(std::bit_cast<std::uint64_t>(math::asin(a)));
        mix.add(std::bit_cast<std::uint64_t>(math::acos(a)));
        mix.add(std::bit_cast<std::uint64_t>(math::sqrt(a)));
        for (const double b : specials) mix.add(std::bit_cast<std::uint64_t>(math::pow(a, b)));
        for (const double b : specials) mix.add(std::bit_cast<std::uint64_t>(math::atan2(a, b)));
    }
    SplitMix rng{2026};
    for (int i = 0; i < 20000; ++i) {
        // Movement's range, any bit pattern (huge, tiny, subnormal), and the
        // sky's ranges.
        // One draw per statement: the order of evaluation of a call's
        // arguments differs between compilers.
        const float small = static_cast<float>(symmetric(rng, 8.0));
        const float other = static_cast<float>(symmetric(rng, 8.0));
        const float any = std::bit_cast<float>(static_cast<std::uint32_t>(rng.next()));
        mix.add(std::bit_cast<std::uint32_t>(math::sinf(small)));
        mix.add(std::bit_cast<std::uint32_t>(math::cosf(small)));
        mix.add(std::bit_cast<std::uint32_t>(math::sinf(any)));
        mix.add(std::bit_cast<std::uint32_t>(math::cosf(any)));
        mix.add(std::bit_cast<std::uint32_t>(math::atan2f(small, other)));
        mix.add(std::bit_cast<std::uint32_t>(math::atan2f(any, small)));
        mix.add(std::bit_cast<std::uint32_t>(math::sqrtf(any)));
        const double angle = symmetric(rng, 1e4);
        const double bits_any = std::bit_cast<double>(rng.next());
        const double unit = symmetric(rng, 1.0);
        const double base = symmetric(rng, 50.0) + 50.0;
        const double exponent = symmetric(rng, 60.0);
        const double decades = symmetric(rng, 30.0);
        mix.add(std::bit_cast<std::uint64_t>(math::sin(angle)));
        mix.add(std::bit_cast<std::uint64_t>(math::cos(angle)));
        mix.add(std::bit_cast<std::uint64_t>(math::tan(angle)));
        mix.add(std::bit_cast<std::uint64_t>(math::sin(bits_any)));
        mix.add(std::bit_cast<std::uint64_t>(math::asin(unit)));
        mix.add(std::bit_cast<std::uint64_t>(math::acos(unit)));
        mix.add(std::bit_cast<std::uint64_t>(math::pow(base, exponent)));
        mix.add(std::bit_cast<std::uint64_t>(math::pow(10.0, decades)));
        mix.add(std::bit_cast<std::uint64_t>(math::sqrt(bits_any)));
        mix.add(std::bit_cast<std::uint64_t>(math::atan2(angle, base)));
        mix.add(std::bit_cast<std::uint64_t>(math::atan2(bits_any, unit)));
    }
    return mix.h;
}

}  // namespace qm_core::testing
