// The frame advance: the world's messages, the frame's time step, the
// panels, the movement hand-off to the session, the actions, the fight, the
// settings and macros and, when rendering, the world entry's hold, the walk
// camera on the own view, the sound board, the draw record with the HUD
// layers over it; then the frame's report lines. Each part is handed what it
// reads of the others at its step, in this order.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "qm_client/walk/hud_layer/focus.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/walk/hud_layer/frames.hpp"
#include "walk/app/parts.hpp"

namespace qm_client::walk {
namespace {

// A step longer than this is a stall, not motion to smooth over.
constexpr double kMaxStep = 0.1;
// The body's turn keeps its own clock: after a stall it catches up by at most
// this much at once, so a long hitch does not snap the body round.
constexpr double kMaxTurnStep = 0.25;
constexpr std::chrono::seconds kStatusEvery{2};

const char* mode_name(std::uint8_t mode) {
    switch (mode) {
        case 0: return "Walk";
        case 1: return "Fall";
        case 2: return "Swim";
        case 3: return "Climb";
        case 4: return "Fly";
        default: return "Unknown";
    }
}

// A chosen character without health lies downed.
bool lies_downed(const play::PlayUi* play) {
    return play != nullptr && play->play_state.character && play->play_state.character->hp < 1;
}

}  // namespace

Status App::Parts::advance_frame(bool render) {
    // The lock key's state is the system's, read afresh: a press made while
    // another window had the keyboard still counts.
    if (const std::optional<bool> caps = caps_lock ? caps_lock() : std::nullopt) {
        input.walk_input().caps_lock = *caps ? actions::CapsLock::kOn : actions::CapsLock::kOff;
    }
    // The panel layer's scale follows the window's drawable size.
    if (window) {
        const auto [width, height] = window->pixel_size();
        panels.set_panel_scale(panels::panel_scale(width, height, window->scale_factor()));
    }
    if (failure) return fail(*failure);

    // 1. The world's messages.
    const Clock::time_point received_from = now();
    if (auto r = receive(); !r) return r;
    const Clock::time_point t = now();
    const double receive_ms = std::chrono::duration<double, std::milli>(t - received_from).count();

    // 2. The frame's time step, and the drawn own place eased on by it.
    frame_ms = static_cast<float>(std::chrono::duration<double, std::milli>(t - frame_clock).count());
    if (frame_ms < 0) frame_ms = 0;
    const double dt = std::min(seconds_between(frame_clock, t), kMaxStep);
    frame_clock = t;
    mirror.ease(dt, seconds_between(created_at, t));

    // 3. The pointer and the controller: a press during the world entry
    // skips it. Then the world entry: its measurement, and the hold while
    // its ground loads, which lets input go and stands the backdrop in for
    // everything else of the frame.
    input_step();
    if (render) arrival.measure(t, receive_ms, frame_ms);
    if (auto held = entry_hold_step(render)) return *held;

    // 4. The panel layer: the townsfolk dialog's reach, its clocks and
    // queued requests to the session.
    {
        const mirror::MirrorState& world = mirror.state();
        const std::optional<std::array<double, 3>> own =
            world.own_state ? std::optional(world.own_state->position) : std::nullopt;
        const std::span<const qm_formats::items::ServicePoint> services =
            hud.state().services ? std::span<const qm_formats::items::ServicePoint>(*hud.state().services)
                                 : std::span<const qm_formats::items::ServicePoint>{};
        panels.townsfolk_frame(own, mirror.has_session(), world.session_state.entities, services,
                               world.link_state.kind, world.world_tick);
        const std::function<void(predict::Request)> send = [this](predict::Request request) {
            (void)mirror.request(std::move(request));
        };
        panels.drain(now(), world.world_tick, world.link_state.kind, mirror.has_session() ? &send : nullptr);
    }
    // The panel layer's one-shot requests: the on-screen jump and roll, and
    // the characters sheet's way back to the main menu, which ends the world.
    if (auto ended = one_shot_requests()) return *ended;
    // 5. The action bar's readings of the combat record, before the HUD.
    hud.bar_readouts(hud_context());
    // 6. The world's answers end a pending harvest or felling; the combat
    // lines turned into what the player sees and hears, before the
    // movement hand-off, so that a refused swing lets its key go this frame.
    acting.settle_actions(mirror.take_answered_presses(), acting_context());
    acting.present_combat(mirror.take_blows(), acting_context());
    // 7. The movement hand-off: input's release, the HUD's pressed parts,
    // the macros, the body's turn, the abilities, the use and harvest
    // requests, the walk; then the map's pan.
    hand_off_movement();
    // 8. The account's settings through the world, and its macros.
    settings_step(t);
    macros_step();
    if (!render) return {};

    // 9. The drawn frame: a sheet over the whole window is drawn over the
    // cosmos backdrop in place of the world; else the world, once
    // everything it needs has arrived.
    if (sheet_frame_due()) {
        // The world frame that keeps the herbs in reach does not run under
        // the sheet, and the sheet's Pick buttons list them.
        acting.reach_step(acting_context());
        if (auto r = render_sheet_frame(); !r) return r;
    } else if (ready_to_draw()) {
        hud.notice_alerts(hud_context());
        frame_render_ms = 0;
        if (auto r = render_world(dt); !r) return r;
        const double spent = std::chrono::duration<double, std::milli>(now() - received_from).count();
        // One sample of each per drawn world frame, so the two stay paired.
        if (advance_ms.size() >= kAdvanceSamples) advance_ms.erase(advance_ms.begin());
        advance_ms.push_back(static_cast<float>(spent));
        if (render_ms.size() >= kAdvanceSamples) render_ms.erase(render_ms.begin());
        render_ms.push_back(frame_render_ms);
    }
    // 10. The status report every two seconds.
    if (seconds_between(report_clock, t) >= static_cast<double>(kStatusEvery.count())) {
        status_report();
        report_clock = t;
    }
    return {};
}

Status App::Parts::receive() {
    if (!mirror.has_session()) return {};
    mirror::DrainInput in;
    in.now = now();
    in.origin = created_at;
    in.renderer = view.world_renderer();
    in.panels = panels.ui();
    in.macros = &acting.macro_dispatcher();
    in.release_input = [this] { release_input(); };
    in.own_placed = [this] { begin_entry(); };
    in.entry_stage = panels.entry_stage();
    // The world's flight points are named from the pack's service points.
    hud.read_pack_services(options.pack_folder);
    if (const auto& services = hud.state().services) in.services = *services;
    const Status drained = mirror.drain(in);
    // Before the walk sample of this frame, which would send the old facing.
    if (const std::optional<double> heading = mirror.take_welcome_heading()) input.face(*heading);
    const app_session::AppSession& world = mirror.state().session_state;
    if (world.environment && world.environment_at) view.take_sky(*world.environment, *world.environment_at);
    return drained;
}

void App::Parts::begin_entry() {
    const Clock::time_point t = now();
    // The character the world said it entered; without that word (no panel
    // layer) the loaded one.
    const mirror::MirrorState& world = mirror.state();
    const std::uint64_t character = world.session_state.entered ? world.session_state.entered->entity
                                                                : mirror.player_entity().value_or(0);
    if (!arrival.begin(t, world.own_state->position, character)) return;
    input.begin_entry(t, reduce_motion);
    release_input();
}

void App::Parts::input_step() {
    const Clock::time_point t = now();
    const input::Layers now_layers = layers();
    apply(input.pointer_step(now_layers, t));
    // While another window has the focus the pad is not read: its events
    // wait for the first focused frame, so that a release made meanwhile
    // still lets its button go.
    if (input.state().focused) {
        const std::vector<input::PadEvent> pads = input.take_pads();
        hud.notice_pads(pads, hud_context());
        apply(input.controller(pads, true, frame_ms / 1000.0, now_layers, t));
    }
}

void App::Parts::hand_off_movement() {
    const Clock::time_point t = now();
    apply(input.frame_release(t));
    acting.run_hud_actions(hud.state().bar_macros, acting_context());
    acting.run_macros(acting_context());
    const std::optional<double> toward = acting.turn_bearing(acting_context());
    const Clock::time_point turned = now();
    const double turn_step = std::min(seconds_between(turn_clock, turned), kMaxTurnStep);
    turn_clock = turned;
    input.walk_input().turn_body(toward.has_value(), toward.value_or(0), turn_step);
    acting.pending_ability_step(acting_context());
    acting.run_actions(acting_context());
    acting.steer_walk(acting_context());
    input.hand_off(lies_downed(panels.ui()));
    maps.frame(maps_context());
    mirror.discovery_read();
}

std::optional<Status> App::Parts::one_shot_requests() {
    play::PlayUi* play = panels.ui();
    if (play == nullptr) return std::nullopt;
    const bool jump = std::exchange(play->jump_request, false);
    bool roll = std::exchange(play->roll_request, false);
    const bool main_menu = std::exchange(play->characters_leave, false);
    const bool downed = lies_downed(play);
    // A downed character neither jumps nor rolls: its jump takes the roll too.
    if (jump && downed) {
        roll = false;
    } else if (jump) {
        input.walk_input().jump = true;
    }
    if (main_menu) {
        end_key = "main_menu";
        return fail("back to the main menu");
    }
    // The roll button is the touch roll's press and release, so the roll
    // comes as any bound control's does (the entry hold, the device in use).
    if (roll && !downed && !play->sheet_open && !hud.menu_open()) {
        apply(input.host_tap(qm_proto::settings::Control::kTouchRoll, layers(), now()));
    }
    return std::nullopt;
}

void App::Parts::settings_step(Clock::time_point t) {
    panels.follow_character(options.config);
    panels.settle_settings(options.config, mirror.requests());
    // Whoever changed the account's settings (the world's answers, the front
    // end's settings screen, the login service's), the walk input and the
    // bar follow them.
    if (panels.account_changed()) {
        panels.rebuild_applied(
            [this](const settings::AccountCopy& copy) { return input.apply_account(copy, options.bindings); });
    }
    panels.retry_settings(t, mirror.requests());
}

void App::Parts::macros_step() {
    // The dispatcher runs what the account copy holds now; the action bar
    // shows each slot's macro; an open editor gets its answers and its
    // effects are carried out.
    acting.follow_macros(panels.state().applied.macros);
    hud.bar_emblems(panels.state().applied);
    pane_outcome(panels.macros_step(pane_follow(), mirror.requests(), rebind()));
}

std::optional<Status> App::Parts::entry_hold_step(bool render) {
    arrival::HoldInput in;
    in.skipped = input.entry_skipped();
    if (qm_render::gpu::Renderer* r = view.world_renderer()) in.scene = r->world_pack();
    // Set down where the drawn world has no ground, the character waits for
    // the world round it as at entry; neither the camera nor a pick goes
    // onto tiles that are not drawn.
    if (in.scene && mirror.state().own_state) {
        (void)arrival.hold_off_ground(now(), mirror.state().own_state->position, mirror.player_entity().value_or(0),
                                      in.scene->tiles);
    }
    if (mirror.state().own_state) in.own_character = mirror.player_entity().value_or(0);
    in.stamped = mirror.state().session_state.own.base_tick.has_value();
    switch (arrival.hold(in, now())) {
        case arrival::Hold::none: return std::nullopt;
        case arrival::Hold::released: input.end_entry_hold(); return std::nullopt;
        case arrival::Hold::held: break;
    }
    // The backdrop is drawn on every step of the hold, drawn or not, while
    // the world holds its window; a step of a world not shown only lets
    // input go.
    qm_render::gpu::Renderer* r = view.world_renderer();
    if (!render && (r == nullptr || !r->has_surface())) {
        release_input();
        return Status{};
    }
    return render_entry_backdrop();
}

Status App::Parts::render_world(double dt) {
    const mirror::MirrorState& world = mirror.state();
    qm_render::gpu::Renderer* renderer = view.world_renderer();
    if (renderer == nullptr || world.pack == nullptr) return {};
    const std::array<double, 3> place = world.own_state->position;
    const actions::WalkInput& walk = input.walk_input();

    // The walk camera on the drawn place, with the confirmed switches (every
    // frame) and the standing trunks (once per world reset) it keeps clear
    // of; then the entry's descent over it.
    qm_render::camera::Camera camera = view.move_camera(view::CameraStep{.pack = world.pack.get(),
                                                                         .place = place,
                                                                         .yaw = walk.camera_yaw,
                                                                         .pitch = walk.camera_pitch,
                                                                         .distance = walk.camera_distance,
                                                                         .dt = dt,
                                                                         .trunks = mirror.take_trunks(),
                                                                         .switches = &world.session_state.switches,
                                                                         .remote_entities = world.remote_entities});
    const WorldEntry descent = arrival.descent(arrival::DescentInput{.walk = camera,
                                                                     .drawn = place,
                                                                     .skipped = input.entry_skipped(),
                                                                     .settings = &view.state().render_settings,
                                                                     .sky = &world.session_state.sky,
                                                                     .reduce_motion = reduce_motion,
                                                                     .window = surface()},
                                               now());
    if (descent.dropped) input.drop_entry();
    camera = descent.camera;
    view.set_frame_camera(camera);

    // Sound follows the drawn character; the sky and the animation clock.
    view.sound_step(place, options.pack_folder, panels.interface_settings(), camera.yaw);
    view.footstep_step(place, world.own_state ? &*world.own_state : nullptr, mirror.world_record(), dt);
    view.sky_step(now(), seconds_between(created_at, now()));

    // The draw record: the camera, the settings, the walk camera's cover and
    // the characters; the fight's sparks, flashes, ground shapes and shake;
    // the foot halo.
    const std::span<qm_render::character::CharacterDraw> draws = view.frame_characters(view::CharactersInput{
        .pack = world.pack.get(),
        .own = world.own_state,
        .own_view = world.own_view ? &*world.own_view : nullptr,
        .world = &mirror.world_record(),
        .panels = panels.ui(),
        .marks = &acting.state().fight.marks,
        .heading = walk.heading,
        .now = now(),
        .origin = created_at});
    // The platforms' decks where this tick put them and the world's clock
    // for the leaves.
    view.world_step(view_world());
    qm_render::gpu::DrawRecord record = view.record(camera);
    // While the descent's camera flies the world is drawn bent onto the
    // planet, with the globe from high up.
    record.settings.planet_zoom = descent.entry_camera;
    const acting::FightDraws fight = acting.fight_draws(draws, acting_context());
    for (std::size_t i = 0; i < 3; ++i) record.camera.position[i] += fight.shake[i];
    record.solids = fight.solids;
    record.ground_pieces = fight.ground;
    record.ground_arcs = hud.halo_record(draws, hud_context());
    // The sheet's changes and the sight probes.
    acting.pick_step(acting_context());

    // The layers over the world: the HUD (with the entry's fade), the
    // floating combat texts over it, the cursor.
    const Clock::time_point render_start = now();
    std::vector<qm_render::front::FrontFrame> layers;
    std::optional<float> faded;
    if (view.hud_renderer() != nullptr) {
        layers = over_world();
        // The HUD's own frame, at the bottom, takes the entry's fade.
        if (!layers.empty()) {
            arrival::carry_entry_view(record.settings, descent.view);
            const settings::Settings front_look = panels.interface_settings();
            const hud_layer::HudLayerState& shown = hud.state();
            arrival.entry_hud(layers.front(), descent, camera, record.settings,
                              arrival::OverlayInput{.layout = shown.hud_layout ? &*shown.hud_layout : nullptr,
                                                    .hud_scale = front_look.hud_scale,
                                                    .day = front_look.day_theme,
                                                    .text_scale = front_look.text_scale,
                                                    .reduce_motion = reduce_motion});
        }
        // The floating combat texts lie over the world and the HUD's own frame.
        if (!layers.empty()) {
            const hud_layer::HudLayerState& shown = hud.state();
            const float unit = shown.hud_layout ? shown.hud_layout->unit : panels.interface_settings().hud_scale;
            const float text_scale = shown.hud_input ? shown.hud_input->text_scale : 1.0f;
            if (auto texts = acting.floater_frame(layers.front(), unit, text_scale, draws, acting_context())) {
                layers.insert(layers.begin() + 1, std::move(*texts));
            }
        }
        // With reduce motion the front's last screen fades out over the world
        // in place of the descent: between the HUD's figures and its controls.
        const arrival::ArrivalState& entering = arrival.state();
        if (descent.fade_menu && !layers.empty() && entering.entry_started) {
            if (auto fading = fading_menu_frame(now(), entering.last_screen_frame, *entering.entry_started)) {
                faded = fading->interface_opacity;
                layers.insert(layers.begin(), split_hud_layers(layers.front()));
                layers.insert(layers.begin() + 1, std::move(*fading));
            }
        }
        pointer_cursor(layers);
    }
    auto outcome = view.render(record, layers);
    frame_render_ms = static_cast<float>(std::chrono::duration<double, std::milli>(now() - render_start).count());
    if (!outcome) return fail(outcome.error());
    if (!*outcome) return {};
    const qm_render::gpu::Counters& counters = **outcome;
    arrival.world_fade_drawn(faded);
    arrival.count_frame(counters);
    view.frame_drawn(counters, world.pack.get());
    return {};
}

std::string status_title(const App::Parts& app) {
    const mirror::MirrorState& world = app.mirror.state();
    const std::array<double, 3> p = app.view.state().player_place.value_or(std::array<double, 3>{});
    const std::size_t pending = world.own_view ? world.own_view->pending : 0;
    const std::size_t corrected = world.own_view ? world.own_view->different_result + world.own_view->arrived_late : 0;
    const std::size_t compared = world.own_view ? world.own_view->compared : 0;
    char text[320];
    std::snprintf(text, sizeof text,
                  "Halvane \u2014 tick %u \u00b7 %.1f, %.1f, %.1f \u00b7 %s \u00b7 pending %zu \u00b7 corrections %zu/%zu "
                  "\u00b7 others %zu%s",
                  world.world_tick, p[0], p[1], p[2], world.own_state ? mode_name(world.own_state->mode) : "Walk",
                  pending, corrected, compared, world.remote_entities,
                  world.link_state.kind == LinkKind::Reconnecting ? " \u00b7 reconnecting" : "");
    return text;
}

std::string status_line(const App::Parts& app) {
    const mirror::MirrorState& world = app.mirror.state();
    const std::array<double, 3> p = app.view.state().player_place.value_or(std::array<double, 3>{});
    const auto* view = world.own_view ? &*world.own_view : nullptr;
    std::string platform = "none";
    if (world.own_state && world.own_state->platform) platform = std::to_string(*world.own_state->platform);
    // The tile the world drawn now was loaded around, named as its files are.
    std::string tile = "none";
    if (const std::optional<qm_core::TileKey>& live = world.session_state.live_tile) {
        tile = std::to_string(live->x) + "_" + std::to_string(live->z);
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "walk tick=%u acknowledged=%u position=(%.3f, %.3f, %.3f) mode=%s platform=%s compared=%zu "
                  "float_drift=%zu late_input_corrections=%zu over_5cm=%zu stand_ins=%u correction_m=%.6f others=%zu "
                  "loaded_tile=%s",
                  world.world_tick, view ? view->acknowledged : 0u, p[0], p[1], p[2],
                  world.own_state ? mode_name(world.own_state->mode) : "Walk", platform.c_str(),
                  view ? view->compared : std::size_t{0}, view ? view->different_result : std::size_t{0},
                  view ? view->arrived_late : std::size_t{0}, view ? view->large_corrections : std::size_t{0},
                  view ? view->late_inputs : 0u, view ? static_cast<double>(view->last_correction) : 0.0,
                  world.remote_entities, tile.c_str());
    return text;
}

void App::Parts::status_report() {
    if (window) window->set_title(status_title(*this));
    std::printf("%s\n", status_line(*this).c_str());
    std::fflush(stdout);
}

}  // namespace qm_client::walk
