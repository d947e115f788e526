// The world view's steps of a drawn frame: the walk camera on the drawn own
// place, the sound board following it, the sky and the animation clock, the
// characters (the local character first, then the remote ones, from the own
// view, the panel layer's chosen character and the fight's marks) and the
// draw record handed to the renderer.
#include "qm_client/walk/view/world_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "qm_client/front/planet.hpp"
#include "qm_client/play/play_ui.hpp"
#include "qm_client/walk/characters/draws.hpp"

namespace qm_client::walk::view {
namespace {

// A drawn place that moved further in one frame was put there (a respawn,
// a teleport): it has no velocity.
constexpr double kJumpMetres = 4.0;
constexpr float kListenerHeight = 1.5f;

float volume_level(std::uint8_t percent) { return static_cast<float>(std::min<std::uint8_t>(percent, 100)) / 100.0f; }

}  // namespace

bool positions_differ(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::fabs(a[i] - b[i]) > kJumpMetres) return true;
    }
    return false;
}

std::optional<std::string> WorldView::attach(qm_render::gpu::Renderer given, const std::filesystem::path& pack_folder) {
    std::optional<std::string> failure;
    auto hud = given.front_renderer();
    if (!hud) {
        failure = hud.error();
    } else {
        front::load_planet(*hud, pack_folder);
        front.reset();
        front.emplace(std::move(*hud));
    }
    renderer.reset();
    renderer.emplace(std::move(given));
    // The front layers' people figures (the characters sheet) are built
    // from the pack off the main thread.
    renderer->load_people_figures(pack_folder);
    return failure;
}

std::optional<std::array<float, 2>> WorldView::surface() const {
    if (!renderer) return std::nullopt;
    return std::array<float, 2>{static_cast<float>(renderer->width()), static_cast<float>(renderer->height())};
}

void WorldView::resize(std::uint32_t width, std::uint32_t height) {
    // A side of zero is a minimised window: nothing to follow.
    if (width == 0 || height == 0) return;
    if (front) (void)front->resize(width, height);
    if (renderer) (void)renderer->resize(width, height);
}

void WorldView::take_sky(const SkyRecord& record, Clock::time_point arrived) {
    if (!sky_record || sky_record->arrived != arrived) receive_sky(sky_record, render_settings, record, arrived);
}

qm_render::camera::Camera WorldView::move_camera(CameraStep step) {
    const std::array<double, 3> place = step.place;
    const double dt = step.dt;
    std::array<double, 3> velocity{};
    if (player_place && !positions_differ(place, *player_place)) {
        const double span = std::max(dt, 0.001);
        for (std::size_t i = 0; i < 3; ++i) velocity[i] = (place[i] - (*player_place)[i]) / span;
    }
    player_place = place;
    others_peak = std::max(others_peak, step.remote_entities);

    CameraInput seen{.position = place,
                     .velocity = velocity,
                     .yaw = step.yaw,
                     .pitch = step.pitch,
                     .distance = step.distance,
                     .dt = dt,
                     .trunks = camera_input ? camera_input->trunks : std::nullopt,
                     .site_switches = {}};
    // The switches first: an open gate (state 0) is off, and its obstacles
    // no longer stop the eye; the camera reads the map at every test, so the
    // new states count from this frame's update on.
    if (step.switches != nullptr) {
        walk_camera.site_switches.clear();
        for (const auto& [id, state] : *step.switches) walk_camera.site_switches.emplace(id, state != 0);
    }
    seen.site_switches = walk_camera.site_switches;
    // The standing trunks the camera keeps clear of, once per world reset.
    if (step.trunks) {
        std::vector<std::pair<std::uint64_t, std::pair<float, float>>> trunks;
        trunks.reserve(step.trunks->size());
        for (const qm_move::Trunk& t : *step.trunks) trunks.push_back({t.id, {t.size.radius, t.size.height}});
        walk_camera.set_trunks(trunks);
        seen.trunks = trunks.size();
    }
    camera_input = seen;
    return walk_camera.update(*step.pack, place, velocity, step.yaw, step.pitch, step.distance, dt);
}

