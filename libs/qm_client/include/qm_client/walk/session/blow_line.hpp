// A combat line as the world sent it, read by its kind: what the fight
// presentation plays and what the session thread lays on the ground. The
// session reads a shape's geometry with it too, so that the relief it
// builds has the key the app's shape has.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "qm_client/walk/session/lay.hpp"

namespace qm_client::walk::session {
struct Blow;
}

namespace qm_client::walk::blows {

using Instant = std::chrono::steady_clock::time_point;
// The presenter's line kinds.
namespace kind {
inline constexpr std::uint8_t kSwing = 0;
inline constexpr std::uint8_t kResult = 1;
inline constexpr std::uint8_t kCancel = 2;
inline constexpr std::uint8_t kEffect = 3;
inline constexpr std::uint8_t kEffectEnds = 4;
inline constexpr std::uint8_t kAmount = 5;
inline constexpr std::uint8_t kCast = 6;
inline constexpr std::uint8_t kCastStopped = 7;
inline constexpr std::uint8_t kCastReleased = 8;
inline constexpr std::uint8_t kShape = 9;
inline constexpr std::uint8_t kHold = 10;
inline constexpr std::uint8_t kNotice = 12;
}  // namespace kind

// An area a blow covers, laid on the ground until it lands: its geometry
// (the key of its relief) and its times.
struct Shape : GroundShape {
    Instant start{};
    Instant end{};          // when the blow lands
    std::uint8_t kind = 0;  // non-zero red, zero gold
};

// One combat line as the presenter reads it.
struct Line {
    std::uint8_t kind = 0;
    std::optional<std::uint64_t> source;
    std::optional<std::uint64_t> target;
    std::uint32_t amount = 0;
    bool healing = false;  // amount lines
    bool missed = false;
    bool dodged = false;
    bool healed = false;
    bool killing = false;
    bool ability = false;
    std::uint16_t ability_index = 0;
    double seconds = 0;  // a swing's wind-up, a shape's, a cast's, an effect's or a hold's length
    Shape shape;          // the geometry of a shape line
    // Effects: their kind and count; casts: the quick flag.
    std::uint8_t effect = 0;
    std::uint16_t count = 0;
    bool quick = false;
    std::uint8_t health = 0;  // blow results: the target's health byte after it (0: not told)
};

// The world's line with its fields read by its kind: tick counts become
// seconds, fixed-point distances metres. The session reads a shape's
// geometry with it too, so that the relief it builds has the key the app's
// shape has.
Line line_of(const session::Blow& b, std::uint32_t tick_rate);

}  // namespace qm_client::walk::blows
