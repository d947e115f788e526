// The outcome of a decode or a check as one text: "ok" or the error's text,
// so that tables of cases compare one value.
#pragma once

#include <string_view>

#include "qm_formats/file.hpp"

namespace qm_formats::testing {

template <class T>
std::string_view outcome(const Decoded<T>& decoded) {
    return decoded ? std::string_view("ok") : decoded.error().text();
}

inline std::string_view outcome(const Checked& checked) {
    return checked ? std::string_view("ok") : checked.error().text();
}

// An element reader's outcome: "ok" only when it read everything it was given.
template <class Read>
std::string_view read_outcome(std::span<const std::uint8_t> bytes, Read read) {
    Cursor in(bytes);
    read(in);
    if (in.ok()) in.finish();
    return in.ok() ? std::string_view("ok") : in.error().text();
}

}  // namespace qm_formats::testing
