// Text helpers shared by every library.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qm_core {

// Two lowercase hexadecimal digits per byte, high nibble first.
std::string hex(std::span<const std::uint8_t> bytes);

// Escapes the five HTML-significant characters (" & ' < >); every other
// character, non-ASCII included, is copied unchanged.
std::string escape_html(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_utf8(std::span<const std::uint8_t> bytes);
bool is_utf8(std::string_view text);

}  // namespace qm_core
