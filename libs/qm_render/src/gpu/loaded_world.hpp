// The world the renderer draws: the prepared world turned into GPU objects
// on the device's thread (world_upload.hpp), with the per-tile state the frames keep up to date
// (terrain levels, grass, far forests, part levels, the live forest, covers,
// crown history, litter and kicks).
//
// Owned by the renderer and touched on the main thread only, except that a
// replaced world is dropped on a release thread: its GPU handles then queue
// their releases for the device thread's next pump.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "gpu/characters.hpp"
#include "gpu/device.hpp"
#include "gpu/layouts.hpp"
#include "gpu/meshes.hpp"
#include "gpu/terrain_worker.hpp"
#include "gpu/textures.hpp"
#include "gpu/tile_gpu.hpp"
#include "gpu/world_data.hpp"
#include "qm_render/camera/walk.hpp"
#include "qm_render/kicks.hpp"
#include "qm_render/litter.hpp"
#include "qm_render/scene/instance.hpp"

namespace qm_render::gpu {

// A plant arriving in or leaving its chunk, animated for two seconds from
// `start` (the in-world clock's seconds).
struct PlantTransition {
    scene::Plant plant;
    float start = 0;
    bool leaving = false;
    friend bool operator==(const PlantTransition&, const PlantTransition&) = default;
};

// One chunk's far draw in the tile's far forest buffers.
struct FarDraw {
    std::uint32_t first_vertex = 0;
    std::uint32_t vertex_count = 0;  // reserved at layout, actual once built
    std::uint32_t first_index = 0;
    std::uint32_t index_count = 0;
    bool built = false;
};

struct FarForest {
    std::vector<FarDraw> draws = std::vector<FarDraw>(kChunksPerTile);
    std::vector<IndexRange> kept_ranges;  // last copied into the draw indices
    Buffer vertices;                      // "far forest"; none without indices
    Buffer indices;
    Buffer draw_indices;  // "far forest draw indices"
    std::uint32_t key = 0;
    bool changed = true;
};

struct CoarseLevel {
    Buffer indices;  // "coarse ground", 32-bit
    std::uint32_t index_count = 0;
};

struct TileGpu {
    std::optional<std::uint8_t> ground_level;  // written every frame
    std::vector<CoarseLevel> coarse_ground;
    std::vector<MovingPart> moving_parts;
    ChunkPlants chunk_plants;
    std::array<ChunkBox, kChunksPerTile> chunk_boxes{};
    std::array<std::optional<std::vector<scene::Instance>>, kChunksPerTile> tufts;
    std::optional<PartVisibility> part_visibility;
    std::optional<std::array<std::uint8_t, kChunksPerTile>> overview_cover;
    std::optional<ChunkPlants> pack_plants;  // present while the live forest is on
    std::optional<FarForest> far_forest;
    std::optional<GpuMesh> terrain_mesh;
    std::vector<TerrainBlock> terrain_blocks;  // of terrain_mesh's full index list
    // The parts of the terrain shader no vertex of terrain_mesh needs
    // (terrain_unused_parts), whatever list draws it.
    std::uint32_t terrain_unused_parts = 0;
    Buffer terrain_levels;                     // "terrain levels": the blocks' coarser lists, 32-bit
    std::optional<GpuMesh> water_mesh;
    std::optional<GpuMesh> parts_mesh;
    std::optional<GpuMesh> overview_mesh;
    std::map<std::pair<std::uint64_t, std::uint8_t>, std::vector<std::uint8_t>> site_states;  // (chunk, class)
    std::map<std::uint32_t, std::vector<scene::Plant>> cover_plants;
    std::map<std::uint32_t, std::vector<PlantTransition>> transitions;
    HeightRange height_range;
    bool overview_dirty = false;
};

struct CrownSpan {
    scene::Plant plant;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    friend bool operator==(const CrownSpan&, const CrownSpan&) = default;
};

struct CrownRecord {
    std::vector<CrownSpan> spans;
    std::map<std::uint32_t, std::uint32_t> last;  // plant hash to its latest tick
    friend bool operator==(const CrownRecord&, const CrownRecord&) = default;
};

struct LeafTick {
    std::uint32_t tick = 0;
    std::uint32_t rate = 20;
};

struct LeafClock {
    float wind = 0;
    std::int64_t epoch = 0;  // unix second of leaf tick 0
};

struct LoadedWorld {
    std::shared_ptr<const scene::Pack> pack;
    std::optional<std::set<camera::CoverKey>> walk_cover;  // none: not given this frame
    std::optional<LeafClock> leaf_clock;
    std::vector<GpuMesh> grass;
    std::vector<TileGpu> tile_gpus;
    std::vector<litter::LitterTile> litter_tiles;
    std::vector<kicks::Flight> flights;
    std::set<kicks::PieceAt> in_flight;
    std::vector<kicks::Push> pushes;
    TextureArrays textures;  // with the "frame" bind group
    std::uint32_t library_layer = 0;
    std::uint64_t texture_bytes = 0;
    std::map<std::uint16_t, SpeciesGpu> species_meshes;
    std::optional<std::uint8_t> litter_season;
    std::set<std::size_t> forest_changed;
    std::set<std::size_t> litter_pending;
    kicks::Kicks kicks;
    std::map<std::uint64_t, std::uint32_t> display_ticks;
    std::map<std::pair<std::size_t, std::uint32_t>, CrownRecord> crown_history;
    std::optional<GpuMesh> globe;
    std::optional<LeafTick> leaf_tick;
    std::uint32_t quiet_frames = 0;
    bool fixed_state_flag = false;
    WaterColour water_colour = kDefaultWaterColour;
    WorldCharacters characters;
    // These last two join their threads when the world is dropped.
    std::unique_ptr<GearCache> gear_cache;
    std::unique_ptr<TerrainWorker> terrain_worker;

    const std::vector<scene::TileData>& tiles() const { return pack->tiles; }
    CharacterWorld character_world() { return {pack.get(), &characters, gear_cache.get()}; }
    const litter::SpeciesMap& species() const { return pack->species; }
    // The loaded tile at (x, z), none when it is not loaded.
    std::optional<std::size_t> find_tile(std::int32_t x, std::int32_t z) const;
};

// A GPU buffer of `bytes` made on the device thread; its size is rounded up
// to whole 4-byte words (the tail zero).
Result<Buffer> buffer_with_contents(Device& device, const std::string& label, WGPUFlags usage,
                                    std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> u32_bytes(std::span<const std::uint32_t> values);
// The "terrain levels" index buffer of a tile; none for an empty list.
Result<Buffer> terrain_level_buffer(Device& device, std::span<const std::uint32_t> levels);

}  // namespace qm_render::gpu
