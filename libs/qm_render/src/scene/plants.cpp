/*
 * Turns a tile's planting data into what the renderer draws: plants and grass tufts for one chunk
 * at a time, and packed bytes for foliage meshes. Random-looking choices are hashes of tile
 * coordinates, ids and indices, so the same input gives the same scene again, with no generator
 * state to carry. chunk_plants resolves each site through fixed_state and then appends the
 * anchors. Its list is the kind chunk_grass takes to thin tufts near plants, so plants have to be
 * built first.
 */
#include "qm_render/scene/plants.hpp"

#include "bytes_out.hpp"

#include <algorithm>
#include <array>

namespace qm_render::scene {
namespace {

constexpr std::uint64_t kC1 = 0xff51afd7ed558ccdULL;
constexpr std::uint64_t kC2 = 0xc4ceb9fe1a85ec53ULL;
constexpr std::uint64_t kC3 = 0xed77e7f1c90aa277ULL;
constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
// The low 32 bits are zero, so an anchor index can be ORed in without losing any of it.
constexpr std::uint64_t kAnchorSalt = 0xa0c400000000ULL;
constexpr float kTurn = 6.2831855f;
constexpr std::uint32_t kSide = 129;
constexpr std::uint32_t kChunksPerSide = 16;
// Grass keeps its distance from a plant's foot: 1.5 scales.
constexpr float kClearing = 2.25f;
// Compared with a unit value to drop a tuft, so about 30% of the tufts inside a clearing remain.
constexpr float kKeptUnderPlants = 0.7f;

// Both casts go through 32 unsigned bits, otherwise a negative z would sign-extend over the x
// half: x = 1, z = -1 gives 0x00000001ffffffff.
std::uint64_t tile_key(std::int32_t x, std::int32_t z) {
    return std::uint64_t{static_cast<std::uint32_t>(x)} << 32 | static_cast<std::uint32_t>(z);
}

// The stages a class may show when its sites vary.
std::span<const std::uint8_t> varied_stages(std::uint8_t plant_class) {
    // Static storage matters here, because the returned span points into these arrays after the
    // call ends.
    static constexpr std::array<std::uint8_t, 7> kTrees = {0, 1, 2, 3, 4, 5, 6};
    static constexpr std::array<std::uint8_t, 6> kShrubs = {0, 1, 2, 3, 4, 6};
    static constexpr std::array<std::uint8_t, 5> kOthers = {0, 1, 2, 3, 4};
    if (plant_class == 0) return kTrees;
    if (plant_class == 2) return kShrubs;
    return kOthers;
}

// A chunk column or row of a tile-local coordinate; off the tile clamps.
std::uint32_t chunk_index(float metres) {
    // Written as a negation so that NaN also lands in chunk 0 instead of reaching the integer
    // cast.
    if (!(metres > 0)) return 0;
    if (metres >= 512) return kChunksPerSide - 1;
    return std::min(kChunksPerSide - 1, static_cast<std::uint32_t>(metres / 32));
}

bool has_stage(const fmt::foliage::FoliageSpecies& species, std::uint8_t stage) {
    return stage < species.stages.size() && !species.stages[stage].empty();
}

}  // namespace

// Keeps the top 24 bits of the hash, which a float holds exactly, so the result is at least 0 and
// never rounds up to 1. Different salts draw separate values from one key.
float unit(std::uint64_t key, std::uint64_t salt) {
    std::uint64_t t = (key ^ salt) * kC1;
    t ^= t >> 33;
    t *= kC2;
    return static_cast<float>(t >> 40) / 16'777'216.0f;
}

// The kind byte holds a slot in its low four bits and a stage above them: 37 means slot 5, stage
// 2. Kinds from 128 up and unknown classes give a default state, and species 0 returns before a
// stage is set.
SiteState fixed_state(const fmt::client::ClientTile& tile, std::uint8_t plant_class, const fmt::plant::Site& site,
                      bool vary) {
    const std::uint8_t kind = site.state.bits;
    if (kind >= 128 || plant_class >= fmt::plant::kClassCount) return {};
    SiteState state;
    state.species = tile.slots.slots[plant_class][kind % 16];
    if (state.species == 0) return state;
    state.stage = static_cast<std::uint8_t>(kind / 16);
    if (vary) {
        std::uint64_t k = tile_key(tile.key.x, tile.key.z) ^ std::uint64_t{plant_class} << 56 ^ site.id * kGolden;
        k ^= k >> 33;
        k *= kC1;
        k ^= k >> 33;
        k *= kC3;
        k ^= k >> 33;
        k *= kC2;
        const std::uint64_t r = (k >> 8) ^ (k >> 41);
        const std::span<const std::uint8_t> stages = varied_stages(plant_class);
        // The hashed pick replaces the stage from the kind byte, while the species still comes
        // from its slot.
        state.stage = stages[r % stages.size()];
    }
    return state;
}

std::vector<Plant> chunk_plants(const TileData& tile, std::uint32_t chunk,
                                const std::map<std::uint16_t, fmt::foliage::FoliageSpecies>& species, bool vary) {
    std::vector<Plant> out;
    if (species.empty() || chunk >= fmt::plant::kChunkCount) return out;
    const fmt::client::ClientTile& client = tile.client;
    for (std::uint8_t plant_class = 0; plant_class < fmt::plant::kClassCount; ++plant_class) {
        const std::uint64_t key = tile_key(tile.x, tile.z) ^ std::uint64_t{plant_class} << 56;
        for (const fmt::plant::Site& site : client.sites[plant_class].chunk(chunk)) {
            const SiteState state = fixed_state(client, plant_class, site, vary);
            // A kind below 128 yields at most stage 7 and a varied one at most 6, so only a state
            // left at its default could be stopped here.
            if (state.stage > 7) continue;
            const auto found = species.find(state.species);
            if (found == species.end() || !has_stage(found->second, state.stage)) continue;
            std::uint64_t h = site.id * kGolden ^ key;
            h ^= h >> 33;
            h *= kC1;
            h ^= h >> 33;
            const std::uint64_t p = h * kC2;
            const std::uint64_t w = p ^ (p >> 33);
            // At least 1, so a species without variants gets variant 0 rather than a division by
            // zero.
            const std::uint64_t variants = std::max<std::uint64_t>(1, found->second.variants.size());
            Plant plant;
            plant.x = site.x;
            plant.y = site.y;
            plant.z = site.z;
            // Sixteen hash bits pick one of 65,536 headings; 16,384 is a quarter turn.
            plant.yaw = static_cast<float>((p >> 40) % 65'536) / 65'536.0f * kTurn;
            plant.scale = 1;
            plant.hash = static_cast<std::uint32_t>(w);
            plant.species = state.species;
            plant.variant = static_cast<std::uint8_t>(w % variants);
            plant.stage = state.stage;
            out.push_back(plant);
        }
    }
    for (std::size_t n = 0; n < client.anchors.size(); ++n) {
        const fmt::client::Anchor& anchor = client.anchors[n];
        // Rows follow z and columns x: an anchor at x = 100, z = 40 is in column 3, row 1, chunk
        // 19. Clamping gives an anchor off the tile to an edge chunk.
        if (chunk_index(anchor.position[2]) * kChunksPerSide + chunk_index(anchor.position[0]) != chunk) continue;
        const auto found = species.find(anchor.species);
        if (found == species.end() || !anchor.life_stage || *anchor.life_stage > 7) continue;
        const std::uint8_t stage = *anchor.life_stage;
        if (!has_stage(found->second, stage) || anchor.variant >= found->second.stages[stage].size()) continue;
        // Hashes the anchor's index alone, so inserting or reordering anchors changes the hash of
        // those that move.
        std::uint64_t o = std::uint64_t{n} | kAnchorSalt;
        o ^= o >> 33;
        o *= kC1;
        o ^= o >> 33;
        const std::uint64_t p = o * kC2;
        Plant plant;
        plant.x = anchor.position[0];
        plant.y = anchor.position[1];
        plant.z = anchor.position[2];
        plant.yaw = static_cast<float>(anchor.yaw) / 65'536.0f * kTurn;
        plant.scale = anchor.scale;
        plant.hash = static_cast<std::uint32_t>(p ^ (p >> 33));
        plant.species = anchor.species;
        plant.variant = anchor.variant;
        plant.stage = stage;
        out.push_back(plant);
    }
    return out;
}

std::vector<Instance> chunk_grass(const TileData& tile, std::uint32_t chunk, std::span<const Plant> plants,
                                  std::uint32_t density) {
    std::vector<Instance> out;
    if (chunk >= fmt::plant::kChunkCount) return out;
    // A chunk spans 8 by 8 cells of 4 m; chunk 19 starts at column 24, row 8.
    const std::uint32_t first_column = 8 * (chunk % kChunksPerSide);
    const std::uint32_t first_row = 8 * (chunk / kChunksPerSide);
    const std::uint64_t tile_seed = std::uint64_t{static_cast<std::uint32_t>(tile.x) & 0xffffu} << 48 |
                                    std::uint64_t{static_cast<std::uint32_t>(tile.z) & 0xffffu} << 32;
    for (std::uint32_t r = first_row; r < first_row + 8; ++r) {
        for (std::uint32_t c = first_column; c < first_column + 8; ++c) {
            if (tile.server.holes.get(c, r)) continue;
            if (tile.server.water && tile.server.water->cells.get(c, r)) continue;
            const std::uint32_t v = r * kSide + c;
            // Cover scales the density and rounds down: density 10 with amount 128 gives 5 tufts.
            const std::uint64_t tufts = std::uint64_t{density} * tile.client.ground_cover[v].amount / 255;
            // The vertex index starts at bit 8, leaving the low 8 bits for the tuft number and the
            // upper 32 for the tile.
            const std::uint64_t s0 = tile_seed | std::uint64_t{v} << 8;
            for (std::uint64_t l = 0; l < tufts; ++l) {
                const std::uint64_t k = (s0 | l) ^ (s0 >> 33);
                const float x = (unit(k, 0x11) + static_cast<float>(c)) * 4;
                const float z = (unit(k, 0x22) + static_cast<float>(r)) * 4;
                bool dropped = false;
                for (const Plant& plant : plants) {
                    const float dx = x - plant.x;
                    const float dz = z - plant.z;
                    // Compares squared distances, so the radius grows with scale: at scale 2 the
                    // limit is 9, or 3 m.
                    if (dx * dx + dz * dz < kClearing * plant.scale * plant.scale) {
                        dropped = unit(k, 0x33) < kKeptUnderPlants;
                        // The first plant in reach decides alone, so overlapping clearings don't
                        // thin the grass further.
                        break;
                    }
                }
                if (dropped) continue;
                Instance tuft;
                tuft.position = {x, tile.height_at(x, z), z};
                tuft.yaw = unit(k, 0x44) * kTurn;
                tuft.scale = 0.8f + 0.4f * unit(k, 0x55);
                tuft.phase = unit(k, 0x66);
                tuft.tilt = 0;
                tuft.growth = 1;
                out.push_back(tuft);
            }
        }
    }
    return out;
}

// The write order is the vertex layout: position, normal, uv, four packed bytes, clump, padding. A
// change to it must be matched by kFoliageVertexBytes and by whatever reads the buffer.
std::vector<std::uint8_t> foliage_vertices(std::span<const fmt::foliage::FoliageVertex> vertices) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(vertices.size() * kFoliageVertexBytes);
    BytesOut out(bytes);
    for (const fmt::foliage::FoliageVertex& v : vertices) {
        for (float p : v.position) out.f32(p);
        out.bytes(static_cast<std::uint8_t>(v.normal[0]), static_cast<std::uint8_t>(v.normal[1]),
                  static_cast<std::uint8_t>(v.normal[2]), static_cast<std::uint8_t>(v.normal[3]));
        out.f32(v.uv[0]);
        out.f32(v.uv[1]);
        const bool leaf = v.clump != fmt::foliage::kWoodClump;
        // The top bit is reserved for the leaf mark and any incoming value there is discarded:
        // flags 0x83 become 0x03 on wood, and 0x03 becomes 0x83 on a leaf.
        out.bytes(v.texture, v.bend, v.phase, static_cast<std::uint8_t>((v.flags & 0x7f) | (leaf ? 0x80 : 0)));
        out.u16(v.clump);
        // Pads the two-byte clump to four bytes.
        out.u16(0);
    }
    return bytes;
}

}  // namespace qm_render::scene
