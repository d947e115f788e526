// The HUD layer's keys, menu and layers: the keys it takes before the world
// (the pause menu's, the HUD focus's, the target key, the action bar's, the
// interact key), the pause menu's rows and pointer, the HUD focus mirrored
// from the panel layer, the controller pairing notice, and the layers it
// draws over the HUD (the menu or its fading copy, the notice, the alerts).
//
// The focus belongs to the panel layer; the HUD mirrors it into its own
// state each frame so the ring is drawn where the part is, and routes the
// keys to it while it is set. The pairing notice shows while the world is
// on a television with no controller connected, and goes by itself when one
// connects; OK, confirm or back dismiss it.
#include "qm_client/walk/hud_layer/hud.hpp"

#include <algorithm>
#include <cmath>

#include "qm_client/controls/names.hpp"
#include "qm_client/front/entry_notice.hpp"
#include "qm_client/play/controller_notice.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/walk/hud_layer/focus.hpp"

namespace qm_client::walk {
namespace {

using Frame = qm_render::front::FrontFrame;

// The closed menu fades over the world this long.
constexpr double kFadeSeconds = 0.4;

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

}  // namespace

hud::layout::LayoutInput hud_layout_input(const settings::Settings& interface, float width, float height,
                                          std::uint8_t device_mode, std::uint8_t screen) {
    hud::layout::LayoutInput in;
    in.screen = screen;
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

namespace hud_layer {
namespace {

namespace wire = qm_proto::wire::schema::play;

using C = qm_proto::settings::Control;
using qm_proto::settings::Control;

// Actions of the walk bindings the HUD layer acts on.
constexpr std::uint32_t kToggleMenu = 59;
constexpr std::uint32_t kToggleMap = 60;
constexpr std::uint32_t kCancelOrMenu = 62;
// The target key and its reverse.
constexpr std::uint32_t kTargetNext = 90;
constexpr std::uint32_t kTargetPrevious = 94;
constexpr std::uint32_t kInteractAction = 61;
constexpr std::uint32_t kHudFocus = 77;

// Action registry ids of the bar's keys.
constexpr std::uint32_t kHotbarFirst = 63;
constexpr std::uint32_t kHotbarLast = 70;  // hotbar 9 to 12 are not the bar's
constexpr std::uint32_t kBankNext = 75;
constexpr std::uint32_t kBankPrevious = 76;
constexpr std::uint8_t kTiers = 3;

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

bool dismisses_notice(Control c) {
    switch (c) {
        case Control::kKeyboardEnter:
        case Control::kKeyboardEscape:
        case Control::kGamepadConfirm:
        case Control::kGamepadBack:
        case Control::kRemoteConfirm:
        case Control::kRemoteBack:
        case Control::kRemotePlayPause: return true;
        default: return false;
    }
}

}  // namespace

// ---- Pause menu ----

void Hud::menu_look(menu::Look& look, const Context& c) const {
    if (c.minimap) look.glance = c.minimap->card;
    const play::PlayUi* play = c.panels;
    if (!play) return;
    look.announcement = play::announce_planned_line(*play, c.now);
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

void Hud::menu_cursor_step(const Frame& frame, const Context& c) {
    // The menu has the pointer to itself; nothing holds or settles it.
    const menu::PointerGuard guard{.panel_layer = false, .hold = false, .reduced = c.reduce_motion, .settle = std::nullopt};
    const input::InputState& in = *c.input;
    const std::optional<std::array<double, 2>> at = in.pointer_inside ? in.pointer : std::nullopt;
    const std::uint8_t form = menu::menu_cursor(guard, menu, frame, at, !in.look_capture.has_value(), c.now);
    // The world keeps the system's arrow; only the hover form is the game's own.
    if (form != pointer::kFormHover || !at) return;
    pointer::CursorRequest request;
    request.position = {static_cast<float>((*at)[0]), static_cast<float>((*at)[1])};
    request.size = 32 * std::clamp(c.interface.hud_scale, 0.75f, 1.5f);
    request.fill = pointer::kCursorFill;
    request.outline = pointer::kCursorOutline;
    request.form = form;
    cursor_request = request;
}

std::vector<menu::Row> Hud::menu_rows() const {
    const std::uint8_t screen = hud_input ? hud_input->screen : hud::layout::kDesktop;
    return menu::rows(screen == hud::layout::kDesktop, true);
}

void Hud::open_menu(const Context& c, Asks& asks) {
    menu.pointer = c.input->pointer;
    menu.hits.clear();
    menu.scroll = 0;
    menu.changed = c.now;
    menu.selected.reset();
    menu.confirm = false;
    menu.page_opened = false;
    menu.pressed = menu::kNoRow;
    menu.open = true;
    c.walk->clear_movement();
    asks.release_input = true;
}

void Hud::close_menu(const Context& c) {
    // A remote opened the menu; the world itself is played with a controller.
    if (c.panels && device_mode == menu::kRemoteMode) use_device(menu::kControllerMode, c);
    menu.open = false;
    menu.confirm = false;
    menu.changed = c.now;
    menu.pressed = menu::kNoRow;
}

bool Hud::toggle_menu(std::uint32_t action, const Context& c, Asks& asks) {
    if (c.pane_open) return true;
    if (menu.open) {
        if (menu.confirm) {
            menu_row(menu::Row::cancel, c, asks);
        } else {
            close_menu(c);
        }
        return true;
    }
    if (!c.world_view) return false;
    if (action == kToggleMenu) {
        // The menu key opens the menu over whatever else was open.
        if (c.world_map_open) asks.toggle_world_map = true;
        asks.close_calendar = true;
    } else {
        // Cancel closes what is open first; only over the bare world is it the menu.
        const bool focus = hud_state.focused.has_value() || (c.panels && c.panels->world_hud.hud.focused.has_value());
        if (c.world_map_open || c.calendar_open || c.panels_open || focus) return false;
    }
    open_menu(c, asks);
    return true;
}

void Hud::menu_row(menu::Row row, const Context& c, Asks& asks) {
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
            close_menu(c);
            if (!c.world_map_open) asks.toggle_world_map = true;
            return;
        case menu::Row::settings:
            // The settings screen comes over the world with the menu still
            // open under it, where the player finds it on the way back.
            select();
            settings_requested = true;
            return;
        case menu::Row::controls:
            select();
            asks.open_controls = true;
            asks.release_input = true;
            return;
        case menu::Row::macros:
            select();
            asks.open_macros = true;
            asks.release_input = true;
            return;
        case menu::Row::log_out:
            menu.confirm = true;
            menu.confirm_changed = c.now;
            menu.selected = 1;
            return;
        case menu::Row::quit:
            menu_quit = true;
            asks.quit = true;
            return;
        case menu::Row::cancel: {
            menu.confirm = false;
            menu.confirm_changed = c.now;
            const auto at = std::find(list.begin(), list.end(), menu::Row::log_out);
            menu.selected = at != list.end() ? std::optional(static_cast<std::size_t>(at - list.begin())) : std::nullopt;
            menu.remembered = menu::Row::log_out;
            return;
        }
        case menu::Row::confirm_log_out:
            close_menu(c);
            // The character's log-out: the world takes the character out and
            // the panel layer comes back to the character list, the player
            // still signed in. Signing the account out is the front end's.
            if (c.panels) c.panels->push_request(wire::PlayAction{wire::action::Logout{}}, c.world_tick);
            return;
        case menu::Row::resume:
        case menu::Row::close: close_menu(c); return;
    }
}

void Hud::menu_pointer(const qm_render::window::Event& event, const Context& c, Asks& asks) {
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
    if (row != menu::kNoRow && row == pressed) menu_row(static_cast<menu::Row>(row), c, asks);
}

void Hud::toggle_pause_menu(const Context& c, Asks& asks) {
    if (menu.open) {
        toggle_menu(kToggleMenu, c, asks);
    } else if (c.world_view) {
        device_mode = menu::kControllerMode;
        open_menu(c, asks);
    }
}

// ---- Keys the HUD layer takes first ----

bool Hud::hud_control(Control code, bool pressed, const Context& c, Asks& asks) {
    if (c.pane_open) return false;  // input routes the pane's events itself
    play::PlayUi* play = c.panels;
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
        if (c.world_map_open) return true;
        if (code == C::kRemoteBack || code == C::kRemotePlayPause) {
            use_device(menu::kRemoteMode, c);
            open_menu(c, asks);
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
    use_device(mode, c);
    const actions::Resolved action = c.walk->resolve(code);
    bool taken = false;
    if (menu.open) {
        const menu::KeyResult result = menu::key(menu, menu_rows(), code, action);
        if (result.act) menu_row(*result.act, c, asks);
        taken = result.taken;
    } else if (const std::optional<bool> focus_took = focus_control(code, action, c)) {
        taken = *focus_took;
    } else if (action.is_action && (action.value == kToggleMenu || action.value == kCancelOrMenu)) {
        taken = toggle_menu(action.value, c, asks);
    } else if (action.is_action && (action.value == kTargetNext || action.value == kTargetPrevious)) {
        asks.cycle_target = action.value == kTargetNext;
        taken = true;
    } else if (action.is_action && bar_action(action.value, c)) {
        taken = true;
    } else if (action.is_action && action.value == kInteractAction && play && play->play_state.character) {
        // The interact key presses the HUD's target part: the frame's queue
        // runs what the use prompt offers. The prompt shown takes the press
        // as a pointer's would; without it the press is queued all the same.
        if (play->world_hud.interact_shown && hud_state.prompt) {
            play->press_hud(hud::parts::kPromptPart, 0, c.world_tick);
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

bool Hud::bar_action(std::uint32_t action, const Context& c) {
    play::PlayUi* play = c.panels;
    if (!play || !c.world_view) return false;
    std::uint8_t& bar_tier = play->world_hud.chosen_tier;
    bar_tier = static_cast<std::uint8_t>(bar_tier % kTiers);
    if (action == kBankNext || action == kBankPrevious) {
        bar_tier = static_cast<std::uint8_t>((bar_tier + (action == kBankNext ? 1 : kTiers - 1)) % kTiers);
        hud_state.tier = bar_tier;
        return true;
    }
    if (action < kHotbarFirst || action > kHotbarLast) return false;
    const std::uint8_t held = c.walk->modifiers();
    const std::uint8_t tier = (held & 0b10) != 0 ? 2 : (held & 0b01) != 0 ? 1 : bar_tier;
    const std::uint64_t slot = (action - kHotbarFirst) + std::uint64_t{8} * tier;
    play->press_hud(hud::parts::kSlotPart, slot, c.world_tick);
    return true;
}

// ---- The focus ----

hud::layout::Layout Hud::focus_layout(const play::PlayUi& ui, const Context& c) const {
    if (ui.world_hud.chat.open) {
        // The open chat draws the panel layer's HUD with its chat box.
        const hud::layout::LayoutInput in = play::hud_frame_input(ui, ui.window.width, ui.window.height, 1);
        return hud::layout::Layout::make(hud::parts::measure(in, ui.world_hud.hud));
    }
    if (hud_layout) return *hud_layout;
    const float width = c.window ? std::max((*c.window)[0], 1.0f) : ui.window.width;
    const float height = c.window ? std::max((*c.window)[1], 1.0f) : ui.window.height;
    hud::layout::LayoutInput in = hud_layout_input(c.interface, width, height, device_mode, c.screen);
    in.tier = hud_state.tier;
    return hud::layout::Layout::make(hud::parts::measure(in, hud_state));
}

bool Hud::hud_focus_set(const Context& c) const { return c.panels && c.panels->world_hud.hud.focused.has_value(); }

bool Hud::focus_routes_keys(const Context& c) const {
    if (!hud_focus_set(c) || c.world_map_open || c.pane_open || menu.open) return false;
    const play::PlayUi* play = c.panels;
    if (play->townsfolk_open || play->controller_notice.shown) return false;
    if (!play->sheet_open) return true;
    // The focus moves over the open chat box until its entry types.
    return play->sheet.kind == play::Sheet::Kind::Chat && !play->keyboard_shown && !play->text_pad_open &&
           !play->market.editing();
}

std::optional<bool> Hud::focus_control(Control code, const actions::Resolved& action, const Context& c) {
    play::PlayUi* play = c.panels;
    if (!play || !play->play_state.character) return std::nullopt;
    const hud_input::LayoutOf layout_of = [this, &c](const play::PlayUi& ui) { return focus_layout(ui, c); };
    if (!hud_focus_set(c)) {
        if (!action.is_action || action.value != kHudFocus) return std::nullopt;
        const std::vector<hud_input::PartRef> list = hud_input::focus_list(*play, focus_layout(*play, c));
        if (!list.empty()) play->world_hud.hud.focused = list.front();
        c.walk->clear_movement();
        return true;
    }
    if (action.is_action && ((action.value >= 1 && action.value <= 9) || action.value == hud_input::kCancelOrMenu)) {
        hud_input::focus_key(*play, action.value, c.world_tick, layout_of);
    } else if (action.is_action && action.value == kHudFocus && code != Control::kKeyboardTab &&
               code != Control::kKeyboardShiftTab) {
        // The focus key again: the focus stays where it is.
    } else if (const std::optional<std::uint32_t> front = play::binding_for(play->front_bindings, code)) {
        hud_input::focus_key(*play, *front, c.world_tick, layout_of);
    }
    // While the focus is set no key reaches the world.
    c.walk->clear_movement();
    return true;
}

void Hud::focus_device_changed(std::uint8_t mode, const Context& c) {
    play::PlayUi* play = c.panels;
    if (!play) return;
    play->last_hud_press.reset();
    play->more_slots = false;
    if (mode == menu::kPointerMode) play->world_hud.hud.focused.reset();
}

void Hud::use_device(std::uint8_t mode, const Context& c) {
    if (mode == device_mode) return;
    focus_device_changed(mode, c);
    device_mode = mode;
}

void Hud::focus_frame_step(const Context& c) {
    // The panel layer's focus is drawn on the app's HUD; a target part is
    // there to press while a use prompt shows.
    hud_state.focused = c.panels ? c.panels->world_hud.hud.focused : std::nullopt;
    if (c.panels) c.panels->world_hud.interact_shown = hud_state.prompt.has_value();
}

// ---- The controller notice ----

bool Hud::notice_control(Control code, bool pressed, const Context& c) {
    play::PlayUi* play = c.panels;
    if (!play) return false;
    if (!pressed) {
        // A press the notice took is let go here too.
        const auto at = std::find(held_codes.begin(), held_codes.end(), code);
        if (at == held_codes.end() || !play->controller_notice.shown) return false;
        held_codes.erase(at);
        return true;
    }
    play::ControllerNotice& notice = play->controller_notice;
    if (qm_proto::settings::is_gamepad(code)) controller_used = true;
    if (!notice.shown) return false;
    // The notice is modal: every press stops here.
    if (std::find(held_codes.begin(), held_codes.end(), code) != held_codes.end()) return true;
    if (code == Control::kRemoteUp) notice.scroll = std::max(notice.scroll - 44, 0.0f);
    if (code == Control::kRemoteDown) notice.scroll += 44;
    if (dismisses_notice(code)) play->dismiss_notice();
    held_codes.push_back(code);
    return true;
}

bool Hud::controller_needed(std::span<const input::PadEvent> pads, const Context& c) const {
    const play::PlayUi* play = c.panels;
    // In the world, or on the character list that leads into it.
    if (!play || !hud_layout || !(play->play_state.character || play::character_form_shown(*play))) return false;
    // On a desktop or a phone the keyboard, mouse and touch play the world.
    if (hud_layout->screen != hud::layout::kTelevision) return false;
    if (c.input != nullptr && c.input->current_pad) return false;
    return std::none_of(pads.begin(), pads.end(),
                        [](const input::PadEvent& e) { return e.kind == input::PadEvent::Kind::connected; });
}

void Hud::notice_pads(std::span<const input::PadEvent> pads, const Context& c) {
    play::PlayUi* play = c.panels;
    if (!play) return;
    play::ControllerNotice& notice = play->controller_notice;
    const bool needed = controller_needed(pads, c);
    if (needed && !controller_was_needed) {
        notice.shown = true;
        notice.scroll = 0;
        notice.dismissed = play->now();
        c.walk->clear_movement();
    } else if (!needed && notice.shown) {
        // A controller joined: the notice has done its work and goes at once.
        notice.shown = false;
        notice.dismissed = play->now() - std::chrono::seconds(1);
    }
    controller_was_needed = needed;
}

std::optional<Frame> Hud::notice_frame(float width, float height, const Context& c) const {
    const play::PlayUi* play = c.panels;
    if (!play) return std::nullopt;
    play::controller_notice::NoticeState state = play::notice_state(*play);
    state.reduce_motion = c.reduce_motion;
    auto frame = play::controller_notice::check(state, {width, height}, play->window.scale, play->now());
    if (!frame) return std::nullopt;
    frame->overlay = true;
    frame->backdrop_opacity = 0;
    return frame;
}

// ---- The layers over the HUD ----

std::optional<Frame> Hud::own_alert_layer(const Frame& base) const {
    if (!hud_layout) return std::nullopt;
    if (auto alert = hud::parts::alert_layer(base, *hud_layout, hud_state)) return std::move(alert->frame);
    return std::nullopt;
}

void Hud::menu_layers(std::vector<Frame>& frames, const Context& c) {
    const Clock::time_point t = c.now;
    menu::Look look;
    look.layout = hud_input.value_or(hud::layout::LayoutInput{});
    look.hud = hud_layout;
    look.day = c.interface.day_theme;
    look.reduced = c.reduce_motion;
    look.device_mode = device_mode;
    look.in_play = c.world_view;
    look.close_key = key_for(c.applied->bindings, kToggleMenu);
    if (!look.close_key) look.close_key = key_for(c.applied->bindings, kCancelOrMenu);
    look.map_key = key_for(c.applied->bindings, kToggleMap);
    menu_look(look, c);
    if (auto drawn = menu::pause_frame(look, menu, t)) {
        menu_cursor_step(drawn->frame, c);
        frames.push_back(std::move(drawn->frame));
        menu_kept = frames.back();
        menu_kept_at = t;
    } else if (auto fading = fading_menu_frame(t, menu_kept, menu_kept_at)) {
        // The last menu frame fades out whole, its interface with it, over
        // the 0.4 s after it was kept. The HUD's figures stay under the
        // fading menu, its controls over it.
        if (!frames.empty()) {
            frames.insert(frames.begin(), split_hud_layers(frames.front()));
            frames.insert(frames.begin() + 1, std::move(*fading));
        } else {
            frames.push_back(std::move(*fading));
        }
    }
}

void Hud::notice_alerts(const Context& c) {
    const Clock::time_point t = c.now;
    std::optional<front::notice::CurrentNotice> notice;
    std::optional<front::notice::CurrentStop> stop;
    if (c.service_notice && *c.service_notice) {
        notice = (*c.service_notice)->notice;
        stop = (*c.service_notice)->stop;
    }
    // The front end's copy of the login service's stop trails the service by
    // up to a check. Once its time has come with the link in the world, the
    // world is back from it: the stop is over, not the world down.
    if (stop && stop->deadline <= t && c.link == LinkKind::InWorld) stop.reset();
    // The world's own countdown is the nearer word on its stop, and the same
    // holds for it: a link in the world past its time is a world back from
    // that stop, whose message a dropped link may have lost.
    const bool counting = c.countdown && *c.countdown &&
                          !((**c.countdown).deadline <= t && c.link == LinkKind::InWorld);
    if (counting) {
        const mirror::Countdown& countdown = **c.countdown;
        front::notice::CurrentStop world_stop;
        world_stop.reason = countdown.reason == 1   ? qm_proto::StopReason::kUpdate
                            : countdown.reason == 2 ? qm_proto::StopReason::kMaintenance
                                                    : qm_proto::StopReason::kRestart;
        world_stop.deadline = countdown.deadline;
        world_stop.text = countdown.text;
        stop = std::move(world_stop);
    }
    // The notice card is the first of the alerts while it shows.
    if (notice_alert_shown && !hud_state.alerts.empty()) hud_state.alerts.erase(hud_state.alerts.begin());
    notice_alert_shown = false;
    const std::optional<front::entry_notice::Line> line = front::entry_notice::lines(notice, stop, false, t);
    if (!line) return;
    hud::parts::Alert alert;
    alert.title = line->title;
    alert.text = line->body;
    alert.urgent = line->emphasis ? 1 : 0;
    alert.icon = line->icon;
    hud_state.alerts.insert(hud_state.alerts.begin(), std::move(alert));
    notice_alert_shown = true;
}

}  // namespace hud_layer
}  // namespace qm_client::walk
