// The frame's characters: remote ones shown between two received states a
// little behind the world's clock, the local one at the own view, each with
// its gait, worn gear, tint and (for riders) its mount.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string_view>

#include "qm_client/walk/characters/draws.hpp"
#include "qm_client/walk/characters/playback.hpp"
#include "qm_client/walk/characters/shown_health.hpp"
#include "qm_core/math.hpp"
#include "qm_formats/continent.hpp"

namespace qm_client::walk::markers {
namespace {

namespace schema = qm_proto::wire::schema;
using qm_render::character::CharacterDraw;

constexpr double kTwoPi = 2 * std::numbers::pi;
// A character more than this many ticks behind is drawn no further back:
// a long gap between states would otherwise show it far in the past.
constexpr std::int32_t kMaxGap = 6;

// A tick count floored, held within what 64 bits take.
std::int64_t whole_ticks(double ticks) {
    if (!(ticks > -9.0e18)) return ticks != ticks ? 0 : std::numeric_limits<std::int64_t>::min() / 2;
    if (ticks >= 9.0e18) return std::numeric_limits<std::int64_t>::max() / 2;
    return static_cast<std::int64_t>(std::floor(ticks));
}

std::int32_t ticks_between(std::uint32_t from, std::uint32_t to) { return static_cast<std::int32_t>(to - from); }

const std::vector<qm_formats::character::Clip>* clips_of(const qm_render::scene::Pack& pack, std::size_t body) {
    if (body >= pack.bodies.size()) return nullptr;
    return &pack.bodies[body].clips;
}

// The gait's clips copied into a draw; a layer the gait leaves out stays off.
void set_animation(CharacterDraw& draw, const gait::Animation& a) {
    draw.base_clip = a.clip;
    draw.base_time = a.time;
    if (a.fading.present) draw.fade = {1, a.fading.clip, a.fading.time, a.fading.weight};
    if (a.action.present) draw.upper = {1, a.action.clip, a.action.time, a.action.weight, a.full_body};
    if (a.reaction.present) draw.additive = {1, a.reaction.clip, a.reaction.time, a.reaction.weight};
}

// The mount's clip for a rider: the mount flies, swims, falls or goes at the
// rider's horizontal speed.
std::string_view mount_clip(std::uint8_t mode, const std::array<double, 3>& velocity) {
    switch (mode) {
        case 1: return "fall";
        case 2: return "swim";
        case 4: return "fly";
        default: break;
    }
    const double speed = std::sqrt(velocity[0] * velocity[0] + velocity[2] * velocity[2]);
    if (speed > 5) return "run";
    if (speed > 0.1) return "walk";
    return "idle";
}

// The clip a resident's pose byte asks for, when its body has it: 2 sits,
// 3 stands idle; other poses leave the gait's choice.
std::optional<std::uint64_t> pose_clip(const std::vector<qm_formats::character::Clip>& clips, std::uint8_t pose) {
    const std::string_view name = pose == kPoseSitting ? "sit" : pose == kPoseIdle ? "idle" : "";
    if (name.empty()) return std::nullopt;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (clips[i].name == name) return i;
    }
    return std::nullopt;
}

std::array<double, 3> velocity_of(const std::optional<std::array<double, 3>>& previous,
                                  const std::array<double, 3>& now, double frame_seconds) {
    std::array<double, 3> v{};
    if (!previous) return v;
    const double step = std::max(frame_seconds, 0.001);
    for (std::size_t i = 0; i < 3; ++i) v[i] = (now[i] - (*previous)[i]) / step;
    return v;
}

gait::GaitInput gait_input(const std::array<double, 3>& velocity, std::uint8_t mode, double yaw) {
    gait::GaitInput in;
    in.velocity = velocity;
    in.vertical_speed = velocity[1];
    in.facing = static_cast<float>(yaw + std::numbers::pi / 2);
    in.mode = mode;
    // The wire's mode 1 is falling: on foot but off the ground.
    in.grounded = mode == 0;
    return in;
}

}  // namespace

