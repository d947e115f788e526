// Flight routes in both forms, with a prism, and the limits of a path.
#include <string>

#include "registry.hpp"

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// An empty list, then a route in array form, then one in object form. The last has a vertex_count
// of 3 but lists eight vertex pairs, and its position holds 1e39, past the f32 maximum of about
// 3.4e38.
const qm_fuzz::Register kFlightRoutes{"flight_routes", [] {
    return qm_fuzz::Seeds{
        bytes_of("[]"),
        bytes_of("[[[3, 7], [9, [], [[[0, 0, 0], 0, 0, 40], [[10, 5, 0], 0, 0, 0]]]]]"),
        bytes_of(R"([{"points": [1, 2], "path": {"id": 4, "prisms": [{"id": 1, "vertex_count": 3, "vertices": )"
                 R"([[0, 0], [1, 0], [0, 1], [0, 0], [0, 0], [0, 0], [0, 0], [0, 0]], "y_min": 0, )"
                 R"("top": [0, 0, 1], "kind": "climb_surface", "surface_type": 2, "switch_id": null}], )"
                 R"("path": [{"position": [1e39, 0, 0], "heading": 65535, "wait_ticks": 1, "travel_ticks": 0}]}}])"),
    };
}};

}  // namespace
