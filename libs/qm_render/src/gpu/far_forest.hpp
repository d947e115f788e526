// The far forest of a tile: beyond the near limit trees are drawn from one
// vertex and index buffer per tile holding, per 32 m chunk, the coarsest
// model of each of its trees already placed in tile coordinates. Chunks are
// laid out for the whole tile at once (so their index ranges can be gathered
// on the GPU and drawn in one draw) and built the first time they are seen.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gpu/loaded_world.hpp"
#include "gpu/prepare.hpp"

namespace qm_render::gpu {

inline constexpr std::size_t kFarVertexBytes = 20;

// The plants a chunk's far forest is built from: the cover plants while the
// tile's live forest is on, else the chunk's plants.
const std::vector<scene::Plant>& far_plants(const TileGpu& tile, std::uint32_t chunk);

// Vertices and indices of a chunk's trees' coarsest models.
struct FarCounts {
    std::uint64_t vertices = 0;
    std::uint64_t indices = 0;
    friend bool operator==(const FarCounts&, const FarCounts&) = default;
};
FarCounts far_counts(std::span<const scene::Plant> plants, const litter::SpeciesMap& species, const LeafAmounts& amounts);

// The tile's 256 far draws laid out with their reserves; none built.
std::vector<FarDraw> far_layout(const LoadedWorld& world, std::size_t tile, const LeafAmounts& amounts);

// The far vertex bytes and indices (relative to the chunk's first vertex)
// of a chunk's plants, within the chunk's reserve.
struct FarMesh {
    std::vector<std::uint8_t> vertices;
    std::vector<std::uint32_t> indices;
    std::uint32_t vertex_count = 0;
};
FarMesh far_mesh(std::span<const scene::Plant> plants, const LoadedWorld& world, const LeafAmounts& amounts,
                 const FarDraw& reserve);

// One far chunk of the frame: lays the tile out when needed, builds the
// chunk when it is not built, and lists it when it has indices.
void far_chunk(LoadedWorld& world, Device& device, std::size_t tile, std::uint32_t chunk, std::uint32_t key,
               const LeafAmounts& amounts, WorldFrame& out, Counters& counters);

}  // namespace qm_render::gpu
