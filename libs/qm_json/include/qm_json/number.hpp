// JSON numbers: the forms the reader delivers, decimal text to the nearest
// binary float, and the shortest decimal text of a float.
//
// Decimal conversion never depends on the process locale, and reading is
// correctly rounded (nearest, ties to even) for any length of input.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

namespace qm_json {

// A number as the reader delivers it. A number written without fraction and
// exponent is an integer when it fits: unsigned for 0 to 2^64-1, negative for
// -2^63 to -1. Every other number, -0 and whole numbers beyond 64 bits
// included, is a double.
struct Number {
    enum class Form : std::uint8_t { kUnsigned, kNegative, kDouble };

    Form form = Form::kUnsigned;
    std::uint64_t unsigned_value = 0;  // kUnsigned
    std::int64_t negative_value = 0;   // kNegative: always below zero
    double double_value = 0;           // kDouble

    static constexpr Number of_unsigned(std::uint64_t v) { return {Form::kUnsigned, v, 0, 0}; }
    static constexpr Number of_negative(std::int64_t v) { return {Form::kNegative, 0, v, 0}; }
    static constexpr Number of_double(double v) { return {Form::kDouble, 0, 0, v}; }

    // The value as a double: integers rounded to nearest.
    double as_double() const;

    // Equal when the forms are equal and so are the values; doubles compare by
    // their bits, so -0.0 differs from 0.0.
    friend bool operator==(const Number& a, const Number& b) {
        if (a.form != b.form) return false;
        switch (a.form) {
            case Form::kUnsigned: return a.unsigned_value == b.unsigned_value;
            case Form::kNegative: return a.negative_value == b.negative_value;
            case Form::kDouble: break;
        }
        return std::bit_cast<std::uint64_t>(a.double_value) == std::bit_cast<std::uint64_t>(b.double_value);
    }
};

// The nearest double (float) to a text in the JSON number grammar
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, which the caller has
// checked. Infinite when the text lies beyond the type's range; zero (with the
// text's sign) below its smallest subnormal.
double parse_double(std::string_view text);
float parse_float(std::string_view text);

// How the shortest digits of a float are laid out. With e the decimal
// exponent of the first digit:
//   kMixed       written messages and compact JSON: -5 <= e <= 15 in plain
//                notation with at least one digit after the point (100.0,
//                0.00001), any other e as d[.ddd]e±x (1e+16, 2.5e-7);
//   kPositional  the texts that name a value found in a message: always plain
//                notation, whatever e (18446744073709552000.0, 0.0000001),
//                so a reader sees the magnitude without decoding an exponent.
// Zero is 0.0 and minus zero -0.0 in both.
enum class Notation : std::uint8_t { kMixed, kPositional };

// The fewest significant digits that read back as exactly `value`, laid out
// as `notation` says. Not for infinities or NaN, which have no JSON form.
void append_double(std::string& out, double value, Notation notation = Notation::kMixed);
// The same with the shortest digits that read back as the same float.
void append_float(std::string& out, float value, Notation notation = Notation::kMixed);

void append_unsigned(std::string& out, std::uint64_t value);
void append_signed(std::string& out, std::int64_t value);

}  // namespace qm_json
