// The sample world's landscape: one height function over the whole world, so
// that neighbouring tiles share their edge samples bit for bit, the lake in
// the centre tile, and the places of everything built on the ground.
//
// Positions are world metres; tile (x, z) covers [512 x, 512 x + 512) on both
// axes, so in the centre tile (0, 0) world and tile metres are the same.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "qm_formats/plant.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace qm_sample_pack::landscape {

inline constexpr double kTileMetres = 512.0;
inline constexpr double kCellMetres = 4.0;

struct Place {
    double x;
    double z;
};

// The lake: a bowl in the centre tile, wholly inside it.
inline constexpr Place kLakeCentre = {qm_sample_pack::kLakeCentre[0], qm_sample_pack::kLakeCentre[1]};
inline constexpr double kLakeRadius = qm_sample_pack::kLakeRadius;

// Buildings and colliders of the centre tile.
inline constexpr Place kHouse = {200.0, 200.0};
inline constexpr double kHouseHalf = 6.0;
inline constexpr double kHouseHeight = 5.0;
inline constexpr Place kGate = {kGateCentre[0], kGateCentre[1]};
inline constexpr Place kPlinth = {260.0, 300.0};
inline constexpr Place kWell = {230.0, 180.0};
inline constexpr Place kPillar = {170.0, 230.0};
// A wall across the border of tiles (0, 0) and (1, 0), stored in both.
inline constexpr Place kWall = {512.0, 60.0};
inline constexpr Place kLantern = {193.0, 200.0};
inline constexpr Place kAnchorTree = {240.0, 222.0};

// A watchtower north-east of the gate: a solid block with a flat roof, and a
// climbable face on its south side (the climb surface stands just outside
// it) whose top is the roof, so that a climber steps out onto the roof.
inline constexpr Place kTower = {kTowerCentre[0], kTowerCentre[1]};
inline constexpr double kTowerHalf = 2.5;
inline constexpr double kTowerHeight = 4.5;
inline constexpr double kClimbDepth = 0.3;

// The shrine's grounds round the shrine point south of the plinth, where
// nobody may fly.
inline constexpr Place kShrine = {qm_sample_pack::kShrine[0], qm_sample_pack::kShrine[1]};

// The platform shuttles over the lake between these two points, its deck
// kDeckHeight above the water.
inline constexpr Place kPlatformFrom = {330.0, 130.0};
inline constexpr Place kPlatformTo = {430.0, 130.0};
inline constexpr double kDeckHeight = 0.5;

// The world ends at the envelope's border: the ground climbs into a steep
// ridge over the last kRimWidth metres, a wall of kWallThickness metres
// stands on its crest (solid up past the flight ceiling), and a no-fly
// strip kNoFlyWidth metres wide runs along the inside of every side.
inline constexpr double kWorldLow = kTileMetres * kFirstTile;
inline constexpr double kWorldHigh = kTileMetres * (kFirstTile + kTilesPerSide);
inline constexpr double kRimWidth = 56.0;
inline constexpr double kRimHeight = 32.0;
inline constexpr double kWallThickness = 6.0;
inline constexpr double kNoFlyWidth = 30.0;

// The distance from a position to the nearest border of the world, metres
// (negative outside it).
double to_border(double x, double z);

// The ground of the open land, without the world's border: gentle hills
// round the village and the lake, rising into taller ones farther out.
double open_ground(double x, double z);
// The ground height at a world position, metres: the open land, and the
// ridge along the border.
double ground(double x, double z);

// The paths trodden between the village's places: dirt on the ground, as
// far as half their width either side.
struct Path {
    Place from;
    Place to;
};
inline constexpr Path kPaths[] = {
    {{200.0, 224.0}, {250.0, 250.0}}, {{250.0, 250.0}, {262.0, 308.0}},  // to the flight point and the shrine
    {{214.0, 210.0}, {300.0, 160.0}}, {{300.0, 160.0}, {326.0, 134.0}},  // down to the shuttle's landing
    {{190.0, 222.0}, {120.0, 260.0}}, {{120.0, 260.0}, {60.0, 270.0}},   // west to the forest's edge
    {{200.0, 224.0}, {228.0, 236.0}},                                    // to the watchtower
};
inline constexpr double kPathHalfWidth = 1.6;
// How much of a path covers a point: 1 on its middle line, 0 beyond its edge.
double path_cover(double x, double z);

// The forest west of the village: everything west of a wavy line (world x
// below forest_edge(z)) is woodland, planted far denser than the open land.
double forest_edge(double z);

// The ground of one tile on its 4 m lattice of 129 x 129 height samples, with
// one sample more on every side so that each sample's slope comes from its
// neighbours: computed once, shared by the tile's server and client files.
class TileGround {
public:
    TileGround(std::int32_t tx, std::int32_t tz);

    // The height at sample (i, j), i and j from -1 to 129.
    double height(int i, int j) const { return heights_[index(i, j)]; }
    // The upward unit normal at sample (i, j), i and j from 0 to 128, from
    // the slope between the samples either side.
    std::array<double, 3> normal(int i, int j) const;
    // Whether cell (cx, cz) holds the lake's water: inside the lake's circle
    // with a corner below the water level.
    bool holds_water(std::uint32_t cx, std::uint32_t cz) const;

private:
    static constexpr int kSide = 131;
    static std::size_t index(int i, int j) { return static_cast<std::size_t>(i + 1 + kSide * (j + 1)); }

    std::int32_t tx_;
    std::int32_t tz_;
    std::vector<double> heights_;
};

// The trees growing on the plant sites of tile (tx, tz): away from the water,
// the buildings and each other, one to a cell of the class's site grid, in
// tile metres; in the centre tile also the grown tree to fell west of the gate.
inline constexpr Place kFellingTree = {qm_sample_pack::kFellingTree[0], qm_sample_pack::kFellingTree[1]};
std::vector<qm_formats::plant::Site> tree_sites(std::int32_t tx, std::int32_t tz);
// The herbs east of the gate (centre tile only; none elsewhere), every
// herb grown (stage 4) in slot 0.
inline constexpr Place kHerbPatch[] = {{204.0, 216.0}, {214.0, 219.0}, {218.0, 222.5}};
std::vector<qm_formats::plant::Site> herb_sites(std::int32_t tx, std::int32_t tz);

}  // namespace qm_sample_pack::landscape
