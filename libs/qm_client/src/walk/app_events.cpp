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

input::Layers App::layers() {
    input::Layers l;
    l.pause_menu = menu.open;
    l.pane = pane_open(pane);
    l.world_map = world_map.open();
    l.calendar = calendar.open;
    // An open panel takes its keys (Escape closes it) before the HUD's own
    // layers; the open map takes its keys (Escape too) before the pause menu.
    l.hud_control = [this](qm_proto::settings::Control code, bool pressed) {
        if (notice_control(code, pressed)) return true;
        if (focus_routes_keys()) return hud_control(code, pressed);
        if (panels_open()) return false;
        return map_control(code, pressed) || hud_control(code, pressed);
    };
    // The panel layer goes in front of the HUD's own controls.
    panel_layers(l);
    l.hud_focus = hud_focus_set();
    return l;
}

void App::apply(input::Effects effects) {
    panel_effects(effects);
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
    if (effects.pointer_moved) use_device(menu::kPointerMode);
    if (effects.toggle_pause_menu) toggle_pause_menu();
    if (effects.pick_at_pointer) (void)pick_at_pointer();
    if (effects.left_press_world) {
        // A near resident's talk spot takes the press before the world pick.
        const bool talked = input.pointer && press_talk_spot(finite_or_zero((*input.pointer)[0]),
                                                             finite_or_zero((*input.pointer)[1]));
        press_world(talked || pick_at_pointer());
    }
    if (window && effects.grab) hold_pointer(*window, *effects.grab);
    if (window && effects.warp_cursor) window->warp_cursor((*effects.warp_cursor)[0], (*effects.warp_cursor)[1]);
}

void App::window_event(const qm_render::window::Event& event) {
    using Kind = qm_render::window::Event::Kind;
    // A redraw advances the frame through the stage, which sees its result.
    if (event.kind == Kind::redraw_requested) return;
    // A left release that ends a press without a drag is a click.
    const bool left_release = event.kind == Kind::mouse_button && event.button == 1 && !event.pressed;
    const bool left_click = left_release && input.left_held && !input.left_moved;
    input::Effects effects = input.window_event(event, layers(), now());
    const input::Route route = effects.route;
    if (route == input::Route::pause_menu) menu_pointer(event);
    if (route == input::Route::pane) {
        pane_pointer(event);
        pane_key(event);
    }
    apply(std::move(effects));
    if (left_release) release_world(left_click);
    // A click on the pause menu or a pane is theirs, not the minimap's beneath.
    if (route != input::Route::pane && route != input::Route::pause_menu) map_window_event(event, route);
}

void App::device_event(const qm_render::window::Event& event) {
    if (event.kind != qm_render::window::Event::Kind::raw_motion) return;
    apply(input.device_event(event.dx, event.dy, layers(), now()));
}

void App::release_input() { apply(input.release_input(now())); }

}  // namespace qm_client::walk
