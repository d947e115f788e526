/*
 * Turns bytes into lowercase hex, escapes text for HTML, and checks that bytes or text are UTF-8.
 */
#include "qm_core/text.hpp"

#include "qm_core/utf8.hpp"

namespace qm_core {

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The high nibble goes first, so the byte 0x4f becomes "4f".
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return out;
}

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&#39;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c; break;
        }
    }
    return out;
}

bool is_utf8(std::span<const std::uint8_t> bytes) {
    return is_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool is_utf8(std::string_view text) {
    // Empty text passes. A decoded length of 0 marks a malformed sequence and has to end the loop,
    // since adding 0 would never move past it.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8::decode(text, at).length;
        if (length == 0) return false;
        at += length;
    }
    return true;
}

}  // namespace qm_core
