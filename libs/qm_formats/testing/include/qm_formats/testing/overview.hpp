// Writers of the tile, continent and planet overviews, and small valid ones
// to start fixtures from.
#pragma once

#include <cstdint>

#include "qm_formats/overview.hpp"
#include "qm_formats/testing/bytes.hpp"

namespace qm_formats::testing {

// The files' bytes, every field as it stands.
Bytes tile_overview_bytes(const overview::TileOverview& o);
Bytes continent_overview_bytes(const overview::ContinentOverview& o);
Bytes planet_bytes(const overview::Planet& p);

// A valid tile overview: every sample `height`, zero colours and table.
overview::TileOverview flat_tile_overview(std::int32_t x, std::int32_t z, float height = 0.0f);

// A valid continent overview of the tiles x0..x1 by z0..z1.
overview::ContinentOverview flat_continent_overview(std::uint16_t continent, std::int32_t x0, std::int32_t z0,
                                                    std::int32_t x1, std::int32_t z1, float height = 0.0f);

// A valid planet of radius 6,000 with a width x height raster and no places.
overview::Planet small_planet(std::uint16_t width = 4, std::uint16_t height = 2);

}  // namespace qm_formats::testing
