// The HUD focus: how a player without a pointer (controller, remote or the
// keyboard alone) reaches the HUD's interactive parts. The focus itself is
// the panel layer's (`world_hud.hud.focused`, none for no focus); these
// functions list the parts that can hold it in the HUD as laid out now and
// carry out one front action on it.
//
// The focus list is never stored: it is built anew for every key from the
// layout, so it follows slots coming and going and the chat opening or
// closing. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "qm_client/hud/layout.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_render/front/frame.hpp"

namespace qm_client::play {
struct PlayUi;
}

namespace qm_client::walk::hud_input {

using hud::parts::PartRef;

// Front actions the focus carries out.
inline constexpr std::uint32_t kFocusNext = 1;
inline constexpr std::uint32_t kFocusPrevious = 2;
inline constexpr std::uint32_t kConfirm = 3;
inline constexpr std::uint32_t kBack = 4;
inline constexpr std::uint32_t kFocusUp = 5;
inline constexpr std::uint32_t kFocusDown = 6;
inline constexpr std::uint32_t kFocusLeft = 7;
inline constexpr std::uint32_t kFocusRight = 8;
inline constexpr std::uint32_t kSubmit = 9;
inline constexpr std::uint32_t kCancelOrMenu = 62;

// The HUD as it is laid out now, for the panel layer's flags; asked again
// when a press changed the layout (the chat opening).
using LayoutOf = std::function<hud::layout::Layout(const play::PlayUi&)>;

// The parts that can hold the focus, in focus order: the target part, the
// slots (all 24 while the more-slots panel is open), the more-slots button,
// the bags button, the chat's parts (open) or its button (closed), the two
// fixed buttons and the map button.
std::vector<PartRef> focus_list(const play::PlayUi& ui, const hud::layout::Layout& layout);

// One front action on the focus: moves it, presses the focused part
// (confirm, submit) or drops it (back, cancel). Nothing without a focus.
void focus_key(play::PlayUi& ui, std::uint32_t action, std::uint32_t tick, const LayoutOf& layout_of);

}  // namespace qm_client::walk::hud_input

namespace qm_client::walk {

// The world HUD frame split for a menu frame fading over it: the returned
// scene layer keeps the people figures and the scene records and drops every
// interface element; `frame` becomes the interface layer, without scene
// records, drawn as an overlay above the fading menu.
qm_render::front::FrontFrame split_hud_layers(qm_render::front::FrontFrame& frame);

}  // namespace qm_client::walk
