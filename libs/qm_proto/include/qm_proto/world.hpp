// Records of the live world that the world protocol carries and the world
// session keeps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace qm_proto::world {

enum class Mode : std::uint8_t { kWalk = 0, kFall = 1, kSwim = 2, kClimb = 3, kFly = 4 };

// The dodge roll: at most one of the three counters is nonzero, and the
// direction is 0 unless ticks are left.
struct RollState {
    std::uint8_t ticks_left = 0;
    std::uint16_t direction = 0;
    std::uint8_t cooldown_left = 0;
    std::uint8_t buffer_left = 0;
    friend bool operator==(const RollState&, const RollState&) = default;
};

struct Position {
    float x = 0;
    float y = 0;
    float z = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

// A character's movement state from tick to tick, as the world and the
// client's prediction both compute it.
struct MoveState {
    Position position;
    float vertical_speed = 0;
    bool grounded = false;
    Mode mode = Mode::kWalk;
    std::array<float, 2> slide_velocity{};
    std::optional<std::uint64_t> platform;
    RollState roll;
    friend bool operator==(const MoveState&, const MoveState&) = default;
};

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
