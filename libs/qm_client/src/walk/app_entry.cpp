// The world entry in the app: the record made on the own character's first
// state, the ground test that holds the world back, the backdrop drawn while
// it does, the descent's camera and cross-fade over the first world frames,
// the per-second measurement of the entry, and the stop countdown and
// service notice shown as the HUD's alert.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "qm_client/front/entry_notice.hpp"
#include "qm_client/walk/app.hpp"

namespace qm_client::walk {
namespace {

using qm_render::front::FrontFrame;

// The measurement ends this long after the entry began.
constexpr double kMeasureSeconds = 12.0;
// Seconds 0-7 are the descent; from 8 on the player plays.
constexpr std::size_t kZoomSeconds = 8;

qm_render::front::CameraView view_of(const qm_render::camera::Camera& camera) {
    qm_render::front::CameraView view;
    view.x = camera.position[0];
    view.y = camera.position[1];
    view.z = camera.position[2];
    view.yaw = camera.yaw;
    view.pitch = camera.pitch;
    view.lens_shift = camera.offset;
    view.vertical_fov = camera.fov_y;
    return view;
}

// The renderer's sky takes the bodies' glide as the world's own fixed sky:
// the sun, then the three moons, each a direction and an angular radius.
void carry_entry_view(qm_render::settings::Settings& settings, const std::optional<EntryView>& view) {
    if (!view) return;
    std::array<float, 16> sky{};
    for (std::size_t k = 0; k < view->bodies.size(); ++k) {
        const entry::SkyBody& body = view->bodies[k];
        sky[4 * k] = body.direction[0];
        sky[4 * k + 1] = body.direction[1];
        sky[4 * k + 2] = body.direction[2];
        sky[4 * k + 3] = body.size;
    }
    settings.fixed_sky = sky;
}

double since(Clock::time_point from, Clock::time_point to) {
    if (to <= from) return 0;
    return std::chrono::duration<double>(to - from).count();
}

std::string zoom_line(std::size_t index, const SecondRecord& r) {
    const double counted = std::max<std::uint32_t>(r.counted, 1);
    char gpu[32];
    if (r.gpu_frames == 0) {
        std::snprintf(gpu, sizeof gpu, "not_measured");
    } else {
        std::snprintf(gpu, sizeof gpu, "%.2f", r.gpu_ms / r.gpu_frames);
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "entry_zoom_second second=%zu part=%s frames=%u coarse_frames=%u mean_ms=%.2f worst_ms=%.1f "
                  "over_20ms=%u world_cpu_ms=%.2f world_gpu_ms=%s draws=%llu triangles=%llu "
                  "slowest_far_build_ms=%.2f ground_tiles_remade=%u ground_ms=%.2f receive_ms=%.2f",
                  index, index < kZoomSeconds ? "zoom" : "play", r.frames, r.coarse_frames, r.frame_ms / r.frames,
                  r.worst_ms, r.over_20ms, r.world_cpu_ms / counted, gpu,
                  static_cast<unsigned long long>(static_cast<double>(r.draws) / counted),
                  static_cast<unsigned long long>(static_cast<double>(r.triangles) / counted),
                  static_cast<double>(r.slowest_far_build_ms), r.ground_tiles_remade, r.ground_ms / counted,
                  r.receive_ms / r.frames);
    return text;
}

}  // namespace

std::optional<WorldPlanet> App::world_planet() const {
    if (!session_state.sky) return std::nullopt;
    WorldPlanet planet;
    planet.orbits = session_state.sky->orbits;
    planet.radius = session_state.sky->planet_radius_m;
    planet.placement = session_state.sky->continent;
    return planet;
}

void App::begin_entry() {
    if (entry_made || !own_state) return;
    entry_made = true;
    const Clock::time_point t = now();
    // The app has no character record of its own: the own view stands for
    // the loaded character, so the record waits for no other id.
    entry = EntryRecord::arrive(t, own_state->position, 0);
    input.entry = input::Entry{t, true, false};
    input.reduce_motion = reduce_motion;
    release_input();
}

std::optional<Status> App::entry_hold_step(bool render) {
    if (!entry) return std::nullopt;
    // A skip is the input's; the record follows it.
    if (input.entry && input.entry->skipped) entry->skipped = true;
    if (!entry->hold) return std::nullopt;

    GroundInputs ground;
    const std::shared_ptr<const qm_render::scene::Pack> scene = renderer ? renderer->world_pack() : nullptr;
    if (scene) ground.tiles = std::span<const qm_render::scene::TileData>(scene->tiles);
    if (own_state) ground.character = entry->character;
    ground.stamped = session_state.own.base_tick.has_value();
    if (auto line = settle_ground(*entry, ground, now())) {
        if (input.entry) input.entry->hold = false;
        std::cerr << *line << '\n';
        std::cerr.flush();
        return std::nullopt;
    }
    // The backdrop needs the window, which the world holds only while it is
    // shown: a step without drawing waits.
    if (!render) return Status{};
    return render_entry_backdrop();
}

Status App::render_entry_backdrop() {
    release_input();
    const Clock::time_point t = now();
    if (sky_record) frame_sky(render_settings, sky_record, t);

    const float width = renderer ? static_cast<float>(std::max<std::uint32_t>(renderer->width(), 1)) : 1.0f;
    const float height = renderer ? static_cast<float>(std::max<std::uint32_t>(renderer->height(), 1)) : 1.0f;
    BackdropInputs in;
    in.settings = &render_settings;
    in.sky_arrived = sky_record.has_value();
    in.planet = world_planet();
    in.system_unix = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    in.yaw = input.walk.camera_yaw;
    in.pitch = input.walk.camera_pitch;
    in.distance = input.walk.camera_distance;
    in.framing = entry_framing;
    in.places = entry_sky_places;
    in.reduce_motion = reduce_motion;
    in.has_screen_frame = last_screen_frame.has_value();
    in.width = width;
    in.height = height;
    auto plan = plan_backdrop(entry ? &*entry : nullptr, in, t);
    if (!plan) return fail(plan.error());
    if (plan->late_line) {
        std::cerr << *plan->late_line << '\n';
        std::cerr.flush();
    }
    if (!renderer) return fail("entry backdrop without renderer");
    if (!front) return fail("entry backdrop without panels");

    // The world's own HUD frame carries the skip hint (no panel layer draws
    // over this world).
    FrontFrame hud = hud_frame();
    const hud::layout::Layout* layout = hud_layout ? &*hud_layout : nullptr;
    entry::HudLayout look_of_hud;
    look_of_hud.unit = layout ? layout->unit : 1.0f;
    look_of_hud.hud_scale = options.interface.hud_scale;
    look_of_hud.tv = layout && layout->screen == hud::layout::kTelevision;
    look_of_hud.last_input = layout && layout->input == hud::layout::kTouch ? entry::kTouchInput : 0;
    const entry::OverlayLook look{options.interface.day_theme, options.interface.text_scale};
    const qm_render::front::Box safe = layout ? layout->safe : qm_render::front::Box{0, 0, width, height};
    (void)entry::entry_overlay(hud, last_screen_frame ? &*last_screen_frame : nullptr, look, look_of_hud, safe,
                               reduce_motion, plan->t);
    hud.sky_time = plan->sky_time;
    hud.sky = plan->settings.orbit;

    // The backdrop layer: the universe seen from the descent's camera.
    FrontFrame backdrop = qm_render::front::layer_from_frame(hud);
    qm_render::settings::Settings settings = plan->settings;
    carry_entry_view(settings, plan->view);
    backdrop.overlay = false;
    backdrop.backdrop_mode = qm_render::front::kBackdropUniverse;
    backdrop.universe = true;
    backdrop.globe_bodies = true;
    backdrop.camera = view_of(plan->camera);
    backdrop.render_settings = settings;
    backdrop.reveal = plan->first_blend;
    backdrop.backdrop_opacity = 1.0f;
    backdrop.universe_fade = plan->third_blend;

    std::vector<FrontFrame> layers;
    if (plan->layers == BackdropLayers::kBackdrop) {
        layers.push_back(std::move(backdrop));
    } else {
        backdrop.backdrop_only = true;
        layers.push_back(std::move(backdrop));
        if (plan->layers == BackdropLayers::kBackdropMenuHud && last_screen_frame) {
            FrontFrame menu = qm_render::front::layer_from_frame(*last_screen_frame);
            menu.interface_opacity = plan->menu_opacity;
            menu.backdrop_opacity = plan->menu_opacity;
            menu.overlay = true;
            menu.cursor.reset();
            layers.push_back(std::move(menu));
        }
        hud.overlay = true;
        hud.backdrop_opacity = 0;
        layers.push_back(std::move(hud));
    }
    auto drawn = renderer->render_front_layers(*front, layers);
    if (!drawn) return fail(drawn.error());
    input.input_locked = false;
    ++backdrop_frames;
    return {};
}

WorldEntry App::entry_frame_camera(const qm_render::camera::Camera& walk, const std::array<double, 3>& drawn) {
    if (entry && input.entry && input.entry->skipped) entry->skipped = true;
    WorldEntryInputs in;
    in.walk = walk;
    in.drawn_position = drawn;
    in.framing = entry_framing.value_or(entry::Framing{});
    in.radius = render_settings.planet_radius;
    in.reduce_motion = reduce_motion;
    in.settings = &render_settings;
    in.places = entry_sky_places;
    if (const auto planet = world_planet()) in.placement = planet->placement;
    if (renderer) {
        in.width = static_cast<float>(std::max<std::uint32_t>(renderer->width(), 1));
        in.height = static_cast<float>(std::max<std::uint32_t>(renderer->height(), 1));
    }
    WorldEntry out = world_entry(entry, in, now());
    if (out.dropped) input.entry.reset();
    return out;
}

void App::entry_hud(FrontFrame& hud, const WorldEntry& world, const qm_render::camera::Camera& camera,
                    qm_render::gpu::DrawRecord& record) {
    carry_entry_view(record.settings, world.view);
    if (world.hud_overlay) {
        const hud::layout::Layout* layout = hud_layout ? &*hud_layout : nullptr;
        entry::HudLayout look_of_hud;
        look_of_hud.unit = layout ? layout->unit : 1.0f;
        look_of_hud.hud_scale = options.interface.hud_scale;
        look_of_hud.tv = layout && layout->screen == hud::layout::kTelevision;
        look_of_hud.last_input = layout && layout->input == hud::layout::kTouch ? entry::kTouchInput : 0;
        const entry::OverlayLook look{options.interface.day_theme, options.interface.text_scale};
        const qm_render::front::Box safe = layout ? layout->safe : qm_render::front::Box{0, 0, hud.width, hud.height};
        (void)entry::entry_overlay(hud, last_screen_frame ? &*last_screen_frame : nullptr, look, look_of_hud, safe,
                                   reduce_motion, world.e);
    }
    if (world.cross_fade) {
        // The backdrop's last view fades out over the world: drawn over it
        // (the layer keeps the world below) with the hand-over's weight.
        hud.backdrop_mode = qm_render::front::kBackdropUniverse;
        hud.universe = true;
        hud.globe_bodies = true;
        hud.camera = view_of(camera);
        hud.render_settings = record.settings;
        hud.reveal = world.cross_fade->first;
        hud.backdrop_opacity = world.cross_fade->second;
        hud.universe_fade = world.cross_fade->third;
        hud.sky_time = record.settings.unix_seconds();
        hud.sky = record.settings.orbit;
    }
}

void App::measure_entry(Clock::time_point t, double receive_ms, double frame_ms_value) {
    if (!entry) {
        if (!measure_start) return;
    } else if (!measure_start || *measure_start != entry->started) {
        seconds.clear();
        measure_start = entry->started;
        measure_skipped = false;
        return;
    } else if (entry->skipped) {
        measure_skipped = true;
    }
    if (since(*measure_start, t) >= kMeasureSeconds) {
        std::vector<SecondRecord> taken = std::move(seconds);
        seconds.clear();
        measure_start.reset();
        const bool skipped = std::exchange(measure_skipped, false);
        if (skipped) return;
        for (std::size_t i = 0; i < taken.size(); ++i) {
            if (taken[i].frames == 0) continue;
            std::printf("%s\n", zoom_line(i, taken[i]).c_str());
        }
        std::fflush(stdout);
        return;
    }
    // A second without frames (a stall) stays an empty record.
    const double at = since(*measure_start, t);
    while (static_cast<double>(seconds.size()) <= at && seconds.size() < kMaxSeconds) seconds.emplace_back();
    if (seconds.empty()) return;
    SecondRecord& second = seconds.back();
    ++second.frames;
    if (entry && entry->hold) ++second.coarse_frames;
    second.frame_ms += frame_ms_value;
    second.worst_ms = std::max(second.worst_ms, frame_ms_value);
    second.receive_ms += receive_ms;
    if (frame_ms_value > 20) ++second.over_20ms;
}

void App::count_frame(const qm_render::gpu::Counters& counters) {
    if (!measure_start || seconds.empty()) return;
    SecondRecord& second = seconds.back();
    ++second.counted;
    second.world_cpu_ms += counters.cpu_ms;
    second.draws += counters.main_draws;
    second.triangles += counters.main_triangles;
    second.ground_ms += counters.terrain_ms;
    // The renderer writes the count of its latest terrain preparation.
    second.ground_tiles_remade = std::max(second.ground_tiles_remade, counters.terrain_tiles);
    second.slowest_far_build_ms = std::max(second.slowest_far_build_ms, counters.slowest_far_chunk_ms);
    if (counters.gpu_measured != 0) {
        ++second.gpu_frames;
        second.gpu_ms += counters.gpu_total_ms;
    }
}

void App::notice_alerts(Clock::time_point t) {
    std::optional<front::notice::CurrentNotice> notice;
    std::optional<front::notice::CurrentStop> stop;
    if (service_notice) {
        notice = service_notice->notice;
        stop = service_notice->stop;
    }
    // The front end's copy of the login service's stop trails the service by
    // up to a check. Once its time has come with the link in the world, the
    // world is back from it: the stop is over, not the world down.
    if (stop && stop->deadline <= t && link_state.kind == LinkKind::InWorld) stop.reset();
    // The world's own countdown is the nearer word on its stop.
    if (countdown) {
        front::notice::CurrentStop world_stop;
        world_stop.reason = countdown->reason == 1   ? qm_proto::StopReason::kUpdate
                            : countdown->reason == 2 ? qm_proto::StopReason::kMaintenance
                                                     : qm_proto::StopReason::kRestart;
        world_stop.deadline = countdown->deadline;
        world_stop.text = countdown->text;
        stop = std::move(world_stop);
    }
    // The notice card is the first of the alerts while it shows.
    if (notice_alert_shown && !hud_state.alerts.empty()) hud_state.alerts.erase(hud_state.alerts.begin());
    notice_alert_shown = false;
    const std::optional<front::entry_notice::Line> line = front::entry_notice::lines(notice, stop, false, t);
    if (!line) return;
    hud::parts::Alert alert;
    alert.title = line->title;
    alert.text = line->body;
    alert.urgent = line->emphasis ? 1 : 0;
    alert.icon = line->icon;
    hud_state.alerts.insert(hud_state.alerts.begin(), std::move(alert));
    notice_alert_shown = true;
}

}  // namespace qm_client::walk
