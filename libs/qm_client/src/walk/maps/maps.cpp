// The world map, the minimap and the calendar in the in-world app: the map
// opens and closes on its binding, takes the keys it binds while open and
// the pointer's drags, wheel and clicks; the minimap follows the character
// in the HUD frame from a picture painted around it; the calendar opens on
// its binding on the day the world's sky shows.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "qm_client/play/world_hud.hpp"
#include "qm_client/strings.hpp"
#include "qm_client/walk/maps/maps.hpp"
#include "qm_client/walk/mirror/world_state.hpp"
#include "qm_client/walk/view/world_sky.hpp"
#include "qm_core/orbit.hpp"

namespace qm_client::walk::maps {
namespace {

using world_map::Command;
using C = actions::Control;

std::uint8_t family_of(input::DeviceMode mode) { return static_cast<std::uint8_t>(mode); }

std::optional<std::string> hint_text(std::uint8_t family, std::uint32_t action, std::span<const actions::Binding> rows) {
    const auto hint = play::world_hud::key_hint(family, action, rows);
    if (!hint) return std::nullopt;
    return hint->text;
}

// The season's name and day, the weather and the moonlight of the sky now.
minimap::Glance glance_of(const qm_render::settings::Settings& sky) {
    static constexpr const char* kSeasons[4] = {"hud_season_spring", "hud_season_summer", "hud_season_autumn",
                                                 "hud_season_winter"};
    minimap::Glance g;
    const double t = sky.unix_seconds();
    // The bound comes before the cast because turning a NaN, an infinity or a huge double into a
    // 64-bit integer is undefined; 1e15 is far inside what the integer holds.
    if (std::isfinite(t) && std::fabs(t) < 1e15) {
        const qm_core::orbit::SeasonDay sd = qm_core::orbit::season_day(static_cast<std::int64_t>(std::floor(t)));
        // The remainder keeps the index inside the four names whatever number the season comes as.
        g.season = strings::text(kSeasons[sd.season % 4]);
        g.day = sd.day;
    } else {
        // A sky time that can't be read still gets a season name, the first one, while the day
        // keeps the default of a new Glance.
        g.season = strings::text(kSeasons[0]);
    }
    g.weather = play::world_hud::weather_kind(sky);
    return g;
}

// Seconds east of UTC of the system's local time at `t`.
std::optional<std::int32_t> local_offset(std::int64_t t) {
    const std::time_t at = static_cast<std::time_t>(t);
    std::tm local{};
    // localtime_r gives null when the year does not fit its fields, and the caller then gets no
    // offset.
    if (localtime_r(&at, &local) == nullptr) return std::nullopt;
    const long off = local.tm_gmtoff;
    // An offset of more than a day either way is refused, which also makes the narrowing below
    // lossless. Two hours east is 7200, five hours west is -18000.
    if (off < -86'400 || off > 86'400) return std::nullopt;
    return static_cast<std::int32_t>(off);
}

// The whole unix second of a sky time, none for one beyond any date.
std::optional<std::int64_t> whole_seconds(double t) {
    if (!std::isfinite(t) || std::fabs(t) > 1e15) return std::nullopt;
    // Floor rather than plain truncation, so that times before 1970 land in the second they belong
    // to: -0.5 becomes -1, not 0.
    return static_cast<std::int64_t>(std::floor(t));
}

// The pointer where input saw it last, as the map takes it.
std::optional<std::array<float, 2>> live_pointer(const Context& c) {
    // A place past any window is no pointer position (nor a float).
    if (!c.pointer || !(std::fabs((*c.pointer)[0]) <= 1e9) || !(std::fabs((*c.pointer)[1]) <= 1e9)) return std::nullopt;
    // The tests above are negated "at most" comparisons, so a NaN coordinate fails them too and
    // does not reach this cast.
    return std::array<float, 2>{static_cast<float>((*c.pointer)[0]), static_cast<float>((*c.pointer)[1])};
}

}  // namespace

// Builds the glance from readouts the HUD already holds instead of working them out from the sky
// as glance_of does. The mode is 0 for a known sky and 3 for an unknown one.
minimap::Glance sky_glance(const play::world_hud::WorldHud& hud, bool sky_known) {
    minimap::Glance g;
    g.season = hud.season_readout;
    g.day = hud.season_day;
    g.weather = hud.weather;
    g.moonlight = hud.moon_steps;
    g.mode = sky_known ? 0 : 3;
    return g;
}

// Gathers what world_map::frame_input needs, so that keys, drags, buttons and drawing all work
// from the same view of the window. The bindings are those stored when the map opened. With no
// character position or no pointer, the matching fields keep their defaults.
world_map::FrameContext Maps::frame_context(const Context& c) const {
    world_map::FrameContext ctx;
    ctx.width = c.width;
    ctx.height = c.height;
    ctx.layout = c.layout;
    ctx.family = family_of(c.device);
    ctx.bindings = world_map.bindings;
    if (c.own) {
        ctx.player_x = (*c.own)[0];
        ctx.player_z = (*c.own)[2];
    }
    ctx.heading = c.heading;
    if (c.pointer) {
        ctx.pointer = map::Point{static_cast<float>((*c.pointer)[0]), static_cast<float>((*c.pointer)[1])};
    }
    ctx.interface = c.interface;
    ctx.reduce_motion = c.reduce_motion;
    ctx.now = c.now;
    return ctx;
}

// Closes the map when it is open and otherwise opens it on the character. Both ways clear the pans
// and the shared stick value, so a direction held across the change does not go on moving the map.
void Maps::toggle_world_map(const Context& c) {
    if (world_map.open()) {
        // The zoom step lives in the screen, so it has to be saved before the reset on the next
        // line destroys it; the next opening starts from it.
        world_map.remembered_zoom = world_map.map.screen->view.step;
        world_map.map.screen.reset();
        world_map.held_pan = {};
        world_map.stick_pan = {};
        (*c.map_stick) = {0, 0};
        world_map.last_pointer.reset();
        return;
    }
    // Without a position there is no place to open the map on, so the request is dropped and
    // nothing changes.
    if (!c.own) return;
    // map_key and frame_context read this stored set while the map is open, so it must be filled
    // before either is used.
    world_map.bindings = world_map::map_bindings(c.walk->bindings.rows, c.preset);
    world_map.map.screen =
        map::MapScreen::open((*c.own)[0], (*c.own)[2], world_map.remembered_zoom);
    // Panning time is measured from the opening, not from whenever the clock was last set.
    world_map.step_clock = c.now;
    world_map.held_pan = {};
    world_map.stick_pan = {};
    (*c.map_stick) = {0, 0};
    // A press begun on the minimap may still be down when a key opens the map; left in place, the
    // next pointer move would count as a drag.
    world_map.press.reset();
    world_map.drag = false;
    // The pointer is where it is now, not where the last opening left it.
    world_map.last_pointer = live_pointer(c);
}

// Lets go of all held input while leaving the map open. A pan flag otherwise stays set until its
// arrow's release arrives or the map is toggled, so a lost release would keep the map sliding.
void Maps::release_held(const Context& c) {
    if (!world_map.open()) return;
    world_map.held_pan = {};
    world_map.stick_pan = {};
    (*c.map_stick) = {0, 0};
    world_map.press.reset();
    world_map.drag = false;
}

void Maps::press_button(map::MapButton button, const Context& c) {
    if (!world_map.open()) return;
    const std::optional<map::MapInput> in = world_map::frame_input(world_map, frame_context(c));
    if (!in) return;
    // The screen carries out the button itself and returns true when the map has to close. The map
    // is open at this point, so the toggle can only close it.
    if (world_map.map.screen->press(*in, button)) toggle_world_map(c);
}

bool Maps::map_key(C control, const Context& c) {
    // The controller's confirm presses the button in focus, when one is.
    if (control == C::kGamepadConfirm && world_map.open()) {
        if (const std::optional<map::MapButton> button = world_map.map.screen->focused_button()) {
            // The confirm counts as taken even when the button ends up doing nothing, so it does
            // not go on to the bindings below.
            press_button(*button, c);
            return true;
        }
    }
    const bool selecting = world_map.open() && world_map.map.screen->focus.has_value();
    const std::vector<C> held = input::held_controls(*c.walk);
    const world_map::KeyOutcome out = world_map::map_key(world_map.bindings, control, held, selecting);
    // An arrow sets a flag here instead of moving the map; frame() pans for as long as the flag
    // stands, and map_control clears it on release.
    if (out.pan_flag) world_map.held_pan[*out.pan_flag] = true;
    if (out.command) map_command(*out.command, std::nullopt, c);
    return out.taken;
}

// Keys, drags, the wheel and the held pan all change the view through here. An anchor given by the
// caller is used for zooming alone.
void Maps::map_command(const Command& command, std::optional<map::Point> anchor, const Context& c) {
    // Closing is handled before the checks below, so the map can still be closed when the
    // character's position or the frame input is missing.
    if (std::holds_alternative<world_map::Close>(command)) {
        if (world_map.open()) toggle_world_map(c);
        return;
    }
    if (!world_map.open() || !c.own) return;
    const std::optional<map::MapInput> in = world_map::frame_input(world_map, frame_context(c));
    if (!in) return;
    map::MapScreen& screen = *world_map.map.screen;
    if (const auto* pan = std::get_if<world_map::Pan>(&command)) {
        // Pan distances come in layout units and the screen takes them multiplied by the unit: 20
        // at a unit of 1.5 moves it by 30.
        screen.pan(*in, pan->dx * in->unit, pan->dy * in->unit);
    } else if (const auto* next = std::get_if<world_map::Next>(&command)) {
        screen.next_mark(*in, next->backward, std::nullopt);
    } else if (const auto* dir = std::get_if<world_map::Direction>(&command)) {
        screen.next_mark(*in, false, std::array<float, 2>{dir->dx, dir->dy});
    } else if (std::holds_alternative<world_map::Centre>(command)) {
        screen.ease_to(*in, (*c.own)[0], (*c.own)[2]);
    } else if (const auto* zoom = std::get_if<world_map::Zoom>(&command)) {
        // The caller's anchor wins over the one in the command; with neither, the screen gets
        // none.
        screen.zoom(*in, zoom->in, anchor ? anchor : zoom->anchor);
    }
}

// Finishes a click on the minimap. The boxes tested are those recorded when the minimap was last
// drawn, and with no record or no earlier press the release does nothing beyond clearing the
// press.
void Maps::minimap_release(float x, float y, const Context& c) {
    world_map.drag = false;
    const std::optional<world_map::Press> press = world_map.press;
    world_map.press.reset();
    if (!world_map.minimap || !press) return;
    const world_map::MinimapRecord& r = *world_map.minimap;
    const std::array<float, 2> q{x, y};
    // Press and release must fall in the same box, so sliding off a button before letting go
    // cancels the click.
    const auto both_in = [&](const world_map::Rect& box) { return world_map::inside(box, press->at) && world_map::inside(box, q); };
    // The order matters where boxes overlap: the zoom and the third box are tried before the
    // minimap as a whole, which would otherwise open the world map.
    if (both_in(r.zoom)) {
        // Steps through three zooms and back to the first: 0, 1, 2, 0.
        world_map.minimap_zoom = static_cast<std::uint8_t>((world_map.minimap_zoom + 1) % 3);
    } else if (both_in(r.third)) {
        // The request is left for hud_pass, which opens or closes the calendar after drawing the
        // minimap.
        world_map.third_request = true;
    } else if (both_in(r.minimap)) {
        toggle_world_map(c);
    }
}

// Returns whether the control was used up here. With the map open, presses go to map_key; with it
// closed, the two bindings that open the map and the calendar are looked for.
bool Maps::map_control(C control, bool pressed, const Context& c) {
    if (world_map.open()) {
        if (!pressed) {
            // A let-go arrow stops its pan; everything else was done at the press.
            switch (control) {
                // The flags are in the order left, right, up, down, which the pan direction in
                // frame() relies on.
                case C::kKeyboardLeft: world_map.held_pan[0] = false; return true;
                case C::kKeyboardRight: world_map.held_pan[1] = false; return true;
                case C::kKeyboardUp: world_map.held_pan[2] = false; return true;
                case C::kKeyboardDown: world_map.held_pan[3] = false; return true;
                default: return false;
            }
        }
        return map_key(control, c);
    }
    if (!pressed) return false;
    const actions::Resolved bound = c.walk->bindings.resolve(control, false);
    if (!bound.is_action) return false;
    if (bound.value == world_map::kToggleMap) {
        // The press is reported as not taken when there is no position, since the map could not
        // open.
        if (!c.own) return false;
        toggle_world_map(c);
        return true;
    }
    if (bound.value == world_map::kCalendar) {
        calendar.open = true;
        calendar_sky_known = false;  // the day is taken from the sky at the next frame
        return true;
    }
    return false;
}

bool Maps::calendar_control(C control, bool pressed, const Context& c) {
    if (!calendar.open) return false;
    // While the calendar is open it also takes the releases, without acting on them.
    if (!pressed) return true;
    const actions::Resolved bound = c.walk->bindings.resolve(control, false);
    const std::optional<std::uint32_t> action = bound.is_action ? std::optional(bound.value) : std::nullopt;
    if (action && *action == world_map::kCalendar) {
        calendar.open = false;
        return true;
    }
    // A sky time out of range is passed on as second 0 below, so the calendar's controls keep
    // working.
    const std::optional<std::int64_t> t = whole_seconds(c.sky->unix_seconds());
    // Walking stays with the world, as it does for the keys.
    return calendar::control(calendar, control, action, c.sky_known, t.value_or(0));
}

// Sends an event to the calendar, to the minimap when the map is closed, or to the open map. The
// calendar's route is tested first and so wins over both.
void Maps::window_event(const qm_render::window::Event& event, input::Route route, bool panels_open,
                        const Context& c) {
    using Kind = qm_render::window::Event::Kind;
    const bool left = event.kind == Kind::mouse_button && event.button == 1;
    if (route == input::Route::calendar) {
        calendar_event(event, c);
        return;
    }
    if (!world_map.open()) {
        // An open sheet lies over the minimap and has taken the click.
        if (!left || !c.pointer || panels_open) return;
        const std::array<float, 2> p{static_cast<float>((*c.pointer)[0]), static_cast<float>((*c.pointer)[1])};
        if (event.pressed) {
            // The press is merely remembered; minimap_release decides at the let-go what was
            // clicked.
            world_map.press = world_map::Press{p};
        } else {
            minimap_release(p[0], p[1], c);
        }
        return;
    }
    if (route != input::Route::world_map) return;
    if (event.kind == Kind::cursor_moved) {
        // A move without a finite place is ignored, so last_pointer keeps the last usable one.
        if (!std::isfinite(event.x) || !std::isfinite(event.y)) return;
        const std::array<float, 2> p{static_cast<float>(event.x), static_cast<float>(event.y)};
        if (world_map.press && world_map.last_pointer) {
            const float dx = p[0] - (*world_map.last_pointer)[0];
            const float dy = p[1] - (*world_map.last_pointer)[1];
            world_map.drag = true;
            const std::optional<map::MapInput> in = world_map::frame_input(world_map, frame_context(c));
            // The floor of 0.01 keeps the division below from blowing up on a zero unit. Without
            // frame input the 1 is harmless, as map_command then drops the pan.
            const float u = in ? std::max(in->unit, 0.01f) : 1.0f;
            // From x 100 to 130 at a unit of 1.5 the pan is -20 units, which map_command turns
            // back into -30, so the map keeps pace with the pointer at any scale.
            map_command(world_map::Pan{-dx / u, dy / u}, std::nullopt, c);
        }
        // Updated on moves without a press too, because each drag step is measured from the
        // previous move and not from where the press began.
        world_map.last_pointer = p;
        return;
    }
    if (event.kind == Kind::mouse_wheel) {
        // A zero would otherwise fall on the zoom-out side of the sign test below, as happens with
        // sideways scrolling.
        if (!std::isfinite(event.dy) || event.dy == 0) return;
        std::optional<map::Point> at;
        if (const auto live = live_pointer(c)) world_map.last_pointer = live;
        if (world_map.last_pointer) at = map::Point{(*world_map.last_pointer)[0], (*world_map.last_pointer)[1]};
        // The sign of the wheel is used and its size is not, so one event asks for one zoom
        // whether it reports 1 or 5.
        map_command(world_map::Zoom{event.dy > 0, at}, at, c);
        return;
    }
    if (left) {
        if (event.pressed) {
            if (const auto live = live_pointer(c)) world_map.last_pointer = live;
            // If no pointer place has been seen yet, the press counts as being at the window's
            // origin.
            const std::array<float, 2> at = world_map.last_pointer.value_or(std::array<float, 2>{});
            // A press on a button is the button's, disabled or not, and starts no drag.
            if (const std::optional<map::MapInput> in = world_map::frame_input(world_map, frame_context(c))) {
                if (const std::optional<map::MapButton> button = map::MapScreen::button_at(*in, {at[0], at[1]})) {
                    press_button(*button, c);
                    return;
                }
            }
            world_map.press = world_map::Press{at};
            world_map.drag = false;
            if (world_map.map.screen) world_map.map.screen->pressed = true;
        } else {
            world_map.press.reset();
            world_map.drag = false;
            if (world_map.map.screen) world_map.map.screen->pressed = false;
        }
        return;
    }
    if (event.kind == Kind::key) {
        const std::optional<C> control = input::world_key(event.scancode, false);
        if (!control) return;
        if (event.pressed) {
            // Key repeats are dropped because a held arrow already pans through its flag; letting
            // them in would repeat one-off commands such as the next mark.
            if (!event.repeat) (void)map_key(*control, c);
        } else {
            (void)map_control(*control, false, c);
        }
    }
}

void Maps::calendar_event(const qm_render::window::Event& event, const Context& c) {
    using Kind = qm_render::window::Event::Kind;
    const bool present = c.sky_known;
    if (event.kind == Kind::mouse_button && event.button == 1 && event.pressed && c.pointer) {
        const std::array<float, 2> p{static_cast<float>((*c.pointer)[0]), static_cast<float>((*c.pointer)[1])};
        const std::optional<std::int64_t> t = whole_seconds(c.sky->unix_seconds());
        (void)calendar::press(calendar, p, present, t.value_or(0));
        return;
    }
    // Key releases are not handled here.
    if (event.kind != Kind::key || !event.pressed) return;
    const std::optional<C> control = input::world_key(event.scancode, false);
    if (!control) return;
    const actions::Resolved bound = c.walk->bindings.resolve(*control, false);
    const std::optional<std::uint32_t> action = bound.is_action ? std::optional(bound.value) : std::nullopt;
    // Its own binding closes the calendar as it opened it.
    if (action && *action == world_map::kCalendar) {
        calendar.open = false;
        return;
    }
    // What the calendar leaves (moving, for one) stays with the world; the
    // key's release reaches the walk input the usual way.
    if (!calendar::control(calendar, *control, action, present) && !event.repeat) c.walk->control(*control, 1.0f);
}

// Advances the map once per frame: takes in newly explored cells, reads the stick and pans by what
// is held. Exploration comes before the test for an open map, so it is kept up while the map is
// closed.
void Maps::frame(const Context& c) {
    const Clock::time_point t = c.now;
    // The grid's cells are at most 65,535 along a side; a wider one names no
    // place on the map.
    if (c.discovery != nullptr && c.discovery->width <= 0xFFFF && c.discovery->height <= 0xFFFF) {
        map::discover(world_map.map, map::explored_cells(c.discovery->key, static_cast<std::uint16_t>(c.discovery->width),
                                                         static_cast<std::uint16_t>(c.discovery->height), c.discovery->bits));
    }
    const double dt = world_map::step_seconds(world_map.step_clock, t);
    world_map.stick_pan = {(*c.map_stick)[0], (*c.map_stick)[1]};
    if (!world_map.open() || !c.own) return;
    const world_map::FrameContext ctx = frame_context(c);
    const std::optional<map::MapInput> in = world_map::frame_input(world_map, ctx);
    if (!in) return;
    const std::array<float, 2> dir = world_map::pan_direction(world_map.held_pan, world_map.stick_pan);
    if (dir[0] == 0 && dir[1] == 0) return;
    const float u = std::max(in->unit, 0.01f);
    // Full tilt crosses one window width a second. At a width of 1920, a unit of 1.5 and 0.016
    // seconds, the step is 1280 * 0.016 = 20.48 units, whatever the frame rate adds up to over the
    // second.
    const auto step = static_cast<float>(ctx.width / u * dt);
    map_command(world_map::Pan{-dir[0] * step, dir[1] * step}, std::nullopt, c);
}

// Draws either the open world map in place of the whole frame, or the minimap followed by the
// calendar. It also records the minimap's boxes for later clicks.
void Maps::hud_pass(qm_render::front::FrontFrame& frame, const hud::layout::Layout& layout, const Context& c,
                    const PassInput& pass) {
    // Dropped first, so a card from an earlier frame does not linger once the map has none to
    // show.
    map_card_layer.reset();
    const bool day = c.interface.day_theme;
    const std::vector<qm_render::scene::TileData>* tiles = pass.pack ? &pass.pack->tiles : nullptr;
    const map::UploadPicture& upload = pass.upload;
    // The places are held by reference, so the empty list used without a pack has to outlive this
    // call.
    static const std::vector<map::PlaceLabel> kNoPlaces;
    const std::vector<map::PlaceLabel>& places = pass.pack ? pass.pack->places : kNoPlaces;
    // Runs with the map closed as well, since the minimap below takes its markers from the same
    // map state.
    map::refresh(world_map.map, tiles, pass.pack_folder, &upload, map::service_points(c.services), places,
                 day, c.now);
    // The pack's places with cells name the place the player stands in.
    if (world_map.places.empty() && !places.empty()) world_map.places = world_map::places_of(places);

    if (world_map.open()) {
        // The map takes the whole window over the world.
        const std::optional<map::MapInput> in = world_map::frame_input(world_map, frame_context(c));
        // The minimap is not drawn under the map, so its old boxes must not answer clicks.
        world_map.minimap.reset();
        if (!in) return;
        // The screen's frame replaces the whole of this one, so the time is saved here and put
        // back afterwards.
        const double time = frame.time;
        qm_render::front::FrontFrame card;
        frame = world_map.map.screen->frame(*in, &card);
        frame.overlay = true;
        frame.backdrop_opacity = 0;
        frame.time = time;
        // The card travels as a layer of its own, and a card without panels counts as no card.
        if (!card.panels.empty()) {
            card.overlay = true;
            card.backdrop_opacity = 0;
            card.time = time;
            map_card_layer = std::move(card);
        }
        return;
    }

    // The minimap, painted around the character when it wandered off the
    // picture's middle; without the HUD's renderer there is nowhere to show
    // a picture and none is painted.
    const double x = c.own ? (*c.own)[0] : 0;
    // Without a position the minimap is centred on the world's origin.
    const double z = c.own ? (*c.own)[2] : 0;
    if (tiles != nullptr) (void)world_map.kept.refresh(*tiles, x, z, day, upload);

    minimap::MiniInput mini;
    mini.picture = world_map.kept.shown();
    mini.markers = minimap::markers_of(world_map.map.markers);
    mini.player_x = x;
    mini.player_z = z;
    constexpr double kQuarter = 1.5707963267948966;
    // Turns the camera's yaw into the picture's rotation by measuring it from a quarter turn: a
    // yaw of 0 gives about 1.571 and a yaw of a quarter turn gives 0. With the setting off, the
    // rotation keeps its default.
    if (c.interface.minimap_turns) mini.rotation = static_cast<float>(kQuarter - c.walk->camera_yaw);
    mini.facing = static_cast<float>(kQuarter - c.walk->heading);
    const std::uint8_t family = family_of(c.device);
    if (family == 0) mini.map_key = hint_text(family, world_map::kToggleMap, c.walk->bindings.rows);
    mini.zoom_key = hint_text(family, world_map::kMiniZoom, c.walk->bindings.rows);
    if (c.pointer) {
        mini.pointer = std::array<float, 2>{static_cast<float>((*c.pointer)[0]), static_cast<float>((*c.pointer)[1])};
    }
    mini.unit = layout.unit;
    mini.text_scale = c.interface.text_scale;
    mini.day = day;
    mini.zoom = world_map.minimap_zoom;
    mini.reconnecting = pass.reconnecting;
    // A glance supplied in the context takes precedence; otherwise one is worked out from the sky.
    const std::optional<minimap::MiniLayout> placed = minimap::glance_frame(frame, layout, c.glance ? *c.glance : glance_of(*c.sky), mini);
    if (placed) {
        world_map.minimap = world_map::MinimapRecord{placed->map, placed->key, placed->text, placed->frame};
    } else {
        world_map.minimap.reset();
    }
    if (world_map.third_request) {
        // Cleared at once, so one click toggles the calendar once and not on every frame.
        world_map.third_request = false;
        calendar.open = !calendar.open;
        // Makes calendar_pass, called just below, take the day from the sky again if the calendar
        // has opened.
        calendar_sky_known = false;
    }
    calendar_pass(frame, layout, c, pass.pack);
}

void Maps::calendar_pass(qm_render::front::FrontFrame& frame, const hud::layout::Layout& layout, const Context& c,
                         const qm_render::scene::Pack* pack) {
    const bool known = c.sky_known;
    if (!calendar.open) {
        calendar.layout.reset();
        calendar_sky_known = known;
        return;
    }
    const double sky_time = c.sky->unix_seconds();
    const std::optional<std::int64_t> t = whole_seconds(sky_time);
    // The date is taken at the moment the sky becomes known, not on every frame, which would throw
    // away the month or day the player has since moved to.
    if (known && !calendar_sky_known) {
        if (const std::optional<calendar::CivilDate> date = world_map::sky_date(sky_time)) {
            calendar.year = date->year;
            calendar.month = date->month;
            calendar.selected = calendar::days_from_civil(date->year, date->month, date->day);
        }
    }
    calendar_sky_known = known;

    // On the television and the phone the calendar takes the screen.
    if (layout.screen != hud::layout::kDesktop) {
        // The HUD built so far is emptied so that it does not show behind the calendar.
        frame.panels.clear();
        frame.text_runs.clear();
        frame.hud_icons.clear();
    }
    qm_render::front::FrontFrame card;
    card.width = frame.width;
    card.height = frame.height;
    card.time = frame.time;
    card.day = frame.day;
    card.overlay = true;
    card.backdrop_opacity = 0;

    calendar::CalendarInput in;
    in.width = frame.width;
    in.height = frame.height;
    in.safe = layout.safe;
    // The television draws it larger: a unit of 2 becomes 3.5.
    in.unit = layout.unit * (layout.screen == hud::layout::kTelevision ? 1.75f : 1.0f);
    in.text_scale = c.interface.text_scale;
    // Touch gets a smallest size of 44 units, 88 at a unit of 2; other devices have no minimum.
    in.smallest = c.device == input::DeviceMode::touch ? 44 * layout.unit : 0;
    in.now = t.value_or(0);
    // The offset is asked for the sky's own time rather than the present, so summer time follows
    // the date being shown.
    in.local_offset = local_offset(in.now);
    if (c.pointer) {
        in.pointer = std::array<float, 2>{static_cast<float>((*c.pointer)[0]), static_cast<float>((*c.pointer)[1])};
    }
    in.day = c.interface.day_theme;
    in.reading = !known;
    in.screen = layout.screen;
    in.input = family_of(c.device);
    if (pack) in.festivals = pack->festivals;
    in.events = calendar::events_of(c.special_events);
    in.twelve_hour = c.interface.clock_12_hour;
    const qm_core::orbit::Observer place{c.sky->latitude, c.sky->longitude, c.sky->planet_radius};
    in.moons = calendar_moons(c.sky->orbit, place);
    // The layout is kept with the calendar, which is what calendar::press receives when a later
    // click arrives.
    calendar.layout = calendar::draw(card, calendar, in);
    calendar_layer = std::move(card);
}

}  // namespace qm_client::walk::maps