double TickClock::ticks_since_anchor(Instant instant) const {
    if (!anchor || instant <= anchor->at) return 0;
    return std::chrono::duration<double>(instant - anchor->at).count() * static_cast<double>(rate);
}

std::string_view flight_clip(const app_session::Flight& flight, double render_tick, std::uint32_t rate) {
    const double elapsed = render_tick - static_cast<double>(flight.start);
    const double r = static_cast<double>(rate);
    if (elapsed < r) return "take_off";
    const double length = flight.route ? static_cast<double>(flight.route->duration()) : 0;
    if (r + elapsed >= std::ceil(r * length / 20)) return "land";
    const double third = r > 0 ? std::floor(elapsed / (3 * r)) : 0;
    return std::fmod(third, 2) == 0 ? "fly" : "glide";
}

std::optional<double> flight_yaw(const app_session::Flight& flight, double tick, std::uint32_t rate) {
    if (!flight.route || !(tick >= 0)) return std::nullopt;
    const qm_formats::continent::FlightInProgress fip{flight.route->path.path, flight.start, flight.reverse};
    return qm_formats::continent::flight_pose_at(fip, static_cast<std::uint64_t>(whole_ticks(tick)), rate);
}

std::array<float, 4> tint_of(std::uint8_t tint) {
    switch (tint) {
        case 0: return {0, 0, 0, 0};
        case 1: return {0.3f, 0.22f, 0.12f, 0.75f};
        case 2: return {0.72f, 0.74f, 0.82f, 0.75f};
        default: return {0.2f, 0.45f, 0.7f, 0.75f};
    }
}

std::uint16_t figure_code(const qm_proto::wire::schema::play::Character* chosen) {
    if (chosen == nullptr) return 0;
    const unsigned form = chosen->form == 0 ? 1u : chosen->form;
    // Saturating, so an outlandish people or form gives a code no body has
    // rather than wrapping round to one that does.
    const unsigned body = std::min(chosen->people + std::min(6u * (form - 1u), 255u), 255u);
    return static_cast<std::uint16_t>(body << 8 | chosen->look);
}

std::array<std::uint32_t, 7> worn_gear(std::span<const qm_proto::wire::schema::play::Item> items,
                                       const qm_formats::items::ItemTable& table) {
    // The world's container of worn items; its slots 0 to 5 are the body's,
    // slot 6 the hand's.
    constexpr std::int16_t kWorn = 6;
    std::array<std::uint32_t, 7> gear{};
    for (const auto& item : items) {
        if (item.place.container != kWorn || item.place.slot < 0 || item.place.slot > 6) continue;
        if (item.kind > 0xffff) continue;
        const qm_formats::items::ItemDef* def = table.get(static_cast<std::uint16_t>(item.kind));
        if (def == nullptr) continue;
        gear[static_cast<std::size_t>(item.place.slot)] = def->value_d;
    }
    return gear;
}

std::size_t appearance_body(const qm_render::scene::Pack& pack, std::uint16_t appearance) {
    const std::uint8_t code = static_cast<std::uint8_t>(appearance >> 8);
    if (code < 1 || code > 12) return 0;
    const std::uint8_t people = code <= 6 ? code : static_cast<std::uint8_t>(code - 6);
    const std::uint8_t form = code <= 6 ? 1 : 2;
    return pack.player_body(people, form, static_cast<std::uint8_t>(appearance & 0xff));
}

