// What the in-world app knows of its world session: everything the session
// thread reports on the app channel, applied once per frame on the main
// thread. The in-world app holds one `AppSession` for the length of a world
// session, calls `drain` before it advances each frame, and reads the state
// below when it builds the frame (own pose for the camera, remote entities
// for drawing, kick maps for the litter, lines and announcements through the
// panel layer).
//
// Main thread only. Nothing here waits: the channel is read without
// blocking and the whole backlog is applied in one call.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "qm_client/walk/session/session.hpp"
#include "qm_core/ids.hpp"
#include "qm_core/litter.hpp"
#include "qm_render/kicks.hpp"

namespace qm_core::macros {
class MacroDispatcher;
}
namespace qm_client::play {
struct PlayUi;
}
namespace qm_render::gpu {
class Renderer;
}

namespace qm_client::walk::app_session {

namespace schema = qm_proto::wire::schema;

// What the drain hands to the world renderer. The in-world app passes
// `RendererView` over its `gpu::Renderer`; tests pass their own.
class WorldView {
public:
    virtual ~WorldView() = default;
    // Installs a prepared world; on an error the current one stays.
    virtual std::expected<void, std::string> set_prepared(std::unique_ptr<qm_render::gpu::PreparedWorld> world) = 0;
    virtual void reset_live_forest() = 0;
    // One forest chunk applied to the loaded world at the tick, with the
    // seconds since the app's time origin for growth animation.
    virtual std::expected<void, std::string> apply_forest_chunk(const schema::ForestChunk& chunk, std::uint32_t tick,
                                                                std::uint32_t rate, float seconds) = 0;
    // Litter kicks at a leaf tick; false when no scene pack is held, so the
    // kicks cannot be drawn.
    virtual bool has_scene() const = 0;
    virtual void receive_kicks(std::uint32_t tick, std::uint32_t rate,
                               std::span<const std::pair<qm_core::litter::CellKey, std::uint64_t>> entries) = 0;
};

// The world renderer as the drain sees it.
class RendererView final : public WorldView {
public:
    explicit RendererView(qm_render::gpu::Renderer& renderer) : renderer_(renderer) {}
    std::expected<void, std::string> set_prepared(std::unique_ptr<qm_render::gpu::PreparedWorld> world) override;
    void reset_live_forest() override;
    std::expected<void, std::string> apply_forest_chunk(const schema::ForestChunk& chunk, std::uint32_t tick,
                                                        std::uint32_t rate, float seconds) override;
    bool has_scene() const override;
    void receive_kicks(std::uint32_t tick, std::uint32_t rate,
                       std::span<const std::pair<qm_core::litter::CellKey, std::uint64_t>> entries) override;

private:
    qm_render::gpu::Renderer& renderer_;
};

// A label of the world map: flight point names are the nearest of them.
struct MapLabel {
    std::string name;
    float x = 0;
    float z = 0;
    bool excluded = false;
};

// Where trace lines go: standard output or standard error. Tests collect them.
enum class Stream : std::uint8_t { kOut, kErr };
using TraceSink = std::function<void(Stream, std::string_view)>;
// Writes each line with a newline to its stream.
void standard_trace(Stream stream, std::string_view line);

// What one drain call works with; every pointer may be null (that part of
// the app is absent and its payloads are released).
struct Services {
    Instant now{};
    Instant origin{};  // the app's time origin; seconds for growth and samples count from it
    play::PlayUi* panel = nullptr;
    qm_core::macros::MacroDispatcher* macros = nullptr;
    WorldView* renderer = nullptr;
    // The pack of the world the renderer draws, when it draws one.
    const qm_render::scene::Pack* pack = nullptr;
    // The app's entry stage: an entered character is taken only in stage 2.
    std::uint32_t entry_stage = 0;
    // The pack's service points (x, z metres) by flight point id, once read.
    const std::vector<std::array<float, 2>>* service_points = nullptr;
    std::span<const MapLabel> map_labels;
    // The app lets go of every held input (entry and reconnect).
    std::function<void()> release_input;
    TraceSink trace = standard_trace;
};

// The end of a drain that ends the world session for the app: the session's
// own end (a UI text key and its detail) or a failure applying a message.
struct DrainError {
    bool ended = false;  // the session sent its end
    std::string key;     // the UI text key of an end
    std::string detail;  // the end's detail, or the failure's text
};

// ---------------------------------------------------------------- entities

struct EntityGearRecord {
    std::uint32_t value = 0;
    std::array<std::uint32_t, 7> items{};  // the item table's gear value per code, 0 unknown
};

// One entity of the world other than the own character.
struct RemoteEntity {
    static constexpr std::size_t kMaxStates = 32;
    std::deque<std::pair<std::uint32_t, schema::EntityState>> states;  // tick, state; oldest first
    // Gear changes waiting for their tick, consumed by the frame; each says
    // all the entity wears, so past the limit the oldest goes.
    static constexpr std::size_t kMaxGear = 8;
    std::deque<EntityGearRecord> gear;
    std::string label;
    std::optional<Instant> bubble_until;
    std::uint16_t creature = 0;
    std::uint16_t resident = 0;
    std::uint16_t body = 0;
    std::uint16_t plate = 0;
    bool probe_clear = false;
    std::uint8_t tint = 0;  // none; a servitor's is at least 1
    // The health byte shown for it (1 down, 255 full): the one the combat
    // lines told, from the moment its blow landed; the world's states carry
    // none of their own.
    std::optional<std::uint8_t> health_override;

