/*
 * Builds one HUD frame: draw sets up a Painter with the theme for day or night and then runs the
 * parts in a fixed order, each appending panels, icons and text to the same frame. The parts work
 * from rectangles that the layout has already settled. Many of those are optional, and draw tests
 * them before it calls a part that dereferences them, so such a part must not be called without
 * that test. The helpers in steps wrap the basic box and text calls. Banners and chat are faded by
 * marking the frame first and then fading what was added since.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "hud/parts/steps.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::hud::parts {
namespace steps {

using qm_render::front::Panel;

// The theme keeps shadow offsets and blur in layout units, so they are scaled here; the ink is
// passed on as it is.
Panel::Shadow theme_shadow(const Painter& p) {
    const float u = p.layout.unit;
    return {p.theme.shadow.ink, p.theme.shadow.dx * u, p.theme.shadow.dy * u, p.theme.shadow.blur * u};
}

// Takes the radius already scaled by the unit and gives a border one unit wide. A caller that
// wants another width changes border_width afterwards, as draw_banners does.
Panel shadowed(const Painter& p, Rect rect, float radius, Ink fill, Ink border) {
    Panel panel = box(rect, radius, fill, border, p.layout.unit);
    panel.shadow = theme_shadow(p);
    return panel;
}

Panel flat(Rect rect, float radius, Ink fill) { return box(rect, radius, fill, Ink{0, 0, 0, 0}, 0); }

// Returns early when put_text appended nothing, because back() would then be some other text's
// run, or no run at all.
void text(Painter& p, std::string text, Rect rect, TextStyle style, Ink ink, std::uint8_t align, bool wrap) {
    if (!put_text(p.frame, p.layout, std::move(text), rect, style, ink)) return;
    p.frame.text_runs.back().align = align;
    p.frame.text_runs.back().wrap = wrap;
}

// Counts wrapped lines by dividing the measured height by a line height of 1.35 text sizes: size
// 20 and height 54 give 2. Rounding absorbs small float errors in the measurement. The result is
// at least 1, also for empty text or a size that is zero, negative or NaN.
float lines(std::string_view text, float width, float size, FontWeight face) {
    if (!(size > 0)) return 1;
    const float height = qm_render::front::text::text_height(text, std::max(width, 1.0f), face, size, 0);
    return std::max(1.0f, std::round(height / (size * 1.35f)));
}

// Rounds up to a whole tenth and never below 0.1, so a running cooldown does not read 0.0. For
// 1.23 the ceiling of 12.3 is 13, which gives 1.3.
float tenths_up(float seconds_left) {
    // Beyond a day the readout has no use; the bound keeps the count an integer.
    const double left = std::clamp(static_cast<double>(seconds_left), 0.0, 86400.0);
    // A float's representation noise (1.2f is 1.2000000477) must not round
    // a whole tenth up to the next one.
    const double tenths = std::max(1.0, std::ceil(left * 10 - 1e-4));
    return static_cast<float>(tenths / 10);
}

std::string cooldown_text(float seconds_left) {
    // Goes back to a whole number of tenths, so the digits come from integer division and not from
    // float formatting: 1.23 becomes 13, then 13 / 10 = 1 and 13 % 10 = 3, shown as 1.3. NaN is
    // treated as no time left, which reads 0.1.
    const auto tenths = static_cast<std::uint32_t>(std::lround(tenths_up(std::isnan(seconds_left) ? 0 : seconds_left) * 10));
    const std::string seconds = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    return strings::format("hud_roll_seconds", {{"seconds", seconds}});
}

}  // namespace steps

namespace {

using qm_render::front::Panel;
using qm_render::front::text::text_height;
using qm_render::front::text::text_width;
using steps::flat;
using steps::shadowed;

constexpr Ink kClear{0, 0, 0, 0};

// Text taller than its box starts at the top edge instead of above it.
float centre_offset(float outer, float inner) { return std::max(0.0f, (outer - inner) / 2); }

compass::Palette compass_palette(const Theme& t) {
    // Filled by position, so the order must follow the fields of compass::Palette; the text ink is
    // used in two places on purpose of that layout.
    return {t.glass, t.panel_edge, t.sunken, t.text, t.accent, t.text, t.text_soft};
}

void draw_compass(Painter& p) {
    compass::Reading reading = p.hud.compass;
    // In state 3 the target and the place name are dropped. The change is made on the local copy,
    // so the HUD state keeps its reading.
    if (p.hud.compass_state == 3) {
        reading.has_target = false;
        reading.place.clear();
    }
    p.layout.compass.draw(p.frame, reading, compass_palette(p.theme));
    const Rect instrument = p.layout.compass.instrument_rect();
    // Half the shorter side makes the highlight round. It is divided by the unit because highlight
    // expects layout units while the rectangle is already scaled.
    highlight(p, instrument, kCompassPart, 0, false, std::min(instrument.w, instrument.h) / 2 / p.layout.unit);
    highlight(p, p.layout.compass.lobe_rect(), kLobePart, 0, false, 14);
}

// Stacks the headline and the subline from 24 percent down the safe area. y moves on only for a
// banner that exists, so a lone subline takes the headline's place.
void draw_banners(Painter& p) {
    const float u = p.layout.unit;
    const Rect frame = p.layout.safe;
    float y = frame.y + 0.24f * frame.h;
    struct Kind {
        const std::optional<Banner>* banner;
        TextStyle style;
        // Serves twice: as the border width in units, and, when above 1, as the sign to use the
        // accent colour for the border.
        float emphasis;
    };
    const Kind kinds[2] = {{&p.hud.headline, with_face(p.theme.title_text, FontWeight::SerifSemibold), 1.5f},
                           {&p.hud.subline, with_face(p.theme.small_text, FontWeight::Medium), 1.0f}};
    for (const Kind& k : kinds) {
        if (!*k.banner) continue;
        const Banner& banner = **k.banner;
        const PixelStyle px = pixels(p.layout, k.style);
        const float tw = text_width(banner.text, px.face, px.size, 0);
        // The spare unit keeps a text that fits on one line from wrapping through rounding. The
        // cap leaves room for 20 units of padding on both sides: with u = 1, a 400 wide frame and
        // a 500 wide text, bw is 360 and the panel is exactly 400.
        const float bw = std::min(tw + u, std::max(frame.w - 40 * u, 1.0f));
        // Must use the same width and font as the text call below, or the panel height would not
        // match the wrapped text.
        const float n = steps::lines(banner.text, bw, px.size, px.face);
        const float bh = n * px.line;
        const float pw = bw + 40 * u;
        const float ph = bh + 16 * u;
        const Rect rect{frame.x + (frame.w - pw) / 2, y, pw, ph};
        // Taken before the panel is added, so the fade below reaches this banner only and not what
        // was drawn earlier.
        const Mark before = mark(p.frame);
        Panel panel = shadowed(p, rect, n > 1 ? 12 * u : ph / 2, p.theme.glass,
                               k.emphasis > 1 ? p.theme.accent : p.theme.panel_edge);
        panel.border_width = k.emphasis * u;
        p.frame.panels.push_back(panel);
        steps::text(p, banner.text, {rect.x + 20 * u, rect.y + 8 * u, bw, bh}, k.style, p.theme.text, 1, n > 1);
        // A NaN strength counts as 0. The banner is still laid out at strength 0, so the one below
        // it does not jump while this one fades.
        fade_since(p.frame, before, std::isnan(banner.strength) ? 0.0f : std::clamp(banner.strength, 0.0f, 1.0f));
        y += ph + 8 * u;
    }
}

void draw_menu(Painter& p) {
    const Rect r = *p.layout.menu;
    const float u = p.layout.unit;
    p.frame.panels.push_back(shadowed(p, r, std::min(r.w, r.h) / 2, p.theme.glass, p.theme.panel_edge));
    const float s = 22 * u;
    icon(p.frame, 30, r.x + (r.w - s) / 2, r.y + (r.h - s) / 2, s, p.theme.text);
}

void draw_rail(Painter& p) {
    const layout::Layout& l = p.layout;
    const float u = l.unit;
    const float ts = l.text_scale;
    const Rect rail = *l.rail;
    // With labels the rail has modest corners; without them the ends are fully round.
    const float radius = l.rail_labels ? 12 * u : std::min(rail.w, rail.h) / 2;
    p.frame.panels.push_back(shadowed(p, rail, radius, p.theme.glass, p.theme.panel_edge));
    struct Opener {
        // Points at the layout's optional, so an opener without a rectangle is skipped in the
        // loop.
        const std::optional<Rect>* rect;
        std::uint8_t part;
        HudIcon icon;
        const char* key;
        const std::optional<KeyCap>* hint;
    };
    const Opener openers[3] = {{&l.map, kMapRailPart, 15, "hud_rail_map", &p.hud.map_hint},
                               {&l.bags, kBagsPart, 29, "items_open", &p.hud.bags_hint},
                               {&l.chat_button, kChatOpenerPart, 31, "chat_open", &p.hud.chat_hint}};
    const float inner_radius = std::min(radius, 8 * u);
    for (const Opener& o : openers) {
        if (!*o.rect) continue;
        const Rect r = **o.rect;
        if (names(p.hud.pressed, o.part, 0)) {
            p.frame.panels.push_back(flat(r, inner_radius, p.frame.day ? p.theme.sunken : p.theme.raised));
        }
        highlight(p, r, o.part, 0, true, inner_radius / u);
        if (!l.rail_labels) {
            // Without labels the icon follows the text scale only up to 1.5, so at a scale of 2 it
            // is 30 units and not 40.
            const float s = 20 * u * std::min(ts, 1.5f);
            icon(p.frame, o.icon, r.x + (r.w - s) / 2, r.y + (r.h - s) / 2, s, p.theme.text);
        } else {
            const float s = 16 * u * ts;
            icon(p.frame, o.icon, r.x + 10 * u, r.y + (r.h - s) / 2, s, p.theme.text);
            const TextStyle style = with_face(p.theme.small_text, FontWeight::Medium);
            const PixelStyle px = pixels(l, style);
            const float tx = r.x + 10 * u + s + 8 * u;
            const float ty = r.y + centre_offset(r.h, px.line);
            steps::text(p, strings::text(o.key), {tx, ty, std::max(r.right() - tx, 1.0f), px.line}, style, p.theme.text, 0,
                        false);
            if (*o.hint) {
                // The hint shares the row with the label. Its rectangle starts at the icon but the
                // text is aligned to the right, so it ends 10 units before the edge.
                const float kx = r.x + 10 * u;
                steps::text(p, (*o.hint)->label, {kx, ty, std::max(r.right() - 10 * u - kx, 1.0f), px.line},
                            with_face(p.theme.small_text, FontWeight::SemiBold), p.theme.text_soft, 2, false);
            }
        }
        // Slot 2 of unread is the whisper tab's count in chat_box, so messages on the other
        // channels do not light the dot.
        if (o.part == kChatOpenerPart && p.hud.chat.unread[2] > 0) {
            const float cx = r.x + r.w / 2;
            const float cy = r.y + r.h / 2;
            // Placed over the upper right of the icon in either form; the labelled icon starts 10
            // units in, the bare one is centred.
            const Rect dot = l.rail_labels ? Rect{r.x + 22 * u, r.y + 3 * u, 8 * u, 8 * u}
                                           : Rect{cx + 6 * u, cy - 14 * u, 8 * u, 8 * u};
            p.frame.panels.push_back(box(dot, 4 * u, hud_inks(p.frame.day)[kBadge], p.theme.glass, u));
        }
    }
}

// Seconds left as the cooldown bar shows them, and its fill fraction.
float cooldown_fraction(const Painter& p) {
    float left = p.hud.roll_left;
    // On a still frame the bar uses the same rounded tenths as the countdown text, so the two
    // agree. With 1.23 left of 2 the fill is 1.3 / 2 = 0.65 instead of 0.615.
    if (p.frame.still) left = steps::tenths_up(left);
    // The floor avoids a division by zero when no total is set; NaN on either side that survives
    // to the quotient ends as an empty bar.
    const float total = std::max(p.hud.roll_total, 0.01f);
    const float f = left / total;
    return std::isnan(f) ? 0.0f : std::clamp(f, 0.0f, 1.0f);
}

// above_bottom runs from the bottom of r to the top of the track, not to its lower edge. The pill
// passes 5 and 2 units, which leaves 3 units free below the bar.
void cooldown_bar(Painter& p, Rect r, float above_bottom, float height, float radius) {
    const float u = p.layout.unit;
    const Rect track{r.x + 8 * u, r.bottom() - above_bottom, std::max(0.0f, r.w - 16 * u), height};
    p.frame.panels.push_back(flat(track, radius, p.theme.hairline));
    const float fill = track.w * cooldown_fraction(p);
    if (fill > 0) p.frame.panels.push_back(flat({track.x, track.y, fill, height}, radius, p.theme.text));
}

// Dereferences both pill rectangles, so it needs the roll and the jump pill together.
void draw_pills(Painter& p) {
    const layout::Layout& l = p.layout;
    const float u = l.unit;
    const float ts = l.text_scale;
    const bool ready = p.hud.roll_state == kRollReady;
    const bool cooling = p.hud.roll_state == kRollCooling;
    struct Pill {
        Rect rect;
        std::uint8_t part;
        HudIcon icon;
        bool roll;
    };
    const Pill pills[2] = {{*l.roll_pill, kRollPart, 27, true}, {*l.jump_pill, kJumpPart, 28, false}};
    for (const Pill& pill : pills) {
        const Rect r = pill.rect;
        const bool off = pill.roll && !ready;
        // A roll that is not ready passes no part to the pill and marks it as off; jump is not
        // affected by the roll state.
        readout_pill(p, r, off ? std::nullopt : std::optional<std::uint8_t>(pill.part), 0, off);
        const Ink c = off ? p.theme.text_soft : p.theme.text;
        const float s = std::min(14 * u * ts, r.h - 8 * u);
        icon(p.frame, pill.icon, r.x + 10 * u, r.y + (r.h - s) / 2, s, c);
        const TextStyle style = with_face(p.theme.small_text, FontWeight::Medium);
        const PixelStyle px = pixels(l, style);
        const float tx = r.x + 10 * u + s + 6 * u;
        // The countdown replaces the roll text only while cooling. Any other state that is not
        // ready keeps roll_text, in the softer ink.
        const std::string shown = pill.roll && cooling ? steps::cooldown_text(p.hud.roll_left)
                                  : pill.roll          ? p.hud.roll_text
                                                       : p.hud.jump_text;
        const float tw = std::max(r.right() - 10 * u - tx, 1.0f) + u;
        steps::text(p, shown, {tx, r.y + centre_offset(r.h, px.line), tw, px.line}, style, c, 0, false);
        if (pill.roll && cooling) cooldown_bar(p, r, 5 * u, 2 * u, u);
    }
}

// Needs both the cast rectangle and the cast readout, which draw checks together.
void draw_cast(Painter& p) {
    const float u = p.layout.unit;
    const float ts = p.layout.text_scale;
    const Rect r = *p.layout.cast;
    const CastReadout& cast = *p.hud.cast;
    p.frame.panels.push_back(shadowed(p, r, 14 * u, p.theme.glass, p.theme.panel_edge));
    const TextStyle style = with_face(p.theme.small_text, FontWeight::Medium);
    steps::text(p, cast.text, {r.x + 12 * u, r.y + 8 * u, std::max(1.0f, r.w - 32 * u), pixels(p.layout, style).line}, style,
                p.theme.text, 0, false);
    // The track grows thicker with the text scale but keeps its lower edge 8 units above the
    // bottom of the panel.
    const Rect track{r.x + 12 * u, r.bottom() - 8 * u - 6 * u * ts, std::max(1.0f, r.w - 24 * u), 6 * u * ts};
    p.frame.panels.push_back(flat(track, 3 * u, p.theme.sunken));
    // NaN must be caught before the clamp, because std::clamp would pass it through into the
    // width.
    const float f = std::isnan(cast.progress) ? 0.0f : std::clamp(cast.progress, 0.0f, 1.0f);
    if (track.w * f > 0) p.frame.panels.push_back(flat({track.x, track.y, track.w * f, track.h}, 3 * u, p.theme.accent));
}

void draw_tooltip(Painter& p) {
    const layout::Layout& l = p.layout;
    const Tooltip& tip = *p.hud.tooltip;
    const auto slot = std::find_if(l.slots.begin(), l.slots.end(), [&](const layout::SlotRect& s) { return s.slot == tip.slot; });
    // A tooltip for a slot that the layout does not show has nothing to hang on and is dropped.
    if (slot == l.slots.end()) return;
    const float u = l.unit;
    const float window = l.corners.width;
    // Grows with the text scale until it would come closer than 8 units to either side of the
    // window.
    const float W = std::min(280 * u * l.text_scale, window - 16 * u);
    const float wrap = W - 24 * u;
    const PixelStyle title = pixels(l, p.theme.title_text);
    const PixelStyle body = pixels(l, p.theme.small_text);
    const PixelStyle caption = pixels(l, p.theme.tiny_text);
    const float title_h = steps::lines(tip.title, wrap, title.size, title.face) * title.line;
    const float body_h = tip.body.empty() ? 0.0f : steps::lines(tip.body, wrap, body.size, body.face) * body.line;
    // Heights are measured once, since the panel needs their sum before the first line is placed,
    // and are used again in the drawing loop. Both passes must wrap at the same width.
    std::vector<float> detail_h;
    float details = 0;
    for (const std::string& line : tip.details) {
        detail_h.push_back(steps::lines(line, wrap, caption.size, caption.face) * caption.line);
        details += detail_h.back();
    }
    // Adds 10 units of padding at top and bottom, and the 4 and 6 unit gaps only for sections that
    // have content. The steps of ty below must match these terms.
    const float H = 20 * u + title_h + (tip.body.empty() ? 0.0f : 4 * u + body_h) + (tip.details.empty() ? 0.0f : 6 * u + details);
    const float centre = slot->rect.x + slot->rect.w / 2;
    // Centred on the slot but kept 8 units inside the window. With u = 1, a window of 800, W = 280
    // and a slot centre at 780, the wanted 640 becomes 512. The inner max keeps the upper bound
    // from falling below the lower one, which std::clamp does not allow.
    const float x = std::clamp(centre - W / 2, 8 * u, std::max(8 * u, window - W - 8 * u));
    // Sits 8 units above the dock, and is held at 8 units from the top when it is too tall for
    // that.
    const float y = std::max(l.dock->y - H - 8 * u, 8 * u);
    p.frame.panels.push_back(shadowed(p, {x, y, W, H}, 8 * u, p.theme.raised, p.theme.edge));
    float ty = y + 10 * u;
    steps::text(p, tip.title, {x + 12 * u, ty, wrap, title_h}, p.theme.title_text, p.theme.text, 0, true);
    ty += title_h;
    if (!tip.body.empty()) {
        ty += 4 * u;
        steps::text(p, tip.body, {x + 12 * u, ty, wrap, body_h}, p.theme.small_text, p.theme.text, 0, true);
        ty += body_h;
    }
    if (!tip.details.empty()) ty += 6 * u;
    for (std::size_t i = 0; i < tip.details.size(); ++i) {
        steps::text(p, tip.details[i], {x + 12 * u, ty, wrap, detail_h[i]}, p.theme.tiny_text, p.theme.text_soft, 0, true);
        ty += detail_h[i];
    }
}

void draw_chat(Painter& p) {
    const Mark before = mark(p.frame);
    chat_box(p);
    const float a = ease_out(p.hud.chat_since, 0.2f, p.frame.still);
    // One eased value serves both directions: a when the chat appears and 1 - a when it goes. The
    // chat is built even while hidden, and the fade then decides how much of it shows.
    fade_since(p.frame, before, p.hud.chat_visible ? a : 1 - a);
}

void draw_buttons(Painter& p) {
    const layout::Layout& l = p.layout;
    const float u = l.unit;
    const float ts = l.text_scale;
    const bool cooling = p.hud.roll_state == kRollCooling;
    struct Button {
        const std::optional<Rect>* rect;
        std::uint8_t part;
        HudIcon icon;
        const char* key;
        bool roll;
    };
    const Button buttons[2] = {{&l.roll, kRollPart, 27, "action_roll", true}, {&l.jump, kJumpPart, 28, "jump", false}};
    for (const Button& b : buttons) {
        // Each button is tested by itself, so one can be present without the other.
        if (!*b.rect) continue;
        const Rect r = **b.rect;
        const bool ready = !b.roll || p.hud.roll_state == kRollReady;
        const bool cools = b.roll && cooling;
        readout_pill(p, r, ready ? std::optional<std::uint8_t>(b.part) : std::nullopt, 0, !ready);
        const Ink c = ready ? p.theme.text : p.theme.text_soft;
        const float s = std::min(20 * u * ts, r.h - 8 * u);
        const std::string label = strings::text(b.key);
        const std::string countdown = cools ? steps::cooldown_text(p.hud.roll_left) : std::string();
        if (l.button_labels) {
            const TextStyle style = p.theme.title_text;
            const PixelStyle px = pixels(l, style);
            // The text area is the room left beside icon and padding, widened if the label or the
            // running countdown needs more. With u = 1, r.w = 160 and s = 20 it is 108, so the
            // whole group is 136 wide and starts 12 units in.
            float area = std::max(r.w - 24 * u - s - 8 * u, text_width(label, px.face, px.size, 0));
            if (cools) area = std::max(area, text_width(countdown, px.face, px.size, 0));
            const float x0 = r.x + (r.w - (s + 8 * u + area)) / 2;
            icon(p.frame, b.icon, x0, r.y + (r.h - s) / 2, s, c);
            steps::text(p, cools ? countdown : label, {x0 + s + 8 * u, r.y + centre_offset(r.h, px.line), area + u, px.line},
                        style, c, 0, false);
        } else if (cools) {
            const PixelStyle px = pixels(l, p.theme.small_text);
            // Without labels there is no room for both, so the countdown stands in for the icon
            // until the cooldown ends.
            steps::text(p, countdown, {r.x, r.y + centre_offset(r.h, px.line), r.w, px.line}, p.theme.small_text,
                        p.theme.text_soft, 1, false);
        } else {
            icon(p.frame, b.icon, r.x + (r.w - s) / 2, r.y + (r.h - s) / 2, s, c);
        }
        if (cools) cooldown_bar(p, r, 6 * u, 3 * u, 1.5f * u);
    }
}

void draw_interface(Painter& p) {
    const float u = p.layout.unit;
    const Rect r = *p.layout.hint;
    p.frame.panels.push_back(shadowed(p, r, 8 * u, p.theme.glass, p.theme.panel_edge));
    float x = r.x + 12 * u;
    // hint_row gives back the width it used, so the label starts 8 units after the keys. Without a
    // hint it starts at the padding.
    if (p.hud.interface_hint) x += hint_row(p, {x, r.y + 8 * u}, *p.hud.interface_hint, r.h - 16 * u) + 8 * u;
    const PixelStyle px = pixels(p.layout, p.theme.title_text);
    steps::text(p, strings::text("hud_interface"), {x, r.y + centre_offset(r.h, px.line), std::max(r.right() - 12 * u - x, 1.0f), px.line},
                p.theme.title_text, p.theme.text, 0, false);
}

}  // namespace

void draw(FrontFrame& frame, const layout::Layout& layout, const HudState& hud) {
    // The theme is picked once from frame.day, so all parts of a frame share the same colours.
    Painter p{frame, layout, hud, theme(frame.day)};
    readouts(p, false);
    draw_compass(p);
    draw_banners(p);
    if (layout.prompt && hud.prompt) steps::prompt(p);
    if (layout.menu) draw_menu(p);
    if (layout.rail) draw_rail(p);
    if (layout.dock) steps::action_bar(p);
    if (layout.roll_pill && layout.jump_pill) draw_pills(p);
    if (hud.cast && layout.cast) draw_cast(p);
    // The tooltip is placed relative to the dock, hence the second test, and it is added after the
    // action bar.
    if (hud.tooltip && layout.dock) draw_tooltip(p);
    draw_chat(p);
    draw_buttons(p);
    if (layout.hint) draw_interface(p);
}

}  // namespace qm_client::hud::parts
