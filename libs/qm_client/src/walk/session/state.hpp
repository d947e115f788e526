// The world session's own state, owned by the session thread alone, and the
// steps of its loop. The world link, the streaming loads and the app are
// reached only through channels; time comes from an injected clock so the
// fixed-tick schedule runs the same under test as on the thread.
#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "qm_client/walk/session/session.hpp"
#include "qm_formats/continent.hpp"
#include "qm_formats/flight_routes.hpp"
#include "qm_formats/manifest.hpp"
#include "qm_move/world.hpp"
#include "qm_net/commands.hpp"
#include "qm_net/link.hpp"
#include "qm_proto/world_records.hpp"

namespace qm_client::walk::session {

using qm_proto::world::Mover;
namespace network = qm_net::walk::network;
namespace world_client = qm_net::world_client;

// A session end the player sees as a UI text key with a detail text.
struct EndReason {
    std::string key;
    std::string detail;
};

// Every failure ends the session: a typed end reason, or a plain text that
// reaches the app under "world_failed".
struct Error {
    std::string message;
    std::optional<EndReason> reason;
};
using Done = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message), {}}); }
inline std::unexpected<Error> end(std::string key, std::string detail) {
    return std::unexpected(Error{{}, EndReason{std::move(key), std::move(detail)}});
}

inline constexpr const char kWindowClosed[] = "client window closed";
inline constexpr const char kPressExhausted[] = "press number exhausted";
inline constexpr const char kSpawnFailed[] = "failed to spawn thread";

struct RollWindow {
    bool open = false;
    std::uint32_t start = 0;
    qm_move::RollParameters roll;
};

// The visual offset still shown after a replay moved the character.
struct Correction {
    std::array<float, 3> vector{};
    std::uint32_t decay_start = 0;
    float decay_per_tick = 0;
    std::uint32_t start = 0;
    std::uint16_t direction = 0;
};

// An entity carried along a flight route.
struct Flight {
    std::shared_ptr<const qm_formats::continent::FlightRoute> route;
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // start + ceil(route time * tick rate / 20)
    std::uint8_t landing = 0;
    bool reverse = false;
};

struct TreeStage {
    std::uint16_t species = 0;
    std::uint8_t stage = 0;  // 0 to 7, or 15 for an empty site
    friend bool operator==(const TreeStage&, const TreeStage&) = default;
};

// The changes a predicted tick makes to the trees: the trunks and the log
// switches that go with them.
struct TreeChanges {
    std::vector<qm_move::Trunk> trunks;
    std::vector<qm_move::SwitchChange> logs;
};

struct RemoteLast {
    double x = 0, y = 0, z = 0;
    std::uint32_t tick = 0;
    std::uint64_t frame_kind = 0;
    std::uint64_t frame_id = 0;
};

// What a running test script keeps between ticks.
struct ScriptState {
    script::Script script;
    std::size_t act = 0;
    std::uint32_t act_ticks = 0;
    bool started = false;
    bool ended = false;
    qm_move::Position start;
    qm_move::Position act_start;
    double heading = 0;  // radians
    std::optional<Mover> mover;
    std::map<std::uint64_t, std::array<float, 3>> platforms;
    std::optional<std::uint64_t> tracked;
    std::uint32_t platform_still_ticks = 0;
    bool platform_moved = false;
    bool platform_moved_now = false;  // this tick
    bool platform_was_still = false;
    qm_move::Position roll_position;
    qm_move::RollState roll_state;
    float landing_speed = 0;
    bool landing_roll_pressed = false;
};

// One scripted tick's input; `ended` once the acts are exhausted.
struct ScriptInput {
    double forward = 0;
    double vertical = 0;
    bool use = false;
    bool fly_toggle = false;
    bool roll = false;
    bool ended = false;
};

// ---------------------------------------------------------------- snapshots

// The clock record of a snapshot, taken from the slice's header: the time
// scale is the header's 16-bit value with 12 fraction bits, the input lead
// its signed byte, the late flag its flag b; a slice past the first part of
// a snapshot leaves the own state to the first part.
struct ClockRecord {
    std::uint32_t tick = 0;
    std::uint16_t time_scale = 4096;
    std::uint8_t late = 0;
    std::uint8_t skip_own = 0;
    std::int8_t input_lead = 0;
};

// One remote entity's state; its position (in 1/64 m) is relative to a frame
// (a moving platform or a flight route) when bit 0 of `frame_kind` is set.
struct RemoteSlice {
    std::uint64_t frame_kind = 0;
    std::uint64_t frame_id = 0;
    schema::EntityState state;
    std::uint64_t entity = 0;
    std::uint32_t tick = 0;
};

