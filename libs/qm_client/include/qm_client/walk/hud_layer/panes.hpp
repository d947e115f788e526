// The in-world app's HUD layer: what is open over the world (a pane such as
// the controls screen; the pause menu beside it), the layout input the HUD
// is measured with, and the small pure pieces the frame advance uses (the
// fading copy of a closed menu frame).
//
// A new pane kind is one more alternative of `Pane`: give it a record here,
// a case in `App::pane_frame` (its drawing), `App::pane_key` and
// `App::pane_pointer` (its input) and `App::pane_effects` (what it asks of
// the app); `Layers::pane` then routes the input to it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qm_client/controls/screen.hpp"
#include "qm_client/hud/layout.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/macro_editor.hpp"
#include "qm_client/settings/front_settings.hpp"
#include "qm_render/front/frame.hpp"

namespace qm_client::walk {

// The controls screen over the world, with the families it was made for
// (a screen is kept for reuse only with the same families).
struct ControlsPane {
    controls::Controls screen;
    std::vector<controls::Family> families;
};

// The macro editor over the world; made afresh at every opening.
struct MacrosPane {
    macro_editor::Editor editor;
};

// What is open over the world and takes the input before it.
using Pane = std::variant<std::monostate, ControlsPane, MacrosPane>;

inline bool pane_open(const Pane& pane) { return !std::holds_alternative<std::monostate>(pane); }

// The HUD's layout input for a window from the interface settings: the
// HUD unit follows the HUD scale (and the window, never below half the
// 720-line size), the text scale is the settings' own, the input family is
// the device mode's.
hud::layout::LayoutInput hud_layout_input(const settings::Settings& interface, float width, float height,
                                          std::uint8_t device_mode);

// The pane frame for a HUD layout input: the window, its safe frame, the
// unit, text scale, theme and screen kind, and the pointer (a coordinate
// that is not a sound number reads 0).
pane::Frame pane_frame_for(const hud::layout::LayoutInput& in, bool day,
                           const std::optional<std::array<double, 2>>& pointer);

// A closed menu frame kept for its fade over the world: none once 0.4 s
// have passed; else a copy at the fading opacity, as an overlay, without
// a cursor.
std::optional<qm_render::front::FrontFrame> fading_menu_frame(std::chrono::steady_clock::time_point now,
                                                              const std::optional<qm_render::front::FrontFrame>& kept,
                                                              std::chrono::steady_clock::time_point kept_at);

}  // namespace qm_client::walk
