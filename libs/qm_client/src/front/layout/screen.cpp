/*
 * Turns the app state into a ScreenLayout: the frame to draw, the spots that can be hit and the
 * focus rectangles. screen_layout runs lay_screen once and, if the notice heading asks for it, a
 * second time in compact form. Each pass works out metrics, palette and heading first, because the
 * cards read the content area from the metrics, then hands over to the card for the current
 * screen. The focus point comes last, since it reads the rectangles that the card has filled in.
 * The world settings screen leaves this path at the start.
 */
#include "qm_client/front/layout/screen.hpp"

#include "front/state.hpp"

#include <algorithm>

#include "qm_client/front/entry_notice.hpp"
#include "qm_client/front/layout/world_settings.hpp"
#include "qm_client/strings.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::front::layout {
namespace {

using qm_render::front::FontWeight;
using qm_render::front::Panel;
using qm_render::front::TextRun;
using qm_render::front::icons::HudIconRun;
namespace text = qm_render::front::text;

enum class Badge { None, Dot, Danger, Warning };

struct StartTitle {
    std::string text;
    Badge badge = Badge::None;
};

// The first match wins, so the order is the priority: an override hides everything else, and a
// pending resume shows before the signed-in state. With no match the card has no title line and
// gives it no height.
std::optional<StartTitle> start_title(const State& app) {
    if (app.status_override) return StartTitle{*app.status_override};
    // Compares shown text and not a state, so it matches only while status_text equals the current
    // wording of these two strings.
    if (app.status_text == strings::text("signed_out") || app.status_text == strings::text("approved")) {
        return StartTitle{app.status_text};
    }
    if (app.device_resume_pending) return StartTitle{strings::text("signing_in")};
    if (app.signed_in) return StartTitle{strings::text("signed_in"), Badge::Dot};
    if (app.device_token && app.device_resume_timer) return StartTitle{strings::text("unavailable"), Badge::Danger};
    if (app.sign_in_ended) return StartTitle{strings::text("signin_ended"), Badge::Warning};
    return std::nullopt;
}

}  // namespace

void lay_card(ScreenLayout& out, const State& app, const Metrics& m, const Palette& p, Instant now) {
    switch (app.screen) {
        case Screen::Home: return lay_start_card(out, app, m, p, now);
        case Screen::Progress:
            // A saved screen means that the progress is shown in its place for a while, so it gets
            // plain lines and no card.
            if (app.saved_screen.has_value()) return lay_progress_lines(out, app, m, p);
            return lay_status_card(out, app, m, p, now);
        case Screen::LocalScene: return lay_local_scene(out, app, m, p, now);
        case Screen::SignIn:
        case Screen::Settings: return lay_form_card(out, app, m, p, now);
    }
}

