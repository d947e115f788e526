// The local world's ground litter: which 2 m cells movers have kicked, how
// hard and which way, as the world keeps it and tells it.
//
// A character walking on the ground from one cell into another kicks the
// cell it enters, exactly as the client predicts its own kicks: the push is
// a quarter of its speed in cm/s (1 to 255) on top of what is left of the
// cell's last kick, and takes the cell's old direction while that is the
// stronger. Each kick fades out over ten minutes.
//
// What the world sends of it: every tick's kicks to everyone (players' as
// full push records, townsfolk's as kicks naming the kicker by its id's
// lowest byte, a felled tree's as cell kicks kept in the history); the cells
// with a kick left and the recent pushes to a player coming into the world;
// the cells kicked since a player left to one that resumes.
//
// Pure state and functions; the world service calls them on its own thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "qm_core/litter.hpp"
#include "qm_proto/wire/litter.hpp"
#include "qm_proto/world.hpp"

namespace qm_local_service::world_litter {

namespace schema = qm_proto::wire::schema;
using qm_core::litter::CellKey;

// A cell's kick: bits 0 to 31 its tick, 32 to 39 its strength, 40 to 47 its
// direction, as the client keeps it.
struct Kick {
    std::uint32_t tick = 0;
    std::uint8_t strength = 0;
    std::uint8_t direction = 0;
    friend bool operator==(const Kick&, const Kick&) = default;
};

// A cell as litter lists carry it: the cell's key (tile x in bits 40 to 63,
// tile z in 16 to 39, both signed 24-bit, the cell index in 0 to 15) split
// in two words, the strength, the direction and the tick.
qm_proto::world::LitterEntry list_entry(const CellKey& cell, const Kick& kick);

class Litter {
public:
    explicit Litter(std::uint32_t tick_hz);

    // A character's tick from `before` to `after` (world metres), taken in
    // `seconds`: its push on the cell it walked into, or none when it did not
    // change cells walking on the ground. The push is kept and recorded.
    std::optional<schema::LitterPush> step(std::uint64_t entity, std::array<float, 3> before, std::array<float, 3> after,
                                           bool walking, std::uint32_t tick, float seconds);

    // A townsperson's step, the same way, as a kick that names its kicker by
    // the lowest byte of its id and its cell by the parity of the tile.
    std::optional<schema::SingleKick> stroll(std::uint64_t entity, std::array<float, 3> before,
                                             std::array<float, 3> after, std::uint32_t tick, float seconds);

    // The cells a falling trunk sweeps (from its foot along +x, `length`
    // metres), each kicked hard away from the foot; kept in the history.
    std::vector<schema::CountedKick> fall(std::array<float, 3> foot, float length, std::uint32_t tick);

    // The kick a cell holds, none when it holds none.
    std::optional<Kick> at(const CellKey& cell) const;
    // Every cell whose kick has strength left at `now`, in key order.
    std::vector<qm_proto::world::LitterEntry> live(std::uint32_t now) const;
    // The cells kicked after `since` (signed tick difference), in key order.
    std::vector<qm_proto::world::LitterEntry> since(std::uint32_t since) const;
    // The pushes of the last ten seconds or so, oldest first.
    std::vector<schema::LitterPush> recent(std::uint32_t now) const;

    // Forgets the kicks faded long ago and the pushes past the history.
    void expire(std::uint32_t now);

    std::uint32_t lifetime() const { return lifetime_; }
    std::uint32_t grace() const { return grace_; }

private:
    Kick kick(const CellKey& cell, std::uint32_t speed_cm, std::uint8_t direction, std::uint32_t tick);
    std::uint32_t decayed(const Kick& k, std::uint32_t tick) const;
    std::array<std::uint16_t, 25> around(const CellKey& cell, std::uint32_t tick) const;

    std::uint32_t lifetime_;
    std::uint32_t grace_;
    std::map<CellKey, Kick> cells_;
    std::vector<schema::LitterPush> pushes_;  // oldest first
};

}  // namespace qm_local_service::world_litter
