// The grid of map cells the player has discovered, as the world sends it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "qm_proto/wire/bits.hpp"

namespace qm_proto::wire::discovery {

inline constexpr std::uint64_t kMaxCells = 1'048'576;

struct Discovery {
    // The grid's two u32 keys, the first in the low half.
    std::uint64_t key = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    // One bit a cell, least-significant bit first, rows of `width` cells.
    std::vector<std::uint8_t> cells;

    // Refuses a cell count outside 1 to 1,048,576 or a byte string that is
    // not exactly ceil(width x height / 8) bytes long. `size` holds the
    // width in its low half.
    static bits::Wire<Discovery> from_cells(std::uint64_t key, std::uint32_t size, std::span<const std::uint8_t> cells);

    friend bool operator==(const Discovery&, const Discovery&) = default;
};

inline constexpr const char kDiscoveryDoesNotFit[] = "discovery grid does not fit its size";

}  // namespace qm_proto::wire::discovery
