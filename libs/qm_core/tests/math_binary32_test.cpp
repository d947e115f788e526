// binary32 sinf, cosf, atan2f and sqrtf: IEEE special cases, the movement
// table entries callers rely on, and correct rounding on a fixed sample
// against MPFR.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "qm_core/math.hpp"
#include "qm_core/testing/math_reference.hpp"
#include "qm_core/testing/split_mix.hpp"

namespace {

namespace m = qm_core::math;
using qm_core::testing::reference_atan2f;
using qm_core::testing::reference_sincosf;

float f32(std::uint32_t b) { return std::bit_cast<float>(b); }
std::uint32_t bits_of(float f) { return std::bit_cast<std::uint32_t>(f); }

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kPi = f32(0x40490fdb);
const float kHalfPi = f32(0x3fc90fdb);
const float kQuarterPi = f32(0x3f490fdb);
const float kThreeQuarterPi = f32(0x4016cbe4);

// Deterministic inputs: the same sample on every run and machine.
using qm_core::testing::SplitMix;

// Finite floats from the three places rounding goes wrong: any bit pattern
// (huge arguments stress the reduction), [-8, 8] where movement lives, and
// the neighbourhood of multiples of pi/2.
std::vector<float> sample_arguments(std::size_t count) {
    SplitMix rng{42};
    std::vector<float> out;
    out.reserve(count);
    while (out.size() < count) {
        const std::uint64_t r = rng.next();
        float x;
        switch (out.size() % 3) {
            case 0: x = f32(static_cast<std::uint32_t>(r)); break;
            case 1: x = static_cast<float>(static_cast<double>(r >> 11) * 0x1p-53 * 16.0 - 8.0); break;
            default: {
                const double k = static_cast<double>(r % 4096);
                const float near = static_cast<float>(k * 1.5707963267948966);
                x = f32(bits_of(near) + static_cast<std::uint32_t>((r >> 32) % 64) - 32u);
                break;
            }
        }
        if (std::isfinite(x)) out.push_back(x);
    }
    return out;
}

TEST(MathBinary32, SineAndCosineMatchMpfrOnFixedSample) {
    int wrong = 0;
    for (const float x : sample_arguments(300000)) {
        float s, c;
        reference_sincosf(x, s, c);
        if (bits_of(m::sinf(x)) != bits_of(s) && wrong++ < 5) ADD_FAILURE() << "sinf(" << std::hexfloat << x << ")";
        if (bits_of(m::cosf(x)) != bits_of(c) && wrong++ < 5) ADD_FAILURE() << "cosf(" << std::hexfloat << x << ")";
    }
    EXPECT_EQ(wrong, 0);
}

TEST(MathBinary32, ArcTangentMatchesMpfrOnFixedSample) {
    SplitMix rng{7};
    const std::vector<float> xs = sample_arguments(200000);
    int wrong = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const float x = xs[i];
        const std::uint64_t r = rng.next();
        float y;
        switch (i % 4) {
            case 0: y = xs[(i * 7919) % xs.size()]; break;
            // Near the diagonal |y| = |x|, where the two folds meet.
            case 1: y = f32(bits_of(x) + static_cast<std::uint32_t>(r % 1024) - 512u); break;
            // Ratios from 2^-60 to 2^60, near the axes.
            case 2: y = std::ldexp(x, static_cast<int>(r % 121) - 60) * ((r >> 40) % 2 ? -1.0f : 1.0f); break;
            // Subnormal against anything.
            default: y = f32(static_cast<std::uint32_t>(r % 0x800000u) | static_cast<std::uint32_t>(r >> 63) << 31); break;
        }
        if (!std::isfinite(y)) continue;
        const float want = reference_atan2f(y, x);
        if (bits_of(m::atan2f(y, x)) != bits_of(want) && wrong++ < 5)
            ADD_FAILURE() << "atan2f(" << std::hexfloat << y << ", " << x << ")";
        const float swapped = reference_atan2f(x, y);
        if (bits_of(m::atan2f(x, y)) != bits_of(swapped) && wrong++ < 5)
            ADD_FAILURE() << "atan2f(" << std::hexfloat << x << ", " << y << ")";
    }
    EXPECT_EQ(wrong, 0);
}

// Inputs whose fast evaluation in double cannot decide the rounding, so the
// double-double path answers (found by instrumenting the routines): near a
// float midpoint after the Cody-Waite or the integer reduction, and atan2
// ratios near 1 at every scale.
TEST(MathBinary32, UndecidedFastPathsRoundCorrectly) {
    const float trig[] = {0x1.cc5c54p+107f, 0x1.06cc3ep+18f, 0x1.8e1a9ep+39f, 0x1.5af6cap+21f, 0x1.1c6042p+92f};
    for (const float a : trig) {
        for (const float x : {a, -a}) {
            float s, c;
            reference_sincosf(x, s, c);
            EXPECT_EQ(bits_of(m::sinf(x)), bits_of(s)) << std::hexfloat << x;
            EXPECT_EQ(bits_of(m::cosf(x)), bits_of(c)) << std::hexfloat << x;
        }
    }
    const float pairs[][2] = {{0x1.1953d8p-104f, 0x1.194796p-104f}, {0x1.b30f4ap-125f, 0x1.b2f52p-125f},
                              {0x1.4cea2cp-38f, 0x1.4ce322p-38f},   {0x1.70323cp+89f, 0x1.702e5cp+89f},
                              {0x1.233cccp+29f, 0x1.2321a2p+29f},   {0x1.0cfd58p+28f, -0x1.3ee18ep+28f},
                              {0x1.e49a5cp-31f, -0x1.fbd0b8p-31f},  {0x1.2ae0dcp-22f, 0x1.392c72p-22f}};
    for (const auto& p : pairs) {
        for (const float sy : {1.0f, -1.0f}) {
            for (const float sx : {1.0f, -1.0f}) {
                const float y = sy * p[0];
                const float x = sx * p[1];
                EXPECT_EQ(bits_of(m::atan2f(y, x)), bits_of(reference_atan2f(y, x))) << std::hexfloat << y << ", " << x;
                EXPECT_EQ(bits_of(m::atan2f(x, y)), bits_of(reference_atan2f(x, y))) << std::hexfloat << x << ", " << y;
            }
        }
    }
}

