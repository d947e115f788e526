// The three overview readers on any bytes: no crash, and every overview they
// accept is written back to the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qm_formats/overview.hpp"
#include "qm_formats/testing/overview.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace overview = qm_formats::overview;
    namespace testing = qm_formats::testing;
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto tile = overview::TileOverview::decode(bytes)) {
        if (!std::ranges::equal(testing::tile_overview_bytes(*tile), bytes)) std::abort();
    }
    if (const auto continent = overview::ContinentOverview::decode(bytes)) {
        if (!std::ranges::equal(testing::continent_overview_bytes(*continent), bytes)) std::abort();
    }
    if (const auto planet = overview::Planet::decode(bytes)) {
        if (!std::ranges::equal(testing::planet_bytes(*planet), bytes)) std::abort();
    }
    return 0;
}
