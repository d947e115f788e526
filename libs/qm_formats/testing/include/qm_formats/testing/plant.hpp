// Writers of the slot table and site lists that client tiles embed.
#pragma once

#include "qm_formats/plant.hpp"
#include "qm_formats/testing/bytes.hpp"

namespace qm_formats::testing {

// The 160 bytes of the slot table.
void write_slot_table(ByteWriter& w, const plant::SlotTable& t);
// The site count, the 17-byte sites and the 257 chunk-table entries, as they
// stand.
void write_site_list(ByteWriter& w, const plant::SiteList& list);

// A site of the given cell at (x, 0, z) in the state.
plant::Site site(plant::SiteId id, float x, float z, plant::SiteState state = plant::SiteState::make(0, 0));

}  // namespace qm_formats::testing
