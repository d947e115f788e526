#include <cmath>

#include "qm_client/map.hpp"

namespace qm_client::map {
namespace {

// The grid cell of one coordinate relative to the origin, or none when the
// coordinate is not a usable number.
std::optional<std::int64_t> cell_of(double metres, std::int32_t origin) {
    const double cell = std::floor(metres / ExploredCells::kCellMetres);
    // Beyond this no grid of 65,535 cells can hold the point anyway, and the
    // conversion below stays defined.
    if (!(std::fabs(cell) < 4.0e15)) return std::nullopt;
    return static_cast<std::int64_t>(cell) - origin;
}

}  // namespace

bool ExploredCells::explored(double x, double y) const {
    const auto cx = cell_of(x, origin_x);
    const auto cy = cell_of(y, origin_y);
    if (!cx || !cy) return false;
    if (*cx < 0 || *cx >= width || *cy < 0 || *cy >= height) return false;
    const auto n = static_cast<std::uint64_t>(*cx) + static_cast<std::uint64_t>(*cy) * width;
    const std::uint64_t byte = n / 8;
    if (byte >= bits.size()) return false;
    return ((bits[byte] >> (n % 8)) & 1) != 0;
}

bool explored(const ExploredCells* cells, double x, double y) { return cells == nullptr || cells->explored(x, y); }

ExploredCells explored_cells(std::uint64_t key, std::uint16_t width, std::uint16_t height, std::vector<std::uint8_t> bits) {
    ExploredCells cells;
    cells.bits = std::move(bits);
    cells.origin_x = static_cast<std::int32_t>(static_cast<std::uint32_t>(key));
    cells.origin_y = static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32));
    cells.width = width;
    cells.height = height;
    return cells;
}

std::optional<MapMarker> service_marker(std::uint8_t kind, double x, double z) {
    switch (kind) {
        case 0: return MapMarker{"map_bank", x, z, 17};
        case 1: return MapMarker{"map_flight", x, z, 20};
        case 2: return MapMarker{"map_mailbox", x, z, 18};
        case 3: return MapMarker{"map_auctioneer", x, z, 19};
        case 4: return MapMarker{"map_shrine", x, z, 21};
        default: return std::nullopt;
    }
}

}  // namespace qm_client::map
