// binary64 sin, cos, tan, asin, acos, atan2 and pow: error under one ulp on a fixed
// sample against MPFR, and the special values of C's Annex F.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "qm_core/math.hpp"
#include "qm_core/testing/math_reference.hpp"
#include "qm_core/testing/split_mix.hpp"

namespace {

namespace m = qm_core::math;
using qm_core::testing::Function;
using qm_core::testing::error_in_ulps;

// The expected-value tables below store these as want. A NaN there stands for a NaN result of
// whatever bits, because the checks branch on isnan before they compare patterns.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMin = std::numeric_limits<double>::denorm_min();

// Comparing patterns instead of values tells -0.0 from 0.0, which compare equal as doubles, and
// adding to a pattern steps through neighbouring doubles.
std::uint64_t bits_of(double d) { return std::bit_cast<std::uint64_t>(d); }
double f64(std::uint64_t b) { return std::bit_cast<double>(b); }

using qm_core::testing::SplitMix;

// Only pow and atan2 read y. For atan2 the first argument is the ordinate, so x here plays the
// part usually written y, and the reference gets its arguments in the same order.
double ours(Function f, double x, double y) {
    switch (f) {
        case Function::kSin: return m::sin(x);
        case Function::kCos: return m::cos(x);
        case Function::kTan: return m::tan(x);
        case Function::kAsin: return m::asin(x);
        case Function::kAcos: return m::acos(x);
        case Function::kPow: return m::pow(x, y);
        case Function::kAtan2: return m::atan2(x, y);
    }
    return kNaN;
}

// The i-th sample argument of f: uniform bit patterns, the working range,
// and each function's hard region (multiples of pi/2, +-1 and +-1/2, pow's
// results near the ends of the range, atan2's ratios from 2^-70 to 2^70 that
// put results next to the axes or underflow them).
void sample(Function f, SplitMix& rng, int i, double& x, double& y) {
    // The one-argument functions leave y at this zero. The region cycles with i, so 20000 draws
    // split into 6667, 6667 and 6666.
    y = 0;
    const int region = i % 3;
    switch (f) {
        case Function::kSin:
        case Function::kCos:
        case Function::kTan:
            if (region == 0) {
                // Patterns whose exponent bits are all ones are infinities and NaNs. They are
                // redrawn here because the special-value tests cover them.
                do x = f64(rng.next()); while (!std::isfinite(x));
            } else if (region == 1) {
                x = rng.unit() * 64.0 - 32.0;
            } else {
                // A rounded multiple of pi/2 lies so close to a zero of one of these functions
                // that the argument reduction cancels nearly all leading bits. A nonzero multiple
                // is then moved by -32 to 31 representable values, the subtraction being done on
                // the pattern as an unsigned integer.
                const double near = static_cast<double>(rng.next() % 100000) * 1.5707963267948966;
                x = f64(bits_of(near) + rng.next() % 64 - 32);
            }
            break;
        case Function::kAsin:
        case Function::kAcos:
            // Region 1 only steps down from 1.0, by up to 65535 patterns, so the argument never
            // leaves the domain. Region 2 lies within 2048 patterns of one half on either side.
            // Bit 2 of i picks the sign, so i = 4 gives a negative argument and i = 1 a positive
            // one.
            if (region == 0) x = rng.unit() * 2.0 - 1.0;
            else if (region == 1) x = f64(bits_of(1.0) - rng.next() % (1u << 16)) * ((i & 4) ? -1.0 : 1.0);
            else x = f64(bits_of(0.5) + rng.next() % 4096 - 2048) * ((i & 4) ? -1.0 : 1.0);
            break;
        case Function::kPow:
            if (region == 0) {
                x = rng.unit() * 100.0;
                y = rng.unit() * 40.0 - 20.0;
            } else if (region == 1) {
                // The base is within 2^19 patterns of 1, which is at most 1 + 2^-33 above and 1 -
                // 2^-34 below. With an exponent of up to 2^40 the logarithm of the result reaches
                // about 2^7 = 128, so a tiny relative error in log(x) would show up greatly
                // magnified.
                x = f64(bits_of(1.0) + rng.next() % (1u << 20) - (1u << 19));
                y = (rng.unit() * 2.0 - 1.0) * 0x1p40;
            } else {
                x = 1.0 + rng.unit() * 7.0;
                // Dividing by log2(x) fixes the size of the result whatever the base is. For x = 4
                // the exponent is 1023.5 / 2 = 511.75 and the power is 2^1023.5, just short of
                // overflow. The other choice gives 2^-1040, which is subnormal.
                y = ((i & 4) ? 1023.5 : -1040.0) / std::log2(x);
            }
            break;
        case Function::kAtan2:
            if (region == 0) {
                do x = f64(rng.next()); while (!std::isfinite(x));
                do y = f64(rng.next()); while (!std::isfinite(y));
            } else if (region == 1) {
                x = rng.unit() * 200.0 - 100.0;
                y = rng.unit() * 200.0 - 100.0;
            } else {
                // Taking the pattern modulo that of 2^1023 keeps y finite and spreads it over the
                // exponents, subnormals included.
                y = f64(rng.next() % 0x7fe0000000000000u) * ((i & 4) ? -1.0 : 1.0);
                const int shift = static_cast<int>(rng.next() % 141) - 70;
                // x inherits the sign of y and bit 3 of i may flip it, so together with bit 2 the
                // samples reach all four quadrants. The factor just above 1 keeps the ratio from
                // being an exact power of two.
                x = std::ldexp(y, shift) * (1.0 + rng.unit() * 0x1p-20) * ((i & 8) ? -1.0 : 1.0);
                // A large y with a shift of up to 70 overflows to infinity. The replacement keeps
                // the pair finite and takes its sign from bit 3 alone.
                if (!std::isfinite(x)) x = (i & 8) ? -1.0 : 1.0;
            }
            break;
    }
}

TEST(MathBinary64, ErrorUnderOneUlpOnFixedSample) {
    const Function functions[] = {Function::kSin,  Function::kCos, Function::kTan,  Function::kAsin,
                                  Function::kAcos, Function::kPow, Function::kAtan2};
    for (const Function f : functions) {
        // Seeding from the enumerator gives each function its own fixed sequence, so a failure
        // repeats on every run and does not depend on which functions ran before. Reordering the
        // enumerators would change the samples.
        SplitMix rng{static_cast<std::uint64_t>(f) + 1};
        double worst = 0, worst_x = 0, worst_y = 0;
        for (int i = 0; i < 20000; ++i) {
            double x = 0, y = 0;
            sample(f, rng, i, x, y);
            const double e = error_in_ulps(f, ours(f, x, y), x, y);
            if (!(e <= worst)) {
                worst = e;
                worst_x = x;
                worst_y = y;
            }
        }
        // Hexfloat prints the arguments without rounding, so the worst case can be pasted back as
        // a literal.
        EXPECT_LT(worst, 1.0) << qm_core::testing::name(f) << std::hexfloat << " at " << worst_x << ", " << worst_y;
    }
}

struct Unary {
    double x;
    double want;
};

// A NaN equals nothing, itself included, so those rows need isnan. The remaining rows compare
// bits, which makes a lost sign on a zero fail.
void expect_unary(double (*fn)(double), const char* name, const Unary& c) {
    const double got = fn(c.x);
    if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(got)) << name << "(" << c.x << ")";
    else EXPECT_EQ(bits_of(got), bits_of(c.want)) << name << "(" << std::hexfloat << c.x << ") = " << got;
}

