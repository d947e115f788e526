// The collision world the movement step runs in: the terrain height field in
// 4 m cells, the collider shapes registered in a uniform 8 m grid, the switch
// tables, the tree trunks and the moving platforms. Built once per world
// session from the server tiles of the world envelope and the continent; the
// world service builds the same world from the same data, so every derived
// number (heights, slopes, bounds, cell assignments, orders) is part of the
// movement contract.
//
// The world owns no threads and takes no locks: the session thread that owns
// it applies the per-tick changes and asks the queries.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "qm_formats/continent.hpp"
#include "qm_formats/tile.hpp"
#include "qm_move/build_error.hpp"
#include "qm_move/dynamic.hpp"
#include "qm_move/records.hpp"
#include "qm_move/shape.hpp"

namespace qm_move {

class Mover;

// The first id of a list of changes that the world does not know.
struct UnknownSwitch {
    std::uint64_t id = 0;

    friend bool operator==(const UnknownSwitch&, const UnknownSwitch&) = default;
};
std::ostream& operator<<(std::ostream& out, const UnknownSwitch& error);

using Applied = std::expected<void, UnknownSwitch>;

struct SwitchChange {
    std::uint64_t id = 0;
    bool on = false;
};

// The collision size of a tree at a site.
struct TrunkSize {
    float radius = 0;
    float height = 0;
};

struct Trunk {
    std::uint64_t id = 0;  // a tree-site trunk switch
    TrunkSize size;
};

// What a tree site's life stage means for collision.
struct TreeEffect {
    TrunkSize trunk;
    std::uint64_t log_switch = 0;
    std::uint8_t log_state = 0;  // 0 off, 1 on, 2 the world has no such log switch
};

// Cell flags.
inline constexpr std::uint8_t kCellWater = 1;       // holds water (never a hole)
inline constexpr std::uint8_t kCellFlatGround = 2;  // four equal heights, finite and not -0.0
inline constexpr std::uint8_t kCellFlatWater = 4;   // water with four equal surface heights

// One 4 m terrain cell.
struct alignas(32) Cell {
    float h00 = 0;  // corner heights (cx, cz), (cx+1, cz), (cx, cz+1), (cx+1, cz+1)
    float h10 = 0;
    float h01 = 0;
    float h11 = 0;
    float slope_a = 1;  // upward component of the normal of triangle A (u + v <= 1)
    float slope_b = 1;  // the same for triangle B (u + v > 1)
    // Smallest top slope factor of the permanent solid colliders touching the
    // cell; +infinity when none.
    float solid_slope = 0;
    std::uint16_t covered = 0;  // bit x + 4 z per 1 m square an authored solid collider touches
    std::uint8_t hole = 0;
    std::uint8_t flags = 0;

    // The ground at fractions (u, v): h00 on a flat cell, else the triangle's plane.
    float height_at(float u, float v) const;
    float slope_at(float u, float v) const { return u + v <= 1 ? slope_a : slope_b; }
    bool covers(float u, float v) const;
};

static_assert(sizeof(Cell) == 32);

struct WaterCell {
    float w00 = 0;
    float w10 = 0;
    float w01 = 0;
    float w11 = 0;
};

// One 8 m cell of the collider grid; its items are [start, next cell's start).
struct GridCell {
    std::uint32_t start = 0;
    float solid_slope = 1;  // smallest top slope factor of its solid items
    float top = 0;          // upper bound of every surface height in the cell
    std::uint16_t solid_count = 0;
    std::uint8_t water_volume = 0;
    std::uint8_t only_solid = 1;
};

// Per-axis placement of the world: a position p has the local coordinate
// ((p - origin) - offset), always subtracted in that order.
struct AxisRecord {
    float origin = 0;      // origin tile * 512
    float offset = 0;      // (first tile - origin tile) * 512
    float tile_count = 0;  // tiles on the axis
    float cell_count = 0;  // terrain cells on the axis
    std::int32_t last_grid = 0;

