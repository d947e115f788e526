// binary64 sine, cosine, tangent, arcsine, arccosine, arc tangent and power,
// each within one ulp (tools/math-check measures the largest error against
// MPFR).
//
// Each routine computes its result as a double-double whose error is far
// below one ulp and rounds it once; the budgets are written beside the code.
#include "qm_core/math.hpp"

#include "math_common.hpp"

namespace qm_core::math {

namespace {

using detail::Double2;
using detail::Fraction;
using detail::bits;
using detail::fast_two_sum;
using detail::from_bits;
using detail::two_prod;
using detail::two_sum;
using detail::u128;

constexpr std::uint64_t kSignBit = 0x8000000000000000u;
constexpr std::uint64_t kInfinityBits = 0x7ff0000000000000u;

double with_sign_bit(double v, std::uint64_t sign_bit) { return from_bits(bits(v) ^ sign_bit); }

// ---- argument reduction -------------------------------------------------------

struct Reduced {
    unsigned quadrant;  // x = 4k + quadrant quarter turns + r
    Double2 r;          // radians, |r| <= pi/4 (a hair more at the boundary)
};

// |x| = m 2^e with a 53-bit m and |x| >= pi/4. As for binary32, a window of
// 2/pi starting at index e - 1, here 192 bits, times m modulo 2^192 holds the
// quadrant and 190 bits of fraction; the bits after the window add less than
// 2^-137 of a quarter turn, and no double lies closer than 2^-62 quarter turns
// to a multiple of pi/2, so r keeps more than 70 correct bits.
Reduced reduce(std::uint64_t abs_bits) {
    const int e = static_cast<int>(abs_bits >> 52) - 1075;
    const std::uint64_t m = (abs_bits & 0x000fffffffffffffu) | 0x0010000000000000u;
    const int start = e + 62;
    const std::uint64_t w2 = detail::two_over_pi_at(start);
    const std::uint64_t w1 = detail::two_over_pi_at(start + 64);
    const std::uint64_t w0 = detail::two_over_pi_at(start + 128);
    const u128 t0 = static_cast<u128>(m) * w0;
    const u128 t1 = static_cast<u128>(m) * w1 + (t0 >> 64);
    const std::uint64_t p0 = static_cast<std::uint64_t>(t0);
    const std::uint64_t p1 = static_cast<std::uint64_t>(t1);
    const std::uint64_t p2 = m * w2 + static_cast<std::uint64_t>(t1 >> 64);
    const unsigned quadrant = static_cast<unsigned>(p2 >> 62) + (static_cast<unsigned>(p2 >> 61) & 1u);
    // The fraction, two's complement with weight 2^-192.
    std::uint64_t f2 = (p2 << 2) | (p1 >> 62);
    std::uint64_t f1 = (p1 << 2) | (p0 >> 62);
    std::uint64_t f0 = p0 << 2;
    const bool negative = (f2 >> 63) != 0;
    if (negative) {
        f0 = ~f0 + 1;
        f1 = ~f1 + (f0 == 0 ? 1 : 0);
        f2 = ~f2 + (f0 == 0 && f1 == 0 ? 1 : 0);
    }
    Fraction f{0, 0, negative};
    if (f2 != 0) {
        const int lz = std::countl_zero(f2);
        const u128 high = (static_cast<u128>(f2) << 64) | f1;
        f.top = lz == 0 ? high : (high << lz) | (f0 >> (64 - lz));
        f.exponent = -128 - lz;
    } else if (f1 != 0) {
        const int lz = std::countl_zero(f1);
        f.top = ((static_cast<u128>(f1) << 64) | f0) << lz;
        f.exponent = -192 - lz;
    } else if (f0 != 0) {
        const int lz = std::countl_zero(f0);
        f.top = static_cast<u128>(f0) << (64 + lz);
        f.exponent = -256 - lz;
    }
    return {quadrant & 3u, detail::mul(detail::to_double2(f), detail::kHalfPi)};
}

constexpr std::uint64_t kQuarterPiBits = 0x3fe921fb54442d18u;  // the double just below pi/4

// ---- sine and cosine kernels --------------------------------------------------

// sin r for r = hi + lo, |r| <= pi/4, as a double-double. The leading terms
// r - r^3/6 are exact double-doubles; the rest, below r^5/120, is evaluated in
// double (Taylor to r^17, truncation 2^-63 relative), so the sum is within
// 2^-58 of sin r relative.
Double2 sin_kernel(Double2 r) {
    const Double2 z = two_prod(r.hi, r.hi);
    Double2 r3 = two_prod(r.hi, z.hi);
    r3.lo += r.hi * z.lo;
    constexpr Double2 kSixthNeg = {-0x1.5555555555555p-3, -0x1.5555555555555p-57};
    Double2 t1 = two_prod(r3.hi, kSixthNeg.hi);
    t1.lo += r3.lo * kSixthNeg.hi + r3.hi * kSixthNeg.lo;
    const double u = z.hi;
    double p = 0x1.952c77030ad4ap-49;
    p = p * u + -0x1.ae7f3e733b81fp-41;
    p = p * u + 0x1.6124613a86d09p-33;
    p = p * u + -0x1.ae64567f544e4p-26;
    p = p * u + 0x1.71de3a556c734p-19;
    p = p * u + -0x1.a01a01a01a01ap-13;
    p = p * u + 0x1.1111111111111p-7;
    const double t2 = (r3.hi * u) * p;
    // d/dr sin r = cos r: the low part of r enters times 1 - r^2/2.
    const double from_lo = r.lo * (1.0 - 0.5 * u);
    const Double2 s = two_sum(r.hi, t1.hi);
    return fast_two_sum(s.hi, s.lo + (t1.lo + (t2 + from_lo)));
}

// cos r for r = hi + lo, |r| <= pi/4: 1 - r^2/2 exactly as a double-double
// (r.hi^2 exact, 1 - hz with its rounding error recovered), the rest below
// r^4/24 in double (Taylor to r^18, truncation 2^-70); within 2^-58 relative.
Double2 cos_kernel(Double2 r) {
    const Double2 z = two_prod(r.hi, r.hi);
    const double hz = 0.5 * z.hi;
    const double w = 1.0 - hz;
    const double w_error = (1.0 - w) - hz;  // exact: 1 - w and hz agree to a rounding
    const double u = z.hi;
    double p = -0x1.6827863b97d97p-53;
    p = p * u + 0x1.ae7f3e733b81fp-45;
    p = p * u + -0x1.93974a8c07c9dp-37;
    p = p * u + 0x1.1eed8eff8d898p-29;
    p = p * u + -0x1.27e4fb7789f5cp-22;
    p = p * u + 0x1.a01a01a01a01ap-16;
    p = p * u + -0x1.6c16c16c16c17p-10;
    p = p * u + 0x1.5555555555555p-5;
    const double tail = (u * u) * p;
    return fast_two_sum(w, w_error + (tail - (0.5 * z.lo + r.hi * r.lo)));
}

// The quadrant and reduced argument of a finite |x| >= 2^-27.
Reduced reduce_any(std::uint64_t abs_bits) {
    if (abs_bits <= kQuarterPiBits) return {0, {from_bits(abs_bits), 0.0}};
    return reduce(abs_bits);
}

// ---- arcsine and arccosine ------------------------------------------------------

// asin v = v + v^3 g(v^2) on |v| <= 1/2: g in u = v^2 on [0, 1/4], fitted at
// Chebyshev nodes, relative error 2^-52.9 (the term is at most 1/10 of the
// result, so its error stays below 2^-56 of it).
double asin_g(double u) {
    double p = 0x1.d72b2bc8155f8p-6;
    p = p * u + -0x1.e6aaa8a0a04ccp-7;
    p = p * u + 0x1.1d189408314eep-6;
    p = p * u + 0x1.65a9c4dfcf8b2p-8;
    p = p * u + 0x1.52420b04b37bep-7;
    p = p * u + 0x1.782651caa6547p-7;
    p = p * u + 0x1.c9cf07674736ap-7;
    p = p * u + 0x1.1c4d35cf95421p-6;
    p = p * u + 0x1.6e8bb1c8209a2p-6;
    p = p * u + 0x1.f1c71c1db0623p-6;
    p = p * u + 0x1.6db6db6e31f13p-5;
    p = p * u + 0x1.3333333332ecap-4;
    p = p * u + 0x1.5555555555556p-3;
    return p;
}

// For 1/2 < |x| <= 1: asin |x| = pi/2 - 2 asin s with s = sqrt((1 - |x|)/2).
// 1 - |x| is exact (Sterbenz) and so is the halving; s is rounded, so its
// correction (t - s^2) / 2s (s^2 exact by two_prod) rides along. Returns
// asin s = s + low.
struct HalfAngle {
    double s;
    double low;
};

HalfAngle half_angle(double abs_x) {
    const double t = (1.0 - abs_x) * 0.5;
    const double s = sqrt(t);
    if (t == 0.0) return {0.0, 0.0};
    const Double2 sq = two_prod(s, s);
    const double correction = ((t - sq.hi) - sq.lo) / (s + s);
    return {s, correction + s * (t * asin_g(t))};
}

// ---- logarithm and exponential for pow ------------------------------------------

// ln(j/128), j = 96..192.
constexpr Double2 kLogTable[] = {
    {-0x1.269621134db92p-2, -0x1.e0efadd9db02bp-56}, {-0x1.1bf99635a6b95p-2, 0x1.12aeb84249223p-57},
    {-0x1.1178e8227e47cp-2, 0x1.0e63a5f01c691p-57}, {-0x1.07138604d5862p-2, -0x1.cdb16ed4e9138p-56},
    {-0x1.f991c6cb3b379p-3, -0x1.f665066f980a2p-57}, {-0x1.e530effe71012p-3, -0x1.2276041f43042p-59},
    {-0x1.d1037f2655e7bp-3, -0x1.60629242471a2p-57}, {-0x1.bd087383bd8adp-3, -0x1.dd355f6a516d7p-60},
    {-0x1.a93ed3c8ad9e3p-3, -0x1.bcafa9de97203p-57}, {-0x1.95a5adcf7017fp-3, -0x1.142c507fb7a3dp-58},
    {-0x1.823c16551a3c2p-3, 0x1.1232ce70be781p-57}, {-0x1.6f0128b756abcp-3, 0x1.8de59c21e166cp-57},
    {-0x1.5bf406b543db2p-3, 0x1.1f5b44c0df7e7p-61}, {-0x1.4913d8333b561p-3, 0x1.0d5604930f135p-58},
    {-0x1.365fcb0159016p-3, -0x1.7d411a5b944adp-58}, {-0x1.23d712a49c202p-3, 0x1.6e38161051d69p-57},
    {-0x1.1178e8227e47cp-3, 0x1.0e63a5f01c691p-58}, {-0x1.fe89139dbd566p-4, 0x1.ac9f4215f9393p-58},
    {-0x1.da727638446a2p-4, -0x1.401fa71733019p-58}, {-0x1.b6ac88dad5b1cp-4, 0x1.0057eed1ca59fp-59},
    {-0x1.9335e5d594989p-4, 0x1.478a85704ccb7p-58}, {-0x1.700d30aeac0e1p-4, 0x1.72566212cdd05p-61},
    {-0x1.4d3115d207eacp-4, -0x1.769f42c7842ccp-58}, {-0x1.2aa04a44717a5p-4, 0x1.d15d38d2fa3f7p-58},
    {-0x1.08598b59e3a07p-4, 0x1.dd7009902bf32p-58}, {-0x1.ccb73cdddb2ccp-5, 0x1.e48fb0500efd4p-59},
    {-0x1.894aa149fb343p-5, -0x1.a8be97660a23dp-60}, {-0x1.466aed42de3eap-5, 0x1.cdd6f7f4a137ep-59},
    {-0x1.0415d89e74444p-5, -0x1.c05cf1d753622p-59}, {-0x1.8492528c8cabfp-6, 0x1.d192d0619fa67p-60},
    {-0x1.0205658935847p-6, -0x1.27c8e8416e71fp-60}, {-0x1.010157588de71p-7, -0x1.46662d417ced0p-62},
    {0x0.0p+0, 0x0.0p+0}, {0x1.fe02a6b106789p-8, -0x1.e44b7e3711ebfp-67},
    {0x1.fc0a8b0fc03e4p-7, -0x1.83092c59642a1p-62}, {0x1.7b91b07d5b11bp-6, -0x1.5b602ace3a510p-60},
    {0x1.f829b0e783300p-6, 0x1.33e3f04f1ef23p-60}, {0x1.39e87b9febd60p-5, -0x1.5bfa937f551bbp-59},
    {0x1.77458f632dcfcp-5, 0x1.18d3ca87b9296p-59}, {0x1.b42dd711971bfp-5, -0x1.eb9759c130499p-60},
    {0x1.f0a30c01162a6p-5, 0x1.85f325c5bbacdp-59}, {0x1.16536eea37ae1p-4, -0x1.79da3e8c22cdap-60},
    {0x1.341d7961bd1d1p-4, -0x1.b599f227becbbp-58}, {0x1.51b073f06183fp-4, 0x1.a49e39a1a8be4p-58},
    {0x1.6f0d28ae56b4cp-4, -0x1.906d99184b992p-58}, {0x1.8c345d6319b21p-4, -0x1.4a697ab3424a9p-61},
    {0x1.a926d3a4ad563p-4, 0x1.942f48aa70ea9p-58}, {0x1.c5e548f5bc743p-4, 0x1.5d617ef8161b1p-60},
    {0x1.e27076e2af2e6p-4, -0x1.61578001e0162p-60}, {0x1.fec9131dbeabbp-4, -0x1.5746b9981b36cp-58},
    {0x1.0d77e7cd08e59p-3, 0x1.9a5dc5e9030acp-57}, {0x1.1b72ad52f67a0p-3, 0x1.483023472cd74p-58},
    {0x1.29552f81ff523p-3, 0x1.301771c407dbfp-57}, {0x1.371fc201e8f74p-3, 0x1.de6cb62af18a0p-58},
    {0x1.44d2b6ccb7d1ep-3, 0x1.9f4f6543e1f88p-57}, {0x1.526e5e3a1b438p-3, -0x1.746ff8a470d3ap-57},
    {0x1.5ff3070a793d4p-3, -0x1.bc60efafc6f6ep-58}, {0x1.6d60fe719d21dp-3, -0x1.caae268ecd179p-57},
    {0x1.7ab890210d909p-3, 0x1.be36b2d6a0608p-59}, {0x1.87fa06520c911p-3, -0x1.bf7fdbfa08d9ap-57},
    {0x1.9525a9cf456b4p-3, 0x1.d904c1d4e2e26p-57}, {0x1.a23bc1fe2b563p-3, 0x1.93711b07a998cp-59},
    {0x1.af3c94e80bff3p-3, -0x1.398cff3641985p-58}, {0x1.bc286742d8cd6p-3, 0x1.4fce744870f55p-58},
    {0x1.c8ff7c79a9a22p-3, -0x1.4f689f8434012p-57}, {0x1.d5c216b4fbb91p-3, 0x1.6e443597e4d40p-57},
    {0x1.e27076e2af2e6p-3, -0x1.61578001e0162p-59}, {0x1.ef0adcbdc5936p-3, 0x1.48637950dc20dp-57},
    {0x1.fb9186d5e3e2bp-3, -0x1.caaae64f21acbp-57}, {0x1.0402594b4d041p-2, -0x1.28ec217a5022dp-57},
    {0x1.0a324e27390e3p-2, 0x1.7dcfde8061c03p-56}, {0x1.1058bf9ae4ad5p-2, 0x1.89fa0ab4cb31dp-58},
    {0x1.1675cababa60ep-2, 0x1.ce63eab883717p-61}, {0x1.1c898c16999fbp-2, -0x1.0e5c62aff1c44p-60},
    {0x1.22941fbcf7966p-2, -0x1.76f5eb09628afp-56}, {0x1.2895a13de86a3p-2, 0x1.7ad24c13f040ep-56},
    {0x1.2e8e2bae11d31p-2, -0x1.8f4cdb95ebdf9p-56}, {0x1.347dd9a987d55p-2, -0x1.4dd4c580919f8p-57},
    {0x1.3a64c556945eap-2, -0x1.c68651945f97cp-57}, {0x1.404308686a7e4p-2, -0x1.0bcfb6082ce6dp-56},
    {0x1.4618bc21c5ec2p-2, 0x1.f42decdeccf1dp-56}, {0x1.4be5f957778a1p-2, -0x1.259b35b04813dp-57},
    {0x1.51aad872df82dp-2, 0x1.3927ac19f55e3p-59}, {0x1.5767717455a6cp-2, 0x1.526adb283660cp-56},
    {0x1.5d1bdbf5809cap-2, 0x1.4236383dc7fe1p-56}, {0x1.62c82f2b9c795p-2, 0x1.7b7af915300e5p-57},
    {0x1.686c81e9b14afp-2, -0x1.ddea0f7f58e3dp-57}, {0x1.6e08eaa2ba1e4p-2, -0x1.cfb1b39ca3a0fp-56},
    {0x1.739d7f6bbd007p-2, -0x1.8c76ceb014b04p-56}, {0x1.792a55fdd47a2p-2, 0x1.f057691fe9ed7p-56},
    {0x1.7eaf83b82afc3p-2, 0x1.92ce979ed2950p-56}, {0x1.842d1da1e8b17p-2, 0x1.24ec519784676p-56},
    {0x1.89a3386c1425bp-2, -0x1.29639dfbbf0fbp-56}, {0x1.8f11e873662c7p-2, 0x1.f85da755a61a3p-56},
    {0x1.947941c2116fbp-2, -0x1.16cc8bae0bbe4p-56}, {0x1.99d958117e08bp-2, -0x1.a2b6889dc3e72p-57},
    {0x1.9f323ecbf984cp-2, -0x1.a92e513217f5cp-59},
};

// 2^(j/64), j = 0..63.
constexpr Double2 kExp2Table[] = {
    {0x1.0000000000000p+0, 0x0.0p+0}, {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55}, {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54}, {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54}, {0x1.1429aaea92de0p+0, -0x1.32fbf9af1369ep-54},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55}, {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54}, {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54}, {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55}, {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55}, {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54}, {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55}, {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80d0p-59}, {0x1.486a2b5c13cd0p+0, 0x1.3c1a3b69062f0p-56},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56}, {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55}, {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54}, {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54}, {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54}, {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55}, {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55}, {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54}, {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54}, {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57}, {0x1.97d829fde4e50p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.9c49182a3f090p+0, 0x1.c7c46b071f2bep-56}, {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54}, {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54}, {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56}, {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55}, {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56}, {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55}, {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54}, {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54}, {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6b0p-54},
    {0x1.f50765b6e4540p+0, 0x1.9d3e12dd8a18bp-54}, {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
};

constexpr Double2 kLn2 = {0x1.62e42fefa3800p-1, 0x1.ef35793c76730p-45};  // hi of 42 bits: k hi is exact
constexpr double kLn2Over64Hi = 0x1.62e42fefa0000p-7;                  // 36 bits: n hi is exact
constexpr double kLn2Over64Lo = 0x1.cf79abc9e3b3ap-46;
constexpr double kSixtyFourOverLn2 = 0x1.71547652b82fep+6;
constexpr double kRoundToInteger = 0x1.8p52;

// ln x for finite x > 0 as a double-double, within 2^-68 relative.
// x = 2^k m with m in [3/4, 3/2) and c = j/128 the nearest table point;
// ln(m/c) = 2 atanh s with s = (m - c)/(m + c), |s| < 2^-8.5, by its series
// to s^11 (truncation 2^-89). m - c is exact (Sterbenz).
Double2 log_accurate(double x) {
    std::uint64_t b = bits(x);
    int k = 0;
    if (b < 0x0010000000000000u) {  // subnormal: scale into the normal range
        b = bits(x * 0x1p54);
        k = -54;
    }
    k += static_cast<int>(b >> 52) - 1023;
    double m = from_bits((b & 0x000fffffffffffffu) | 0x3ff0000000000000u);
    if (m >= 1.5) {
        m *= 0.5;
        k += 1;
    }
    const int j = static_cast<int>(m * 128.0 + 0.5);
    const double c = j * 0x1p-7;
    const Double2 s = detail::div(Double2{m - c, 0.0}, two_sum(m, c));
    const double s2 = s.hi * s.hi;
    double p = 0x1.745d1745d1746p-4;  // 1/11
    p = p * s2 + 0x1.c71c71c71c71cp-4;  // 1/9
    p = p * s2 + 0x1.2492492492492p-3;  // 1/7
    p = p * s2 + 0x1.999999999999ap-3;  // 1/5
    p = p * s2 + 0x1.5555555555555p-2;  // 1/3
    const double series = ((2.0 * s.hi) * s2) * p;
    const double kd = k;
    const Double2 t = kLogTable[j - 96];
    const Double2 a = two_sum(kd * kLn2.hi, t.hi);
    const Double2 b2 = two_sum(a.hi, 2.0 * s.hi);
    const double lo = (a.lo + b2.lo) + (((kd * kLn2.lo + t.lo) + 2.0 * s.lo) + series);
    return fast_two_sum(b2.hi, lo);
}

// e^p for p = hi + lo with |p.hi| <= 746: 2^(n/64) e^r with n the nearest
// integer to p 64/ln 2 and |r| <= ln2/128 (r.hi exact: n ln2/64 hi is exact
// and Sterbenz applies). e^r - 1 by its Taylor series to r^7 (truncation
// 2^-75); the product with the table's double-double has one final rounding,
// and a subnormal result one more (the whole stays under one ulp).
double exp_accurate(Double2 p) {
    const double nd = (p.hi * kSixtyFourOverLn2 + kRoundToInteger) - kRoundToInteger;
    const int n = static_cast<int>(nd);
    const double rh = p.hi - nd * kLn2Over64Hi;
    const double rl = p.lo - nd * kLn2Over64Lo;
    const Double2 r = two_sum(rh, rl);
    const double z = r.hi;
    double q = 0x1.a01a01a01a01ap-13;  // 1/5040
    q = q * z + 0x1.6c16c16c16c17p-10;  // 1/720
    q = q * z + 0x1.1111111111111p-7;   // 1/120
    q = q * z + 0x1.5555555555555p-5;   // 1/24
    q = q * z + 0x1.5555555555555p-3;   // 1/6
    q = q * z + 0.5;
    const double em1_lo = r.lo + (z * z) * q;  // e^r - 1 = r.hi + em1_lo
    const Double2 t = kExp2Table[n & 63];
    const double lo = t.hi * r.hi + (t.hi * em1_lo + t.lo * (1.0 + (r.hi + em1_lo)));
    const double v = t.hi + lo;
    const int k = n >> 6;  // floor(n / 64)
    if (k > 1023) return (v * detail::pow2(1023)) * detail::pow2(k - 1023);  // overflows to infinity as it should
    if (k < -1022) return (v * detail::pow2(k + 60)) * 0x1p-60;                // one rounding into the subnormals
    return v * detail::pow2(k);
}

// 0 for a non-integer, 1 for an odd integer, 2 for an even one (every finite
// double of magnitude 2^53 or more is even).
int integer_kind(double y) {
    if (detail::magnitude(y) >= 0x1p53) return 2;
    const auto i = static_cast<std::int64_t>(y);
    if (static_cast<double>(i) != y) return 0;
    return (i & 1) != 0 ? 1 : 2;
}

constexpr double kInfinity = from_bits(kInfinityBits);

// ---- arc tangent ----------------------------------------------------------------

// floor(log2 v) for a finite v > 0, subnormals included.
int exponent_of(double v) {
    const std::uint64_t b = bits(v);
    const int biased = static_cast<int>(b >> 52);
    if (biased != 0) return biased - 1023;
    return -1011 - std::countl_zero(b);  // b * 2^-1074 with its leading one at bit 63 - lz
}

// v * 2^k in steps the normal powers of two can take, each exact while the
// running value stays normal (it moves towards 1 here).
double scaled(double v, int k) {
    while (k > 1000) {
        v *= detail::pow2(1000);
        k -= 1000;
    }
    while (k < -1000) {
        v *= detail::pow2(-1000);
        k += 1000;
    }
    return v * detail::pow2(k);
}

// atan(num / den) for finite 0 < num <= den, as a double-double within about
// 2^-100 relative; for a ratio below 2^-60 it is the rounded quotient, within
// half an ulp.
Double2 atan_of_ratio(double num, double den) {
    const int e_num = exponent_of(num);
    const int e_den = exponent_of(den);
    // q < 2^-60: atan q = q (1 - q^2/3 + ...) and q^2/3 is below 2^-121, so
    // the correctly rounded quotient, even a subnormal one, is the result.
    if (e_den - e_num > 60) return {num / den, 0.0};
    // Scaling both by one power of two keeps the ratio and brings den into
    // [1, 2) and num above 2^-62, where the quotient's remainder
    // num - q den is exact: q den is an exact two_prod, num - hi is exact
    // (Sterbenz) and the remainder itself is representable.
    const double n = scaled(num, -e_den);
    const double d = scaled(den, -e_den);
    const double qh = n / d;
    const Double2 p = two_prod(qh, d);
    const double remainder = (n - p.hi) - p.lo;
    return detail::atan_accurate(fast_two_sum(qh, remainder / d));
}

constexpr double kQuarterPi = 0x1.921fb54442d18p-1;       // pi/4 rounded
constexpr double kThreeQuarterPi = 0x1.2d97c7f3321d2p+1;  // 3pi/4 rounded

}  // namespace

