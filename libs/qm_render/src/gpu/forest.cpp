/*
 * Keeps each loaded tile's plant lists in step with live forest data: near plants from site
 * states, cover plants from eight cover bytes a chunk, and crown spans from a history of states.
 * Looks come from a hash of tile, class and site id, so a site gives the same variant and yaw
 * whichever path builds it, and the pack's anchored plants are joined to both lists. Switching the
 * live forest on must precede site updates, because it sets the current chunk lists aside as the
 * pack's own, which the reset puts back. Setters compare before they store and flag dependent data
 * only on a change.
 */
#include "gpu/forest.hpp"

#include <algorithm>
#include <map>

#include "gpu/foliage_traits.hpp"

namespace qm_render::gpu {
namespace {

constexpr std::uint64_t kC1 = 0xff51afd7ed558ccdULL;
constexpr std::uint64_t kC2 = 0xc4ceb9fe1a85ec53ULL;
constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t kStaticSalt = 0xa0c400000000ULL;
constexpr float kTurn = 6.2831855f;
constexpr std::uint8_t kEmptySite = 240;
// Cover bytes carry no life stage, so plants made from cover all take this one.
constexpr std::uint8_t kCoverStage = 4;

constexpr const char* kSiteCount = "forest site count differs from client pack";
constexpr const char* kEmptyNamesSlot = "empty site names a species slot";
constexpr const char* kUnknownStage = "unknown life stage";
constexpr const char* kSlotAbsent = "forest species slot absent from client pack";
constexpr const char* kUnknownCrownSite = "unknown crown site";
// A class byte beyond the five plant classes names no site list.
constexpr const char* kUnknownClass = "forest chunk names an unknown plant class";

// Each shift folds high bits into low ones and each multiplication carries low bits upwards, so
// separate bit ranges of the result can serve for yaw, variant and order. Changing a constant
// would change the look of the plants on the sites.
std::uint64_t fmix64(std::uint64_t h) {
    h ^= h >> 33;
    h *= kC1;
    h ^= h >> 33;
    h *= kC2;
    h ^= h >> 33;
    return h;
}

// Chunks are 32 units wide, 16 to a row, with rows along z: x 40, z 70 lies in column 1 of row 2,
// which is chunk 33. Positions outside the tile go to its nearest edge chunk.
std::uint32_t chunk_of(float x, float z) {
    const auto axis = [](float v) -> std::uint32_t {
        // Written as a negation so that NaN also lands in cell 0.
        if (!(v > 0)) return 0;
        // The limit is applied while still a float, because converting a float too large for the
        // integer type is undefined.
        return std::min<std::uint32_t>(15, static_cast<std::uint32_t>(std::min(v / 32, 15.0f)));
    };
    return axis(z) * 16 + axis(x);
}

// Tells only that the stage has some variant; a caller with a given variant must check that index
// itself, as static_plants does.
bool has_model(const qm_formats::foliage::FoliageSpecies& species, std::uint8_t stage) {
    return stage < species.stages.size() && !species.stages[stage].empty();
}

// Checks a state byte: an empty site (240..255) must name no slot, 128..239
// is no life stage.
std::expected<void, std::string> check_state(std::uint8_t state) {
    if (state >= kEmptySite) {
        if ((state & 0x0f) != 0) return std::unexpected(kEmptyNamesSlot);
        return {};
    }
    if (state >= 128) return std::unexpected(kUnknownStage);
    return {};
}

// The plant a site shows for a state byte below 128, when the pack can draw it.
std::optional<scene::Plant> plant_of(const scene::TileData& tile, std::uint8_t plant_class,
                                     const qm_formats::plant::Site& site, std::uint8_t state,
                                     const litter::SpeciesMap& species) {
    if (state >= 128) return std::nullopt;
    const std::uint16_t code = tile.client.slots.slots[plant_class][state & 0x0f];
    const auto found = species.find(code);
    // The high four bits are the stage and the low four the slot: state 0x35 is stage 3 of slot 5.
    // Slot code 0 means no species.
    const std::uint8_t stage = static_cast<std::uint8_t>(state >> 4);
    if (code == 0 || found == species.end() || !has_model(found->second, stage)) return std::nullopt;
    return site_plant(site, site_hash(tile.x, tile.z, plant_class, site.id), code, found->second, stage);
}

// Adds to forest_changed the loaded tiles that a changed area touches. Bounds are local to tile
// (x, z), whose edge is 512 long, so a crown reaching to x -1.5 also marks the tile before it. At
// most one neighbour each way is taken.
void mark_changed(LoadedWorld& world, std::int32_t x, std::int32_t z, float low_x, float high_x, float low_z,
                  float high_z) {
    // Widened first, so stepping past the lowest or highest tile coordinate cannot overflow.
    const std::int64_t x0 = low_x < 0 ? std::int64_t{x} - 1 : x;
    const std::int64_t x1 = high_x >= 512 ? std::int64_t{x} + 1 : x;
    const std::int64_t z0 = low_z < 0 ? std::int64_t{z} - 1 : z;
    const std::int64_t z1 = high_z >= 512 ? std::int64_t{z} + 1 : z;
    const auto& tiles = world.tiles();
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        if (tiles[i].x >= x0 && tiles[i].x <= x1 && tiles[i].z >= z0 && tiles[i].z <= z1) world.forest_changed.insert(i);
    }
}

}  // namespace