void WorldView::sound_step(const std::array<double, 3>& place, const std::filesystem::path& pack_folder,
                           const settings::Settings& interface, double camera_yaw) {
    if (!sound_folder || *sound_folder != pack_folder) {
        sound_board.open(pack_folder);
        sound_folder = pack_folder;
    }
    const auto& v = interface.volumes;
    sound_board.frame({place[0], place[1] + kListenerHeight, place[2]},
                      {volume_level(v.master), volume_level(v.effects), volume_level(v.creatures),
                       volume_level(v.voices), volume_level(v.interface)},
                      camera_yaw);
}

void WorldView::footstep_step(const std::array<double, 3>& place, const OwnPlace* own,
                              const app_session::AppSession& world, double dt) {
    // Without the world's word on the mode nothing is known to walk; a
    // rider's feet do not touch the ground.
    constexpr std::uint8_t kNotOnFoot = 255;
    const auto drawn = app_session::interpolate(world.own.samples, world.own.render_time);
    const bool riding = drawn && drawn->mount != 0;
    const auto cue = footfalls.advance(place, own && !riding ? own->mode : kNotOnFoot, own && own->platform, dt);
    if (cue) {
        sound_board.play(*cue, qm_audio::Position{static_cast<float>(place[0]), static_cast<float>(place[1]),
                                                  static_cast<float>(place[2])});
    }
}

void WorldView::sky_step(Clock::time_point now, double seconds) {
    frame_sky(render_settings, sky_record, now);
    // The animation clock counts from the app's start, the clock the live
    // forest's plant changes are stamped with (a picked herb shrinks away on it).
    render_settings.seconds = static_cast<float>(seconds);
}

std::span<qm_render::character::CharacterDraw> WorldView::frame_characters(const CharactersInput& in) {
    character_draws.clear();
    if (in.pack == nullptr || !in.own || in.world == nullptr) return {};
    app_session::AppSession& world = *in.world;
    // A new session's characters start over.
    if (characters.rejoins != world.rejoins) {
        characters = {};
        characters.rejoins = world.rejoins;
    }
    const Instant t = in.now;
    // Velocities and clip clocks run on the time between drawn frames, which
    // steps without a drawing do not shorten; a stall counts as one second.
    const double dt = characters.drawn_at && t > *characters.drawn_at
                          ? std::min(std::chrono::duration<double>(t - *characters.drawn_at).count(), 1.0)
                          : 0.0;
    characters.drawn_at = t;
    const double seconds = std::chrono::duration<double>(t - in.origin).count();

    markers::OwnFrame own;
    own.entity = in.own_view ? static_cast<std::uint64_t>(in.own_view->own_entity) : 0;
    own.position = in.own->position;
    own.heading = in.heading;
    own.mode = in.own->mode;
    // The mount the world confirms under the player, at the drawn time.
    if (const auto drawn = app_session::interpolate(world.own.samples, world.own.render_time)) {
        own.mount = drawn->mount;
    }
    // The character the panels were told the player plays, in what it wears.
    const play::PlayUi* play = in.panels;
    if (play && play->play_state.character) {
        const auto& chosen = *play->play_state.character;
        own.appearance = markers::figure_code(&chosen);
        own.gear = markers::worn_gear(play->play_state.items, play->item_table);
        own.downed = chosen.hp < 1;
    }
    // Sneaking, or ready in a fight with something in hand.
    std::map<std::uint64_t, std::vector<blows::Mark>> effects;
    if (own.entity != 0 && in.marks != nullptr) {
        if (const auto marks = in.marks->find(own.entity); marks != in.marks->end()) {
            auto& active = effects[own.entity];
            for (const blows::Mark& m : marks->second) {
                if (m.start <= t && t < m.end) active.push_back(m);
            }
        }
    }
    const bool fighting = play && play->world_hud.combat && play->world_hud.combat->combat.in_combat;
    const GaitOverrides clips = gait_overrides(in_stealth(effects, own.entity), fighting, own.gear[6], false);
    own.idle_clip = clips.idle;
    own.walk_clip = clips.move;
    own.roll_clip = clips.roll;
    own.roll = markers::own_roll(world.own, world.roll_duration);
    // Carried along a flight route the character faces along it and its
    // mount takes off, flies and glides, and lands as the route goes, at
    // the tick the own view is drawn at.
    const auto flight = own.entity != 0 ? world.flights.find(own.entity) : world.flights.end();
    if (flight != world.flights.end() && flight->second.route && in.own->platform &&
        *in.own->platform == flight->second.route->path.id && world.own.base_tick) {
        const double tick = static_cast<double>(*world.own.base_tick) + world.own.render_time;
        if (const auto yaw = markers::flight_yaw(flight->second, tick, world.tick_rate)) own.heading = *yaw;
        own.flight_clip = std::string(markers::flight_clip(flight->second, tick, world.tick_rate));
    }
    own.frame_seconds = dt;
    own.seconds = seconds;
    markers::own_draws(characters, own, *in.pack, character_draws);

    markers::RemoteFrame remote;
    remote.clock = {world.anchor, world.tick_rate};
    remote.now = t;
    remote.frame_seconds = dt;
    remote.seconds = seconds;
    remote.roll_ticks = world.roll_duration;
    remote.flights = &world.flights;
    // The platforms where this tick's view put them.
    characters.platforms.clear();
    for (const auto& p : world.tick_view.platforms) characters.platforms[p.id] = {{p.x, p.y, p.z}, p.heading};
    remote.platforms = &characters.platforms;
    markers::remote_draws(world.entities, characters, remote, *in.pack, character_draws);
    return character_draws;
}

