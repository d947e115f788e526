// Window events as the in-world app's tests hand them over: keys by their
// keyboard usage, the pointer moved to a point, the left button.
#pragma once

#include <cstdint>

#include "qm_render/window.hpp"

namespace qm_client::walk::app_events {

inline qm_render::window::Event key(std::uint32_t usage, bool pressed) {
    qm_render::window::Event e;
    e.kind = qm_render::window::Event::Kind::key;
    e.scancode = usage;
    e.pressed = pressed;
    return e;
}

inline qm_render::window::Event pointer_at(float x, float y) {
    qm_render::window::Event e;
    e.kind = qm_render::window::Event::Kind::cursor_moved;
    e.x = x;
    e.y = y;
    return e;
}

inline qm_render::window::Event left(bool pressed) {
    qm_render::window::Event e;
    e.kind = qm_render::window::Event::Kind::mouse_button;
    e.button = 1;
    e.pressed = pressed;
    return e;
}

// The wheel turned by `lines` (away from the player is positive).
inline qm_render::window::Event wheel(float lines) {
    qm_render::window::Event e;
    e.kind = qm_render::window::Event::Kind::mouse_wheel;
    e.dy = lines;
    return e;
}

}  // namespace qm_client::walk::app_events
