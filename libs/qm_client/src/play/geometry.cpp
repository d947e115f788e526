// Where the sheets go on screen: the sheet scale, the characters frame, the
// item grid's origin and cell, the chat sheet's layout, and the hit test that
// maps a pointer to a widget. Nothing here is stored.
#include <algorithm>
#include <cmath>

#include "play/geometry.hpp"
#include "qm_client/front/entry_notice.hpp"
#include "qm_client/front/layout/notice_card.hpp"
#include "qm_client/hud/layout.hpp"
#include "qm_client/play/play_ui.hpp"

namespace qm_client::play {
namespace {

// The right and bottom edges are excluded, so a point on the border of two touching rectangles
// belongs to just one of them.
bool inside(Rect r, std::array<float, 2> p) { return p[0] >= r.x && p[0] < r.x + r.w && p[1] >= r.y && p[1] < r.y + r.h; }

// Finds the first unbroken run of Key widgets and returns its start and length; a later run is
// ignored. For the kinds Close, Key, Key, Close it gives {1, 2}. The layouts depend on the keys
// standing next to each other in widgets.
std::optional<std::pair<std::size_t, std::size_t>> key_run(const std::vector<Widget>& widgets) {
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        if (widgets[i].action.kind != Act::Key) continue;
        std::size_t n = 0;
        while (i + n < widgets.size() && widgets[i + n].action.kind == Act::Key) ++n;
        return std::pair{i, n};
    }
    return std::nullopt;
}

bool has(const std::vector<Widget>& widgets, Act kind) {
    return std::any_of(widgets.begin(), widgets.end(), [&](const Widget& w) { return w.action.kind == kind; });
}

}  // namespace

namespace geometry {

float unit_of(const hud::layout::LayoutInput& input) {
    // The floor of 0.01 matters because character_frame divides by this unit.
    const float u = std::max(input.unit, 0.01f);
    return input.screen == hud::layout::kTelevision ? u * 1.75f : u;
}

Insets safe_insets(const PlayUi& ui, float width, float height, bool applies) {
    if (!applies) return {};
    // Works on a copy so that the safe frame is measured for the size passed in, without touching
    // the stored layout input. When insets don't apply, the early return gives zeros.
    hud::layout::LayoutInput input = ui.world_hud.layout_input;
    input.window = {width, height};
    const hud::layout::SafeFrame f = input.frame();
    return {f.top, f.left, f.bottom, f.right};
}

// On a phone insets count for whichever sheet is set; the characters sheet respects them on other
// screens too.
bool insets_apply(const PlayUi& ui) {
    return ui.world_hud.layout_input.screen == hud::layout::kPhone || ui.sheet.kind == Sheet::Kind::Characters;
}

// Rounds up to rows of ten: 26 keys take 3 rows, 10 take 1 and 0 take none.
std::size_t key_rows(std::size_t keys) { return (keys + 9) / 10; }

}  // namespace geometry

using geometry::Insets;

// Picks the smaller of two scales: the one at which the sheet's estimated rows fit the height, and
// a cap for the kind of screen. It counts widgets, so widgets must be built before the scale is
// asked for.
float sheet_scale(const PlayUi& ui, float width, float height, float t) {
    const auto& in = ui.world_hud.layout_input;
    const float unit = geometry::unit_of(in);
    if (has(ui.widgets, Act::People)) return t * unit;
    const auto run = key_run(ui.widgets);
    // The added row is for the widgets chat_layout places under the keys.
    const float keys = run ? static_cast<float>(geometry::key_rows(run->second) + 1) : 0.0f;
    const bool list = ui.sheet.kind == Sheet::Kind::Market || ui.sheet.kind == Sheet::Kind::FlightPoints;
    const float base = list ? 1.0f : 3.75f;
    const bool phone = in.screen == hud::layout::kPhone;
    float notice = 0;
    if (ui.sheet.kind == Sheet::Kind::Characters && ui.characters_notice()) notice = phone && width < height ? 1.75f : 1.25f;
    const float enter = has(ui.widgets, Act::EnterWorld) ? 1.0f : 0.0f;
    const Insets s = geometry::safe_insets(ui, width, height, geometry::insets_apply(ui));
    const float v = std::max(s.top, s.bottom);
    // The top gives up the inset or the alert reserve, whichever is larger; the bottom gives up at
    // least 30.
    const float available = height - std::max(v, ui.world_hud.alert_reserve) - std::max(v, 30.0f);
    // Each row costs 44 and the fixed parts 134. A chat sheet with 26 keys counts 4 + 3.75 rows,
    // so with 290 available the fit is 290 / (341 + 134) = 0.61.
    const float fit = available / (44 * (keys + base + notice + enter) + 110 + 24);
    const float cap = phone ? std::max(t, 1.0f) * std::max(in.unit, 0.01f) : t * std::clamp(height / 900, 0.8f, 1.5f);
    return std::min(fit, cap);
}

