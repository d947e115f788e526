/*
 * Measures action buttons and puts them on the frame for the card layouts. button_width and
 * button_height turn a label's text size into a box size by adding fixed allowances, and the fit
 * tests and row heights build on those two. A caller has to pass the same text size when it
 * measures and when it calls place_button, because nothing here adapts a label to its box.
 * place_button comes last and separates what is drawn from what can take focus.
 */
#include "qm_client/front/layout/buttons.hpp"

#include "front/state.hpp"

#include <algorithm>

#include "qm_render/front/text.hpp"

namespace qm_client::front::layout {
namespace {

using qm_render::front::FontWeight;
namespace sv = qm_proto::sign_in_value;
namespace text = qm_render::front::text;
using K = ActionKind;

// Methods drawn with an icon; SignInMethod compares whole names, so a prefix
// or a longer name never matches.
bool has_icon(const Action& a) {
    if (a.kind != K::Method || !a.method) return false;
    const SignInMethod& m = *a.method;
    return m == sv::kApple || m == sv::kEmailCode || m == sv::kPasskey || m == sv::kPasskeyCreate;
}

FontWeight face(const Action& a) {
    switch (a.kind) {
        case K::Continue:
        case K::Submit:
        case K::AddPasskey: return FontWeight::SemiBold;
        default: return FontWeight::Regular;
    }
}

bool is_switch(const Action& a) {
    return a.kind == K::StaySignedIn || a.kind == K::Windowed || a.kind == K::ReduceFlashing || a.kind == K::Toggle;
}

}  // namespace

float button_width(const State& app, const Action& action, float size) {
    // A label 100 wide needs 130, or 152 when the action has an icon.
    const float padding = has_icon(action) ? 52 : 30;
    return text::text_width(action_label(app, action), face(action), size, 0) + padding;
}

float button_height(const State& app, const Action& action, float width, float size, float minimum) {
    // A field is sized from the text size alone, so a long label cannot make it taller: size 20
    // gives 27 + 12 = 39, unless minimum is larger.
    if (action.kind == K::Field) return std::max(minimum, 1.35f * size + 12);
    const float padding = is_switch(action) ? 60 : has_icon(action) ? 50 : 30;
    // The padding can exceed a narrow column; the floor of 1 keeps the wrap width positive.
    const float measured =
        text::text_height(action_label(app, action), std::max(width - padding, 1.0f), face(action), size, 0);
    return std::max(minimum, measured + 12);
}

bool all_fit(std::span<const Action> list, const State& app, float size, float width) {
    return std::all_of(list.begin(), list.end(),
                       [&](const Action& a) { return button_width(app, a, size) <= width; });
}

bool any_method_too_wide(std::span<const Action> methods, std::size_t count, const State& app, float size,
                         float column_width) {
    for (std::size_t i = 0; i < methods.size(); ++i) {
        // With an odd count the last method has a row to itself, so the column width does not bind
        // it: of 5 methods, i = 4 is skipped.
        if (count % 2 == 1 && i + 1 == count) continue;
        if (button_width(app, methods[i], size) > column_width) return true;
    }
    return false;
}

std::vector<Action> method_actions(std::span<const Action> list) {
    std::vector<Action> out;
    for (const Action& a : list) {
        if (a.kind == K::Method) out.push_back(a);
    }
    return out;
}

float method_row_height(std::span<const Action> methods, const State& app, std::size_t columns, std::size_t count,
                        float full_width, float column_width, float size, float minimum) {
    float h = 0;
    for (std::size_t i = 0; i < methods.size(); ++i) {
        const bool full = columns <= 1 || (count % 2 == 1 && i + 1 == count);
        h = std::max(h, button_height(app, methods[i], full ? full_width : column_width, size, minimum));
    }
    return h;
}

float keyboard_tail_height(std::span<const Action> tail, const State& app, float inner_width, float gap,
                           float body, float minimum) {
    float h = 0;
    // Four buttons and three gaps fill a row: 412 with a gap of 4 gives 100 each.
    const float width = (inner_width - 3 * gap) / 4;
    for (const Action& a : tail) h = std::max(h, button_height(app, a, width, 0.8f * body, minimum));
    return h;
}

void place_button(ScreenLayout& out, const State& app, const Action& action, std::size_t index, Box rect,
                  float text_size, Band band, Instant now) {
    const bool inside = rect.y >= band.top + band.spare && rect.bottom() <= band.bottom - band.spare + band.bottom_tolerance;
    if (inside) push_control(app, out.spots, out.frame.controls, action, index, rect, text_size, now);
    // Recorded even when the button is outside the band, so there is one entry per call in call
    // order. Callers must therefore place buttons in action-list order.
    out.focus_rects.push_back(rect);
}

}  // namespace qm_client::front::layout