TEST(MathBinary64, TrigonometricSpecialValues) {
    // These rows hold for sin and tan alike, since both return x itself once the cubic term is too
    // small to matter. At 2^-30 that term is at most 2^-90 / 3, far below half the spacing of
    // doubles there, and the zeros must keep their sign.
    const Unary odd[] = {{0.0, 0.0}, {-0.0, -0.0}, {kMin, kMin}, {-kMin, -kMin}, {0x1p-30, 0x1p-30},
                         {kInf, kNaN}, {-kInf, kNaN}, {kNaN, kNaN}};
    for (const Unary& c : odd) expect_unary(m::sin, "sin", c);
    for (const Unary& c : odd) expect_unary(m::tan, "tan", c);
    const Unary even[] = {{0.0, 1.0}, {-0.0, 1.0}, {kMin, 1.0}, {kInf, kNaN}, {-kInf, kNaN}, {kNaN, kNaN}};
    for (const Unary& c : even) expect_unary(m::cos, "cos", c);
}

TEST(MathBinary64, InverseSpecialValues) {
    // The double nearest pi has the same significand as the one nearest pi/2, with the exponent
    // one higher.
    const double half_pi = 0x1.921fb54442d18p+0;
    const double pi = 0x1.921fb54442d18p+1;
    // 1.0000000000000002 is 1 + 2^-52, the first double outside the domain, so the edge is tested
    // on both sides.
    const Unary asin_cases[] = {{0.0, 0.0}, {-0.0, -0.0}, {1.0, half_pi}, {-1.0, -half_pi},
                                {1.0000000000000002, kNaN}, {-2.0, kNaN},
                                {kInf, kNaN}, {kNaN, kNaN}};
    for (const Unary& c : asin_cases) expect_unary(m::asin, "asin", c);
    const Unary acos_cases[] = {{1.0, 0.0}, {-1.0, pi}, {0.0, half_pi}, {-0.0, half_pi},
                                {-1.0000000000000002, kNaN}, {-kInf, kNaN},
                                {kNaN, kNaN}};
    for (const Unary& c : acos_cases) expect_unary(m::acos, "acos", c);
}