struct SnapshotUpdate {
    ClockRecord clock;
    Instant received{};
    std::vector<RemoteSlice> slices;
    schema::Own own;
};

// The snapshot update of an applied slice.
SnapshotUpdate snapshot_of(const qm_proto::wire::replica::Slice& slice, Instant received);

// ---------------------------------------------------------------- streaming

// A client tile's trees as the session keeps them: the tree species slots
// and the tree sites.
struct ClientTrees {
    std::array<std::uint16_t, 16> slots{};
    qm_formats::plant::SiteList sites;
};
using ClientTiles = std::map<qm_core::TileKey, ClientTrees>;

struct StreamRequest {
    std::filesystem::path pack_folder;
    std::int32_t x = 0;
    std::int32_t z = 0;
    std::int32_t radius = 0;
    bool render = false;  // load the render pack too
    std::optional<qm_render::gpu::TileUploader> uploader;  // and prepare its world with it
    std::uint8_t season = 0;
};

// What one streaming load gives the session.
struct ClientPack {
    std::unique_ptr<PreparedPack> prepared;  // only with a render pack
    std::optional<qm_move::World> world;     // always set in a delivered pack
    ClientTiles client_tiles;
    std::int32_t x = 0;
    std::int32_t z = 0;
    double load_ms = 0;
};

struct StreamAnswer {
    std::variant<std::string, ClientPack> value;
};

using StreamChannel = qm_core::Channel<StreamAnswer>;

// Starts a thread with a stack of its own size that nobody joins: it ends
// with its body. False when the system would not start it.
bool spawn_detached(std::size_t stack_bytes, std::function<void()> body);

// The stack of a streaming thread.
inline constexpr std::size_t kStreamStack = 2 * 1024 * 1024;

// The streaming radius in tiles for the render settings.
std::int32_t stream_radius(const RenderSettings& render);
// The season index 0..3 of a season position.
std::uint8_t season_index(double season_position);

// The load itself, on the streaming thread; `cancelled` ends it early once
// the session has gone. A file found damaged is forgotten as below.
std::expected<ClientPack, std::string> load_client_pack(const StreamRequest& request,
                                                        const std::atomic<bool>* cancelled = nullptr);

// A fault of the pack on this machine ends the session under this key: the
// player's local content could not be loaded, nothing the world did.
inline constexpr const char kContentNotLoaded[] = "loading_failed";
// Strikes the damaged files from the pack folder's record of proven files, so
// that the next preparation of the world fetches them again; gives the
// fault's text, followed by the record's own failure when it could not be
// rewritten.
std::string forget_damaged(const std::filesystem::path& folder, std::string text,
                           std::span<const std::string> damaged);

// ---------------------------------------------------------------- the session

struct Session {
    // Shared with the app.
    std::shared_ptr<predict::SharedInput> shared = std::make_shared<predict::SharedInput>();
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

    // Channel ends and the world link thread.
    std::optional<world_client::CommandSender> commands;
    std::optional<network::LinkReceiver> link;
    AppChannel::Sender app;
    predict::RequestChannel::Receiver requests;
    std::optional<network::LinkSender> echo;  // set only for an offline walk
    std::thread link_thread;

    // The clock and the report lines; replaced in tests.
    std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(const std::string&)> print;

    // Thread and loop.
    bool first_pass = true;
    bool finished = false;
    bool ticking = false;
    bool lead_done = false;
    Instant next_due{};
    std::uint32_t tick_hz = 0;
    std::uint32_t press_number = 0;
    std::uint32_t intents_sent = 0;  // this world session's intent counter
    // World sessions begun afresh (hellos not resumed): what the app asked
    // before one began was meant for the session before it.
    std::uint32_t fresh_sessions = 0;
    std::uint32_t authoritative_tick = 0;
    std::uint32_t server_tick = 0;
    std::uint32_t last_tick = 0;
    std::uint32_t freeze_ticks = 0;
    bool timing_report = false;
    std::int8_t input_lead = 0;
    std::uint32_t adjust_hold = 0;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> pending_chat;  // press number, app's number
    // press number -> app's number of harvests, character lists and deletions awaiting their event
    std::map<std::uint32_t, std::uint32_t> harvest_presses;
    std::map<std::uint32_t, std::uint32_t> macro_presses;                  // press number -> macro id

