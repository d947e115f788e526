// Small drawing helpers the sheets, the townsfolk panel and the list sheets
// share: a fitted label with a count, an item slot, a tab strip, a text
// control, a coin amount, and two text lookups. None keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qm_client/theme.hpp"
#include "qm_proto/wire/townsfolk.hpp"
#include "qm_render/front/frame.hpp"

namespace qm_client::play {

using qm_render::front::FrontFrame;
using Ink = qm_render::front::Color;
using Rect = qm_render::front::Box;

// Theme colour n (0..17 by role, 19 the shadow) of a theme.
Ink theme_ink(const Theme& theme, int n);
const Theme& theme_of(bool day);

// The accent given as the outline of panels drawn without one.
inline constexpr Ink kAccent{184.0f / 255.0f, 131.0f / 255.0f, 47.0f / 255.0f, 1.0f};

// The HUD's coin inks, day and night.
Ink gold_ink(bool day);
Ink silver_ink(bool day);
Ink copper_ink(bool day);

struct SlotLabel {
    std::string text;
    std::int64_t count = 0;
};

struct Tab {
    std::string label;
    Rect rect;
    bool selected = false;
};

// A panel with the fields the helpers set; all others empty.
qm_render::front::Panel panel(Rect rect, float radius, Ink fill, Ink border, float border_width);

void push_fitted_label(FrontFrame& frame, Rect box, std::string_view text, std::int64_t count, Ink ink, float size);
void push_slot(FrontFrame& frame, Rect rect, const std::optional<SlotLabel>& label, float unit, bool focused,
               bool muted, bool day);
void push_tabs(FrontFrame& frame, const std::vector<Tab>& tabs, float unit, bool day);
// Kind 0 a button or slot, 1 a text spot; `state` the caller's second flag
// (shown muted).
void push_text_spot(FrontFrame& frame, Rect rect, std::string_view text, std::uint8_t kind, bool state, bool focused,
                    float size);
// Returns the width drawn from the leftmost number to the right edge.
float push_coins(FrontFrame& frame, std::int64_t amount, bool day, float right, float baseline, float size);

// The key's text with "{name}" filled in.
std::string with_name(std::string_view key, std::string_view name);
// A literal line as it is; a key's text, or none when the table lacks it.
std::optional<std::string> townsfolk_text(const qm_proto::wire::schema::play::TownsfolkText& text);

// `rect` lies wholly inside `clip` (the clip of a non-negative size).
bool rect_within(Rect rect, Rect clip);

}  // namespace qm_client::play