struct Binary {
    double x;
    double y;
    double want;
};

TEST(MathBinary64, PowAnnexFSpecialCases) {
    // The sign of the result hangs on whether y is an odd integer: (-0.0)^-3 is -inf while
    // (-0.0)^-2.5 is +inf. Doubles of magnitude 2^53 and up are even integers, hence (-1)^(2^1022)
    // = 1 and (-8)^(2^53) = +inf. 2^-1075 lies halfway between zero and the smallest subnormal and
    // rounds to the even one, zero, which for base -2 keeps the minus sign. The last row is about
    // e^1024 and overflows.
    const Binary cases[] = {
        {kNaN, 0.0, 1.0},       {kNaN, -0.0, 1.0},     {1.0, kNaN, 1.0},      {1.0, kInf, 1.0},
        {2.0, kNaN, kNaN},      {kNaN, 2.0, kNaN},     {0.0, -3.0, kInf},     {-0.0, -3.0, -kInf},
        {0.0, -2.0, kInf},      {-0.0, -2.5, kInf},    {-0.0, -kInf, kInf},   {0.0, 3.0, 0.0},
        {-0.0, 3.0, -0.0},      {-0.0, 2.0, 0.0},      {-0.0, 0.5, 0.0},      {-1.0, kInf, 1.0},
        {-1.0, -kInf, 1.0},     {-1.0, 0x1p1022, 1.0}, {-1.0, -3.0, -1.0},    {-1.0, 0.5, kNaN},     {0.5, -kInf, kInf},    {-0.5, -kInf, kInf},   {2.0, -kInf, 0.0},
        {0.5, kInf, 0.0},       {-3.0, kInf, kInf},    {-kInf, -3.0, -0.0},   {-kInf, -2.0, 0.0},
        {-kInf, 3.0, -kInf},    {-kInf, 2.5, kInf},    {kInf, -1.0, 0.0},     {kInf, 0.5, kInf},
        {-2.0, 0.5, kNaN},      {-2.0, 3.0, -8.0},     {-2.0, -2.0, 0.25},    {9.0, 0.5, 3.0},
        {10.0, 22.0, 1e22},     {10.0, 309.0, kInf},   {2.0, -1074.0, kMin},  {2.0, -1076.0, 0.0},
        {-2.0, -1075.0, -0.0},  {2.0, 1023.0, 0x1p1023}, {2.0, 1024.0, kInf}, {kMin, 0.5, 0x1p-537},
        {-8.0, 0x1p53, kInf},   {-0.5, 0x1p60, 0.0},   {1.0000000000000002, 0x1p62, kInf},
    };
    for (const Binary& c : cases) {
        const double got = m::pow(c.x, c.y);
        if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(got)) << c.x << ", " << c.y;
        else EXPECT_EQ(bits_of(got), bits_of(c.want)) << std::hexfloat << "pow(" << c.x << ", " << c.y << ") = " << got;
    }
}

