#include "qm_json/number.hpp"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cstring>
#include <limits>

namespace qm_json {
namespace {

// glibc's strtod_l and strtof_l are correctly rounded; with the "C" locale the
// decimal point is always '.', whatever locale the process runs in.
locale_t c_locale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

template <class F>
struct Traits;

template <>
struct Traits<double> {
    // Up to 15 digits fit the 53-bit significand exactly, and so do the powers
    // of ten up to 10^22: one multiplication or division then rounds once.
    static constexpr int kFastDigits = 15;
    static constexpr int kFastPower = 22;
    // Beyond these decimal exponents (value = 0.d x 10^e) the result is
    // certainly infinite or certainly zero.
    static constexpr std::int64_t kInfiniteAbove = 310;
    static constexpr std::int64_t kZeroBelow = -330;
    static double convert(const char* text) { return strtod_l(text, nullptr, c_locale()); }
};

template <>
struct Traits<float> {
    static constexpr int kFastDigits = 7;
    static constexpr int kFastPower = 10;
    static constexpr std::int64_t kInfiniteAbove = 40;
    static constexpr std::int64_t kZeroBelow = -50;
    static float convert(const char* text) { return strtof_l(text, nullptr, c_locale()); }
};

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Decimal halfway points between doubles need at most 767 significant digits;
// keeping 780 and one sticky digit for anything non-zero beyond them decides
// every rounding exactly and bounds the work on hostile, very long numbers.
constexpr std::size_t kKeptDigits = 780;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

template <class F>
F parse_decimal(std::string_view text) {
    using T = Traits<F>;
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) ++i;
    const std::size_t integer_begin = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    const std::string_view integer = text.substr(integer_begin, i - integer_begin);
    std::string_view fraction;
    if (i < text.size() && text[i] == '.') {
        const std::size_t begin = ++i;
        while (i < text.size() && is_digit(text[i])) ++i;
        fraction = text.substr(begin, i - begin);
    }
    // The written exponent saturates far beyond any finite result, so adding
    // the digit counts below cannot overflow.
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative_exponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative_exponent = text[i++] == '-';
        for (; i < text.size() && is_digit(text[i]); ++i) {
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (negative_exponent) exponent = -exponent;
    }

    // The digits of integer and fraction as one sequence.
    const std::size_t count = integer.size() + fraction.size();
    auto digit = [&](std::size_t k) { return k < integer.size() ? integer[k] : fraction[k - integer.size()]; };
    std::size_t first = 0;
    while (first < count && digit(first) == '0') ++first;
    const F zero = negative ? -F(0) : F(0);
    if (first == count) return zero;
    std::size_t last = count - 1;
    while (digit(last) == '0') --last;
    const std::size_t significant = last - first + 1;
    // value = 0.d(first)...d(last) x 10^point
    const std::int64_t point = static_cast<std::int64_t>(integer.size()) - static_cast<std::int64_t>(first) + exponent;

    if (significant <= static_cast<std::size_t>(T::kFastDigits)) {
        std::uint64_t mantissa = 0;
        for (std::size_t k = first; k <= last; ++k) mantissa = mantissa * 10 + static_cast<std::uint64_t>(digit(k) - '0');
        const std::int64_t power = point - static_cast<std::int64_t>(significant);
        if (power >= -T::kFastPower && power <= T::kFastPower) {
            F result = static_cast<F>(mantissa);
            const F scale = static_cast<F>(kPowersOfTen[power < 0 ? -power : power]);
            result = power < 0 ? result / scale : result * scale;
            return negative ? -result : result;
        }
    }
    if (point > T::kInfiniteAbove) return negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
    if (point < T::kZeroBelow) return zero;

    std::string buffer;
    buffer.reserve(kKeptDigits + 32);
    if (negative) buffer += '-';
    buffer += "0.";
    const std::size_t kept = significant < kKeptDigits ? significant : kKeptDigits;
    for (std::size_t k = first; k < first + kept; ++k) buffer += digit(k);
    // The last significant digit is non-zero, so anything cut off is non-zero.
    if (kept < significant) buffer += '1';
    buffer += 'e';
    char exponent_text[24];
    const auto written = std::to_chars(exponent_text, exponent_text + sizeof exponent_text, point);
    buffer.append(exponent_text, written.ptr);
    return T::convert(buffer.c_str());
}

template <class F>
void append_shortest(std::string& out, F value, Notation notation) {
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    // text is [-]d[.ddd]e(+|-)dd
    const char* p = text;
    if (*p == '-') {
        out += '-';
        ++p;
    }
    char digits[32];
    int n = 0;
    for (; *p != 'e'; ++p) {
        if (*p != '.') digits[n++] = *p;
    }
    ++p;
    const bool negative_exponent = *p == '-';
    ++p;
    int exponent = 0;
    for (; p < written.ptr; ++p) exponent = exponent * 10 + (*p - '0');
    if (negative_exponent) exponent = -exponent;

    const bool positional = notation == Notation::kPositional;
    if (n == 1 && digits[0] == '0') {
        out += "0.0";
    } else if (exponent >= 0 && (exponent <= 15 || positional)) {
        const int whole = exponent + 1;
        if (n <= whole) {
            out.append(digits, static_cast<std::size_t>(n));
            out.append(static_cast<std::size_t>(whole - n), '0');
            out += ".0";
        } else {
            out.append(digits, static_cast<std::size_t>(whole));
            out += '.';
            out.append(digits + whole, static_cast<std::size_t>(n - whole));
        }
    } else if (exponent < 0 && (exponent >= -5 || positional)) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out.append(digits, static_cast<std::size_t>(n));
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits + 1, static_cast<std::size_t>(n - 1));
        }
        out += 'e';
        out += exponent < 0 ? '-' : '+';
        append_unsigned(out, static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent));
    }
}

}  // namespace

double Number::as_double() const {
    switch (form) {
        case Form::kUnsigned: return static_cast<double>(unsigned_value);
        case Form::kNegative: return static_cast<double>(negative_value);
        case Form::kDouble: break;
    }
    return double_value;
}

double parse_double(std::string_view text) { return parse_decimal<double>(text); }
float parse_float(std::string_view text) { return parse_decimal<float>(text); }

void append_double(std::string& out, double value, Notation notation) { append_shortest(out, value, notation); }
void append_float(std::string& out, float value, Notation notation) { append_shortest(out, value, notation); }

void append_unsigned(std::string& out, std::uint64_t value) {
    char text[24];
    const auto written = std::to_chars(text, text + sizeof text, value);
    out.append(text, written.ptr);
}

void append_signed(std::string& out, std::int64_t value) {
    char text[24];
    const auto written = std::to_chars(text, text + sizeof text, value);
    out.append(text, written.ptr);
}

}  // namespace qm_json
