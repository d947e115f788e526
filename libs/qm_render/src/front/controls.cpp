/*
 * Turns panels and controls into primitives, appended from back to front, and collects the boxes
 * that the backdrop should keep quiet. Each panel takes one of three forms: rounded, rule or
 * chamfered. For each control a Look is settled first, then a Body for the paper or HUD style, and
 * both feed the later steps: body, underline, focus marks, check box, icon, selection, label and
 * caret. Only labels and the logo touch the shared text state, and only they can fail.
 */
#include "front/controls.hpp"

#include <algorithm>
#include <cmath>

#include "front/atlas.hpp"
#include "front/inks.hpp"
#include "qm_core/utf8.hpp"
#include "qm_render/front/text.hpp"

namespace qm_render::front {
namespace {

// The theme palette entries the controls use.
struct Palette {
    // kDay and kNight fill these by position, so a change of order here must be made in both
    // tables too.
    Color paper, raised_paper, sunken_paper, ink, soft_ink, accent, accent_ink, selection, faint_line, strong_line;
};

constexpr Palette kDay{rgb8(244, 241, 229),       rgb8(232, 230, 216), rgb8(223, 221, 206), rgb8(36, 51, 42),
                       rgb8(87, 102, 89),         rgb8(40, 93, 81),    rgb8(244, 241, 229), rgb8(212, 226, 211),
                       rgb8(106, 121, 103, 72.0f / 255.0f), rgb8(94, 112, 99, 136.0f / 255.0f)};
constexpr Palette kNight{rgb8(35, 46, 40),         rgb8(46, 61, 53),    rgb8(27, 36, 31),   rgb8(243, 240, 225),
                         rgb8(177, 192, 178),      rgb8(141, 203, 185), rgb8(24, 35, 30),   rgb8(78, 73, 55),
                         rgb8(166, 182, 163, 56.0f / 255.0f), rgb8(166, 182, 163, 92.0f / 255.0f)};

using namespace inks;

// Turns texels of a 2048-wide sheet into texture coordinates: texel 512 becomes 0.25. Both the
// glyph atlas and the panel pictures are addressed with it.
constexpr float kSheet = 1.0f / 2048.0f;

// The code overwrites the first style value, which is why callers pass 0 there; their own values
// start at the second.
Primitive make(float code, Box rect, Color color, Color secondary, Vec4 style_rest = {}, Vec4 uv = {}) {
    style_rest.x = code;
    return {vec(rect), vec(color), vec(secondary), style_rest, uv};
}

// Only the colour channels move towards b; the alpha stays that of a.
Color mix_rgb(Color a, Color b, float t) {
    return {a.r + t * (b.r - a.r), a.g + t * (b.g - a.g), a.b + t * (b.b - a.b), a.a};
}

// Pushes the shadow first, then the body, then the picture, so that each lies over the one before.
void convert_rounded(const Panel& panel, std::vector<Primitive>& out) {
    const Box& b = panel.rect;
    if (panel.shadow) {
        const auto& s = *panel.shadow;
        const float blur = std::max(s.blur, 0.0f);
        if (panel.companion) {
            // With a companion, the main box's shadow is rounded by half its shorter side, 30 for
            // a box of 200 by 60, while the companion's shadow uses the panel's radius.
            out.push_back(make(11, {b.x + s.dx, b.y + s.dy, b.w, b.h}, s.color, s.color, {0, std::min(b.w, b.h) / 2, blur, 0}));
            const Box& c = *panel.companion;
            out.push_back(make(11, {c.x + s.dx, c.y + s.dy, c.w, c.h}, s.color, s.color, {0, panel.radius, blur, 0}));
        } else {
            out.push_back(make(11, {b.x + s.dx, b.y + s.dy, b.w, b.h}, s.color, s.color, {0, panel.radius, blur, 0}));
        }
    }
    if (panel.companion) {
        // Both boxes go into a single instance, the companion in the uv slot, so that one outline
        // can run around the two.
        out.push_back(make(15, b, panel.fill, panel.border, {0, panel.radius, panel.border_width, 0}, vec(*panel.companion)));
        return;  // a joined outline shows no picture
    }
    // The uv slot carries the dash length and gap here; zeros mean a solid border.
    const Vec4 dash = panel.dash ? Vec4{std::max(panel.dash->length, 0.0f), std::max(panel.dash->gap, 0.0f), 0, 0} : Vec4{};
    out.push_back(make(10, b, panel.fill, panel.border, {0, panel.radius, panel.border_width, 0}, dash));
    if (panel.picture) {
        const auto& p = *panel.picture;
        // The picture is inset by the border width and its radius shrinks by the same amount, so
        // the corners stay concentric: radius 12 with a border of 2 gives 10. Small boxes end at
        // size 0, not below.
        const float i = std::max(panel.border_width, 0.0f);
        const Color white{1, 1, 1, p.alpha};
        out.push_back(make(13, {b.x + i, b.y + i, std::max(b.w - 2 * i, 0.0f), std::max(b.h - 2 * i, 0.0f)}, white, white,
                           {0, std::max(panel.radius - i, 0.0f), p.rotation, 0},
                           {p.sheet.x * kSheet, p.sheet.y * kSheet, p.sheet.w * kSheet, p.sheet.h * kSheet}));
    }
}

void convert_rule(const FrontFrame& frame, const Panel& panel, std::vector<Primitive>& out) {
    const Box& b = panel.rect;
    const Color c = frame.day ? kGold : kPaleGold;
    const float cx = b.x + b.w / 2;
    const float cy = b.y + b.h / 2;
    // The box's height is the line's thickness, with 1 as the least.
    const float width = std::max(b.h, 1.0f);
    out.push_back(segment(b.x, cy, std::max(cx - 9, b.x), cy, width, c));
    out.push_back(segment(std::min(cx + 9, b.right()), cy, b.right(), cy, width, c));
    push_diamond(out, cx, cy, c, 3.8f, 1.1f);
}

void convert_chamfered(const FrontFrame& frame, const Panel& panel, std::vector<Primitive>& out, std::vector<Box>& quiet) {
    const Box& b = panel.rect;
    const float x = b.x, y = b.y, w = b.w, h = b.h;
    push_quiet(quiet, b);
    // Chamfered sheets are opaque: the alpha of the panel's fill is dropped.
    const Color sheet = panel.fill.with_alpha(1);
    if (!panel.ornate) {
        // The plain form is the one that uses the panel's own border and that passes 1 as the
        // first uv value at night; both ornate forms pass 0 there.
        out.push_back(make(1, b, sheet, panel.border, {0, panel.radius, panel.border_width, 0}, {frame.day ? 0.0f : 1.0f, 1, 0, 0}));
        return;
    }
    if (frame.day) {
        // The day ornament replaces the border, hence width 0. The two navy lines are 2 thick and
        // centred 1 inside the edge, so they end flush with the box. The diamond and the three
        // ticks stand above the top edge, outside the quiet box pushed earlier.
        out.push_back(make(1, b, sheet, panel.border, {0, panel.radius, 0, 0}, {0, 1, 0, 0}));
        out.push_back(segment(x, y + 1, x + w, y + 1, 2, kNavy, true));
        out.push_back(segment(x, y + h - 1, x + w, y + h - 1, 2, kNavy, true));
        push_diamond(out, x + w - 22, y - 6, kTeal, 3.2f, 1.1f);
        for (const float t : {x + w - 12, x + w - 7.5f, x + w - 3}) out.push_back(segment(t, y - 8, t, y - 3, 1, kTeal, true));
        return;
    }
    // A dark copy shifted by 2 and 5 serves as the shadow and must come before the sheet that
    // covers most of it.
    out.push_back(make(1, {x + 2, y + 5, w, h}, rgb8(5, 8, 16, 0.58f), {}));
    out.push_back(make(1, b, sheet, kGold, {0, panel.radius, 1.5f, 0}, {0, 1, 0, 0}));
    const Color frame_line = kGold.with_alpha(0.38f);
    out.push_back(segment(x + 6, y + 6, x + w - 6, y + 6, 0.85f, frame_line));
    out.push_back(segment(x + w - 6, y + 6, x + w - 6, y + h - 6, 0.85f, frame_line));
    out.push_back(segment(x + w - 6, y + h - 6, x + 6, y + h - 6, 0.85f, frame_line));
    out.push_back(segment(x + 6, y + h - 6, x + 6, y + 6, 0.85f, frame_line));
    // A small plaque straddles the top edge and hides the gold border behind the three diamonds.
    // It takes 30% of the width up to 52: a panel of 100 gets 30, and from about 174 on the width
    // stays at 52.
    const float m = std::min(0.3f * w, 52.0f);
    out.push_back(make(1, {x + w / 2 - m / 2, y - 6, m, 12}, kNightSheet, kGold, {0, 0, 1.1f, 0}));
    push_diamond(out, x + w / 2, y, kPaleGold, 3, 1);
    push_diamond(out, x + w / 2 - 14, y, kPaleGold, 1.8f, 0.9f);
    push_diamond(out, x + w / 2 + 14, y, kPaleGold, 1.8f, 0.9f);
}

// What every step of one control's conversion shares.
struct Look {
    bool hud = false;
    bool light = false;  // the light context L
    Color accent;
    // Width of the focus border.
    float ring = 1.5f;
    // A paper-style text field by day, which shows an underline in place of a frame.
    bool day_field = false;
    float corner = 0;
    const Palette* palette = &kNight;
};

// The fields depend on each other: hud and the palette come first, then light, and the accent is
// chosen from both.
Look look_of(const FrontFrame& frame, const Control& control) {
    Look look;
    look.hud = frame.hud_controls;
    look.palette = frame.day ? &kDay : &kNight;
    // Panels of every form count here, rounded ones and rules included.
    const bool on_panel = std::any_of(frame.panels.begin(), frame.panels.end(),
                                      [&](const Panel& p) { return p.rect.contains(control.rect, 0.5f); });
    // The HUD follows the day flag alone. In the paper look, a link outside all panels stays dark
    // while the universe is visible, even by day, so its label becomes cream and its accent pale
    // gold.
    look.light = look.hud ? frame.day
                          : (frame.day || control.light_ground) &&
                                (on_panel || control.kind != ControlKind::Link || !frame.universe_visible);
    look.accent = look.hud ? look.palette->accent : look.light ? kTeal : kPaleGold;
    look.ring = frame.tv ? 3.0f : 1.5f;
    look.day_field = control.kind == ControlKind::TextField && !look.hud && frame.day;
    // A quarter of the height up to 11: a height of 40 gives 10, and 44 or more gives 11.
    look.corner = look.hud ? std::min(control.rect.h / 4, 11.0f) : 0.0f;
    return look;
}

struct Body {
    Color fill;
    Color border;
    float width = 1;
};

// Works by overriding: the kind sets the fill, focus or press sets the border, then selected
// replaces the fill and disabled replaces the border colour. Moving a step changes which state
// wins.
Body paper_body(const FrontFrame& frame, const Control& c, const Look& look) {
    const bool primary = c.kind == ControlKind::Primary;
    const bool l = look.light;
    Body body;
    if (primary) {
        body.fill = l ? (c.pressed ? rgb8(20, 43, 66) : kNavy) : (c.pressed ? rgb8(255, 253, 249) : kCream);
    } else if (look.day_field) {
        body.fill = kLightField;
    } else if (l) {
        body.fill = c.kind == ControlKind::TextField ? rgb8(239, 234, 225) : frame.day ? rgb8(240, 235, 226) : rgb8(236, 230, 220);
        if (c.pressed) body.fill = frame.day ? rgb8(230, 238, 242) : rgb8(227, 236, 240);
    } else {
        body.fill = c.pressed ? rgb8(36, 48, 75) : rgb8(26, 35, 56);
    }
    // Tested before focus, so a focused day field gets no ring here; convert_control thickens its
    // underline instead.
    if (look.day_field) {
        // The day field has no frame; its underline comes later.
        body.border = {};
        body.width = 0;
    } else if (c.focused || c.pressed) {
        body.border = look.accent;
        // Focus wins over press when both hold, so the border keeps the full ring width.
        body.width = c.focused ? look.ring : 1.0f;
    } else {
        body.width = 1;
        body.border = primary ? (l ? kNavy : kCream) : (l ? kNavy.with_alpha(0.36f) : kPaleGold.with_alpha(0.55f));
    }
    // Replaces whatever fill was chosen above, including the pressed and the day-field fill.
    if (c.selected) {
        body.fill = primary ? (l ? rgb8(6, 17, 28) : rgb8(223, 216, 204))
                            : (l ? (frame.day ? rgb8(226, 219, 208) : rgb8(223, 216, 204)) : rgb8(20, 28, 45));
    }
    // Only the colour changes; a disabled day field keeps its border width of 0.
    if (c.disabled) body.border = l ? kNavy.with_alpha(0.2f) : Color{0.32f, 0.36f, 0.42f, 0.5f};
    return body;
}

// The disabled state has no part in this body; in the HUD look convert_control halves the label's
// alpha for it.
Body hud_body(const Control& c, const Look& look) {
    const Palette& p = *look.palette;
    Body body;
    if (c.kind == ControlKind::Primary) {
        body.fill = p.accent;
        if (c.selected) {
            // Selected is tested before pressed, so a primary that is both shows the stronger
            // shift towards the ink.
            body.fill = mix_rgb(p.accent, p.ink, 0.25f);
        } else if (c.pressed) {
            body.fill = mix_rgb(p.accent, p.accent_ink, 0.12f);
        }
    } else {
        body.fill = c.pressed ? p.paper : c.kind == ControlKind::TextField ? p.sunken_paper : p.raised_paper;
        if (c.selected) body.fill = p.selection;
    }
    if (c.focused) {
        body.border = look.accent.with_alpha(1);
        body.width = look.ring;
    } else if (c.pressed) {
        body.border = look.accent.with_alpha(1);
    } else {
        body.border = p.strong_line;
    }
    // Comes last, so it overrides the border colour of focus and press while the width set for
    // focus remains. The half-transparent fill applies to primary controls as well.
    if (c.selected) {
        body.border = p.faint_line;
        body.fill.a = 0.5f;
    }
    return body;
}

// The Sign in with Apple button's logo and label (its own layout).
text::Result<void> convert_apple_button(text::State& state, const Control& c, const Look& look, std::vector<Primitive>& out,
                                        float scale) {
    // All sizes derive from the button's height: at 50 the label starts at 21.5, the logo is 17
    // high and about 13.4 wide, and the gap is 8.
    const Box& b = c.rect;
    const float cy = b.y + b.h / 2;
    const float s0 = 0.43f * b.h;
    const float t0 = text::text_width(c.label, FontWeight::SemiBold, s0, 0);
    const float logo_h = 0.34f * b.h;
    const float logo_w = logo_h * 15.0f / 19.0f;
    const float gap = 0.16f * b.h;
    // The 28 leaves 14 free at each side; the floor of 1 keeps the scaling below from reaching
    // zero or a negative size on narrow buttons.
    const float room = std::max(b.w - 28 - logo_w - gap, 1.0f);
    float size = s0, label_width = t0;
    // A label that is too wide is shrunk in proportion: one of 180 in a room of 150 goes from 21.5
    // to about 17.9.
    if (t0 > room) {
        size = s0 * room / t0;
        label_width = room;
    }
    // White where the context is light and black where it is dark, the reverse of the body that
    // convert_control gives this button.
    const float k = look.light ? 1.0f : 0.0f;
    const Color ink{k, k, k, c.disabled ? 0.6f : 1.0f};
    // The mask is requested in whole device pixels between 4 and 512, so the conversion to 16 bits
    // can't overflow: a height of 17 at scale 2 asks for 34.
    const float rounded = std::round(logo_h * scale);
    const auto pixels = static_cast<std::uint16_t>(rounded >= 4.0f ? std::min(rounded, 512.0f) : 4.0f);
    auto place = text::logo_place(state, pixels);
    if (!place) return std::unexpected(place.error());
    const auto [ax, ay, mw, mh] = *place;
    // Centres logo, gap and label as one group.
    const float x0 = b.x + (b.w - logo_w - gap - label_width) / 2;
    // The quad's size comes from the mask's texels divided by the scale, so one texel covers one
    // device pixel. It starts one device pixel up and left of the logo's place and sits slightly
    // above the middle.
    out.push_back(make(7, {x0 - 1 / scale, cy - logo_h / 2 - 0.045f * b.h - 1 / scale, static_cast<float>(mw) / scale,
                           static_cast<float>(mh) / scale},
                       ink, ink, {},
                       {static_cast<float>(ax) * kSheet, static_cast<float>(ay) * kSheet, static_cast<float>(mw) * kSheet,
                        static_cast<float>(mh) * kSheet}));
    TextRun label;
    label.text = c.label;
    // The line box is 1.35 times the size, centred on cy, with 2 of spare width beyond the
    // measured text.
    label.rect = {x0 + logo_w + gap, cy - 0.675f * size, label_width + 2, 1.35f * size};
    label.size = size;
    label.weight = FontWeight::SemiBold;
    label.color = ink;
    return text::shape_run(state, out, label, scale);
}

// Centres the icon 20 from the left edge. Its parts reach little more than 6 to either side, which
// clears the label inset of 34 used by convert_control.
void push_icon(const Control& c, const Look& look, std::vector<Primitive>& out) {
    const Box& b = c.rect;
    const float cy = b.y + b.h / 2;
    const float ix = b.x + 20;
    const bool primary = c.kind == ControlKind::Primary;
    Color ink;
    if (look.hud) {
        ink = primary ? look.palette->accent_ink : (c.pressed || c.focused) ? look.accent : look.palette->soft_ink;
    } else {
        ink = primary ? (look.light ? kLightField : kNavy) : (c.pressed || c.focused) ? look.accent : look.light ? kSlate : kSand;
    }
    // Icons are drawn opaque, whatever alpha the chosen ink has.
    ink.a = 1;
    const float w = 1.25f;
    // A rectangle of 12 by 8.4 and two flap lines that meet just below the middle.
    if (c.icon == ControlIcon::Envelope) {
        const float l = ix - 6, r = ix + 6, t = cy - 4.2f, d = cy + 4.2f;
        out.push_back(segment(l, t, r, t, w, ink));
        out.push_back(segment(r, t, r, d, w, ink));
        out.push_back(segment(r, d, l, d, w, ink));
        out.push_back(segment(l, d, l, t, w, ink));
        out.push_back(segment(l, t, ix, cy + 0.8f, w, ink));
        out.push_back(segment(ix, cy + 0.8f, r, t, w, ink));
    } else {
        // A diamond as the head, a shaft to the right and one tooth. The caller lets only envelope
        // and key through, so this branch is the key.
        push_diamond(out, ix - 3.2f, cy, ink, 3, w);
        out.push_back(segment(ix - 0.2f, cy, ix + 6.2f, cy, w, ink));
        out.push_back(segment(ix + 3.8f, cy, ix + 3.8f, cy + 3, w, ink));
    }
}

// Pushes one control completely, from its body to the caret. A failing label leaves the pieces
// pushed so far in out.
text::Result<void> convert_control(text::State& state, const FrontFrame& frame, const Control& c,
                                   std::vector<Primitive>& out, std::vector<Box>& quiet, float scale) {
    const Look look = look_of(frame, c);
    const Box& b = c.rect;
    const float x = b.x, y = b.y, w = b.w, h = b.h, cy = y + h / 2;
    const bool link = c.kind == ControlKind::Link;
    const bool primary = c.kind == ControlKind::Primary;
    const bool apple = c.icon == ControlIcon::AppleLogo;

    // Links have no body; their quiet box is taken from the label's glyphs further down.
    if (!link) {
        push_quiet(quiet, b);
        Body body = look.hud ? hud_body(c, look) : paper_body(frame, c, look);
        // Replaces the fill with a grey level that moves away from pure black or white with the
        // state: pressed gives 0.12 in a light context and 0.88 in a dark one.
        if (apple) {
            const float g = c.selected ? 0.22f : c.pressed ? 0.12f : 0.0f;
            const float v = look.light ? g : 1 - g;
            body.fill = {v, v, v, c.disabled ? 0.45f : 1.0f};
            // A focused button keeps the ring from its body; otherwise the border takes the fill's
            // colour and so disappears into it.
            if (!c.focused) {
                body.border = body.fill;
                body.width = 1;
            }
        }
        const float code = primary ? 8.0f : look.hud ? 10.0f : 1.0f;
        out.push_back(make(code, b, body.fill, body.border, {0, look.corner, body.width, 0}));
    }

    // The underline: a link shows one only while focused or pressed, a day field shows one in
    // every state, and primary, HUD and Apple controls get none.
    if (link) {
        if (c.focused || c.pressed) {
            out.push_back(segment(x + 10, y + h - 2, x + w - 10, y + h - 2, c.focused ? 2.0f : 1.5f, look.accent, true));
        }
    } else if (look.day_field) {
        const bool active = c.focused || c.pressed;
        out.push_back(segment(x, y + h - 1, x + w, y + h - 1, active ? 2.2f : 1.4f, active ? kTeal : kNavy.with_alpha(0.55f), true));
    } else if (!primary && !look.hud && !apple && (c.focused || c.pressed)) {
        out.push_back(segment(x, y + h - 1, x + w, y + h - 1, 2, look.accent, true));
    }

    if (c.focused) {
        // On a TV every focused control, links included, gets an outline 5 outside its box.
        // Elsewhere only paper controls other than links get the two diamonds.
        if (frame.tv) {
            const Color ring = look.hud ? look.palette->accent : look.light ? kTeal : kCream;
            out.push_back(make(1, {x - 5, y - 5, w + 10, h + 10}, {}, ring, {0, look.hud ? look.corner + 5 : 0.0f, 3, 0}));
        } else if (!link && !look.hud) {
            push_diamond(out, x - 6, cy, look.accent, 2.5f, 1);
            push_diamond(out, x + w + 6, cy, look.accent, 2.5f, 1);
        }
    }

    if (c.kind == ControlKind::CheckBox) {
        const Color fill = look.hud ? look.palette->paper : look.light ? kLightField : kNightSheet;
        const Color edge = c.checked ? look.accent : look.hud ? look.palette->soft_ink : look.light ? kNavy : kSand;
        // The box is 18 wide and starts 14 from the left, so the label inset of 44 leaves 12
        // between them.
        out.push_back(make(1, {x + 14, y + (h - 18) / 2, 18, 18}, fill, edge, {0, look.hud ? 4.0f : 0.0f, 1.2f, 0}));
        if (c.checked) {
            out.push_back(segment(x + 17.5f, cy, x + 22, cy + 4.5f, 1.8f, look.accent));
            out.push_back(segment(x + 22, cy + 4.5f, x + 29, cy - 5.5f, 1.8f, look.accent));
        }
    }

    // This button lays out its own label, so none of the field, caret and label steps below apply
    // to it.
    if (apple) return convert_apple_button(state, c, look, out, scale);

    const bool icon = c.icon == ControlIcon::Envelope || c.icon == ControlIcon::Key;
    if (icon) push_icon(c, look, out);

    const bool field = c.kind == ControlKind::TextField;
    const float inset = c.kind == ControlKind::CheckBox ? 44.0f : icon ? 34.0f : 14.0f;
    const FontWeight weight = primary ? FontWeight::SemiBold : FontWeight::Regular;
    // Leaves 14 free at the right: a plain control of width 200 has 172 for its label. The floor
    // of 1 keeps the wrapping width positive.
    const float lw = std::max(w - inset - 14, 1.0f);
    // Fields hold a single line, so their height is fixed; other labels are measured as wrapped to
    // lw.
    const float th = field ? 1.35f * c.size : text::text_height(c.label, lw, weight, c.size, 0);
    float cw = 0, scroll = 0;
    if (field && c.caret) {
        // Off a character boundary or past the end, the caret counts as 0.
        const std::size_t caret = qm_core::utf8::is_char_boundary(c.label, *c.caret) ? *c.caret : 0;
        cw = text::text_width(std::string_view(c.label).substr(0, caret), weight, c.size, 0);
        // Scrolls just far enough to keep the caret 3 inside the right edge: with lw at 172 and
        // the caret at 200 the scroll is 31.
        scroll = std::max(cw + 3 - lw, 0.0f);
    }
    // Centred, but at least 5 below the top edge: text 36 high in a control of 40 starts at 5, not
    // at 2.
    const float top = y + std::max((h - th) / 2, 5.0f);
    TextRun label;
    label.text = c.label;
    label.rect = {x + inset, top, lw, std::max(y + h - 5 - top, 0.0f)};
    label.size = c.size;
    label.weight = weight;
    if (look.hud) {
        // Only the HUD label dims when disabled; the paper look shows that state in its border.
        label.color = (primary ? look.palette->accent_ink : look.palette->ink).with_alpha(c.disabled ? 0.5f : 1.0f);
    } else {
        label.color = (primary ? (look.light ? kLightField : kNavy) : (look.light ? kNavy : kCream)).with_alpha(1);
    }
    label.wrap = !field;
    label.align = c.kind == ControlKind::TextField || c.kind == ControlKind::CheckBox ? 0 : 1;
    label.scroll = scroll;

    if (field && c.focused && c.select_all) {
        // The highlight ends with the visible text: a text of 200 scrolled by 31 gives 169, and
        // anything beyond lw is cut. It is pushed before the glyphs so that it lies behind them.
        const float selected = std::clamp(text::text_width(c.label, FontWeight::Regular, c.size, 0) - scroll, 0.0f, lw);
        const Color fill = look.hud ? look.palette->selection : look.light ? rgb8(212, 231, 238) : Color{0.14f, 0.19f, 0.25f, 1};
        out.push_back(make(1, {x + inset, top, selected, 1.35f * c.size}, fill, look.accent, {0, 0, 0.8f, 0}));
    }
    // Marks where this label's quads begin, so that the bounds below leave out everything pushed
    // earlier.
    const std::size_t first = out.size();
    if (auto shaped = text::shape_run(state, out, label, scale); !shaped) return shaped;
    if (link) {
        // A link whose label yields no quads has no bounds and pushes no quiet box.
        if (const auto bounds = text::quad_bounds(std::span(out).subspan(first))) {
            push_quiet(quiet, {bounds->x - 3, bounds->y - 3, bounds->w + 6, bounds->h + 6});
        }
    }
    if (field && c.focused && c.caret) {
        // Takes the scroll off the caret's place and clamps it to the label's area. Pushed after
        // the label, so it stands over the text.
        const float cxr = std::clamp(x + inset + cw - scroll, x + inset, x + inset + lw);
        out.push_back(segment(cxr, top + 2, cxr, top + c.size + 3, 1.5f, look.accent));
    }
    return {};
}

}  // namespace

// Rounded is tested first, so a panel that is marked both rounded and rule is drawn as rounded.
void convert_panels(const FrontFrame& frame, std::vector<Primitive>& out, std::vector<Box>& quiet) {
    for (const Panel& panel : frame.panels) {
        if (panel.rounded) {
            convert_rounded(panel, out);
        } else if (panel.rule) {
            convert_rule(frame, panel, out);
        } else {
            convert_chamfered(frame, panel, out, quiet);
        }
    }
}

text::Result<void> convert_controls(text::State& state, const FrontFrame& frame, std::vector<Primitive>& out,
                                    std::vector<Box>& quiet, float scale) {
    for (const Control& control : frame.controls) {
        // The first failure ends the loop; primitives of the earlier controls stay in out.
        if (auto converted = convert_control(state, frame, control, out, quiet, scale); !converted) return converted;
    }
    return {};
}

}  // namespace qm_render::front
