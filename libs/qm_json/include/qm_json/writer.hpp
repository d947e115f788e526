// The compact JSON writer: no whitespace anywhere, members in the order the
// caller writes them, appended to a buffer the caller owns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qm_json/number.hpp"

namespace qm_json {

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void null() { value_begins(); out_ += "null"; }
    void boolean(bool value) { value_begins(); out_ += value ? "true" : "false"; }
    void unsigned_integer(std::uint64_t value) { value_begins(); append_unsigned(out_, value); }
    void signed_integer(std::int64_t value) { value_begins(); append_signed(out_, value); }
    // Shortest decimal form that reads back as the same value (see number.hpp);
    // a value with no JSON form (infinite, NaN) is written as null.
    void f64(double value);
    void f32(float value);
    void number(const Number& value);
    // Between quotation marks; the quotation mark and the reverse solidus with
    // a reverse solidus before them, U+0008, U+0009, U+000A, U+000C and U+000D
    // as \b \t \n \f \r, every other character below U+0020 as \u00xx; all
    // else (the solidus, U+007F, non-ASCII) as it stands.
    void string(std::string_view text);

    void begin_object() { value_begins(); out_ += '{'; need_comma_ = false; }
    void key(std::string_view name);
    void end_object() { out_ += '}'; need_comma_ = true; }
    void begin_array() { value_begins(); out_ += '['; need_comma_ = false; }
    void end_array() { out_ += ']'; need_comma_ = true; }

    std::string& out() { return out_; }

private:
    // The comma is owed by whatever comes after a finished value in the same
    // container; a key's value and a container's first element owe none.
    void value_begins() {
        if (need_comma_) out_ += ',';
        need_comma_ = true;
    }
    void quoted(std::string_view text);

    std::string& out_;
    bool need_comma_ = false;
};

}  // namespace qm_json
