// The JSON facility's entry points: a whole text read into a typed value, and
// a typed value written as compact JSON.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "qm_json/kinds.hpp"
#include "qm_json/reader.hpp"
#include "qm_json/record.hpp"
#include "qm_json/value.hpp"
#include "qm_json/writer.hpp"

namespace qm_json {

template <class T>
using Result = std::expected<T, Error>;

// Exactly one value of T; whitespace may stand around it, nothing else.
template <class T>
Result<T> read(std::string_view text) {
    Reader r(text);
    T value{};
    if (!Kind<T>::read(r, value) || !r.finish()) return std::unexpected(r.error());
    return value;
}

template <class T>
void write(std::string& out, const T& value) {
    Writer w(out);
    Kind<T>::write(w, value);
}

template <class T>
std::string to_json(const T& value) {
    std::string out;
    write(out, value);
    return out;
}

}  // namespace qm_json
