// Decoding UTF-8 one sequence at a time: the one reader every library walks
// text with. Callers differ only in what a byte that starts no sequence means
// to them (a stop, a skip, a stand-in character), so that choice stays theirs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qm_core::utf8 {

// What counts as a sequence.
enum class Form : std::uint8_t {
    // Unicode's well-formed UTF-8: no overlong form, no surrogate, nothing
    // past U+10FFFF.
    kWellFormed,
    // Only the shape: a lead byte and as many continuation bytes as it
    // announces (0xf0 to 0xff announce three), whatever value they spell.
    // For text rules that look at characters but leave validity to others.
    kShape,
};

struct Sequence {
    char32_t code_point = 0;
    std::size_t length = 0;  // bytes; 0 when no sequence of the form starts there
};

inline constexpr char32_t kReplacement = 0xfffd;

constexpr bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The sequence starting at `at` (which must be inside `text`).
constexpr Sequence decode(std::string_view text, std::size_t at, Form form = Form::kWellFormed) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t least = 0;
    if (lead >= 0xc0 && lead <= 0xdf) {
        length = 2, code_point = lead & 0x1fu, least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, code_point = lead & 0x0fu, least = 0x800;
    } else if (lead >= 0xf0) {
        length = 4, code_point = lead & 0x07u, least = 0x10000;
    } else {
        return {};  // a continuation byte without its lead
    }
    if (text.size() - at < length) return {};
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if (!is_continuation(next)) return {};
        code_point = (code_point << 6) | (next & 0x3fu);
    }
    if (form == Form::kWellFormed) {
        // A lead of 0xf8 and up passes the shape as four bytes but leaves its
        // high bits out of the value; it is never well-formed.
        if (lead > 0xf4 || code_point < least || code_point > 0x10ffff ||
            (code_point >= 0xd800 && code_point <= 0xdfff)) {
            return {};
        }
    }
    return {code_point, length};
}

// The sequence at `at`, or U+FFFD over that one byte when none starts there:
// every byte then belongs to exactly one character and no input stops a walk.
constexpr Sequence decode_or_replace(std::string_view text, std::size_t at, Form form = Form::kWellFormed) {
    const Sequence s = decode(text, at, form);
    if (s.length == 0) return {kReplacement, 1};
    return s;
}

// Whether a character starts at `at` (the end of the text counts), with the
// characters as decode_or_replace walks well-formed text.
constexpr bool is_char_boundary(std::string_view text, std::size_t at) {
    if (at > text.size()) return false;
    std::size_t i = 0;
    while (i < at) i += decode_or_replace(text, i).length;
    return i == at;
}

}  // namespace qm_core::utf8
