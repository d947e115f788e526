// Window and device events of the app: input sees every event first (keys,
// buttons, pointer, wheel, raw motion, the entry hold) and says what the app
// must do with it; the layers over the world take the keys input hands on in
// their order (the controller notice, the HUD focus, the panels, the maps,
// the HUD layer); and what one part asks of another is carried out here.
#include <algorithm>

#include "walk/app/parts.hpp"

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

input::Layers App::Parts::layers() {
    input::Layers l;
    l.pause_menu = hud.menu_open();
    l.pane = pane_open(panels.state().pane);
    l.world_map = maps.map_open();
    l.calendar = maps.calendar_open();
    // An open panel takes its keys (Escape closes it) before the HUD's own
    // layers; the open map takes its keys (Escape too) before the pause menu.
    l.hud_control = [this](qm_proto::settings::Control code, bool pressed) {
        if (screen_control(code, pressed)) return true;
        if (notice_control(code, pressed)) return true;
        if (hud.focus_routes_keys(hud_context())) return hud_control(code, pressed);
        if (panels.panels_open()) return false;
        return map_control(code, pressed) || hud_control(code, pressed);
    };
    // The panel layer goes in front of the HUD's own controls.
    if (panels.ui() != nullptr) {
        panels.panel_layers(l, panels_pointer());
        auto chained = std::move(l.hud_control);
        l.hud_control = [this, chained = std::move(chained)](qm_proto::settings::Control control, bool pressed) {
            if (chained && chained(control, pressed)) return true;
            return panel_control(control, pressed);
        };
    }
    l.hud_focus = hud.hud_focus_set(hud_context());
    l.panel_reduced_motion = reduce_motion;
    return l;
}

void App::Parts::apply(input::Effects effects) {
    panels.panel_effects(effects, world_tick());
    if (effects.released) maps.release_held(maps_context());
    if (effects.resize) {
        const auto [width, height] = *effects.resize;
        view.resize(width, height);
    }
    if (effects.focus) {
        input.set_focus(*effects.focus);
        view.focus(*effects.focus);
    }
    if (effects.close) quit_requested = true;
    if (effects.pointer_moved) use_device(menu::kPointerMode);
    // The start button closes an open pane rather than open the menu over it.
    if (effects.toggle_pause_menu && pane_open(panels.state().pane)) {
        pane_outcome(panels.pane_start(mirror.requests(), rebind()));
    } else if (effects.toggle_pause_menu) {
        toggle_pause_menu();
    }
    if (effects.pick_at_pointer) (void)acting.pick_at_pointer(acting_context());
    if (effects.left_press_world) {
        // A near resident's talk spot takes the press before the world pick.
        const std::optional<std::array<double, 2>>& pointer = input.state().pointer;
        const bool talked = pointer && acting.press_talk_spot(finite_or_zero((*pointer)[0]),
                                                              finite_or_zero((*pointer)[1]), acting_context());
        const bool picked = talked || acting.pick_at_pointer(acting_context());
        acting.press_world(picked, acting_context());
    }
    if (window && effects.grab) hold_pointer(*window, *effects.grab);
    if (window && effects.warp_cursor) window->warp_cursor((*effects.warp_cursor)[0], (*effects.warp_cursor)[1]);
}

void App::Parts::window_event(const qm_render::window::Event& event) {
    using Kind = qm_render::window::Event::Kind;
    // A redraw advances the frame through the stage, which sees its result.
    if (event.kind == Kind::redraw_requested) return;
    // A left release that ends a press without a drag is a click.
    const bool left_release = event.kind == Kind::mouse_button && event.button == 1 && !event.pressed;
    const bool left_click = left_release && input.state().left_held && !input.state().left_moved;
    input::Effects effects = input.window_event(event, layers(), now());
    const input::Route route = effects.route;
    if (route == input::Route::pause_menu) {
        hud_layer::Asks asks;
        hud.menu_pointer(event, hud_context(), asks);
        carry_out(asks);
    }
    if (route == input::Route::pane) {
        pane_outcome(panels.pane_pointer(event, mirror.requests(), rebind()));
        std::optional<qm_proto::settings::Control> released;
        const panels::PaneOutcome keyed = panels.pane_key(event, mirror.requests(), rebind(), released);
        if (released) hud.release_code(*released);
        pane_outcome(keyed);
    }
    apply(std::move(effects));
    if (left_release) acting.release_world(left_click, acting_context());
    // A click on the pause menu or a pane is theirs, not the minimap's beneath.
    if (route != input::Route::pane && route != input::Route::pause_menu) {
        maps.window_event(event, route, panels.panels_open(), maps_context());
    }
}

