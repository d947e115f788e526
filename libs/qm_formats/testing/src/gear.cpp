/*
 * Writes gear families as file bytes and builds families to write, with the mesh levels left to
 * the character helpers. The family's number comes from the map key, and the levels follow without
 * a count because their number is fixed.
 */
#include "qm_formats/testing/gear.hpp"

#include "qm_formats/testing/character.hpp"

namespace qm_formats::testing {

void write_gear_family(ByteWriter& w, std::uint32_t id, const gear::GearFamily& family) {
    w.u32(id).u8(family.slot).u8(static_cast<std::uint8_t>(family.hidden_bones.size())).bytes(family.hidden_bones);
    for (const character::CharacterLod& lod : family.levels) write_character_lod(w, lod);
}

Bytes gear_bytes(const gear::GearFile& file) {
    ByteWriter w;
    w.header("QMGR", file.version).u16(static_cast<std::uint16_t>(file.families.size()));
    for (const auto& [id, family] : file.families) write_gear_family(w, id, family);
    return w.take();
}

gear::GearFamily gear_family(std::uint8_t slot, std::vector<std::uint8_t> palette) {
    gear::GearFamily family;
    family.slot = slot;
    for (character::CharacterLod& lod : family.levels) lod = character_lod(palette);
    return family;
}

gear::GearFile sample_gear_file() {
    gear::GearFile file;
    file.version = 1;
    file.families[7] = gear_family(5, {1, 2});
    // These edits follow the assignment of the whole family, which would wipe them.
    file.families[7].hidden_bones = {4, 40};
    file.families[7].levels[1] = character_lod({3}, 64);
    file.families[9] = gear_family(0);
    return file;
}

}  // namespace qm_formats::testing
