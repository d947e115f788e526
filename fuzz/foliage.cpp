// Foliage species files and the indexed textures they hold: no crash, hang or
// huge allocation on any input, and what decodes is valid and written back
// byte for byte.
#include "qm_formats/foliage.hpp"
#include "qm_formats/testing/foliage.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qm_fuzz::check_round_trip(std::span(data, size), qm_formats::foliage::FoliageSpecies::decode,
                              qm_formats::testing::foliage_bytes, qm_fuzz::Canonical::kYes);
    return 0;
}
