// The continent ("continent.bin") and the mount table ("mounts.bin").
//
// The continent holds what movement needs beyond single tiles: the flight
// ceiling and the no-fly areas, the moving platforms (prisms carried along a
// timed, cyclic path), the tree species with the trunk and log sizes that make
// trees collide, and the continent's log flag. A platform's pose at any time,
// and the facing of a character riding a flight route made of the same path
// nodes, are computed here so that every user agrees on them bit for bit.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "qm_formats/file.hpp"
#include "qm_formats/tile.hpp"

namespace qm_formats {

// A point record of a route: three coordinates and a word that must be zero.
struct PointRecord {
    float x = 0;
    float y = 0;
    float z = 0;
    std::uint32_t word = 0;
};

// Whether any record has a coordinate that is not finite or a nonzero word.
bool any_nonfinite_point(std::span<const PointRecord> points);

}  // namespace qm_formats

namespace qm_formats::trees {

inline constexpr std::uint64_t kMaxSpecies = 65'536;
inline constexpr std::size_t kGrowthStages = 8;

// The collision size of a tree at one growth stage.
struct Trunk {
    float radius = 0;
    float height = 0;

    friend bool operator==(const Trunk&, const Trunk&) = default;
};

struct TreeSpecies {
    std::uint16_t code = 0;
    // Stages 0 and 1 (planted, sapling) never collide: radius 0.
    std::array<Trunk, kGrowthStages> trunks{};
    Vec3 log{};  // the fallen log's size, each at least 0

    friend bool operator==(const TreeSpecies&, const TreeSpecies&) = default;
};

struct TreeTable {
    std::vector<TreeSpecies> species;  // sorted by code, no code repeated

    Checked validate() const;

    friend bool operator==(const TreeTable&, const TreeTable&) = default;
};

}  // namespace qm_formats::trees

namespace qm_formats::continent {

inline constexpr std::uint64_t kMaxContinentBytes = 64 * 1024 * 1024;
inline constexpr std::uint64_t kMaxNoFlyAreas = 65'536;
inline constexpr std::uint64_t kMaxPlatforms = 4'096;
inline constexpr std::uint64_t kMaxPlatformPrisms = 256;
inline constexpr std::uint64_t kMaxPathNodes = 1'024;

// Platform time is counted in 1/65,536 ticks.
inline constexpr std::uint64_t kTickFraction = 65'536;
// Flight routes are timed in ticks of 1/20 s, whatever the world's tick rate.
inline constexpr std::uint64_t kRouteTicksPerSecond = 20;

struct NoFlyArea {
    std::uint64_t id = 0;  // nonzero, unique
    std::uint8_t vertex_count = 0;
    std::array<tile::Vec2, 8> vertices{};  // a footprint under the prism footprint rules

    friend bool operator==(const NoFlyArea&, const NoFlyArea&) = default;
};

struct Flight {
    float ceiling = 0;  // metres; flying is not allowed above it
    std::vector<NoFlyArea> no_fly_areas;

    Checked validate() const;

    friend bool operator==(const Flight&, const Flight&) = default;
};

struct PathNode {
    Vec3 position{};
    std::uint16_t heading = 0;  // 65,536 per turn
    std::uint32_t wait_ticks = 0;
    std::uint32_t travel_ticks = 0;  // to the next node; the last travels back to the first

    friend bool operator==(const PathNode&, const PathNode&) = default;
};

struct Pose {
    Vec3 position{};
    std::uint16_t heading = 0;

    friend bool operator==(const Pose&, const Pose&) = default;
};

// The sum of wait and travel ticks over the nodes, in 64 bits.
std::uint64_t path_period(std::span<const PathNode> path);

// A set of solid prisms carried along a cyclic path.
struct Platform {
    std::uint64_t id = 0;
    std::vector<tile::Prism> prisms;  // 1..256, solid, unswitched, naming this platform
    std::vector<PathNode> path;       // 1..1,024 nodes with a nonzero period

    Checked validate() const;

    // The pose at time t (1/65,536 ticks) of a platform that passed validation.
    Pose pose(std::uint64_t t) const;

    friend bool operator==(const Platform&, const Platform&) = default;
};

// A character riding a flight route: the route's path nodes (timed in ticks of
// 1/20 s), the world tick it started at and whether it runs backwards.
struct FlightInProgress {
    std::span<const PathNode> route;
    std::uint64_t start_tick = 0;
    bool backwards = false;
};

// The rider's facing yaw in radians at world tick `tick` of a world running
// `rate` ticks per second: along the route's direction of travel about that
// tick, or the node's heading where the route barely moves. None for a rate of
// 0, a tick before the start, or a route without nodes or a timeable period.
std::optional<double> flight_pose_at(const FlightInProgress& flight, std::uint64_t tick, std::uint32_t rate);

struct Continent {
    Flight flight;
    std::vector<Platform> platforms;  // ids unique
    trees::TreeTable trees;
    bool log_flag = false;

    static Decoded<Continent> decode(std::span<const std::uint8_t> bytes);
    Checked validate() const;

    friend bool operator==(const Continent&, const Continent&) = default;
};

// One mount: nineteen parameters whose meaning belongs to movement and
// rendering, and whether it may fly.
struct Mount {
    std::array<float, 19> parameters{};
    bool can_fly = false;

    friend bool operator==(const Mount&, const Mount&) = default;
};

struct MountTable {
    std::map<std::uint16_t, Mount> mounts;  // by mount code, the code snapshots carry

    static Decoded<MountTable> decode(std::span<const std::uint8_t> bytes);
    // Every mount's code and parameters, in ascending code order.
    Checked validate() const;

    friend bool operator==(const MountTable&, const MountTable&) = default;
};

}  // namespace qm_formats::continent
