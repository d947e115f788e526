// What a laid-out layer says to speech: one entry per visible element.
#include <algorithm>

#include "qm_client/pane.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::pane {
namespace {

using Role = Spoken::Role;

// Rectangles that do not meet give zero width or height, never a negative size. Spans 0 to 10 and
// 20 to 30 give x = 20 and width 0.
Rect intersection(const Rect& a, const Rect& b) {
    const float x0 = std::max(a.x, b.x);
    const float y0 = std::max(a.y, b.y);
    const float x1 = std::min(a.right(), b.right());
    const float y1 = std::min(a.bottom(), b.bottom());
    return {x0, y0, std::max(x1 - x0, 0.0f), std::max(y1 - y0, 0.0f)};
}

// The key cap labels of a press, joined as words; plus and blank caps say
// nothing.
std::string press_words(const Press& press) {
    // The joint goes between labels exactly as it is, so any spaces around the word must be part
    // of the string.
    const std::string joint = strings::text("spoken_pair_and");
    std::string out;
    for (const Cap& cap : press) {
        if (cap.kind != Cap::Kind::Key) continue;
        if (!out.empty()) out += joint;
        out += cap.label;
    }
    return out;
}

// Joins the row's phrases with commas. The value is said once, either right after the label in a
// conflict or at the end. Label "Jump", hint "Hold", key "Space" and value "On" give "Jump, Hold,
// Space, On", or "Jump, On, Hold, Space" in a conflict.
std::string row_label(const Row& row) {
    std::vector<std::string> phrases;
    phrases.push_back(row.spoken ? *row.spoken : row.label);
    // A conflict is said first, so the player hears what is wrong at once.
    if (row.conflict && row.value) phrases.push_back(*row.value);
    // A spoken text stands in for both label and hint, so the hint is left out with it.
    if (!row.spoken && !row.hint.empty()) phrases.push_back(row.hint);
    if (row.empty_caps) phrases.push_back(*row.empty_caps);
    for (const Press& press : row.presses) phrases.push_back(press_words(press));
    if (!row.conflict && row.value) phrases.push_back(*row.value);
    std::string out;
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        if (i > 0) out += ", ";
        out += phrases[i];
    }
    return out;
}

// Entries start neither selected nor disabled; callers set those flags afterwards where they
// apply.
Spoken entry(std::string label, std::string value, Rect rect, Role role) {
    return {std::move(label), std::move(value), rect, false, false, role};
}

// The entries of one spot seen through `view`.
void spot_entries(std::vector<Spoken>& out, const Body& body, bool element, const SpotGeometry& spot, const Rect& view) {
    const Rect visible = intersection(spot.rect, view);
    if (const auto* heading = std::get_if<Heading>(&body)) {
        out.push_back(entry(heading->text, {}, visible, Role::Heading));
    } else if (const auto* note = std::get_if<Note>(&body)) {
        out.push_back(entry(note->text, {}, visible, Role::Text));
    } else if (const auto* notice = std::get_if<Notice>(&body)) {
        out.push_back(entry(notice->text, {}, visible, Role::Text));
        // The action has its own entry, and only while its button is in view, since the notice's
        // text can be visible when the button is scrolled out.
        if (notice->action && !spot.items.empty() && spot.items[0].overlaps(view)) {
            out.push_back(entry(*notice->action, {}, intersection(spot.items[0], view), Role::Button));
        }
    } else if (const auto* row = std::get_if<Row>(&body)) {
        out.push_back(entry(row_label(*row), {}, visible, element ? Role::Button : Role::Text));
    } else if (const auto* slider = std::get_if<Slider>(&body)) {
        out.push_back(entry(slider->label, slider->value_text, visible, Role::Adjustable));
    } else if (const auto* choice = std::get_if<Choice>(&body)) {
        // A selection beyond the options is spoken as an empty value instead of reading past the
        // end.
        std::string value = choice->selected < choice->options.size() ? choice->options[choice->selected] : "";
        out.push_back(entry(choice->label, std::move(value), visible, Role::Adjustable));
    } else if (const auto* tabs = std::get_if<Tabs>(&body)) {
        // Each visible tab is an entry and the strip itself has none. The loop stops at the
        // shorter list, so differing item and option counts stay in bounds.
        for (std::size_t k = 0; k < spot.items.size() && k < tabs->options.size(); ++k) {
            if (!spot.items[k].overlaps(view)) continue;
            Spoken tab = entry(tabs->options[k], {}, intersection(spot.items[k], view), Role::Button);
            tab.selected = k == tabs->selected;
            out.push_back(std::move(tab));
        }
    } else if (const auto* button = std::get_if<Button>(&body)) {
        Spoken b = entry(button->label, {}, visible, Role::Button);
        b.disabled = button->disabled;
        out.push_back(std::move(b));
    } else if (const auto* field = std::get_if<Field>(&body)) {
        // The counter is said even for an empty field: "Ann" with "3/10" gives "Ann, 3/10", and no
        // text gives just "3/10".
        std::string value = field->value.empty() ? field->counter : field->value + ", " + field->counter;
        out.push_back(entry(field->label, std::move(value), visible, Role::TextField));
    } else if (const auto* capture = std::get_if<Capture>(&body)) {
        // The prompt is said until there are caps, which then replace it.
        out.push_back(entry(capture->caps.empty() ? capture->prompt : press_words(capture->caps), {}, visible, Role::Text));
    } else if (const auto* slots = std::get_if<Slots>(&body)) {
        for (std::size_t k = 0; k < spot.items.size() && k < slots->items.size(); ++k) {
            if (!spot.items[k].overlaps(view)) continue;
            Spoken cell = entry(slots->items[k].label, {}, intersection(spot.items[k], view), Role::Button);
            cell.selected = k == slots->selected;
            cell.disabled = slots->items[k].unavailable;
            out.push_back(std::move(cell));
        }
    }
    // A progress bar says nothing.
}

}  // namespace

