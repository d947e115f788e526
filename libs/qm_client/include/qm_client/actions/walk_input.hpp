// The walk input: what the input devices have said about walking and the
// camera, for the player's character in the world.
//
// Input events arrive through `control`; once per frame the in-world app calls
// `turn_body` and then `sample`, whose result becomes the movement input the
// session thread quantizes each tick. Angles are radians, distances metres.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "qm_client/actions/bindings.hpp"

namespace qm_client::actions {

// The action ids the walk input handles itself (action registry ids).
namespace action_id {
inline constexpr std::uint32_t kMoveForward = 21;
inline constexpr std::uint32_t kMoveBackward = 22;
inline constexpr std::uint32_t kMoveLeft = 23;
inline constexpr std::uint32_t kMoveRight = 24;
inline constexpr std::uint32_t kMoveUp = 25;
inline constexpr std::uint32_t kMoveDown = 26;
inline constexpr std::uint32_t kJump = 27;
inline constexpr std::uint32_t kCameraYaw = 28;
inline constexpr std::uint32_t kCameraPitch = 29;
inline constexpr std::uint32_t kCameraDistance = 30;
inline constexpr std::uint32_t kMoveSlow = 31;
inline constexpr std::uint32_t kFly = 32;
inline constexpr std::uint32_t kUse = 33;
inline constexpr std::uint32_t kHarvest = 51;
inline constexpr std::uint32_t kMount = 54;
inline constexpr std::uint32_t kRoll = 78;
inline constexpr std::uint32_t kAutoRun = 95;
}  // namespace action_id

// One frame's movement input: heading as a fraction of a turn times 65,536;
// pitch as camera pitch times 32,767 / (pi/2); forward, strafe (left positive)
// and vertical (up positive) in steps of 1/127.
struct WalkSample {
    std::uint16_t heading = 0;
    std::int16_t pitch = 0;
    std::int8_t forward = 0;
    std::int8_t strafe = 0;
    std::int8_t vertical = 0;
    std::uint8_t jump = 0;
    std::uint8_t roll = 0;
    std::array<std::uint8_t, 2> reserved{};

    friend bool operator==(const WalkSample&, const WalkSample&) = default;
};

// A press of a macro-bound control, with the modifiers held at the press.
struct MacroPress {
    std::uint32_t macro_id = 0;
    std::uint8_t modifiers = 0;

    friend bool operator==(const MacroPress&, const MacroPress&) = default;
};

// The system's caps-lock state as the in-world app reads it each frame.
enum class CapsLock : std::uint8_t { kOff = 0, kOn = 1, kUnknown = 2 };

// A heading in radians as a fraction of a turn times 65,536.
std::uint16_t heading_steps(double radians);

struct WalkInput {
    explicit WalkInput(std::vector<Binding> rows = {});

    // Set by the in-world app every frame.
    bool go_to = false;  // walking the character toward a chosen point
    double go_to_heading = 0;
    std::array<double, 2> go_to_point{};  // x, z of that point
    // Set by `sample`: the forward input is the walk toward `go_to_point`.
    bool steered = false;
    bool run_forward = false;  // forced full forward (both mouse buttons held)
    CapsLock caps_lock = CapsLock::kUnknown;
    // Set from the account's interface settings (sensitivity clamped 0.25..3).
    float sensitivity = 1.0f;
    bool invert = false;

    // Turning of the reported heading toward a goal, and facing requests.
    bool turning = false;
    double sent_heading = 0;  // the heading reported while turning
    bool facing = false;
    double facing_heading = 0;
    double facing_time = 0;  // seconds the request keeps following its target

    Bindings bindings;
    std::deque<MacroPress> macro_presses;  // taken from the front by the app
    // The last value of every control seen; a released control keeps 0.
    std::array<std::optional<float>, qm_proto::settings::kControlCount> held{};
    // Controls whose current press was taken by a held-modifier row.
    std::bitset<qm_proto::settings::kControlCount> latched;

    double camera_yaw = 0;  // [0, 2 pi)
    double heading = 0;     // body heading, [0, 2 pi)
    double camera_pitch = -0.15;
    double camera_distance = 6.0;
    std::uint32_t rolls = 0;  // roll presses not yet sampled
    std::int8_t forward = 0;  // the last sample before rotation
    std::int8_t strafe = 0;
    bool walk_toggle = false;  // the caps-lock key's own latch while the system state is unknown

    // One-shot requests, taken (read and cleared) by the app each frame.
    bool jump = false;
    bool fly = false;
    bool use = false;
    bool harvest = false;
    bool mount = false;
    bool auto_run = false;

    // One input event: 1 or 0 for keys and buttons, 0..1 for stick
    // directions, signed deltas for the camera axes.
    void control(Control control, float value);
    // The frame's movement sample; consumes the jump and one roll.
    WalkSample sample();
    // Advances facing and turning by one frame of `elapsed` seconds.
    void turn_body(bool has_target, double target_heading, double elapsed);
    // Turns the character toward what it attacks, following the target for
    // 0.6 s.
    void face(double toward);

    bool moving() const;
    // Bit m-1 for every modifier m held now.
    std::uint8_t modifiers() const;
    // What the control drives with the modifiers held now.
    Resolved resolve(Control control) const;
    // The control's plain binding drives a macro or a modifier.
    bool macro_control(Control control) const;
    // The strongest value among the controls plainly bound to the action.
    float value(std::uint32_t action) const;

    // Forgets movement (panes and menus take the input); modifier and macro
    // keys stay held.
    void clear_movement();
    // Forgets all input.
    void clear();
    // Takes the rebuilt walk bindings; the walk latch goes when caps lock no
    // longer plainly walks.
    void set_bindings(Bindings rebuilt);

private:
    void handle(const Binding& row, Control control, float value, bool latched);
    bool is_held(Control control) const;
};

}  // namespace qm_client::actions
