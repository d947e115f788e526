// The local development service: everything the client talks to, on one
// machine, from one pack folder.
//
//   login  QUIC, ALPN "quillmarn-login/3", certificate for login.quillmarn.test
//   pack   HTTP on the loopback interface: /pack/manifest.bin and
//          /pack/chunks/<lowercase hex SHA-256>, and when a release is
//          offered, /release/<lowercase hex SHA-256>.zip
//   world  QUIC, ALPN "quillmarn-world/1", certificate for world.quillmarn.test
//
// Both certificates are issued at start by the machine's development Root A
// (scripts/dev-roots); the state folder receives the two pin files and the
// sign-in and world configuration files that point a client at the service.
// A tool for development and tests: never part of the client.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qm_proto/notice.hpp"
#include "qm_proto/offers.hpp"

namespace qm_local_service {

inline constexpr std::string_view kLoginName = "login.quillmarn.test";
inline constexpr std::string_view kWorldName = "world.quillmarn.test";

// The development roots this build pins: the folder scripts/dev-roots fills.
std::filesystem::path default_roots_folder();

// Which requests of a character deletion the world answers (the check that
// the character may go, and the deletion itself); the others it leaves
// unanswered, as a world that went quiet would.
enum class DeletionAnswers : std::uint8_t { kAll, kChecks, kNone };

// A release archive (a zip of one sealed game bundle) the login service
// offers to every game of an older release number.
struct ReleaseFile {
    std::filesystem::path archive;
    std::uint32_t number = 0;
};

struct Options {
    std::filesystem::path pack;   // a pack folder: manifest.bin and the files it lists
    std::filesystem::path state;  // made when missing; the configuration files go here
    std::filesystem::path roots = default_roots_folder();
    std::string address = "127.0.0.1";
    // 0: a free port the system picks.
    std::uint16_t login_port = 0;
    std::uint16_t http_port = 0;
    std::uint16_t world_port = 0;
    std::uint16_t tick_hz = 20;
    // Where a new character stands, x and z in metres; none: just south of
    // the sample pack's gate.
    std::optional<std::array<float, 2>> spawn;
    // The way a new character faces, 65,536 per turn; none: east.
    std::optional<std::uint16_t> spawn_heading;
    std::string world = "local";  // the world's name, in tickets and configurations
    // Every sign-in code, instead of six random digits: for scripted runs.
    std::optional<std::string> fixed_code;
    // A boar to fight stands beside the spawn, with this many hit points.
    bool creature = false;
    std::int32_t creature_hit_points = 60;
    // The abilities cool for their usual times multiplied by this (held to
    // 1/16 .. 16): a test that watches a cooldown on a slow machine makes
    // it last longer than its frames take.
    double cooldown_scale = 1.0;
    // How long the fallen boar lies before it goes, in seconds (held to 1 ..
    // 60): a test that looks at it lying on a slow machine lets it lie longer.
    double creature_lying_seconds = 3.0;
    // How long the site of a felled tree takes to grow its tree again, in
    // seconds (held to 1 .. 86,400): a test that looks at the felled forest for longer
    // than a slow machine's minute and a half keeps it felled.
    std::uint32_t tree_regrow_seconds = 90;
    // A character coming into the world is told its level and experience
    // (part way through the level, with rest saved up), which the HUD and
    // the pause menu's character sheet show; off, the world says nothing of it.
    bool progress = false;
    // The world names no character to its players' clients: neither the
    // hello nor a play event says whose the session is, as for a viewer
    // before a character is known. Such a client may take to the air.
    bool unnamed = false;
    DeletionAnswers deletion_answers = DeletionAnswers::kAll;
    // The service notice the login service answers with.
    std::optional<qm_proto::WorldNotice> notice;
    // The newer release the login service offers; none: no release is newer.
    // The archive's size and SHA-256 are taken at start; it is read again for
    // each download, so a file changed afterwards is served as it is then.
    std::optional<ReleaseFile> release;
    // The relying party of the service's passkeys: the one the client's
    // passkey presenter was built for (its "localhost" unless configured).
    std::string rp_id = "localhost";
    // Offer a passkey after a code sign-in to an account without one.
    bool offer_passkey = false;
    // Sign in with Apple through the browser: the sign-in start "apple_web"
    // sends the browser to /apple/authorize on the pack service's port, a
    // page standing in for Apple's that sends it straight back to the game
    // with the flow's hand-off value ("&cancel=1" sends it back cancelled).
    // The game takes only an "https://" address, so the page's address says
    // https while the development service answers it in plain HTTP: a
    // browser (or a test standing in for one) is pointed there by hand.
    // Off: the method is disabled.
    bool browser_sign_in = false;
    // The hour of the world's day (0 to 24, half-hour game hours) its sky
    // shows when the service starts, going on from there; none: the hour
    // the clock gives. For runs whose pictures must not depend on when
    // they ran.
    std::optional<double> sky_hour;
    // Lines the service prints (codes, sign-ins, world events); none:
    // standard output. Called from the service's threads, one at a time.
    std::function<void(const std::string&)> console;
};

struct WorldCounts {
    std::uint64_t ticks = 0;
    std::uint64_t sessions = 0;
    std::uint64_t snapshots = 0;
    std::uint64_t inputs = 0;
    std::uint64_t late_inputs = 0;
    std::uint64_t refusals = 0;
    std::uint64_t door_changes = 0;
    std::uint64_t settings_writes = 0;
    std::uint64_t macro_writes = 0;
    std::uint64_t target_requests = 0;
    std::uint64_t attack_requests = 0;
    std::uint64_t ability_requests = 0;
    std::uint64_t abilities_refused = 0;
};

class LocalService {
public:
    // Starts all three services; an error says which part failed and why
    // ("the development roots are missing in ...", "pack file ...: ...").
    static std::expected<std::unique_ptr<LocalService>, std::string> start(Options options);
    // Stops every service; open connections simply go.
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    // state/signin.json and state/world.json (ClientConfig records whose pin
    // files, root-a.pem and root-b.pem, stand beside them).
    std::filesystem::path signin_config() const;
    std::filesystem::path world_config() const;
    // "127.0.0.1:port" of each QUIC service; the manifest's address.
    std::string login_server() const;
    std::string world_server() const;
    std::string manifest_url() const;
    const qm_proto::PackOffer& pack_offer() const;
    // The offered release, when Options::release named one.
    const std::optional<qm_proto::ReleaseOffer>& release_offer() const;