// Splits the window between the list panel and the figure on its pedestal: figure above the panel
// when stacked, beside it otherwise. sheet_hit uses the resulting panel to bound the list.
CharacterFrame PlayUi::character_frame(float width, float height, float s) const {
    const auto& in = world_hud.layout_input;
    const float u = geometry::unit_of(in);
    const Insets insets = geometry::safe_insets(*this, width, height, geometry::insets_apply(*this));
    const float side = std::max(insets.left, insets.right);
    const float vertical = std::max(insets.top, insets.bottom);
    const float m = 20 * u;
    const float xm = std::max(side, m);
    const float ym = std::max(vertical, m);
    // Width and height left inside the margins are held to at least one unit, so a tiny window
    // can't produce zero or negative sizes here.
    const float aw = std::max(width - 2 * xm, u);
    const float ah = std::max(height - 2 * ym, u);
    const float k = std::clamp(s / u, 1.0f, 1.6f);

    CharacterFrame out;
    out.margin = m;
    out.list_top = 30 * s;
    // Stacks when the area is not clearly wider than tall, or when the panel would leave under 38%
    // of the width for the figure. At 1280 by 720 with u = s = 1 and no insets, 1240 is not below
    // 782 and 780 is not below 471, so they go side by side.
    out.stacked = aw < 1.15f * ah || aw - 460 * u * k < 0.38f * aw;
    float band = 0;
    float g = 0;
    float centre = 0;
    if (out.stacked) {
        float f = std::min(0.34f * ah, 0.9f * aw);
        if (const auto notice = stop_notice()) {
            // A stop notice is measured first so that the band above the panel can grow to hold
            // its card plus 8 units, up to 60% of the height; beyond that the panel keeps its
            // space.
            front::layout::NoticeInput input;
            input.content_width = width - 2 * std::max(side, 20 * u);
            input.unit = u;
            input.text_scale = std::max(s / u, 1.0f);
            input.television = in.screen == hud::layout::kTelevision;
            const auto card = front::layout::fit_text(*notice, input, 0);
            f = std::min(std::max(card.card.h + 8 * u, f), 0.6f * ah);
        }
        out.panel = {xm, ym + f, aw, ah - f};
        g = 0.72f * f;
        band = f;
        centre = xm + aw / 2;
    } else {
        const float pw = std::min(460 * u * k, 0.56f * aw);
        const float right = std::min(width - xm, 0.92f * width);
        out.panel = {right - pw, ym, pw, ah};
        const float fw = std::max(out.panel.x - xm - m, u);
        // The figure's height is limited by the area's height and by the width left of the panel,
        // so it shrinks on either kind of tight window.
        g = std::min(0.6f * ah, 1.25f * fw);
        band = ah;
        centre = xm + fw / 2;
    }
    const float e = 0.66f * g;
    const float eh = 0.42f * e;
    // How far the figure stands into the pedestal. The overlap is subtracted once from the joint
    // height below, so the pair is centred in its band as one shape.
    const float sink = e * 0.5f * 0.78f * 0.26f;
    const float fy = ym + (band - (g + eh - sink)) / 2;
    out.figure = {centre - 0.31f * g, fy, 0.62f * g, g};
    out.pedestal = {centre - e / 2, fy + g - sink, e, eh};
    return out;
}