    // The newest state's position in metres, when one is held.
    std::optional<std::array<double, 3>> position() const;
};

// ---------------------------------------------------------------- own view

struct PlatformPoint {
    std::uint64_t id = 0;
    double x = 0, y = 0, z = 0;
};

// One displayed state of the own character, at a time in ticks from the
// base tick.
struct OwnSample {
    std::vector<PlatformPoint> platforms;
    double time = 0;
    double x = 0, z = 0, y = 0;
    std::uint32_t tick = 0;   // the view's authoritative tick
    std::uint16_t mount = 0;
    std::uint8_t roll_left = 0;      // ticks left of the roll shown; 0: none
    std::uint16_t roll_heading = 0;  // the roll's heading, 65,536 per turn
};

// The own samples at a time, the way other characters are played back:
// between the two samples around it, never before the older and at most one
// tick past the newer; two more than 4 m apart are a jump to the newer.
// None without samples.
std::optional<OwnSample> interpolate(const std::deque<OwnSample>& samples, double time);

struct OwnViewState {
    static constexpr double kRenderLag = 1.15;   // ticks behind the newest sample
    static constexpr double kRestartGap = 8;     // ticks; a longer gap starts the window again
    static constexpr double kSnapDistance = 4;   // metres

    std::deque<OwnSample> samples;
    std::optional<std::uint32_t> base_tick;
    double render_time = 0;
    double last_sample_seconds = 0;
    std::array<double, 3> offset{};  // x, z, y added to the interpolated position
    std::optional<qm_proto::world::MoveState> move;
    std::optional<session::app::OwnView> view;

    // The drawn own position (x, z, y metres): interpolated plus the offset.
    std::optional<std::array<double, 3>> drawn() const;
    // One frame of `dt` seconds (at most 0.1): the render time moves on with
    // the world's ticks, eased toward 1.15 to 0.15 ticks behind the newest
    // sample (by how long ago that came, at `now_seconds` from the app's
    // time origin), and the displayed offset fades, so that what a
    // correction held back catches up with the walk.
    void ease(double dt, double tick_rate, double now_seconds);
};

// ---------------------------------------------------------------- kicks

using CellValue = std::uint64_t;  // tick bits 0-31, strength 32-39, direction 40-47

struct KickMaps {
    std::map<qm_core::litter::CellKey, CellValue> cells;
    std::map<std::pair<std::uint32_t, std::uint64_t>, qm_render::kicks::Push> history;  // (tick, source)
    std::map<std::uint32_t, qm_render::kicks::Push> predicted;                          // tick
};

// Lifetime of a kick at a rate (600 × rate ticks), none when it does not fit
// in 32 bits or the rate is 0; and the grace of old entries (10 × rate + 35).
std::optional<std::uint32_t> kick_lifetime(std::uint32_t rate);
std::uint32_t kick_grace(std::uint32_t rate);
std::uint32_t decayed_strength(CellValue value, std::uint32_t tick, std::uint32_t lifetime);
// The 5 × 5 cells around a cell at a tick, as the renderer reads them.
std::array<std::uint16_t, 25> neighbourhood(const std::map<qm_core::litter::CellKey, CellValue>& cells,
                                            const qm_core::litter::CellKey& cell, std::uint32_t tick,
                                            std::uint32_t lifetime);
// A kick list entry's cell key as the session packs it: in-tile index in
// bits 0-15, tile z in 16-39 and tile x in 40-63 (signed 24 bits each).
qm_core::litter::CellKey unpack_cell(std::uint64_t key);

// ---------------------------------------------------------------- world state

struct Flight {
    std::shared_ptr<const qm_formats::continent::FlightRoute> route;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint8_t landing = 0;
    bool reverse = false;
};

struct EnteredCharacter {
    Instant at{};
    std::array<double, 3> position{};
    std::uint64_t entity = 0;  // checked positive
    std::uint32_t state = 2;
};

struct DiscoveryGrid {
    // The grid event's key, which places the grid's first cell in the world.
    std::uint64_t key = 0;
    std::vector<std::uint8_t> bits;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool changed = false;
};

struct ClockAnchor {
    Instant at{};
    std::uint32_t tick = 0;
};

using ForestKey = std::tuple<std::int32_t, std::int32_t, std::uint8_t, std::uint8_t>;  // tile x, z, chunk, form

class AppSession {
public:
    static constexpr std::size_t kMaxCues = 8;