    // Movement and prediction.
    std::optional<MoveState> state;
    std::optional<MoveState> authoritative;
    std::deque<predict::Pending> pending;
    std::map<std::uint32_t, MoveState> predicted;
    std::uint32_t ticks_stepped = 0;
    std::optional<std::uint32_t> first_tick;
    std::uint32_t resync_count = 0;
    bool resynced = false;
    bool fly_toggle = false;
    float time_scale = 1;
    std::int64_t own_entity = 0;
    std::optional<qm_move::World> world;
    std::optional<AutoWalk> auto_walk;

    // World entry and the content it reads.
    std::filesystem::path pack_folder;
    qm_formats::continent::FlightRoutes flight_routes;
    std::optional<qm_proto::world::SkySettings> sky;
    float latitude = 0;
    float longitude = 0;
    double season_position = 0;  // of the last environment
    std::map<std::uint16_t, std::uint64_t> slots;  // slot -> entity id

    // Streaming loads.
    RenderSettings render;
    std::optional<StreamChannel::Receiver> stream_answer;
    std::shared_ptr<std::atomic<bool>> stream_cancelled = std::make_shared<std::atomic<bool>>(false);
    std::optional<qm_core::TileKey> loaded_tile;
    ClientTiles client_tiles;

    // Dynamic world state: what the world confirmed, what it announced, and
    // what prediction changed since the last restore.
    std::map<std::uint64_t, std::uint8_t> authoritative_switches;
    std::map<std::uint64_t, TreeStage> authoritative_trees;
    std::map<std::pair<std::uint32_t, std::uint64_t>, TreeStage> tree_schedule;
    std::map<std::pair<std::uint32_t, std::uint64_t>, std::uint8_t> switch_schedule;
    std::set<std::uint64_t> touched_sites;
    std::set<std::uint64_t> touched_switches;
    std::vector<std::uint64_t> watched_switches;  // authored switch ids, ascending
    std::vector<std::pair<std::uint64_t, qm_move::Position>> authored_switches;

    std::optional<ScriptState> script;

    // The area shapes still showing, until their end and fade (an instant of
    // `now`), whose relief is probed again on a newly loaded collision world.
    static constexpr std::size_t kMaxGroundShapes = 32;
    std::deque<std::pair<blows::GroundShape, Instant>> ground_shapes;

    // Movers.
    std::optional<Mover> mover;
    std::optional<qm_move::StepParameters> active_parameters;
    qm_formats::continent::MountTable mounts;
    std::map<std::uint32_t, std::uint16_t> mover_schedule;                  // tick -> mount code, 0 on foot
    std::map<std::uint32_t, std::pair<std::uint8_t, bool>> speed_schedule;  // tick -> percent, roll allowed
    RollWindow roll_window;
    std::map<std::uint64_t, Flight> flights;  // by entity id
    std::optional<Correction> correction;
    float last_correction = 0;
    std::uint32_t late_changes = 0;
    std::uint32_t late_large_corrections = 0;

    // Clock and snapshots.
    std::uint32_t clock_tick = 0;
    std::uint32_t platform_base_tick = 0;
    std::uint64_t platform_base_time = 0;
    std::map<std::uint64_t, RemoteLast> remote_last;
    std::size_t remote_entities = 0;
    std::size_t remote_states = 0;
    double widest_step = 0;
    double widest_frame_step = 0;
    std::uint32_t frame_changes = 0;
    std::size_t compared = 0;
    std::size_t different_result = 0;
    std::size_t arrived_late = 0;
    std::size_t large_corrections = 0;
    bool late_input = false;
    std::uint32_t late_inputs = 0;

    Session() = default;
    Session(Session&&) = default;
    Session& operator=(Session&&) = default;
    // A streaming thread still running is told to stop early.
    ~Session() {
        if (stream_cancelled) stream_cancelled->store(true);
    }
};

// The result of one pass of the session thread: whether it ends, and how long
// it sleeps before the next pass.
struct Pass {
    bool end = false;
    std::chrono::nanoseconds sleep{0};
};

// Thread: one pass of the loop (without its sleep), the whole thread body,
// and the end of either kind.
std::expected<Pass, Error> pass(Session& s);
void run_thread(Session s);
void finish(Session& s, const Done& result);
// The test of one probe: clear unless terrain or a collider lies on a sample.
bool probe_clear(const qm_move::World* world, const predict::Probe& probe);
std::chrono::nanoseconds tick_period(std::uint32_t tick_hz);

