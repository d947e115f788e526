/*
 * Registers foliage seeds: the sample species first, then one minimal species for each plant class
 * from 0 to 4.
 */
#include "qm_formats/testing/foliage.hpp"
#include "registry.hpp"

namespace {

const qm_fuzz::Register kFoliage{"foliage", [] {
    using namespace qm_formats::testing;
    qm_fuzz::Seeds seeds{foliage_bytes(sample_species())};
    for (std::uint8_t plant_class = 0; plant_class < 5; ++plant_class) {
        seeds.push_back(foliage_bytes(minimal_species(1, plant_class)));
    }
    return seeds;
}};

}  // namespace
