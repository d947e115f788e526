// The world session as the in-world app sees it: how one is started, the
// messages it sends the app over the app channel, and the app's ends of it.
// The session's own state and steps live with its sources.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "qm_client/actions/walk_input.hpp"
#include "qm_core/channel.hpp"
#include "qm_client/walk/session/lay.hpp"
#include "qm_client/walk/session/predict.hpp"
#include "qm_client/walk/session/script.hpp"
#include "qm_core/ids.hpp"
#include "qm_core/litter.hpp"
#include "qm_formats/flight_routes.hpp"
#include "qm_formats/plant.hpp"
#include "qm_move/world.hpp"
#include "qm_net/client_config.hpp"
#include "qm_net/link.hpp"
#include "qm_net/packs/tickets.hpp"
#include "qm_net/world_client.hpp"
#include "qm_net/world_link.hpp"
#include "qm_proto/wire/event.hpp"
#include "qm_proto/world_records.hpp"
#include "qm_client/walk/session/link.hpp"
#include "qm_render/gpu/prepared_world.hpp"

namespace qm_render::scene {
struct Pack;
}

namespace qm_client::walk {

using Instant = std::chrono::steady_clock::time_point;

namespace session {

namespace schema = qm_proto::wire::schema;
using qm_proto::world::MoveState;

// Newer by the signed 32-bit difference, so ticks may wrap.
constexpr bool later(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) >= 1; }

// The render pack of a streaming load, prepared on the streaming thread as
// far as the CPU goes; its GPU upload is the main thread's.
struct ForestTile {
    qm_formats::plant::SiteList sites;       // the tile's tree sites
    std::array<bool, 16> drawable{};         // per species slot: the pack draws that species
    std::array<std::uint16_t, 16> slots{};   // the tile's tree species slots
};
struct SitePositions {
    qm_formats::plant::SiteList sites;
    std::vector<std::array<float, 3>> positions;  // one per site, in list order
};
struct PreparedPack {
    // The world the renderer installs on the main thread, prepared with the
    // renderer's uploader; without one, the loaded render pack itself.
    std::unique_ptr<qm_render::gpu::PreparedWorld> world;
    std::unique_ptr<qm_render::scene::Pack> pack;
    qm_core::TileKey centre;
    std::map<qm_core::TileKey, ForestTile> forest;
    std::map<qm_core::TileKey, SitePositions> site_positions;
    std::uint64_t tiles = 0;
    double background_ms = 0;  // from the start of the load to the end of its preparation

