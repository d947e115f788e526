/*
 * Turns a character's movement input into the clip, time, facing and overlays to show for one
 * frame. Gait::update scales the time step, smooths the velocity, lets the first matching rule
 * choose a Motion, resolves that to a clip index and crossfades to it, then moves the clip clocks
 * and runs the action and reaction layers on top. The Gait object carries clocks, blends and the
 * last motion from one call to the next, so each character needs its own. Requests, release and
 * sync wait in it until the next update consumes them.
 */
#include "qm_client/walk/characters/gait.hpp"

#include <algorithm>
#include <cmath>

#include "qm_core/math.hpp"

namespace qm_client::walk::gait {
namespace {

namespace ch = qm_formats::character;

constexpr double kPi = 3.14159265358979323846;
constexpr double kE = 2.718281828459045;
constexpr double kTeleport = 60;  // m/s: a jump, not a movement

// Selects which of the Gait's three override names, if any, may replace a motion's own clip in
// resolve.
enum class Override : std::uint8_t { none, idle, move, roll };

struct MotionRow {
    std::string_view clip;
    bool one_shot;
    Override slot;
    std::string_view fallback;  // empty: straight to "idle", then the first clip
};

// Indexed by the numeric value of Motion, so the rows must stay in the order of the enumerators;
// adding or moving one there needs the same change here.
constexpr std::array<MotionRow, 23> kMotions = {{
    {"idle", false, Override::idle, ""},
    {"walk", false, Override::move, "idle"},
    {"run", false, Override::move, "walk"},
    {"walk_back", false, Override::move, "walk"},
    {"strafe_l", false, Override::move, "walk"},
    {"strafe_r", false, Override::move, "walk"},
    {"turn_l", true, Override::none, "idle"},
    {"turn_r", true, Override::none, "idle"},
    {"swim", false, Override::none, "idle"},
    {"swim_idle", false, Override::none, "swim"},
    {"fly", false, Override::none, "jump_air"},
    {"fly_hover", false, Override::none, "jump_air"},
    {"climb_up", false, Override::none, "idle"},
    {"climb_down", false, Override::none, "climb_up"},
    {"climb_top", true, Override::none, "idle"},
    {"jump_start", true, Override::none, "jump_air"},
    {"jump_air", false, Override::none, "fall"},
    {"fall", false, Override::none, "idle"},
    {"jump_land", true, Override::none, "idle"},
    {"land_hard", true, Override::none, "jump_land"},
    {"roll", true, Override::roll, "idle"},
    {"death", true, Override::none, "idle"},
    {"cast", false, Override::none, "idle"},
}};

const MotionRow& row(Motion m) { return kMotions[static_cast<std::size_t>(m)]; }

// Used as 1 - exp_neg(step / tau), the share of a gap to close in one step. With a steady target,
// two half steps end where one whole step does, so smoothing doesn't depend on the frame rate.
double exp_neg(double x) { return qm_core::math::pow(kE, -x); }
double hypot2(double a, double b) { return qm_core::math::sqrt(a * a + b * b); }
// Brings an angle into -pi to pi through its sine and cosine: 3.5 becomes about -2.783. Wrapping a
// difference of two angles gives the short way round.
double wrap(double angle) { return qm_core::math::atan2(qm_core::math::sin(angle), qm_core::math::cos(angle)); }
double smoothstep(double b) { return b * b * (3 - 2 * b); }
bool finite(double v) { return std::isfinite(v); }

// The floor of 1 keeps a clip with frame rate 0 from causing a division by zero.
double fps(const ch::Clip& c) { return std::max<double>(c.frame_rate, 1); }
// Time from the first frame to the last, which is where a one-shot stops: 10 frames at 30 fps last
// 0.3 s.
double duration(const ch::Clip& c) {
    return c.frames.empty() ? 0.0 : static_cast<double>(c.frames.size() - 1) / fps(c);
}
// Length of one loop, counting the step from the last frame back to the first: 10 frames at 30 fps
// take 0.333 s. The floor keeps the divisor in fmod above zero for an empty clip.
double period(const ch::Clip& c) { return std::max(static_cast<double>(c.frames.size()) / fps(c), 0.001); }
// Guards the divisions by a clip's speed; a clip that fails this plays at rate 1 and takes no part
// in phase matching.
bool has_speed(const ch::Clip& c) { return c.speed > 0.05f; }

std::optional<std::uint64_t> find(Clips clips, std::string_view name) {
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (clips[i].name == name) return i;
    }
    return std::nullopt;
}
bool has(Clips clips, std::string_view name) { return find(clips, name).has_value(); }

const ch::Clip* clip_at(Clips clips, std::uint64_t index) { return index < clips.size() ? &clips[index] : nullptr; }

bool is_walking(Motion m) {
    return m == Motion::walk || m == Motion::run || m == Motion::walk_back || m == Motion::strafe_l ||
           m == Motion::strafe_r;
}
bool is_turning(Motion m) { return m == Motion::turn_l || m == Motion::turn_r; }
// Motions whose own clip plays once and then restarts on a new entry.
bool restarts(Motion m) {
    return m == Motion::turn_l || m == Motion::turn_r || m == Motion::climb_top || m == Motion::jump_start ||
           m == Motion::jump_land || m == Motion::land_hard;
}
// Motions that blend in 0.12 s instead of 0.22 s, both when entered and when left, unless a faster
// case in update applies first.
bool quick_blend(Motion m) {
    return m == Motion::climb_top || m == Motion::jump_start || m == Motion::jump_air || m == Motion::fall ||
           m == Motion::jump_land || m == Motion::land_hard || m == Motion::roll;
}
bool is_reaction(std::string_view name) {
    return name == "hit" || name == "hit_heavy" || name == "hit_react" || name == "dodge_lean";
}
// Held actions loop instead of ending by themselves; update fades them out once they are released
// or lets another action replace them.
bool is_held(std::string_view name) {
    return name.ends_with("_loop") || name == "cast" || name == "block_brace" || name == "torch_hold_idle";
}
bool covers_whole_body(std::string_view action) {
    return action == "get_up" || action == "vault_back" || action == "kick_interrupt" || action == "ground_slam_cone" ||
           action == "shrine_pray_learn";
}

// Tries the override, the motion's own clip, its fallback, "idle" and finally index 0. Fallbacks
// aren't chained: "run" without "run" or "walk" clips goes to "idle". Index 0 is also returned for
// an empty clip list, so the result still needs a bounds check.
std::uint64_t resolve(Clips clips, Motion motion, const Gait& g) {
    const MotionRow& r = row(motion);
    const std::optional<std::string>* override = r.slot == Override::idle   ? &g.idle_override
                                                 : r.slot == Override::move ? &g.move_override
                                                 : r.slot == Override::roll ? &g.roll_override
                                                                            : nullptr;
    if (override != nullptr && override->has_value()) {
        if (const auto at = find(clips, **override)) return *at;
    }
    if (const auto at = find(clips, r.clip)) return *at;
    if (!r.fallback.empty()) {
        if (const auto at = find(clips, r.fallback)) return *at;
    }
    return find(clips, "idle").value_or(0);
}

// Where a newly chosen clip starts.
double start_of(Clips clips, Motion motion, std::uint64_t clip) {
    const ch::Clip* c = clip_at(clips, clip);
    if (c == nullptr) return 0;
    // Starts at 80% of the clip, the same value landing_hold returns for climb_top. The hold is
    // therefore already over at the start, and the motion goes on only while the character stands
    // still.
    if (motion == Motion::climb_top) {
        return static_cast<double>(0.8f * static_cast<float>(c->frames.size() - (c->frames.empty() ? 0 : 1)) /
                                   static_cast<float>(fps(*c)));
    }
    // Skips the first 6/13 of the clip: one of 1.3 s starts at 0.6 s.
    if (motion == Motion::jump_start) return 6.0 / 13.0 * duration(*c);
    return 0;
}

}  // namespace

