/*
 * Turns control events into movement, camera angles and one-shot requests, and packs movement into
 * samples. control() chooses between a control's plain row and its held-modifier row, handle()
 * applies the choice to the shared state, and sample() reads that state into a WalkSample. The
 * heading the player chose and sent_heading, which is reported during a turn, are kept apart:
 * face() starts the turn and turn_body() advances it, using the forward and strafe that the last
 * sample() stored. The held array is indexed by control and read through the current bindings.
 */
#include "qm_client/actions/walk_input.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "qm_core/math.hpp"

namespace qm_client::actions {
namespace {

using Kind = BindingTarget::Kind;

constexpr double kPi = std::numbers::pi;
constexpr double kTurn = 2 * kPi;
// The reported heading turns toward its goal at 3 pi radians per second.
constexpr double kTurnRate = 3 * kPi;
// How long after face() the goal follows the target; afterwards the last direction stays the goal.
constexpr double kFacingSeconds = 0.6;

constexpr double kMinPitch = -1.3;
constexpr double kMaxPitch = 1.3;
constexpr double kMinDistance = 1.5;
constexpr double kMaxDistance = 20.0;

std::size_t slot(Control control) { return static_cast<std::size_t>(control); }

// a mod 2 pi in [0, 2 pi).
double wrap(double a) {
    // std::fmod keeps the sign of a, so -1 stays -1 and is lifted to about 5.283.
    double r = std::fmod(a, kTurn);
    if (r < 0) r += kTurn;
    // A remainder just below zero can round up to exactly 2 pi when lifted.
    return r >= kTurn ? 0.0 : r;
}

// The signed difference a - b brought into [-pi, pi).
double diff(double a, double b) { return wrap(a - b + kPi) - kPi; }

// Steps of 1/127 from a deflection; the bounds of a signed byte.
std::int8_t steps(double x) { return static_cast<std::int8_t>(std::clamp(std::round(x * 127), -128.0, 127.0)); }

bool is_action(const Binding* row, std::uint32_t action) {
    return row != nullptr && row->target.kind == Kind::kAction && row->target.value == action;
}

}  // namespace

// A full turn is 65536 steps, so pi gives 32768. The cap keeps a value just below 2 pi from
// rounding to 65536, which would not fit.
std::uint16_t heading_steps(double radians) {
    return static_cast<std::uint16_t>(std::min(65535.0, std::floor(wrap(radians) * 65536 / kTurn)));
}

WalkInput::WalkInput(std::vector<Binding> rows) : bindings{std::move(rows)} {}

bool WalkInput::is_held(Control control) const {
    const auto& v = held[slot(control)];
    return v.has_value() && *v != 0;
}

// Modifier m sets bit m - 1, so modifier 3 gives 4. The set is rebuilt from held on each call, and
// two controls with the same modifier keep its bit until both are released.
std::uint8_t WalkInput::modifiers() const {
    std::uint8_t set = 0;
    for (std::size_t c = 0; c < held.size(); ++c) {
        if (!held[c] || !(*held[c] > 0)) continue;
        const Binding* plain = bindings.find(static_cast<Control>(c), 0);
        if (plain == nullptr || plain->target.kind != Kind::kModifier) continue;
        const std::uint32_t m = plain->target.value;
        if (m >= 1 && m <= 8) set |= static_cast<std::uint8_t>(1u << (m - 1));
    }
    return set;
}

float WalkInput::value(std::uint32_t action) const {
    float strongest = 0;
    for (std::size_t c = 0; c < held.size(); ++c) {
        if (!held[c]) continue;
        const Control control = static_cast<Control>(c);
        // The caps-lock key walks through the system's caps-lock state, not
        // through its held value.
        if (action == action_id::kMoveSlow && control == Control::kKeyboardCapsLock) continue;
        if (is_action(bindings.find(control, 0), action)) strongest = std::max(strongest, *held[c]);
    }
    return strongest;
}

// Relies on the movement actions being numbered in one run from kMoveForward to kMoveDown.
bool WalkInput::moving() const {
    if (run_forward || auto_run) return true;
    for (std::size_t c = 0; c < held.size(); ++c) {
        if (!held[c] || !(*held[c] > 0)) continue;
        const Binding* plain = bindings.find(static_cast<Control>(c), 0);
        if (plain != nullptr && plain->target.kind == Kind::kAction && plain->target.value >= action_id::kMoveForward &&
            plain->target.value <= action_id::kMoveDown) {
            return true;
        }
    }
    return false;
}

Resolved WalkInput::resolve(Control control) const {
    const std::uint8_t m = modifiers();
    const Binding* deciding = m != 0 ? bindings.find(control, m) : nullptr;
    if (deciding == nullptr) deciding = bindings.find(control, 0);
    if (deciding == nullptr) return {false, static_cast<std::uint32_t>(control)};
    return {deciding->target.kind == Kind::kAction, deciding->target.value};
}

bool WalkInput::macro_control(Control control) const {
    const Binding* plain = bindings.find(control, 0);
    return plain != nullptr && (plain->target.kind == Kind::kMacro || plain->target.kind == Kind::kModifier);
}

// A press is routed once. With keyboard_shift down in the walk preset, keyboard_r finds the row
// for 54, which differs from the plain 69, so it is latched and 69 is not driven. Its release is
// swallowed even when shift was let go first.
void WalkInput::control(Control control, float value) {
    const Binding* plain = bindings.find(control, 0);
    if (value > 0) {
        // Repeats and changing analog values of a latched press must not fire its row again.
        if (latched.test(slot(control))) return;
        const std::uint8_t m = modifiers();
        const Binding* candidate = m != 0 ? bindings.find(control, m) : nullptr;
        if (candidate == nullptr) candidate = plain;
        if (candidate == nullptr) return;
        if (plain != nullptr && candidate->target == plain->target) {
            handle(*plain, control, value, false);
        } else if (is_held(control)) {
            // A modifier pressed while the key is already down does not
            // change what that press drives.
            if (plain != nullptr) handle(*plain, control, value, false);
        } else {
            latched.set(slot(control));
            handle(*candidate, control, value, true);
        }
        return;
    }
    if (latched.test(slot(control))) {
        // The press went to a held-modifier row; its release is swallowed.
        latched.reset(slot(control));
        return;
    }
    // Releases come here, and so do camera changes at or below zero.
    if (plain != nullptr) handle(*plain, control, value, false);
}

void WalkInput::handle(const Binding& row, Control control, float value, bool is_latched) {
    auto& entry = held[slot(control)];
    // Read before entry changes, because is_held() looks at that same entry.
    const bool press_edge = value > 0 && !is_held(control);
    switch (row.target.kind) {
        case Kind::kModifier: entry = value; return;
        case Kind::kMacro:
            if (press_edge) macro_presses.push_back({row.target.value, modifiers()});
            if (!is_latched) entry = value;
            return;
        case Kind::kAction: break;
    }
    const double scaled = static_cast<double>(value) * static_cast<double>(sensitivity);
    switch (row.target.value) {
        case action_id::kCameraDistance:
            camera_distance = std::clamp(camera_distance + static_cast<double>(value), kMinDistance, kMaxDistance);
            return;
        case action_id::kCameraPitch:
            camera_pitch = std::clamp(camera_pitch + (invert ? -scaled : scaled), kMinPitch, kMaxPitch);
            return;
        case action_id::kCameraYaw:
            // A zero change must not end a facing turn; a real one takes the heading back to the
            // camera.
            if (scaled != 0) {
                camera_yaw = wrap(camera_yaw - scaled);
                heading = camera_yaw;
                turning = false;
                facing = false;
                facing_time = 0;
            }
            return;
        default: break;
    }
    if (press_edge) {
        switch (row.target.value) {
            case action_id::kJump: jump = true; break;
            case action_id::kFly: fly = true; break;
            case action_id::kUse: use = true; break;
            case action_id::kHarvest: harvest = true; break;
            case action_id::kMount: mount = false; break;
            case action_id::kRoll:
                // Stops at the maximum, since wrapping to 0 would lose every waiting roll.
                if (rolls != std::numeric_limits<std::uint32_t>::max()) ++rolls;
                break;
            case action_id::kAutoRun: auto_run = !auto_run; break;
            case action_id::kMoveSlow:
                if (control == Control::kKeyboardCapsLock && caps_lock == CapsLock::kUnknown) walk_toggle = !walk_toggle;
                break;
            default: break;
        }
    }
    // A latched press is not stored: value() and moving() go by the plain row, so the plain action
    // would start to run as well.
    if (!is_latched) entry = std::clamp(value, 0.0f, 1.0f);
}

// Call once per report, because it consumes state: jump is cleared and one roll is used, so three
// waiting rolls mark three samples in a row.
WalkSample WalkInput::sample() {
    const bool caps_walks = is_action(bindings.find(Control::kKeyboardCapsLock, 0), action_id::kMoveSlow);
    const bool caps_on = caps_lock == CapsLock::kUnknown ? walk_toggle : caps_lock == CapsLock::kOn;
    // The two ways to walk slowly do not stack: half speed gives round(63.5), 64 steps.
    double s = 1.0;
    if (caps_walks && caps_on) {
        s = 0.5;
    } else if (value(action_id::kMoveSlow) > 0) {
        s = 0.5;
    }

    const auto axis = [&](std::uint32_t positive, std::uint32_t negative) {
        return steps(s * (static_cast<double>(value(positive)) - static_cast<double>(value(negative))));
    };
    std::int8_t f = axis(action_id::kMoveForward, action_id::kMoveBackward);
    // Cleared before the test below, so the first backward press already stops auto_run from
    // replacing f.
    if (value(action_id::kMoveBackward) > 0) auto_run = false;
    steered = false;
    if (run_forward || auto_run) {
        f = steps(s);
    } else if (!moving() && go_to) {
        steered = true;
        heading = wrap(go_to_heading);
        turning = false;
        facing = false;
        facing_time = 0;
        f = steps(s);
    }
    const std::int8_t r = axis(action_id::kMoveLeft, action_id::kMoveRight);
    // Stored before the rotation, because turn_body() works from the player's own heading.
    forward = f;
    strafe = r;

    WalkSample out;
    out.forward = f;
    out.strafe = r;
    double h = heading;
    if (turning) {
        // The body still faces sent_heading: rotate the movement so that it
        // keeps its direction relative to the heading the player chose.
        const double t = heading - sent_heading;
        // With heading a quarter turn ahead of sent_heading, f at 127 and r at 0, forward becomes
        // 0 and strafe 127.
        const double c = qm_core::math::cos(t);
        const double sn = qm_core::math::sin(t);
        // A turned diagonal can grow: 127 and 127 over an eighth turn give a strafe of about 180,
        // which is cut to 127.
        const auto rotated = [](double x) {
            return static_cast<std::int8_t>(std::clamp(std::round(x), -127.0, 127.0));
        };
        out.forward = rotated(c * f - sn * r);
        out.strafe = rotated(sn * f + c * r);
        h = sent_heading;
    }
    out.heading = heading_steps(h);
    out.roll = rolls != 0 ? 1 : 0;
    if (rolls != 0) --rolls;
    // pi / 2 maps to 32767; the pitch limit of 1.3 gives 27118.
    out.pitch = static_cast<std::int16_t>(std::clamp(std::trunc(camera_pitch * 32767 / (kPi / 2)), -32768.0, 32767.0));
    out.vertical = axis(action_id::kMoveUp, action_id::kMoveDown);
    out.jump = jump ? 1 : 0;
    jump = false;
    return out;
}

// Moves sent_heading the shorter way round toward its goal; a step of 0.05 seconds allows about
// 0.47 radians. Negative time counts as none.
void WalkInput::turn_body(bool has_target, double target_heading, double elapsed) {
    const double e = elapsed > 0 ? elapsed : 0.0;
    if (!has_target) {
        facing = false;
        facing_time = 0;
    } else if (forward >= 1) {
        // Running away from the target ends the facing request.
        const double direction =
            wrap(heading + qm_core::math::atan2f(static_cast<float>(strafe), static_cast<float>(forward)));
        if (std::abs(diff(target_heading, direction)) > kPi / 2) {
            facing = false;
            facing_time = 0;
        }
    }
    // Tested before the time is reduced, so a long frame still takes this target once.
    if (facing_time > 0 && facing) facing_heading = target_heading;
    facing_time = std::max(facing_time - e, 0.0);
    if (!turning) return;
    const double goal = facing ? facing_heading : heading;
    const double d = diff(goal, sent_heading);
    const double limit = kTurnRate * e;
    if (std::abs(d) > limit) {
        sent_heading = wrap(sent_heading + (d < 0 ? -limit : limit));
    } else {
        sent_heading = goal;
        // While facing, turning stays set so sample() goes on rotating; without it the body has
        // come back to heading and the turn ends.
        turning = facing;
    }
}

void WalkInput::face(double toward) {
    // sent_heading is not updated between turns, so a new turn starts from heading; one already
    // running goes on from where the body is.
    if (!turning) sent_heading = heading;
    turning = true;
    facing = true;
    facing_heading = toward;
    facing_time = kFacingSeconds;
}

// Modifier and macro controls stay held, so a modifier still down keeps working. auto_run and the
// camera are left alone, and latched presses still have their release swallowed.
void WalkInput::clear_movement() {
    for (std::size_t c = 0; c < held.size(); ++c) {
        if (!held[c]) continue;
        const Binding* plain = bindings.find(static_cast<Control>(c), 0);
        if (plain == nullptr || plain->target.kind == Kind::kAction) held[c].reset();
    }
    jump = false;
    rolls = 0;
    run_forward = false;
    go_to = false;
    steered = false;
    fly = false;
    use = false;
    harvest = false;
    mount = false;
}

void WalkInput::clear() {
    held.fill(std::nullopt);
    latched.reset();
    macro_presses.clear();
    clear_movement();
}

// Held values stay and are read through the new rows. The toggle is dropped so that it does not
// come back when caps lock is bound to walking again.
void WalkInput::set_bindings(Bindings rebuilt) {
    bindings = std::move(rebuilt);
    if (!caps_lock_walks(bindings)) walk_toggle = false;
}

}  // namespace qm_client::actions