TEST(MathBinary64, Atan2AnnexFSpecialCases) {
    const double pi = 0x1.921fb54442d18p+1;
    const double half_pi = 0x1.921fb54442d18p+0;
    const double quarter_pi = 0x1.921fb54442d18p-1;
    const double three_quarter_pi = 0x1.2d97c7f3321d2p+1;
    const double max = std::numeric_limits<double>::max();
    const Binary cases[] = {
        // {y, x, atan2(y, x)}
        {0.0, 0.0, 0.0},           {-0.0, 0.0, -0.0},        {0.0, -0.0, pi},          {-0.0, -0.0, -pi},
        {0.0, 5.0, 0.0},           {-0.0, 5.0, -0.0},        {0.0, -5.0, pi},          {-0.0, -5.0, -pi},
        {0.0, kInf, 0.0},          {-0.0, -kInf, -pi},       {3.0, 0.0, half_pi},      {3.0, -0.0, half_pi},
        {-3.0, 0.0, -half_pi},     {-3.0, -0.0, -half_pi},   {2.0, kInf, 0.0},         {-2.0, kInf, -0.0},
        {2.0, -kInf, pi},          {-2.0, -kInf, -pi},       {kInf, 7.0, half_pi},     {-kInf, -7.0, -half_pi},
        {kInf, kInf, quarter_pi},  {-kInf, kInf, -quarter_pi}, {kInf, -kInf, three_quarter_pi},
        {-kInf, -kInf, -three_quarter_pi},
        {kNaN, 1.0, kNaN},         {1.0, kNaN, kNaN},        {kNaN, kInf, kNaN},       {kInf, kNaN, kNaN},
        // The diagonals, and ratios at the ends of the range.
        {1.0, 1.0, quarter_pi},    {-max, -max, -three_quarter_pi}, {kMin, kMin, quarter_pi},
        {kMin, 1.0, kMin},         {-kMin, 0x1p52, -0.0},    {max, kMin, half_pi},     {-1.0, -max, -pi},
    };
    // Each row is used twice: once against m::atan2, then against the reference, so that a
    // mistyped constant in the table fails by itself. Binary's x holds the ordinate here.
    for (const Binary& c : cases) {
        const double got = m::atan2(c.x, c.y);
        if (std::isnan(c.want)) {
            EXPECT_TRUE(std::isnan(got)) << c.x << ", " << c.y;
        } else {
            EXPECT_EQ(bits_of(got), bits_of(c.want)) << std::hexfloat << "atan2(" << c.x << ", " << c.y << ")";
        }
        // The table's values are MPFR's correctly rounded ones.
        EXPECT_LE(error_in_ulps(Function::kAtan2, c.want, c.x, c.y), 0.5) << std::hexfloat << c.x << ", " << c.y;
    }
}

