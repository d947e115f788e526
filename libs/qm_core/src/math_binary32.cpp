// binary32 sine, cosine and arc tangent, correctly rounded.
//
// Each routine evaluates in double with a bounded relative error (the budget
// is written beside each evaluation), rounds to float, and accepts that float
// only when both ends of the error interval round to it. Otherwise (about
// once in 100,000 inputs) it recomputes in double-double, accurate to far
// beyond the closest any binary32 result comes to a rounding boundary, and
// rounds that. tools/math-check proves the result over every sinf/cosf input.
#include "qm_core/math.hpp"

#include "math_common.hpp"

namespace qm_core::math {

namespace {

using detail::Double2;
using detail::bits;
using detail::from_bits;

// ---- rounding ---------------------------------------------------------------

// The float nearest v when every value within `slack` units in the last
// place of v (as a double) rounds to the same float; false when that interval
// holds a rounding boundary. Where the float is normal the boundary is the
// midpoint 2^28 of the 29 bits that rounding drops, so the test is on bits
// (off the dependency chain of the conversion); below, it converts both ends.
bool round_if_certain(double v, std::uint32_t slack, float& out) {
    out = static_cast<float>(v);
    const std::uint64_t b = bits(v);
    if ((b & 0x7fffffffffffffffu) >= 0x3820000000000000u) {  // |v| >= 2^-125
        const auto dropped = static_cast<std::uint32_t>(b) & 0x1fffffffu;
        return dropped - (0x10000000u - slack) > 2 * slack;
    }
    const double e = detail::magnitude(v) * (static_cast<double>(slack) * 0x1p-52);
    return static_cast<float>(v - e) == static_cast<float>(v + e);
}

// hi + lo rounded once to float. The conversion of hi alone is wrong only when
// hi lies exactly halfway between two floats; lo then says which way.
float round_to_float(Double2 v) {
    const float f = static_cast<float>(v.hi);
    const double fd = f;
    if (fd == v.hi || v.lo == 0) return f;
    const bool away = (v.hi < 0 ? -v.hi : v.hi) > (fd < 0 ? -fd : fd);
    const std::uint32_t fb = bits(f);
    const float other = from_bits(away ? fb + 1 : fb - 1);  // magnitude one step beyond hi
    const double midpoint = (fd + static_cast<double>(other)) * 0.5;  // exact: two adjacent floats
    if (v.hi != midpoint) return f;
    const bool lo_towards_other = (v.lo > 0) == (static_cast<double>(other) > fd);
    return lo_towards_other ? other : f;
}

// ---- argument reduction -------------------------------------------------------

struct Reduced {
    unsigned quadrant;   // x = (4k + quadrant + fraction) quarter turns
    detail::u128 fixed;  // the fraction in [-1/2, 1/2), two's complement, weight 2^-128
};

// |x| = m 2^e with a 24-bit m. Only the bits of 2/pi from index e - 1 on can
// change x (2/pi) mod 4, so a 128-bit window starting there, multiplied by m
// modulo 2^128, holds the quadrant in its top two bits and 126 bits of
// fraction below them; the bits after the window add less than 2^-102.
Reduced reduce(std::uint32_t abs_bits) {
    const int e = static_cast<int>(abs_bits >> 23) - 150;
    const std::uint64_t m = (abs_bits & 0x7fffff) | 0x800000;
    const int start = e + 62;  // position of index e - 1 in the table
    const std::uint64_t w_hi = detail::two_over_pi_at(start);
    const std::uint64_t w_lo = detail::two_over_pi_at(start + 64);
    const detail::u128 product = static_cast<detail::u128>(m) * w_lo + (static_cast<detail::u128>(m * w_hi) << 64);
    // Round to the nearest quarter turn: a fraction of one half or more counts
    // towards the next quadrant and becomes negative.
    const unsigned quadrant = static_cast<unsigned>(product >> 126) + (static_cast<unsigned>(product >> 125) & 1u);
    return {quadrant & 3u, product << 2};
}

constexpr std::uint32_t kQuarterPiBits = 0x3f490fdb;  // the float just above pi/4

// Below 2^21 the reduction is Cody and Waite's in double: pi/2 = P1 + P2 + P3
// with P1 and P2 of 32 bits, so k P1 and k P2 are exact for k < 2^21, x - k P1
// is exact (Sterbenz), and r carries two roundings relative to itself plus
// k |pi/2 - P1 - P2 - P3| < 2^-102 absolute.
constexpr std::uint32_t kCodyWaiteLimitBits = 0x4a000000;  // 2^21
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
constexpr double kP1 = 0x1.921fb54400000p+0;
constexpr double kP2 = 0x1.0b4611a600000p-34;
constexpr double kP3 = 0x1.3198a2e037073p-69;
constexpr double kRoundToInteger = 0x1.8p52;  // x + this - this rounds x to an integer

// ---- fast evaluation in double -------------------------------------------------

// sin r = r + r z S(z) and cos r = 1 + z (-1/2 + z C(z)), z = r^2, on
// |r| <= pi/4, S and C fitted at Chebyshev nodes (relative errors 2^-45.6 and
// 2^-49.7). Row 0 is S padded with a zero, row 1 is -1/2 followed by C, so
// both are A + A z P(z) with A = r or 1, evaluated without a branch on which.
constexpr double kSinCosPoly[2][6] = {
    {-0x1.5555555555161p-3, 0x1.1111110fd149cp-7, -0x1.a019fd950a168p-13, 0x1.71d9a54a45862p-19,
     -0x1.aa262f2dc9156p-26, 0.0},
    {-0.5, 0x1.5555555555434p-5, -0x1.6c16c16b5fdbap-10, 0x1.a019ff501ed00p-16, -0x1.27e25ca0b4aeap-22,
     0x1.1c808750d3211p-29},
};

// Accepted error of the fast sine and cosine, in units in the last place of
// the double result (2^-52 relative at most): the fit (2^-45.6), the
// reduction (2^-51.5) and the evaluation (2^-51) stay below 2^-45.3, that is
// 100 units; eight times that is accepted. A wider bound only costs more slow
// paths.
constexpr std::uint32_t kTrigSlack = 1024;

// ---- accurate evaluation in double-double --------------------------------------

// Taylor coefficients (-1)^k / (2k+1)! and (-1)^k / (2k)!, k = 0..13: with
// |r| <= pi/4 the truncation is below 2^-110.
constexpr Double2 kSinSeries[] = {
    {1.0, 0.0},
    {-0x1.5555555555555p-3, -0x1.5555555555555p-57}, {0x1.1111111111111p-7, 0x1.1111111111111p-63},
    {-0x1.a01a01a01a01ap-13, -0x1.a01a01a01a01ap-73}, {0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73},
    {-0x1.ae64567f544e4p-26, 0x1.c062e06d1f209p-80}, {0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87},
    {-0x1.ae7f3e733b81fp-41, -0x1.1d8656b0ee8cbp-97}, {0x1.952c77030ad4ap-49, 0x1.ac981465ddc6cp-103},
    {-0x1.2f49b46814157p-57, -0x1.2650f61dbdcb4p-112}, {0x1.71b8ef6dcf572p-66, -0x1.d043ae40c4647p-120},
    {-0x1.761b41316381ap-75, 0x1.3423c7d91404fp-130}, {0x1.3f3ccdd165fa9p-84, -0x1.58ddadf344487p-139},
    {-0x1.d1ab1c2dccea3p-94, -0x1.054d0c78aea14p-149},
};
constexpr Double2 kCosSeries[] = {
    {1.0, 0.0},
    {-0x1.0000000000000p-1, 0.0}, {0x1.5555555555555p-5, 0x1.5555555555555p-59},
    {-0x1.6c16c16c16c17p-10, 0x1.f49f49f49f49fp-65}, {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},
    {-0x1.27e4fb7789f5cp-22, -0x1.cbbc05b4fa99ap-76}, {0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},
    {-0x1.93974a8c07c9dp-37, -0x1.05d6f8a2efd1fp-92}, {0x1.ae7f3e733b81fp-45, 0x1.1d8656b0ee8cbp-101},
    {-0x1.6827863b97d97p-53, -0x1.eec01221a8b0bp-107}, {0x1.e542ba4020225p-62, 0x1.ea72b4afe3c2fp-120},
    {-0x1.0ce396db7f853p-70, 0x1.aebcdbd20331cp-124}, {0x1.f2cf01972f578p-80, -0x1.9ada5fcc1ab14p-135},
    {-0x1.88e85fc6a4e5ap-89, 0x1.71c37ebd16540p-143},
};

Double2 sin_series(Double2 r) { return detail::mul(r, detail::horner(kSinSeries, detail::mul(r, r))); }
Double2 cos_series(Double2 r) { return detail::horner(kCosSeries, detail::mul(r, r)); }

// The slow path of sin_or_cos below: double-double from the exact reduction.
float sin_or_cos_accurate(std::uint32_t abs_bits, bool want_cos) {
    unsigned quadrant = 0;
    Double2 r{static_cast<double>(from_bits(abs_bits)), 0.0};
    if (abs_bits >= kQuarterPiBits) {
        const Reduced red = reduce(abs_bits);
        quadrant = red.quadrant;
        r = detail::mul(detail::to_double2(detail::normalize(red.fixed, -128)), detail::kHalfPi);
    }
    const unsigned q = (quadrant + (want_cos ? 1u : 0u)) & 3u;
    Double2 w = (q & 1u) != 0 ? cos_series(r) : sin_series(r);
    if (q >= 2) w = detail::neg(w);
    return round_to_float(w);
}

// ---- sine and cosine -----------------------------------------------------------

// sin r or cos r on |r| <= pi/4 from row `row` of kSinCosPoly, negated when
// sign_bit is set (negation is exact and commutes with rounding, so it may be
// applied to A up front). Estrin's scheme: three levels of dependent
// operations instead of five. A is chosen by bits: a select through memory
// or a branch on an unpredictable quadrant costs more than the polynomial.
[[gnu::always_inline]] inline double sin_cos_poly(unsigned row, double r, std::uint64_t sign_bit) {
    const double* c = kSinCosPoly[row];
    const double z = r * r;
    const double z2 = z * z;
    const double p = (c[0] + c[1] * z) + z2 * ((c[2] + c[3] * z) + z2 * (c[4] + c[5] * z));
    const std::uint64_t use_one = 0 - static_cast<std::uint64_t>(row);
    const double a = from_bits(((bits(r) & ~use_one) | (bits(1.0) & use_one)) ^ sign_bit);
    return a + (a * z) * p;
}

// sin (want_cos false) or cos of |x| = abs_bits, finite and nonzero; the
// caller applies the sign of sin.
template <bool want_cos>
float sin_or_cos(std::uint32_t abs_bits) {
    float out;
    if (abs_bits < kQuarterPiBits) {
        const double v = sin_cos_poly(want_cos ? 1u : 0u, from_bits(abs_bits), 0);
        if (round_if_certain(v, kTrigSlack, out)) return out;
        return sin_or_cos_accurate(abs_bits, want_cos);
    }
    unsigned quadrant;
    double r;
    bool certain_reduction;
    if (abs_bits < kCodyWaiteLimitBits) {
        const double x = from_bits(abs_bits);
        const double k = (x * kTwoOverPi + kRoundToInteger) - kRoundToInteger;
        quadrant = static_cast<unsigned>(static_cast<int>(k));
        r = ((x - k * kP1) - k * kP2) - k * kP3;
        // The absolute 2^-102 would matter only this close to a multiple of
        // pi/2 (no binary32 argument comes near; the check costs nothing).
        certain_reduction = detail::magnitude(r) >= 0x1p-40;
    } else {
        const Reduced red = reduce(abs_bits);
        quadrant = red.quadrant;
        // The leading 64 bits of the fraction, rounded once, give r to 2^-52
        // relative unless the fraction is below 2^-12 (then: slow path).
        const auto lead = static_cast<std::int64_t>(static_cast<std::uint64_t>(red.fixed >> 64));
        certain_reduction = static_cast<std::uint64_t>(lead) + (std::uint64_t{1} << 52) >= (std::uint64_t{1} << 53);
        r = (static_cast<double>(lead) * 0x1p-64) * detail::kHalfPi.hi;
    }
    // cos(t) = sin(t + 1 quarter turn): one table of four cases serves both.
    const unsigned q = (quadrant + (want_cos ? 1u : 0u)) & 3u;
    const double v = sin_cos_poly(q & 1u, r, static_cast<std::uint64_t>(q >> 1) << 63);
    if (certain_reduction && round_if_certain(v, kTrigSlack, out)) return out;
    return sin_or_cos_accurate(abs_bits, want_cos);
}

// ---- arc tangent ---------------------------------------------------------------

// atan q for q in [0, 1]: atan(c) + atan((q - c) / (1 + q c)) with c = k/16
// the nearest table point, so |t| <= 1/32 and the series to t^9 truncates
// below 2^-53. q - c is exact (Sterbenz); the quotient carries 2^-51.5 and the
// sum 2^-52, within 2^-50 relative in all.
double atan_fast(double q) {
    const int k = detail::atan_index(q);
    const double c = k * 0.0625;
    const double t = (q - c) / (1.0 + q * c);
    const double z = t * t;
    double p = 0x1.c71c71c71c71cp-4;
    p = p * z + -0x1.2492492492492p-3;
    p = p * z + 0x1.999999999999ap-3;
    p = p * z + -0x1.5555555555555p-2;
    return detail::kAtanTable[k].hi + (detail::kAtanTable[k].lo + (t + (t * z) * p));
}

// Accepted error of the fast arc tangent (2^-50 relative, 8 units in the
// last place of the double): thirty-two times its budget.
constexpr std::uint32_t kAtanSlack = 256;

constexpr float kPiF = from_bits(std::uint32_t{0x40490fdb});            // pi rounded
constexpr float kHalfPiF = from_bits(std::uint32_t{0x3fc90fdb});        // pi/2 rounded
constexpr float kQuarterPiF = from_bits(std::uint32_t{0x3f490fdb});     // pi/4 rounded
constexpr float kThreeQuarterPiF = from_bits(std::uint32_t{0x4016cbe4});  // 3pi/4 rounded

float with_sign_of(float magnitude, bool negative) { return negative ? -magnitude : magnitude; }

}  // namespace

float sinf(float x) {
    const std::uint32_t abs_bits = bits(x) & 0x7fffffffu;
    if (abs_bits > 0x7f800000u) return detail::quieted(x);
    if (abs_bits == 0x7f800000u) return detail::kDefaultNaNF;
    if (abs_bits == 0) return x;  // keeps the sign of zero
    return detail::xor_sign(sin_or_cos<false>(abs_bits), bits(x) & 0x80000000u);
}

float cosf(float x) {
    const std::uint32_t abs_bits = bits(x) & 0x7fffffffu;
    if (abs_bits > 0x7f800000u) return detail::quieted(x);
    if (abs_bits == 0x7f800000u) return detail::kDefaultNaNF;
    if (abs_bits == 0) return 1.0f;
    return sin_or_cos<true>(abs_bits);
}

float atan2f(float y, float x) {
    const std::uint32_t ax = bits(x) & 0x7fffffffu;
    const std::uint32_t ay = bits(y) & 0x7fffffffu;
    if (ay > 0x7f800000u) return detail::quieted(y);
    if (ax > 0x7f800000u) return detail::quieted(x);
    const bool y_negative = (bits(y) >> 31) != 0;
    const bool x_negative = (bits(x) >> 31) != 0;  // -0 counts as negative
    if (ay == 0) return x_negative ? with_sign_of(kPiF, y_negative) : y;
    if (ax == 0) return with_sign_of(kHalfPiF, y_negative);
    if (ax == 0x7f800000u) {
        if (ay == 0x7f800000u) return with_sign_of(x_negative ? kThreeQuarterPiF : kQuarterPiF, y_negative);
        return x_negative ? with_sign_of(kPiF, y_negative) : with_sign_of(0.0f, y_negative);
    }
    if (ay == 0x7f800000u) return with_sign_of(kHalfPiF, y_negative);

    // Both finite and nonzero. Fold into q = min/max in (0, 1] and undo the
    // fold with pi/2 or pi; every fold adds to atan q, never cancels it
    // (the results it is added to are at least pi/4), so the relative error
    // stays that of atan q plus one rounding.
    const double X = from_bits(ax);
    const double Y = from_bits(ay);
    const bool swapped = ay > ax;
    const double num = swapped ? X : Y;
    const double den = swapped ? Y : X;
    const double a = atan_fast(num / den);
    double v;
    if (!swapped) {
        v = x_negative ? (detail::kPi.hi - a) + detail::kPi.lo : a;
    } else {
        v = x_negative ? (detail::kHalfPi.hi + a) + detail::kHalfPi.lo : (detail::kHalfPi.hi - a) + detail::kHalfPi.lo;
    }
    float out;
    if (round_if_certain(v, kAtanSlack, out)) return with_sign_of(out, y_negative);

    // The quotient num/den as a double-double: num - q den is exact (both
    // products of the split q by a 24-bit den are), so lo is the rounded
    // remainder over den.
    const double qh = num / den;
    const Double2 qs = detail::split(qh);
    const double rem = (num - qs.hi * den) - qs.lo * den;
    const Double2 aa = detail::atan_accurate(detail::fast_two_sum(qh, rem / den));
    Double2 w;
    if (!swapped) {
        w = x_negative ? detail::add(detail::kPi, detail::neg(aa)) : aa;
    } else {
        w = x_negative ? detail::add(detail::kHalfPi, aa) : detail::add(detail::kHalfPi, detail::neg(aa));
    }
    return with_sign_of(round_to_float(w), y_negative);
}

// The instruction's NaN for a negative argument differs in sign between
// processors, and compilers treat NaN bits as free to change, so a NaN result
// is recognised by its bits and replaced by the fixed one.
float sqrtf(float x) {
    const float r = __builtin_sqrtf(x);
    if ((bits(r) & 0x7fffffffu) <= 0x7f800000u) return r;
    return (bits(x) & 0x7fffffffu) > 0x7f800000u ? detail::quieted(x) : detail::kDefaultNaNF;
}

}  // namespace qm_core::math
