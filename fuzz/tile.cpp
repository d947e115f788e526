// The server tile reader on any bytes: no crash, and every tile it accepts is
// written back to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qm_formats/testing/tile.hpp"
#include "qm_formats/tile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto tile = qm_formats::tile::ServerTile::decode(bytes);
    if (!tile) return 0;
    // Header bytes 6 and 7 hold the collision section version.
    const auto collision = static_cast<std::uint16_t>(data[6] | data[7] << 8);
    if (!std::ranges::equal(qm_formats::testing::server_tile_bytes(*tile, collision), bytes)) std::abort();
    return 0;
}
