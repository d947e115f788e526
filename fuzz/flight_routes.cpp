// The flight-routes reader on any bytes: refused with a message and a place,
// or read, checked without a crash, and written back to a text that reads to
// the same routes (a coordinate too large for a float reads as infinite,
// which JSON cannot write back).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "qm_formats/flight_routes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qm_formats::continent;
    auto routes = parse_flight_routes(std::span<const std::uint8_t>(data, size));
    if (!routes) {
        if (routes.error().message().empty() || routes.error().line() == 0) std::abort();
        return 0;
    }
    const std::string text = qm_json::to_json(*routes);
    const auto again = parse_flight_routes(text);
    if (again && qm_json::to_json(*again) != text) std::abort();
    const auto loaded = load_flight_routes(std::move(*routes));
    if (loaded) {
        for (const auto& [id, route] : *loaded) {
            if (id != route->path.id || route->duration() > 0xFFFF'FFFFull) std::abort();
        }
    }
    return 0;
}
