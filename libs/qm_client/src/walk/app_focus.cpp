// The HUD focus inside the in-world app, the split of the HUD frame under a
// fading menu, and the controller pairing notice over the world.
//
// The focus belongs to the panel layer; the app mirrors it into its own HUD
// state each frame so the ring is drawn where the part is, and routes the
// keys to it while it is set. The notice shows the first time a game
// controller is used in the world; OK, confirm or back dismiss it.
#include <algorithm>
#include <cmath>

#include "qm_client/play/controller_notice.hpp"
#include "qm_client/walk/app.hpp"
#include "qm_client/walk/hud_layer/focus.hpp"

namespace qm_client::walk {
namespace hud_input {
namespace {

namespace parts = hud::parts;

bool in_slot_group(std::uint8_t kind) { return kind == parts::kSlotPart || kind == parts::kMorePart; }
bool in_chat_group(std::uint8_t kind) { return kind >= 8 && kind <= 18 && kind != parts::kChatNewestPart; }

// Slots, chat tabs and quick phrases tell their items apart; every other
// part is one of a kind.
bool indexed(std::uint8_t kind) {
    return kind == parts::kSlotPart || kind == parts::kChatTabPart || kind == parts::kQuickReplyPart;
}

bool same_part(const PartRef& a, const PartRef& b) { return a.part == b.part && (!indexed(a.part) || a.item == b.item); }

std::optional<std::size_t> position_of(const std::vector<PartRef>& list, const PartRef& part) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (same_part(list[i], part)) return i;
    }
    return std::nullopt;
}

bool has_kind(const std::vector<PartRef>& list, std::uint8_t kind) {
    return std::any_of(list.begin(), list.end(), [&](const PartRef& p) { return p.part == kind; });
}

std::optional<PartRef> first_where(const std::vector<PartRef>& list, bool (*group)(std::uint8_t)) {
    for (const PartRef& p : list) {
        if (group(p.part)) return p;
    }
    return std::nullopt;
}

std::optional<PartRef> last_where(const std::vector<PartRef>& list, bool (*group)(std::uint8_t)) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (group(it->part)) return *it;
    }
    return std::nullopt;
}

bool text_field_focused(const play::PlayUi& ui) {
    if (ui.focus >= ui.widgets.size()) return false;
    const play::Act kind = ui.widgets[ui.focus].action.kind;
    return kind == play::Act::ChatTitle || kind == play::Act::NameField || kind == play::Act::DeleteField;
}

bool chat_sheet_open(const play::PlayUi& ui) { return ui.sheet_open && ui.sheet.kind == play::Sheet::Kind::Chat; }

}  // namespace

std::vector<PartRef> focus_list(const play::PlayUi& ui, const hud::layout::Layout& layout) {
    std::vector<PartRef> list;
    const auto& chat = ui.world_hud.chat;
    if (layout.prompt && ui.world_hud.interact_shown) list.push_back({parts::kPromptPart, 0});
    if (ui.more_slots && layout.more) {
        for (std::uint64_t slot = 0; slot < 24; ++slot) list.push_back({parts::kSlotPart, slot});
    } else {
        for (const hud::layout::SlotRect& s : layout.slots) list.push_back({parts::kSlotPart, s.slot});
    }
    if (layout.more) list.push_back({parts::kMorePart, 0});
    if (layout.bags) list.push_back({parts::kBagsPart, 0});
    if (chat.open) {
        for (std::uint64_t i = 0; i < layout.chat_tabs.size(); ++i) list.push_back({parts::kChatTabPart, i});
        list.push_back({parts::kChatPinPart, 0});
        list.push_back({parts::kChatExpandPart, 0});
        list.push_back({parts::kChatLinesPart, 0});
        for (std::uint64_t i = 0; i < layout.chat_keys.size(); ++i) list.push_back({parts::kQuickReplyPart, i});
        // The channel, entry and send parts are there only where lines can be written.
        if (chat.channel != 2 && layout.picker) list.push_back({parts::kChannelPart, 0});
        if (chat.channel != 2 && chat.line_state != 1) {
            if (layout.field) list.push_back({parts::kChatFieldPart, 0});
            if (layout.send) list.push_back({parts::kSendPart, 0});
        }
    } else {
        list.push_back({parts::kChatOpenerPart, 0});
    }
    list.push_back({parts::kCompassPart, 0});
    list.push_back({parts::kLobePart, 0});
    if (layout.map) list.push_back({parts::kMapRailPart, 0});
    return list;
}

