// Building blocks shared by the binary32 and binary64 routines of math.hpp:
// exact double-double arithmetic, the bits of 2/pi and the fixed-point
// reduction of an argument modulo pi/2.
//
// Every operation here is an IEEE double operation rounded to nearest as
// written; the error-free transformations below depend on that (they break
// under fused multiply-add or reassociation, which the build forbids).
#pragma once

#include <bit>
#include <cstdint>

namespace qm_core::math::detail {

__extension__ typedef unsigned __int128 u128;

constexpr std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }
constexpr std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }
constexpr double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }
constexpr float from_bits(std::uint32_t b) { return std::bit_cast<float>(b); }

// |x| by its bits: no branch on the sign.
constexpr double magnitude(double x) { return from_bits(bits(x) & 0x7fffffffffffffffu); }

// x with the sign bit of s flipped in when s is negative, by bits.
constexpr float xor_sign(float x, std::uint32_t sign_bit) { return from_bits(bits(x) ^ sign_bit); }

// NaN results have fixed bits on every target: an argument NaN comes back
// quieted with its sign and payload (never through an arithmetic operation,
// whose choice between two NaN operands differs between compilers), and an
// invalid operation gives the positive default NaN.
constexpr double quieted(double nan) { return from_bits(bits(nan) | 0x0008000000000000u); }
constexpr float quieted(float nan) { return from_bits(bits(nan) | 0x00400000u); }
constexpr double kDefaultNaN = from_bits(std::uint64_t{0x7ff8000000000000u});
constexpr float kDefaultNaNF = from_bits(std::uint32_t{0x7fc00000u});

// 2^k for k in the normal range [-1022, 1023].
constexpr double pow2(int k) { return from_bits(static_cast<std::uint64_t>(k + 1023) << 52); }

// An unevaluated sum hi + lo with |lo| <= ulp(hi) / 2.
struct Double2 {
    double hi;
    double lo;
};

// s + e == a + b exactly, for any a, b (no overflow).
inline Double2 two_sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    const double e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

// As two_sum, for |a| >= |b| (or a == 0).
inline Double2 fast_two_sum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// Dekker's split: hi holds the upper 26 bits, lo the rest; |a| < 2^995.
inline Double2 split(double a) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    const double hi = c - (c - a);
    return {hi, a - hi};
}

// p + e == a * b exactly, barring overflow and underflow.
inline Double2 two_prod(double a, double b) {
    const double p = a * b;
    const Double2 as = split(a);
    const Double2 bs = split(b);
    const double e = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
    return {p, e};
}

// Double-double arithmetic with relative error about 2^-104 per operation.
inline Double2 add(Double2 a, Double2 b) {
    const Double2 s = two_sum(a.hi, b.hi);
    const Double2 t = two_sum(a.lo, b.lo);
    Double2 r = fast_two_sum(s.hi, s.lo + t.hi);
    return fast_two_sum(r.hi, r.lo + t.lo);
}

inline Double2 mul(Double2 a, Double2 b) {
    const Double2 p = two_prod(a.hi, b.hi);
    return fast_two_sum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline Double2 div(Double2 a, Double2 b) {
    const double q = a.hi / b.hi;
    const Double2 p = two_prod(q, b.hi);
    const double rem = (((a.hi - p.hi) - p.lo) + a.lo) - q * b.lo;
    return fast_two_sum(q, rem / b.hi);
}

inline Double2 neg(Double2 a) { return {-a.hi, -a.lo}; }

// Horner's rule in double-double over coefficients c[0] + c[1] z + ...
template <int N>
Double2 horner(const Double2 (&c)[N], Double2 z) {
    Double2 p = c[N - 1];
    for (int i = N - 2; i >= 0; --i) p = add(mul(p, z), c[i]);
    return p;
}

// The bits of 2/pi after the binary point, most significant first, behind one
// word of zeros so that a window may start ahead of the first bit.
inline constexpr std::uint64_t kTwoOverPiBits[] = {
    0x0000000000000000, 0xa2f9836e4e441529, 0xfc2757d1f534ddc0, 0xdb6295993c439041,
    0xfe5163abdebbc561, 0xb7246e3a424dd2e0, 0x06492eea09d1921c, 0xfe1deb1cb129a73e,
    0xe88235f52ebb4484, 0xe99c7026b45f7e41, 0x3991d639835339f4, 0x9c845f8bbdf9283b,
    0x1ff897ffde05980f, 0xef2f118b5a0a6d1f, 0x6d367ecf27cb09b7, 0x4f463f669e5fea2d,
    0x7527bac7ebe5f17b, 0x3d0739f78a5292ea, 0x6bfb5fb11f8d5d08, 0x56033046fc7b6bab,
    0xf0cfbc209af4361d, 0xa9e391615ee61b08, 0x6599855f14a06840, 0x8dffd8804d732731,
};

// 64 bits of kTwoOverPiBits starting at bit position p (0 = first bit).
inline std::uint64_t two_over_pi_at(int p) {
    const int k = p >> 6;
    const int s = p & 63;
    // Two shifts for the second word keep s == 0 well defined without a branch.
    return (kTwoOverPiBits[k] << s) | ((kTwoOverPiBits[k + 1] >> 1) >> (63 - s));
}

// A fraction of a quarter turn in [-1/2, 1/2) as a signed fixed-point value,
// normalised: magnitude's leading 128 bits, its weight, and its sign.
struct Fraction {
    u128 top;       // leading one at bit 127, or 0 when the fraction is 0
    int exponent;   // value = top * 2^exponent
    bool negative;
};

// Leading zeros of a 128-bit value that is not 0.
inline int countl_zero(u128 v) {
    const std::uint64_t high = static_cast<std::uint64_t>(v >> 64);
    if (high != 0) return std::countl_zero(high);
    return 64 + std::countl_zero(static_cast<std::uint64_t>(v));
}

// The Fraction of a two's-complement value `fixed` of weight 2^exponent
// whose leading 128 bits are `fixed` itself.
inline Fraction normalize(u128 fixed, int exponent) {
    const bool negative = (fixed >> 127) != 0;
    const u128 magnitude = negative ? ~fixed + 1 : fixed;
    if (magnitude == 0) return {0, 0, negative};
    const int lz = countl_zero(magnitude);
    return {magnitude << lz, exponent - lz, negative};
}

// The fraction as a double-double (about 106 significant bits).
inline Double2 to_double2(const Fraction& f) {
    if (f.top == 0) return {0.0, 0.0};
    const std::uint64_t high = static_cast<std::uint64_t>(f.top >> 64);
    // The upper 53 bits are exact; the next 63 are rounded once by the
    // signed conversion, which every target performs in round-to-nearest.
    const double hi = static_cast<double>(static_cast<std::int64_t>(high >> 11)) * pow2(f.exponent + 75);
    const u128 rest = f.top << 53;
    const double lo = static_cast<double>(static_cast<std::int64_t>(static_cast<std::uint64_t>(rest >> 65)))
                      * pow2(f.exponent + 12);
    return f.negative ? Double2{-hi, -lo} : Double2{hi, lo};
}

// The fraction rounded once to a double.
inline double to_double(const Fraction& f) {
    if (f.top == 0) return 0.0;
    const std::uint64_t high = static_cast<std::uint64_t>(f.top >> 64);
    const double v = static_cast<double>(static_cast<std::int64_t>(high >> 1)) * pow2(f.exponent + 65);
    return f.negative ? -v : v;
}


// pi/2 as a double-double.
inline constexpr Double2 kHalfPi = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};
inline constexpr Double2 kPi = {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53};

