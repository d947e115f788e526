// Window and device events of the in-world app: input sees every event
// first (keys, buttons, pointer, wheel, raw motion, the entry hold) and says
// what the app must do with it: resize the renderers, tell the sound board
// about focus, hold or free the pointer for mouse look, end the loop.
#include "qm_client/walk/app.hpp"

namespace qm_client::walk {

void hold_pointer(qm_render::window::Window& window, input::Grab grab) {
    using WindowGrab = qm_render::window::Window::Grab;
    const WindowGrab wanted = grab == input::Grab::locked     ? WindowGrab::locked
                              : grab == input::Grab::confined ? WindowGrab::confined
                                                              : WindowGrab::none;
    window.set_cursor_grab(wanted);
    // A window system that cannot hold the pointer still keeps it in.
    if (wanted == WindowGrab::locked && window.cursor_grab() != WindowGrab::locked) {
        window.set_cursor_grab(WindowGrab::confined);
    }
}

input::Layers App::layers() const {
    // No panel layer, pause menu, map, pane or calendar is part of this app
    // yet: the world takes all input.
    return {};
}

void App::apply(input::Effects effects) {
    if (effects.resize) {
        const auto [width, height] = *effects.resize;
        // A side of zero is a minimised window: nothing to follow.
        if (width != 0 && height != 0) {
            if (front) (void)front->resize(width, height);
            if (renderer) (void)renderer->resize(width, height);
        }
    }
    if (effects.focus) {
        focused = *effects.focus;
        sound_board.focus(*effects.focus);
    }
    if (effects.close) quit_requested = true;
    if (effects.pick_at_pointer || effects.left_press_world) (void)pick_at_pointer();
    if (window && effects.grab) hold_pointer(*window, *effects.grab);
    if (window && effects.warp_cursor) window->warp_cursor((*effects.warp_cursor)[0], (*effects.warp_cursor)[1]);
}

void App::window_event(const qm_render::window::Event& event) {
    using Kind = qm_render::window::Event::Kind;
    // A redraw advances the frame through the stage, which sees its result.
    if (event.kind == Kind::redraw_requested) return;
    apply(input.window_event(event, layers(), now()));
}

void App::device_event(const qm_render::window::Event& event) {
    if (event.kind != qm_render::window::Event::Kind::raw_motion) return;
    apply(input.device_event(event.dx, event.dy, layers(), now()));
}

void App::release_input() { apply(input.release_input(now())); }

}  // namespace qm_client::walk
