// Decoding helpers shared by the world event tests.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <variant>

#include "qm_proto/testing/wire.hpp"
#include "qm_proto/wire/event.hpp"

namespace qm_proto::wire::schema {

// The decode's error text, or "ok".
inline std::string_view result_of(std::uint16_t type, const bits::Bytes& payload, std::uint8_t slot_bits = 10) {
    const auto event = Event::decode(type, payload, slot_bits);
    return event ? std::string_view("ok") : event.error().text();
}

// The decoded variant, failing the test when the payload does not decode to it.
template <class T>
T decoded(std::uint16_t type, const bits::Bytes& payload, std::uint8_t slot_bits = 10) {
    auto event = Event::decode(type, payload, slot_bits);
    EXPECT_TRUE(event.has_value()) << (event ? "" : event.error().text());
    if (!event || !std::holds_alternative<T>(event->value)) {
        ADD_FAILURE() << "another variant";
        return T{};
    }
    return std::get<T>(std::move(event->value));
}

}  // namespace qm_proto::wire::schema