// ---- arc tangent (atan2f and atan2) ----------------------------------------

// atan(k/16), k = 0..16.
inline constexpr Double2 kAtanTable[] = {
    {0x0.0p+0, 0x0.0p+0}, {0x1.ff55bb72cfdeap-5, -0x1.c934d86d23f1dp-60},
    {0x1.fd5ba9aac2f6ep-4, -0x1.cd37686760c17p-59}, {0x1.7b97b4bce5b02p-3, 0x1.347b0b4f881cap-58},
    {0x1.f5b75f92c80ddp-3, 0x1.8ab6e3cf7afbdp-57}, {0x1.362773707ebccp-2, -0x1.963a544b672d8p-57},
    {0x1.6f61941e4def1p-2, -0x1.c63aae6f6e918p-56}, {0x1.a64eec3cc23fdp-2, -0x1.24dec1b50b7ffp-56},
    {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56}, {0x1.0657e94db30d0p-1, -0x1.d5b495f6349e6p-56},
    {0x1.1e00babdefeb4p-1, -0x1.928df287a668fp-58}, {0x1.345f01cce37bbp-1, 0x1.1021137c71102p-55},
    {0x1.4978fa3269ee1p-1, 0x1.2419a87f2a458p-56}, {0x1.5d58987169b18p-1, 0x1.0028e4bc5e7cap-57},
    {0x1.700a7c5784634p-1, -0x1.8c34d25aadef6p-56}, {0x1.819d0b7158a4dp-1, -0x1.bf76229d3b917p-56},
    {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
};

// Coefficients (-1)^k / (2k+1), k = 0..10, of atan t = t (1 - t^2/3 + ...):
// with |t| <= 1/32 the truncation is below 2^-104.
inline constexpr Double2 kAtanSeries[] = {
    {1.0, 0.0},
    {-0x1.5555555555555p-2, -0x1.5555555555555p-56}, {0x1.999999999999ap-3, -0x1.999999999999ap-57},
    {-0x1.2492492492492p-3, -0x1.2492492492492p-57}, {0x1.c71c71c71c71cp-4, 0x1.c71c71c71c71cp-58},
    {-0x1.745d1745d1746p-4, 0x1.745d1745d1746p-59}, {0x1.3b13b13b13b14p-4, -0x1.3b13b13b13b14p-58},
    {-0x1.1111111111111p-4, -0x1.1111111111111p-60}, {0x1.e1e1e1e1e1e1ep-5, 0x1.e1e1e1e1e1e1ep-61},
    {-0x1.af286bca1af28p-5, -0x1.af286bca1af28p-59}, {0x1.8618618618618p-5, 0x1.8618618618618p-59},
};

// The table entry nearest q in [0, 1].
inline int atan_index(double q) { return static_cast<int>(q * 16.0 + 0.5); }

// atan q for q = qq in [0, 1] (|qq.lo| tiny against qq.hi) as a double-double,
// within about 2^-100 relative: atan(c) + atan((q - c) / (1 + q c)) with
// c = k/16 the nearest table point, so |t| <= 1/32. q - c is taken whole by
// two_sum: it is exact (Sterbenz) except for a q a hair below 1/32 whose
// index the rounding of 16 q + 1/2 has carried up to 1, where it needs 54
// bits; for every other q the low part is 0 and nothing changes.
inline Double2 atan_accurate(Double2 qq) {
    const int k = atan_index(qq.hi);
    const double c = k * 0.0625;
    const Double2 d = two_sum(qq.hi, -c);
    const Double2 num = fast_two_sum(d.hi, d.lo + qq.lo);
    const Double2 qc = mul(qq, Double2{c, 0.0});
    const Double2 den = add(Double2{1.0, 0.0}, qc);
    const Double2 t = div(num, den);
    const Double2 series = mul(t, horner(kAtanSeries, mul(t, t)));
    return add(kAtanTable[k], series);
}

}  // namespace qm_core::math::detail
