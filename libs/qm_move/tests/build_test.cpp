/*
 * Checks what World::build makes of tiles, a continent and an optional grid origin: terrain and
 * water cells, collider shapes, the coarser grid with its item lists, and the error for input it
 * refuses. Tests that need a world mainly use world_of, which throws on failure; tests that expect
 * an error use the local build helper, which hands the error back. The expected numbers rest on
 * three sizes: a tile is 512 m wide, a terrain cell 4 m and a grid cell 8 m. Terrain cells are
 * indexed by row times 128 plus column, one tile after another.
 */
#include <bit>
#include <cmath>

#include <gtest/gtest.h>

#include "qm_formats/testing/continent.hpp"
#include "qm_formats/testing/tile.hpp"
#include "qm_move/testing/scenes.hpp"
#include "qm_move/world.hpp"

namespace qm_move {
namespace {

namespace ft = qm_formats::testing;
using testing::world_of;
using tile = qm_formats::tile::ServerTile;

// Returns the expected unopened, so that a test can look at the error. The origin is a pair of
// tile coordinates, not metres.
std::expected<World, BuildError> build(std::vector<tile> tiles,
                                       std::optional<std::pair<std::int32_t, std::int32_t>> origin = {},
                                       const qm_formats::continent::Continent& c = ft::empty_continent()) {
    return World::build(std::move(tiles), c, origin);
}

// Asks for the range of a single point and takes its first cell: x = 20 gives column 2 and x = 25
// column 3. At 200 and 400, which lie on a cell border, the shapes used below reach 1 m to both
// sides, so either neighbour gives the same answer.
std::uint32_t grid_cell_at(const World& w, float x, float z) {
    const CellRange r = w.grid_range(x, x, z, z);
    return w.grid_index(r.first_column, r.first_row);
}

TEST(WorldBuild, SingleTileFillsItsSlotAndA64By64Grid) {
    const World w = world_of({ft::flat_server_tile(3, -2, 1.5f)});
    EXPECT_EQ(w.width(), 1u);
    EXPECT_EQ(w.height(), 1u);
    EXPECT_EQ(w.grid_columns(), 64u);
    EXPECT_EQ(w.grid_rows(), 64u);
    // One entry more than there are cells. The start of the last entry is the total number of
    // listed items, 0 here.
    ASSERT_EQ(w.grid_cells().size(), 64u * 64 + 1);
    EXPECT_EQ(w.grid_cells().back().start, 0u);
    EXPECT_EQ(w.cells().size(), 16'384u);
    EXPECT_EQ(w.tile_slots()[0], 0u);
    EXPECT_EQ(w.x_axis().origin, 3 * 512.0f);
    EXPECT_EQ(w.x_axis().offset, 0.0f);
    EXPECT_EQ(w.z_axis().origin, -2 * 512.0f);
    EXPECT_EQ(w.x_axis().cell_count, 128.0f);
    EXPECT_EQ(w.x_axis().last_grid, 63);
    EXPECT_TRUE(w.water_cells().empty());
    EXPECT_FALSE(w.has_terrain_water());
    // With no solid collider in the world the minimum stays at 1, the slope value of a level
    // surface.
    EXPECT_EQ(w.min_solid_slope(), 1.0f);
    EXPECT_EQ(w.switch_count(), 0u);
    EXPECT_EQ(w.flight_ceiling(), 400.0f);
    // Terrain alone bounds every grid cell's top.
    EXPECT_EQ(w.grid_cells()[100].top, 1.5f);

    // The point is 10 m and 6 m into the tile. Divided by 4 that is 2.5 and 1.5: column 2, row 1,
    // and half way across the cell on both axes.
    const TerrainSample s = w.terrain_sample(3 * 512 + 10, -2 * 512 + 6);
    EXPECT_TRUE(s.found);
    EXPECT_EQ(s.height, 1.5f);
    EXPECT_EQ(s.cell, 1u * 128 + 2);
    EXPECT_EQ(s.u, 0.5f);
    EXPECT_EQ(s.v, 0.5f);
}

TEST(WorldBuild, OriginBeforeTheFirstTileOffsetsTheLocalCoordinates) {
    auto w = build({ft::flat_server_tile(0, 0)}, std::pair{-1, 0});
    ASSERT_TRUE(w);
    EXPECT_EQ(w->x_axis().origin, -512.0f);
    // The tile begins one tile width after the origin, hence 512 on x and 0 on z.
    EXPECT_EQ(w->x_axis().offset, 512.0f);
    EXPECT_EQ(w->z_axis().offset, 0.0f);
    EXPECT_TRUE(w->terrain_sample(1, 1).found);
    // This point lies between the origin and the first tile; moving the origin back creates no
    // ground there.
    EXPECT_FALSE(w->terrain_sample(-1, 1).found);
    // The origin may lie before the first tile but not after it, and each axis is tried by itself.
    for (auto origin : {std::pair{1, 0}, std::pair{0, 1}}) {
        EXPECT_EQ(build({ft::flat_server_tile(0, 0)}, origin).error(), BuildError::InvalidGridOrigin);
    }
}

TEST(WorldBuild, MissingTileSlotFindsNoGround) {
    const World w = world_of({ft::flat_server_tile(0, 0), ft::flat_server_tile(2, 0)});
    EXPECT_EQ(w.width(), 3u);
    // All ones marks a slot without a tile. The slot still counts in the width, so tile 2 keeps
    // its place.
    EXPECT_EQ(w.tile_slots()[1], 0xFFFF'FFFFu);
    // x = 700 falls in tile 1, the gap from 512 to 1024. The sample then reports the same all-ones
    // value as its cell, unlike a hole, which still names its cell.
    const TerrainSample middle = w.terrain_sample(700, 10);
    EXPECT_FALSE(middle.found);
    EXPECT_EQ(middle.cell, 0xFFFF'FFFFu);
    EXPECT_EQ(middle.u, 0.0f);
    EXPECT_TRUE(w.terrain_sample(1100, 10).found);
    // Off the terrain, and a NaN position, find nothing either.
    for (float x : {-0.01f, 1536.0f, NAN}) EXPECT_FALSE(w.terrain_sample(x, 10).has_cell()) << x;
}

TEST(WorldBuild, CellsKeepHeightsSlopesAndFlags) {
    auto t = testing::shaped_tile(0, 0, [](float x, float z) { return x < 8 ? 5.0f : 0.5f * x + 0.25f * z; });
    // These four samples are the corners of cell 0. They are equal, yet the flat flag must stay
    // off, since a height of -0.0 does not count as flat ground.
    t.heights[0] = t.heights[1] = t.heights[129] = t.heights[130] = -0.0f;
    ft::set_cell(t.holes, 1, 0);
    const World w = world_of({t});
    EXPECT_FALSE(w.cells()[0].flags & kCellFlatGround);  // four -0.0
    EXPECT_EQ(w.cells()[1].hole, 1);
    // Index 256 is row 2, column 0, with corners at x = 0 and 4 and clear of the samples changed
    // above.
    EXPECT_TRUE(w.cells()[256].flags & kCellFlatGround);  // four 5.0
    // Row 5, column 10 spans x 40 to 44 and z 20 to 24, well inside the plane, so both of its
    // triangles have the same slope.
    const Cell& sloped = w.cells()[128 * 5 + 10];
    EXPECT_FALSE(sloped.flags & kCellFlatGround);
    // Triangle A rises 0.5 per metre on x and 0.25 on z.
    EXPECT_EQ(sloped.slope_a, 1.0f / std::sqrt((0.5f * 0.5f + 1.0f) + 0.25f * 0.25f));
    EXPECT_EQ(sloped.slope_b, sloped.slope_a);
    // Infinity means that no solid collider reaches this cell; one with a level top would bring it
    // down to 1.
    EXPECT_EQ(sloped.solid_slope, INFINITY);

    const TerrainSample s = w.terrain_sample(41, 21);
    EXPECT_EQ(s.height, 0.5f * 41 + 0.25f * 21);
    // The hole is column 1 of row 0. The point is 1 m into it on both axes, a quarter of the cell,
    // and the sample still reports cell, u and v although it finds no ground.
    const TerrainSample hole = w.terrain_sample(5, 1);
    EXPECT_FALSE(hole.found);
    EXPECT_EQ(hole.cell, 1u);
    EXPECT_EQ(hole.u, 0.25f);
    EXPECT_EQ(hole.v, 0.25f);
}

TEST(WorldBuild, WaterCellsExistForEveryTileOnceOneHasALayer) {
    auto wet = ft::flat_server_tile(0, 0, 1.0f);
    wet.water = ft::water_layer(3.0f);
    ft::set_cell(wet.water->cells, 2, 2);
    ft::set_cell(wet.water->cells, 3, 3);
    // This cell gets both water and a hole, to show which of the two wins.
    ft::set_cell(wet.holes, 3, 3);
    const World w = world_of({wet, ft::flat_server_tile(1, 0, 1.0f)});
    ASSERT_EQ(w.water_cells().size(), w.cells().size());
    EXPECT_TRUE(w.has_terrain_water());
    EXPECT_EQ(w.cells()[2 * 128 + 2].flags, kCellWater | kCellFlatGround | kCellFlatWater);
    // A hole never holds water and raises no grid top.
    EXPECT_EQ(w.cells()[3 * 128 + 3].flags & kCellWater, 0);
    EXPECT_EQ(w.water_cells()[2 * 128 + 2].w00, 3.0f);
    // The second tile has no layer of its own, but its cells from index 16,384 on exist and hold
    // 0, so one index serves cells() and water_cells() alike.
    EXPECT_EQ(w.water_cells()[16'384 + 7].w11, 0.0f);
    // Grid cell (1, 1) covers terrain cells 2 and 3 on both axes. Its top comes from the water at
    // 3 in cell (2, 2); grid cell (0, 0) has only the ground at 1.
    EXPECT_EQ(w.grid_cells()[w.grid_index(1, 1)].top, 3.0f);
    EXPECT_EQ(w.grid_cells()[w.grid_index(0, 0)].top, 1.0f);
}

TEST(WorldBuild, HoleAddsNothingToItsGridTop) {
    auto t = ft::flat_server_tile(0, 0, 2.0f);
    // Two by two terrain cells make up exactly one grid cell. With all four cut out nothing raises
    // its top, which stays at minus infinity.
    for (std::uint32_t z = 0; z < 2; ++z) {
        for (std::uint32_t x = 0; x < 2; ++x) ft::set_cell(t.holes, x, z);
    }
    const World w = world_of({t});
    EXPECT_EQ(w.grid_cells()[0].top, -INFINITY);
    EXPECT_EQ(w.grid_cells()[1].top, 2.0f);
}

TEST(WorldBuild, SameColliderInNeighbouringTilesIsOneShape) {
    // The box spans x 509 to 513, across the border at 512, so both tiles list it.
    const auto prism = ft::box_prism(9, {511, 10}, 2, 0, 3);
    auto a = ft::flat_server_tile(0, 0);
    auto b = ft::flat_server_tile(1, 0);
    a.prisms.push_back(prism);
    b.prisms.push_back(prism);
    const World w = world_of({a, b});
    EXPECT_EQ(w.shapes().size(), 1u);

    // The same id with one corner moved is a conflict, and so is a cylinder that takes a prism's
    // id: both kinds share one set of ids.
    auto moved = prism;
    moved.vertices[2].x += 0.5f;
    b.prisms = {moved};
    EXPECT_EQ(build({a, b}).error(), BuildError::ConflictingPrism);
    b.prisms.clear();
    b.cylinders = {ft::upright_cylinder(9, {511, 10}, 1, 0, 3)};
    EXPECT_EQ(build({a, b}).error(), BuildError::ConflictingPrism);
}

TEST(WorldBuild, ShapesFollowColliderIdsThenNoFlyAreas) {
    auto t = ft::flat_server_tile(0, 0);
    // The prism goes in first but has the higher id, so it must come out after cylinder 10. The
    // no-fly area comes last despite having the lowest id, 5.
    auto prism = ft::box_prism(30, {20, 20}, 1, 0, 2);
    prism.top = {0.5f, 0.0f, 1.0f};
    t.prisms.push_back(prism);
    t.cylinders.push_back(ft::upright_cylinder(10, {40, 40}, 1.5f, -1, 4));
    auto c = ft::empty_continent();
    c.flight.no_fly_areas.push_back(ft::square_no_fly_area(5, {100, 100}, 3));
    const World w = world_of({t}, c);
    ASSERT_EQ(w.shapes().size(), 3u);
    const Shape& cylinder = w.shapes()[0];
    EXPECT_EQ(cylinder.round, 1);
    EXPECT_EQ(cylinder.c, 4.0f);
    EXPECT_EQ(cylinder.slope, 1.0f);
    EXPECT_EQ(cylinder.link, kNoLink);
    const Shape& box = w.shapes()[1];
    EXPECT_EQ(box.vertex_count, 4);
    EXPECT_EQ(box.a, 0.5f);
    // The top rises 0.5 per metre on x, so the upward part of its unit normal is 1 / sqrt(1 +
    // 0.25).
    EXPECT_EQ(box.slope, 1.0f / std::sqrt(1.25f));
    EXPECT_EQ(w.min_solid_slope(), box.slope);
    const Shape& area = w.shapes()[2];
    EXPECT_EQ(area.kind, ShapeKind::no_fly);
    // A no-fly area reaches from the lowest to the highest finite float, not to infinity.
    EXPECT_EQ(area.bottom, -3.4028235e38f);
    EXPECT_EQ(area.c, 3.4028235e38f);
    EXPECT_TRUE(w.has_no_fly_areas());
}

TEST(WorldBuild, CylinderOnAGridCornerIsRegisteredInFourCells) {
    auto t = ft::flat_server_tile(0, 0);
    // (16, 24) is where columns 1 and 2 meet rows 2 and 3. With radius 2 the cylinder spans x 14
    // to 18 and z 22 to 26, so it touches all four cells.
    t.cylinders.push_back(ft::upright_cylinder(1, {16, 24}, 2, 0, 1));
    const World w = world_of({t});
    for (auto [col, row] : {std::pair{1u, 2u}, {2u, 2u}, {1u, 3u}, {2u, 3u}}) {
        const auto items = w.cell_items(w.grid_index(col, row));
        ASSERT_EQ(items.size(), 1u) << col << ", " << row;
        // Every copy names the first column and row of the whole range, whichever cell lists it.
        EXPECT_EQ(items[0].first_column, 1);
        EXPECT_EQ(items[0].first_row, 2);
        EXPECT_EQ(items[0].min_x, 14.0f);
        EXPECT_EQ(items[0].max_z, 26.0f);
    }
    EXPECT_TRUE(w.cell_items(w.grid_index(0, 2)).empty());
    EXPECT_EQ(w.grid_cells().back().start, 4u);
}

TEST(WorldBuild, GridTopsFollowShapesWithinHalfAMetre) {
    auto t = ft::flat_server_tile(0, 0);
    t.prisms.push_back(ft::box_prism(1, {23, 4}, 1, 0, 6));  // flat, x 22..24, columns 2 and 3
    auto sloped = ft::box_prism(2, {100, 4}, 1, 0, 6);
    sloped.top = {0.1f, 0, 6};
    t.prisms.push_back(sloped);
    auto water = ft::box_prism(3, {200, 4}, 1, 0, 6);
    water.kind = qm_formats::tile::ColliderKind::water_volume;
    t.prisms.push_back(water);
    auto climb = ft::box_prism(4, {300, 4}, 1, 0, 60);
    climb.kind = qm_formats::tile::ColliderKind::climb_surface;
    t.prisms.push_back(climb);
    auto c = ft::empty_continent();
    c.flight.no_fly_areas.push_back(ft::square_no_fly_area(7, {400, 4}, 1));
    const World w = world_of({t}, c);
    EXPECT_EQ(w.grid_cells()[grid_cell_at(w, 20, 4)].top, 6.0f);  // reached by the box widened to 21.5
    EXPECT_EQ(w.grid_cells()[grid_cell_at(w, 25, 4)].top, 6.0f);
    // Column 4 starts at 32, beyond the box even when widened to 24.5, so only the ground at 0
    // counts.
    EXPECT_EQ(w.grid_cells()[grid_cell_at(w, 33, 4)].top, 0.0f);
    // Only a level solid top gives a finite height. A sloped solid, a water volume and a no-fly
    // area each make the top infinite.
    EXPECT_EQ(w.grid_cells()[grid_cell_at(w, 100, 4)].top, INFINITY);
    EXPECT_EQ(w.grid_cells()[grid_cell_at(w, 200, 4)].top, INFINITY);
    EXPECT_EQ(w.grid_cells()[grid_cell_at(w, 400, 4)].top, INFINITY);
    EXPECT_EQ(w.grid_cells()[grid_cell_at(w, 300, 4)].top, 0.0f);  // climb surfaces do not count
    EXPECT_EQ(w.grid_cells()[grid_cell_at(w, 200, 4)].water_volume, 1);
    EXPECT_TRUE(w.has_water_volumes());
    EXPECT_TRUE(w.has_climb_surfaces());
}

TEST(WorldBuild, SolidListsComeFirstAndOnlySolidFallsWithOtherKinds) {
    auto t = ft::flat_server_tile(0, 0);
    // The climb surface has the lower id and becomes shape 0, so id order alone would list it
    // before the solid, shape 1. The solid must still come first, because cell_solid_items is the
    // leading part of the cell's list.
    auto climb = ft::box_prism(1, {4, 4}, 1, 0, 3);
    climb.kind = qm_formats::tile::ColliderKind::climb_surface;
    t.prisms.push_back(climb);
    t.prisms.push_back(ft::box_prism(2, {4, 4}, 1, 0, 3));
    t.prisms.push_back(ft::box_prism(3, {12, 4}, 1, 0, 3));
    const World w = world_of({t});
    const std::uint32_t mixed = grid_cell_at(w, 4, 4);
    EXPECT_EQ(w.grid_cells()[mixed].only_solid, 0);
    EXPECT_EQ(w.grid_cells()[mixed].solid_count, 1);
    EXPECT_EQ(w.cell_solid_items(mixed)[0].shape, 1u);
    EXPECT_EQ(w.cell_items(mixed).size(), 2u);
    EXPECT_EQ(w.grid_cells()[grid_cell_at(w, 12, 4)].only_solid, 1);
}

TEST(WorldBuild, SolidsCoverTheMetreSquaresWithinHalfAMetre) {
    auto t = ft::flat_server_tile(0, 0);
    // Widened by half a metre the box spans 9.7 to 11.3 and so touches metres 9, 10 and 11. Cell 2
    // begins at 8, which makes them its squares 1 to 3.
    t.prisms.push_back(ft::box_prism(1, {10.5f, 10.5f}, 0.3f, 0, 1));  // 10.2 .. 10.8
    t.cylinders.push_back(ft::upright_cylinder(2, {22, 22}, 0.3f, 0, 1));
    auto switched = ft::box_prism(3, {42, 42}, 1, 0, 1);
    switched.switch_id = 77;
    t.prisms.push_back(switched);
    const World w = world_of({t});
    // Metres 9 to 11 on both axes: squares 1..3 of cell (2, 2).
    std::uint16_t expected = 0;
    for (int z = 1; z < 4; ++z) {
        for (int x = 1; x < 4; ++x) expected |= static_cast<std::uint16_t>(1 << (x + 4 * z));
    }
    EXPECT_EQ(w.cells()[2 * 128 + 2].covered, expected);
    EXPECT_EQ(w.cells()[2 * 128 + 2].solid_slope, 1.0f);
    // Cell (1, 2) ends at x = 8, short of 9.7, so it stays clear.
    EXPECT_EQ(w.cells()[2 * 128 + 1].covered, 0);
    // The cylinder at (22, 22) reaches metres 21 and 22: squares 1 and 2 of cell (5, 5).
    EXPECT_EQ(w.cells()[5 * 128 + 5].covered, (1 << 5) | (1 << 6) | (1 << 9) | (1 << 10));
    // A switched collider covers as well (41 .. 43 reaches metres 40 to 43,
    // the whole of cell (10, 10)), or walking would pass through it once on.
    EXPECT_EQ(w.cells()[10 * 128 + 10].covered, 0xFFFF);
    EXPECT_EQ(w.cells()[10 * 128 + 9].covered, 0);
    // covers takes fractions of the cell: 0.3 is 1.2 m, square 1, which is covered; 0.1 is 0.4 m,
    // square 0, which is not.
    EXPECT_TRUE(w.cells()[2 * 128 + 2].covers(0.3f, 0.3f));
    EXPECT_FALSE(w.cells()[2 * 128 + 2].covers(0.1f, 0.1f));
}

TEST(WorldBuild, ErrorsInTheirOrder) {
    auto bad_tile = ft::flat_server_tile(0, 0);
    bad_tile.heights[7] = NAN;
    auto bad_continent = ft::empty_continent(NAN);
    auto platform = ft::flat_server_tile(0, 0);
    platform.prisms.push_back(ft::box_prism(4, {5, 5}, 1, 0, 1));
    platform.prisms.back().platform_id = 2;

    // There are no tiles here either, so this also shows that the continent is checked before the
    // empty list.
    EXPECT_EQ(build({}, {}, bad_continent).error(), BuildError::InvalidContinent);
    EXPECT_EQ(build({}).error(), BuildError::Empty);
    EXPECT_EQ(build({bad_tile}).error(), BuildError::InvalidTile);
    EXPECT_EQ(build({ft::flat_server_tile(0, 0), ft::flat_server_tile(0, 0)}).error(), BuildError::DuplicateTile);
    EXPECT_EQ(build({platform}).error(), BuildError::UnsupportedCollider);
    // 4,097 slots are refused before any tile is read; 1,025 tiles on an
    // axis only after every tile has been read.
    auto bad_far = bad_tile;
    bad_far.x = 4'096;
    EXPECT_EQ(build({ft::flat_server_tile(0, 0), bad_far}).error(), BuildError::TooLarge);
    bad_far.x = 1'024;
    EXPECT_EQ(build({ft::flat_server_tile(0, 0), bad_far}).error(), BuildError::InvalidTile);
    EXPECT_EQ(build({ft::flat_server_tile(0, 0), ft::flat_server_tile(1'024, 0)}).error(), BuildError::TooLarge);
    // The widest axis pair: the slot product overflows 64 bits.
    EXPECT_EQ(build({ft::flat_server_tile(INT32_MIN, INT32_MIN), ft::flat_server_tile(INT32_MAX, INT32_MAX)}).error(),
              BuildError::TooLarge);
}

TEST(WorldBuild, ErrorTextIsTheVariantName) {
    const std::pair<BuildError, std::string_view> names[] = {
        {BuildError::Empty, "Empty"},
        {BuildError::InvalidTile, "InvalidTile"},
        {BuildError::DuplicateTile, "DuplicateTile"},
        {BuildError::ConflictingPrism, "ConflictingPrism"},
        {BuildError::UnsupportedCollider, "UnsupportedCollider"},
        {BuildError::TooLarge, "TooLarge"},
        {BuildError::InvalidContinent, "InvalidContinent"},
        {BuildError::InvalidGridOrigin, "InvalidGridOrigin"},
    };
    for (const auto& [error, name] : names) EXPECT_EQ(text(error), name);
}

TEST(WorldBuild, AGridCellHoldsAtMost65535Items) {
    // Tiny cylinders stacked in one 8 m cell, split over two tiles.
    auto fill = [](std::int32_t x, std::uint64_t first, std::uint64_t count) {
        // Both tiles place their cylinders at (3, 3), so everything lands in grid cell (0, 0)
        // whichever tile lists it. The two id ranges must not meet, or equal cylinders would merge
        // into one shape and lower the count.
        auto t = ft::flat_server_tile(x, 0);
        for (std::uint64_t id = first; id < first + count; ++id) t.cylinders.push_back(ft::upright_cylinder(id, {3, 3}, 0.5f, 0, 1));
        return t;
    };
    // 32,768 + 32,767 = 65,535 items still fit; one more is refused.
    EXPECT_TRUE(build({fill(0, 1, 32'768), fill(1, 40'000, 32'767)}));
    EXPECT_EQ(build({fill(0, 1, 32'768), fill(1, 40'000, 32'768)}).error(), BuildError::TooLarge);
}

}  // namespace
}  // namespace qm_move
