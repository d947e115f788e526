// One scripted tick: the running act turns the character's state into the
// tick's input, finishes, reports, or fails the session.
#include <cmath>
#include <cstdio>
#include <string>

#include "walk/session/report.hpp"
#include "walk/session/state.hpp"
#include "qm_core/math.hpp"

namespace qm_client::walk::session {

namespace {

using script::Kind;

// Gives the words that the script's report lines use for a mode.
const char* mode_name(qm_move::Mode mode) {
    switch (mode) {
        case qm_move::Mode::Walk: return "Walk";
        case qm_move::Mode::Fall: return "Fall";
        case qm_move::Mode::Swim: return "Swim";
        case qm_move::Mode::Climb: return "Climb";
        case qm_move::Mode::Fly: return "Fly";
    }
    // Reached when the value matches none of the named modes; such a value is printed as Walk.
    return "Walk";
}

// Prints the id in the form Some(7), or None when the character stands on no platform.
std::string platform_text(const MoveState& m) {
    return m.platform ? "Some(" + std::to_string(*m.platform) + ")" : "None";
}

// Distance over the ground plane, height left out. Coordinates are widened to double before
// subtracting, so the difference is not rounded to float.
double horizontal(const qm_move::Position& a, const qm_move::Position& b) {
    const double dx = static_cast<double>(a.x) - b.x, dz = static_cast<double>(a.z) - b.z;
    return qm_core::math::sqrt(dx * dx + dz * dz);
}

// Full distance including height. Ride needs this one: a platform that moves straight up covers no
// horizontal distance at all.
double spatial(const qm_move::Position& a, const qm_move::Position& b) {
    const double dy = static_cast<double>(a.y) - b.y;
    const double h = horizontal(a, b);
    return qm_core::math::sqrt(h * h + dy * dy);
}

// Follows the platform the character stands on, else the nearest one.
void track_platforms(Session& s, ScriptState& st, const MoveState& m) {
    // Cleared on each call, ahead of the early returns, so a move seen in an earlier tick does not
    // linger when there is no platform to follow.
    st.platform_moved_now = false;
    if (!s.world || !s.world->has_platforms()) return;
    const auto runtimes = s.world->platforms().runtimes();
    const qm_move::dynamic::Runtime* tracked = nullptr;
    // The platform underfoot wins. If it is absent or its id is not found, tracked stays null and
    // the nearest one is searched for instead.
    if (m.platform) tracked = s.world->platforms().find(*m.platform);
    if (tracked == nullptr) {
        double best = 0;
        for (const auto& r : runtimes) {
            const qm_move::Position at{r.current.position[0], r.current.position[1], r.current.position[2]};
            const double d = horizontal(at, m.position);
            // The first platform is taken whatever its distance, so the initial best of 0 is not
            // compared with anything. On a tie the earlier one stays.
            if (tracked == nullptr || d < best) {
                tracked = &r;
                best = d;
            }
        }
    }
    if (tracked == nullptr) return;
    st.tracked = tracked->platform.id;
    const std::array<float, 3> now = tracked->current.position;
    // The first sighting of a platform stores its position and counts as a still tick, since there
    // is nothing to compare it with. After that, exact equality of all three coordinates decides
    // whether it moved.
    auto [seen, inserted] = st.platforms.try_emplace(tracked->platform.id, now);
    if (inserted || seen->second == now) {
        ++st.platform_still_ticks;
    } else {
        seen->second = now;
        // platform_moved is a latch that stays set until an act clears it, while
        // platform_moved_now describes this tick alone.
        st.platform_moved = true;
        st.platform_moved_now = true;
        st.platform_still_ticks = 0;
    }
}

// Looks the tracked platform up again by its id, and gives nothing when there is no world, no
// tracked platform or no such id.
std::optional<qm_move::Position> tracked_position(const Session& s, const ScriptState& st) {
    if (!s.world || !st.tracked) return std::nullopt;
    const auto* r = s.world->platforms().find(*st.tracked);
    if (r == nullptr) return std::nullopt;
    return qm_move::Position{r->current.position[0], r->current.position[1], r->current.position[2]};
}

// Writes one line for a named point of the script. The from_start part is measured from the
// position held at the script's first tick, which lets runs be compared wherever the character was
// placed.
void report_mark(Session& s, const ScriptState& st, const std::string& label, const MoveState& m) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "m3c_script name=%s step=%s tick=%u position=(%.3f,%.3f,%.3f) from_start=(%.3f,%.3f,%.3f) mode=%s "
                  "grounded=%s platform=%s platform_moving=%s\n",
                  st.script.name.c_str(), label.c_str(), s.last_tick, m.position.x, m.position.y, m.position.z,
                  m.position.x - st.start.x, m.position.y - st.start.y, m.position.z - st.start.z,
                  mode_name(m.mode), m.grounded ? "true" : "false", platform_text(m).c_str(),
                  st.platform_moved_now ? "true" : "false");
    report(s, line);
}

}  // namespace

