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
#include <limits>
#include <optional>
#include <span>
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
// The rest of the whole HUD's parts, by the kinds the hit test returns.
inline constexpr std::uint8_t kCompassPart = 0;
inline constexpr std::uint8_t kLobePart = 1;
inline constexpr std::uint8_t kPromptPart = 3;
inline constexpr std::uint8_t kTierButtonPart = kChipPartA;
inline constexpr std::uint8_t kDockTogglePart = kChipPartB;
inline constexpr std::uint8_t kChatOpenerPart = 8;
inline constexpr std::uint8_t kBagsPart = 18;
inline constexpr std::uint8_t kMapRailPart = 19;
inline constexpr std::uint8_t kJumpPart = 20;
inline constexpr std::uint8_t kRollPart = 21;

// A HUD part and the item within it. Only slots, chat tabs and quick replies
// tell their items apart.
struct PartRef {
    std::uint8_t part = 0;
    std::uint64_t item = 0;
};

// The panel layer's name for a HUD part reference.
using Target = PartRef;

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
    // Cooling down: the base tier's slots mark their shift and ctrl
    // counterparts' cooldowns.
    bool cooling = false;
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

// A key cap: its label and hint shape (0..17).
struct KeyCap {
    std::string label;
    HintShape shape = 0;
};
// A key hint is drawn as its key cap.
using KeyHint = KeyCap;

// A timed line over the world: the level banner or the discovery line.
struct Banner {
    std::string text;
    float strength = 1;  // opacity 0..1
};

// The interaction prompt near the action bar, or the downed panel.
struct Prompt {
    std::string title;   // also the downed button's label
    std::string work;    // shown instead of the title while busy
    std::string second;  // what it applies to
    std::string detail;  // a reason below the rows; the whole message in the error state
    std::optional<KeyCap> key;
    std::optional<float> progress;  // 0..1
    bool downed = false;
    std::uint8_t state = 0;  // 0 ready, 1 disabled, 2 error, 3 busy
};
inline constexpr std::uint8_t kPromptReady = 0;
inline constexpr std::uint8_t kPromptDisabled = 1;
inline constexpr std::uint8_t kPromptError = 2;
inline constexpr std::uint8_t kPromptBusy = 3;

struct CastReadout {
    std::string text;
    float progress = 0;  // 0..1
};

// The tooltip of an action-bar slot (tier x 8 + slot number).
struct Tooltip {
    std::uint64_t slot = 0;
    std::string title;
    std::string body;
    std::vector<std::string> details;
};

// Roll readout states; any other value means roll is not available.
inline constexpr std::uint8_t kRollReady = 0;
inline constexpr std::uint8_t kRollCooling = 1;

// The world HUD state as the HUD parts read it; the panel layer keeps it.
// Timers count seconds since their part changed; +infinity shows the part
// settled.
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

    // Compass: with state 3 (loading) only the heading is shown.
    compass::Reading compass;
    std::uint8_t compass_state = 0;
    // Banners: the level banner over the discovery line.
    std::optional<Banner> headline;
    std::optional<Banner> subline;
    // Interaction prompt and its fade.
    std::optional<Prompt> prompt;
    float prompt_since = std::numeric_limits<float>::infinity();
    bool prompt_visible = true;
    // Key hints of the rail's openers.
    std::optional<KeyCap> map_hint;
    std::optional<KeyCap> bags_hint;
    std::optional<KeyCap> chat_hint;
    // Action bar: the tier shown (a larger value counts as 2) and its fade.
    std::uint8_t tier = 0;
    float tier_since = std::numeric_limits<float>::infinity();
    bool more_open = false;
    bool battle_dock = false;
    KeyCap shift_hint;
    KeyCap ctrl_hint;
    // Readouts beside the bar.
    std::uint8_t roll_state = kRollReady;
    float roll_left = 0;   // seconds, while cooling
    float roll_total = 0;  // seconds of the whole cooldown
    std::string roll_text;
    std::string jump_text;
    std::optional<CastReadout> cast;
    std::optional<std::string> notice;
    std::optional<Tooltip> tooltip;
    // The chat box's fade, and the chat key hint shown with keyboard and mouse.
    float chat_since = std::numeric_limits<float>::infinity();
    bool chat_visible = true;
    std::optional<KeyCap> chat_key_hint;
    // The interface button's key hint.
    std::optional<KeyCap> interface_hint;
};

