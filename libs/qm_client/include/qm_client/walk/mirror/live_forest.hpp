// How a forest chunk from the world reaches the renderer's live forest: the
// live forest switched on before every chunk, then the method of the chunk's
// kind, a site change stamped with when it happened on the app's clock.
// Main thread only, like the drain that calls it.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "qm_proto/wire/litter.hpp"
#include "qm_render/gpu/world_state.hpp"

namespace qm_client::walk::app_session {

namespace schema = qm_proto::wire::schema;

// The renderer's live forest, as each kind of forest chunk reaches it.
class LiveForest {
public:
    virtual ~LiveForest() = default;
    virtual void enable_live_forest() = 0;
    virtual std::expected<void, std::string> set_forest_sites(std::int32_t tile_x, std::int32_t tile_z, std::uint8_t chunk,
                                                              std::uint8_t plant_class,
                                                              std::span<const std::uint8_t> states, float start) = 0;
    virtual void set_forest_cover(std::int32_t tile_x, std::int32_t tile_z, std::uint8_t chunk, std::uint64_t cover) = 0;
    virtual void set_overview_cover(std::int32_t tile_x, std::int32_t tile_z, std::span<const std::uint8_t> cover) = 0;
    virtual std::expected<void, std::string> set_crown_history(std::int32_t tile_x, std::int32_t tile_z,
                                                               std::uint8_t chunk,
                                                               std::span<const qm_render::gpu::CrownEntry> entries) = 0;
};

// One forest chunk applied at the world's `tick`. Every chunk first switches
// the live forest on, so that a tile loaded since the last chunk starts from
// the pack's plants before the world's state lands on it. A refusal is the
// renderer's text unchanged, or "unknown plant class".
std::expected<void, std::string> apply_forest_chunk(LiveForest& forest, const schema::ForestChunk& chunk,
                                                    std::uint32_t tick, std::uint32_t rate, float seconds);

// When a site change stamped `chunk_tick` happened on the app's clock, which
// reads `seconds` at `tick`: a chunk that waited, or is laid again on a world
// installed later, does not play its plants' growing or falling over again.
// A chunk from ahead of `tick` counts as happening now; a rate below 2 counts
// as one tick a second.
float change_time(float seconds, std::uint32_t tick, std::uint32_t chunk_tick, std::uint32_t rate);

}  // namespace qm_client::walk::app_session
