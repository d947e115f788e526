// The frame advance: the world's messages, the frame's time step, the
// movement hand-off to the session and, when rendering, the walk camera on
// the own view, the sound board and the renderer's draw record; then the
// frame's report lines.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "qm_client/walk/app.hpp"

namespace qm_client::walk {
namespace {

// A step longer than this is a stall, not motion to smooth over.
constexpr double kMaxStep = 0.1;
// A drawn place that moved further in one frame was put there (a respawn,
// a teleport): it has no velocity.
constexpr double kJumpMetres = 4.0;
constexpr std::chrono::seconds kStatusEvery{2};
constexpr float kListenerHeight = 1.5f;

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

float volume_level(std::uint8_t percent) { return static_cast<float>(std::min<std::uint8_t>(percent, 100)) / 100.0f; }

}  // namespace

float finite_or_zero(double value) {
    if (!(value == value) || value > 1e9 || value < -1e9) return 0;
    return static_cast<float>(value);
}

bool positions_differ(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::fabs(a[i] - b[i]) > kJumpMetres) return true;
    }
    return false;
}

Status App::advance_frame(bool render) {
    if (failure) return fail(*failure);

    const Clock::time_point received_from = now();
    if (auto r = receive(); !r) return r;
    const Clock::time_point t = now();
    const double receive_ms = std::chrono::duration<double, std::milli>(t - received_from).count();

    frame_ms = static_cast<float>(std::chrono::duration<double, std::milli>(t - frame_clock).count());
    if (frame_ms < 0) frame_ms = 0;
    const double dt = std::min(seconds_between(frame_clock, t), kMaxStep);
    frame_clock = t;
    ease_own_place(dt, t);

    townsfolk_frame();
    drain_panels();
    bar_readouts();
    hand_off_movement();
    settle_actions();
    present_combat();
    settings_step(t);
    macros_step();
    if (render) measure_entry(t, receive_ms, frame_ms);
    if (auto held = entry_hold_step(render)) return *held;
    if (!render) return {};

    if (ready_to_draw()) {
        notice_alerts(t);
        frame_render_ms = 0;
        if (auto r = render_world(dt); !r) return r;
        const double spent = std::chrono::duration<double, std::milli>(now() - received_from).count();
        // One sample of each per drawn world frame, so the two stay paired.
        if (advance_ms.size() >= kAdvanceSamples) advance_ms.erase(advance_ms.begin());
        advance_ms.push_back(static_cast<float>(spent));
        if (render_ms.size() >= kAdvanceSamples) render_ms.erase(render_ms.begin());
        render_ms.push_back(frame_render_ms);
    }
    if (seconds_between(report_clock, t) >= static_cast<double>(kStatusEvery.count())) {
        status_report();
        report_clock = t;
    }
    return {};
}

void App::ease_own_place(double dt, Clock::time_point t) {
    session_state.own.ease(dt, static_cast<double>(tick_rate), seconds_between(created_at, t));
    if (!own_state) return;
    if (const auto drawn = session_state.own.drawn()) own_state->position = {(*drawn)[0], (*drawn)[2], (*drawn)[1]};
}

void App::hand_off_movement() {
    const Clock::time_point t = now();
    const input::Layers now_layers = layers();
    apply(input.pointer_step(now_layers, t));
    // While another window has the focus the pad is not read: its events
    // wait for the first focused frame, so that a release made meanwhile
    // still lets its button go.
    if (focused) {
        const std::vector<input::PadEvent> pads = std::exchange(pad_events, {});
        notice_pads(pads);
        apply(input.controller(pads, true, frame_ms / 1000.0, now_layers, t));
    }
    apply(input.frame_release(t));
    run_hud_actions();
    run_macros();
    const std::optional<double> toward = turn_bearing();
    input.walk.turn_body(toward.has_value(), toward.value_or(0), std::min(static_cast<double>(frame_ms) / 1000.0, kMaxStep));
    pending_ability_step();
    run_actions();
    steer_walk();
    input.hand_off(false);
    map_frame_step();
}