std::uint64_t site_hash(std::int32_t tile_x, std::int32_t tile_z, std::uint8_t plant_class, std::uint32_t site_id) {
    // The unsigned casts stop a negative z from spreading its sign bits over x in the upper half.
    const std::uint64_t key = std::uint64_t{static_cast<std::uint32_t>(tile_x)} << 32 | static_cast<std::uint32_t>(tile_z);
    return fmix64(key ^ (std::uint64_t{plant_class} << 56) ^ (std::uint64_t{site_id} * kGolden));
}

scene::Plant site_plant(const qm_formats::plant::Site& site, std::uint64_t hash, std::uint16_t species,
                        const qm_formats::foliage::FoliageSpecies& record, std::uint8_t stage) {
    scene::Plant p;
    p.x = site.x;
    p.y = site.y;
    p.z = site.z;
    // Bits 40 to 55 give the fraction of a turn: 0x4000 is 16384 / 65536, a quarter turn. The
    // result stays below a full turn.
    p.yaw = static_cast<float>((hash >> 40) & 0xffffu) / 65536.0f * kTurn;
    p.scale = 1;
    p.hash = static_cast<std::uint32_t>(hash);
    p.species = species;
    // The floor of 1 avoids a division by zero for a species without variants.
    p.variant = static_cast<std::uint8_t>(hash % std::max<std::uint64_t>(record.variants.size(), 1));
    p.stage = stage;
    return p;
}

// Pairs each drawable anchor with its chunk. Anchors with an unknown species, no stage, a stage
// above 7 or a variant the stage does not have are passed over.
std::vector<std::pair<std::uint32_t, scene::Plant>> static_plants(const scene::TileData& tile,
                                                                   const litter::SpeciesMap& species) {
    std::vector<std::pair<std::uint32_t, scene::Plant>> out;
    const auto& anchors = tile.client.anchors;
    for (std::size_t n = 0; n < anchors.size(); ++n) {
        const auto& a = anchors[n];
        const auto found = species.find(a.species);
        if (found == species.end() || !a.life_stage || *a.life_stage > 7) continue;
        const std::uint8_t stage = *a.life_stage;
        if (!has_model(found->second, stage) || a.variant >= found->second.stages[stage].size()) continue;
        scene::Plant p;
        p.x = a.position[0];
        p.y = a.position[1];
        p.z = a.position[2];
        p.yaw = static_cast<float>(a.yaw) / 65536.0f * kTurn;
        p.scale = a.scale;
        // The index counts skipped anchors too, so a plant's hash does not depend on which species
        // are loaded. The salt leaves the low 32 bits clear, so indices below that size give
        // distinct keys.
        p.hash = static_cast<std::uint32_t>(fmix64(std::uint64_t{n} | kStaticSalt));
        p.species = a.species;
        p.variant = a.variant;
        p.stage = stage;
        out.emplace_back(chunk_of(p.x, p.z), p);
    }
    return out;
}

