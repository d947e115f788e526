#include "landscape.hpp"

#include <algorithm>
#include <set>

#include "qm_core/math.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace qm_sample_pack::landscape {
namespace {

namespace math = qm_core::math;

// The same sequence on every machine: the pack's bytes may not depend on the
// platform's random numbers.
struct Sequence {
    std::uint64_t state;

    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e37'79b9'7f4a'7c15u);
        z = (z ^ (z >> 30)) * 0xbf58'476d'1ce4'e5b9u;
        z = (z ^ (z >> 27)) * 0x94d0'49bb'1331'11ebu;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
};

double distance_squared(Place a, Place b) { return (a.x - b.x) * (a.x - b.x) + (a.z - b.z) * (a.z - b.z); }

// Trees keep this far from anything built in the centre tile.
constexpr double kClearance = 14.0;
constexpr Place kBuilt[] = {kHouse,      kGate,         kPlinth,     kWell,  kPillar, kWall,
                            kAnchorTree, kPlatformFrom, kPlatformTo, kTower, kShrine};

// The hills grow from nothing round the village and the lake to their full
// height this far out from between the two.
constexpr Place kSettled = {270.0, 180.0};
constexpr double kSettledRadius = 330.0;
constexpr double kHillsRamp = 160.0;

// Forest trees stand on a grid of this spacing, each moved about in its
// square, some squares left empty.
constexpr double kForestSpacing = 15.0;
constexpr double kForestGaps = 0.2;

double smoothstep(double u) {
    const double t = std::clamp(u, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// The distance from p to the segment ab, squared.
double segment_distance_squared(Place p, Place a, Place b) {
    const double ux = b.x - a.x, uz = b.z - a.z;
    const double length2 = ux * ux + uz * uz;
    const double t = length2 > 0 ? std::clamp(((p.x - a.x) * ux + (p.z - a.z) * uz) / length2, 0.0, 1.0) : 0.0;
    return distance_squared(p, {a.x + t * ux, a.z + t * uz});
}

// Whether a tree may stand at a world position: on dry land off the paths,
// clear of the lake, inside the world's wall and, in the centre tile, away
// from everything built.
bool tree_room(double wx, double wz, bool centre) {
    if (ground(wx, wz) < kWaterLevel + 1.5) return false;
    if (distance_squared({wx, wz}, kLakeCentre) < (kLakeRadius + 6) * (kLakeRadius + 6)) return false;
    if (to_border(wx, wz) < kWallThickness + 2.0) return false;
    if (path_cover(wx, wz) > 0.0) return false;
    return !centre || std::ranges::none_of(kBuilt, [&](Place p) {
        return distance_squared({wx, wz}, p) < kClearance * kClearance;
    });
}

constexpr std::uint32_t kSitesPerSide = 102;  // the tree class's site grid
constexpr int kCandidates = 28;

}  // namespace

double to_border(double x, double z) {
    return std::min({x - kWorldLow, kWorldHigh - x, z - kWorldLow, kWorldHigh - z});
}

double open_ground(double x, double z) {
    double h = 24.0 + 4.0 * math::sin(x / 61.0) * math::cos(z / 73.0) + 2.0 * math::sin((x + 2.0 * z) / 157.0);
    const double out = math::sqrt(distance_squared({x, z}, kSettled));
    const double hills = smoothstep((out - kSettledRadius) / kHillsRamp);
    if (hills > 0) {
        h += hills * (8.0 + 14.0 * math::sin(x / 97.0 + 0.7) * math::cos(z / 83.0 - 0.3) + 8.0 * math::sin((x - z) / 131.0));
    }
    const double d2 = distance_squared({x, z}, kLakeCentre);
    const double r2 = kLakeRadius * kLakeRadius;
    if (d2 < r2) {
        // A bowl 10 m deep whose slope falls to zero at the rim.
        const double u = 1.0 - d2 / r2;
        h -= 10.0 * u * u;
    }
    return h;
}

double ground(double x, double z) {
    double h = open_ground(x, z);
    const double in = to_border(x, z);
    if (in < kRimWidth) {
        const double u = 1.0 - in / kRimWidth;
        h += kRimHeight * u * u;
    }
    return h;
}

double path_cover(double x, double z) {
    double nearest2 = kPathHalfWidth * kPathHalfWidth;
    for (const Path& p : kPaths) nearest2 = std::min(nearest2, segment_distance_squared({x, z}, p.from, p.to));
    return 1.0 - math::sqrt(nearest2) / kPathHalfWidth;
}

double forest_edge(double z) { return 70.0 + 18.0 * math::sin(z / 53.0) + 8.0 * math::sin(z / 19.0 + 1.0); }

TileGround::TileGround(std::int32_t tx, std::int32_t tz) : tx_(tx), tz_(tz), heights_(kSide * kSide) {
    for (int j = -1; j < kSide - 1; ++j) {
        for (int i = -1; i < kSide - 1; ++i) {
            heights_[index(i, j)] = ground(kTileMetres * tx + kCellMetres * i, kTileMetres * tz + kCellMetres * j);
        }
    }
}

std::array<double, 3> TileGround::normal(int i, int j) const {
    const double dx = (height(i + 1, j) - height(i - 1, j)) / (2 * kCellMetres);
    const double dz = (height(i, j + 1) - height(i, j - 1)) / (2 * kCellMetres);
    const double length = math::sqrt(dx * dx + 1.0 + dz * dz);
    return {-dx / length, 1.0 / length, -dz / length};
}

bool TileGround::holds_water(std::uint32_t cx, std::uint32_t cz) const {
    const double middle_x = kTileMetres * tx_ + kCellMetres * (cx + 0.5);
    const double middle_z = kTileMetres * tz_ + kCellMetres * (cz + 0.5);
    if (distance_squared({middle_x, middle_z}, kLakeCentre) >= kLakeRadius * kLakeRadius) return false;
    const int i = static_cast<int>(cx), j = static_cast<int>(cz);
    const double lowest = std::min({height(i, j), height(i + 1, j), height(i, j + 1), height(i + 1, j + 1)});
    return lowest < kWaterLevel;
}

std::vector<qm_formats::plant::Site> tree_sites(std::int32_t tx, std::int32_t tz) {
    Sequence seq{static_cast<std::uint64_t>(tx + 100) * 1'000 + static_cast<std::uint64_t>(tz + 100)};
    std::vector<qm_formats::plant::Site> sites;
    std::set<qm_formats::plant::SiteId> cells;
    const bool centre = tx == 0 && tz == 0;
    for (int i = 0; i < kCandidates; ++i) {
        const double x = 4.0 + seq.unit() * (kTileMetres - 8.0);
        const double z = 4.0 + seq.unit() * (kTileMetres - 8.0);
        const double wx = kTileMetres * tx + x, wz = kTileMetres * tz + z;
        if (!tree_room(wx, wz, centre)) continue;
        const auto gx = static_cast<std::uint32_t>(x * kSitesPerSide / kTileMetres);
        const auto gz = static_cast<std::uint32_t>(z * kSitesPerSide / kTileMetres);
        const qm_formats::plant::SiteId id = gx + kSitesPerSide * gz;
        if (!cells.insert(id).second) continue;
        // Mostly grown trees, with saplings, one snag (stage 5) and one
        // felled log (stage 6) per tile; every stage a tree may start in.
        const std::uint8_t stages[] = {2, 3, 4, 4, 3, 1, 4, 2};
        std::uint8_t stage = stages[sites.size() % std::size(stages)];
        if (sites.size() == 5) stage = 5;
        if (sites.size() == 9) stage = 6;
        sites.push_back({id, static_cast<float>(x), static_cast<float>(ground(wx, wz)), static_cast<float>(z),
                         qm_formats::plant::SiteState::make(stage, 0)});
    }
    // The forest, row by row west of its edge: grown trees mostly, with
    // young ones and saplings among them.
    const std::uint8_t forest_stages[] = {4, 4, 3, 4, 2, 4, 3, 4, 4, 1};
    std::size_t planted = 0;
    for (double row = kForestSpacing / 2; row < kTileMetres; row += kForestSpacing) {
        for (double column = kForestSpacing / 2; column < kTileMetres; column += kForestSpacing) {
            const double x = std::clamp(column + (seq.unit() - 0.5) * 0.8 * kForestSpacing, 1.0, kTileMetres - 1.0);
            const double z = std::clamp(row + (seq.unit() - 0.5) * 0.8 * kForestSpacing, 1.0, kTileMetres - 1.0);
            const bool gap = seq.unit() < kForestGaps;
            const double wx = kTileMetres * tx + x, wz = kTileMetres * tz + z;
            if (gap || wx >= forest_edge(wz) || !tree_room(wx, wz, centre)) continue;
            const auto gx = static_cast<std::uint32_t>(x * kSitesPerSide / kTileMetres);
            const auto gz = static_cast<std::uint32_t>(z * kSitesPerSide / kTileMetres);
            const qm_formats::plant::SiteId id = gx + kSitesPerSide * gz;
            if (!cells.insert(id).second) continue;
            const std::uint8_t stage = forest_stages[planted++ % std::size(forest_stages)];
            sites.push_back({id, static_cast<float>(x), static_cast<float>(ground(wx, wz)), static_cast<float>(z),
                             qm_formats::plant::SiteState::make(stage, 0)});
        }
    }
    if (centre) {
        // Appended after the others, so that their stages stay as they were.
        const auto gx = static_cast<std::uint32_t>(kFellingTree.x * kSitesPerSide / kTileMetres);
        const auto gz = static_cast<std::uint32_t>(kFellingTree.z * kSitesPerSide / kTileMetres);
        const qm_formats::plant::SiteId id = gx + kSitesPerSide * gz;
        if (cells.insert(id).second) {
            sites.push_back({id, static_cast<float>(kFellingTree.x),
                             static_cast<float>(ground(kFellingTree.x, kFellingTree.z)),
                             static_cast<float>(kFellingTree.z), qm_formats::plant::SiteState::make(4, 0)});
        }
    }
    return sites;
}

std::vector<qm_formats::plant::Site> herb_sites(std::int32_t tx, std::int32_t tz) {
    std::vector<qm_formats::plant::Site> sites;
    if (tx != 0 || tz != 0) return sites;
    // Herb sites lie on a grid of 128 x 128 cells of 4 m.
    constexpr double kHerbCell = kTileMetres / 128.0;
    for (const Place& p : kHerbPatch) {
        const auto gx = static_cast<std::uint32_t>(p.x / kHerbCell);
        const auto gz = static_cast<std::uint32_t>(p.z / kHerbCell);
        sites.push_back({gx + 128 * gz, static_cast<float>(p.x), static_cast<float>(ground(p.x, p.z)),
                         static_cast<float>(p.z), qm_formats::plant::SiteState::make(4, 0)});
    }
    return sites;
}

}  // namespace qm_sample_pack::landscape
