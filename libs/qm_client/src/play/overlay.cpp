// The panel layer's side of the HUD: the layer drawn over the world, the
// alert layer above it, which HUD part lies under a point, what pressing a
// part does, and which action a control is bound to.
#include <algorithm>

#include "qm_client/hud/chat_channel.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/play/draw.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/play/townsfolk_panel.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::play {
namespace {

using world_hud::HudTarget;
using world_hud::kNoPart;
namespace parts = hud::parts;

// The left and top edges count and the right and bottom ones do not, so of two touching rectangles
// only one claims a point on their shared edge. With x 10 and w 5, 10 is inside and 15 is not.
bool inside(Rect r, std::array<float, 2> p) { return p[0] >= r.x && p[0] < r.x + r.w && p[1] >= r.y && p[1] < r.y + r.h; }

// The layout input of this frame: the stored one with the window, the text
// scale and the chat, tier and dock state.
hud::layout::LayoutInput frame_input(const PlayUi& ui, float width, float height, float text_scale) {
    // This is a copy, so the changes below last for one frame and the stored input keeps its own
    // screen and input kind.
    hud::layout::LayoutInput in = ui.world_hud.layout_input;
    in.window = {width, height};
    in.text_scale = text_scale;
    const auto& chat = ui.world_hud.chat;
    in.chat_open = chat.open ? 1 : 0;
    in.chat_pinned = chat.box_open ? 1 : 0;
    in.chat_tall = chat.layout_flag ? 1 : 0;
    in.tier = ui.world_hud.tier;
    in.dock_stacked = ui.battle_dock ? 1 : 0;
    // The dock toggle pages the four-slot bar: the battle dock shows slots 5 to 8.
    in.bar_page = ui.battle_dock ? 1 : 0;
    // The text pad takes its height off the bottom, and the floor of 1 keeps the window from
    // becoming empty or negative. A height of 600 with a pad of 250 leaves 350, and a pad of 700
    // leaves 1.
    if (ui.text_pad_open) in.window.h = std::max(height - ui.text_pad_height, 1.0f);
    // With the system keyboard up, a desktop is laid out as a touch phone. Other screens keep
    // their own values.
    if (ui.system_keyboard && in.screen == hud::layout::kDesktop) {
        in.screen = hud::layout::kPhone;
        in.input = hud::layout::kTouch;
    }
    return in;
}

// The HUD parts read the chat in their own form.
void mirror_chat(PlayUi& ui) {
    const auto& c = ui.world_hud.chat;
    parts::ChatState& out = ui.world_hud.hud.chat;
    out.typing = c.open;
    out.reading = c.box_open;
    out.pinned = c.box_switch;
    out.expanded = c.layout_flag;
    out.filter_on = c.filtered;
    out.filter_channel = c.channel;
    std::uint64_t all = 0;
    // The sum stops at the largest 64-bit value instead of wrapping round to a small count.
    for (auto n : c.unread) all = n > UINT64_MAX - all ? UINT64_MAX : all + n;
    // The total comes first and the three channels follow, the same order press_hud uses for tabs:
    // index 0 is all, and index n is channel n - 1.
    out.unread = {all, c.unread[0], c.unread[1], c.unread[2]};
    out.newer = c.scroll;
    // The lines are rebuilt on each call, so lines gone from the chat do not linger in the parts'
    // copy.
    out.lines.clear();
    for (const auto& line : c.lines) out.lines.push_back({line.sender, line.text, line.strength, line.channel});
    out.input = c.draft;
    out.whisper_target = c.whisper_target;
    out.error = c.notice_line;
    out.planned_stop = ui.world_hud.planned_stop;
    out.channel_label = hud::parts::chat_to_line({c.draft, c.whisper_target, c.last_partner, c.channel});
}

std::optional<parts::KeyCap> cap_of(const std::optional<world_hud::KeyHint>& hint) {
    if (!hint) return std::nullopt;
    return parts::KeyCap{hint->text, hint->shape};
}

// The HUD parts' state from the world HUD's readouts.
void publish(PlayUi& ui) {
    // This has to run before parts::measure and the drawing calls, which read the state filled in
    // here. Optional readouts that are empty are copied as empty, so a banner, cast or notice that
    // has ended also leaves the parts' state.
    auto& h = ui.world_hud;
    parts::HudState& out = h.hud;
    mirror_chat(ui);
    out.compass.heading = h.heading;
    out.headline = h.level_line ? std::optional<parts::Banner>(parts::Banner{h.level_line->first, h.level_line->second}) : std::nullopt;
    out.subline =
        h.discovery_line ? std::optional<parts::Banner>(parts::Banner{h.discovery_line->first, h.discovery_line->second}) : std::nullopt;
    out.map_hint = cap_of(h.map_hint);
    out.bags_hint = cap_of(h.bags_hint);
    out.chat_hint = cap_of(h.chat_hint);
    out.chat_key_hint = cap_of(h.keyboard_chat_hint);
    out.interface_hint = cap_of(h.focus_hint);
    out.tier = h.tier;
    out.tier_since = h.since_tier;
    out.more_open = ui.more_slots;
    out.battle_dock = ui.battle_dock;
    out.shift_hint = {h.modifier_hints[0].text, h.modifier_hints[0].shape};
    out.ctrl_hint = {h.modifier_hints[1].text, h.modifier_hints[1].shape};
    out.roll_state = ui.roll_state;
    out.roll_left = ui.roll_left;
    out.roll_total = ui.roll_total;
    out.roll_text = h.roll_label;
    out.jump_text = h.jump_label;
    out.cast = h.cast ? std::optional<parts::CastReadout>(parts::CastReadout{h.cast->text, h.cast->progress}) : std::nullopt;
    out.notice = h.notice ? std::optional<std::string>(h.notice->text) : std::nullopt;
    if (h.tooltip) {
        out.tooltip = parts::Tooltip{h.tooltip->slot, h.tooltip->title, h.tooltip->body, h.tooltip->lines};
    } else {
        out.tooltip.reset();
    }
    // Only the cooling flag is copied, with any nonzero value counting as cooling. The other
    // fields of a slot are left as they were.
    for (std::size_t k = 0; k < 24; ++k) out.slots[k].cooling = h.slots[k].cooling != 0;
}

}  // namespace

