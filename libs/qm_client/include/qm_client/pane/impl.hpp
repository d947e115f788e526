// The id-bearing half of the pane framework: templates over the screen's
// element id. Included by pane.hpp only.
#pragma once

#include <algorithm>
#include <cmath>

namespace qm_client::pane {

namespace detail {

// The speech entry of one spot seen on its own (its own rectangle as the
// view), or none for a part that speaks nothing.
std::optional<Spoken> lone_entry(const Body& body, const SpotGeometry& spot);
// The label of the selected tab or slot, or none when out of range.
std::optional<std::string> selected_label(const Body& body);
// The texts a dialog announces after its title: its notes and captures.
std::optional<std::string> announced_text(const Body& body);
// The first notice's text.
std::optional<std::string_view> notice_text(const Body& body);

// A scroll offset brought into [0, content - view height].
inline float clamped_scroll(float scroll, float content, const Rect& view) {
    // The inner max keeps the upper bound from going below zero, which std::clamp requires.
    // Content 900 in a view 400 high gives the range 0 to 500; content 300 in the same view can
    // only give 0.
    return std::clamp(scroll, 0.0f, std::max(content - view.h, 0.0f));
}

}  // namespace detail

// Spots keep their order and their part index, so an index into these spots also fits the layout
// they came from.
template <class Id>
Geometry Layout<Id>::geometry() const {
    Geometry g;
    g.spots.reserve(spots.size());
    for (const Spot<Id>& s : spots) g.spots.push_back({s.items, s.index, s.rect, s.stacked});
    if (back) g.back = back->first;
    g.panel = panel;
    g.view = view;
    g.title = title;
    g.content = content;
    return g;
}

// The shape borrows: title, badge and back label are views and the bodies are pointers into the
// layer. The layer must outlive the shape, and its parts must not be added to or moved meanwhile.
// `bodies` and `elements` get one entry per part, so both are indexed by part number.
template <class Id>
Shape Shape::of(const Layer<Id>& layer) {
    Shape shape;
    shape.title = layer.title;
    shape.bodies.reserve(layer.parts.size());
    shape.elements.reserve(layer.parts.size());
    for (const Part<Id>& part : layer.parts) {
        shape.bodies.push_back(&part.body);
        shape.elements.push_back(part.element().has_value());
    }
    if (layer.badge) shape.badge = *layer.badge;
    shape.badge_tone = layer.badge_tone;
    if (layer.back) shape.back = layer.back->first;
    shape.width = layer.width;
    shape.dialog = layer.dialog;
    return shape;
}

// Runs the id-free lay_out and then joins the ids back on through each spot's part index, which is
// used unchecked and so must be a valid index into the layer's parts.
template <class Id>
Layout<Id> layout(const Layer<Id>& layer, const Frame& frame, float scroll) {
    Geometry g = lay_out(Shape::of(layer), frame, scroll);
    Layout<Id> out;
    out.spots.reserve(g.spots.size());
    for (SpotGeometry& s : g.spots) {
        out.spots.push_back({std::move(s.items), layer.parts[s.index].element(), s.index, s.rect, s.stacked});
    }
    if (g.back && layer.back) out.back.emplace(*g.back, layer.back->second);
    out.panel = g.panel;
    out.view = g.view;
    out.title = g.title;
    out.content = g.content;
    return out;
}

// Tests in a fixed order: the back button, the view, then the first spot containing the point.
// `parts` must be the list the layout was made from, because a spot's index is looked up in it.
template <class Id>
Hit<Id> hit(const Layout<Id>& layout, const std::vector<Part<Id>>& parts, Point point) {
    if (layout.back && layout.back->second && holds(layout.back->first, point)) {
        return Hit<Id>::element(*layout.back->second);
    }
    // Spot rectangles are already shifted by the scroll and may reach outside the view. Without
    // this test a press outside the view could hit a part that is clipped there. The back button
    // is tested earlier so that it needs no place inside the view.
    if (!holds(layout.view, point)) return Hit<Id>::nothing();
    for (const Spot<Id>& spot : layout.spots) {
        if (!holds(spot.rect, point)) continue;
        // A spot without an id, such as a heading or a disabled button, still ends the search.
        if (!spot.id) return Hit<Id>::nothing();
        const Body& body = parts.at(spot.index).body;
        if (std::holds_alternative<Notice>(body)) {
            if (!spot.items.empty() && holds(spot.items[0], point)) return Hit<Id>::element(*spot.id);
            return Hit<Id>::nothing();
        }
        if (std::holds_alternative<Slider>(body)) {
            // The track reaches 12 pixels further on each side, so a press
            // just beside its end still picks the end.
            constexpr float kReach = 12;
            if (!spot.items.empty()) {
                const Rect& track = spot.items[0];
                if (track.x - kReach <= point.x && point.x < track.x + track.w + kReach) {
                    // With a track at x 100 and 200 wide, a press at 150 gives 0.25; one at 92
                    // gives -0.04, clamped to 0. A track without width gives 0 instead of a
                    // division by zero.
                    const float f = track.w > 0 ? (point.x - track.x) / track.w : 0.0f;
                    return Hit<Id>::element(*spot.id, std::clamp(f, 0.0f, 1.0f));
                }
            }
            // A press on the slider away from its track names the element but carries no fraction,
            // so it holds no new value.
            return Hit<Id>::element(*spot.id);
        }
        const bool choice = std::holds_alternative<Choice>(body) || std::holds_alternative<Tabs>(body);
        if (choice || std::holds_alternative<Slots>(body)) {
            for (std::size_t k = 0; k < spot.items.size(); ++k) {
                if (holds(spot.items[k], point)) return Hit<Id>::of_item(*spot.id, k);
            }
            // Between segments the choice itself is hit; between slots nothing.
            return choice ? Hit<Id>::element(*spot.id) : Hit<Id>::nothing();
        }
        return Hit<Id>::element(*spot.id);
    }
    return Hit<Id>::nothing();
}

// Works in a needed order: focus is repaired, each layer is laid out and its scroll clamped, the
// layers are stored, and only then are announcements derived from the topmost stored layer.
template <class Id>
void update(Pane<Id>& pane, const Frame& frame, Layer<Id> screen, std::type_identity_t<std::optional<Layer<Id>>> dialog) {
    // Kept so that set_scroll and reveal_focus can lay a layer out again between two updates.
    pane.frame = frame;
    // A closed dialog leaves no focus or scroll behind, so the next one starts at its top with its
    // first element focused.
    if (!dialog) {
        pane.focus[1].reset();
        pane.scroll[1] = 0;
    }
    std::array<std::optional<Layer<Id>>, 2> given{std::move(screen), std::move(dialog)};
    for (std::size_t l = 0; l < 2; ++l) {
        if (!given[l]) {
            pane.layers[l].reset();
            continue;
        }
        Layer<Id>& layer = *given[l];
        std::optional<Id>& focus = pane.focus[l];
        // The comparison goes through element(), so a button that has become disabled no longer
        // counts as present and loses the focus.
        const bool kept = focus && (std::any_of(layer.parts.begin(), layer.parts.end(),
                                                [&](const Part<Id>& p) { return p.element() == focus; }) ||
                                    (layer.back && layer.back->second == *focus));
        if (!kept) {
            // The fallback never picks the back button.
            focus.reset();
            for (const Part<Id>& p : layer.parts) {
                if (auto id = p.element()) {
                    focus = std::move(id);
                    break;
                }
            }
        }
        // The content height is known only after laying out, so the old scroll is tried first. If
        // the content shrank to 900 in a view of 400, a scroll of 700 becomes 500 and the
        // rectangles, which contain the scroll, are computed again.
        Layout<Id> laid = layout(layer, frame, pane.scroll[l]);
        const float clamped = detail::clamped_scroll(pane.scroll[l], laid.content, laid.view);
        if (clamped != pane.scroll[l]) {
            pane.scroll[l] = clamped;
            laid = layout(layer, frame, clamped);
        }
        // The layout holds rectangles, indexes and copied ids but no pointers into the layer, so
        // moving the layer after laying it out is fine.
        pane.layers[l].emplace(typename Pane<Id>::Stored{std::move(layer), std::move(laid)});
    }

    const std::size_t active = top_layer(pane);
    if (!pane.layers[active]) return;
    const Layer<Id>& layer = pane.layers[active]->layer;
    const Layout<Id>& laid = pane.layers[active]->layout;

    // The layer index counts as well as the title: a dialog titled like its screen is still
    // announced, and the screen's title is said again once the dialog closes.
    if (!pane.last_title || pane.last_title->first != layer.title || pane.last_title->second != active) {
        pane.spoken.push_back(layer.title);
        if (layer.dialog) {
            for (const Part<Id>& p : layer.parts) {
                if (auto said = detail::announced_text(p.body)) pane.spoken.push_back(std::move(*said));
            }
        }
        pane.last_title.emplace(layer.title, active);
        // A new title makes the focused element worth saying again.
        pane.last_focus_text.reset();
    }

    std::optional<std::string_view> status;
    for (const Part<Id>& p : layer.parts) {
        if ((status = detail::notice_text(p.body))) break;
    }
    if (!status) {
        // Forgetting the text while no notice is present lets the same message be spoken again
        // when it returns.
        pane.last_status.reset();
    } else if (pane.last_status != *status) {
        pane.spoken.emplace_back(*status);
        pane.last_status.emplace(*status);
    }

    std::optional<std::string> line;
    const std::optional<Id>& focus = pane.focus[active];
    // On touch the line stays empty, which also clears the remembered text below, so the focused
    // element is spoken after a change to another input kind.
    if (focus && !frame.touch()) {
        if (laid.back && laid.back->second == *focus && layer.back) {
            line = layer.back->first;
        } else {
            for (const Spot<Id>& spot : laid.spots) {
                if (spot.id != focus) continue;
                const Body& body = layer.parts[spot.index].body;
                // Only the button's label is said here, since the notice's text was handled as the
                // status above.
                if (const auto* notice = std::get_if<Notice>(&body)) {
                    line = notice->action;
                } else if (std::holds_alternative<Tabs>(body) || std::holds_alternative<Slots>(body)) {
                    line = detail::selected_label(body);
                } else if (auto entry = detail::lone_entry(body, {spot.items, spot.index, spot.rect, spot.stacked})) {
                    // The value is part of the line, so a changed value makes a new line: label
                    // Zoom with value 2 reads "Zoom, 2", then "Zoom, 3".
                    line = entry->value.empty() ? entry->label : entry->label + ", " + entry->value;
                }
                break;
            }
        }
    }
    // This runs every frame, so comparing with the last text keeps a resting focus from being
    // repeated. An empty line is remembered too, and the next focus text is then spoken.
    if (line != pane.last_focus_text) {
        if (line) pane.spoken.push_back(*line);
        pane.last_focus_text = std::move(line);
    }

    // Drops the oldest lines: of 10 queued, the first 2 go. The size test also keeps end minus 8
    // from falling before the beginning.
    if (pane.spoken.size() > kSpokenLines) {
        pane.spoken.erase(pane.spoken.begin(), pane.spoken.end() - static_cast<std::ptrdiff_t>(kSpokenLines));
    }
}

template <class Id>
void reveal_focus(Pane<Id>& pane, std::size_t l) {
    if (!pane.frame || l >= 2 || !pane.layers[l] || !pane.focus[l]) return;
    auto& stored = *pane.layers[l];
    const Spot<Id>* spot = nullptr;
    for (const Spot<Id>& s : stored.layout.spots) {
        if (s.id == pane.focus[l]) {
            spot = &s;
            break;
        }
    }
    // The back button is not among the spots, so a focus on it scrolls nothing.
    if (spot == nullptr) return;
    const Rect& view = stored.layout.view;
    float scroll = pane.scroll[l];
    // Distance from the view's top to the spot's top at the current scroll. In a view 400 high, a
    // spot 50 high at 380 overhangs by 30 and the scroll grows by 30; a spot 500 high at 60
    // overhangs by 160 but moves only 60.
    const float d = spot->rect.y - view.y;
    if (d < 0) {
        scroll += d;
    } else if (const float e = d + spot->rect.h - view.h; e > 0) {
        // Never past the spot's top: a spot taller than the view shows its top.
        scroll += std::min(e, d);
    }
    scroll = detail::clamped_scroll(scroll, stored.layout.content, view);
    if (scroll == pane.scroll[l]) return;
    pane.scroll[l] = scroll;
    stored.layout = layout(stored.layer, *pane.frame, scroll);
}

template <class Id>
void set_scroll(Pane<Id>& pane, std::size_t l, float scroll) {
    if (l >= 2) return;
    if (!pane.frame || !pane.layers[l]) {
        // Without a stored layout the upper bound is unknown, so only the lower one is applied
        // here; update clamps the rest once the layer is given.
        pane.scroll[l] = std::max(scroll, 0.0f);
        return;
    }
    auto& stored = *pane.layers[l];
    pane.scroll[l] = detail::clamped_scroll(scroll, stored.layout.content, stored.layout.view);
    stored.layout = layout(stored.layer, *pane.frame, pane.scroll[l]);
}

template <class Id>
void page(Pane<Id>& pane, std::size_t l, bool on) {
    if (l >= 2 || !pane.layers[l]) return;
    const float before = pane.scroll[l];
    const float view = pane.layers[l]->layout.view.h;
    // This also replaces the stored layout, so the spots read below stand at their new positions.
    set_scroll(pane, l, before + (on ? view : -view));
    const auto& stored = *pane.layers[l];
    std::optional<Id> chosen;
    // An unchanged scroll means the end was already reached. With content 1000 and a view of 400,
    // paging on from 300 stops at 600, and the next page on takes the fallback below.
    if (pane.scroll[l] != before) {
        const Rect& v = stored.layout.view;
        for (const Spot<Id>& s : stored.layout.spots) {
            if (s.id && s.rect.y >= v.y && s.rect.y < v.y + v.h) {
                chosen = s.id;
                break;
            }
        }
    }
    if (!chosen) {
        const FocusOrder<Id> order = focus_order(stored.layer);
        if (order.ids.empty()) return;
        chosen = on ? order.ids.back() : order.ids.front();
    }
    pane.focus[l] = chosen;
}

// The body pointers lead into `layer`, so the result is valid only while that layer and its parts
// stay in place.
template <class Id>
FocusOrder<Id> focus_order(const Layer<Id>& layer) {
    FocusOrder<Id> order;
    for (const auto& p : layer.parts) {
        if (auto e = p.element()) {
            order.ids.push_back(*e);
            order.bodies.push_back(&p.body);
        }
    }
    if (layer.back) {
        order.ids.push_back(layer.back->second);
        order.bodies.push_back(nullptr);
    }
    return order;
}

// The record is returned, not stored: drag_scroll and take_release read `pane.press`, which the
// caller has to set. A press that hits no element leaves the focus as it was.
template <class Id>
std::optional<PointerPress<Id>> pointer_press(Pane<Id>& pane, std::size_t l, Point point) {
    if (l >= 2 || !pane.layers[l]) return std::nullopt;
    const auto& stored = *pane.layers[l];
    PointerPress<Id> record;
    record.hit = hit(stored.layout, stored.layer.parts, point);
    record.layer = l;
    record.point = point;
    if (record.hit.id) pane.focus[l] = record.hit.id;
    return record;
}

template <class Id>
void drag_scroll(Pane<Id>& pane, Point point, bool touch) {
    if (!touch || !pane.press || !pane.layers[pane.press->layer]) return;
    auto& press = *pane.press;
    const float unit = pane.frame ? pane.frame->unit : 1.0f;
    // Only vertical movement counts. At unit 2 a move of 24 pixels is not yet a scroll, 25 is, and
    // the press then stays a scroll even if the finger returns.
    if (!press.scrolling && std::abs(point.y - press.point.y) > 12 * unit) {
        press.scrolling = true;
        press.scroll_from = pane.scroll[press.layer];
    }
    // Measured from the press point, not from the last frame, so nothing accumulates: pressed at
    // 500 with scroll 100, a finger at 440 gives 160.
    if (press.scrolling) set_scroll(pane, press.layer, press.scroll_from + (press.point.y - point.y));
}

template <class Id>
std::optional<Hit<Id>> take_release(Pane<Id>& pane, std::size_t top, Point point) {
    if (!pane.press) return std::nullopt;
    // Copied before the reset so that the press is over on every path below, including those that
    // return no hit.
    const PointerPress<Id> press = *pane.press;
    pane.press.reset();
    if (press.slider || press.scrolling || !pane.layers[press.layer] || !press.hit.id) return std::nullopt;
    if (press.layer != top) return std::nullopt;
    const auto& stored = *pane.layers[press.layer];
    // Tested against the layout as it is now, which may have changed since the press; hence the
    // comparison by kind, id and item rather than by rectangle.
    const Hit<Id> now = hit(stored.layout, stored.layer.parts, point);
    if (now.kind != press.hit.kind || now.id != press.hit.id) return std::nullopt;
    if (now.kind == Hit<Id>::Kind::Item && now.item != press.hit.item) return std::nullopt;
    return now;
}

// Turns the focused id into a spot index, as the shared drawing code knows no ids. A focus found
// neither on the back button nor in a spot draws as no focus.
template <class Id>
void draw(FrontFrame& list, const Layer<Id>& layer, const Layout<Id>& layout, const Frame& frame,
          const std::optional<Id>& focus, std::optional<Rect> cover) {
    std::optional<std::size_t> at;
    if (focus) {
        if (layout.back && layout.back->second == *focus) {
            at = kBackFocus;
        } else {
            for (std::size_t i = 0; i < layout.spots.size(); ++i) {
                if (layout.spots[i].id == focus) {
                    at = i;
                    break;
                }
            }
        }
    }
    draw(list, Shape::of(layer), layout.geometry(), frame, at, cover);
}

template <class Id>
void draw_stored(FrontFrame& list, const Pane<Id>& pane) {
    if (!pane.frame) return;
    std::optional<Rect> cover;
    // The cover comes from the dialog's stored panel and is needed before the screen is drawn,
    // although the dialog itself is drawn last.
    if (pane.layers[1]) cover = dialog_cover(pane.layers[1]->layout.panel);
    if (pane.layers[0]) draw(list, pane.layers[0]->layer, pane.layers[0]->layout, *pane.frame, pane.focus[0], cover);
    if (pane.layers[1]) {
        draw(list, pane.layers[1]->layer, pane.layers[1]->layout, *pane.frame, pane.focus[1], std::nullopt);
    }
}

}  // namespace qm_client::pane
