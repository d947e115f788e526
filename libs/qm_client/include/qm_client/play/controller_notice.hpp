// The controller pairing notice: a card shown when a game controller is
// first used, with one button that dismisses it.
#pragma once

#include "qm_client/play/play_ui.hpp"

namespace qm_client::play::controller_notice {

struct Layout {
    Rect card;
    Rect text;
    Rect button;
    float scroll = 0;  // the text's scroll, clamped to its overflow
};

Layout lay(const PlayUi& ui, float width, float height, float scale);
// Whether the notice is drawn now: while shown, and for 80 ms after it was
// dismissed.
bool check(const PlayUi& ui, Instant now);
// Draws the notice into the frame when `check` holds.
void draw(const PlayUi& ui, FrontFrame& frame, Instant now);

}  // namespace qm_client::play::controller_notice
