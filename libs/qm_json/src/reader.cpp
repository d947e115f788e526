/*
 * Steps through one in-memory JSON text with data_ and pos_; the same steps serve to skip a value,
 * build a Value or describe a mismatch. Methods return false on failure, and fail_at keeps the
 * first error until retry_from clears it. The array and object steps also return false at the
 * closing bracket, so a loop over next_element or next_key must end in leave_array or
 * leave_object, which tell the two apart through ok() and undo the depth added by enter. Strings
 * with escapes are decoded into the shared scratch_ buffer.
 */
#include "qm_json/reader.hpp"

#include <cmath>
#include <limits>

#include "qm_core/text.hpp"
#include "qm_json/value.hpp"

namespace qm_json {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends the one- to four-byte form of cp, six bits per continuation byte: U+20AC becomes e2 82
// ac. There is no range check; unicode_escape passes neither a surrogate nor a value above
// 0x10ffff.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

void append_braced_hex(std::string& out, std::uint32_t cp) {
    static constexpr char kHex[] = "0123456789abcdef";
    char digits[8];
    int n = 0;
    do {
        digits[n++] = kHex[cp & 0xf];
        cp >>= 4;
    } while (cp != 0);
    out += "\\u{";
    while (n > 0) out += digits[--n];
    out += '}';
}

}  // namespace

std::string Error::text() const {
    std::string out = message_;
    out += " at line ";
    append_unsigned(out, line_);
    out += " column ";
    append_unsigned(out, column_);
    return out;
}

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.text(); }

