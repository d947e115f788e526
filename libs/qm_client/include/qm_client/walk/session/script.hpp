// Built-in movement test scripts: fixed lists of acts that drive the local
// character instead of the player's input, against known places of the test
// world, and report what they find on standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm_client::walk::script {

enum class Kind : std::uint8_t {
    Forward,
    Vertical,
    Wait,
    Face,
    Use,
    ToggleFly,
    Roll,
    CheckRoll,
    CheckCooldownPress,
    AwaitRollIdle,
    WalkTo,
    WalkOff,
    FallLanding,
    AwaitPlatformStop,
    Ride,
    AwaitPlatformDeparture,
    Turn,
    AwaitNearStart,
    Mark,
};

struct Act {
    Kind kind = Kind::Mark;
    std::uint8_t flag = 0;
    float value = 0;
    float second = 0;
    std::string label;
};

struct Script {
    std::string name;
    std::vector<Act> acts;
};

// The script of one of the eleven built-in names; none for any other name.
std::optional<Script> builtin(std::string_view name);

// A script heading in radians as a 16-bit yaw: reduced into one turn and
// capped below a full turn.
std::uint16_t yaw_of(double heading);
// An act's axis value as an i8 axis: times 127, cut towards zero, clamped.
std::int8_t axis_of(double value);

}  // namespace qm_client::walk::script
