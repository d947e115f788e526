#include "measure.hpp"

#include <cstdint>

#include "qm_core/utf8.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::pane::measure {
namespace {

// The length of the UTF-8 sequence at `i` and its code point; sequences are
// read by their shape, and a byte that starts none counts as one character
// that is not white space.
std::size_t decode(std::string_view s, std::size_t i, std::uint32_t& cp) {
    const qm_core::utf8::Sequence seq = qm_core::utf8::decode_or_replace(s, i, qm_core::utf8::Form::kShape);
    cp = seq.code_point;
    return seq.length;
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
