/*
 * Finds the leaves to draw near the camera and files them as instances under species and leaf
 * mesh. Falling leaves are not simulated: release, path and fading are worked out afresh from
 * hashes of tree and time slot, so the same inputs give the same leaves. The tree list and the
 * season history must be built for the same tick and rate before the falling leaves are added.
 * Litter piles and kicked leaves come from the world's own records. The three add functions append
 * to one map and count leaves as moving or resting.
 */
#include "gpu/leaves.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gpu/foliage_traits.hpp"
#include "qm_core/orbit.hpp"

namespace qm_render::gpu {
namespace {

constexpr std::uint64_t kC1 = 0xff51afd7ed558ccdULL;
constexpr std::uint64_t kC2 = 0xc4ceb9fe1a85ec53ULL;
constexpr float kTurn = 6.2831855f;
constexpr std::uint32_t kForever = std::numeric_limits<std::uint32_t>::max();

// Folds the high bits into the low ones. A multiplication carries changes upwards only, so without
// this step the low bits would be poorly mixed.
std::uint64_t xs(std::uint64_t v) { return v ^ (v >> 33); }

// Keeps the top 24 bits, which a float holds exactly, so the result is at least 0 and strictly
// below 1. Different values of c draw separate numbers from the same hash.
float unit(std::uint64_t a, std::uint64_t c) {
    return static_cast<float>((xs((a ^ c) * kC1) * kC2) >> 40) / 16'777'216.0f;
}

// The ticks a leaf lies for (605 s), its fall (3 s) and a season slot (30 s).
std::uint64_t lifetime(std::uint32_t rate) { return 605ull * rate; }

// A plant qualifies at stages 2 to 4, with class 0 and at least one litter mesh; an unknown
// species does not.
bool drops_leaves(const LoadedWorld& world, const scene::Plant& plant) {
    if (plant.stage < 2 || plant.stage > 4) return false;
    const auto found = world.species().find(plant.species);
    return found != world.species().end() && found->second.plant_class == 0 && !found->second.litter_meshes.empty();
}

// Callers use the count as a divisor when picking a mesh, so they must skip a result of 0 first.
std::size_t leaf_meshes(const LoadedWorld& world, std::uint16_t species) {
    const auto found = world.species_meshes.find(species);
    return found == world.species_meshes.end() ? 0 : found->second.leaves.size();
}

double squared(double v) { return v * v; }

}  // namespace

// Sine of x given in turns, so adding 0.25 yields the cosine. The argument is folded into a
// quarter turn either side of zero, where the short series is accurate: 0.625 becomes -0.125,
// which has the same sine, about -0.707.
float turn_sine(float x) {
    float f = x - std::floor(x);
    if (f >= 0.25f) f = f < 0.75f ? 0.5f - f : f - 1.0f;
    const float y = kTurn * f;
    const float y2 = y * y;
    return y * (1 + y2 * (y2 * (y2 * (y2 / 362880.0f - 0.0001984127f) + 0.008333334f) - 0.16666667f));
}

// Lists one season value per 30-second slot, from the oldest slot that may still have a leaf lying
// to the current one. At rate 20 and tick 20,000 a lifetime is 12,100 ticks and a slot 600, so the
// list runs from slot 13 to slot 33.
SeasonHistory season_history(const LeafTime& time, const std::optional<LeafClock>& clock, float season) {
    SeasonHistory history;
    // A rate of 0 would make the slot 0 and the divisions below invalid.
    const std::uint64_t rate = std::max<std::uint32_t>(time.rate, 1);
    const std::uint64_t slot = 30 * rate;
    const std::uint64_t t = time.tick;
    // The ticks are unsigned, so early in a world the subtraction would wrap to a huge number.
    const std::uint64_t since = t > lifetime(time.rate) ? t - lifetime(time.rate) : 0;
    history.first_slot = since / slot;
    for (std::uint64_t j = history.first_slot; j <= t / slot; ++j) {
        if (clock) {
            // The epoch is the time of slot 0. Each 90 degrees of solar longitude is one season,
            // so 135 degrees gives 1.5, halfway through the second. Double is needed because a
            // float cannot resolve seconds in a Unix time.
            const double unix = static_cast<double>(clock->epoch) + 30.0 * static_cast<double>(j);
            history.seasons.push_back(static_cast<float>(qm_core::orbit::solar_longitude_deg(unix) / 90.0));
        } else {
            history.seasons.push_back(season);
        }
    }
    return history;
}

void collect_trees(const LoadedWorld& world, std::size_t tile, const LeafTime& time, std::vector<ReachedTree>& out) {
    const std::uint64_t t = time.tick;
    const std::uint64_t since = t > lifetime(time.rate) ? t - lifetime(time.rate) : 0;
    const TileGpu& gpu = world.tile_gpus[tile];
    // A tree whose span ended before the oldest leaf still lying was released has nothing left to
    // show. Results are appended to out, which is not cleared.
    const auto keep = [&](const scene::Plant& p, std::uint32_t start, std::uint32_t end) {
        if (drops_leaves(world, p) && since < end) out.push_back({tile, p, start, end});
    };
    for (std::uint32_t chunk = 0; chunk < kChunksPerTile; ++chunk) {
        const auto record = world.crown_history.find({tile, chunk});
        const CrownRecord* crowns = record != world.crown_history.end() ? &record->second : nullptr;
        for (const scene::Plant& p : gpu.chunk_plants[chunk]) {
            // A standing plant without a record counts as present since tick 0; otherwise its last
            // recorded start applies, so it sheds nothing from before then.
            std::uint32_t start = 0;
            if (crowns != nullptr) {
                if (const auto last = crowns->last.find(p.hash); last != crowns->last.end()) start = last->second;
            }
            keep(p, start, kForever);
        }
        if (crowns != nullptr) {
            // Closed spans keep leaves on the ground after the crown they fell from has gone.
            for (const CrownSpan& span : crowns->spans) keep(span.plant, span.start, span.end);
        }
    }
}

void add_piles(const LoadedWorld& world, std::size_t tile, const WorldPoint& camera, float litter_distance,
               const LeafTime& time, float snow_depth, InstanceMap& map, Counters& counters) {
    const scene::TileData& data = world.tiles()[tile];
    const double ox = 512.0 * data.x;
    const double oz = 512.0 * data.z;
    // Cells are 2 units wide, 256 to a side of the 512-unit tile. The reach is in cells with one
    // to spare: a distance of 25 gives 13 + 1 = 14.
    const float cell_x = std::floor(static_cast<float>(camera[0] - ox) * 0.5f);
    const float cell_z = std::floor(static_cast<float>(camera[2] - oz) * 0.5f);
    const float reach = std::ceil(0.5f * litter_distance) + 1;
    // Only cells of this tile: the window is clamped before any conversion.
    const float x0 = std::max(cell_x - reach, 0.0f);
    const float x1 = std::min(cell_x + reach, 255.0f);
    const float z0 = std::max(cell_z - reach, 0.0f);
    const float z1 = std::min(cell_z + reach, 255.0f);
    // An empty window means the tile is out of reach: camera cell -30 with reach 14 gives 0 to
    // -16. Written as negated comparisons, the test also stops NaN before the casts to int.
    if (!(x0 <= x1) || !(z0 <= z1)) return;
    const float snow = std::clamp(snow_depth, 0.0f, 1.0f);
    const double limit = squared(litter_distance);
    for (int z = static_cast<int>(z0); z <= static_cast<int>(z1); ++z) {
        for (int x = static_cast<int>(x0); x <= static_cast<int>(x1); ++x) {
            // The largest index, 255 + 256 * 255 = 65,535, just fits 16 bits.
            const auto cell = static_cast<std::uint16_t>(x + 256 * z);
            const auto [amount, species] = world.kicks.pile(world.tiles(), world.litter_tiles, tile, cell);
            if (amount == 0) continue;
            const std::size_t meshes = leaf_meshes(world, species);
            if (meshes == 0) continue;
            const std::uint32_t pieces = kicks::pieces(amount);
            for (std::uint32_t k = 0; k < pieces; ++k) {
                // A piece that is in the air must not also be drawn lying in its pile; add_flights
                // draws the world's flights.
                if (world.in_flight.contains({tile, cell, static_cast<std::uint16_t>(k)})) continue;
                const litter::Piece g =
                    litter::ground_slot(data, cell, static_cast<std::uint16_t>(k), time.tick, time.rate, time.wind);
                const double d = squared(ox + g.instance.position[0] - camera[0]) + squared(g.instance.position[1] - camera[1]) +
                                 squared(oz + g.instance.position[2] - camera[2]);
                // Snow hides pieces gradually: at depth 0.3 those with a phase below 0.3 are gone,
                // and deeper snow takes more.
                if (d > limit || g.instance.phase < snow) continue;
                scene::Instance instance = g.instance;
                instance.tile = static_cast<std::uint32_t>(tile);
                instance.texture_base = 0;
                map[LeafMesh{species, static_cast<std::uint16_t>(g.hash % meshes)}].push_back(instance);
                if (g.moving) {
                    ++counters.leaves_moving;
                } else {
                    ++counters.leaves_resting;
                }
            }
        }
    }
}

void add_falling_leaves(const LoadedWorld& world, std::span<const ReachedTree> trees, const WorldPoint& camera,
                        float litter_distance, const LeafTime& time, const SeasonHistory& history, InstanceMap& map,
                        Counters& counters) {
    const std::uint64_t r = std::max<std::uint32_t>(time.rate, 1);
    const std::uint64_t period = 30 * r;
    const std::uint64_t life = 605 * r;
    const std::uint64_t fall = 3 * r;
    const std::uint64_t t = time.tick;
    // Still air halves the chance of a leaf coming loose; full wind leaves it whole.
    const float wind = std::clamp(time.wind, 0.0f, 1.0f) * 0.5f + 0.5f;
    const double limit = squared(litter_distance);
    for (const ReachedTree& tree : trees) {
        const auto found = world.species().find(tree.plant.species);
        const std::size_t meshes = leaf_meshes(world, tree.plant.species);
        if (found == world.species().end() || meshes == 0) continue;
        const auto& species = found->second;
        const scene::TileData& data = world.tiles()[tree.tile];
        const scene::Plant& p = tree.plant;
        const std::uint32_t ux = static_cast<std::uint32_t>(data.x);
        const std::uint64_t k = (std::uint64_t{ux} << 32 | static_cast<std::uint32_t>(data.z)) ^ (ux >> 1);
        // Mixing in the tile's coordinates keeps plants with equal hashes on different tiles from
        // shedding in step.
        const std::uint64_t base = (xs(k * kC1) * kC2) ^ p.hash;
        const float extent = canopy_extent(species, p.variant);
        const float stage_scale = species.stage_canopies[p.stage & 7u];
        // The canopy reach is rounded to hundredths, so 3.14159 becomes 3.14.
        const float reach =
            static_cast<float>(std::round(static_cast<double>(extent * stage_scale * p.scale) * 100.0)) * 0.01f;
        const float top = crown_top(species, p.variant);
        const double ox = 512.0 * data.x;
        const double oz = 512.0 * data.z;
        const std::uint64_t since = t > life ? t - life : 0;
        // A tree releases at most one leaf per slot. The first slot may begin before the lifetime
        // window, so the release tick itself is tested below.
        for (std::uint64_t j = since / period; j <= t / period; ++j) {
            const std::uint64_t a = xs((j ^ base) * kC1) * kC2;
            const std::uint64_t h = xs(a);
            const std::uint64_t release = j * period + h % period;
            // The test for a future release comes first, because t - release would otherwise wrap.
            // The tree's span includes its start and excludes its end.
            if (release > t || t - release >= life || release < tree.start || release >= tree.end) continue;
            const std::uint64_t age = t - release;
            const std::uint64_t slot = release / period;
            // A slot outside the history falls back to the last season known, or to 0 when the
            // history is empty.
            const float s = slot >= history.first_slot && slot - history.first_slot < history.seasons.size()
                                ? history.seasons[static_cast<std::size_t>(slot - history.first_slot)]
                                : history.seasons.empty() ? 0.0f : history.seasons.back();
            const std::uint32_t q = s < 0 ? 0 : static_cast<std::uint32_t>(std::floor(s)) & 3u;
            // The loss of foliage from this season to the next, as a fraction: amounts 255 and 55
            // give 0.78. A season that gains leaves gives 0, so nothing falls. The mask makes the
            // last season wrap to the first.
            const float drop =
                static_cast<float>(std::max<int>(int{leaf_amount(species, q)} - int{leaf_amount(species, (q + 1) & 3u)}, 0)) / 255.0f;
            const float e = s - std::trunc(s);
            // Shedding peaks in mid-season and never drops below a fifth: season 2.5 gives 1,
            // while 2.05 gives 0.1, raised to 0.2.
            const float mid = std::max(1 - 2 * std::fabs(e - 0.5f), 0.2f);
            if (unit(a, 0xb) >= wind * drop * mid) continue;

            const float u0 = unit(a, 0);
            const float spread = unit(a, 2) * reach;
            // The landing point is a direction and a distance from the trunk, held inside the tile
            // because height_at is asked in this tile's coordinates.
            const float sx = std::clamp(p.x + spread * turn_sine(u0 + 0.25f), 0.0f, 511.99f);
            const float sz = std::clamp(p.z + spread * turn_sine(u0), 0.0f, 511.99f);
            const float ground = data.height_at(sx, sz) + 0.02f;
            const float crown = p.y + p.scale * top * stage_scale;
            const float phi = std::min(static_cast<float>(age) / static_cast<float>(fall), 1.0f);
            // The sideways swing is zero at release and at landing, so the leaf comes to rest
            // exactly on its landing point.
            const float sway = phi * turn_sine(phi) * (1 - phi);
            // Over the last two seconds the leaf sinks and shrinks instead of vanishing at once:
            // at 604 seconds fade is 0.5, so it lies 0.075 lower at half size.
            const float fade = static_cast<float>(age > 603 * r ? age - 603 * r : 0) / static_cast<float>(2 * r);
            const float x = sx + sway;
            const float y = ground + (1 - phi) * (crown - ground) - 0.15f * fade;
            const float z = sz;
            if (squared(ox + x - camera[0]) + squared(y - camera[1]) + squared(oz + z - camera[2]) > limit) continue;
            scene::Instance instance;
            instance.position = {x, y, z};
            instance.yaw = kTurn * u0 + 3 * phi;
            instance.scale = (0.4f * unit(a, 4) + 0.8f) * (1 - fade);
            instance.tile = static_cast<std::uint32_t>(tree.tile);
            instance.texture_base = 0;
            instance.phase = 0;
            instance.tilt = sway;
            instance.growth = 1;
            // The mesh comes from the slot's hash, so a leaf keeps its shape from frame to frame
            // while the mesh count is unchanged.
            map[LeafMesh{p.species, static_cast<std::uint16_t>(h % meshes)}].push_back(instance);
            if (age < fall) {
                ++counters.leaves_moving;
            } else {
                ++counters.leaves_resting;
            }
        }
    }
}

void add_flights(const LoadedWorld& world, const WorldPoint& camera, float litter_distance, InstanceMap& map,
                 Counters& counters) {
    const double limit = squared(litter_distance);
    for (const kicks::Flight& flight : world.flights) {
        // A flight can name a tile index past the end of the current list; it is skipped before
        // the index is used.
        if (flight.tile >= world.tiles().size()) continue;
        const scene::TileData& data = world.tiles()[flight.tile];
        const scene::Instance& g = flight.instance;
        const double d = squared(512.0 * data.x + g.position[0] - camera[0]) + squared(g.position[1] - camera[1]) +
                         squared(512.0 * data.z + g.position[2] - camera[2]);
        const std::size_t meshes = leaf_meshes(world, flight.species);
        // The test for zero meshes must come before the modulo below.
        if (d > limit || meshes == 0) continue;
        scene::Instance instance = g;
        instance.tile = static_cast<std::uint32_t>(flight.tile);
        map[LeafMesh{flight.species, static_cast<std::uint16_t>(flight.key % meshes)}].push_back(instance);
        // A flight that has not started yet is drawn in place and counts as resting.
        if (flight.started) {
            ++counters.leaves_moving;
        } else {
            ++counters.leaves_resting;
        }
    }
}

}  // namespace qm_render::gpu
