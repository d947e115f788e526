// The steps of the whole-HUD drawing that have files of their own, and the
// small helpers they share. Private to the HUD parts.
#pragma once

#include <string>
#include <string_view>

#include "qm_client/hud/parts.hpp"

namespace qm_client::hud::parts::steps {

// The interaction prompt in the layout's prompt rectangle.
void prompt(Painter& p);
// Tier tabs, bar, slots, caps, toggles, tier fade and marks, tier button and
// the gamepad tier row; then the extra-slot grid and the notice line.
void action_bar(Painter& p);

// The alert the readouts show while connected: the first of the list, when it
// has a title or a text. One with neither has nothing to say and shows no
// card (its icon would not fit the card's padding alone).
const Alert* shown_alert(const HudState& hud);

// A HUD panel with the theme's drop shadow and a 1u border.
qm_render::front::Panel shadowed(const Painter& p, Rect rect, float radius, Ink fill, Ink border);
// The theme's drop shadow at the layout's unit.
qm_render::front::Panel::Shadow theme_shadow(const Painter& p);
// A plain panel: no border, no shadow.
qm_render::front::Panel flat(Rect rect, float radius, Ink fill);

// Appends a text run and sets its alignment (0 left, 1 centre, 2 right) and
// wrapping; nothing for a box without area.
void text(Painter& p, std::string text, Rect box, TextStyle style, Ink ink, std::uint8_t align, bool wrap);

// Lines of `text` wrapped to `width` at pixel size `size`: the 1.35 rule,
// rounded, at least 1.
float lines(std::string_view text, float width, float size, FontWeight face);

// "{seconds} s" for a cooldown: the seconds left rounded up to tenths, at
// least 0.1.
std::string cooldown_text(float seconds_left);
// Seconds left rounded up to tenths, at least 0.1.
float tenths_up(float seconds_left);

}  // namespace qm_client::hud::parts::steps