// Ratios a hair below a table boundary (2k + 1)/32 of the reduction, where
// 16 q + 1/2 rounds up to the next index: q just below 1/32 once made the
// reduced numerator inexact and the result 1.5 ulps off.
TEST(MathBinary64, Atan2NextToTheReductionBoundaries) {
    for (int k = 0; k < 16; ++k) {
        for (const double x : {0x1.bbb9e608dbda8p-13, 1.0, 0x1.6a09e667f3bcdp+200, 3.0}) {
            // The division by 32 is exact, so any rounding in the boundary comes from the product.
            // The 16 values of k give the ratios 1/32, 3/32 and so on up to 31/32.
            const double boundary = x * (2.0 * k + 1.0) / 32.0;
            for (int step = -4; step <= 4; ++step) {
                // A negative step becomes a huge unsigned number, and the addition wraps round to
                // a subtraction: -4 lands four doubles below the boundary.
                const double y = f64(bits_of(boundary) + static_cast<std::uint64_t>(step));
                for (const double sy : {y, -y}) {
                    for (const double sx : {x, -x}) {
                        EXPECT_LT(error_in_ulps(Function::kAtan2, m::atan2(sy, sx), sy, sx), 1.0)
                            << std::hexfloat << sy << ", " << sx;
                        // With the arguments swapped the ratio is above 1, which exercises the
                        // other side of the diagonal with the same pair.
                        EXPECT_LT(error_in_ulps(Function::kAtan2, m::atan2(sx, sy), sx, sy), 1.0)
                            << std::hexfloat << sx << ", " << sy;
                    }
                }
            }
        }
    }
    // y is the double just below x / 32. The loop above meets the same pair at k = 0 and step =
    // -1, but only asks for less than one ulp; this check holds it to 0.55.
    const double y = 0x1.bbb9e608dbda7p-18, x = 0x1.bbb9e608dbda8p-13;
    EXPECT_LT(error_in_ulps(Function::kAtan2, m::atan2(y, x), y, x), 0.55);
}

// Exact powers come out exact: an error under half an ulp leaves nothing
// else to round to.
TEST(MathBinary64, ExactPowersAreExact) {
    // The loop stays far inside the normal range, where ldexp is exact and so can serve as the
    // reference.
    for (int k = -30; k <= 30; ++k) EXPECT_EQ(m::pow(2.0, k), std::ldexp(1.0, k)) << k;
    EXPECT_EQ(m::pow(3.0, 5.0), 243.0);
    EXPECT_EQ(m::pow(0.25, -1.5), 8.0);
    EXPECT_EQ(m::pow(-0.5, -3.0), -8.0);
}

// A NaN in comes back with its own payload, never one picked by an
// arithmetic operation, and an invalid operation gives the fixed default.
TEST(MathBinary64, NaNResultsHaveFixedBits) {
    // Both patterns have the quiet bit set. They differ in sign and in low bits, so the checks can
    // tell which argument came back.
    const double payload = f64(0x7ff8000000012345u);
    const double negative_payload = f64(0xfff8000000000042u);
    EXPECT_EQ(bits_of(m::sin(payload)), bits_of(payload));
    // With two NaNs the first argument wins, for pow here and for atan2 below, and its sign
    // survives too.
    EXPECT_EQ(bits_of(m::pow(negative_payload, payload)), bits_of(negative_payload));
    EXPECT_EQ(bits_of(m::pow(2.0, payload)), bits_of(payload));
    EXPECT_EQ(bits_of(m::atan2(payload, negative_payload)), bits_of(payload));
    EXPECT_EQ(bits_of(m::atan2(1.0, negative_payload)), bits_of(negative_payload));
    // The default is the positive quiet NaN with an empty payload. An invalid SSE operation on x86
    // yields 0xfff8000000000000 instead, so passing the hardware's result straight through would
    // fail these four checks.
    EXPECT_EQ(bits_of(m::sin(kInf)), 0x7ff8000000000000u);
    EXPECT_EQ(bits_of(m::acos(2.0)), 0x7ff8000000000000u);
    EXPECT_EQ(bits_of(m::pow(-2.0, 0.5)), 0x7ff8000000000000u);
    EXPECT_EQ(bits_of(m::sqrt(-1.0)), 0x7ff8000000000000u);
}

}  // namespace

