/*
 * Spreads leaf litter under tree crowns onto a grid of 2 m cells, tints the terrain by it and
 * places single pieces. generate_some adds each crown's leaves to the world cells below it, so a
 * tree can fill cells of a neighbouring tile; a second pass scales by the tile's map and empties
 * blocked cells. terrain_tint reads that result. ground_slot keeps no state: a piece's place
 * follows from its arguments alone, so repeated calls with the same ones agree.
 */
#include "qm_render/litter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "qm_core/math.hpp"
#include "qm_render/camera/frustum.hpp"

namespace qm_render::litter {
namespace {

constexpr std::uint64_t kC1 = 0xff51afd7ed558ccdULL;
constexpr std::uint64_t kC2 = 0xc4ceb9fe1a85ec53ULL;
constexpr std::uint64_t kC3 = 0xed77e7f1c90aa277ULL;
constexpr std::int64_t kTileCm = 51'200;
constexpr std::int64_t kCellCm = 200;
constexpr float kTurn = 6.2831855f;
constexpr float kLift = 0.02f;
// Plant positions beyond this many metres from their tile are not trees of it.
constexpr double kMaxOffsetMetres = 1e7;

// floor(a / b) for b > 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The negated test also refuses NaN, which has no integer to become.
std::optional<std::int64_t> rounded_cm(double metres) {
    if (!(std::fabs(metres) < kMaxOffsetMetres)) return std::nullopt;
    return static_cast<std::int64_t>(std::round(metres * 100));
}

// The farthest horizontal reach of any shape from the plant's origin. An unknown variant gives 0,
// which makes generate_some skip the tree.
float crown_radius(const fmt::foliage::FoliageSpecies& species, std::uint8_t variant) {
    if (variant >= species.variants.size()) return 0;
    float radius = 0;
    for (const fmt::foliage::CanopyShape& s : species.variants[variant].shapes) {
        const float x = s.centre[0];
        const float z = s.centre[2];
        radius = std::max(radius, s.sizes[0] + qm_core::math::sqrtf(x * x + z * z));
    }
    return radius;
}

std::uint64_t mix(std::uint64_t v) {
    std::uint64_t m = ((v * kC1) ^ ((v * kC1) >> 33)) * kC2;
    return m ^ (m >> 33);
}

// The shift leaves 24 bits, which a float holds exactly, so the result lies in [0, 1) and never
// rounds up to 1.
float unit_of(std::uint64_t j) { return static_cast<float>(((j ^ (j >> 33)) * kC2) >> 40) / 16'777'216.0f; }

// sin(x) for |x| up to a quarter turn, by its odd series to the ninth power.
float series_sin(float x) {
    const float x2 = x * x;
    return x * (1 - x2 / 6 * (1 - x2 / 20 * (1 - x2 / 42 * (1 - x2 / 72))));
}

struct Spot {
    float x = 0;
    float y = 0;
    float z = 0;
};

}  // namespace

// Gives one result for each entry of wanted, in that order; an index beyond tiles leaves its
// result as constructed. trees must include those of adjoining tiles, or their overhang is lost at
// the border.
std::vector<LitterTile> generate_some(std::span<const scene::TileData> tiles, std::span<const std::size_t> wanted,
                                      std::span<const TreeSource> trees, const SpeciesMap& species,
                                      std::uint8_t season) {
    std::vector<LitterTile> out(wanted.size());
    std::vector<std::vector<std::uint32_t>> sum(wanted.size(), std::vector<std::uint32_t>(kCells, 0));
    std::vector<std::vector<std::uint32_t>> strongest(wanted.size(), std::vector<std::uint32_t>(kCells, 0));
    std::map<qm_core::TileKey, std::size_t> slot_of;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i] < tiles.size()) slot_of.emplace(qm_core::TileKey{tiles[wanted[i]].x, tiles[wanted[i]].z}, i);
    }
    const std::size_t s = season & 3u;

    for (const auto& [tile_index, plant] : trees) {
        if (tile_index >= tiles.size()) continue;
        const auto found = species.find(plant.species);
        if (found == species.end()) continue;
        const fmt::foliage::FoliageSpecies& kind = found->second;
        if (kind.bytes[0] != 0 || kind.litter_meshes.empty() || plant.stage < 2 || plant.stage > 4) continue;
        const std::uint32_t amount = kind.litter_amounts[s];
        if (amount == 0) continue;
        const float reach = crown_radius(kind, plant.variant) * kind.stage_canopies[plant.stage] * plant.scale;
        const double reach_cm = std::round(static_cast<double>(reach) * 100);
        // Refuses NaN as well as crowns under a centimetre, which keeps r2 above zero for the
        // division below.
        if (!(reach_cm >= 1)) continue;
        // A crown wider than a tile is content gone wrong; it is held to one
        // tile so that a single tree cannot make the walk below unbounded.
        const std::int64_t r = reach_cm > kMaxRadiusCm ? kMaxRadiusCm : static_cast<std::int64_t>(reach_cm);
        const scene::TileData& tile = tiles[tile_index];
        const std::optional<std::int64_t> px = rounded_cm(plant.x);
        const std::optional<std::int64_t> pz = rounded_cm(plant.z);
        if (!px || !pz) continue;
        const std::int64_t cx = *px + std::int64_t{tile.x} * kTileCm;
        const std::int64_t cz = *pz + std::int64_t{tile.z} * kTileCm;
        const std::int64_t r2 = r * r;
        for (std::int64_t gz = floor_div(cz - r, kCellCm); gz <= floor_div(cz + r, kCellCm); ++gz) {
            for (std::int64_t gx = floor_div(cx - r, kCellCm); gx <= floor_div(cx + r, kCellCm); ++gx) {
                const std::int64_t dx = kCellCm * gx + 100 - cx;
                const std::int64_t dz = kCellCm * gz + 100 - cz;
                const std::int64_t d2 = dx * dx + dz * dz;
                if (d2 >= r2) continue;
                // Floor division keeps cells on the negative side in order: gx = -1 belongs to
                // tile -1, where it is column -1 + 256 = 255.
                const qm_core::TileKey key{static_cast<std::int32_t>(floor_div(gx, kCellsPerSide)),
                                           static_cast<std::int32_t>(floor_div(gz, kCellsPerSide))};
                const auto slot = slot_of.find(key);
                if (slot == slot_of.end()) continue;
                const std::size_t cell = static_cast<std::size_t>((gz - std::int64_t{key.z} * kCellsPerSide) *
                                                                      kCellsPerSide +
                                                                  (gx - std::int64_t{key.x} * kCellsPerSide));
                // Leaves thin out with the square of the distance. With r = 400, a cell centre 200
                // away and amount 100, it is 120000 * 100 * 256 / 160000 = 19200, shifted down to
                // 75.
                const auto w = static_cast<std::uint32_t>(((r2 - d2) * amount * 256 / r2) >> 8);
                std::uint32_t& total = sum[slot->second][cell];
                total = total > std::numeric_limits<std::uint32_t>::max() - w ? std::numeric_limits<std::uint32_t>::max()
                                                                              : total + w;
                // The cell takes its species from the single heaviest crown, not the last one;
                // equal weights keep the earlier tree.
                if (w > strongest[slot->second][cell]) {
                    strongest[slot->second][cell] = w;
                    out[slot->second].species[cell] = plant.species;
                }
            }
        }
    }

    for (std::size_t t = 0; t < wanted.size(); ++t) {
        if (wanted[t] >= tiles.size()) continue;
        const scene::TileData& tile = tiles[wanted[t]];
        const std::optional<std::vector<std::uint8_t>>& map = tile.client.litter_map;
        const bool map_fits = map && map->size() == kCells;
        for (std::uint32_t i = 0; i < kCells; ++i) {
            const std::uint32_t x = i % kCellsPerSide;
            const std::uint32_t z = i / kCellsPerSide;
            bool blocked = tile.server.water && tile.server.water->cells.get(x / 2, z / 2);
            const double centre_x = (x + 0.5) * 2;
            const double centre_z = (z + 0.5) * 2;
            for (const fmt::client::StoreyVolume& storey : tile.client.storeys) {
                if (blocked) break;
                blocked = camera::inside_polygon(storey.footprint, centre_x, centre_z);
            }
            // The map's scaling is taken in 64 bits: a deep pile under a
            // byte above 128 must not wrap round to a thin one.
            std::uint64_t amount = sum[t][i];
            if (map_fits) {
                const std::uint8_t byte = (*map)[i];
                // A byte of 128 leaves the amount as it is, 64 halves it, and 0 blocks the cell
                // altogether.
                amount = (byte * amount) >> 7;
                if (byte == 0) blocked = true;
            }
            out[t].blocked[i] = blocked ? 1 : 0;
            // A blocked cell keeps the species found above, so readers must go by the amount, as
            // terrain_tint does.
            out[t].amount[i] = blocked ? 0 : static_cast<std::uint16_t>(std::min<std::uint64_t>(amount, 65'535));
        }
    }
    return out;
}

std::vector<std::uint16_t> terrain_tint(const LitterTile& tile, const SpeciesMap& species) {
    std::vector<std::uint16_t> out(129 * 129, 0);
    for (std::int32_t i = 0; i <= 128; ++i) {
        for (std::int32_t j = 0; j <= 128; ++j) {
            std::uint32_t m = 0;
            std::uint16_t code = 0;
            // Tint points sit on cell corners, two cells apart, and take the four cells that meet
            // there: point 1 reads rows 1 and 2. At the tile's edge the absent cells add nothing,
            // so an even cover tints half as much there.
            for (std::int32_t row : {2 * i - 1, 2 * i}) {
                for (std::int32_t column : {2 * j - 1, 2 * j}) {
                    if (row < 0 || column < 0 || row > 255 || column > 255) continue;
                    const std::size_t cell = static_cast<std::size_t>(row) * kCellsPerSide + static_cast<std::size_t>(column);
                    m += tile.amount[cell];
                    if (tile.amount[cell] != 0) code = tile.species[cell];
                }
            }
            // A sum of 192 gives 192 * 255 / 384 = 127, and 384 or more is full.
            const auto amount = static_cast<std::uint16_t>(std::min<std::uint32_t>(255, m * 255 / 384));
            std::uint16_t palette = 0;
            if (const auto found = species.find(code); code != 0 && found != species.end() &&
                                                       !found->second.palette_rows.empty()) {
                palette = found->second.palette_rows[0];
            }
            out[static_cast<std::size_t>(i) * 129 + static_cast<std::size_t>(j)] =
                static_cast<std::uint16_t>(amount | palette << 8);
        }
    }
    return out;
}

Piece ground_slot(const scene::TileData& tile, std::uint16_t cell, std::uint16_t ordinal, std::uint32_t tick,
                  std::uint32_t hop_ticks, float gust) {
    const std::uint64_t base = std::uint64_t{static_cast<std::uint32_t>(tile.x) & 0xffffu} << 48 |
                               std::uint64_t{static_cast<std::uint32_t>(tile.z) & 0xffffu} << 32 |
                               std::uint64_t{cell} << 8;
    // The ordinal takes the low eight bits that base leaves free; from 256 on it would run into
    // the cell number and pieces would repeat.
    const std::uint64_t k = (base | ordinal) ^ (base >> 33);
    std::uint64_t e = k * kC1;
    e ^= e >> 33;
    e *= kC2;
    const auto h = [&](std::uint64_t n) { return unit_of((e ^ n) * kC1); };
    const float cell_x = static_cast<float>(cell % kCellsPerSide);
    const float cell_z = static_cast<float>(cell / kCellsPerSide);
    const auto on_ground = [&](float x, float z) { return Spot{x, tile.height_at(x, z) + kLift, z}; };

    // In the last column or row the float sum can round up to 256, which is 512 on the tile's
    // border, so it is held just inside.
    const Spot rest = on_ground(std::min((h(1) + cell_x) * 2, 511.99f), std::min((h(2) + cell_z) * 2, 511.99f));
    Piece piece;
    piece.hash = e ^ (e >> 33);
    piece.instance.position = {rest.x, rest.y, rest.z};
    piece.instance.yaw = h(3) * kTurn;
    piece.instance.scale = 0.8f + 0.4f * h(4);
    piece.instance.phase = h(5);
    piece.instance.tilt = 0;
    piece.instance.growth = 1;

    gust = gust > 0 ? std::min(gust, 1.0f) : 0.0f;  // NaN rests too
    if (gust == 0) return piece;

    const std::uint64_t d = std::max<std::uint32_t>(hop_ticks, 1);
    // Stronger wind shortens the wait: a gust of 1 gives 3 * d, 0.5 gives 4 * d and a faint one 6
    // * d. A hop itself lasts d, so a rest always follows.
    const std::uint64_t period = static_cast<std::uint64_t>(6 - std::lround(3 * gust)) * d;
    const std::uint64_t hop_index = tick / period;
    const std::uint64_t group = hop_index >> 3;
    // Each run of eight periods holds one hop at a drawn place: a draw of 5 in group 2 makes it
    // period 21.
    const auto group_hop = [&](std::uint64_t g) { return g * 8 + (mix(e ^ g) & 7); };
    std::uint64_t hop = group_hop(group);
    // This group's hop is still to come, so the piece lies where the previous group's hop left it,
    // or at rest during group 0.
    if (hop_index < hop) {
        if (group == 0) return piece;
        hop = group_hop(group - 1);
    }
    const auto landing = [&](std::uint64_t n) {
        std::uint64_t t = (e ^ n ^ 0xa318) * kC1;
        t ^= t >> 33;
        const float u1 = unit_of(t * kC3);
        const float u2 = unit_of(((t * kC2) ^ 1) * kC1);
        return on_ground((cell_x + 0.05f + 0.9f * u1) * 2, (cell_z + 0.05f + 0.9f * u2) * 2);
    };
    // Starting from the landing of the group before chains the hops, so the piece does not jump
    // between them.
    const Spot start = hop > 7 ? landing(group_hop((hop >> 3) - 1)) : rest;
    const Spot end = landing(hop);
    const float p = std::min(static_cast<float>(tick - hop * period) / static_cast<float>(d), 1.0f);
    const float arc = 4 * p * (1 - p);
    float l = p - std::floor(p);
    // Folds the turn into the quarter either side of zero that series_sin covers, using sin(pi -
    // x) = sin(x): p = 0.6 becomes -0.1. At p = 1 it is 0, so the piece lands flat.
    l = l < 0.25f ? l : l < 0.75f ? 0.5f - l : l - 1;
    piece.instance.position = {start.x + p * (end.x - start.x), gust * arc * 0.8f + start.y + p * (end.y - start.y),
                               start.z + p * (end.z - start.z)};
    piece.instance.tilt = gust * arc * series_sin(kTurn * l);
    piece.moving = p < 1;
    return piece;
}

}  // namespace qm_render::litter