std::array<double, 3> sample_position(const schema::EntityState& state, std::uint32_t tick,
                                      const app_session::Flight* flight, const PlatformMap& platforms,
                                      std::uint32_t tick_rate) {
    const std::array<double, 3> local = {state.x / 64.0, state.y / 64.0, state.z / 64.0};
    if (!state.platform) return local;
    if (flight != nullptr && flight->route && flight->route->path.id == *state.platform && tick_rate != 0 &&
        ticks_between(flight->start, tick) >= 0) {
        const qm_formats::continent::Platform& route = flight->route->path;
        const std::uint64_t length = qm_formats::continent::path_period(route.path);
        // A route without a period, or too long to time in 1/65,536 ticks,
        // cannot be placed on; the stored position stands.
        if (length != 0 && length <= std::numeric_limits<std::uint64_t>::max() / 65'536u) {
            // Route ticks run at 20 a second whatever the world's rate;
            // 128 bits so that no elapsed time overflows.
            const unsigned __int128 elapsed = static_cast<std::uint32_t>(tick - flight->start);
            const unsigned __int128 scaled = elapsed * 20u * 65'536u / tick_rate;
            const std::uint64_t end = length * 65'536u;
            std::uint64_t along = static_cast<std::uint64_t>(std::min<unsigned __int128>(scaled, end));
            if (flight->reverse) along = end - along;
            // The end of the route is its last node, not the first it would
            // wrap round to.
            if (along == end) {
                const auto& p = route.path.back().position;
                return {p[0], p[1], p[2]};
            }
            const qm_formats::continent::Pose pose = route.pose(along);
            return {pose.position[0], pose.position[1], pose.position[2]};
        }
    }
    const auto it = platforms.find(*state.platform);
    if (it == platforms.end()) return local;
    const double a = static_cast<double>(it->second.heading) * kTwoPi / 65'536.0;
    const double c = qm_core::math::cos(a), s = qm_core::math::sin(a);
    const auto& p = it->second.position;
    return {p[0] + c * local[0] - s * local[2], p[1] + local[1], p[2] + s * local[0] + c * local[2]};
}

