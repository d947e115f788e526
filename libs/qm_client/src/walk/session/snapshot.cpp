// A snapshot of the world: keeps the session's clock in step, passes remote
// entities on with their statistics, and checks the own prediction against
// the world's state.
#include <bit>
#include <cmath>
#include <cstdio>
#include <string>

#include "walk/session/state.hpp"
#include "qm_core/math.hpp"
#include "qm_proto/wire/movement.hpp"
#include "report.hpp"
#include "tick_core.hpp"

namespace qm_client::walk::session {

namespace {

// Stricter than ==: 0.0 and -0.0 differ here, while two NaNs with the same bits match.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

// Decides whether a full state from the world confirms the prediction. A field that is not listed
// here cannot cause a mismatch on that path.
bool same_state(const MoveState& a, const MoveState& b) {
    return same_bits(a.position.x, b.position.x) && same_bits(a.position.y, b.position.y) &&
           same_bits(a.position.z, b.position.z) && same_bits(a.slide_velocity.x, b.slide_velocity.x) &&
           same_bits(a.slide_velocity.z, b.slide_velocity.z) && same_bits(a.vertical_speed, b.vertical_speed) &&
           a.grounded == b.grounded && a.mode == b.mode && a.platform == b.platform &&
           a.roll.ticks_left == b.roll.ticks_left && a.roll.direction == b.roll.direction &&
           a.roll.cooldown_left == b.roll.cooldown_left && a.roll.buffer_left == b.roll.buffer_left;
}

// Nine significant digits are enough to tell any two different floats apart, so a mismatch in the
// last bit still shows in the report.
std::string describe_state(const MoveState& m) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "{x:%.9g,y:%.9g,z:%.9g,vertical_speed:%.9g,grounded:%d,mode:%u,slide:[%.9g,%.9g],platform:%s,"
                  "roll:[%u,%u,%u,%u]}",
                  static_cast<double>(m.position.x), static_cast<double>(m.position.y),
                  static_cast<double>(m.position.z), static_cast<double>(m.vertical_speed), m.grounded ? 1 : 0,
                  static_cast<unsigned>(m.mode), static_cast<double>(m.slide_velocity.x),
                  static_cast<double>(m.slide_velocity.z),
                  m.platform ? std::to_string(*m.platform).c_str() : "none", m.roll.ticks_left, m.roll.direction,
                  m.roll.cooldown_left, m.roll.buffer_left);
    return text;
}

// The world position of a slice in metres, when it can be placed.
std::optional<RemoteLast> place_slice(const Session& s, const RemoteSlice& slice) {
    // Slice coordinates are in 1/64 metre: 96 means 1.5 m.
    const double lx = slice.state.x / 64.0, ly = slice.state.y / 64.0, lz = slice.state.z / 64.0;
    RemoteLast at{lx, ly, lz, slice.tick, slice.frame_kind, slice.frame_id};
    // With the lowest bit clear the coordinates are already in the world frame. Otherwise they are
    // relative to a moving frame, whose pose is needed.
    if ((slice.frame_kind & 1) == 0) return at;
    if (!s.world) return std::nullopt;
    qm_formats::continent::Pose pose;
    // A known flight with a route takes precedence over the platform lookup. tick_hz is tested
    // because it is a divisor below.
    if (auto riding = s.flights.find(slice.entity); riding != s.flights.end() && riding->second.route && s.tick_hz) {
        const Flight& flight = riding->second;
        // The signed difference makes a slice from before the flight's start negative, and it is
        // then held at 0, the start of the route.
        const std::int64_t since = std::max<std::int64_t>(static_cast<std::int32_t>(slice.tick - flight.start), 0);
        const std::uint64_t total = flight.route->duration() * 65'536;
        // 1,310,720 is 20 * 65,536, so at 20 ticks per second each tick adds 65,536, one unit of
        // the duration; at 40 it adds half. The result is capped at the end of the route.
        std::uint64_t t = std::min<std::uint64_t>(static_cast<std::uint64_t>(since) * 1'310'720 / s.tick_hz, total);
        // A reversed flight runs the same route from its end. Its heading is turned by half a
        // circle, 0x8000, and the cast to 16 bits wraps the sum.
        if (flight.reverse) t = total - t;
        pose = flight_pose(flight, t);
        if (flight.reverse) pose.heading = static_cast<std::uint16_t>(pose.heading + 0x8000);
    } else {
        const auto* runtime = s.world->platforms().find(slice.frame_id);
        if (runtime == nullptr) return std::nullopt;
        // The pose is taken at the slice's own tick, not from the platform's current position,
        // because the two may belong to different moments.
        pose = runtime->platform.pose(platform_time(s, slice.tick));
    }
    // Rotates the local offset about the vertical axis and adds the frame's position. With a
    // heading of 0x4000, a quarter turn, a local offset of (1, 0) in x and z becomes (0, 1).
    // Height is just added.
    const double h = pose.heading * (kTurn / 65'536.0);
    const double c = qm_core::math::cos(h), n = qm_core::math::sin(h);
    at.x = pose.position[0] + c * lx - n * lz;
    at.y = pose.position[1] + ly;
    at.z = pose.position[2] + n * lx + c * lz;
    return at;
}

}  // namespace

