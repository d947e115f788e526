// Writer of gear files for fixtures and sample packs.
#pragma once

#include <cstdint>

#include "qm_formats/gear.hpp"
#include "qm_formats/testing/bytes.hpp"

namespace qm_formats::testing {

// The family record: id, slot, hidden bones and the three levels.
void write_gear_family(ByteWriter& w, std::uint32_t id, const gear::GearFamily& family);
// The file's bytes: its version's header and the families in id order.
Bytes gear_bytes(const gear::GearFile& file);

// A valid family for the slot: each level `character_lod(palette)`.
gear::GearFamily gear_family(std::uint8_t slot, std::vector<std::uint8_t> palette = {0});

// A valid version 1 file of two families, one hiding bones and with a
// larger level 1.
gear::GearFile sample_gear_file();

}  // namespace qm_formats::testing