    // The code last sent to the address while its sign-in flow lives.
    std::optional<std::string> sign_in_code(std::string_view address) const;

    // Announces a stop of the world in `seconds` to every session (and in the
    // login service's notice answers); when it runs out every world
    // connection closes with code 1 and clients resume (after an update or
    // maintenance stop only once the world takes connections again, 10 s
    // later). A new announcement replaces the pending one.
    void announce_stop(qm_proto::StopReason reason, std::uint32_t seconds, std::string text);
    void cancel_stop();
    // Closes every world connection without a stop (a lost link, for tests)
    // and turns new ones away for `hold`: the clients resume after it.
    void drop_world_links(std::chrono::milliseconds hold = std::chrono::milliseconds(0));
    // The same, and the world forgets the sessions: each client comes back
    // as a new session (its world state sent afresh) once `hold` is over.
    void drop_world_sessions(std::chrono::milliseconds hold);
    // From the next deletion request on, the world answers these.
    void answer_deletions(DeletionAnswers answers);
    // At the world's next tick: a downed boar stands up again at full
    // health; every character is set down at a place (x, z metres), on the
    // ground there when the world has any, as a respawn would.
    void raise_creature();
    void set_down(std::array<float, 2> at);

    WorldCounts world_counts() const;

    struct Impl;

private:
    explicit LocalService(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm_local_service