void remote_draws(EntityMap& entities, Characters& characters, const RemoteFrame& frame,
                  const qm_render::scene::Pack& pack, std::vector<CharacterDraw>& out) {
    // Records of characters that left go with them.
    std::erase_if(characters.shown, [&](const auto& kv) { return !entities.contains(kv.first); });
    std::erase_if(characters.render_ticks, [&](const auto& kv) { return !entities.contains(kv.first); });
    if (!frame.clock.anchor) return;
    const std::uint32_t anchor_tick = frame.clock.anchor->tick;
    const double now_ticks = frame.clock.ticks_since_anchor(frame.now);
    static const FlightMap kNoFlights;
    static const PlatformMap kNoPlatforms;
    const FlightMap& flights = frame.flights ? *frame.flights : kNoFlights;
    const PlatformMap& platforms = frame.platforms ? *frame.platforms : kNoPlatforms;

    for (auto& [id, entity] : entities) {
        auto& states = entity.states;
        if (states.empty()) continue;
        // Ticks are kept relative to the anchor, as signed differences, so
        // the world's 32-bit tick may wrap.
        const auto rel = [&](std::uint32_t tick) { return static_cast<double>(ticks_between(anchor_tick, tick)); };
        const std::int32_t gap =
            states.size() < 2 ? 1
                              : std::clamp(ticks_between(states[states.size() - 2].first, states.back().first), 1,
                                           kMaxGap);
        const double render = now_ticks - (2.0 * gap + 1);
        while (states.size() >= 3 && rel(states[1].first) <= render) states.pop_front();
        const std::uint32_t render_tick = anchor_tick + static_cast<std::uint32_t>(whole_ticks(render));
        characters.render_ticks[id] = render_tick;

        const auto& [a_tick, a] = states.front();
        const auto& [b_tick, b] = states.size() > 1 ? states[1] : states.front();
        const double span = rel(b_tick) - rel(a_tick);
        const double t = span == 0 ? 1.0 : std::clamp((render - rel(a_tick)) / span, 0.0, 1.0);
        const schema::EntityState& now_state = rel(b_tick) > render ? a : b;

        const auto flight_it = flights.find(id);
        const app_session::Flight* flight = flight_it == flights.end() ? nullptr : &flight_it->second;
        const std::array<double, 3> pa = sample_position(a, a_tick, flight, platforms, frame.clock.rate);
        const std::array<double, 3> pb = sample_position(b, b_tick, flight, platforms, frame.clock.rate);
        std::array<double, 3> position{};
        for (std::size_t i = 0; i < 3; ++i) position[i] = pa[i] + (pb[i] - pa[i]) * t;

        // Facing turns the short way round: the difference as a signed
        // 16-bit angle.
        const std::uint16_t fa = static_cast<std::uint16_t>(a.heading * 64), fb = static_cast<std::uint16_t>(b.heading * 64);
        const double d = static_cast<double>(static_cast<std::int16_t>(static_cast<std::uint16_t>(fb - fa)));
        double yaw = (static_cast<double>(fa) + t * d) / 65'536.0 * kTwoPi;

        const double render_abs = static_cast<double>(anchor_tick) + render;
        if (flight != nullptr && flight->route && a.platform && *a.platform == flight->route->path.id) {
            if (const auto pose_yaw = flight_yaw(*flight, render_abs, frame.clock.rate)) yaw = *pose_yaw;
        }

        Shown& shown = characters.shown[id];
        std::array<double, 3> velocity = velocity_of(shown.position, position, frame.frame_seconds);
        shown.position = position;
        // On a known moving platform the gait reads the walk on its deck:
        // the step in the platform's frame, turned by its heading.
        const auto deck = a.platform && b.platform && *a.platform == *b.platform && flight == nullptr
                              ? platforms.find(*a.platform)
                              : platforms.end();
        if (deck != platforms.end()) {
            std::array<double, 3> local{};
            for (std::size_t i = 0; i < 3; ++i) {
                const double la = (i == 0 ? a.x : i == 1 ? a.y : a.z) / 64.0;
                const double lb = (i == 0 ? b.x : i == 1 ? b.y : b.z) / 64.0;
                local[i] = la + (lb - la) * t;
            }
            const bool same_deck = shown.on_platform && shown.on_platform->first == deck->first;
            const std::array<double, 3> step =
                same_deck ? velocity_of(shown.on_platform->second, local, frame.frame_seconds)
                          : std::array<double, 3>{};
            const double turn = static_cast<double>(deck->second.heading) * kTwoPi / 65'536.0;
            const double c = qm_core::math::cos(turn), s = qm_core::math::sin(turn);
            velocity = {c * step[0] - s * step[2], step[1], s * step[0] + c * step[2]};
            shown.on_platform = std::pair{deck->first, local};
        } else {
            shown.on_platform.reset();
        }
        // Down is health byte 1: the one the combat presentation holds back
        // while a blow lands, else the state's own; getting back up is
        // played once.
        const std::uint8_t health = entity.health_override.value_or(now_state.linked_a);
        shown.gait.set_down(health == kDownHealth);

        std::size_t body = 0;
        bool has_body = true;
        // A creature kind decides first, then a resident number, else the
        // player's figure code.
        if (entity.creature != 0) {
            const auto it = pack.creature_bodies.find(entity.creature);
            has_body = it != pack.creature_bodies.end();
            if (has_body) body = it->second;
        } else if (entity.resident != 0) {
            const auto it = pack.townsfolk_bodies.find(entity.resident);
            has_body = it != pack.townsfolk_bodies.end();
            if (has_body) body = it->second;
        } else {
            body = appearance_body(pack, entity.body);
        }
        if (!has_body) continue;
        const auto* clips = clips_of(pack, body);

        const playback::RollState ra{rel(a_tick), a.roll_ticks, static_cast<std::uint16_t>(a.roll_direction * 64)};
        const playback::RollState rb{rel(b_tick), b.roll_ticks, static_cast<std::uint16_t>(b.roll_direction * 64)};
        gait::GaitInput in = gait_input(velocity, now_state.mode, yaw);
        in.roll = playback::roll_at(frame.roll_ticks, ra, rb, render);
        static const std::vector<qm_formats::character::Clip> kNoClips;
        const gait::Animation animation = shown.gait.update(clips ? *clips : kNoClips, in, frame.frame_seconds);

        while (!entity.gear.empty() && ticks_between(render_tick, entity.gear.front().value) < 1) {
            shown.gear = entity.gear.front().items;
            entity.gear.pop_front();
        }

        CharacterDraw draw;
        draw.entity = id;
        draw.body = body;
        draw.position = position;
        // The gait turns the body smoothly toward where it goes.
        draw.heading = clips ? animation.facing : static_cast<float>(yaw);
        if (clips) set_animation(draw, animation);
        // A resident's pose: seated, or standing idle, from the pose's start,
        // in place of what its gait would play.
        const std::optional<std::uint64_t> posed =
            entity.resident != 0 && clips ? pose_clip(*clips, now_state.linked_b) : std::nullopt;
        if (posed) {
            if (!shown.pose || shown.pose->first != now_state.linked_b) shown.pose = std::pair{now_state.linked_b, 0.0};
            else shown.pose->second += frame.frame_seconds;
            draw.base_clip = *posed;
            draw.base_time = static_cast<float>(shown.pose->second);
            draw.fade = {};
        } else {
            shown.pose.reset();
        }
        draw.gear = shown.gear;
        draw.face = entity.bubble_until && *entity.bubble_until > frame.now ? 1 : 0;
        draw.tint = tint_of(entity.tint);

        if (entity.resident != 0 || entity.creature != 0) {
            out.push_back(draw);
            continue;
        }
        const std::string_view clip = flight != nullptr ? flight_clip(*flight, render_abs, frame.clock.rate)
                                                        : mount_clip(now_state.mode, velocity);
        qm_render::character::riding_draws(pack, draw, now_state.mount, clip, out,
                                           static_cast<float>(frame.seconds));
    }
}