// A failure after the first one changes nothing, so callers up the stack may report again without
// hiding the cause. Lines count from 1, and the column is the number of bytes from the start of
// the line to index: in [1x, index 3 gives column 3, the x. An index just past a newline gives
// column 0 of the following line.
bool Reader::fail_at(std::size_t index, std::string_view message) {
    if (failed_) return false;
    failed_ = true;
    std::size_t line_start = 0;
    std::size_t line = 1;
    for (std::size_t i = 0; i < index; ++i) {
        if (data_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    error_ = Error(std::string(message), line, index - line_start);
    return false;
}

// For errors found after the offending byte was consumed: pos_ then already yields its one-based
// column.
bool Reader::fail_here(std::string_view message) { return fail_at(pos_, message); }

// For errors found by looking ahead, with the offending byte still at pos_; one is added to give
// the column fail_here would give after consuming it. At the end of input there is no such byte,
// so the index stays at size_.
bool Reader::fail_at_next(std::string_view message) { return fail_at(pos_ < size_ ? pos_ + 1 : size_, message); }

bool Reader::fail_type(std::string_view found, std::string_view expecting) {
    std::string message = "invalid type: ";
    message += found;
    message += ", expected ";
    message += expecting;
    return fail_here(message);
}

bool Reader::fail_value(std::string_view found, std::string_view expecting) {
    std::string message = "invalid value: ";
    message += found;
    message += ", expected ";
    message += expecting;
    return fail_here(message);
}

bool Reader::fail_after_key(std::string_view message) {
    if (peek() == '}') ++pos_;
    return fail_here(message);
}

// Without clearing failed_, fail_at would ignore the errors of the second attempt. The depth must
// go back too, because leave_array and leave_object lower it only on success.
void Reader::retry_from(Mark mark) {
    pos_ = mark.pos;
    depth_ = mark.depth;
    failed_ = false;
    error_ = Error();
}

bool Reader::finish() {
    if (peek() != kEnd) return fail_at_next("trailing characters");
    return ok();
}

// Matches the rest of a literal whose first letter is already consumed. The mismatching byte is
// consumed as well, so nulx fails at column 4.
bool Reader::ident(std::string_view rest) {
    for (const char expected : rest) {
        if (pos_ == size_) return fail_here("EOF while parsing a value");
        if (data_[pos_++] != expected) return fail_here("expected ident");
    }
    return true;
}

bool Reader::read_null() {
    ++pos_;
    return ident("ull");
}

// The caller must have seen t or f at pos_: anything but t is taken as the start of false. out is
// set before the rest is checked, so it means nothing after a failure.
bool Reader::read_bool(bool& out) {
    out = data_[pos_++] == 't';
    return ident(out ? "rue" : "alse");
}

bool Reader::read_number(Number& out) {
    std::string_view text;
    return read_number(out, text);
}

// Needs pos_ on a minus sign or digit, as the first byte is read without a bounds check. One pass
// checks the grammar and gathers the integer value; parse_double runs only for what the two
// integer forms cannot hold. text is a view of the input, sign included.
bool Reader::read_number(Number& out, std::string_view& text) {
    const std::size_t begin = pos_;
    const bool negative = data_[pos_] == '-';
    if (negative) ++pos_;
    if (pos_ == size_) return fail_here("EOF while parsing a value");
    const char lead = data_[pos_++];
    std::uint64_t magnitude = 0;
    bool fits = true;  // the digits so far fit 64 bits
    if (lead == '0') {
        // One leading zero only.
        if (pos_ < size_ && is_digit(data_[pos_])) return fail_at_next("invalid number");
    } else if (is_digit(lead)) {
        magnitude = static_cast<std::uint64_t>(lead - '0');
        // Nineteen digits always fit; the twentieth only up to 2^64 - 1.
        constexpr std::uint64_t kTenth = std::numeric_limits<std::uint64_t>::max() / 10;
        constexpr std::uint64_t kLastDigit = std::numeric_limits<std::uint64_t>::max() % 10;
        for (int digits = 1; pos_ < size_ && is_digit(data_[pos_]); ++pos_, ++digits) {
            const auto digit = static_cast<std::uint64_t>(data_[pos_] - '0');
            // digits counts those already read. For 18446744073709551616 the first nineteen give
            // 1844674407370955161, equal to kTenth, and the last digit 6 exceeds kLastDigit, 5, so
            // fits turns false and the number becomes a double.
            if (digits >= 19) fits = fits && digits == 19 && (magnitude < kTenth || (magnitude == kTenth && digit <= kLastDigit));
            if (fits) magnitude = magnitude * 10 + digit;
        }
    } else {
        return fail_here("invalid number");
    }
    bool integer = true;
    if (pos_ < size_ && data_[pos_] == '.') {
        integer = false;
        ++pos_;
        if (pos_ == size_) return fail_at_next("EOF while parsing a value");
        // This byte is only looked at, while the exponent check below consumes its byte and uses
        // fail_here; both report the column of the bad byte.
        if (!is_digit(data_[pos_])) return fail_at_next("invalid number");
        while (pos_ < size_ && is_digit(data_[pos_])) ++pos_;
    }
    if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
        integer = false;
        ++pos_;
        if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) ++pos_;
        if (pos_ == size_) return fail_here("EOF while parsing a value");
        if (!is_digit(data_[pos_++])) return fail_here("invalid number");
        while (pos_ < size_ && is_digit(data_[pos_])) ++pos_;
    }
    text = std::string_view(data_ + begin, pos_ - begin);

    constexpr std::uint64_t kNegativeLimit = std::uint64_t{1} << 63;
    if (integer && fits && !negative) {
        out = Number::of_unsigned(magnitude);
    } else if (integer && fits && magnitude != 0 && magnitude <= kNegativeLimit) {
        // -2^63 has no positive counterpart in i64; build it from -(2^63 - 1).
        out = Number::of_negative(magnitude == kNegativeLimit ? std::numeric_limits<std::int64_t>::min()
                                                              : -static_cast<std::int64_t>(magnitude));
    } else {
        // Fractions, exponents, -0 and whole numbers beyond 64 bits.
        const double value = parse_double(text);
        // Only overflow is an error: 1e400 fails here, while 1e-400 has quietly become 0.0.
        if (std::isinf(value)) return fail_here("number out of range");
        out = Number::of_double(value);
    }
    return true;
}

