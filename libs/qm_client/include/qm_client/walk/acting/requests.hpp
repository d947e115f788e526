// The frame's decisions that end in a request to the world: sight probes
// over the remote entities, target cycling, the fixed HUD slots, ability
// cooldowns, facing and the approach walk toward a target out of reach.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "qm_client/play/world_hud.hpp"
#include "qm_client/walk/session/predict.hpp"
#include "qm_proto/wire/combat.hpp"

namespace qm_client::walk {

inline constexpr std::size_t kProbeLimit = 6;

struct ProbeSweep {
    std::vector<predict::Probe> probes;  // empty: the shared input keeps its last list
    std::uint64_t next_id = 0;           // where the next sweep starts
};

// Walks the entities in id order from `start` up to the highest id, then
// round from the lowest up to (not including) `start`, letting `maker` turn
// each into at most one probe, until `limit` probes are made or every entity
// was visited. Entities that give no probe do not count. With a probe the
// next sweep starts after the last one's id; without, where this one did.
template <class Entity, class Maker>
ProbeSweep collect_probes(const std::map<std::uint64_t, Entity>& entities, std::uint64_t start, std::size_t limit,
                          Maker&& maker) {
    ProbeSweep sweep{.probes = {}, .next_id = start};
    const auto visit = [&](auto first, auto last) {
        for (auto it = first; it != last && sweep.probes.size() < limit; ++it) {
            std::optional<predict::Probe> probe = maker(it->first, it->second);
            if (probe) sweep.probes.push_back(*probe);
        }
    };
    const auto split = entities.lower_bound(start);
    visit(split, entities.end());
    visit(entities.begin(), split);
    if (!sweep.probes.empty()) sweep.next_id = sweep.probes.back().id + 1;
    return sweep;
}

enum class Cycle : std::uint8_t { kPrevious = 0, kNext = 1, kNone = 2 };

// The creature a cycle selects from the attackable list (nearest first):
// the next or previous of the current target, round the ends, or the first
// when there is no target or it left the list. None for an empty list or
// no request.
std::optional<std::uint64_t> cycle_target(std::span<const std::uint64_t> creatures,
                                          std::optional<std::uint64_t> current, Cycle direction);

// What a fixed HUD slot does when the action bar holds nothing there and the
// combat record uses no slot mode.
struct SlotAttack {};
struct SlotAbility {
    std::size_t index = 0;
};
struct SlotClearMount {};
struct SlotNothing {};
using FixedSlot = std::variant<SlotAttack, SlotAbility, SlotClearMount, SlotNothing>;
FixedSlot fixed_hud_slot(std::uint32_t slot);

// The ability a HUD slot uses in slot mode: the first placed ability whose
// place is the slot, else the slot's own ability; none from slot 6 on or
// beyond the list.
struct PlacedAbility {
    bool placed = false;
    std::uint32_t place = 0;
};
std::optional<std::size_t> slot_mode_ability(std::span<const PlacedAbility> abilities, std::uint32_t slot);

// What a press of HUD slot `slot` (0..23) does when the action bar holds no
// macro there, from the player's combat record (none: no record yet). The
// record is in slot mode while it carries a class resource, as the bar shows
// it: then slots 0 to 5 use the placed abilities; otherwise the fixed slots.
// An ability index is not checked against the list; the use does that.
FixedSlot hud_slot(const qm_proto::wire::schema::play::Combat* combat, std::uint32_t slot);

// Milliseconds since the ability list's clock start, capped to 32 bits.
std::uint32_t ability_clock_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now);

// Whether an ability can go now, from its own and the list's timers.
struct AbilityTimers {
    std::uint32_t ready_at = 0;                      // the slot's ready time
    std::optional<std::uint32_t> global_cooldown;    // end of the list's global cooldown while active
    bool busy = false;                               // the slot waits for the list's busy time
    std::uint32_t busy_until = 0;
};
enum class SlotUse : std::uint8_t {
    kNotDone,  // a check that found it cooling or busy
    kAllowed,
    kRefused,  // carried out as refused, so the player sees why
};
SlotUse slot_use(const AbilityTimers& timers, std::uint32_t now_ms, bool check_only);

// The timers of ability `slot` (which must be in the list) as the record
// gave them when it arrived: its own cooldown, the global cooldown when the
// ability shares it, and, for an ability with a cast, the running cast.
AbilityTimers ability_timers(const qm_proto::wire::schema::play::Combat& combat, std::size_t slot);

// A use waiting for the body to turn to the target goes once the body faces
// it or 0.4 s after it was asked.
inline constexpr std::chrono::milliseconds kPendingAbilityWait{400};
bool pending_ability_due(std::chrono::steady_clock::time_point asked, std::chrono::steady_clock::time_point now,
                         bool facing);

// The bearing (radians, [0, 2 pi)) from a point to another in the x-z
// plane; none within 0.05 m.
std::optional<double> bearing(double from_x, double from_z, double to_x, double to_z);

// Whether `heading` faces `bearing` within `limit` radians.
bool faces(double bearing, double heading, double limit);

// Whether a turn toward the bearing starts: never with both mouse-look
// flags; while walking forward only within 90 degrees of the travel
// direction.
bool turn_starts(double bearing, double body_heading, std::int8_t forward, std::int8_t strafe, bool both_mouse_look);

// The approach walk toward a point: it ends on arrival (0.35 m) or after
// 1.2 s without 0.05 m of progress; otherwise it heads for the point.
struct ApproachWalk {
    double x = 0;
    double z = 0;
    double best = 0;  // the closest the character came
    std::chrono::steady_clock::time_point progress{};
};
struct WalkOn {
    double heading = 0;  // atan2(dz, dx)
};
struct WalkArrived {};
struct WalkStalled {};
using WalkStep = std::variant<WalkOn, WalkArrived, WalkStalled>;
WalkStep approach_step(ApproachWalk& walk, double character_x, double character_z,
                       std::chrono::steady_clock::time_point now);

// Each frame: a work record goes 5 s after the time it had left when it
// came, and a request that got no work record is no longer pending 6 s after
// it left (clearing its pending mark too). True when that dropped a pending
// request, for the app to forget its own.
bool expire_wood(play::world_hud::WorldHud& hud, std::chrono::steady_clock::time_point now);

}  // namespace qm_client::walk
