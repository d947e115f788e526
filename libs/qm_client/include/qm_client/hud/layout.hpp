// The HUD layout model: one description of the screen in, the rectangle of
// every HUD part out.
//
// Callers build a fresh LayoutInput every frame. The HUD measuring step runs
// Layout::make once, measures the texts that fit and writes their sizes back
// into the input's measured fields; the caller then runs Layout::make again.
// Nothing persists between calls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qm_client/hud/compass.hpp"
#include "qm_render/front/frame.hpp"

namespace qm_client::hud::layout {

using Rect = qm_render::front::Box;

// Screen kinds; any other value lays out as the desktop.
inline constexpr std::uint8_t kDesktop = 0;
inline constexpr std::uint8_t kTelevision = 1;
inline constexpr std::uint8_t kPhone = 2;

// Input families, the four binding families.
inline constexpr std::uint8_t kKeyboardMouse = 0;
inline constexpr std::uint8_t kGamepad = 1;
inline constexpr std::uint8_t kRemote = 2;
inline constexpr std::uint8_t kTouch = 3;

// Camera cutout kinds, read by the compass.
inline constexpr std::uint8_t kNoCutout = 0;
inline constexpr std::uint8_t kIsland = 1;
inline constexpr std::uint8_t kPunchHole = 2;

struct Size {
    float w = 0;
    float h = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The rounded screen corners a rectangle must keep clear of.
struct Corners {
    // Top-left, top-right, bottom-right, bottom-left.
    std::array<float, 4> radii{};
    float width = 0;
    float height = 0;
    float clearance = 0;

    // `rect` moved inward clear of the corner arcs; its size never changes.
    Rect clear(Rect rect) const;

    friend bool operator==(const Corners&, const Corners&) = default;
};

struct SafeFrame {
    float top = 0;
    float right = 0;
    float bottom = 0;
    float left = 0;
    Corners corners;
};

struct LayoutInput {
    Size window;
    std::array<float, 4> insets{};  // top, right, bottom, left
    std::array<float, 4> radii{};   // top-left, top-right, bottom-right, bottom-left
    Rect cutout;
    std::uint8_t cutout_kind = kNoCutout;
    float unit = 1;
    float text_scale = 1;
    float hud_scale = 1;
    std::uint8_t screen = kDesktop;
    std::uint8_t input = kKeyboardMouse;
    // Option bytes: bit 0 counts.
    std::uint8_t chat_open = 0;
    std::uint8_t chat_pinned = 0;
    std::uint8_t chat_tall = 0;
    std::uint8_t prompt_shown = 0;
    std::uint8_t bar_page = 0;
    std::uint8_t dock_stacked = 0;
    std::uint8_t prompt_centred = 0;
    // Written by the measuring step with the prompt's size: the prompt is
    // the downed panel.
    std::uint8_t downed = 0;
    std::uint64_t tier = 0;
    // Measured by the HUD measuring step; absent ones take their defaults.
    std::optional<float> prompt_width;
    std::optional<float> prompt_height;
    std::optional<float> chat_width;
    std::optional<float> hint_width;
    std::optional<float> vital_height;
    std::optional<float> vital_width;
    std::optional<float> chat_height;
    std::optional<float> panel_width;
    std::optional<std::array<float, 3>> tier_labels;
    std::optional<float> send_width;
    std::optional<float> picker_width;
    std::optional<float> tab_label;
    std::optional<float> jump_width;
    std::optional<float> roll_width;
    std::optional<std::pair<float, float>> pill_widths;  // roll pill, jump pill
    std::optional<Size> cast_size;
    std::optional<Size> prompt_size;
    // Only its presence counts: it sets `Layout::extra_measured`.
    std::optional<Size> extra;

    SafeFrame frame() const;
};

// One action-bar cell and its slot id (tier x 8 + slot number).
struct SlotRect {
    Rect rect;
    std::uint64_t slot = 0;
    friend bool operator==(const SlotRect&, const SlotRect&) = default;
};

struct Kept {
    std::vector<Rect> rects;
    Corners corners;
};

struct Layout {
    Rect safe;
    std::vector<SlotRect> slots;
    std::vector<Rect> tier_tabs;
    std::vector<Rect> chat_tabs;
    std::vector<Rect> chat_keys;
    compass::Compass compass;
    Rect band;
    Rect vital;
    Rect compass_box;
    Rect chat;
    Rect ghost;
    Rect chat_list;
    std::optional<Rect> prompt;
    std::optional<Rect> dock;
    std::optional<Rect> hint;
    std::optional<Rect> menu;
    std::optional<Rect> rail;
    std::optional<Rect> map;
    std::optional<Rect> bags;
    std::optional<Rect> chat_button;
    std::optional<Rect> jump;
    std::optional<Rect> roll;
    std::optional<Rect> more;
    std::optional<Rect> end_cell;
    std::optional<Rect> fifth_cell;
    std::optional<Rect> roll_pill;
    std::optional<Rect> jump_pill;
    std::optional<Rect> tier_tab;
    std::array<Rect, 3> tier_cells{};
    std::optional<Rect> cast;
    std::optional<Rect> pin;
    std::optional<Rect> expand;
    std::optional<Rect> new_lines;
    std::optional<Rect> picker;
    std::optional<Rect> field;
    std::optional<Rect> send;
    float unit = 1;  // the HUD unit
    float text_scale = 1;
    Corners corners;
    float prompt_room = 0;
    std::uint8_t ghost_under_vital = 0;
    std::uint8_t screen = kDesktop;
    std::uint8_t input = kKeyboardMouse;
    bool extra_measured = false;
    // The rail's openers are rows wide enough for their labels (not the
    // touch squares).
    bool rail_labels = false;
    // The touch roll and jump buttons are as wide as their measured labels.
    bool button_labels = false;

    // The compact touch bar's extra cells: the cell at the end cycles the
    // tier; the fifth cell of the one-row bar switches its four slots
    // between the field and the battle dock.
    const std::optional<Rect>& tier_button() const { return end_cell; }
    const std::optional<Rect>& dock_toggle() const { return fifth_cell; }

    // Places every part for one input.
    static Layout make(const LayoutInput& in);

    // The occupied rectangles (empty ones dropped) and the corners.
    Kept keep() const;
    // What name plates and world labels keep out of: the occupied
    // rectangles, then the compass (its instrument and lobe) and the minimap
    // card when one is shown.
    Kept keep_clear(const std::optional<Rect>& glance) const;
};

}  // namespace qm_client::hud::layout

namespace qm_client::hud::parts {

// The drawn shape of a key hint, by the gamepad key's label.
using HintShape = std::uint8_t;
HintShape pad(std::string_view label);

enum class RollBlock : std::uint8_t { Mounted, Swimming, Climbing, FlightPath };
// The UI text of a refused roll.
std::string reason(RollBlock block);

}  // namespace qm_client::hud::parts