bool Reader::read_string(std::string& out) {
    std::string_view view;
    if (!read_string(view)) return false;
    out.assign(view);
    return true;
}

// Without escapes the result is a view of the input; with them it is a view of scratch_, which the
// next string with an escape overwrites, so text to be kept must be copied first. Plain bytes are
// copied in runs: for a\nb the a is appended at the backslash, escape() adds the newline, and the
// b follows at the closing quotation mark.
bool Reader::read_string(std::string_view& out) {
    ++pos_;  // the opening quotation mark
    const std::size_t begin = pos_;
    std::size_t run = pos_;  // start of the bytes not yet copied to the buffer
    bool escaped = false;
    bool non_ascii = false;
    for (;;) {
        while (pos_ < size_) {
            const auto c = static_cast<unsigned char>(data_[pos_]);
            if (c == '"' || c == '\\' || c < 0x20) break;
            non_ascii |= c >= 0x80;
            ++pos_;
        }
        if (pos_ == size_) return fail_here("EOF while parsing a string");
        const char c = data_[pos_];
        if (c == '"') {
            const std::string_view raw(data_ + begin, pos_ - begin);
            const std::size_t end = pos_++;
            // Escapes are ASCII and decode to valid text, so the raw bytes
            // decide; the check comes when the whole string has been seen.
            if (non_ascii && !qm_core::is_utf8(raw)) return fail_here("invalid unicode code point");
            if (!escaped) {
                out = raw;
            } else {
                scratch_.append(data_ + run, end - run);
                out = scratch_;
            }
            return true;
        }
        if (c == '\\') {
            // Cleared at the first escape only, so a string without any leaves an earlier view of
            // scratch_ intact.
            if (!escaped) scratch_.clear();
            escaped = true;
            scratch_.append(data_ + run, pos_ - run);
            ++pos_;
            if (!escape()) return false;
            run = pos_;
            continue;
        }
        // The control character counts as consumed, so a raw newline is reported at column 0 of
        // the next line.
        ++pos_;
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
}

bool Reader::escape() {
    if (pos_ == size_) return fail_here("EOF while parsing a string");
    switch (data_[pos_++]) {
        case '"': scratch_ += '"'; return true;
        case '\\': scratch_ += '\\'; return true;
        case '/': scratch_ += '/'; return true;
        case 'b': scratch_ += '\b'; return true;
        case 'f': scratch_ += '\f'; return true;
        case 'n': scratch_ += '\n'; return true;
        case 'r': scratch_ += '\r'; return true;
        case 't': scratch_ += '\t'; return true;
        case 'u': return unicode_escape();
        default: return fail_here("invalid escape");
    }
}

// With fewer than four bytes left the input counts as ended, whatever those bytes are. Otherwise
// all four are consumed before the verdict, so a bad digit is reported at the column of the
// fourth.
bool Reader::hex_escape(std::uint32_t& out) {
    if (size_ - pos_ < 4) {
        pos_ = size_;
        return fail_here("EOF while parsing a string");
    }
    out = 0;
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_digit(data_[pos_ + static_cast<std::size_t>(i)]);
        valid &= digit >= 0;
        out = (out << 4) | static_cast<std::uint32_t>(digit & 0xf);
    }
    pos_ += 4;
    if (!valid) return fail_here("invalid escape");
    return true;
}

bool Reader::unicode_escape() {
    std::uint32_t unit = 0;
    if (!hex_escape(unit)) return false;
    if (unit >= 0xdc00 && unit <= 0xdfff) return fail_here("lone leading surrogate in hex escape");
    if (unit < 0xd800 || unit > 0xdbff) {
        append_utf8(scratch_, unit);
        return true;
    }
    // A leading surrogate must be followed at once by the \u escape of a
    // trailing one.
    for (const char expected : {'\\', 'u'}) {
        if (pos_ == size_) return fail_here("EOF while parsing a string");
        if (data_[pos_++] != expected) return fail_here("unexpected end of hex escape");
    }
    std::uint32_t trailing = 0;
    if (!hex_escape(trailing)) return false;
    if (trailing < 0xdc00 || trailing > 0xdfff) return fail_here("lone leading surrogate in hex escape");
    // Each half carries ten bits: d83d and de00 give 0x10000 + (0x3d << 10) + 0x200 = 0x1f600. The
    // largest pair gives 0x10ffff.
    append_utf8(scratch_, 0x10000 + ((unit - 0xd800) << 10) + (trailing - 0xdc00));
    return true;
}

