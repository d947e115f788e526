// Gear files ("gear.bin", "gear-<people><form>.bin"; magic "QMGR") and the
// layout of a body with the gear it wears: bone maps, hidden body triangles,
// the triangle ceiling and the packing of the visible texels into one atlas.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "qm_formats/character.hpp"
#include "qm_formats/file.hpp"

namespace qm_formats::gear {

inline constexpr std::size_t kSlotCount = 7;  // slots 0..6; a version 1 file knows 0..5
inline constexpr std::size_t kMaxHiddenBones = 48;

// One wearable piece: its slot, the gear-skeleton bones it hides on the body
// and its mesh at levels 0, 1 and 2.
struct GearFamily {
    std::uint8_t slot = 0;
    std::vector<std::uint8_t> hidden_bones;  // gear-skeleton bone indices
    std::array<character::CharacterLod, 3> levels;

    friend bool operator==(const GearFamily&, const GearFamily&) = default;
};

// One family id per slot 0..6; 0 leaves the slot empty.
using WornGear = std::array<std::uint32_t, kSlotCount>;

struct GearLayout;

struct GearFile {
    std::uint16_t version = 2;  // 1: six slots, 2: seven
    std::map<std::uint32_t, GearFamily> families;  // by nonzero id

    // Every check happens while reading, in file order.
    static Decoded<GearFile> decode(std::span<const std::uint8_t> bytes);
    // The same family checks for a record built in code: version, ids, slots,
    // hidden bones and the three levels against a 48-bone skeleton.
    Checked validate() const;

    // Joins the body's level `level` with the worn pieces' levels of the same
    // number. `skeleton` is the gear skeleton that gear bone indices refer
    // to. The layout points into the body and this file.
    Decoded<GearLayout> layout(std::span<const character::Bone> skeleton, const character::CharacterBody& body,
                               const WornGear& worn, std::size_t level) const;
};

// One UV island placed in the atlas: the source texels of piece `piece`
// (0 is the body) it covers, in ascending (x, y) order, the shift from
// source to atlas position shared by all of them, and the piece's triangles
// that make it up (triangle t is indices 3t..3t+2 of the piece's level),
// ascending. Together the islands keep every triangle that is drawn: the
// body's hidden ones belong to none.
struct AtlasIsland {
    std::size_t piece = 0;
    std::vector<std::array<std::uint16_t, 2>> texels;
    std::array<std::int32_t, 2> offset{};
    std::vector<std::uint32_t> triangles;

    friend bool operator==(const AtlasIsland&, const AtlasIsland&) = default;
};

struct GearLayout {
    // The body's level first, then the chosen level of each worn piece in
    // slot order.
    std::vector<const character::CharacterLod*> levels;
    // Per level, for each entry of its bone palette, the entry of the body
    // level's palette holding the same bone (the identity for the body).
    std::vector<std::vector<std::uint8_t>> bone_maps;
    std::vector<AtlasIsland> islands;  // in packing order
};

// Hidden flags per body bone.
using HiddenBones = std::vector<bool>;

// Whether a body triangle is hidden: the dominant bone of each of its three
// vertices (the first of the heaviest weights) is hidden.
bool hidden_face(const character::CharacterLod& level, std::array<std::uint32_t, 3> triangle,
                 const HiddenBones& hidden);

// Cuts the visible triangles of every level (levels[0] is the body, whose
// hidden triangles are left out) into UV islands and packs them into an
// atlas of side × side cells.
Decoded<std::vector<AtlasIsland>> atlas_layout(std::span<const character::CharacterLod* const> levels,
                                               const HiddenBones& hidden, std::uint16_t side);

}  // namespace qm_formats::gear
