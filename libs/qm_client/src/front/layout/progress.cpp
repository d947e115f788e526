// The progress screen (a status card, or centred lines while an update
// check holds another screen) and the local scene screen.
#include <algorithm>
#include <cmath>

#include "qm_client/front/layout/screen.hpp"

#include "front/state.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::front::layout {
namespace {

using qm_render::front::FontWeight;
using qm_render::front::Panel;
using qm_render::front::TextRun;
using qm_render::front::icons::HudIconRun;
namespace text = qm_render::front::text;

// Fixed measures of the status card, used both to predict its height and to draw it. They are
// filled by position in sizes(), so the order of the fields must match the order of that list.
struct StatusSizes {
    float pad, icon, heading, body, detail_x, detail_y, stripe, bar, row, percent;
};

// Text-related sizes also follow the text scale, while padding and the stripe follow the unit
// alone. The busy row is its parts added up: percent line, a 4 unit gap and the bar, so 18 + 4 +
// 10 = 32 at unit 1 and scale 1, or 27 + 4 + 15 = 46 at scale 1.5. Change the bar or the percent
// line in lay_status_card and this sum must change too.
StatusSizes sizes(const Metrics& m) {
    const float s = m.unit;
    const float ts = m.text_scale;
    return {20 * s, 18 * s * ts, 20 * s * ts, 15 * s * ts, 12 * s, 10 * s, 3 * s, 10 * s * ts,
            18 * s * ts + 4 * s + 10 * s * ts, 13 * s * ts};
}

TextRun run_of(std::string text, Box rect, Color color, float size, FontWeight weight) {
    TextRun run;
    run.text = std::move(text);
    run.rect = rect;
    run.color = color;
    run.size = size;
    run.wrap = true;
    run.weight = weight;
    return run;
}

Panel panel_of(Box rect, float radius, Color fill, Color border, float border_width) {
    Panel panel;
    panel.rect = rect;
    panel.radius = radius;
    panel.fill = fill;
    panel.border = border;
    panel.border_width = border_width;
    panel.rounded = radius > 0;
    return panel;
}

// The number is not held to 0..100 as the bar is: 0.456 gives 46, and 1.3 gives 130 beside a full
// bar.
std::string percent_text(float progress) {
    // Rounded before the cast; a progress far outside 0..1 must not overflow.
    const double pct = std::round(std::clamp(static_cast<double>(progress) * 100, -1e9, 1e9));
    return strings::format("loading_progress", {{"percent", std::to_string(static_cast<long long>(pct))}});
}

Color tone_color(const Palette& p, StatusTone tone) {
    switch (tone) {
        case StatusTone::Calm: return p[12];
        case StatusTone::Progress: return p[10];
        case StatusTone::Caution: return p[13];
        case StatusTone::Failure: return p[14];
        default: return p[15];
    }
}

}  // namespace

// Predicts the card's height at a given width by wrapping the same texts with the same weights and
// sizes that lay_status_card draws. Blocks that are absent or empty measure 0 and take no gap.
StatusMeasure measure_status(const StatusScreen& status, const Metrics& m, float width) {
    const StatusSizes z = sizes(m);
    StatusMeasure r;
    // Kept at 1 or more, so a very narrow card still wraps its text against a positive width.
    r.inner = std::max(width - 2 * z.pad, 1.0f);
    const float title = status.title.empty() ? 0
                                             : text::text_height(status.title, std::max(r.inner - (z.icon + m.gap), 1.0f),
                                                                 FontWeight::Medium, z.heading, 0);
    // A one-line title can be lower than the icon; taking the larger keeps the next block below
    // both.
    r.heading = std::max(title, z.icon);
    r.body = status.body.empty() ? 0 : text::text_height(status.body, r.inner, FontWeight::Regular, z.body, 0);
    r.detail = status.detail ? text::text_height(*status.detail, std::max(r.inner - z.stripe - 2 * z.detail_x, 1.0f),
                                                 FontWeight::Regular, z.body, 0) +
                                   2 * z.detail_y
                             : 0;
    const std::size_t n = status.buttons.size();
    r.total = 2 * z.pad + r.heading + (r.body > 0 ? r.body + m.gap : 0) + (r.detail > 0 ? r.detail + m.gap : 0) +
              (status.busy ? z.row + m.gap : 0) + static_cast<float>(n) * (m.button_height + m.gap) -
              (n == 0 ? 0 : 0);
    // Without buttons the gap after the last block is not counted.
    if (n == 0 && (r.body > 0 || r.detail > 0 || status.busy)) r.total -= m.gap;
    return r;
}

