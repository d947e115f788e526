/*
 * Checks number parsing and formatting in both directions: decimal text to the nearest double or
 * float, and values to their shortest text in either notation. Fixed tables cover the rounding and
 * layout limits, and seeded random bit patterns cover the round trip. Results are mostly compared
 * as bits, through the two helpers below.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "qm_json/number.hpp"

namespace qm_json {
namespace {

// Comparing bits tells -0.0 from 0.0, which compare equal as floating-point values.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// Covers both ways through the parser: 0.1 and 1e2 are settled by one division or multiplication,
// while the long and extreme entries need the full conversion. The two entries with 45 and 42
// places of padding check that zeros and exponent cancel out.
TEST(ParseDouble, IsCorrectlyRounded) {
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"0", 0.0},
        {"0.1", 0.1},
        {"1e2", 100.0},
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"4.9e-324", 4.9406564584124654e-324},
        // Below half the smallest subnormal: zero.
        {"2.4e-324", 0.0},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        // Above the largest double but below the halfway point to the next
        // power of two: still the largest.
        {"1.7976931348623158e308", std::numeric_limits<double>::max()},
        // 2^53 + 1 lies halfway between 2^53 and 2^53 + 2: ties go to even.
        {"9007199254740993", 9007199254740992.0},
        // A digit far beyond the first 17 decides the tie the other way.
        {"9007199254740993.00000000000000000000000000000000000000000000001", 9007199254740994.0},
        {"0.000000000000000000000000000000000000000000001e45", 1.0},
        {"1000000000000000000000000000000000000000000e-42", 1.0},
        {"0e999999999999999999", 0.0},
    };
    for (const Case& c : cases) EXPECT_EQ(bits(parse_double(c.text)), bits(c.expected)) << c.text;
}

// The bound on the written exponent is tested as well: the last case has more exponent digits than
// 64 bits can hold.
TEST(ParseDouble, KeepsTheSignOfZeroAndOverflowsToInfinity) {
    EXPECT_EQ(bits(parse_double("-0")), bits(-0.0));
    EXPECT_EQ(bits(parse_double("-0.0e5")), bits(-0.0));
    EXPECT_EQ(parse_double("1.7976931348623159e308"), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_double("-1e400"), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse_double("1e99999999999999999999999"), std::numeric_limits<double>::infinity());
}

TEST(ParseDouble, DecidesHalfwayCasesBeyondHundredsOfDigits) {
    // 1.5 x 2^-1074, exactly halfway between the two smallest subnormals; its
    // 752 significant digits all count.
    const std::string halfway =
        "7.41098468761869816264853189302332058547589703921487146638378523751013260905313127797949754542453988"
        "5696948470431685765963899850655339096945981621940161728171894510697854671067917687257517734731555330"
        "7795408549809608457500958111373034747658096871009590975442271004757307809711118935784838675653998783"
        "5030152280559340465937397917907387238682993958184816601691220194564999312897984113620624844986787135"
        "7218035220901702390328579173252022052897402080290685402160661237554998340267130003581248647904138574"
        "3401875520901590172592547146296175134159774938718574737870961645638908718119841271673056017045493004"
        "7052695901657637768849082679869725733665217655679410725087643375608460039849049721491174630855395563"
        "54188641513168478436313080237596295773983001708984375";
    // In units of this value the text stands for 1.5, so the candidates are 1 and 2.
    const double one = std::numeric_limits<double>::denorm_min();
    // Ties go to the even significand, 2.
    EXPECT_EQ(bits(parse_double(halfway + "e-324")), bits(2 * one));
    // A non-zero digit 300 places further up breaks the tie upwards ...
    EXPECT_EQ(bits(parse_double(halfway + std::string(300, '0') + "1e-324")), bits(2 * one));
    // ... and one less in the last place breaks it downwards.
    std::string below = halfway;
    // The final 5 becomes 4, and the 300 nines that follow still leave the number short of the
    // tie. With 1052 significant digits it is longer than the parser keeps, so the cut-off must
    // not round it up.
    below.back() = '4';
    EXPECT_EQ(bits(parse_double(below + std::string(300, '9') + "e-324")), bits(one));
}

// A million zeros must neither change the value nor upset the exponent sum. In the second text the
// first non-zero digit has index 1000001 in the digit sequence, so the point is 1 - 1000001 +
// 1000001 = 1, and 0.25 x 10^1 gives 2.5.
TEST(ParseDouble, ReadsAMillionDigitsInOnePass) {
    std::string text = "1." + std::string(1'000'000, '0') + "1";
    EXPECT_EQ(parse_double(text), 1.0);
    text = "0." + std::string(1'000'000, '0') + "25e1000001";
    EXPECT_EQ(parse_double(text), 2.5);
}

// 16777217 is 2^24 + 1, halfway between two floats, and goes to the even one below. With eight
// digits it is also too long for the single-operation path, which takes at most seven for a float.
TEST(ParseFloat, RoundsOnceFromTheDecimalText) {
    struct Case {
        const char* text;
        float expected;
    };
    const Case cases[] = {
        {"0.15", 0.15f},
        {"16777217", 16777216.0f},
        {"3.4028235e38", std::numeric_limits<float>::max()},
        // Beyond the halfway point to the next power of two: infinite.
        {"3.4028236e38", std::numeric_limits<float>::infinity()},
        {"1e39", std::numeric_limits<float>::infinity()},
        {"1.4e-45", std::numeric_limits<float>::denorm_min()},
        // Just above the halfway point between 1 and the next float. Through a
        // double it would first land exactly on the halfway point and then
        // round to even, down to 1.
        {"1.00000005960464477539062500000001", 1.00000011920928955078125f},
        {"1.000000059604644775390625", 1.0f},
        {"-0", -0.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(bits(parse_float(c.text)), bits(c.expected)) << c.text;
}

std::string written(double v, Notation notation = Notation::kMixed) {
    std::string out;
    append_double(out, v, notation);
    return out;
}

// The table brackets the limits of the mixed layout: exponents from -5 to 15 are written out, so
// 0.00001 and 1000000000000000.0 stay plain, while 1e-6 and 1e+16 take an exponent.
TEST(AppendDouble, WritesTheShortestFormInItsLayout) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {100.0, "100.0"},
        {1234.5, "1234.5"},
        {0.5, "0.5"},
        {0.00001, "0.00001"},
        {0.000012345, "0.000012345"},
        {1000000000000000.0, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {1e-6, "1e-6"},
        {2.5e-7, "2.5e-7"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {0.1, "0.1"},
        {1.8446744073709552e19, "1.8446744073709552e+19"},
        {-2.5, "-2.5"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(written(c.value), c.text) << c.text;
}

// Places beyond the shortest digits are filled with zeros: 1.8446744073709552e19 has 17 digits and
// 20 whole places, so three zeros follow. They are padding, not the exact value of the double.
TEST(AppendDouble, PositionalNotationNeverWritesAnExponent) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1.8446744073709552e19, "18446744073709552000.0"},
        {-9.223372036854776e18, "-9223372036854776000.0"},
        {1e16, "10000000000000000.0"},
        {1.5e16, "15000000000000000.0"},
        {1e-7, "0.0000001"},
        {2.5e-7, "0.00000025"},
        {-1.25e-10, "-0.000000000125"},
        {2.5, "2.5"},
        {3.0, "3.0"},
        {100.0, "100.0"},
        {1234.5, "1234.5"},
        {0.1, "0.1"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(written(c.value, Notation::kPositional), c.text) << c.text;

    // The extremes: every digit in place, and still the value read back.
    const std::string largest = written(std::numeric_limits<double>::max(), Notation::kPositional);
    // The 17 shortest digits and the first padding zero.
    EXPECT_EQ(largest.substr(0, 18), "179769313486231570");
    // Exponent 308 means 309 whole digits; the other two characters are the ".0".
    EXPECT_EQ(largest.size(), 309u + 2u);
    EXPECT_EQ(largest.substr(largest.size() - 2), ".0");
    EXPECT_EQ(parse_double(largest), std::numeric_limits<double>::max());
    const std::string smallest = written(std::numeric_limits<double>::denorm_min(), Notation::kPositional);
    // The shortest form is 5e-324, which puts 324 - 1 = 323 zeros between the point and the 5.
    EXPECT_EQ(smallest, "0." + std::string(323, '0') + "5");
    EXPECT_EQ(bits(parse_double(smallest)), bits(std::numeric_limits<double>::denorm_min()));
}

// The digits must be the shortest for a float: widened to a double first, 0.15f would need many
// more than two.
TEST(AppendFloat, WritesTheShortestDigitsOfTheFloat) {
    auto text = [](float v) {
        std::string out;
        append_float(out, v);
        return out;
    };
    EXPECT_EQ(text(0.15f), "0.15");
    EXPECT_EQ(text(1.0f), "1.0");
    EXPECT_EQ(text(16777216.0f), "16777216.0");
    EXPECT_EQ(text(std::numeric_limits<float>::max()), "3.4028235e+38");
    EXPECT_EQ(text(1e-7f), "1e-7");
}

// Random bit patterns reach subnormals and the whole exponent range, which evenly spread values
// would hardly do. The fixed seed repeats the same sequence on every run, so a failure can be
// reproduced.
TEST(AppendDouble, EveryWrittenDoubleReadsBackExactly) {
    std::mt19937_64 random(20260101);
    for (int i = 0; i < 200'000; ++i) {
        const double v = std::bit_cast<double>(random());
        // Patterns with all exponent bits set are infinities or NaNs, which have no number text to
        // read back.
        if (!std::isfinite(v)) continue;
        const std::string text = written(v);
        ASSERT_EQ(bits(parse_double(text)), bits(v)) << text;
    }
}

TEST(AppendFloat, EveryWrittenFloatReadsBackExactly) {
    std::mt19937 random(20260102);
    for (int i = 0; i < 200'000; ++i) {
        // The generator's result type may be wider than 32 bits, and bit_cast needs a source of
        // exactly the size of a float.
        const float v = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        if (!std::isfinite(v)) continue;
        std::string text;
        append_float(text, v);
        ASSERT_EQ(bits(parse_float(text)), bits(v)) << text;
    }
}

}  // namespace
}  // namespace qm_json
