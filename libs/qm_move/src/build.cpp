// World construction: terrain cells, collider shapes, the 8 m grid and its
// solid lists, then the switch tables and the platforms. Every derived number
// must come out as the world service's build makes it: f32 arithmetic in the
// written order, sums as written, orders as stated (colliders by id, cells
// rows outer).
#include <algorithm>
#include <limits>
#include <map>
#include <new>

#include "arith.hpp"
#include "qm_move/world.hpp"

namespace qm_move {

namespace tile = qm_formats::tile;
namespace continent = qm_formats::continent;
using detail::kInfinity;
using detail::kNone32;
using detail::max_num;
using detail::min_num;
using detail::root;

std::string_view text(BuildError error) {
    switch (error) {
        case BuildError::Empty: return "Empty";
        case BuildError::InvalidTile: return "InvalidTile";
        case BuildError::DuplicateTile: return "DuplicateTile";
        case BuildError::ConflictingPrism: return "ConflictingPrism";
        case BuildError::UnsupportedCollider: return "UnsupportedCollider";
        case BuildError::TooLarge: return "TooLarge";
        case BuildError::InvalidContinent: return "InvalidContinent";
        case BuildError::InvalidGridOrigin: return "InvalidGridOrigin";
    }
    // Reached when the value matches none of the enumerators above. There is no default case, so
    // compilers that check enum switches can point out a newly added enumerator that has no text
    // here.
    return "TooLarge";
}

std::ostream& operator<<(std::ostream& out, BuildError error) { return out << text(error); }

std::ostream& operator<<(std::ostream& out, const UnknownSwitch& error) {
    return out << "UnknownSwitch(" << error.id << ")";
}

namespace {

constexpr std::uint32_t kCellsPerTile = 128 * 128;
// With at most 4,096 slots and duplicates refused, the cells number at most 4,096 * 16,384 =
// 67,108,864, so the 32-bit cell index that terrain_sample computes cannot overflow. Raising this
// limit means checking that arithmetic again.
constexpr std::uint64_t kMaxTileSlots = 4'096;
// 1,024 tiles of 64 grid cells give 65,536 columns or rows, the highest being 65,535. That is the
// largest value the 16-bit first_column and first_row of an Item can hold, so this limit and that
// field width belong together.
constexpr std::uint64_t kMaxTilesPerAxis = 1'024;
constexpr std::uint64_t kMaxColliders = 4'294'967'294;
constexpr std::uint64_t kMaxSwitches = std::uint64_t{1} << 31;
// Keeps the running sum of registrations within the 32-bit start that build finally writes into
// the grid cells.
constexpr std::uint64_t kMaxRegistrations = 4'294'967'294;
constexpr std::uint64_t kMaxCellItems = 65'535;
constexpr float kNoFlyReach = 3.4028235e38f;

struct Box {
    float min_x = 0;
    float min_z = 0;
    float max_x = 0;
    float max_z = 0;
};

// One distinct tile collider, kept by id during the build.
struct Collider {
    const tile::Prism* prism = nullptr;
    const tile::Cylinder* cylinder = nullptr;
};

// Compares the whole record, not just the id. A prism and a cylinder under one id fall through
// both tests and count as different, which makes build end with ConflictingPrism.
bool same_collider(const Collider& a, const Collider& b) {
    if (a.prism && b.prism) return *a.prism == *b.prism;
    if (a.cylinder && b.cylinder) return *a.cylinder == *b.cylinder;
    return false;
}

// Needs exactly one of the two pointers set, as build's add calls do: without a prism the cylinder
// is dereferenced unchecked.
std::optional<std::uint64_t> switch_of(const Collider& c) { return c.prism ? c.prism->switch_id : c.cylinder->switch_id; }

bool same_bits4(float a, float b, float c, float d) {
    return detail::same_bits(a, b) && detail::same_bits(a, c) && detail::same_bits(a, d);
}
// Negative zero is refused because the flat shortcut returns the stored corner as it is, while
// interpolating four -0 corners yields +0: -0 - -0 is +0, and adding that to -0 gives +0. Infinite
// corners would interpolate to NaN, so they are refused too.
bool flat_value(float v) { return detail::finite(v) && std::bit_cast<std::uint32_t>(v) != 0x8000'0000u; }

// The vertical part of the unit normal of a plane rising a per metre in x and b per metre in z.
// Level ground gives 1 and steeper ground gives less: a = 0.75, b = 0 gives 1 / root(1.5625) =
// 0.8. A smaller factor therefore means a steeper surface throughout this code.
float slope_factor(float a, float b) { return 1.0f / root((a * a + 1.0f) + b * b); }

// The highest point of a cell's two triangle planes over the whole cell.
float cell_top(float h00, float h10, float h01, float h11) {
    // A plane over a square peaks at a corner, so adding only the positive rises finds its
    // maximum. Each plane is also followed beyond its own triangle, so the result can exceed all
    // four corners: h00 = 0, h10 = 4, h01 = 4, h11 = 0 gives 8. It is an upper bound, not the
    // exact peak.
    const float a = (h00 + max_num(h10 - h00, 0.0f)) + max_num(h01 - h00, 0.0f);
    const float b = max_num(h10 - h11, 0.0f) + (h11 + max_num(h01 - h11, 0.0f));
    return max_num(a, b);
}

std::vector<Planar> footprint(std::uint8_t count, const std::array<tile::Vec2, 8>& vertices) {
    std::vector<Planar> out;
    for (std::size_t i = 0; i < std::min<std::size_t>(count, 8); ++i) out.push_back({vertices[i].x, vertices[i].z});
    return out;
}

// The first vertex seeds the box before the loop, so the list must not be empty.
Box box_of(std::span<const Planar> vertices) {
    Box box{vertices[0].x, vertices[0].z, vertices[0].x, vertices[0].z};
    for (const Planar& v : vertices) {
        box.min_x = std::min(box.min_x, v.x);
        box.max_x = std::max(box.max_x, v.x);
        box.min_z = std::min(box.min_z, v.z);
        box.max_z = std::max(box.max_z, v.z);
    }
    return box;
}

// The f32 positions whose local coordinate falls in the whole metre [k, k + 1]
// on one axis, widened outwards by a few units in the last place so that the
// coverage test stays conservative. Present only where both ends are finite.
struct MetreBounds {
    std::vector<float> lo;
    std::vector<float> hi;
    std::vector<std::uint8_t> present;

    MetreBounds(const AxisRecord& axis, std::uint64_t metres) : lo(metres), hi(metres), present(metres) {
        using detail::next_down;
        using detail::next_up;
        // Up to 4,194,304 cells, or 16,777,216 metres, whole metres are exact in a float. The
        // limit of 16,777,215 on k below keeps k + 1 exact as well.
        const bool axis_fits = axis.cell_count <= 4'194'304.0f;
        for (std::uint64_t k = 0; k < metres; ++k) {
            const float kf = static_cast<float>(k);
            // Undoes the local coordinate step by step, stepping down after each rounding so that
            // the end never lands inside the metre; the upper end mirrors this with next_up. With
            // origin 512, offset 1024 and k = 5, lo comes out just below 1541 and hi just above
            // 1542.
            const float l = next_down(axis.origin + next_down(next_down(axis.offset + next_down(next_down(next_down(kf / 4) * 4)))));
            const float h =
                next_up(axis.origin + next_up(next_up(axis.offset + next_up(next_up(next_up((kf + 1) / 4) * 4)))));
            lo[k] = l;
            hi[k] = h;
            present[k] = k <= 16'777'215 && axis_fits && detail::finite(l) && detail::finite(h);
        }
    }
};

// A metre index from a local coordinate: truncated, clamped into [0, last].
std::int64_t clamp_metre(float local, std::int64_t last) {
    return std::clamp<std::int64_t>(detail::to_i64(local), 0, last);
}

}  // namespace

// The cell is split along the diagonal u + v = 1, from the h10 corner to the h01 corner, and both
// formulas meet there. Corners h00 = 0, h10 = 4, h01 = 8, h11 = 16 at u = v = 0.75 use the second
// one: 16 + 0.25 * (8 - 16) + 0.25 * (4 - 16) = 11.
float Cell::height_at(float u, float v) const {
    if (flags & kCellFlatGround) return h00;
    if (u + v <= 1) return (h00 + u * (h10 - h00)) + v * (h01 - h00);
    return (h11 + (1 - u) * (h01 - h11)) + (1 - v) * (h10 - h11);
}

bool Cell::covers(float u, float v) const {
    if (covered == 0) return false;
    // One bit per square metre of the 4 m cell, x first, in the same layout that build's cover
    // pass writes: u = 0.6, v = 0.3 gives 2 + 1 * 4 = bit 6. The mask keeps the shift within the
    // 16 bits even when u or v reaches 1.
    const std::int32_t bit = (detail::to_i32(u * 4) + detail::to_i32(v * 4) * 4) & 15;
    return ((covered >> bit) & 1) != 0;
}

Support Support::from_sample(const TerrainSample& sample) {
    Support s;
    // A hole or a point outside the terrain becomes ground at -infinity, which loses to any finite
    // height in a max, with the slope factor of a level surface.
    s.ground = sample.found ? sample.height : -kInfinity;
    s.ceiling = kInfinity;
    s.slope = sample.found ? sample.slope : 1.0f;
    return s;
}

// Builds into a local World, so a failure at any step hands back only the error. The collider map
// points into tiles, which must stay in place and unchanged until the shapes have been made. Later
// steps lean on earlier ones: switch ids before shape links, boxes before counts, counts before
// items, and item starts before refresh_cell.
std::expected<World, BuildError> World::build(std::vector<tile::ServerTile> tiles, const continent::Continent& cont,
                                              std::optional<std::pair<std::int32_t, std::int32_t>> origin) try {
    if (!cont.validate()) return std::unexpected(BuildError::InvalidContinent);
    if (tiles.empty()) return std::unexpected(BuildError::Empty);

    World w;
    std::int32_t first_x = tiles[0].x, first_z = tiles[0].z, last_x = tiles[0].x, last_z = tiles[0].z;
    for (const tile::ServerTile& t : tiles) {
        first_x = std::min(first_x, t.x);
        first_z = std::min(first_z, t.z);
        last_x = std::max(last_x, t.x);
        last_z = std::max(last_z, t.z);
    }
    const auto [origin_x, origin_z] = origin.value_or(std::pair{first_x, first_z});
    // An origin may lie before the first tile but not after it, which keeps the offset of both
    // axis records at zero or more.
    if (origin_x > first_x || origin_z > first_z) return std::unexpected(BuildError::InvalidGridOrigin);

    // Widened before subtracting, since two 32-bit tile coordinates can lie further apart than a
    // 32-bit integer can express.
    const std::uint64_t width = static_cast<std::uint64_t>(std::int64_t{last_x} - first_x) + 1;
    const std::uint64_t height = static_cast<std::uint64_t>(std::int64_t{last_z} - first_z) + 1;
    std::uint64_t slots = 0;
    // Both factors can reach 2^32, and their product would then wrap to 0 and pass the size
    // comparison. The overflow test has to come first.
    if (__builtin_mul_overflow(width, height, &slots) || slots > kMaxTileSlots) {
        return std::unexpected(BuildError::TooLarge);
    }
    w.width_ = width;
    w.height_ = height;
    w.first_x_ = first_x;
    w.first_z_ = first_z;

    w.tile_slots_.assign(slots, kNone32);
    // More tiles than slots cannot all be placed: a duplicate ends the build
    // before the extra cells are needed.
    w.cells_.reserve(std::min<std::uint64_t>(tiles.size(), slots) * kCellsPerTile);
    // Once one tile has a water layer, a water record is pushed for the cells of all tiles, so
    // that one index serves both cells_ and water_cells_. Without any layer the water array stays
    // empty and must not be indexed.
    const bool water_layers = std::any_of(tiles.begin(), tiles.end(), [](const auto& t) { return t.water.has_value(); });
    if (water_layers) w.water_cells_.reserve(w.cells_.capacity());

    std::map<std::uint64_t, Collider> colliders;
    for (std::size_t k = 0; k < tiles.size(); ++k) {
        const tile::ServerTile& t = tiles[k];
        if (!t.validate()) return std::unexpected(BuildError::InvalidTile);

        const std::vector<float>& h = t.heights;
        for (std::uint32_t cz = 0; cz < 128; ++cz) {
            for (std::uint32_t cx = 0; cx < 128; ++cx) {
                // Heights are stored per corner, 129 to a row, so neighbouring cells share
                // corners. The last cell (127, 127) starts at 16,510, and its far corner, 130
                // further on, is 16,640, the last of 129 * 129 values.
                const std::size_t i00 = cx + 129 * cz;
                Cell c;
                c.h00 = h[i00];
                c.h10 = h[i00 + 1];
                c.h01 = h[i00 + 129];
                c.h11 = h[i00 + 130];
                // A cell is 4 m wide, so a quarter of the height difference is the rise per metre.
                // A difference of 3 along x alone gives 0.75 and a slope factor of 0.8. slope_b
                // takes the two edges that meet at h11, matching the second triangle of height_at.
                const float sx = (c.h10 - c.h00) * 0.25f;
                const float sz = (c.h01 - c.h00) * 0.25f;
                c.slope_a = 1.0f / root((sx * sx + 1.0f) + sz * sz);
                const float bx = (c.h11 - c.h01) * 0.25f;
                const float bz = (c.h11 - c.h10) * 0.25f;
                c.slope_b = 1.0f / root((bx * bx + 1.0f) + bz * bz);
                c.hole = t.holes.get(cx, cz) ? 1 : 0;
                // Infinity stands for a cell that no solid touches; the cover pass lowers it with
                // min_num.
                c.solid_slope = kInfinity;
                const bool water = t.water && t.water->cells.get(cx, cz) && !c.hole;
                if (water) c.flags |= kCellWater;
                if (same_bits4(c.h00, c.h10, c.h01, c.h11) && flat_value(c.h00)) c.flags |= kCellFlatGround;
                WaterCell wc;
                if (t.water) {
                    const std::vector<float>& wh = t.water->heights;
                    wc = {wh[i00], wh[i00 + 1], wh[i00 + 129], wh[i00 + 130]};
                    if (water && same_bits4(wc.w00, wc.w10, wc.w01, wc.w11) && flat_value(wc.w00)) {
                        c.flags |= kCellFlatWater;
                    }
                }
                w.cells_.push_back(c);
                if (water_layers) w.water_cells_.push_back(wc);
            }
        }

        // Slots run along x first: with first tile (2, 5) and width 3, tile (4, 6) gets slot 2 + 1
        // * 3 = 5. The slot stores the tile's position in the input, because cells_ holds its
        // blocks of 16,384 cells in that order and not in slot order.
        const std::uint64_t slot = static_cast<std::uint64_t>(std::int64_t{t.x} - first_x) +
                                   static_cast<std::uint64_t>(std::int64_t{t.z} - first_z) * width;
        if (w.tile_slots_[slot] != kNone32) return std::unexpected(BuildError::DuplicateTile);
        w.tile_slots_[slot] = static_cast<std::uint32_t>(k);

        // A collider that straddles tiles is stored in each of them and kept once.
        auto add = [&](std::uint64_t id, const Collider& c) -> std::optional<BuildError> {
            const auto [at, inserted] = colliders.emplace(id, c);
            if (!inserted && !same_collider(at->second, c)) return BuildError::ConflictingPrism;
            return std::nullopt;
        };
        for (const tile::Prism& p : t.prisms) {
            // Colliders attached to a platform are not accepted in tiles; platforms are built from
            // the continent's own list near the end.
            if (p.platform_id) return std::unexpected(BuildError::UnsupportedCollider);
            if (auto e = add(p.id, {&p, nullptr})) return std::unexpected(*e);
        }
        for (const tile::Cylinder& c : t.cylinders) {
            if (c.platform_id) return std::unexpected(BuildError::UnsupportedCollider);
            if (auto e = add(c.id, {nullptr, &c})) return std::unexpected(*e);
        }
    }
    if (colliders.size() > kMaxColliders || width > kMaxTilesPerAxis || height > kMaxTilesPerAxis) {
        return std::unexpected(BuildError::TooLarge);
    }

    w.has_terrain_water_ = std::any_of(w.cells_.begin(), w.cells_.end(), [](const Cell& c) { return c.flags & kCellWater; });
    for (const auto& [id, c] : colliders) {
        const tile::ColliderKind kind = c.prism ? c.prism->kind : c.cylinder->kind;
        if (kind == tile::ColliderKind::water_volume) w.has_water_volumes_ = true;
        if (kind == tile::ColliderKind::climb_surface) w.has_climb_surfaces_ = true;
    }

    w.columns_ = width * 64;
    w.rows_ = height * 64;
    const std::uint64_t grid_cells = w.columns_ * w.rows_;
    // The extra entry at the end lets cell_items read the start of the following cell for the last
    // cell too. A top of -infinity means that nothing has been found in the cell yet.
    w.grid_.assign(grid_cells + 1, GridCell{0, 1.0f, -kInfinity, 0, 0, 1});
    std::vector<std::uint64_t> counter(grid_cells + 1, 0);
    auto axis = [](std::int32_t origin_tile, std::int32_t first, std::uint64_t tiles_on_axis) {
        AxisRecord a;
        a.origin = static_cast<float>(origin_tile) * 512;
        a.offset = static_cast<float>(std::int64_t{first} - origin_tile) * 512;
        a.tile_count = static_cast<float>(tiles_on_axis);
        a.cell_count = static_cast<float>(tiles_on_axis * 128);
        a.last_grid = static_cast<std::int32_t>(tiles_on_axis * 64 - 1);
        return a;
    };
    w.x_axis_ = axis(origin_x, first_x, width);
    w.z_axis_ = axis(origin_z, first_z, height);

    // Terrain tops, tile by tile in slot order.
    for (std::uint64_t slot = 0; slot < slots; ++slot) {
        const std::uint32_t ordinal = w.tile_slots_[slot];
        if (ordinal == kNone32) continue;
        const std::uint64_t slot_column = slot % width;
        const std::uint64_t slot_row = slot / width;
        for (std::uint32_t cz = 0; cz < 128; ++cz) {
            for (std::uint32_t cx = 0; cx < 128; ++cx) {
                const std::size_t index = std::size_t{ordinal} * kCellsPerTile + cz * 128 + cx;
                const Cell& c = w.cells_[index];
                if (c.hole) continue;
                float t = cell_top(c.h00, c.h10, c.h01, c.h11);
                if (c.flags & kCellWater) {
                    const WaterCell& wc = w.water_cells_[index];
                    t = max_num(t, cell_top(wc.w00, wc.w10, wc.w01, wc.w11));
                }
                // One 8 m grid cell takes in 2 by 2 terrain cells, hence the halving: in slot
                // column 1, cx = 5 falls into grid column 64 + 2 = 66. Holes were skipped above,
                // so they leave the top alone.
                GridCell& g = w.grid_[(slot_row * 64 + cz / 2) * w.columns_ + slot_column * 64 + cx / 2];
                g.top = max_num(g.top, t);
            }
        }
    }

    // Switch ids, ascending and unique.
    for (const auto& [id, c] : colliders) {
        if (auto s = switch_of(c)) w.switch_ids_.push_back(*s);
    }
    std::sort(w.switch_ids_.begin(), w.switch_ids_.end());
    // unique removes only adjacent repeats, so the sort has to come first. A shape's link is a
    // position in this list: ids 40, 7, 40 become 7, 40, and both shapes with id 40 link to 1. The
    // lower_bound below finds an exact match because the ids come from the same colliders.
    w.switch_ids_.erase(std::unique(w.switch_ids_.begin(), w.switch_ids_.end()), w.switch_ids_.end());
    if (w.switch_ids_.size() >= kMaxSwitches) return std::unexpected(BuildError::TooLarge);

    // Collider shapes in id order, then the no-fly areas.
    std::vector<Box> boxes;
    // boxes runs parallel to the shape list, and the registration loops pair the two by index. A
    // shape must therefore be pushed together with its box, in the same order.
    boxes.reserve(colliders.size() + cont.flight.no_fly_areas.size());
    w.shapes_.list.reserve(colliders.size() + cont.flight.no_fly_areas.size());
    auto add_polygon = [&](Shape s, std::span<const Planar> vertices) {
        EdgeBlock* more = nullptr;
        // Footprints with more than four vertices take one extra block, whose index is noted
        // before the block is appended. The pointer is good only until the blocks grow again, so
        // it is used at once and not kept.
        if (vertices.size() > 4) {
            s.more_edges = static_cast<std::uint32_t>(w.shapes_.blocks.size());
            more = &w.shapes_.blocks.emplace_back();
        }
        set_footprint(s, vertices, more);
        w.shapes_.list.push_back(s);
        boxes.push_back(box_of(vertices));
    };
    for (const auto& [id, c] : colliders) {
        Shape s;
        std::optional<std::uint64_t> switch_id = switch_of(c);
        if (switch_id) {
            const auto at = std::lower_bound(w.switch_ids_.begin(), w.switch_ids_.end(), *switch_id);
            s.link = static_cast<std::uint32_t>(at - w.switch_ids_.begin());
        }
        if (c.prism) {
            const tile::Prism& p = *c.prism;
            s.bottom = p.y_min;
            s.a = p.top.x;
            s.b = p.top.z;
            s.c = p.top.constant;
            s.slope = slope_factor(s.a, s.b);
            s.kind = s.authored_kind = static_cast<ShapeKind>(p.kind);
            const std::vector<Planar> vertices = footprint(p.vertex_count, p.vertices);
            add_polygon(s, vertices);
        } else {
            const tile::Cylinder& cy = *c.cylinder;
            s.bottom = cy.bottom;
            s.c = cy.top;
            s.slope = 1.0f;
            s.kind = s.authored_kind = static_cast<ShapeKind>(cy.kind);
            s.round = 1;
            s.centre_x = cy.centre_x;
            s.centre_z = cy.centre_z;
            s.radius = cy.radius;
            w.shapes_.list.push_back(s);
            boxes.push_back({cy.centre_x - cy.radius, cy.centre_z - cy.radius, cy.centre_x + cy.radius,
                             cy.centre_z + cy.radius});
        }
    }
    // Appended after the colliders, so that collider shapes keep the leading indices in id order.
    // Bottom and top are the largest finite floats, making the area span practically all heights
    // without bringing infinities into the shape.
    for (const continent::NoFlyArea& area : cont.flight.no_fly_areas) {
        Shape s;
        s.bottom = -kNoFlyReach;
        s.c = kNoFlyReach;
        s.slope = slope_factor(0, 0);
        s.kind = s.authored_kind = ShapeKind::no_fly;
        const std::vector<Planar> vertices = footprint(area.vertex_count, area.vertices);
        add_polygon(s, vertices);
    }

    // Registration counts, kept at the next cell so that a running sum gives
    // each cell's start. A cell's item count must fit 16 bits: checking it
    // here, before the items are allocated, ends the same builds with the
    // same error as checking it once they are written.
    std::uint64_t registrations = 0;
    for (const Box& b : boxes) {
        const CellRange r = w.grid_range(b.min_x, b.max_x, b.min_z, b.max_z);
        for (std::uint32_t row = r.first_row; row <= r.last_row; ++row) {
            for (std::uint32_t col = r.first_column; col <= r.last_column; ++col) {
                if (++counter[std::size_t{w.grid_index(col, row)} + 1] > kMaxCellItems) {
                    return std::unexpected(BuildError::TooLarge);
                }
            }
        }
        registrations += std::uint64_t{r.last_row - r.first_row + 1} * (r.last_column - r.first_column + 1);
        if (registrations > kMaxRegistrations) return std::unexpected(BuildError::TooLarge);
    }
    // Turns counts into starts: counts of 2, 0 and 3 are held as 0, 2, 0, 3 and become 0, 2, 2, 5.
    // The empty middle cell then starts and ends at 2, and the last entry is the total.
    for (std::size_t i = 1; i < counter.size(); ++i) counter[i] += counter[i - 1];
    // A separate copy moves forward while items are written; counter must keep the original starts
    // for the grid cells.
    std::vector<std::uint64_t> cursor(counter.begin(), counter.end() - 1);
    w.items_.resize(registrations);

    // Metre bounds of the coverage pass, per axis.
    const MetreBounds x_bounds(w.x_axis_, width * 512);
    const MetreBounds z_bounds(w.z_axis_, height * 512);
    const std::int64_t last_metre_x = static_cast<std::int64_t>(w.x_axis_.cell_count) * 4 - 1;
    const std::int64_t last_metre_z = static_cast<std::int64_t>(w.z_axis_.cell_count) * 4 - 1;

    // The 1 m squares of terrain a permanent solid shape touches.
    auto cover = [&](const Shape& s, const Box& b) {
        // std::clamp requires its lower bound not to exceed the upper one, so a negative last
        // metre has to leave before clamp_metre is called.
        if (last_metre_x < 0 || last_metre_z < 0) return;
        // The box is widened by the same half metre of clearance that the tests below use. A box
        // outside the terrain is clamped onto border metres, where the test for the individual
        // square still decides.
        const std::int64_t mx0 = clamp_metre(w.x_axis_.local(b.min_x - 0.5f), last_metre_x);
        const std::int64_t mx1 = clamp_metre(w.x_axis_.local(b.max_x + 0.5f), last_metre_x);
        const std::int64_t mz0 = clamp_metre(w.z_axis_.local(b.min_z - 0.5f), last_metre_z);
        const std::int64_t mz1 = clamp_metre(w.z_axis_.local(b.max_z + 0.5f), last_metre_z);
        const ShapeEdges edges = w.edges(s);
        for (std::int64_t gz = mz0 / 4; gz <= mz1 / 4; ++gz) {
            for (std::int64_t gx = mx0 / 4; gx <= mx1 / 4; ++gx) {
                // The high bits select the tile and the low seven the cell within it: gx = 300 is
                // tile column 2, cell 44.
                const std::uint32_t ordinal = w.tile_slots_[(gz >> 7) * width + (gx >> 7)];
                if (ordinal == kNone32) continue;
                Cell& cell = w.cells_[std::size_t{ordinal} * kCellsPerTile + (gz & 127) * 128 + (gx & 127)];
                bool touched_any = false;
                for (std::int64_t zs = 0; zs < 4; ++zs) {
                    const std::int64_t kz = gz * 4 + zs;
                    if (kz < mz0 || kz > mz1 || !z_bounds.present[kz]) continue;
                    const float z_lo = z_bounds.lo[kz];
                    const float z_hi = z_bounds.hi[kz];
                    for (std::int64_t xs = 0; xs < 4; ++xs) {
                        const std::int64_t kx = gx * 4 + xs;
                        if (kx < mx0 || kx > mx1 || !x_bounds.present[kx]) continue;
                        const float x_lo = x_bounds.lo[kx];
                        const float x_hi = x_bounds.hi[kx];
                        bool touched = true;
                        if (s.round) {
                            // Clamping the centre into the square gives the square's nearest
                            // point. For centre 10 and radius 2, level in z, the square from 13 to
                            // 14 has d2 of about 9 against 2.5 * 2.5 = 6.25 and is left out; the
                            // one from 12 to 13 has about 4 and is marked. Values that are not
                            // finite leave the square marked.
                            const float dx = min_num(x_hi, max_num(x_lo, s.centre_x)) - s.centre_x;
                            const float dz = min_num(z_hi, max_num(z_lo, s.centre_z)) - s.centre_z;
                            const float d2 = dx * dx + dz * dz;
                            const float r = 0.5f + s.radius;
                            if (detail::finite(d2) && detail::finite(r * r) && d2 >= r * r) touched = false;
                        } else {
                            // A square is ruled out once its nearest corner lies at least 0.5
                            // beyond a single edge. The sign of the normal picks that corner: with
                            // normal (1, 0) and start_x = 20, a square beginning at 21 gives d of
                            // about 1 and is dropped. Beyond a vertex no single edge may reach
                            // 0.5, so extra squares can stay marked. The far corner serves only to
                            // confirm that the arithmetic stays finite.
                            for (std::uint32_t i = 0; i < edges.size() && touched; ++i) {
                                const Edge& e = edges[i];
                                const bool px = e.normal_x >= 0;
                                const bool pz = e.normal_z >= 0;
                                const float near_x = e.normal_x * ((px ? x_lo : x_hi) - e.start_x);
                                const float near_z = e.normal_z * ((pz ? z_lo : z_hi) - e.start_z);
                                const float far_x = e.normal_x * ((px ? x_hi : x_lo) - e.start_x);
                                const float far_z = e.normal_z * ((pz ? z_hi : z_lo) - e.start_z);
                                const float d = near_x + near_z;
                                if (d >= 0.5f && detail::finite(d) && detail::finite(near_x) && detail::finite(near_z) &&
                                    detail::finite(far_x) && detail::finite(far_z)) {
                                    touched = false;
                                }
                            }
                        }
                        if (touched) {
                            cell.covered = static_cast<std::uint16_t>(cell.covered | (1u << (xs + 4 * zs)));
                            touched_any = true;
                        }
                    }
                }
                // Keeps the smallest factor, hence the steepest solid top, among the shapes that
                // mark a square in this cell.
                if (touched_any) cell.solid_slope = min_num(cell.solid_slope, s.slope);
            }
        }
    };

    for (std::size_t i = 0; i < w.shapes_.list.size(); ++i) {
        const Shape& s = w.shapes_.list[i];
        const Box& b = boxes[i];
        if (s.kind == ShapeKind::solid) {
            w.min_solid_slope_ = min_num(w.min_solid_slope_, s.slope);
            // Switched shapes are covered too, at their authored size: the
            // cheap walking paths trust these bits alone, and a door or trunk
            // that comes back on must block there. Coverage is never
            // recomputed, so an open door only costs the general path, which
            // skips off shapes; a trunk never grows past its authored size.
            cover(s, b);
        }
        if (s.kind == ShapeKind::solid || s.kind == ShapeKind::water_volume || s.kind == ShapeKind::no_fly) {
            const bool flat = s.kind == ShapeKind::solid && s.flat_top();
            const CellRange r = w.grid_range(b.min_x - 0.5f, b.max_x + 0.5f, b.min_z - 0.5f, b.max_z + 0.5f);
            for (std::uint32_t row = r.first_row; row <= r.last_row; ++row) {
                for (std::uint32_t col = r.first_column; col <= r.last_column; ++col) {
                    GridCell& g = w.grid_[w.grid_index(col, row)];
                    // The top bounds what a cell holds from above. Only a level solid has a usable
                    // height; sloped solids, water volumes and no-fly areas set infinity, which
                    // later max_num calls keep, so the order of shapes does not matter. The range
                    // is widened by half a metre, so neighbouring cells within that reach are
                    // raised too.
                    g.top = flat ? max_num(g.top, s.c) : kInfinity;
                }
            }
        }
        // Must be the same unwidened range as in the counting loop. Any difference would push a
        // cell's cursor into the items of the next cell.
        const CellRange r = w.grid_range(b.min_x, b.max_x, b.min_z, b.max_z);
        for (std::uint32_t row = r.first_row; row <= r.last_row; ++row) {
            for (std::uint32_t col = r.first_column; col <= r.last_column; ++col) {
                const std::uint32_t cell = w.grid_index(col, row);
                w.items_[cursor[cell]++] = Item{b.min_x,
                                                b.min_z,
                                                b.max_x,
                                                b.max_z,
                                                static_cast<std::uint32_t>(i),
                                                static_cast<std::uint16_t>(r.first_column),
                                                static_cast<std::uint16_t>(r.first_row)};
                if (s.kind == ShapeKind::water_volume) w.grid_[cell].water_volume = 1;
            }
        }
    }

    for (std::size_t i = 0; i < w.grid_.size(); ++i) w.grid_[i].start = static_cast<std::uint32_t>(counter[i]);
    // The solid list has the same size and starts as the full list, so a cell's solid items always
    // fit in its own stretch. refresh_cell needs the starts written just above.
    w.solid_items_.resize(w.items_.size());
    for (std::uint32_t cell = 0; cell < grid_cells; ++cell) w.refresh_cell(cell);

    w.build_switch_tables();
    w.flight_ceiling_ = cont.flight.ceiling;
    w.has_no_fly_areas_ = !cont.flight.no_fly_areas.empty();

    // Platforms receive the world with its grid, shapes and switch tables already in place. The
    // dynamic cells are rebuilt only after the result has been moved into the world.
    auto platforms = dynamic::Platforms::build(w, cont.platforms);
    if (!platforms) return std::unexpected(platforms.error());
    w.platforms_ = std::move(*platforms);
    w.rebuild_dynamic_cells();

    w.trees_ = cont.trees.species;
    w.log_flag_ = cont.log_flag;
    return w;
} catch (const std::bad_alloc&) {
    // The limits above still allow worlds far larger than any machine holds.
    return std::unexpected(BuildError::TooLarge);
}

// Maps metres to 8 m cells, both ends inclusive: local 20 gives 20 * 0.125 = 2.5, cell 2.
// Positions outside the grid are clamped to the border and NaN goes to cell 0, so a range with
// ordered ends always names at least one existing cell.
CellRange World::grid_range(float min_x, float max_x, float min_z, float max_z) const {
    auto index = [](const AxisRecord& axis, float p) {
        const std::int32_t i = detail::to_i32(axis.local(p) * 0.125f);
        return static_cast<std::uint32_t>(std::clamp(i, 0, axis.last_grid));
    };
    return {index(x_axis_, min_x), index(x_axis_, max_x), index(z_axis_, min_z), index(z_axis_, max_z)};
}

std::span<const Item> World::cell_items(std::uint32_t cell) const {
    return std::span<const Item>(items_).subspan(grid_[cell].start, grid_[cell + 1].start - grid_[cell].start);
}

std::span<const Item> World::cell_solid_items(std::uint32_t cell) const {
    return std::span<const Item>(solid_items_).subspan(grid_[cell].start, grid_[cell].solid_count);
}

// Recomputes a cell's solid summary from the current kind of its shapes, so it can be run again
// after a kind changes. Solids are packed at the front of the cell's stretch in item order. Shapes
// that are off add nothing and leave only_solid set, as does an empty cell.
void World::refresh_cell(std::uint32_t cell) {
    GridCell& g = grid_[cell];
    g.solid_count = 0;
    g.solid_slope = 1.0f;
    g.only_solid = 1;
    for (const Item& item : cell_items(cell)) {
        const Shape& s = shapes_.list[item.shape];
        switch (s.kind) {
            case ShapeKind::solid:
                solid_items_[g.start + g.solid_count++] = item;
                g.solid_slope = min_num(g.solid_slope, s.slope);
                break;
            case ShapeKind::water_volume:
            case ShapeKind::climb_surface:
            case ShapeKind::no_fly: g.only_solid = 0; break;
            case ShapeKind::off: break;
        }
    }
}

// Outside the terrain or on an empty slot the default sample comes back. Over a hole, cell, u and
// v are filled in but found stays false, so callers must test found before using the height. Local
// x = 1030 gives u = 257.5: tile column 2, cell 1, fraction 0.5.
TerrainSample World::terrain_sample(float x, float z) const {
    TerrainSample s;
    const float u = x_axis_.local(x) * 0.25f;
    const float v = z_axis_.local(z) * 0.25f;
    // NaN is outside too.
    if (!(u >= 0 && v >= 0 && u < x_axis_.cell_count && v < z_axis_.cell_count)) return s;
    // The range check above must come first: converting a negative, NaN or oversized float
    // straight to an unsigned integer is undefined.
    const auto cx = static_cast<std::uint32_t>(u);
    const auto cz = static_cast<std::uint32_t>(v);
    const std::uint32_t ordinal = tile_slots_[(cz >> 7) * width_ + (cx >> 7)];
    if (ordinal == kNone32) return s;
    s.cell = ordinal * kCellsPerTile + (cz & 127) * 128 + (cx & 127);
    s.u = u - static_cast<float>(cx);
    s.v = v - static_cast<float>(cz);
    const Cell& c = cells_[s.cell];
    if (c.hole) return s;
    s.found = true;
    s.height = c.height_at(s.u, s.v);
    s.slope = c.slope_at(s.u, s.v);
    return s;
}

bool World::any_dynamic_cell(const CellRange& range) const {
    // An empty word list means that no cell is dynamic, and leaving here also avoids looking up
    // bits that do not exist.
    if (dynamic_words_.empty()) return false;
    for (std::uint32_t row = range.first_row; row <= range.last_row; ++row) {
        for (std::uint32_t col = range.first_column; col <= range.last_column; ++col) {
            if (dynamic_cell(grid_index(col, row))) return true;
        }
    }
    return false;
}

}  // namespace qm_move
