/*
 * Builds the collision world from a pack and brings its switches and trunks to their starting
 * state. The envelope says which tiles to look for; those and the continent go into the build.
 * Switches can only be set once the world exists, since it supplies their ids, and tree sites are
 * then matched with the client tiles to find each trunk and log. The first failure ends the load
 * with a text, and the half-made world is dropped.
 */
#include "world_load.hpp"

#include <map>
#include <sstream>

#include "qm_formats/client.hpp"
#include "qm_formats/continent.hpp"
#include "qm_formats/tile.hpp"

namespace qm_local_service {
namespace {

namespace manifest = qm_formats::manifest;

// The top 16 bits of a switch id tell its kind; the two values below are compared under this mask.
constexpr std::uint64_t kTopBits = 0xffffull << 48;
constexpr std::uint64_t kSiteTop = 0x8000ull << 48;
constexpr std::uint64_t kLogTop = 0xc000ull << 48;

std::string name(std::string_view prefix, std::int32_t x, std::int32_t z) {
    return std::string(prefix) + std::to_string(x) + "_" + std::to_string(z) + ".bin";
}

std::string unknown_switch(const qm_move::UnknownSwitch& e) {
    std::ostringstream out;
    out << e;
    return out.str();
}

}  // namespace

std::expected<qm_move::World, std::string> load_collision_world(const ServedPack& pack) {
    const manifest::Manifest& m = pack.manifest();
    std::optional<std::vector<std::uint8_t>> envelope_bytes;
    // A pack may lack this entry, and the manifest then works out the envelope without it. An
    // entry that is there but cannot be read is an error.
    if (pack.entry("envelope.bin") != nullptr) {
        auto bytes = pack.read("envelope.bin");
        if (!bytes) return std::unexpected(bytes.error());
        envelope_bytes = std::move(*bytes);
    }
    const auto envelope = envelope_bytes ? m.envelope(std::span<const std::uint8_t>(*envelope_bytes)) : m.envelope(std::nullopt);
    if (!envelope) return std::unexpected("world envelope: " + std::string(envelope.error().text()));

    auto continent_bytes = pack.read("continent.bin");
    if (!continent_bytes) return std::unexpected(continent_bytes.error());
    auto continent = qm_formats::continent::Continent::decode(*continent_bytes);
    if (!continent) return std::unexpected("continent.bin: " + std::string(continent.error().text()));

    // z outer and x inner, as the client reads them.
    std::vector<qm_formats::tile::ServerTile> tiles;
    // 64-bit counters, so that origin plus size cannot overflow near the 32-bit limit.
    for (std::int64_t z = envelope->z; z < std::int64_t{envelope->z} + envelope->height; ++z) {
        for (std::int64_t x = envelope->x; x < std::int64_t{envelope->x} + envelope->width; ++x) {
            const std::string path = name("tile_", static_cast<std::int32_t>(x), static_cast<std::int32_t>(z));
            // Holes in the envelope are allowed: a tile without an entry is passed over, but one
            // that fails to read or decode ends the load.
            if (pack.entry(path) == nullptr) continue;
            auto bytes = pack.read(path);
            if (!bytes) return std::unexpected(bytes.error());
            auto tile = qm_formats::tile::ServerTile::decode(*bytes);
            if (!tile) return std::unexpected(path + ": " + std::string(tile.error().text()));
            tiles.push_back(std::move(*tile));
        }
    }
    auto built = qm_move::World::build(std::move(tiles), *continent, std::pair{envelope->x, envelope->z});
    if (!built) return std::unexpected("collision world: " + std::string(qm_move::text(built.error())));
    qm_move::World world = std::move(*built);

    std::vector<qm_move::SwitchChange> initial;
    // Logs start off here, and the tree pass below turns on those whose site calls for it.
    for (const std::uint64_t id : world.switch_ids()) initial.push_back({id, (id & kTopBits) != kLogTop});
    if (auto set = world.set_switch_states(initial); !set) {
        return std::unexpected("initial switches: " + unknown_switch(set.error()));
    }

    // Tree sites by tile, in the world's order within a tile.
    std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::uint64_t>> by_tile;
    for (const std::uint64_t id : world.switch_ids()) {
        if ((id & kTopBits) != kSiteTop) continue;
        // The casts to 16 bits bring back the sign: id 0x8000ffff00020005 is site 5 of tile x -1,
        // z 2, whose file is client_-1_2.bin.
        const auto x = static_cast<std::int16_t>((id >> 32) & 0xffff);
        const auto z = static_cast<std::int16_t>((id >> 16) & 0xffff);
        by_tile[{x, z}].push_back(id);
    }
    std::vector<qm_move::Trunk> trunks;
    for (const auto& [key, ids] : by_tile) {
        const std::string path = name("client_", key.first, key.second);
        auto bytes = pack.read(path);
        if (!bytes) return std::unexpected(bytes.error());
        auto tile = qm_formats::client::ClientTile::decode(*bytes);
        if (!tile) return std::unexpected(path + ": " + std::string(tile.error().text()));
        std::map<std::uint32_t, qm_formats::plant::SiteState> sites;
        // Keyed by site id for the lookups below; if an id repeats, emplace keeps the first.
        for (const qm_formats::plant::Site& site : tile->sites[0].sites) sites.emplace(site.id, site.state);
        for (const std::uint64_t id : ids) {
            const auto site = sites.find(static_cast<std::uint32_t>(id & 0xffff));
            if (site == sites.end()) return std::unexpected(std::string("tree switch has no site"));
            const qm_formats::plant::SiteState state = site->second;
            // Stages 8 to 14 are refused before they can reach tree_effect.
            if (state.stage() >= 8 && state.stage() <= 14) return std::unexpected(std::string("unknown life stage"));
            if (state.is_empty() && state.slot() != 0) {
                return std::unexpected(std::string("empty site names a species slot"));
            }
            // Slot 0 is looked up like the rest, so an empty site also needs a species there.
            const std::uint16_t species = tile->slots.slots[0][state.slot()];
            if (species == 0) return std::unexpected(std::string("tree site has no species slot"));
            const auto effect = world.tree_effect(id, species, state.stage());
            if (!effect) return std::unexpected(std::string("tree site has no initial trunk"));
            trunks.push_back({id, effect->trunk});
            // State 2 leaves the log's switch as it is, 1 turns it on and any other value turns it
            // off.
            if (effect->log_state != 2) {
                const qm_move::SwitchChange log{effect->log_switch, effect->log_state == 1};
                if (auto set = world.set_switch_states({&log, 1}); !set) {
                    return std::unexpected("initial tree log: " + unknown_switch(set.error()));
                }
            }
        }
    }
    // Trunks are handed over in one call, after every site has passed its checks.
    if (auto set = world.set_trunks(trunks); !set) return std::unexpected("initial tree stages: " + unknown_switch(set.error()));
    return world;
}

}  // namespace qm_local_service
