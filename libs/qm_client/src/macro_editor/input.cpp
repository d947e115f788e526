/*
 * Turns key codes, game controls and pointer events into Activations, which activate() carries out
 * for both kinds of input. key() works on a freshly built top layer, the dialog if one is open and
 * otherwise the page, and either moves the focus or changes the focused part. Pointer input takes
 * two steps: press_at() records the press and release() acts on it. follow() replaces the lists
 * and the bar with new data from outside, and close() ends the editor unless a draft still needs
 * an answer.
 */
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "qm_client/macro_editor.hpp"

namespace qm_client::macro_editor {
namespace {

using K = Id::Kind;

// These are the values of key()'s `nav` argument, a plain number, so callers elsewhere depend on
// them staying as they are. A value outside the six does nothing.
constexpr std::uint8_t kPrevious = 0;
constexpr std::uint8_t kNext = 1;
constexpr std::uint8_t kLeft = 2;
constexpr std::uint8_t kRight = 3;
constexpr std::uint8_t kConfirm = 4;
constexpr std::uint8_t kBack = 5;

}  // namespace

// Back is handled before any layout work, as it needs no focus. Previous and next move inside a
// grid of slots first and then between parts; left, right and confirm act on the focused part
// only.
void Editor::key(std::uint8_t nav) {
    if (nav == kBack) {
        back();
        return;
    }
    const std::size_t l = top();
    const std::optional<pane::Layer<Id>> layer = l == 1 ? dialog_layer() : std::optional(page_layer());
    if (!layer) return;
    // The two lists run in parallel: bodies[i] belongs to order[i].
    const auto [order, bodies] = pane::focus_order(*layer);
    // Nothing can take the focus. Going on would read the front of an empty list below.
    if (order.empty()) return;
    std::optional<Id>& focus = pane.focus[l];
    const auto at = focus ? std::find(order.begin(), order.end(), *focus) : order.end();
    const std::size_t index = static_cast<std::size_t>(at - order.begin());
    const pane::Body* body = at == order.end() ? nullptr : bodies[index];
    const auto* slots = body != nullptr ? std::get_if<pane::Slots>(body) : nullptr;

    if (nav == kPrevious || nav == kNext) {
        // No focus, or a focus on a part the layer no longer has: either direction starts at the
        // first part.
        if (at == order.end()) {
            focus = order.front();
            pane::reveal_focus(pane, l);
            return;
        }
        if (slots != nullptr && !slots->items.empty()) {
            // A row of a slots part is as long as its laid-out first row.
            std::size_t row = slots->items.size();
            // Before the first layout the row length stays at the full item count. Neither test
            // below can then succeed, so the focus simply leaves the grid.
            if (pane.layers[l]) {
                for (const auto& spot : pane.layers[l]->layout.spots) {
                    if (spot.id != *at || spot.items.empty()) continue;
                    row = static_cast<std::size_t>(std::count_if(spot.items.begin(), spot.items.end(),
                                                                 [&](const pane::Rect& r) { return r.y == spot.items[0].y; }));
                }
            }
            const std::size_t selected = slots->selected;
            // With 20 items in rows of 5, next from item 12 selects 17. From 17 it would be 22,
            // past the end, so the focus moves on to the next part instead.
            if (nav == kNext && selected + row < slots->items.size()) {
                activate(Activation::set(*at, selected + row));
                return;
            }
            if (nav == kPrevious && selected >= row) {
                activate(Activation::set(*at, selected - row));
                return;
            }
        }
        // The focus stops at the first and last part; it does not wrap round.
        focus = nav == kPrevious ? order[index == 0 ? 0 : index - 1] : order[std::min(index + 1, order.size() - 1)];
        pane::reveal_focus(pane, l);
        return;
    }
    if (at == order.end()) return;
    const bool slider = body != nullptr && std::holds_alternative<pane::Slider>(*body);
    const bool tabs = body != nullptr && std::holds_alternative<pane::Tabs>(*body);
    const auto* choice = body != nullptr ? std::get_if<pane::Choice>(body) : nullptr;
    if (nav == kLeft || nav == kRight) {
        if (slider || tabs || choice != nullptr || slots != nullptr) activate(Activation::step(*at, nav == kLeft ? -1 : 1));
        return;
    }
    if (nav != kConfirm || slider || tabs) return;
    if (choice != nullptr) {
        // A choice of two is flipped by confirm: step_value() reads a delta of 0 as a flip for
        // conditions and the sequence choice. Longer choices need left or right.
        if (choice->options.size() == 2) activate(Activation::step(*at, 0));
        return;
    }
    activate(Activation::press(*at));
}

// Acts on the press alone; a release, or a control without a navigation meaning, is ignored.
void Editor::control(qm_proto::settings::Control code, bool pressed) {
    const std::optional<pane::Nav> nav = pressed ? pane::nav_of(code) : std::nullopt;
    if (!nav) return;
    switch (*nav) {
        case pane::Nav::Up: key(kPrevious); break;
        case pane::Nav::Down: key(kNext); break;
        case pane::Nav::Left: key(kLeft); break;
        case pane::Nav::Right: key(kRight); break;
        case pane::Nav::Confirm: key(kConfirm); break;
        case pane::Nav::Back: key(kBack); break;
        case pane::Nav::PageBack: pane::page(pane, top(), false); break;
        case pane::Nav::PageOn: pane::page(pane, top(), true); break;
    }
}

void Editor::close() {
    // A draft the player changed is not dropped unasked: the card asks as
    // its Back does.
    if (draft_unsaved()) {
        ask_to_leave();
        return;
    }
    close_card();
    effects.emplace_back(std::in_place_type<Close>);
}

void Editor::follow(Inputs inputs) {
    list = std::move(inputs.list);
    flight_points = std::move(inputs.flight_points);
    bar = std::move(inputs.bar);
    // Kept in slot order, as set_place() does. A search by macro id therefore finds the lowest
    // slot first.
    std::stable_sort(bar.begin(), bar.end(), [](const auto& a, const auto& b) { return a.slot < b.slot; });
    live = inputs.live;
    live_held = inputs.live_held;
}

// Only remembers where the press began; nothing is activated until release().
void Editor::press_at(pane::Point point) {
    if (auto record = pane::pointer_press(pane, top(), point)) pane.press = *record;
}

// The editor has no slider: a drag only scrolls.
void Editor::drag(pane::Point point) { pane::drag_scroll(pane, point, pane.frame && pane.frame->touch()); }

void Editor::release(pane::Point point) {
    const auto now = pane::take_release(pane, top(), point);
    if (!now) return;
    // A hit on one item of a part passes on its index. set_value() treats ids that have no value
    // as a plain press.
    if (now->kind == pane::Hit<Id>::Kind::Item) {
        activate(Activation::set(*now->id, now->item));
        return;
    }
    activate(Activation::press(*now->id));
}

}  // namespace qm_client::macro_editor
