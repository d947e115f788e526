// The world settings rows: how tall a row is in a column, and the painter
// that turns a group of rows into panels, text runs, icons, controls and hit
// spots.
#include "qm_client/front/layout/world_settings.hpp"

#include "front/state.hpp"

#include <algorithm>
#include <optional>
#include <tuple>

#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::front::world_settings {
namespace {

using qm_render::front::Control;
using qm_render::front::ControlKind;
using qm_render::front::FontWeight;
using qm_render::front::Panel;
using qm_render::front::TextRun;
using qm_render::front::icons::HudIconRun;
namespace text = qm_render::front::text;

// Channels run from 0 to 255 and are scaled to 0 to 1, so an alpha of 72 becomes about 0.28.
constexpr Color rgb(int r, int g, int b, int a = 255) {
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f,
            static_cast<float>(a) / 255.0f};
}

constexpr qm_render::front::icons::HudIcon kIconPlus = 23;
constexpr qm_render::front::icons::HudIcon kIconMinus = 24;

// The stepper's value never reads wider than this.
constexpr std::string_view kWidestPercent = "200%";

// All segments of a choice share one width, so the widest option decides it. An empty list gives
// 0.
float widest_option(const Choice& c, float size) {
    float w = 0;
    for (const std::string& o : c.options) w = std::max(w, text::text_width(o, FontWeight::Medium, size, 0));
    return w;
}

// Each option takes the widest text plus 20 units, and 6 units are left for the inset, 3 at either
// end. With a unit of 1, three options and a widest text of 40 this is 3 * 60 + 6 = 186.
// paint_choice works out the same sum, so the two must change together.
float choice_width(const Choice& c, const Sizes& s) {
    const float u = s.unit;
    return static_cast<float>(c.options.size()) * (widest_option(c, s.control_text) + 20 * u) + 6 * u;
}

// Two square buttons, the widest value and 24 units of room. paint_stepper spends 12 of those
// units as a gap before the minus button and leaves 12 around the value. Measuring a fixed text
// keeps the buttons in place while the value changes.
float stepper_width(const Sizes& s) {
    return 2 * s.control_height + text::text_width(kWidestPercent, FontWeight::Medium, s.label, 0) + 24 * s.unit;
}

// The room the value takes on the row's right.
float value_width(const Sizes& s, const Value& v) {
    if (const auto* c = std::get_if<Choice>(&v)) return choice_width(*c, s);
    if (std::holds_alternative<ValueText>(v)) return stepper_width(s);
    return 80 * s.unit;  // the switch and its word
}

// The 16 units keep the label apart from the value when both share a line.
float label_width(const Sizes& s, const Row& row) {
    return text::text_width(row.label, FontWeight::Regular, s.label, 0) + 16 * s.unit;
}

// If an action is listed twice, the first place counts.
std::optional<std::size_t> position(std::span<const Action> list, const Action& action) {
    const auto it = std::find(list.begin(), list.end(), action);
    if (it == list.end()) return std::nullopt;
    return static_cast<std::size_t>(it - list.begin());
}

Panel panel(Box rect, float radius, Color fill, Color border, float border_width, bool raised) {
    Panel p;
    p.rect = rect;
    p.radius = radius;
    p.fill = fill;
    p.border = border;
    p.border_width = border_width;
    p.rounded = raised;
    return p;
}

// The text stays on one line and is clipped to the band.
TextRun run(std::string s, Box rect, Color color, float size, FontWeight weight, std::uint8_t align, Box band) {
    TextRun r;
    r.text = std::move(s);
    r.rect = rect;
    r.color = color;
    r.size = size;
    r.weight = weight;
    r.align = align;
    r.wrap = false;
    r.clip = band;
    return r;
}

