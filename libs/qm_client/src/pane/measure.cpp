#include "measure.hpp"

#include <cstdint>

#include "qm_render/front/text.hpp"

namespace qm_client::pane::measure {
namespace {

// The length of the UTF-8 sequence at `i` and its code point; a broken
// sequence counts as one byte that is not white space.
std::size_t decode(std::string_view s, std::size_t i, std::uint32_t& cp) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
        cp = 0xFFFD;
        return 1;
    }
    cp = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    for (std::size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return 1;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    return n;
}

// Unicode's White_Space property.
bool white(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

float width(std::string_view text, float size, FontWeight face) {
    return qm_render::front::text::text_width(text, face, size, 0.0f);
}

int lines(std::string_view text, float size, FontWeight face, float limit) {
    const float space = width(" ", size, face);
    int count = 1;
    float line = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint32_t cp = 0;
        std::size_t n = decode(text, i, cp);
        if (white(cp)) {
            i += n;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size()) {
            n = decode(text, i, cp);
            if (white(cp)) break;
            i += n;
        }
        const float w = width(text.substr(start, i - start), size, face);
        if (line > 0 && line + space + w > limit) {
            ++count;
            line = w;
        } else {
            line += line > 0 ? space + w : w;
        }
    }
    return count;
}

}  // namespace qm_client::pane::measure
