/*
 * Turns a script's name into a fixed list of acts and converts headings and axis values to small
 * integers. Each list is a timeline that is played in order, so an act may depend on the position,
 * heading or cooldown left by those before it. builtin wraps the table and reports an unknown name
 * as no script. The two conversions stand apart from the table and give a defined result for any
 * input, NaN and infinity included.
 */
#include <algorithm>
#include <cmath>

#include "qm_client/walk/session/script.hpp"

namespace qm_client::walk::script {

namespace {

constexpr double kTurn = 6.283185307179586;

// These helpers fill an Act in the order kind, flag, value, second, label. The meaning of value
// and second depends on the kind: seconds and axis for the timed pushes, x and z offsets from the
// start for face and walk_to.
Act mark(const char* label) { return {Kind::Mark, 0, 0, 0, label}; }
Act forward(float seconds, float axis) { return {Kind::Forward, 0, seconds, axis, {}}; }
Act vertical(float seconds, float axis) { return {Kind::Vertical, 0, seconds, axis, {}}; }
Act wait(float seconds) { return {Kind::Wait, 0, seconds, 0, {}}; }
Act face(float dx, float dz) { return {Kind::Face, 0, dx, dz, {}}; }
Act walk_to(float dx, float dz) { return {Kind::WalkTo, 0, dx, dz, {}}; }
Act plain(Kind kind) { return {kind, 0, 0, 0, {}}; }
Act check_roll(const char* label) { return {Kind::CheckRoll, 0, 0, 0, label}; }
Act ride(float metres) { return {Kind::Ride, 0, metres, 0, {}}; }
Act turn(float radians) { return {Kind::Turn, 0, radians, 0, {}}; }
Act near_start(float metres) { return {Kind::AwaitNearStart, 0, metres, 0, {}}; }
// The flag tells whether the landing must be met with a roll.
Act fall_landing(bool roll) { return {Kind::FallLanding, static_cast<std::uint8_t>(roll ? 1 : 0), 0, 0, {}}; }

const Act kUse = plain(Kind::Use);
const Act kRoll = plain(Kind::Roll);
const Act kStop = plain(Kind::AwaitPlatformStop);
const Act kDeparture = plain(Kind::AwaitPlatformDeparture);

// An empty list stands for an unknown name, so each script needs at least one act.
std::vector<Act> acts_of(std::string_view name) {
    if (name == "fly") {
        return {mark("start"), plain(Kind::ToggleFly), vertical(31, 1), mark("ceiling"), vertical(6, -1),
                face(-21, -87), forward(8, 1), mark("no_fly_edge"), vertical(40, -1), mark("landed")};
    }
    if (name == "door") {
        // A negative axis walks backwards without touching the heading, so the character leaves
        // the way it came in without a turn.
        return {mark("start"), forward(2, 1), mark("blocked_outside"), kUse, wait(1.5f), forward(0.25f, 1),
                mark("inside"), kUse, wait(1.5f), forward(1, -1), mark("blocked_inside"), kUse, wait(1.5f),
                forward(1, -1), mark("outside"), forward(0.6f, 1), kUse, forward(0.3f, 1), wait(1.5f),
                mark("moved_out_of_doorway")};
    }
    if (name == "lift") {
        return {mark("start"), kStop, forward(0.9f, 1), mark("on_deck"), ride(11), mark("upper_stop"),
                forward(1.3f, 1), mark("bank_top")};
    }
    if (name == "roll") {
        // The second roll comes straight after the first check, while the cooldown is still
        // running, to prove that it is refused. Later rolls wait for idle first. The last
        // fall_landing(false) continues the fall that the edge roll began.
        return {mark("start"), kRoll, check_roll("level"), kRoll, plain(Kind::CheckCooldownPress),
                plain(Kind::AwaitRollIdle), walk_to(-4, 0), kRoll, check_roll("wall"), plain(Kind::AwaitRollIdle),
                walk_to(0, -26), face(0, -100), kRoll, check_roll("edge"), fall_landing(false), mark("finished")};
    }
    if (name == "ferry") {
        // Each ride measures from where it begins itself, so the second one asks for 60 m on the
        // way back.
        return {mark("start"), kStop, forward(1, 1), mark("on_deck"), ride(60), mark("far_stop"), wait(7),
                forward(0.4f, 1), mark("walked_on_moving_deck"), ride(60), mark("near_stop"), forward(1.6f, -1),
                mark("pier")};
    }
    if (name == "ladder") return {mark("start"), forward(2.4f, 1), mark("top"), forward(2.6f, -1), mark("bottom")};
    if (name == "door_use") return {forward(0.4f, 1), kUse, wait(1.5f), mark("used")};
    if (name == "door_walk") return {forward(1, 1), mark("walked")};
    if (name == "lift_moving") {
        // face(0, 0) turns towards the starting point itself.
        return {kStop, forward(0.9f, 1), ride(11), forward(1.3f, 1), face(0, 0), forward(0.75f, 1),
                mark("waiting_on_gangway"), kDeparture, wait(0.2f), forward(0.5f, 1), wait(0.8f),
                mark("on_moving_deck"), wait(5.2f), forward(0.5f, 1), mark("off_moving_deck"), wait(1),
                mark("landed")};
    }
    if (name == "ferry_moving") {
        // The turn is about 30 degrees, added to whatever heading the script began with.
        return {forward(0.4f, 1), mark("waiting_on_pier"), kDeparture, turn(0.523599f), forward(0.6f, 1),
                mark("on_moving_deck"), ride(60), kDeparture, near_start(5.8f), face(0, 0), forward(0.25f, 1),
                mark("off_moving_deck"), wait(1), mark("pier")};
    }
    if (name == "roll_landing") {
        // face after walk_to replaces the heading left by the last small correction, so the walk
        // off the edge runs straight along -z.
        return {mark("start"), walk_to(0, -26), face(0, -100), plain(Kind::WalkOff), fall_landing(true),
                check_roll("landing"), mark("finished")};
    }
    return {};
}

}  // namespace

// Gives nothing for a name that is not in the table.
std::optional<Script> builtin(std::string_view name) {
    std::vector<Act> acts = acts_of(name);
    if (acts.empty()) return std::nullopt;
    return Script{std::string(name), std::move(acts)};
}

// Maps a heading in radians to 65,536 steps per turn. A quarter turn gives about 16,384 and minus
// a quarter turn about 49,152.
std::uint16_t yaw_of(double heading) {
    // fmod of an infinity is NaN, and converting NaN to an integer is undefined.
    if (!std::isfinite(heading)) return 0;
    double h = std::fmod(heading, kTurn);
    // fmod keeps the sign of its first argument, so negative headings are moved up by one turn.
    if (h < 0) h += kTurn;
    const double scaled = h * (65'536.0 / kTurn);
    // A tiny negative heading can round up to a full turn, which would scale to 65,536 and not fit
    // in 16 bits.
    return scaled >= 65'535.0 ? 65'535 : static_cast<std::uint16_t>(scaled);
}

// Truncates towards zero: 1 gives 127, -1 gives -127 and 0.5 gives 63. Larger values are clamped,
// so -2 ends at -128. NaN is caught first because clamp would let it through.
std::int8_t axis_of(double value) {
    const double scaled = std::trunc(value * 127.0);
    if (std::isnan(scaled)) return 0;
    return static_cast<std::int8_t>(std::clamp(scaled, -128.0, 127.0));
}

}  // namespace qm_client::walk::script
