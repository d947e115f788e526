// Input over the panel layer: pointer events, the touch hold and bound
// controls, offered in turn to the controller notice, the townsfolk panel,
// the HUD parts and the open sheet's widgets.
#include <algorithm>
#include <cmath>

#include "play/geometry.hpp"
#include "play/text.hpp"
#include "qm_client/actions/bindings.hpp"
#include "qm_client/play/controller_notice.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/play/townsfolk_panel.hpp"

namespace qm_client::play {
namespace {

using qm_proto::settings::BindingContext;
using qm_proto::settings::BindingTarget;

// The right and bottom edges are outside, so a point on the border between two touching rectangles
// belongs to one of them only, and a rectangle without width or height contains nothing.
bool in_half_open(Rect r, std::array<float, 2> p) {
    return p[0] >= r.x && p[0] < r.x + r.w && p[1] >= r.y && p[1] < r.y + r.h;
}
// All four edges count as inside, so a point at exactly x + w still hits.
bool in_closed(Rect r, std::array<float, 2> p) {
    return p[0] >= r.x && p[0] <= r.x + r.w && p[1] >= r.y && p[1] <= r.y + r.h;
}

// Goes by the control's settings name, so a keyboard control needs no entry in a list here.
bool is_keyboard(Control c) { return qm_proto::settings::name(c).starts_with("keyboard_"); }

// Controls not listed, such as the remote's and the pointer's, give false, and control() then
// leaves gamepad_input as it was unless the control is a keyboard one.
bool is_game_controller(Control c) {
    switch (c) {
        case Control::kGamepadLeftShoulder:
        case Control::kGamepadRightShoulder:
        case Control::kGamepadAscend:
        case Control::kGamepadDescend:
        case Control::kGamepadFly:
        case Control::kGamepadUse:
        case Control::kGamepadMount:
        case Control::kGamepadUp:
        case Control::kGamepadDown:
        case Control::kGamepadLeft:
        case Control::kGamepadRight:
        case Control::kGamepadConfirm:
        case Control::kGamepadBack:
        case Control::kGamepadDpadUp:
        case Control::kGamepadDpadRight:
        case Control::kGamepadDpadDown:
        case Control::kGamepadDpadLeft:
        case Control::kGamepadView:
        case Control::kGamepadRightStickClick: return true;
        default: return false;
    }
}

// Rows the wheel can step through: pointer_scroll counts the unbroken run of them from widget 0. A
// Request qualifies only with a Select or TakeFlight payload; one with any other payload ends the
// run.
bool is_list_row(const SheetAction& a) {
    if (a.kind == Act::Market || a.kind == Act::Close) return true;
    if (a.kind != Act::Request) return false;
    return std::holds_alternative<wire::action::Select>(a.request.action.value) ||
           std::holds_alternative<wire::action::TakeFlight>(a.request.action.value);
}

// A front action id (1..17) bound to the control: a text-context row first
// when `text`, then a plain one; a text-context row that binds nothing the
// panel layer knows (a macro) falls back to the plain row. None passes the
// search on.
enum class Found { Action, Other, Nothing };
// control() runs this over the walk bindings and then the front bindings, and only Found::Action
// stops it. With Other and Nothing the returned id is 0 and must not be used.
std::pair<Found, std::uint32_t> front_action(std::span<const qm_proto::settings::Binding> rows, Control control, bool text) {
    const auto search = [&](BindingContext context) -> const qm_proto::settings::Binding* {
        for (const auto& row : rows) {
            // Rows with a nonzero held are passed over, and the first match wins, so an earlier
            // row hides later ones for the same control and context.
            if (row.control == control && row.held == 0 && row.context == context) return &row;
        }
        return nullptr;
    };
    const qm_proto::settings::Binding* row = text ? search(BindingContext::kText) : nullptr;
    if (row == nullptr || row->target.kind == BindingTarget::Kind::kMacro) row = search(BindingContext::kAny);
    if (row == nullptr) return {Found::Nothing, 0};
    // An action id outside the range, such as 86, is reported as Other, just like a macro in the
    // plain row.
    if (row->target.kind == BindingTarget::Kind::kAction && row->target.value >= 1 && row->target.value <= 17) {
        return {Found::Action, row->target.value};
    }
    return {Found::Other, 0};
}

}  // namespace

// How far the pointer must travel from the press before pointer_move marks it as moved. Without a
// touch it is 6; under a touch it is 12 scaled by the height over 720, held between 1 and 3. A
// height of 1080 gives 12 * 1.5 = 18, and 2160 or more gives 36.
float PlayUi::drag_threshold() const {
    if (touch.state == TouchHold::State::None) return 6;
    return 12 * std::clamp(window.height / 720, 1.0f, 3.0f);
}

// Records the pointer and derives hover, HUD highlight, chat box state and press movement from it.
// The press, release and secondary handlers call it first, so that they act on what lies under the
// given point. While the townsfolk panel is open it only handles that panel's drag and returns.
void PlayUi::pointer_move(std::array<float, 2> p) {
    if (townsfolk_open) {
        pointer = p;
        if (townsfolk_pointer != townsfolk::kPointerIdle) {
            const float d = townsfolk_last[1] - p[1];
            // A vertical step of more than 4 turns the press into a drag, and from then on every
            // smaller step scrolls too. The pressed target is dropped because the gesture is no
            // longer a click.
            if (std::abs(d) > 4 || townsfolk_pointer == townsfolk::kPointerDragging) {
                townsfolk_pointer = townsfolk::kPointerDragging;
                townsfolk_pressed.reset();
                const auto spots = townsfolk_spots.borrow();
                if (townsfolk_scroll_press) {
                    const float h = spots->talk_region ? spots->talk_region->h : 0;
                    // The limit is the content height less the visible height, or 0 when
                    // everything fits: 500 of content in a region of 300 allows offsets from 0 to
                    // 200. Moving the pointer up makes d positive and scrolls towards the end.
                    townsfolk_scroll = std::clamp(townsfolk_scroll + d, 0.0f, std::max(spots->talk_content - h, 0.0f));
                } else {
                    const float h = spots->region ? spots->region->h : 0;
                    list_scroll = std::clamp(list_scroll + d, 0.0f, std::max(spots->region_content - h, 0.0f));
                }
            }
            // Advanced on each move during a press, so d is the step since the previous event and
            // not the whole distance.
            townsfolk_last = p;
        }
        return;
    }
    pointer = p;
    {
        // The inner block ends the borrow of the measured layout before hud_hit runs below.
        const auto measured = world_hud.measured.borrow();
        // Hovering drives the chat box only for pointer input, with no sheet open and once a
        // layout has been measured.
        if (!gamepad_input && !sheet_open && measured->has_value()) {
            auto& c = world_hud.chat;
            const auto& layout = **measured;
            if (c.box_open) {
                const bool over = layout.chat.w > 0 && layout.chat.h > 0 && in_half_open(layout.chat, p);
                if (over) {
                    c.left_at.reset();
                } else if (!c.box_switch && !c.left_at) {
                    // Set only when still empty, so the time counts from the moment the pointer
                    // first left the box and later moves outside do not restart it. Coming back
                    // over the box clears it, and box_switch keeps it from being set.
                    c.left_at = now();
                }
            } else {
                // A closed box opens on hover only while at least one line still has some
                // strength; with all lines faded to 0 the ghost area does not react.
                const bool alive = std::any_of(c.lines.begin(), c.lines.end(), [](const auto& l) { return l.strength > 0; });
                if (alive && in_half_open(layout.ghost, p)) {
                    c.left_at.reset();
                    if (!c.open) c.opened_at = now();
                    c.box_open = true;
                }
            }
        }
    }
    const auto part = hud_hit(p);
    // hud_hit reports a miss as kNoPart, which is stored as an empty hovered and not as a part.
    if (part.part == world_hud::kNoPart) {
        world_hud.hud.hovered.reset();
    } else {
        world_hud.hud.hovered = part;
    }
    hover = sheet_open ? sheet_hit(p) : std::nullopt;
    // On the item sheet the focus follows the pointer; on the other sheets it stays put until
    // pointer_press sets it.
    if (hover && sheet.kind == Sheet::Kind::Items) focus = *hover;
    // Once set, moved stays set for the rest of the press, so dragging away and back to the start
    // is still a drag in release_step.
    if (press && std::hypot(p[0] - press->at[0], p[1] - press->at[1]) > drag_threshold()) press->moved = true;
}

// Offers the press to the notice, the townsfolk panel, the HUD and the sheet in that order, and
// the first that takes it ends the search. The notice swallows it, since its button acts on
// release, and a HUD part is only remembered for pointer_release to confirm.
void PlayUi::pointer_press(std::array<float, 2> p) {
    if (controller_notice.shown) {
        pointer = p;
        return;
    }
    if (townsfolk_open) {
        press_townsfolk(p);
        return;
    }
    pointer = p;
    const auto part = hud_hit(p);
    if (part.part != world_hud::kNoPart) {
        world_hud.hud.pressed = part;
        return;
    }
    if (!sheet_open) {
        if (gamepad_input) {
            auto& c = world_hud.chat;
            // With a gamepad in use and no sheet open, a press that hits no HUD part closes the
            // chat box unless box_switch holds it open. Closing also resets the scroll and the
            // opening time.
            c.box_open = c.box_switch;
            if (!c.box_switch) {
                c.scroll = 0;
                c.opened_at.reset();
            }
            c.left_at.reset();
        }
        return;
    }
    // Refreshes hover for this very point, because a press may arrive without a move before it and
    // the lines below index widgets by hover.
    pointer_move(p);
    if (!hover) {
        // A press that hits no widget also drops any earlier one, so the next release has nothing
        // to complete.
        press.reset();
        return;
    }
    focus = *hover;
    focus_seen = *hover;
    // Copied by value because it is kept in press and compared again at release, after build_sheet
    // has run.
    const SheetAction action = widgets[*hover].action;
    bool picked = false;
    bool same_item = false;
    if (action.kind == Act::Slot) {
        // With an empty hand, pressing a filled slot picks the item up at once. With an item
        // already held nothing is picked up, and same_item tells whether this slot holds that same
        // item. An empty slot leaves both flags false.
        if (const wire::Item* item = item_at(action.container, action.slot)) {
            if (const wire::Item* current = held()) {
                same_item = current->id == item->id;
            } else {
                held_item = item->id;
                item_prompt = 0;
                picked = true;
                same_item = true;
            }
        }
    }
    // picked keeps the release from also activating the slot, and same_item together with moved
    // makes the release a drag.
    press = SheetPress{action, p, picked, same_item, false};
    build_sheet();
}

// Completes what pointer_press began, in the same order of owners. The notice closes only when the
// release falls on its button.
void PlayUi::pointer_release(std::array<float, 2> p, std::uint32_t after) {
    if (controller_notice.shown) {
        const auto l = controller_notice::lay(notice_state(*this), {window.width, window.height}, window.scale);
        if (in_closed(l.button, p)) dismiss_notice();
        return;
    }
    if (townsfolk_open) {
        release_townsfolk(p, after);
        return;
    }
    const auto pressed = world_hud.hud.pressed;
    // Cleared before the outcome is known, so a HUD press is spent by one release even when that
    // happens elsewhere.
    world_hud.hud.pressed.reset();
    if (!pressed) {
        release_step(p, after, false);
        return;
    }
    const auto under = hud_hit(p);
    // For these parts the item index must match as well: pressing slot 2 and releasing on slot 3
    // does nothing. For the others the same part is enough.
    const bool indexed = pressed->part == hud::parts::kSlotPart || pressed->part == hud::parts::kChatTabPart ||
                         pressed->part == hud::parts::kQuickReplyPart;
    if (under.part == pressed->part && (!indexed || under.item == pressed->item)) press_hud(pressed->part, pressed->item, after);
}

// Finishes a press on the sheet as a drag of the held item, a character selection or a click.
// from_control is true when control() makes press and release in one go; only then can a text
// field open the text pad or be activated here.
void PlayUi::release_step(std::array<float, 2> p, std::uint32_t after, bool from_control) {
    if (!sheet_open) {
        press.reset();
        return;
    }
    pointer_move(p);
    // Taken after pointer_move, which may still mark the press as moved at the release point, and
    // cleared before any action so that it is handled only once.
    const auto taken = press;
    press.reset();
    if (!taken) return;
    std::optional<SheetAction> h;
    if (hover && *hover < widgets.size()) h = widgets[*hover].action;

    // A drag of the held item ends in one of three ways: over another slot it is dropped there,
    // over its own slot it stays held, and over nothing or a widget that is no slot the hold is
    // given up. A moved press without same_item goes on to the click rules below.
    if (taken->moved && taken->same_item) {
        const wire::Item* t = held();
        if (!h) {
            held_item.reset();
            item_prompt = 0;
        } else if (*h == taken->action) {
        } else if (h->kind == Act::Slot && t != nullptr) {
            drop_item(*t, h->container, h->slot, after);
        } else {
            held_item.reset();
            item_prompt = 0;
        }
        build_sheet();
        return;
    }
    const Act kind = taken->action.kind;
    // The release must still be on the field that was pressed. The sheet is then rebuilt with the
    // focus on that field and the text pad open.
    if (from_control && text_pad_available && h && *h == taken->action &&
        (kind == Act::NameField || kind == Act::ChatTitle || kind == Act::DeleteField)) {
        keyboard_shown = false;
        text_pad_open = true;
        build_and_focus(taken->action);
        return;
    }
    if (sheet.kind == Sheet::Kind::Characters && taken->action.selects()) {
        // Needs the release on the same row and no delete dialog. The branch returns either way,
        // so a character row never reaches activate() below.
        if (h && *h == taken->action && !delete_dialog) selected = taken->action.selects();
        build_sheet();
        return;
    }
    // The press that picked an item up must not activate its slot too. A name or delete field
    // released by the plain pointer is skipped as well, as pointer_press has already given it the
    // focus.
    if (!taken->picked && h && *h == taken->action) {
        const bool field = kind == Act::NameField || kind == Act::DeleteField;
        if (!(field && !from_control)) activate(taken->action, after);
    }
    build_sheet();
}

// Uses the item in the slot under the pointer without picking it up, and gives up any press in
// progress so that its release does nothing.
void PlayUi::pointer_secondary(std::array<float, 2> p, std::uint32_t after) {
    if (townsfolk_open || !sheet_open) return;
    pointer_move(p);
    press.reset();
    if (hover && *hover < widgets.size()) {
        const SheetAction& a = widgets[*hover].action;
        if (a.kind == Act::Slot) {
            if (const wire::Item* item = item_at(a.container, a.slot)) {
                // A copy, so that use_item has a whole item to work with whatever it does to the
                // one the pointer leads to.
                const wire::Item copy = *item;
                use_item(copy, after);
            }
        }
    }
    build_sheet();
}

// Lets a long touch on a filled slot of the item sheet act as the secondary button. Until it
// fires, each call checks again, and a moved finger is judged by where the pointer is now.
void PlayUi::touch_hold(Instant t, std::uint32_t after) {
    if (touch.state != TouchHold::State::Fresh || touch.cancelled || touch.fired) return;
    // Half a second in nanoseconds; a touch held for 499 ms does nothing yet.
    if (t - touch.start < std::chrono::nanoseconds(500'000'000)) return;
    if (!sheet_open || sheet.kind != Sheet::Kind::Items) return;
    const auto hit = sheet_hit(pointer);
    if (!hit) return;
    const SheetAction& a = widgets[*hit].action;
    if (a.kind != Act::Slot || item_at(a.container, a.slot) == nullptr) return;
    // Set before the action, so further calls during the same touch return at the top and the item
    // is used once.
    touch.fired = true;
    pointer_secondary(pointer, after);
}

// Positive steps move towards the end of a list and negative ones towards its start. The open
// panel or sheet decides what scrolls.
void PlayUi::pointer_scroll(float steps) {
    if (townsfolk_open) {
        const auto spots = townsfolk_spots.borrow();
        const float unit = spots->unit;
        // The conversation takes the wheel only while the pointer is over it and its text
        // overflows; otherwise the list scrolls, even under a pointer resting on a conversation
        // that fits.
        if (spots->talk_region && in_closed(*spots->talk_region, pointer) && spots->talk_content > spots->talk_region->h) {
            const float h = spots->talk_region->h;
            // One step is 60% of the visible height but at least 44 units: a region of 300 at unit
            // 1 moves by 180.
            townsfolk_scroll = std::clamp(townsfolk_scroll + steps * std::max(0.6f * h, 44 * unit), 0.0f,
                                          std::max(spots->talk_content - h, 0.0f));
        } else {
            const float h = spots->region ? spots->region->h : 0;
            list_scroll = std::clamp(list_scroll + steps * std::max(0.6f * h, 44 * unit), 0.0f,
                                     std::max(spots->region_content - h, 0.0f));
        }
        return;
    }
    // Without this, zero would fall on the minus side of the sign tests below and scroll the chat
    // back.
    if (steps == 0) return;
    if (!sheet_open) {
        bool over = false;
        {
            const auto measured = world_hud.measured.borrow();
            over = world_hud.chat.box_open && measured->has_value() && in_half_open((*measured)->chat, pointer);
        }
        if (over) scroll_chat(steps > 0 ? 1 : -1);
        return;
    }
    if (sheet.kind == Sheet::Kind::Items) return;
    const float u = sheet_scale(*this, window.width, window.height, window.scale);
    // Past stage 0 the dialog takes the wheel from the sheet behind it. Without a layout the
    // extent is 0, which pins the scroll to the top.
    if (delete_dialog && delete_dialog->stage != 0) {
        const auto layout = delete_dialog_layout(window.width, window.height, u);
        const float extent = layout ? layout->overflow : 0.0f;
        delete_dialog->body_scroll = std::clamp(delete_dialog->body_scroll + steps * 44 * u, 0.0f, extent);
        return;
    }
    if (sheet.kind == Sheet::Kind::Chat && !market.editing()) {
        scroll_chat(steps > 0 ? 1 : -1);
        return;
    }
    if (std::any_of(widgets.begin(), widgets.end(), [](const Widget& w) { return w.action.kind == Act::People; })) {
        sheet_scroll = std::max(sheet_scroll + steps * 44 * u, 0.0f);
        focus_seen = focus;
        // The rows move under a resting pointer, so the old hover index may point at the wrong one
        // until the next pointer_move.
        hover.reset();
        return;
    }
    std::size_t run = 0;
    while (run < widgets.size() && is_list_row(widgets[run].action)) ++run;
    if (run == 0) return;
    // Fine wheel steps add up until they make a whole row: three of 0.4 reach 1.2, move the focus
    // by one and reset the sum to 0. A single event of 3 also moves only one row.
    scroll_sum += steps;
    if (std::abs(scroll_sum) >= 1) {
        const bool down = scroll_sum > 0;
        scroll_sum = 0;
        // A focus beyond the run is first drawn to its last row: with 5 rows and focus 9 it
        // becomes 4, and scrolling up then gives 3. The ends stop the focus instead of wrapping
        // it.
        const std::size_t current = std::min(focus, run - 1);
        focus = down ? std::min(current + 1, run - 1) : (current == 0 ? 0 : current - 1);
        hover.reset();
        // Rows that select nothing leave the current selection alone.
        if (auto id = widgets[focus].action.selects()) selected = id;
    }
}

// Serves bound controls in the same order as the pointer: the notice takes everything while shown,
// then the townsfolk panel, then the open sheet. With none of them open the event has no effect
// here.
void PlayUi::control(const ControlEvent& event, std::uint32_t after) {
    const Control c = event.control;
    if (controller_notice.shown) {
        if (c == Control::kRemoteUp) controller_notice.scroll = std::max(controller_notice.scroll - 44, 0.0f);
        if (c == Control::kRemoteDown) controller_notice.scroll += 44;
        switch (c) {
            case Control::kKeyboardEnter:
            case Control::kKeyboardEscape:
            case Control::kGamepadConfirm:
            case Control::kGamepadBack:
            case Control::kRemoteConfirm:
            case Control::kRemoteBack:
            case Control::kRemotePlayPause: dismiss_notice(); break;
            default: break;
        }
        return;
    }
    if (townsfolk_open) {
        if (c == Control::kPointerMove) {
            if (const auto* at = event.position()) pointer = *at;
            return;
        }
        if (c == Control::kPointerActivate) {
            press_townsfolk(pointer);
            release_townsfolk(pointer, after);
            return;
        }
        // The shoulders turn the tabs in a circle. Adding n before subtracting keeps the unsigned
        // index from wrapping below zero: from tab 0 of 3, left gives (0 + 3 - 1) % 3 = 2. While
        // typing they go through the bindings instead.
        if ((c == Control::kGamepadLeftShoulder || c == Control::kGamepadRightShoulder) && !typing) {
            const auto tabs = townsfolk_tabs();
            const auto at = std::find(tabs.begin(), tabs.end(), townsfolk_tab);
            if (at != tabs.end()) {
                const std::size_t i = static_cast<std::size_t>(at - tabs.begin());
                const std::size_t n = tabs.size();
                const std::size_t next = c == Control::kGamepadLeftShoulder ? (i + n - 1) % n : (i + 1) % n;
                select_townsfolk_tab(tabs[next], after);
            }
            return;
        }
        // With the focus on the input line, text-context rows are looked up first, so a key can
        // edit the line instead of doing its plain action.
        const bool line_focused = townsfolk_focus && townsfolk_focus->kind == townsfolk::TargetKind::Line;
        auto [found, action] = front_action(world_hud.walk_bindings, c, line_focused);
        if (found != Found::Action) {
            std::tie(found, action) = front_action(front_bindings, c, line_focused);
            if (found != Found::Action) return;
        }
        const std::uint8_t source = is_keyboard(c) ? 0 : 1;
        using townsfolk::Target;
        using townsfolk::TargetKind;
        switch (action) {
            case 3:
            case 9:
                // On the input line a keyboard confirm sends the line, while one from another
                // device activates the line itself.
                if (line_focused && is_keyboard(c)) {
                    activate_townsfolk(Target::of(TargetKind::Say), after, source);
                } else if (townsfolk_focus) {
                    activate_townsfolk(*townsfolk_focus, after, source);
                }
                return;
            case 4:
                // Backing out takes two stages: while typing or with the text pad open it only
                // returns the focus to the line, and otherwise it closes the panel.
                if (!typing && !text_pad_open) {
                    close_townsfolk(after);
                } else {
                    typing = false;
                    text_pad_open = false;
                    townsfolk_focus = Target::of(TargetKind::Line);
                    list_scroll = 0;
                    townsfolk_focus_moved = true;
                }
                return;
            case 11:
            case 12:
                if (line_focused) activate_townsfolk(Target::of(TargetKind::Erase), after, source);
                return;
            case 10:
                if (line_focused && event.text() && conversation) {
                    auto& conv = *conversation;
                    const bool talking = !conv.ended && !conv.short_answers && conv.in_range;
                    // Added one code point at a time with the length measured before each, so a
                    // long text fills the line up to its limit and the rest is dropped. Control
                    // characters are skipped, and a limit of 0 accepts nothing.
                    for (char32_t ch : text::code_points(*event.text())) {
                        if (text::is_control(ch)) continue;
                        if (talking && conv.input_max_characters != 0 &&
                            text::characters(conv.input) < conv.input_max_characters) {
                            text::append(conv.input, ch);
                        }
                    }
                }
                return;
            case 1:
            case 2:
            case 5:
            case 6:
            case 7:
            case 8: {
                std::vector<Target> order;
                {
                    const auto spots = townsfolk_spots.borrow();
                    // Copied so that the borrow ends here, before scroll_townsfolk runs or the
                    // focus changes.
                    order = spots->focus_order;
                }
                if (order.empty()) return;
                const int direction = action == 1 || action == 6 || action == 8 ? 1 : -1;
                if (townsfolk_focus) {
                    // On the note, 5 and 6 scroll the text first. Only when the offset no longer
                    // changes, at either end, does the focus move on.
                    if (townsfolk_focus->kind == TargetKind::Note && (action == 5 || action == 6)) {
                        const float before = townsfolk_scroll;
                        scroll_townsfolk(action == 5 ? -1.0f : 1.0f);
                        if (townsfolk_scroll != before) return;
                    }
                    // From a quick pick or the close button, 5 jumps straight to the note if it is
                    // in the order, and not to the preceding target.
                    if ((townsfolk_focus->kind == TargetKind::QuickPick || townsfolk_focus->kind == TargetKind::Close) &&
                        action == 5) {
                        const Target note = Target::of(TargetKind::Note);
                        if (std::find(order.begin(), order.end(), note) != order.end()) {
                            townsfolk_focus = note;
                            townsfolk_focus_moved = true;
                            text_pad_open = false;
                            return;
                        }
                    }
                    const auto at = std::find(order.begin(), order.end(), *townsfolk_focus);
                    // A focus that has left the order counts as index 0: with 4 targets, forward
                    // then gives 1 and back gives 3.
                    const std::size_t i = at == order.end() ? 0 : static_cast<std::size_t>(at - order.begin());
                    const std::size_t n = order.size();
                    townsfolk_focus = order[direction > 0 ? (i + 1) % n : (i + n - 1) % n];
                } else {
                    townsfolk_focus = direction > 0 ? order.front() : order.back();
                }
                townsfolk_focus_moved = true;
                text_pad_open = false;
                return;
            }
            default: return;
        }
    }
    if (!sheet_open) return;
    // The last device used decides gamepad_input; remote and pointer controls do not change it.
    if (is_game_controller(c)) {
        gamepad_input = true;
    } else if (is_keyboard(c)) {
        gamepad_input = false;
    }
    if (c == Control::kPointerMove) {
        if (const auto* at = event.position()) pointer_move(*at);
        return;
    }
    if (c == Control::kPointerActivate) {
        pointer_press(pointer);
        // Goes to release_step directly, because pointer_release would pass from_control as false
        // and a field could not open the text pad.
        release_step(pointer, after, true);
        return;
    }
    std::optional<std::uint32_t> action;
    // On the characters sheet the shoulders have fixed actions, whatever the bindings say; other
    // controls are resolved through them.
    if (sheet.kind == Sheet::Kind::Characters) {
        if (c == Control::kGamepadLeftShoulder) {
            action = 86;
        } else if (c == Control::kGamepadRightShoulder) {
            action = 87;
        } else {
            actions::Bindings bindings{front_bindings};
            const auto resolved = bindings.resolve(c, false);
            if (resolved.is_action) action = resolved.value;
        }
    } else {
        for (const auto& row : front_bindings) {
            if (row.control == c && row.held == 0 && row.context == BindingContext::kAny) {
                if (row.target.kind == BindingTarget::Kind::kAction) action = row.target.value;
                // The first matching row settles the search even when its target is no action, in
                // which case nothing runs.
                break;
            }
        }
    }
    if (!action) return;
    run_action(*action, event, after);
}

}  // namespace qm_client::play
