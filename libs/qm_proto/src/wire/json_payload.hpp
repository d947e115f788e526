// A world frame's JSON payload: read as one value of a declared record, or a
// record written as its compact text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "qm_core/text.hpp"
#include "qm_json/json.hpp"
#include "qm_proto/wire/bits.hpp"

namespace qm_proto::wire {

// Exactly one value of T; whitespace may stand around it, nothing else.
template <class T>
qm_json::Result<T> read_json(std::span<const std::uint8_t> payload) {
    qm_json::Reader r(payload);
    T value{};
    if (!qm_json::Kind<T>::read(r, value) || !r.finish()) return std::unexpected(r.error());
    return value;
}

// The buffer a message's text is written into: its first size, which holds
// the usual request whole.
inline constexpr std::size_t kPayloadReserve = 128;

// A written text as the payload bytes, or none when a string in it was not
// UTF-8: the writer copies text as it stands, and no peer reads JSON that is
// not UTF-8.
inline std::optional<bits::Bytes> as_payload(const std::string& text) {
    if (!qm_core::is_utf8(text)) return std::nullopt;
    return bits::Bytes(text.begin(), text.end());
}

}  // namespace qm_proto::wire