    float local(float p) const { return (p - origin) - offset; }
};

// The ground under a point.
struct TerrainSample {
    bool found = false;  // ground found
    float height = 0;
    float slope = 1;
    std::uint32_t cell = 0xFFFF'FFFF;  // off the terrain or on a missing tile
    float u = 0;
    float v = 0;

    bool has_cell() const { return cell != 0xFFFF'FFFF; }
};

// Ground, ceiling and slope around a body.
struct Support {
    float gradient_x = 0;
    float gradient_z = 0;
    float ground = 0;
    float ceiling = 0;
    float slope = 1;
    // -1: terrain or no ground; at or below -2: a moving platform whose
    // runtime index is the low 31 bits; else a shape's link.
    std::int32_t reference = -1;

    static Support from_sample(const TerrainSample& sample);
};

// The solid shapes near a body, gathered once by a mode step's first query and
// read by the later ones when complete.
struct ContactList {
    struct Entry {
        Item item;
        Contact contact;
    };
    std::array<Entry, 8> entries{};
    std::uint8_t count = 0;
    bool results = false;   // entries carry their contact at the query position
    bool complete = false;  // every solid shape near the query is listed

    void reset(bool with_results) {
        count = 0;
        results = with_results;
        complete = true;
    }
    // A ninth shape marks the list incomplete instead of being kept.
    void add(const Item& item, const Contact& contact) {
        if (count == entries.size()) {
            complete = false;
            return;
        }
        entries[count++] = {item, contact};
    }
};

struct ClimbContact {
    float contact_x = 0;
    float contact_z = 0;
    float top = 0;  // the surface's top at the contact point
    float bottom = 0;
};

struct LandingSupport {
    float ground = 0;
    float slope = 1;
};

// An inclusive range of grid cells; never empty, always inside the grid.
struct CellRange {
    std::uint32_t first_column = 0;
    std::uint32_t last_column = 0;
    std::uint32_t first_row = 0;
    std::uint32_t last_row = 0;
};

class World {
public:
    // The world of the given server tiles (all tiles of the world envelope) and
    // the continent read from the same pack. The origin tile defaults to the
    // first tile. Switches start in their authored state, platforms at time 0,
    // no trunks applied.
    static std::expected<World, BuildError> build(std::vector<qm_formats::tile::ServerTile> tiles,
                                                  const qm_formats::continent::Continent& continent,
                                                  std::optional<std::pair<std::int32_t, std::int32_t>> origin = {});

    World(World&&) = default;
    World& operator=(World&&) = default;
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // The movement step: one tick of one character from its quantized input.
    // Never fails and never loops for long; the world is only read.
    StepResult step(const State& state, const QuantizedInput& input, const StepParameters& params) const;

    // Session changes. The operations that take ids check them all first and
    // change nothing when one is unknown, returning the first unknown id.
    Applied set_switch_states(std::span<const SwitchChange> changes);
    Applied set_trunks(std::span<const Trunk> trunks);
    std::optional<TreeEffect> tree_effect(std::uint64_t site, std::uint16_t species, std::uint8_t stage) const;
    // Starts a movement tick: clears the previous tick's change marks, applies
    // the changes and trunks with marks, rebuilds the dynamic-cell bitmap.
    Applied begin_tick_with_trunks(std::span<const SwitchChange> changes, std::span<const Trunk> trunks);
    // Poses the moving platforms at the tick's start and end (1/65,536 ticks).
    void set_platform_time(std::uint64_t previous, std::uint64_t current);
    std::optional<Position> switch_place(std::uint64_t switch_id) const;

    // Stand-alone queries of the session and the in-world app.
    bool overlaps(const Position& p, const Parameters& body) const;
    std::optional<LandingSupport> landing_support(const Position& p, const Parameters& body) const;
    Position flight_landing(const Position& p, const Position& fallback, const Parameters& body,
                            std::uint8_t reach) const;
    std::optional<ClimbContact> climb_contact(const Position& p, const Parameters& body) const;
    std::optional<std::uint64_t> authored_switch_near(const Position& p, const Parameters& body, float reach) const;

