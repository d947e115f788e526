/*
 * Builds a discovery grid from a packed size and one bit per cell, refusing empty, oversized or
 * wrongly sized input: size 0x00020005 is 5 by 2, so 10 cells need exactly 2 bytes.
 */
#include "qm_proto/wire/discovery.hpp"

namespace qm_proto::wire::discovery {

bits::Wire<Discovery> Discovery::from_cells(std::uint64_t key, std::uint32_t size,
                                             std::span<const std::uint8_t> cells) {
    const std::uint16_t width = static_cast<std::uint16_t>(size);
    const std::uint16_t height = static_cast<std::uint16_t>(size >> 16);
    // Widened first, because 65535 * 65535 overflows int.
    const std::uint64_t count = std::uint64_t{width} * height;
    if (count < 1 || count > kMaxCells || cells.size() != (count + 7) / 8) {
        return std::unexpected(bits::WireError(kDiscoveryDoesNotFit));
    }
    return Discovery{key, width, height, std::vector<std::uint8_t>(cells.begin(), cells.end())};
}

}  // namespace qm_proto::wire::discovery