ItemCell PlayUi::item_cell(float grid_height, float grid_width, float width, float height, float t) const {
    const auto& in = world_hud.layout_input;
    const bool phone = in.screen == hud::layout::kPhone;
    const Insets insets = geometry::safe_insets(*this, width, height, phone || sheet.kind == Sheet::Kind::Characters);
    const float s = std::max({insets.left, insets.right, 36.0f});
    const float v = std::max(insets.top, insets.bottom);
    const float k = t * std::clamp(height / 720, 1.0f, 3.0f);
    const float rows = phone && width < height ? 3.0f : 2.0f;
    const float extra = play_state.trade ? 1.0f : 0.0f;
    // Height of the header above the grid. item_origin places the grid with the same expression;
    // if the two differ, the grid no longer fits the room measured here.
    const float h0 = std::max(v, world_hud.alert_reserve) + 14 + 22 * k + 30 * k * (rows + extra);
    const float fh = height - h0 - std::max(v, 36.0f);
    const float fw = width - 2 * s;
    const float gh = std::max(grid_height, 0.01f);
    const float gw = std::max(grid_width, 0.01f);
    float cell = 0;
    if (phone) {
        // Phones also reserve frame()'s padding of min(0.25 * cell, 12 * k), once below the grid
        // and twice across it. Each candidate solves for one form of the padding, and the larger
        // is right because the padding is the smaller of the two.
        cell = std::min(std::max(fh / (gh + 0.25f), (fh - 12 * k) / gh), std::max(fw / (gw + 0.5f), (fw - 24 * k) / gw));
    } else {
        cell = std::min(fh / gh, fw / gw);
    }
    const bool television = in.screen == hud::layout::kTelevision;
    const float base = television ? 72.0f : 58.0f;
    const float cap = phone ? 58 * std::max(k, in.unit) : base * k;
    // Only NaN differs from itself. It must be caught before the next line, since comparisons with
    // NaN are false and std::min and std::max would pass it through.
    if (!(cell == cell)) cell = 8;  // a degenerate window measures nothing
    // The floor of 8 is applied last, so in a very small window the grid may outgrow its space.
    // For height 720, t = 1 and 8 rows without insets, reserve or trade, 588 / 8 = 73.5 is capped
    // to 58 on a desktop-type screen.
    cell = std::max(std::min(cell, cap), 8.0f);
    return {cell, 8, base};
}

// Places the grid's top left corner: centred between the side margins and directly under the
// header. item_grid holds columns first and rows second, while item_cell takes the height first,
// hence the swapped arguments.
ItemOrigin PlayUi::item_origin(float width, float height, float t) const {
    const auto& in = world_hud.layout_input;
    const bool phone = in.screen == hud::layout::kPhone;
    const Insets insets = geometry::safe_insets(*this, width, height, geometry::insets_apply(*this));
    const float s = std::max({insets.left, insets.right, 36.0f});
    const float v = std::max(insets.top, insets.bottom);
    const float k = t * std::clamp(height / 720, 1.0f, 3.0f);
    const float rows = phone && width < height ? 3.0f : 2.0f;
    const float extra = play_state.trade ? 1.0f : 0.0f;
    const float c = item_cell(item_grid[1], item_grid[0], width, height, t).cell;
    ItemOrigin o;
    o.cell = c;
    o.k = k;
    o.x = s + (width - 2 * s - c * item_grid[0]) / 2;
    o.y = std::max(v, world_hud.alert_reserve) + 14 + 22 * k + 30 * k * (rows + extra);
    return o;
}