// Needs pos_ on the opening bracket. The limit also bounds the recursion of skip_value and
// read_value, which pass through here before descending.
bool Reader::enter() {
    if (depth_ >= kMaxDepth) return fail_at_next("recursion limit exceeded");
    ++depth_;
    ++pos_;
    return true;
}

// True means that an element is to be read at pos_; false means a closing bracket, left for
// leave_array, or a failure. first must start out true and spares the opening element its comma.
// In [,1] the comma is therefore handed on as an element, and skip_value or read_value rejects it.
bool Reader::next_element(bool& first) {
    int c = peek();
    if (c == ']') return false;
    if (c == kEnd) return fail_at_next("EOF while parsing a list");
    if (!first) {
        if (c != ',') return fail_at_next("expected `,` or `]`");
        ++pos_;
        c = peek();
        if (c == ']') return fail_at_next("trailing comma");
        if (c == kEnd) return fail_at_next("EOF while parsing a value");
    }
    first = false;
    return true;
}

// Works like next_element, but also checks the first byte of the key: true guarantees a quotation
// mark at pos_, as read_string needs.
bool Reader::at_key(bool& first) {
    int c = peek();
    if (c == '}') return false;
    if (c == kEnd) return fail_at_next("EOF while parsing an object");
    if (!first) {
        if (c != ',') return fail_at_next("expected `,` or `}`");
        ++pos_;
        c = peek();
    }
    first = false;
    if (c == '"') return true;
    if (c == '}') return fail_at_next("trailing comma");
    if (c == kEnd) return fail_at_next("EOF while parsing a value");
    return fail_at_next("key must be a string");
}

bool Reader::colon() {
    const int c = peek();
    if (c == ':') {
        ++pos_;
        return true;
    }
    if (c == kEnd) return fail_at_next("EOF while parsing an object");
    return fail_at_next("expected `:`");
}

// Also serves callers that stop before the last element. The ok() test separates a failed
// next_element from one that met the closing bracket.
bool Reader::leave_array() {
    if (!ok()) return false;
    const int c = peek();
    if (c == ']') {
        ++pos_;
        --depth_;
        return true;
    }
    if (c == kEnd) return fail_at_next("EOF while parsing a list");
    if (c == ',') {
        // A value beyond the ones the reader wanted.
        ++pos_;
        if (peek() == ']') return fail_at_next("trailing comma");
    }
    return fail_at_next("trailing characters");
}

bool Reader::leave_object() {
    if (!ok()) return false;
    const int c = peek();
    if (c == '}') {
        ++pos_;
        --depth_;
        return true;
    }
    if (c == kEnd) return fail_at_next("EOF while parsing an object");
    if (c == ',') return fail_at_next("trailing comma");
    return fail_at_next("trailing characters");
}

// Discards the value but checks it as read_value does: bad UTF-8, numbers out of range and
// excessive depth fail here too.
bool Reader::skip_value() {
    const int c = peek();
    switch (c) {
        case kEnd: return fail_at_next("EOF while parsing a value");
        case 'n': return read_null();
        case 't':
        case 'f': {
            bool b;
            return read_bool(b);
        }
        case '"': {
            std::string_view s;
            return read_string(s);
        }
        case '[': {
            if (!enter()) return false;
            bool first = true;
            while (next_element(first)) {
                if (!skip_value()) return false;
            }
            return leave_array();
        }
        case '{': {
            if (!enter()) return false;
            bool first = true;
            std::string_view key;
            while (next_key(first, key)) {
                if (!colon() || !skip_value()) return false;
            }
            return leave_object();
        }
        default:
            if (c == '-' || is_digit(c)) {
                Number n;
                return read_number(n);
            }
            return fail_at_next("expected value");
    }
}

