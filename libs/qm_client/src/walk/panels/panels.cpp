// The panel layer inside the world: loaded when the app is made, its queued
// requests handed to the session each frame, its sheets drawn over the
// world frame, the input the sheets take routed to it before the world sees
// any, and the townsfolk dialog's reach and range each frame. The account's
// settings while the world runs: every frame folds the answers that came
// back into the account copy and the account file, and with nothing in
// flight a pass every 5 s resends what is still pending and reads the
// sections again. The panes that edit them: the controls screen and the
// macro editor, which never writes settings itself: each frame it gets a
// fresh list and bar made from the account copy and the answers that came
// back, and then gives up its queued effects, which run here in order.
#include "qm_client/walk/panels/panels.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

#include "qm_client/actions/walk_input.hpp"
#include "qm_client/controls/names.hpp"
#include "qm_client/hud/pane_frame.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::walk {
namespace panels {
namespace {

using qm_proto::settings::Control;
using C = qm_proto::settings::Control;
using Frame = qm_render::front::FrontFrame;

// Action registry ids the app takes for the panel layer.
constexpr std::uint32_t kToggleBags = 56;
constexpr std::uint32_t kToggleChat = 58;

// Talking range: 4 m from the player's character, in three axes.
constexpr double kTalkReach2 = 16.0;

// USB HID usages of the backspace and page keys.
constexpr std::uint32_t kUsageBackspace = 0x2A;
constexpr std::uint32_t kUsagePageUp = 0x4B;
constexpr std::uint32_t kUsagePageDown = 0x4E;

// The page keys, which are no world keys but page a pane and can be bound.
std::optional<Control> page_key(std::uint32_t usage) {
    if (usage == kUsagePageUp) return C::kKeyboardPageUp;
    if (usage == kUsagePageDown) return C::kKeyboardPageDown;
    return std::nullopt;
}

// The further mouse buttons as controls a pane takes: 2 middle, 3 right, 4 back.
std::optional<Control> mouse_control(std::uint8_t button) {
    switch (button) {
        case 2: return C::kPointerMiddle;
        case 3: return C::kPointerSecondary;
        case 4: return C::kPointerBack;
        default: return std::nullopt;
    }
}

// The d-pad steers a sheet as the stick's directions do.
Control direction_of(Control code) {
    switch (code) {
        case C::kGamepadDpadUp: return C::kGamepadUp;
        case C::kGamepadDpadDown: return C::kGamepadDown;
        case C::kGamepadDpadLeft: return C::kGamepadLeft;
        case C::kGamepadDpadRight: return C::kGamepadRight;
        default: return code;
    }
}

// The widget the player types into when focused.
bool is_text_field(play::Act kind) {
    return kind == play::Act::ChatTitle || kind == play::Act::NameField || kind == play::Act::DeleteField;
}

bool focus_is_text_field(const play::PlayUi& ui) {
    return ui.focus < ui.widgets.size() && is_text_field(ui.widgets[ui.focus].action.kind);
}

std::optional<double> distance2(const std::array<double, 3>& a, const std::optional<std::array<double, 3>>& b) {
    if (!b) return std::nullopt;
    const double dx = a[0] - (*b)[0], dy = a[1] - (*b)[1], dz = a[2] - (*b)[2];
    const double d2 = dx * dx + dy * dy + dz * dz;
    // A position past any the world sends counts as out of reach.
    if (!(d2 <= kTalkReach2)) return std::nullopt;
    return d2;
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

// The editor's navigation: 0 previous, 1 next, 2 left, 3 right, 4 confirm, 5 back.
std::optional<std::uint8_t> editor_nav(C code) {
    switch (code) {
        case C::kKeyboardUp:
        case C::kGamepadUp:
        case C::kRemoteUp:
        case C::kGamepadDpadUp: return 0;
        case C::kKeyboardDown:
        case C::kGamepadDown:
        case C::kRemoteDown:
        case C::kGamepadDpadDown: return 1;
        case C::kKeyboardLeft:
        case C::kGamepadLeft:
        case C::kRemoteLeft:
        case C::kGamepadDpadLeft: return 2;
        case C::kKeyboardRight:
        case C::kGamepadRight:
        case C::kRemoteRight:
        case C::kGamepadDpadRight: return 3;
        case C::kKeyboardSpace:
        case C::kKeyboardEnter:
        case C::kGamepadConfirm:
        case C::kRemoteConfirm: return 4;
        case C::kKeyboardEscape:
        case C::kGamepadBack:
        case C::kRemoteBack: return 5;
        default: return std::nullopt;
    }
}

// The macro id an unsent write or delete names, if any.
std::optional<std::uint32_t> written_id(const Operation& operation) {
    if (const auto* write = std::get_if<Operation::WriteMacro>(&operation.value)) return write->id;
    if (const auto* erase = std::get_if<Operation::DeleteMacro>(&operation.value)) return erase->id;
    return std::nullopt;
}

// The service's versions are signed; a negative one is no version at all.
std::uint64_t editor_version(std::int64_t version) { return version < 0 ? 0 : static_cast<std::uint64_t>(version); }

// The focused field takes typed text only while it is a name or words field.
bool typing_into_field(const macro_editor::Editor& editor) {
    const std::optional<macro_editor::Id>& focus = editor.pane.focus[editor.dialog ? 1 : 0];
    return focus && (focus->kind == macro_editor::Id::Kind::Name || focus->kind == macro_editor::Id::Kind::Words);
}

}  // namespace

// ---- Loading, the account and its interface ----

std::optional<std::string> Panels::load(const std::filesystem::path& pack_folder, const settings::Settings& given) {
    interface = given;
    if (play) return std::nullopt;
    auto loaded = play::PlayUi::load(pack_folder);
    if (!loaded) {
        // Without its play content the world is not entered: no session is
        // started for it, and it ends as local content not loaded.
        return strings::text("loading_failed") + " (" + loaded.error() + ")";
    }
    if (!*loaded) return std::nullopt;
    play = std::move(**loaded);
    play->world_hud.day = interface.day_theme;
    return std::nullopt;
}

void Panels::set_account(std::shared_ptr<settings::AccountSettings> owner,
                         const std::function<input::Applied(const settings::AccountCopy&)>& apply_account) {
    if (!owner) return;
    account = std::move(owner);
    character.reset();
    rebuild_applied(apply_account);
}

void Panels::rebuild_applied(const std::function<input::Applied(const settings::AccountCopy&)>& apply_account) {
    // Counted before the copy is taken: a change made meanwhile (the
    // refresh thread's) is rebuilt at the next frame.
    const std::uint64_t at = account->changes();
    applied = apply_account(account->copy());
    applied_at = at;
}

settings::Settings Panels::take_interface(const settings::Settings& given) {
    interface = given;
    return interface_settings();
}

settings::Settings Panels::interface_settings() const { return account->interface().value_or(interface); }

void Panels::follow_character(const qm_net::ClientConfig& config) {
    if (!play || !play->play_state.character) return;
    const std::string played = character_key(config, static_cast<std::uint64_t>(play->play_state.character->id));
    if (character == played) return;
    account->switch_character(character, played);
    character = played;
}

void Panels::set_front_camera(const CameraValues& camera) {
    interface.camera_sensitivity = camera.sensitivity;
    interface.gamepad_deadzone = camera.dead_zone;
    interface.invert_y = camera.invert;
}

// ---- The panel layer ----

bool Panels::panels_open() const {
    return play && (play->sheet_open || play->townsfolk_open || play->controller_notice.shown);
}

bool Panels::panels_take_keys() const {
    if (!play) return false;
    if (play->townsfolk_open && play->typing) return true;
    if (play->market.editing() || play->text_pad_open || play->keyboard_shown) return true;
    return play->sheet_open && (play->sheet.kind == play::Sheet::Kind::Chat || focus_is_text_field(*play));
}

bool Panels::chat_in_hud() const {
    return play && play->play_state.character && play->sheet_open && !play->townsfolk_open &&
           play->sheet.kind == play::Sheet::Kind::Chat && !play->market.editing();
}

bool Panels::pointer_on_hud(const PointerInput& in) const {
    if (!play || !play->play_state.character) return false;
    if (in.world_map_open || in.menu_open || pane_open(pane)) return false;
    if (play->world_hud.hud.pressed) return true;
    // While the mouse looks around the pointer stands still where the look began.
    if (!in.pointer || in.look_capture) return false;
    const std::array<float, 2> at{finite_or_zero((*in.pointer)[0]), finite_or_zero((*in.pointer)[1])};
    return play->hud_hit(at).part != play::world_hud::kNoPart;
}

void Panels::panel_layers(input::Layers& layers, const PointerInput& in) const {
    if (!play) return;
    layers.panel_layer = true;
    layers.panel_open = panels_open();
    layers.sheet_open = play->sheet_open;
    layers.panel_takes_keys = panels_take_keys();
    // An open sheet lies over the whole window and takes the pointer there.
    layers.pointer_in_panel = layers.panel_open;
    // A press on a HUD part is the panel layer's, and so is its release
    // wherever the pointer went meanwhile.
    layers.pointer_on_layer = layers.panel_open || pointer_on_hud(in);
    // A drag from a pressed HUD part does not turn the camera.
    layers.pointer_hold = play->world_hud.hud.pressed.has_value();
    layers.pointer_in_chat = pointer_in_chat(in);
    // Over the world the panel layer shows its HUD; an open sheet or the
    // townsfolk panel is steered by the stick's directions (the chat box is
    // the HUD's, typed into); the character list and the townsfolk tabs page.
    layers.hud_panel = play->play_state.character.has_value() && !layers.panel_open;
    layers.stick_navigation = layers.panel_open && !chat_in_hud() && !panels_take_keys();
    layers.paged_list = (play->sheet_open && play->sheet.kind == play::Sheet::Kind::Characters) || play->townsfolk_open;
    layers.pointer_settle = pointer_settled;
}

bool Panels::pointer_in_chat(const PointerInput& in) const {
    if (!play || !play->play_state.character) return false;
    if (in.world_map_open || in.menu_open || pane_open(pane)) return false;
    if (!in.pointer || in.look_capture) return false;
    // The chat box's own buttons and tabs lie in it but are pressed, not dragged.
    const std::array<float, 2> at{finite_or_zero((*in.pointer)[0]), finite_or_zero((*in.pointer)[1])};
    return play->hud_hit(at).part == hud::parts::kChatLinesPart;
}

bool Panels::panel_control(Control control, bool pressed, actions::WalkInput& walk) {
    if (!play || panels_take_keys()) return false;
    const actions::Resolved resolved = walk.resolve(control);
    if (!resolved.is_action) return false;
    switch (resolved.value) {
        case kToggleBags:
            if (pressed) {
                if (!panels_open()) {
                    play->show();
                } else if (play->sheet_open && play->sheet.kind == play::Sheet::Kind::Items) {
                    play->sheet_open = false;
                    play->held_item.reset();
                    play->item_prompt = 0;
                } else {
                    return false;
                }
                walk.clear_movement();
            }
            return true;
        case kToggleChat:
            // With a sheet open its own confirm key is Enter.
            if (panels_open()) return false;
            if (pressed) {
                play->open_chat("", false);
                walk.clear_movement();
            }
            return true;
        default: return false;
    }
}

std::uint32_t Panels::entry_stage() const {
    if (!play) return 0;
    return play->play_state.character ? 3 : 2;
}

void Panels::panel_effects(const input::Effects& effects, std::uint32_t world_tick) {
    if (!play) return;
    const std::uint32_t after = world_tick;
    // Held input let go (the window lost the focus, a screen opened): a
    // press on a HUD part, a sheet or a resident's panel ends without
    // pressing it.
    if (effects.released) {
        play->world_hud.hud.pressed.reset();
        play->press.reset();
        play->townsfolk_pressed.reset();
        play->townsfolk_scroll_press = false;
        play->townsfolk_pointer = play::townsfolk::kPointerIdle;
    }
    if (effects.panel_pointer) {
        play->pointer_move({finite_or_zero((*effects.panel_pointer)[0]), finite_or_zero((*effects.panel_pointer)[1])});
    }
    if (effects.open_chat) play->open_chat("/", false);
    for (const input::PanelEvent& e : effects.panel) {
        play::ControlEvent event;
        event.control = e.control;
        if (!e.text.empty()) event.payload = e.text;
        play->control(event, after);
    }
    if (effects.panel_press) {
        if (*effects.panel_press) {
            play->pointer_press(play->pointer);
        } else {
            play->pointer_release(play->pointer, after);
        }
    }
    if (effects.panel_secondary) play->pointer_secondary(play->pointer, after);
    if (effects.panel_scroll) play->pointer_scroll(finite_or_zero(*effects.panel_scroll));
    if (effects.chat_lines != 0) play->scroll_chat(effects.chat_lines);
}

void Panels::townsfolk_frame(const std::optional<std::array<double, 3>>& own, bool session,
                             const std::map<std::uint64_t, app_session::RemoteEntity>& entities,
                             std::span<const qm_formats::items::ServicePoint> services, LinkKind link,
                             std::uint32_t world_tick) {
    if (!play) return;
    // The town services the panel offers are those in reach now, wherever
    // the player greeted or opened it.
    play->townsfolk_services = own && session ? pick::services_in_reach(services, *own) : std::vector<std::uint8_t>{};
    // The resident in reach: the nearest within talking range, the lower
    // entity id on a tie.
    std::optional<std::pair<std::uint64_t, std::uint16_t>> reach;
    if (own && session) {
        double best = 0;
        for (const auto& [id, e] : entities) {
            if (e.resident == 0) continue;
            const auto d2 = distance2(*own, e.position());
            if (!d2) continue;
            if (!reach || *d2 < best || (*d2 == best && id < reach->first)) {
                reach = std::pair{id, e.resident};
                best = *d2;
            }
        }
    }
    play->townsfolk_reach = reach;

    // Outside the world (entering, queued, reconnecting; without a session
    // at all) there is nobody to talk with: the dialogue closes.
    if (link != LinkKind::InWorld) {
        if (play->townsfolk_open || play->conversation) play->close_townsfolk(world_tick);
        return;
    }
    if (!play->conversation) return;
    bool near = false;
    if (own) {
        const auto it = entities.find(play->conversation->resident);
        near = it != entities.end() && distance2(*own, it->second.position()).has_value();
    }
    play->set_townsfolk_range(near, near);
}

void Panels::drain(Clock::time_point now, std::uint32_t world_tick, LinkKind link,
                   const std::function<void(predict::Request)>* send) {
    if (!play) return;
    // The click that closed a panel must not also land on the world under it.
    const bool open = panels_open();
    if (was_open && !open) pointer_settled = now;
    was_open = open;
    play->touch_hold(now, world_tick);
    // A world that never answers must not leave the deletion dialog waiting.
    if (play->delete_unanswered()) play->settle_delete();
    play->poll_market();
    if (send == nullptr) {
        play->requests.clear();
        play->townsfolk_requests.clear();
        play->commands.clear();
        return;
    }
    send_panel_requests(*play, link, *send);
}

float panel_scale(std::uint32_t width, std::uint32_t height, double scale_factor) {
    if (width == 1920 && height == 1080) return 1.0f;
    if (width == 3840 && height == 2160) return 2.0f;
    if (!std::isfinite(scale_factor)) return 1.0f;
    return static_cast<float>(std::clamp(scale_factor, 0.01, 1000.0));
}

void Panels::set_panel_scale(float scale) { window_scale = scale; }

float Panels::ui_scale() const {
    if (!play || !play->sheet_open || play->townsfolk_open || play->sheet.kind == play::Sheet::Kind::Chat) {
        return window_scale;
    }
    // A sheet lays out at the player's text size alone: its own rules grow
    // it with the window.
    return text_scale();
}

float Panels::text_scale() const {
    const float text = interface_settings().text_scale;
    return std::isfinite(text) ? std::max(text, 0.01f) : 1.0f;
}

std::optional<Frame> Panels::panel_frame(float width, float height, Clock::time_point now, Clock::time_point origin) {
    if (!play) return std::nullopt;
    // Before the own character is known the world HUD step has not run.
    if (!play->play_state.character) {
        play->set_window(width, height, ui_scale());
        play->tick_announcements(now);
    }
    // The pairing notice alone is drawn over the HUD by itself: no sheet
    // under it. The townsfolk panel is drawn in the HUD's place.
    if (!panels_open() || !play->sheet_open || play->townsfolk_open) return std::nullopt;
    // The open chat sheet is the HUD's chat box, drawn with the HUD itself;
    // only its market-field entry draws a sheet of its own.
    if (chat_in_hud()) return std::nullopt;
    Frame frame = play->frame(width, height, ui_scale());
    frame.day = play->world_hud.day;
    play->day_inks(frame);
    frame.width = width;
    frame.height = height;
    frame.time = std::chrono::duration<double>(now - origin).count();
    // Drawn over the world: no backdrop of its own.
    frame.overlay = true;
    frame.backdrop_opacity = 0;
    return frame;
}

// ---- Settings through the world ----

const settings::AccountSettings::Sender& Panels::world_sender() {
    if (!settings_sender || settings_sender->owner != account.get() || settings_sender->account != account->account()) {
        settings_sender = account->sender();
    }
    return settings_sender;
}

void Panels::send_settings_operation(Operation operation, const predict::RequestChannel::Sender* requests) {
    if (requests == nullptr || !account->begin_send(world_sender(), operation)) return;
    walk::send_settings_operation(settings_requests, *requests, std::move(operation));
}

bool Panels::settle_settings(const qm_net::ClientConfig& config, const predict::RequestChannel::Sender* requests) {
    answered_settings.clear();
    // The character's own macros are filed under its key as their answers
    // come in.
    std::optional<std::uint64_t> played;
    if (play && play->play_state.character) played = static_cast<std::uint64_t>(play->play_state.character->id);
    const bool changed = account->edit([&](settings::AccountCopy& copy) {
        return settle_world_settings(settings_requests, answered_settings, copy, played, config);
    });
    // Each ended send lets its section go; a settled one hands the newer
    // write of its section to the world, which sends it now.
    for (const AnsweredSetting& ended : answered_settings) {
        const bool settled = ended.reply && settles_in_world(*ended.reply) && requests != nullptr;
        if (std::optional<Operation> next = account->end_send(world_sender(), ended.operation, settled)) {
            walk::send_settings_operation(settings_requests, *requests, std::move(*next));
        }
    }
    return changed;
}

void Panels::retry_settings(Clock::time_point t, const predict::RequestChannel::Sender* requests) {
    if (requests == nullptr) return;
    const settings::AccountSettings::Sender& sender = world_sender();
    (void)retry_and_refresh(
        settings_requests, *requests, account->copy(),
        [&](const Operation& operation) { return account->begin_send(sender, operation); }, settings_retry_clock, t,
        character.has_value());
}

void Panels::change_section(const Rebind& rebind, std::string_view section, std::string value,
                            const predict::RequestChannel::Sender* requests) {
    // The change lands in the account's settings (and its file) and the
    // walk input takes the rebuilt bindings at once; the world carries it to
    // the service, whose answer settles the queued change.
    if (auto changed = rebind(*account, section, value)) {
        applied = std::move(changed->applied);
        send_settings_operation(std::move(changed->operation), requests);
    }
}

// ---- The panes ----

void Panels::open_controls(bool controller, const std::vector<actions::Binding>& preset) {
    // Built from the rows and values as they are now, every time it opens: a
    // closed screen let go of its own.
    const std::vector<controls::Family> families{controls::Family::KeyboardMouse, controls::Family::Controller};
    const settings::Settings shown = interface_settings();
    qm_proto::settings::Interface values;
    values.camera_sensitivity = shown.camera_sensitivity;
    values.gamepad_deadzone = shown.gamepad_deadzone;
    values.invert_y = shown.invert_y;
    const controls::Family initial = controller ? controls::Family::Controller : controls::Family::KeyboardMouse;
    pane = ControlsPane{
        controls::Controls(families, initial, applied.bindings.rows.empty() ? preset : applied.bindings.rows, preset,
                           values),
        families};
}

std::vector<macro_editor::ListEntry> Panels::macro_list() const {
    std::vector<macro_editor::ListEntry> list;
    const settings::AccountCopy held = account->copy();
    // The map keeps ids ascending, which is the order the editor lists.
    for (const auto& [id, copy] : held.macros) {
        auto decoded = qm_core::macros::Macro::decode(copy.value);
        if (!decoded) continue;
        macro_editor::ListEntry entry;
        entry.macro = std::move(*decoded);
        entry.version = editor_version(copy.version);
        entry.id = id;
        const bool unsent = std::any_of(held.pending.begin(), held.pending.end(),
                                        [&](const Operation& op) { return written_id(op) == id; });
        entry.pending = unsent ? 1 : 0;
        list.push_back(std::move(entry));
    }
    return list;
}

void Panels::open_macros(const std::vector<actions::Binding>& preset) {
    // With a character in the world the editor offers its own tab as well.
    std::optional<std::string> character;
    if (play && play->play_state.character) character = play->play_state.character->name;
    MacrosPane opened{macro_editor::Editor::make(macro_list(), character)};
    macro_editor::Editor& editor = opened.editor;
    const std::vector<actions::Binding>& rows = applied.bindings.rows.empty() ? preset : applied.bindings.rows;
    for (std::uint32_t n = 1; n <= 3; ++n) {
        const auto bound = std::find_if(rows.begin(), rows.end(), [&](const actions::Binding& row) {
            return row.target.kind == actions::BindingTarget::Kind::kModifier && row.target.value == n;
        });
        editor.modifier_labels[n - 1] = bound != rows.end() ? controls::control_label(bound->control) : std::string();
    }
    editor.bar = applied.action_bar;
    std::stable_sort(editor.bar.begin(), editor.bar.end(), [](const auto& a, const auto& b) { return a.slot < b.slot; });
    // Typed text goes straight to the focused field: no platform keyboard.
    editor.text_mode = 0;
    pane = std::move(opened);
    keyboard_request.reset();
}

PaneOutcome Panels::macros_step(const PaneFollow& follow, const predict::RequestChannel::Sender* requests,
                                const Rebind& rebind) {
    PaneOutcome outcome_out;
    auto* open = std::get_if<MacrosPane>(&pane);
    if (open == nullptr) return outcome_out;
    macro_editor::Editor& editor = open->editor;
    std::vector<macro_editor::ListEntry> fresh = macro_list();
    // Writes the copy refused last frame come back as answers first.
    for (const AnsweredSetting& refused : std::exchange(macro_refusals, {})) {
        if (refused.reply) editor.reply(refused.operation, *refused.reply);
    }
    for (const AnsweredSetting& answered : answered_settings) {
        if (!answered.reply || !is_macro_operation(answered.operation)) continue;
        editor.reply(answered.operation, *answered.reply);
    }
    macro_editor::Inputs inputs;
    inputs.list = std::move(fresh);
    inputs.flight_points = follow.flight_points;
    inputs.bar = applied.action_bar;
    inputs.live = follow.live;
    inputs.live_held = static_cast<std::uint8_t>(follow.held_modifiers & 0x7);
    editor.follow(std::move(inputs));

    const std::vector<macro_editor::Effect> effects = editor.take_effects();
    if (effects.empty()) return outcome_out;
    const predict::RequestChannel::Sender sender = requests != nullptr ? *requests : predict::RequestChannel::Sender{};
    EditorOutcome outcome = apply_editor_effects(
        effects, *account, settings_requests, sender, keyboard_counter, keyboard_request,
        [&](std::string_view section, std::string value) {
            // A bar change lands in the account copy and on the bar at once;
            // the world carries it on to the service.
            change_section(rebind, section, std::move(value), requests);
        });
    macro_refusals = std::move(outcome.refusals);
    if (outcome.close) {
        pane = std::monostate{};
        keyboard_request.reset();
        outcome_out.release_input = true;
    }
    return outcome_out;
}

pane::Frame Panels::frame_of(const PaneInput& in) const {
    const bool day = interface_settings().day_theme;
    if (in.laid == nullptr) {
        pane::Frame f = pane_frame_for(in.layout, day, in.pointer);
        f.pressed = in.primary_down;
        f.input_kind = in.device_mode;
        return f;
    }
    const pane::Frame safe = pane_frame_for(in.layout, day, in.pointer);
    return hud::pane_frame(*in.laid, in.layout,
                           hud::PaneFrameInput{.pointer = safe.pointer,
                                               .pressed = in.primary_down,
                                               .day = day,
                                               .device_mode = in.device_mode,
                                               .app_scale = in.app_scale,
                                               // The pause menu that opens a pane closed the
                                               // sheets: none lies under it.
                                               .sheet_height = 0,
                                               .glance = in.glance});
}

std::optional<Frame> Panels::macros_frame(const PaneInput& in) {
    auto* open = std::get_if<MacrosPane>(&pane);
    if (open == nullptr) return std::nullopt;
    pane::Frame f = frame_of(in);
    Frame frame;
    frame.width = in.layout.window.w;
    frame.height = in.layout.window.h;
    frame.day = f.day;
    frame.overlay = true;
    frame.backdrop_opacity = 0;
    open->editor.show(f, frame, in.layout.screen != hud::layout::kDesktop);
    return frame;
}

void Panels::macros_pointer(const qm_render::window::Event& event) {
    auto* open = std::get_if<MacrosPane>(&pane);
    if (open == nullptr) return;
    using Kind = qm_render::window::Event::Kind;
    const pane::Point at{finite_or_zero(event.x), finite_or_zero(event.y)};
    if (event.kind == Kind::cursor_moved) {
        open->editor.drag(at);
    } else if (event.kind == Kind::mouse_button && event.button == 1) {
        if (event.pressed) {
            open->editor.press_at(at);
        } else {
            open->editor.release(at);
        }
    } else if (event.kind == Kind::mouse_button) {
        if (const std::optional<Control> code = mouse_control(event.button)) open->editor.control(*code, event.pressed);
    }
}

void Panels::macros_key(const qm_render::window::Event& event, std::optional<Control>& released) {
    auto* open = std::get_if<MacrosPane>(&pane);
    if (open == nullptr) return;
    macro_editor::Editor& editor = open->editor;
    using Kind = qm_render::window::Event::Kind;
    if (event.kind == Kind::text) {
        if (typing_into_field(editor) && !event.text.empty()) editor.text(event.text);
        return;
    }
    if (event.kind != Kind::key) return;
    if (event.pressed && event.scancode == kUsageBackspace) {
        if (typing_into_field(editor)) editor.backspace();
        return;
    }
    if (const std::optional<Control> page = page_key(event.scancode)) {
        if (!event.repeat) editor.control(*page, event.pressed);
        return;
    }
    const std::optional<C> code = input::world_key(event.scancode, false);
    if (!code) return;
    // A key whose press opened the pane is let go here.
    if (!event.pressed) {
        released = *code;
        return;
    }
    // Space types into a field rather than pressing it.
    if (*code == C::kKeyboardSpace && typing_into_field(editor)) return;
    if (const auto nav = editor_nav(*code)) editor.key(*nav);
}

std::optional<Frame> Panels::pane_frame(const PaneInput& in, const predict::RequestChannel::Sender* requests,
                                        const Rebind& rebind, PaneOutcome& outcome) {
    if (std::holds_alternative<MacrosPane>(pane)) return macros_frame(in);
    auto* shown = std::get_if<ControlsPane>(&pane);
    if (shown == nullptr) return std::nullopt;
    pane::Frame f = frame_of(in);
    const Clock::time_point t = in.now;
    if (pane_clock) {
        shown->screen.tick(static_cast<float>(std::chrono::duration<double>(t - *pane_clock).count()));
    }
    pane_clock = t;
    Frame frame;
    frame.width = in.layout.window.w;
    frame.height = in.layout.window.h;
    frame.day = f.day;
    frame.overlay = true;
    frame.backdrop_opacity = 0;
    shown->screen.show(f, frame);
    outcome = pane_effects(requests, rebind);
    if (!pane_open(pane)) return std::nullopt;
    return frame;
}

PaneOutcome Panels::pane_effects(const predict::RequestChannel::Sender* requests, const Rebind& rebind) {
    PaneOutcome outcome;
    auto* shown = std::get_if<ControlsPane>(&pane);
    if (shown == nullptr || shown->screen.effects.empty()) return outcome;
    const std::vector<controls::Effect> effects = std::exchange(shown->screen.effects, {});
    std::optional<CameraValues> camera;
    const bool close = apply_controls_effects(effects, account->copy(), interface, camera,
                                              [&](std::string_view section, std::string value) {
                                                  change_section(rebind, section, std::move(value), requests);
                                              });
    if (camera) {
        set_front_camera(*camera);
        outcome.camera = camera;
    }
    if (close) {
        pane = std::monostate{};
        pane_clock.reset();
        outcome.release_input = true;
    }
    return outcome;
}

// The wheel scrolls the pane's top layer (its dialog while one is open) by
// 48 pixels a line, up the content for a turn away from the player.
template <class Id>
void wheel_pane(pane::Pane<Id>& shown, float lines) {
    if (!std::isfinite(lines)) return;
    const std::size_t l = pane::top_layer(shown);
    pane::set_scroll(shown, l, shown.scroll[l] - 48 * lines);
}

PaneOutcome Panels::pane_pointer(const qm_render::window::Event& event, const predict::RequestChannel::Sender* requests,
                                 const Rebind& rebind) {
    if (event.kind == qm_render::window::Event::Kind::mouse_wheel) {
        if (auto* macros = std::get_if<MacrosPane>(&pane)) wheel_pane(macros->editor.pane, event.dy);
        if (auto* controls = std::get_if<ControlsPane>(&pane)) wheel_pane(controls->screen.pane, event.dy);
        return {};
    }
    if (std::holds_alternative<MacrosPane>(pane)) {
        macros_pointer(event);
        return {};
    }
    auto* shown = std::get_if<ControlsPane>(&pane);
    if (shown == nullptr) return {};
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
    } else if (event.kind == Kind::mouse_button) {
        // The further buttons can be bound: the rebinding dialog takes them.
        if (const std::optional<Control> code = mouse_control(event.button)) shown->screen.control(*code, event.pressed);
    }
    return pane_effects(requests, rebind);
}

PaneOutcome Panels::pane_key(const qm_render::window::Event& event, const predict::RequestChannel::Sender* requests,
                             const Rebind& rebind, std::optional<Control>& released) {
    if (std::holds_alternative<MacrosPane>(pane)) {
        macros_key(event, released);
        return {};
    }
    auto* shown = std::get_if<ControlsPane>(&pane);
    if (shown == nullptr || event.kind != qm_render::window::Event::Kind::key) return {};
    if (const std::optional<C> page = page_key(event.scancode)) {
        // The page keys page the screen, or are the press the dialog waits for.
        if (!event.repeat) shown->screen.control(*page, event.pressed);
        return pane_effects(requests, rebind);
    }
    const std::optional<C> code = input::world_key(event.scancode, false);
    if (!code) return {};
    // A key whose press opened the pane is let go here.
    if (!event.pressed) released = *code;
    if (shown->screen.dialog && std::holds_alternative<controls::dialog::Waiting>(*shown->screen.dialog)) {
        // The wait takes every press and release as it comes, repeats aside.
        if (!event.repeat) shown->screen.captured(*code, event.pressed);
    } else if (event.pressed) {
        if (const auto nav = nav_of(*code)) shown->screen.key(*nav);
    }
    return pane_effects(requests, rebind);
}

void Panels::follow_input(const PaneFollow& follow) {
    if (auto* shown = std::get_if<ControlsPane>(&pane)) shown->screen.follow_input(follow.device_mode, follow.controller_active);
}

PaneOutcome Panels::pane_control(Control code, bool pressed, const predict::RequestChannel::Sender* requests,
                                 const Rebind& rebind) {
    if (auto* open = std::get_if<MacrosPane>(&pane)) {
        open->editor.control(code, pressed);
        return {};
    }
    auto* shown = std::get_if<ControlsPane>(&pane);
    if (shown == nullptr) return {};
    shown->screen.control(code, pressed);
    return pane_effects(requests, rebind);
}

PaneOutcome Panels::pane_start(const predict::RequestChannel::Sender* requests, const Rebind& rebind) {
    if (auto* open = std::get_if<MacrosPane>(&pane)) {
        // The editor's close is carried out with its other effects this frame.
        open->editor.close();
        return {};
    }
    auto* shown = std::get_if<ControlsPane>(&pane);
    if (shown == nullptr) return {};
    shown->screen.close();
    return pane_effects(requests, rebind);
}

bool Panels::sheet_control(Control code, bool pressed, std::uint32_t world_tick) {
    // The pairing notice over a sheet is modal itself. The townsfolk panel
    // takes the pad as a sheet does: its focus, tabs and on-screen keys are
    // a controller player's only way through it.
    if (!play || !(play->sheet_open || play->townsfolk_open) || play->controller_notice.shown ||
        (!play->townsfolk_open && chat_in_hud())) {
        return false;
    }
    const qm_proto::settings::ControlFamily family = qm_proto::settings::family(code);
    if (family != qm_proto::settings::ControlFamily::kGamepad && family != qm_proto::settings::ControlFamily::kRemote) {
        return false;
    }
    if (!pressed) return true;
    if (!play->townsfolk_open) {
        switch (code) {
            case C::kRemoteUp: play->sheet_scroll = std::max(play->sheet_scroll - 44, 0.0f); return true;
            case C::kRemoteDown: play->sheet_scroll += 44; return true;
            default: break;
        }
    }
    play::ControlEvent event;
    event.control = direction_of(code);
    play->control(event, world_tick);
    return true;
}

}  // namespace panels

void send_panel_requests(play::PlayUi& ui, LinkKind link, const std::function<void(predict::Request)>& send) {
    // The session numbers what it sends itself and keeps the panels' number
    // where an answer must find its way back (chat lines, harvests).
    while (!ui.requests.empty()) {
        qm_proto::wire::schema::play::PlayRequest request = std::move(ui.requests.front());
        ui.requests.pop_front();
        send(predict::Request{std::move(request)});
    }
    if (link != LinkKind::InWorld) ui.townsfolk_requests.clear();
    while (!ui.townsfolk_requests.empty()) {
        qm_net::world_client::Command command;
        command.value = qm_net::world_client::Townsfolk{
            std::make_unique<qm_proto::wire::schema::play::TownsfolkRequest>(std::move(ui.townsfolk_requests.front()))};
        ui.townsfolk_requests.pop_front();
        send(predict::Request{std::move(command)});
    }
    while (!ui.commands.empty()) {
        qm_net::world_client::Command command = std::move(ui.commands.front());
        ui.commands.pop_front();
        send(predict::Request{std::move(command)});
    }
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

}  // namespace qm_client::walk