struct Unary {
    float x;
    float want;
};

TEST(MathBinary32, SineSpecialValues) {
    const Unary cases[] = {
        {0.0f, 0.0f}, {-0.0f, -0.0f}, {f32(1), f32(1)}, {-f32(1), -f32(1)},
        {kInf, kNaN}, {-kInf, kNaN}, {kNaN, kNaN},
    };
    for (const Unary& c : cases) {
        const float got = m::sinf(c.x);
        if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(got)) << c.x;
        else EXPECT_EQ(bits_of(got), bits_of(c.want)) << c.x;
    }
}

TEST(MathBinary32, CosineSpecialValues) {
    const Unary cases[] = {
        {0.0f, 1.0f}, {-0.0f, 1.0f}, {f32(1), 1.0f}, {kInf, kNaN}, {-kInf, kNaN}, {kNaN, kNaN},
    };
    for (const Unary& c : cases) {
        const float got = m::cosf(c.x);
        if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(got)) << c.x;
        else EXPECT_EQ(bits_of(got), bits_of(c.want)) << c.x;
    }
}

// The movement tables' documented corners: a quarter turn of the yaw table
// is a hair past pi/2, so its cosine is a tiny negative number, not 0.
TEST(MathBinary32, QuarterTurnOfYawTableHasTinyNegativeCosine) {
    const float step = f32(0x38c90fdb);
    const float quarter = 16384.0f * step;
    EXPECT_EQ(bits_of(m::sinf(quarter)), bits_of(1.0f));
    EXPECT_LT(m::cosf(quarter), 0.0f);
    EXPECT_GT(m::cosf(quarter), -1e-6f);
    float s, c;
    reference_sincosf(quarter, s, c);
    EXPECT_EQ(bits_of(m::cosf(quarter)), bits_of(c));
    const float last = 65535.0f * step;
    EXPECT_EQ(bits_of(last), 0x40c90f12u);
}

struct Binary {
    float y;
    float x;
    float want;
};

TEST(MathBinary32, ArcTangentSpecialValues) {
    const Binary cases[] = {
        {0.0f, 0.0f, 0.0f},          {-0.0f, 0.0f, -0.0f},        {0.0f, -0.0f, kPi},
        {-0.0f, -0.0f, -kPi},        {0.0f, 3.0f, 0.0f},          {-0.0f, 3.0f, -0.0f},
        {0.0f, -3.0f, kPi},          {-0.0f, -3.0f, -kPi},        {2.0f, 0.0f, kHalfPi},
        {2.0f, -0.0f, kHalfPi},      {-2.0f, 0.0f, -kHalfPi},     {-2.0f, -0.0f, -kHalfPi},
        {kInf, kInf, kQuarterPi},    {-kInf, kInf, -kQuarterPi},  {kInf, -kInf, kThreeQuarterPi},
        {-kInf, -kInf, -kThreeQuarterPi}, {kInf, 5.0f, kHalfPi},  {-kInf, -5.0f, -kHalfPi},
        {5.0f, kInf, 0.0f},          {-5.0f, kInf, -0.0f},        {5.0f, -kInf, kPi},
        {-5.0f, -kInf, -kPi},        {1.0f, 1.0f, kQuarterPi},    {-1.0f, -1.0f, -kThreeQuarterPi},
        {0.0f, kNaN, kNaN},          {kNaN, 1.0f, kNaN},          {kNaN, kInf, kNaN},
    };
    for (const Binary& c : cases) {
        const float got = m::atan2f(c.y, c.x);
        if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(got)) << c.y << ", " << c.x;
        else EXPECT_EQ(bits_of(got), bits_of(c.want)) << c.y << ", " << c.x;
    }
}

// A heading along -x is exactly half a turn: atan2(0, -1) times 65,536 / 2pi
// rounds to 32,768.
TEST(MathBinary32, HeadingAlongNegativeXIsHalfTurn) {
    const float per_radian = f32(0x4622f983);
    EXPECT_EQ(std::lround(m::atan2f(0.0f, -1.0f) * per_radian), 32768);
    EXPECT_EQ(std::lround(m::atan2f(1.0f, 0.0f) * per_radian), 16384);
}

TEST(MathBinary32, SquareRootIsCorrectlyRoundedAndNaNBelowZero) {
    EXPECT_EQ(m::sqrtf(4.0f), 2.0f);
    EXPECT_EQ(bits_of(m::sqrtf(-0.0f)), bits_of(-0.0f));
    EXPECT_EQ(m::sqrtf(kInf), kInf);
    EXPECT_TRUE(std::isnan(m::sqrtf(-1.0f)));
    EXPECT_TRUE(std::isnan(m::sqrtf(kNaN)));
    // 2 is not a square: the result is the float nearest sqrt 2, whose
    // square lies within half an ulp of 2 in double.
    const float r = m::sqrtf(2.0f);
    EXPECT_EQ(bits_of(r), 0x3fb504f3u);
    EXPECT_EQ(m::sqrt(2.0), 0x1.6a09e667f3bcdp+0);
    EXPECT_TRUE(std::isnan(m::sqrt(-2.0)));
}

}  // namespace