namespace {

// Distance in representable doubles between two finite values of one sign.
std::uint64_t ulps_apart(double a, double b) {
    // For one sign, patterns rise with magnitude, so their difference counts the steps between the
    // values. Across signs it would be useless: 0.0 and -0.0 come out 2^63 apart. Subtracting the
    // smaller avoids unsigned wraparound.
    const std::uint64_t x = bits_of(a), y = bits_of(b);
    return x > y ? x - y : y - x;
}

}  // namespace

TEST(MathBinary64, LogAndExpStayWithinOneUlpOfTheSystemLibrary) {
    // glibc's log and exp are correctly rounded on these ranges, so one ulp
    // apart is the most a sub-ulp routine may differ by.
    SplitMix rng(0x51ce);
    for (int i = 0; i < 20000; ++i) {
        const double x = std::ldexp(1.0 + rng.unit(), static_cast<int>(rng.next() % 200) - 100);
        EXPECT_LE(ulps_apart(m::log(x), std::log(x)), 1u) << x;
        // Up to 700 in magnitude the exponential is about 1e304 or 1e-304, so the result neither
        // overflows nor turns subnormal.
        const double y = rng.unit() * 1400.0 - 700.0;
        EXPECT_LE(ulps_apart(m::exp(y), std::exp(y)), 1u) << y;
    }
    // This round trip is a property of 13, not of every x. Half an ulp in log(13) is 2^-52, which
    // grows to 13 * 2^-52 in the result, while half an ulp of 13 is only 4 * 2^-52.
    EXPECT_EQ(m::exp(m::log(13.0)), 13.0);
}

TEST(MathBinary64, LogAndExpSpecialValues) {
    struct Case {
        double (*f)(double);
        double x;
        double want;
    };
    // The largest finite double is about e^709.78, so 710 overflows, and results below about
    // e^-745.13 round to zero. The last row is -1074 * ln 2.
    const Case cases[] = {
        {m::log, 1.0, 0.0},        {m::log, 0.0, -kInf},      {m::log, -0.0, -kInf},
        {m::log, kInf, kInf},      {m::exp, 0.0, 1.0},        {m::exp, -kInf, 0.0},
        {m::exp, kInf, kInf},      {m::exp, 710.0, kInf},     {m::exp, -800.0, 0.0},
        {m::log, kMin, -744.4400719213812},
    };
    for (const Case& c : cases) EXPECT_EQ(c.f(c.x), c.want) << c.x;
    EXPECT_TRUE(std::isnan(m::log(-1.0)));
    EXPECT_TRUE(std::isnan(m::log(kNaN)));
    EXPECT_TRUE(std::isnan(m::exp(kNaN)));
    // e^-745 is about 0.57 of the smallest subnormal, so it rounds up to that and not down to
    // zero.
    EXPECT_GT(m::exp(-745.0), 0.0);  // the smallest subnormals are reached, not flushed
}

TEST(MathBinary64, TruncationSaturatesWhereThePlainConversionIsUndefined) {
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
    struct Case {
        double x;
        std::int64_t want;
    };
    // The limits are not symmetric. 2^63 is one more than kMost and has to saturate, while -2^63
    // is exactly kLeast. As a double kMost itself rounds to 2^63, so a plain x > kMost test would
    // let 2^63 through.
    const Case cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {0x1p63 - 1024.0, kMost - 1023},  // the largest double below 2^63
        {0x1p63, kMost},
        {1e300, kMost},
        {kInf, kMost},
        {-0x1p63, kLeast},
        {-1e300, kLeast},
        {-kInf, kLeast},
        {kNaN, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(m::truncate_saturated(c.x), c.want) << c.x;
}