// Gives callers outside this file the input that the HUD's own layouts start from, before
// parts::measure has worked on it.
hud::layout::LayoutInput hud_frame_input(const PlayUi& ui, float width, float height, float text_scale) {
    return frame_input(ui, width, height, text_scale);
}

std::optional<std::uint32_t> binding_for(std::span<const qm_proto::settings::Binding> records, Control control) {
    using C = Control;
    // The d-pad controls are looked up under the plain gamepad directions, so a row has to be
    // stored under those names to be found.
    switch (control) {
        case C::kGamepadDpadUp: control = C::kGamepadUp; break;
        case C::kGamepadDpadRight: control = C::kGamepadRight; break;
        case C::kGamepadDpadDown: control = C::kGamepadDown; break;
        case C::kGamepadDpadLeft: control = C::kGamepadLeft; break;
        default: break;
    }
    for (const auto& row : records) {
        // Rows for text entry and rows with a held control are passed over, so they neither answer
        // nor end the search.
        if (row.control != control || row.context == qm_proto::settings::BindingContext::kText || row.held != 0) continue;
        if (row.target.kind == qm_proto::settings::BindingTarget::Kind::kAction) return row.target.value;
        // The first row that fits decides. If its target is not an action, the answer is empty
        // even when a later row binds the same control to one.
        return std::nullopt;
    }
    return std::nullopt;
}

// Runs one HUD frame in a fixed order: publish the state, measure the parts with it, make the
// layout, draw, then keep the layout for hud_hit. Without a character nothing is drawn, and the
// window and layout of the last drawn frame stay in place.
std::optional<FrontFrame> PlayUi::hud_layer(float width, float height, float text_scale) {
    if (!play_state.character) return std::nullopt;
    // The size is kept because press_hud lays the chat out again from it when a tab is pressed,
    // outside any frame.
    window = {width, height, text_scale};
    publish(*this);
    const hud::layout::LayoutInput in = parts::measure(frame_input(*this, width, height, text_scale), world_hud.hud);
    const hud::layout::Layout layout = hud::layout::Layout::make(in);

    FrontFrame f;
    f.width = width;
    f.height = height;
    f.day = world_hud.day;
    parts::draw(f, layout, world_hud.hud);
    // Hit testing reads this copy, so a press is matched against the rectangles that were just
    // drawn.
    world_hud.measured.replace(layout);
    return f;
}

