/*
 * Keeps the herb sites of the pack in chunks ordered by tile and chunk index, lets players pick
 * from them, and encodes forest chunks of every body type into bytes. Loading makes the planted
 * sites grown; harvest() turns one bare and notes the tick it is due back, and grow(), called with
 * the advancing tick, makes it grown again. Both hand back the whole altered chunk as a message,
 * which forest_chunk() can turn into a payload.
 */
#include "world_harvest.hpp"

#include <algorithm>

#include "qm_formats/client.hpp"
#include "qm_formats/plant.hpp"

namespace qm_local_service::world_harvest {
namespace {

namespace plant = qm_formats::plant;
namespace play = qm_proto::wire::schema::play;
using qm_proto::wire::bits::BitWriter;

using plant_sites::client_tile_of;
using plant_sites::distance2;
using plant_sites::kBare;
using plant_sites::kTileMetres;

constexpr std::int16_t kBackpack = 0;
// Backpack slots run from 0 to 5.
constexpr std::int16_t kBackpackSlots = 6;
// On the wire a bare site is also the mark of a run.
constexpr std::uint8_t kRunMark = kBare;
// The classes of the chunks that are not plant sites.
constexpr std::uint8_t kCrownHistoryClass = 253;
constexpr std::uint8_t kTileCoverClass = 254;
constexpr std::uint8_t kFixedRecordClass = 255;

}  // namespace

// Files whose path is not a client tile are skipped, but a listed tile that cannot be read or
// decoded ends the load with an error, and no partly filled Herbs comes back.
std::expected<Herbs, std::string> Herbs::load(const ServedPack& pack) {
    Herbs herbs;
    for (const qm_formats::manifest::PackChunk& entry : pack.manifest().chunks) {
        const auto tile_key = client_tile_of(entry.path);
        if (!tile_key) continue;
        auto bytes = pack.read(entry.path);
        if (!bytes) return std::unexpected(bytes.error());
        auto tile = qm_formats::client::ClientTile::decode(*bytes);
        if (!tile) return std::unexpected(entry.path + ": " + std::string(tile.error().text()));
        const plant::SiteList& list = tile->sites[kHerbClass];
        // A tile whose herb table has another length is skipped without an error, before its
        // chunks are asked for.
        if (list.chunk_table.size() != plant::kChunkCount + 1) continue;
        for (std::size_t c = 0; c < plant::kChunkCount; ++c) {
            const auto sites = list.chunk(c);
            if (sites.empty()) continue;
            Chunk chunk;
            chunk.tile_x = tile_key->first;
            chunk.tile_z = tile_key->second;
            chunk.index = static_cast<std::uint8_t>(c);
            for (const plant::Site& s : sites) {
                // The file gives positions relative to the tile, so the tile's origin is added.
                // The sum is made in double and narrowed to float once, when the site is stored.
                const double x = kTileMetres * tile_key->first + s.x;
                const double z = kTileMetres * tile_key->second + s.z;
                // A slot without a species stays bare: nothing grows there.
                const bool grows = tile->slots.slots[kHerbClass][s.state.slot()] != 0 && !s.state.is_empty();
                // The file's own stage is not kept: a planted site starts grown. The slot is
                // stored beside the state because a picked herb's state no longer holds it.
                chunk.sites.push_back({s.id,
                                       {static_cast<float>(x), s.y, static_cast<float>(z)},
                                       grows ? plant::SiteState::make(kGrownStage, s.state.slot()).bits : kBare,
                                       s.state.slot(),
                                       kGrownStage,
                                       std::nullopt});
            }
            // The key copies the chunk's numbers before emplace moves the chunk away. If the key
            // is already there, the first chunk stays.
            herbs.chunks_.emplace(std::tuple{chunk.tile_x, chunk.tile_z, chunk.index}, std::move(chunk));
        }
    }
    return herbs;
}

std::vector<schema::ForestChunk> Herbs::chunks(std::uint32_t tick) const {
    std::vector<schema::ForestChunk> out;
    for (const auto& [key, chunk] : chunks_) out.push_back(plant_sites::as_message(chunk, kHerbClass, tick));
    return out;
}

// The first site with the wanted id in the named tile decides the outcome, and a refusal changes
// neither the site nor the player.
Herbs::Outcome Herbs::harvest(std::uint64_t key, const std::array<float, 3>& at, world_play::Player& player,
                              std::uint32_t tick, std::uint32_t tick_hz) {
    // The client's plant key: site id in bits 0..15, tile z and tile x as
    // 16-bit values above it, nothing higher.
    if ((key >> 48) != 0) return {kNotAvailable, std::nullopt};
    const auto site_id = static_cast<std::uint32_t>(key & 0xffff);
    // The cast to 16 bits signed brings back negative tiles: key 0x0002ffff0007 means site 7, tile
    // z -1, tile x 2.
    const std::int32_t tile_z = static_cast<std::int16_t>((key >> 16) & 0xffff);
    const std::int32_t tile_x = static_cast<std::int16_t>((key >> 32) & 0xffff);
    for (auto& [chunk_key, chunk] : chunks_) {
        if (chunk.tile_x != tile_x || chunk.tile_z != tile_z) continue;
        for (Site& site : chunk.sites) {
            if (site.id != site_id) continue;
            if ((site.state >> 4) != kGrownStage) return {kNotAvailable, std::nullopt};
            // Both sides are squares, so the limit is 16 for a reach of 4 m. Written as "not
            // within", the test also refuses a distance that is NaN.
            if (!(distance2(site.position, at) <= kReach * kReach)) return {kNotAvailable, std::nullopt};
            // This comes after the other checks because it already changes the player's items.
            // With a full backpack the herb stays standing.
            if (!give_item(player, kHerbItem)) return {kNoFreeSlot, std::nullopt};
            // The wire knows only one bare state; the site keeps its slot for the regrowth.
            site.state = kBare;
            // At 20 ticks a second, a herb picked at tick 1000 is due at 2200. A rate of 0 counts
            // as 1, or the herb would be due at once.
            site.regrow_at = tick + kRegrowSeconds * std::max<std::uint32_t>(tick_hz, 1);
            ++harvests_;
            return {0, plant_sites::as_message(chunk, kHerbClass, tick)};
        }
    }
    return {kNotAvailable, std::nullopt};
}

std::vector<schema::ForestChunk> Herbs::grow(std::uint32_t tick) {
    std::vector<schema::ForestChunk> out;
    for (auto& [key, chunk] : chunks_) {
        bool grew = false;
        for (Site& site : chunk.sites) {
            // The signed difference keeps the order right when the tick counter wraps: at tick
            // 0xfffffff0 a herb due at tick 5 gives -21 and still waits.
            if (!site.regrow_at || static_cast<std::int32_t>(tick - *site.regrow_at) < 0) continue;
            // Clearing the due tick keeps the site from growing, and its chunk from being sent,
            // again on each later call.
            site.regrow_at.reset();
            site.state = plant::SiteState::make(kGrownStage, site.slot).bits;
            grew = true;
        }
        if (grew) out.push_back(plant_sites::as_message(chunk, kHerbClass, tick));
    }
    return out;
}

bool give_item(world_play::Player& player, std::uint32_t kind) {
    std::array<bool, kBackpackSlots> taken{};
    for (play::Item& item : player.items) {
        if (item.place.container != kBackpack) continue;
        // A stack found anywhere in the backpack ends the search at once, so a full backpack still
        // takes more of a kind it holds.
        if (item.kind == kind) {
            ++item.quantity;
            ++item.version;
            return true;
        }
        // The range check guards the array index; an item with a slot outside the backpack blocks
        // no slot.
        if (item.place.slot >= 0 && item.place.slot < kBackpackSlots) taken[static_cast<std::size_t>(item.place.slot)] = true;
    }
    for (std::int16_t slot = 0; slot < kBackpackSlots; ++slot) {
        if (taken[static_cast<std::size_t>(slot)]) continue;
        play::Item item;
        item.id = player.next_item++;
        item.kind = kind;
        item.quantity = 1;
        item.version = 1;
        item.place = {kBackpack, slot};
        player.items.push_back(item);
        return true;
    }
    return false;
}

qm_proto::wire::bits::Bytes forest_chunk(const schema::ForestChunk& chunk) {
    BitWriter w;
    // Tile numbers may be negative; the cast sends their two's complement bits, so -1 goes out as
    // 0xffffffff.
    w.write(static_cast<std::uint32_t>(chunk.tile_x), 32);
    w.write(static_cast<std::uint32_t>(chunk.tile_z), 32);
    w.write(chunk.chunk, 8);
    w.write(chunk.tick, 32);
    if (const auto* fixed = std::get_if<schema::FixedRecord>(&chunk.body)) {
        w.write(kFixedRecordClass, 8);
        w.write_bytes(fixed->values);
        return w.take();
    }
    if (const auto* cover = std::get_if<schema::TileCover>(&chunk.body)) {
        w.write(kTileCoverClass, 8);
        w.write_bytes(cover->cells);
        return w.take();
    }
    if (const auto* crowns = std::get_if<schema::CrownHistory>(&chunk.body)) {
        w.write(kCrownHistoryClass, 8);
        // The count is of changes, and each one takes 7 bytes: 32, 16 and 8 bits.
        w.write(crowns->changes.size(), 32);
        for (const schema::CrownChange& c : crowns->changes) {
            w.write(c.a, 32);
            w.write(c.b, 16);
            w.write(c.c, 8);
        }
        return w.take();
    }
    const auto& sites = std::get<schema::PlantSites>(chunk.body);
    // The plant class sits in the same byte as the marks 253 to 255 of the other bodies, so it
    // must differ from them for a reader to tell the bodies apart.
    w.write(sites.plant_class, 8);
    // This counts sites, not the bytes that follow, which runs make fewer or, for a lone bare
    // site, more.
    w.write(sites.states.size(), 16);
    // The bare state doubles as the mark of a run of bare sites (the next
    // byte is the run's length - 1); every other state goes out on its own.
    for (std::size_t i = 0; i < sites.states.size();) {
        const std::uint8_t state = sites.states[i];
        if (state != kRunMark) {
            w.write(state, 8);
            ++i;
            continue;
        }
        // A run stops at 256 because its length less 1 must fit a byte: 300 bare sites go out as
        // mark, 255, mark, 43, and a single one as mark, 0.
        std::size_t run = 1;
        while (i + run < sites.states.size() && sites.states[i + run] == kRunMark && run < 256) ++run;
        w.write(kRunMark, 8);
        w.write(run - 1, 8);
        i += run;
    }
    return w.take();
}

}  // namespace qm_local_service::world_harvest
