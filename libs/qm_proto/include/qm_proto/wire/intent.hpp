// The player's discrete action requests (frame 0x200).
#pragma once

#include <cstdint>

#include "qm_proto/wire/bits.hpp"

namespace qm_proto::wire::schema {

struct Intent {
    // The target's three forms; the third carries a value. Their meaning for
    // the world is its own.
    enum class TargetForm : std::uint8_t { kFirst = 0, kSecond = 1, kValue = 3 };

    std::uint32_t action = 0;  // an action code of the action registry
    // The session's intent counter: one more for every intent sent.
    std::uint32_t number = 0;
    TargetForm target = TargetForm::kFirst;
    std::uint32_t target_value = 0;  // kValue only
    std::uint32_t tick = 0;

    // The payload of a frame of type 0x200: 13 bytes, 17 with a target value.
    bits::Bytes encode() const;

    friend bool operator==(const Intent&, const Intent&) = default;
};

}  // namespace qm_proto::wire::schema
