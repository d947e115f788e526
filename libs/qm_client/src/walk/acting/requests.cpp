/*
 * Decides what the player's requests come to: which creature is targeted next, what a HUD slot
 * stands for, whether an ability may be used, which way to face and how a walk towards a point
 * goes on. The functions keep no state here; time and records come in as arguments. approach_step
 * and expire_wood also update the record they are given, so they are meant to be called again with
 * later times. For a slot press, hud_slot names the ability, ability_timers reads its timers and
 * slot_use judges them.
 */
#include "qm_client/walk/acting/requests.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "qm_core/math.hpp"

namespace qm_client::walk {

namespace m = qm_core::math;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
constexpr double kArrived = 0.35;        // metres
constexpr double kProgress = 0.05;       // metres the walk must gain
constexpr std::chrono::milliseconds kStall{1200};

// x reduced into [0, 2 pi).
double turns_into_circle(double x) {
    double r = std::fmod(x, kTwoPi);
    if (r < 0) r += kTwoPi;
    if (r >= kTwoPi) r = 0;
    return r;
}

}  // namespace

std::optional<std::uint64_t> cycle_target(std::span<const std::uint64_t> creatures,
                                          std::optional<std::uint64_t> current, Cycle direction) {
    if (direction == Cycle::kNone || creatures.empty()) return std::nullopt;
    const std::size_t n = creatures.size();
    // Without a current target, or with one no longer in the list, both directions start at the
    // first creature.
    std::size_t index = 0;
    if (current) {
        const auto found = std::find(creatures.begin(), creatures.end(), *current);
        if (found != creatures.end()) {
            const std::size_t i = static_cast<std::size_t>(found - creatures.begin());
            // Adding n before taking 1 away keeps the unsigned index from wrapping below zero:
            // with three creatures, the one before index 0 is (0 + 3 - 1) % 3 = 2.
            index = direction == Cycle::kNext ? (i + 1) % n : (i + n - 1) % n;
        }
    }
    return creatures[index];
}

// The three slot ranges map onto one unbroken run of ability indices: 1 to 3 give 0 to 2, 8 to 11
// give 3 to 6, and 16 to 19 give 7 to 10.
FixedSlot fixed_hud_slot(std::uint32_t slot) {
    switch (slot) {
        case 0: return SlotAttack{};
        case 1: case 2: case 3: return SlotAbility{.index = slot - 1};
        case 8: case 9: case 10: case 11: return SlotAbility{.index = slot - 5};
        case 16: case 17: case 18: case 19: return SlotAbility{.index = slot - 9};
        case 14: return SlotClearMount{};
        default: return SlotNothing{};
    }
}

// An ability placed on the slot wins, the first one if several share the place. Otherwise the slot
// number itself serves as the index, as long as the list reaches that far.
std::optional<std::size_t> slot_mode_ability(std::span<const PlacedAbility> abilities, std::uint32_t slot) {
    if (slot >= 6) return std::nullopt;
    for (std::size_t i = 0; i < abilities.size(); ++i)
        if (abilities[i].placed && abilities[i].place == slot) return i;
    if (slot < abilities.size()) return slot;
    return std::nullopt;
}

FixedSlot hud_slot(const qm_proto::wire::schema::play::Combat* combat, std::uint32_t slot) {
    if (combat != nullptr && combat->resource) {
        std::vector<PlacedAbility> placed;
        placed.reserve(combat->abilities.size());
        // The flag is kept beside the place because value_or turns a missing key into 0, which
        // would otherwise read as a claim on slot 0.
        for (const auto& a : combat->abilities) placed.push_back({a.key.has_value(), a.key.value_or(0)});
        if (const auto index = slot_mode_ability(placed, slot)) return SlotAbility{.index = *index};
        return SlotNothing{};
    }
    return fixed_hud_slot(slot);
}

// A clock that reads before the start gives 0, and a span too long for 32 bits, about 49.7 days,
// stays at the maximum instead of wrapping to a small value.
std::uint32_t ability_clock_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
    if (now <= start) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    return static_cast<std::uint32_t>(std::min<std::int64_t>(ms, std::numeric_limits<std::uint32_t>::max()));
}

// Each timer blocks while now_ms is below it and lets go on the exact millisecond. check_only
// changes the answer to a blocked slot, not the test itself.
SlotUse slot_use(const AbilityTimers& timers, std::uint32_t now_ms, bool check_only) {
    const bool cooling = now_ms < timers.ready_at || (timers.global_cooldown && now_ms < *timers.global_cooldown);
    if (cooling) return check_only ? SlotUse::kNotDone : SlotUse::kRefused;
    if (timers.busy && now_ms < timers.busy_until) return check_only ? SlotUse::kNotDone : SlotUse::kRefused;
    return SlotUse::kAllowed;
}

