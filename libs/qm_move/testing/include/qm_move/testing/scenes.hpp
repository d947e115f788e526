// Small hand-made collision worlds and bodies for the movement tests, the
// benchmarks and the fuzz harness, built with the content writers.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "qm_formats/continent.hpp"
#include "qm_formats/tile.hpp"
#include "qm_move/world.hpp"

namespace qm_move::testing {

namespace tile = qm_formats::tile;
namespace continent = qm_formats::continent;

// A person-sized body: radius 0.4, height 1.8, steps of 0.5 (0.2 on steep
// tops), snap 0.3, walkable down to a normal of 0.7, gravity 20, jump 7,
// swimming from 1.2 m of water.
Parameters person();

// The step parameters of a body, with gravity_step and max_substep derived
// exactly as the session derives them.
StepParameters step_parameters(const Parameters& body, std::array<float, 5> speeds = {5, 3, 2, 1.5f, 10},
                               float tick_seconds = 1.0f / 30, RollParameters roll = {}, bool may_fly = false);

// A tile whose height sample (i, j) is height(512 x + 4 i, 512 z + 4 j), the
// world position of the sample.
tile::ServerTile shaped_tile(std::int32_t x, std::int32_t z, const std::function<float(float, float)>& height);

// Flat ground at height 0 on tile (0, 0) with the given prisms.
World flat_world(std::vector<tile::Prism> prisms = {});

// A sample world of tiles x tiles tiles from (0, 0): rolling terrain with a
// lake, and per tile `colliders` boxes, ramps, octagons, cylinders, switched
// doors, tree sites, water volumes and climb surfaces, all from a fixed seed
// with exactly representable coordinates. Its continent has two platforms and
// a no-fly area.
struct SampleWorld {
    std::vector<tile::ServerTile> tiles;
    continent::Continent continent;
};
SampleWorld sample_world(std::uint32_t tiles = 3, std::uint32_t colliders = 200, std::uint64_t seed = 1);

// A character standing (grounded, walking) at a position.
State standing(float x, float y, float z);

// One tick's input: the three axes and the heading; flags 0.
QuantizedInput walking(std::int8_t forward, std::int8_t left = 0, std::uint16_t yaw = 0);

// Steps `ticks` times with the input `input(tick)` and returns the last result.
StepResult run(const World& w, State state, const std::function<QuantizedInput(int)>& input,
               const StepParameters& params, int ticks);

// The world of the tiles and continent; a build error is a fixture's fault
// and throws.
World world_of(std::vector<tile::ServerTile> tiles, const continent::Continent& c);
World world_of(std::vector<tile::ServerTile> tiles);

}  // namespace qm_move::testing
