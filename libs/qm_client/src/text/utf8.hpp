// One UTF-8 sequence at a time, for the edits and repairs of typed text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qm_client::utf8 {

struct Sequence {
    std::size_t length = 0;  // 0: the bytes at that place are not one
    std::uint32_t code_point = 0;
};

inline bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The well-formed sequence at `at` (no overlong forms, surrogates or values
// past U+10FFFF).
inline Sequence decode_at(std::string_view s, std::size_t at) {
    const auto lead = static_cast<unsigned char>(s[at]);
    std::size_t length = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if (lead < 0x80) return {1, lead};
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1Fu, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0Fu, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07u, min = 0x10000;
    } else {
        return {};
    }
    if (s.size() - at < length) return {};
    for (std::size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(s[at + i]);
        if (!is_continuation(c)) return {};
        cp = (cp << 6) | (c & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {length, cp};
}

}  // namespace qm_client::utf8
