// Character textures as indexed pictures: one palette index per texel and at
// most 256 colours, with one palette row per face expression (rest, blinking,
// talking) when the body has a face, so that the shader changes the face by
// its row; a body level ready for upload without gear, and one dressed in
// the gear it wears.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "qm_formats/character.hpp"
#include "qm_formats/gear.hpp"

namespace qm_render::gear {

namespace fmt = qm_formats;

inline constexpr std::size_t kMaxColours = 256;
inline constexpr char kTooManyColours[] = "character atlas exceeds 256 colours";

// A texel's colour at rest, blinking and talking; each the texel's four
// bytes r, g, b, a read as one little-endian word.
using ColourTriple = std::array<std::uint32_t, 3>;
using ColourTable = std::map<ColourTriple, std::uint8_t>;

struct IndexedAtlas {
    std::vector<std::uint8_t> texels;    // row-major palette indices
    std::vector<std::uint32_t> colours;  // at rest, in the order first met
    std::vector<std::vector<std::uint32_t>> expressions;  // none, or blinking then talking, parallel to colours

    // The texture (4 bytes a texel; trailing bytes ignored) indexed, with the
    // face's pictures as the expression rows when both are the texture's size.
    static std::expected<IndexedAtlas, std::string> with_faces(std::span<const std::uint8_t> texture,
                                                               const fmt::character::FaceLevel* face);

    // The palette index of a triple, a new entry when it is new. Expression
    // rows are filled only when the atlas has them.
    std::expected<std::uint8_t, std::string> index_colours(const ColourTriple& triple, ColourTable& table);

    friend bool operator==(const IndexedAtlas&, const IndexedAtlas&) = default;
};

struct BakedLod {
    std::vector<fmt::character::CharacterVertex> vertices;
    std::vector<std::uint16_t> indices;
    IndexedAtlas atlas;
    std::size_t floor_indices = 0;  // the leading indices that belong to the body itself
    std::uint16_t side = 0;

    // A body level without gear: its own mesh and its texture indexed.
    static std::expected<BakedLod, std::string> bare_with_face(const fmt::character::CharacterLod& level,
                                                               const fmt::character::FaceLevel* face);

    friend bool operator==(const BakedLod&, const BakedLod&) = default;
};

// The side of a dressed level's atlas, by level of detail.
inline constexpr std::array<std::uint16_t, 3> kAtlasSides = {128, 64, 32};

// Dresses `wearer` at `level` in the worn gear of its build: the body's kept
// triangles and the worn pieces' triangles (authored on `base`, the build's
// first body, and fitted onto the wearer) in one mesh of unshared vertices,
// their texels in one indexed atlas, with the face's blinking and talking
// rows when the face fits the wearer. The weapon (the seventh slot) comes
// last and is left out of `floor_indices`, so that a blade held low does not
// lift the wearer off the ground. Errors: the layout's texts and "character
// atlas exceeds 256 colours"; callers retry without the face.
std::expected<BakedLod, std::string> bake_with_faces(const fmt::character::CharacterBody& base,
                                                     const fmt::character::CharacterBody& wearer,
                                                     const fmt::gear::GearFile& gear, const fmt::gear::WornGear& worn,
                                                     std::size_t level, const fmt::character::FaceFile* face);

}  // namespace qm_render::gear
