// Hand-made HUD layouts and lookups into drawing lists, shared by the HUD
// drawing tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qm_client/hud/parts.hpp"

namespace qm_client::hud::testing {

using parts::FrontFrame;
using parts::Rect;
using qm_render::front::Panel;
using qm_render::front::TextRun;
using qm_render::front::icons::HudIconRun;

// A layout with only the frame, units and kinds set: 1000 x 700 window,
// safe frame (20, 20, 960, 660).
inline layout::Layout hand_layout(std::uint8_t input = layout::kKeyboardMouse, float u = 1, float ts = 1,
                                  std::uint8_t screen = layout::kDesktop) {
    layout::Layout l;
    l.safe = {20, 20, 960, 660};
    // The band covers the whole safe frame, as on a screen where no compass column takes its left
    // part.
    l.band = l.safe;
    l.corners.width = 1000;
    l.corners.height = 700;
    l.unit = u;
    l.text_scale = ts;
    l.input = input;
    l.screen = screen;
    l.prompt_room = 600;
    return l;
}

// Matches the whole text, not a part of it, and gives the first match in drawing order. The
// pointer leads into the frame's own list, so it holds only while that frame lives unchanged; null
// means no run has the text.
inline const TextRun* find_text(const FrontFrame& f, const std::string& text) {
    for (const TextRun& r : f.text_runs) {
        if (r.text == text) return &r;
    }
    return nullptr;
}

// Counts repeats, which find_text cannot tell from a single run.
inline std::size_t count_text(const FrontFrame& f, const std::string& text) {
    std::size_t n = 0;
    for (const TextRun& r : f.text_runs) n += r.text == text ? 1 : 0;
    return n;
}

// Uses plain equality with no tolerance, so a test has to give the very rectangle that was
// computed.
inline const Panel* find_panel(const FrontFrame& f, Rect rect) {
    for (const Panel& p : f.panels) {
        if (p.rect == rect) return &p;
    }
    return nullptr;
}

inline const HudIconRun* find_icon(const FrontFrame& f, std::uint8_t kind) {
    for (const HudIconRun& i : f.hud_icons) {
        if (i.kind == kind) return &i;
    }
    return nullptr;
}

inline bool same(qm_render::front::Color a, qm_render::front::Color b) { return a == b; }

}  // namespace qm_client::hud::testing
