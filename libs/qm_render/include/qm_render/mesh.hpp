// An exported tile as a small coloured triangle mesh for the local tile
// viewer: the tile's ground and its solid prisms, framed into a box about
// 1.8 across round the origin. Built on the local pack loading thread from
// the bytes of a server tile file; the front renderer uploads and draws it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qm_render {

// 36 bytes as the tile viewer's vertex buffer holds it: position, unit
// normal and linear colour, nine little-endian f32.
struct MeshVertex {
    std::array<float, 3> position{};
    std::array<float, 3> normal{};
    std::array<float, 3> colour{};
    friend bool operator==(const MeshVertex&, const MeshVertex&) = default;
};
inline constexpr std::size_t kMeshVertexBytes = 36;
static_assert(sizeof(MeshVertex) == kMeshVertexBytes);

struct Mesh {
    std::vector<MeshVertex> vertices;  // three per triangle, flat normals
    std::int32_t tile_x = 0;
    std::int32_t tile_z = 0;

    // The decoder's text unchanged for a bad file; a tile that draws nothing
    // or whose framed coordinates are not finite is refused as well. No
    // partial mesh is ever returned.
    static std::expected<Mesh, std::string> from_tile_bytes(std::span<const std::uint8_t> bytes);

    std::vector<std::uint8_t> vertex_bytes() const;
};

}  // namespace qm_render
