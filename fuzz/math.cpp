// The portable math on arbitrary bit patterns: no undefined behaviour, the
// IEEE invariants every caller may rely on (the saturating truncation's
// too), and (once, at start-up) the pinned result digest, which proves this
// compiler and library build the same bits as the g++ builds.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "qm_core/math.hpp"
#include "qm_core/testing/math_digest.hpp"

namespace {

namespace m = qm_core::math;

bool is_nan(float v) { return (std::bit_cast<std::uint32_t>(v) & 0x7fffffffu) > 0x7f800000u; }
bool is_nan(double v) { return (std::bit_cast<std::uint64_t>(v) & 0x7fffffffffffffffu) > 0x7ff0000000000000u; }
bool is_finite(float v) { return (std::bit_cast<std::uint32_t>(v) & 0x7f800000u) != 0x7f800000u; }
bool is_finite(double v) { return (std::bit_cast<std::uint64_t>(v) & 0x7ff0000000000000u) != 0x7ff0000000000000u; }
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

void require(bool ok) {
    if (!ok) std::abort();
}

void check_binary32(float a, float b) {
    const float s = m::sinf(a);
    const float c = m::cosf(a);
    require(is_nan(s) == !is_finite(a) && is_nan(c) == !is_finite(a));
    if (is_finite(a)) {
        require(s >= -1.0f && s <= 1.0f && c >= -1.0f && c <= 1.0f);
        require(bits(m::sinf(-a)) == (bits(s) ^ 0x80000000u));  // odd
        require(bits(m::cosf(-a)) == bits(c));                  // even
    }
    const float t = m::atan2f(b, a);
    require(is_nan(t) == (is_nan(a) || is_nan(b)));
    if (!is_nan(t)) {
        const float pi = std::bit_cast<float>(std::uint32_t{0x40490fdb});
        require(t >= -pi && t <= pi);
        require(bits(m::atan2f(-b, a)) == (bits(t) ^ 0x80000000u));  // odd in y
    }
    const float r = m::sqrtf(a);
    require(is_nan(r) == (is_nan(a) || a < 0.0f));
}

void check_binary64(double a, double b) {
    for (const double v : {m::sin(a), m::cos(a)}) {
        require(is_nan(v) == !is_finite(a));
        if (is_finite(a)) require(v >= -1.0 && v <= 1.0);
    }
    require(is_nan(m::tan(a)) == !is_finite(a));
    if (is_finite(a)) require(bits(m::sin(-a)) == (bits(m::sin(a)) ^ 0x8000000000000000u));
    const double as = m::asin(a);
    const double ac = m::acos(a);
    const bool in_domain = a >= -1.0 && a <= 1.0;
    require(is_nan(as) == !in_domain && is_nan(ac) == !in_domain);
    if (in_domain) {
        require(as >= -0x1.921fb54442d18p+0 && as <= 0x1.921fb54442d18p+0);
        require(ac >= 0.0 && ac <= 0x1.921fb54442d18p+1);
    }
    const double t = m::atan2(b, a);
    require(is_nan(t) == (is_nan(a) || is_nan(b)));
    if (!is_nan(t)) {
        require(t >= -0x1.921fb54442d18p+1 && t <= 0x1.921fb54442d18p+1);
        require(bits(m::atan2(-b, a)) == (bits(t) ^ 0x8000000000000000u));  // odd in y
        if (a > 0.0) require(t >= -0x1.921fb54442d18p+0 && t <= 0x1.921fb54442d18p+0);
    }
    const double p = m::pow(a, b);
    if (is_nan(p)) {
        // Only a NaN argument (other than the pow(x, 0) and pow(1, y) cases)
        // or a negative finite base with a finite non-integer exponent.
        const bool integer = !(b < 0x1p53 && b > -0x1p53) || static_cast<double>(static_cast<std::int64_t>(b)) == b;
        const bool negative_base = a < 0.0 && is_finite(a) && is_finite(b) && !integer;
        require(is_nan(a) || is_nan(b) || negative_base);
    } else if (a > 0.0) {
        require(p >= 0.0);
    }
    // Saturating truncation: in range it is the plain conversion, outside
    // it the nearer end, and UBSan sees no out-of-range conversion.
    const std::int64_t n = m::truncate_saturated(a);
    if (is_nan(a)) {
        require(n == 0);
    } else if (a < 0x1p63 && a > -0x1p63) {
        require(n == static_cast<std::int64_t>(a));
    } else {
        require(n == (a > 0.0 ? INT64_MAX : INT64_MIN));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (qm_core::testing::math_digest() != qm_core::testing::kPinnedMathDigest) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 24) return 0;
    float f[2];
    double d[2];
    std::memcpy(f, data, sizeof f);
    std::memcpy(d, data + sizeof f, sizeof d);
    check_binary32(f[0], f[1]);
    check_binary64(d[0], d[1]);
    return 0;
}