// Entries come in the order title, parts from top to bottom, back button. The geometry must come
// from lay_out with this same shape, since spot indices look up its bodies; an index out of range
// throws.
std::vector<Spoken> spoken(const Geometry& geometry, const Shape& shape) {
    std::vector<Spoken> out;
    out.push_back(entry(std::string(shape.title), shape.badge ? std::string(*shape.badge) : std::string(),
                        geometry.title, Role::Heading));
    for (const SpotGeometry& spot : geometry.spots) {
        if (!spot.rect.overlaps(geometry.view)) continue;
        // A part beyond the end of the elements list counts as plain, so a row there is spoken as
        // text, not as a button.
        const bool element = spot.index < shape.elements.size() && shape.elements[spot.index];
        spot_entries(out, *shape.bodies.at(spot.index), element, spot, geometry.view);
    }
    if (shape.back && geometry.back) out.push_back(entry(std::string(*shape.back), {}, *geometry.back, Role::Button));
    return out;
}

namespace detail {

// Passing the spot's own rectangle as the view yields an entry even for a part scrolled out of
// sight. Only the first entry is kept: a notice gives its text without the action, and a progress
// bar gives nothing.
std::optional<Spoken> lone_entry(const Body& body, const SpotGeometry& spot) {
    std::vector<Spoken> out;
    spot_entries(out, body, true, spot, spot.rect);
    if (out.empty()) return std::nullopt;
    return std::move(out.front());
}

// Empty for other kinds of part, and also when the selection is out of range.
std::optional<std::string> selected_label(const Body& body) {
    if (const auto* tabs = std::get_if<Tabs>(&body)) {
        if (tabs->selected < tabs->options.size()) return tabs->options[tabs->selected];
    } else if (const auto* slots = std::get_if<Slots>(&body)) {
        if (slots->selected < slots->items.size()) return slots->items[slots->selected].label;
    }
    return std::nullopt;
}

// A capture gives its prompt here even when it has caps, unlike its entry in spot_entries.
std::optional<std::string> announced_text(const Body& body) {
    if (const auto* note = std::get_if<Note>(&body)) return note->text;
    if (const auto* capture = std::get_if<Capture>(&body)) return capture->prompt;
    return std::nullopt;
}

// Returns a view, not a copy, so the result must not outlive the text it points to.
std::optional<std::string_view> notice_text(const Body& body) {
    if (const auto* notice = std::get_if<Notice>(&body)) return notice->text;
    return std::nullopt;
}

}  // namespace detail

}  // namespace qm_client::pane