// Chooses a width, measures the card at it, then walks top down through the blocks with the
// measured heights. Each step of top has to match a term of the total in measure_status, or the
// buttons drift from the card's bottom edge.
void lay_status_card(ScreenLayout& out, const State& app, const Metrics& m, const Palette& p, Instant now) {
    const StatusScreen status = status_screen(app);
    const StatusSizes z = sizes(m);
    const float s = m.unit;
    const float available = m.content_bottom - m.content_top;
    float w = std::min(420 * s * m.text_scale, m.content_width);
    StatusMeasure r = measure_status(status, m, w);
    // A wider card wraps into fewer lines, so it grows by 15% a step, 420 to 483 to about 555,
    // until it fits or fills the content width. What still does not fit is reached by scrolling.
    while (r.total > available && w < m.content_width) {
        w = std::min(w * 1.15f, m.content_width);
        r = measure_status(status, m, w);
    }
    const float W = out.frame.width;
    const float x = (W - w) / 2;
    const float h = std::min(r.total, available);
    // The card stands on content_bottom and grows upwards, no higher than content_top.
    const float y = std::max(m.content_bottom - h, m.content_top);
    const Box card{x, y, w, h};
    out.frame.label_bounds = card;
    out.frame.panels.push_back(panel_of(card, 8 * s, p[0], p[9], 1));

    // The scroll counts only when the content is taller than the space, so a scroll value left in
    // the state cannot shift a card that fits.
    float top = y + z.pad - (r.total > available ? app.scroll : 0);
    // Text may be cut at the card's edge, so it is pushed with a clip. The icon, the detail box
    // and the busy row are instead left out whole unless the card contains them.
    const auto clipped = [&](TextRun run) {
        run.clip = card;
        out.frame.text_runs.push_back(std::move(run));
    };
    // Centres the icon on the title's first line, taken as 1.35 times the heading size, and not on
    // a title of several lines: (27 - 18) / 2 = 4.5 down at unit 1 and scale 1.
    const Box icon{x + z.pad, top + std::max(1.35f * z.heading - z.icon, 0.0f) / 2, z.icon, z.icon};
    if (card.contains(icon)) {
        out.frame.hud_icons.push_back(HudIconRun{icon.x, icon.y, z.icon, tone_color(p, status.tone), 0, status.icon});
    }
    clipped(run_of(status.title, {x + z.pad + z.icon + m.gap, top, r.inner - (z.icon + m.gap), r.heading}, p[5],
                   z.heading, FontWeight::Medium));
    top += r.heading + m.gap;
    if (r.body > 0) {
        clipped(run_of(status.body, {x + z.pad, top, r.inner, r.body}, p[6], z.body, FontWeight::Regular));
        top += r.body + m.gap;
    }
    if (status.detail) {
        const Box box{x + z.pad, top, r.inner, r.detail};
        if (card.contains(box)) {
            out.frame.panels.push_back(panel_of(box, 5 * s, p[2], p[2], 0));
            Panel stripe = panel_of({box.x, top, z.stripe, r.detail}, 0, p[9], p[9], 0);
            out.frame.panels.push_back(stripe);
        }
        clipped(run_of(*status.detail,
                       {box.x + z.stripe + z.detail_x, top + z.detail_y,
                        std::max(r.inner - z.stripe - 2 * z.detail_x, 1.0f), r.detail - 2 * z.detail_y},
                       p[5], z.body, FontWeight::Regular));
        top += r.detail + m.gap;
    }
    if (status.busy) {
        const Box row{x + z.pad, top, r.inner, z.row};
        if (card.contains(row)) {
            out.frame.panels.push_back(panel_of({row.x, top, r.inner, z.bar}, 3 * s, p[2], p[9], 1));
            // A progress that is not a number shows an empty bar, and values outside 0..1 stop at
            // its ends.
            const float fraction = std::isnan(app.progress) ? 0.0f : std::clamp(app.progress, 0.0f, 1.0f);
            out.frame.panels.push_back(panel_of({row.x, top, fraction * r.inner, z.bar}, 3 * s, p[12], p[12], 0));
            TextRun pct = run_of(percent_text(app.progress), {row.x, top + 4 * s + z.bar, r.inner, 18 * s * m.text_scale},
                                 p[6], z.percent, FontWeight::Regular);
            pct.align = 2;
            clipped(std::move(pct));
        }
        top += z.row + m.gap;
    }
    for (std::size_t i = 0; i < status.buttons.size(); ++i) {
        // Here top stays put and the index gives the offset, with the same step of button height
        // plus gap that the measured total uses.
        const Box rect{x + z.pad, top + (m.button_height + m.gap) * static_cast<float>(i), r.inner, m.button_height};
        // Inside the card itself: the status card has no separate band.
        place_button(out, app, status.buttons[i].action, i, rect, m.body, Band{card.y, card.bottom(), 0, 0}, now);
    }
}

