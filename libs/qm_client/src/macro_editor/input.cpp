#include <algorithm>
#include <cmath>
#include <vector>

#include "qm_client/macro_editor.hpp"

namespace qm_client::macro_editor {
namespace {

using K = Id::Kind;

constexpr std::uint8_t kPrevious = 0;
constexpr std::uint8_t kNext = 1;
constexpr std::uint8_t kLeft = 2;
constexpr std::uint8_t kRight = 3;
constexpr std::uint8_t kConfirm = 4;
constexpr std::uint8_t kBack = 5;

}  // namespace

void Editor::key(std::uint8_t nav) {
    if (nav == kBack) {
        back();
        return;
    }
    const std::size_t l = top();
    const std::optional<pane::Layer<Id>> layer = l == 1 ? dialog_layer() : std::optional(page_layer());
    if (!layer) return;
    // Focus order: the parts' elements, then the back element.
    std::vector<Id> order;
    std::vector<const pane::Body*> bodies;
    for (const auto& p : layer->parts) {
        if (auto e = p.element()) {
            order.push_back(*e);
            bodies.push_back(&p.body);
        }
    }
    if (layer->back) {
        order.push_back(layer->back->second);
        bodies.push_back(nullptr);
    }
    if (order.empty()) return;
    std::optional<Id>& focus = pane.focus[l];
    const auto at = focus ? std::find(order.begin(), order.end(), *focus) : order.end();
    const std::size_t index = static_cast<std::size_t>(at - order.begin());
    const pane::Body* body = at == order.end() ? nullptr : bodies[index];
    const auto* slots = body != nullptr ? std::get_if<pane::Slots>(body) : nullptr;

    if (nav == kPrevious || nav == kNext) {
        if (at == order.end()) {
            focus = order.front();
            pane::reveal_focus(pane, l);
            return;
        }
        if (slots != nullptr && !slots->items.empty()) {
            // A row of a slots part is as long as its laid-out first row.
            std::size_t row = slots->items.size();
            if (pane.layers[l]) {
                for (const auto& spot : pane.layers[l]->layout.spots) {
                    if (spot.id != *at || spot.items.empty()) continue;
                    row = static_cast<std::size_t>(std::count_if(spot.items.begin(), spot.items.end(),
                                                                 [&](const pane::Rect& r) { return r.y == spot.items[0].y; }));
                }
            }
            const std::size_t selected = slots->selected;
            if (nav == kNext && selected + row < slots->items.size()) {
                activate(Activation::set(*at, selected + row));
                return;
            }
            if (nav == kPrevious && selected >= row) {
                activate(Activation::set(*at, selected - row));
                return;
            }
        }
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
        if (choice->options.size() == 2) activate(Activation::step(*at, 0));
        return;
    }
    activate(Activation::press(*at));
}

void Editor::press_at(pane::Point point) {
    const std::size_t l = top();
    if (!pane.layers[l]) return;
    const auto& stored = *pane.layers[l];
    pane::PointerPress<Id> record;
    record.hit = pane::hit(stored.layout, stored.layer.parts, point);
    record.layer = l;
    record.point = point;
    if (record.hit.id) pane.focus[l] = record.hit.id;
    pane.press = record;
}

void Editor::drag(pane::Point point) {
    if (!pane.press || !pane.layers[pane.press->layer]) return;
    auto& press = *pane.press;
    // The editor has no slider: a drag only scrolls, and with touch input
    // only once it has moved more than 12 units.
    const bool touch = pane.frame && pane.frame->touch();
    if (!touch) return;
    const float unit = pane.frame ? pane.frame->unit : 1.0f;
    if (!press.scrolling && std::abs(point.y - press.point.y) > 12 * unit) {
        press.scrolling = true;
        press.scroll_from = pane.scroll[press.layer];
    }
    if (press.scrolling) pane::set_scroll(pane, press.layer, press.scroll_from + (press.point.y - point.y));
}

void Editor::release(pane::Point point) {
    if (!pane.press) return;
    const pane::PointerPress<Id> press = *pane.press;
    pane.press.reset();
    if (press.scrolling || !pane.layers[press.layer] || !press.hit.id) return;
    // A dialog may have opened or closed since the press.
    if (press.layer != top()) return;
    const auto& stored = *pane.layers[press.layer];
    const pane::Hit<Id> now = pane::hit(stored.layout, stored.layer.parts, point);
    if (now.kind != press.hit.kind || now.id != press.hit.id) return;
    if (now.kind == pane::Hit<Id>::Kind::Item) {
        if (now.item == press.hit.item) activate(Activation::set(*now.id, now.item));
        return;
    }
    activate(Activation::press(*now.id));
}

}  // namespace qm_client::macro_editor
