// The settings screen opened from inside a running world: the interface
// preferences the front end and the world share, as rows of segmented
// choices, steppers and switches in one or two columns on a card, with the
// account's add-method buttons above them while signed in.
//
// The screen keeps no state: it is rebuilt from the front end every frame;
// the scroll offset and the focus are the front end's.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qm_client/front/actions.hpp"
#include "qm_client/front/layout/metrics.hpp"

namespace qm_client::front::world_settings {

using qm_render::front::Box;
using qm_render::front::Color;
using qm_render::front::FrontFrame;

// A segmented control: the option texts and the selected one.
struct Choice {
    std::vector<std::string> options;
    std::size_t selected = 0;
};
// A stepper: the value between a smaller and a larger button.
struct ValueText {
    std::string text;
};
// A switch.
struct Toggle {
    bool on = false;
};
using Value = std::variant<Choice, ValueText, Toggle>;

struct Row {
    std::string label;
    Value value;
    // The control's action; a stepper's smaller (left) button.
    Action main;
    // A stepper's larger (right) button; unused by the other kinds.
    Action second;
};

// The screen's sizes at unit u and the text scale.
struct Sizes {
    float unit = 1;
    float label = 15;         // L
    float control_text = 13;  // C
    float small = 12;         // S
    float row_height = 40;    // R, a one-line row
    float control_height = 28;  // H
};
Sizes sizes(float unit, float text_scale, bool television);

// The interface palette of the settings screens, day or night form. Only
// the entries these screens draw with are filled; the rest stay clear.
struct Palette {
    std::array<Color, 16> colors{};
    bool day = false;
    const Color& operator[](std::size_t i) const { return colors[i]; }
};
// The day form by the day theme, or the system theme while the system
// appearance is not dark: the front frame's own day flag.
Palette palette(bool day);
// Rules, the selected pill and a switch row's hover panel draw no border
// but carry this colour.
inline constexpr Color kBorderGold = {184 / 255.0f, 131 / 255.0f, 47 / 255.0f, 1};

// The rows of the two groups, in screen order: theme, clock, chat fade and
// the two steppers; then the switches (windowed only when the window mode
// can change).
std::vector<Row> first_group(const State& app);
std::vector<Row> second_group(const State& app);

// The row's height in a column `width` wide: one line when label and value
// fit side by side, else the label above the control.
float row_height(const Sizes& sizes, const Row& row, float width);
// The width the group's widest row needs on one line.
float column_width(std::span<const Row> rows, const Sizes& sizes);

// The action's place in the screen's list is the focus index / the hovered
// index (hovered only in pointer mode). An action not in the list is neither.
bool is_focused(std::span<const Action> list, const State& app, const Action& action);
bool is_hovered(const State& app, std::span<const Action> list, const Action& action);

// What the row painter draws into and with.
struct PaintInput {
    const Sizes& sizes;
    float x = 0;  // the column's left edge
    float width = 0;
    // The visible band; also the clip of every text run.
    Box band;
    const Palette& palette;
    std::span<const Action> actions;  // the screen's list, in focus order
    const State& app;
    FrontFrame& frame;
    std::vector<layout::HitSpot>& spots;
};
// Paints the rows one under another from `top`; every row's hit spots are
// appended, drawn or not, so that the focus can reach a row out of view and
// the scroll bring it in. Returns the y below the last row.
float paint_rows(const PaintInput& in, float top, std::span<const Row> rows);

// The add-method buttons' labels with their actions, in the list's order.
std::vector<std::pair<std::string, Action>> account_rows(const State& app);

// The laid-out screen: the frame, one focus rectangle per action of the
// list (a zero rectangle for an action without a control), and the hit
// spots of the drawn controls, which alone take the pointer.
struct Laid {
    layout::ScreenLayout layout;
    Box band;            // the visible band of the scrolled content
    float offset = 0;    // the scroll offset in use, within 0 and the overflow
    float overflow = 0;  // how far the content reaches past the band
    float fit = 1;       // visible height over needed height
    float unit = 1;
};
// One layout at unit u.
Laid rows(const State& app, float unit);
// The layout whose unit shrinks (by at most a fifth) until the content fits.
Laid fit(const State& app);

// A pointer press on a choice picks the segment under the pointer, at
// `fraction` (0..1) across the control, and stores the settings; false for
// any other action, which is then pressed as usual.
bool pick(State& app, const Action& action, float fraction);

// The screen is shown: the settings screen opened from the world, with no
// on-screen keyboard and no update check holding the screen.
bool shown(const State& app);

}  // namespace qm_client::front::world_settings