// Stacks three lines upwards from a strip kept free for one button row. With bottom at 700, a gap
// of 8 and B of 20, the tops are 656, 618 and 574.
void lay_progress_lines(ScreenLayout& out, const State& app, const Metrics& m, const Palette& p) {
    const float H = out.frame.height;
    const float B = m.body;
    const float bottom = H - m.margin_y - m.button_height;
    const float spare_top = bottom - m.gap - 1.8f * B;
    const float percent_top = spare_top - m.gap - 1.5f * B;
    const float title_top = percent_top - m.gap - 1.8f * B;
    const auto line = [&](std::string text, float top, float height, Color ink, float size) {
        TextRun run = run_of(std::move(text), {m.margin_x, top, m.content_width, height}, ink, size, FontWeight::Regular);
        run.align = 1;
        out.frame.text_runs.push_back(std::move(run));
    };
    line(app.status_key.empty() ? std::string() : strings::text(app.status_key), title_top, 1.8f * B,
         p.backdrop_primary, B);
    line(percent_text(app.progress), percent_top, 1.5f * B, p.backdrop_primary, B);
    // An empty run that still holds the third line's place, so the frame has three runs here in
    // every case.
    line(std::string(), spare_top, 1.8f * B, p.backdrop_secondary, 0.85f * B);
}

void lay_local_scene(ScreenLayout& out, const State& app, const Metrics& m, const Palette& p, Instant now) {
    const float s = m.unit;
    const float B = m.body;
    out.frame.text_runs.push_back(run_of(strings::text("local_scene"), {m.margin_x, m.margin_y, m.content_width, 1.5f * B},
                                         p.backdrop_primary, B, FontWeight::Regular));
    const std::vector<Action> list = actions(app);
    // At most half the content width less the gap, so two buttons side by side fit.
    const float bw = std::min(270 * s * m.text_scale, (m.content_width - m.gap) / 2);
    float h = m.button_height;
    // All buttons take the height of the tallest, which keeps the row's edges level when one label
    // wraps.
    for (const Action& a : list) h = std::max(h, button_height(app, a, bw, B, m.button_height));
    const float y = out.frame.height - m.margin_y - h;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Box rect{m.margin_x + (bw + m.gap) * static_cast<float>(i), y, bw, h};
        push_control(app, out.spots, out.frame.controls, list[i], i, rect, B, now);
        // Pushed in the order of the action list, because lay_screen looks up app.focus as an
        // index into these rectangles.
        out.focus_rects.push_back(rect);
    }
}

}  // namespace qm_client::front::layout