    // The queries the movement step is made of.
    TerrainSample terrain_sample(float x, float z) const;
    Support vertical(const Position& p, const Parameters& body, const TerrainSample& sample) const;
    Support vertical_near(const ContactList& list, const Position& p, const Parameters& body,
                          const TerrainSample& sample) const;
    bool solid_overlap(const Position& p, const Parameters& body) const;
    bool solid_overlap_near(const ContactList& list, const Position& p, const Parameters& body) const;
    // The deepest horizontal overlap of the body with a wall around p.
    float penetration(const Position& p, const Parameters& body) const;
    // On steep ground: whether a slide downhill from rest would stop at once.
    // Sets the body's two step heights to 0.
    bool slide_blocked(const Position& p, const TerrainSample& sample, Parameters& body, float tick_seconds) const;
    // Moves from `from` towards `to` but not into terrain steeper than
    // walkable that rises above the feet, sliding along it (in double
    // precision). `to` becomes the reached point at from's height; returns
    // the terrain sample there.
    TerrainSample slide_steep_terrain(const Position& from, Position& to, const Parameters& body) const;
    // True when the body cannot stand at p.
    bool blocked_at(const Position& p, const Parameters& body) const;
    bool in_no_fly(const Position& p, float radius) const;
    // Nothing in the grid cell of (x, z) reaches up to y and no platform is near.
    bool free_air(float x, float z, float radius, float y) const;
    // Carries a character with its platform and pushes it out of colliders
    // that moved or turned on this tick.
    struct Prelude {
        State state;
        bool pushed = false;
    };
    Prelude prelude(const State& state, const Parameters& body) const;

    // The world as built, for the queries and for inspection.
    std::span<const Cell> cells() const { return cells_; }
    std::span<const WaterCell> water_cells() const { return water_cells_; }
    std::span<const std::uint32_t> tile_slots() const { return tile_slots_; }
    std::span<const Shape> shapes() const { return shapes_.list; }
    ShapeEdges edges(const Shape& shape) const { return ShapeEdges(shape, shapes_.blocks); }
    std::span<const Item> items() const { return items_; }
    std::span<const Item> solid_items() const { return solid_items_; }
    std::span<const GridCell> grid_cells() const { return grid_; }
    std::uint64_t grid_columns() const { return columns_; }
    std::uint64_t grid_rows() const { return rows_; }
    std::uint64_t width() const { return width_; }
    std::uint64_t height() const { return height_; }
    std::int32_t first_tile_x() const { return first_x_; }
    std::int32_t first_tile_z() const { return first_z_; }
    const AxisRecord& x_axis() const { return x_axis_; }
    const AxisRecord& z_axis() const { return z_axis_; }
    float min_solid_slope() const { return min_solid_slope_; }
    std::uint32_t switch_count() const { return static_cast<std::uint32_t>(switch_ids_.size()); }
    std::span<const std::uint64_t> switch_ids() const { return switch_ids_; }
    bool switch_on(std::uint32_t index) const { return bit(switch_states_, index); }
    bool switch_marked(std::uint32_t index) const { return bit(change_marks_, index); }
    // The shapes of one switch, in the order the build met them.
    std::span<const std::uint32_t> switch_shapes(std::uint32_t index) const;
    float flight_ceiling() const { return flight_ceiling_; }
    bool has_terrain_water() const { return has_terrain_water_; }
    bool has_water_volumes() const { return has_water_volumes_; }
    bool has_climb_surfaces() const { return has_climb_surfaces_; }
    bool has_no_fly_areas() const { return has_no_fly_areas_; }
    bool has_platforms() const { return !platforms_.runtimes().empty(); }
    const dynamic::Platforms& platforms() const { return platforms_; }
    bool log_flag() const { return log_flag_; }

