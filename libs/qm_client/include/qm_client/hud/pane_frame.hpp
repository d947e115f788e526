// The frame a pane screen (the controls screen, the macro editor) is laid
// out in, built from the HUD layout of the same frame.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "qm_client/hud/layout.hpp"
#include "qm_client/pane.hpp"

namespace qm_client::hud {

// What the in-world app knows of this frame besides the HUD layout.
struct PaneFrameInput {
    std::optional<pane::Point> pointer;  // when the cursor's position is known
    bool pressed = false;                // the primary pointer button is down
    bool day = false;                    // the day theme
    std::uint8_t device_mode = 0;        // 0 keyboard, 1 controller, 2 remote, 3 pointer (touch)
    float app_scale = 1;                 // the app's own UI scale
    float sheet_height = 0;              // an open bottom sheet of the panel layer, else 0
    std::optional<layout::Rect> glance;  // the minimap glance card when it is shown
};

// The free span of a column between the HUD's top parts (the compass and
// the readouts) and the action bar's cluster (its slots, tier tabs, the
// more toggle, the cast bar and the roll and jump pills), `gap` from each;
// none when nothing is left. The pause menu and the desktop panes sit in it.
std::optional<std::pair<float, float>> free_band(const layout::Layout& laid, const layout::Rect& column, float gap);

// The pane frame: the layout's column (beside a side compass, the whole
// safe height) ending 8 b above an open bottom sheet, b being the layout
// unit without the HUD scale; on television and phone layouts the column
// starts 8 b below a glance card over it. On the desktop the band runs from
// the bottom of the compass and the readouts + 8 b to the top of the action
// bar's cluster - 8 b (or the column's bottom), when that is not empty. The
// minimum target is 44 times the app's scale in pointer mode, else 0.
pane::Frame pane_frame(const layout::Layout& laid, const layout::LayoutInput& in, const PaneFrameInput& now);

}  // namespace qm_client::hud