void enable_live_forest(LoadedWorld& world) {
    // Taken before the loop, which may itself clear the season.
    const bool litter_complete = world.litter_tiles.size() == world.tiles().size() && world.litter_season.has_value();
    for (std::size_t i = 0; i < world.tile_gpus.size(); ++i) {
        TileGpu& tile = world.tile_gpus[i];
        // A held pack_plants marks a tile as already live; switching on twice must not replace the
        // saved pack plants with live ones.
        if (tile.pack_plants) continue;
        ChunkPlants lists;
        for (auto& [chunk, plant] : static_plants(world.tiles()[i], world.species())) lists[chunk].push_back(plant);
        // Anchored plants also seed the cover lists, so they are present before any cover value
        // arrives. This copies them before the lists are moved away below.
        for (std::uint32_t c = 0; c < kChunksPerTile; ++c) {
            if (!lists[c].empty()) tile.cover_plants[c] = lists[c];
        }
        tile.pack_plants = std::move(tile.chunk_plants);
        tile.chunk_plants = std::move(lists);
        tile.far_forest.reset();
        // With litter complete for the whole world only this tile is queued again; otherwise the
        // season is cleared.
        if (litter_complete) {
            world.litter_pending.insert(i);
        } else {
            world.litter_season.reset();
        }
    }
}

// Gives live tiles their pack plants back and drops the site states, cover lists and transitions
// built on top. Crown history and kicks are cleared for the whole world, even if no tile was live.
void reset_live_forest(LoadedWorld& world) {
    world.crown_history.clear();
    world.kicks.reset();
    for (TileGpu& tile : world.tile_gpus) {
        if (!tile.pack_plants) continue;
        tile.chunk_plants = std::move(*tile.pack_plants);
        tile.pack_plants.reset();
        tile.site_states.clear();
        tile.cover_plants.clear();
        tile.transitions.clear();
        tile.far_forest.reset();
        world.litter_season.reset();
    }
}

// Replaces the states of one plant class in one chunk; an empty span withdraws them. The chunk's
// list is then rebuilt and compared with the old one to find which plants leave and arrive. A tile
// that is not loaded is accepted without effect.
std::expected<void, std::string> set_forest_sites(LoadedWorld& world, std::int32_t x, std::int32_t z, std::uint8_t chunk,
                                                  std::uint8_t plant_class, std::span<const std::uint8_t> states,
                                                  float start) {
    const std::optional<std::size_t> found = world.find_tile(x, z);
    if (!found) return {};
    if (plant_class >= qm_formats::plant::kClassCount) return std::unexpected(kUnknownClass);
    const scene::TileData& data = world.tiles()[*found];
    TileGpu& tile = world.tile_gpus[*found];
    const auto sites = data.client.sites[plant_class].chunk(chunk);
    const std::size_t count = states.size();
    // All states are checked before anything is stored, so an error leaves the tile as it was. A
    // slot without a species is an error, while a species that cannot be drawn passes here and is
    // skipped by plant_of.
    if (count > 0) {
        if (sites.size() != count) return std::unexpected(kSiteCount);
        for (std::uint8_t state : states) {
            if (auto checked = check_state(state); !checked) return checked;
            if (state < 128 && data.client.slots.slots[plant_class][state & 0x0f] == 0) return std::unexpected(kSlotAbsent);
        }
    }

    const std::pair<std::uint64_t, std::uint8_t> key{chunk, plant_class};
    const auto stored = tile.site_states.find(key);
    const bool existed = stored != tile.site_states.end();
    if (count > 0) {
        if (existed && std::ranges::equal(stored->second, states)) return {};
        tile.site_states.insert_or_assign(key, std::vector<std::uint8_t>(states.begin(), states.end()));
    } else if (existed) {
        tile.site_states.erase(stored);
    }

    // The chunk list mixes all classes with the anchored plants, so a change to one class rebuilds
    // the whole. The fixed order of class, site, then anchors matters to the list comparison
    // below.
    std::vector<scene::Plant> rebuilt;
    for (std::uint8_t c = 0; c < qm_formats::plant::kClassCount; ++c) {
        const auto applied = tile.site_states.find({chunk, c});
        if (applied == tile.site_states.end()) continue;
        const auto class_sites = data.client.sites[c].chunk(chunk);
        for (std::size_t s = 0; s < class_sites.size() && s < applied->second.size(); ++s) {
            if (auto plant = plant_of(data, c, class_sites[s], applied->second[s], world.species())) rebuilt.push_back(*plant);
        }
    }
    for (auto& [plant_chunk, plant] : static_plants(data, world.species())) {
        if (plant_chunk == chunk) rebuilt.push_back(plant);
    }
    // New states can still show the same plants, for instance when only undrawable sites changed;
    // the states stay stored, but nothing is marked.
    if (rebuilt == tile.chunk_plants[chunk]) return {};
    std::vector<scene::Plant> old = std::exchange(tile.chunk_plants[chunk], rebuilt);

    std::vector<PlantTransition>& transitions = tile.transitions[chunk];
    bool marked = false;
    float low_x = 0, high_x = 0, low_z = 0, high_z = 0;
    const auto change = [&](const scene::Plant& plant, bool leaving) {
        if (plant_class == 0) {
            const auto species = world.species().find(plant.species);
            const float r = species != world.species().end() ? crown_reach(species->second, plant) : 0.0f;
            // The first plant sets the bounds outright; growing them from their initial zeros
            // would wrongly take in the tile's corner.
            if (!marked) {
                low_x = plant.x - r;
                high_x = plant.x + r;
                low_z = plant.z - r;
                high_z = plant.z + r;
                marked = true;
            } else {
                low_x = std::min(low_x, plant.x - r);
                high_x = std::max(high_x, plant.x + r);
                low_z = std::min(low_z, plant.z - r);
                high_z = std::max(high_z, plant.z + r);
            }
        }
        // An equal plant keeps at most one transition, so one that returns while still leaving
        // does not hold both.
        std::erase_if(transitions, [&](const PlantTransition& t) { return t.plant == plant; });
        // Transitions are recorded only between two sets of states. The first set to arrive and a
        // withdrawal swap the plants at once.
        if (existed && count > 0) transitions.push_back({plant, start, leaving});
    };
    for (const scene::Plant& plant : old) {
        if (std::ranges::find(rebuilt, plant) == rebuilt.end()) change(plant, true);
    }
    for (const scene::Plant& plant : rebuilt) {
        if (std::ranges::find(old, plant) == old.end()) change(plant, false);
    }
    if (marked) mark_changed(world, x, z, low_x, high_x, low_z, high_z);
    return {};
}