// The townsfolk panel replaces the HUD altogether. Otherwise the HUD is drawn first and the keys
// of the on-screen chat keyboard are added after it, in the same frame.
std::optional<FrontFrame> PlayUi::world_overlay(float width, float height, float text_scale) {
    if (townsfolk_open) return townsfolk::panel::lay_out(*this, width, height, townsfolk_time);
    std::optional<FrontFrame> drawn = hud_layer(width, height, text_scale);
    if (!drawn) return std::nullopt;
    // A reference into the optional, so the keys pushed below end up in the frame returned at the
    // end. The bool of the same name inside the loop hides the optional only there.
    FrontFrame& f = *drawn;

    if (keyboard_shown && !market.editing() && sheet.kind == Sheet::Kind::Chat) {
        const float s = sheet_scale(*this, width, height, text_scale);
        const Theme& t = theme_of(f.day);
        // Each spot carries an index into widgets, which links its rectangle to the action, label
        // and focus. Spots that are not keyboard keys, send or close are skipped here.
        for (const auto& [index, rect] : chat_layout(width, height, s).spots) {
            const Act kind = widgets[index].action.kind;
            const bool drawn = kind == Act::Key || kind == Act::KeyboardCase || kind == Act::KeyboardSpace ||
                               kind == Act::KeyboardErase || kind == Act::KeyboardDone || kind == Act::ChatSend ||
                               kind == Act::Close;
            if (!drawn) continue;
            const float u = s;
            f.panels.push_back(panel(rect, 11 * u, theme_ink(t, 1), theme_ink(t, 9), u));
            // The focus ring is a second panel with a clear fill, set 2 units outside the key on
            // each side. At scale 1, a key of 100 by 40 gets a ring of 104 by 44.
            if (index == focus) {
                f.panels.push_back(panel({rect.x - 2 * u, rect.y - 2 * u, rect.w + 4 * u, rect.h + 4 * u}, 11 * u, {0, 0, 0, 0},
                                         theme_ink(t, 10), 2 * u));
            }
            qm_render::front::TextRun label;
            label.text = widgets[index].label;
            const float size = 20 * u * text_scale;
            // Centres the label by its text size. At scale 1, a key 44 high with text of 20 starts
            // the label 12 down. Text taller than the key starts at the top edge, and the clip
            // cuts off what runs over.
            label.rect = {rect.x + 4 * u, rect.y + std::max((rect.h - size) / 2, 0.0f), std::max(rect.w - 8 * u, 1.0f), size * 1.35f};
            label.clip = Rect{rect.x + 4 * u, rect.y, std::max(rect.w - 8 * u, 1.0f), rect.h};
            label.color = theme_ink(t, 5);
            label.size = size;
            label.align = 1;
            f.text_runs.push_back(std::move(label));
        }
    }
    return drawn;
}

// Publishes and lays out afresh instead of using the stored layout, so it does not depend on
// hud_layer having run first. It leaves the stored window and layout alone.
std::optional<PlayUi::AlertLayer> PlayUi::alert_layer(float width, float height, float text_scale) {
    // Cleared before the early returns, so a frame without an alert reserves no room.
    world_hud.alert_reserve = 0;
    if (!play_state.character) return std::nullopt;
    publish(*this);
    const hud::layout::LayoutInput in = parts::measure(frame_input(*this, width, height, text_scale), world_hud.hud);
    const hud::layout::Layout layout = hud::layout::Layout::make(in);
    FrontFrame base;
    base.width = width;
    base.height = height;
    base.day = world_hud.day;
    auto layer = parts::alert_layer(base, layout, world_hud.hud);
    if (!layer) return std::nullopt;
    AlertLayer out{std::move(layer->frame), layer->x, layer->y, layer->width, layer->height};
    // The reserve reaches from the top of the window to 8 units below the layer. A layer at y 10
    // with height 40 and a unit of 1 gives 58.
    world_hud.alert_reserve = out.y + out.height + 8 * layout.unit;
    return out;
}