// The timers are remaining times, so the now_ms compared with them must count from the moment this
// combat state describes. With 1500 left, 1499 still blocks and 1500 does not. The slot must lie
// within abilities, as it is not checked here. An ability with a cast_ms of zero is not held up by
// a running cast.
AbilityTimers ability_timers(const qm_proto::wire::schema::play::Combat& combat, std::size_t slot) {
    const auto& a = combat.abilities[slot];
    AbilityTimers t;
    t.ready_at = a.cooldown.left_ms;
    if (a.global && combat.global.left_ms > 0) t.global_cooldown = combat.global.left_ms;
    t.busy = a.cast_ms != 0;
    t.busy_until = combat.cast ? combat.cast->second.left_ms : 0;
    return t;
}

bool pending_ability_due(std::chrono::steady_clock::time_point asked, std::chrono::steady_clock::time_point now,
                         bool facing) {
    return facing || now - asked >= kPendingAbilityWait;
}

// The angle runs from the x axis towards the z axis, in [0, 2 pi). Points within 0.05 of each
// other give no bearing, since the direction would mean little.
std::optional<double> bearing(double from_x, double from_z, double to_x, double to_z) {
    const double dx = to_x - from_x;
    const double dz = to_z - from_z;
    if (!(m::sqrt(dx * dx + dz * dz) > 0.05)) return std::nullopt;  // also refuses NaN
    return turns_into_circle(m::atan2(dz, dx));
}

bool faces(double bearing, double heading, double limit) {
    // Shifting by pi before the reduction and back after it gives the shortest signed difference,
    // even across the zero angle. A bearing of 0.1 and a heading of 6.2 differ by about 0.18, not
    // 6.1.
    return std::abs(turns_into_circle(bearing - heading + kPi) - kPi) <= limit;
}

bool turn_starts(double bearing, double body_heading, std::int8_t forward, std::int8_t strafe, bool both_mouse_look) {
    if (both_mouse_look) return false;
    if (forward < 1) return true;
    // Forward and strafe together turn the travel direction away from the body: 1 and 1 add pi /
    // 4. While moving forward, a turn starts only for a bearing within a quarter turn of that
    // direction.
    const double travel = body_heading + m::atan2(static_cast<double>(strafe), static_cast<double>(forward));
    return faces(bearing, travel, kPi / 2);
}

WalkStep approach_step(ApproachWalk& walk, double character_x, double character_z,
                       std::chrono::steady_clock::time_point now) {
    const double dx = walk.x - character_x;
    const double dz = walk.z - character_z;
    const double distance = m::sqrt(dx * dx + dz * dz);
    if (distance < kArrived) return WalkArrived{};
    // best moves only once more than kProgress is gained, so slow steps add up: from a best of
    // 4.00, 3.97 changes nothing, but 3.94 counts and restarts the stall clock.
    if (distance < walk.best - kProgress) {
        walk.best = distance;
        walk.progress = now;
    } else if (now - walk.progress > kStall) {
        return WalkStalled{};
    }
    return WalkOn{.heading = m::atan2(dz, dx)};
}

// Returns true only when a request that was sent has waited six seconds with no work begun.
// Clearing finished work returns false, and while work is present the pending request's own
// timeout is not looked at.
bool expire_wood(play::world_hud::WorldHud& hud, std::chrono::steady_clock::time_point now) {
    if (hud.work) {
        // A clock that reads earlier than the arrival counts as no time.
        const auto age = now > hud.work->start ? now - hud.work->start : std::chrono::steady_clock::duration::zero();
        // Work is kept for five seconds past its remaining time: 3000 left means it is cleared at
        // 8 seconds. The sum is made in 64 bits so that a very large left_ms does not wrap.
        if (age >= std::chrono::milliseconds(std::uint64_t{hud.work->work.left_ms} + 5'000)) {
            hud.work.reset();
            hud.pending_wood.reset();
        }
        return false;
    }
    if (!hud.pending_wood || !hud.wood_sent) return false;
    if (now < *hud.wood_sent || now - *hud.wood_sent < std::chrono::seconds(6)) return false;
    hud.pending_wood.reset();
    hud.wood_sent.reset();
    return true;
}

}  // namespace qm_client::walk
