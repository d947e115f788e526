/*
 * Lays out a notice panel with an icon, three texts and one button, and fades it in and out. lay
 * turns the state, window size and text scale into rectangles, and scrolls and clips the texts
 * when the panel is shorter than its content. check first decides whether there is anything to
 * draw, then works out the fade and builds the frame on the rectangles from lay. Neither changes
 * the state they are given.
 */
#include "qm_client/play/controller_notice.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "qm_client/strings.hpp"
#include "qm_client/theme.hpp"
#include "qm_render/front/text.hpp"

namespace qm_client::play::controller_notice {
namespace {

using qm_render::front::Color;
using qm_render::front::FontWeight;
using qm_render::front::Panel;
using qm_render::front::text::text_height;

struct Text {
    const char* key;
    float size;
    FontWeight face;
    bool soft;
};
// lay pairs these by index with its heights and vertical positions, so their order here is their
// order down the panel.
constexpr Text kTexts[3] = {{"controller_notice_title", 20, FontWeight::SemiBold, false},
                            {"controller_notice_body", 17, FontWeight::Regular, false},
                            {"controller_notice_pair", 13, FontWeight::Regular, true}};

// Multiplies the colour's own alpha: a colour with alpha 0.5 at a = 0.5 ends at 0.25, so
// translucent colours keep their proportion during the fade.
Color faded(Color c, float a) { return c.with_alpha(c.a * a); }

Panel rounded(Rect rect, float radius, Color fill, Color border, float border_width) {
    Panel p;
    p.rect = rect;
    p.radius = radius;
    p.fill = fill;
    p.border = border;
    p.border_width = border_width;
    p.rounded = true;
    return p;
}

}  // namespace

Laid lay(const NoticeState& state, hud::layout::Size window, float text_scale) {
    hud::layout::LayoutInput in = state.layout;
    in.window = window;
    const hud::layout::SafeFrame frame = in.frame();
    const float unit = std::max(in.unit, 0.01f);
    const float U = text_scale * unit * 1.75f;
    const float W = window.w;
    const float H = window.h;
    // The larger inset is used on both sides, which keeps the panel centred in the window unless
    // it moves beside the list.
    const float mx = std::max(frame.left, frame.right);
    const float my = std::max(frame.top, frame.bottom);
    float ax = mx;
    float aw = std::max(W - 2 * mx, 1.0f);
    // Beside the character list, when there is room right of it.
    if (!state.sheet_open && state.list_right) {
        const float left = std::max(*state.list_right + 12 * U, mx);
        const float room = W - mx - left;
        // text_scale is left out of this test: at unit 1 the room must be at least 420 wide
        // whatever the text size, or the notice stays centred in the window.
        if (room >= 240 * 1.75f * unit) {
            ax = left;
            aw = room;
        }
    }
    const float pw = std::min(360 * U, aw);
    const float iw = std::max(pw - 32 * U, 1.0f);
    std::array<float, 3> heights{};
    std::array<std::string, 3> words;
    for (std::size_t i = 0; i < 3; ++i) {
        words[i] = strings::text(kTexts[i].key);
        heights[i] = text_height(words[i], iw, kTexts[i].face, kTexts[i].size * U, 0);
    }
    const float title_y = 52 * U;
    const float body_y = title_y + heights[0] + 12 * U;
    const float pair_y = body_y + heights[1] + 12 * U;
    const float content = pair_y + heights[2] + 12 * U + 44 * U + 16 * U;
    const float ah = std::max(H - 2 * my, 1.0f);
    const float ph = std::min(content, ah);

    Laid out;
    out.unit = U;
    out.margins = {my, mx, my, mx};
    out.panel = {ax + (aw - pw) / 2, my + (ah - ph) / 2, pw, ph};
    // ph is at most content, so the upper limit is zero or more and a scroll kept from a taller
    // layout is pulled back into range.
    const float scroll = std::max(0.0f, std::min(state.scroll, content - ph));
    // The 124 is the 52 above the texts plus 12, 44 and 16 around and for the button, so in a
    // panel of full height the band holds exactly the three texts and their two gaps.
    const Rect band{out.panel.x + 16 * U, out.panel.y + 52 * U, iw, std::max(ph - 124 * U, 0.0f)};
    const Theme& t = theme(state.day);
    const float ys[3] = {title_y, body_y, pair_y};
    for (std::size_t i = 0; i < 3; ++i) {
        TextRun& run = out.texts[i];
        run.text = words[i];
        run.rect = {out.panel.x + 16 * U, out.panel.y + ys[i] - scroll, iw, heights[i]};
        run.color = kTexts[i].soft ? t.text_soft : t.text;
        run.clip = band;
        run.size = kTexts[i].size * U;
        run.wrap = true;
        run.align = 0;
        run.weight = kTexts[i].face;
    }
    // Placed from the panel's bottom edge, so the button stays still while the texts scroll.
    out.button = {out.panel.x + 16 * U, out.panel.y + ph - 60 * U, iw, 44 * U};
    return out;
}

std::optional<FrontFrame> check(const NoticeState& state, hud::layout::Size window, float text_scale, Clock::time_point now) {
    const double t = std::chrono::duration<double>(now - state.changed).count();
    // A hidden notice is still drawn for 0.08 s while it fades out, but not at all with reduced
    // motion.
    if (!state.shown && (state.reduce_motion || !(t < 0.08))) return std::nullopt;
    float k = 1;
    if (!state.reduce_motion) {
        if (now < state.changed) {
            k = 0;
        } else {
            // Cubic ease-out: 0.04 s after the change rest is 0.5 and k is 0.875, which gives
            // alpha 0.875 to a notice being shown and 0.125 to one being hidden.
            const float rest = 1 - static_cast<float>(std::min(t / 0.08, 1.0));
            k = 1 - rest * rest * rest;
        }
    }
    const float a = state.shown ? k : 1 - k;

    const Laid laid = lay(state, window, text_scale);
    const float U = laid.unit;
    const Theme& th = theme(state.day);
    FrontFrame f;
    f.width = window.w;
    f.height = window.h;
    f.day = state.day;
    f.still = state.reduce_motion;
    f.text_scale = text_scale;
    f.panels.push_back(rounded(laid.panel, 8 * U, faded(th.panel, a), faded(th.edge, a), 1));
    for (const TextRun& run : laid.texts) {
        TextRun r = run;
        r.color = faded(r.color, a);
        f.text_runs.push_back(std::move(r));
    }
    f.hud_icons.push_back({laid.panel.x + 16 * U, laid.panel.y + 16 * U, 24 * U, faded(th.caution, a), 0, 42});
    const Rect b = laid.button;
    // A ring 4 * U outside the button; its radius is the button's 8 * U plus that gap, which keeps
    // the two sets of corners concentric.
    f.panels.push_back(rounded({b.x - 4 * U, b.y - 4 * U, b.w + 8 * U, b.h + 8 * U}, 12 * U, Color{0, 0, 0, 0}, faded(th.accent, a), 2 * U));
    f.panels.push_back(rounded(b, 8 * U, faded(th.text, a), faded(th.edge, a), 1));
    TextRun label;
    label.text = strings::text("controller_notice_ok");
    label.rect = {b.x, b.y + (44 - 23) / 2.0f * U, b.w, 23 * U};
    label.color = faded(th.panel, a);
    label.size = 17 * U;
    label.align = 1;
    label.weight = FontWeight::Medium;
    f.text_runs.push_back(std::move(label));
    return f;
}

}  // namespace qm_client::play::controller_notice