// Returns the part kind and index that press_hud takes. The first rectangle holding the point
// wins, so the order of the tests settles overlaps: extra slots, chat tabs, quick replies, single
// parts, compass, chat area, then the bar's slots.
HudTarget PlayUi::hud_hit(std::array<float, 2> point) const {
    const HudTarget none{kNoPart, 0};
    if (townsfolk_open) return none;
    // An open sheet blocks the HUD, except the chat sheet while no market text is being edited.
    if (sheet_open && !(sheet.kind == Sheet::Kind::Chat && !market.editing())) return none;
    if (!play_state.character) return none;
    // While the on-screen keyboard is up, points on the chat sheet's own spots belong to the
    // sheet, not to the HUD beneath.
    if (sheet_open && sheet.kind == Sheet::Kind::Chat && keyboard_shown && sheet_hit(point)) return none;
    // Empty until hud_layer has stored a layout. The borrow must outlive l, which refers into it.
    const auto measured = world_hud.measured.borrow();
    if (!measured->has_value()) return none;
    const hud::layout::Layout& l = **measured;
    if (more_slots) {
        for (const auto& s : parts::more_slots(l)) {
            if (inside(s.rect, point)) return {parts::kSlotPart, s.slot};
        }
    }
    for (std::size_t i = 0; i < l.chat_tabs.size(); ++i) {
        if (inside(l.chat_tabs[i], point)) return {parts::kChatTabPart, i};
    }
    for (std::size_t i = 0; i < l.chat_keys.size(); ++i) {
        if (inside(l.chat_keys[i], point)) return {parts::kQuickReplyPart, i};
    }
    // Pointers to the layout's optional rectangles, so a part absent from this layout is skipped.
    // Roll and jump are each listed twice, as button and as pill, and both forms give the same
    // kind.
    const std::array<std::pair<std::uint8_t, const std::optional<Rect>*>, 16> singles = {{
        {11, &l.pin},  {12, &l.expand}, {13, &l.new_lines}, {17, &l.send},       {15, &l.picker},           {16, &l.field},
        {18, &l.bags}, {19, &l.map},    {20, &l.jump},      {21, &l.roll},       {5, &l.more},              {6, &l.tier_button()},
        {7, &l.dock_toggle()}, {21, &l.roll_pill}, {20, &l.jump_pill}, {3, &l.prompt},
    }};
    for (const auto& [kind, rect] : singles) {
        if (*rect && inside(**rect, point)) return {kind, 0};
    }
    // The compass takes presses only with no sheet open, not even the chat. The lobe is tested
    // first, so it wins where it overlaps the instrument.
    if (!sheet_open) {
        if (inside(l.compass.lobe_rect(), point)) return {1, 0};
        if (inside(l.compass.instrument_rect(), point)) return {0, 0};
    }
    const auto& chat = world_hud.chat;
    if (chat.open) {
        if (inside(l.chat, point)) return {parts::kChatLinesPart, 0};
    } else {
        if (chat.box_open) {
            if (inside(l.chat, point)) return {parts::kChatLinesPart, 0};
        } else if (l.input == hud::layout::kTouch &&
                   std::any_of(chat.lines.begin(), chat.lines.end(), [](const auto& line) { return line.strength > 0; }) &&
                   inside(l.ghost, point)) {
            // Closed, the box has no message area: its fading lines are
            // drawn in the ghost rectangle, and that is where a tap finds them.
            return {parts::kChatLinesPart, 0};
        }
        if (l.chat_button && inside(*l.chat_button, point)) return {8, 0};
    }
    // The slot's own number is returned, not its place in the bar, so the result stays right when
    // the bar shows another page.
    for (const auto& s : l.slots) {
        if (inside(s.rect, point)) return {parts::kSlotPart, s.slot};
    }
    return none;
}

