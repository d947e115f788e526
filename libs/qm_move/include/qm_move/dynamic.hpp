// The moving platforms of a collision world: each a set of prisms carried
// along a timed cyclic path, placed anew for every movement tick at the poses
// of the previous and the current tick. Their shapes live in the world's shape
// list like every other shape; their registrations live in a coarse grid of
// 64 m cells rebuilt at every placement.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "qm_formats/continent.hpp"
#include "qm_formats/tile.hpp"
#include "qm_move/build_error.hpp"
#include "qm_move/shape.hpp"
#include "qm_move/tables.hpp"

namespace qm_move {
class World;
}

namespace qm_move::dynamic {

// The platform time `ticks` ticks after one whose time is `base` (before it
// when negative), each tick `step` units of 1/65,536 tick long:
// base + step × ticks, 0 when that falls below zero and the largest time when
// it passes the largest. The base comes from the world service, so the sum
// may not wrap.
std::uint64_t time_after(std::uint64_t base, std::int32_t ticks, std::uint32_t step);

// One moving platform.
struct Runtime {
    qm_formats::continent::Platform platform;       // used for poses
    std::vector<qm_formats::tile::Prism> prisms;    // in the platform's own frame: the source of every placement
    std::uint32_t first_shape = 0;                  // its k-th prism is shape first_shape + k
    qm_formats::continent::Pose previous;
    qm_formats::continent::Pose current;
    SinCos heading_trig;                            // of the current heading
    SinCos turn_trig;                               // of (current - previous heading) mod 65,536
};

// A platform shape registered in one 64 m platform cell.
struct PlacedItem {
    std::uint32_t cell = 0;  // row * columns + column of the platform grid
    Item item;               // first column and row in platform cells
};

class Platforms {
public:
    Platforms() = default;

    // Appends one shape per platform prism to the world's shapes and places
    // the platforms at time 0. Fails only when the shape count would pass
    // 2^31 - 1.
    static std::expected<Platforms, BuildError> build(World& world,
                                                      std::span<const qm_formats::continent::Platform> platforms);

    // Rebuilds the platform shapes and the placed items from the current poses.
    void place(Shapes& shapes);
    // Poses every runtime at the two times and places them.
    void set_time(std::uint64_t previous, std::uint64_t current, Shapes& shapes);

    std::span<const Runtime> runtimes() const { return runtimes_; }
    // The runtime of a platform key, if any.
    const Runtime* find(std::uint64_t key) const;
    std::span<const PlacedItem> placed() const { return placed_; }
    // The placed items of one platform cell.
    std::span<const PlacedItem> cell_items(std::uint64_t cell) const;
    std::uint64_t columns() const { return columns_; }
    std::uint64_t rows() const { return rows_; }
    float origin_x() const { return origin_x_; }
    float origin_z() const { return origin_z_; }
    std::uint64_t time() const { return time_; }
    float min_slope() const { return min_slope_; }

    // The platform cell of a coordinate: trunc(0.015625 * (p - origin)),
    // clamped into the grid.
    std::uint64_t column_of(float x) const;
    std::uint64_t row_of(float z) const;

private:
    std::vector<Runtime> runtimes_;  // by platform id ascending
    std::vector<PlacedItem> placed_;  // by (cell, shape)
    float origin_x_ = 0;
    float origin_z_ = 0;
    std::uint64_t columns_ = 0;
    std::uint64_t rows_ = 0;
    std::uint64_t time_ = 0;
    float min_slope_ = 1;
};

}  // namespace qm_move::dynamic
