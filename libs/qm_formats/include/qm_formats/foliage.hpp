// Foliage species files ("foliage_<name>.bin", magic "QMFO") and the
// palette-indexed texture that client tiles and the texture library store in
// the same form.
//
// A species gives the renderer its plant class, palette rows, litter meshes,
// one to three variants with their canopy shapes, a canopy value per life
// stage, its textures and, per life stage, the meshes of every variant at one
// to four levels of detail, each split into wood and leaf clumps.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "qm_formats/file.hpp"

namespace qm_formats::foliage {

// One palette index per texel, row by row, looked up in one of the four
// pages of the pack's palette.
struct IndexedTexture {
    std::uint16_t width = 16;
    std::uint16_t height = 16;
    std::uint8_t palette_page = 0;  // 0..3
    std::uint8_t flag = 0;          // 1: smooth, blended between texel centres; 0: crisp texels
    std::vector<std::uint8_t> texels = std::vector<std::uint8_t>(16 * 16, 0);

    // The record without its texels: what a count of textures is checked against.
    static constexpr std::uint64_t kMinBytes = 8;

    // Reads one texture (8 bytes, then the texels) and validates it; a
    // failure is recorded in the cursor.
    static IndexedTexture read(Cursor& in);
    Checked validate() const;

    friend bool operator==(const IndexedTexture&, const IndexedTexture&) = default;
};

struct LitterMesh {
    std::vector<Vec3> positions;
    std::vector<std::uint8_t> colours;  // one per vertex, for the renderer
    std::vector<std::uint16_t> indices;  // three per triangle

    friend bool operator==(const LitterMesh&, const LitterMesh&) = default;
};

struct CanopyShape {
    Vec3 centre{};
    std::array<float, 2> sizes{1, 1};  // both greater than 0

    friend bool operator==(const CanopyShape&, const CanopyShape&) = default;
};

struct Variant {
    std::vector<CanopyShape> shapes;  // at most 16

    friend bool operator==(const Variant&, const Variant&) = default;
};

inline constexpr std::uint16_t kWoodClump = 0xffff;

// 32 bytes in the file. Bend and phase are fractions of 255 (wind bend and
// phase); flags bit 0 marks lying snow, bit 7 see-through window handling.
struct FoliageVertex {
    Vec3 position{};
    std::array<std::int8_t, 4> normal{};
    std::array<float, 2> uv{};
    std::uint8_t texture = 0;  // index into the species' textures
    std::uint8_t bend = 0;
    std::uint8_t phase = 0;
    std::uint8_t flags = 0;
    std::uint16_t clump = kWoodClump;  // kWoodClump, or the number of its leaf clump

    friend bool operator==(const FoliageVertex&, const FoliageVertex&) = default;
};

// One level of detail: the indices before `wood_count` draw wood; leaf clump
// k covers the indices from the previous end (the wood count for k = 0) up to
// clump_ends[k].
struct Lod {
    std::vector<FoliageVertex> vertices;  // 1..65,535
    std::vector<std::uint16_t> indices;   // three per triangle
    std::uint32_t wood_count = 0;
    std::vector<std::uint32_t> clump_ends;

    // Reads one level and validates it; a failure is recorded in the cursor.
    static Lod read(Cursor& in);
    Checked validate() const;

    friend bool operator==(const Lod&, const Lod&) = default;
};

// The meshes of one life stage: per variant, its levels of detail (level 0,
// with the most leaf clumps, first). Empty when the stage has no mesh.
using StageMeshes = std::vector<std::vector<Lod>>;

struct FoliageSpecies {
    std::uint16_t species = 0;  // nonzero; slot tables and anchors name species by it
    std::uint8_t plant_class = 0;
    std::array<std::uint8_t, 2> bytes{};  // carried for the renderer
    std::vector<std::uint8_t> palette_rows;  // at most 256, each 0..31
    std::uint32_t value = 0;                 // carried for the renderer
    std::array<std::uint16_t, 4> litter_amounts{};
    std::vector<LitterMesh> litter_meshes;  // at most 8
    std::vector<Variant> variants;          // 1..3
    std::array<float, 8> stage_canopies{};  // per life stage; the snag's is 0
    std::vector<IndexedTexture> textures;   // 1..16
    std::array<StageMeshes, 8> stages;

    static Decoded<FoliageSpecies> decode(std::span<const std::uint8_t> bytes);
    Checked validate() const;

    friend bool operator==(const FoliageSpecies&, const FoliageSpecies&) = default;
};

}  // namespace qm_formats::foliage
