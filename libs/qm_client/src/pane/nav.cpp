/*
 * Translates keyboard, gamepad and remote controls into the pane's navigation steps with a single
 * stateless switch, so several devices drive a pane through the same few steps.
 */
#include "qm_client/pane.hpp"

namespace qm_client::pane {

std::optional<Nav> nav_of(qm_proto::settings::Control control) {
    using C = qm_proto::settings::Control;
    switch (control) {
        case C::kKeyboardUp:
        case C::kGamepadUp:
        case C::kGamepadDpadUp:
        case C::kRemoteUp: return Nav::Up;
        case C::kKeyboardDown:
        case C::kGamepadDown:
        case C::kGamepadDpadDown:
        case C::kRemoteDown: return Nav::Down;
        case C::kKeyboardLeft:
        case C::kGamepadLeft:
        case C::kGamepadDpadLeft:
        case C::kRemoteLeft: return Nav::Left;
        case C::kKeyboardRight:
        case C::kGamepadRight:
        case C::kGamepadDpadRight:
        case C::kRemoteRight: return Nav::Right;
        // Space and Enter both confirm, so neither reaches the caller as a distinct step.
        case C::kKeyboardSpace:
        case C::kKeyboardEnter:
        case C::kGamepadConfirm:
        case C::kRemoteConfirm: return Nav::Confirm;
        case C::kKeyboardEscape:
        case C::kGamepadBack:
        case C::kRemoteBack: return Nav::Back;
        case C::kKeyboardPageUp:
        case C::kGamepadLeftShoulder: return Nav::PageBack;
        case C::kKeyboardPageDown:
        case C::kGamepadRightShoulder: return Nav::PageOn;
        // A control without a meaning here gives an empty result, not a default step, so callers
        // can tell it from navigation.
        default: return std::nullopt;
    }
}

}  // namespace qm_client::pane
