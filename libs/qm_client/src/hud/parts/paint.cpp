/*
 * Turns HUD parts into panels, text runs and icons appended to a FrontFrame. Theme sizes are in
 * units and pass through pixels() or the layout's unit on the way. Larger pieces are built from
 * box, icon and put_text, and tile and chip add the hover and focus marks through highlight. Since
 * drawing only appends, a caller can take a mark first and later fade or move just what came after
 * it.
 */
#include <algorithm>
#include <string>

#include "qm_client/hud/parts.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::hud::parts {
namespace {

using qm_render::front::Panel;
using qm_render::front::TextRun;
using qm_render::front::icons::HudIconRun;

constexpr Ink kClear{0, 0, 0, 0};

// The first UTF-8 character of `text`.
std::string first_character(const std::string& text) {
    if (text.empty()) return {};
    // Bytes whose top two bits are 10 continue a character, so they are taken along: a two-byte
    // letter comes back whole, not cut in half.
    std::size_t n = 1;
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
    return text.substr(0, n);
}

std::string cap_text(const KeyCap& cap) {
    std::string text = cap.label.empty() ? strings::text("hud_dash") : cap.label;
    if (cap.shape == 8) text = first_character(text);
    return text;
}

// Width from the label width tw, the cap height h and the unit u. For shape 0 at unit 1 and height
// 22, a label 8 wide gives max(20, 22) = 22, a square cap, while one 30 wide gives 42. Shapes not
// listed are as wide as they are high.
float width_for(HintShape shape, float tw, float h, float u) {
    switch (shape) {
        case 0: return std::max(tw + 12 * u, h);
        case 2: return std::max(tw + 16 * u, h);
        case 6: return std::max(tw + 12 * u, 0.7f * h);
        case 8: return tw + 0.6f * h + 13 * u;
        case 9:
        case 10: return h + 10 * u;
        case 11:
        case 12:
        case 13:
        case 14: return h * 16 / 24;
        default: return h;
    }
}

struct CapLook {
    Ink fill;
    Ink border;
    float width;   // in units
    float radius;  // in units; 999 draws a pill
};

CapLook cap_look(const Theme& t, HintShape shape) {
    switch (shape) {
        case 0: return {t.raised, t.edge, 1, 4};
        case 1: return {t.text, kClear, 0, 999};
        case 2: return {t.sunken, t.edge, 2, 999};
        case 3:
        case 4:
        case 5: return {t.raised, t.text, 3, 999};
        case 6: return {t.sunken, t.edge, 2, 4};
        case 8: return {t.raised, t.text, 2, 999};
        case 9:
        case 10: return {t.raised, t.edge, 2, 999};
        default: return {t.raised, t.text, 3, 999};
    }
}

}  // namespace

bool names(const std::optional<PartRef>& ref, std::uint8_t part, std::uint64_t item) {
    if (!ref || ref->part != part) return false;
    // Only these three parts come in numbered items; for the others the item is ignored and the
    // part alone decides.
    const bool itemised = part == kSlotPart || part == kChatTabPart || part == kQuickReplyPart;
    return !itemised || ref->item == item;
}

PixelStyle pixels(const layout::Layout& layout, TextStyle style) {
    // The line height is raised together with the size, since larger text on the old line would be
    // cramped.
    if (layout.screen == layout::kTelevision && style.size < 13) {
        style.size = 13;
        style.line = 18;
    }
    const float tu = layout.unit * layout.text_scale;
    return {style.size * tu, style.line * tu, style.face};
}

// The list lengths serve as the index of the next entry in each list. Take the mark before
// drawing; it holds good only while entries are appended and not removed.
Mark mark(const FrontFrame& frame) { return {frame.panels.size(), frame.text_runs.size(), frame.hud_icons.size()}; }

Panel box(Rect rect, float radius, Ink fill, Ink border, float border_width) {
    Panel p;
    p.rect = rect;
    p.radius = radius;
    p.fill = fill;
    p.border = border;
    p.border_width = border_width;
    p.rounded = true;
    return p;
}

void dash(const layout::Layout& layout, qm_render::front::Panel& panel) {
    panel.dash = qm_render::front::Panel::Dash{4 * layout.unit, 3 * layout.unit};
}

void icon(FrontFrame& frame, HudIcon kind, float x, float y, float size, Ink ink) {
    frame.hud_icons.push_back(HudIconRun{x, y, size, ink, 0, kind});
}

