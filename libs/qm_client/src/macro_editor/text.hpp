// The small text rules the macro editor's files share: ASCII white space and
// counting UTF-8 characters.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace qm_client::macro_editor::text {

inline bool is_space(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
inline bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Empty once white space is trimmed.
inline bool blank(std::string_view s) { return std::all_of(s.begin(), s.end(), is_space); }

inline std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Unicode scalar values, counted by their lead bytes.
inline std::size_t characters(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !is_continuation(c); }));
}

// The first `n` characters.
inline std::string first_characters(std::string_view s, std::size_t n) {
    std::size_t end = 0;
    std::size_t seen = 0;
    while (end < s.size()) {
        if (!is_continuation(s[end]) && seen++ == n) break;
        ++end;
    }
    return std::string(s.substr(0, end));
}

}  // namespace qm_client::macro_editor::text
