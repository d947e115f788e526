// The UTF-8 check against a plain decoder that rebuilds every code point and
// refuses what a strict decoder must refuse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qm_core/text.hpp"

namespace {

bool reference_utf8(const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t lead = data[i];
        std::size_t length;
        std::uint32_t cp;
        // The lead byte's high bits give the length and its low bits start the code point. A stray
        // continuation byte (0x80 to 0xbf) or 0xf8 and above matches no case.
        if (lead < 0x80) { length = 1; cp = lead; }
        else if ((lead & 0xe0) == 0xc0) { length = 2; cp = lead & 0x1f; }
        else if ((lead & 0xf0) == 0xe0) { length = 3; cp = lead & 0x0f; }
        else if ((lead & 0xf8) == 0xf0) { length = 4; cp = lead & 0x07; }
        else return false;
        // i < size holds here, so the subtraction cannot wrap, and passing keeps data[i + k] in
        // range.
        if (size - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((data[i + k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (data[i + k] & 0x3f);
        }
        // Indexed by length to refuse overlong forms: c0 80 decodes to 0 with length 2, below
        // 0x80.
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < smallest[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A disagreement either way aborts; empty input counts as valid in the reference.
    if (qm_core::is_utf8(std::span(data, size)) != reference_utf8(data, size)) std::abort();
    return 0;
}
