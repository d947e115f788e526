// What the world renderer reads of a foliage species beyond its meshes, in
// one place: the species file carries these values in fields the format
// keeps for the renderer.
// - leaf amounts: the four bytes of the species' 32-bit value, spring first
//   (byte s = season s), 0 bare .. 255 in full leaf;
// - cover kind: the first renderer byte, the forest cover kind 0..7 the
//   species counts towards;
// - crown: per variant its canopy shapes (centre, first size the radius),
//   scaled by the stage canopy of the life stage.
#pragma once

#include <cmath>
#include <cstdint>

#include "qm_formats/foliage.hpp"
#include "qm_render/scene/plant.hpp"

namespace qm_render::gpu {

inline std::uint8_t leaf_amount(const qm_formats::foliage::FoliageSpecies& species, std::uint32_t season) {
    return static_cast<std::uint8_t>(species.value >> (8 * (season & 3u)));
}

inline std::uint8_t cover_kind(const qm_formats::foliage::FoliageSpecies& species) { return species.bytes[0]; }

// The largest horizontal reach of a variant's canopy shapes: the centre's
// distance from the trunk plus the radius; 0 without shapes.
float canopy_extent(const qm_formats::foliage::FoliageSpecies& species, std::uint8_t variant);

// The crown's reach in metres, rounded to centimetres: the single-precision
// product extent x stage canopy x scale, taken to double, times 100, rounded
// half away from zero, divided by 100 in single precision. Every client
// rounds the same way, so the marks a crown leaves agree.
float crown_reach(const qm_formats::foliage::FoliageSpecies& species, const scene::Plant& plant);

// The highest canopy shape centre, at least 2 m: the crown's top before scaling.
float crown_top(const qm_formats::foliage::FoliageSpecies& species, std::uint8_t variant);

// The level of a plant's stage and variant, when the species has it.
const qm_formats::foliage::Lod* first_level(const qm_formats::foliage::FoliageSpecies& species, std::uint8_t stage,
                                            std::uint8_t variant);
const qm_formats::foliage::Lod* last_level(const qm_formats::foliage::FoliageSpecies& species, std::uint8_t stage,
                                           std::uint8_t variant);

// The indices a level draws for a leaf amount: with N leaf index counts, x =
// N a + 127; above 254 the count numbered x / 255 - 1, else the wood alone.
std::uint32_t leafy_index_count(std::span<const std::uint32_t> leaf_counts, std::uint32_t base_count,
                                std::uint8_t amount);

}  // namespace qm_render::gpu
