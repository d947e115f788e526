// Window and device events of the in-world app: keys and buttons as walk
// controls, the pointer, the wheel as camera distance, resizes, focus, and
// mouse look while the left button is held.
#include <algorithm>
#include <numbers>

#include "qm_client/actions/keys.hpp"
#include "qm_client/walk/app.hpp"

namespace qm_client::walk {
namespace {

using qm_render::window::Event;
using Kind = qm_render::window::Event::Kind;
using qm_proto::settings::Control;

constexpr double kLookStep = 0.003;  // radians per pixel of raw motion
constexpr double kPitchLimit = 1.3;
constexpr double kTurn = 2 * std::numbers::pi;

}  // namespace

void App::window_event(const Event& event) {
    switch (event.kind) {
        case Kind::focused:
            focused = event.on;
            if (!event.on) primary_down = false;
            sound_board.focus(event.on);
            if (!event.on) release_input();
            return;
        case Kind::cursor_moved:
            pointer = std::array<double, 2>{event.x, event.y};
            pointer_inside = true;
            return;
        case Kind::cursor_left: pointer_inside = false; return;
        case Kind::resized:
            // A side of zero is a minimised window: nothing to follow.
            if (event.width == 0 || event.height == 0) return;
            if (front) (void)front->resize(event.width, event.height);
            if (renderer) (void)renderer->resize(event.width, event.height);
            return;
        case Kind::close_requested: quit_requested = true; return;
        case Kind::mouse_wheel:
            walk_input.control(Control::kCameraDistance, -event.dy);
            walk_input.control(Control::kCameraDistance, 0);
            return;
        case Kind::mouse_button: {
            if (event.button == 1) {
                left_held = event.pressed;
                primary_down = event.pressed;
            } else if (event.button == 3) {
                right_held = event.pressed;
            }
            if (const auto control = actions::button_control(event.button)) {
                walk_input.control(*control, event.pressed ? 1.0f : 0.0f);
            }
            return;
        }
        case Kind::key: {
            const bool shift = (event.modifiers & qm_render::window::kShift) != 0;
            const auto control = actions::key_control(event.scancode, shift);
            if (!control) return;
            walk_input.control(*control, event.pressed ? 1.0f : 0.0f);
            return;
        }
        default: return;
    }
}

void App::device_event(const Event& event) {
    if (event.kind != Kind::raw_motion) return;
    if (!left_held || right_held) return;
    const double sensitivity = options.interface.camera_sensitivity;
    double yaw = walk_input.camera_yaw - event.dx * kLookStep * sensitivity;
    // A motion event turns by far less than a turn: one wrap suffices.
    if (yaw < 0) yaw += kTurn;
    if (yaw >= kTurn) yaw -= kTurn;
    if (!(yaw >= 0 && yaw < kTurn)) yaw = 0;
    walk_input.camera_yaw = yaw;
    double pitch = event.dy * -kLookStep * sensitivity;
    if (options.interface.invert_y) pitch = -pitch;
    walk_input.camera_pitch = std::clamp(walk_input.camera_pitch + pitch, -kPitchLimit, kPitchLimit);
}

}  // namespace qm_client::walk
