/*
 * Draws the interaction prompt by appending panels, text and icons to p.frame, in one of three
 * looks. prompt() marks the frame, picks a downed card, an error notice or the plain prompt, and
 * then fades what was added since the mark. The helpers read p.hud.prompt without testing it, and
 * prompt() does the same with p.layout.prompt, so both must hold a value before the call. Sizes
 * are in layout units times p.layout.unit, and some also grow with the text scale.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "hud/parts/steps.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::hud::parts::steps {
namespace {

using qm_render::front::Panel;
using qm_render::front::text::text_width;

constexpr Ink kTrack{0.0588f, 0.0863f, 0.0784f, 0.45f};

// Stacks caption, detail and button from the top down. The button gets the height that remains, so
// a longer detail makes it shorter.
void downed(Painter& p, Rect r) {
    const float u = p.layout.unit;
    const Prompt& prompt = *p.hud.prompt;
    p.frame.panels.push_back(shadowed(p, r, 14 * u, p.theme.panel, p.theme.panel_edge));
    const TextStyle caption = with_face(p.theme.tiny_text, FontWeight::Bold);
    const float caption_line = pixels(p.layout, caption).line;
    text(p, strings::text("hud_downed_label"), {r.x + 24 * u, r.y + 20 * u, r.w - 48 * u, caption_line}, caption, p.theme.danger, 1,
         false);
    const TextStyle body = with_face(p.theme.body_text, FontWeight::Medium);
    const PixelStyle bpx = pixels(p.layout, body);
    const float detail_y = r.y + 20 * u + caption_line + 12 * u;
    // Measured with the same width, size and face as the text drawn below, so the button starts
    // under the last wrapped line.
    const float detail_h = lines(prompt.detail, r.w - 48 * u, bpx.size, bpx.face) * bpx.line;
    text(p, prompt.detail, {r.x + 24 * u, detail_y, r.w - 48 * u, detail_h}, body, p.theme.text, 1, true);
    const float by = detail_y + detail_h + 12 * u;
    // With u = 1, r.y = 0, r.h = 200, a caption line of 16 and a detail of 40, detail_y is 48, by
    // is 100 and the button is 80 high. The floor of 1 keeps its height positive when the detail
    // fills the card.
    const Rect button{r.x + 24 * u, by, r.w - 48 * u, std::max(1.0f, r.bottom() - 20 * u - by)};
    Ink fill = p.theme.text;
    if (names(p.hud.pressed, kPromptPart, 0)) fill.a *= 0.85f;
    p.frame.panels.push_back(flat(button, 11 * u, fill));
    const PixelStyle tpx = pixels(p.layout, p.theme.title_text);
    const float label_h = lines(prompt.title, button.w, tpx.size, tpx.face) * tpx.line;
    // The panel colour on a text-coloured fill gives an inverted button. A title taller than the
    // button starts at its top edge instead of above it.
    text(p, prompt.title, {button.x, button.y + std::max(0.0f, (button.h - label_h) / 2), button.w, label_h}, p.theme.title_text,
         p.theme.panel, 1, true);
    highlight(p, button, kPromptPart, 0, false, 11);
}

// Shows the detail alone, without title or key; prompt() comes here only when the detail has text.
void error(Painter& p, Rect r) {
    const float u = p.layout.unit;
    const HudInks& inks = hud_inks(p.frame.day);
    p.frame.panels.push_back(shadowed(p, r, 8 * u, inks[kNoticeFill], inks[kNoticeBorder]));
    text(p, p.hud.prompt->detail, {r.x + 14 * u, r.y + 8 * u, r.w - 28 * u, r.h - 16 * u},
         with_face(p.theme.small_text, FontWeight::Medium), inks[kNoticeText], 1, true);
}

void plain(Painter& p, Rect r) {
    const layout::Layout& l = p.layout;
    const float u = l.unit;
    const float ts = l.text_scale;
    const Prompt& prompt = *p.hud.prompt;
    const PromptSize size = prompt_size(std::max(u, 0.01f), l, prompt);
    Rect b = r;
    // A progress bar needs room at the bottom of r, so the body gives up a 6u gap and the bar's
    // own height: 12 pixels at u = 1 and text scale 1.
    if (prompt.progress) {
        b.w = std::min(size.width, r.w);
        b.x = r.x + (r.w - b.w) / 2;
        b.h = r.h - 6 * u - 6 * u * ts;
    }
    const bool pressed = names(p.hud.pressed, kPromptPart, 0);
    const Ink fill = pressed ? (p.frame.day ? p.theme.sunken : p.theme.raised) : p.theme.glass;
    const float radius = std::min(b.h / 2, 14 * u);
    Panel panel = box(b, radius, fill, p.theme.panel_edge, u);
    // The disabled prompt sits flat: no shadow.
    if (prompt.state != kPromptDisabled) panel.shadow = theme_shadow(p);
    p.frame.panels.push_back(panel);
    // Divides the unit out again because highlight() takes its radius in units, as the 11 in
    // downed() shows.
    highlight(p, b, kPromptPart, 0, true, radius / u);

    const PixelStyle title = pixels(l, p.theme.title_text);
    float row_y = b.y + 8 * u;
    // A lone title row is centred in the body, but never closer than 8u to its top.
    if (prompt.detail.empty() && !size.second_row) row_y = b.y + std::max(8 * u, (b.h - title.line) / 2);
    float x = b.x + 12 * u;
    const bool cap_shown = l.input != layout::kTouch && prompt.state != kPromptBusy;
    if (cap_shown) x += hint_row(p, {x, row_y}, prompt.key.value_or(KeyCap{}), title.line) + 8 * u;
    // Touch input and busy prompts show no cap, so a missing key is not reported for them.
    const bool no_key = cap_shown && (!prompt.key || prompt.key->label.empty());

    std::string shown;
    Ink ink = p.theme.text;
    if (prompt.state == kPromptBusy) {
        shown = prompt.work.empty() ? strings::text("hud_opening") : prompt.work;
        ink = prompt.progress ? p.theme.caution : p.theme.text_soft;
    } else if (no_key) {
        const float s = 16 * u * ts;
        icon(p.frame, 42, x, row_y + (title.line - s) / 2, s, p.theme.caution);
        x += 24 * u * ts;
        shown = strings::text("hud_no_key");
        ink = p.theme.caution;
    } else {
        shown = prompt.title;
        ink = prompt.state == kPromptDisabled ? p.theme.text_soft : p.theme.text;
    }
    // The extra u is slack against clipping; the inline second text takes it off again so the
    // visible gap stays 8u.
    const float title_w = text_width(shown, title.face, title.size, 0) + u;
    text(p, shown, {x, row_y, title_w, title.line}, p.theme.title_text, ink, 0, false);

    float last_bottom = row_y + title.line;
    if (!prompt.second.empty() && !no_key) {
        const PixelStyle body = pixels(l, p.theme.body_text);
        if (size.second_row) {
            const float sy = row_y + title.line + 2 * u;
            // The width stays at least 1 because text() draws nothing in a box without area.
            text(p, prompt.second, {x, sy, std::max(b.right() - 12 * u - x, 1.0f), body.line}, p.theme.body_text, p.theme.text_soft,
                 0, false);
            last_bottom = sy + body.line;
        } else {
            const float sx = x + title_w - u + 8 * u;
            text(p, prompt.second, {sx, row_y, std::max(b.right() - 12 * u - sx, 1.0f), title.line}, p.theme.body_text,
                 p.theme.text_soft, 0, false);
        }
    }
    if (!prompt.detail.empty()) {
        const TextStyle style = with_face(p.theme.small_text, FontWeight::Medium);
        const float line = pixels(l, style).line;
        const float dy = last_bottom + 4 * u;
        text(p, prompt.detail, {b.x + 12 * u, dy, b.w - 24 * u, std::max(b.bottom() - 8 * u - dy, line)}, style, p.theme.text_soft,
             0, true);
    }
    if (prompt.progress) {
        const float w = std::min(224 * u, r.w);
        const Rect track{r.x + (r.w - w) / 2, r.bottom() - 6 * u * ts, w, 6 * u * ts};
        p.frame.panels.push_back(flat(track, 3 * u, kTrack));
        // NaN is tested first, since std::clamp would let it through.
        const float f = std::isnan(*prompt.progress) ? 0.0f : std::clamp(*prompt.progress, 0.0f, 1.0f);
        if (track.w * f > 0) p.frame.panels.push_back(flat({track.x, track.y, track.w * f, track.h}, 3 * u, p.theme.caution));
    }
}

}  // namespace

void prompt(Painter& p) {
    const Rect r = *p.layout.prompt;
    const Prompt& prompt = *p.hud.prompt;
    const Mark before = mark(p.frame);
    if (prompt.downed) {
        downed(p, r);
    } else if (prompt.state == kPromptError && !prompt.detail.empty()) {
        error(p, r);
    } else {
        plain(p, r);
    }
    const float a = ease_out(p.hud.prompt_since, 0.08f, p.frame.still);
    // A prompt that is going away runs the same curve backwards: an eased value of 0.25 gives an
    // opacity of 0.75.
    fade_since(p.frame, before, p.hud.prompt_visible ? a : 1 - a);
}

}  // namespace qm_client::hud::parts::steps
