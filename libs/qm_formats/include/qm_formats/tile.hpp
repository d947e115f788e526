// The server tile ("tile_<x>_<z>.bin"): what movement and collision need of
// one 512 m tile. A 129 x 129 height field at 4 m spacing, a mask of holes, an
// optional water layer, and the tile's colliders (vertical prisms over convex
// footprints, upright cylinders) with their switch and platform references.
//
// The prism record and its checks are shared with the continent's platforms,
// and the footprint check with its no-fly areas.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qm_formats/file.hpp"

namespace qm_formats::tile {

inline constexpr std::size_t kSamplesPerSide = 129;
inline constexpr std::size_t kSampleCount = kSamplesPerSide * kSamplesPerSide;  // index i + 129 j
inline constexpr std::uint32_t kCellsPerSide = 128;
inline constexpr std::size_t kMaskBytes = kCellsPerSide * kCellsPerSide / 8;
inline constexpr std::uint64_t kMaxColliders = 65'536;
inline constexpr std::size_t kPrismRecordBytes = 128;
inline constexpr std::size_t kCylinderRecordBytes = 48;
// Both grids, the water layer, 65,536 prisms and an empty cylinder section.
inline constexpr std::uint64_t kMaxTileBytes =
    20 + 2 * (4 * kSampleCount + kMaskBytes) + 4 + kMaxColliders * kPrismRecordBytes + 4;

// Switch ids with bit 63 set name a tree site (bits 0..47) instead of an
// authored switch; bit 62 set as well names the site's fallen log. Bits 48..61
// of such an id are zero.
inline constexpr std::uint64_t kTreeSiteSwitch = std::uint64_t{1} << 63;
inline constexpr std::uint64_t kLogSwitch = std::uint64_t{1} << 62;
inline constexpr std::uint64_t kSiteBits = (std::uint64_t{1} << 48) - 1;
inline constexpr std::uint64_t kUnusedSiteBits = (kLogSwitch - 1) & ~kSiteBits;

struct Vec2 {
    float x = 0;
    float z = 0;

    friend bool operator==(const Vec2&, const Vec2&) = default;
};

enum class ColliderKind : std::uint8_t {
    solid = 0,
    water_volume = 1,
    climb_surface = 2,
};

// One bit per 4 m cell: cell (x, z) is bit x mod 8, least significant first,
// of byte (x + 128 z) / 8.
struct CellMask {
    std::array<std::uint8_t, kMaskBytes> bytes{};

    // x and z below 128; anything else is a caller's fault ("cell outside tile").
    bool get(std::uint32_t x, std::uint32_t z) const;

    friend bool operator==(const CellMask&, const CellMask&) = default;
};

// The top of a prism: height x * px + z * pz + constant over (px, pz).
struct Plane {
    float x = 0;
    float z = 0;
    float constant = 0;

    // Evaluated in f32 in the written order.
    float height_at(float px, float pz) const { return x * px + z * pz + constant; }

    friend bool operator==(const Plane&, const Plane&) = default;
};

// A vertical prism over a convex footprint, flat bottom, planar top.
struct Prism {
    std::uint64_t id = 0;  // nonzero, unique among the tile's colliders
    std::uint8_t vertex_count = 0;
    ColliderKind kind = ColliderKind::solid;
    std::uint16_t surface_type = 0;  // carried, not checked
    float y_min = 0;
    Plane top;
    std::optional<std::uint64_t> switch_id;    // 0 in the file is none
    std::optional<std::uint64_t> platform_id;  // 0 in the file is none
    std::array<Vec2, 8> vertices{};            // the first vertex_count in order, the rest zero

    Checked validate() const;

    friend bool operator==(const Prism&, const Prism&) = default;
};

struct Cylinder {
    std::uint64_t id = 0;  // nonzero, unique among the tile's colliders
    ColliderKind kind = ColliderKind::solid;
    std::uint16_t surface_type = 0;
    float centre_x = 0;
    float centre_z = 0;
    float radius = 0;
    float bottom = 0;
    float top = 0;
    std::optional<std::uint64_t> switch_id;
    std::optional<std::uint64_t> platform_id;

    Checked validate() const;

    friend bool operator==(const Cylinder&, const Cylinder&) = default;
};

struct Water {
    CellMask cells;              // cells that hold water
    std::vector<float> heights;  // 16,641 surface heights

    friend bool operator==(const Water&, const Water&) = default;
};

struct ServerTile {
    std::int32_t x = 0;  // as stored; not compared with the file name
    std::int32_t z = 0;
    std::vector<float> heights;  // 16,641 samples
    CellMask holes;              // a set bit is a cell without ground (and without water)
    std::optional<Water> water;
    std::vector<Prism> prisms;
    std::vector<Cylinder> cylinders;

    static Decoded<ServerTile> decode(std::span<const std::uint8_t> bytes);
    // Finite heights, the collider count, each collider and unique ids.
    Checked validate() const;

    friend bool operator==(const ServerTile&, const ServerTile&) = default;
};

// A footprint of 3 to 8 vertices, the unused ones exactly zero: finite, strictly
// convex in either winding, not degenerate, not crossing itself.
Checked check_footprint(std::uint8_t vertex_count, const std::array<Vec2, 8>& vertices);

// Reads one 128-byte prism record, as tiles and platforms store it.
Prism read_prism(Cursor& in);

}  // namespace qm_formats::tile