std::string_view motion_clip(Motion motion) { return row(motion).clip; }

bool has_motion_clip(Clips clips, Motion motion) { return has(clips, row(motion).clip); }

std::optional<double> landing_hold(Motion motion, std::size_t frames, std::uint8_t rate) {
    const double f = std::max<double>(rate, 1);
    const double length = frames == 0 ? 0.0 : static_cast<double>(frames - 1) / f;
    switch (motion) {
        case Motion::jump_land:
            return 2.0 / 9.0 * length;
        case Motion::climb_top:
            return static_cast<double>(0.8f * static_cast<float>(frames == 0 ? 0 : frames - 1) / static_cast<float>(f));
        case Motion::land_hard:
            return length / 7.0;
        default:
            return std::nullopt;
    }
}

// The speed dividing walk from run is the geometric mean of the two clips' speeds. For 1.5 and 6
// it is 3, where walk would play at double rate and run at half, exactly the limits that the clip
// clocks allow. Without a usable pair it is 4.
double run_speed(Clips clips) {
    const auto walk = find(clips, "walk");
    const auto run = find(clips, "run");
    const double w = walk ? clips[*walk].speed : 0.0;
    const double r = run ? clips[*run].speed : 0.0;
    return r > w && w > 0.05 ? qm_core::math::sqrt(w * r) : 4.0;
}

