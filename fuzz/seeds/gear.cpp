/*
 * Registers gear seeds: the sample file, a version 2 copy with families[3] replaced, and a file
 * built from empty braces.
 */
#include "qm_formats/testing/gear.hpp"
#include "registry.hpp"

namespace {

const qm_fuzz::Register kGear{"gear", [] {
    using namespace qm_formats::testing;
    auto version2 = sample_gear_file();
    version2.version = 2;
    version2.families[3] = gear_family(6, {0, 1, 2});
    return qm_fuzz::Seeds{gear_bytes(sample_gear_file()), gear_bytes(version2), gear_bytes({})};
}};

}  // namespace
