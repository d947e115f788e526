// A creature to fight in the local world: a boar standing near the spawn.
// Players target it and start their attack with play requests; while one
// attacks it within reach, a swing leaves every 1.6 s and its result lands a
// little later (a hit, now and then a miss), and the boar swings back with a
// heavy blow whose area it first lays on the ground, casting until the blow's
// swing begins, under a guard it puts on itself. Its last hit point gives the
// killing line; it lies down, goes, and comes back a while later.
//
// Every player holds the same two abilities: an instant strike and a flare
// with a cast. An ability request against the boar within its reach starts
// the ability's cooldown and the shared global cooldown and gives its lines
// (the swing or the cast, then the blow's result); one used while cooling,
// casting or without the boar in reach is refused with a game notice. Each
// player's combat record (its target, the attack, the abilities with their
// timers, the cast) is built here for the world to send; the world sends it
// again whenever `Tick::changed` names the player.
//
// The lines name characters by entity id; the world turns them into each
// receiver's references (itself, or a slot) when it sends them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qm_proto/wire/entity.hpp"
#include "qm_proto/wire/event.hpp"
#include "qm_proto/wire/play_event.hpp"
#include "qm_proto/wire/play_request.hpp"

namespace qm_local_service::world_combat {

namespace schema = qm_proto::wire::schema;

inline constexpr std::uint64_t kBoarEntity = 900;
// The boar's creature kind, as the content packs number their creatures.
inline constexpr std::uint16_t kBoarKind = 3;
inline constexpr std::int32_t kBoarHitPoints = 60;
// How near a player must stand for its blows to reach, in metres.
inline constexpr float kReach = 3.0f;
inline constexpr std::int32_t kPlayerHitPoints = 100;

// Game notice codes of refused abilities.
inline constexpr std::uint32_t kNotAvailable = 61030;
inline constexpr std::uint32_t kTooFar = 61070;
inline constexpr std::uint32_t kNotReady = 61071;

// One ability every player has: what its record shows and what it does.
struct AbilityKind {
    const char* name;
    const char* icon;  // the HUD's icon name
    double cast_s;     // 0: instant
    double cooldown_s;
    float range_m;
    std::int32_t low;  // the damage it deals, low to high
    std::int32_t high;
};
inline constexpr std::array<AbilityKind, 2> kAbilities = {{
    {"Strike", "strike", 0.0, 6.0, kReach, 14, 18},
    {"Flare", "flare", 2.5, 10.0, 20.0f, 10, 14},
}};
// Every ability shares this cooldown after any use.
inline constexpr double kGlobalCooldown = 1.0;
// Between two plain swings of a player.
inline constexpr double kSwingSeconds = 1.6;

// The skills list of the play events: one skill per ability, in the same
// order, with the clips that show it.
std::vector<schema::play::CombatSkill> skills();

// A combat line before its parties become references.
struct Line {
    schema::Blow blow;  // the parties are filled in per receiver
    std::uint64_t attacker = 0;
    std::uint64_t target = 0;
};

// A player as the fight sees it.
struct Fighter {
    std::uint64_t entity = 0;
    std::array<float, 3> position{};
};

struct Figures {
    std::uint64_t target_requests = 0;
    std::uint64_t attack_requests = 0;
    std::uint64_t ability_requests = 0;
    std::uint64_t abilities_refused = 0;
    std::uint64_t swings = 0;
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t kills = 0;
    std::uint64_t shapes = 0;
};

class Fight {
public:
    // `name` is the boar's name as the pack gives it (its record shows it);
    // the abilities cool for their times multiplied by `cooldown_scale`; the
    // fallen boar lies for `lying_seconds` before it goes.
    Fight(std::uint16_t slot, std::array<float, 3> position, std::uint32_t tick_hz, std::string name = {},
          std::int32_t hit_points = kBoarHitPoints, double cooldown_scale = 1.0, double lying_seconds = 3.0);

    std::uint16_t slot() const { return slot_; }
    // The boar's slot claim while it is in the world.
    std::optional<schema::SlotAssignment> assignment() const;
    // Its state for the snapshots while it is in the world.
    std::optional<schema::EntityState> state() const;

    // A play request of a player: true when it was the fight's (a target or
    // an attack), which has no answer of its own.
    bool request(std::uint64_t player, const schema::play::PlayAction& action);
    void leave(std::uint64_t player);

    // An ability request of a player standing at `at`, at tick `now`: 0 when
    // it goes (its lines come with the ticks), else the notice it is refused
    // with.
    std::uint32_t use_ability(std::uint64_t player, std::uint8_t slot, const std::array<float, 3>& at,
                              std::uint32_t now);

    // The player's combat record at tick `now`.
    schema::play::Combat combat_of(std::uint64_t player, std::uint32_t now) const;

    // One tick: the lines that tick makes; `appears`/`goes` say the boar's
    // slot is to be claimed or released now; `changed` names the players
    // whose combat record changed.
    struct Tick {
        std::vector<Line> lines;
        bool appears = false;
        bool goes = false;
        std::vector<std::uint64_t> changed;
    };
    Tick tick(std::uint32_t tick, std::span<const Fighter> fighters);

    const Figures& figures() const { return figures_; }
    std::int32_t hit_points() const { return hit_points_; }
    // Stands a downed boar up again at full health where it lies; true when
    // it was down.
    bool raise();
    // 255 at full health, down to 2 just before it falls.
    std::uint8_t health_byte() const;

private:
    struct Cast {
        std::uint8_t slot = 0;
        std::uint32_t start = 0;
        std::uint32_t end = 0;
    };
    struct Player {
        std::optional<std::uint64_t> target;
        bool attacking = false;
        std::uint32_t next_swing = 0;
        std::array<std::uint32_t, kAbilities.size()> ready{};  // ticks the abilities are ready again
        std::uint32_t global_until = 0;
        std::optional<Cast> cast;
        bool engaged = false;  // it used an ability on the boar since the boar came
        bool changed = false;
    };
    Tick advance(std::uint32_t now, std::span<const Fighter> fighters);
    std::uint32_t ticks(double seconds) const;
    std::uint32_t millis_left(std::uint32_t until, std::uint32_t now) const;
    // Every player with the boar as its target is told its record changed.
    void boar_changed();
    struct Due {
        std::uint32_t tick = 0;
        Line line;
        std::int32_t damage = 0;  // taken from the boar when it lands
    };

    std::uint16_t slot_;
    std::array<float, 3> position_;
    std::uint32_t tick_hz_;
    std::string name_;
    std::int32_t most_hp_;
    std::int32_t hit_points_;
    double cooldown_scale_;
    double lying_seconds_;
    bool present_ = true;
    bool down_ = false;
    std::uint32_t gone_at_ = 0;
    std::uint32_t back_at_ = 0;
    std::uint32_t next_answer_ = 0;  // the boar's own swing back
    std::uint32_t swings_made_ = 0;
    std::uint32_t abilities_made_ = 0;
    std::map<std::uint64_t, Player> players_;
    std::vector<Due> due_;
    Figures figures_;
};

// A line's parties as one receiver names them: itself (form 0), another by
// its slot (form 1), or none when it has no slot.
schema::Blow for_receiver(const Line& line, std::uint64_t receiver,
                          const std::function<std::optional<std::uint16_t>(std::uint64_t)>& slot_of);

}  // namespace qm_local_service::world_combat