    PreparedPack();
    PreparedPack(PreparedPack&&) noexcept;
    PreparedPack& operator=(PreparedPack&&) noexcept;
    ~PreparedPack();
};

// A combat line as the blows presenter reads it: the world's line with its
// parties turned into entity ids and its units into plain ones.
struct Blow {
    std::uint8_t kind = 0;       // the presenter's kind, 0 to 12
    std::uint8_t line_kind = 0;  // as the world sent it
    std::optional<std::uint64_t> source;
    std::optional<std::uint64_t> target;
    std::optional<std::uint16_t> amount;
    std::uint32_t tick = 0;
    std::uint32_t value = 0;
    std::array<std::uint8_t, 3> bytes{};
    std::array<std::uint16_t, 2> words{};
    std::array<bool, 3> flags{};
    std::array<float, 3> point{};  // metres (the world sends 1/64 m)
    std::uint16_t angle = 0;
    // The roll line (line kind 11): its reach in metres (eighths on the
    // wire) and its length in seconds (ticks on the wire).
    float distance = 0;
    float seconds = 0;
};

// One entry of a litter kick list: the cell, its amount and, when the world
// sent one, the kick's time with its detail and code.
struct KickCell {
    std::uint64_t cell = 0;
    std::uint16_t amount = 0;
    struct Kick {
        std::uint32_t time = 0;
        std::uint8_t detail = 0;
        std::uint8_t code = 0;
        friend bool operator==(const Kick&, const Kick&) = default;
    };
    std::optional<Kick> kick;
    friend bool operator==(const KickCell&, const KickCell&) = default;
};

namespace app {
struct DoorPush {};
struct ActionResult {
    std::uint32_t macro_id = 0;
    std::uint32_t code = 0;
    bool ok = false;
};
struct FlightPoints {
    std::vector<std::uint16_t> ids;
};
struct Places {
    std::vector<schema::SpecialEvent> places;
};
struct Discovery {
    std::vector<std::uint32_t> cells;
    std::optional<qm_proto::wire::discovery::Discovery> grid;
};
struct GameNotice {
    std::uint32_t code = 0;
};
struct Announcement {
    schema::Announcement announcement;
};
struct Stopping {};
struct FlightStarted {
    std::uint64_t entity = 0;
    std::shared_ptr<const qm_formats::continent::FlightRoute> route;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint8_t landing = 0;
    bool reverse = false;
};
struct Play {
    std::unique_ptr<schema::play::PlayEvent> event;
};
struct Chat {
    std::unique_ptr<schema::play::ChatEvent> event;
};
struct Townsfolk {
    std::unique_ptr<schema::play::TownsfolkEvent> event;
};
struct NewMail {
    std::uint64_t value = 0;
};
struct MarketService {
    std::unique_ptr<schema::play::ServicePanel> panel;
};
struct Welcome {
    std::uint32_t tick_hz = 0;
    std::uint16_t heading = 0;
    std::uint8_t roll_duration = 0;
    std::uint8_t roll_cooldown = 0;
};
struct DisplayedRoll {
    std::uint8_t ticks = 0;
    std::uint16_t direction = 0;
};
struct OwnView {
    MoveState state;
    std::optional<DisplayedRoll> roll;
    std::int64_t own_entity = 0;
    std::array<float, 16> ground{};
    std::size_t pending = 0;
    std::size_t compared = 0;
    std::size_t different_result = 0;
    std::size_t arrived_late = 0;
    std::size_t large_corrections = 0;
    std::array<float, 3> displayed{};
    std::uint32_t authoritative_tick = 0;
    std::uint32_t last_tick = 0;
    std::uint32_t acknowledged = 0;
    std::uint32_t late_inputs = 0;
    std::uint32_t ticks_stepped = 0;
    float last_correction = 0;
    float time_scale = 1;
    std::uint16_t mount = 0;
    Instant at{};
};
struct Prepared {
    std::unique_ptr<PreparedPack> pack;
};
// The collision world's trees and confirmed switch states after a reset to
// the world's authority.
struct Trunks {
    std::vector<qm_move::Trunk> trunks;
    std::map<std::uint64_t, std::uint8_t> switches;
};
struct PlatformView {
    std::uint64_t id = 0;
    double x = 0, y = 0, z = 0;
    std::uint16_t heading = 0;
};
struct SwitchView {
    std::uint64_t id = 0;
    double x = 0, y = 0, z = 0;
    bool clear = false;
    bool nearest = false;
};
struct TickView {
    std::vector<std::uint64_t> open_watched;
    std::vector<PlatformView> platforms;
    std::vector<SwitchView> switches;
};
struct WalkDone {
    std::uint32_t ticks = 0;
};
struct WelcomeRecord {
    std::unique_ptr<qm_proto::world::SkySettings> sky;
};
struct Environment {
    schema::Environment environment;
};
struct ForestChunk {
    schema::ForestChunk chunk;
};
// One litter push of a mover, from a list whose ticks count back from its
// base tick.
struct Kick {
    schema::LitterPush push;
    std::uint32_t base_tick = 0;
};
struct KickEvents {
    std::vector<schema::KickEntry> entries;
    std::uint32_t tick = 0;  // the full tick of the events
};
struct Kicks {
    std::vector<KickCell> cells;
};
struct KickResync {
    std::uint32_t tick = 0;  // the authoritative tick before the correction
};
struct PredictedKick {
    std::int64_t entity = 0;
    std::uint32_t tick = 0;
    qm_core::litter::CellKey cell;
    std::uint32_t speed_cm = 0;  // centimetres per second
    std::uint8_t direction = 0;
};
struct KickStates {
    std::vector<KickCell> cells;
    std::uint32_t tick = 0;  // the authoritative tick they stand at
};
struct Clock {
    Instant received{};
    std::uint32_t tick = 0;
};
struct EntityState {
    std::uint64_t entity = 0;
    std::uint32_t tick = 0;
    schema::EntityState state;
};
struct EntityStates {
    std::vector<EntityState> states;
};
struct EntitiesGone {
    std::vector<std::uint64_t> entities;
};
struct EntityGear {
    std::uint64_t entity = 0;
    std::uint32_t value = 0;
    std::array<std::uint16_t, 7> items{};
};
// The lines of one world event, with the ground's relief under the area
// shapes they lay (probed on the collision world; none while it is not
// loaded), so that the app has a shape's relief from its first frame.
struct Blows {
    std::vector<Blow> blows{};
    std::vector<lay::Relief> lays{};
};
// The relief under the shapes still showing, probed again on a newly loaded
// collision world.
struct GroundLays {
    std::vector<lay::Relief> lays;
};
struct EntityCreature {
    std::uint64_t entity = 0;
    std::uint16_t creature = 0;
};
struct EntityBody {
    std::uint64_t entity = 0;
    std::uint16_t body = 0;
};
struct EntityResident {
    std::uint64_t entity = 0;
    std::uint16_t resident = 0;
};
struct EntityServitor {
    std::uint64_t entity = 0;
    std::uint16_t body = 0;
    std::uint8_t tint = 0;
};
struct EntityName {
    std::string name;
    std::uint64_t entity = 0;
};
struct EntityPlateCode {
    std::uint64_t entity = 0;
    std::uint16_t code = 0;
};
struct Progress {
    schema::Progress progress;
};
struct ProbeResults {
    std::vector<std::pair<std::uint64_t, bool>> results;  // id, clear
};
struct Rejoined {};
struct Link {
    LinkState state;
};
// The session's last message after an error end: a UI text key and the
// detail shown with it.
struct Ended {
    std::string key;
    std::string detail;
};
}  // namespace app

struct AppMessage {
    std::variant<app::DoorPush, app::ActionResult, app::FlightPoints, app::Places, app::Discovery, app::GameNotice,
                 app::Announcement, app::Stopping, app::FlightStarted, app::Play, app::Chat, app::Townsfolk,
                 app::NewMail, app::MarketService, app::Welcome, app::OwnView, app::Prepared, app::Trunks,
                 app::TickView, app::WalkDone, app::WelcomeRecord, app::Environment, app::ForestChunk, app::Kick,
                 app::KickEvents, app::Kicks, app::KickResync, app::PredictedKick, app::KickStates, app::Clock,
                 app::EntityStates, app::EntitiesGone, app::EntityGear, app::Blows, app::GroundLays, app::EntityCreature,
                 app::EntityBody, app::EntityResident, app::EntityServitor, app::EntityName, app::EntityPlateCode,
                 app::Progress, app::ProbeResults, app::Rejoined, app::Link, app::Ended>
        value;
};

using AppChannel = qm_core::Channel<AppMessage>;

// What the app draws with; the streaming loads read it. Without a renderer
// no render pack is loaded.
struct RenderSettings {
    bool draws = false;
    bool high_tier = false;
    float view_distance = 1;  // the view-distance setting
    // The renderer's handle for preparing worlds off the main thread; none
    // leaves the preparation to the app.
    std::optional<qm_render::gpu::TileUploader> uploader;
};

// A session with the world service: the world link thread's start record
// less its channel ends, which the session makes.
struct Online {
    qm_net::ClientConfig config;
    qm_net::packs::TicketProvider tickets;
    bool desktop_tier = true;
    qm_net::world_client::Options options{};
    qm_net::walk::network::PinnedRoots roots = qm_net::walk::network::kOwnerRoots;
};

// A walk without the world service: the app's opening messages stand in for
// the world's hello and welcome, and the session confirms its own
// predictions.
struct Offline {
    std::vector<qm_net::walk::network::LinkMessage> opening;
};

// An automated walk: its own walk input, stepped for a budget of ticks.
struct AutoWalk {
    actions::WalkInput input;
    std::uint32_t limit = 0;
};

struct StartRecord {
    std::filesystem::path pack_folder;
    std::variant<Online, Offline> link;
    RenderSettings render;
    std::optional<script::Script> script;
    std::optional<AutoWalk> auto_walk;
};

// The app's ends of a running session. Dropping it stops the session and
// waits for its threads, so that the window loop ends in order.
class Running {
public:
    Running(Running&&) noexcept;
    Running& operator=(Running&&) noexcept;
    ~Running();

    // Drained once per frame, never waited on.
    AppChannel::Receiver& messages() { return app_; }
    // The movement input; the app holds its lock for a write only.
    predict::SharedInput& input() { return *input_; }
    // False once the session has ended.
    bool request(predict::Request request) { return requests_.send(std::move(request)); }
    // The same channel, for senders that keep a reply slot beside it.
    const predict::RequestChannel::Sender& request_sender() const { return requests_; }

    // Asks the session to end; it tells the world and ends after its pass.
    void stop() {
        if (stop_) stop_->store(true);
    }
    // Waits for the session thread (and with it the world link thread).
    void join();

private:
    friend std::expected<Running, std::string> start(StartRecord record);
    Running() = default;

    AppChannel::Receiver app_;
    std::shared_ptr<predict::SharedInput> input_;
    predict::RequestChannel::Sender requests_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::thread thread_;
};

// Starts the session thread and, online, the world link thread beside it;
// fails with "failed to spawn thread".
std::expected<Running, std::string> start(StartRecord record);

}  // namespace session
}  // namespace qm_client::walk
