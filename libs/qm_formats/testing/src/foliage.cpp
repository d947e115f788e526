/*
 * Writes foliage species, their meshes and indexed textures as file bytes, and builds species to
 * write. foliage_bytes walks the species from top to bottom and hands mesh levels and textures to
 * their own writers, which append to the same ByteWriter. minimal_species gives meshes to the
 * required stages, and sample_species starts from it and fills the lists it leaves empty, so a
 * change to the first also changes the second.
 */
#include "qm_formats/testing/foliage.hpp"

#include "qm_formats/plant.hpp"

namespace qm_formats::testing {
namespace {

std::uint32_t count_of(std::size_t n) { return static_cast<std::uint32_t>(n); }

}  // namespace

void write_texture(ByteWriter& w, const foliage::IndexedTexture& t) {
    // Two values share a byte: the flag takes the high four bits and the page the low four, so
    // flag 1 with page 3 gives 0x13. A page above 15 loses its high bits.
    w.u16(t.width).u16(t.height).u8(static_cast<std::uint8_t>(t.flag << 4 | (t.palette_page & 0x0f))).zeros(3);
    w.bytes(t.texels);
}

void write_foliage_lod(ByteWriter& w, const foliage::Lod& lod) {
    w.u32(count_of(lod.vertices.size()));
    for (const foliage::FoliageVertex& v : lod.vertices) {
        w.vec3(v.position);
        // The cast keeps the bit pattern of a signed component, so -1 is stored as 0xff.
        for (std::int8_t n : v.normal) w.u8(static_cast<std::uint8_t>(n));
        w.f32(v.uv[0]).f32(v.uv[1]).u8(v.texture).u8(v.bend).u8(v.phase).u8(v.flags).u16(v.clump).zeros(2);
    }
    w.u32(count_of(lod.indices.size()));
    for (std::uint16_t i : lod.indices) w.u16(i);
    w.u32(lod.wood_count).u32(count_of(lod.clump_ends.size()));
    for (std::uint32_t end : lod.clump_ends) w.u32(end);
}

Bytes foliage_bytes(const foliage::FoliageSpecies& s) {
    ByteWriter w;
    w.header("QMFO", 2).u16(s.species).u8(s.plant_class).u8(s.bytes[0]).u8(s.bytes[1]).u8(0);
    w.u32(count_of(s.palette_rows.size())).bytes(s.palette_rows);
    w.u32(s.value);
    for (std::uint16_t amount : s.litter_amounts) w.u16(amount);
    w.u32(count_of(s.litter_meshes.size()));
    for (const foliage::LitterMesh& m : s.litter_meshes) {
        w.u32(count_of(m.positions.size()));
        for (const Vec3& p : m.positions) w.vec3(p);
        // Colours have no count of their own; the sample mesh pairs three bytes with three
        // positions.
        w.bytes(m.colours).u32(count_of(m.indices.size()));
        for (std::uint16_t i : m.indices) w.u16(i);
    }
    w.u32(count_of(s.variants.size()));
    for (const foliage::Variant& v : s.variants) {
        w.u32(count_of(v.shapes.size()));
        for (const foliage::CanopyShape& shape : v.shapes) w.vec3(shape.centre).f32(shape.sizes[0]).f32(shape.sizes[1]);
    }
    for (float canopy : s.stage_canopies) w.f32(canopy);
    w.u32(count_of(s.textures.size()));
    for (const foliage::IndexedTexture& t : s.textures) write_texture(w, t);
    for (const foliage::StageMeshes& stage : s.stages) {
        // Mesh and level counts take one byte here, unlike the four-byte counts above, so 256
        // would be written as 0.
        w.u8(static_cast<std::uint8_t>(stage.size()));
        for (const std::vector<foliage::Lod>& levels : stage) {
            w.u8(static_cast<std::uint8_t>(levels.size()));
            for (const foliage::Lod& lod : levels) write_foliage_lod(w, lod);
        }
    }
    return w.take();
}

foliage::IndexedTexture indexed_texture(std::uint16_t width, std::uint16_t height, std::uint8_t palette_page,
                                        std::uint8_t index) {
    foliage::IndexedTexture t;
    t.width = width;
    t.height = height;
    t.palette_page = palette_page;
    // Widening first matters: two u16 values multiply as int, and 65,535 x 65,535 overflows it.
    t.texels.assign(std::size_t{width} * height, index);
    return t;
}

// One triangle, marked as leaf or wood: a leaf level has wood count 0 and one clump ending at 3,
// while a wood level has wood count 3 and no clump ends.
foliage::Lod foliage_lod(bool leaf) {
    foliage::Lod lod;
    const std::uint16_t clump = leaf ? 0 : foliage::kWoodClump;
    lod.vertices = {{{0, 0, 0}, {0, 127, 0, 0}, {0, 0}, 0, 0, 0, 0, clump},
                    {{1, 0, 0}, {0, 127, 0, 0}, {1, 0}, 0, 0, 0, 0, clump},
                    {{0, 1, 0}, {0, 127, 0, 0}, {0, 1}, 0, 0, 0, 0, clump}};
    lod.indices = {0, 1, 2};
    lod.wood_count = leaf ? 0 : 3;
    if (leaf) lod.clump_ends = {3};
    return lod;
}

foliage::FoliageSpecies minimal_species(std::uint16_t species, std::uint8_t plant_class) {
    foliage::FoliageSpecies s;
    s.species = species;
    s.plant_class = plant_class;
    s.variants = {foliage::Variant{{foliage::CanopyShape{{0, 2, 0}, {1, 2}}}}};
    s.stage_canopies = {1, 1, 1, 1, 1, 0, 1, 1};
    s.textures = {indexed_texture(16, 16, 1)};
    // Stages that are not required stay empty and are written as a zero count.
    for (plant::LifeStage stage = 0; stage < plant::kLifeStageCount; ++stage) {
        if (plant::stage_presence(plant_class, stage) == plant::StagePresence::kRequired) {
            s.stages[stage] = {{foliage_lod()}};
        }
    }
    return s;
}

foliage::FoliageSpecies sample_species(std::uint16_t species) {
    foliage::FoliageSpecies s = minimal_species(species, 0);
    s.bytes = {1, 2};
    s.palette_rows = {0, 5, 31};
    s.value = 77;
    s.litter_amounts = {1, 2, 3, 4};
    s.litter_meshes = {foliage::LitterMesh{{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {9, 8, 7}, {0, 1, 2}}};
    s.variants.push_back(
        foliage::Variant{{foliage::CanopyShape{{1, 2, 3}, {4, 5}}, foliage::CanopyShape{{0, 1, 0}, {1, 1}}}});
    for (foliage::StageMeshes& stage : s.stages) {
        if (!stage.empty()) stage.push_back({foliage_lod(true), foliage_lod(true)});
    }
    // Set after the loop, which would otherwise add a third mesh here.
    s.stages[7] = {{foliage_lod()}, {foliage_lod(true)}};
    s.textures.push_back(indexed_texture(64, 16, 3, 200));
    return s;
}

}  // namespace qm_formats::testing