void focus_key(play::PlayUi& ui, std::uint32_t action, std::uint32_t tick, const LayoutOf& layout_of) {
    std::optional<PartRef>& focus = ui.world_hud.hud.focused;
    if (!focus) return;
    const std::vector<PartRef> list = focus_list(ui, layout_of(ui));

    if (action == kBack || action == kCancelOrMenu) {
        if (ui.more_slots) {
            // Back out of the open slot grid onto the button that opened it.
            ui.more_slots = false;
            focus->part = parts::kMorePart;
            return;
        }
        focus.reset();
        if (text_field_focused(ui) || chat_sheet_open(ui)) {
            ui.sheet_open = false;
            if (!ui.delete_dialog) {
                ui.world_hud.chat.open = false;
                ui.world_hud.chat.draft = ui.text_entry;
            }
        }
        return;
    }

    if (list.empty()) {
        focus.reset();
        return;
    }
    const std::optional<std::size_t> at = position_of(list, *focus);
    if (!at) {
        // The part went from the HUD: start again at the first one.
        focus = list.front();
        return;
    }
    const std::size_t n = list.size();
    const PartRef previous = list[(*at + n - 1) % n];
    const PartRef next = list[(*at + 1) % n];
    const std::uint8_t f = focus->part;
    const auto move_to = [&](const std::optional<PartRef>& part) {
        if (part) focus = *part;
    };
    // Parts named by kind alone, and only when the list holds them.
    const auto kind = [&](std::uint8_t k) -> std::optional<PartRef> {
        if (!has_kind(list, k)) return std::nullopt;
        return PartRef{k, 0};
    };

    switch (action) {
        case kFocusNext: move_to(next); return;
        case kFocusPrevious: move_to(previous); return;
        case kConfirm:
        case kSubmit: {
            const PartRef pressed = *focus;
            ui.last_hud_press = pressed;
            ui.press_hud(pressed.part, pressed.item, tick);
            if (pressed.part == parts::kChatOpenerPart) {
                // The chat opened: the focus goes on into its box.
                const std::optional<PartRef> first = first_where(focus_list(ui, layout_of(ui)), in_chat_group);
                if (first) {
                    focus = *first;
                } else {
                    focus.reset();
                }
            }
            return;
        }
        case kFocusUp:
            if (f == 1) move_to(kind(0));
            else if (f == 2) move_to(kind(1));
            else if (in_slot_group(f)) move_to(kind(parts::kPromptPart));
            else if (in_chat_group(f)) move_to(kind(0));
            return;
        case kFocusDown:
            if (f == parts::kPromptPart) move_to(first_where(list, in_slot_group));
            else if (f == 1) move_to(kind(2));
            else if (f == 0) move_to(has_kind(list, 1) ? kind(1) : first_where(list, in_chat_group));
            return;
        case kFocusLeft:
            if (f == 1) move_to(kind(0));
            else if (f == 2) move_to(kind(1));
            else if (in_slot_group(f)) move_to(in_slot_group(previous.part) ? previous : first_where(list, in_chat_group));
            else if (in_chat_group(f) && in_chat_group(previous.part)) move_to(previous);
            return;
        case kFocusRight:
            if (in_chat_group(f)) move_to(in_chat_group(next.part) ? next : last_where(list, in_slot_group));
            else if (f == 1) move_to(kind(2));
            else if (in_slot_group(f) && in_slot_group(next.part)) move_to(next);
            return;
        default: return;
    }
}

}  // namespace hud_input

qm_render::front::FrontFrame split_hud_layers(qm_render::front::FrontFrame& frame) {
    qm_render::front::FrontFrame scene = frame;
    scene.panels.clear();
    scene.strokes_under.clear();
    scene.strokes_over.clear();
    scene.text_runs.clear();
    scene.controls.clear();
    scene.hud_icons.clear();
    scene.brands.clear();
    scene.cursor.reset();
    // The interface layer lies over the fading menu: nothing of the scene
    // may be drawn twice, and it has no backdrop of its own.
    frame.camera.reset();
    frame.render_settings.reset();
    frame.backdrop_mode = qm_render::front::kBackdropPlain;
    frame.overlay = true;
    return scene;
}

bool minimap_picture_current(const std::optional<std::array<double, 2>>& centre, std::optional<bool> drawn_day, double x,
                             double z, bool day) {
    if (!centre || drawn_day != day) return false;
    // A position that is no number is never near: the picture is drawn anew.
    return std::fabs(x - (*centre)[0]) <= kMinimapRedraw && std::fabs(z - (*centre)[1]) <= kMinimapRedraw;
}

// ---- The focus in the app ----

