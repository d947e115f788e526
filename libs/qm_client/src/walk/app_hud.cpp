// The HUD layer over the world: the HUD frame laid out from the account's
// interface settings, the alert layer over it, the pause menu and the pane
// open over the world, and the keys and pointer events they take first.
#include <algorithm>
#include <cmath>

#include "qm_client/controls/names.hpp"
#include "qm_client/walk/app.hpp"
#include "qm_client/walk/hud_layer/focus.hpp"
#include "qm_client/walk/panels/settings_sync.hpp"

namespace qm_client::walk {
namespace {

namespace wire = qm_proto::wire::schema::play;

using Frame = qm_render::front::FrontFrame;
using C = qm_proto::settings::Control;

// Actions of the walk bindings the HUD layer acts on.
constexpr std::uint32_t kToggleMenu = 59;
constexpr std::uint32_t kToggleMap = 60;
constexpr std::uint32_t kCancelOrMenu = 62;

// The closed menu fades over the world this long.
constexpr double kFadeSeconds = 0.4;

// The compass reads degrees clockwise from north; the camera's yaw turns
// the other way from east.
float compass_heading(double camera_yaw) {
    double heading = std::fmod(90 - camera_yaw * 57.29577951308232, 360.0);
    if (heading < 0) heading += 360;
    if (!(heading == heading)) heading = 0;
    return static_cast<float>(heading);
}

// The HUD's connection readout: 0 in the world, 3 while the character
// loads, 1 while the link comes back.
std::uint8_t connection_of(LinkKind kind) {
    switch (kind) {
        case LinkKind::InWorld: return 0;
        case LinkKind::Reconnecting: return 1;
        case LinkKind::Entering:
        case LinkKind::Queued: return 3;
    }
    return 3;
}

std::uint8_t input_family(std::uint8_t device_mode) {
    switch (device_mode) {
        case menu::kControllerMode: return hud::layout::kGamepad;
        case menu::kRemoteMode: return hud::layout::kRemote;
        default: return hud::layout::kKeyboardMouse;
    }
}

// A scale from the account's settings (a file another program may have
// written) kept within its range; one that is not finite is the default.
using qm_proto::settings::kept_within;

// The first key plainly bound to `action` in the keyboard family.
std::optional<hud::parts::KeyCap> key_for(const actions::Bindings& bindings, std::uint32_t action) {
    for (const actions::Binding& row : bindings.rows) {
        if (row.target.kind != actions::BindingTarget::Kind::kAction || row.target.value != action) continue;
        if (row.held != 0 || row.context != actions::BindingContext::kAny) continue;
        if (qm_proto::settings::family(row.control) != qm_proto::settings::ControlFamily::kKeyboardMouse) continue;
        return hud::parts::KeyCap{controls::cap_text(row.control), 0};
    }
    return std::nullopt;
}

std::optional<controls::Nav> nav_of(C code) {
    switch (code) {
        case C::kKeyboardUp:
        case C::kGamepadUp:
        case C::kRemoteUp:
        case C::kGamepadDpadUp: return controls::Nav::Up;
        case C::kKeyboardDown:
        case C::kGamepadDown:
        case C::kRemoteDown:
        case C::kGamepadDpadDown: return controls::Nav::Down;
        case C::kKeyboardLeft:
        case C::kGamepadLeft:
        case C::kRemoteLeft:
        case C::kGamepadDpadLeft: return controls::Nav::Left;
        case C::kKeyboardRight:
        case C::kGamepadRight:
        case C::kRemoteRight:
        case C::kGamepadDpadRight: return controls::Nav::Right;
        case C::kKeyboardSpace:
        case C::kKeyboardEnter:
        case C::kGamepadConfirm:
        case C::kRemoteConfirm: return controls::Nav::Activate;
        case C::kKeyboardEscape:
        case C::kGamepadBack:
        case C::kRemoteBack: return controls::Nav::Back;
        default: return std::nullopt;
    }
}

}  // namespace

hud::layout::LayoutInput hud_layout_input(const settings::Settings& interface, float width, float height,
                                          std::uint8_t device_mode) {
    hud::layout::LayoutInput in;
    in.window = {std::max(width, 1.0f), std::max(height, 1.0f)};
    in.unit = 1;
    in.text_scale = kept_within(interface.text_scale, qm_proto::settings::kTextScaleRange);
    in.hud_scale = kept_within(interface.hud_scale, qm_proto::settings::kHudScaleRange);
    in.dock_stacked = interface.dock_stacked ? 1 : 0;
    in.input = input_family(device_mode);
    return in;
}

std::optional<Frame> fading_menu_frame(std::chrono::steady_clock::time_point now, const std::optional<Frame>& kept,
                                       std::chrono::steady_clock::time_point kept_at) {
    const double age = now > kept_at ? std::chrono::duration<double>(now - kept_at).count() : 0.0;
    if (age >= kFadeSeconds || !kept) return std::nullopt;
    Frame copy = *kept;
    const auto opacity = static_cast<float>(std::clamp(1 - age / kFadeSeconds, 0.0, 1.0));
    copy.interface_opacity = opacity;
    copy.backdrop_opacity = opacity;
    copy.overlay = true;
    copy.cursor.reset();
    return copy;
}

settings::Settings App::interface_settings() const {
    return account_copy.interface().value_or(options.interface);
}

Frame App::hud_frame() {
    const float width = static_cast<float>(std::max<std::uint32_t>(renderer->width(), 1));
    const float height = static_cast<float>(std::max<std::uint32_t>(renderer->height(), 1));
    const settings::Settings interface = interface_settings();
    hud_state.connection = connection_of(link_state.kind);
    hud_state.compass_state = hud_state.connection == 3 ? 3 : 0;
    hud_state.compass.heading = compass_heading(input.walk.camera_yaw);

    hud::layout::LayoutInput in = hud_layout_input(interface, width, height, device_mode);
    in.tier = hud_state.tier;
    const Clock::time_point t = now();
    world_hud_step(t, in.input);
    // The layout makes the prompt's place only when asked to; the cast bar
    // sits there too.
    const bool cast = play ? play->world_hud.cast.has_value() : hud_state.cast.has_value();
    if (hud_state.prompt || cast) in.prompt_shown = 1;
    focus_frame_step();

    // With the own character known the panel layer's world HUD draws the
    // HUD; before it (or without play content) the app's own state does.
    std::optional<Frame> drawn;
    std::optional<hud::layout::Layout> laid;
    if (play && play->play_state.character) {
        world_hud_inputs(t, in);
        // The open chat sheet's keys lie over the HUD; the townsfolk panel
        // comes over it as a sheet does.
        drawn = play->townsfolk_open ? play->hud_layer(width, height, in.text_scale)
                                     : play->world_overlay(width, height, in.text_scale);
        if (drawn) laid = *play->world_hud.measured.borrow();
    }
    if (!drawn || !laid) {
        laid = hud::layout::Layout::make(hud::parts::measure(in, hud_state));
        drawn = Frame{};
        hud::parts::draw(*drawn, *laid, hud_state);
    }
    const hud::layout::Layout& layout = *laid;
    Frame& frame = *drawn;
    frame.width = width;
    frame.height = height;
    frame.time = std::chrono::duration<double>(t - created_at).count();
    frame.day = interface.day_theme;
    frame.text_scale = in.text_scale;
    // Drawn over the world: no backdrop of its own.
    frame.overlay = true;
    frame.backdrop_opacity = 0;
    hud_requests();
    world_hud_pass(frame, layout);
    strip_pass(frame, layout);
    hud_layout = layout;
    hud_input = in;
    if (chat_in_hud()) {
        // The chat box over the world keeps the minimap away; the calendar
        // still lies over the HUD.
        world_map.minimap.reset();
        calendar_pass(frame, layout);
    } else {
        map_hud(frame, layout);
    }
    return std::move(frame);
}

std::vector<Frame> App::over_world() {
    cursor_request.reset();
    std::vector<Frame> frames;
    frames.push_back(hud_frame());
    // The panel layer's sheets over the HUD.
    if (auto panels = panel_frame(frames.front().width, frames.front().height)) frames.push_back(std::move(*panels));
    // The alert layer (connection line or first alert) sits over the HUD;
    // the sheets keep clear of the room it takes.
    if (play && play->play_state.character) {
        const Frame& base = frames.front();
        if (auto alert = play->alert_layer(base.width, base.height, base.text_scale)) {
            // Drawn over the world as the HUD is, on the HUD's clock.
            alert->frame.overlay = true;
            alert->frame.backdrop_opacity = 0;
            alert->frame.time = base.time;
            alert->frame.text_scale = base.text_scale;
            frames.push_back(std::move(alert->frame));
        }
    } else if (hud_layout) {
        if (auto alert = hud::parts::alert_layer(frames.front(), *hud_layout, hud_state)) {
            frames.push_back(std::move(alert->frame));
        }
    }
    // The calendar's card lies over the whole HUD.
    if (calendar_layer) frames.push_back(std::move(*calendar_layer));
    calendar_layer.reset();
    const Clock::time_point t = now();
    if (auto shown = pane_frame()) {
        frames.push_back(std::move(*shown));
        return frames;
    }
    menu::Look look;
    look.layout = hud_input.value_or(hud::layout::LayoutInput{});
    look.hud = hud_layout;
    look.day = interface_settings().day_theme;
    look.reduced = reduce_motion;
    look.device_mode = device_mode;
    look.in_play = has_world_view();
    look.close_key = key_for(applied.bindings, kToggleMenu);
    if (!look.close_key) look.close_key = key_for(applied.bindings, kCancelOrMenu);
    look.map_key = key_for(applied.bindings, kToggleMap);
    menu_look(look, t);
    if (auto drawn = menu::pause_frame(look, menu, t)) {
        menu_cursor_step(drawn->frame, t);
        frames.push_back(std::move(drawn->frame));
        menu_kept = frames.back();
        menu_kept_at = t;
    } else if (auto fading = fading_menu_frame(t, menu_kept, menu_kept_at)) {
        // The box eased out already; what remains fades with the world.
        fading->interface_opacity = 0;
        // The HUD's figures stay under the fading menu, its controls over it.
        if (!frames.empty()) {
            frames.insert(frames.begin(), split_hud_layers(frames.front()));
            frames.insert(frames.begin() + 1, std::move(*fading));
        } else {
            frames.push_back(std::move(*fading));
        }
    }
    if (!frames.empty()) {
        if (auto notice = notice_frame(frames.front().width, frames.front().height)) frames.push_back(std::move(*notice));
    }
    return frames;
}

// ---- Pause menu ----

void App::menu_look(menu::Look& look, Clock::time_point t) const {
    if (world_map.minimap) look.glance = world_map.minimap->card;
    if (!play) return;
    look.announcement = play::announce_planned_line(*play, t);
    if (!play->play_state.character) return;
    const auto& chosen = *play->play_state.character;
    look.character_name = chosen.name;
    menu::SheetLines sheet{.name = chosen.name, .level = chosen.level, .experience = std::nullopt};
    // The world's progress record is the newer word on the level.
    if (const auto& e = play->world_hud.experience) {
        sheet.level = e->level;
        sheet.experience = menu::Experience{e->experience, e->needed, e->rested};
    }
    look.sheet = std::move(sheet);
}

void App::menu_cursor_step(const qm_render::front::FrontFrame& frame, Clock::time_point t) {
    // The menu has the pointer to itself; nothing holds or settles it.
    const menu::PointerGuard guard{.panel_layer = false, .hold = false, .reduced = reduce_motion, .settle = std::nullopt};
    const std::optional<std::array<double, 2>> at = input.pointer_inside ? input.pointer : std::nullopt;
    const std::uint8_t form = menu::menu_cursor(guard, menu, frame, at, !input.look_capture.has_value(), t);
    // The world keeps the system's arrow; only the hover form is the game's own.
    if (form != pointer::kFormHover || !at) return;
    pointer::CursorRequest request;
    request.position = {static_cast<float>((*at)[0]), static_cast<float>((*at)[1])};
    request.size = 32 * std::clamp(interface_settings().hud_scale, 0.75f, 1.5f);
    request.fill = pointer::kCursorFill;
    request.outline = pointer::kCursorOutline;
    request.form = form;
    cursor_request = request;
}

std::vector<menu::Row> App::menu_rows() const {
    const std::uint8_t screen = hud_input ? hud_input->screen : hud::layout::kDesktop;
    return menu::rows(screen == hud::layout::kDesktop, true);
}

void App::open_menu() {
    menu.pointer = input.pointer;
    menu.hits.clear();
    menu.scroll = 0;
    menu.changed = now();
    menu.selected.reset();
    menu.confirm = false;
    menu.page_opened = false;
    menu.pressed = menu::kNoRow;
    menu.open = true;
    input.walk.clear_movement();
    apply(input.release_input(now()));
}

void App::close_menu() {
    // A remote opened the menu; the world itself is played with a controller.
    if (play && device_mode == menu::kRemoteMode) use_device(menu::kControllerMode);
    menu.open = false;
    menu.confirm = false;
    menu.changed = now();
    menu.pressed = menu::kNoRow;
}

bool App::toggle_menu(std::uint32_t action) {
    if (pane_open(pane)) return true;
    if (menu.open) {
        if (menu.confirm) {
            menu_row(menu::Row::cancel);
        } else {
            close_menu();
        }
        return true;
    }
    if (!has_world_view()) return false;
    if (action == kToggleMenu) {
        // The menu key opens the menu over whatever else was open.
        if (world_map.open()) toggle_world_map();
        calendar.open = false;
    } else {
        // Cancel closes what is open first; only over the bare world is it the menu.
        const bool focus = hud_state.focused.has_value() || (play && play->world_hud.hud.focused.has_value());
        if (world_map.open() || calendar.open || panels_open() || focus) return false;
    }
    open_menu();
    return true;
}

void App::menu_row(menu::Row row) {
    menu.pressed = menu::kNoRow;
    menu.remembered = row;
    const std::vector<menu::Row> list = menu_rows();
    auto select = [&] {
        const auto at = std::find(list.begin(), list.end(), row);
        if (at != list.end()) menu.selected = static_cast<std::size_t>(at - list.begin());
        menu.page_opened = true;
    };
    switch (row) {
        case menu::Row::map:
            // The map opens over the world on the character, the menu closed;
            // a remote cannot move over the map, so with one the menu stays.
            if (device_mode == menu::kRemoteMode) return;
            menu.hits.clear();
            close_menu();
            if (!world_map.open()) toggle_world_map();
            return;
        case menu::Row::settings:
            // The settings screen comes over the world with the menu still
            // open under it, where the player finds it on the way back.
            select();
            settings_requested = true;
            return;
        case menu::Row::controls:
            select();
            open_controls();
            return;
        case menu::Row::macros:
            select();
            open_macros();
            return;
        case menu::Row::log_out:
            menu.confirm = true;
            menu.confirm_changed = now();
            menu.selected = 1;
            return;
        case menu::Row::quit:
            menu_quit = true;
            quit_requested = true;
            return;
        case menu::Row::cancel: {
            menu.confirm = false;
            menu.confirm_changed = now();
            const auto at = std::find(list.begin(), list.end(), menu::Row::log_out);
            menu.selected = at != list.end() ? std::optional(static_cast<std::size_t>(at - list.begin())) : std::nullopt;
            menu.remembered = menu::Row::log_out;
            return;
        }
        case menu::Row::confirm_log_out:
            close_menu();
            // The world takes the character out; the stage signs the player
            // out once it has.
            if (play) play->push_request(wire::PlayAction{wire::action::Logout{}}, world_tick);
            log_out_at = now();
            return;
        case menu::Row::resume:
        case menu::Row::close: close_menu(); return;
    }
}

void App::menu_pointer(const qm_render::window::Event& event) {
    using Kind = qm_render::window::Event::Kind;
    if (event.kind == Kind::cursor_moved) {
        menu.pointer = std::array<double, 2>{event.x, event.y};
        device_mode = menu::kKeyboardMode;
        return;
    }
    if (event.kind != Kind::mouse_button || event.button != 1 || !menu.pointer) return;
    const std::uint8_t row = menu::row_at(menu, *menu.pointer);
    if (event.pressed) {
        menu.pressed = row;
        return;
    }
    const std::uint8_t pressed = std::exchange(menu.pressed, menu::kNoRow);
    if (row != menu::kNoRow && row == pressed) menu_row(static_cast<menu::Row>(row));
}

// ---- Panes ----

void App::open_controls() {
    const std::vector<controls::Family> families{controls::Family::KeyboardMouse, controls::Family::Controller};
    if (kept_controls && kept_controls->families == families) {
        pane = std::move(*kept_controls);
        kept_controls.reset();
    } else {
        const settings::Settings interface = interface_settings();
        qm_proto::settings::Interface values;
        values.camera_sensitivity = interface.camera_sensitivity;
        values.gamepad_deadzone = interface.gamepad_deadzone;
        values.invert_y = interface.invert_y;
        const controls::Family initial =
            device_mode == menu::kControllerMode ? controls::Family::Controller : controls::Family::KeyboardMouse;
        pane = ControlsPane{controls::Controls(families, initial, applied.bindings.rows.empty() ? options.bindings
                                                                                               : applied.bindings.rows,
                                               options.bindings, values),
                            families};
    }
    apply(input.release_input(now()));
}

pane::Frame pane_frame_for(const hud::layout::LayoutInput& in, bool day,
                           const std::optional<std::array<double, 2>>& pointer) {
    const auto sound = [](double v) {
        return std::isfinite(v) && v <= 1e9 && v >= -1e9 ? static_cast<float>(v) : 0.0f;
    };
    const hud::layout::SafeFrame safe = in.frame();
    pane::Frame f;
    f.window_width = in.window.w;
    f.window_height = in.window.h;
    f.frame = {safe.left, safe.top, std::max(in.window.w - safe.left - safe.right, 1.0f),
               std::max(in.window.h - safe.top - safe.bottom, 1.0f)};
    f.unit = in.unit;
    f.text_scale = in.text_scale;
    f.day = day;
    f.screen_kind = in.screen;
    if (pointer) f.pointer = pane::Point{sound((*pointer)[0]), sound((*pointer)[1])};
    return f;
}

std::optional<Frame> App::pane_frame() {
    if (std::holds_alternative<MacrosPane>(pane)) return macros_frame();
    auto* shown = std::get_if<ControlsPane>(&pane);
    if (shown == nullptr) return std::nullopt;
    const hud::layout::LayoutInput in = hud_input.value_or(hud::layout::LayoutInput{});
    pane::Frame f = pane_frame_for(in, interface_settings().day_theme, input.pointer);
    const Clock::time_point t = now();
    if (pane_clock) {
        shown->screen.tick(static_cast<float>(std::chrono::duration<double>(t - *pane_clock).count()));
    }
    pane_clock = t;
    Frame frame;
    frame.width = in.window.w;
    frame.height = in.window.h;
    frame.day = f.day;
    frame.overlay = true;
    frame.backdrop_opacity = 0;
    shown->screen.show(f, frame);
    pane_effects();
    if (!pane_open(pane)) return std::nullopt;
    return frame;
}

void App::pane_effects() {
    auto* shown = std::get_if<ControlsPane>(&pane);
    if (shown == nullptr || shown->screen.effects.empty()) return;
    const std::vector<controls::Effect> effects = std::exchange(shown->screen.effects, {});
    std::optional<CameraValues> camera;
    const bool close = apply_controls_effects(
        effects, account_copy, options.interface, camera, [this](std::string_view section, std::string value) {
            // The change lands in the account copy (and its file) and the
            // walk input takes the rebuilt bindings at once.
            if (auto changed = input.change_section(account_copy, account, section, value, options.bindings)) {
                applied = std::move(changed->applied);
                // The world carries it to the account's copy on the service;
                // its answer settles the queued change.
                send_settings_operation(std::move(changed->operation));
            }
        });
    if (camera) {
        options.interface.camera_sensitivity = camera->sensitivity;
        options.interface.gamepad_deadzone = camera->dead_zone;
        options.interface.invert_y = camera->invert;
    }
    if (close) {
        kept_controls = std::move(*shown);
        pane = std::monostate{};
        apply(input.release_input(now()));
    }
}

void App::pane_pointer(const qm_render::window::Event& event) {
    if (std::holds_alternative<MacrosPane>(pane)) return macros_pointer(event);
    auto* shown = std::get_if<ControlsPane>(&pane);
    if (shown == nullptr) return;
    using Kind = qm_render::window::Event::Kind;
    const pane::Point at{static_cast<float>(event.x), static_cast<float>(event.y)};
    if (event.kind == Kind::cursor_moved) {
        shown->screen.drag(at);
    } else if (event.kind == Kind::mouse_button && event.button == 1) {
        if (event.pressed) {
            shown->screen.press(at);
        } else {
            shown->screen.release(at);
        }
    }
    pane_effects();
}

void App::pane_key(const qm_render::window::Event& event) {
    if (std::holds_alternative<MacrosPane>(pane)) return macros_key(event);
    auto* shown = std::get_if<ControlsPane>(&pane);
    if (shown == nullptr || event.kind != qm_render::window::Event::Kind::key) return;
    const std::optional<C> code = input::world_key(event.scancode, false);
    if (!code) return;
    // A key whose press opened the pane is let go here.
    if (!event.pressed) std::erase(held_codes, *code);
    if (shown->screen.dialog && std::holds_alternative<controls::dialog::Waiting>(*shown->screen.dialog)) {
        // The wait takes every press and release as it comes, repeats aside.
        if (!event.repeat) shown->screen.captured(*code, event.pressed);
    } else if (event.pressed) {
        if (const auto nav = nav_of(*code)) shown->screen.key(*nav);
    }
    pane_effects();
}

// ---- Keys the HUD layer takes first ----

// The target key and its reverse.
constexpr std::uint32_t kTargetNext = 90;
constexpr std::uint32_t kTargetPrevious = 94;
constexpr std::uint32_t kInteractAction = 61;

bool App::hud_control(qm_proto::settings::Control code, bool pressed) {
    if (pane_open(pane)) return false;  // input routes the pane's events itself
    const qm_proto::settings::ControlFamily family = qm_proto::settings::family(code);
    // A remote only moves through menus: over the world its back and
    // play-pause keys open the pause menu and every other key goes no further.
    const bool remote = family == qm_proto::settings::ControlFamily::kRemote;
    const bool chosen = play && play->play_state.character;
    if (remote && chosen && !menu.open) {
        if (!pressed) {
            std::erase(held_codes, code);
            return true;
        }
        if (world_map.open()) return true;
        if (code == C::kRemoteBack || code == C::kRemotePlayPause) {
            use_device(menu::kRemoteMode);
            open_menu();
            held_codes.push_back(code);
        }
        return true;
    }
    if (!pressed) {
        const auto at = std::find(held_codes.begin(), held_codes.end(), code);
        if (at == held_codes.end()) return false;
        held_codes.erase(at);
        return true;
    }
    if (std::find(held_codes.begin(), held_codes.end(), code) != held_codes.end()) return true;
    // The touch roll is the one control of the pointer's own family.
    const std::uint8_t mode = family == qm_proto::settings::ControlFamily::kGamepad  ? menu::kControllerMode
                              : family == qm_proto::settings::ControlFamily::kRemote ? menu::kRemoteMode
                              : family == qm_proto::settings::ControlFamily::kTouch  ? menu::kPointerMode
                                                                                      : menu::kKeyboardMode;
    use_device(mode);
    const actions::Resolved action = input.walk.resolve(code);
    bool taken = false;
    if (menu.open) {
        const menu::KeyResult result = menu::key(menu, menu_rows(), code, action);
        if (result.act) menu_row(*result.act);
        taken = result.taken;
    } else if (const std::optional<bool> focus_took = focus_control(code, action)) {
        taken = *focus_took;
    } else if (action.is_action && (action.value == kToggleMenu || action.value == kCancelOrMenu)) {
        taken = toggle_menu(action.value);
    } else if (action.is_action && (action.value == kTargetNext || action.value == kTargetPrevious)) {
        cycle_target(action.value == kTargetNext);
        taken = true;
    } else if (action.is_action && bar_action(action.value)) {
        taken = true;
    } else if (action.is_action && action.value == kInteractAction && play && play->play_state.character) {
        // The interact key presses the HUD's target part: the frame's queue
        // runs what the use prompt offers. The prompt shown takes the press
        // as a pointer's would; without it the press is queued all the same.
        if (play->world_hud.interact_shown && hud_state.prompt) {
            play->press_hud(hud::parts::kPromptPart, 0, world_tick);
        } else {
            play->world_hud.pressed_queue.push_back({hud::parts::kPromptPart, 0});
        }
        taken = true;
    }
    if (taken) held_codes.push_back(code);
    // What the open menu leaves of a remote's keys goes no further either.
    if (!taken && remote && chosen) return true;
    return taken;
}

void App::toggle_pause_menu() {
    if (menu.open) {
        toggle_menu(kToggleMenu);
    } else if (has_world_view()) {
        device_mode = menu::kControllerMode;
        open_menu();
    }
}

}  // namespace qm_client::walk