double sin(double x) {
    const std::uint64_t abs_bits = bits(x) & ~kSignBit;
    if (abs_bits > kInfinityBits) return detail::quieted(x);
    if (abs_bits == kInfinityBits) return detail::kDefaultNaN;
    if (abs_bits < 0x3e40000000000000u) return x;  // |x| < 2^-27: x^3/6 is below 2^-55 x
    const Reduced red = reduce_any(abs_bits);
    const Double2 v = (red.quadrant & 1u) != 0 ? cos_kernel(red.r) : sin_kernel(red.r);
    const double out = v.hi + v.lo;
    return with_sign_bit((red.quadrant & 2u) != 0 ? -out : out, bits(x) & kSignBit);
}

double cos(double x) {
    const std::uint64_t abs_bits = bits(x) & ~kSignBit;
    if (abs_bits > kInfinityBits) return detail::quieted(x);
    if (abs_bits == kInfinityBits) return detail::kDefaultNaN;
    if (abs_bits < 0x3e40000000000000u) return 1.0;  // 1 - x^2/2 rounds to 1
    const Reduced red = reduce_any(abs_bits);
    const unsigned q = (red.quadrant + 1u) & 3u;
    const Double2 v = (q & 1u) != 0 ? cos_kernel(red.r) : sin_kernel(red.r);
    const double out = v.hi + v.lo;
    return (q & 2u) != 0 ? -out : out;
}

