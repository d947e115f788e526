/*
 * Measures a plant's crown from its species' canopy shapes, picks mesh levels by stage and
 * variant, and turns a leaf amount into an index count. The crown reach scales the variant's
 * extent by stage and plant. A variant or stage outside the species' tables gives a neutral answer
 * (0, the 2 m floor or null) instead of reading past the end.
 */
#include "gpu/foliage_traits.hpp"

#include <algorithm>

#include "qm_core/math.hpp"

namespace qm_render::gpu {

float canopy_extent(const qm_formats::foliage::FoliageSpecies& species, std::uint8_t variant) {
    if (variant >= species.variants.size()) return 0;
    float extent = 0;
    for (const qm_formats::foliage::CanopyShape& shape : species.variants[variant].shapes) {
        const float x = shape.centre[0];
        const float z = shape.centre[2];
        // A shape centred at x 3, z 4 with radius 2 reaches 5 + 2 = 7; its height plays no part.
        extent = std::max(extent, qm_core::math::sqrtf(x * x + z * z) + shape.sizes[0]);
    }
    return extent;
}

float crown_reach(const qm_formats::foliage::FoliageSpecies& species, const scene::Plant& plant) {
    // The mask keeps the stage index within 0..7.
    const float product = canopy_extent(species, plant.variant) * species.stage_canopies[plant.stage & 7u] * plant.scale;
    return static_cast<float>(std::round(static_cast<double>(product) * 100.0)) / 100.0f;
}

float crown_top(const qm_formats::foliage::FoliageSpecies& species, std::uint8_t variant) {
    float top = 2;
    if (variant >= species.variants.size()) return top;
    for (const qm_formats::foliage::CanopyShape& shape : species.variants[variant].shapes) top = std::max(top, shape.centre[1]);
    return top;
}

const qm_formats::foliage::Lod* first_level(const qm_formats::foliage::FoliageSpecies& species, std::uint8_t stage,
                                            std::uint8_t variant) {
    if (stage >= species.stages.size() || variant >= species.stages[stage].size()) return nullptr;
    const auto& levels = species.stages[stage][variant];
    return levels.empty() ? nullptr : &levels.front();
}

const qm_formats::foliage::Lod* last_level(const qm_formats::foliage::FoliageSpecies& species, std::uint8_t stage,
                                           std::uint8_t variant) {
    if (stage >= species.stages.size() || variant >= species.stages[stage].size()) return nullptr;
    const auto& levels = species.stages[stage][variant];
    return levels.empty() ? nullptr : &levels.back();
}

std::uint32_t leafy_index_count(std::span<const std::uint32_t> leaf_counts, std::uint32_t base_count,
                                std::uint8_t amount) {
    // Widened to 64 bits so the product cannot overflow. With 4 counts, amount 31 gives 251 and
    // draws the wood alone, 32 gives 255 and takes count 0, and 255 gives 1147 and takes count 3.
    const std::uint64_t x = std::uint64_t{leaf_counts.size()} * amount + 127;
    if (x <= 254) return base_count;
    const std::uint64_t step = x / 255 - 1;
    // The step never passes the last count: N a + 127 < 255 (N + 1).
    return step < leaf_counts.size() ? leaf_counts[step] : base_count;
}

}  // namespace qm_render::gpu
