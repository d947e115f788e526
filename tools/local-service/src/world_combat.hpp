// A creature to fight in the local world: a boar standing near the spawn.
// Players target it and start their attack with play requests; while one
// attacks it within reach, a swing leaves every 1.6 s and its result lands a
// little later (a hit, now and then a miss), and the boar swings back with a
// heavy blow whose area it first lays on the ground. Its last hit point
// gives the killing line; it lies down, goes, and comes back a while later.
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
#include <vector>

#include "qm_proto/wire/entity.hpp"
#include "qm_proto/wire/event.hpp"
#include "qm_proto/wire/play_request.hpp"

namespace qm_local_service::world_combat {

namespace schema = qm_proto::wire::schema;

inline constexpr std::uint64_t kBoarEntity = 900;
inline constexpr std::int32_t kBoarHitPoints = 60;
// How near a player must stand for its blows to reach, in metres.
inline constexpr float kReach = 3.0f;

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
    std::uint64_t swings = 0;
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t kills = 0;
    std::uint64_t shapes = 0;
};

class Fight {
public:
    Fight(std::uint16_t slot, std::array<float, 3> position, std::uint32_t tick_hz);

    std::uint16_t slot() const { return slot_; }
    // The boar's slot claim while it is in the world.
    std::optional<schema::SlotAssignment> assignment() const;
    // Its state for the snapshots while it is in the world.
    std::optional<schema::EntityState> state() const;

    // A play request of a player: true when it was the fight's (a target or
    // an attack), which has no answer of its own.
    bool request(std::uint64_t player, const schema::play::PlayAction& action);
    void leave(std::uint64_t player);

    // One tick: the lines that tick makes; `appears`/`goes` say the boar's
    // slot is to be claimed or released now.
    struct Tick {
        std::vector<Line> lines;
        bool appears = false;
        bool goes = false;
    };
    Tick tick(std::uint32_t tick, std::span<const Fighter> fighters);

    const Figures& figures() const { return figures_; }
    std::int32_t hit_points() const { return hit_points_; }

private:
    struct Player {
        std::optional<std::uint64_t> target;
        bool attacking = false;
        std::uint32_t next_swing = 0;
    };
    struct Due {
        std::uint32_t tick = 0;
        Line line;
        std::int32_t damage = 0;  // taken from the boar when it lands
    };

    std::uint16_t slot_;
    std::array<float, 3> position_;
    std::uint32_t tick_hz_;
    std::int32_t hit_points_ = kBoarHitPoints;
    bool present_ = true;
    bool down_ = false;
    std::uint32_t gone_at_ = 0;
    std::uint32_t back_at_ = 0;
    std::uint32_t next_answer_ = 0;  // the boar's own swing back
    std::uint32_t swings_made_ = 0;
    std::map<std::uint64_t, Player> players_;
    std::vector<Due> due_;
    Figures figures_;
};

// A line's parties as one receiver names them: itself (form 0), another by
// its slot (form 1), or none when it has no slot.
schema::Blow for_receiver(const Line& line, std::uint64_t receiver,
                          const std::function<std::optional<std::uint16_t>(std::uint64_t)>& slot_of);

}  // namespace qm_local_service::world_combat
