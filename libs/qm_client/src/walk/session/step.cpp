// One predicted tick of the local character, and the per-tick views that
// carry it to the app.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "walk/session/state.hpp"
#include "qm_core/math.hpp"
#include "report.hpp"
#include "tick_core.hpp"

namespace qm_client::walk::session {

namespace {

// Gives the position of an id in the world's switch list, which is the index `switch_on` takes.
// The binary search relies on `switch_ids` being in ascending order; an id the world does not hold
// gives none.
std::optional<std::uint32_t> switch_index(const qm_move::World& world, std::uint64_t id) {
    const auto ids = world.switch_ids();
    auto it = std::lower_bound(ids.begin(), ids.end(), id);
    if (it == ids.end() || *it != id) return std::nullopt;
    return static_cast<std::uint32_t>(it - ids.begin());
}

// Clear means present and off. An id the loaded world does not hold is not clear, so it never
// counts as open.
bool switch_clear(const qm_move::World& world, std::uint64_t id) {
    const auto index = switch_index(world, id);
    return index && !world.switch_on(*index);
}

// Decides the climb flag of a live tick. A jump overrules everything, and a climb under way goes
// on without a new contact test. The caller must have checked `s.world` and `s.mover`, which are
// read here unchecked.
bool decide_climb(const Session& s, const MoveState& state, const qm_move::QuantizedInput& input) {
    if (input.jump != 0) return false;
    if (state.mode == qm_move::Mode::Climb) return true;
    const qm_move::Parameters& body = s.mover->body;
    const auto contact = s.world->climb_contact(state.position, body);
    if (!contact) return false;
    if (input.up != 0) return true;
    // In the air, forward or backward input alike takes hold of the contact. On the ground only
    // forward input does, and the height and facing tests below must pass too.
    if (!state.grounded) return input.forward != 0;
    if (input.forward < 1) return false;
    // A contact whose top is less than a step height above the position is no climb. The negated
    // comparison also turns away a NaN height.
    if (!(contact->top - state.position.y >= body.step_height)) return false;
    const double dx = static_cast<double>(contact->contact_x) - state.position.x;
    const double dz = static_cast<double>(contact->contact_z) - state.position.z;
    const double distance = qm_core::math::sqrt(dx * dx + dz * dz);
    // A contact straight above or below gives no direction, and the division below would be by
    // zero.
    if (distance == 0) return false;
    const double yaw = input.yaw * (kTurn / 65'536.0);
    // The dot product of the unit direction to the contact and the facing is the cosine of the
    // angle between them, so above 0.5 means facing within 60 degrees of the contact. Yaw 0 faces
    // +x and 16,384, a quarter turn, faces +z.
    return dx / distance * qm_core::math::cos(yaw) + dz / distance * qm_core::math::sin(yaw) > 0.5;
}

// A tick's input, with the two presses that `step` sends as intents and not as part of the
// movement input.
struct Taken {
    qm_move::QuantizedInput input;
    bool mount = false;
    bool use = false;
};

// Reads the app's shared input under its lock. Axes and angles are held values and are copied;
// jump, fly, mount and use are single presses and are cleared once read, so each acts on one tick.
Taken take_input(Session& s) {
    Taken taken;
    qm_move::QuantizedInput& q = taken.input;
    std::lock_guard guard(s.shared->lock);
    predict::SharedInput& in = *s.shared;
    // A frozen tick passes on the heading alone. Presses and the roll countdown stay untouched, so
    // they take effect on the first tick after the freeze.
    if (s.freeze_ticks > 0) {
        --s.freeze_ticks;
        q.yaw = in.heading;
        return taken;
    }
    // The roll input stays on for as many ticks as the countdown holds: a countdown of 3 gives 1,
    // 1, 1 and then 0.
    q.roll = in.roll_countdown != 0 ? 1 : 0;
    if (in.roll_countdown != 0) --in.roll_countdown;
    q.jump = in.jump ? 1 : 0;
    const bool fly_request = in.fly_toggle;
    in.jump = false;
    in.fly_toggle = false;
    q.yaw = in.heading;
    q.pitch = in.pitch;
    q.forward = in.forward;
    q.left = in.strafe;
    q.up = in.vertical;
    // With a walk point set, forward input steers at the point instead of along the heading and
    // stops within the arrival distance. The distances are compared squared, which spares a root.
    // Without forward input the point has no effect.
    if (in.walk_point && s.state && q.forward > 0) {
        const double dx = (*in.walk_point)[0] - s.state->position.x;
        const double dz = (*in.walk_point)[1] - s.state->position.z;
        if (dx * dx + dz * dz < predict::kWalkArrived * predict::kWalkArrived) {
            q.forward = 0;
        } else {
            q.yaw = actions::heading_steps(qm_core::math::atan2(dz, dx));
        }
    }
    if (fly_request) toggle_fly(s);
    taken.mount = in.mount;
    taken.use = in.use;
    in.mount = false;
    in.use = false;
    return taken;
}

float length3(float x, float y, float z) {
    return qm_core::math::sqrtf(x * x + y * y + z * z);
}

}  // namespace

std::uint64_t platform_time(const Session& s, std::uint32_t tick) {
    // The tick difference is signed: a base tick after `tick` counts back.
    const auto difference = static_cast<std::int32_t>(tick - s.platform_base_tick);
    // One step size, from the present time scale, covers the whole span from the base tick.
    return qm_move::dynamic::time_after(s.platform_base_time, difference,
                                        static_cast<std::uint32_t>(platform_step(s.time_scale)));
}

// The platform time one tick adds, in 1/65,536 ticks, always within 1 to 65,536: a scale of 1
// gives 65,536 and 0.5 gives 32,768.
std::int64_t platform_step(float time_scale) {
    // The scale is checked to lie in (0, 1] before any tick runs; a value
    // outside still gives a bounded step.
    const float scaled = time_scale * 65'536.0f;
    // Written as a negation so that a NaN scale also ends here and never reaches `lround`.
    if (!(scaled >= 1.0f)) return 1;
    if (scaled > 65'536.0f) return 65'536;
    return std::max<std::int64_t>(std::lround(scaled), 1);
}

// Computes one tick from `current` without storing the result in the session; `step` does that. It
// changes `input` in place, so the caller holds the input as it was really applied. With `live`
// false, climb and fly keep the values the input came with, unless scheduled parameters clear
// them. `s.world` must be set.
std::expected<TickResult, Error> tick_core(Session& s, std::uint32_t tick, const MoveState& current,
                                           qm_move::QuantizedInput& input, bool live) {
    qm_move::World& world = *s.world;
    auto trees = due_tree_stages(s, tick);
    if (!trees) return std::unexpected(trees.error());
    // The tree changes and the platform time go into the world before the character moves, since
    // the step below collides with that world.
    if (auto r = begin_tick(s, tick, platform_time(s, tick - 1), *trees); !r) return std::unexpected(r.error());

    MoveState state = current;
    const std::optional<qm_move::Parameters> switched = mover_switch(s, tick, state);
    // The game time of one tick: at 30 ticks a second and a time scale of 0.5 it is 1/60 s.
    const float tick_seconds = s.time_scale / static_cast<float>(s.tick_hz);
    const std::optional<qm_move::StepParameters> scheduled = scheduled_parameters(s, tick, tick_seconds);
    if (scheduled) {
        input.climb = 0;
        input.fly = 0;
    } else if (live) {
        input.climb = decide_climb(s, state, input) ? 1 : 0;
        input.fly = s.fly_toggle ? 1 : 0;
    }
    const Flight* flight = own_flight(s);
    // Scheduled parameters, a change of body or a flight up to and including its landing tick all
    // end a roll: the input is dropped and the running roll is cleared.
    if (scheduled || switched || (flight && !later(tick, flight->end))) {
        if (!s.mover) return fail("missing mover");
        input.roll = 0;
        // The cooldown starts only if a roll was really cut short, so this test has to come before
        // `ticks_left` is cleared.
        if (state.roll.ticks_left != 0) state.roll.cooldown_left = s.mover->roll.cooldown_ticks;
        state.roll.ticks_left = 0;
        state.roll.direction = 0;
        state.roll.buffer_left = 0;
    }
    // Reads the roll after the block above, so a roll cancelled in this tick no longer counts as
    // running.
    const std::optional<Slowed> slowed = slowed_parameters(s, tick, state.roll.ticks_left != 0, tick_seconds);
    if (slowed && slowed->blocks_roll) input.roll = 0;
    // In flight the route gives the state and the collision step is skipped. Before the start and
    // after the landing tick there is no flight state, and the ordinary step below runs.
    if (flight && s.mover) {
        if (auto flying = flight_move_state(*flight, tick, s.tick_hz, world, *s.mover, state)) return TickResult{*flying};
    }
    // Scheduled parameters win over slowed ones, and those over the active ones. With none of the
    // three the tick fails, as there is nothing to move by.
    const qm_move::StepParameters* parameters = scheduled   ? &*scheduled
                                                : slowed    ? &slowed->parameters
                                                : s.active_parameters ? &*s.active_parameters
                                                                      : nullptr;
    if (parameters == nullptr) return fail("movement before server parameters");
    MoveState next = world.step(state, input, *parameters).state;
    // If the new body does not fit where the step ended, the tick's result is the state it was
    // given, so the move is undone as a whole.
    if (switched && world.overlaps(next.position, *switched)) next = current;
    return TickResult{next};
}

// A closed app channel is an error that passes up and ends the session, unlike a closed command
// channel in `send_command`.
Done send_app(Session& s, AppMessage message) {
    if (!s.app.send(std::move(message))) return fail(kWindowClosed);
    return {};
}

void send_command(Session& s, world_client::Command command) {
    // A world client that has gone drops late commands; that is no error.
    if (s.commands) (void)s.commands->send(std::move(command));
}

// The slice the world would send for the tick: the state in full, no
// entities, a time scale of 1 and inputs two ticks early.
void echo_offline(Session& s, std::uint32_t tick, const MoveState& state) {
    if (!s.echo) return;
    auto slice = std::make_unique<qm_proto::wire::replica::Slice>();
    // The header carries only the low 16 bits, so tick 65,537 becomes 1; the slice's own sequence
    // below keeps the full tick.
    slice->header.sequence = static_cast<std::uint16_t>(tick & 0xFFFF);
    slice->header.tick = tick;
    slice->header.part_count = 1;
    // 4096 is a time scale of 1 with 12 fraction bits.
    slice->header.h5 = 4096;
    slice->header.h8 = 2;
    slice->sequence = tick;
    slice->own.value = schema::OwnMoveState{state, 0};
    s.echo->send({network::SliceApplied{std::move(slice), s.now(), 0}});
}

std::int64_t decay_ticks(float length, float per_tick) {
    // The length comes from positions the world sent, checked only to be
    // finite: its ticks saturate, and no more than the 32-bit tick tells
    // apart are added to a tick.
    const std::int64_t ticks = qm_core::math::truncate_saturated(std::ceil(length / per_tick));
    return std::clamp<std::int64_t>(ticks, 0, std::numeric_limits<std::uint32_t>::max());
}

std::array<float, 3> remaining_correction(const Session& s, std::uint32_t tick) {
    if (!s.correction) return {};
    const Correction& c = *s.correction;
    const float length = length3(c.vector[0], c.vector[1], c.vector[2]);
    if (length == 0) return {};
    // The signed difference holds across a wrap of the tick counter. Before the decay starts it is
    // negative and held at 0, so the full offset shows.
    const std::int64_t elapsed = std::max<std::int64_t>(static_cast<std::int32_t>(tick - c.decay_start), 0);
    // The offset shrinks by a fixed length each tick and keeps its direction: 1 m at 0.25 a tick
    // has 0.25 m left after 3 ticks, and none from the fourth on.
    const float left = std::max(length - c.decay_per_tick * static_cast<float>(elapsed), 0.0f);
    const float scale = left / length;
    return {c.vector[0] * scale, c.vector[1] * scale, c.vector[2] * scale};
}

// Gathers the character's view from the session after a tick. It reads `state` and `last_tick`, so
// both must already be those of the new tick; before there is a state it sends nothing.
Done own_view(Session& s) {
    if (!s.state) return {};
    const MoveState& state = *s.state;
    app::OwnView view;
    view.state = state;
    view.own_entity = s.own_entity;
    if (s.first_tick && !later(*s.first_tick, s.authoritative_tick)) {
        // Counts the ticks answered, both ends included: first tick 100 and authoritative tick 104
        // give 5. The count is capped at the ticks really stepped.
        view.acknowledged = std::min(s.authoritative_tick - *s.first_tick + 1, s.ticks_stepped);
    }
    const auto offset = remaining_correction(s, s.last_tick);
    view.displayed = {state.position.x + offset[0], state.position.y + offset[1], state.position.z + offset[2]};
    if (s.world) {
        // Samples the ground at 16 points on a circle of 0.8 m, one every 22.5 degrees, with a
        // very thin body. Heights are kept relative to the character; a point without support, or
        // more than 0.8 m higher or lower, keeps the view's default.
        qm_move::Parameters probe;
        probe.radius = 0.01f;
        probe.height = 1.8f;
        probe.step_height = 0.8f;
        for (int i = 0; i < 16; ++i) {
            const double angle = kTurn * i / 16;
            const qm_move::Position at{static_cast<float>(state.position.x + 0.8 * qm_core::math::cos(angle)),
                                       state.position.y,
                                       static_cast<float>(state.position.z + 0.8 * qm_core::math::sin(angle))};
            const auto support = s.world->landing_support(at, probe);
            if (support && std::fabs(support->ground - state.position.y) <= 0.8f) {
                view.ground[i] = support->ground - state.position.y;
            }
        }
    }
    if (s.roll_window.open && s.mover) {
        const std::int64_t d = s.mover->roll.duration_ticks;
        std::int64_t start = s.roll_window.start;
        std::int64_t finish = start + s.roll_window.roll.duration_ticks;
        std::uint16_t direction = state.roll.direction;
        if (s.correction) {
            const Correction& c = *s.correction;
            const float length = length3(c.vector[0], c.vector[1], c.vector[2]);
            // When a correction starts to decay on the very tick the roll ends, the shown roll is
            // stretched over the decay and takes the correction's start and direction. A roll
            // ending at tick 120 with 5 ticks of decay is shown until 125.
            if (length > 0 && c.decay_per_tick > 0 && c.decay_start == static_cast<std::uint32_t>(finish)) {
                finish += decay_ticks(length, c.decay_per_tick);
                start = c.start;
                direction = c.direction;
            }
        }
        const std::int64_t span = finish - start;
        const std::int64_t elapsed = static_cast<std::int32_t>(s.last_tick - static_cast<std::uint32_t>(start));
        // A duration of zero must not reach the clamp below, whose lower bound of 1 would then
        // exceed its upper bound.
        if (d != 0 && elapsed >= 0 && span >= 1 && elapsed < span) {
            // Scales the part of the span still left to the roll's own duration, rounded up: 12
            // ticks into a span of 25 with a duration of 20 gives 10.4, shown as 11. The clamp
            // keeps it at 1 or more until the span ends and within the 8 bits of the view.
            const double shown = std::ceil((1.0 - static_cast<double>(elapsed) / static_cast<double>(span)) * d);
            const auto ticks = std::clamp<std::int64_t>(static_cast<std::int64_t>(shown), 1, std::min<std::int64_t>(255, d));
            view.roll = app::DisplayedRoll{static_cast<std::uint8_t>(ticks), direction};
        }
    }
    view.pending = s.pending.size();
    view.compared = s.compared;
    view.different_result = s.different_result;
    view.arrived_late = s.arrived_late;
    view.large_corrections = s.large_corrections;
    view.authoritative_tick = s.authoritative_tick;
    view.last_tick = s.last_tick;
    view.late_inputs = s.late_inputs;
    view.ticks_stepped = s.ticks_stepped;
    view.last_correction = s.last_correction;
    view.time_scale = s.time_scale;
    view.mount = mount_at(s, s.last_tick);
    view.at = s.now();
    return send_app(s, {std::move(view)});
}

namespace {

// The automated walk holds forward and jumps once every three seconds.
qm_move::QuantizedInput auto_walk_input(Session& s) {
    AutoWalk& walk = *s.auto_walk;
    const std::uint32_t period = 3 * s.tick_hz;
    // At 30 ticks a second the period is 90 and the jump falls on step 10, then 100, then 190. On
    // other steps the key is set back to 0. A tick rate of 0 makes the period 0, which the test
    // below keeps out of the remainder.
    const std::uint32_t jump_at = std::max<std::uint32_t>(s.tick_hz / 3, 1);
    walk.input.control(qm_proto::settings::Control::kKeyboardW, 1.0f);
    const bool jump = period != 0 && s.ticks_stepped % period == jump_at;
    walk.input.control(qm_proto::settings::Control::kKeyboardSpace, jump ? 1.0f : 0.0f);
    const actions::WalkSample sample = walk.input.sample();
    qm_move::QuantizedInput q;
    q.yaw = sample.heading;
    q.pitch = sample.pitch;
    q.forward = sample.forward;
    q.left = sample.strafe;
    q.up = sample.vertical;
    q.jump = sample.jump;
    q.roll = sample.roll;
    return q;
}

// A script that ran out ends an automated walk: its budget becomes the ticks
// stepped, which the app hears of once.
Done end_auto_walk(Session& s) {
    // A limit equal to the ticks stepped marks a walk already reported, so calling again sends
    // nothing.
    if (!s.auto_walk || s.auto_walk->limit == s.ticks_stepped) return {};
    s.auto_walk->limit = s.ticks_stepped;
    return send_app(s, {app::WalkDone{s.ticks_stepped}});
}

}  // namespace

// Takes input, computes the next tick, reports it to the app, then records it and sends it to the
// world. Errors return at once, so a tick that fails in `tick_core` leaves no prediction or
// pending input behind.
Done step(Session& s) {
    if (s.auto_walk && s.ticks_stepped >= s.auto_walk->limit) return {};
    // Three seconds of unanswered inputs, 90 at 30 ticks a second, drop the prediction. The walk
    // goes on from the last authoritative state, if there is one, numbered after the later of the
    // server's tick and that state's tick.
    if (s.tick_hz != 0 && s.pending.size() >= 3ull * s.tick_hz) {
        s.pending.clear();
        s.predicted.clear();
        s.resynced = true;
        if (s.authoritative) {
            s.state = s.authoritative;
            s.last_tick = later(s.server_tick, s.authoritative_tick) ? s.server_tick : s.authoritative_tick;
        } else {
            s.last_tick = s.server_tick;
        }
        ++s.resync_count;
        char line[128];
        std::snprintf(line, sizeof line, "walk resync count=%u from_tick=%u after_unanswered_inputs=%llu\n",
                      s.resync_count, s.last_tick, 3ull * s.tick_hz);
        report(s, line);
    }

    Taken taken;
    // During a freeze, scripts and automated walks also go through `take_input`, which counts the
    // freeze down; the script does not advance meanwhile.
    if (s.script && s.freeze_ticks == 0) {
        if (s.script->ended) return end_auto_walk(s);
        if (!s.state) return fail("movement before world entry");
        auto scripted = script_input(s, *s.state);
        if (!scripted) return std::unexpected(scripted.error());
        if (scripted->ended) return end_auto_walk(s);
        taken.input.yaw = script::yaw_of(s.script->heading);
        taken.input.forward = script::axis_of(scripted->forward);
        taken.input.up = script::axis_of(scripted->vertical);
        taken.input.roll = scripted->roll ? 1 : 0;
        taken.use = scripted->use;
        if (scripted->fly_toggle) toggle_fly(s);
    } else if (s.auto_walk && s.freeze_ticks == 0) {
        taken.input = auto_walk_input(s);
    } else {
        taken = take_input(s);
    }
    for (const auto& [pressed, action] : {std::pair{taken.mount, kMountAction}, std::pair{taken.use, kUseAction}}) {
        if (!pressed) continue;
        // Each press takes its number before its intent goes out; if none can be had, the step
        // ends with the intent unsent.
        if (auto press = next_press(s); !press) return std::unexpected(press.error());
        send_intent(s, action);
    }

    // `tick_core` and `decide_climb` use the world and the mover without testing them, so these
    // checks must come first.
    if (!s.state) return fail("movement before world entry");
    if (!s.world) return fail("movement before collision load");
    if (!s.mover) return fail("movement before server parameters");

    const std::uint32_t tick = s.last_tick + 1;
    const MoveState before = *s.state;
    qm_move::QuantizedInput input = taken.input;
    auto result = tick_core(s, tick, before, input, true);
    if (!result) return std::unexpected(result.error());
    const MoveState next = result->state;
    // Once the tick ends outside fly mode the toggle is dropped, or the next live tick would ask
    // to fly again.
    if (next.mode != qm_move::Mode::Fly) s.fly_toggle = false;

    const qm_move::World& world = *s.world;
    const auto nearest = world.authored_switch_near(next.position, s.mover->body, 1.5f);
    app::TickView view;
    for (std::uint64_t id : s.watched_switches) {
        if (switch_clear(world, id)) view.open_watched.push_back(id);
    }
    for (const auto& runtime : world.platforms().runtimes()) {
        const auto& pose = runtime.current;
        view.platforms.push_back({runtime.platform.id, pose.position[0], pose.position[1], pose.position[2], pose.heading});
    }
    for (const auto& [id, place] : s.authored_switches) {
        view.switches.push_back({id, place.x, place.y, place.z, switch_clear(world, id), nearest == id});
    }

    if (next.grounded && next.mode == qm_move::Mode::Walk && s.own_entity != 0) {
        auto cell = [](const MoveState& m) {
            return qm_core::litter::CellKey::from_world_metres(m.position.x, m.position.z);
        };
        const auto from = cell(before);
        const auto to = cell(next);
        const float dx = next.position.x - before.position.x;
        const float dz = next.position.z - before.position.z;
        const auto direction = qm_core::litter::displacement_direction(dx, dz);
        // A kick is sent only when the tick crosses into another litter cell, so moving about
        // within one cell sends none.
        if (from && to && !(*from == *to) && direction) {
            const float dt = s.time_scale / static_cast<float>(s.tick_hz);
            app::PredictedKick kick{s.own_entity, tick, *to, qm_core::litter::speed_cm(dx, dz, dt), *direction};
            if (auto r = send_app(s, {kick}); !r) return r;
        }
    }
    if (auto r = send_app(s, {std::move(view)}); !r) return r;

    s.predicted[tick] = next;
    // The input is stored as `tick_core` left it, with climb, fly and roll settled, and the same
    // values go to the world below.
    s.pending.push_back({tick, input});
    s.state = next;
    s.last_tick = tick;
    if (!s.first_tick) s.first_tick = tick;
    ++s.ticks_stepped;
    send_command(s, {world_client::Input{tick, input, static_cast<std::uint8_t>(s.resynced ? 1 : 0)}});
    echo_offline(s, tick, next);
    // The tile is taken from the new position, so streaming follows the character on each
    // completed tick.
    const qm_core::TileKey tile = tile_of(next.position.x, next.position.z);
    if (auto r = stream(s, tile.x, tile.z); !r) return r;
    return own_view(s);
}

}  // namespace qm_client::walk::session
