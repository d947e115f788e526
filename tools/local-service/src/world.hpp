// The world service: QUIC with ALPN "quillmarn-world/1", one world that every
// session shares, advanced at the world's tick rate on the service's thread.
//
// Per tick T, in the client's own order: the switch changes due at T, the
// moving platforms posed from the time of T - 1, then each character stepped
// with the movement step on its input for T (the last one it sent when T's
// has not come), then one snapshot datagram per session with its own state
// in full, the townsfolk and the other players. A character whose client has
// sent no input yet stands where it was welcomed.
//
// What the service answers: new sessions with a signed ticket (refusals for a
// bad, used or expired ticket, another world, content or schema), resumption
// with the proof over the connection's exported keying material, the use
// intent on a door or gate (the switch flips half a second later, for every
// session), chat (say and whisper), settings requests (the account's store,
// shared with the login service), and a stop announced on the board: a
// countdown to every session, then every connection closed with code 1, so
// that clients resume (for an update or maintenance, once the world takes
// connections again 10 s later). The play service (world_play.hpp) answers
// the character list, log out and enter, new and deleted characters, and
// the item moves with a play event. Market, auction and mail requests are
// answered with an error; townsfolk talk goes unanswered.
//
// The world beyond the steps: a newcomer is told how much of every tile and
// chunk the trees cover and where their crowns stood (world_forest.hpp),
// the leaves movers have kicked and the latest pushes (world_litter.hpp),
// the flight points, the day's festivals and the map cells it has found;
// every tick's kicks go to everyone, newly found map cells to their finder,
// a felled tree's changed cover and swept leaves and a regrown tree's site
// to everyone. The mount key mounts and dismounts (everyone is told the
// tick, the rider steps with the mount's body from then), a flight taken at
// a flight point carries the character along its route (world_travel.hpp),
// and the shrine shows and teaches its skills (world_shrine.hpp). A player
// that resumes is told the switch changes to come, the cells kicked since
// it left and the latest pushes; the other players' worn gear and level go
// to everyone as they change.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "console.hpp"
#include "login.hpp"
#include "pack.hpp"
#include "qm_local_service/service.hpp"
#include "qm_net/testing/pki.hpp"
#include "qm_proto/world_records.hpp"
#include "stop_board.hpp"
#include "tickets.hpp"

namespace qm_local_service {

struct WorldSetup {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
    qm_net::testing::Identity identity;  // the certificate chain and key the world shows
    std::uint16_t tick_hz = 20;
    std::string world_name = "local";
    // Where a new character stands, x and z in metres (the height is the
    // ground's), and the way it faces, 65,536 per turn. By default just south
    // of the sample pack's gate, within reach of its switch, facing east
    // along it: the view the scripted world runs are written for.
    float spawn_x = 200.0f;
    float spawn_z = 217.0f;
    std::uint16_t spawn_heading = 0;
    std::function<std::int64_t()> unix_now;  // none: the system clock
    // Added to the clock for the time the world tells (its calendar and
    // sky); tickets keep the clock as it is.
    std::int64_t sky_shift_seconds = 0;
    bool creature = false;  // a boar to fight beside the spawn
    std::int32_t creature_hit_points = 60;
    double cooldown_scale = 1.0;
    double creature_lying_seconds = 3.0;
    // How long a felled tree's site takes to grow its tree again.
    std::uint32_t tree_regrow_seconds = 90;
    // A character coming into the world is told its level and experience.
    bool progress = false;
    // Neither the hello nor a play event names the player's character.
    bool unnamed = false;
    DeletionAnswers deletion_answers = DeletionAnswers::kAll;
};

// The character the welcome gives every player: its body, speeds and roll.
qm_proto::world::Mover player_mover();

// Counts of what the world has done, for tests and the console.
struct WorldFigures {
    std::uint64_t ticks = 0;
    std::uint64_t sessions = 0;       // sessions alive now
    std::uint64_t snapshots = 0;      // datagrams sent
    std::uint64_t inputs = 0;         // input datagrams read
    std::uint64_t late_inputs = 0;    // ticks stepped without their input
    std::uint64_t refusals = 0;       // hellos refused
    std::uint64_t door_changes = 0;   // switches flipped by a use
    std::uint64_t settings_writes = 0;  // section writes taken through the world
    std::uint64_t macro_writes = 0;     // macro writes and deletes taken through the world
    std::uint64_t target_requests = 0;  // play requests choosing a target, with a fight
    std::uint64_t attack_requests = 0;
    std::uint64_t ability_requests = 0;
    std::uint64_t abilities_refused = 0;
};

class WorldService {
public:
    static std::expected<std::unique_ptr<WorldService>, std::string> start(WorldSetup setup, const ServedPack& pack,
                                                                           LoginDesk& desk,
                                                                           const TicketSigner& signer,
                                                                           StopBoard& stops, Console& console);
    ~WorldService();

    // "127.0.0.1:port"
    std::string server() const;
    WorldFigures figures() const;
    // Closes every world connection at the next tick without a stop, as a
    // lost link would, and turns new ones away the same way for `hold`; the
    // sessions stay for the clients to resume.
    void drop_links(std::chrono::milliseconds hold);
    // The same, and the sessions end as their connections close: the
    // clients come back as new sessions after `hold`.
    void drop_sessions(std::chrono::milliseconds hold);
    void answer_deletions(DeletionAnswers answers);
    // At the next tick: a downed boar stands up at full health; every
    // character is set down at a place (x, z), as a respawn would.
    void raise_creature();
    void set_down(std::array<float, 2> at);

    struct Impl;

private:
    explicit WorldService(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm_local_service
