// The panes over the world that edit the account's settings: the controls
// screen and the macro editor. Either takes the input before the world
// while it is open (`Layers::pane`).
//
// A new pane kind is one more alternative of `Pane`: give it a record here,
// a case in `Panels::pane_frame` (its drawing), `Panels::pane_key` and
// `Panels::pane_pointer` (its input) and `Panels::pane_effects` (what it
// asks of the app).
#pragma once

#include <array>
#include <optional>
#include <variant>
#include <vector>

#include "qm_client/controls/screen.hpp"
#include "qm_client/hud/layout.hpp"
#include "qm_client/macro_editor.hpp"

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

// The pane frame for a HUD layout input: the window, its safe frame, the
// unit, text scale, theme and screen kind, and the pointer (a coordinate
// that is not a sound number reads 0).
pane::Frame pane_frame_for(const hud::layout::LayoutInput& in, bool day,
                           const std::optional<std::array<double, 2>>& pointer);

}  // namespace qm_client::walk