    // Applies every message that has arrived, then the forest chunks that
    // have come due. An end of the session or a failure stops at once; the
    // messages behind it stay queued.
    std::expected<void, DrainError> drain(session::AppChannel::Receiver& channel, const Services& services);
    // One message, as drain applies it (tests and replays use it directly).
    std::expected<void, DrainError> apply(session::AppMessage message, const Services& services);
    std::expected<void, DrainError> apply_due_forest(const Services& services);

    // The world tick at an instant from the clock anchor; none without one.
    std::optional<double> tick_at(Instant instant) const;

    // ---- state the frame reads ---------------------------------------------
    std::vector<std::string> cues;  // sound cues the frame plays, at most 8
    std::vector<std::uint16_t> flight_points;
    std::vector<schema::SpecialEvent> places;
    DiscoveryGrid discovery;
    std::map<std::uint64_t, Flight> flights;
    std::optional<EnteredCharacter> entered;
    // Set when an entered character was taken; the app clears it after acting.
    bool entry_taken = false;
    // Set on a reconnect while a character had entered (stays set).
    bool reconnected_in_world = false;

    std::uint32_t tick_rate = 20;
    std::uint32_t current_tick = 0;
    std::optional<double> welcome_heading;  // radians in [0, 2π) from the last welcome
    std::uint8_t roll_duration = 0;
    std::uint8_t roll_cooldown = 0;

    std::optional<qm_proto::world::SkySettings> sky;
    std::optional<schema::Environment> environment;
    std::optional<Instant> environment_at;
    bool environment_had_previous = false;  // for the sky's blend

    std::deque<schema::ForestChunk> pending_forest;
    std::map<ForestKey, schema::ForestChunk> live_forest;

    std::map<std::uint64_t, std::uint8_t> switches;
    std::optional<std::vector<qm_move::Trunk>> trunks;  // taken by the walk camera
    session::app::TickView tick_view;
    std::optional<std::uint32_t> walk_done;
    std::deque<session::Blow> blows;
    // The ground's relief under the area shapes, by the shapes' geometry;
    // the frame lets go of those no shape shows any more.
    std::vector<lay::Relief> lays;
    static constexpr std::size_t kMaxLays = 32;
    // The press numbers of the play answers since the app last took them.
    std::vector<std::uint32_t> answered_presses;
    static constexpr std::size_t kMaxAnsweredPresses = 256;

    std::optional<qm_core::TileKey> live_tile;
    std::map<qm_core::TileKey, session::ForestTile> forest_tiles;
    std::map<qm_core::TileKey, session::SitePositions> site_positions;
    // The render pack of the last prepared world when the session loaded it
    // without the renderer's uploader; the entry's ground question reads it.
    std::unique_ptr<qm_render::scene::Pack> scene_pack;
    std::uint64_t resident_tiles = 0;  // of the last prepared world installed
    // Prepared worlds handed to the renderer; the app loads the backdrop's
    // planet once the first has come.
    std::uint32_t worlds_prepared = 0;
    // New sessions begun; the app resets its own per-session records when it
    // sees this change.
    std::uint32_t rejoins = 0;

    std::optional<ClockAnchor> anchor;

    LinkState link;
    bool stopping = false;
    std::uint8_t stop_reason = 255;  // 255 none
    std::string stop_text;

    std::optional<schema::Progress> latest_progress;
    std::optional<Instant> own_bubble_until;
    std::map<std::uint64_t, RemoteEntity> entities;
    OwnViewState own;
    KickMaps kicks;

    // The UI text key shown while the world cannot be shown.
    std::string_view link_status() const;

private:
    void rejoin(const Services& services);
    void keep_lays(std::vector<lay::Relief> arrived);
    void push_cue(std::string cue);
    RemoteEntity& entity(std::uint64_t id) { return entities[id]; }

    std::expected<void, DrainError> prepared(session::app::Prepared message, const Services& services);
    void own_view(session::app::OwnView view, const Services& services);
    void announcement(const schema::Announcement& a, const Services& services);
    void progress(const schema::Progress& p, const Services& services);
    void chat(std::unique_ptr<schema::play::ChatEvent> event, const Services& services);

    // Kicks.
    void hand_kicks(const Services& services, std::uint32_t tick,
                    std::span<const std::pair<qm_core::litter::CellKey, CellValue>> entries);
    void apply_kick_record(qm_render::kicks::Push record, const Services& services);
    void apply_kick_list(std::span<const std::pair<qm_core::litter::CellKey, CellValue>> list, const Services& services);
    void kick_states(std::span<const std::pair<qm_core::litter::CellKey, CellValue>> list, std::uint32_t tick,
                     const Services& services);
    void kick_events(const std::vector<schema::KickEntry>& events, std::uint32_t tick, const Services& services);
    void predicted_kick(const session::app::PredictedKick& kick);
    void expire_cells(std::uint32_t tick);
    void expire_history();
};

}  // namespace qm_client::walk::app_session
