#include "world.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <openssl/rand.h>

#include "qm_core/clock.hpp"
#include "qm_core/math.hpp"
#include "qm_formats/townsfolk.hpp"
#include "world_combat.hpp"
#include "qm_json/json.hpp"
#include "qm_net/testing/quic_server.hpp"
#include "qm_proto/settings.hpp"
#include "qm_proto/testing/wire.hpp"
#include "qm_proto/wire/chat.hpp"
#include "qm_proto/wire/play_request.hpp"
#include "qm_proto/wire/service_replies.hpp"
#include "world_load.hpp"
#include "world_market.hpp"
#include "world_harvest.hpp"
#include "world_play.hpp"
#include "world_forest.hpp"
#include "world_litter.hpp"
#include "world_shrine.hpp"
#include "world_townsfolk.hpp"
#include "world_travel.hpp"
#include "world_trees.hpp"
#include "world_wire.hpp"

namespace qm_local_service {
namespace {

namespace frame = qm_proto::wire::frame;
namespace schema = qm_proto::wire::schema;
namespace play = qm_proto::wire::schema::play;
using qm_net::testing::QuicTestServer;
using qm_net::testing::WorldPeer;
using Bytes = std::vector<std::uint8_t>;

// A resident stands still while a player is within talking distance of it
// (metres squared) and for this long after a request about it. A client
// walks up until it sees the resident within its own reach, a little short
// of that distance, and it sees the resident a moment late: one that stopped
// only nearer would stroll off from a player that has just stopped by it.
constexpr float kStandStillReach2 = world_townsfolk::kTalkReach2;
constexpr double kTalkPatienceSeconds = 30.0;

// Slot numbers are 8 bits wide: 255 slots, the townsfolk first.
constexpr std::uint8_t kSlotBits = 8;
constexpr std::uint16_t kSlotCount = (1u << kSlotBits) - 1;
constexpr std::size_t kMaxTownsfolk = 16;
// The world's own clock runs at the real one's rate: 1.0 in 1/4096.
constexpr std::uint16_t kClockRate = 4096;
// One tick of platform time at that rate, in 1/65,536 ticks.
constexpr std::uint64_t kPlatformStep = 65'536;
// The tick the world starts at, so that ticks before it (a client's basis,
// a platform time base) are never negative.
constexpr std::uint32_t kFirstTick = 1'000;
constexpr std::uint16_t kRadiusMetres = 200;
constexpr double kTileMetres = 512.0;

// Action codes of the action registry the world acts on.
constexpr std::uint32_t kActionUse = 33;
constexpr std::uint32_t kActionMount = 54;
// A mount or a flight starts this long after its request, so that the
// client has it before its prediction reaches the tick.
constexpr double kTravelLeadSeconds = 0.5;
// How near a flight point a flight may be taken, metres.
constexpr float kFlightReach = 4.0f;
// The service point kind of a flight point.
constexpr std::uint8_t kFlightPoint = 1;
// The map's discovery: cells of this size (the client's explored cell) over
// the world's tiles, found within this distance of the character.
constexpr double kDiscoveryCell = 64.0;
constexpr double kDiscoveryReach = 64.0;
// The health byte of a full and of a fallen character, the pose byte of a
// sitting one.
constexpr std::uint8_t kHealthFull = 255;
constexpr std::uint8_t kPoseSitting = 2;
// How far from a switch a use reaches, as the client's nearest-switch test.
constexpr float kUseReach = 1.5f;

// Application close codes of the world protocol.
constexpr std::uint64_t kCloseRestart = 1;
constexpr std::uint64_t kCloseProtocol = 4;
constexpr std::uint64_t kCloseReplaced = 5;
// A code the client knows no end for: it resumes as after a lost link.
constexpr std::uint64_t kCloseDropped = 8;
constexpr auto kDownAfterStop = std::chrono::seconds(10);

// A session without a connection this long is over.
constexpr auto kSessionKeep = std::chrono::seconds(30);
// The weather and calendar again this often.
constexpr auto kEnvironmentEvery = std::chrono::seconds(60);
// Without any input this many ticks, a character stops: its client is gone
// or paused, and its last input would walk it on for ever.
constexpr std::uint32_t kInputPatienceSeconds = 1;

template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
    std::array<std::uint8_t, N> out{};
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) throw std::runtime_error("no random bytes");
    return out;
}

