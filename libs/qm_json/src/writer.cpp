/*
 * Appends JSON text to out_. Values and keys call value_begins before their own text, and strings
 * and keys share quoted, which looks up each byte in kEscapes. Numbers go to the append functions,
 * with non-finite ones written as null because JSON has no form for them.
 */
#include "qm_json/writer.hpp"

#include <array>
#include <cmath>

namespace qm_json {
namespace {

// For each byte: 0 when written as it stands, else the letter after the
// reverse solidus ('u' for the \u00xx form).
constexpr std::array<char, 256> kEscapes = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 'u';
    // These must follow the loop, as five of them replace the 'u' it has just stored.
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

}  // namespace

void Writer::f64(double value) {
    if (!std::isfinite(value)) return null();
    value_begins();
    append_double(out_, value);
}

void Writer::f32(float value) {
    if (!std::isfinite(value)) return null();
    value_begins();
    append_float(out_, value);
}

void Writer::number(const Number& value) {
    switch (value.form) {
        case Number::Form::kUnsigned: return unsigned_integer(value.unsigned_value);
        case Number::Form::kNegative: return signed_integer(value.negative_value);
        case Number::Form::kDouble: break;
    }
    f64(value.double_value);
}

void Writer::string(std::string_view text) {
    value_begins();
    quoted(text);
}

void Writer::key(std::string_view name) {
    value_begins();
    quoted(name);
    out_ += ':';
    // The value after the colon belongs to this key and must not get a comma in front.
    need_comma_ = false;
}

void Writer::quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const char escape = kEscapes[byte];
        if (escape == 0) continue;
        out_.append(text, run, i - run);
        run = i + 1;
        out_ += '\\';
        out_ += escape;
        if (escape == 'u') {
            out_ += "00";
            out_ += kHex[byte >> 4];
            out_ += kHex[byte & 0x0f];
        }
    }
    out_.append(text, run, text.size() - run);
    out_ += '"';
}

}  // namespace qm_json
