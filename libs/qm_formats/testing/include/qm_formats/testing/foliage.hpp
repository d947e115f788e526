// Writers of foliage species files and of the indexed texture other kinds
// embed, for fixtures and sample packs.
#pragma once

#include <cstdint>

#include "qm_formats/foliage.hpp"
#include "qm_formats/testing/bytes.hpp"

namespace qm_formats::testing {

// The 8-byte texture record and its texels, as they stand.
void write_texture(ByteWriter& w, const foliage::IndexedTexture& t);
// One level of detail record.
void write_foliage_lod(ByteWriter& w, const foliage::Lod& lod);

// The file's bytes for the species as it stands (no check is made, so a
// fixture can hold any fault the record can express).
Bytes foliage_bytes(const foliage::FoliageSpecies& s);

// A width × height texture on the page, every texel `index`.
foliage::IndexedTexture indexed_texture(std::uint16_t width = 16, std::uint16_t height = 16,
                                        std::uint8_t palette_page = 0, std::uint8_t index = 0);

// One triangle: with `leaf` false all wood, otherwise one leaf clump.
foliage::Lod foliage_lod(bool leaf = false);

// A valid species of the class: one variant with one canopy shape, one
// texture, and one level of `foliage_lod()` for every stage the class
// requires; the snag's canopy is 0 and the others 1.
foliage::FoliageSpecies minimal_species(std::uint16_t species = 1, std::uint8_t plant_class = 1);

// A valid class-0 species using every field: palette rows, a litter mesh,
// two variants, every stage (7 included) at two levels of detail with leaf
// clumps, and two textures.
foliage::FoliageSpecies sample_species(std::uint16_t species = 12);

}  // namespace qm_formats::testing
