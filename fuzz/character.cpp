// Character files: no crash, hang or huge allocation on any input, and what
// decodes is valid and written back byte for byte in its own version.
#include "qm_formats/character.hpp"
#include "qm_formats/testing/character.hpp"
#include "round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint16_t version = size >= 6 ? static_cast<std::uint16_t>(data[4] | data[5] << 8) : 0;
    qm_fuzz::check_round_trip(
        std::span(data, size), qm_formats::character::CharacterFile::decode,
        [&](const qm_formats::character::CharacterFile& f) { return qm_formats::testing::character_bytes(f, version); },
        qm_fuzz::Canonical::kYes);
    return 0;
}
