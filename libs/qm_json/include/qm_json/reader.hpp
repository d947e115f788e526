// The JSON tokenizer under every typed reader of the client.
//
// A reader walks one text from the front and stops at the first problem with
// one message and the place where it stood. Like the content cursor it keeps
// the first failure: every read returns false from then on, so a typed reader
// is a straight sequence of reads that returns as soon as one of them fails.
//
// Places follow one rule: a failure found at a byte not yet read (an
// unexpected character, the end of the text) stands at that byte; a failure
// found after reading a value (a number out of range for its member, an
// unknown member name) stands at the last byte read. Lines and columns count
// from 1, columns in bytes; just after a line break the reader stands at
// column 0 of the next line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "qm_json/number.hpp"

namespace qm_json {

class Error {
public:
    Error() = default;
    Error(std::string message, std::size_t line, std::size_t column)
        : message_(std::move(message)), line_(line), column_(column) {}

    const std::string& message() const { return message_; }
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }
    // "{message} at line {line} column {column}"
    std::string text() const;

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::string message_;
    std::size_t line_ = 0;
    std::size_t column_ = 0;
};

std::ostream& operator<<(std::ostream& out, const Error& error);

struct Value;

class Reader {
public:
    static constexpr int kEnd = -1;
    // Arrays and objects nest at most this deep, the outermost counting as 1.
    static constexpr int kMaxDepth = 127;

    explicit Reader(std::string_view text) : data_(text.data()), size_(text.size()) {}
    explicit Reader(std::span<const std::uint8_t> bytes)
        : data_(reinterpret_cast<const char*>(bytes.data())), size_(bytes.size()) {}

    bool ok() const { return !failed_; }
    // The first failure; only meaningful when !ok().
    const Error& error() const { return error_; }

    // Skips whitespace (space, tab, line feed, carriage return) and returns the
    // next byte, or kEnd at the end of the text. Reads nothing else.
    int peek() {
        while (pos_ < size_) {
            const char c = data_[pos_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
            ++pos_;
        }
        return kEnd;
    }
    // Only whitespace may follow the value: "trailing characters".
    bool finish();

    // Scalars; each starts at the byte peek() returned.
    bool read_null();               // at 'n'
    bool read_bool(bool& out);      // at 't' or 'f'
    bool read_number(Number& out);  // at '-' or a digit
    // The same, also giving the number's text (for conversions to float).
    bool read_number(Number& out, std::string_view& text);
    // At '"': the decoded text, viewed in the input when it holds no escape and
    // otherwise in a buffer of the reader that the next string read reuses.
    bool read_string(std::string_view& out);
    bool read_string(std::string& out);

    // Any value, checked and dropped; or kept whole with every member in order.
    bool skip_value();
    bool read_value(Value& out);

    // Containers. enter() stands at '[' or '{': the depth check, then the
    // bracket. next_element and next_key are true when an element or a member
    // follows (the member's name read, its colon not yet); false at the closing
    // bracket, which stays unread, or on failure (see ok()).
    bool enter();
    bool next_element(bool& first);
    bool next_key(bool& first, std::string_view& key) { return at_key(first) && read_string(key); }
    // A member name that is a decimal integer in quotation marks ("12"):
    // on_number(const Number&) checks the number read inside them.
    template <class OnNumber>
    bool next_numeric_key(bool& first, OnNumber&& on_number);
    bool colon();
    bool leave_array();
    bool leave_object();

    // Failures; each returns false so a reader can `return r.fail...`.
    bool fail_at_next(std::string_view message);  // at the byte about to be read
    bool fail_here(std::string_view message);     // at the last byte read
    // "invalid type: {the value here}, expected {expecting}": reads the scalar
    // value at the reader to name it; stands before a container.
    bool fail_invalid_type(std::string_view expecting);
    // "invalid type: {found}, expected {expecting}" and "invalid value: {found},
    // expected {expecting}" about the value just read.
    bool fail_type(std::string_view found, std::string_view expecting);
    bool fail_value(std::string_view found, std::string_view expecting);
    // A failure about the member name just read: the reader first steps over
    // whitespace and a closing brace, as when it leaves the object.
    bool fail_after_key(std::string_view message);

    // A place to come back to: the retry of an untagged value after a failed
    // reading, or the second pass over the members of a tagged message.
    struct Mark {
        std::size_t pos = 0;
        int depth = 0;
    };
    Mark mark() const { return {pos_, depth_}; }
    // Back to the mark, forgetting any failure since.
    void retry_from(Mark mark);
    // To the mark, keeping the reader's state otherwise.
    void go_to(Mark mark) {
        pos_ = mark.pos;
        depth_ = mark.depth;
    }

private:
    // True at the quotation mark that opens the next member's name.
    bool at_key(bool& first);
    bool ident(std::string_view rest);
    bool escape();
    bool hex_escape(std::uint32_t& out);
    bool unicode_escape();
    bool fail_at(std::size_t index, std::string_view message);

    const char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    bool failed_ = false;
    Error error_;
    std::string scratch_;
};

template <class OnNumber>
bool Reader::next_numeric_key(bool& first, OnNumber&& on_number) {
    if (!at_key(first)) return false;
    ++pos_;
    if (pos_ == size_) return fail_here("EOF while parsing a value");
    Number n;
    if (!read_number(n) || !on_number(n)) return false;
    if (pos_ < size_ && data_[pos_] == '"') {
        ++pos_;
        return true;
    }
    return fail_at_next("expected `\"`");
}

// The texts that name a value found, as the messages write them.
std::string describe_number(const Number& number);  // integer `5`, floating point `1.5`
std::string describe_string(std::string_view text);  // string "a\"b"
// A list of names: `a`; `a` or `b`; one of `a`, `b`, `c`.
std::string name_list(std::span<const std::string_view> names);

}  // namespace qm_json