namespace {

using qm_proto::settings::Control;

constexpr std::uint32_t kHudFocus = 77;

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

hud::layout::Layout App::focus_layout(const play::PlayUi& ui) const {
    if (ui.world_hud.chat.open) {
        // The open chat draws the panel layer's HUD with its chat box.
        const hud::layout::LayoutInput in = play::hud_frame_input(ui, ui.window.width, ui.window.height, 1);
        return hud::layout::Layout::make(hud::parts::measure(in, ui.world_hud.hud));
    }
    if (hud_layout) return *hud_layout;
    const float width = renderer ? static_cast<float>(std::max<std::uint32_t>(renderer->width(), 1)) : ui.window.width;
    const float height = renderer ? static_cast<float>(std::max<std::uint32_t>(renderer->height(), 1)) : ui.window.height;
    hud::layout::LayoutInput in = hud_layout_input(interface_settings(), width, height, device_mode);
    in.tier = hud_state.tier;
    return hud::layout::Layout::make(hud::parts::measure(in, hud_state));
}

bool App::hud_focus_set() const { return play && play->world_hud.hud.focused.has_value(); }

bool App::focus_routes_keys() const {
    if (!hud_focus_set() || world_map.open() || pane_open(pane) || menu.open) return false;
    if (play->townsfolk_open || play->controller_notice.shown) return false;
    if (!play->sheet_open) return true;
    // The focus moves over the open chat box until its entry types.
    return play->sheet.kind == play::Sheet::Kind::Chat && !play->keyboard_shown && !play->text_pad_open &&
           !play->market.editing();
}

std::optional<bool> App::focus_control(Control code, const actions::Resolved& action) {
    if (!play || !play->play_state.character) return std::nullopt;
    const hud_input::LayoutOf layout_of = [this](const play::PlayUi& ui) { return focus_layout(ui); };
    if (!hud_focus_set()) {
        if (!action.is_action || action.value != kHudFocus) return std::nullopt;
        const std::vector<hud_input::PartRef> list = hud_input::focus_list(*play, focus_layout(*play));
        if (!list.empty()) play->world_hud.hud.focused = list.front();
        input.walk.clear_movement();
        return true;
    }
    if (action.is_action && ((action.value >= 1 && action.value <= 9) || action.value == hud_input::kCancelOrMenu)) {
        hud_input::focus_key(*play, action.value, world_tick, layout_of);
    } else if (action.is_action && action.value == kHudFocus && code != Control::kKeyboardTab &&
               code != Control::kKeyboardShiftTab) {
        // The focus key again: the focus stays where it is.
    } else if (const std::optional<std::uint32_t> front = play::binding_for(play->front_bindings, code)) {
        hud_input::focus_key(*play, *front, world_tick, layout_of);
    }
    // While the focus is set no key reaches the world.
    input.walk.clear_movement();
    return true;
}

void App::focus_device_changed(std::uint8_t mode) {
    if (!play) return;
    play->last_hud_press.reset();
    play->more_slots = false;
    if (mode == menu::kPointerMode) play->world_hud.hud.focused.reset();
}

void App::use_device(std::uint8_t mode) {
    if (mode == device_mode) return;
    focus_device_changed(mode);
    device_mode = mode;
}

void App::focus_frame_step() {
    // The panel layer's focus is drawn on the app's HUD; a target part is
    // there to press while a use prompt shows.
    hud_state.focused = play ? play->world_hud.hud.focused : std::nullopt;
    if (play) play->world_hud.interact_shown = hud_state.prompt.has_value();
}

// ---- The controller notice ----

bool App::notice_control(Control code, bool pressed) {
    if (!play) return false;
    if (!pressed) {
        // A press the notice took is let go here too.
        const auto at = std::find(held_codes.begin(), held_codes.end(), code);
        if (at == held_codes.end() || !play->controller_notice.shown) return false;
        held_codes.erase(at);
        return true;
    }
    play::ControllerNotice& notice = play->controller_notice;
    // A menu, pane or map over the world keeps its press; the notice waits
    // for the first press in the world itself.
    const bool over_world = menu.open || pane_open(pane) || world_map.open() || calendar.open;
    if (!notice.shown && !controller_used && !over_world && qm_proto::settings::is_gamepad(code)) {
        controller_used = true;
        if (play->play_state.character || play::character_form_shown(*play)) {
            // The first controller press in the world, or on the character
            // list, shows the pairing notice; the press itself goes no further.
            notice.shown = true;
            notice.scroll = 0;
            notice.dismissed = play->now();
            input.walk.clear_movement();
            held_codes.push_back(code);
            return true;
        }
    }
    if (!notice.shown) return false;
    // The notice is modal: every press stops here.
    if (std::find(held_codes.begin(), held_codes.end(), code) != held_codes.end()) return true;
    if (code == Control::kRemoteUp) notice.scroll = std::max(notice.scroll - 44, 0.0f);
    if (code == Control::kRemoteDown) notice.scroll += 44;
    if (dismisses_notice(code)) play->dismiss_notice();
    held_codes.push_back(code);
    return true;
}

void App::notice_pads(std::span<const input::PadEvent> pads) {
    if (!play || !play->controller_notice.shown) return;
    for (const input::PadEvent& e : pads) {
        if (e.kind != input::PadEvent::Kind::connected) continue;
        // A controller joined: the notice has done its work and goes at once.
        play->controller_notice.shown = false;
        play->controller_notice.dismissed = play->now() - std::chrono::seconds(1);
        return;
    }
}

std::optional<qm_render::front::FrontFrame> App::notice_frame(float width, float height) {
    if (!play) return std::nullopt;
    play::controller_notice::NoticeState state = play::notice_state(*play);
    state.reduce_motion = reduce_motion;
    auto frame = play::controller_notice::check(state, {width, height}, play->window.scale, play->now());
    if (!frame) return std::nullopt;
    frame->overlay = true;
    frame->backdrop_opacity = 0;
    return frame;
}

}  // namespace qm_client::walk
