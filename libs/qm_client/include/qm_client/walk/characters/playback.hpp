// Other characters as the world service reports them: one sample per state
// received, and the character drawn between the two samples around a render
// time a little behind the newest, with the roll its samples carry turned
// into the progress and facing the gait plays it at.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace qm_client::walk::playback {

// A moving part carried with a sample (a mount's rider, a held item).
struct Part {
    std::uint64_t id = 0;
    std::array<double, 3> position{};
    friend bool operator==(const Part&, const Part&) = default;
};

struct Sample {
    std::vector<Part> parts;
    double time = 0;  // world ticks
    std::array<double, 3> position{};  // metres, y up
    std::uint16_t heading = 0;  // 65,536 per turn
    std::uint8_t roll_left = 0;  // ticks left of a roll; 0: none
};

// Oldest first, times increasing.
using Samples = std::deque<Sample>;

// A roll's progress 0..1 and the facing it rolls towards (radians).
using Roll = std::pair<float, float>;

struct Placed {
    std::vector<Part> parts;  // in the newer sample's order
    std::array<double, 3> position{};
    std::optional<Roll> roll;
};

// Farther apart than this, two samples are a jump (a teleport, a respawn):
// the newer is shown at once.
inline constexpr double kSnapDistance = 4.0;

// The character at render time `t` (ticks); none without samples. It is
// never placed before the older sample and at most one tick past the newer.
std::optional<Placed> interpolate(const Samples& samples, std::uint8_t roll_ticks, double t);

// What roll_at reads of a sample.
struct RollState {
    double time = 0;
    std::uint8_t roll_left = 0;
    std::uint16_t heading = 0;
};

// The roll in progress at `t`, from the older sample when it can place it,
// else the newer; none when neither does.
std::optional<Roll> roll_at(std::uint8_t roll_ticks, const RollState& older, const RollState& newer, double t);

}  // namespace qm_client::walk::playback
