/*
 * Works out the room a pane may take on screen. pane_frame ends the layout's band above the sheet
 * and, off the desktop, starts it below the glance rectangle, then fills a Frame. On the desktop
 * it also asks free_band for the stretch left between the upper readouts and the slots.
 */
#include "qm_client/hud/pane_frame.hpp"

#include <algorithm>

namespace qm_client::hud {

namespace {

bool shown(const layout::Rect& r) { return r.w > 0 && r.h > 0; }

// The comparisons are strict, so rectangles that only share an edge do not count as overlapping.
bool across(const layout::Rect& a, const layout::Rect& b) { return a.x < b.x + b.w && b.x < a.x + a.w; }

}  // namespace

std::optional<std::pair<float, float>> free_band(const layout::Layout& laid, const layout::Rect& column, float gap) {
    const float H = laid.corners.height;
    float top = column.y;
    // The compass (its box, or its instrument and lobe at the top) and the
    // readouts.
    for (const layout::Rect& r : {laid.compass_box, laid.compass.instrument_rect(), laid.compass.lobe_rect(), laid.vital}) {
        // A box pushes the top down only if its centre is in the upper half: with H 1000, y 450
        // and h 120 centre at 510 and are ignored.
        if (shown(r) && r.y + r.h / 2 < H / 2) top = std::max(top, r.y + r.h + gap);
    }
    float bottom = column.y + column.h;
    const auto lower = [&](const layout::Rect& r) {
        if (shown(r)) bottom = std::min(bottom, r.y - gap);
    };
    for (const layout::SlotRect& s : laid.slots) lower(s.rect);
    for (const layout::Rect& r : laid.tier_tabs) lower(r);
    for (const auto& r : {laid.more, laid.cast, laid.roll_pill, laid.jump_pill}) {
        if (r) lower(*r);
    }
    if (bottom <= top) return std::nullopt;
    return std::pair{top, bottom};
}

pane::Frame pane_frame(const layout::Layout& laid, const layout::LayoutInput& in, const PaneFrameInput& now) {
    const float b = laid.unit / std::max(in.hud_scale, 0.01f);
    const float H = in.window.h;
    layout::Rect column = laid.band;
    // The inner max keeps this limit at 1 or more, however tall the sheet.
    column.h = std::min(column.h, std::max(H - now.sheet_height - 8 * b, column.y + 1) - column.y);
    if (laid.screen != layout::kDesktop && now.glance && shown(*now.glance) && across(*now.glance, column) &&
        now.glance->y + now.glance->h + 8 * b > column.y) {
        const float top = now.glance->y + now.glance->h + 8 * b;
        // The bottom edge stays put: y 100, h 500 and a new top of 158 leave h 442.
        column.h = std::max(column.h - (top - column.y), 1.0f);
        column.y = top;
    }

    pane::Frame f;
    f.pointer = now.pointer;
    f.window_width = in.window.w;
    f.window_height = H;
    f.frame = column;
    f.unit = b;
    f.text_scale = laid.text_scale;
    f.day = now.day;
    f.pressed = now.pressed;
    f.screen_kind = laid.screen;
    f.input_kind = now.device_mode;
    f.min_target = now.device_mode == pane::kTouchInput ? 44 * now.app_scale : 0;

    if (laid.screen == layout::kDesktop) f.band = free_band(laid, column, 8 * b);
    return f;
}

}  // namespace qm_client::hud
