/*
 * Prepares what the walking mode's world map needs: bindings with the map's own actions, commands
 * for key presses, place lookup and the input for one drawn frame. The rows from map_bindings put
 * those actions on keys the player has not rebound, and both map_key and the hint strip look them
 * up there. places_of builds the cell runs that place_at searches, and frame_input uses that
 * search for the location line. Nothing is kept between calls here: step_seconds advances a clock
 * its caller owns, and frame_input returns pointers into the WorldMap it was given.
 */
#include "qm_client/walk/maps/world_map.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qm_client/play/world_hud.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::walk::world_map {
namespace {

using actions::BindingContext;
using actions::BindingTarget;
using C = Control;
using Kind = BindingTarget::Kind;

constexpr double kPi = 3.14159265358979323846;
constexpr double kLongestStep = 0.1;

// A row that needs held modifiers or a certain context is not plain, so a chord on a key never
// passes for the binding of the key alone.
bool plain(const Binding& row) { return row.held == 0 && row.context == BindingContext::kAny; }

// The earliest match wins, so row order decides between duplicates. The result points into the
// caller's rows and is valid only until they change.
const Binding* first_plain(std::span<const Binding> rows, Control control) {
    for (const Binding& row : rows) {
        if (row.control == control && plain(row)) return &row;
    }
    return nullptr;
}

// The player left the control as the preset has it.
bool same_target(const Binding* a, const Binding* b) {
    // Two missing rows count as equal, so a key bound on neither side is free for the map. One
    // missing row means the player added or removed a binding.
    if (a == nullptr || b == nullptr) return a == nullptr && b == nullptr;
    return a->target.kind == b->target.kind && a->target.value == b->target.value;
}

// The value is read only for the action kind, because in a modifier row the same field holds a
// modifier number.
std::optional<std::uint32_t> action_of(const Binding* row) {
    if (row == nullptr || row->target.kind != Kind::kAction) return std::nullopt;
    return row->target.value;
}

std::optional<hud::parts::KeyCap> cap_of(std::uint8_t family, std::uint32_t action, std::span<const Binding> bindings) {
    const auto hint = play::world_hud::key_hint(family, action, bindings);
    if (!hint) return std::nullopt;
    return hud::parts::KeyCap{hint->text, hint->shape};
}

hud::parts::KeyCap word_cap(std::string_view id) { return hud::parts::KeyCap{strings::text(id), 0}; }

}  // namespace

// Works on a copy, so the walking bindings stay as they are. If Tab still has its preset target it
// becomes kNext here; if the player moved it to something else, that choice stays and the map gets
// no Tab. Chords on these keys are kept either way.
std::vector<Binding> map_bindings(std::span<const Binding> current, std::span<const Binding> preset) {
    std::vector<Binding> rows(current.begin(), current.end());
    constexpr std::array<std::pair<Control, std::uint32_t>, 4> kKeys{{
        {C::kKeyboardC, kCentre},
        {C::kKeyboardMinus, kZoomOut},
        {C::kKeyboardEqual, kZoomIn},
        {C::kKeyboardTab, kNext},
    }};
    for (const auto& [control, action] : kKeys) {
        const Binding* mine = first_plain(rows, control);
        const Binding* stock = first_plain(preset, control);
        if (!same_target(mine, stock)) continue;
        // The pointer mine reaches into rows and is dead after this erase, so the comparison has
        // to come before it. All plain rows of the key go, since first_plain would otherwise find
        // an older one ahead of the row added at the end.
        std::erase_if(rows, [&](const Binding& row) { return row.control == control && plain(row); });
        rows.push_back(Binding{control, BindingTarget{Kind::kAction, action}, 0, BindingContext::kAny});
    }
    return rows;
}

