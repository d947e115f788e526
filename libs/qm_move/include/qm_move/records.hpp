// The records that go into and come out of one movement tick of one
// character: the tick's quantized input, the body and tuning the world service
// sends, the state carried from tick to tick, the control derived from the
// input and the step's result.
//
// The world service runs the same mover on the same inputs and the client's
// prediction is compared with it through hashes of `State`, so every float
// here is the bit-exact result of single-precision arithmetic done in the
// written order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace qm_move {

// Feet position in metres, y up.
struct Position {
    float x = 0;
    float y = 0;
    float z = 0;
};

// A horizontal (x, z) vector.
struct Planar {
    float x = 0;
    float z = 0;
};

enum class Mode : std::uint8_t {
    Walk = 0,  // on the ground
    Fall = 1,  // airborne
    Swim = 2,
    Climb = 3,
    Fly = 4,
};

// The dodge roll. At most one of ticks_left, cooldown_left and buffer_left is
// nonzero; direction is 0 whenever ticks_left is.
struct RollState {
    std::uint8_t ticks_left = 0;     // rolling ticks still to run
    std::uint16_t direction = 0;     // heading of the roll, 65,536 per turn
    std::uint8_t cooldown_left = 0;  // ticks before a new roll may start
    std::uint8_t buffer_left = 0;    // ticks a roll asked for in the air stays armed

    bool idle() const { return ticks_left == 0 && direction == 0 && cooldown_left == 0 && buffer_left == 0; }
};

// The movement state of a character; the world protocol carries the same seven
// fields in this order.
struct State {
    Position position;
    float vertical_speed = 0;  // metres per second, positive up
    bool grounded = false;
    Mode mode = Mode::Walk;
    Planar slide_velocity;               // sliding down steep ground, metres per second
    std::optional<std::uint64_t> platform;  // key of the moving platform stood on
    RollState roll;
};

// One tick's input. A pitch of -32,768 or any axis of -128 marks the whole
// input as absent. Flag bytes are tested by their lowest bit.
struct QuantizedInput {
    std::uint16_t yaw = 0;    // body heading, 65,536 per turn; 0 along +x, 16,384 along +z
    std::int16_t pitch = 0;   // pitch * (pi/2) / 32,767
    std::int8_t forward = 0;  // -127..127, steps of 1/127
    std::int8_t left = 0;
    std::int8_t up = 0;
    std::uint8_t jump = 0;
    std::uint8_t roll = 0;
    std::uint8_t climb = 0;
    std::uint8_t fly = 0;

    bool absent() const { return pitch == -32'768 || forward == -128 || left == -128 || up == -128; }
};

// The character's body as the world service sends it: nine f32 in this order.
struct Parameters {
    float radius = 0;             // > 0
    float height = 0;             // > 0
    float step_height = 0;        // >= 0 and < height
    float snap_distance = 0;      // >= 0
    float steep_step_height = 0;  // >= 0 and <= step_height
    float min_ground_normal = 0;  // > 0 and <= 1
    float gravity = 0;            // >= 0
    float jump_speed = 0;         // >= 0
    float swim_depth = 0;         // > 0 and < height

    // All nine finite and each inside its range. The session refuses a mover
    // record whose body fails this.
    bool is_valid() const;
};

// The dodge roll tuning. Rolling is possible only when distance is finite and
// above 0 and duration_ticks is nonzero.
struct RollParameters {
    float distance = 0;  // metres covered by one roll
    std::uint8_t duration_ticks = 0;
    std::uint8_t cooldown_ticks = 0;
    std::uint8_t buffer_ticks = 0;
};

// Speed slots of StepParameters::speeds.
inline constexpr std::size_t kGroundSpeed = 0;
inline constexpr std::size_t kAirSpeed = 1;
inline constexpr std::size_t kSwimSpeed = 2;
inline constexpr std::size_t kClimbSpeed = 3;
inline constexpr std::size_t kFlySpeed = 4;

// Everything the step needs besides the world, the state and the input. The
// session builds it; the step relies on gravity_step being exactly
// tick_seconds * body.gravity and max_substep min(0.75 * body.radius, 0.3) in
// single precision.
struct StepParameters {
    Parameters body;
    std::array<float, 5> speeds{};  // metres per second: ground, air, swim, climb, fly
    float tick_seconds = 0;
    float gravity_step = 0;
    float max_substep = 0;
    RollParameters roll;
    bool may_fly = false;

    // The record with its two derived members computed as the step relies on.
    static StepParameters derive(const Parameters& body, const std::array<float, 5>& speeds, float tick_seconds,
                                 const RollParameters& roll, bool may_fly);
};

// The swim and fly direction source: built from the input (tag 1), or a ready
// direction (tag 0).
struct SwimControl {
    std::uint8_t tag = 0;
    std::int16_t pitch = 0;  // an unsigned index into PITCH_TRIG
    float forward = 0;
    float left = 0;
    float up = 0;
    float sin_yaw = 0;
    float cos_yaw = 0;
    std::array<float, 3> direction{};  // tag 0 only

    // The wanted direction of a flight or swim stroke; at most unit length
    // when built from input.
    std::array<float, 3> vector() const;
};

// What the step derives from the input; read by every mode.
struct Control {
    SwimControl swim;
    float move_x = 0;      // forward * cos_yaw - left * sin_yaw
    float move_z = 0;      // forward * sin_yaw + left * cos_yaw
    float climb_axis = 0;  // forward + up, clamped to -1..1
    std::uint16_t yaw = 0;
    std::uint8_t jump = 0;
    std::uint8_t roll = 0;
    std::uint8_t rolling = 0;  // 1 on a tick that runs a roll
    std::uint8_t climb = 0;
    std::uint8_t fly = 0;
};

struct StepResult {
    State state;
    std::optional<float> landing;  // downward speed when the character came down onto walkable ground
    std::uint32_t collisions = 0;  // horizontal resolutions (pushes, or refused fly substeps)
    std::uint8_t stepped_up = 0;   // grounded before and after and risen by more than 0.1 m
    std::uint8_t blocked = 0;      // the move or a substep was refused; also for an absent input
    std::uint8_t slid = 0;         // the wanted move was projected along an obstacle or a slide
    std::uint8_t landing_roll = 0; // a roll buffered in the air was armed on landing
    std::uint8_t submerged = 0;    // the top of the body ended between the ground and the water surface
    std::uint8_t pushed = 0;       // the dynamic prelude pushed the character out of a collider
};

}  // namespace qm_move