// A request of a higher class replaces the running action at once; one of the same or a lower
// class has to wait as the pending action.
int action_class(std::string_view name) {
    if (name == "get_up") return 3;
    if (name == "block_brace" || name == "brace" || name == "parry" || name == "block") return 2;
    return 1;
}

bool is_melee_swing(std::string_view name) {
    return name == "attack" || name == "attack_heavy" || name == "melee_1h_swing_a" || name == "melee_1h_swing_b" ||
           name == "melee_2h_swing" || name == "melee_heavy_finisher";
}

// Seconds from the clip's start to its moment of contact. A "land" mark wins over "release", and a
// mark at frame 12 of a 30 fps clip gives 0.4. Two clip names have set times when unmarked; other
// unmarked clips have no impact.
std::optional<double> impact_time(const ch::Clip& clip) {
    for (std::string_view mark : {"land", "release"}) {
        if (const auto frame = clip.mark(mark)) return static_cast<double>(*frame) / fps(clip);
    }
    if (clip.name == "attack") return static_cast<double>(0.26666668f);
    if (clip.name == "attack_heavy") return 0.5;
    return std::nullopt;
}

void Gait::set_down(bool now_down) {
    // Only the change from down to up queues "get_up", so repeating the same state adds nothing.
    if (down && !now_down) requests.emplace_back("get_up");
    down = now_down;
}

