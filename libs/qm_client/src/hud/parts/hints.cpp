/*
 * Places key-cap hints in a frame and reports the room they take. Both drawing functions build a
 * Painter and hand each hint to hint_row, whose returned width moves the pen along. One joins
 * several hints left to right with a plus sign between them; the other draws a single hint in the
 * pause menu's own scale and lines it up by its right edge.
 */
#include <algorithm>
#include <string>

#include "qm_client/hud/parts.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::hud::parts {
namespace {

// The key-cap label size: the caption style in the layout's pixels, which
// the television raises to 13.
float cap_font(const layout::Layout& layout) { return pixels(layout, kNightTheme.tiny_text).size; }

}  // namespace

float cap_width(const KeyCap& hint, const layout::Layout& layout, float min_height) {
    return cap_width(hint, cap_font(layout), layout.unit, min_height);
}

float draw_hints(FrontFrame& frame, const layout::Layout& layout, Point origin, std::span<const KeyCap> hints,
                 float cap_height) {
    const HudState nothing_focused;
    Painter p{frame, layout, nothing_focused, theme(frame.day)};
    const float u = layout.unit;
    const PixelStyle small = pixels(layout, with_face(p.theme.small_text, FontWeight::Medium));
    const std::string plus = strings::text("hud_glyph_plus");
    const float plus_width = qm_render::front::text::text_width(plus, FontWeight::Medium, small.size, 0);
    const float cap_h = std::max(cap_height, 1.65f * small.size);
    float x = origin.x;
    for (std::size_t i = 0; i < hints.size(); ++i) {
        if (i > 0) {
            // The plus is centred on the cap height, and a plus line taller than the cap starts at
            // the top instead of above it.
            const float py = origin.y + std::max(0.0f, (cap_h - small.line) / 2);
            put_text(frame, layout, plus, {x + 4 * u, py, plus_width + u, small.line},
                     with_face(p.theme.small_text, FontWeight::Medium), p.theme.text_soft);
            x += 4 * u + plus_width + 4 * u;
        }
        x += hint_row(p, {x, origin.y}, hints[i], cap_height);
    }
    return x - origin.x;
}

void menu_hints(FrontFrame& frame, const layout::Layout& layout, const HudState& hud, const KeyCap& hint,
                Point anchor, float text_pixel_scale, float unit) {
    // The pause menu has its own scale: the row is drawn in it.
    layout::Layout scaled = layout;
    scaled.unit = unit;
    // pixels() multiplies unit by text_scale, so the division makes text come out at exactly
    // text_pixel_scale: 3 over a unit of 2 gives 1.5, and 2 x 1.5 is 3 again. The unit must not be
    // zero.
    scaled.text_scale = text_pixel_scale / unit;
    Painter p{frame, scaled, hud, theme(frame.day)};
    const float small = std::max(p.theme.small_text.size, layout.screen == layout::kTelevision ? 13.0f : 0.0f);
    const float h = std::max(20 * text_pixel_scale, 1.65f * small * text_pixel_scale);
    const Mark before = mark(frame);
    const float w = hint_row(p, {anchor.x, anchor.y - h / 2}, hint, h);
    // The width is known only after drawing, so the row is drawn from the anchor rightwards and
    // then moved left by w, which puts its right edge on the anchor. Only entries added since the
    // mark move, and a text's clip must move with it or the text would be cut at its old place.
    for (std::size_t i = before.panels; i < frame.panels.size(); ++i) frame.panels[i].rect.x -= w;
    for (std::size_t i = before.texts; i < frame.text_runs.size(); ++i) {
        auto& run = frame.text_runs[i];
        run.rect.x -= w;
        if (run.clip) run.clip->x -= w;
    }
    for (std::size_t i = before.icons; i < frame.hud_icons.size(); ++i) frame.hud_icons[i].x -= w;
}

}  // namespace qm_client::hud::parts
