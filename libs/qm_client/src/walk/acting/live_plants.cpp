/*
 * Gathers what the acting code needs to know about plants from two sources: the tiles of a pack
 * and the live chunks. Tiles are keyed by tile x and z and give the sites, the species and which
 * herb slots can be harvested. States are keyed by tile, chunk and class. plants_of builds both at
 * once, while Keeper::update keeps the tiles between calls and takes the states afresh each time.
 */
#include "qm_client/walk/acting/live_plants.hpp"

#include <variant>

namespace qm_client::walk::live_plants {

namespace schema = qm_proto::wire::schema;

namespace {

constexpr std::size_t kTreeClass = 0;
constexpr std::size_t kHerbClass = 2;

// Only the herb and tree classes are acted on; the other classes' chunks
// and the whole-tile records are the renderer's alone.
void take_states(pick::Plants& plants, const LiveChunks& live) {
    plants.states.clear();
    for (const auto& [key, chunk] : live) {
        const auto* sites = std::get_if<schema::PlantSites>(&chunk.body);
        if (sites == nullptr) continue;
        if (sites->plant_class != pick::kHerbLayer && sites->plant_class != pick::kTreeLayer) continue;
        // The class is part of the key, so herb and tree states of the same chunk stand side by
        // side. If two live entries give the same key, the later one replaces the earlier.
        plants.states.insert_or_assign(pick::ChunkKey{chunk.tile_x, chunk.tile_z, chunk.chunk, sites->plant_class},
                                       sites->states);
    }
}

void take_tiles(pick::Plants& plants, const qm_render::scene::Pack& pack) {
    plants.tiles.clear();
    for (const qm_render::scene::TileData& tile : pack.tiles) {
        plants.tiles.insert_or_assign(qm_core::TileKey{tile.x, tile.z}, plant_tile(tile, pack.species));
    }
}

}  // namespace

pick::PlantTile plant_tile(const qm_render::scene::TileData& tile,
                           const std::map<std::uint16_t, qm_formats::foliage::FoliageSpecies>& species) {
    pick::PlantTile t;
    const auto& slots = tile.client.slots.slots;
    t.herbs.sites = tile.client.sites[kHerbClass];
    t.herbs.species = slots[kHerbClass];
    for (std::size_t i = 0; i < slots[kHerbClass].size(); ++i) {
        const auto found = species.find(slots[kHerbClass][i]);
        // A zero id marks a slot that is not harvestable, whatever the species map holds under
        // zero. A species missing from the map, or one of another class, also leaves the slot
        // unharvestable.
        t.herbs.harvestable[i] = slots[kHerbClass][i] != 0 && found != species.end() &&
                                 found->second.plant_class == kHerbClass;
    }
    t.trees.sites = tile.client.sites[kTreeClass];
    t.trees.species = slots[kTreeClass];
    // Anchors of unknown species or of another class than tree are dropped, so landmarks may be
    // shorter than anchors and must not be indexed alongside them.
    for (const qm_formats::client::Anchor& anchor : tile.client.anchors) {
        const auto found = species.find(anchor.species);
        if (found != species.end() && found->second.plant_class == kTreeClass) t.landmarks.push_back(anchor.position);
    }
    return t;
}

pick::Plants plants_of(const qm_render::scene::Pack& pack, const LiveChunks& live) {
    pick::Plants plants;
    take_tiles(plants, pack);
    take_states(plants, live);
    return plants;
}

const pick::Plants& Keeper::update(const qm_render::scene::Pack* drawn, const LiveChunks& live) {
    // The pack is recognised by its address alone, so the tile work is skipped while the same
    // pointer comes in. A null pack empties the tiles, yet the states are still taken below.
    if (drawn != pack) {
        pack = drawn;
        plants.tiles.clear();
        if (drawn != nullptr) take_tiles(plants, *drawn);
    }
    take_states(plants, live);
    return plants;
}

}  // namespace qm_client::walk::live_plants
