// "flight-routes.json": the world's flight routes, each joining two flight
// points along a timed path that carries a flying character. The path is a
// platform record without prisms; the file's JSON form is shared with the
// world service's content tools.
//
// Reading and checking are separate: `parse_flight_routes` gives the routes
// as written, `load_flight_routes` checks each in file order and keeps those
// that pass, by path id.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "qm_formats/continent.hpp"
#include "qm_formats/file.hpp"
#include "qm_formats/tile.hpp"
#include "qm_json/json.hpp"

namespace qm_formats::continent {

struct FlightRoute {
    std::array<std::uint16_t, 2> points{};  // the two flight points joined
    Platform path;                          // id keys the route; no prisms

    // The route's time in steps of 1/20 s: the sum of every node's times.
    std::uint64_t duration() const { return path_period(path.path); }

    friend bool operator==(const FlightRoute&, const FlightRoute&) = default;
};

// Shared between the session and the messages it sends the app.
using FlightRoutes = std::map<std::uint64_t, std::shared_ptr<const FlightRoute>>;

inline constexpr const char kInvalidFlightEndpoints[] = "invalid flight endpoints, id or prisms";
inline constexpr const char kInvalidFlightNodeCount[] = "a flight path needs 2 to 1024 nodes";
inline constexpr const char kInvalidFlightTiming[] = "invalid flight path timing or position";

inline constexpr std::size_t kMaxFlightNodes = 1024;

// The file's routes in file order, or the JSON reader's error.
qm_json::Result<std::vector<FlightRoute>> parse_flight_routes(std::string_view text);
qm_json::Result<std::vector<FlightRoute>> parse_flight_routes(std::span<const std::uint8_t> bytes);

// A route moves without pausing from its first node to its last, which
// travels no further, and lasts less than 2^32 steps.
Checked validate(const FlightRoute& route);

// Validates the routes in order; a later route with an id already held
// replaces the earlier one. The first failure ends the load.
Decoded<FlightRoutes> load_flight_routes(std::vector<FlightRoute> routes);

constexpr auto describe(qm_json::Tag<PathNode>) {
    using qm_json::field;
    return qm_json::record<PathNode>("PathNode", field("position", &PathNode::position),
                                     field("heading", &PathNode::heading),
                                     field("wait_ticks", &PathNode::wait_ticks),
                                     field("travel_ticks", &PathNode::travel_ticks));
}

constexpr auto describe(qm_json::Tag<Platform>) {
    using qm_json::field;
    return qm_json::record<Platform>("Platform", field("id", &Platform::id), field("prisms", &Platform::prisms),
                                     field("path", &Platform::path));
}

constexpr auto describe(qm_json::Tag<FlightRoute>) {
    using qm_json::field;
    return qm_json::record<FlightRoute>("FlightRoute", field("points", &FlightRoute::points),
                                        field("path", &FlightRoute::path));
}

}  // namespace qm_formats::continent

namespace qm_formats::tile {

constexpr auto describe(qm_json::Tag<ColliderKind>) {
    return qm_json::enumeration<ColliderKind>("solid", "water_volume", "climb_surface");
}

constexpr auto describe(qm_json::Tag<Vec2>) {
    using qm_json::field;
    return qm_json::record<Vec2>("Vec2", field("x", &Vec2::x), field("z", &Vec2::z)).open();
}

constexpr auto describe(qm_json::Tag<Plane>) {
    using qm_json::field;
    return qm_json::record<Plane>("TopPlane", field("x", &Plane::x), field("z", &Plane::z),
                                  field("constant", &Plane::constant))
        .open();
}

constexpr auto describe(qm_json::Tag<Prism>) {
    using qm_json::field;
    return qm_json::record<Prism>("Prism", field("id", &Prism::id), field("vertex_count", &Prism::vertex_count),
                                  field("vertices", &Prism::vertices), field("y_min", &Prism::y_min),
                                  field("top", &Prism::top), field("kind", &Prism::kind),
                                  field("surface_type", &Prism::surface_type), field("switch_id", &Prism::switch_id),
                                  field("platform_id", &Prism::platform_id))
        .open();
}

}  // namespace qm_formats::tile