// A control record of the row: what the renderer knows of it.
Control record(Box rect, float size, ControlKind kind, bool focused = false, bool pointed = false) {
    Control c;
    c.rect = rect;
    c.size = size;
    c.kind = kind;
    c.focused = focused;
    // The pointer being over the control is handed on as the pressed state.
    c.pressed = pointed;
    return c;
}

// The hit spot is recorded before the drawn test, so a row outside the band still reports where it
// is although nothing of it is painted. The stepper and the switch do the same.
void paint_choice(const PaintInput& in, const Row& row, const Choice& choice, float top, bool drawn) {
    const Sizes& s = in.sizes;
    const float u = s.unit;
    const float H = s.control_height;
    const float right = in.x + in.width;
    const auto n = static_cast<float>(choice.options.size());
    // The control never gets wider than the column. Three options that want 186 units in a column
    // of 156 get segments of (156 - 6) / 3 = 50.
    const float w = std::min(6 * u + n * (widest_option(choice, s.control_text) + 20 * u), in.width);
    const float l = right - w;
    const Box control{l, top, w, H};
    in.spots.push_back({row.main, control});
    if (!drawn) return;

    const Palette& p = in.palette;
    const bool focused = is_focused(in.actions, in.app, row.main);
    const bool hovered = is_hovered(in.app, in.actions, row.main);
    // Focus changes the border's colour and width, hover only the fill, so both can show at once.
    // The thin border never drops below 1.
    in.frame.panels.push_back(panel(control, H / 2, hovered ? p[1] : p[0], focused ? p[10] : p[9],
                                    focused ? 2 * u : std::max(u, 1.0f), true));
    // A choice without options would divide by zero here.
    const float seg_w = n > 0 ? (w - 6 * u) / n : 0;
    const float seg_h = H - 6 * u;
    for (std::size_t i = 0; i < choice.options.size(); ++i) {
        const float sx = l + 3 * u + static_cast<float>(i) * seg_w;
        // A selected index past the end marks no segment.
        const bool selected = i == choice.selected;
        if (selected) in.frame.panels.push_back(panel({sx, top + 3 * u, seg_w, seg_h}, seg_h / 2, p[10], kBorderGold, 0, true));
        const float th = 1.3f * s.control_text;
        in.frame.text_runs.push_back(run(choice.options[i], {sx, top + 3 * u + (seg_h - th) / 2, seg_w, th},
                                         selected ? p[11] : p[5], s.control_text,
                                         selected ? FontWeight::SemiBold : FontWeight::Medium, 1, in.band));
    }
    // Focus and hover are left out of this record because the panel above already shows them.
    in.frame.controls.push_back(record(control, s.control_text, ControlKind::Link));
}

void paint_stepper(const PaintInput& in, const Row& row, const ValueText& value, float top, bool drawn) {
    const Sizes& s = in.sizes;
    const float u = s.unit;
    const float H = s.control_height;
    const float right = in.x + in.width;
    // Skips the 12 units of gap that stepper_width counts on the label's side.
    const float l = right - stepper_width(s) + 12 * u;
    const Box smaller{l, top, H, H};
    const Box larger{right - H, top, H, H};
    in.spots.push_back({row.main, smaller});
    in.spots.push_back({row.second, larger});
    if (!drawn) return;

    const Palette& p = in.palette;
    const float icon = std::max(H / 2, 8.0f);
    // The minus button carries the row's main action and the plus button its second one, in the
    // same pairing as the spots above.
    for (const auto& [box, action, kind] :
         {std::tuple{smaller, row.main, kIconMinus}, std::tuple{larger, row.second, kIconPlus}}) {
        // No panel is pushed for these buttons, so the record has to carry focus and hover.
        in.frame.controls.push_back(record(box, 0, ControlKind::Button, is_focused(in.actions, in.app, action),
                                           is_hovered(in.app, in.actions, action)));
        in.frame.hud_icons.push_back(
            HudIconRun{box.x + (H - icon) / 2, box.y + (H - icon) / 2, icon, p[5], 0, kind});
    }
    const float th = 1.3f * s.label;
    // The value sits between the buttons, in a box as wide as the widest percentage plus 12 units.
    in.frame.text_runs.push_back(run(value.text, {l + H, top + (H - th) / 2, (right - H) - (l + H), th}, p[5],
                                     s.label, FontWeight::Medium, 1, in.band));
}