Animation Gait::update(Clips clips, const GaitInput& in, double dt) {
    // 1. Time, with hit-stop: frozen time is repaid by running faster.
    dt = finite(dt) ? std::max(dt, 0.0) : 0.0;
    // Frozen time stops the clocks and is added to owed, which later frames repay at no more than
    // double speed. With dt 0.05 and freeze 0.05, the first frame steps 0 and the next steps 0.1.
    const double frozen = std::min(freeze, dt);
    freeze -= frozen;
    owed += frozen;
    const double repay = std::min(owed, dt - frozen);
    owed -= repay;
    const double step = (dt - frozen) + repay;

    // 2. Velocity.
    const auto& v = in.velocity;
    const double speed_in = qm_core::math::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A jump in position leaves the smoothed velocity as it was. The comparison also fails for
    // NaN, which would otherwise stay in the smoothed value for good.
    if (speed_in <= kTeleport) {
        // Time constant of 0.12 s: a step of that length closes about 63% of the gap.
        const double k = 1 - exp_neg(step / 0.12);
        for (std::size_t i = 0; i < 3; ++i) smoothed_velocity[i] += (v[i] - smoothed_velocity[i]) * k;
    }
    const auto& sv = smoothed_velocity;
    const double hspeed = hypot2(sv[0], sv[2]);
    const double raw_hspeed = hypot2(v[0], v[2]);

    // 3. What the last frame left.
    const ch::Clip* current_clip = current ? clip_at(clips, current->clip) : nullptr;
    // Measured on the clip and time left by the last update, before this one switches or advances
    // anything. The holds and turns below depend on that.
    const bool playing = current_clip != nullptr && current->time < duration(*current_clip);
    std::optional<std::pair<float, float>> roll = in.roll;
    // A roll counts only with finite values, on the ground and in mode 0; otherwise the remaining
    // rules choose as if there were none.
    if (roll && !(finite(roll->first) && finite(roll->second) && in.mode == 0 && in.grounded)) roll.reset();
    // The old mode and ground state are copied before being overwritten, because leaving a climb
    // and taking off are recognised by comparing both frames.
    const std::optional<std::uint8_t> previous_mode = last_mode;
    const bool previous_grounded = was_grounded;
    last_mode = in.mode;
    was_grounded = in.grounded;
    const std::optional<Motion> last = last_motion;
    // Reads as idle on the first update too, so rules that must tell the two apart also test last.
    const Motion previous = last.value_or(Motion::idle);
    const bool playing_turn = is_turning(previous) && playing && last.has_value();

    const auto moving_choice = [&]() -> Motion {
        if (in.facing_locked) {
            const double f = in.facing;
            // Splits the velocity along and across the facing. At facing 0 forward is -z, so (0,
            // 0, -2) gives forward 2 and side 0. Sideways must exceed forward to strafe; a tie
            // walks forwards or backwards.
            const double forward = sv[0] * qm_core::math::sin(f) - sv[2] * qm_core::math::cos(f);
            const double side = sv[0] * qm_core::math::cos(f) + sv[2] * qm_core::math::sin(f);
            if (std::fabs(side) > std::fabs(forward)) return side > 0 ? Motion::strafe_l : Motion::strafe_r;
            if (forward < 0) return Motion::walk_back;
        }
        // The two factors keep the gait from flickering near the limit: with a run_speed of 3,
        // running starts above 3.36 and lasts until the speed is down to 2.64.
        return hspeed > run_speed(clips) * (previous == Motion::run ? 0.88 : 1.12) ? Motion::run : Motion::walk;
    };
    const auto standing_choice = [&]() -> Motion {
        if (casting && has(clips, "cast")) return Motion::cast;
        if (in.facing_locked) {
            // Without a stored facing the difference is 0, so the first update can't start a turn.
            // Later a gap above 0.2 rad is needed, and a missing turn clip means idle.
            const double d = wrap(static_cast<double>(in.facing) - facing.value_or(in.facing));
            if (std::fabs(d) > 0.2) {
                const Motion turn = d < 0 ? Motion::turn_r : Motion::turn_l;
                if (has_motion_clip(clips, turn)) return turn;
            }
        }
        return Motion::idle;
    };

    // 4. The motion: the first rule that applies.
    Motion motion = Motion::idle;
    const bool swimming_or_flying = in.mode == 2 || in.mode == 4;
    // Without a "death" clip, a character that is down goes on through the other rules.
    if (down && has(clips, "death")) {
        motion = Motion::death;
    } else if (roll) {
        motion = Motion::roll;
    } else if (swimming_or_flying) {
        const bool was_moving = last == Motion::swim || last == Motion::fly;
        // Moving starts above 0.35 but persists down to 0.15, so drifting near one limit doesn't
        // toggle the clip.
        const double threshold = was_moving ? 0.15 : 0.35;
        const bool moving = hypot2(hspeed, sv[1]) > threshold;
        motion = in.mode == 2 ? (moving ? Motion::swim : Motion::swim_idle) : (moving ? Motion::fly : Motion::fly_hover);
    } else if (in.mode == 3) {
        // A new climb forgets the direction of the last one; until there is clear vertical
        // movement, 0 selects climb_up.
        if (previous_mode != std::uint8_t{3}) climb_direction = 0;
        // Slow movement leaves the direction alone, so a climber who pauses on the way down stays
        // in climb_down.
        if (std::fabs(v[1]) > 0.15) climb_direction = v[1];
        motion = climb_direction < 0 ? Motion::climb_down : Motion::climb_up;
    } else if (in.grounded) {
        // The landing must be chosen, and air_time copied, before both counters are cleared for
        // the next fall.
        const Motion landing = max_fall >= 10 ? Motion::land_hard : Motion::jump_land;
        const double landed_after = air_time;
        air_time = 0;
        max_fall = 0;
        // Both speeds must be low: the raw one reacts at once when movement starts, while the
        // smoothed one still lags after a stop.
        const bool still = hspeed <= 0.35 && raw_hspeed <= 0.35;
        std::optional<double> hold;
        if (playing && last) hold = landing_hold(previous, current_clip->frames.size(), current_clip->frame_rate);
        // The previous mode is 3 only on the first frame after the climb, so this branch starts
        // climb_top and the hold below carries it on.
        if (previous_mode == std::uint8_t{3} && in.mode == 0 && v[1] >= -0.15 && climb_direction > 0.15 &&
            has(clips, "climb_top")) {
            motion = Motion::climb_top;
        } else if (landed_after > 0.12 && (has_motion_clip(clips, landing) || has(clips, "jump_land"))) {
            // A hard landing without its own clip plays "jump_land" and is
            // still a hard landing for every later rule.
            motion = landing;
        } else if (hold && (current->time < *hold || still)) {
            // Until the hold is over nothing below can cut the landing short. After that it plays
            // to its end only if the character stays still.
            motion = previous;
        } else if (hspeed >= (last && is_walking(previous) ? 0.15 : 0.35)) {
            // Starting to walk takes 0.35, but a character already walking keeps on down to 0.15.
            motion = moving_choice();
        } else if (playing_turn) {
            // Lets a turn finish even when the facing has already caught up with the input.
            motion = previous;
        } else {
            motion = standing_choice();
        }
    } else {
        air_time += step;
        // Keeps the fastest downward speed of this time in the air; from 10 on, the landing is a
        // hard one.
        max_fall = std::max(max_fall, -in.vertical_speed);
        // Only the frame that leaves the ground can start the jump clip; the next branch keeps it
        // while it plays and the character still rises.
        if (in.vertical_speed > 1.5 && previous_grounded && has(clips, "jump_start")) {
            motion = Motion::jump_start;
        } else if (last == Motion::jump_start && playing && in.vertical_speed > 0) {
            motion = Motion::jump_start;
        } else if (last == Motion::roll || air_time > 0.12 || in.vertical_speed > 1.5) {
            // Time off the ground of up to 0.12 s, such as on a small step, keeps the ground
            // motion below, unless the character rises fast or was rolling.
            motion = in.vertical_speed > 0 ? Motion::jump_air : Motion::fall;
        } else if (!last || previous == Motion::idle || is_walking(previous)) {
            motion = previous;
        } else if (hspeed >= 0.35) {
            motion = moving_choice();
        } else if (playing_turn) {
            motion = previous;
        } else {
            motion = standing_choice();
        }
    }
    // These motions don't count as falling, so coming out of them can't set off a landing from old
    // counters.
    if (motion == Motion::death || motion == Motion::roll || swimming_or_flying || in.mode == 3) {
        air_time = 0;
        max_fall = 0;
    }

    // 5. The clip, 6. switching to it.
    const MotionRow& chosen = row(motion);
    const std::uint64_t clip = clips.empty() ? 0 : resolve(clips, motion, *this);
    // Reads motion and clip by reference at the time of the call, giving the new clip its start
    // time and the motion's one-shot flag.
    const auto fresh_slot = [&] { return Slot{clip, clips.empty() ? 0.0 : start_of(clips, motion, clip), chosen.one_shot}; };
    if (!current) {
        current = fresh_slot();
        blend = 1;
    } else {
        const ch::Clip* target = clip_at(clips, clip);
        const bool same = current->clip == clip;
        // Two motions can share a clip: if land_hard falls back to "jump_land", going from
        // jump_land to land_hard keeps the index but must start over. A finished turn chosen again
        // also restarts.
        const bool restart = same && restarts(motion) &&
                             (!last || previous != motion || (target != nullptr && current->time >= duration(*target)));
        if (!same || restart) {
            // The first matching case sets the fade time, and the motion being left counts as
            // well: getting up from death blends in 0.12 s.
            if (motion == Motion::roll) {
                blend_duration = 0.04;
            } else if (motion == Motion::death || motion == Motion::cast) {
                blend_duration = 0.06;
            } else if (previous == Motion::death || previous == Motion::cast || quick_blend(motion) ||
                       (last && quick_blend(previous))) {
                blend_duration = 0.12;
            } else {
                blend_duration = 0.22;
            }
            // Returning to the clip that is still fading out reverses the fade instead of
            // restarting it. At blend 0.3 the old clip weighs 0.784; after the swap blend is 0.7
            // and smoothstep gives that same 0.784, so the pose doesn't jump.
            if (fading && fading->clip == clip && blend < 1 && !chosen.one_shot) {
                std::swap(*current, *fading);  // the returning clip keeps its time
                blend = 1 - blend;
            } else {
                Slot next = fresh_slot();
                const ch::Clip* old_clip = clip_at(clips, current->clip);
                if (motion != Motion::climb_top && motion != Motion::jump_start && old_clip != nullptr &&
                    target != nullptr && has_speed(*old_clip) && has_speed(*target) && !chosen.one_shot &&
                    !current->one_shot) {
                    // Feet keep their phase from one gait to the next.
                    const double cycles = current->time / period(*old_clip);
                    next.time = (cycles - std::floor(cycles)) * period(*target);
                }
                // There is room for one outgoing clip, so one still fading from an earlier switch
                // is dropped here.
                fading = *current;
                current = next;
                blend = 0;
            }
        }
    }
    last_motion = motion;

    // 7. Clip clocks.
    const double move_speed = swimming_or_flying ? hypot2(hspeed, sv[1]) : hspeed;
    const auto advance = [&](Slot& slot) {
        const ch::Clip* c = clip_at(clips, slot.clip);
        if (c == nullptr) {
            slot.time += step;
            return;
        }
        double rate = 1;
        // Matches the stride to the ground covered: a clip of speed 2 plays at 1.5 when moving at
        // 3, and stays at 2 from speed 4 upwards.
        if (has_speed(*c)) rate = std::clamp(move_speed / c->speed, 0.5, 2.0);
        if (in.mode == 3 && has_speed(*c) && (c->name == "climb_up" || c->name == "climb_down")) {
            // Climbing has no lower limit, so a climber who stops freezes in the pose, and a
            // position jump doesn't advance the clip.
            rate = speed_in > kTeleport ? 0.0 : std::fabs(v[1]) / c->speed;
        }
        slot.time += step * rate;
        if (slot.one_shot) {
            // Stops on the last frame; a time equal to the duration is what marks the clip as no
            // longer playing.
            slot.time = std::min(slot.time, duration(*c));
        } else {
            const double p = period(*c);
            slot.time = std::fmod(slot.time, p);
            if (slot.time < 0) slot.time += p;
        }
    };
    advance(*current);
    if (fading) advance(*fading);

    // 8. Roll, blend and facing.
    if (roll) {
        // Overrides the clock just advanced: the roll's own progress sets the time, so 0.5 shows
        // the middle of the clip whatever the frame rate.
        if (const ch::Clip* c = clip_at(clips, current->clip)) {
            current->time = std::clamp(static_cast<double>(roll->first), 0.0, 1.0) * duration(*c);
        }
    }
    blend = std::min(blend + step / std::max(blend_duration, 0.001), 1.0);
    if (blend >= 1) fading.reset();
    // The first update takes the input facing directly instead of turning towards it.
    if (!facing) facing = in.facing;
    if (roll) {
        facing = roll->second;
    } else if (hspeed > 0.35 && !in.facing_locked && in.mode != 3) {
        // Facing 0 looks along -z, as in moving_choice, so movement along +x gives pi/2. Wrapping
        // the difference turns the short way: from 3.0 to -3.0 is +0.283, not -6. Below 0.35 an
        // unlocked facing stays put.
        const double toward = qm_core::math::atan2(sv[0], -sv[2]);
        *facing += wrap(toward - *facing) * (1 - exp_neg(10 * step));
    } else if (in.facing_locked || in.mode == 3) {
        *facing += wrap(static_cast<double>(in.facing) - *facing) * (1 - exp_neg(20 * step));
    }
    facing = wrap(*facing);

    Animation out;
    if (motion == Motion::roll || motion == Motion::death) {
        // 11. Nothing overlays a roll or a death.
        requests.clear();
        // Requests made during a roll or death are discarded, not delayed.
        action.reset();
        reaction.reset();
        pending.reset();
        sync.reset();
        release.reset();
    } else {
        // 9. The action layer.
        std::vector<std::string> taken;
        // Takes the whole queue in one go; names without a clip are skipped and thus forgotten.
        taken.swap(requests);
        for (std::string& name : taken) {
            if (!has(clips, name)) continue;
            if (is_reaction(name)) {
                // A new hit during a reaction restarts its time but keeps its weight, so the
                // overlay doesn't drop out for a moment.
                const double kept = reaction ? reaction->weight : 0.0;
                reaction = Reaction{std::move(name), 0, kept};
                continue;
            }
            // Asking again for the action being held changes nothing, and neither does "brace"
            // while "block_brace" is held; restarting would make the pose jump.
            if (action && is_held(action->name) &&
                (name == action->name || (name == "brace" && action_class(action->name) == 2))) {
                continue;
            }
            // Turns a running brace into the held one in place, keeping its weight so that no new
            // fade-in shows.
            if (action && action->name == "brace" && name == "block_brace") {
                action->name = std::move(name);
                action->time = 0;
                continue;
            }
            if (!action || action_class(name) > action_class(action->name)) {
                action = Action{std::move(name), 0, 0, 1, false};
            } else {
                // One place in the queue: a later request overwrites the one waiting.
                pending = PendingAction{std::move(name), 0};
            }
        }
        if (pending) {
            // Counts unscaled dt, so time spent frozen is part of the wait.
            pending->waited += dt;
            bool starts = !action;
            if (action) {
                const auto at = find(clips, action->name);
                const bool held = is_held(action->name);
                const bool same_class = action_class(action->name) == action_class(pending->name);
                if (!at) {
                    starts = true;
                } else if (held) {
                    // A held action gives way at once to its own class; a lower class waits until
                    // it has been released and faded.
                    starts = same_class;
                } else {
                    const ch::Clip& c = clips[*at];
                    // A lower class waits for the whole clip. The same class may cut in 0.1 s
                    // after the impact, or halfway without one: a 0.8 s clip with its impact at
                    // 0.5 frees at 0.6, an unmarked one at 0.4.
                    double threshold = duration(c);
                    if (same_class) {
                        const std::optional<double> impact = impact_time(c);
                        threshold = impact ? std::min(*impact + 0.1, duration(c)) : duration(c) / 2;
                    }
                    starts = action->time >= threshold;
                }
            }
            if (starts) {
                const auto at = find(clips, pending->name);
                const double impact = at ? impact_time(clips[*at]).value_or(0.0) : 0.0;
                // Starts as far in as the request waited before this frame, but not past its
                // impact, so the blow still shows: with impact at 0.5, an earlier wait of 0.2
                // starts at 0.2 and one of 0.7 at 0.5.
                action = Action{std::move(pending->name), std::min(std::max(pending->waited - dt, 0.0), impact), 0, 1, false};
                // The wait already includes frozen time; repaying it as well could move the new
                // action ahead twice.
                owed = 0;
                pending.reset();
            }
        }
        if (release) {
            // Releasing a waiting action removes it unseen; a running one fades out instead. A
            // name matching neither is forgotten.
            if (pending && pending->name == *release) {
                pending.reset();
            } else if (action && action->name == *release) {
                action->releasing = true;
            }
            release.reset();
        }
        if (sync) {
            if (action && action->name == sync->name) {
                if (const auto at = find(clips, action->name)) {
                    const std::optional<double> impact = impact_time(clips[*at]);
                    if (impact && action->time < *impact) {
                        // Sets the speed that brings the impact after the given seconds: at 0.1
                        // with impact at 0.5 and 0.25 s left, the rate is 1.6. This comes after
                        // the pending step, so an action started in this update can be timed too.
                        action->rate = std::clamp((*impact - action->time) / std::max(sync->seconds, 0.001), 0.5, 2.0);
                    }
                }
            }
            sync.reset();
        }
        const bool whole = motion == Motion::idle || motion == Motion::turn_l || motion == Motion::turn_r ||
                           motion == Motion::cast || (action && covers_whole_body(action->name));
        const double target = whole ? 1.0 : 0.0;
        // With no action visible the value may jump unseen; otherwise it moves gradually, taking
        // 0.15 s from 0 to 1.
        if (!action || action->weight <= 0) {
            full_body = target;
        } else {
            const double most = step / 0.15;
            full_body += std::clamp(target - full_body, -most, most);
        }
        if (action) {
            if (const auto at = find(clips, action->name)) {
                const ch::Clip& c = clips[*at];
                const bool held = is_held(action->name);
                const double length = duration(c);
                // Tested first, because a held action would otherwise keep gaining weight and not
                // fade.
                if (action->releasing) {
                    action->weight -= step / 0.08;
                } else if (action->time < length || held) {
                    action->weight = std::min(action->weight + step / 0.06, 1.0);
                } else {
                    action->weight -= step / 0.12;
                }
                if (held) {
                    const double p = period(c);
                    action->time = std::fmod(action->time + step, p);
                } else {
                    const std::optional<double> impact = impact_time(c);
                    // The timed rate applies only up to the impact; the follow-through plays at
                    // normal speed.
                    const double rate = impact && action->time < *impact ? action->rate : 1.0;
                    action->time = std::min(action->time + step * rate, length);
                }
                out.action = {true, *at, static_cast<float>(action->time),
                              static_cast<float>(smoothstep(std::clamp(action->weight, 0.0, 1.0)))};
                out.full_body = static_cast<float>(full_body);
            }
            if (action->weight <= 0) action.reset();
        }

        // 10. The reaction layer.
        if (reaction) {
            if (const auto at = find(clips, reaction->name)) {
                const double length = duration(clips[*at]);
                reaction->time += step;
                const double remaining = length - reaction->time;
                // The smallest of three limits wins: a rise over 0.02 s, full weight, and a fall
                // over the last 0.1 s. A 0.3 s reaction at 0.25 s can weigh at most 0.5.
                reaction->weight = std::min({reaction->weight + step / 0.02, 1.0, std::max(remaining / 0.1, 0.0)});
                out.reaction = {true, *at, static_cast<float>(std::min(reaction->time, length)),
                                static_cast<float>(reaction->weight)};
                if (remaining <= 0) reaction.reset();
            }
        }
    }

    // 12. The result.
    if (fading) {
        // The stored blend runs linearly; easing is applied only here, which lets a reversed fade
        // simply use 1 - blend.
        out.fading = {true, fading->clip, static_cast<float>(fading->time), static_cast<float>(1 - smoothstep(blend))};
    }
    out.clip = clips.empty() ? 0 : current->clip;
    out.time = static_cast<float>(current->time);
    out.facing = static_cast<float>(*facing);
    return out;
}

}  // namespace qm_client::walk::gait
