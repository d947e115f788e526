// The window's input events as controls: keyboard keys by their USB HID
// usage id (what the window layer reports as a key's scancode) and mouse
// buttons by number.
#pragma once

#include <cstdint>
#include <optional>

#include "qm_client/actions/bindings.hpp"

namespace qm_client::actions {

// The control of a key; Tab with Shift held is the one control Shift+Tab.
// Keys no control names give none.
std::optional<Control> key_control(std::uint32_t usage, bool shift);

// The control of a mouse button: 1 left, 2 middle, 3 right, 4 back.
std::optional<Control> button_control(std::uint8_t button);

}  // namespace qm_client::actions
