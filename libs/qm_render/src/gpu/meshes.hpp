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