void App::Parts::device_event(const qm_render::window::Event& event) {
    if (event.kind != qm_render::window::Event::Kind::raw_motion) return;
    apply(input.device_event(event.dx, event.dy, layers(), now()));
}

void App::Parts::release_input() { apply(input.release_input(now())); }

bool App::Parts::hud_control(qm_proto::settings::Control code, bool pressed) {
    hud_layer::Asks asks;
    const bool taken = hud.hud_control(code, pressed, hud_context(), asks);
    carry_out(asks);
    return taken;
}

bool App::Parts::screen_control(qm_proto::settings::Control code, bool pressed) {
    const bool pane = pane_open(panels.state().pane);
    const bool calendar = maps.calendar_open();
    const bool sheet = panels.sheet_control(code, false, world_tick());
    const auto at = std::find(screen_held.begin(), screen_held.end(), code);
    const bool held = at != screen_held.end();
    if (!pane && !calendar && !sheet) {
        if (!held) return false;
        if (!pressed) screen_held.erase(at);
        return true;
    }
    if (!pressed && !held) {
        // The press that opened the screen (a menu row, a focused HUD part)
        // stays the HUD's until it is let go, here.
        hud.release_code(code);
        return true;
    }
    if (pressed && held) return true;
    if (!pressed) {
        screen_held.erase(at);
    } else {
        const std::vector<qm_proto::settings::Control>& hud_held = hud.state().held_codes;
        if (std::find(hud_held.begin(), hud_held.end(), code) != hud_held.end()) return true;
    }
    if (pane) {
        if (pressed) screen_held.push_back(code);
        pane_outcome(panels.pane_control(code, pressed, mirror.requests(), rebind()));
        return true;
    }
    if (calendar) {
        if (!pressed) return true;
        if (!maps.calendar_control(code, true, maps_context())) return false;
        screen_held.push_back(code);
        return true;
    }
    if (pressed) {
        screen_held.push_back(code);
        // The open panel's input kind follows the pad or remote that works
        // it, as the pointer's does: a line field brings up its on-screen
        // keys for a controller picked up after the keyboard opened it.
        const bool remote = qm_proto::settings::family(code) == qm_proto::settings::ControlFamily::kRemote;
        use_device(remote ? menu::kRemoteMode : menu::kControllerMode);
        (void)panels.sheet_control(code, true, world_tick());
    }
    return true;
}

bool App::Parts::notice_control(qm_proto::settings::Control code, bool pressed) {
    return hud.notice_control(code, pressed, hud_context());
}

bool App::Parts::panel_control(qm_proto::settings::Control code, bool pressed) {
    return panels.panel_control(code, pressed, input.walk_input());
}

bool App::Parts::map_control(actions::Control control, bool pressed) {
    return maps.map_control(control, pressed, maps_context());
}

void App::Parts::toggle_pause_menu() {
    hud_layer::Asks asks;
    hud.toggle_pause_menu(hud_context(), asks);
    carry_out(asks);
}

void App::Parts::use_device(std::uint8_t mode) { hud.use_device(mode, hud_context()); }

void App::Parts::toggle_world_map() { maps.toggle_world_map(maps_context()); }

void App::Parts::carry_out(const hud_layer::Asks& asks) {
    if (asks.toggle_world_map) toggle_world_map();
    if (asks.close_calendar) maps.close_calendar();
    if (asks.next_minimap_zoom) maps.next_minimap_zoom();
    if (asks.third_request) maps.request_third();
    if (asks.cycle_target) acting.cycle_target(*asks.cycle_target, acting_context());
    if (asks.open_controls) panels.open_controls(hud.state().device_mode == menu::kControllerMode, options.bindings);
    if (asks.open_macros) panels.open_macros(options.bindings);
    if (asks.release_input) release_input();
    if (asks.quit) quit_requested = true;
    if (asks.reset_macro_sequences) acting.reset_macro_sequences();
}

void App::Parts::pane_outcome(const panels::PaneOutcome& outcome) {
    if (outcome.release_input) release_input();
}

panels::Rebind App::Parts::rebind() {
    return [this](settings::AccountSettings& account, std::string_view section, std::string_view value) {
        return input.change_section(account, section, value, options.bindings);
    };
}

}  // namespace qm_client::walk