// Works in a fixed order: the clock first, since placing slices depends on platform time, then the
// remote entities, then the own character. The last part ends early when the snapshot says nothing
// usable about it. The first failure is returned at once, and what was already changed stays
// changed.
Done apply_snapshot(Session& s, const SnapshotUpdate& update) {
    const ClockRecord& clock = update.clock;
    const std::uint32_t T = clock.tick;
    if (later(T, s.clock_tick)) {
        // The scale carries 12 fractional bits: 4096 is normal speed and 2048 is half.
        const float scale = static_cast<float>(clock.time_scale) / 4096.0f;
        if (scale != s.time_scale) {
            // Moves the base of platform time up to T - 1 while the old scale is still in force.
            // Storing the new scale first would apply it to ticks that have already passed.
            if (later(s.clock_tick, s.platform_base_tick)) {
                s.platform_base_time = platform_time(s, T - 1);
                s.platform_base_tick = T - 1;
            }
            s.time_scale = scale;
            if (auto r = refresh_parameters(s); !r) return r;
        }
        s.clock_tick = T;
    }
    if (auto r = send_app(s, {app::Clock{update.received, T}}); !r) return r;

    if (!update.slices.empty()) {
        app::EntityStates states;
        states.states.reserve(update.slices.size());
        for (const RemoteSlice& slice : update.slices) {
            // A slice that cannot be placed is left out of the statistics but is still handed to
            // the app below.
            if (const auto at = place_slice(s, slice)) {
                ++s.remote_states;
                auto [entry, inserted] = s.remote_last.try_emplace(slice.entity, *at);
                if (inserted) {
                    ++s.remote_entities;
                } else {
                    // Copied before the entry is overwritten, as the step is measured between the
                    // two.
                    const RemoteLast previous = entry->second;
                    entry->second = *at;
                    // Skips steps for repeated or older ticks, which also keeps the divisor above
                    // zero. The speed is in metres per tick: 0.6 m over 2 ticks gives 0.3.
                    if (later(at->tick, previous.tick)) {
                        const double dx = at->x - previous.x, dy = at->y - previous.y, dz = at->z - previous.z;
                        const double speed = qm_core::math::sqrt(dx * dx + dy * dy + dz * dz) /
                                             static_cast<std::uint32_t>(at->tick - previous.tick);
                        s.widest_step = std::max(s.widest_step, speed);
                        const bool relative = (at->frame_kind & 1) != 0, was_relative = (previous.frame_kind & 1) != 0;
                        // Entering or leaving a moving frame, or switching to another one, is
                        // counted separately, with its own widest step.
                        if (relative != was_relative || (relative && at->frame_id != previous.frame_id)) {
                            ++s.frame_changes;
                            s.widest_frame_step = std::max(s.widest_frame_step, speed);
                        }
                    }
                }
            }
            states.states.push_back({slice.entity, slice.tick, slice.state});
        }
        if (auto r = send_app(s, {std::move(states)}); !r) return r;
    }

    if (clock.skip_own != 0 || std::holds_alternative<std::monostate>(update.own.value)) return {};
    // An own state that is not newer than the adopted one is dropped, so the character is not set
    // back to an older tick.
    if (s.authoritative && !later(T, s.authoritative_tick)) return {};

    s.server_tick = T;
    s.input_lead = clock.input_lead;
    s.timing_report = true;
    // Late inputs are counted from the first tick on. The late_input flag below is set regardless
    // and stays until a state is adopted, so that it can explain a later mismatch.
    if (clock.late != 0 && s.first_tick && !later(*s.first_tick, T)) ++s.late_inputs;
    s.late_input = s.late_input || clock.late != 0;

    const auto* full = std::get_if<schema::OwnMoveState>(&update.own.value);
    if (full && full->mount != mount_at(s, T)) s.mover_schedule[T] = full->mount;

    const auto predicted = s.predicted.find(T);
    const MoveState* prediction = predicted == s.predicted.end() ? nullptr : &predicted->second;
    const std::uint16_t mount = mount_at(s, T);
    bool mismatch = false;
    if (prediction) {
        // The world sends either the whole state, which is compared field by field, or just a
        // hash, which is compared with the hash of the prediction and its mount.
        if (full) {
            mismatch = full->mount != mount || !same_state(full->state, *prediction);
        } else {
            const auto& hash = std::get<schema::OwnStateHash>(update.own.value);
            mismatch = hash.value != qm_proto::wire::schema::mounted_state_hash(*prediction, mount);
        }
        ++s.compared;
        // While a resync is pending, further mismatches stem from the same divergence, so they are
        // neither counted nor printed.
        if (mismatch && !s.resynced) {
            const char* cause = s.late_input ? "input_arrived_late" : "same_inputs_different_result";
            ++(s.late_input ? s.arrived_late : s.different_result);
            // The counter was raised just above, so the first five mismatches of both causes
            // together are printed.
            if (s.different_result + s.arrived_late <= 5) {
                report(s, "app prediction mismatch tick=" + std::to_string(T) + " cause=" + cause +
                              " predicted=" + describe_state(*prediction) + "\n");
            }
        }
    }

    MoveState adopted;
    if (full) {
        adopted = full->state;
        if (!qm_proto::world::is_valid(adopted)) return fail("invalid authoritative movement state");
    } else {
        // A hash can confirm a prediction but cannot replace one. Without a match there is nothing
        // to adopt, so the session marks itself as resyncing and leaves the authoritative state
        // and tick as they were.
        if (!prediction || mismatch) {
            s.resynced = true;
            return {};
        }
        adopted = *prediction;
    }
    // prediction points into s.predicted, whose entries up to T are erased further down, so what
    // is needed from it is read here.
    const bool had_prediction = prediction != nullptr;
    const bool prediction_rolled = had_prediction && prediction->roll.ticks_left != 0;
    if (mismatch || s.resynced) {
        // Carries the previous authoritative tick, so it has to be sent before that field is set
        // to T.
        if (auto r = send_app(s, {app::KickResync{s.authoritative_tick}}); !r) return r;
    }

    s.authoritative_tick = T;
    s.authoritative = adopted;
    // The world rolled where the prediction did not. A new window opens at T unless an open one
    // already covers it: with a duration of 12 ticks, that is from 0 to 52 ticks after its start.
    if (adopted.roll.ticks_left != 0 && had_prediction && !prediction_rolled && s.mover) {
        RollWindow& w = s.roll_window;
        const std::int64_t since = static_cast<std::int32_t>(T - w.start);
        if (!(w.open && since >= 0 && since <= static_cast<std::int64_t>(w.roll.duration_ticks) + 40)) {
            w = RollWindow{true, T, s.mover->roll};
        }
    }
    if (auto r = advance_to(s, T); !r) return r;
    while (!s.pending.empty() && !later(s.pending.front().tick, T)) s.pending.pop_front();
    // T is now settled, so its prediction and all earlier ones go, like the pending inputs above.
    // This has to happen before replay, which should find just what comes after T.
    for (auto it = s.predicted.begin(); it != s.predicted.end() && !later(it->first, T);) it = s.predicted.erase(it);
    if (later(T, s.last_tick)) s.last_tick = T;
    // Saved because the flag is cleared below, while last_correction is read after replay.
    const bool was_resynced = s.resynced;
    if (auto r = replay(s); !r) return r;
    if (was_resynced && s.last_correction > 0.05f) ++s.large_corrections;
    s.resynced = false;
    s.late_input = false;
    if (s.world) s.ticking = true;
    if (s.state) {
        // Uses the state as it stands after the replay, so streaming follows the corrected
        // position.
        const qm_core::TileKey tile = tile_of(s.state->position.x, s.state->position.z);
        if (auto r = stream(s, tile.x, tile.z); !r) return r;
    }
    return own_view(s);
}

}  // namespace qm_client::walk::session