bool put_text(FrontFrame& frame, const layout::Layout& layout, std::string text, Rect rect, TextStyle style, Ink ink) {
    // A rectangle without area, or with a size that is not a number, adds nothing. Callers that go
    // on to change text_runs.back() must check the result, or they would alter an earlier run or
    // reach into an empty list.
    if (!(rect.w > 0) || !(rect.h > 0)) return false;
    const PixelStyle px = pixels(layout, style);
    TextRun run;
    run.text = std::move(text);
    run.line_height = px.line;
    run.rect = rect;
    run.color = ink;
    run.size = px.size;
    run.wrap = true;
    run.align = 0;
    run.weight = px.face;
    frame.text_runs.push_back(std::move(run));
    return true;
}

void highlight(Painter& p, Rect rect, std::uint8_t part, std::uint64_t item, bool inset, float radius_units) {
    const std::uint8_t input = p.layout.input;
    // Touch shows neither mark, and hover shows only with keyboard and mouse; the focus ring
    // appears for the other inputs as well.
    if (input == layout::kTouch) return;
    const float u = p.layout.unit;
    if (input == layout::kKeyboardMouse && names(p.hud.hovered, part, item)) {
        p.frame.panels.push_back(box(rect, radius_units * u, p.theme.text.with_alpha(15.0f / 255.0f),
                                     kClear, 0));
    }
    if (names(p.hud.focused, part, item)) {
        // A positive offset puts the ring inside the rectangle and a negative one outside. At unit
        // 1 a part 40 wide gets a ring 32 wide when inset and 44 wide when not.
        const float o = inset ? 4 * u : -2 * u;
        const Rect ring{rect.x + o, rect.y + o, std::max(rect.w - 2 * o, 0.0f), std::max(rect.h - 2 * o, 0.0f)};
        p.frame.panels.push_back(
            box(ring, std::max(radius_units - 2, 0.0f) * u, kClear, p.theme.accent, 2 * u));
    }
}

void tile(Painter& p, Rect rect, std::optional<std::uint8_t> part, std::uint64_t item, bool empty) {
    const float u = p.layout.unit;
    const bool pressed = part && names(p.hud.pressed, *part, item);
    const Ink fill = pressed ? (p.frame.day ? p.theme.sunken : p.theme.raised) : p.theme.glass;
    Panel panel = box(rect, 8 * u, fill, p.theme.panel_edge, u);
    // An empty tile has a dashed border and no shadow, so it looks flat beside a filled one.
    if (empty) {
        dash(p.layout, panel);
    } else {
        panel.shadow = Panel::Shadow{p.theme.shadow.ink, p.theme.shadow.dx * u, p.theme.shadow.dy * u,
                                     p.theme.shadow.blur * u};
    }
    p.frame.panels.push_back(panel);
    if (part) highlight(p, rect, *part, item, true, 8);
}

void chip(Painter& p, Rect rect, std::uint8_t part, std::string label) {
    const float u = p.layout.unit;
    const bool night_pressed = !p.frame.day && names(p.hud.pressed, part, 0);
    p.frame.panels.push_back(
        box(rect, 8 * u, night_pressed ? p.theme.raised : p.theme.sunken, p.theme.edge, u));
    highlight(p, rect, part, 0, false, 8);
    TextStyle style = p.theme.tiny_text;
    style.face = FontWeight::Medium;
    const PixelStyle px = pixels(p.layout, style);
    Rect r = rect;
    r.y += std::max((r.h - px.line) / 2, 0.0f);
    if (put_text(p.frame, p.layout, std::move(label), r, style, p.theme.text)) p.frame.text_runs.back().align = 1;
}

// Alpha is multiplied, not set, so translucent inks keep their proportions and repeated fades add
// up: 0.5 applied twice leaves a quarter. Strokes and controls are not touched.
void fade_since(FrontFrame& frame, const Mark& since, float factor) {
    for (std::size_t i = since.panels; i < frame.panels.size(); ++i) {
        Panel& panel = frame.panels[i];
        panel.fill.a *= factor;
        panel.border.a *= factor;
        if (panel.shadow) panel.shadow->color.a *= factor;
    }
    for (std::size_t i = since.texts; i < frame.text_runs.size(); ++i) frame.text_runs[i].color.a *= factor;
    for (std::size_t i = since.icons; i < frame.hud_icons.size(); ++i) frame.hud_icons[i].color.a *= factor;
}

// Must use the same label, bold face, 1.65 height rule and width_for as key_cap. If the two drift
// apart, rows are laid out for a width other than the one drawn.
float cap_width(const KeyCap& cap, float font_px, float unit, float min_height) {
    const std::string text = cap_text(cap);
    const float tw = qm_render::front::text::text_width(text, FontWeight::Bold, font_px, 0);
    const float h = std::max(min_height, 1.65f * font_px);
    return width_for(cap.shape, tw, h, unit);
}

