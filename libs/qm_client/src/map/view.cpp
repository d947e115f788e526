/*
 * Works out where the full map looks, and lays out and draws the title card, buttons and hint
 * strip over it. pan, zoom and ease_to change view at once; zoom and ease_to also keep the old
 * view and the time, from which eased blends the centre and scale to show. Map positions are in
 * metres with y growing upwards, and screen sizes are divided by unit before a scale is applied.
 * The rectangles come from buttons, title and hint_rect, which drawing and hit tests share, so a
 * change there moves both together.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "map/screen_detail.hpp"
#include "qm_client/strings.hpp"
#include "qm_core/utf8.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::map {
namespace detail {

using qm_render::front::text::text_height;

Panel panel(Rect rect, float radius, Color fill, Color border, float border_width) {
    Panel p;
    p.rect = rect;
    p.radius = radius;
    p.fill = fill;
    p.border = border;
    p.border_width = border_width;
    p.rounded = true;
    return p;
}

// The fill has zero alpha, so what was drawn earlier stays visible inside the outline.
Panel ring(Rect rect, float radius, Color border, float border_width) {
    return panel(rect, radius, Color{0, 0, 0, 0}, border, border_width);
}

void add_text(FrontFrame& frame, std::string text, Rect box, float size, float line, FontWeight face, Color ink,
              std::uint8_t align, bool wrap, float spacing) {
    // Written as a negated test so that a NaN width or height is turned away along with zero and
    // negative ones.
    if (!(box.w > 0) || !(box.h > 0)) return;
    TextRun run;
    run.text = std::move(text);
    run.line_height = line;
    run.rect = box;
    run.color = ink;
    run.size = size;
    run.spacing = spacing;
    run.wrap = wrap;
    run.align = align;
    run.weight = face;
    frame.text_runs.push_back(std::move(run));
}

void add_icon(FrontFrame& frame, std::uint8_t kind, float x, float y, float size, Color ink, float turn) {
    frame.hud_icons.push_back({x, y, size, ink, turn, kind});
}

double nearest(double v) { return std::round(v); }

float lines(std::string_view text, float width, float size, FontWeight face, float spacing) {
    // A size that is zero, negative or NaN counts as one line, which also keeps the division below
    // away from zero.
    if (!(size > 0)) return 1;
    const float h = text_height(text, std::max(width, 1.0f), face, size, spacing);
    // A line is taken as 1.35 times the size: at size 13 that is 17.55, so a measured height of
    // 35.1 gives 2 lines. The floor of 1 holds even when nothing was measured.
    return static_cast<float>(std::max(1.0, nearest(h / (size * 1.35f))));
}

// Marker and place indices are checked against the lists of this input, because a focus can
// outlive the entry it was taken on; such a focus has no position. Close is a button and has none
// either.
std::optional<std::array<double, 2>> position_of(const MapInput& in, const MapFocus& focus) {
    switch (focus.kind) {
        case MapFocus::Kind::Player: return std::array<double, 2>{in.player_x, in.player_y};
        case MapFocus::Kind::Marker:
            if (focus.index >= in.markers.size()) return std::nullopt;
            return std::array<double, 2>{in.markers[focus.index].x, in.markers[focus.index].y};
        case MapFocus::Kind::Place:
            if (focus.index >= in.places.size()) return std::nullopt;
            return std::array<double, 2>{in.places[focus.index].position[0], in.places[focus.index].position[1]};
        case MapFocus::Kind::Close: return std::nullopt;
    }
    return std::nullopt;
}

bool cell_explored(const MapInput& in, double x, double y) { return explored(in.explored, x, y); }

namespace {

char32_t upper_of(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - 0x20;
    // U+00F7 is the division sign, which sits among the small letters but has no capital.
    if ((c >= 0xe0 && c <= 0xfe && c != 0xf7)) return c - 0x20;
    // The capital of this letter lies outside Latin-1, so the fixed distance of 0x20 does not
    // reach it.
    if (c == 0xff) return 0x178;
    if (c >= 0x100 && c <= 0x17f) {
        // Latin Extended-A pairs capitals and small letters, mostly capital
        // first; a run from U+0139 to U+0148 and one from U+0179 pair the
        // other way round.
        const bool odd_pairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e);
        // These stay as they are and must be caught before the parity rules, which would turn
        // U+0131 into U+0130, U+0149 into U+0148 and U+017F into U+017E, all of them different
        // letters.
        if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17f) return c;
        // Here the small letter is the even one: U+013A becomes U+0139. In the other runs it is
        // the odd one: U+0101 becomes U+0100.
        if (odd_pairs) return (c % 2 == 0) ? c - 1 : c;
        return (c % 2 == 1) ? c - 1 : c;
    }
    // Final sigma shares its capital with the ordinary sigma. It has to come before the range
    // below, which would move it to U+03A2, a code point with no letter.
    if (c == 0x3c2) return 0x3a3;
    if (c >= 0x3b1 && c <= 0x3c9) return c - 0x20;
    if (c >= 0x430 && c <= 0x44f) return c - 0x20;
    // This second Cyrillic row has its capitals 0x50 lower, at U+0400 to U+040F, not 0x20 lower
    // like the row before it.
    if (c >= 0x450 && c <= 0x45f) return c - 0x50;
    return c;
}

// The lead byte's high bits tell the length and each following byte carries six bits. U+0401 takes
// the second branch: 0xc0 | 0x10 gives 0xd0, then 0x80 | 0x01 gives 0x81.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

}  // namespace

std::string upper(std::string_view text) {
    std::string out;
    // The mappings in upper_of keep a letter's encoded length, so the input's size is room enough
    // for the result.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto seq = qm_core::utf8::decode(text, i);
        if (seq.length == 0) {
            // Not UTF-8: the byte stays as it is.
            out += text[i];
            // Moving on by one byte lets decoding pick up again at the next valid sequence;
            // without it the loop would not end.
            ++i;
            continue;
        }
        append_utf8(out, upper_of(seq.code_point));
        i += seq.length;
    }
    return out;
}

// Left and top edges belong to the rectangle, right and bottom edges do not, so two rectangles
// that touch cannot both claim a point.
bool inside(Rect r, Point p) { return r.x <= p.x && p.x < r.right() && r.y <= p.y && p.y < r.bottom(); }

bool disabled(MapButton button, std::uint8_t step, bool reading) {
    return (reading && button != MapButton::Close) || (button == MapButton::ZoomIn && step == kNear) ||
           (button == MapButton::ZoomOut && step == kWhole);
}

}  // namespace detail

using detail::nearest;
using qm_render::front::Color;
using qm_render::front::FontWeight;
using qm_render::front::Panel;

// Gives units per metre. The whole picture's fit is the floor for the closer steps, so they never
// show it smaller than the whole step does. A 1920 by 1080 window over 8192 m square fits at about
// 0.13, leaving 0.3125 and 0.75 for far and near; over 1000 m square all three steps give 1.08. pw
// and ph must be above zero.
double MapView::scale(double w, double h, double pw, double ph) const {
    const double fit = std::min(w / pw, h / ph);
    switch (step) {
        case kNear: return std::max(fit, 0.75);
        case kFar: return std::max(fit, 0.3125);
        default: return fit;
    }
}

// Changes the step while keeping the map point under `point` in place. bounds holds left, top,
// width and height in metres, with top the largest y; size and point are in units.
void MapView::zoom_at(std::array<double, 4> bounds, std::array<double, 2> size, std::uint8_t new_step,
                      std::array<double, 2> point) {
    const auto [left, top, pw, ph] = bounds;
    // Read before step changes, because scale depends on step.
    const double old_scale = scale(size[0], size[1], pw, ph);
    // Going out to the whole picture centres it instead of holding the point. When the step is
    // whole already, the code below runs with equal scales and leaves the centre where it was,
    // apart from the clamp.
    if (new_step == kWhole && step != kWhole) {
        step = kWhole;
        cx = left + pw / 2;
        cy = top - ph / 2;
        return;
    }
    step = new_step;
    const double new_scale = scale(size[0], size[1], pw, ph);
    const double dx = point[0] - size[0] / 2;
    const double dy = point[1] - size[1] / 2;
    // The map point under the pointer is found at the old scale, then the centre is set back from
    // it at the new one. For a pointer 300 units right of the middle, going from 0.3125 to 0.75,
    // that point is 960 m east and the new centre lies 400 m short of it, so the centre moves 560
    // m.
    const double mx = cx + dx / old_scale;
    const double my = cy - dy / old_scale;
    cx = mx - dx / new_scale;
    cy = my + dy / new_scale;
    // The centre must stay on the picture. Near an edge this wins over holding the point under the
    // pointer.
    cx = std::clamp(cx, left, left + pw);
    cy = std::clamp(cy, top - ph, top);
}

MapScreen MapScreen::open(double player_x, double player_y, std::uint8_t step) {
    MapScreen s;
    s.view = {player_x, player_y, step};
    // Both ends of an ease coincide until zoom or ease_to sets them apart.
    s.previous = s.view;
    return s;
}

// Blends from previous to view. Both scales are worked out from the current window size, so a
// resize during an ease is followed.
Eased MapScreen::eased(const MapInput& in, double pw, double ph) const {
    // The floor keeps a zero unit from dividing by zero.
    const double u = std::max(in.unit, 0.01f);
    const double w = in.width / u;
    const double h = in.height / u;
    const double target = view.scale(w, h, pw, ph);
    if (in.still || !easing) return {view.cx, view.cy, target};
    // A clock reading earlier than the start counts as no time passed, so the blend cannot run
    // backwards.
    const double elapsed = std::max(0.0, std::chrono::duration<double>(in.now - *easing).count());
    const double s = std::min(elapsed / kEaseSeconds, 1.0);
    // Starts and ends slowly: a quarter of the way through the time, 0.0625 x 2.5 gives 0.156 of
    // the distance. Once the time is over, s stays at 1 and the result rests on view.
    const double e = s * s * (3 - 2 * s);
    const double from = previous.scale(w, h, pw, ph);
    return {previous.cx + (view.cx - previous.cx) * e, previous.cy + (view.cy - previous.cy) * e, from + (target - from) * e};
}

Eased MapScreen::eased(const MapInput& in) const {
    if (in.picture == nullptr) return {view.cx, view.cy, 1};
    return eased(in, in.picture->width_metres(), in.picture->height_metres());
}

Point MapScreen::screen_point(const MapInput& in, const Eased& v, double x, double y) {
    const double u = std::max(in.unit, 0.01f);
    // Differences and products in 64 bits, rounded to 32 before the unit.
    const auto sx = static_cast<float>(in.width / u / 2 + (x - v.cx) * v.scale);
    // Subtracted because map y grows upwards and screen y downwards.
    const auto sy = static_cast<float>(in.height / u / 2 - (y - v.cy) * v.scale);
    return {sx * static_cast<float>(u), sy * static_cast<float>(u)};
}

// The map follows the drag, so the centre goes the other way. With unit 2 and scale 0.75, a drag
// of 30 pixels to the right is 15 units and moves the centre 20 m west.
void MapScreen::pan(const MapInput& in, float dx, float dy) {
    // Without this an ease in progress would keep blending and the drag would lag behind the
    // pointer. The focus, saved and easing are dropped even when there is no picture to move.
    easing.reset();
    focus.reset();
    saved.reset();
    if (in.picture == nullptr) return;
    const double u = std::max(in.unit, 0.01f);
    const MapPicture& p = *in.picture;
    const double s = view.scale(in.width / u, in.height / u, p.width_metres(), p.height_metres());
    view.cx -= (dx / u) / s;
    view.cy += (dy / u) / s;
    view.cx = std::clamp(view.cx, p.left, p.left + p.width_metres());
    view.cy = std::clamp(view.cy, p.top - p.height_metres(), p.top);
}

// Steps run whole, far, near and stop at either end. The pointer comes in pixels; without one the
// middle of the window is held.
void MapScreen::zoom(const MapInput& in, bool closer, std::optional<Point> pointer) {
    if (in.picture == nullptr) return;
    focus.reset();
    saved.reset();
    std::uint8_t step = view.step;
    if (closer) {
        step = step == kWhole ? kFar : kNear;
    } else {
        step = step == kNear ? kFar : kWhole;
    }
    const double u = std::max(in.unit, 0.01f);
    const std::array<double, 2> size{in.width / u, in.height / u};
    const std::array<double, 2> point =
        pointer ? std::array<double, 2>{pointer->x / u, pointer->y / u} : std::array<double, 2>{size[0] / 2, size[1] / 2};
    // Copied before zoom_at changes view, or the ease would start at its own end.
    previous = view;
    easing = in.now;
    const MapPicture& p = *in.picture;
    view.zoom_at({p.left, p.top, p.width_metres(), p.height_metres()}, size, step, point);
}

void MapScreen::ease_to(const MapInput& in, double x, double y) {
    previous = view;
    easing = in.now;
    view.cx = x;
    view.cy = y;
}

// Close must stay first, since title takes it with front(). At unit and text scale 1, a 1920 pixel
// window with small insets puts the right edge at 1888: Close starts at 1756, zoom in at 1846,
// zoom out at 1804 and centre at 1762. Text scale enlarges Close but not the square buttons.
std::vector<std::pair<MapButton, Rect>> MapScreen::buttons(const MapInput& in) {
    const float u = in.unit;
    const float t = in.text_scale;
    const float k = in.touch ? 44.0f : 34.0f;
    const float w = u * (in.touch ? 96.0f : 132.0f) * std::max(t, 1.0f);
    const float h = std::max(k * u, 32 * u * t);
    const float right = in.width - std::max(in.right(), 28 * u) - 4 * u;
    std::vector<std::pair<MapButton, Rect>> out{{MapButton::Close, {right - w, std::max(in.top(), 28 * u) + 4 * u, w, h}}};
    if (in.pointer_buttons) {
        const float side = k * u;
        const float y = in.height - std::max(in.bottom(), 28 * u) - 8 * u - side;
        const float zoom_in = right - 8 * u - side;
        out.push_back({MapButton::ZoomIn, {zoom_in, y, side, side}});
        out.push_back({MapButton::ZoomOut, {zoom_in - (8 * u + side), y, side, side}});
        out.push_back({MapButton::Centre, {zoom_in - 2 * (8 * u + side), y, side, side}});
    }
    return out;
}

// Uses the same test as the drawing in header, so a button that looks off does not answer.
bool MapScreen::enabled(const MapInput& in, MapButton button, std::uint8_t step) {
    return !detail::disabled(button, step, in.picture == nullptr);
}

// Reports a disabled button too; press is where it is refused.
std::optional<MapButton> MapScreen::button_at(const MapInput& in, Point p) {
    for (const auto& [button, rect] : buttons(in)) {
        if (detail::inside(rect, p)) return button;
    }
    return std::nullopt;
}

std::optional<MapButton> MapScreen::focused_button() const {
    if (focus && focus->kind == MapFocus::Kind::Close) return MapButton::Close;
    return std::nullopt;
}

// True means that the screen is to be closed. Other buttons act here and give false, as a disabled
// one does.
bool MapScreen::press(const MapInput& in, MapButton button) {
    if (!enabled(in, button, view.step)) return false;
    switch (button) {
        case MapButton::Close: return true;
        case MapButton::Centre: ease_to(in, in.player_x, in.player_y); break;
        case MapButton::ZoomOut: zoom(in, false, std::nullopt); break;
        case MapButton::ZoomIn: zoom(in, true, std::nullopt); break;
    }
    return false;
}

// The card sits left of Close while the title fits there, otherwise below it with the full width
// between the insets. At unit and text scale 1 it is 24 + 26.4 = 50.4 high, plus 18 for each line
// of the place name.
Rect MapScreen::title(const MapInput& in, const Theme&) {
    const float u = in.unit;
    const float tu = u * in.text_scale;
    const Rect close = buttons(in).front().second;
    const float title_w = 24 * u + qm_render::front::text::text_width(strings::text("map_title"), FontWeight::Medium, 17 * 1.2f * tu, 0);
    const float room = std::max(close.x - in.left() - 8 * u, 1.0f);
    const float full = in.width - in.right() - in.left();
    const bool below = title_w > room;
    const float limit = below ? full : room;
    float w = below ? full : std::max(title_w, 1.0f);
    float y = below ? close.bottom() + 8 * u : in.top();
    float name_h = 0;
    if (in.here) {
        const float name_w = qm_render::front::text::text_width(*in.here, FontWeight::Regular, 13 * tu, 0);
        // The name may widen the card up to the limit; beyond that it wraps, and the line count
        // below is taken from this final width.
        w = std::max(1.0f, std::min(std::max(title_w, 24 * u + name_w), limit));
        name_h = 18 * tu * detail::lines(*in.here, std::max(w - 24 * u, 1.0f), 13 * tu, FontWeight::Regular);
    }
    return {in.left(), y, w, 24 * u + 22 * 1.2f * tu + name_h};
}

// Flows the hints into rows, relative to the strip's padded corner, and gives the strip's height
// with 8 units of padding above and below. At unit and text scale 1, three hints of width 120 in
// 300 put two on the first row and the third at y 30, for a height of 68.
std::pair<std::vector<HintPlacement>, float> MapScreen::hint_layout(float width, const MapInput& in, const Theme&) {
    const float u = in.unit;
    const float t = in.text_scale;
    const float tu = u * t;
    const float a = std::max(width - 24 * u, 1.0f);
    const float h = 18 * tu + 4 * u * std::max(t, 1.0f);
    std::vector<HintPlacement> out;
    float x = 0;
    float y = 0;
    float row_h = 0;
    bool first_on_row = true;
    for (const MapHint& hint : in.hints) {
        const float cap = hint.cap ? hud::parts::cap_width(*hint.cap, in.layout, h) : 0.0f;
        const float gap = hint.cap && !hint.text.empty() ? 6 * u : 0.0f;
        const float text_w = std::min(qm_render::front::text::text_width(hint.text, FontWeight::Regular, 13 * tu, 0),
                                      std::max(a - cap - gap - 12 * u, 1.0f));
        // Capped at the row's width, so a hint at the start of a row fits there and cannot cause
        // another break.
        const float w = std::min(12 * u + cap + gap + text_w, a);
        if (x + w > a && !first_on_row) {
            x = 0;
            y += row_h + 8 * u;
            row_h = 0;
        }
        out.push_back({x, y, w, h, cap});
        x += w;
        row_h = std::max(row_h, h);
        first_on_row = false;
    }
    return {out, 16 * u + (out.empty() ? 0.0f : y + row_h)};
}

Rect MapScreen::hint_rect(const MapInput& in, const Theme& theme) {
    const float u = in.unit;
    float right = in.width - in.right();
    for (const auto& [button, rect] : buttons(in)) {
        // Close is skipped because it sits at the top; the strip shares the bottom edge with the
        // square buttons and ends 8 units before the leftmost.
        if (button != MapButton::Close) right = std::min(right, rect.x - 8 * u);
    }
    const float w = std::max(right - in.left(), 24 * u + 1);
    const float h = hint_layout(w, in, theme).second;
    return {in.left(), in.height - in.bottom() - h, w, h};
}

// Tells whether a point keeps the distance m from the screen's insets and from the title, buttons
// and hints.
bool MapScreen::is_clear(const MapInput& in, const Theme& theme, Point p, float m) {
    // The negated form makes a NaN coordinate count as not clear.
    if (!(p.x >= in.left() + m && p.x <= in.width - in.right() - m && p.y >= in.top() + m && p.y <= in.height - in.bottom() - m)) {
        return false;
    }
    const auto near_rect = [&](Rect r) {
        return r.x - m <= p.x && p.x < r.right() + m && r.y - m <= p.y && p.y < r.bottom() + m;
    };
    for (const auto& [button, rect] : buttons(in)) {
        if (near_rect(rect)) return false;
    }
    if (near_rect(title(in, theme))) return false;
    // Under touch or without hints header draws no strip, so there is nothing to keep away from.
    if (!in.touch && !in.hints.empty() && near_rect(hint_rect(in, theme))) return false;
    return true;
}

void MapScreen::header(FrontFrame& f, const std::optional<MapFocus>& focus, std::uint8_t step, const MapInput& in,
                       const Theme& th, bool reading) {
    const float u = in.unit;
    const float tu = u * in.text_scale;
    const Rect t = title(in, th);
    f.panels.push_back(detail::panel(t, 8 * u, th.glass, th.panel_edge, u));
    detail::add_text(f, strings::text("map_title"), {t.x + 12 * u, t.y + 12 * u, t.w, t.h - 24 * u}, 17 * 1.2f * tu, 22 * 1.2f * tu,
                     FontWeight::Medium, th.text, 0, false);
    if (in.here) {
        const float y = t.y + 12 * u + 22 * 1.2f * tu;
        detail::add_text(f, *in.here, {t.x + 12 * u, y, t.w - 24 * u, t.bottom() - 12 * u - y}, 13 * tu, 18 * tu, FontWeight::Regular,
                         th.text_soft, 0, true);
    }

    for (const auto& [button, r] : buttons(in)) {
        const bool disabled = detail::disabled(button, step, reading);
        const bool over = in.pointer && detail::inside(r, *in.pointer);
        Color fill = th.raised;
        // Disabled wins over hovering, and a press shows while the pointer is over the button.
        if (disabled || (over && in.pressed)) {
            fill = th.sunken;
        } else if (over) {
            fill = th.panel;
        }
        if (button == MapButton::Close && focus && focus->kind == MapFocus::Kind::Close) {
            f.panels.push_back(detail::ring({r.x - 4 * u, r.y - 4 * u, r.w + 8 * u, r.h + 8 * u}, 10 * u, th.accent, 2 * u));
        }
        Panel p = detail::panel(r, 8 * u, fill, disabled ? th.hairline : th.edge, u);
        if (disabled) p.dash = Panel::Dash{4 * u, 3 * u};
        f.panels.push_back(p);
        const Color ink = disabled ? th.text_off : th.text;
        const float s = 16 * u;
        switch (button) {
            case MapButton::Close: {
                const std::string word = strings::text("map_close");
                const float line = 20 * tu;
                const float word_w = qm_render::front::text::text_width(word, FontWeight::Regular, 15 * tu, 0);
                const bool cap = in.close_hint && !in.touch;
                const float lead = cap ? hud::parts::cap_width(*in.close_hint, in.layout, r.h - 8 * u) : s;
                // Centres the cap or icon, the 6 unit gap and the word as one group.
                const float x0 = r.x + (r.w - (lead + 6 * u + word_w)) / 2;
                if (cap) {
                    const hud::parts::KeyCap caps[] = {*in.close_hint};
                    hud::parts::draw_hints(f, in.layout, {x0, r.y + 4 * u}, caps, r.h - 8 * u);
                } else {
                    detail::add_icon(f, 25, x0, r.y + (r.h - s) / 2, s, ink);
                }
                detail::add_text(f, word, {x0 + lead + 6 * u, r.y + (r.h - line) / 2, word_w + u, line}, 15 * tu, line,
                                 FontWeight::Regular, ink, 0, false);
                break;
            }
            case MapButton::Centre: detail::add_icon(f, 16, r.x + (r.w - s) / 2, r.y + (r.h - s) / 2, s, ink); break;
            case MapButton::ZoomOut: detail::add_icon(f, 24, r.x + (r.w - s) / 2, r.y + (r.h - s) / 2, s, ink); break;
            case MapButton::ZoomIn: detail::add_icon(f, 23, r.x + (r.w - s) / 2, r.y + (r.h - s) / 2, s, ink); break;
        }
    }

    if (reading || in.touch || in.hints.empty()) return;
    const Rect strip = hint_rect(in, th);
    f.panels.push_back(detail::panel(strip, 8 * u, th.glass, th.panel_edge, u));
    // Laid out with the strip's own width, the same that gave its height, so the rows break alike.
    // There is one placement per hint in the same order, which lets one index serve both lists.
    const auto [placements, height] = hint_layout(strip.w, in, th);
    for (std::size_t i = 0; i < placements.size(); ++i) {
        const HintPlacement& h = placements[i];
        const MapHint& hint = in.hints[i];
        const float x = strip.x + 12 * u + h.x;
        const float y = strip.y + 8 * u + h.y;
        if (hint.cap) {
            const hud::parts::KeyCap caps[] = {*hint.cap};
            hud::parts::draw_hints(f, in.layout, {x, y}, caps, h.h);
        }
        // Must match the gap in hint_layout, or the text would outgrow the width set aside for it.
        const float gap = hint.cap && !hint.text.empty() ? 6 * u : 0.0f;
        detail::add_text(f, hint.text, {x + h.cap + gap, y + 2 * u, std::max(h.w - h.cap - gap - 12 * u, 1.0f), h.h}, 13 * tu, 18 * tu,
                         FontWeight::Regular, th.text_soft, 0, true);
    }
}

}  // namespace qm_client::map
