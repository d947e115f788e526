/*
 * Sorts a clip into one of four small class numbers by its name, using two special names and a
 * table searched by bisection; one clip also changes class as it plays.
 */
#include <algorithm>
#include <array>
#include <string_view>

#include "qm_render/character/pose.hpp"

namespace qm_render::character {
namespace {

// Clips whose body rests on its floor. Sorted, for the binary search.
constexpr auto kGrounded = [] {
    // The names are sorted while compiling, so new ones may be added in any position.
    auto names = std::to_array<std::string_view>({
        "run", "sit", "use", "hit", "idle", "walk", "roll", "cast", "death", "brace", "turn_l", "turn_r", "attack",
        "get_up", "strafe_l", "strafe_r", "attack_b", "walk_back", "jump_land", "land_hard", "door_push", "hit_heavy",
        "hit_react", "fish_cast", "fish_reel", "jump_start", "cast_start", "dodge_lean", "vault_back", "combat_idle",
        "shield_slam", "block_brace", "taunt_shout", "bow_release", "attack_heavy", "cast_release", "stealth_idle",
        "stealth_walk", "gather_reach", "bow_draw_loop", "chop_log_loop", "boat_sit_helm", "melee_2h_swing",
        "kick_interrupt", "bow_quick_shot", "cast_heal_loop", "cast_aoe_pulse", "chop_tree_loop", "mine_vein_loop",
        "fish_idle_loop", "bow_volley_loop", "torch_hold_idle", "melee_1h_swing_a", "melee_1h_swing_b",
        "ground_slam_cone", "cast_direct_loop", "cast_summon_loop", "combat_idle_melee", "cast_heal_release",
        "shrine_pray_learn", "combat_idle_ranged", "combat_idle_caster", "cast_instant_flick", "gather_ground_loop",
        "boat_sit_passenger", "cast_direct_release", "cast_summon_release", "melee_heavy_finisher"});
    std::sort(names.begin(), names.end());
    return names;
}();

}  // namespace

std::uint8_t clip_class(const fmt::character::CharacterBody& body, std::uint64_t clip, float time) {
    // A clip index out of range or a clip without frames gets the same class as a grounded clip.
    if (clip >= body.clips.size() || body.clips[clip].frames.empty()) return 1;
    const fmt::character::Clip& c = body.clips[clip];
    const std::string_view name = c.name;
    // The table's names run from 3 to 20 characters, so others can be refused before the search. A
    // longer or shorter entry needs these bounds widened.
    if (name.size() < 3 || name.size() > 20) return 0;
    if (name == "ride") return 3;
    if (name == "climb_top") {
        // The switch comes at 80% of the clip: 31 frames at 30 per second change from 2 to 1 at
        // 0.8 seconds. The floor of 1 on the rate avoids dividing by zero.
        const float end = 0.8f * static_cast<float>(c.frames.size() - 1) / std::max(static_cast<float>(c.frame_rate), 1.0f);
        return time < end ? 2 : 1;
    }
    return std::binary_search(kGrounded.begin(), kGrounded.end(), name) ? 1 : 0;
}

}  // namespace qm_render::character
