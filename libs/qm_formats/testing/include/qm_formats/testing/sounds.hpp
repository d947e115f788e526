// Writer of "sounds.bin", and a valid sound to start fixtures from.
#pragma once

#include <cstdint>
#include <string>

#include "qm_formats/sounds.hpp"
#include "qm_formats/testing/bytes.hpp"

namespace qm_formats::testing {

// The file's bytes: sounds in order, events in name order, every field as it
// stands.
Bytes sound_pack_bytes(const sounds::SoundPack& pack);

// A valid sound: bus 0, gain 1, spread 0.25, 22,050 per second, `samples`
// samples of a ramp.
sounds::PackedSound short_sound(std::string name, std::size_t samples = 64);

}  // namespace qm_formats::testing
