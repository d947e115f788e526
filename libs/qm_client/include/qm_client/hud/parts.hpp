// The HUD parts' shared drawing vocabulary: the painter every part draws
// with, text placement with the television minimum, the hover tint and focus
// ring, tiles, chips, key caps and the fade of what a part drew.
//
// HUD parts keep no state: they read the world HUD state handed to the
// painter and append panels, text runs and HUD icon runs to the frame.
// Pointer hits reach the panel layer through the part ids below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qm_client/hud/layout.hpp"
#include "qm_client/theme.hpp"
#include "qm_render/front/frame.hpp"

namespace qm_client::hud::parts {

using qm_render::front::FrontFrame;
using Ink = qm_render::front::Color;
using qm_render::front::icons::HudIcon;
using compass::Point;
using Rect = qm_render::front::Box;

// The HUD part ids shared with the panel layer's hit test.
inline constexpr std::uint8_t kSlotPart = 4;
inline constexpr std::uint8_t kMorePart = 5;
inline constexpr std::uint8_t kChipPartA = 6;
inline constexpr std::uint8_t kChipPartB = 7;
inline constexpr std::uint8_t kChatTabPart = 9;
inline constexpr std::uint8_t kChatLinesPart = 10;
inline constexpr std::uint8_t kChatPinPart = 11;
inline constexpr std::uint8_t kChatExpandPart = 12;
inline constexpr std::uint8_t kChatNewestPart = 13;
inline constexpr std::uint8_t kQuickReplyPart = 14;
inline constexpr std::uint8_t kChannelPart = 15;
inline constexpr std::uint8_t kChatFieldPart = 16;
inline constexpr std::uint8_t kSendPart = 17;

// A HUD part and the item within it. Only slots, chat tabs and quick replies
// tell their items apart.
struct PartRef {
    std::uint8_t part = 0;
    std::uint64_t item = 0;
};

// Whether `ref` names `part` (and, where items count, `item`).
bool names(const std::optional<PartRef>& ref, std::uint8_t part, std::uint64_t item);

struct ChatLine {
    std::string sender;  // may be empty
    std::string text;
    float life = 0;  // shows as a faded line while above 0
    std::uint8_t channel = 0;  // 0 say, 1 whisper, other system
};

struct Alert {
    std::string title;
    std::string text;
    std::uint8_t urgent = 0;  // bit 0
    HudIcon icon = 0;
};

struct ChatState {
    bool typing = false;
    bool reading = false;
    bool pinned = false;
    bool expanded = false;
    bool filter_on = false;
    std::uint8_t filter_channel = 0;  // 0 say, 1 whisper, 2 system
    std::array<std::uint64_t, 4> unread{};  // All, Say, Whisper, System
    std::uint64_t newer = 0;  // matching lines below the view
    std::uint8_t link = 0;  // 1 reconnecting, 3 loading history, else ready
    std::vector<ChatLine> lines;  // oldest first
    std::string input;
    std::string whisper_target;
    std::string error;
    std::optional<std::string> planned_stop;
    // The channel picker's text, from the chat input record.
    std::string channel_label;
};

struct SlotState {
    std::string key;
    std::optional<std::string> letters;
    std::optional<std::uint32_t> count;
    bool armed = false;
    std::optional<std::pair<std::uint8_t, std::uint8_t>> uses;
    std::uint8_t state = 0;  // 0 normal, 1 placeholder, 2 blocked, 3 loading
    HudIcon icon = 255;      // 255: none
};

struct Breath {
    bool shown = false;
    float left = 0;
    float full = 0;
};

struct LevelReadout {
    std::uint16_t level = 0;
    std::uint64_t experience = 0;
    std::uint64_t needed = 0;  // 0: no bar
    std::uint64_t rested = 0;
    std::optional<std::string> gain;
    float gain_fade = 0;
};

// The world HUD state as the HUD parts read it; the panel layer keeps it.
struct HudState {
    std::optional<PartRef> hovered;
    std::optional<PartRef> focused;
    std::optional<PartRef> pressed;
    ChatState chat;
    std::uint8_t connection = 0;  // 0 connected, 3 loading the character, else reconnecting
    std::vector<Alert> alerts;
    bool readouts_on_alert_layer = false;
    Breath breath;
    std::optional<LevelReadout> level;
    std::array<SlotState, 24> slots{};
};

// One frame's drawing context, lent to every part.
struct Painter {
    FrontFrame& frame;
    const layout::Layout& layout;
    const HudState& hud;
    Theme theme;