Bytes json_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Ticks compare by their signed 32-bit difference: they may wrap.
bool later(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

std::int32_t fixed_64(float metres, std::int32_t low, std::int32_t high) {
    const float scaled = metres * 64.0f;
    if (!(scaled > static_cast<float>(low))) return low;
    if (!(scaled < static_cast<float>(high))) return high;
    return static_cast<std::int32_t>(std::lround(scaled));
}


qm_proto::world::SkySettings world_sky() {
    qm_proto::world::SkySettings s;
    s.orbits.axial_tilt_deg = 23.44;
    s.orbits.moons[0] = {27.3, 60.0, 0.52, 5.1, 125.0, 40.0, 0.12};
    s.orbits.moons[1] = {11.2, 34.0, 0.31, 12.0, 40.0, 200.0, 0.3};
    s.orbits.moons[2] = {63.5, 95.0, 0.22, 2.5, 310.0, 95.0, 0.45};
    s.planet_radius_m = 6.0e6;
    s.continent = {1, 45.0, 10.0, 0.0};
    return s;
}

// A resident's stroll: back and forth along x between two points, pausing at
// each end; a pure function of the world tick, so every session sees the
// same walk.
struct Stroll {
    float x = 0, z = 0;      // the west end
    float length = 8.0f;     // metres
    float speed = 1.0f;      // metres per second
    float pause = 3.0f;      // seconds at each end

    // x offset and whether the resident walks east (+x) at time t (seconds).
    std::pair<float, bool> at(double t) const {
        const double walk = length / speed;
        const double period = 2.0 * (walk + pause);
        double phase = std::fmod(t, period);
        if (phase < walk) return {static_cast<float>(phase * speed), true};
        phase -= walk;
        if (phase < pause) return {length, false};
        phase -= pause;
        if (phase < walk) return {static_cast<float>(length - phase * speed), false};
        return {0.0f, true};
    }
};

struct Resident {
    std::uint64_t entity = 0;
    std::uint16_t slot = 0;
    std::uint16_t code = 0;  // its number in the townsfolk table, from 1
    std::string name;
    Stroll stroll;
    bool sitting = false;        // at its work in its seat, never walking
    world_townsfolk::Hold hold;  // it stands still while someone talks with it
    std::array<float, 3> last{};  // where it stood at the last tick
};

std::string display_key(std::string key) {
    if (!key.empty() && key[0] >= 'a' && key[0] <= 'z') key[0] = static_cast<char>(key[0] - 'a' + 'A');
    std::replace(key.begin(), key.end(), '_', ' ');
    return key.substr(0, play::kMaxCharacterName);
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + static_cast<std::int64_t>(doe) - 719'468;
}

// The festivals of the pack's calendar as the world announces them: each at
// its next days (this year's while they last, else next year's), midnight
// to midnight in universal time.
std::expected<std::vector<schema::SpecialEvent>, std::string> festival_events(const std::vector<std::uint8_t>& bytes,
                                                                              std::int64_t now) {
    struct Festival {
        std::string name;
        std::array<std::uint8_t, 2> first{}, last{};
        std::optional<std::string> place;
    };
    qm_json::Value value;
    qm_json::Reader reader(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
    const auto* list = reader.read_value(value) ? std::get_if<qm_json::Value::Array>(&value.data) : nullptr;
    if (list == nullptr) return std::unexpected(std::string("not a list"));
    const auto day = [](const qm_json::Value& v) -> std::optional<std::array<std::uint8_t, 2>> {
        const auto* pair = std::get_if<qm_json::Value::Array>(&v.data);
        if (pair == nullptr || pair->size() != 2) return std::nullopt;
        std::array<std::uint8_t, 2> out{};
        for (std::size_t i = 0; i < 2; ++i) {
            const auto* n = std::get_if<qm_json::Number>(&(*pair)[i].data);
            if (n == nullptr || n->form != qm_json::Number::Form::kUnsigned || n->unsigned_value > 31) return std::nullopt;
            out[i] = static_cast<std::uint8_t>(n->unsigned_value);
        }
        if (out[0] < 1 || out[0] > 12 || out[1] < 1) return std::nullopt;
        return out;
    };
    std::vector<schema::SpecialEvent> out;
    const std::int64_t today = (now >= 0 ? now : now - 86'399) / 86'400;
    // The year of today, from the days since 1970.
    std::int64_t year = 1970 + today / 366;
    while (days_from_civil(year + 1, 1, 1) <= today) ++year;
    for (const qm_json::Value& item : *list) {
        const auto* members = std::get_if<qm_json::Value::Object>(&item.data);
        if (members == nullptr) return std::unexpected(std::string("a festival is not a record"));
        Festival f;
        for (const auto& m : *members) {
            if (m.name == "name") {
                if (const auto* text = std::get_if<std::string>(&m.value.data)) f.name = *text;
            } else if (m.name == "first" || m.name == "last") {
                const auto d = day(m.value);
                if (!d) return std::unexpected("a festival's " + m.name + " day is not a day");
                (m.name == "first" ? f.first : f.last) = *d;
            } else if (m.name == "place") {
                if (const auto* text = std::get_if<std::string>(&m.value.data)) f.place = *text;
            }
        }
        const auto span_in = [&](std::int64_t y) {
            const std::int64_t start = days_from_civil(y, f.first[0], f.first[1]);
            std::int64_t end = days_from_civil(y, f.last[0], f.last[1]) + 1;
            if (end <= start) end = days_from_civil(y + 1, f.last[0], f.last[1]) + 1;  // over the year's turn
            return std::pair{start, end};
        };
        auto [start, end] = span_in(year);
        if (end <= today) std::tie(start, end) = span_in(year + 1);
        schema::SpecialEvent e;
        e.name = f.name;
        e.place = f.place.value_or(std::string());
        e.start = start * 86'400;
        e.end = end * 86'400;
        if (schema::SpecialEvent::check(e)) out.push_back(std::move(e));
        if (out.size() == schema::kMaxSpecialEvents) break;
    }
    return out;
}

}  // namespace

qm_proto::world::Mover player_mover() {
    qm_proto::world::Mover m;
    m.body = {0.35f, 1.8f, 0.45f, 0.3f, 0.25f, 0.7f, 20.0f, 7.0f, 1.2f};
    m.speeds = {5.0f, 3.0f, 2.0f, 1.5f, 10.0f};
    m.may_fly = true;
    m.roll = {3.0f, 8, 20, 4};
    m.roll_landing_divisor = 2;
    m.roll_double_click_seconds = 0.3f;
    return m;
}

struct WorldService::Impl {
    struct Session {
        frame::SessionId id{};
        frame::Secret secret{};
        std::uint64_t account = 0;
        std::uint64_t entity = 0;
        std::string name;
        std::uint16_t slot = 0;  // how the other sessions name it
        WorldPeer* peer = nullptr;
        Steady::time_point unbound_since{};
        qm_move::State state;
        std::uint32_t state_tick = 0;
        std::map<std::uint32_t, qm_move::QuantizedInput> inputs;  // received, for ticks to come
        std::optional<qm_move::QuantizedInput> last_input;
        std::optional<std::uint32_t> newest_input;
        std::uint32_t ticks_without_input = 0;
        bool late = false;
        std::uint32_t intents = 0;
        std::uint16_t sequence = 0;
        world_play::Player player;  // its characters, items and purse
        // The character whose level and experience the client was last told.
        std::optional<std::int64_t> progress_told;
        world_townsfolk::Visitor townsfolk;  // its talks, quest and shop sales
        // From each tick on, the character rides that mount (0 on foot).
        std::map<std::uint32_t, std::uint16_t> mover_schedule;
        std::optional<world_travel::Flight> flight;
        std::vector<std::uint8_t> discovered;  // a bit a map cell
        std::uint32_t left_at = 0;  // the tick its connection went
        bool head_under = false;    // the top of the body ended its last step under water
    };

    WorldSetup setup;
    const ServedPack& pack;
    LoginDesk& desk;
    const TicketSigner& signer;
    StopBoard& stops;
    Console& console;

    // Everything below is touched on the service's thread only, except the
    // figures under their lock.
    qm_move::World world;
    qm_move::StepParameters params;
    qm_proto::world::Mover mover = player_mover();
    qm_move::State spawn;
    std::vector<Resident> residents;
    std::optional<world_combat::Fight> fight;  // the creature to fight, beside the spawn
    qm_formats::items::ItemTable item_table;  // the pack's, for the play service's item rules
    world_harvest::Herbs herbs;               // the herbs growing on the pack's tiles
    world_trees::Trees trees;                 // the trees standing on them
    std::optional<world_forest::Forest> forest;  // their cover and crowns
    world_litter::Litter litter{20};          // the leaves kicked about on the ground
    world_travel::Travel travel;              // mounts and flight routes
    world_shrine::Learning shrine;            // the skills learned at the shrine
    schema::SpecialEvents special_events;     // the festivals on the calendar
    // The flight points and shrines, each with its place in "services.bin":
    // that place is the id the world gives a flight point, in its offers,
    // its routes and the flights asked of it.
    struct Place {
        std::uint16_t id = 0;
        qm_formats::items::ServicePoint point;
    };
    std::vector<Place> places;
    // The world's tiles: the corner of the lowest, and how many a side.
    std::array<double, 2> world_origin{};
    double world_tiles = 1;
    world_market::Market market;              // the mailboxes and the auction house
    std::map<std::uint64_t, bool> switches;  // authored switches: id -> on
    std::map<std::pair<std::uint32_t, std::uint64_t>, bool> switch_schedule;  // (tick, id) -> on
    std::map<frame::SessionId, Session> sessions;
    std::map<std::size_t, frame::SessionId> connections;  // peer index -> session
    std::set<std::string> used_nonces;
    std::vector<schema::KickEntry> kicks;  // the litter kicks of the tick being stepped
    std::uint32_t clock = kFirstTick;
    std::uint64_t next_entity = 1'000'000;
    std::uint64_t stop_generation = 0;
    Steady::time_point next_environment{};
    Steady::time_point started = Steady::now();

    mutable std::mutex figures_mutex;
    WorldFigures counts;
    // Set from any thread; the next tick closes every bound connection, and
    // hellos are turned away the same way until the instant (steady clock
    // ticks) has passed.
    std::atomic<bool> drop_links{false};
    std::atomic<bool> raise_creature{false};
    // Where the next tick sets every character down, asked from any thread.
    std::mutex set_down_mutex;
    std::optional<std::array<float, 2>> set_down_at;
    std::atomic<Steady::rep> refuse_until{0};
    // Until then a session left without its connection ends at once, so
    // that its client comes back as a new one.
    std::atomic<Steady::rep> forget_until{0};
    // Set from any thread; read as each deletion request comes.
    std::atomic<DeletionAnswers> deletion_answers{DeletionAnswers::kAll};

    std::unique_ptr<QuicTestServer> server;  // last: it stops first

    Impl(WorldSetup s, const ServedPack& p, LoginDesk& d, const TicketSigner& t, StopBoard& b, Console& c,
         qm_move::World w)
        : setup(std::move(s)), pack(p), desk(d), signer(t), stops(b), console(c), world(std::move(w)) {}

    ~Impl() { server.reset(); }

    template <class F>
    void count(F&& f) {
        const std::lock_guard lock(figures_mutex);
        f(counts);
    }

    std::int64_t unix_now() const {
        return setup.unix_now ? setup.unix_now() : static_cast<std::int64_t>(std::time(nullptr));
    }

    // ---- the world's state ---------------------------------------------------

    std::uint64_t platform_time(std::uint32_t tick) const {
        return static_cast<std::uint64_t>(tick - kFirstTick) * kPlatformStep;
    }

    // The ground's height under a point, or the point's own when there is none.
    float ground(float x, float z, float fallback) const {
        const auto support = world.landing_support({x, 1000.0f, z}, mover.body);
        return support ? support->ground : fallback;
    }

    std::expected<void, std::string> prepare() {
        if (!mover.body.is_valid()) return std::unexpected(std::string("the player's mover is not valid"));
        {
            std::optional<std::array<std::int32_t, 4>> span;  // lowest x, z, highest x, z
            for (const auto& chunk : pack.manifest().chunks) {
                const auto key = chunk.tile_key("tile_", ".bin");
                if (!key) continue;
                if (!span) span = std::array{key->x, key->z, key->x, key->z};
                *span = {std::min((*span)[0], key->x), std::min((*span)[1], key->z), std::max((*span)[2], key->x),
                         std::max((*span)[3], key->z)};
            }
            if (span) {
                world_origin = {kTileMetres * (*span)[0], kTileMetres * (*span)[1]};
                world_tiles = 1.0 + std::max((*span)[2] - (*span)[0], (*span)[3] - (*span)[1]);
            }
        }
        params = qm_move::StepParameters::derive(mover.body, mover.speeds, 1.0f / static_cast<float>(setup.tick_hz),
                                                 mover.roll, mover.may_fly);
        for (std::uint32_t i = 0; i < world.switch_count(); ++i) {
            const std::uint64_t id = world.switch_ids()[i];
            if (is_authored_switch(id)) switches.emplace(id, world.switch_on(i));
        }
        world.set_platform_time(platform_time(clock), platform_time(clock));

        // The spawn settles on the ground before anyone stands on it, so a new
        // character is at rest from its first tick.
        spawn.position = {setup.spawn_x, ground(setup.spawn_x, setup.spawn_z, 0.0f) + 0.05f, setup.spawn_z};
        spawn.mode = qm_move::Mode::Fall;
        const qm_move::QuantizedInput still{};
        for (int i = 0; i < 4 * setup.tick_hz; ++i) spawn = world.step(spawn, still, params).state;
        if (!qm_proto::world::is_valid(spawn)) return std::unexpected(std::string("the spawn point is not valid"));

        auto grown = world_harvest::Herbs::load(pack);
        if (!grown) return std::unexpected("herbs: " + grown.error());
        herbs = std::move(*grown);
        auto standing = world_trees::Trees::load(pack);
        if (!standing) return std::unexpected("trees: " + standing.error());
        trees = std::move(*standing);
        trees.set_regrow_seconds(setup.tree_regrow_seconds);
        forest.emplace(trees.all());
        litter = world_litter::Litter(setup.tick_hz);
        auto travelling = world_travel::Travel::load(pack);
        if (!travelling) return std::unexpected(travelling.error());
        travel = std::move(*travelling);
        if (pack.entry("festivals.json") != nullptr) {
            auto bytes = pack.read("festivals.json");
            if (!bytes) return std::unexpected(bytes.error());
            auto events = festival_events(*bytes, unix_now() + setup.sky_shift_seconds);
            if (!events) return std::unexpected("festivals.json: " + events.error());
            special_events.events = std::move(*events);
        }
        if (pack.entry("items.bin") != nullptr) {
            auto bytes = pack.read("items.bin");
            if (!bytes) return std::unexpected(bytes.error());
            auto table = qm_formats::items::ItemTable::decode(std::span<const std::uint8_t>(*bytes));
            if (!table) return std::unexpected("items.bin: " + std::string(table.error().text()));
            item_table = std::move(*table);
        }
        if (pack.entry("services.bin") != nullptr) {
            auto bytes = pack.read("services.bin");
            if (!bytes) return std::unexpected(bytes.error());
            auto points = qm_formats::items::ServicePoints::decode(std::span<const std::uint8_t>(*bytes));
            if (!points) return std::unexpected("services.bin: " + std::string(points.error().text()));
            // The decoder holds a file to fewer than 65,536 points, so each
            // place fits a flight point id.
            for (std::size_t i = 0; i < points->points.size(); ++i) {
                const qm_formats::items::ServicePoint& point = points->points[i];
                if (point.kind == kFlightPoint || point.kind == world_shrine::kShrinePoint) {
                    places.push_back({static_cast<std::uint16_t>(i), point});
                }
            }
            market = world_market::Market::stocked(std::move(points->points));
        }
        if (pack.entry("townsfolk.json") != nullptr) {
            auto bytes = pack.read("townsfolk.json");
            if (!bytes) return std::unexpected(bytes.error());
            auto table = qm_formats::townsfolk::TownsfolkTable::parse(std::span<const std::uint8_t>(*bytes));
            if (!table) return std::unexpected("townsfolk.json: " + table.error().text());
            const std::size_t n = std::min(table->residents.size(), kMaxTownsfolk);
            for (std::size_t i = 0; i < n; ++i) {
                const qm_formats::townsfolk::TownsfolkDef& def = table->residents[i];
                Resident r;
                r.entity = 500 + i;
                r.slot = static_cast<std::uint16_t>(i);
                r.code = static_cast<std::uint16_t>(i + 1);
                r.name = display_key(def.key);
                r.sitting = !def.schedule.empty() && def.schedule.front().activity == qm_formats::townsfolk::Activity::kSit;
                if (i < 2) {
                    // The first two stroll on the square before the gate.
                    r.stroll.x = setup.spawn_x - 6.0f + 7.0f * static_cast<float>(i);
                    r.stroll.z = setup.spawn_z + 8.0f + 2.0f * static_cast<float>(i % 2);
                } else if (r.sitting) {
                    // Those at a seated work sit in a row east of the house.
                    r.stroll.x = setup.spawn_x + 24.0f;
                    r.stroll.z = setup.spawn_z - 17.0f + 3.0f * static_cast<float>(i - 2);
                    r.stroll.length = 0;
                } else {
                    // The others go about their work out by the forest's edge.
                    r.stroll.x = setup.spawn_x - 104.0f;
                    r.stroll.z = setup.spawn_z + 40.0f + 4.0f * static_cast<float>(i - 2);
                    r.stroll.length = 10.0f;
                }
                r.last = resident_place(r);
                residents.push_back(std::move(r));
            }
        }
        const float boar_x = setup.spawn_x + 0.6f, boar_z = setup.spawn_z - 1.7f;
        // It stands on the spawn's own level ground (the gate's beam above
        // would catch a probe from the sky).
        if (setup.creature) {
            // The boar's record names it as the pack does.
            std::string boar_name;
            if (pack.entry("creature-names.json") != nullptr) {
                auto bytes = pack.read("creature-names.json");
                if (!bytes) return std::unexpected(bytes.error());
                const auto names = qm_json::read<std::map<std::uint16_t, std::string>>(
                    std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
                if (!names) return std::unexpected(std::string("creature-names.json: unreadable"));
                if (const auto found = names->find(world_combat::kBoarKind); found != names->end()) boar_name = found->second;
            }
            fight.emplace(static_cast<std::uint16_t>(kMaxTownsfolk),
                          std::array<float, 3>{boar_x, spawn.position.y, boar_z}, setup.tick_hz, std::move(boar_name),
                          setup.creature_hit_points, setup.cooldown_scale, setup.creature_lying_seconds);
        }
        return {};
    }

    std::optional<std::uint16_t> free_slot() const {
        std::set<std::uint16_t> taken;
        for (const Resident& r : residents) taken.insert(r.slot);
        for (const auto& [id, s] : sessions) taken.insert(s.slot);
        if (fight) taken.insert(fight->slot());
        for (std::uint16_t slot = 0; slot < kSlotCount; ++slot) {
            if (!taken.contains(slot)) return slot;
        }
        return std::nullopt;
    }

    std::array<float, 3> resident_place(const Resident& r) const {
        const float x = r.stroll.x + (r.sitting ? 0.0f : r.stroll.at(r.hold.walked() + 5.0 * r.code).first);
        const float z = r.stroll.z;
        return {x, ground(x, z, spawn.position.y), z};
    }

    schema::EntityState resident_state(const Resident& r, std::uint32_t) const {
        const bool east = r.sitting || r.stroll.at(r.hold.walked() + 5.0 * r.code).second;
        const auto [x, y, z] = resident_place(r);
        schema::EntityState s;
        s.x = fixed_64(x, schema::EntityState::kMinXZ, schema::EntityState::kMaxXZ);
        s.z = fixed_64(z, schema::EntityState::kMinXZ, schema::EntityState::kMaxXZ);
        s.y = fixed_64(y, schema::EntityState::kMinY, schema::EntityState::kMaxY);
        s.heading = east ? 0 : 512;  // 10 bits: 0 along +x
        s.linked_a = kHealthFull;
        if (r.sitting) s.linked_b = kPoseSitting;
        return s;
    }

    schema::EntityState player_state(const Session& p) const {
        schema::EntityState s;
        float x = p.state.position.x, y = p.state.position.y, z = p.state.position.z;
        std::uint16_t yaw = p.last_input ? p.last_input->yaw : 0;
        if (p.state.platform) {
            // On a platform the position is in the platform's own frame.
            if (const auto* runtime = world.platforms().find(*p.state.platform)) {
                const qm_formats::continent::Pose& pose = runtime->current;
                const float angle = static_cast<float>(pose.heading) * (6.283185307179586f / 65'536.0f);
                const float c = qm_core::math::cosf(angle), sn = qm_core::math::sinf(angle);
                const float dx = x - pose.position[0], dz = z - pose.position[2];
                x = c * dx + sn * dz;
                z = -sn * dx + c * dz;
                y = y - pose.position[1];
                yaw = static_cast<std::uint16_t>(yaw - pose.heading);
            }
            s.platform = p.state.platform;
        }
        s.x = fixed_64(x, schema::EntityState::kMinXZ, schema::EntityState::kMaxXZ);
        s.z = fixed_64(z, schema::EntityState::kMinXZ, schema::EntityState::kMaxXZ);
        s.y = fixed_64(y, schema::EntityState::kMinY, schema::EntityState::kMaxY);
        s.heading = static_cast<std::uint16_t>(yaw >> 6);
        s.mode = static_cast<std::uint8_t>(p.state.mode);
        s.mount = mount_at(p, clock);
        s.linked_a = kHealthFull;
        s.roll_ticks = p.state.roll.ticks_left;
        s.roll_direction = s.roll_ticks != 0 ? static_cast<std::uint16_t>(p.state.roll.direction >> 6) : 0;
        return s;
    }

    // ---- sending -------------------------------------------------------------

    void send(Session& s, std::uint16_t type, const Bytes& payload) {
        if (s.peer != nullptr) s.peer->send_frame(type, payload);
    }

    template <class F>
    void each_bound(F&& f) {
        for (auto& [id, s] : sessions) {
            if (s.peer != nullptr) f(s);
        }
    }

    void send_environment(Session& s) {
        schema::Environment e;
        e.cloud_cover = 0.3f;
        const std::int64_t now = unix_now() + setup.sky_shift_seconds;
        // The wind rises and falls over a quarter of an hour and veers
        // slowly round, the same for everyone at the same moment.
        const double phase = static_cast<double>(now % 86'400) / 900.0;
        e.wind_strength = static_cast<float>(0.35 + 0.25 * qm_core::math::sin(phase));
        e.wind_direction = static_cast<std::uint16_t>((8'192 + (now / 60) * 91) & 0xffff);
        e.calendar = qm_core::clock::WorldCalendar::from_unix_seconds(now);
        e.unix_seconds = now;
        // The litter's epoch is the time of world tick 0: the world's leaf
        // clock is its tick, and it started at kFirstTick.
        const std::int64_t running =
            std::chrono::duration_cast<std::chrono::seconds>(Steady::now() - started).count();
        e.litter_epoch_unix = now - running - static_cast<std::int64_t>(kFirstTick / std::max<std::uint16_t>(setup.tick_hz, 1));
        send(s, wire::types::kEnvironment, json_bytes(qm_json::to_json(e)));
    }

    schema::SlotAssignment assignment(const Session& p) const { return {p.slot, p.entity, 0, 0}; }

    void send_slots(Session& to, std::vector<schema::SlotAssignment> assigned, std::vector<std::uint16_t> released,
                    const std::vector<std::pair<std::uint16_t, std::string>>& names) {
        schema::SlotChanges e;
        e.tick = clock;
        e.released = std::move(released);
        e.assigned = std::move(assigned);
        send(to, wire::types::kSlotChanges, wire::slot_changes(e, kSlotBits));
        for (const auto& [slot, name] : names) {
            if (name.empty()) continue;
            send(to, wire::types::kSlotName, wire::slot_name({slot, name.substr(0, play::kMaxCharacterName)}, kSlotBits));
        }
    }

    schema::Announcement countdown(const PendingStop& stop) const {
        schema::Announcement a;
        a.kind = schema::Announcement::Kind::kCountdown;
        a.reason = static_cast<schema::Announcement::Reason>(stop.reason);
        a.seconds = stop.seconds_left(Steady::now());
        a.text = stop.text.substr(0, 200);
        return a;
    }

    void send_announcement(Session& s, const schema::Announcement& a) {
        if (!schema::Announcement::check(a)) return;
        send(s, wire::types::kAnnouncement, wire::announcement(a));
    }

    // Everything a new session needs after its hello, in the order the client
    // applies it: the welcome first.
    void welcome(Session& s) {
        schema::Welcome w;
        w.mover = mover;
        w.sky = world_sky();
        w.heading = setup.spawn_heading;
        w.state = s.state;
        send(s, wire::types::kWelcome, json_bytes(qm_json::to_json(w)));
        send_environment(s);

        schema::SwitchAndTreeStates d;
        d.tick = clock;
        d.time = platform_time(clock);
        for (const auto& [id, on] : switches) d.switches.push_back({id, on});
        for (const auto& [key, on] : switch_schedule) d.switch_changes.push_back({key.first, key.second, on});
        send(s, wire::types::kSwitchAndTreeStates, wire::switch_and_tree_states(d));
        for (const schema::ForestChunk& c : herbs.chunks(clock)) {
            send(s, world_harvest::kForestChunkType, world_harvest::forest_chunk(c));
        }
        for (const schema::ForestChunk& c : trees.chunks(clock)) {
            send(s, world_harvest::kForestChunkType, world_harvest::forest_chunk(c));
        }
        if (forest) {
            for (const schema::ForestChunk& c : forest->everything(trees.all(), clock)) {
                send(s, world_harvest::kForestChunkType, world_harvest::forest_chunk(c));
            }
        }
        // The leaves as movers have kicked them, and the latest pushes.
        send(s, wire::types::kLitterStates, wire::litter_list(clock, litter.live(clock)));
        if (const auto pushes = litter.recent(clock); !pushes.empty()) {
            send(s, wire::types::kLitterPushes, wire::litter_pushes(clock, pushes));
        }
        send(s, wire::types::kFlightPoints, wire::words(flight_points()));
        if (!special_events.events.empty()) send(s, wire::types::kSpecialEvents, wire::special_events(special_events));
        discover(s, false);
        send(s, wire::types::kDiscoveryGrid, wire::discovery_grid({discovery_of(s)}));

        std::vector<schema::SlotAssignment> assigned;
        std::vector<std::pair<std::uint16_t, std::string>> names;
        for (const Resident& r : residents) {
            assigned.push_back({r.slot, r.entity, 2, r.code});
            names.emplace_back(r.slot, r.name);
        }
        if (fight && fight->assignment()) assigned.push_back(*fight->assignment());
        for (const auto& [id, other] : sessions) {
            if (other.entity == s.entity) continue;
            assigned.push_back(assignment(other));
            names.emplace_back(other.slot, other.name);
        }
        send_slots(s, std::move(assigned), {}, names);
        for (const auto& [id, other] : sessions) {
            if (other.entity != s.entity) send_looks(s, other);
        }
        if (const auto stop = stops.pending()) send_announcement(s, countdown(*stop));
    }

    // What `to` is told of another player's character: the item codes it
    // wears, by worn slot, and its level on its name plate.
    void send_looks(Session& to, const Session& other) {
        schema::SlotWords gear;
        gear.slot = other.slot;
        gear.value = clock;  // the tick from which it is worn
        for (const play::Item& item : other.player.items) {
            if (item.place.container == world_play::kEquipped && item.place.slot >= 0 &&
                static_cast<std::size_t>(item.place.slot) < gear.words.size()) {
                gear.words[static_cast<std::size_t>(item.place.slot)] = static_cast<std::uint16_t>(item.kind);
            }
        }
        send(to, wire::types::kSlotGear, wire::slot_words(gear, kSlotBits));
        const play::Character* c = world_play::in_world_character(other.player);
        send(to, wire::types::kSlotPlate, wire::slot_value({other.slot, c != nullptr ? c->level : std::uint16_t{1}}, kSlotBits));
    }

    schema::Words flight_points() const {
        schema::Words w;
        for (const Place& p : places) {
            if (p.point.kind == kFlightPoint) w.values.push_back(p.id);
        }
        return w;
    }

    // The flight point the character stands at, by its id.
    std::optional<std::uint16_t> flight_point_at(const Session& s) const {
        const auto at = s.state.position;
        std::optional<std::uint16_t> id;
        for (const Place& p : places) {
            const float dx = p.point.position[0] - at.x, dz = p.point.position[2] - at.z;
            if (p.point.kind == kFlightPoint && dx * dx + dz * dz <= kFlightReach * kFlightReach) id = p.id;
        }
        return id;
    }

    // ---- the map's discovery ------------------------------------------------------

    std::uint16_t discovery_side() const {
        return static_cast<std::uint16_t>(std::ceil(kTileMetres * world_tiles / kDiscoveryCell));
    }

    qm_proto::wire::discovery::Discovery discovery_of(const Session& s) const {
        qm_proto::wire::discovery::Discovery d;
        // The grid's first cell, the world's south-west corner: its x cell
        // number in the low half, its z cell number in the high, each a
        // two's-complement 32-bit number.
        const auto cell = [](double metres) {
            return static_cast<std::uint64_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(std::floor(metres / kDiscoveryCell))));
        };
        d.key = cell(world_origin[0]) | cell(world_origin[1]) << 32;
        d.width = d.height = discovery_side();
        d.cells = s.discovered;
        return d;
    }

    // Marks the cells round the character; the newly found ones go to the
    // client when `tell` is set.
    void discover(Session& s, bool tell) {
        const std::uint16_t side = discovery_side();
        s.discovered.resize((std::size_t{side} * side + 7) / 8);
        const double ox = world_origin[0], oz = world_origin[1];
        const double x = s.state.position.x, z = s.state.position.z;
        const int reach = static_cast<int>(std::ceil(kDiscoveryReach / kDiscoveryCell));
        const int cx = static_cast<int>(std::floor((x - ox) / kDiscoveryCell));
        const int cz = static_cast<int>(std::floor((z - oz) / kDiscoveryCell));
        schema::DiscoveredCells found;
        for (int j = cz - reach; j <= cz + reach; ++j) {
            for (int i = cx - reach; i <= cx + reach; ++i) {
                if (i < 0 || j < 0 || i >= side || j >= side) continue;
                const double mx = ox + (i + 0.5) * kDiscoveryCell - x, mz = oz + (j + 0.5) * kDiscoveryCell - z;
                if (mx * mx + mz * mz > kDiscoveryReach * kDiscoveryReach) continue;
                const std::uint32_t cell = static_cast<std::uint32_t>(i) + static_cast<std::uint32_t>(j) * side;
                std::uint8_t& byte = s.discovered[cell / 8];
                if ((byte >> (cell % 8) & 1) != 0) continue;
                byte = static_cast<std::uint8_t>(byte | 1u << (cell % 8));
                if (found.cells.size() < 1'024) found.cells.push_back(cell);
            }
        }
        if (tell && !found.cells.empty()) send(s, wire::types::kDiscoveredCells, wire::discovered_cells(found));
    }

    frame::ServerHello hello_for(const Session& s) const {
        frame::ServerHello h;
        h.schema = frame::kSchema;
        h.tick_hz = setup.tick_hz;
        h.clock_rate = kClockRate;
        h.clock_tick = clock;
        h.slot_bits = kSlotBits;
        h.characters = static_cast<std::uint16_t>(std::min<std::size_t>(sessions.size(), 65'535));
        h.radius_m = kRadiusMetres;
        h.entity = setup.unnamed ? 0 : s.entity;
        h.session_id = s.id;
        h.resume_secret = s.secret;
        h.intents_received = s.intents;
        return h;
    }

    void refuse(WorldPeer& peer, frame::Refusal::Kind kind, const std::string& why) {
        frame::Refusal r;
        r.kind = kind;
        r.stamp = pack.manifest().stamp;
        peer.send_frame(frame::types::kRefusal, wire::refusal(r));
        peer.finish_stream();
        count([](WorldFigures& f) { ++f.refusals; });
        console.line("world: refused a hello: " + why);
    }

    // ---- frames --------------------------------------------------------------

    Session* session_of(WorldPeer& peer) {
        const auto it = connections.find(peer.index());
        if (it == connections.end()) return nullptr;
        const auto s = sessions.find(it->second);
        return s == sessions.end() ? nullptr : &s->second;
    }

    void on_frame(WorldPeer& peer, std::uint16_t type, Bytes payload) {
        Session* s = session_of(peer);
        if (s == nullptr) {
            if (Steady::now().time_since_epoch().count() < refuse_until.load()) {
                peer.close(kCloseDropped, "dropped");
                return;
            }
            if (type != frame::types::kClientHello || connections.contains(peer.index())) {
                peer.close(kCloseProtocol, "hello first");
                return;
            }
            on_hello(peer, payload);
            return;
        }
        switch (type) {
            case frame::types::kIntent: on_intent(*s, payload); return;
            case frame::types::kPlayRequest: on_play(*s, payload); return;
            case frame::types::kSettingsRequest: on_settings(*s, payload); return;
            case frame::types::kAuctionQuery: on_market(*s, payload, true); return;
            case frame::types::kServiceRequest:
            case frame::types::kAuctionRequest: on_market(*s, payload, false); return;
            case frame::types::kVendorRequest: on_vendor(*s, payload); return;
            case frame::types::kTownsfolkRequest: on_townsfolk(*s, payload); return;
            default: peer.close(kCloseProtocol, "unknown frame"); return;
        }
    }

    void on_hello(WorldPeer& peer, const Bytes& payload) {
        const auto read = wire::read_client_hello(payload);
        if (!read) return refuse(peer, frame::Refusal::Kind::kMalformed, std::string(read.error().text()));
        if (read->framing != frame::kFraming) return refuse(peer, frame::Refusal::Kind::kFraming, "another framing");
        if (read->schema != frame::kSchema) return refuse(peer, frame::Refusal::Kind::kSchema, "another schema");
        if (const auto* resume = std::get_if<frame::ClientHello::Resumption>(&read->hello.form)) {
            return on_resume(peer, *resume);
        }
        const auto& fresh = std::get<frame::ClientHello::NewSession>(read->hello.form);
        const auto content = signer.verify(fresh.ticket);
        if (!content) return refuse(peer, frame::Refusal::Kind::kTicket, "a ticket this service did not sign");
        if (content->expires <= unix_now()) return refuse(peer, frame::Refusal::Kind::kTicket, "an expired ticket");
        if (content->world != setup.world_name) {
            return refuse(peer, frame::Refusal::Kind::kOtherWorld, "a ticket for another world");
        }
        if (used_nonces.contains(content->nonce)) return refuse(peer, frame::Refusal::Kind::kTicketUsed, "a used ticket");
        if (fresh.stamp != pack.manifest().stamp || content->stamp != pack.manifest().stamp) {
            return refuse(peer, frame::Refusal::Kind::kStamp, "other content");
        }
        const auto slot = free_slot();
        if (!slot) {
            frame::Refusal r;
            r.kind = frame::Refusal::Kind::kFull;
            peer.send_frame(frame::types::kRefusal, wire::refusal(r));
            peer.finish_stream();
            return;
        }
        used_nonces.insert(content->nonce);

        Session s;
        s.id = random_bytes<16>();
        s.secret = random_bytes<32>();
        s.account = content->account;
        s.entity = next_entity++;
        s.name = desk.display_name(content->account);
        s.slot = *slot;
        s.peer = &peer;
        s.state = spawn;
        s.state_tick = clock;
        s.player = world_play::starting_player(static_cast<std::int64_t>(s.entity), s.name,
                                               static_cast<std::int64_t>(next_entity++));
        world_market::welcome(market, s.name);
        const frame::SessionId id = s.id;
        Session& placed = sessions.emplace(id, std::move(s)).first->second;
        connections[peer.index()] = id;
        count([&](WorldFigures& f) { f.sessions = sessions.size(); });

        peer.send_frame(frame::types::kServerHello, qm_proto::testing::server_hello(hello_for(placed)));
        welcome(placed);
        for (auto& [other_id, other] : sessions) {
            if (other_id == id || other.peer == nullptr) continue;
            send_slots(other, {assignment(placed)}, {}, {{placed.slot, placed.name}});
            send_looks(other, placed);
        }
        console.line("world: account " + std::to_string(placed.account) + " (" + placed.name + ") entered as entity " +
                     std::to_string(placed.entity));
    }

    void on_resume(WorldPeer& peer, const frame::ClientHello::Resumption& resume) {
        const auto it = sessions.find(resume.session_id);
        if (it == sessions.end()) return refuse(peer, frame::Refusal::Kind::kResumeUnknown, "an unknown session");
        Session& s = it->second;
        const std::vector<std::uint8_t> exported =
            peer.exported(frame::kResumeExporterLabel, frame::kResumeExportLength);
        const frame::Proof expected =
            frame::resume_proof(s.secret, std::span<const std::uint8_t, frame::kResumeExportLength>(exported.data(),
                                                                                                  exported.size()));
        if (expected != resume.proof) return refuse(peer, frame::Refusal::Kind::kResumeUnknown, "a wrong resume proof");
        if (s.peer != nullptr && s.peer != &peer) {
            WorldPeer* old = s.peer;
            connections.erase(old->index());
            s.peer = nullptr;
            old->close(kCloseReplaced, "replaced");
        }
        s.peer = &peer;
        s.secret = random_bytes<32>();
        connections[peer.index()] = s.id;
        // Slices start again from nothing on the new connection.
        peer.send_frame(frame::types::kServerHello, qm_proto::testing::server_hello(hello_for(s)));
        // What changed while it was away: the switches still to change, the
        // cells kicked meanwhile and the latest pushes.
        schema::SwitchChanges pending;
        for (const auto& [key, on] : switch_schedule) pending.changes.push_back({key.first, key.second, on});
        send(s, wire::types::kSwitchChanges, wire::switch_changes(pending));
        send(s, wire::types::kLitterCells, wire::litter_list(clock, litter.since(s.left_at)));
        if (const auto pushes = litter.recent(clock); !pushes.empty()) {
            send(s, wire::types::kLitterPushesAgain, wire::litter_pushes(clock, pushes));
        }
        console.line("world: entity " + std::to_string(s.entity) + " resumed its session");
    }

    void on_intent(Session& s, const Bytes& payload) {
        const auto intent = wire::read_intent(payload);
        if (!intent) {
            s.peer->close(kCloseProtocol, "unreadable intent");
            return;
        }
        ++s.intents;
        if (intent->action == kActionMount) return on_mount(s);
        if (intent->action != kActionUse) return;
        if (open_service(s)) return;
        // A use at a flight point offers the flights from there.
        if (const auto point = flight_point_at(s)) {
            send(s, wire::types::kFlightPoints, wire::words(flight_points()));
            console.line("world: " + s.name + " is offered the flights from point " + std::to_string(*point));
            return;
        }
        const auto near = world.authored_switch_near(s.state.position, mover.body, kUseReach);
        if (!near) return;
        // Half a second ahead: every client has the change before its
        // prediction reaches the tick, so none of them has to replay.
        const std::uint32_t effect = clock + std::max<std::uint32_t>(setup.tick_hz / 2, 2);
        bool on = switches[*near];
        for (const auto& [key, state] : switch_schedule) {
            if (key.second == *near) on = state;
        }
        on = !on;
        switch_schedule[{effect, *near}] = on;
        count([](WorldFigures& f) { ++f.door_changes; });
        schema::SwitchChangeAt e;
        e.tick = clock;
        e.change = schema::SwitchChange{effect, *near, on};
        const Bytes bytes = wire::switch_change_at(e);
        each_bound([&](Session& to) { send(to, wire::types::kSwitchChangeAt, bytes); });
        console.line("world: entity " + std::to_string(s.entity) + " turned switch " + std::to_string(*near) +
                     (on ? " on" : " off") + " at tick " + std::to_string(effect));
    }

    // ---- riding and flying ---------------------------------------------------------

    std::uint32_t lead_ticks() const {
        return std::max<std::uint32_t>(static_cast<std::uint32_t>(kTravelLeadSeconds * setup.tick_hz), 2);
    }

    // The mount a character rides at a tick, 0 on foot.
    static std::uint16_t mount_at(const Session& s, std::uint32_t tick) {
        auto it = s.mover_schedule.upper_bound(tick);
        return it == s.mover_schedule.begin() ? world_travel::kOnFoot : std::prev(it)->second;
    }

    // The mount key: on foot and upright, the character mounts; mounted, it
    // gets down. Everyone hears of it, the rider's client to step with it.
    void on_mount(Session& s) {
        const std::uint32_t at = clock + lead_ticks();
        const std::uint16_t now = mount_at(s, at);
        const std::uint16_t next = now == world_travel::kOnFoot ? world_travel::kRidingMount : world_travel::kOnFoot;
        if (s.flight || (next != world_travel::kOnFoot && !travel.body(next))) return;
        s.mover_schedule[at] = next;
        const Bytes bytes = wire::mover_change({s.entity, at, next});
        each_bound([&](Session& to) { send(to, wire::types::kMoverChange, bytes); });
        console.line("world: entity " + std::to_string(s.entity) + (next != 0 ? " mounts " + std::to_string(next) : " gets down") +
                     " at tick " + std::to_string(at));
    }

    // A TakeFlight at a flight point: the flight to the destination starts
    // a moment later, for everyone to see; refused anywhere else.
    void on_take_flight(Session& s, const play::PlayRequest& request, std::uint16_t destination) {
        const std::optional<std::uint16_t> from = flight_point_at(s);
        std::optional<world_travel::Flight> flight;
        if (from && !s.flight && s.state.mode == qm_move::Mode::Walk) {
            flight = travel.flight(*from, destination, clock + lead_ticks(), setup.tick_hz);
        }
        const std::uint32_t error = flight ? 0 : world_play::kNotAvailable;
        console.line("world: play request " + world_play::describe(request) + " answered with error " + std::to_string(error));
        if (flight) {
            s.flight = *flight;
            // On the griffin for the flight, and on foot again at its end.
            s.mover_schedule[flight->start] = world_travel::kFlyingMount;
            s.mover_schedule[flight->end] = world_travel::kOnFoot;
            schema::Timed10B e;
            e.entity = s.entity;
            e.number = flight->start;
            e.value = flight->route->path.id;
            e.flag = flight->reverse;
            e.word = world_travel::kFlyingMount;
            e.byte = flight->landing;
            const Bytes bytes = wire::flight_start(e);
            each_bound([&](Session& to) { send(to, wire::types::kFlightStart, bytes); });
        }
        send_play(s, world_play::state_event(s.player, request.press, error));
    }

    // The changed chunk goes to everyone before the answer, so the picker's
    // herb is gone when its play event arrives.
    void on_harvest(Session& s, const play::PlayRequest& request, std::uint64_t herb) {
        const std::array<float, 3> at{s.state.position.x, s.state.position.y, s.state.position.z};
        const auto out = herbs.harvest(herb, at, s.player, clock, setup.tick_hz);
        console.line("world: entity " + std::to_string(s.entity) + " harvest " + world_play::describe(request) +
                     " answered with error " + std::to_string(out.error));
        if (out.changed) send_forest(*out.changed);
        send_play(s, world_play::state_event(s.player, request.press, out.error));
    }

    // Every play event of a character in the world carries its combat record
    // and the skills list while the world holds a fight: the client keeps
    // the record a play event brings and drops it when one comes without.
    void send_play(Session& s, play::PlayEvent event) {
        if (fight && event.character) {
            event.combat = fight->combat_of(s.entity, clock);
            event.skills = world_combat::skills();
        }
        std::optional<play::Character> entered;
        if (setup.progress && event.character && s.progress_told != event.character->id) entered = event.character;
        if (!event.character) s.progress_told.reset();
        if (setup.unnamed) event.character.reset();
        send(s, frame::types::kPlayEvent, json_bytes(qm_json::to_json(event)));
        // A character that comes into the world hears where it stands on its
        // level, after the event that put it there.
        if (entered) {
            schema::Progress p;
            p.values = world_play::experience_of(*entered);
            p.value = entered->level;
            send(s, wire::types::kProgress, wire::progress(p));
            s.progress_told = entered->id;
        }
    }

    // The combat record alone, as the answer to the request numbered
    // `press` (0 for a change of the fight's own), with a notice code.
    void send_combat(Session& s, std::uint32_t press, std::uint32_t error) {
        if (!fight || !s.player.in_world) return;
        play::PlayEvent event;
        event.press = press;
        event.error = error;
        event.combat = fight->combat_of(s.entity, clock);
        event.combat_only = true;
        send(s, frame::types::kPlayEvent, json_bytes(qm_json::to_json(event)));
    }

    void count_fight() {
        if (!fight) return;
        const world_combat::Figures& f = fight->figures();
        count([&](WorldFigures& w) {
            w.target_requests = f.target_requests;
            w.attack_requests = f.attack_requests;
            w.ability_requests = f.ability_requests;
            w.abilities_refused = f.abilities_refused;
        });
    }

    // A CutWood starts the work on the tree; the world reports it as it goes
    // (trees_tick).
    void on_cut_wood(Session& s, const play::PlayRequest& request, std::uint64_t tree) {
        const std::array<float, 3> at{s.state.position.x, s.state.position.y, s.state.position.z};
        const world_trees::Report report = trees.start(s.entity, request.press, tree, at, clock, setup.tick_hz);
        console.line("world: entity " + std::to_string(s.entity) + " cut wood " + world_play::describe(request) +
                     " answered with error " + std::to_string(report.error));
        send_work(s, report);
    }

    void send_work(Session& s, const world_trees::Report& report) {
        play::PlayEvent event = world_play::state_event(s.player, report.press, report.error);
        event.work = report.work;
        send(s, frame::types::kPlayEvent, json_bytes(qm_json::to_json(event)));
        if (report.notice) send(s, wire::types::kNotice, wire::notice({*report.notice}));
    }

    // The tree work of this tick: the changed chunks to everyone first, so
    // that the worker's tree has fallen when its answer arrives.
    void trees_tick(std::uint32_t t) {
        const auto bound = [&](std::uint64_t entity) -> Session* {
            for (auto& [id, s] : sessions) {
                if (s.entity == entity && s.peer != nullptr) return &s;
            }
            return nullptr;
        };
        const world_trees::Trees::Step step =
            trees.tick(t, setup.tick_hz, [&](std::uint64_t worker) -> std::optional<std::array<float, 3>> {
                const Session* s = bound(worker);
                if (s == nullptr) return std::nullopt;
                return std::array<float, 3>{s->state.position.x, s->state.position.y, s->state.position.z};
            });
        for (const schema::ForestChunk& c : step.changed) {
            send_forest(c);
            // What the far forest and the leaves make of it.
            if (const plant_sites::Chunk* chunk = changed_chunk(c); chunk != nullptr && forest) {
                for (const schema::ForestChunk& more : forest->changed(*chunk, trees.of_tile(c.tile_x, c.tile_z), t)) {
                    send_forest(more);
                }
            }
        }
        for (const world_trees::Trees::Fallen& f : step.fallen) {
            // The trunk sweeps the leaves where it falls, and everyone is told
            // ahead when the site will grow again.
            for (const schema::CountedKick& k : litter.fall(f.foot, 6.0f, t)) kicks.push_back(k);
            schema::TreeSiteChange regrow;
            regrow.change = {f.regrow_at, f.tree, f.species, f.stage};
            const Bytes bytes = wire::tree_site_change(regrow);
            each_bound([&](Session& to) { send(to, wire::types::kTreeSiteChange, bytes); });
        }
        for (const world_trees::Report& r : step.reports) {
            Session* s = bound(r.worker);
            if (s == nullptr) continue;
            if (!r.work) {
                console.line("world: entity " + std::to_string(r.worker) + " tree work press=" + std::to_string(r.press) +
                             " ended with error " + std::to_string(r.error));
            }
            send_work(*s, r);
        }
    }

    const plant_sites::Chunk* changed_chunk(const schema::ForestChunk& c) const {
        for (const plant_sites::Chunk* chunk : trees.of_tile(c.tile_x, c.tile_z)) {
            if (chunk->index == c.chunk) return chunk;
        }
        return nullptr;
    }

    void send_forest(const schema::ForestChunk& chunk) {
        const Bytes bytes = world_harvest::forest_chunk(chunk);
        each_bound([&](Session& to) { send(to, world_harvest::kForestChunkType, bytes); });
    }

    void send_chat(Session& to, const play::ChatEvent& e) {
        send(to, qm_proto::wire::frame::types::kChatEvent, json_bytes(qm_json::to_json(e)));
    }

    void on_play(Session& s, const Bytes& payload) {
        const auto request = qm_json::read<play::PlayRequest>(
            std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
        if (!request) return;
        if (const bool check = std::holds_alternative<play::action::DeleteCheck>(request->action.value);
            check || std::holds_alternative<play::action::Delete>(request->action.value)) {
            const DeletionAnswers answers = deletion_answers.load();
            if (answers == DeletionAnswers::kNone || (answers == DeletionAnswers::kChecks && !check)) {
                console.line("world: play request " + world_play::describe(*request) + " left unanswered");
                return;
            }
        }
        if (const auto* open = std::get_if<play::action::OpenService>(&request->action.value);
            open != nullptr &&
            (open->kind == play::ServiceKind::kMailbox || open->kind == play::ServiceKind::kAuctioneer)) {
            const std::uint8_t kind = open->kind == play::ServiceKind::kMailbox ? world_market::kMailbox
                                                                                 : world_market::kAuctioneer;
            const bool opened = service_in_reach(s) == kind && open_service(s);
            const std::uint32_t error = opened ? 0 : world_play::kNotAvailable;
            console.line("world: play request " + world_play::describe(*request) + " answered with error " +
                         std::to_string(error));
            send_play(s, world_play::state_event(s.player, request->press, error));
            return;
        }
        if (const auto* open = std::get_if<play::action::OpenService>(&request->action.value);
            open != nullptr && open->kind == play::ServiceKind::kBank) {
            const bool opened = open_bank(s, request->press);
            console.line("world: play request " + world_play::describe(*request) + " answered with error " +
                         std::to_string(opened ? 0 : world_play::kNotAvailable));
            if (!opened) send_play(s, world_play::state_event(s.player, request->press, world_play::kNotAvailable));
            return;
        }
        if (const auto* fly = std::get_if<play::action::TakeFlight>(&request->action.value)) {
            on_take_flight(s, *request, fly->destination);
            return;
        }
        if (const auto* harvest = std::get_if<play::action::Harvest>(&request->action.value)) {
            on_harvest(s, *request, harvest->herb);
            return;
        }
        if (const auto* ability = std::get_if<play::action::Ability>(&request->action.value); ability != nullptr && fight) {
            const std::uint32_t error = fight->use_ability(
                s.entity, ability->slot, {s.state.position.x, s.state.position.y, s.state.position.z}, clock);
            console.line("world: entity " + std::to_string(s.entity) + " fight request " +
                         world_play::describe(*request) + " answered with error " + std::to_string(error));
            count_fight();
            send_combat(s, request->press, error);
            return;
        }
        if (const auto* cut = std::get_if<play::action::CutWood>(&request->action.value)) {
            on_cut_wood(s, *request, cut->tree);
            return;
        }
        if (fight && fight->request(s.entity, request->action)) {
            console.line("world: entity " + std::to_string(s.entity) + " fight request " +
                         world_play::describe(*request));
            count_fight();
            // The record tells the client its target and attack.
            send_combat(s, request->press, 0);
        }
        if (auto event = world_play::answer(s.player, *request, item_table)) {
            console.line("world: play request " + world_play::describe(*request) + " answered with error " +
                         std::to_string(event->error));
            const bool dressed = std::holds_alternative<play::action::Equip>(request->action.value) ||
                                 std::holds_alternative<play::action::Unequip>(request->action.value) ||
                                 std::holds_alternative<play::action::Select>(request->action.value);
            send_play(s, std::move(*event));
            // The others see what the character now wears.
            if (dressed) {
                for (auto& [id, other] : sessions) {
                    if (other.entity != s.entity && other.peer != nullptr) send_looks(other, s);
                }
            }
            return;
        }
        play::ChatEvent line;
        line.character = static_cast<std::int64_t>(s.entity);
        line.name = s.name.substr(0, play::kMaxCharacterName);
        if (const auto* say = std::get_if<play::action::Say>(&request->action.value)) {
            line.text = say->text.substr(0, play::kMaxChatText);
            line.channel = play::ChatChannel::kSay;
            each_bound([&](Session& to) {
                line.press = to.entity == s.entity ? request->press : 0;
                send_chat(to, line);
            });
            console.line("world: " + s.name + " says: " + line.text +
                         (request->macro_id ? " (macro " + std::to_string(*request->macro_id) + ")" : ""));
        } else if (const auto* whisper = std::get_if<play::action::Whisper>(&request->action.value)) {
            line.text = whisper->text.substr(0, play::kMaxChatText);
            for (auto& [id, to] : sessions) {
                if (to.name != whisper->to || to.entity == s.entity) continue;
                line.channel = play::ChatChannel::kWhisper;
                line.press = 0;
                send_chat(to, line);
            }
            console.line("world: " + s.name + " whispers to " + whisper->to + ": " + line.text);
            line.channel = play::ChatChannel::kWhisperSent;
            line.press = request->press;
            line.name = whisper->to.substr(0, play::kMaxCharacterName);
            send_chat(s, line);
        }
    }

    void on_settings(Session& s, const Bytes& payload) {
        const auto request = qm_json::read<qm_proto::settings::Request>(
            std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
        if (!request) {
            s.peer->close(kCloseProtocol, "unreadable settings request");
            return;
        }
        if (std::holds_alternative<qm_proto::settings::operation::WriteSection>(request->operation.value)) {
            count([](WorldFigures& f) { ++f.settings_writes; });
        } else if (std::holds_alternative<qm_proto::settings::operation::WriteMacro>(request->operation.value) ||
                   std::holds_alternative<qm_proto::settings::operation::DeleteMacro>(request->operation.value)) {
            count([](WorldFigures& f) { ++f.macro_writes; });
        }
        const qm_proto::settings::Response answer{request->request, desk.settings(s.account, request->operation)};
        send(s, frame::types::kSettingsAnswer, json_bytes(qm_json::to_json(answer)));
    }

    std::optional<std::uint8_t> service_in_reach(const Session& s) const {
        return world_market::service_in_reach(market, {s.state.position.x, s.state.position.y, s.state.position.z});
    }

    // A use at a mailbox or an auctioneer opens it: the world sends its
    // panel. A use at a bank alone opens the bank beside the bags.
    bool open_service(Session& s) {
        const auto kind = service_in_reach(s);
        if (!kind) return open_bank(s, 0);
        send(s, frame::types::kServicePanel, json_bytes(qm_json::to_json(world_market::panel_for(*kind))));
        console.line("world: " + s.name + " opens the " + (*kind == world_market::kMailbox ? "mailbox" : "auction house"));
        return true;
    }

    bool open_bank(Session& s, std::uint32_t press) {
        if (!world_market::bank_in_reach(market, {s.state.position.x, s.state.position.y, s.state.position.z})) return false;
        s.player.bank_open = true;
        console.line("world: " + s.name + " opens the bank");
        send_play(s, world_play::state_event(s.player, press, 0));
        return true;
    }

    // A character of any player the world holds a session for, by its name.
    std::optional<std::string> find_character(std::string_view name) const {
        const auto same = [&](const std::string& other) {
            return other.size() == name.size() &&
                   std::ranges::equal(other, name, [](char x, char y) { return (x | 0x20) == (y | 0x20); });
        };
        for (const auto& [id, s] : sessions) {
            for (const auto& c : s.player.characters) {
                if (same(c.name)) return c.name;
            }
        }
        return std::nullopt;
    }

    // Mail and auctions are answered by the market; vendors and shrines are
    // not offered here and get an error, so that no panel waits for an answer.
    void on_market(Session& s, const Bytes& payload, bool auction) {
        const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
        const world_market::Point at{s.state.position.x, s.state.position.y, s.state.position.z};
        if (auction) {
            const auto query = qm_json::read<play::AuctionQuery>(text);
            play::AuctionPage page;
            if (query) {
                page = world_market::auction_page(market, *query, at, item_table);
            } else if (const auto number = request_number(payload)) {
                page.request = *number;
                page.error = "refused";
            } else {
                return;
            }
            console.line("world: auction query " + std::string(text) + " answered with " +
                         std::to_string(page.rows.size()) + " rows, error " + page.error.value_or("none"));
            send(s, frame::types::kAuctionPage, json_bytes(qm_json::to_json(page)));
            return;
        }
        const auto request = qm_json::read<play::ServiceRequest>(text);
        play::MarketReply reply;
        bool changed = false;
        if (request && (std::holds_alternative<play::service::ShrineFolio>(request->action.value) ||
                        std::holds_alternative<play::service::ShrineLearn>(request->action.value))) {
            reply = shrine_reply(s, *request, changed);
        } else if (request) {
            reply = world_market::serve(market, s.player, s.name, *request, at,
                                        [this](std::string_view name) { return find_character(name); }, changed);
        } else if (const auto number = request_number(payload)) {
            reply.request = *number;
            reply.error = "refused";
        } else {
            return;
        }
        console.line("world: service request " + std::string(text) + " answered with error " +
                     reply.error.value_or("none"));
        send(s, frame::types::kMarketReply, json_bytes(qm_json::to_json(reply)));
        if (changed) send_play(s, world_play::state_event(s.player, 0, 0));
    }

    // The shrine's folio for the character, or what it learns there.
    play::MarketReply shrine_reply(Session& s, const play::ServiceRequest& request, bool& changed) {
        play::MarketReply reply;
        reply.request = request.request;
        const play::Character* c = world_play::in_world_character(s.player);
        bool near = false;
        for (const Place& place : places) {
            const auto& p = place.point;
            const float dx = p.position[0] - s.state.position.x, dz = p.position[2] - s.state.position.z;
            near = near || (p.kind == world_shrine::kShrinePoint && dx * dx + dz * dz <= (p.radius + 1.0f) * (p.radius + 1.0f));
        }
        if (c == nullptr || !near) {
            reply.error = world_shrine::kNotThere;
            return reply;
        }
        std::optional<std::uint8_t> learned;
        if (const auto* learn = std::get_if<play::service::ShrineLearn>(&request.action.value)) {
            if (auto refused = world_shrine::learn(shrine, s.player, learn->place)) {
                reply.error = std::move(*refused);
            } else {
                learned = learn->place;
                changed = true;
            }
        }
        reply.shrine = world_shrine::folio(shrine, *c, learned);
        return reply;
    }

    // The request number of a request this world cannot read otherwise.
    static std::optional<std::uint32_t> request_number(const Bytes& payload) {
        qm_json::Value value;
        qm_json::Reader reader(std::span<const std::uint8_t>(payload.data(), payload.size()));
        if (!reader.read_value(value)) return std::nullopt;
        const auto* object = std::get_if<qm_json::Value::Object>(&value.data);
        if (object == nullptr) return std::nullopt;
        for (const auto& member : *object) {
            const auto* n = std::get_if<qm_json::Number>(&member.value.data);
            if (member.name == "request" && n != nullptr && n->form == qm_json::Number::Form::kUnsigned &&
                n->unsigned_value <= 0xffff'ffffu) {
                return static_cast<std::uint32_t>(n->unsigned_value);
            }
        }
        return std::nullopt;
    }

    // ---- townsfolk ------------------------------------------------------------

    std::optional<world_townsfolk::ResidentView> resident_near(const Session& s, std::uint64_t entity) {
        const auto it = std::ranges::find(residents, entity, &Resident::entity);
        if (it == residents.end()) return std::nullopt;
        const auto [x, y, z] = resident_place(*it);
        const auto& p = s.state.position;
        const float d2 = (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y) + (p.z - z) * (p.z - z);
        return world_townsfolk::ResidentView{it->entity, it->code, d2};
    }

    // A resident someone talks or trades with stands still for a while.
    void keep_resident(std::uint64_t entity, bool busy) {
        const auto it = std::ranges::find(residents, entity, &Resident::entity);
        if (it == residents.end()) return;
        if (busy) it->hold.busy(kTalkPatienceSeconds);
        else it->hold.free();
    }

    void hold_residents() {
        const double step = 1.0 / static_cast<double>(setup.tick_hz);
        for (Resident& r : residents) {
            bool near = false;
            for (const auto& [id, s] : sessions) {
                const auto view = resident_near(s, r.entity);
                near = near || (s.peer != nullptr && view && view->distance2 <= kStandStillReach2);
            }
            r.hold.step(near, step);
        }
    }

    void on_townsfolk(Session& s, const Bytes& payload) {
        const auto request = qm_json::read<play::TownsfolkRequest>(
            std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
        if (!request) {
            s.peer->close(kCloseProtocol, "unreadable townsfolk request");
            return;
        }
        const auto entity = world_townsfolk::resident_of(s.townsfolk, *request);
        const auto resident = entity ? resident_near(s, *entity) : std::nullopt;
        auto said = world_townsfolk::converse(s.townsfolk, s.player, *request, resident);
        if (entity) keep_resident(*entity, s.townsfolk.talk.has_value());
        console.line("world: townsfolk request press=" + std::to_string(request->press) + " " +
                     qm_json::to_json(request->action) + ": " + said.line);
        if (said.event) send(s, frame::types::kTownsfolkEvent, json_bytes(qm_json::to_json(*said.event)));
        if (said.play_changed) {
            send_play(s, world_play::state_event(s.player, 0, 0));
        }
    }

    void on_vendor(Session& s, const Bytes& payload) {
        const auto request = qm_json::read<play::ServiceRequest>(
            std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
        if (!request) return on_market(s, payload, false);
        const auto entity = world_townsfolk::resident_of(*request);
        const auto resident = entity ? resident_near(s, *entity) : std::nullopt;
        auto traded = world_townsfolk::trade(s.townsfolk, s.player, *request, resident, item_table);
        if (!traded) return on_market(s, payload, false);
        if (resident) keep_resident(resident->entity, true);
        console.line("world: vendor request " + qm_json::to_json(request->action) + ": " + traded->line);
        send(s, frame::types::kMarketReply, json_bytes(qm_json::to_json(traded->reply)));
        if (traded->play_changed) {
            send_play(s, world_play::state_event(s.player, 0, 0));
        }
    }

    void on_datagram(WorldPeer& peer, Bytes datagram) {
        Session* s = session_of(peer);
        if (s == nullptr) return;
        const auto read = wire::read_inputs(datagram);
        if (!read) return;
        count([](WorldFigures& f) { ++f.inputs; });
        for (std::size_t i = 0; i < read->inputs.size(); ++i) {
            const std::uint32_t tick = read->tick - static_cast<std::uint32_t>(i);
            // Only ticks still to come: a stepped tick is not stepped again.
            if (!later(tick, s->state_tick)) continue;
            s->inputs.try_emplace(tick, read->inputs[i]);
            if (!s->newest_input || later(tick, *s->newest_input)) s->newest_input = tick;
        }
        // A client far ahead of the world (a clock gone wrong) cannot make it
        // keep inputs without end.
        while (s->inputs.size() > 4u * setup.tick_hz) s->inputs.erase(std::prev(s->inputs.end()));
    }

    void on_gone(WorldPeer& peer) {
        const auto it = connections.find(peer.index());
        if (it == connections.end()) return;
        const auto s = sessions.find(it->second);
        if (s != sessions.end() && s->second.peer == &peer) {
            // A client that leaves on purpose says so; a lost one just goes quiet.
            const std::optional<qm_net::testing::SeenClose> said = peer.client_close();
            console.line("world: entity " + std::to_string(s->second.entity) + " left, " +
                         (said ? "its client closed the connection (" + std::to_string(said->code) + " " +
                                     said->reason + ")"
                               : std::string("its connection ended without a close")));
            s->second.peer = nullptr;
            s->second.unbound_since = Steady::now();
            s->second.left_at = clock;
        }
        connections.erase(it);
    }

    // ---- the tick ------------------------------------------------------------

    void pass_on_stops() {
        const std::uint64_t generation = stops.generation();
        const auto pending = stops.pending();
        if (generation != stop_generation) {
            stop_generation = generation;
            schema::Announcement a;
            if (pending) {
                a = countdown(*pending);
                console.line("world: stop in " + std::to_string(a.seconds) + " s announced");
            } else {
                a.kind = schema::Announcement::Kind::kCancelled;
                console.line("world: the stop is cancelled");
            }
            each_bound([&](Session& s) { send_announcement(s, a); });
        }
        if (pending && pending->seconds_left(Steady::now()) == 0) {
            stops.finished();
            console.line("world: stopping now; every connection closes with a restart");
            std::vector<WorldPeer*> peers;
            each_bound([&](Session& s) { peers.push_back(s.peer); });
            for (WorldPeer* p : peers) p->close(kCloseRestart, "restart");
            // A world that stops for an update or maintenance is down a while
            // before it takes its players back; a restart is back at once.
            if (pending->reason != qm_proto::StopReason::kRestart) {
                refuse_until.store((Steady::now() + kDownAfterStop).time_since_epoch().count());
            }
        }
    }

    void step_characters(std::uint32_t tick) {
        for (auto& [id, s] : sessions) {
            std::optional<qm_move::QuantizedInput> input;
            if (const auto it = s.inputs.find(tick); it != s.inputs.end()) {
                input = it->second;
                s.ticks_without_input = 0;
            } else if (s.last_input) {
                // The tick's input is late or lost: the last one stands in,
                // until the client has been silent too long.
                ++s.ticks_without_input;
                s.late = true;
                count([](WorldFigures& f) { ++f.late_inputs; });
                input = s.last_input;
                if (s.ticks_without_input > kInputPatienceSeconds * setup.tick_hz) {
                    input = qm_move::QuantizedInput{};
                    input->yaw = s.last_input->yaw;
                }
            }
            while (!s.inputs.empty() && !later(s.inputs.begin()->first, tick)) s.inputs.erase(s.inputs.begin());
            s.state_tick = tick;
            if (!input) continue;
            s.last_input = input;
            const qm_move::State before = s.state;
            s.state = step_one(s, tick, *input);
            const bool walking = s.state.grounded && s.state.mode == qm_move::Mode::Walk;
            const std::array<float, 3> from{before.position.x, before.position.y, before.position.z};
            const std::array<float, 3> to{s.state.position.x, s.state.position.y, s.state.position.z};
            if (auto push = litter.step(s.entity, from, to, walking, tick, 1.0f / static_cast<float>(setup.tick_hz))) {
                kicks.push_back(*push);
            }
            // The breath runs out while the head is under water; the client
            // hears of it as the play state changes.
            const bool heard = world_play::breathe(s.player.lungs, s.head_under, 1.0 / static_cast<double>(setup.tick_hz));
            if (heard && s.peer != nullptr && s.player.in_world) send_play(s, world_play::state_event(s.player, 0, 0));
            // The partner agrees to a trade the tick after the player did.
            if (const auto settled = world_play::settle_trade(s.player); settled && s.peer != nullptr) {
                console.line("world: entity " + std::to_string(s.entity) + " trade settled with error " + std::to_string(*settled));
                send_play(s, world_play::state_event(s.player, 0, *settled));
            }
        }
    }

    // One tick of a character, as its client predicts it: a mount or a
    // dismount due at the tick (dropped when the character is not upright or
    // the new body does not fit), the mount ridden, a flight in progress.
    qm_move::State step_one(Session& s, std::uint32_t tick, qm_move::QuantizedInput input) {
        qm_move::State state = s.state;
        std::optional<qm_move::Parameters> switched;
        if (const auto due = s.mover_schedule.find(tick); due != s.mover_schedule.end()) {
            const std::uint16_t code = due->second;
            const auto body = code == world_travel::kOnFoot ? std::optional(mover.body) : travel.body(code);
            const bool upright = state.mode == qm_move::Mode::Walk || state.mode == qm_move::Mode::Swim;
            if (body && ((code != world_travel::kOnFoot && !upright) || world.overlaps(state.position, *body))) {
                s.mover_schedule.erase(due);
            } else {
                switched = body;
            }
        }
        const float seconds = 1.0f / static_cast<float>(setup.tick_hz);
        const std::uint16_t code = mount_at(s, tick);
        const auto riding = code == world_travel::kOnFoot ? std::nullopt : travel.riding(code, seconds);
        if (riding) {
            input.climb = 0;
            input.fly = 0;
        }
        if (s.flight && later(tick, s.flight->end)) s.flight.reset();
        if (riding || switched || s.flight) {
            input.roll = 0;
            if (state.roll.ticks_left != 0) state.roll.cooldown_left = mover.roll.cooldown_ticks;
            state.roll.ticks_left = 0;
            state.roll.direction = 0;
            state.roll.buffer_left = 0;
        }
        s.head_under = false;
        if (s.flight) {
            if (auto flying = world_travel::flight_state(*s.flight, tick, setup.tick_hz, world, mover.body,
                                                          mover.roll.cooldown_ticks, state)) {
                return *flying;
            }
        }
        const qm_move::StepResult stepped = world.step(state, input, riding ? *riding : params);
        qm_move::State next = stepped.state;
        if (switched && world.overlaps(next.position, *switched)) next = s.state;
        s.head_under = stepped.submerged != 0;
        return next;
    }

    void send_snapshots(std::uint32_t tick) {
        std::vector<qm_proto::testing::SliceEntity> everyone;
        for (const Resident& r : residents) everyone.push_back({r.slot, resident_state(r, tick), std::nullopt});
        for (const auto& [id, s] : sessions) everyone.push_back({s.slot, player_state(s), std::nullopt});
        if (fight && fight->state()) everyone.push_back({fight->slot(), *fight->state(), std::nullopt});
        std::uint64_t sent = 0;
        for (auto& [id, s] : sessions) {
            if (s.peer == nullptr) continue;
            std::vector<qm_proto::testing::SliceEntity> others;
            for (const auto& e : everyone) {
                if (e.slot != s.slot) others.push_back(e);
            }
            // One datagram holds at most 255 entities and must fit a packet.
            if (others.size() > 60) others.resize(60);
            qm_proto::wire::datagram::SnapshotHeader h;
            h.sequence = s.sequence++;
            h.tick = tick;
            h.part_index = 0;
            h.part_count = 1;
            h.h5 = kClockRate;  // the time scale, 1.0
            h.flag_b = s.late;  // one of the client's inputs came too late
            const std::int64_t lead =
                s.newest_input ? static_cast<std::int64_t>(static_cast<std::int32_t>(*s.newest_input - tick)) : 0;
            h.h8 = static_cast<std::int8_t>(std::clamp<std::int64_t>(lead, -128, 127));
            schema::Own own;
            own.value = schema::OwnMoveState{s.state, mount_at(s, tick)};
            const Bytes datagram = qm_proto::testing::snapshot(h, own, others, kSlotBits);
            s.late = false;
            s.peer->send_datagram(datagram);
            ++sent;
        }
        count([&](WorldFigures& f) {
            f.snapshots += sent;
            ++f.ticks;
        });
    }

    void drop_abandoned() {
        const auto now = Steady::now();
        const bool forget = now.time_since_epoch().count() < forget_until.load();
        std::vector<std::uint16_t> released;
        for (auto it = sessions.begin(); it != sessions.end();) {
            if (it->second.peer == nullptr && (forget || now - it->second.unbound_since > kSessionKeep)) {
                released.push_back(it->second.slot);
                console.line("world: the session of entity " + std::to_string(it->second.entity) + " ended");
                it = sessions.erase(it);
            } else {
                ++it;
            }
        }
        if (released.empty()) return;
        count([&](WorldFigures& f) { f.sessions = sessions.size(); });
        each_bound([&](Session& s) { send_slots(s, {}, released, {}); });
    }

    // The fight's lines of this tick, each receiver naming the characters its
    // own way; the boar's slot claimed or released as it comes and goes.
    void fight_tick(std::uint32_t t) {
        if (!fight) return;
        std::vector<world_combat::Fighter> fighters;
        for (const auto& [id, s] : sessions) {
            if (s.peer != nullptr) fighters.push_back({s.entity, {s.state.position.x, s.state.position.y, s.state.position.z}});
        }
        const world_combat::Fight::Tick out = fight->tick(t, fighters);
        for (const std::uint64_t changed : out.changed) {
            for (auto& [id, s] : sessions) {
                if (s.entity == changed && s.peer != nullptr) send_combat(s, 0, 0);
            }
        }
        if (out.appears) {
            each_bound([&](Session& to) { send_slots(to, {*fight->assignment()}, {}, {}); });
            console.line("world: the boar is back");
        }
        if (out.goes) {
            each_bound([&](Session& to) { send_slots(to, {}, {fight->slot()}, {}); });
            console.line("world: the boar is gone");
        }
        if (out.lines.empty()) return;
        const auto slot_of = [&](std::uint64_t entity) -> std::optional<std::uint16_t> {
            if (entity == world_combat::kBoarEntity) return fight->slot();
            for (const auto& [id, s] : sessions) {
                if (s.entity == entity) return s.slot;
            }
            return std::nullopt;
        };
        for (const world_combat::Line& line : out.lines) {
            console.line("world: combat line " + std::to_string(line.blow.kind) + " from " +
                         std::to_string(line.attacker) + " to " + std::to_string(line.target) +
                         (line.blow.amount ? " amount " + std::to_string(*line.blow.amount) : std::string()) +
                         " boar hp " + std::to_string(fight->hit_points()));
        }
        each_bound([&](Session& to) {
            schema::CombatLines e;
            e.tick = t;
            for (const world_combat::Line& line : out.lines) {
                if (e.lines.size() == schema::kMaxCombatLines) break;
                e.lines.push_back(world_combat::for_receiver(line, to.entity, slot_of));
            }
            send(to, wire::types::kCombatLines, wire::combat_lines(e, kSlotBits));
        });
    }

    void tick() {
        pass_on_stops();
        if (raise_creature.exchange(false) && fight && fight->raise()) console.line("world: the boar stands up");
        std::optional<std::array<float, 2>> down_at;
        {
            const std::lock_guard lock(set_down_mutex);
            down_at = std::exchange(set_down_at, std::nullopt);
        }
        if (down_at) set_everyone_down(*down_at);
        if (drop_links.exchange(false)) {
            console.line("world: every connection dropped");
            std::vector<WorldPeer*> peers;
            each_bound([&](Session& s) { peers.push_back(s.peer); });
            for (WorldPeer* p : peers) p->close(kCloseDropped, "dropped");
        }
        const std::uint32_t previous = clock;
        const std::uint32_t t = ++clock;
        std::vector<qm_move::SwitchChange> due;
        while (!switch_schedule.empty() && !later(switch_schedule.begin()->first.first, t)) {
            const auto [key, on] = *switch_schedule.begin();
            switch_schedule.erase(switch_schedule.begin());
            switches[key.second] = on;
            due.push_back({key.second, on});
        }
        (void)world.begin_tick_with_trunks(due, {});
        world.set_platform_time(platform_time(previous), platform_time(previous) + kPlatformStep);
        kicks.clear();
        step_characters(t);
        stroll_residents(t);
        for (auto& [id, s] : sessions) discover(s, s.peer != nullptr);
        fight_tick(t);
        for (const schema::ForestChunk& c : herbs.grow(t)) send_forest(c);
        trees_tick(t);
        hold_residents();
        send_kicks(t);
        send_snapshots(t);
        if (Steady::now() >= next_environment) {
            next_environment = Steady::now() + kEnvironmentEvery;
            each_bound([&](Session& s) { send_environment(s); });
        }
        drop_abandoned();
        if (t % (setup.tick_hz * 10u) == 0) litter.expire(t);
    }

    // Every character is put down at a place, on the ground there when the
    // world has any (else at its height), off any flight and standing, as a
    // respawn puts it.
    void set_everyone_down(std::array<float, 2> at) {
        for (auto& [id, s] : sessions) {
            const float y = ground(at[0], at[1], s.state.position.y);
            s.state.position = {at[0], y, at[1]};
            s.state.vertical_speed = 0;
            s.state.grounded = false;
            s.state.mode = qm_move::Mode::Walk;
            s.state.slide_velocity = {};
            s.state.platform.reset();
            s.flight.reset();
            console.line("world: entity " + std::to_string(s.entity) + " set down at " + std::to_string(at[0]) + " " +
                         std::to_string(at[1]));
        }
    }

    // The townsfolk kick the leaves as they walk.
    void stroll_residents(std::uint32_t t) {
        const float seconds = 1.0f / static_cast<float>(setup.tick_hz);
        for (Resident& r : residents) {
            const std::array<float, 3> now = resident_place(r);
            if (auto kick = litter.stroll(r.entity, r.last, now, t, seconds)) kicks.push_back(*kick);
            r.last = now;
        }
    }

    // The tick's kicks to everyone, as many frames as they take.
    void send_kicks(std::uint32_t t) {
        for (std::size_t first = 0; first < kicks.size(); first += 255) {
            schema::LitterKicks e;
            e.tick_low = static_cast<std::uint8_t>(t & 0xff);
            e.entries.assign(kicks.begin() + static_cast<std::ptrdiff_t>(first),
                             kicks.begin() + static_cast<std::ptrdiff_t>(std::min(kicks.size(), first + 255)));
            const Bytes bytes = wire::litter_kicks(e);
            each_bound([&](Session& to) { send(to, wire::types::kLitterKicks, bytes); });
        }
    }
};

WorldService::WorldService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WorldService::~WorldService() = default;

std::expected<std::unique_ptr<WorldService>, std::string> WorldService::start(WorldSetup setup, const ServedPack& pack,
                                                                              LoginDesk& desk,
                                                                              const TicketSigner& signer,
                                                                              StopBoard& stops, Console& console) {
    if (setup.tick_hz == 0 || setup.tick_hz > 200) return std::unexpected(std::string("the tick rate must be 1 to 200"));
    auto world = load_collision_world(pack);
    if (!world) return std::unexpected(world.error());
    auto impl = std::make_unique<Impl>(std::move(setup), pack, desk, signer, stops, console, std::move(*world));
    if (auto prepared = impl->prepare(); !prepared) return std::unexpected(prepared.error());
    impl->deletion_answers.store(impl->setup.deletion_answers);
    Impl* self = impl.get();
    try {
        impl->server = std::make_unique<QuicTestServer>(QuicTestServer::Options{
            .identity = impl->setup.identity,
            .alpn = "quillmarn-world/1",
            .address = impl->setup.address,
            .port = impl->setup.port,
            .handler = {},
            .on_frame = [self](WorldPeer& peer, std::uint16_t type,
                               std::vector<std::uint8_t> payload) { self->on_frame(peer, type, std::move(payload)); },
            .on_datagram = [self](WorldPeer& peer, std::vector<std::uint8_t> d) { self->on_datagram(peer, std::move(d)); },
            .on_gone = [self](WorldPeer& peer) { self->on_gone(peer); },
        });
    } catch (const std::exception& e) {
        return std::unexpected("world service: " + std::string(e.what()));
    }
    const auto period = std::chrono::nanoseconds(1'000'000'000 / impl->setup.tick_hz);
    impl->server->repeat(period, [self] { self->tick(); });
    return std::unique_ptr<WorldService>(new WorldService(std::move(impl)));
}

std::string WorldService::server() const { return impl_->server->server(); }

void WorldService::drop_links(std::chrono::milliseconds hold) {
    impl_->refuse_until.store((Steady::now() + hold).time_since_epoch().count());
    impl_->drop_links.store(true);
}

void WorldService::drop_sessions(std::chrono::milliseconds hold) {
    impl_->forget_until.store((Steady::now() + hold).time_since_epoch().count());
    drop_links(hold);
}

void WorldService::answer_deletions(DeletionAnswers answers) { impl_->deletion_answers.store(answers); }

void WorldService::raise_creature() { impl_->raise_creature.store(true); }

void WorldService::set_down(std::array<float, 2> at) {
    const std::lock_guard lock(impl_->set_down_mutex);
    impl_->set_down_at = at;
}

WorldFigures WorldService::figures() const {
    const std::lock_guard lock(impl_->figures_mutex);
    return impl_->counts;
}

}  // namespace qm_local_service
