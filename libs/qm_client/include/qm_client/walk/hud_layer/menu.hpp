// The pause menu over the world: its rows, its state between frames, its
// drawing (a fading box of rows with a log-out confirmation over it) and its
// keyboard and pointer handling. The app acts on the row the menu chose.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qm_client/actions/bindings.hpp"
#include "qm_client/hud/layout.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_render/front/frame.hpp"

namespace qm_client::walk::menu {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using qm_render::front::Box;
using qm_render::front::FrontFrame;
using Control = qm_proto::settings::Control;

enum class Row : std::uint8_t {
    resume = 0,
    map = 1,
    settings = 2,
    controls = 3,
    macros = 4,
    log_out = 5,
    quit = 6,
    cancel = 7,          // the confirmation's way back
    confirm_log_out = 8, // the confirmation's log out
    close = 9,           // the header's close button
};
inline constexpr std::uint8_t kNoRow = 255;

// The text a row shows.
std::string row_text(Row row);

// Resume, map (when allowed), settings, controls, macros, log out, quit
// (when allowed).
std::vector<Row> rows(bool quit_allowed, bool map_allowed);

struct Hit {
    Row row = Row::resume;
    Box rect;
};

// Device modes, as the HUD focus follows them.
inline constexpr std::uint8_t kKeyboardMode = 0;
inline constexpr std::uint8_t kControllerMode = 1;
inline constexpr std::uint8_t kRemoteMode = 2;
inline constexpr std::uint8_t kPointerMode = 3;

struct State {
    bool open = false;
    std::optional<Instant> changed;  // the last open or close
    bool confirm = false;            // the log-out confirmation shows
    std::optional<Instant> confirm_changed;
    // Into the row list, or into the confirmation's two buttons while it shows.
    std::optional<std::size_t> selected;
    std::optional<Row> remembered;  // the row acted on last
    std::optional<std::array<double, 2>> pointer;
    float scroll = 0;
    bool scroll_to_selection = false;
    std::uint8_t requested = kNoRow;
    std::uint8_t pressed = kNoRow;
    bool page_opened = false;
    // Rebuilt by every drawn frame.
    std::vector<Hit> hits;
};

// 0..1: how far the box has come in (open) or gone (closed); 1 without an
// instant or with reduced motion. The ease is cubic over 80 ms.
float progress(bool open, std::optional<Instant> changed, Instant now, bool reduced);

// The character's experience as the sheet reads it.
struct Experience {
    std::uint64_t experience = 0;
    std::uint64_t needed = 0;  // 0: the highest level
    std::uint64_t rested = 0;
};

// The character sheet at the head of the menu: the character's name and
// level, and the experience line when the world has said where it stands.
struct SheetLines {
    std::string name;
    std::uint16_t level = 0;
    std::optional<Experience> experience;
};

// The sheet's title and experience line (none without an experience record).
std::string sheet_title(const SheetLines& sheet);
std::optional<std::string> experience_line(const SheetLines& sheet);

// What the menu's drawing reads of the app.
struct Look {
    hud::layout::LayoutInput layout;  // window, insets, unit, text scale, screen kind
    std::optional<hud::layout::Layout> hud;  // the HUD's last layout: the box fits between its parts
    bool day = false;
    bool reduced = false;
    std::uint8_t device_mode = kKeyboardMode;
    bool in_play = false;  // a character is in the world
    bool map_allowed = true;
    // The keyboard's closing hint and the map row's key, when bound.
    std::optional<hud::parts::KeyCap> close_key;
    std::optional<hud::parts::KeyCap> map_key;
    std::string character_name;
    // The character sheet's lines; none while no character is in play.
    std::optional<SheetLines> sheet;
    // The planned-stop line, while the world has announced one far enough off.
    std::optional<std::string> announcement;
    // The minimap glance's card as the HUD last drew it: the box keeps below it.
    std::optional<Box> glance;
};

struct PauseFrame {
    FrontFrame frame;
    // Centred in the window instead of between the HUD's top and bottom parts.
    bool centred = false;
};

// The menu frame, none while it is fully gone or no character is in play.
// Rebuilds the hit list, moves the selection to a requested row and keeps
// the selected row in view.
std::optional<PauseFrame> pause_frame(const Look& look, State& state, Instant now);

// What the panel layer says of the pointer: it holds it (a drag), or it
// moved under the pointer a moment ago and is still settling.
struct PointerGuard {
    bool panel_layer = false;
    bool hold = false;
    bool reduced = false;
    std::optional<Instant> settle;
};
inline constexpr auto kPointerSettle = std::chrono::milliseconds(80);

// The cursor form over the menu's frame at `pointer` (none: no pointer): the
// hover form over a row or button the menu drew while the pointer acts as a
// free cursor, else the arrow; while the panel layer holds or settles the
// pointer, the form the frame's controls give.
std::uint8_t menu_cursor(const PointerGuard& guard, const State& state, const FrontFrame& frame,
                         std::optional<std::array<double, 2>> pointer, bool pointer_mode, Instant now);

// The row under a point of the last drawn frame (half-open rectangles), or
// kNoRow.
std::uint8_t row_at(const State& state, std::array<double, 2> point);

// The rows the keys move over: the confirmation's two buttons while it
// shows, else the row list.
std::vector<Row> key_rows(const State& state, std::span<const Row> list);

// A key of the open menu, with the action the walk bindings give it: moves
// the selection, or gives the row to act on (Back gives close). None when
// the menu does not take the key.
struct KeyResult {
    bool taken = false;
    std::optional<Row> act;
};
KeyResult key(State& state, std::span<const Row> list, Control code, actions::Resolved action);

}  // namespace qm_client::walk::menu
