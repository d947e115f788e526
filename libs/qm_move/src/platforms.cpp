/*
 * Turns platform definitions into collision shapes that follow time, and finds them again by id or
 * by grid cell. build appends the shapes to the world's shared list; set_time recomputes the poses
 * and their sines and cosines, then has place rewrite those same shapes and rebuild the sorted
 * cell index. The shapes live in the world while poses and index live here, so set_time must be
 * handed the list that build filled. What cell_items returns is a view of the index and holds only
 * until the next placement.
 */
#include <algorithm>
#include <limits>

#include "arith.hpp"
#include "qm_move/dynamic.hpp"
#include "qm_move/world.hpp"

namespace qm_move::dynamic {

namespace continent = qm_formats::continent;
namespace tile = qm_formats::tile;
using detail::min_num;

namespace {

constexpr std::uint64_t kMaxShapes = 2'147'483'647;

}  // namespace

std::expected<Platforms, BuildError> Platforms::build(World& world, std::span<const continent::Platform> platforms) {
    std::vector<const continent::Platform*> order;
    for (const continent::Platform& p : platforms) order.push_back(&p);
    // find bisects runtimes_ by id, so they must be in id order; the stable sort leaves equal ids
    // in input order.
    std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->id < b->id; });

    Platforms out;
    Shapes& shapes = world.shapes_;
    for (const continent::Platform* p : order) {
        Runtime r;
        // A platform's shapes sit side by side from this index, which lets place reach prism k as
        // first_shape + k.
        r.first_shape = static_cast<std::uint32_t>(shapes.list.size());
        for (const tile::Prism& prism : p->prisms) {
            // Placed anew at the first placement; the block of edges past
            // four is kept for the shape's life.
            Shape s;
            if (prism.vertex_count > 4) {
                s.more_edges = static_cast<std::uint32_t>(shapes.blocks.size());
                shapes.blocks.emplace_back();
            }
            shapes.list.push_back(s);
        }
        // Keeps shape indices within a positive 32-bit integer. On failure the shapes appended so
        // far stay in the world's list.
        if (shapes.list.size() > kMaxShapes) return std::unexpected(BuildError::TooLarge);
        r.platform = *p;
        r.prisms = p->prisms;
        r.previous = r.current = p->pose(0);
        r.heading_trig = YAW_TRIG[r.current.heading];
        // Sine 0 and cosine 1: both poses are the same, so nothing has turned yet.
        r.turn_trig = {0.0f, 1.0f};
        out.runtimes_.push_back(std::move(r));
    }
    // A tile is 512 units wide and holds 8 cells a side, so a cell measures 64 units.
    out.origin_x_ = static_cast<float>(world.first_tile_x()) * 512;
    out.origin_z_ = static_cast<float>(world.first_tile_z()) * 512;
    out.columns_ = world.width() * 8;
    out.rows_ = world.height() * 8;
    out.place(shapes);
    return out;
}

// Saturates instead of wrapping: from base 100, three ticks back at step 50 give the offset -150
// and the result 0, and a sum past the largest 64-bit value gives that value.
std::uint64_t time_after(std::uint64_t base, std::int32_t ticks, std::uint32_t step) {
    // A 32-bit step times a 32-bit count stays within ±2^63.
    const std::int64_t offset = std::int64_t{step} * ticks;
    constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
    if (offset >= 0) {
        const auto forward = static_cast<std::uint64_t>(offset);
        return base > kLast - forward ? kLast : base + forward;
    }
    const std::uint64_t back = static_cast<std::uint64_t>(-offset);
    return base > back ? base - back : 0;
}

void Platforms::set_time(std::uint64_t previous, std::uint64_t current, Shapes& shapes) {
    for (Runtime& r : runtimes_) {
        r.previous = r.platform.pose(previous);
        r.current = r.platform.pose(current);
        r.heading_trig = YAW_TRIG[r.current.heading];
        // The cast wraps the difference to 16 bits, so a heading going from 65000 to 500 is a turn
        // of 1036 and not a negative index.
        r.turn_trig = YAW_TRIG[static_cast<std::uint16_t>(r.current.heading - r.previous.heading)];
    }
    time_ = current;
    place(shapes);
}

// 0.015625 is 1/64, one over the cell size: 212 units past the origin is column 3. Positions
// outside the grid go to its edge cells, which needs at least one column.
std::uint64_t Platforms::column_of(float x) const {
    return static_cast<std::uint64_t>(
        std::clamp<std::int64_t>(detail::to_i64(0.015625f * (x - origin_x_)), 0, static_cast<std::int64_t>(columns_) - 1));
}