void WorldView::world_step(const WorldInput& in) {
    // A deck's anchor lands on its platform's place; the platform's heading
    // does not turn it.
    moved_parts.clear();
    for (const session::app::PlatformView& p : in.platforms) moved_parts[p.id] = {p.x, p.y, p.z};
    // The kicks play in the order they happen, from the world's tick on;
    // kicks of one tick by the kicker. Each kicker's pieces fly on the tick
    // it is drawn at: the others' from their playback, the own character's
    // from its samples.
    pushes.clear();
    if (in.kicks != nullptr) {
        for (const auto& [key, push] : in.kicks->history) pushes.push_back(push);
        for (const auto& [tick, push] : in.kicks->predicted) pushes.push_back(push);
    }
    std::stable_sort(pushes.begin(), pushes.end(), [&](const qm_render::kicks::Push& a, const qm_render::kicks::Push& b) {
        const auto due = [&](const qm_render::kicks::Push& p) { return static_cast<std::int32_t>(p.tick - in.tick); };
        return std::pair{due(a), a.entity} < std::pair{due(b), b.entity};
    });
    display_ticks = characters.render_ticks;
    if (in.local_entity != 0 && in.own_tick) display_ticks[in.local_entity] = *in.own_tick;
    leaf_tick = qm_render::gpu::SharedLeafTick{.tick = in.tick,
                                               .rate = in.rate,
                                               .display_ticks = &display_ticks,
                                               .pushes = pushes,
                                               .local_entity = in.local_entity,
                                               .clock = in.clock};
}

qm_render::gpu::DrawRecord WorldView::record(const qm_render::camera::Camera& camera) const {
    qm_render::gpu::DrawRecord r;
    r.camera = camera;
    r.settings = render_settings;
    r.walk_cover = &walk_camera.cover();
    r.characters = character_draws;
    r.moved_parts = &moved_parts;
    if (leaf_tick) r.leaf_tick = &*leaf_tick;
    return r;
}

qm_render::front::gpu::Result<qm_render::gpu::FrameOutcome> WorldView::render(
    const qm_render::gpu::DrawRecord& drawn, std::span<const qm_render::front::FrontFrame> layers) {
    last_record = drawn;
    qm_render::gpu::FrontLayers over;
    if (front) {
        over.renderer = &*front;
        over.frames = layers;
    }
    return renderer->render_frame(drawn, front ? &over : nullptr);
}

void WorldView::frame_drawn(const qm_render::gpu::Counters& counters, const qm_render::scene::Pack* pack) {
    ++frames;
    ++world_frames;
    drawn = counters;
    const bool animated = pack != nullptr && std::ranges::any_of(character_draws, [&](const auto& draw) {
        return draw.body < pack->bodies.size() && !pack->bodies[draw.body].clips.empty();
    });
    if (animated && counters.character_triangles > 0) ++animated_frames;
    if (world_frames == 1) {
        std::printf("m3b_visible_frame frame=%u %s\n", world_frames, counters.line(render_settings.desktop).c_str());
        std::fflush(stdout);
    }
}

}  // namespace qm_client::walk::view
