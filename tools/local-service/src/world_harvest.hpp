// The local world's herbs: the herb sites of the pack's client tiles, each
// with the state the world gives it (grown at the start), sent to every
// player as plant-site chunks at the welcome and again whenever a chunk
// changes. A player picks a grown herb within reach with a Harvest play
// request: the herb is gone (a bare site) and grows back after a while, and
// the item the herb gives lands in the player's backpack.
//
// Pure state and functions; the world service calls them on its own thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pack.hpp"
#include "plant_sites.hpp"
#include "qm_proto/wire/bits.hpp"
#include "qm_proto/wire/litter.hpp"
#include "world_play.hpp"

namespace qm_local_service::world_harvest {

namespace schema = qm_proto::wire::schema;

// The frame of a forest chunk.
inline constexpr std::uint16_t kForestChunkType = 0x10e;
// The plant class of herbs and the grown stage a player may pick.
inline constexpr std::uint8_t kHerbClass = 2;
inline constexpr std::uint8_t kGrownStage = 4;
// How near the player's character must stand, metres (3 m the client's
// reach, and a little for its position running ahead of the world's).
inline constexpr float kReach = 4.0f;
// The item a picked herb gives, and how long a bare site takes to grow again.
inline constexpr std::uint32_t kHerbItem = 4;
inline constexpr std::uint32_t kRegrowSeconds = 60;

// Game notice codes of a refused harvest.
inline constexpr std::uint32_t kNotAvailable = 61030;
inline constexpr std::uint32_t kNoFreeSlot = 61033;

using plant_sites::Chunk;
using plant_sites::Site;

class Herbs {
public:
    // The herb sites of every client tile the pack lists; an error names the
    // file. A pack without herbs gives no chunks.
    static std::expected<Herbs, std::string> load(const ServedPack& pack);

    // Every chunk as the world sends it now.
    std::vector<schema::ForestChunk> chunks(std::uint32_t tick) const;

    struct Outcome {
        std::uint32_t error = 0;  // 0: picked
        std::optional<schema::ForestChunk> changed;
    };
    // A Harvest by the player whose character stands at `at`.
    Outcome harvest(std::uint64_t key, const std::array<float, 3>& at, world_play::Player& player,
                    std::uint32_t tick, std::uint32_t tick_hz);

    // The chunks whose herbs grew back by `tick`.
    std::vector<schema::ForestChunk> grow(std::uint32_t tick);

    std::uint64_t harvests() const { return harvests_; }

private:
    std::map<std::tuple<std::int32_t, std::int32_t, std::uint8_t>, Chunk> chunks_;
    std::uint64_t harvests_ = 0;
};

// Puts one item of `kind` into the backpack: onto a stack of it, else into
// the first free slot; false when there is no room.
bool give_item(world_play::Player& player, std::uint32_t kind);

// The payload of a forest chunk frame, of any class.
qm_proto::wire::bits::Bytes forest_chunk(const schema::ForestChunk& chunk);

}  // namespace qm_local_service::world_harvest