ChatLayout PlayUi::chat_layout(float width, float height, float s) const {
    const Insets insets = geometry::safe_insets(*this, width, height, geometry::insets_apply(*this));
    const float side = std::max(std::max(insets.left, insets.right), 24.0f);
    const float v = std::max(insets.top, insets.bottom);
    const float u = 44 * s;
    const float pad = 8 * s;
    const float cw = std::min(width - 2 * side, 18 * u);
    const float rh = u - 4;
    // The text pad may claim at most three quarters of the height, which leaves room for the entry
    // row above it.
    const float p = std::clamp(text_pad_height, 0.0f, 0.75f * height);
    const float y0 = height - std::max(p + 24, v) - u;
    const float bw = std::min(4 * u, 0.28f * (cw - 2 * pad));

    ChatLayout out;
    std::optional<std::size_t> close;
    std::optional<std::size_t> title;
    std::optional<std::size_t> send;
    // The first widget of each kind is the one that gets placed; a duplicate gets no spot.
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        const Act kind = widgets[i].action.kind;
        if (kind == Act::Close && !close) close = i;
        if (kind == Act::ChatTitle && !title) title = i;
        if (kind == Act::ChatSend && !send) send = i;
    }
    std::vector<std::pair<std::size_t, std::optional<Rect>>> spots;
    if (close) spots.push_back({*close, Rect{side, y0, bw, rh}});
    if (title) spots.push_back({*title, Rect{side + pad + bw, y0, cw - 2 * pad - 2 * bw, rh}});
    if (send) spots.push_back({*send, Rect{side + cw - bw, y0, bw, rh}});

    float y = y0 - pad;
    if (const auto run = key_run(widgets)) {
        const auto [i0, n] = *run;
        const float key_rows = static_cast<float>(geometry::key_rows(n));
        const float kt = y - u * (key_rows + 1);
        // Ten keys with gaps of 4 span the width exactly: 10 * q - 4 = cw. The row of four below
        // uses the same rule.
        const float q = (cw + 4) / 10;
        for (std::size_t j = 0; j < n; ++j) {
            spots.push_back({i0 + j, Rect{side + q * static_cast<float>(j % 10), kt + u * static_cast<float>(j / 10), q - 4, rh}});
        }
        const float q4 = (cw + 4) / 4;
        // The four widgets after the key run are placed by position, whatever their kind. The
        // bound check copes with fewer than four.
        for (std::size_t c = 0; c < 4 && i0 + n + c < widgets.size(); ++c) {
            spots.push_back({i0 + n + c, Rect{side + q4 * static_cast<float>(c), kt + u * key_rows, q4 - 4, rh}});
        }
        y = kt - pad;
    }

    bool from_hud = false;
    // Outside market editing the HUD layout decides the field and log. Send follows it and Close
    // loses its spot while no keyboard is shown; with a keyboard up both keep the places computed
    // above.
    if (!market.editing()) {
        hud::layout::LayoutInput input = world_hud.layout_input;
        input.window = {width, height};
        input.text_scale = window.scale;
        input.chat_open = sheet_open && sheet.kind == Sheet::Kind::Chat ? 1 : 0;
        input.chat_pinned = world_hud.chat.box_open ? 1 : 0;
        input.chat_tall = world_hud.chat.layout_flag ? 1 : 0;
        // An open text pad shortens the window the HUD layout sees, so its chat parts end above
        // the pad.
        if (text_pad_open) input.window.h = std::max(height - text_pad_height, 1.0f);
        const hud::layout::Layout layout = hud::layout::Layout::make(input);
        for (auto& [index, rect] : spots) {
            const Act kind = widgets[index].action.kind;
            if (kind == Act::ChatTitle) {
                rect = layout.field;
            } else if (kind == Act::ChatSend) {
                if (!keyboard_shown) rect = layout.send;
            } else if (kind == Act::Close) {
                if (!keyboard_shown) rect.reset();
            }
        }
        out.log = layout.chat;
        from_hud = true;
    }
    if (!from_hud) {
        const float top = std::max(v, world_hud.alert_reserve);
        out.log = {side, std::max(y - 208 * s, top), cw, std::min(208 * s, y - top)};
    }
    // Spots whose rectangle was cleared are dropped here, so they can be neither drawn nor hit.
    for (auto& [index, rect] : spots) {
        if (rect) out.spots.push_back({index, *rect});
    }
    return out;
}

// Recomputes the layout from the stored window instead of remembering rectangles, so window must
// hold the size last drawn. The first match in order wins.
std::optional<std::size_t> PlayUi::sheet_hit(std::array<float, 2> point) const {
    const float width = window.width;
    const float height = window.height;
    const float t = window.scale;
    switch (sheet.kind) {
        case Sheet::Kind::Items: {
            const ItemOrigin o = item_origin(width, height, t);
            for (std::size_t i = 0; i < widgets.size(); ++i) {
                const Rect& p = widgets[i].place;
                if (inside({o.x + o.cell * p.x, o.y + o.cell * p.y, o.cell * p.w, o.cell * p.h}, point)) return i;
            }
            return std::nullopt;
        }
        case Sheet::Kind::Chat: {
            for (const auto& [index, rect] : chat_layout(width, height, sheet_scale(*this, width, height, t)).spots) {
                if (inside(rect, point)) return index;
            }
            return std::nullopt;
        }
        default: break;
    }
    const float s = sheet_scale(*this, width, height, t);
    if (sheet.kind == Sheet::Kind::Characters && (!delete_dialog || delete_dialog->stage == 0)) {
        const CharacterFrame f = character_frame(width, height, s);
        const float top = f.panel.y + f.margin + 30 * s;
        const float bottom = std::max(f.panel.y + f.panel.h - f.margin, top);
        // While no delete dialog is past stage 0, spots count just inside the list band below the
        // panel's heading. A spot that extends beyond that band can't be hit through the heading
        // or the panel's edge.
        if (!(point[0] >= f.panel.x && point[0] < f.panel.x + f.panel.w && point[1] >= top && point[1] < bottom)) {
            return std::nullopt;
        }
    }
    for (const auto& [index, rect] : characters_sheet_spots(*this, width, height, s)) {
        if (inside(rect, point)) return index;
    }
    return std::nullopt;
}

}  // namespace qm_client::play