    // The grid cells a box covers, clamped onto the grid.
    CellRange grid_range(float min_x, float max_x, float min_z, float max_z) const;
    // The grid cells of the square of half side `reach` around (x, z).
    CellRange box_range(float x, float z, float reach) const { return grid_range(x - reach, x + reach, z - reach, z + reach); }
    std::uint32_t grid_index(std::uint32_t column, std::uint32_t row) const {
        return static_cast<std::uint32_t>(row * columns_ + column);
    }
    std::span<const Item> cell_items(std::uint32_t cell) const;
    std::span<const Item> cell_solid_items(std::uint32_t cell) const;
    // Whether anything moved or changed near the cell this tick.
    bool dynamic_cell(std::uint32_t cell) const { return bit(dynamic_cells_, cell); }
    bool any_dynamic_cell(const CellRange& range) const;

private:
    friend class dynamic::Platforms;
    friend class Mover;

    World() = default;

    static bool bit(const std::vector<std::uint64_t>& bits, std::uint64_t i) {
        return i / 64 < bits.size() && ((bits[i / 64] >> (i % 64)) & 1) != 0;
    }

    struct TrunkSite {
        float centre_x = 0;
        float centre_z = 0;
        std::uint32_t shape = 0;
        float radius = 0;  // as authored
        float top = 0;     // as authored
        float base = 0;    // ground under the centre, else the shape's bottom
    };

    // Walks (src/walk.hpp). A visitor returns true to stop the walk; the walk
    // returns true when a visitor stopped it.
    enum class List : std::uint8_t { solid, full, by_cell };
    template <class Visit>
    bool walk_grid(const CellRange& range, List list, Visit&& visit) const;
    template <class Visit>
    bool walk_platforms(const CellRange& range, Visit&& visit) const;

    // Build steps (src/build.cpp, src/switches.cpp).
    void build_switch_tables();
    void refresh_cell(std::uint32_t cell);
    bool apply_switch(std::uint32_t index, bool on);
    bool apply_trunk(std::uint32_t index, const TrunkSize& size);
    void mark_change(std::uint32_t index);
    void clear_marks();
    void rebuild_dynamic_cells();
    std::optional<std::uint32_t> switch_index(std::uint64_t id) const;
    const TrunkSite* trunk_site(std::uint32_t index) const;
    std::optional<UnknownSwitch> check_changes(std::span<const SwitchChange> changes) const;
    std::optional<UnknownSwitch> check_trunks(std::span<const Trunk> trunks) const;

    std::vector<Cell> cells_;
    std::vector<WaterCell> water_cells_;
    std::vector<std::uint32_t> tile_slots_;
    Shapes shapes_;
    std::vector<Item> items_;
    std::vector<Item> solid_items_;
    std::vector<GridCell> grid_;
    std::uint64_t columns_ = 0;
    std::uint64_t rows_ = 0;
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    std::int32_t first_x_ = 0;
    std::int32_t first_z_ = 0;
    AxisRecord x_axis_;
    AxisRecord z_axis_;
    float min_solid_slope_ = 1;
    float flight_ceiling_ = 0;
    bool has_terrain_water_ = false;
    bool has_water_volumes_ = false;
    bool has_climb_surfaces_ = false;
    bool has_no_fly_areas_ = false;

    // Switches: ids ascending; one state bit and one change mark per switch.
    std::vector<std::uint64_t> switch_ids_;
    std::vector<std::uint64_t> switch_states_;
    std::vector<std::uint64_t> change_marks_;
    std::vector<std::uint32_t> marked_;
    std::vector<std::uint32_t> switch_shape_starts_;  // switch count + 1
    std::vector<std::uint32_t> switch_shape_list_;
    std::vector<CellRange> switch_shape_ranges_;
    std::vector<std::uint64_t> switch_cells_;  // grid cells of the switches marked this tick
    std::vector<std::uint32_t> switch_cell_words_;
    std::vector<std::pair<std::uint32_t, TrunkSite>> trunk_sites_;  // by switch index

    // Grid cells near anything that moved or changed this tick.
    std::vector<std::uint64_t> dynamic_cells_;
    std::vector<std::uint32_t> dynamic_words_;

    dynamic::Platforms platforms_;

    std::vector<qm_formats::trees::TreeSpecies> trees_;
    bool log_flag_ = false;
};

}  // namespace qm_move