// Chooses which class 0 sites of a chunk carry trees so that each cover kind gets its share. Byte
// k of the value, lowest first, is the share of kind k out of 255.
void set_forest_cover(LoadedWorld& world, std::int32_t x, std::int32_t z, std::uint8_t chunk, std::uint64_t cover) {
    const std::optional<std::size_t> found = world.find_tile(x, z);
    if (!found) return;
    const scene::TileData& data = world.tiles()[*found];
    TileGpu& tile = world.tile_gpus[*found];
    std::array<std::uint8_t, 8> bytes{};
    std::uint32_t total = 0;
    for (int k = 0; k < 8; ++k) {
        bytes[k] = static_cast<std::uint8_t>(cover >> (8 * k));
        total += bytes[k];
    }
    // The overview holds one byte a chunk, so the sum is capped: shares of 200 and 100 give 255,
    // not 300.
    total = std::min<std::uint32_t>(total, 255);
    // Chunks not yet reported read as full cover.
    if (!tile.overview_cover) {
        tile.overview_cover.emplace();
        tile.overview_cover->fill(255);
    }
    if ((*tile.overview_cover)[chunk] != total) {
        (*tile.overview_cover)[chunk] = static_cast<std::uint8_t>(total);
        tile.overview_dirty = true;
    }

    struct Candidate {
        const qm_formats::plant::Site* site = nullptr;
        std::uint16_t species = 0;  // the pack's, 0 for none
        std::uint64_t hash = 0;
    };
    const auto sites = data.client.sites[0].chunk(chunk);
    const auto& slots = data.client.slots.slots[0];
    std::vector<Candidate> candidates;
    for (const auto& site : sites) {
        const std::uint8_t state = site.state.bits;
        const std::uint16_t code = state < 128 ? slots[state & 0x0f] : 0;
        candidates.push_back({&site, code, site_hash(data.x, data.z, 0, site.id)});
    }
    // Fixed before sites are taken, so each kind's share is of the whole chunk and not of what
    // earlier kinds left.
    const std::uint64_t n = candidates.size();
    std::map<std::uint32_t, std::uint16_t> assigned;  // site id to species
    for (std::uint8_t kind = 0; kind < 8; ++kind) {
        const std::uint8_t c = bytes[kind];
        if (c == 0) continue;
        // A species held by two slots is listed twice and so is picked twice as often below.
        std::vector<std::uint16_t> kinds;
        for (std::uint16_t code : slots) {
            const auto species = world.species().find(code);
            if (species != world.species().end() && cover_kind(species->second) == kind) kinds.push_back(code);
        }
        if (kinds.empty()) continue;
        const auto of_kind = [&](std::uint16_t code) { return code != 0 && std::ranges::find(kinds, code) != kinds.end(); };
        // Sites whose own species is of this kind come first, then the order follows the hash. As
        // the choice is a prefix of this order, a larger share of a kind keeps the sites a smaller
        // one would take from the same candidates.
        std::sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
            const bool ba = !of_kind(a.species);
            const bool bb = !of_kind(b.species);
            if (ba != bb) return !ba;
            return a.hash < b.hash;
        });
        // Rounds to the nearest site: share 128 of 10 sites is (1280 + 127) / 255 = 5. The cap
        // matters when shares overlap: 200 and 100 ask for 8 and 4 of 10, and the second kind gets
        // the 2 left.
        const std::size_t take = std::min<std::uint64_t>((std::uint64_t{c} * n + 127) / 255, candidates.size());
        for (std::size_t t = 0; t < take; ++t) {
            const Candidate& chosen = candidates[t];
            assigned[chosen.site->id] = of_kind(chosen.species) ? chosen.species : kinds[chosen.hash % kinds.size()];
        }
        // Taken sites leave the pool, so no later kind can claim them again.
        candidates.erase(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(take));
    }

    std::vector<scene::Plant> list;
    // Walks the sites in pack order, not in sorted order, so equal assignments give equal lists
    // for the comparison below.
    for (const auto& site : sites) {
        const auto a = assigned.find(site.id);
        if (a == assigned.end()) continue;
        const auto species = world.species().find(a->second);
        if (species == world.species().end() || !has_model(species->second, kCoverStage)) continue;
        list.push_back(site_plant(site, site_hash(data.x, data.z, 0, site.id), a->second, species->second, kCoverStage));
    }
    for (auto& [plant_chunk, plant] : static_plants(data, world.species())) {
        if (plant_chunk == chunk) list.push_back(plant);
    }
    if (const auto held = tile.cover_plants.find(chunk); held != tile.cover_plants.end() && held->second == list) return;
    tile.cover_plants[chunk] = std::move(list);
    // Only this chunk's far draw is marked for building again; the others stay as they are.
    if (tile.far_forest) tile.far_forest->draws[chunk].built = false;
}

