// Ground litter: fallen leaves on a grid of 2 m cells, 256 by 256 per tile,
// pushed aside by characters moving through them. The session and the renderer
// both use this arithmetic, so they agree exactly on which cell a position is
// in, which way a push goes, how fast it is and how many leaves a cell shows.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>

#include "qm_core/ids.hpp"

namespace qm_core::litter {

inline constexpr std::int64_t kCellCentimetres = 200;
inline constexpr std::int64_t kCellsPerRow = 256;

// One 2 m litter cell: its tile and column + 256 × row within the tile.
struct CellKey {
    TileKey tile;
    std::uint16_t cell = 0;

    // The cell of a world position in whole centimetres; none when the tile
    // index does not fit in i32.
    static std::optional<CellKey> from_world_cm(std::int64_t x_cm, std::int64_t z_cm);
    // The cell of a world position in metres, the centimetres floored; none
    // for a coordinate that is not a number or lies beyond any i32 tile.
    static std::optional<CellKey> from_world_metres(double x, double z);

    friend constexpr auto operator<=>(const CellKey&, const CellKey&) = default;
};

// Push directions, counter-clockwise in 45° steps in the x-z plane; the
// opposite of k is (k + 4) mod 8.
enum Direction : std::uint8_t {
    kPlusX = 0,
    kPlusXPlusZ = 1,
    kPlusZ = 2,
    kMinusXPlusZ = 3,
    kMinusX = 4,
    kMinusXMinusZ = 5,
    kMinusZ = 6,
    kPlusXMinusZ = 7,
};

// The push state of one cell.
struct Entry {
    std::int32_t start = 0;      // when the push began, in the caller's time unit
    std::uint8_t strength = 0;   // 0..255
    std::uint8_t direction = 0;  // only the low three bits count
    std::uint16_t amount = 0;    // the cell's leaves before any push
    bool cleared = false;        // holds no leaves and receives none

    friend constexpr bool operator==(const Entry&, const Entry&) = default;
};

// The eight neighbours of a cell; neighbour k lies in direction k.
using Neighbours = std::array<std::optional<Entry>, 8>;

// The direction of a horizontal motion, or none for a motion that is zero or
// not finite.
std::optional<std::uint8_t> displacement_direction(float x, float z);

// A horizontal displacement over dt seconds as whole centimetres per second,
// rounded half away from zero and saturated to u32 (not a number gives 0).
std::uint32_t speed_cm(float dx, float dz, float dt);

// The leaves a cell shows once its own push and those of its neighbours have
// moved theirs; each push fades out linearly over span (same unit as start).
std::uint16_t leaf_amount(const Entry& cell, const Neighbours& neighbours, std::uint32_t now, std::uint32_t span);

}  // namespace qm_core::litter
