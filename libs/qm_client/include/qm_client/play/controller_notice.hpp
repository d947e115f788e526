// The controller notice: on a television the world is played with a game
// controller, so while the panel layer flags that one is needed the in-world
// app draws this modal notice over the world, with an OK button. `lay` gives
// its geometry (the panel layer hit-tests the button with it) and `check`
// decides each frame whether it is drawn and builds its drawing list.
#pragma once

#include <array>
#include <chrono>
#include <optional>

#include "qm_client/hud/layout.hpp"
#include "qm_render/front/frame.hpp"

namespace qm_client::play::controller_notice {

using Clock = std::chrono::steady_clock;
using Rect = qm_render::front::Box;
using qm_render::front::FrontFrame;
using qm_render::front::TextRun;

// What the notice reads of the panel layer.
struct NoticeState {
    bool shown = false;
    Clock::time_point changed{};  // the shown flag's last change
    float scroll = 0;             // pixels, 0 or more
    bool day = false;
    bool reduce_motion = false;
    // A sheet other than the character list and form is open.
    bool sheet_open = false;
    // While the character list shows, the largest right edge (pixels) of its
    // rows as the sheet lays them out; none when it has none.
    std::optional<float> list_right;
    hud::layout::LayoutInput layout;
};

// The laid-out notice.
struct Laid {
    std::array<TextRun, 3> texts;  // title, body, pairing line
    Rect panel;
    Rect button;
    float unit = 1;  // U: text scale x layout unit x 1.75
    std::array<float, 4> margins{};  // vertical, horizontal, vertical, horizontal
};

// How long the notice fades in and out.
inline constexpr std::chrono::milliseconds kFade{80};

Laid lay(const NoticeState& state, hud::layout::Size window, float text_scale);

// The notice's own drawing list, or none while it is not drawn.
std::optional<FrontFrame> check(const NoticeState& state, hud::layout::Size window, float text_scale, Clock::time_point now);

}  // namespace qm_client::play::controller_notice