// Produces the input for one tick. The loop walks through the acts: one that completes at once
// hands over to the next within the same tick, and the first one that needs time, or that must
// send a press, returns. s.script has to hold a state, as it is dereferenced unchecked. An error
// ends the script with the reason.
std::expected<ScriptInput, Error> script_input(Session& s, const MoveState& m) {
    ScriptState& st = *s.script;
    st.mover = s.mover;
    if (!st.started) {
        st.started = true;
        // The origin for Face, WalkTo, AwaitNearStart and the marks, so their offsets are relative
        // to where the script began.
        st.start = m.position;
        // An automated walk faces the way the world placed the character;
        // the script sets off that way too.
        if (s.auto_walk) st.heading = s.auto_walk->input.heading;
        if (st.script.name == "roll" || st.script.name == "roll_landing") {
            // The roll acts below compare against fixed world coordinates, such as a height of
            // 12.1 and a wall at x 121.6. These hold only when the script begins at (128, 12,
            // 128).
            const bool at_tower = std::fabs(m.position.x - 128.0f) <= 0.1f && std::fabs(m.position.y - 12.0f) <= 0.1f &&
                                  std::fabs(m.position.z - 128.0f) <= 0.1f;
            if (!at_tower) return fail("roll scripts require the M5 tower spawn");
        }
    }
    // Runs once per tick, outside the loop, so that several acts finishing in one tick do not
    // count the same still tick more than once.
    track_platforms(s, st, m);
    const float tick_seconds = s.time_scale / static_cast<float>(s.tick_hz);
    ScriptInput in;
    for (;;) {
        // Past the last act the input is neutral apart from the ended flag. The index does not
        // move again, so later calls give the same answer.
        if (st.act >= st.script.acts.size()) {
            st.ended = true;
            in.ended = true;
            return in;
        }
        const script::Act& act = st.script.acts[st.act];
        if (st.act_ticks == 0) st.act_start = m.position;
        // Seconds follow from counted ticks and are not scaled by time_scale. At 20 ticks per
        // second, Forward with 2 seconds pushes for ticks 0 to 39 and completes when the count
        // reaches 40.
        const double elapsed = static_cast<double>(st.act_ticks) / s.tick_hz;
        // Keeps an act that waits for an event from hanging the run. The test comes before the act
        // is looked at, so a timed act has to be shorter than 240 seconds.
        if (elapsed >= 240) {
            return fail("script " + st.script.name + " stalled in act " + std::to_string(st.act));
        }
        bool next = false;
        bool end_tick = false;
        switch (act.kind) {
            case Kind::Forward:
                if (elapsed >= act.value) next = true;
                else in.forward = act.second;
                break;
            case Kind::Vertical:
                if (elapsed >= act.value) next = true;
                else in.vertical = act.second;
                break;
            case Kind::Wait: next = elapsed >= act.value; break;
            case Kind::Face:
                // The point to face is an offset from the start, not from the present position.
                // Heading 0 points along +x and a quarter turn along +z; face(0, -100) from the
                // start gives minus a quarter turn.
                st.heading = qm_core::math::atan2(static_cast<double>(st.start.z) + act.second - m.position.z,
                                                  static_cast<double>(st.start.x) + act.value - m.position.x);
                next = true;
                break;
            case Kind::Use:
                in.use = true;
                // Ending the tick delivers the press. Without end_tick the loop would go on and
                // replace the input with an empty one, losing it.
                next = end_tick = true;
                break;
            case Kind::ToggleFly:
                in.fly_toggle = true;
                next = end_tick = true;
                break;
            case Kind::Roll:
                if (!st.mover) return fail("roll script needs server mover data");
                // Written as a negated comparison so that a NaN distance is refused as well.
                if (!(st.mover->roll.distance > 0) || st.mover->roll.duration_ticks == 0) return fail("roll is disabled");
                // Kept from before the press: CheckRoll measures the distance travelled from here,
                // and CheckCooldownPress compares both values with the next tick.
                st.roll_position = m.position;
                st.roll_state = m.roll;
                in.roll = true;
                next = end_tick = true;
                break;
            case Kind::CheckRoll: {
                // The roll is still running, so wait another tick with neutral input.
                if (m.roll.ticks_left != 0) break;
                if (!st.mover) return fail("roll script needs server mover data");
                const auto& roll = st.mover->roll;
                // The first tick without roll ticks must show the whole cooldown. Because the
                // cooldown counts down, this act has to follow the roll directly; a pause in
                // between would make it fail.
                if (m.roll.cooldown_left != roll.cooldown_ticks) return fail("roll did not start its cooldown");
                const double d = horizontal(m.position, st.roll_position);
                const bool airborne_fall = !m.grounded && m.mode == qm_move::Mode::Fall;
                // On open ground the roll must cover the configured distance to within 2 cm and
                // end grounded.
                if (act.label == "level" || act.label == "landing") {
                    if (!(m.grounded && std::fabs(d - roll.distance) < 0.02)) {
                        char text[96];
                        std::snprintf(text, sizeof text, "roll distance differs from server data: %g", d);
                        return fail(text);
                    }
                } else if (act.label == "wall") {
                    // The roll must end short, with the body's centre one radius from x 121.6. For
                    // a radius of 0.4 that means x 122.0, give or take 2 cm.
                    if (!(m.grounded && d < roll.distance && std::fabs(m.position.x - (121.6f + st.mover->body.radius)) <= 0.02f)) {
                        return fail("wall did not stop roll");
                    }
                } else if (act.label == "edge") {
                    // The roll must end short and already falling, yet still above 11, which is
                    // less than a metre below the spawn height of 12.
                    if (!(d < roll.distance && m.position.y > 11 && airborne_fall)) {
                        return fail("roll did not stop at the tower edge");
                    }
                }
                char line[384];
                std::snprintf(line, sizeof line,
                              "m3c_roll name=%s case=%s tick=%u distance_m=%.6f configured_distance_m=%g "
                              "position=(%.6f,%.6f,%.6f) cooldown_left=%u mode=%s\n",
                              st.script.name.c_str(), act.label.c_str(), s.last_tick, d, roll.distance, m.position.x,
                              m.position.y, m.position.z, m.roll.cooldown_left, mode_name(m.mode));
                report(s, line);
                next = true;
                break;
            }
            case Kind::CheckCooldownPress: {
                // Expects the refused press to have changed nothing except the cooldown, which
                // must have dropped by exactly one, for example from 30 to 29. Positions are
                // compared exactly, so even the smallest drift fails.
                const bool ok = st.roll_state.cooldown_left != 0 && m.roll.ticks_left == 0 &&
                                m.roll.cooldown_left + 1 == st.roll_state.cooldown_left &&
                                m.position.x == st.roll_position.x && m.position.y == st.roll_position.y &&
                                m.position.z == st.roll_position.z;
                if (!ok) return fail("cooldown press changed movement or started roll");
                char line[160];
                std::snprintf(line, sizeof line, "m3c_roll name=%s case=cooldown_rejected tick=%u before=%u after=%u\n",
                              st.script.name.c_str(), s.last_tick, st.roll_state.cooldown_left, m.roll.cooldown_left);
                report(s, line);
                next = true;
                break;
            }
            case Kind::AwaitRollIdle: next = m.roll.ticks_left == 0 && m.roll.cooldown_left == 0; break;
            case Kind::WalkTo: {
                if (!st.mover) return fail("roll script needs server mover data");
                // Aims at an offset from the start and takes the present height, as only the
                // horizontal distance counts. The heading is worked out anew each tick, which
                // corrects any drift.
                const qm_move::Position target{st.start.x + act.value, m.position.y, st.start.z + act.second};
                st.heading = qm_core::math::atan2(static_cast<double>(target.z) - m.position.z,
                                                  static_cast<double>(target.x) - m.position.x);
                const double d = horizontal(target, m.position);
                if (d < 0.02) {
                    next = true;
                } else {
                    // The distance a full push covers in one tick. With speeds[0] at 6 and ticks
                    // of 0.05 s it is 0.3 m, so with 0.15 m left the axis becomes 0.5 and the
                    // character stops at the target instead of overshooting.
                    const double per_tick = static_cast<double>(tick_seconds) * st.mover->speeds[0];
                    // A time scale of zero makes per_tick zero; the axis is then 0 rather than the
                    // result of a division by zero.
                    in.forward = per_tick > 0 ? std::clamp(d / per_tick, 0.0, 1.0) : 0.0;
                }
                break;
            }
            case Kind::WalkOff:
                if (!m.grounded && m.mode == qm_move::Mode::Fall) next = true;
                else in.forward = 1;
                break;
            case Kind::FallLanding: {
                if (!st.mover) return fail("roll script needs server mover data");
                const bool with_roll = act.flag != 0;
                if (!m.grounded) {
                    // The fall starts from a height of 12, so a greater height or another mode
                    // means the character is somewhere the test does not cover.
                    if (m.mode != qm_move::Mode::Fall || !(m.position.y < 12.1f)) return fail("fall left the test tower");
                    const float gravity_step = tick_seconds * st.mover->body.gravity;
                    // Refreshed on each airborne tick, so after touchdown it holds the speed
                    // expected for the last step. At -15 with gravity 20 and ticks of 0.05 s it is
                    // 16.
                    st.landing_speed = -(m.vertical_speed - gravity_step);
                    // Presses roll once, on the tick whose next step would reach the ground. From
                    // height 0.7 at speed -15 with a gravity step of 1, 0.7 - 0.05 * 16 is -0.1,
                    // so the press goes out now.
                    if (with_roll && !st.landing_roll_pressed &&
                        m.position.y + tick_seconds * (m.vertical_speed - gravity_step) <= 0) {
                        // The press is made while still in the air, so it depends on a roll buffer
                        // to carry it to the landing, and on a finished cooldown.
                        if (m.roll.cooldown_left != 0 || st.mover->roll.buffer_ticks == 0) {
                            return fail("landing roll is unavailable");
                        }
                        st.roll_position = m.position;
                        st.roll_state = m.roll;
                        st.landing_roll_pressed = true;
                        in.roll = true;
                    }
                    break;
                }
                const bool rolling = m.roll.ticks_left != 0;
                // Touchdown must be at ground height 0 within 2 cm, and the character must be
                // rolling exactly when the act asked for a roll.
                if (!(std::fabs(m.position.y) <= 0.02f) || rolling != with_roll) {
                    return fail("fall landed outside the ground or with wrong roll state");
                }
                if (with_roll && !st.landing_roll_pressed) return fail("landing roll was not pressed");
                char line[320];
                std::snprintf(line, sizeof line,
                              "m3c_roll name=%s case=fall_landing tick=%u rolled=%s fall_height_m=12 landing_speed=%g "
                              "position=(%.6f,%.6f,%.6f) roll_ticks=%u\n",
                              st.script.name.c_str(), s.last_tick, with_roll ? "true" : "false",
                              static_cast<double>(st.landing_speed), m.position.x, m.position.y, m.position.z,
                              m.roll.ticks_left);
                report(s, line);
                st.act_start = m.position;
                next = true;
                break;
            }
            case Kind::AwaitPlatformStop: {
                // Forgets movement from before this act, including this tick's. A platform that is
                // already parked does not count: it has to move and then stop.
                if (st.act_ticks == 0) st.platform_moved = false;
                const auto at = tracked_position(s, st);
                // Two still ticks confirm the stop. The limits of 9 m across and 1.5 m in height
                // then make sure it stopped near the character and not at its other end.
                next = at && st.platform_moved && st.platform_still_ticks >= 2 && horizontal(*at, m.position) <= 9 &&
                       std::fabs(at->y - m.position.y) <= 1.5f;
                break;
            }
            case Kind::Ride:
                // The distance from where the act began keeps the ride from ending while the
                // platform is still parked at the first stop.
                next = m.platform && st.platform_still_ticks >= 10 && spatial(m.position, st.act_start) >= act.value;
                break;
            case Kind::AwaitPlatformDeparture:
                if (st.act_ticks == 0) {
                    st.platform_moved = false;
                    st.platform_was_still = false;
                }
                // Stillness has to be latched on an earlier tick, because platform_still_ticks is
                // already back at 0 on the tick the platform moves. Clearing both flags at the
                // start demands a fresh stop followed by a departure.
                if (st.platform_was_still && st.platform_moved_now) {
                    next = true;
                    break;
                }
                if (st.platform_still_ticks >= 2) st.platform_was_still = true;
                break;
            case Kind::Turn:
                // Not wrapped to one turn here; yaw_of does that.
                st.heading += act.value;
                next = true;
                break;
            // Sends no push, so it relies on something else, such as a moving deck, to bring the
            // character near the start.
            case Kind::AwaitNearStart: next = horizontal(m.position, st.start) < act.value; break;
            case Kind::Mark:
                report_mark(s, st, act.label, m);
                next = true;
                break;
        }
        // A tick count of 0 makes the next act record its own act_start. The input is also
        // emptied, so nothing from a finished act leaks into the one that follows.
        if (next) {
            ++st.act;
            st.act_ticks = 0;
            if (end_tick) return in;
            in = ScriptInput{};
            continue;
        }
        // The act goes on: count the tick just spent and send its input.
        ++st.act_ticks;
        return in;
    }
}

}  // namespace qm_client::walk::session
