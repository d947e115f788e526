// The floor mesh of a character level: its vertices welded by skin binding
// and position, grouped by binding, with the unique edges of its triangles,
// so that the lowest posed point on the near side of a ledge is found without
// skinning the whole mesh.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "qm_formats/character.hpp"
#include "qm_render/math.hpp"

namespace qm_render::character {

struct FloorGroup {
    std::array<std::uint8_t, 4> bones{};    // palette slots
    std::array<std::uint8_t, 4> weights{};  // 0 leaves its slot out
    std::vector<std::array<float, 3>> points;

    friend bool operator==(const FloorGroup&, const FloorGroup&) = default;
};

struct FloorMesh {
    std::vector<FloorGroup> groups;  // by binding: slots, then weights
    // Welded vertex numbers (a < b), numbered through the groups in order;
    // unique, ordered by b then a.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> edges;

    // Only the vertices the indices name take part; indices beyond the
    // vertices are left out with their triangle.
    static FloorMesh build(std::span<const qm_formats::character::CharacterVertex> vertices,
                           std::span<const std::uint16_t> indices);

    // The lowest posed y of the mesh where its posed z is at most `cut`, the
    // crossings of its edges included; +infinity when nothing is. A slot
    // without a bone matrix adds nothing to its group's blend.
    float ledge_minimum_y(std::span<const math::Mat4> bones, std::span<const std::uint8_t> palette, float cut) const;
    // The lowest posed y of all its points; +infinity without any.
    float minimum_y(std::span<const math::Mat4> bones, std::span<const std::uint8_t> palette) const;

    friend bool operator==(const FloorMesh&, const FloorMesh&) = default;
};

// Row `row` (0..3) of the group's blended skinning matrix: the sum over its
// slots of weight / 255 times that row of the bone matrix the slot's palette
// entry names, not renormalised; slots of weight 0, beyond the palette or
// without a matrix add nothing. With row 1, r . (x, y, z, 1) is a point's
// posed height.
math::Vec4 blend_bones(const FloorGroup& group, std::span<const math::Mat4> bones,
                       std::span<const std::uint8_t> palette, std::size_t row);

}  // namespace qm_render::character