double tan(double x) {
    const std::uint64_t abs_bits = bits(x) & ~kSignBit;
    if (abs_bits > kInfinityBits) return detail::quieted(x);
    if (abs_bits == kInfinityBits) return detail::kDefaultNaN;
    if (abs_bits < 0x3e40000000000000u) return x;  // x^3/3 is below 2^-55 x
    const Reduced red = reduce_any(abs_bits);
    const Double2 s = sin_kernel(red.r);
    const Double2 c = cos_kernel(red.r);
    // tan(r + pi/2) = -cos r / sin r; both kernels are within 2^-58, so the
    // double-double quotient is within 2^-56.5 before its one rounding.
    const Double2 t = (red.quadrant & 1u) != 0 ? detail::neg(detail::div(c, s)) : detail::div(s, c);
    return with_sign_bit(t.hi + t.lo, bits(x) & kSignBit);
}

double asin(double x) {
    const double ax = detail::magnitude(x);
    if (!(ax <= 1.0)) return x != x ? detail::quieted(x) : detail::kDefaultNaN;  // NaN, or outside [-1, 1]
    if (ax < 0x1p-26) return x;                              // x^3/6 is below 2^-54 x
    if (ax <= 0.5) {
        const double u = x * x;
        return x + x * (u * asin_g(u));
    }
    const HalfAngle h = half_angle(ax);
    // pi/2 - 2 asin s, the leading difference exact by two_sum; at least
    // pi/6, so nothing cancels below the pieces' own accuracy.
    const Double2 a = two_sum(detail::kHalfPi.hi, -2.0 * h.s);
    const double v = a.hi + (a.lo + (detail::kHalfPi.lo - 2.0 * h.low));
    return with_sign_bit(v, bits(x) & kSignBit);
}

