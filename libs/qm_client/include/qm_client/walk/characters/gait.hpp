// The gait of a drawn character: from what it is doing this frame (its
// velocity, movement mode, footing, facing, a roll, whether it is dead) to
// the clips drawn for it, with two overlay layers on the same clip list, an
// action layer fed by a queue of clip names (attacks, casts, guards, getting
// up, held items) and a reaction layer (hits and dodges), and hit-stop: a
// short freeze of the animation clock, repaid afterwards by playing faster.
//
// One `Gait` per character, updated once per frame on the main thread; the
// caller copies the result into the character's draw record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qm_formats/character.hpp"

namespace qm_client::walk::gait {

using Clips = std::span<const qm_formats::character::Clip>;

// What a character's body is doing, each with a default clip (see
// `motion_clip`).
enum class Motion : std::uint8_t {
    idle = 0,
    walk = 1,
    run = 2,
    walk_back = 3,
    strafe_l = 4,
    strafe_r = 5,
    turn_l = 6,
    turn_r = 7,
    swim = 8,
    swim_idle = 9,
    fly = 10,
    fly_hover = 11,
    climb_up = 12,
    climb_down = 13,
    climb_top = 14,
    jump_start = 15,
    jump_air = 16,
    fall = 17,
    jump_land = 18,
    land_hard = 19,
    roll = 20,
    death = 21,
    cast = 22,
};

// The clip name a motion plays by default.
std::string_view motion_clip(Motion motion);

struct GaitInput {
    std::array<double, 3> velocity{};  // m/s against the ground or platform below, y up
    double vertical_speed = 0;         // the movement state's, positive up
    float facing = 0;                  // radians: the caller's heading plus pi / 2
    std::optional<std::pair<float, float>> roll;  // progress 0..1 and the roll's facing
    std::uint8_t mode = 0;             // 0 on foot, 2 swimming, 3 climbing, 4 flying; others on foot
    bool grounded = false;
    bool facing_locked = false;        // the body keeps the given facing (facing a target, steered by the camera)
};

// One drawn layer: its clip, time and weight.
struct Layer {
    bool present = false;
    std::uint64_t clip = 0;
    float time = 0;
    float weight = 0;
    friend bool operator==(const Layer&, const Layer&) = default;
};

struct Animation {
    Layer fading;              // weight 1 - smoothstep(blend)
    Layer action;              // weight smoothstep(layer weight)
    float full_body = 0;       // the share of the body the action layer covers
    Layer reaction;
    std::uint32_t reserved_a = 0;
    std::uint32_t reserved_b = 0;
    bool reserved_flag = false;
    std::uint64_t clip = 0;    // current; 0 when the list is empty (the caller checks it)
    float facing = 0;
    float time = 0;
    friend bool operator==(const Animation&, const Animation&) = default;
};

struct Slot {
    std::uint64_t clip = 0;
    double time = 0;
    bool one_shot = false;
};

struct Action {
    std::string name;
    double time = 0;
    double weight = 0;
    double rate = 1;
    bool releasing = false;
};

struct Reaction {
    std::string name;
    double time = 0;
    double weight = 0;
};

struct PendingAction {
    std::string name;
    double waited = 0;
};

struct SyncRequest {
    std::string name;
    double seconds = 0;
};

struct Gait {
    std::optional<double> facing;  // radians, the body's own
    // Written by other parts between updates.
    std::vector<std::string> requests;  // action clip names, taken whole by each update
    double freeze = 0;                  // hit-stop still to apply, seconds
    bool casting = false;
    std::optional<SyncRequest> sync;    // land an action's impact after the given time
    std::optional<std::string> release; // let a held action go
    std::optional<std::string> idle_override;
    std::optional<std::string> move_override;
    std::optional<std::string> roll_override;

    // The gait's own state.
    std::optional<Slot> current;
    std::optional<Slot> fading;
    double blend = 1;
    double blend_duration = 0.22;
    std::optional<Action> action;
    std::optional<Reaction> reaction;
    std::optional<PendingAction> pending;
    double full_body = 0;
    std::array<double, 3> smoothed_velocity{};
    double air_time = 0;
    double max_fall = 0;
    double climb_direction = 0;
    double owed = 0;  // frozen time not yet repaid
    bool was_grounded = false;
    bool down = false;
    std::optional<std::uint8_t> last_mode;
    std::optional<Motion> last_motion;

    // `dt` is the animation step in seconds; the overrides are set first.
    Animation update(Clips clips, const GaitInput& input, double dt);
    // Coming back to life asks for "get_up".
    void set_down(bool now_down);
};

bool has_motion_clip(Clips clips, Motion motion);
// How long a landing or the top of a climb holds before the next motion.
std::optional<double> landing_hold(Motion motion, std::size_t frames, std::uint8_t fps);
// The speed between walking and running.
double run_speed(Clips clips);
// 3 getting up, 2 guarding, 1 everything else: a higher class cuts in.
int action_class(std::string_view name);
bool is_melee_swing(std::string_view name);
// When an action's blow lands: its "land" mark, else its "release" mark,
// else the known timings of "attack" and "attack_heavy".
std::optional<double> impact_time(const qm_formats::character::Clip& clip);

}  // namespace qm_client::walk::gait
