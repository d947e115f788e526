// Face files: no crash, hang or huge allocation on any input, and what
// decodes is valid and written back byte for byte.
#include "qm_formats/character.hpp"
#include "qm_formats/testing/character.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qm_fuzz::check_round_trip(std::span(data, size), qm_formats::character::FaceFile::decode,
                              qm_formats::testing::face_bytes, qm_fuzz::Canonical::kYes);
    return 0;
}
