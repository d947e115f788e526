// The HUD focus over the laid-out HUD (the parts that can hold it and what
// one front action does to it), and the split of the HUD frame under a
// fading menu.
#include <algorithm>
#include <cmath>

#include "qm_client/play/controller_notice.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/walk/hud_layer/focus.hpp"

namespace qm_client::walk {
namespace hud_input {
namespace {

namespace parts = hud::parts;

// The bags part is outside this group, so the Left and Right steps through the slots stop before
// it.
bool in_slot_group(std::uint8_t kind) { return kind == parts::kSlotPart || kind == parts::kMorePart; }
// A range test on the part numbers: a new part numbered from 8 to 18 joins the chat group, and its
// arrow moves, without being named here.
bool in_chat_group(std::uint8_t kind) { return kind >= 8 && kind <= 18 && kind != parts::kChatNewestPart; }

// Slots, chat tabs and quick phrases tell their items apart; every other
// part is one of a kind.
bool indexed(std::uint8_t kind) {
    return kind == parts::kSlotPart || kind == parts::kChatTabPart || kind == parts::kQuickReplyPart;
}

// The item counts only for the indexed kinds, so a leftover item number on another part does no
// harm: {kMorePart, 5} still matches the listed {kMorePart, 0}.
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

// Searches from the back, so for the slot group this gives the More button whenever it is listed,
// since it is pushed after the slots.
std::optional<PartRef> last_where(const std::vector<PartRef>& list, bool (*group)(std::uint8_t)) {
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (group(it->part)) return *it;
    }
    return std::nullopt;
}

bool text_field_focused(const play::PlayUi& ui) {
    // The focus index can lie past the last widget; that counts as no text field and keeps the
    // lookup below in bounds.
    if (ui.focus >= ui.widgets.size()) return false;
    const play::Act kind = ui.widgets[ui.focus].action.kind;
    return kind == play::Act::ChatTitle || kind == play::Act::NameField || kind == play::Act::DeleteField;
}

bool chat_sheet_open(const play::PlayUi& ui) { return ui.sheet_open && ui.sheet.kind == play::Sheet::Kind::Chat; }

}  // namespace

// The order of the pushes is the focus order. Next and Previous walk it as a ring, and Left and
// Right look only at the direct neighbours, so the parts of a group have to stay next to each
// other.
std::vector<PartRef> focus_list(const play::PlayUi& ui, const hud::layout::Layout& layout) {
    std::vector<PartRef> list;
    const auto& chat = ui.world_hud.chat;
    if (layout.prompt && ui.world_hud.interact_shown) list.push_back({parts::kPromptPart, 0});
    if (ui.more_slots && layout.more) {
        // The open grid lists the slots of all three tiers, 3 * 8 = 24, numbered as bar_action
        // numbers them: the third key on tier 1 is slot 2 + 8 = 10.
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
        // With line_state 1 only the entry and send parts drop out; the channel part above stays.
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

// Takes the layout as a callback because a press can change what is laid out: opening the chat
// makes Hud::focus_layout measure a different HUD. `focus` refers into `ui`, so assigning to it
// moves the focus directly.
void focus_key(play::PlayUi& ui, std::uint32_t action, std::uint32_t tick, const LayoutOf& layout_of) {
    std::optional<PartRef>& focus = ui.world_hud.hud.focused;
    if (!focus) return;
    const std::vector<PartRef> list = focus_list(ui, layout_of(ui));

    // Handled before the focused part is looked up, so Back works even when that part has left the
    // list. With the grid open, one press closes it and a second drops the focus.
    if (action == kBack || action == kCancelOrMenu) {
        if (ui.more_slots) {
            // Back out of the open slot grid onto the button that opened it.
            ui.more_slots = false;
            // Only the kind changes; the old slot number stays in `item`, which same_part ignores
            // for this part.
            focus->part = parts::kMorePart;
            return;
        }
        focus.reset();
        if (text_field_focused(ui) || chat_sheet_open(ui)) {
            ui.sheet_open = false;
            // With the delete dialog up only the sheet closes. Otherwise the chat closes too, and
            // the typed text is kept as its draft.
            if (!ui.delete_dialog) {
                ui.world_hud.chat.open = false;
                ui.world_hud.chat.draft = ui.text_entry;
            }
        }
        return;
    }

    // The wrap-around below divides by the list size, so an empty list has to leave here.
    if (list.empty()) {
        focus.reset();
        return;
    }
    // Lookup can fail after focus_device_changed closes the grid, for example, when the focused
    // slot is not among the ones laid out.
    const std::optional<std::size_t> at = position_of(list, *focus);
    if (!at) {
        // The part went from the HUD: start again at the first one.
        focus = list.front();
        return;
    }
    const std::size_t n = list.size();
    // Adding n before subtracting keeps the unsigned index from going below zero: with n = 5,
    // entry 0 steps back to (0 + 5 - 1) % 5 = 4.
    const PartRef previous = list[(*at + n - 1) % n];
    const PartRef next = list[(*at + 1) % n];
    const std::uint8_t f = focus->part;
    // An empty target leaves the focus where it is, so an arrow with nowhere to go does nothing.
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
            // Copied, so the check after the press still sees the pressed part even if the press
            // moves the focus.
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
            // From part 0, Down goes to part 1 if it is listed and otherwise to the first chat
            // part.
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
            // Right past the last chat part crosses to the last entry of the slot group, while
            // Right at the end of the slots stays put.
            if (in_chat_group(f)) move_to(in_chat_group(next.part) ? next : last_where(list, in_slot_group));
            else if (f == 1) move_to(kind(2));
            else if (in_slot_group(f) && in_slot_group(next.part)) move_to(next);
            return;
        default: return;
    }
}

}  // namespace hud_input

// Returns the scene without its interface and turns `frame` itself into the interface alone;
// menu_layers puts the fading menu between the two. An interface field added to FrontFrame must be
// cleared from the copy here, or it shows in both layers.
qm_render::front::FrontFrame split_hud_layers(qm_render::front::FrontFrame& frame) {
    // The copy has to be taken before `frame` loses its camera and render settings below.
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

}  // namespace qm_client::walk
