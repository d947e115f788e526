// A world frame's payload read as one JSON value of a declared record.
#pragma once

#include <cstdint>
#include <span>

#include "qm_json/json.hpp"

namespace qm_proto::wire {

// Exactly one value of T; whitespace may stand around it, nothing else.
template <class T>
qm_json::Result<T> read_json(std::span<const std::uint8_t> payload) {
    qm_json::Reader r(payload);
    T value{};
    if (!qm_json::Kind<T>::read(r, value) || !r.finish()) return std::unexpected(r.error());
    return value;
}

}  // namespace qm_proto::wire
