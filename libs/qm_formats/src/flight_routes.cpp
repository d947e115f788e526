/*
 * Reads flight routes from JSON text, checks them and indexes them by path id. Parsing applies
 * none of the route rules; those run in validate when load_flight_routes takes the parsed list.
 * The first invalid route makes the whole load fail.
 */
#include "qm_formats/flight_routes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace qm_formats::continent {

qm_json::Result<std::vector<FlightRoute>> parse_flight_routes(std::string_view text) {
    return qm_json::read<std::vector<FlightRoute>>(text);
}

qm_json::Result<std::vector<FlightRoute>> parse_flight_routes(std::span<const std::uint8_t> bytes) {
    return parse_flight_routes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Checked validate(const FlightRoute& route) {
    if (route.points[0] == route.points[1] || route.path.id == 0 || !route.path.prisms.empty()) {
        return std::unexpected(FormatError(kInvalidFlightEndpoints));
    }
    const auto& nodes = route.path.path;
    if (nodes.size() < 2 || nodes.size() > kMaxFlightNodes) return std::unexpected(FormatError(kInvalidFlightNodeCount));
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const bool last = i + 1 == nodes.size();
        // Travel ticks must be nonzero on each node but the last, where they must be zero. Ticks
        // 5, 7, 0 pass; 5, 0, 7 fail at the second node.
        if ((nodes[i].travel_ticks == 0) != last) return std::unexpected(FormatError(kInvalidFlightTiming));
    }
    for (const PathNode& node : nodes) {
        const bool finite = std::all_of(node.position.begin(), node.position.end(), [](float v) { return std::isfinite(v); });
        if (node.wait_ticks != 0 || !finite) return std::unexpected(FormatError(kInvalidFlightTiming));
    }
    // The summed duration has to fit in 32 bits.
    if (route.duration() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(FormatError(kInvalidFlightTiming));
    }
    return {};
}

Decoded<FlightRoutes> load_flight_routes(std::vector<FlightRoute> routes) {
    FlightRoutes map;
    for (FlightRoute& route : routes) {
        if (auto checked = validate(route); !checked) return std::unexpected(checked.error());
        // Copied out before the route is moved from. A later route with the same id replaces the
        // earlier one.
        const std::uint64_t id = route.path.id;
        map[id] = std::make_shared<const FlightRoute>(std::move(route));
    }
    return map;
}

}  // namespace qm_formats::continent