// One frame's drawing context, lent to every part.
struct Painter {
    FrontFrame& frame;
    const layout::Layout& layout;
    const HudState& hud;
    Theme theme;

    bool television() const { return layout.screen == layout::kTelevision; }
};
using HudPainter = Painter;

// The HUD's own colours beside the theme: 28 entries, a day and a night
// table chosen by the frame's day flag. Entries no HUD part draws with are
// left transparent.
using HudInks = std::array<Ink, 28>;
inline constexpr std::size_t kBarFill = 9;
inline constexpr std::size_t kBarBorder = 10;
inline constexpr std::size_t kBadge = 11;
inline constexpr std::size_t kNoticeFill = 19;
inline constexpr std::size_t kNoticeText = 20;
inline constexpr std::size_t kNoticeBorder = 21;
inline constexpr std::size_t kGold = 25;
inline constexpr std::size_t kSilver = 26;
inline constexpr std::size_t kCopper = 27;
const HudInks& hud_inks(bool day);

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


// One control's hint row: its key cap with the label in it, at `origin`;
// returns its width.
inline float hint_row(Painter& p, Point origin, const KeyCap& hint, float height) {
    return key_cap(p, origin, hint, height);
}
// The short label of the tier button or the dock toggle, in a pill.
inline void label_pill(Painter& p, Rect rect, std::uint8_t part, std::string text) {
    chip(p, rect, part, std::move(text));
}
// The background of a roll or jump readout or button; a disabled pill has
// no part (so no highlight) and the dashed look.
inline void readout_pill(Painter& p, Rect rect, std::optional<std::uint8_t> part, std::uint64_t index, bool disabled) {
    tile(p, rect, part, index, disabled);
}

// The width of `hint`'s cap in the layout's key-cap size (12 tu, 13 tu on a
// television), at least `min_height` high.
float cap_width(const KeyCap& hint, const layout::Layout& layout, float min_height);

// A chord of key caps joined by "+", from `origin`; returns its width.
float draw_hints(FrontFrame& frame, const layout::Layout& layout, Point origin, std::span<const KeyCap> hints,
                 float cap_height);

// The pause menu's hint row for `hint`, ending at the anchor's x and centred
// on its y, at the menu's own unit and text pixel scale.
void menu_hints(FrontFrame& frame, const layout::Layout& layout, const HudState& hud, const KeyCap& hint,
                Point anchor, float text_pixel_scale, float unit);

// The measured size of the interaction prompt; `second_row` when its second
// text needs a row of its own. `min_unit` sizes the touch minimum (44 of it).
struct PromptSize {
    float width = 0;
    float height = 0;
    bool second_row = false;
};
PromptSize prompt_size(float min_unit, const layout::Layout& layout, const Prompt& prompt);

// The grid of the 24 extra slots above the action bar; empty without a bar.
std::vector<layout::SlotRect> more_slots(const layout::Layout& layout);

// Measures the texts the layout sizes parts by and writes their sizes into
// the input; the caller then lays out the returned input.
layout::LayoutInput measure(layout::LayoutInput in, const HudState& hud);

// The whole HUD for one frame, appended to `frame`.
void draw(FrontFrame& frame, const layout::Layout& layout, const HudState& hud);

// The alert layer: its own drawing list (the base frame's settings, none of
// its elements) and where it goes.
struct AlertLayer {
    FrontFrame frame;
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};
std::optional<AlertLayer> alert_layer(const FrontFrame& base, const layout::Layout& layout, const HudState& hud);

// A frame that takes `base`'s settings (size, time, theme, flags) and none of
// its elements.
FrontFrame empty_like(const FrontFrame& base);

// The ease-out of a fade over `duration` seconds: 1 - (1 - clamp(t / d))^3;
// 1 under reduced motion.
float ease_out(float seconds, float duration, bool reduced_motion);

}  // namespace qm_client::hud::parts
