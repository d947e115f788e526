// The text rules the panel layer's files share: Unicode white space, control
// characters, counting and removing characters, and writing them as UTF-8.
// Text from the world may be malformed; every walk replaces a byte that
// starts no sequence instead of stopping.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "qm_core/utf8.hpp"

namespace qm_client::play::text {

// Unicode's White_Space characters.
constexpr bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// C0 controls and DEL with the C1 controls.
constexpr bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

inline std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t at = 0; at < s.size();) {
        const auto seq = qm_core::utf8::decode_or_replace(s, at);
        out.push_back(seq.code_point);
        at += seq.length;
    }
    return out;
}

inline std::size_t characters(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < s.size(); ++n) at += qm_core::utf8::decode_or_replace(s, at).length;
    return n;
}

inline void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

inline std::string utf8(char32_t c) {
    std::string out;
    append(out, c);
    return out;
}

// Removes the last whole character.
inline void pop_character(std::string& s) {
    if (s.empty()) return;
    std::size_t last = 0;
    for (std::size_t at = 0; at < s.size();) {
        last = at;
        at += qm_core::utf8::decode_or_replace(s, at).length;
    }
    s.erase(last);
}

// The text without the Unicode white space at its ends.
inline std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const auto seq = qm_core::utf8::decode_or_replace(s, begin);
        if (!is_white_space(seq.code_point)) break;
        begin += seq.length;
    }
    std::size_t end = begin;
    for (std::size_t at = begin; at < s.size();) {
        const auto seq = qm_core::utf8::decode_or_replace(s, at);
        at += seq.length;
        if (!is_white_space(seq.code_point)) end = at;
    }
    return s.substr(begin, end - begin);
}

inline std::string_view trim_start(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const auto seq = qm_core::utf8::decode_or_replace(s, begin);
        if (!is_white_space(seq.code_point)) break;
        begin += seq.length;
    }
    return s.substr(begin);
}

inline bool blank(std::string_view s) { return trim(s).empty(); }

inline std::string decimal(std::uint64_t value) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, r.ptr);
}

inline std::string signed_decimal(std::int64_t value) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    return std::string(digits, r.ptr);
}

inline std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

inline std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The first character of a text, or none.
inline std::string first_character(std::string_view s) {
    if (s.empty()) return {};
    return std::string(s.substr(0, qm_core::utf8::decode_or_replace(s, 0).length));
}

// The stored text with each "{name}" of the pairs replaced in one pass:
// inserted values are never scanned again, so braces in a name from the
// world stay as written.
inline std::string fill_once(std::string_view stored,
                             std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    std::string out;
    for (std::size_t at = 0; at < stored.size();) {
        bool replaced = false;
        if (stored[at] == '{') {
            for (const auto& [name, value] : pairs) {
                if (stored.size() - at >= name.size() + 2 && stored.compare(at + 1, name.size(), name) == 0 &&
                    stored[at + 1 + name.size()] == '}') {
                    out += value;
                    at += name.size() + 2;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += stored[at++];
    }
    return out;
}

// A count from a measure: the whole part of a finite value clamped to
// 0..limit; 0 for a value that is not a number.
inline std::size_t whole(double value, std::size_t limit = 1'000'000) {
    if (!(value > 0)) return 0;
    if (value >= static_cast<double>(limit)) return limit;
    return static_cast<std::size_t>(value);
}

// Saturating product of a price and a count, both signed 64-bit.
inline std::int64_t times(std::int64_t price, std::int64_t count) {
    std::int64_t out = 0;
    if (__builtin_mul_overflow(price, count, &out)) {
        return (price < 0) != (count < 0) ? INT64_MIN : INT64_MAX;
    }
    return out;
}

}  // namespace qm_client::play::text
