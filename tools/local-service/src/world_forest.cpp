/*
 * Turns the states of tree sites into three kinds of message: one chunk's cover, the covers of a
 * whole tile, and the list of a chunk's state changes. Covers are computed afresh from the chunks
 * passed in, while the changes come from what Forest remembers under one key per chunk: the states
 * it last saw and the history. The caller therefore alters the sites first and calls changed()
 * afterwards, which compares, records and builds the messages; everything() reads without
 * recording.
 */
#include "world_forest.hpp"

#include <algorithm>

namespace qm_local_service::world_forest {
namespace {

// A chunk without sites in the overview: nothing known.
constexpr std::uint8_t kUnknownCover = 255;

// The stage is the high four bits of the state: 0x35 is stage 3 and counts, 0x50 is stage 5 and
// does not.
bool crowned(std::uint8_t state) {
    const std::uint8_t stage = state >> 4;
    return stage >= kFirstCrown && stage <= kLastCrown;
}

std::uint8_t total_cover(const Chunk& chunk) {
    if (chunk.sites.empty()) return 0;
    const auto standing = static_cast<std::size_t>(
        std::ranges::count_if(chunk.sites, [](const plant_sites::Site& s) { return crowned(s.state); }));
    // Adding half the site count rounds to the nearest value: one crowned site of two gives (255 +
    // 1) / 2 = 128. The empty chunk has to return earlier, or this would divide by zero.
    return static_cast<std::uint8_t>((standing * 255 + chunk.sites.size() / 2) / chunk.sites.size());
}

schema::ForestChunk header(std::int32_t tile_x, std::int32_t tile_z, std::uint8_t chunk, std::uint32_t tick) {
    schema::ForestChunk m;
    m.tile_x = tile_x;
    m.tile_z = tile_z;
    m.chunk = chunk;
    m.tick = tick;
    return m;
}

}  // namespace

schema::ForestChunk cover_of(const Chunk& chunk, std::uint32_t tick) {
    schema::ForestChunk m = header(chunk.tile_x, chunk.tile_z, chunk.index, tick);
    schema::FixedRecord cover;
    cover.values[kTreeCover] = total_cover(chunk);
    m.body = cover;
    return m;
}

schema::ForestChunk overview_of(std::int32_t tile_x, std::int32_t tile_z, const std::vector<const Chunk*>& chunks,
                                std::uint32_t tick) {
    schema::ForestChunk m = header(tile_x, tile_z, 0, tick);
    schema::TileCover cover;
    cover.cells.fill(kUnknownCover);
    for (const Chunk* c : chunks) {
        // Chunks of other tiles are passed over, so the caller may hand in the whole world, as
        // everything() does. The chunk's index picks its cell and must lie within the cells.
        if (c->tile_x == tile_x && c->tile_z == tile_z) cover.cells[c->index] = total_cover(*c);
    }
    m.body = cover;
    return m;
}

// States are kept in site order, and changed() compares them by position, so a chunk's sites must
// not be reordered later.
Forest::Forest(const std::vector<const Chunk*>& chunks) {
    for (const Chunk* c : chunks) {
        std::vector<std::uint8_t>& states = states_[{c->tile_x, c->tile_z, c->index}];
        for (const plant_sites::Site& s : c->sites) states.push_back(s.state);
    }
}

std::vector<schema::ForestChunk> Forest::everything(const std::vector<const Chunk*>& chunks, std::uint32_t tick) const {
    std::vector<schema::ForestChunk> out;
    std::vector<std::pair<std::int32_t, std::int32_t>> tiles;
    for (const Chunk* c : chunks) {
        if (std::ranges::find(tiles, std::pair{c->tile_x, c->tile_z}) == tiles.end()) tiles.emplace_back(c->tile_x, c->tile_z);
    }
    for (const auto& [x, z] : tiles) out.push_back(overview_of(x, z, chunks, tick));
    for (const Chunk* c : chunks) out.push_back(cover_of(*c, tick));
    for (const auto& [key, changes] : history_) {
        schema::ForestChunk m = header(std::get<0>(key), std::get<1>(key), std::get<2>(key), tick);
        m.body = schema::CrownHistory{changes};
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<schema::ForestChunk> Forest::changed(const Chunk& chunk, const std::vector<const Chunk*>& tile,
                                                 std::uint32_t tick) {
    const Key key{chunk.tile_x, chunk.tile_z, chunk.index};
    std::vector<std::uint8_t>& states = states_[key];
    // A chunk that was not there at the start gets bare states here, so its sites that are not
    // bare are recorded as changes from bare.
    states.resize(chunk.sites.size(), plant_sites::kBare);
    std::vector<schema::CrownChange>& changes = history_[key];
    for (std::size_t i = 0; i < chunk.sites.size(); ++i) {
        if (states[i] == chunk.sites[i].state) continue;
        // Each change closes the span of the state that stood until then.
        changes.push_back({tick, static_cast<std::uint16_t>(i), states[i]});
        // Without this the next call would record the same change again.
        states[i] = chunk.sites[i].state;
    }
    schema::ForestChunk crowns = header(chunk.tile_x, chunk.tile_z, chunk.index, tick);
    crowns.body = schema::CrownHistory{changes};
    return {cover_of(chunk, tick), overview_of(chunk.tile_x, chunk.tile_z, tile, tick), std::move(crowns)};
}

const std::vector<schema::CrownChange>* Forest::history(std::int32_t tile_x, std::int32_t tile_z,
                                                        std::uint8_t chunk) const {
    const auto found = history_.find({tile_x, tile_z, chunk});
    // The pointer leads into the map itself, so a later changed() for this chunk alters the list
    // behind it.
    return found == history_.end() ? nullptr : &found->second;
}

}  // namespace qm_local_service::world_forest
