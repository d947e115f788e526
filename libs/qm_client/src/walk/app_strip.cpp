// The marks about the player's character inside the in-world app: a click
// on open ground walks the character there under the walk-target ring, the
// foot halo goes to the renderer with every world frame, and the slot strip
// and the ring are drawn into the HUD frame.
#include <algorithm>
#include <cmath>

#include "qm_client/strings.hpp"
#include "qm_client/walk/app.hpp"
#include "qm_core/math.hpp"

namespace qm_client::walk {
namespace {

// Closer by this much counts as progress; without any for this long the
// walk gives up (held back by something in the way).
constexpr double kProgress = 0.05;
constexpr double kStalled = 1.2;
// A character the world has not yet shown moving: the stall clock waits for
// its first step, up to this long.
constexpr double kFirstStep = 5.0;

}  // namespace

void App::press_world(bool picked) {
    // A press that used something is no walk; one on open ground may become
    // a click on its release.
    ground_press = picked ? std::nullopt : input.pointer;
}

void App::release_world(bool click) {
    const std::optional<std::array<double, 2>> press = std::exchange(ground_press, std::nullopt);
    if (!click || !press || panels_open() || menu.open) return;
    // A click on the minimap is the minimap's.
    if (world_map.minimap) {
        const auto& m = *world_map.minimap;
        for (const auto& r : {m.minimap, m.zoom, m.third}) {
            if ((*press)[0] >= r.x && (*press)[0] < r.x + r.w && (*press)[1] >= r.y && (*press)[1] < r.y + r.h) return;
        }
    }
    const pick::Scene scene = pick_scene();
    const auto point = pick::ground_point(scene, (*press)[0], (*press)[1]);
    if (!point) return;
    const Clock::time_point t = now();
    ground_walk = GroundWalk{.x = point->x,
                             .z = point->z,
                             .best = point->distance,
                             .progress_at = t,
                             .from = own_state ? std::optional(own_state->position) : std::nullopt,
                             .stepped = false};
    walk_ring = WalkRing{.state = WalkRing::State::shown, .since = t, .dashed = false, .x = point->x, .z = point->z};
}

void App::end_ground_walk(Clock::time_point t) {
    if (!ground_walk) return;
    ground_walk.reset();
    input.walk.go_to = false;
    // The ring stays where it was and fades out.
    if (walk_ring.state == WalkRing::State::shown) {
        walk_ring.state = WalkRing::State::fading;
        walk_ring.since = t;
    }
}

void App::steer_walk() {
    const Clock::time_point t = now();
    if (walk_ring.state == WalkRing::State::fading && !(ring_alpha(walk_ring, t) > 0)) walk_ring = {};
    if (panels_open() || menu.open) {
        // Anything that covers the world stops the walk and takes the ring.
        if (ground_walk) input.walk.go_to = false;
        ground_walk.reset();
        walk_ring = {};
        return;
    }
    approach_step(t);
    if (!ground_walk) return;
    if (!own_state || input.walk.moving()) {
        end_ground_walk(t);
        return;
    }
    const auto& p = own_state->position;
    const double dx = ground_walk->x - p[0], dz = ground_walk->z - p[2];
    const double d = qm_core::math::sqrt(dx * dx + dz * dz);
    if (!(d >= predict::kWalkArrived)) {
        end_ground_walk(t);
        return;
    }
    const double waited = std::chrono::duration<double>(t - ground_walk->progress_at).count();
    if (!ground_walk->stepped && ground_walk->from && p != *ground_walk->from) {
        // The first step shows: from here on a walk that gains nothing stops.
        ground_walk->stepped = true;
        ground_walk->progress_at = t;
    }
    if (d < ground_walk->best - kProgress) {
        ground_walk->best = d;
        ground_walk->progress_at = t;
    } else if (waited > (ground_walk->stepped ? kStalled : kFirstStep)) {
        end_ground_walk(t);
        return;
    }
    input.walk.go_to = true;
    input.walk.go_to_heading = qm_core::math::atan2(dz, dx);
    input.walk.go_to_point = {ground_walk->x, ground_walk->z};
}

std::optional<FloaterAnchor> App::floater_anchor(const std::optional<std::uint64_t>& actor) const {
    const auto place = actor_position(actor);
    if (!place) return std::nullopt;
    FloaterAnchor anchor{.position = *place, .height = std::nullopt};
    if (pack == nullptr) return anchor;
    // The player's own character is drawn first; the others by entity.
    const std::optional<std::uint64_t> player = player_entity();
    for (std::size_t i = 0; i < character_draws.size(); ++i) {
        const auto& d = character_draws[i];
        const bool own = (i == 0 && own_state) || (player && d.entity == *player);
        if (actor ? (!own && d.entity == *actor) : own) {
            if (d.body < pack->bodies.size()) anchor.height = pack->bodies[d.body].height;
            break;
        }
    }
    return anchor;
}

void App::plate_marks(markers::PlateInputs& in) {
    in.now = now();
    in.cache = &plate_cache;
    // The own plate names the chosen character over the body it is drawn with.
    if (play && play->play_state.character && pack) {
        const auto& chosen = *play->play_state.character;
        in.own_name = chosen.name;
        in.own_body = markers::appearance_body(*pack, markers::figure_code(&chosen));
    }
    // A near resident's plate says the use key would greet it while the
    // pointer is the device in use or the use key is held; never while the
    // pointer looks around.
    if (!input.look_capture) {
        std::vector<qm_proto::settings::Control> held = held_controls();
        held.insert(held.end(), held_codes.begin(), held_codes.end());
        const std::vector<actions::Binding>& rows =
            applied.bindings.rows.empty() ? options.bindings : applied.bindings.rows;
        in.reveal = device_mode == menu::kPointerMode || interact_held(held, rows);
    }
    // The effect chips and cast bars come from the fight's records.
    in.blows = &fight;
    in.own_id = player_entity();
    const std::optional<wire_target_ref> target = current_target();
    if (target) {
        in.target = std::pair{target->entity, target_readout(*target)};
        in.selected = target->entity;
    } else if (combat_target) {
        in.selected = combat_target;
    }
    // The pointer shows what it is over only while it is free over the world.
    if (input.pointer && !input.look_capture) {
        in.pointer = std::array<float, 2>{static_cast<float>((*input.pointer)[0]), static_cast<float>((*input.pointer)[1])};
        // What the pointer's cursor picked last, kept while the pointer rests.
        if (kept_pick && kept_pick->hover.is_character) in.hovered = kept_pick->hover.id;
    } else if (target) {
        in.hovered = target->entity;
    }
}

std::optional<App::wire_target_ref> App::current_target() const {
    if (!play || !play->play_state.combat || !play->play_state.combat->target) return std::nullopt;
    const auto& t = *play->play_state.combat->target;
    if (t.entity == 0) return std::nullopt;
    return t;
}

HaloInputs App::halo_inputs() {
    HaloInputs in;
    if (!play) return in;
    play::world_hud::WorldHud& hud = play->world_hud;
    const play::world_hud::Status s = hud.fades(now());
    in.health_shown = s.ghost;
    in.previous = s.ghost_fraction;
    in.highlight = s.ghost_strength;
    in.health = s.health_fraction;
    in.resource_shown = s.resource;
    in.resource = s.resource_fraction;
    in.resource_kind = s.resource_kind;
    if (hud.combat) {
        in.pips_lit = hud.combat->combat.momentum.first;
        in.pips_total = hud.combat->combat.momentum.second;
    }
    // The strip's slots and fade come from the same reading of the bars. A
    // strip that was never woken (no cooldown, no fight yet) stays hidden.
    strip_fade = hud.bars_active ? s.group_strength : 0.0f;
    for (std::size_t i = 0; i < strip_slots.size(); ++i) {
        StripSlot& slot = strip_slots[i];
        const auto& first = s.first_slots[i];
        slot = StripSlot{};
        slot.disabled = first[3] != 0;
        slot.icon = first[4];
        slot.progress = s.sweeps[i].first;
        slot.fraction = s.sweeps[i].second;
    }
    return in;
}

void App::halo_record(qm_render::gpu::DrawRecord& record) {
    halo_arcs.clear();
    if (!own_state || !frame_camera) return;
    const std::array<float, 16> ground = own_view ? own_view->ground : std::array<float, 16>{};
    halo_arcs = foot_halo(halo_inputs(), own_state->position, frame_camera->position, ground);
    // Under the current target, three arcs pointing the way it faces.
    if (const auto target = current_target()) {
        for (const auto& d : character_draws) {
            if (d.entity != target->entity) continue;
            const auto arcs = markers::foot_halo(d.position, static_cast<float>(d.heading - 1.5707963267948966),
                                                 interface_settings().day_theme);
            halo_arcs.insert(halo_arcs.end(), arcs.begin(), arcs.end());
            break;
        }
    }
    record.ground_arcs = halo_arcs;
}

void App::strip_pass(qm_render::front::FrontFrame& frame, const hud::layout::Layout& layout) {
    strip_box.reset();
    ring_segments = 0;
    if (!frame_camera || !own_state || panels_open() || pack == nullptr) return;
    const MarkView view{.camera = *frame_camera, .width = frame.width, .height = frame.height};
    const hud::layout::Kept kept = layout.keep();
    const float unit = layout.unit;
    if (!character_draws.empty()) {
        const StripInputs in{.view = view,
                             .player = own_state->position,
                             .unit = unit,
                             .fade = strip_fade,
                             .day = frame.day,
                             .hud_rects = kept.rects,
                             .corners = kept.corners};
        strip_box = draw_slot_strip(frame, strip_slots, in);
    }
    ring_segments = draw_walk_ring(frame, walk_ring, *pack, view, unit, now());
}

}  // namespace qm_client::walk
