// Meshes on the GPU: one uploaded mesh, the shared meshes that plants, grass
// tufts and fallen leaves are drawn as instances of, and the key that names
// one of them.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "gpu/device.hpp"
#include "qm_formats/foliage.hpp"
#include "qm_formats/library.hpp"

namespace qm_render::gpu {

// Meshes made by `init_buffer` carry 32-bit indices (index buffer usage
// INDEX | COPY_DST); "small mesh" meshes carry 16-bit ones.
struct GpuMesh {
    Buffer vertices;
    Buffer indices;
    std::uint32_t index_count = 0;  // the number of indices to draw
};

// One moving part of a tile (a door, a lift): its own mesh, drawn where its
// mover puts its anchor or, without one, where it was authored.
struct MovingPart {
    Buffer vertices;  // "moving part", VERTEX
    Buffer indices;   // "moving part", INDEX | COPY_DST, 32-bit
    std::uint32_t index_count = 0;
    std::uint64_t hide_id = 0;
    std::uint64_t mover_id = 0;
    std::array<float, 3> anchor{};  // tile-local metres: the point a mover places
    std::uint8_t detail_flags = 0;  // bit L: shown at detail level L; 0 always
};

// Vertex buffer (VERTEX) and index buffer (INDEX, COPY_DST) with the
// contents, both carrying `label`; none when `indices` is empty.
Result<std::optional<GpuMesh>> init_buffer(Device& device, const std::string& label,
                                           std::span<const std::uint8_t> vertex_bytes,
                                           std::span<const std::uint32_t> indices);

// Little-endian u16 indices, padded with one index 0 to a whole number of
// 4-byte words (buffer contents are written in words).
std::vector<std::uint8_t> index_bytes(std::span<const std::uint16_t> indices);

// The 16-byte grass and litter vertex: position, palette index, bend, page 1, 0.
std::vector<std::uint8_t> small_mesh_vertices(std::span<const std::array<float, 3>> positions,
                                              std::span<const std::uint8_t> palette_indices,
                                              std::span<const std::uint8_t> bends);

// A "small mesh": bends may be shorter than the positions (the rest bend 0);
// it draws as many indices as given.
Result<GpuMesh> small_mesh(Device& device, std::span<const std::array<float, 3>> positions,
                           std::span<const std::uint8_t> palette_indices, std::span<const std::uint8_t> bends,
                           std::span<const std::uint16_t> indices);

// The indices 0 .. n - 1 of a tuft, an unindexed triangle list of n vertices.
std::vector<std::uint16_t> tuft_indices(std::size_t vertex_count);

// Grass tufts, one mesh per tuft level (0 near, 1 far) in the library's
// order: each an unindexed triangle list drawn through the indices 0 .. n - 1.
Result<std::vector<GpuMesh>> grass_meshes(Device& device, std::span<const qm_formats::library::Tuft> tufts);

// One level of detail of one plant variant, shared by every instance of it.
struct LodGpu {
    std::vector<qm_formats::foliage::FoliageVertex> vertices;  // copies kept for the CPU side
    std::vector<std::uint16_t> indices;
    std::vector<std::uint32_t> leaf_index_counts;  // one per leaf-amount step
    std::uint32_t base_index_count = 0;            // the wood alone
    Buffer vertex_buffer;                          // "foliage", VERTEX
    Buffer index_buffer;                           // "foliage", INDEX, u16 padded to whole words
};

// A foliage species' meshes: per stage slot its variants, per variant its
// levels in order (an absent stage gives an empty list); its fallen-leaf
// meshes; the object texture layer its vertices' texture numbers add to.
struct SpeciesGpu {
    std::array<std::vector<std::vector<LodGpu>>, 8> stages;
    std::vector<GpuMesh> leaves;  // "small mesh", in the species' order
    std::uint32_t first_texture_layer = 0;
};

// The GPU bytes of a level's foliage vertices.
using FoliageVertexBytes = std::vector<std::uint8_t> (*)(const qm_formats::foliage::Lod&);

Result<SpeciesGpu> species_meshes(Device& device, const qm_formats::foliage::FoliageSpecies& species,
                                  std::uint32_t first_texture_layer, FoliageVertexBytes foliage_vertices);

// The name of one shared mesh, ordered by kind (plant, grass, leaf) and then
// field by field.
struct PlantMesh {
    std::uint16_t species = 0;
    std::uint8_t stage = 0;
    std::uint8_t variant = 0;
    std::uint8_t lod = 0;
    bool cover = false;  // cut away by the see-through window while it is open
    friend auto operator<=>(const PlantMesh&, const PlantMesh&) = default;
};
struct GrassMesh {
    std::uint8_t mesh = 0;  // tuft level: 0 near, 1 far
    friend auto operator<=>(const GrassMesh&, const GrassMesh&) = default;
};
struct LeafMesh {
    std::uint16_t species = 0;
    std::uint16_t variant = 0;  // the fallen-leaf mesh
    friend auto operator<=>(const LeafMesh&, const LeafMesh&) = default;
};
using MeshKey = std::variant<PlantMesh, GrassMesh, LeafMesh>;

// As the main pass reads a draw group: 0 a plant, 1 a plant under cover,
// 2 grass, 3 a leaf.
std::uint32_t kind_code(const MeshKey& key);

}  // namespace qm_render::gpu
