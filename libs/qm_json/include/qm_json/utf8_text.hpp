// The JSON kind of well-formed text: a string either way; a string read is
// made into a Utf8Text as any text is.
#pragma once

#include <string>

#include "qm_core/utf8_text.hpp"
#include "qm_json/kinds.hpp"

namespace qm_json {

template <>
struct Kind<qm_core::Utf8Text> {
    static bool read(Reader& r, qm_core::Utf8Text& out) {
        std::string text;
        if (!Kind<std::string>::read(r, text)) return false;
        out = qm_core::Utf8Text(text);
        return true;
    }
    static void write(Writer& w, const qm_core::Utf8Text& value) { w.string(value.str()); }
};

}  // namespace qm_json
