// What each part's calls read of the others, built at the call: every value
// handed from one part to another is named here.
#include <algorithm>
#include <cmath>

#include "walk/app/parts.hpp"

namespace qm_client::walk {

// Gathers, at each call, what one part of the app reads of the others, so that the acting, HUD,
// maps, view and panels code is handed its inputs instead of reaching for them. The contexts are
// filled from the parts' current states, largely as pointers into them, so they belong to the step
// they were built for and are built again for the next. An absent value stays null, unset or at
// its default. The HUD's context also builds the acting one to ask for the current target; the
// acting context does not call back into the HUD's, so the two cannot recurse.
std::array<float, 2> App::Parts::surface() const {
    const std::optional<std::array<float, 2>> size = view.surface();
    // Without a surface the size is 1 by 1, and a side below 1 is raised to it: 0 by 720 becomes 1
    // by 720, so dividing by either side stays possible.
    if (!size) return {1.0f, 1.0f};
    return {std::max((*size)[0], 1.0f), std::max((*size)[1], 1.0f)};
}

// The movement hand-off calls this anew for each acting step, so a step sees what the one before
// it changed, such as the body's turn. Keeping one context across those steps would leave the
// values copied into it stale.
acting::Context App::Parts::acting_context() {
    const mirror::MirrorState& world = mirror.state();
    const view::ViewState& seen = view.state();
    const hud_layer::HudLayerState& shown = hud.state();
    acting::Context c;
    c.now = now();
    c.origin = created_at;
    c.own = world.own_state;
    // Points into the mirror's optional, and is null while that is empty; the pointer must not
    // outlive a change of the optional.
    c.own_view = world.own_view ? &*world.own_view : nullptr;
    c.player = mirror.player_entity();
    c.world = &world.session_state;
    c.entities = &mirror.entities();
    c.lays = &mirror.lays();
    c.world_tick = world.world_tick;
    c.link = world.link_state.kind;
    c.pack = world.pack.get();
    c.requests = mirror.requests();
    c.shared = mirror.shared_input();
    c.panels = panels.ui();
    c.walk = &input.walk_input();
    c.input = &input.state();
    c.characters = &view.drawn_characters();
    c.frame_camera = seen.frame_camera;
    c.window = view.surface();
    c.render_settings = &seen.render_settings;
    c.sound = &view.sound();
    c.frames = seen.frames;
    c.interface = panels.interface_settings();
    if (shown.services) c.services = *shown.services;
    c.use_prompts = shown.use_prompt_rects;
    c.talk_spots = shown.talk_spots;
    // The panels hold one pane at a time, so the macro editor and controls flags are never both
    // set; the menu and the map are asked separately and may add to either.
    c.cover = acting::CoverInput{.pause_menu = hud.menu_open(),
                                 .macro_editor = std::holds_alternative<MacrosPane>(panels.state().pane),
                                 .controls = std::holds_alternative<ControlsPane>(panels.state().pane),
                                 .world_map = maps.map_open()};
    c.reduce_motion = reduce_motion;
    c.panels_open = panels.panels_open();
    c.menu_open = hud.menu_open();
    c.minimap = maps.state().world_map.minimap;
    return c;
}

hud_layer::Context App::Parts::hud_context() {
    const mirror::MirrorState& world = mirror.state();
    const acting::ActionsState& acts = acting.state();
    hud_layer::Context c;
    c.now = now();
    c.origin = created_at;
    c.panels = panels.ui();
    c.panels_open = panels.panels_open();
    c.panel_scale = panels.ui_scale();
    c.chat_in_hud = panels.chat_in_hud();
    c.link = world.link_state.kind;
    c.world_tick = world.world_tick;
    c.tick_rate = world.tick_rate;
    c.own = world.own_state;
    c.own_view = world.own_view ? &*world.own_view : nullptr;
    c.player = mirror.player_entity();
    c.world = &mirror.world_record();
    c.pack = world.pack.get();
    c.countdown = &world.countdown;
    c.service_notice = &world.service_notice;
    c.input = &input.state();
    c.walk = &input.walk_input();
    c.window = view.surface();
    c.frame_camera = view.state().frame_camera;
    c.render_settings = &view.state().render_settings;
    c.sound = &view.sound();
    c.interface = panels.interface_settings();
    c.applied = &panels.state().applied;
    c.preset = &options.bindings;
    c.pack_folder = options.pack_folder;
    c.reduce_motion = reduce_motion;
    c.world_map_open = maps.map_open();
    c.calendar_open = maps.calendar_open();
    c.pane_open = pane_open(panels.state().pane);
    c.minimap = maps.state().world_map.minimap;
    c.places = &maps.state().world_map.places;
    c.macros = &acts.macros;
    c.fight = &acts.fight;
    // The target is worked out from acting's own inputs, so a full acting context is built for
    // this one question. It has to live until current_target returns.
    const acting::Context at = acting_context();
    c.target = acting.current_target(at);
    c.combat_target = acts.combat_target;
    // A kept pick that is not on a character leaves hovered at its default, so the HUD does not
    // take another kind of pick's id for a character's.
    if (acts.kept_pick && acts.kept_pick->hover.is_character) c.hovered = acts.kept_pick->hover.id;
    c.action_record = &acts.action_record;
    c.world_view = has_world_view();
    c.screen = screen_kind();
    return c;
}

// The tests run in order: without the link flag the answer is television whatever the device. With
// it, remote mode gives television only while no pad is current; remote mode with a pad gives
// desktop.
std::uint8_t App::Parts::screen_kind() const {
    if (!options.link_flag) return hud::layout::kTelevision;
    // A remote as the only device: the player sits at a television.
    if (hud.state().device_mode == menu::kRemoteMode && !input.state().current_pad) return hud::layout::kTelevision;
    return hud::layout::kDesktop;
}

maps::Context App::Parts::maps_context() {
    const mirror::MirrorState& world = mirror.state();
    const input::InputState& held = input.state();
    maps::Context c;
    const std::optional<std::array<float, 2>> size = view.surface();
    c.width = size ? std::max((*size)[0], 1.0f) : 1.0f;
    c.height = size ? std::max((*size)[1], 1.0f) : 1.0f;
    c.layout = hud.state().hud_layout;
    c.device = held.device_mode;
    // Before the world has sent an own state, the position keeps its default.
    if (world.own_state) c.own = world.own_state->position;
    c.heading = held.walk.heading;
    c.camera_yaw = held.walk.camera_yaw;
    c.pointer = held.pointer;
    c.interface = panels.interface_settings();
    c.reduce_motion = reduce_motion;
    c.now = now();
    c.walk = &input.walk_input();
    c.map_stick = &input.stick_pan();
    c.preset = options.bindings;
    c.sky = &view.state().render_settings;
    c.sky_known = view.state().sky_record.has_value();
    if (const auto& services = hud.state().services) c.services = *services;
    // Passed only while marked changed, else left null. The movement hand-off runs the maps' frame
    // on this context before it calls discovery_read.
    if (world.session_state.discovery.changed) c.discovery = &world.session_state.discovery;
    c.special_events = world.session_state.places;
    // Reads sky_known from the context itself, so this must stay below the line that sets it.
    if (const play::PlayUi* play = panels.ui()) c.glance = maps::sky_glance(play->world_hud, c.sky_known);
    return c;
}

// Without a player entity the local entity is given as 0.
view::WorldInput App::Parts::view_world() const {
    const mirror::MirrorState& world = mirror.state();
    const app_session::AppSession& said = world.session_state;
    view::WorldInput in{.platforms = said.tick_view.platforms,
                        .tick = world.world_tick,
                        .rate = world.tick_rate,
                        .local_entity = mirror.player_entity().value_or(0),
                        .clock = std::nullopt,
                        .kicks = &said.kicks,
                        .own_tick = std::nullopt};
    // The own samples count from their base tick; the drawn time trails the
    // newest by about a tick, so it may lie before the base.
    if (said.own.base_tick && std::isfinite(said.own.render_time) && std::abs(said.own.render_time) < 1e9) {
        // Floor rather than a plain cast, which would round towards zero: a time of -0.4 belongs
        // to the tick before the base, -1, not to 0. The bounds checked above keep the value
        // finite and well within the integer's range.
        const auto whole = static_cast<std::int64_t>(std::floor(said.own.render_time));
        // A negative offset works through unsigned wrap-around: with a 32-bit base of 100, -1
        // becomes 4294967295 and the sum comes to 99.
        in.own_tick = *said.own.base_tick + static_cast<std::uint32_t>(whole);
    }
    // The leaves' wind and the second of leaf tick 0 come with the weather.
    if (said.environment) {
        in.clock = qm_render::gpu::LeafClockValue{.wind = said.environment->wind_strength,
                                                  .epoch = said.environment->litter_epoch_unix};
    }
    return in;
}

panels::PaneFollow App::Parts::pane_follow() const {
    panels::PaneFollow f;
    // The panes know no mouse pointer mode of their own: the pointer is the
    // keyboard's and mouse's.
    const std::uint8_t mode = hud.state().device_mode;
    f.device_mode = mode == menu::kControllerMode || mode == menu::kRemoteMode ? mode : 0;
    f.controller_active = input.state().current_pad.has_value();
    // The editor marks the rule that would fire now by what the app knows
    // of the character: mounted; swimming, climbing and indoors stay unset.
    f.live[0] = mirror.state().own_view && mirror.state().own_view->mount != 0;
    f.held_modifiers = input.walk_input().modifiers();
    f.flight_points = mirror.state().session_state.flight_points;
    return f;
}

// Only whether the look is captured is passed on, not the capture itself.
panels::PointerInput App::Parts::panels_pointer() const {
    return panels::PointerInput{.pointer = input.state().pointer,
                                .look_capture = input.state().look_capture.has_value(),
                                .world_map_open = maps.map_open(),
                                .menu_open = hud.menu_open()};
}

}  // namespace qm_client::walk