void set_overview_cover(LoadedWorld& world, std::int32_t x, std::int32_t z, std::span<const std::uint8_t> cover) {
    const std::optional<std::size_t> found = world.find_tile(x, z);
    // A span that does not hold one byte for each chunk is ignored whole.
    if (!found || cover.size() != kChunksPerTile) return;
    TileGpu& tile = world.tile_gpus[*found];
    if (tile.overview_cover && std::ranges::equal(*tile.overview_cover, cover)) return;
    tile.overview_cover.emplace();
    std::ranges::copy(cover, tile.overview_cover->begin());
    tile.overview_dirty = true;
}

// Turns dated states of a chunk's class 0 sites into spans of time in which a crown stood,
// replacing the chunk's earlier record. An error returns before the record is stored, so the old
// one survives.
std::expected<void, std::string> set_crown_history(LoadedWorld& world, std::int32_t x, std::int32_t z,
                                                   std::uint8_t chunk, std::span<const CrownEntry> entries) {
    const std::optional<std::size_t> found = world.find_tile(x, z);
    if (!found) return {};
    const scene::TileData& data = world.tiles()[*found];
    const auto sites = data.client.sites[0].chunk(chunk);
    CrownRecord record;
    for (const CrownEntry& entry : entries) {
        // The entry gives a position in the chunk's site list, not a site id.
        if (entry.site >= sites.size()) return std::unexpected(kUnknownCrownSite);
        const auto& site = sites[entry.site];
        const std::uint64_t hash = site_hash(data.x, data.z, 0, site.id);
        std::uint32_t start = 0;
        // A site's first span starts at 0 and later ones at its previous tick: entries at 100 and
        // 250 give 0 to 100 and 100 to 250. Entries for a site must therefore come in time order.
        // The tick advances even when the state shows no plant, which leaves a gap between spans.
        if (const auto [at, inserted] = record.last.try_emplace(static_cast<std::uint32_t>(hash), entry.tick); !inserted) {
            start = std::exchange(at->second, entry.tick);
        }
        if (auto checked = check_state(entry.state); !checked) return std::unexpected(checked.error());
        if (auto plant = plant_of(data, 0, site, entry.state, world.species())) {
            record.spans.push_back({*plant, start, entry.tick});
        }
    }
    world.crown_history.insert_or_assign(std::pair<std::size_t, std::uint32_t>{*found, chunk}, std::move(record));
    return {};
}

}  // namespace qm_render::gpu
