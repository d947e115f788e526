// Continents and mount tables built with the writers.
#include "registry.hpp"
#include "qm_formats/testing/continent.hpp"
#include "qm_formats/testing/tile.hpp"

namespace {

using namespace qm_formats;

const qm_fuzz::Register kContinent{"continent", [] {
    continent::Continent c = testing::empty_continent(250);
    c.flight.no_fly_areas = {testing::square_no_fly_area(5, {0, 0}, 30), testing::square_no_fly_area(6, {100, 0}, 5)};
    c.platforms = {testing::shuttle_platform(1, {0, 10, 0}, {50, 10, 0}),
                   testing::shuttle_platform(2, {0, 0, 0}, {0, 40, 0}, 0, 7)};
    // Only the second platform is extended, with one more path point and one more prism, so the
    // two platforms differ in shape within one seed.
    c.platforms[1].path.push_back({{5, 5, 5}, 60'000, 3, 0});
    c.platforms[1].prisms.push_back(testing::box_prism(2, {5, 5}, 1, 0, 1));
    // The prism names the platform that holds it: 2, the id given to shuttle_platform above, not
    // the index 1.
    c.platforms[1].prisms.back().platform_id = 2;
    c.trees.species = {testing::tree_species(1), testing::tree_species(40)};
    c.log_flag = true;
    return qm_fuzz::Seeds{testing::continent_bytes(testing::empty_continent()), testing::continent_bytes(c)};
}};

const qm_fuzz::Register kMounts{"mounts", [] {
    continent::MountTable t;
    t.mounts[3] = testing::valid_mount();
    t.mounts[70] = testing::valid_mount(true);
    // Written record by record, with code 9 before code 2, because mount_table_bytes would put
    // them in code order. The count of 2 in the header has to match the two write_mount calls.
    testing::ByteWriter unordered;
    unordered.header("QMMT", 1).u16(2);
    testing::write_mount(unordered, 9, testing::valid_mount());
    testing::write_mount(unordered, 2, testing::valid_mount(true));
    return qm_fuzz::Seeds{testing::mount_table_bytes({}), testing::mount_table_bytes(t), unordered.take()};
}};

}  // namespace
