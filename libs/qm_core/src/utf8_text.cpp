/*
 * Builds text that holds the input with each undecodable byte replaced by U+FFFD.
 */
#include "qm_core/utf8_text.hpp"

#include "qm_core/utf8.hpp"

namespace qm_core {

Utf8Text::Utf8Text(std::string_view text) {
    static constexpr std::string_view kReplacement = "\xef\xbf\xbd";  // U+FFFD
    text_.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8::decode(text, at).length;
        if (length == 0) {
            text_ += kReplacement;
            // Skips one byte only, so a valid character right after the bad byte survives.
            at += 1;
        } else {
            text_ += text.substr(at, length);
            at += length;
        }
    }
}

}  // namespace qm_core
