// Fallen leaves near the camera, recomputed every frame: the pieces lying
// in the litter cells (kicked about by characters), the pieces in the air
// after a kick, and leaves falling from the crowns, which are a function of
// the shared leaf clock, the season and hashes alone, so every client that
// shares the clock sees the same leaves fall.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gpu/loaded_world.hpp"
#include "gpu/prepare.hpp"

namespace qm_render::gpu {

// The leaf clock of a frame: tick and rate (at least 1), wind 0..1 as given.
struct LeafTime {
    std::uint32_t tick = 0;
    std::uint32_t rate = 20;
    float wind = 0;
};

// A crown that stood over [start, end) leaf ticks.
struct ReachedTree {
    std::size_t tile = 0;
    scene::Plant plant;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    friend bool operator==(const ReachedTree&, const ReachedTree&) = default;
};

// The season of each 30 s slot of the last 605 s of leaf ticks, oldest first.
struct SeasonHistory {
    std::uint64_t first_slot = 0;
    std::vector<float> seasons;
};
SeasonHistory season_history(const LeafTime& time, const std::optional<LeafClock>& clock, float season);

// The trees of a tile whose crowns may drop leaves that still lie now.
void collect_trees(const LoadedWorld& world, std::size_t tile, const LeafTime& time, std::vector<ReachedTree>& out);

// The resting and drifting pieces of the cells round the camera.
void add_piles(const LoadedWorld& world, std::size_t tile, const WorldPoint& camera, float litter_distance,
               const LeafTime& time, float snow_depth, InstanceMap& map, Counters& counters);

// The leaves falling from (and lying under) the collected trees.
void add_falling_leaves(const LoadedWorld& world, std::span<const ReachedTree> trees, const WorldPoint& camera,
                        float litter_distance, const LeafTime& time, const SeasonHistory& history, InstanceMap& map,
                        Counters& counters);

// The flying pieces of the frame's kicks.
void add_flights(const LoadedWorld& world, const WorldPoint& camera, float litter_distance, InstanceMap& map,
                 Counters& counters);

// sin(2 pi x) by a fixed polynomial after folding into a quarter turn, so
// every machine moves the leaves the same.
float turn_sine(float x);

}  // namespace qm_render::gpu
