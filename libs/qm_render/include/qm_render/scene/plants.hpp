// Which plants stand in a 32 m chunk of a tile and where its grass tufts
// grow, derived from the tile's content and key alone so that every client
// sees the same forest; and a species' mesh vertices in the GPU layout.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "qm_formats/client.hpp"
#include "qm_formats/foliage.hpp"
#include "qm_render/scene/instance.hpp"
#include "qm_render/scene/pack.hpp"
#include "qm_render/scene/plant.hpp"

namespace qm_render::scene {

// No plant at a site.
inline constexpr std::uint8_t kNoStage = 255;

struct SiteState {
    std::uint16_t species = 0;
    std::uint8_t stage = kNoStage;

    friend bool operator==(const SiteState&, const SiteState&) = default;
};

// The species and life stage a site shows. With `vary` a planted site takes
// a stage of its class drawn from the tile, class and site.
SiteState fixed_state(const fmt::client::ClientTile& tile, std::uint8_t plant_class, const fmt::plant::Site& site,
                      bool vary);

// The chunk's site plants class by class, then its hand-placed anchors.
std::vector<Plant> chunk_plants(const TileData& tile, std::uint32_t chunk,
                                const std::map<std::uint16_t, fmt::foliage::FoliageSpecies>& species, bool vary);

// Up to `density` tufts per cell of full ground cover, fewer under plants;
// the tile and texture base are left 0 for the caller.
std::vector<Instance> chunk_grass(const TileData& tile, std::uint32_t chunk, std::span<const Plant> plants,
                                  std::uint32_t density);

// 32 bytes per vertex: position, normal, uv, texture, bend, phase, flags
// (bit 7 set exactly for leaf clump vertices), clump, and a zero u16.
inline constexpr std::size_t kFoliageVertexBytes = 32;
std::vector<std::uint8_t> foliage_vertices(std::span<const fmt::foliage::FoliageVertex> vertices);

// A float in [0, 1) from a key and a salt.
float unit(std::uint64_t key, std::uint64_t salt);

}  // namespace qm_render::scene