// Cases that end in break go on to chat_sync at the bottom, while those that return skip it. A new
// case that changes the chat sheet or the draft should break, or the chat state will lag behind
// them.
void PlayUi::press_hud(std::uint8_t kind, std::uint64_t index, std::uint32_t after) {
    auto& h = world_hud;
    auto& chat = h.chat;
    const auto chat_sync = [&] {
        // chat.open and the draft are derived from the sheet and text_entry here, so the cases
        // change those and leave the copies to this step.
        if (!market.editing() && sheet_open && sheet.kind == Sheet::Kind::Chat) wake_chat();
        chat.open = sheet_open && sheet.kind == Sheet::Kind::Chat;
        chat.draft = text_entry;
    };
    const auto open_box = [&] {
        // The opening time is set only when the chat was neither open for typing nor showing its
        // box, so a repeated call keeps the first time.
        if (!chat.open && !chat.box_open) chat.opened_at = now();
        chat.box_open = true;
        chat.left_at.reset();
    };
    switch (kind) {
        case 0: h.compass_request = !h.compass_request; return;
        case 1: h.map_request = true; return;
        case 2: h.third_request = true; return;
        case 3:
            if (h.interact_shown) h.pressed_queue.push_back({kind, index});
            return;
        case 4:
            // The range check has to come before the slot is read, as there are 24 slots. States 1
            // and 3 drop the press, while other states still queue it.
            if (index > 23) return;
            if (h.slots[index].unusable == 1 || h.slots[index].unusable == 3) return;
            h.pressed_queue.push_back({kind, index});
            return;
        case 5: more_slots = !more_slots; return;
        // Steps through 0, 1, 2 and back to 0.
        case 6: h.chosen_tier = static_cast<std::uint8_t>((h.chosen_tier + 1) % 3); return;
        case 7: battle_dock = !battle_dock; return;
        case 8: {
            const bool focused = h.hud.focused.has_value();
            // Reads the stored input kind, not the touch kind that frame_input substitutes while
            // the system keyboard is up.
            const std::uint8_t input = h.layout_input.input;
            open_chat("", !focused && (input == hud::layout::kGamepad || input == hud::layout::kRemote));
            break;
        }
        case 9: {
            // A chat too narrow for four tabs shows one, and each press of it
            // moves on to the next channel (all, say, whisper, system, all);
            // otherwise the tab's own index chooses.
            std::uint64_t choice = std::min<std::uint64_t>(index, 3);
            const hud::layout::Layout laid =
                hud::layout::Layout::make(parts::measure(frame_input(*this, window.width, window.height, window.scale), h.hud));
            if (laid.chat_tabs.size() == 1) {
                // Shown is the tab now on display: 0 for all, otherwise channel plus 1. With
                // channel 0 chosen, shown is 1 and choice becomes 2, which sets channel 1. From
                // channel 2, shown is 3 and choice wraps to 0.
                const std::uint64_t shown = chat.chosen_channel ? std::min<std::uint64_t>(chat.channel, 2) + 1 : 0;
                choice = (shown + 1) % 4;
            }
            if (choice == 0) {
                chat.chosen_channel = false;
                chat.filtered = false;
                chat.unread = {};
                // Showing all keeps the channel for typing, except channel 2: the field refuses to
                // open on it and the picker cannot leave it, so it goes back to 0.
                if (chat.channel == 2) chat.channel = 0;
            } else {
                chat.channel = static_cast<std::uint8_t>(choice - 1);
                chat.chosen_channel = true;
                chat.filtered = true;
                chat.unread[choice - 1] = 0;
            }
            chat.scroll = 0;
            text_pad_open = false;
            keyboard_shown = false;
            build_sheet();
            break;
        }
        case 10:
            open_box();
            chat.fade = std::numeric_limits<float>::infinity();
            break;
        case 11:
            // Switching on also opens the box. Switching off leaves the box as it is.
            chat.box_switch = !chat.box_switch;
            if (chat.box_switch) {
                open_box();
                chat.fade = std::numeric_limits<float>::infinity();
            }
            break;
        case 12: chat.layout_flag = !chat.layout_flag; break;
        case 13: chat.scroll = 0; break;
        case 14: {
            if (index > 2) return;
            static constexpr std::array<const char*, 3> kPhrases = {"hud_quick_on_my_way", "hud_quick_thanks", "hud_quick_wait"};
            // Channel 1 is kept only when there is a last partner to answer. Otherwise the phrase
            // goes out on channel 0, also when channel 2 was selected.
            if (!(chat.channel == 1 && !chat.last_partner.empty())) chat.channel = 0;
            // The phrase replaces whatever text_entry held, because send_chat takes no text of its
            // own.
            text_entry = strings::text(kPhrases[index]);
            // Without a whisper target the phrase answers the last partner.
            if (chat.channel == 1 && chat.whisper_target.empty()) text_entry = "/r " + text_entry;
            send_chat(after);
            return;
        }
        case 15:
            // The picker swaps channels 0 and 1 only, and clears the unread count of the one it
            // moves to. On channel 2 it changes nothing.
            if (chat.channel == 0 || chat.channel == 1) {
                chat.channel = chat.channel == 0 ? 1 : 0;
                chat.unread[chat.channel] = 0;
                chat.scroll = 0;
            }
            break;
        case 16:
            if (chat.channel == 2) break;
            // Set on each press of the field, so frame_input follows the keyboard in use. With the
            // system keyboard the text pad opens too, and focus goes to the send action.
            system_keyboard = prefers_system_keyboard;
            open_chat("", !prefers_system_keyboard);
            if (prefers_system_keyboard) {
                text_pad_open = true;
                build_and_focus(SheetAction::of(Act::ChatSend));
            }
            break;
        case 17: submit_chat(after); break;
        case 18: show(); return;
        case 19: h.map_request = true; return;
        case 20: jump_request = true; return;
        case 21:
            // A roll needs no open sheet and no focused HUD part. A block shows its reason as a
            // notice, and without one the request is made only in state 0, so presses in other
            // states do nothing.
            if (sheet_open || h.hud.focused) return;
            if (roll_block) {
                h.set_notice(parts::reason(*roll_block), now());
            } else if (roll_state == 0) {
                roll_request = true;
            }
            return;
        default: return;
    }
    chat_sync();
}

}  // namespace qm_client::play