// Decides in stages: fixed controls first, then the row bound to the key, then the command for
// that row or control. The outcome says whether the map takes the key and, if so, which command or
// pan flag results.
KeyOutcome map_key(std::span<const Binding> bindings, Control c, std::span<const Control> held, bool selecting) {
    KeyOutcome out;
    switch (c) {
        case C::kRemoteLongPress:
        case C::kRemoteUp:
        case C::kRemoteDown:
        case C::kRemoteLeft:
        case C::kRemoteRight:
        case C::kRemoteConfirm:
        case C::kRemoteBack:
        case C::kRemotePlayPause:
        case C::kRemoteDoubleClick: out.taken = true; return out;
        // The numbers 0 to 3 stand for left, right, up and down, the same pairs that pan_direction
        // sets against each other. The arrows return before any binding is read, so rebinding them
        // does not change panning.
        case C::kKeyboardLeft: out.pan_flag = 0; out.taken = true; return out;
        case C::kKeyboardRight: out.pan_flag = 1; out.taken = true; return out;
        case C::kKeyboardUp: out.pan_flag = 2; out.taken = true; return out;
        case C::kKeyboardDown: out.pan_flag = 3; out.taken = true; return out;
        default: break;
    }

    const Binding* row = first_plain(bindings, c);
    // A modifier pressed alone does nothing by itself; it counts later, when it appears in held
    // together with another key.
    if (row != nullptr && row->target.kind == Kind::kModifier) return out;
    // The modifiers held with the key pick the row bound with exactly them.
    std::uint8_t bits = 0;
    for (Control h : held) {
        const Binding* mod = first_plain(bindings, h);
        // Modifier values 1 to 8 map to bits 0 to 7, so holding modifiers 1 and 3 gives binary
        // 101, which is 5. The range check keeps the shift inside the eight bits of the mask.
        if (mod != nullptr && mod->target.kind == Kind::kModifier && mod->target.value >= 1 && mod->target.value <= 8) {
            bits = static_cast<std::uint8_t>(bits | (1u << (mod->target.value - 1)));
        }
    }
    // If no row asks for exactly this set of modifiers, the plain row found above stays in force.
    if (bits != 0) {
        for (const Binding& r : bindings) {
            if (r.control == c && r.held == bits && r.context == BindingContext::kAny) {
                row = &r;
                break;
            }
        }
    }
    const std::optional<std::uint32_t> action = action_of(row);
    const auto is = [&](std::uint32_t a) { return action && *action == a; };
    // Shift+Tab arrives as a control of its own, so it steps backwards only while plain Tab still
    // means kNext.
    const std::optional<std::uint32_t> tab = action_of(first_plain(bindings, C::kKeyboardTab));

    std::optional<Command> command;
    // The gamepad tests name the control itself and so hold whatever action is bound to it.
    if (c == C::kGamepadAscend || is(kZoomIn)) {
        command = Zoom{true, std::nullopt};
    } else if (c == C::kGamepadDescend || is(kZoomOut)) {
        command = Zoom{false, std::nullopt};
    } else if (c == C::kGamepadFly || is(kCentre)) {
        command = Centre{};
    } else if (is(kNext)) {
        command = Next{false};
    } else if (c == C::kKeyboardShiftTab && tab && *tab == kNext) {
        command = Next{true};
    } else if (c == C::kGamepadBack) {
        command = Close{};
    } else if ((c == C::kKeyboardEnter || c == C::kGamepadConfirm) && selecting) {
        // Without a selection these two keys drop out of the chain and are handled by their bound
        // action, if they have one.
        command = Close{};
    } else if (c == C::kGamepadDpadUp) {
        command = Direction{0, -1};
    } else if (c == C::kGamepadDpadRight) {
        command = Direction{1, 0};
    } else if (c == C::kGamepadDpadDown) {
        command = Direction{0, 1};
    } else if (c == C::kGamepadDpadLeft) {
        command = Direction{-1, 0};
    }
    if (!command) {
        // A key with no action is still taken, so it does not reach the walking controls under the
        // map.
        if (!action) {
            out.taken = true;
        } else if (*action >= 21 && *action <= 24) {
            out.taken = false;  // the character walks on under the map
        } else if (*action == kBack || *action == kToggleMap || *action == kCancel) {
            out.taken = true;
            out.command = Close{};
        } else {
            out.taken = true;
        }
        return out;
    }
    out.taken = true;
    out.command = command;
    return out;
}