Status App::render_world(double dt) {
    if (!renderer || pack == nullptr) return {};
    const std::array<double, 3> place = own_state->position;
    std::array<double, 3> velocity{};
    if (player_place && !positions_differ(place, *player_place)) {
        const double step = std::max(dt, 0.001);
        for (std::size_t i = 0; i < 3; ++i) velocity[i] = (place[i] - (*player_place)[i]) / step;
    }
    player_place = place;
    others_peak = std::max(others_peak, remote_entities);

    // The standing trunks the camera keeps clear of, once per world reset.
    if (session_state.trunks) {
        std::vector<std::pair<std::uint64_t, std::pair<float, float>>> trunks;
        trunks.reserve(session_state.trunks->size());
        for (const qm_move::Trunk& t : *session_state.trunks) trunks.push_back({t.id, {t.size.radius, t.size.height}});
        walk_camera.set_trunks(trunks);
        session_state.trunks.reset();
    }
    qm_render::camera::Camera camera =
        walk_camera.update(*pack, place, velocity, input.walk.camera_yaw, input.walk.camera_pitch,
                           input.walk.camera_distance, dt);
    const WorldEntry descent = entry_frame_camera(camera, place);
    camera = descent.camera;
    frame_camera = camera;

    // Sound follows the drawn character; the board reopens only for a new pack.
    if (!sound_folder || *sound_folder != options.pack_folder) {
        sound_board.open(options.pack_folder);
        sound_folder = options.pack_folder;
    }
    const auto& v = options.interface.volumes;
    sound_board.frame({place[0], place[1] + kListenerHeight, place[2]},
                      {volume_level(v.master), volume_level(v.effects), volume_level(v.creatures),
                       volume_level(v.voices), volume_level(v.interface)},
                      input.walk.camera_yaw);

    frame_sky(render_settings, sky_record, now());
    // The animation clock counts from the app's start, the clock the live
    // forest's plant changes are stamped with (a picked herb shrinks away on it).
    render_settings.seconds = static_cast<float>(seconds_between(created_at, now()));
    qm_render::gpu::DrawRecord record;
    record.camera = camera;
    record.settings = render_settings;
    record.walk_cover = &walk_camera.cover();
    record.characters = frame_characters();
    fight_record(record, character_draws);
    halo_record(record);
    pick_step();
    const Clock::time_point render_start = now();
    std::vector<qm_render::front::FrontFrame> hud;
    qm_render::gpu::FrontLayers layers;
    if (front) {
        hud = over_world();
        // The HUD's own frame, at the bottom, takes the entry's fade.
        if (!hud.empty()) entry_hud(hud.front(), descent, camera, record);
        // The floating combat texts lie over the world and the HUD's own frame.
        if (!hud.empty()) {
            if (auto texts = floater_frame(hud.front())) hud.insert(hud.begin() + 1, std::move(*texts));
        }
        pointer_cursor(hud);
        layers.renderer = &*front;
        layers.frames = std::span<const qm_render::front::FrontFrame>(hud);
    }
    auto outcome = renderer->render_frame(record, front ? &layers : nullptr);
    frame_render_ms = static_cast<float>(std::chrono::duration<double, std::milli>(now() - render_start).count());
    if (!outcome) return fail(outcome.error());
    if (!*outcome) return {};
    const qm_render::gpu::Counters& counters = **outcome;
    count_frame(counters);
    ++frames;
    if (frames == 1) {
        std::printf("m3b_visible_frame frame=%u %s\n", frames, counters.line(render_settings.desktop).c_str());
        std::fflush(stdout);
    }
    return {};
}

std::string status_title(const App& app) {
    const std::array<double, 3> p = app.player_place.value_or(std::array<double, 3>{});
    const std::size_t pending = app.own_view ? app.own_view->pending : 0;
    const std::size_t corrected = app.own_view ? app.own_view->different_result + app.own_view->arrived_late : 0;
    const std::size_t compared = app.own_view ? app.own_view->compared : 0;
    char text[320];
    std::snprintf(text, sizeof text,
                  "Halvane \u2014 tick %u \u00b7 %.1f, %.1f, %.1f \u00b7 %s \u00b7 pending %zu \u00b7 corrections %zu/%zu "
                  "\u00b7 others %zu%s",
                  app.world_tick, p[0], p[1], p[2], app.own_state ? mode_name(app.own_state->mode) : "Walk", pending,
                  corrected, compared, app.remote_entities,
                  app.link_state.kind == LinkKind::Reconnecting ? " \u00b7 reconnecting" : "");
    return text;
}

std::string status_line(const App& app) {
    const std::array<double, 3> p = app.player_place.value_or(std::array<double, 3>{});
    const auto* view = app.own_view ? &*app.own_view : nullptr;
    std::string platform = "none";
    if (app.own_state && app.own_state->platform) platform = std::to_string(*app.own_state->platform);
    char text[512];
    std::snprintf(text, sizeof text,
                  "walk tick=%u acknowledged=%u position=(%.3f, %.3f, %.3f) mode=%s platform=%s compared=%zu "
                  "float_drift=%zu late_input_corrections=%zu over_5cm=%zu stand_ins=%u correction_m=%.6f others=%zu "
                  "loaded_tile=%s",
                  app.world_tick, view ? view->acknowledged : 0u, p[0], p[1], p[2],
                  app.own_state ? mode_name(app.own_state->mode) : "Walk", platform.c_str(),
                  view ? view->compared : std::size_t{0}, view ? view->different_result : std::size_t{0},
                  view ? view->arrived_late : std::size_t{0}, view ? view->large_corrections : std::size_t{0},
                  view ? view->late_inputs : 0u, view ? static_cast<double>(view->last_correction) : 0.0,
                  app.remote_entities, app.pack != nullptr ? "loaded" : "none");
    return text;
}

void App::status_report() {
    if (window) window->set_title(status_title(*this));
    std::printf("%s\n", status_line(*this).c_str());
    std::fflush(stdout);
}

}  // namespace qm_client::walk
