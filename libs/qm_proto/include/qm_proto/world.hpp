// Records of the live world that the world protocol carries and the world
// session keeps.
#pragma once

#include <cstdint>

#include "qm_move/records.hpp"

namespace qm_proto::world {

// The movement state the world protocol carries is the movement engine's own:
// the prediction compares the two through their hashes, field by field.
using MoveState = qm_move::State;
using RollState = qm_move::RollState;
using Mode = qm_move::Mode;

// False for a non-finite position, vertical speed or slide velocity, a roll
// direction without roll ticks, or more than one roll counter running.
bool is_valid(const MoveState& state);

// One entry of a ground-litter list. Fields named by letter carry values whose
// meaning belongs to the world session; `time` is the list's base less the
// entry's age, or the full time the entry gave.
struct LitterEntry {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t time = 0;
    std::uint16_t c = 0;
    std::uint8_t e = 0;  // 3 bits
    std::uint8_t d = 0;
    friend bool operator==(const LitterEntry&, const LitterEntry&) = default;
};

}  // namespace qm_proto::world
