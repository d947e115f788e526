/*
 * Loads mounts and flight routes from the pack and works out where a flying character is at a
 * given tick. Travel::flight() picks a route, forward or reversed, and fixes its start and end
 * ticks. flight_state() then derives the position from the tick alone, so no progress has to be
 * stored between calls. Both convert between world ticks and route time, which counts in
 * twentieths of a second.
 */
#include "world_travel.hpp"

#include <algorithm>

namespace qm_local_service::world_travel {
namespace {

namespace continent = qm_formats::continent;

// A mount's record: nine body values, then five speeds.
qm_move::Parameters body_of(const continent::Mount& m) {
    const auto& v = m.parameters;
    return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
}

// NaN fails both comparisons and infinity fails the second, so only finite speeds of zero or more
// pass.
bool valid_speeds(const std::array<float, 5>& speeds) {
    return std::ranges::all_of(speeds, [](float s) { return s >= 0.0f && s <= 3.4e38f; });
}

// Takes route time in 1/65,536 parts of a step and holds the last point from the end onwards. The
// path must not be empty, as back() is read.
continent::Pose pose_at(const continent::FlightRoute& route, std::uint64_t at) {
    const std::uint64_t total = route.duration() * 65'536;
    if (at >= total) return {route.path.path.back().position, route.path.path.back().heading};
    return route.path.pose(at);
}

std::uint32_t flight_ticks(const continent::FlightRoute& route, std::uint32_t tick_hz) {
    // Route times count in steps of 1/20 s whatever the world's rate.
    const std::uint64_t ticks = (route.duration() * tick_hz + 19) / 20;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(ticks, 0xffff'ffffu));
}

}  // namespace

std::expected<Travel, std::string> Travel::load(const ServedPack& pack) {
    Travel t;
    // Both entries are optional: an absent one leaves its table empty, and lookups then find
    // nothing. One that is present but cannot be read or decoded fails the whole load.
    if (pack.entry("mounts.bin") != nullptr) {
        auto bytes = pack.read("mounts.bin");
        if (!bytes) return std::unexpected(bytes.error());
        auto table = continent::MountTable::decode(std::span<const std::uint8_t>(*bytes));
        if (!table) return std::unexpected("mounts.bin: " + std::string(table.error().text()));
        t.mounts_ = std::move(*table);
    }
    if (pack.entry("flight-routes.json") != nullptr) {
        auto bytes = pack.read("flight-routes.json");
        if (!bytes) return std::unexpected(bytes.error());
        auto routes = continent::parse_flight_routes(std::span<const std::uint8_t>(*bytes));
        if (!routes) return std::unexpected("flight-routes.json: " + routes.error().text());
        auto loaded = continent::load_flight_routes(std::move(*routes));
        if (!loaded) return std::unexpected("flight-routes.json: " + std::string(loaded.error().text()));
        t.routes_ = std::move(*loaded);
    }
    return t;
}

std::optional<qm_move::Parameters> Travel::body(std::uint16_t mount) const {
    const auto found = mounts_.mounts.find(mount);
    if (found == mounts_.mounts.end()) return std::nullopt;
    return body_of(found->second);
}

std::optional<qm_move::StepParameters> Travel::riding(std::uint16_t mount, float tick_seconds) const {
    const auto found = mounts_.mounts.find(mount);
    if (found == mounts_.mounts.end()) return std::nullopt;
    const qm_move::Parameters body = body_of(found->second);
    std::array<float, 5> speeds{};
    std::copy(found->second.parameters.begin() + 9, found->second.parameters.begin() + 14, speeds.begin());
    // body() returns the record unchecked, while here the body, the speeds and the tick length
    // must all be valid before derive() is called.
    if (!body.is_valid() || !valid_speeds(speeds) || !(tick_seconds > 0.0f && tick_seconds <= 3.4e38f)) {
        return std::nullopt;
    }
    return qm_move::StepParameters::derive(body, speeds, tick_seconds, {}, false);
}

std::optional<std::pair<std::shared_ptr<const continent::FlightRoute>, bool>> Travel::route(std::uint16_t from,
                                                                                            std::uint16_t to) const {
    for (const auto& [id, route] : routes_) {
        // Keeps empty paths out of flights, since pose_at() needs at least one point. The first
        // route joining the two points in either direction wins, and the flag says whether it is
        // flown backwards.
        if (route->path.path.empty()) continue;
        if (route->points == std::array<std::uint16_t, 2>{from, to}) return std::pair{route, false};
        if (route->points == std::array<std::uint16_t, 2>{to, from}) return std::pair{route, true};
    }
    return std::nullopt;
}

std::optional<Flight> Travel::flight(std::uint16_t from, std::uint16_t to, std::uint32_t start,
                                     std::uint32_t tick_hz) const {
    const auto found = route(from, to);
    if (!found) return std::nullopt;
    Flight f;
    f.route = found->first;
    f.reverse = found->second;
    f.start = start;
    f.end = start + flight_ticks(*f.route, tick_hz);
    return f;
}

std::optional<qm_move::State> flight_state(const Flight& flight, std::uint32_t tick, std::uint32_t tick_hz,
                                           const qm_move::World& world, const qm_move::Parameters& body,
                                           std::uint8_t roll_cooldown, const qm_move::State& current) {
    if (!flight.route || flight.route->path.path.empty() || tick_hz == 0) return std::nullopt;
    // The unsigned difference read as signed stays right when the tick counter wraps: a start of
    // 0xfffffffe and a tick of 3 give 5. A tick before the start comes out negative.
    const std::int64_t since = static_cast<std::int32_t>(tick - flight.start);
    if (since < 0) return std::nullopt;
    const std::uint64_t total = flight.route->duration() * 65'536;
    // Route time in 1/65,536 steps of 1/20 s.
    const auto elapsed = [&](std::int64_t ticks) { return static_cast<std::uint64_t>(ticks) * 1'310'720 / tick_hz; };
    const std::uint64_t e = elapsed(since);
    qm_move::State next = current;
    next.vertical_speed = 0;
    next.slide_velocity = {};
    // Flying cuts a roll short and charges its full cooldown, while a cooldown already running
    // just goes on. Either way this tick counts, so a cooldown of 30 becomes 29.
    std::uint8_t cooldown = current.roll.ticks_left != 0 ? roll_cooldown : current.roll.cooldown_left;
    if (cooldown > 0) --cooldown;
    next.roll = {0, 0, cooldown, 0};
    if (e < total) {
        // A reversed flight reads the same path from its far end, so at time 0 it stands at the
        // last point.
        const continent::Pose pose = pose_at(*flight.route, flight.reverse ? total - e : e);
        next.position = {pose.position[0], pose.position[1], pose.position[2]};
        next.mode = qm_move::Mode::Fly;
        next.grounded = false;
        next.platform = flight.route->path.id;
        return next;
    }
    // The landing is given for one tick only, the first to reach the total. For 7 steps at 30
    // ticks a second, tick 10 still flies, tick 11 lands and tick 12 yields none. A route of no
    // duration lands at tick 0, which is why since must be above zero here.
    if (since > 0 && elapsed(since - 1) >= total) return std::nullopt;
    const continent::Pose end = flight.reverse && total != 0 ? pose_at(*flight.route, 0) : pose_at(*flight.route, total);
    const qm_move::Position at{end.position[0], end.position[1], end.position[2]};
    next.position = world.flight_landing(at, at, body, flight.landing);
    next.mode = qm_move::Mode::Walk;
    next.grounded = true;
    next.platform.reset();
    return next;
}

}  // namespace qm_local_service::world_travel
