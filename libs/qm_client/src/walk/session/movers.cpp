// How the character may move at each tick: the service's mover, mounts by
// schedule, speed effects and the roll window; and the replay of unanswered
// inputs when the basis of earlier predictions turned out wrong.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "walk/session/state.hpp"
#include "qm_core/math.hpp"
#include "report.hpp"
#include "tick_core.hpp"

namespace qm_client::walk::session {

namespace {

// Zero is a valid speed, whereas a step length of zero is not.
bool speeds_valid(const std::array<float, 5>& speeds) {
    return std::all_of(speeds.begin(), speeds.end(), [](float v) { return std::isfinite(v) && v >= 0; });
}

bool tick_seconds_valid(float seconds) { return seconds > 0 && std::isfinite(seconds); }

// A mount's nineteen numbers begin with its body and its five speeds.
struct MountMover {
    qm_move::Parameters body;
    std::array<float, 5> speeds{};
};

MountMover mount_mover(const qm_formats::continent::Mount& mount) {
    const auto& v = mount.parameters;
    MountMover m;
    // Numbers 0 to 8 form the body and 9 to 13 the speeds; the rest are not used here.
    m.body = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
    std::copy(v.begin() + 9, v.begin() + 14, m.speeds.begin());
    return m;
}

// The schedule entry in effect at a tick: the greatest tick not after it.
template <class Map>
auto in_effect(const Map& map, std::uint32_t tick) {
    // With entries at ticks 100 and 140, tick 139 finds the entry of 100, tick 140 its own, and
    // tick 99 nothing. Nothing is reported as map.end(), which callers must test before reading.
    auto it = map.upper_bound(tick);
    return it == map.begin() ? map.end() : std::prev(it);
}

float distance(const qm_move::Position& a, const qm_move::Position& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return qm_core::math::sqrtf(dx * dx + dy * dy + dz * dz);
}

bool window_covers(const RollWindow& w, std::uint32_t tick) {
    // Subtracting unsigned and reading the result as signed keeps the difference right when the
    // tick counter wraps: start 4294967290 and tick 4 give 10.
    const std::int64_t since = static_cast<std::int32_t>(tick - w.start);
    // The window outlasts the roll by 40 ticks, so a roll of 12 ticks is covered from 0 through 52
    // ticks after its start.
    return since >= 0 && since <= static_cast<std::int64_t>(w.roll.duration_ticks) + 40;
}

}  // namespace

// Recomputes the step parameters from the tick rate, time scale and mover, and must run again when
// one of them changes. A rate of 20 with scale 0.5 gives steps of 0.025 s. Each check comes before
// the assignment, so a failure leaves the old parameters in force.
Done refresh_parameters(Session& s) {
    if (s.tick_hz == 0) return fail("tick rate must be nonzero");
    if (!(std::isfinite(s.time_scale) && s.time_scale > 0 && s.time_scale <= 1)) {
        return fail("time scale must be finite and greater than zero through one");
    }
    const float tick_seconds = s.time_scale / static_cast<float>(s.tick_hz);
    if (!tick_seconds_valid(tick_seconds)) return fail("scaled simulation step must be finite and positive");
    // Success without a mover, so hello() can run before one has been received.
    if (!s.mover) return {};
    const Mover& m = *s.mover;
    if (!m.body.is_valid() || !speeds_valid(m.speeds)) return fail("invalid server mover parameters");
    s.active_parameters = qm_move::StepParameters::derive(m.body, m.speeds, tick_seconds, m.roll, m.may_fly);
    return {};
}

// Zero stands for no mount, both before the first entry and after an entry that dismounts.
std::uint16_t mount_at(const Session& s, std::uint32_t tick) {
    auto it = in_effect(s.mover_schedule, tick);
    return it == s.mover_schedule.end() ? 0 : it->second;
}

// Answers which body the character changes to at exactly this tick, unlike mount_at, which also
// sees earlier entries. An empty result means the body stays as it is.
std::optional<qm_move::Parameters> mover_switch(Session& s, std::uint32_t tick, const MoveState& current) {
    auto entry = s.mover_schedule.find(tick);
    if (entry == s.mover_schedule.end()) return std::nullopt;
    const std::uint16_t code = entry->second;
    std::optional<qm_move::Parameters> body;
    if (code == 0) {
        if (s.mover) body = s.mover->body;
    } else if (auto mount = s.mounts.mounts.find(code); mount != s.mounts.mounts.end()) {
        body = mount_mover(mount->second).body;
    }
    if (!body) return std::nullopt;
    const bool upright = current.mode == qm_move::Mode::Walk || current.mode == qm_move::Mode::Swim;
    // Mounting needs walking or swimming, while dismounting is possible in other modes; either way
    // the new body must fit at the current position.
    if ((code != 0 && !upright) || (s.world && s.world->overlaps(current.position, *body))) {
        // A refused change has to leave the schedule. Otherwise in_effect would find it on later
        // ticks, and mount_at and scheduled_parameters would act as if it had happened.
        s.mover_schedule.erase(entry);
        return std::nullopt;
    }
    return body;
}

std::optional<qm_move::StepParameters> scheduled_parameters(const Session& s, std::uint32_t tick, float tick_seconds) {
    auto entry = in_effect(s.mover_schedule, tick);
    if (entry == s.mover_schedule.end()) return std::nullopt;
    auto mount = s.mounts.mounts.find(entry->second);
    if (mount == s.mounts.mounts.end()) return std::nullopt;
    const MountMover m = mount_mover(mount->second);
    if (!m.body.is_valid() || !speeds_valid(m.speeds) || !tick_seconds_valid(tick_seconds)) return std::nullopt;
    // A mount gets empty roll parameters and may not fly.
    return qm_move::StepParameters::derive(m.body, m.speeds, tick_seconds, {}, false);
}

// Builds the character's own parameters under a speed effect or a running roll. An empty result
// means neither changes anything at this tick, or that valid parameters cannot be made.
std::optional<Slowed> slowed_parameters(const Session& s, std::uint32_t tick, bool roll_running, float tick_seconds) {
    std::uint8_t percent = 100;
    bool allowed = true;
    if (auto entry = in_effect(s.speed_schedule, tick); entry != s.speed_schedule.end()) {
        std::tie(percent, allowed) = entry->second;
    }
    const RollWindow& w = s.roll_window;
    const std::int64_t since = static_cast<std::int32_t>(tick - w.start);
    // Begins one tick after the start: a roll of 12 ticks started at tick 200 overrides ticks 201
    // through 212.
    const bool overrides = w.open && roll_running && since > 0 && since <= w.roll.duration_ticks;
    if (!overrides && percent >= 100 && allowed) return std::nullopt;
    if (!s.mover || !s.mover->body.is_valid()) return std::nullopt;
    // Capped at 100, so an effect can slow but never speed up: 60 turns a speed of 5 into 3, and
    // 130 leaves it at 5.
    const float scale = static_cast<float>(std::min<std::uint8_t>(percent, 100)) / 100.0f;
    std::array<float, 5> speeds = s.mover->speeds;
    // The speed at index 1 is left out and keeps its full value.
    for (std::size_t i : {0u, 2u, 3u, 4u}) speeds[i] *= scale;
    if (!speeds_valid(speeds) || !tick_seconds_valid(tick_seconds)) return std::nullopt;
    qm_move::RollParameters roll = s.mover->roll;
    if (overrides) {
        roll.distance = w.roll.distance;
        roll.duration_ticks = w.roll.duration_ticks;
    }
    return Slowed{qm_move::StepParameters::derive(s.mover->body, speeds, tick_seconds, roll, s.mover->may_fly), !allowed || overrides};
}

// Predicts again from the last authoritative state by running the pending inputs through tick_core
// in their stored order, replacing the earlier prediction for each tick. If the result moves the
// character during a roll, the jump is turned into a correction that fades out.
Done replay(Session& s) {
    if (!s.authoritative) return {};
    MoveState replayed = *s.authoritative;
    if (s.world && s.active_parameters) {
        // Comes before the loop, whose ticks run over the same world a second time.
        if (auto r = restore_touched(s); !r) return r;
        for (const predict::Pending& entry : s.pending) {
            // A copy, so the pending entry keeps its input for another replay whatever tick_core
            // does to its argument.
            qm_move::QuantizedInput input = entry.input;
            auto result = tick_core(s, entry.tick, replayed, input, false);
            if (!result) return std::unexpected(result.error());
            replayed = result->state;
            s.predicted[entry.tick] = replayed;
        }
    }
    if (s.state) {
        const qm_move::Position old = s.state->position;
        const qm_move::Position now = replayed.position;
        s.last_correction = distance(old, now);
        const RollWindow& w = s.roll_window;
        if (w.open && s.last_correction > 0.05f && window_covers(w, s.last_tick)) {
            // Read before the correction is replaced, because what is left of the old offset is
            // carried into the new one. With 0.2 left on x, an old x of 10.0 and a new one of 9.7,
            // the vector's x becomes 0.5.
            const auto remaining = remaining_correction(s, s.last_tick);
            Correction c = s.correction.value_or(Correction{});
            // Only a correction that starts from nothing gets a new start and direction; one still
            // fading keeps both.
            if (remaining == std::array<float, 3>{}) {
                c.start = s.last_tick;
                const double angle = qm_core::math::atan2(static_cast<double>(now.z) - old.z,
                                                          static_cast<double>(now.x) - old.x);
                const auto turn = static_cast<std::int64_t>(std::llround(angle * 65'536.0 / kTurn));
                // The remainder can be negative in C++, so it is shifted into 0 to 65,535: -16,384
                // becomes 49,152.
                c.direction = static_cast<std::uint16_t>(((turn % 65'536) + 65'536) % 65'536);
            }
            c.vector = {remaining[0] + old.x - now.x, remaining[1] + old.y - now.y, remaining[2] + old.z - now.z};
            c.decay_start = w.start + w.roll.duration_ticks;
            // A distance of 6 over 12 ticks fades 0.5 per tick. The lower bounds keep the divisor
            // from being zero and the fading from standing still.
            c.decay_per_tick = std::max(w.roll.distance / static_cast<float>(std::max<std::uint8_t>(w.roll.duration_ticks, 1)), 0.01f);
            s.correction = c;
        }
    }
    // Last, since the jump above is measured against the state this replaces.
    s.state = replayed;
    return {};
}

// Callers say whether a late message altered a schedule or other basis; if not, no replay is made.
// The view is refreshed only after a successful replay.
Done late_change(Session& s, bool changed) {
    if (!changed) return {};
    ++s.late_changes;
    if (auto r = replay(s); !r) return r;
    char line[128];
    std::snprintf(line, sizeof line, "m4_late_change tick=%u predicted_tick=%u correction_m=%.3f\n",
                  s.authoritative_tick, s.last_tick, static_cast<double>(s.last_correction));
    report(s, line);
    if (s.last_correction > 0.05f) ++s.late_large_corrections;
    return own_view(s);
}

}  // namespace qm_client::walk::session

namespace qm_client::walk::session {

// Returns a pointer into the session's flights, so it must not be kept across a change to them. A
// flight without a route counts as none.
const Flight* own_flight(const Session& s) {
    if (s.own_entity <= 0) return nullptr;
    auto found = s.flights.find(static_cast<std::uint64_t>(s.own_entity));
    return found == s.flights.end() || !found->second.route ? nullptr : &found->second;
}

// Time is in 65,536ths of a route step. From the end onward the last point is returned, so the
// path must not be empty.
qm_formats::continent::Pose flight_pose(const Flight& flight, std::uint64_t at) {
    const auto& path = flight.route->path;
    const std::uint64_t total = flight.route->duration() * 65'536;
    if (at >= total) return {path.path.back().position, path.path.back().heading};
    return path.pose(at);
}

// Moves the character along a flight by time alone, ignoring input. It returns a state for the
// ticks in the air and for the one landing tick; before the start and after the landing the result
// is empty.
std::optional<MoveState> flight_move_state(const Flight& flight, std::uint32_t tick, std::uint32_t tick_hz,
                                           const qm_move::World& world, const Mover& mover, const MoveState& current) {
    if (!flight.route || flight.route->path.path.empty() || tick_hz == 0) return std::nullopt;
    const std::int64_t since = static_cast<std::int32_t>(tick - flight.start);
    if (since < 0) return std::nullopt;
    const std::uint64_t total = flight.route->duration() * 65'536;
    // Twenty route steps a second times 65,536 parts make 1,310,720. At 30 ticks a second, 3 ticks
    // give 131,072, which is 2 steps. The count must not be negative.
    auto elapsed = [&](std::int64_t ticks) { return static_cast<std::uint64_t>(ticks) * 1'310'720 / tick_hz; };
    const std::uint64_t e = elapsed(since);

    MoveState next = current;
    next.vertical_speed = 0;
    next.slide_velocity = {};
    // A roll that was running turns into the full cooldown, which then counts
    // down as on any tick.
    std::uint8_t cooldown = current.roll.ticks_left != 0 ? mover.roll.cooldown_ticks : current.roll.cooldown_left;
    if (cooldown > 0) --cooldown;
    next.roll = {0, 0, cooldown, 0};
    if (e < total) {
        // A reverse flight reads the same path backward, starting at its end.
        const auto pose = flight_pose(flight, flight.reverse ? total - e : e);
        next.position = {pose.position[0], pose.position[1], pose.position[2]};
        next.mode = qm_move::Mode::Fly;
        next.grounded = false;
        next.platform = flight.route->path.id;
        return next;
    }
    // If the tick before had already reached the end, the landing is done and normal movement
    // applies again. The test of since lets a route of zero length land on its first tick.
    if (since > 0 && elapsed(since - 1) >= total) return std::nullopt;
    const auto end = flight.reverse && total != 0 ? flight_pose(flight, 0) : flight_pose(flight, total);
    const qm_move::Position at{end.position[0], end.position[1], end.position[2]};
    next.position = world.flight_landing(at, at, mover.body, flight.landing);
    next.mode = qm_move::Mode::Walk;
    next.grounded = true;
    next.platform.reset();
    return next;
}

}  // namespace qm_client::walk::session

namespace qm_client::walk::session {

// Rounds up to the first whole tick at or past the end, the same tick on which flight_move_state
// lands: 7 steps at 30 Hz are 10.5 ticks and give 11. Very high rates are capped at the largest
// 32-bit value.
std::uint32_t flight_ticks(const qm_formats::continent::FlightRoute& route, std::uint32_t tick_hz) {
    // Route times count in steps of 1/20 s whatever the world's rate; a
    // checked route lasts less than 2^32 steps, so the product fits.
    const std::uint64_t steps = route.duration();
    const std::uint64_t ticks = (steps * tick_hz + 19) / 20;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ticks, 0xFFFF'FFFFu));
}

}  // namespace qm_client::walk::session