// Each place starts out shown, and its runs are ordered by row and then by first column.
std::vector<Place> places_of(std::span<const map::PlaceLabel> labels) {
    std::vector<Place> out;
    out.reserve(labels.size());
    for (const map::PlaceLabel& label : labels) {
        Place place{label.name, true, {}};
        place.runs.reserve(label.cells.size());
        for (const auto& [row, first, end] : label.cells) {
            // A run covers first up to but not including end, so one with end at or below first
            // holds no cell and is dropped.
            if (end > first) place.runs.push_back({row, first, end});
        }
        std::ranges::sort(place.runs, [](const CellRun& a, const CellRun& b) {
            return a.row != b.row ? a.row < b.row : a.first < b.first;
        });
        out.push_back(std::move(place));
    }
    return out;
}

std::optional<std::string> place_at(std::span<const Place> places, double x, double z) {
    if (!std::isfinite(x) || !std::isfinite(z)) return std::nullopt;
    // Beyond this a cell number does not fit the runs' integers.
    constexpr double kFar = 9.0e18;
    // Cells are 8 units wide. Floor keeps negative positions in the right cell: x = 17, z = -3
    // gives column 2, row -1, where plain truncation would give row 0.
    const double cx = std::floor(x / 8);
    const double cz = std::floor(z / 8);
    if (std::fabs(cx) > kFar || std::fabs(cz) > kFar) return std::nullopt;
    const auto column = static_cast<std::int64_t>(cx);
    const auto row = static_cast<std::int64_t>(cz);
    for (const Place& place : places) {
        if (!place.shown) continue;
        for (const CellRun& run : place.runs) {
            // The first shown place that covers the cell wins, so the order of places settles
            // overlaps.
            if (run.row == row && column >= run.first && column < run.end) return place.name;
        }
    }
    return std::nullopt;
}

// The first call and a clock that went backwards both give 0. A long pause is cut to a tenth of a
// second, so a gap of 0.5 s moves the map by 0.1 s only. The clock is updated in every case.
double step_seconds(std::optional<Instant>& clock, Instant now) {
    double dt = 0;
    if (clock && now >= *clock) dt = std::min(std::chrono::duration<double>(now - *clock).count(), kLongestStep);
    clock = now;
    return dt;
}

// Left and up count as positive, right and down as negative, and opposite keys cancel out. Keys
// and stick add up before the clamp, so using both is no faster than one at full tilt.
std::array<float, 2> pan_direction(const std::array<bool, 4>& held, const std::array<float, 2>& stick) {
    const auto flag = [](bool b) { return b ? 1.0f : 0.0f; };
    // std::clamp passes NaN through, so a bad stick value has to become 0 before the sum.
    const auto finite_or_zero = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    const float px = flag(held[0]) - flag(held[1]) - finite_or_zero(stick[0]);
    const float py = flag(held[2]) - flag(held[3]) + finite_or_zero(stick[1]);
    return {std::clamp(px, -1.0f, 1.0f), std::clamp(py, -1.0f, 1.0f)};
}

std::optional<calendar::CivilDate> sky_date(double unix_seconds) {
    // Far beyond any calendar the pane can show, and within 64 bits.
    if (!std::isfinite(unix_seconds) || std::fabs(unix_seconds) > 1e15) return std::nullopt;
    const auto t = static_cast<std::int64_t>(std::floor(unix_seconds));
    // Integer division rounds towards zero, so times before 1970 are rounded away from it by hand:
    // -1 s gives day -1, and so does -86'400 s.
    const std::int64_t days = t >= 0 ? t / 86'400 : -((-t + 86'399) / 86'400);
    return calendar::civil_from_days(days);
}

bool inside(const Rect& r, std::array<float, 2> p) {
    // The right and bottom edges are outside, so a point on the border of two adjoining rectangles
    // belongs to one of them only.
    return p[0] >= r.x && p[1] >= r.y && p[0] < r.x + r.w && p[1] < r.y + r.h;
}

