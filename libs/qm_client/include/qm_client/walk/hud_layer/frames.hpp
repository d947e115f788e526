// The HUD layer's small pure functions: the layout input the HUD is measured
// with, and the fading copy of a closed pause-menu frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "qm_client/hud/layout.hpp"
#include "qm_client/settings/front_settings.hpp"
#include "qm_render/front/frame.hpp"

namespace qm_client::walk {

// The HUD's layout input for a window from the interface settings: the
// HUD unit follows the HUD scale (and the window, never below half the
// 720-line size), the text scale is the settings' own, the input family is
// the device mode's, the screen kind the one given.
hud::layout::LayoutInput hud_layout_input(const settings::Settings& interface, float width, float height,
                                          std::uint8_t device_mode, std::uint8_t screen = hud::layout::kDesktop);

// A closed menu frame kept for its fade over the world: none once 0.4 s
// have passed; else a copy at the fading opacity, as an overlay, without
// a cursor.
std::optional<qm_render::front::FrontFrame> fading_menu_frame(std::chrono::steady_clock::time_point now,
                                                              const std::optional<qm_render::front::FrontFrame>& kept,
                                                              std::chrono::steady_clock::time_point kept_at);

}  // namespace qm_client::walk