    bool television() const { return layout.screen == layout::kTelevision; }
};

// A text style in pixels: the television draws every style under 13 as 13/18.
struct PixelStyle {
    float size = 0;
    float line = 0;
    FontWeight face = FontWeight::Regular;
};
PixelStyle pixels(const layout::Layout& layout, TextStyle style);

// `style` in another face.
constexpr TextStyle with_face(TextStyle style, FontWeight face) {
    style.face = face;
    return style;
}

// Counts of a frame's lists, taken before a part draws.
struct Mark {
    std::size_t panels = 0;
    std::size_t texts = 0;
    std::size_t icons = 0;
};
Mark mark(const FrontFrame& frame);

// A key cap: its label and hint shape (0..17).
struct KeyCap {
    std::string label;
    HintShape shape = 0;
};

// Appends one wrapped, left-aligned text run in the style's pixels; a
// rectangle without area appends nothing. Returns whether it appended.
bool put_text(FrontFrame& frame, const layout::Layout& layout, std::string text, Rect rect, TextStyle style, Ink ink);

void highlight(Painter& p, Rect rect, std::uint8_t part, std::uint64_t item, bool inset, float radius_units);
void tile(Painter& p, Rect rect, std::optional<std::uint8_t> part, std::uint64_t item, bool empty);
void chip(Painter& p, Rect rect, std::uint8_t part, std::string label);
void fade_since(FrontFrame& frame, const Mark& since, float factor);

// Draws a key cap with its top-left corner at `origin`; returns its width.
float key_cap(Painter& p, Point origin, const KeyCap& cap, float min_height);
// The width `key_cap` would draw at `font_px`, without drawing.
float cap_width(const KeyCap& cap, float font_px, float unit, float min_height);

// A HUD panel as these helpers append it: a box, solid until `dash` gives it
// the HUD's dash pattern (4u dashes, 3u gaps).
qm_render::front::Panel box(Rect rect, float radius, Ink fill, Ink border,
                            float border_width);
void dash(const layout::Layout& layout, qm_render::front::Panel& panel);

void icon(FrontFrame& frame, HudIcon kind, float x, float y, float size, Ink ink);

// The readouts column in `vital`: connection banner and first alert card
// (kept by the pass whose `alert_layer` matches the HUD's choice), then, in
// the HUD pass only, the breath meter and the level card.
void readouts(Painter& p, bool alert_layer);

// One action-bar slot (index 0..23), or the more-slots tile.
void slot(Painter& p, Rect rect, std::size_t index, bool more);

// `text` up to byte `cut` (moved back to a character boundary, at most the
// length), trailing white space removed, then "…".
std::string ellipsize(std::string_view text, std::size_t cut);

// The lengths above 0 laid in a row 8 units apart; 0 when none is above 0.
float row_length(const std::array<float, 4>& lengths, float unit);

Alert sample_warning(std::string_view text);
Alert sample_countdown(std::string_view time, std::string_view text, bool urgent);

struct FittedAlert {
    std::string text;
    float title_height = 0;
    float text_height = 0;
};
// An alert's text fitted to a card `width` wide: two lines at most (one on a
// phone at text scale 1.5 or more), cut at a word with an ellipsis.
FittedAlert fit_lines(const layout::Layout& layout, const Alert& alert, float width);

// The chat: the open box with tabs, lines and input row while typing or
// reading, else the recent lines still alive as faded lines over the world.
void chat_box(Painter& p);

}  // namespace qm_client::hud::parts