// The result borrows the picture and the explored data from state, so it must not outlive state or
// a change to them. Without an open screen there is nothing to draw and the result is empty.
std::optional<map::MapInput> frame_input(const WorldMap& state, const FrameContext& ctx) {
    if (!state.map.screen) return std::nullopt;
    map::MapInput in;
    const bool has_layout = ctx.layout.has_value();
    if (has_layout) {
        in.layout = *ctx.layout;
    } else {
        hud::layout::LayoutInput li;
        li.window = {ctx.width, ctx.height};
        in.layout = hud::layout::Layout::make(li);
    }
    const bool tv = has_layout && ctx.layout->screen == hud::layout::kTelevision;
    in.unit = in.layout.unit * (tv ? 1.75f : 1.0f);
    in.width = ctx.width;
    in.height = ctx.height;
    if (has_layout) {
        const Rect& content = ctx.layout->safe;
        // The margins run top, right, bottom, left.
        in.margins = {content.y, ctx.width - content.x - content.w, ctx.height - content.y - content.h, content.x};
    }

    // The hint strip, in the words and keys of the input in use.
    const std::uint8_t family = ctx.family;
    if (family == 0) {
        in.hints.push_back({std::nullopt, strings::text("map2_left") + " " + strings::text("map2_up") + " " +
                                              strings::text("map2_down") + " " + strings::text("map2_right") + " · " +
                                              strings::text("map2_pan")});
        const auto out = cap_of(family, kZoomOut, ctx.bindings);
        const auto zin = cap_of(family, kZoomIn, ctx.bindings);
        std::string zoom_keys;
        if (out) zoom_keys = out->label;
        // The space goes in only when a zoom-out key came first, so a single bound key shows
        // without a stray blank.
        if (zin) zoom_keys += (zoom_keys.empty() ? "" : " ") + zin->label;
        in.hints.push_back({zoom_keys.empty() ? std::nullopt : std::optional(hud::parts::KeyCap{zoom_keys, 0}),
                            strings::text("map2_zoom")});
        in.hints.push_back({cap_of(family, kNext, ctx.bindings), strings::text("map2_next")});
        in.hints.push_back({cap_of(family, kCentre, ctx.bindings), strings::text("map2_center")});
        in.hints.push_back({std::nullopt, strings::text("map2_drag")});
        in.close_hint = cap_of(family, kCancel, ctx.bindings);
        // The key for kBack stands in when kCancel has none to show.
        if (!in.close_hint) in.close_hint = cap_of(family, kBack, ctx.bindings);
    } else if (family == 1) {
        in.hints.push_back({word_cap("map2_stick"), strings::text("map2_pan")});
        in.hints.push_back({hud::parts::KeyCap{strings::text("map2_left_trigger") + " " + strings::text("map2_right_trigger"), 0},
                            strings::text("map2_zoom")});
        in.hints.push_back({word_cap("map2_y"), strings::text("map2_center")});
        in.close_hint = word_cap("map2_b");
    }

    in.here = place_at(state.places, ctx.player_x, ctx.player_z);
    in.markers = state.map.markers;
    in.places = state.map.places;
    in.location = map::location_line(in.here, in.places, ctx.player_x, ctx.player_z);
    in.picture = state.map.picture ? &*state.map.picture : nullptr;
    in.sheet = {0, 0};
    in.explored = state.map.explored ? &*state.map.explored : nullptr;
    in.pointer = ctx.pointer;
    // The last known pointer is used only when this frame brings none of its own.
    if (!in.pointer && state.last_pointer) in.pointer = map::Point{(*state.last_pointer)[0], (*state.last_pointer)[1]};
    const double heading = std::isfinite(ctx.heading) ? ctx.heading : 0.0;
    // The map measures its angle from the other axis and in the opposite sense: heading 0 becomes
    // a quarter turn, and a quarter turn becomes 0.
    in.heading = static_cast<float>(kPi / 2 - heading);
    in.pointer_buttons = family == 0 || family == 3;
    in.touch = family == 3;
    in.gamepad = family == 1;
    in.player_x = ctx.player_x;
    // The map is flat, so its second axis is the world's z and not the height.
    in.player_y = ctx.player_z;
    in.text_scale = ctx.interface.text_scale;
    in.day = ctx.interface.day_theme;
    in.still = ctx.interface.reduce_flashing || ctx.reduce_motion;
    in.pressed = state.map.screen->pressed;
    in.now = ctx.now;
    return in;
}

}  // namespace qm_client::walk::world_map
