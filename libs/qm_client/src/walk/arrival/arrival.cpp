// The world entry in the app: the record made on the own character's first
// state, the ground test that holds the world back, the backdrop's plan and
// layers while it does, the descent's camera and cross-fade over the first
// world frames, and the per-second measurement of the entry.
#include "qm_client/walk/arrival/arrival.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "qm_client/hud/layout.hpp"

namespace qm_client::walk {

// Without sky settings there is no planet, and callers get nullopt rather than a planet of zeros.
// Both plan_backdrop and descent read the sky through here, so the backdrop and the first world
// frames place the same planet.
std::optional<WorldPlanet> world_planet(const std::optional<qm_proto::world::SkySettings>& sky) {
    if (!sky) return std::nullopt;
    WorldPlanet planet;
    planet.orbits = sky->orbits;
    planet.radius = sky->planet_radius_m;
    planet.placement = sky->continent;
    return planet;
}

namespace arrival {
namespace {

using qm_render::front::FrontFrame;

// The measurement ends this long after the entry began.
constexpr double kMeasureSeconds = 12.0;
// Seconds 0-7 are the descent; from 8 on the player plays.
constexpr std::size_t kZoomSeconds = 8;

// Both the backdrop layer and the cross-fade over the world convert their camera here, so a field
// left out would make the picture jump between the two.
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

// Clamped at zero: a time at or before the start gives 0, so measure never gets a negative age to
// turn into a second's index.
double since(Clock::time_point from, Clock::time_point to) {
    if (to <= from) return 0;
    return std::chrono::duration<double>(to - from).count();
}

// Divides by r.frames without a test, so the caller must skip records with no frames, as measure
// does. Frame and receive times are means over frames, while the world figures are means over
// counted, the frames that count_frame saw. With 3000 draws over 60 counted frames the line says
// draws=50.
std::string zoom_line(std::size_t index, const SecondRecord& r) {
    // At least 1, so a second that had frames but no renderer counters prints zeros instead of
    // dividing by zero.
    const double counted = std::max<std::uint32_t>(r.counted, 1);
    char gpu[32];
    // GPU time has its own divisor, since not every counted frame brings a GPU measurement. A
    // second with none says so in words, which keeps it apart from a true 0.00.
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

// The overlay's view of the HUD: its unit, scale, screen and last input.
entry::HudLayout hud_look(const OverlayInput& look) {
    // The layout may be null. The overlay then gets unit 1, no television and last input 0.
    const hud::layout::Layout* layout = look.layout;
    entry::HudLayout of_hud;
    of_hud.unit = layout ? layout->unit : 1.0f;
    of_hud.hud_scale = look.hud_scale;
    of_hud.tv = layout && layout->screen == hud::layout::kTelevision;
    of_hud.last_input = layout && layout->input == hud::layout::kTouch ? entry::kTouchInput : 0;
    return of_hud;
}

}  // namespace

// Packs each body as four floats, its direction and then its size, so body 2 fills places 8 to 11.
// Sixteen floats hold four bodies at most, and places without a body stay zero. Without a view the
// settings keep the fixed_sky they had.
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

// Makes the entry record once in the life of this object: entry_made is not cleared here, so later
// calls return false and leave the running entry alone. Clearing set_down marks the hold as the
// entry's own, which hold_off_ground must not move.
bool Arrival::begin(Clock::time_point now, const std::array<double, 3>& position, std::uint64_t character) {
    if (entry_made) return false;
    entry_made = true;
    set_down = false;
    entry = EntryRecord::arrive(now, position, character);
    entry_started = now;
    return true;
}

// A second kind of hold, for a character already in the world whose ground is not drawn yet. It
// returns true only when it starts a new hold. It does nothing before begin has run, while another
// entry record exists, or when a drawn tile already lies under the position.
bool Arrival::hold_off_ground(Clock::time_point now, const std::array<double, 3>& position, std::uint64_t character,
                              std::span<const qm_render::scene::TileData> drawn) {
    // Set down again while held, it is the new place's ground that counts.
    if (entry && set_down && entry->hold) {
        // Only the point moves. The start time stays, so the wait is still counted from the first
        // set-down and measure does not start over.
        entry->point = position;
        return false;
    }
    // The entry's own hold waits for the first world.
    if (!entry_made || entry) return false;
    if (ground_under(drawn, position)) return false;
    set_down = true;
    // The new record has its own start time, so measure opens a new window for it. Because the
    // record is also marked skipped, that window is dropped without printing once a later frame
    // has seen the mark.
    entry = EntryRecord::arrive(now, position, character);
    // The player was in the world already: the backdrop stands still at
    // the character (no descent), and a wait is no late entry.
    entry->skipped = true;
    entry->late_reported = true;
    return true;
}

// Asked while the world may be held back. It answers none without an entry or once the entry's
// hold is off, released on the call where settle_ground hands back its line, and held otherwise.
Hold Arrival::hold(const HoldInput& in, Clock::time_point now) {
    if (!entry) return Hold::none;
    // A skip is the input's; the record follows it.
    if (in.skipped) entry->skipped = true;
    if (!entry->hold) return Hold::none;

    GroundInputs ground;
    if (in.scene) ground.tiles = std::span<const qm_render::scene::TileData>(in.scene->tiles);
    ground.character = in.own_character;
    ground.stamped = in.stamped;
    if (auto line = settle_ground(*entry, ground, now)) {
        std::cerr << *line << '\n';
        std::cerr.flush();
        return Hold::released;
    }
    return Hold::held;
}

// Joins the caller's view and settings with what keep_screen stored, and lets the free function of
// the same name decide. An error goes back to the caller unchanged.
std::expected<BackdropPlan, std::string> Arrival::plan_backdrop(const PlanInput& in, Clock::time_point now) {
    BackdropInputs backdrop;
    backdrop.settings = in.settings;
    backdrop.sky_arrived = in.sky_arrived;
    backdrop.planet = in.sky ? world_planet(*in.sky) : std::nullopt;
    // Wall-clock time, unlike now, which is the clock the entry is timed by. The two must not be
    // mixed.
    backdrop.system_unix = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    backdrop.yaw = in.yaw;
    backdrop.pitch = in.pitch;
    backdrop.distance = in.distance;
    backdrop.framing = entry_framing;
    backdrop.places = entry_sky_places;
    backdrop.reduce_motion = in.reduce_motion;
    backdrop.has_screen_frame = last_screen_frame.has_value();
    backdrop.width = in.width;
    backdrop.height = in.height;
    // The walk:: is needed: inside the class the bare name would find this method. The entry may
    // be missing, and is then passed as null.
    auto plan = walk::plan_backdrop(entry ? &*entry : nullptr, backdrop, now);
    if (!plan) return plan;
    if (plan->late_line) {
        std::cerr << *plan->late_line << '\n';
        std::cerr.flush();
    }
    return plan;
}

// Keeps the last front-end screen for the entry: its planet's place and size, its bodies' places
// and the frame itself. The planet is x, y and radius, and bodies holds four such triples, so body
// 1 is read from places 3 to 5. Until this has run, descent falls back to a default framing and no
// menu layer can fade out.
void Arrival::keep_screen(const FrontFrame& frame, const std::array<float, 3>& planet,
                          const std::array<float, 12>& bodies) {
    // The queries answer in clip space with radii over the frame height: the
    // descent's framing and the bodies' glide read the same units.
    entry_framing = entry::Framing{.offset = {planet[0], planet[1]}, .fraction = planet[2]};
    entry::BodyPlaces places{};
    for (std::size_t k = 0; k < places.size(); ++k) {
        places[k] = entry::BodyPlace{bodies[3 * k], bodies[3 * k + 1], bodies[3 * k + 2]};
    }
    entry_sky_places = places;
    last_screen_frame = qm_render::front::layer_from_frame(frame);
}

// Returns the layers from the bottom up: the universe, then the old menu while it fades, then the
// HUD. The HUD comes by value because the overlay and the sky are written into it before it is
// moved into the list.
std::vector<FrontFrame> Arrival::backdrop_layers(const BackdropPlan& plan, FrontFrame hud, const OverlayInput& look) {
    const entry::OverlayLook overlay{look.day, look.text_scale};
    const qm_render::front::Box safe =
        look.layout ? look.layout->safe : qm_render::front::Box{0, 0, hud.width, hud.height};
    (void)entry::entry_overlay(hud, last_screen_frame ? &*last_screen_frame : nullptr, overlay, hud_look(look), safe,
                               look.reduce_motion, plan.t);
    hud.sky_time = plan.sky_time;
    hud.sky = plan.settings.orbit;

    // The backdrop layer: the universe seen from the descent's camera.
    FrontFrame backdrop = qm_render::front::layer_from_frame(hud);
    // A copy, so the entry's fixed sky reaches the backdrop layer alone and the plan stays as it
    // was.
    qm_render::settings::Settings settings = plan.settings;
    carry_entry_view(settings, plan.view);
    backdrop.overlay = false;
    backdrop.backdrop_mode = qm_render::front::kBackdropUniverse;
    backdrop.universe = true;
    backdrop.globe_bodies = true;
    backdrop.camera = view_of(plan.camera);
    backdrop.render_settings = settings;
    backdrop.reveal = plan.first_blend;
    backdrop.backdrop_opacity = 1.0f;
    backdrop.universe_fade = plan.third_blend;

    std::vector<FrontFrame> layers;
    // Cleared on each call, so a fade from an earlier frame is not reported once the menu layer is
    // gone.
    fade_shown.reset();
    // With the backdrop alone the HUD frame is dropped, overlay included.
    if (plan.layers == BackdropLayers::kBackdrop) {
        layers.push_back(std::move(backdrop));
    } else {
        backdrop.backdrop_only = true;
        layers.push_back(std::move(backdrop));
        if (plan.layers == BackdropLayers::kBackdropMenuHud && last_screen_frame) {
            FrontFrame menu = qm_render::front::layer_from_frame(*last_screen_frame);
            menu.interface_opacity = plan.menu_opacity;
            menu.backdrop_opacity = plan.menu_opacity;
            menu.overlay = true;
            // The kept frame has the pointer where it was when the screen was stored. Left in, it
            // would stand still in the fading menu.
            menu.cursor.reset();
            layers.push_back(std::move(menu));
            fade_shown = FadeShown{plan.menu_opacity, false};
        }
        hud.overlay = true;
        // The HUD lies on top, so its own backdrop must weigh nothing or it would cover the layers
        // below.
        hud.backdrop_opacity = 0;
        layers.push_back(std::move(hud));
    }
    return layers;
}

// Prepares one world frame's share of the descent. The caller must set in.settings, which is read
// without a test. The placement and the window size are filled in only when known, and otherwise
// keep the defaults of WorldEntryInputs.
WorldEntry Arrival::descent(const DescentInput& in, Clock::time_point now) {
    if (entry && in.skipped) entry->skipped = true;
    WorldEntryInputs world;
    world.walk = in.walk;
    world.drawn_position = in.drawn;
    world.framing = entry_framing.value_or(entry::Framing{});
    world.radius = in.settings->planet_radius;
    world.reduce_motion = in.reduce_motion;
    world.settings = in.settings;
    world.places = entry_sky_places;
    if (in.sky) {
        if (const auto planet = world_planet(*in.sky)) world.placement = planet->placement;
    }
    if (in.window) {
        world.width = (*in.window)[0];
        world.height = (*in.window)[1];
    }
    return world_entry(entry, world, now);
}

// Adds to the world's HUD frame whatever the descent still asks for. The overlay and the
// cross-fade are independent, and with neither the frame is left untouched.
void Arrival::entry_hud(FrontFrame& hud, const WorldEntry& world, const qm_render::camera::Camera& camera,
                        const qm_render::settings::Settings& record_settings, const OverlayInput& look) const {
    if (world.hud_overlay) {
        const entry::OverlayLook overlay{look.day, look.text_scale};
        const qm_render::front::Box safe =
            look.layout ? look.layout->safe : qm_render::front::Box{0, 0, hud.width, hud.height};
        (void)entry::entry_overlay(hud, last_screen_frame ? &*last_screen_frame : nullptr, overlay, hud_look(look),
                                   safe, look.reduce_motion, world.e);
    }
    if (world.cross_fade) {
        // The backdrop's last view fades out over the world: drawn over it
        // (the layer keeps the world below) with the hand-over's weight.
        hud.backdrop_mode = qm_render::front::kBackdropUniverse;
        hud.universe = true;
        hud.globe_bodies = true;
        hud.camera = view_of(camera);
        hud.render_settings = record_settings;
        // The three weights go to the same fields that backdrop_layers fills, where the opacity
        // was a full 1. Here the opacity comes from the cross-fade, so the universe can thin out
        // over the world.
        hud.reveal = world.cross_fade->first;
        hud.backdrop_opacity = world.cross_fade->second;
        hud.universe_fade = world.cross_fade->third;
        hud.sky_time = record_settings.unix_seconds();
        hud.sky = record_settings.orbit;
    }
}

// Called once per frame. A new entry opens a window at its start time and that first frame is not
// counted. Later frames go into one record per second, even after the entry itself is gone. A skip
// seen at any point silences the whole window.
void Arrival::measure(Clock::time_point t, double receive_ms, double frame_ms_value) {
    if (!entry) {
        if (!measure_start) return;
    } else if (!measure_start || *measure_start != entry->started) {
        // Another entry began before the window closed: its seconds are thrown away unprinted, so
        // two entries never mix in one report.
        seconds.clear();
        measure_start = entry->started;
        measure_skipped = false;
        return;
    } else if (entry->skipped) {
        measure_skipped = true;
    }
    // The frame that closes the window is not counted. If the same entry still stands, the next
    // call reopens from its old start, already past the limit, and closes again with no records to
    // print.
    if (since(*measure_start, t) >= kMeasureSeconds) {
        std::vector<SecondRecord> taken = std::move(seconds);
        seconds.clear();
        measure_start.reset();
        const bool skipped = std::exchange(measure_skipped, false);
        if (skipped) return;
        for (std::size_t i = 0; i < taken.size(); ++i) {
            // Keeps zoom_line from dividing by zero frames. The index still counts the empty
            // seconds, so the printed numbers stay true to the time.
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
    // The last record is the current second. At 2.4 s the list has grown to three, so the frame
    // goes to index 2. After a stall from 1.5 s to 4.2 s, indexes 2 and 3 are added empty and the
    // frame goes to 4. Once kMaxSeconds is reached, later frames all land in the last record.
    SecondRecord& second = seconds.back();
    ++second.frames;
    if (entry && entry->hold) ++second.coarse_frames;
    second.frame_ms += frame_ms_value;
    second.worst_ms = std::max(second.worst_ms, frame_ms_value);
    second.receive_ms += receive_ms;
    if (frame_ms_value > 20) ++second.over_20ms;
}

// Adds the renderer's figures to the record measure opened last, so the order of the two calls
// decides which second a frame at the boundary falls into. Before the first record exists the
// counters are dropped.
void Arrival::count_frame(const qm_render::gpu::Counters& counters) {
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
    // Frames without a GPU reading are left out of both sum and count, so they don't pull the mean
    // down.
    if (counters.gpu_measured != 0) {
        ++second.gpu_frames;
        second.gpu_ms += counters.gpu_total_ms;
    }
}

}  // namespace arrival
}  // namespace qm_client::walk
