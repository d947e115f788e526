// The world as the streaming thread prepares it: every texture, mesh and
// per-tile record in CPU memory, ready for the device's thread to turn into
// GPU objects. Building it never touches the GPU (the device layer allows
// library calls on the device's own thread only), so it can run beside the
// frames of the world already on screen.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gpu/character_upload.hpp"
#include "gpu/gear_cache.hpp"
#include "gpu/textures.hpp"
#include "gpu/tile_gpu.hpp"
#include "qm_render/litter.hpp"
#include "qm_render/scene/mesh.hpp"
#include "qm_render/scene/pack.hpp"
#include "qm_render/scene/plant.hpp"

namespace qm_render::gpu {

using ChunkPlants = std::array<std::vector<scene::Plant>, kChunksPerTile>;

// One level of detail of a plant variant: the bytes of its two buffers and
// the copies the CPU side keeps (leaf index counts, far forest models).
struct LodData {
    std::vector<std::uint8_t> vertex_bytes;
    std::vector<std::uint8_t> index_bytes;  // u16, padded to whole words
    std::vector<qm_formats::foliage::FoliageVertex> vertices;
    std::vector<std::uint16_t> indices;
    std::vector<std::uint32_t> leaf_index_counts;
    std::uint32_t base_index_count = 0;
};

struct SpeciesData {
    std::uint16_t slot = 0;
    std::uint32_t first_texture_layer = 0;
    std::array<std::vector<std::vector<LodData>>, 8> stages;  // per stage, per variant, its levels
};

// The coarse ground lists of a tile, for tolerances 0.5, 1, 2 and 4 m.
inline constexpr std::array<float, 4> kCoarseTolerances{0.5f, 1.0f, 2.0f, 4.0f};
using CoarseLists = std::array<std::vector<std::uint32_t>, 4>;

struct MovingPartData {
    std::uint64_t part = 0;  // in the client tile's parts
    std::uint64_t hide_id = 0;
    std::uint64_t mover_id = 0;
    std::array<float, 3> anchor{};
    std::uint8_t detail_flags = 0;
    scene::MeshBytes mesh;
};

// What the upload computes for one tile from the pack alone, and its first
// terrain.
struct TileBuild {
    ChunkPlants chunk_plants;
    std::array<ChunkBox, kChunksPerTile> chunk_boxes{};
    HeightRange height_range;
    scene::MeshBytes water;
    scene::MeshBytes parts;  // every static part
    std::optional<PartVisibility> part_visibility;
    std::vector<MovingPartData> moving_parts;
    std::optional<scene::MeshBytes> overview;
    scene::MeshBytes terrain;
    std::vector<TerrainBlock> terrain_blocks;
    std::vector<std::uint32_t> terrain_levels;
    std::uint32_t terrain_unused_parts = 0;
    CoarseLists coarse;
};

struct WorldData {
    std::shared_ptr<const scene::Pack> pack;
    bool fixed_state = false;
    PreparedTextures textures;
    std::vector<SpeciesData> species;  // ascending slot
    std::vector<TileBuild> tiles;      // in the pack's tile order
    std::vector<litter::LitterTile> litter_tiles;
    std::uint8_t litter_season = 0;
    WaterColour water_colour = kDefaultWaterColour;
    scene::MeshBytes globe;
    // The bare levels of every body, one slot per body, and the gear cache,
    // whose worker starts with the world.
    WorldCharactersData characters;
    std::unique_ptr<GearCache> gear_cache;
};

// The species' meshes with their first object texture layer.
SpeciesData species_data(std::uint16_t slot, const qm_formats::foliage::FoliageSpecies& species,
                         std::uint32_t first_texture_layer);

// The water colour of a planet (its first sea cell), the default without one.
WaterColour planet_water_colour(const std::optional<qm_formats::overview::Planet>& planet);

// One tile's record: plants, boxes, height range and meshes (terrain aside).
TileBuild tile_build(const scene::TileData& tile, const std::map<std::uint16_t, qm_formats::foliage::FoliageSpecies>& species,
                   bool fixed_state, std::uint32_t first_texture_layer, const WaterColour& water);

// The whole world for a pack: textures (refusing more than
// `max_array_layers` object or sheet textures), species, tiles, their first
// terrain and litter for `season` (0..3), and the globe.
std::expected<WorldData, std::string> prepare_world_data(scene::Pack pack, bool fixed_state, std::uint8_t season,
                                                         std::uint32_t max_array_layers);

}  // namespace qm_render::gpu