std::uint64_t Platforms::row_of(float z) const {
    return static_cast<std::uint64_t>(
        std::clamp<std::int64_t>(detail::to_i64(0.015625f * (z - origin_z_)), 0, static_cast<std::int64_t>(rows_) - 1));
}

void Platforms::place(Shapes& shapes) {
    placed_.clear();
    min_slope_ = 1.0f;
    for (std::size_t o = 0; o < runtimes_.size(); ++o) {
        const Runtime& r = runtimes_[o];
        const float x = r.current.position[0];
        const float y = r.current.position[1];
        const float z = r.current.position[2];
        const float s = r.heading_trig.sin;
        const float c = r.heading_trig.cos;
        for (std::size_t k = 0; k < r.prisms.size(); ++k) {
            const tile::Prism& p = r.prisms[k];
            Shape& shape = shapes.list[r.first_shape + k];
            std::array<Planar, 8> vertices{};
            const std::size_t n = std::min<std::size_t>(p.vertex_count, 8);
            for (std::size_t i = 0; i < n; ++i) {
                const float vx = p.vertices[i].x;
                const float vz = p.vertices[i].z;
                vertices[i] = {x + (c * vx - s * vz), z + (s * vx + c * vz)};
            }
            const float ta = p.top.x;
            const float tb = p.top.z;
            shape.bottom = y + p.y_min;
            // The top's gradient turns with the platform, and c makes the plane a*x + b*z + c pass
            // through y + constant at the platform's position. With sine 1, cosine 0, top.x 0.5
            // and top.z 0 the gradient becomes (0, 0.5); at z 20 with y + constant 4, c is -6.
            shape.a = c * ta - s * tb;
            shape.b = ta * s + c * tb;
            shape.c = (y + p.top.constant) - (shape.a * x + shape.b * z);
            // The upward part of the plane's unit normal: 1 for a level top, about 0.71 for a
            // gradient of 1.
            shape.slope = 1.0f / detail::root((shape.a * shape.a + 1.0f) + shape.b * shape.b);
            shape.link = static_cast<std::uint32_t>(o) | kPlatformLink;
            shape.kind = shape.authored_kind = ShapeKind::solid;
            set_footprint(shape, std::span(vertices.data(), n), n > 4 ? &shapes.blocks[shape.more_edges] : nullptr);
            min_slope_ = min_num(min_slope_, shape.slope);

            float min_x = vertices[0].x, max_x = vertices[0].x, min_z = vertices[0].z, max_z = vertices[0].z;
            for (std::size_t i = 1; i < n; ++i) {
                min_x = std::min(min_x, vertices[i].x);
                max_x = std::max(max_x, vertices[i].x);
                min_z = std::min(min_z, vertices[i].z);
                max_z = std::max(max_z, vertices[i].z);
            }
            const std::uint64_t c0 = column_of(min_x), c1 = column_of(max_x);
            const std::uint64_t r0 = row_of(min_z), r1 = row_of(max_z);
            // The item is entered in each cell its bounding box touches: columns 2 to 3 in row 5
            // make two entries for one shape.
            for (std::uint64_t row = r0; row <= r1; ++row) {
                for (std::uint64_t col = c0; col <= c1; ++col) {
                    placed_.push_back({static_cast<std::uint32_t>(row * columns_ + col),
                                       Item{min_x, min_z, max_x, max_z, r.first_shape + static_cast<std::uint32_t>(k),
                                            static_cast<std::uint16_t>(c0), static_cast<std::uint16_t>(r0)}});
                }
            }
        }
    }
    // A shape is placed in a cell at most once, so (cell, shape) orders the
    // items completely: the stable order the contract names.
    std::sort(placed_.begin(), placed_.end(), [](const PlacedItem& a, const PlacedItem& b) {
        return a.cell != b.cell ? a.cell < b.cell : a.item.shape < b.item.shape;
    });
}

// Among duplicate ids the first in input order is returned, and an unknown id gives null.
const Runtime* Platforms::find(std::uint64_t key) const {
    const auto at = std::lower_bound(runtimes_.begin(), runtimes_.end(), key,
                                     [](const Runtime& r, std::uint64_t k) { return r.platform.id < k; });
    if (at == runtimes_.end() || at->platform.id != key) return nullptr;
    return &*at;
}

std::span<const PlacedItem> Platforms::cell_items(std::uint64_t cell) const {
    // A few items over a grid of up to hundreds of thousands of cells: found
    // by search, so a placement costs nothing per cell of the world.
    const auto first = std::lower_bound(placed_.begin(), placed_.end(), cell,
                                        [](const PlacedItem& p, std::uint64_t c) { return p.cell < c; });
    auto last = first;
    while (last != placed_.end() && last->cell == cell) ++last;
    return {first, last};
}

}  // namespace qm_move::dynamic
