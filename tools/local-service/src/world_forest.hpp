// What the local world tells of its forest beyond the exact site states:
// how much of each 32 m chunk its standing trees cover (the far forest's
// picture), the same for a whole tile at once (the distant overview), and,
// chunk by chunk, when each tree's crown came and went (so that the leaves
// on the ground lie where crowns stood): each change of a site's state
// closes the span of the state it had until then. A felled tree changes
// all three.
//
// Pure state and functions; the world service calls them on its own thread.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "plant_sites.hpp"
#include "qm_proto/wire/litter.hpp"

namespace qm_local_service::world_forest {

namespace schema = qm_proto::wire::schema;
using plant_sites::Chunk;

// The cover kind the pack's trees count towards, and the stages whose
// crowns stand (a sapling's, a young and a grown tree's).
inline constexpr std::size_t kTreeCover = 0;
inline constexpr std::uint8_t kFirstCrown = 2;
inline constexpr std::uint8_t kLastCrown = 4;

// The chunk's cover: byte k of the eight, the share of kind k among its
// sites (255 all of them), as the far forest reads it.
schema::ForestChunk cover_of(const Chunk& chunk, std::uint32_t tick);

class Forest {
public:
    // Notes every site's state as it is at the start.
    explicit Forest(const std::vector<const Chunk*>& chunks);

    // The chunks a player coming into the world is sent: each tile's
    // overview cover, each chunk's cover, and the crown history of every
    // chunk whose trees have changed.
    std::vector<schema::ForestChunk> everything(const std::vector<const Chunk*>& chunks, std::uint32_t tick) const;

    // A chunk whose site states changed at `tick`: its history takes, for
    // each changed site, the state it had until then; what everyone is then sent of it: its cover, the
    // overview cover of its tile (whose chunks `tile` holds) and its crown
    // history.
    std::vector<schema::ForestChunk> changed(const Chunk& chunk, const std::vector<const Chunk*>& tile,
                                             std::uint32_t tick);

    const std::vector<schema::CrownChange>* history(std::int32_t tile_x, std::int32_t tile_z, std::uint8_t chunk) const;

private:
    using Key = std::tuple<std::int32_t, std::int32_t, std::uint8_t>;
    std::map<Key, std::vector<std::uint8_t>> states_;
    std::map<Key, std::vector<schema::CrownChange>> history_;
};

// The overview cover of one tile from its chunks: each chunk's total cover
// (255 where the tile has no chunk of sites).
schema::ForestChunk overview_of(std::int32_t tile_x, std::int32_t tile_z, const std::vector<const Chunk*>& chunks,
                                std::uint32_t tick);

}  // namespace qm_local_service::world_forest
