// The local world's trees: the tree sites of the pack's client tiles, each
// with the state the world gives it (the pack's own at the start), sent to
// every player as plant-site chunks at the welcome and again whenever a
// chunk changes. A player fells a standing tree within reach with a CutWood
// play request: the work takes a few seconds, reported to the worker as the
// play event's work record while it goes, and the tree then lies as a log.
// A CutWood on the log cuts it up, leaving the site bare. A felled tree grows
// on its site again after a while. Walking out of reach breaks the work off.
//
// Pure state and functions; the world service calls them on its own thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "pack.hpp"
#include "plant_sites.hpp"
#include "qm_proto/wire/litter.hpp"
#include "qm_proto/wire/play_event.hpp"

namespace qm_local_service::world_trees {

namespace schema = qm_proto::wire::schema;

// The plant class of trees, and their life stages as the world uses them:
// 2 to 5 standing (5 the snag), 6 a felled log; younger trees cannot be
// felled yet.
inline constexpr std::uint8_t kTreeClass = 0;
inline constexpr std::uint8_t kFirstStanding = 2;
inline constexpr std::uint8_t kLastStanding = 5;
inline constexpr std::uint8_t kLogStage = 6;
// How near the worker must stay, metres (4 m the client's reach, and a
// little for its position running ahead of the world's).
inline constexpr float kReach = 5.0f;
// How long felling a tree and cutting up a log take, how often the worker
// hears how far it is, and how long a felled tree takes to grow again.
inline constexpr std::uint32_t kFellMillis = 4'000;
inline constexpr std::uint32_t kCutMillis = 3'000;
inline constexpr std::uint32_t kReportMillis = 1'000;
inline constexpr std::uint32_t kRegrowSeconds = 90;

// Game notice codes of the work's answers and its end.
inline constexpr std::uint32_t kNotAvailable = 61030;
inline constexpr std::uint32_t kTreeFalls = 61058;
inline constexpr std::uint32_t kSomeoneElse = 61059;
inline constexpr std::uint32_t kGrowingBack = 61060;
inline constexpr std::uint32_t kLogCutUp = 61062;
inline constexpr std::uint32_t kStandCloser = 61063;

using plant_sites::Chunk;
using plant_sites::Site;

// What one worker is told: a play event answering its CutWood (the press),
// with the work record while the work goes on, the refusal or 0; and, when
// the work is done, the notice that says so.
struct Report {
    std::uint64_t worker = 0;
    std::uint32_t press = 0;
    std::uint32_t error = 0;
    std::optional<schema::play::TreeWork> work;
    std::optional<std::uint32_t> notice;
};

class Trees {
public:
    // The tree sites of every client tile the pack lists; an error names the
    // file. A chunk with a site whose species slot is empty is left out (the
    // client could not draw it), as is a pack without trees.
    static std::expected<Trees, std::string> load(const ServedPack& pack);

    // Every chunk as the world sends it now.
    std::vector<schema::ForestChunk> chunks(std::uint32_t tick) const;

    // A CutWood of `worker` standing at `at`, for its request `press`: the
    // work's first record, or the refusal.
    Report start(std::uint64_t worker, std::uint32_t press, std::uint64_t tree, const std::array<float, 3>& at,
                 std::uint32_t tick, std::uint32_t tick_hz);

    // A tree felled this tick: where it stood, and when and how its site
    // grows again.
    struct Fallen {
        std::uint64_t tree = 0;
        std::array<float, 3> foot{};
        std::uint32_t regrow_at = 0;
        std::uint16_t species = 0;  // what grows there again, and its stage
        std::uint8_t stage = 0;
    };
    struct Step {
        std::vector<schema::ForestChunk> changed;
        std::vector<Report> reports;
        std::vector<Fallen> fallen;
    };
    // One tick: the works' progress, the works done (their tree's new state)
    // or broken off, and the trees grown again. `where` is a worker's
    // position, none once it has left (its work ends unreported).
    Step tick(std::uint32_t tick, std::uint32_t tick_hz,
              const std::function<std::optional<std::array<float, 3>>(std::uint64_t)>& where);

    // Every chunk of trees, and those of one tile, as they stand.
    std::vector<const Chunk*> all() const;
    std::vector<const Chunk*> of_tile(std::int32_t tile_x, std::int32_t tile_z) const;
    // The site of a tree key (its chunk's tile and index, and the site), none
    // for a key that names no tree.
    const Site* site(std::uint64_t tree) const;

    // How long a felled tree's site takes to grow its tree again, from the
    // next felling or cutting up on.
    // Held to 1 .. 86,400.
    void set_regrow_seconds(std::uint32_t seconds) { regrow_seconds_ = std::clamp<std::uint32_t>(seconds, 1, 86'400); }

    std::uint64_t felled() const { return felled_; }
    std::size_t works() const { return works_.size(); }

private:
    struct Work {
        std::uint64_t worker = 0;
        std::uint32_t press = 0;
        std::uint64_t tree = 0;
        bool felling = true;
        std::uint32_t millis = 0;
        std::uint32_t end = 0;          // the tick it is done
        std::uint32_t next_report = 0;  // the tick the worker hears again
    };
    using Key = std::tuple<std::int32_t, std::int32_t, std::uint8_t>;

    // The site a tree key names, with its chunk's key; none when there is none.
    std::optional<std::pair<Key, std::size_t>> find(std::uint64_t tree) const;
    schema::play::TreeWork record(const Work& w, std::uint32_t tick, std::uint32_t tick_hz) const;

    std::map<Key, Chunk> chunks_;
    std::vector<Work> works_;
    std::uint64_t felled_ = 0;
    std::uint32_t regrow_seconds_ = kRegrowSeconds;
};

}  // namespace qm_local_service::world_trees
