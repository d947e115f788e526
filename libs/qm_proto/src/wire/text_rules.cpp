#include "text_rules.hpp"

#include <cstdint>

namespace qm_proto::wire {

namespace {

constexpr char32_t kNotACodePoint = 0xffffffff;

// The code point starting at `at`, advancing past it. A byte that does not
// start a well-formed sequence stands for itself as kNotACodePoint; texts from
// the wire are UTF-8 already, but these rules may be asked about any text.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 1;
    char32_t cp = lead;
    if (lead >= 0xf0) {
        length = 4;
        cp = lead & 0x07;
    } else if (lead >= 0xe0) {
        length = 3;
        cp = lead & 0x0f;
    } else if (lead >= 0xc0) {
        length = 2;
        cp = lead & 0x1f;
    } else if (lead >= 0x80) {
        ++at;
        return kNotACodePoint;
    }
    if (text.size() - at < length) {
        ++at;
        return kNotACodePoint;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xc0) != 0x80) {
            ++at;
            return kNotACodePoint;
        }
        cp = (cp << 6) | (byte(at + k) & 0x3f);
    }
    at += length;
    return cp;
}

// The code point ending just before `end`, moving `end` to its start.
char32_t previous_code_point(std::string_view text, std::size_t& end) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xc0) == 0x80) --start;
    std::size_t at = start;
    const char32_t cp = next_code_point(text, at);
    if (at != end) {
        end -= 1;
        return kNotACodePoint;
    }
    end = start;
    return cp;
}

constexpr bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
           cp == 0x3000;
}

}  // namespace

bool has_control_character(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const char32_t cp = next_code_point(text, at);
        if (cp < 32 || (cp >= 127 && cp <= 159)) return true;
    }
    return false;
}

bool is_trimmed(std::string_view text) {
    if (text.empty()) return true;
    std::size_t at = 0;
    if (is_white_space(next_code_point(text, at))) return false;
    std::size_t end = text.size();
    return !is_white_space(previous_code_point(text, end));
}

bool is_blank(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (!is_white_space(next_code_point(text, at))) return false;
    }
    return true;
}

}  // namespace qm_proto::wire