// Here y and h describe the whole row, while top is where the control band starts. The hit spot is
// the whole row, label included, and not just the switch.
void paint_switch(const PaintInput& in, const Row& row, const Toggle& toggle, float y, float h, float top,
                  bool drawn) {
    const Sizes& s = in.sizes;
    const float u = s.unit;
    const float right = in.x + in.width;
    const Box whole{in.x, y, in.width, h};
    in.spots.push_back({row.main, whole});
    if (!drawn) return;

    const Palette& p = in.palette;
    // The highlight reaches 6 units past the column on both sides and stays 2 units inside the row
    // above and below.
    const Box around{in.x - 6 * u, y + 2 * u, in.width + 12 * u, h - 4 * u};
    if (is_hovered(in.app, in.actions, row.main)) in.frame.panels.push_back(panel(around, 8 * u, p[1], kBorderGold, 0, true));
    if (is_focused(in.actions, in.app, row.main)) in.frame.panels.push_back(panel(around, 8 * u, {}, p[10], 2 * u, true));
    // Centred on the control band, which in a two-line row is below the label.
    const float c = top + s.control_height / 2;
    const float thin = std::max(u, 1.0f);
    const bool on = toggle.on;
    in.frame.panels.push_back(
        panel({right - 46 * u, c - 13 * u, 46 * u, 26 * u}, 13 * u, on ? p[10] : p[2], on ? p[10] : p[9], thin, true));
    // The knob is 20 units wide in a track of 46 and keeps 3 units from the end it rests at: it
    // spans right - 23 to right - 3 when on, and right - 43 to right - 23 when off.
    in.frame.panels.push_back(panel({on ? right - 23 * u : right - 43 * u, c - 10 * u, 20 * u, 20 * u}, 10 * u,
                                    on ? p[11] : p[0], p[9], on ? 0 : thin, true));
    // The word's box ends at right - 52 units, 6 units before the track.
    in.frame.text_runs.push_back(run(strings::text(on ? "controls_on" : "controls_off"),
                                     {right - 86 * u, c - 0.7f * s.small, 34 * u, 1.4f * s.small}, p[6], s.small,
                                     FontWeight::Medium, 2, in.band));
    in.frame.controls.push_back(record(whole, s.control_text, ControlKind::Link));
}

}  // namespace

// The text scale enlarges the text directly, but the heights grow only once the text needs it.
// With a unit of 1 and no television, scale 1 gives a label of 15, a row of 40 and a control of
// 28. Scale 1.5 gives a label of 22.5, a row of 46.375 and a control of 36.375.
Sizes sizes(float unit, float text_scale, bool television) {
    Sizes s;
    const float u = unit;
    s.unit = u;
    s.label = 15 * u * text_scale;
    s.control_text = 13 * u * text_scale;
    s.small = 12 * u * text_scale;
    s.row_height = std::max((television ? 46.0f : 40.0f) * u, 1.35f * s.label + 16 * u);
    s.control_height = std::max(s.row_height - 12 * u, 1.35f * s.label + 6 * u);
    return s;
}

// Entries 3, 4 and 7 are not set here, and the painters above do not read them.
Palette palette(bool day) {
    Palette p;
    p.day = day;
    auto& c = p.colors;
    c[0] = day ? rgb(244, 241, 229) : rgb(35, 46, 40);
    c[1] = day ? rgb(232, 230, 216) : rgb(46, 61, 53);
    c[2] = day ? rgb(223, 221, 206) : rgb(27, 36, 31);
    c[5] = day ? rgb(36, 51, 42) : rgb(243, 240, 225);
    c[6] = day ? rgb(87, 102, 89) : rgb(177, 192, 178);
    c[8] = day ? rgb(106, 121, 103, 72) : rgb(166, 182, 163, 56);
    c[9] = day ? rgb(94, 112, 99, 136) : rgb(166, 182, 163, 92);
    c[10] = day ? rgb(40, 93, 81) : rgb(141, 203, 185);
    c[11] = day ? rgb(244, 241, 229) : rgb(24, 35, 30);
    return p;
}

