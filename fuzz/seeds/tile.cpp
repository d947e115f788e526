// Server tiles built with the writers.
#include "registry.hpp"
#include "qm_formats/testing/tile.hpp"

namespace {

using namespace qm_formats;

const qm_fuzz::Register kTile{"tile", [] {
    tile::ServerTile wet = testing::flat_server_tile(2, -5, 3.0f);
    testing::set_cell(wet.holes, 4, 4);
    wet.water = testing::water_layer(5.0f);
    testing::set_cell(wet.water->cells, 9, 9);
    wet.prisms.push_back(testing::box_prism(1, {10, 10}, 2, 0, 4));
    wet.prisms.back().switch_id = tile::kTreeSiteSwitch | tile::kLogSwitch | 12;
    tile::Prism octagon = testing::box_prism(2, {0, 0}, 1, -1, 1);
    octagon.vertex_count = 8;
    octagon.vertices = {{{2, 0}, {4, 0}, {6, 2}, {6, 4}, {4, 6}, {2, 6}, {0, 4}, {0, 2}}};
    octagon.top = {0.25f, -0.125f, 3};
    wet.prisms.push_back(octagon);
    wet.cylinders.push_back(testing::upright_cylinder(3, {100, 200}, 0.5f, 0, 6));
    wet.cylinders.back().switch_id = tile::kTreeSiteSwitch | 77;
    wet.cylinders.push_back(testing::upright_cylinder(4, {300, 20}, 3, -2, 1));
    wet.cylinders.back().kind = tile::ColliderKind::water_volume;
    wet.cylinders.back().platform_id = 9;
    tile::ServerTile dry = testing::flat_server_tile(0, 0);
    dry.prisms.push_back(testing::box_prism(1, {50, 50}, 4, 1, 2));
    return qm_fuzz::Seeds{
        testing::server_tile_bytes(testing::flat_server_tile(0, 0), 1),
        testing::server_tile_bytes(wet),
        testing::server_tile_bytes(dry, 1),
    };
}};

}  // namespace