// The session loop: drains the link channel, then polls a streaming load.
Done run(Session& s);
Done handle(Session& s, network::LinkMessage& message);
// The world link's slice counters, as its end reports them.
void report_slices(Session& s, const qm_proto::wire::replica::Counters& counters);

// The movement step and what it reports.
Done step(Session& s);
Done send_app(Session& s, AppMessage message);
Done own_view(Session& s);
void echo_offline(Session& s, std::uint32_t tick, const MoveState& state);
// Sends a command when a world client listens; a late one is dropped.
void send_command(Session& s, world_client::Command command);

// The input of a scripted tick.
std::expected<ScriptInput, Error> script_input(Session& s, const MoveState& current);

// Snapshots.
Done apply_snapshot(Session& s, const SnapshotUpdate& update);
// The platform time at a tick, in 1/65,536 ticks.
std::uint64_t platform_time(const Session& s, std::uint32_t tick);

// World entry and the events of the world.
Done apply_event(Session& s, schema::Event event);
Done load_world(Session& s, schema::Welcome welcome);

// Area shapes: the relief of the shapes a batch of lines lays, probed on
// the collision world (none while there is none), and the shapes kept for a
// new collision world; then, after a load, their relief sent again.
std::vector<lay::Relief> lay_shapes(Session& s, std::span<const Blow> lines);
Done relay_shapes(Session& s);

// Streaming.
Done stream(Session& s, std::int32_t tile_x, std::int32_t tile_z);
Done poll_stream(Session& s);
Done apply_stream_answer(Session& s, StreamAnswer answer);
// The tile holding a point, floor(metres / 512) on both axes.
qm_core::TileKey tile_of(float x, float z);

// Dynamic world state.
Done apply_tree_stage(qm_move::World& world, std::uint64_t site, TreeStage stage);
std::expected<TreeChanges, Error> due_tree_stages(Session& s, std::uint32_t tick);
Done begin_tick(Session& s, std::uint32_t tick, std::uint64_t platform_time, const TreeChanges& changes);
Done apply_authoritative(Session& s);
Done restore_touched(Session& s);
Done advance_to(Session& s, std::uint32_t tick);
bool has_switch(const qm_move::World& world, std::uint64_t id);

// Tree-site switch ids: the top 16 bits 0x8000, then the tile x and z (16
// bits each, two's complement) and the site index.
inline constexpr std::uint64_t kTreeSiteTag = 0x8000;
inline constexpr std::uint64_t kTreeLogTag = 0xC000;
std::expected<std::uint64_t, Error> tree_site_switch(std::int32_t tile_x, std::int32_t tile_z, std::uint32_t site);
constexpr bool is_tree_site(std::uint64_t id) { return (id >> 48) == kTreeSiteTag; }
constexpr bool is_tree_log(std::uint64_t id) { return (id >> 48) == kTreeLogTag; }

// Movers and replay.
Done refresh_parameters(Session& s);
std::optional<qm_move::Parameters> mover_switch(Session& s, std::uint32_t tick, const MoveState& current);
std::optional<qm_move::StepParameters> scheduled_parameters(const Session& s, std::uint32_t tick, float tick_seconds);
struct Slowed {
    qm_move::StepParameters parameters;
    bool blocks_roll = false;
};
std::optional<Slowed> slowed_parameters(const Session& s, std::uint32_t tick, bool roll_running, float tick_seconds);
std::uint16_t mount_at(const Session& s, std::uint32_t tick);
// The own character's state at a tick of its flight: none before the start
// and after the landing tick.
std::optional<MoveState> flight_move_state(const Flight& flight, std::uint32_t tick, std::uint32_t tick_hz,
                                           const qm_move::World& world, const Mover& mover, const MoveState& current);
// Where a flight puts a rider at a route time, in 1/65,536 of its 1/20 s
// steps: the route's last node at its end, else its path's pose.
qm_formats::continent::Pose flight_pose(const Flight& flight, std::uint64_t at);
// The ticks of a flight: ceil(route time * tick rate / 20).
std::uint32_t flight_ticks(const qm_formats::continent::FlightRoute& route, std::uint32_t tick_hz);
const Flight* own_flight(const Session& s);
Done replay(Session& s);
Done late_change(Session& s, bool changed);
// The part of the correction offset still shown at a tick.
std::array<float, 3> remaining_correction(const Session& s, std::uint32_t tick);
// The ticks a correction of `length` metres takes to decay at `per_tick`,
// rounded up and held within 0 .. 2^32 - 1 whatever the length.
std::int64_t decay_ticks(float length, float per_tick);

}  // namespace qm_client::walk::session