// Replaces whatever out held. After a failure out may hold a partly read value.
bool Reader::read_value(Value& out) {
    const int c = peek();
    switch (c) {
        case kEnd: return fail_at_next("EOF while parsing a value");
        case 'n': out.data.emplace<std::monostate>(); return read_null();
        case 't':
        case 'f': return read_bool(out.data.emplace<bool>());
        case '"': return read_string(out.data.emplace<std::string>());
        case '[': {
            if (!enter()) return false;
            auto& elements = out.data.emplace<Value::Array>();
            bool first = true;
            while (next_element(first)) {
                // The nested read fills the new element in place; elements does not grow again
                // until it returns, so the reference stays valid.
                if (!read_value(elements.emplace_back())) return false;
            }
            return leave_array();
        }
        case '{': {
            if (!enter()) return false;
            auto& members = out.data.emplace<Value::Object>();
            bool first = true;
            std::string_view key;
            while (next_key(first, key)) {
                Value::Member& member = members.emplace_back();
                // Copied before the value is read, because an escaped string in the value would
                // overwrite scratch_, where a decoded key lies.
                member.name.assign(key);
                if (!colon() || !read_value(member.value)) return false;
            }
            return leave_object();
        }
        default:
            if (c == '-' || is_digit(c)) return read_number(out.data.emplace<Number>());
            return fail_at_next("expected value");
    }
}

// Returns false in every case. Scalars are read in full first, so that the message can quote them
// and a malformed one reports its own syntax error instead. Arrays and objects are told by their
// bracket alone and stay unread.
bool Reader::fail_invalid_type(std::string_view expecting) {
    const int c = peek();
    std::string found;
    switch (c) {
        case kEnd: return fail_at_next("EOF while parsing a value");
        case 'n':
            if (!read_null()) return false;
            found = "null";
            break;
        case 't':
        case 'f': {
            bool b = false;
            if (!read_bool(b)) return false;
            found = b ? "boolean `true`" : "boolean `false`";
            break;
        }
        case '"': {
            std::string_view s;
            if (!read_string(s)) return false;
            found = describe_string(s);
            break;
        }
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default: {
            if (c != '-' && !is_digit(c)) return fail_at_next("expected value");
            Number n;
            if (!read_number(n)) return false;
            found = describe_number(n);
            break;
        }
    }
    return fail_type(found, expecting);
}

std::string describe_number(const Number& number) {
    std::string out;
    switch (number.form) {
        case Number::Form::kUnsigned:
            out = "integer `";
            append_unsigned(out, number.unsigned_value);
            break;
        case Number::Form::kNegative:
            out = "integer `";
            append_signed(out, number.negative_value);
            break;
        case Number::Form::kDouble:
            out = "floating point `";
            append_double(out, number.double_value, Notation::kPositional);
            break;
    }
    out += '`';
    return out;
}

std::string describe_string(std::string_view text) {
    std::string out = "string \"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7f) {
            append_braced_hex(out, c);
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            // U+0080..U+009F, the second block of control characters.
            append_braced_hex(out, static_cast<unsigned char>(text[i + 1]));
            // In c2 85 the second byte equals the code point, U+0085, as c2 contributes just the
            // 0x80 bit. That byte is used up now, so step over it.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

// Gives one name alone, two joined by "or", and three or more as a comma list after "one of". No
// names give an empty string, which unknown_field and unknown_variant rely on.
std::string name_list(std::span<const std::string_view> names) {
    std::string out;
    if (names.size() > 2) out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += names.size() == 2 ? " or " : ", ";
        out += '`';
        out += names[i];
        out += '`';
    }
    return out;
}

}  // namespace qm_json