std::optional<playback::Roll> own_roll(const app_session::OwnViewState& own, std::uint8_t roll_ticks) {
    playback::Samples samples;
    for (const app_session::OwnSample& s : own.samples) {
        samples.push_back({.parts = {},
                           .time = s.time,
                           .position = {s.x, s.y, s.z},
                           .heading = s.roll_heading,
                           .roll_left = s.roll_left});
    }
    const std::optional<playback::Placed> placed = playback::interpolate(samples, roll_ticks, own.render_time);
    return placed ? placed->roll : std::nullopt;
}

void own_draws(Characters& characters, const OwnFrame& frame, const qm_render::scene::Pack& pack,
               std::vector<CharacterDraw>& out) {
    const std::array<double, 3> velocity = velocity_of(characters.own_position, frame.position, frame.frame_seconds);
    characters.own_position = frame.position;
    const std::size_t body = appearance_body(pack, frame.appearance);
    const auto* clips = clips_of(pack, body);
    if (clips == nullptr) return;
    characters.own_gait.set_down(frame.downed);
    characters.own_gait.idle_override = frame.idle_clip;
    characters.own_gait.move_override = frame.walk_clip;
    characters.own_gait.roll_override = frame.roll_clip;
    // The walk input steers the body: it keeps the heading the player gives.
    gait::GaitInput in = gait_input(velocity, frame.mode, frame.heading);
    in.facing_locked = true;
    in.roll = frame.roll;
    const gait::Animation animation = characters.own_gait.update(*clips, in, frame.frame_seconds);
    CharacterDraw draw;
    draw.entity = frame.entity;
    draw.body = body;
    draw.position = frame.position;
    draw.heading = animation.facing;
    set_animation(draw, animation);
    draw.gear = frame.gear;
    // The local character opens the see-through window.
    draw.renderer_value = 1;
    const std::string_view clip = frame.flight_clip ? std::string_view(*frame.flight_clip) : mount_clip(frame.mode, velocity);
    qm_render::character::riding_draws(pack, draw, frame.mount, clip, out, static_cast<float>(frame.seconds));
}

}  // namespace qm_client::walk::markers

namespace qm_client::walk {

GaitOverrides gait_overrides(bool stealth, bool in_combat, std::uint32_t held_value, bool vaulting_back) {
    GaitOverrides out;
    if (stealth) {
        out.idle = "stealth_idle";
        out.move = "stealth_walk";
    } else if (in_combat && held_value != 0) {
        out.idle = held_value == 11 ? "combat_idle_caster" : held_value == 10 ? "combat_idle_ranged" : "combat_idle_melee";
    }
    if (vaulting_back) out.roll = "vault_back";
    return out;
}

}  // namespace qm_client::walk