double acos(double x) {
    const double ax = detail::magnitude(x);
    if (!(ax <= 1.0)) return x != x ? detail::quieted(x) : detail::kDefaultNaN;
    if (ax <= 0.5) {  // pi/2 - asin x, at least pi/3
        const double u = x * x;
        const double tail = x * (u * asin_g(u));
        const Double2 a = two_sum(detail::kHalfPi.hi, -x);
        return a.hi + (a.lo + (detail::kHalfPi.lo - tail));
    }
    const HalfAngle h = half_angle(ax);
    if (x > 0) return 2.0 * (h.s + h.low);  // acos x = 2 asin s
    const Double2 a = two_sum(detail::kPi.hi, -2.0 * h.s);  // pi - 2 asin s, at least 2pi/3
    return a.hi + (a.lo + (detail::kPi.lo - 2.0 * h.low));
}

double pow(double x, double y) {
    // Annex F, in its order of precedence.
    if (y == 0.0) return 1.0;  // even for a NaN x
    if (x == 1.0) return 1.0;  // even for a NaN y
    if (x != x) return detail::quieted(x);
    if (y != y) return detail::quieted(y);
    const std::uint64_t ax = bits(x) & ~kSignBit;
    const std::uint64_t ay = bits(y) & ~kSignBit;
    const bool x_negative = (bits(x) & kSignBit) != 0;
    const int kind = integer_kind(y);
    if (ay == kInfinityBits) {
        if (x == -1.0) return 1.0;
        const bool below_one = ax < bits(1.0);
        return (below_one == (y < 0)) ? kInfinity : 0.0;
    }
    if (ax == 0) {
        if (y < 0) return kind == 1 ? with_sign_bit(kInfinity, bits(x) & kSignBit) : kInfinity;
        return kind == 1 ? x : 0.0;
    }
    if (ax == kInfinityBits) {
        const double magnitude = y < 0 ? 0.0 : kInfinity;
        return x_negative && kind == 1 ? -magnitude : magnitude;
    }
    if (x_negative && kind == 0) return detail::kDefaultNaN;
    const bool negate = x_negative && kind == 1;
    if (ax == bits(1.0)) return negate ? -1.0 : 1.0;  // x = -1: ln |x| is 0 and y may be huge

    const Double2 l = log_accurate(from_bits(ax));
    const double p_hi = y * l.hi;
    // Far outside [-746, 710] the result is 0 or infinity; inside, |y| is
    // below 2^63 (|ln x| >= 2^-54 for x != 1), so the split product is exact.
    double v;
    if (p_hi > 746.0) {
        v = kInfinity;
    } else if (p_hi < -746.0) {
        v = 0.0;
    } else {
        Double2 p = two_prod(y, l.hi);
        p = fast_two_sum(p.hi, p.lo + y * l.lo);
        v = exp_accurate(p);
    }
    return negate ? -v : v;
}

