/*
 * Writes slot tables and site lists into a caller's writer, and makes single sites at height 0.
 */
#include "qm_formats/testing/plant.hpp"

namespace qm_formats::testing {

void write_slot_table(ByteWriter& w, const plant::SlotTable& t) {
    for (const auto& row : t.slots) {
        for (std::uint16_t code : row) w.u16(code);
    }
}

void write_site_list(ByteWriter& w, const plant::SiteList& list) {
    w.u32(static_cast<std::uint32_t>(list.sites.size()));
    // A site takes 17 bytes, with no padding after its state byte.
    for (const plant::Site& s : list.sites) w.u32(s.id).f32(s.x).f32(s.y).f32(s.z).u8(s.state.bits);
    for (std::uint32_t entry : list.chunk_table) w.u32(entry);
}

plant::Site site(plant::SiteId id, float x, float z, plant::SiteState state) { return {id, x, 0, z, state}; }

}  // namespace qm_formats::testing