// Draws one cap with its top left corner at origin and returns its width, so that the caller can
// place what follows. Each family of shapes returns early, and the label code at the end serves
// those that are left.
float key_cap(Painter& p, Point origin, const KeyCap& cap, float min_height) {
    const float u = p.layout.unit;
    const Theme& t = p.theme;
    TextStyle style = t.tiny_text;
    style.face = FontWeight::Bold;
    const PixelStyle px = pixels(p.layout, style);
    const std::string text = cap_text(cap);
    const float tw = qm_render::front::text::text_width(text, FontWeight::Bold, px.size, 0);
    const float h = std::max(min_height, 1.65f * px.size);
    const float w = width_for(cap.shape, tw, h, u);
    const float x = origin.x;
    const float y = origin.y;
    const HintShape shape = cap.shape;

    if (shape >= 11 && shape <= 15) {
        // Mouse glyphs: a body panel under the glyph icon, no label.
        const float g = h / 24;
        // The glyph is h wide, or 24g, but these caps are only 16g wide, so it starts 4g to the
        // left to be centred on the cap. The body then runs from 2g to 14g within the cap. Shape
        // 15 takes the full height as its width and needs no shift.
        const float x0 = shape == 15 ? x : x - 4 * g;
        const float body_x = shape == 15 ? x0 + 3 * g : x0 + 6 * g;
        Panel body = box({body_x, y + 2.5f * g, 12 * g, 19 * g}, 6 * g, t.raised, kClear, 0);
        p.frame.panels.push_back(body);
        // Shapes 11 to 15 map to icons 37 to 41 by adding 26, so both numberings must keep the
        // same order.
        icon(p.frame, static_cast<HudIcon>(26 + shape), x0, y, h, t.text);
        return w;
    }

    const CapLook look = cap_look(t, shape);
    Panel panel = box({x, y, w, h}, look.radius * u, look.fill, look.border, look.width * u);
    if (cap.label.empty()) dash(p.layout, panel);
    p.frame.panels.push_back(panel);
    const Ink label_ink = shape == 1 ? t.panel : t.text;

    if (shape >= 3 && shape <= 5) {
        // An inner ring lies 5 units inside the cap, and the icon or dot goes in the middle. At a
        // height of 30 the dot starts 12 in and is 6 wide.
        p.frame.panels.push_back(box({x + 5 * u, y + 5 * u, std::max(w - 10 * u, 0.0f), std::max(h - 10 * u, 0.0f)},
                                     999 * u, kClear, t.text, u));
        if (shape == 4) icon(p.frame, 14, x + h / 4, y + h / 4, h / 2, t.text);
        if (shape == 5) icon(p.frame, 33, x + h / 4, y + h / 4, h / 2, t.text);
        if (shape == 3) {
            p.frame.panels.push_back(box({x + 0.4f * h, y + 0.4f * h, std::max(w - 0.8f * h, 0.0f),
                                          std::max(h - 0.8f * h, 0.0f)},
                                         999 * u, t.text, kClear, 0));
        }
        return w;
    }
    if (shape == 9 || shape == 10) {
        // The icon is 4 units smaller than the cap's height and centred across its width, leaving
        // 2 units above and below.
        icon(p.frame, shape == 9 ? 30 : 32, x + (w - (h - 4 * u)) / 2, y + 2 * u, h - 4 * u, t.text);
        return w;
    }
    const float text_y = y + std::max((h - px.line) / 2, 0.0f);
    if (shape == 8) {
        if (put_text(p.frame, p.layout, text, {x + 6 * u, text_y, tw, h}, style, label_ink)) {
            p.frame.text_runs.back().align = 1;
        }
        icon(p.frame, 34, x + 7 * u + tw, y + 0.2f * h, 0.6f * h, t.text);
        return w;
    }
    if (put_text(p.frame, p.layout, text, {x, text_y, w, h}, style, label_ink)) p.frame.text_runs.back().align = 1;
    // A thin strip along the lower edge marks a bound key; a cap without a label has the dashed
    // border instead.
    if (shape == 0 && !cap.label.empty()) {
        p.frame.panels.push_back(box({x + 2 * u, y + h - 3 * u, w - 4 * u, 2 * u}, u, t.edge, kClear, 0));
    }
    return w;
}

}  // namespace qm_client::hud::parts
