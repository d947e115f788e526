// The world map as the in-world app holds it: the map screen while it is
// open with the zoom level it keeps between openings, the key bindings that
// hold while it is open, the pan from held arrow keys and the stick, the
// pointer press on the minimap, the minimap's own zoom and picture, and the
// place list the map names the player's place from.
//
// The pure parts live here so that they can be tried without a window: the
// map's bindings made from the walk bindings, what a control does on the
// open map, the per-frame input of the map screen and the pan step. The maps
// part (`maps/maps.hpp`) carries them out.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qm_client/actions/bindings.hpp"
#include "qm_client/calendar.hpp"
#include "qm_client/hud/layout.hpp"
#include "qm_client/map/picture.hpp"
#include "qm_client/map/screen.hpp"
#include "qm_client/minimap.hpp"
#include "qm_client/settings/front_settings.hpp"

namespace qm_client::walk::world_map {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using actions::Binding;
using actions::Control;
using Rect = qm_render::front::Box;

// The map's own actions.
inline constexpr std::uint32_t kZoomIn = 81;
inline constexpr std::uint32_t kZoomOut = 82;
inline constexpr std::uint32_t kCentre = 83;
inline constexpr std::uint32_t kNext = 84;
inline constexpr std::uint32_t kMiniZoom = 85;
// Walk actions the open map answers to.
inline constexpr std::uint32_t kBack = 4;
inline constexpr std::uint32_t kToggleMap = 60;
inline constexpr std::uint32_t kCancel = 62;
inline constexpr std::uint32_t kCalendar = 79;

// One run of 8 m cells of a place: the cells of `row` from `first` up to
// (not including) `end`.
struct CellRun {
    std::int64_t row = 0;
    std::int64_t first = 0;
    std::int64_t end = 0;
};

struct Place {
    std::string name;
    bool shown = false;
    std::vector<CellRun> runs;  // sorted by row, then first column
};

// Where the last HUD frame put the minimap and its two buttons, and the
// card drawn round them with its readouts.
struct MinimapRecord {
    Rect minimap{};
    Rect zoom{};
    Rect third{};
    Rect card{};
};

struct Press {
    std::array<float, 2> at{};
};

struct WorldMap {
    // The map screen (present while open), its picture, markers and labels.
    map::WorldMap map;
    std::uint8_t remembered_zoom = map::kNear;
    // The rows that hold while the map is open, rebuilt at every opening.
    std::vector<Binding> bindings;
    std::array<bool, 4> held_pan{};  // left, right, up, down
    std::array<float, 2> stick_pan{};
    std::optional<Instant> step_clock;
    std::optional<Press> press;
    bool drag = false;
    std::optional<std::array<float, 2>> last_pointer;
    // The minimap of the last HUD frame; none when none was drawn.
    std::optional<MinimapRecord> minimap;
    std::uint8_t minimap_zoom = 0;
    // The picture the minimap shows, once it went into the picture sheet.
    minimap::KeptPicture kept;
    // Asked by the minimap's third button; the HUD hands it on.
    bool third_request = false;
    std::vector<Place> places;

    bool open() const { return map.screen.has_value(); }
};

// Map commands.
struct Next {
    bool backward = false;
};
struct Direction {
    float dx = 0;
    float dy = 0;
};
struct Close {};
struct Centre {};
struct Zoom {
    bool in = true;
    std::optional<map::Point> anchor;
};
struct Pan {
    float dx = 0;  // HUD units
    float dy = 0;
};
using Command = std::variant<Next, Direction, Close, Centre, Zoom, Pan>;

// The map's bindings: the walk rows with the map's four keys (C centre,
// minus and equal zoom, Tab next) put over the preset's rows for them; a
// key the player rebound away from the preset keeps the player's row.
std::vector<Binding> map_bindings(std::span<const Binding> current, std::span<const Binding> preset);

// What a control does on the open map: taken or not, and the command it
// gives. `held` is the set of controls held now (for modifier rows) and
// `selecting` whether the map screen has a marker in focus.
struct KeyOutcome {
    bool taken = false;
    std::optional<Command> command;
    // Which held-pan flag the key sets (arrow keys), 0..3.
    std::optional<std::size_t> pan_flag;
};
KeyOutcome map_key(std::span<const Binding> bindings, Control control, std::span<const Control> held, bool selecting);

// The pack's places as the place list: each shown, with its cells' runs
// (row, first column, end column) in row and column order; runs that hold
// no cell are dropped.
std::vector<Place> places_of(std::span<const map::PlaceLabel> labels);

// The first shown place holding the player's 8 m cell.
std::optional<std::string> place_at(std::span<const Place> places, double x, double z);

// The step of the held-key pan: the seconds since the step clock, at most a
// tenth, none when the clock lies ahead; the clock becomes `now`.
double step_seconds(std::optional<Instant>& clock, Instant now);

// The pan direction from the held flags and the stick, each axis in [-1, 1].
std::array<float, 2> pan_direction(const std::array<bool, 4>& held, const std::array<float, 2>& stick);

// What the map screen's frame input is built from, each frame.
struct FrameContext {
    float width = 1;  // window, in points
    float height = 1;
    std::optional<hud::layout::Layout> layout;  // the HUD's current layout
    std::uint8_t family = 0;  // 0 keyboard and mouse, 1 controller, 2 remote, 3 touch
    std::span<const Binding> bindings;  // for the key hints
    double player_x = 0;
    double player_z = 0;
    double heading = 0;  // the walk input's, radians
    std::optional<map::Point> pointer;
    settings::Settings interface;
    bool reduce_motion = false;
    Instant now{};
};

// The map screen's input for this frame; none while the map is closed.
std::optional<map::MapInput> frame_input(const WorldMap& state, const FrameContext& context);

// The civil date (UTC) of a sky time, the day the calendar opens on; none
// for a time that names no date.
std::optional<calendar::CivilDate> sky_date(double unix_seconds);

// Whether p lies in r: left and top edges inside, right and bottom outside.
bool inside(const Rect& r, std::array<float, 2> p);

}  // namespace qm_client::walk::world_map
