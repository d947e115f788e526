/*
 * Keeps the trees of the pack's client tiles as sites whose state byte says standing, lying as a
 * log, or bare. Loading fills the chunk map, and after that tick alone changes the sites. A start
 * request is checked against the map and the works under way and adds a work. Each tick moves the
 * works on, then regrows sites whose time has come, and last builds a message for each chunk
 * touched. Ticks are 32-bit counters that may wrap, so they are compared by signed difference.
 */
#include "world_trees.hpp"

#include <algorithm>
#include <set>

#include "qm_formats/client.hpp"
#include "qm_formats/plant.hpp"

namespace qm_local_service::world_trees {
namespace {

namespace plant = qm_formats::plant;

using plant_sites::distance2;
using plant_sites::kBare;
using plant_sites::kTileMetres;

// The client's tree key: site id in bits 0..15, tile z and tile x as 16-bit
// values above it, and the top bit that tells it from a herb's key.
constexpr std::uint64_t kTreeBit = std::uint64_t{1} << 63;

// True from tick `at` on, across the counter's wrap: now 5 and at 0xfffffffe differ by 7, so it is
// reached. Holds only while the two are less than 2^31 ticks apart.
bool reached(std::uint32_t now, std::uint32_t at) { return static_cast<std::int32_t>(now - at) >= 0; }

// Rounds up and gives at least one tick, so a timer set with it never falls due on the tick that
// set it. At 30 Hz, 50 ms is (1,500 + 999) / 1,000 = 2 ticks. A rate of 0 counts as 1.
std::uint32_t ticks_of(std::uint32_t millis, std::uint32_t tick_hz) {
    const std::uint64_t hz = std::max<std::uint32_t>(tick_hz, 1);
    return static_cast<std::uint32_t>(std::max<std::uint64_t>((std::uint64_t{millis} * hz + 999) / 1'000, 1));
}

// The stage is the upper four bits of a state. kBare is a state of its own, so callers test for it
// before they rely on the stage.
std::uint8_t stage_of(std::uint8_t state) { return state >> 4; }

}  // namespace

// Walks the pack's listed files and keeps the tree sites of those that are client tiles. A tile
// that cannot be read or decoded fails the whole load, while one without a full tree table is just
// passed over.
std::expected<Trees, std::string> Trees::load(const ServedPack& pack) {
    Trees trees;
    for (const qm_formats::manifest::PackChunk& entry : pack.manifest().chunks) {
        const auto tile_key = plant_sites::client_tile_of(entry.path);
        if (!tile_key) continue;
        auto bytes = pack.read(entry.path);
        if (!bytes) return std::unexpected(bytes.error());
        auto tile = qm_formats::client::ClientTile::decode(*bytes);
        if (!tile) return std::unexpected(entry.path + ": " + std::string(tile.error().text()));
        const plant::SiteList& list = tile->sites[kTreeClass];
        const auto& slots = tile->slots.slots[kTreeClass];
        // The table must hold one entry more than there are chunks before a chunk is asked for; a
        // tile with any other table adds no trees.
        if (list.chunk_table.size() != plant::kChunkCount + 1) continue;
        for (std::size_t c = 0; c < plant::kChunkCount; ++c) {
            const auto sites = list.chunk(c);
            if (sites.empty()) continue;
            Chunk chunk;
            chunk.tile_x = tile_key->first;
            chunk.tile_z = tile_key->second;
            chunk.index = static_cast<std::uint8_t>(c);
            bool drawable = true;
            for (const plant::Site& s : sites) {
                // Every site's slot must hold a species, bare or not: the
                // client keeps the species of a bare site from its slot.
                if (slots[s.state.slot()] == 0 || (!s.state.is_empty() && s.state.stage() >= plant::kLifeStageCount)) {
                    // One bad site drops its whole chunk, not just the site; the tile's other
                    // chunks are still loaded.
                    drawable = false;
                    break;
                }
                // Site positions count from the tile's corner, so the tile's origin is added on x
                // and z; the height is taken as it is.
                const double x = kTileMetres * tile_key->first + s.x;
                const double z = kTileMetres * tile_key->second + s.z;
                // A tree standing in the pack grows back at its own stage. A site that starts
                // bare, as a sapling or as a log has no such stage and uses 4.
                const std::uint8_t stage = s.state.stage();
                const bool standing = stage >= kFirstStanding && stage <= kLastStanding;
                // No regrow time is set at the start, so a site the pack leaves bare stays bare:
                // tick only regrows sites that have one.
                chunk.sites.push_back({s.id,
                                       {static_cast<float>(x), s.y, static_cast<float>(z)},
                                       s.state.is_empty() ? kBare : s.state.bits,
                                       s.state.slot(),
                                       standing ? stage : std::uint8_t{4},
                                       std::nullopt,
                                       slots[s.state.slot()]});
            }
            if (!drawable) continue;
            // The key is built before emplace runs and moves the chunk, so its fields are still
            // there to read.
            trees.chunks_.emplace(Key{chunk.tile_x, chunk.tile_z, chunk.index}, std::move(chunk));
        }
    }
    return trees;
}

std::vector<schema::ForestChunk> Trees::chunks(std::uint32_t tick) const {
    std::vector<schema::ForestChunk> out;
    for (const auto& [key, chunk] : chunks_) out.push_back(plant_sites::as_message(chunk, kTreeClass, tick));
    return out;
}

// Undoes the tree key and looks the site up. The top bit must be set and bits 48 to 62 clear, so a
// malformed key finds nothing and does not pass for another tree.
std::optional<std::pair<Trees::Key, std::size_t>> Trees::find(std::uint64_t tree) const {
    if ((tree & kTreeBit) == 0 || ((tree >> 48) & 0x7fff) != 0) return std::nullopt;
    const auto site_id = static_cast<std::uint32_t>(tree & 0xffff);
    // The cast to 16 signed bits brings back tiles west or north of the origin: 0xffff becomes -1.
    const std::int32_t tile_z = static_cast<std::int16_t>((tree >> 16) & 0xffff);
    const std::int32_t tile_x = static_cast<std::int16_t>((tree >> 32) & 0xffff);
    // A tile's chunks are neighbours in the map's order.
    for (auto it = chunks_.lower_bound(Key{tile_x, tile_z, 0});
         it != chunks_.end() && std::get<0>(it->first) == tile_x && std::get<1>(it->first) == tile_z; ++it) {
        const auto& sites = it->second.sites;
        for (std::size_t i = 0; i < sites.size(); ++i) {
            if (sites[i].id == site_id) return std::pair{it->first, i};
        }
    }
    return std::nullopt;
}

// The pointers lead into the map, whose nodes stay put, and no chunk is erased here. They show
// later changes made by tick and are good only as long as the map's chunks are.
std::vector<const Chunk*> Trees::all() const {
    std::vector<const Chunk*> out;
    for (const auto& [key, chunk] : chunks_) out.push_back(&chunk);
    return out;
}

std::vector<const Chunk*> Trees::of_tile(std::int32_t tile_x, std::int32_t tile_z) const {
    std::vector<const Chunk*> out;
    for (auto it = chunks_.lower_bound(Key{tile_x, tile_z, 0});
         it != chunks_.end() && std::get<0>(it->first) == tile_x && std::get<1>(it->first) == tile_z; ++it) {
        out.push_back(&it->second);
    }
    return out;
}

const Site* Trees::site(std::uint64_t tree) const {
    const auto found = find(tree);
    if (!found) return nullptr;
    return &chunks_.at(found->first).sites[found->second];
}

// Time left in milliseconds, 0 once the end has passed. The cap at the full length matters when
// ticks_of rounded up: 50 ms at 30 Hz is 2 ticks, or 66 ms, and is told as 50.
schema::play::TreeWork Trees::record(const Work& w, std::uint32_t tick, std::uint32_t tick_hz) const {
    const std::uint64_t hz = std::max<std::uint32_t>(tick_hz, 1);
    const std::int64_t left_ticks = std::max<std::int32_t>(static_cast<std::int32_t>(w.end - tick), 0);
    const std::uint64_t left = static_cast<std::uint64_t>(left_ticks) * 1'000 / hz;
    return {w.tree, w.felling, w.millis, static_cast<std::uint32_t>(std::min<std::uint64_t>(left, w.millis))};
}

// Checks the request in a fixed order and gives the first refusal that fits. Nothing is stored
// until all checks pass, so a refused request leaves the works as they were.
Report Trees::start(std::uint64_t worker, std::uint32_t press, std::uint64_t tree, const std::array<float, 3>& at,
                    std::uint32_t tick, std::uint32_t tick_hz) {
    Report out{worker, press, 0, std::nullopt, std::nullopt};
    const auto found = find(tree);
    if (!found) {
        out.error = kNotAvailable;
        return out;
    }
    // One work at a time for each worker and each tree.
    if (std::ranges::any_of(works_, [&](const Work& w) { return w.worker == worker; })) {
        out.error = kNotAvailable;
        return out;
    }
    if (std::ranges::any_of(works_, [&](const Work& w) { return w.tree == tree; })) {
        // The worker's own work was caught above, so this tree is being worked on by another.
        out.error = kSomeoneElse;
        return out;
    }
    const Site& site = chunks_.at(found->first).sites[found->second];
    const std::uint8_t stage = stage_of(site.state);
    const bool standing = site.state != kBare && stage >= kFirstStanding && stage <= kLastStanding;
    const bool log = site.state != kBare && stage == kLogStage;
    if (!standing && !log) {
        // Covers a bare site as well as a tree too young to fell.
        out.error = kGrowingBack;
        return out;
    }
    // Compares squares, so the limit is 25. Written as a negated <= so that a position that is not
    // a number is refused too; a plain > would let it through.
    if (!(distance2(site.position, at) <= kReach * kReach)) {
        out.error = kStandCloser;
        return out;
    }
    Work w;
    w.worker = worker;
    w.press = press;
    w.tree = tree;
    // Fixed for the whole work: tick goes by this flag, not by the site's stage, when the work
    // ends.
    w.felling = standing;
    w.millis = standing ? kFellMillis : kCutMillis;
    w.end = tick + ticks_of(w.millis, tick_hz);
    w.next_report = tick + ticks_of(kReportMillis, tick_hz);
    out.work = record(w, tick, tick_hz);
    works_.push_back(w);
    return out;
}

// Works come first and regrowth second, because regrowth must know which sites are still worked on
// and which works have just ended.
Trees::Step Trees::tick(std::uint32_t tick, std::uint32_t tick_hz,
                        const std::function<std::optional<std::array<float, 3>>(std::uint64_t)>& where) {
    Step out;
    // A set, so a chunk with several changes in one tick is sent once, in its final state.
    std::set<Key> changed;
    std::set<std::pair<Key, std::size_t>> worked;  // the sites still worked on
    std::vector<Work> going;
    for (Work& w : works_) {
        const auto at = where(w.worker);
        if (!at) continue;  // its session is gone: nobody to tell
        const auto found = find(w.tree);
        if (!found) continue;
        Site& site = chunks_.at(found->first).sites[found->second];
        // Reach is tested before the end, so a worker who steps away on the very last tick gets
        // nothing.
        if (!(distance2(site.position, *at) <= kReach * kReach)) {
            out.reports.push_back({w.worker, w.press, kStandCloser, std::nullopt, std::nullopt});
            continue;
        }
        // The end is tested before the next report, so the last tick brings only the closing
        // notice. Felling at 30 Hz reports after 30, 60 and 90 ticks and ends at 120.
        if (reached(tick, w.end)) {
            if (w.felling) {
                // The tree lies where it stood, and the site grows a new one
                // in time whatever becomes of the log.
                site.state = plant::SiteState::make(kLogStage, site.slot).bits;
                site.regrow_at = tick + regrow_seconds_ * std::max<std::uint32_t>(tick_hz, 1);
                ++felled_;
                out.fallen.push_back({w.tree, site.position, *site.regrow_at, site.species, site.grown});
            } else {
                site.state = kBare;
                // A felled tree's log keeps the time set at felling, so cutting it up does not
                // delay the new tree. A log from the pack has no time yet and gets one here.
                if (!site.regrow_at) site.regrow_at = tick + regrow_seconds_ * std::max<std::uint32_t>(tick_hz, 1);
            }
            changed.insert(found->first);
            out.reports.push_back({w.worker, w.press, 0, std::nullopt, w.felling ? kTreeFalls : kLogCutUp});
            continue;
        }
        if (reached(tick, w.next_report)) {
            w.next_report = tick + ticks_of(kReportMillis, tick_hz);
            out.reports.push_back({w.worker, w.press, 0, record(w, tick, tick_hz), std::nullopt});
        }
        // Only works that go on get here; finished and broken-off ones left the loop earlier and
        // so release their worker and tree.
        worked.insert(*found);
        going.push_back(w);
    }
    works_ = std::move(going);

    for (auto& [key, chunk] : chunks_) {
        for (std::size_t i = 0; i < chunk.sites.size(); ++i) {
            Site& site = chunk.sites[i];
            if (!site.regrow_at || !reached(tick, *site.regrow_at)) continue;
            // A log being cut up stays until the work is done.
            if (worked.contains({key, i})) continue;
            // Cleared so that the site is not regrown on every later tick. If the time ran out
            // during cutting, the tree is back on the tick the cutting ends: due at 2,700, cut up
            // at 2,740, grown at 2,740.
            site.regrow_at.reset();
            site.state = plant::SiteState::make(site.grown, site.slot).bits;
            changed.insert(key);
        }
    }
    // Built after both passes, so each message shows works and regrowth together.
    for (const Key& key : changed) out.changed.push_back(plant_sites::as_message(chunks_.at(key), kTreeClass, tick));
    return out;
}

}  // namespace qm_local_service::world_trees