// A row takes one line if its label and value fit side by side, otherwise the control moves below
// the label. With a row of 40, a control of 28 and a unit of 1 the second form is 40 + 28 + 4 = 72
// high. paint_rows relies on this height to tell the two forms apart.
float row_height(const Sizes& sizes, const Row& row, float width) {
    const float u = sizes.unit;
    if (label_width(sizes, row) + value_width(sizes, row.value) <= width) return sizes.row_height;
    return sizes.row_height + sizes.control_height + 4 * u;
}

// This is the smallest width at which row_height keeps every row on one line, since both use the
// same sum. No rows give 0.
float column_width(std::span<const Row> rows, const Sizes& sizes) {
    float w = 0;
    for (const Row& row : rows) w = std::max(w, label_width(sizes, row) + value_width(sizes, row.value));
    return w;
}

// Focus is an index into the action list, so the list must be the one that app.focus was set
// against. An action that is not listed is never focused.
bool is_focused(std::span<const Action> list, const State& app, const Action& action) {
    const std::optional<std::size_t> at = position(list, action);
    return at && *at == app.focus;
}

// Hover counts only in pointer mode, so a remembered hover index has no effect while another kind
// of input is in use.
bool is_hovered(const State& app, std::span<const Action> list, const Action& action) {
    if (!app.pointer_mode || !app.hover) return false;
    const std::optional<std::size_t> at = position(list, action);
    return at && *at == *app.hover;
}

// Lays the rows out from top downwards and returns the bottom edge of the last one. Rows outside
// the band take up their height too, so the result measures the whole group; without rows it is
// top itself.
float paint_rows(const PaintInput& in, float top, std::span<const Row> rows) {
    const Sizes& s = in.sizes;
    const float u = s.unit;
    const float R = s.row_height;
    const Box& band = in.band;
    float y = top;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const float h = row_height(s, row, in.width);
        // Only a row that lies wholly inside the band is drawn. The half unit of slack keeps
        // rounding from hiding a row that fits exactly.
        const bool visible = y >= band.y - 0.5f && y + h <= band.bottom() + 0.5f;
        // The divider goes between rows, so the last row has none.
        if (i + 1 < rows.size() && visible) {
            in.frame.panels.push_back(panel({in.x, y + h - u, in.width, std::max(u, 1.0f)}, 0, in.palette[8],
                                            kBorderGold, 0, false));
        }
        // On one line the control is centred in the row: (40 - 28) / 2 = 6 below y. On two lines
        // it starts 4 units above the end of the label's line, at y + 36, and ends at y + 64 of
        // 72.
        const float t = h <= R + 0.5f ? y + (R - s.control_height) / 2 : y + R - 4 * u;
        if (visible) {
            const float lh = 1.35f * s.label;
            in.frame.text_runs.push_back(run(row.label, {in.x, y + (R - lh) / 2, in.width, lh}, in.palette[5], s.label,
                                             FontWeight::Regular, 0, band));
        }
        if (const auto* c = std::get_if<Choice>(&row.value)) {
            paint_choice(in, row, *c, t, visible);
        } else if (const auto* v = std::get_if<ValueText>(&row.value)) {
            paint_stepper(in, row, *v, t, visible);
        } else {
            paint_switch(in, row, std::get<Toggle>(row.value), y, h, t, visible);
        }
        y += h;
    }
    return y;
}

}  // namespace qm_client::front::world_settings