double log(double x) {
    if (x != x) return detail::quieted(x);
    if (x == 0.0) return -kInfinity;
    if (x < 0.0) return detail::kDefaultNaN;
    if (bits(x) == kInfinityBits) return x;
    if (x == 1.0) return 0.0;
    return log_accurate(x).hi;  // the double-double is normalised: hi is the rounded sum
}

double exp(double x) {
    if (x != x) return detail::quieted(x);
    if (x > 746.0) return kInfinity;
    if (x < -746.0) return 0.0;
    return exp_accurate(Double2{x, 0.0});
}

double atan2(double y, double x) {
    const std::uint64_t ax = bits(x) & ~kSignBit;
    const std::uint64_t ay = bits(y) & ~kSignBit;
    if (ay > kInfinityBits) return detail::quieted(y);
    if (ax > kInfinityBits) return detail::quieted(x);
    const std::uint64_t y_sign = bits(y) & kSignBit;
    const bool x_negative = (bits(x) & kSignBit) != 0;  // -0 counts as negative
    // Annex F: zeros and infinities.
    if (ay == 0) return x_negative ? with_sign_bit(detail::kPi.hi, y_sign) : y;
    if (ax == 0) return with_sign_bit(detail::kHalfPi.hi, y_sign);
    if (ax == kInfinityBits) {
        if (ay == kInfinityBits) return with_sign_bit(x_negative ? kThreeQuarterPi : kQuarterPi, y_sign);
        return with_sign_bit(x_negative ? detail::kPi.hi : 0.0, y_sign);
    }
    if (ay == kInfinityBits) return with_sign_bit(detail::kHalfPi.hi, y_sign);

    // Both finite and nonzero. Fold into atan of min/max in (0, 1] and undo
    // the fold with pi/2 or pi: a folded result is at least pi/4 and the
    // term folded at most pi/4, so nothing cancels and one rounding of the
    // double-double remains.
    const bool swapped = ay > ax;
    const double X = from_bits(ax);
    const double Y = from_bits(ay);
    const Double2 a = swapped ? atan_of_ratio(X, Y) : atan_of_ratio(Y, X);
    Double2 w;
    if (!swapped) {
        w = x_negative ? detail::add(detail::kPi, detail::neg(a)) : a;
    } else {
        w = x_negative ? detail::add(detail::kHalfPi, a) : detail::add(detail::kHalfPi, detail::neg(a));
    }
    return with_sign_bit(w.hi + w.lo, y_sign);
}

double sqrt(double x) {
    const double r = __builtin_sqrt(x);
    if ((bits(r) & ~kSignBit) <= kInfinityBits) return r;
    return (bits(x) & ~kSignBit) > kInfinityBits ? detail::quieted(x) : detail::kDefaultNaN;
}

std::int64_t truncate_saturated(double x) {
    // 2^63 is exact in binary64; every double below it truncates into range.
    constexpr double kTwo63 = 9223372036854775808.0;
    if (x != x) return 0;
    if (x >= kTwo63) return INT64_MAX;
    if (x <= -kTwo63) return INT64_MIN;
    return static_cast<std::int64_t>(x);
}

}  // namespace qm_core::math
