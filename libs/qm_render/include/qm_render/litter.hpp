// Leaves and needles on the ground: the 2 m litter cells of a tile generated
// from the trees near the player, the terrain tint they give, and the place
// of one litter piece, resting or blown along by a gust.
//
// The species fields used: the first of its two renderer bytes (a species
// drops litter only when it is 0, and only with litter meshes), the canopy
// shapes of a variant (centre x and z, first size as the radius), the stage
// canopies as the litter spread of each stage, the four season litter
// amounts and the first palette row as the litter's palette index.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "qm_formats/foliage.hpp"
#include "qm_render/scene/instance.hpp"
#include "qm_render/scene/pack.hpp"
#include "qm_render/scene/plant.hpp"

namespace qm_render::litter {

namespace fmt = qm_formats;

inline constexpr std::uint32_t kCellsPerSide = 256;
inline constexpr std::uint32_t kCells = kCellsPerSide * kCellsPerSide;
// The widest litter radius a tree casts, in centimetres: a whole tile.
inline constexpr std::int64_t kMaxRadiusCm = 51'200;

// By cell index z * 256 + x.
struct LitterTile {
    std::vector<std::uint16_t> amount = std::vector<std::uint16_t>(kCells, 0);
    std::vector<std::uint8_t> blocked = std::vector<std::uint8_t>(kCells, 0);  // 1: no litter may lie
    std::vector<std::uint16_t> species = std::vector<std::uint16_t>(kCells, 0);  // the strongest contributor

    friend bool operator==(const LitterTile&, const LitterTile&) = default;
};

// A tree dropping litter: its tile's index in the pack's tiles and the plant.
using TreeSource = std::pair<std::size_t, scene::Plant>;
using SpeciesMap = std::map<std::uint16_t, fmt::foliage::FoliageSpecies>;

// One litter tile per wanted tile index, in the given order; season 0..3.
std::vector<LitterTile> generate_some(std::span<const scene::TileData> tiles, std::span<const std::size_t> wanted,
                                      std::span<const TreeSource> trees, const SpeciesMap& species,
                                      std::uint8_t season);

// Per terrain sample (129 x 129): the litter amount of the cells around it in
// the low byte and the palette index of its species in the high byte.
std::vector<std::uint16_t> terrain_tint(const LitterTile& tile, const SpeciesMap& species);

struct Piece {
    scene::Instance instance;
    std::uint64_t hash = 0;
    bool moving = false;

    friend bool operator==(const Piece&, const Piece&) = default;
};

// Piece `ordinal` of a cell at a leaf tick: at rest without gust, else
// hopping within its cell every few hops of `hop_ticks` ticks each.
Piece ground_slot(const scene::TileData& tile, std::uint16_t cell, std::uint16_t ordinal, std::uint32_t tick,
                  std::uint32_t hop_ticks, float gust);

}  // namespace qm_render::litter
