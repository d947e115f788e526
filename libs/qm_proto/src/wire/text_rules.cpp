#include "text_rules.hpp"

#include <cstdint>

#include "qm_core/utf8.hpp"

namespace qm_proto::wire {

namespace {

constexpr char32_t kNotACodePoint = 0xffffffff;

// The code point starting at `at`, advancing past it; sequences are read by
// their shape. A byte that starts none stands for itself as kNotACodePoint;
// texts from the wire are UTF-8 already, but these rules may be asked about
// any text.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    const qm_core::utf8::Sequence s = qm_core::utf8::decode(text, at, qm_core::utf8::Form::kShape);
    if (s.length == 0) {
        ++at;
        return kNotACodePoint;
    }
    at += s.length;
    return s.code_point;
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