// Measures title and buttons first to get the card's height, then places lockup, title and buttons
// downwards with those same heights.
void lay_start_card(ScreenLayout& out, const State& app, const Metrics& m, const Palette& p, Instant now) {
    const float s = m.unit;
    const float ts = m.text_scale;
    const float B = m.body;
    const float cw = std::min(360 * s * ts, m.content_width);
    const float pad = 20 * s;
    const float iw = std::max(cw - 2 * pad, 1.0f);

    const std::optional<StartTitle> title = start_title(app);
    const float badge = 16 * s * ts;
    // Only a title with a badge is indented. The same indent narrows the measured and the drawn
    // text, so both wrap alike.
    const float indent = title && title->badge != Badge::None ? badge + m.gap : 0;
    const float title_size = 0.85f * B;
    // Includes the gap below the title; the text's own rectangle takes it off again.
    const float title_h =
        title ? text::text_height(title->text, std::max(iw - indent, 1.0f), FontWeight::Regular, title_size, 0) + m.gap
              : 0;

    const std::vector<Action> list = actions(app);
    std::vector<float> heights;
    float sum = 0;
    for (const Action& a : list) {
        heights.push_back(button_height(app, a, iw, B, std::max(m.button_height, 44 * s)));
        sum += heights.back();
    }
    const float bh = 38 * s * std::min(ts, 1.25f);
    // Scale that fits the lockup into iw by bh, measured against 300 by 50. With iw 320 and bh 38
    // it is min(1.07, 0.76) = 0.76, which gives a height r of 38. The lower limit keeps r above
    // zero.
    const float k = std::max(std::min(iw / 300, bh / 50), 0.01f);
    const float r = std::max(50 * k, 238 * k * 57 / 300);
    const float gaps = list.empty() ? 0 : m.gap * static_cast<float>(list.size() - 1);
    const float ch = std::min(2 * pad + r + 14 * s + title_h + sum + gaps, m.content_bottom - m.content_top);

    const float W = out.frame.width;
    // Aims the card's centre at 72% of the content width, then keeps it between the margins. The
    // inner max keeps the upper limit from falling below the lower one, which std::clamp requires.
    const float x = std::clamp(m.margin_x + 0.72f * m.content_width - cw / 2, m.margin_x,
                               std::max(W - m.margin_x - cw, m.margin_x));
    const float y = std::max((m.margin_y + m.content_bottom - ch) / 2, m.content_top);
    const Box card{x, y, cw, ch};
    out.frame.label_bounds = card;
    Panel panel;
    panel.rect = card;
    panel.radius = 8 * s;
    panel.fill = p[0];
    panel.border = p[9];
    panel.border_width = 1;
    panel.rounded = true;
    out.frame.panels.push_back(panel);

    float top = y + pad - app.scroll;
    std::vector<Brand> lockup;
    push_brand(lockup, true, {x + pad, top, iw, bh});
    // The lockup is shown whole or not at all once scrolling moves part of it past the card's
    // edge; its space is used up either way.
    const bool inside = std::all_of(lockup.begin(), lockup.end(), [&](const Brand& b) { return card.contains(b.rect); });
    if (inside) out.frame.brands.insert(out.frame.brands.end(), lockup.begin(), lockup.end());
    top += 14 * s + r;

    if (title) {
        const float first_line = title_size * 1.35f;
        if (title->badge == Badge::Dot) {
            Panel dot;
            // A side of 0.6 with 0.2 left on both sides centres the dot in the badge's square, and
            // a radius of half the side makes it round.
            dot.rect = Box{x + pad + 0.2f * badge, top + (first_line - 0.6f * badge) / 2, 0.6f * badge, 0.6f * badge};
            dot.radius = 0.3f * badge;
            dot.fill = p[12];
            dot.border = p[12];
            dot.rounded = true;
            out.frame.panels.push_back(dot);
        } else if (title->badge != Badge::None) {
            const bool danger = title->badge == Badge::Danger;
            out.frame.hud_icons.push_back(HudIconRun{x + pad, top + (first_line - badge) / 2, badge,
                                                     danger ? p[14] : p[13], 0, danger ? kIconStop : kIconWarning});
        }
        TextRun run;
        run.text = title->text;
        run.rect = Box{x + pad + indent, top, std::max(iw - indent, 1.0f), title_h - m.gap};
        run.color = p[5];
        run.size = title_size;
        run.wrap = true;
        out.frame.text_runs.push_back(std::move(run));
        top += title_h;
    }

    const Band band{card.y + pad, card.bottom() - pad, 0, 0.1f};
    for (std::size_t i = 0; i < list.size(); ++i) {
        place_button(out, app, list[i], i, {x + pad, top, iw, heights[i]}, B, band, now);
        top += heights[i] + m.gap;
    }
}

ScreenLayout lay_screen(const State& app, bool compact, const LayoutContext& context) {
    // Opened from the world, the settings screen is a layout of its own.
    if (world_settings::shown(app)) return world_settings::fit(app).layout;
    Metrics m = metrics(app, compact);
    const Palette p = palette(app);
    std::optional<entry_notice::Line> line;
    if (context.notices && is_framed(app)) {
        const notice::Snapshot snap = notice::snapshot(*context.notices, context.now);
        line = entry_notice::lines(snap.notice, snap.stop, false, context.now);
    }
    const HeadingPlan heading = plan_heading(app, m, line);
    // Only the compact pass moves the content down below the heading. It has to happen before a
    // card is laid, as the cards take their space from content_top.
    if (compact && heading.line) m.content_top = m.margin_y + m.gap + heading.reserved;

    ScreenLayout out;
    out.frame = base_frame(app, m, p);
    if (app.keyboard_target) {
        lay_keyboard_card(out, app, m, p, context.now);
    } else {
        lay_card(out, app, m, p, context.now);
    }
    if (heading.line) out.again = push_notice_heading(out, app, m, *heading.line);
    push_version_line(out.frame, m, p);
    // A focus index past the end leaves the frame's focus as base_frame set it. The horizontal
    // share is counted from the right edge: a box at 200, 100 wide, in a frame of 1000 gives 0.75.
    if (app.focus < out.focus_rects.size()) {
        const Box& f = out.focus_rects[app.focus];
        out.frame.focus = std::array{1 - (f.x + f.w / 2) / out.frame.width, (f.y + f.h / 2) / out.frame.height};
    }
    return out;
}

// Two passes at most: the compact result is returned even if it asks again.
ScreenLayout screen_layout(const State& app, const LayoutContext& context) {
    ScreenLayout first = lay_screen(app, false, context);
    if (!first.again) return first;
    return lay_screen(app, true, context);
}

}  // namespace qm_client::front::layout
