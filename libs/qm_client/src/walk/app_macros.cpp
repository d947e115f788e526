// The account's macros inside the world: the macro editor opened from the
// pause menu as a pane, its writes carried to the account copy and through
// the world to the account's copy on the service, and what the copy holds
// taken up by the macro dispatcher and shown on the action bar.
//
// The editor never writes settings itself: each frame it gets a fresh list
// and bar made from the account copy, the answers that came back, and then
// gives up its queued effects, which run here in order.
#include <algorithm>
#include <utility>

#include "qm_client/controls/names.hpp"
#include "qm_client/walk/app.hpp"
#include "qm_client/walk/panels/settings_sync.hpp"

namespace qm_client::walk {
namespace {

using Frame = qm_render::front::FrontFrame;
using C = qm_proto::settings::Control;
using qm_proto::settings::Operation;

// USB HID usage of the backspace key.
constexpr std::uint32_t kUsageBackspace = 0x2A;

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

// Action registry ids of the bar's keys.
constexpr std::uint32_t kHotbarFirst = 63;
constexpr std::uint32_t kHotbarLast = 70;  // hotbar 9 to 12 are not the bar's
constexpr std::uint32_t kBankNext = 75;
constexpr std::uint32_t kBankPrevious = 76;
constexpr std::uint8_t kTiers = 3;

}  // namespace

bool App::bar_action(std::uint32_t action) {
    if (!play || !has_world_view()) return false;
    std::uint8_t& bar_tier = play->world_hud.chosen_tier;
    bar_tier = static_cast<std::uint8_t>(bar_tier % kTiers);
    if (action == kBankNext || action == kBankPrevious) {
        bar_tier = static_cast<std::uint8_t>((bar_tier + (action == kBankNext ? 1 : kTiers - 1)) % kTiers);
        hud_state.tier = bar_tier;
        return true;
    }
    if (action < kHotbarFirst || action > kHotbarLast) return false;
    const std::uint8_t held = input.walk.modifiers();
    const std::uint8_t tier = (held & 0b10) != 0 ? 2 : (held & 0b01) != 0 ? 1 : bar_tier;
    const std::uint64_t slot = (action - kHotbarFirst) + std::uint64_t{8} * tier;
    play->press_hud(hud::parts::kSlotPart, slot, world_tick);
    return true;
}

std::vector<macro_editor::ListEntry> App::macro_list() const {
    std::vector<macro_editor::ListEntry> list;
    // The map keeps ids ascending, which is the order the editor lists.
    for (const auto& [id, copy] : account_copy.macros) {
        auto decoded = qm_core::macros::Macro::decode(copy.value);
        if (!decoded) continue;
        macro_editor::ListEntry entry;
        entry.macro = std::move(*decoded);
        entry.version = editor_version(copy.version);
        entry.id = id;
        const bool unsent = std::any_of(account_copy.pending.begin(), account_copy.pending.end(),
                                        [&](const Operation& op) { return written_id(op) == id; });
        entry.pending = unsent ? 1 : 0;
        list.push_back(std::move(entry));
    }
    return list;
}

void App::open_macros() {
    // The app keeps no record of the character played, so the editor lists
    // the account's macros only.
    MacrosPane opened{macro_editor::Editor::make(macro_list(), std::nullopt)};
    macro_editor::Editor& editor = opened.editor;
    const std::vector<actions::Binding>& rows =
        applied.bindings.rows.empty() ? options.bindings : applied.bindings.rows;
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
    apply(input.release_input(now()));
}

void App::macros_step() {
    // The dispatcher runs what the account copy holds now.
    if (macros.macros() != applied.macros) macros.set_macros(applied.macros);

    // The action bar shows each slot's macro by its icon or its letters.
    std::array<std::optional<std::uint32_t>, 24> shown{};
    for (const qm_proto::settings::BarSlot& row : applied.action_bar) {
        if (row.slot < 1 || row.slot > shown.size()) continue;
        if (applied.macros.contains(row.macro_id)) shown[row.slot - 1u] = row.macro_id;
    }
    for (std::size_t k = 0; k < shown.size(); ++k) {
        hud::parts::SlotState& slot = hud_state.slots[k];
        if (shown[k]) {
            const qm_core::macros::Macro& macro = applied.macros.at(*shown[k]);
            const pane::Emblem emblem = macro_editor::macro_emblem(macro.icon, macro.name);
            if (emblem.kind == pane::Emblem::Kind::Icon) {
                slot.icon = emblem.icon;
                slot.letters.reset();
            } else {
                slot.icon = 255;
                slot.letters = emblem.text;
            }
        } else if (bar_macros[k]) {
            // The macro left the slot: so does what showed it.
            slot.icon = 255;
            slot.letters.reset();
        }
    }
    bar_macros = shown;

    auto* open = std::get_if<MacrosPane>(&pane);
    if (open == nullptr) return;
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
    editor.list = std::move(fresh);
    editor.live = {};
    editor.live_held = static_cast<std::uint8_t>(input.walk.modifiers() & 0x7);
    editor.bar = applied.action_bar;
    std::stable_sort(editor.bar.begin(), editor.bar.end(), [](const auto& a, const auto& b) { return a.slot < b.slot; });

    const std::vector<macro_editor::Effect> effects = editor.take_effects();
    if (effects.empty()) return;
    const predict::RequestChannel::Sender sender =
        session ? session->request_sender() : predict::RequestChannel::Sender{};
    const std::optional<std::filesystem::path> copy_path =
        account ? settings::AccountCopy::path(*account) : std::optional<std::filesystem::path>{};
    EditorOutcome outcome = apply_editor_effects(
        effects, account_copy, copy_path, settings_requests, sender, keyboard_counter, keyboard_request,
        [this](std::string_view section, std::string value) {
            // A bar change lands in the account copy and on the bar at once;
            // the world carries it on to the service.
            if (auto section_change = input.change_section(account_copy, account, section, value, options.bindings)) {
                applied = std::move(section_change->applied);
                send_settings_operation(std::move(section_change->operation));
            }
        });
    macro_refusals = std::move(outcome.refusals);
    if (outcome.close) {
        pane = std::monostate{};
        keyboard_request.reset();
        apply(input.release_input(now()));
    }
}

std::optional<Frame> App::macros_frame() {
    auto* open = std::get_if<MacrosPane>(&pane);
    if (open == nullptr) return std::nullopt;
    const hud::layout::LayoutInput in = hud_input.value_or(hud::layout::LayoutInput{});
    pane::Frame f = pane_frame_for(in, interface_settings().day_theme, input.pointer);
    f.pressed = input.primary_down;
    Frame frame;
    frame.width = in.window.w;
    frame.height = in.window.h;
    frame.day = f.day;
    frame.overlay = true;
    frame.backdrop_opacity = 0;
    open->editor.show(f, frame, in.screen != hud::layout::kDesktop);
    return frame;
}

void App::macros_pointer(const qm_render::window::Event& event) {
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
    }
}

void App::macros_key(const qm_render::window::Event& event) {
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
    const std::optional<C> code = input::world_key(event.scancode, false);
    if (!code) return;
    // A key whose press opened the pane is let go here.
    if (!event.pressed) {
        std::erase(held_codes, *code);
        return;
    }
    // Space types into a field rather than pressing it.
    if (*code == C::kKeyboardSpace && typing_into_field(editor)) return;
    if (const auto nav = editor_nav(*code)) editor.key(*nav);
}

}  // namespace qm_client::walk
