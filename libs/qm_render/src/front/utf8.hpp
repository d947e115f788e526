// Walking UTF-8 text character by character. Text reaching the front
// renderer is meant to be UTF-8; a byte that does not start a well-formed
// sequence is taken as a character of its own (code point U+FFFD), so every
// byte belongs to exactly one character and no input stops the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qm_render::front {

struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 1;  // bytes
};

inline Utf8Char decode_utf8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t least = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, code = lead & 0x1f, least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, code = lead & 0x0f, least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return {0xfffd, 1};
    }
    if (at + length > text.size()) return {0xfffd, 1};
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(at + i);
        if ((next & 0xc0) != 0x80) return {0xfffd, 1};
        code = (code << 6) | (next & 0x3f);
    }
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return {0xfffd, 1};
    return {code, length};
}

// Whether a character starts at `at` (the end of the text counts), with the
// characters as decode_utf8 walks them.
inline bool is_char_boundary(std::string_view text, std::size_t at) {
    if (at > text.size()) return false;
    std::size_t i = 0;
    while (i < at) i += decode_utf8(text, i).length;
    return i == at;
}

}  // namespace qm_render::front
