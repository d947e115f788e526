// Tile, continent and planet overviews built with the writers.
#include "registry.hpp"
#include "qm_formats/testing/overview.hpp"

namespace {

using namespace qm_formats;

const qm_fuzz::Register kOverview{"overview", [] {
    overview::Planet planet = testing::small_planet(6, 3);
    planet.places = {{1, 45, -120, 0.5}, {2, -10, 170, 3}};
    planet.flags[4] = 1;
    return qm_fuzz::Seeds{
        testing::tile_overview_bytes(testing::flat_tile_overview(1, -1, 20)),
        testing::continent_overview_bytes(testing::flat_continent_overview(3, 0, 0, 0, 0)),
        testing::continent_overview_bytes(testing::flat_continent_overview(4, -2, 5, 1, 6, 2)),
        testing::planet_bytes(testing::small_planet(2, 1)),
        testing::planet_bytes(planet),
    };
}};

}  // namespace
