// The plants picking and the use key look at: each loaded tile's herb and
// tree sites with their slot tables and landmark trees (from the content
// pack the world is drawn with), and the state bytes the world last sent for
// each chunk and plant class. A site the world has sent no state for holds
// no plant the player can act on: the pack's own site states are only where
// growth started.
#pragma once

#include <map>

#include "qm_client/walk/mirror/world_state.hpp"
#include "qm_client/walk/pick/pick.hpp"
#include "qm_render/scene/pack.hpp"

namespace qm_client::walk::live_plants {

using LiveChunks = std::map<app_session::ForestKey, qm_proto::wire::schema::ForestChunk>;

// The pick's record of one tile. A herb slot is harvestable when its
// species is one the pack draws as a herb; landmarks are the tile's
// anchored trees.
pick::PlantTile plant_tile(const qm_render::scene::TileData& tile,
                           const std::map<std::uint16_t, qm_formats::foliage::FoliageSpecies>& species);

// The pack's tiles, and the state bytes of every plant-site chunk of the
// herb and tree classes among the world's live chunks.
pick::Plants plants_of(const qm_render::scene::Pack& pack, const LiveChunks& live);

// Keeps one record in step: the tiles when another pack is drawn, the
// states at every update.
struct Keeper {
    pick::Plants plants;
    const qm_render::scene::Pack* pack = nullptr;

    const pick::Plants& update(const qm_render::scene::Pack* drawn, const LiveChunks& live);
};

}  // namespace qm_client::walk::live_plants
