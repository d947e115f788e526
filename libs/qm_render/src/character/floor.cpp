/*
 * Finds the lowest point of a skinned body without skinning the full mesh. Building welds equal
 * vertices and groups them by bone binding, so that each query blends the bones once per group and
 * then evaluates just the needed matrix rows. Edges are kept so that one query can also measure
 * where the mesh crosses a cutting plane in z. Edge numbers refer to points counted through the
 * groups in order, so neither may be reordered alone.
 */
#include "qm_render/character/floor.hpp"

#include <bit>
#include <limits>
#include <map>
#include <set>

namespace qm_render::character {
namespace {

using Binding = std::array<std::uint8_t, 8>;  // slots, then weights
using Bits = std::array<std::uint32_t, 3>;

// -0.0 welds with 0.0; otherwise positions compare by their bit patterns.
std::uint32_t bits_of(float v) { return v == 0 ? 0u : std::bit_cast<std::uint32_t>(v); }

// The binding is compared before the position, so in a sorted set all points that share bones and
// weights are neighbours.
struct Welded {
    Binding binding{};
    Bits position{};

    friend auto operator<=>(const Welded&, const Welded&) = default;
};

Welded welded(const qm_formats::character::CharacterVertex& v) {
    Welded w;
    for (std::size_t i = 0; i < 4; ++i) {
        w.binding[i] = v.bones[i];
        w.binding[4 + i] = v.weights[i];
    }
    for (std::size_t i = 0; i < 3; ++i) w.position[i] = bits_of(v.position[i]);
    return w;
}

float min_of(float a, float b) { return b < a ? b : a; }  // a NaN b is ignored

}  // namespace

FloorMesh FloorMesh::build(std::span<const qm_formats::character::CharacterVertex> vertices,
                           std::span<const std::uint16_t> indices) {
    std::set<Welded> set;
    // Only vertices that an index refers to are kept; indices past the end are ignored.
    for (std::uint16_t index : indices) {
        if (index < vertices.size()) set.insert(welded(vertices[index]));
    }
    std::map<Welded, std::uint16_t> number;
    FloorMesh mesh;
    for (const Welded& w : set) {
        // The number is the point's rank in the set, which equals its place when the groups are
        // read in order. ledge_minimum_y depends on that match.
        number.emplace(w, static_cast<std::uint16_t>(number.size()));
        const std::array<std::uint8_t, 4> bones = {w.binding[0], w.binding[1], w.binding[2], w.binding[3]};
        const std::array<std::uint8_t, 4> weights = {w.binding[4], w.binding[5], w.binding[6], w.binding[7]};
        // Because the set is sorted by binding, comparing with the last group is enough to find
        // out whether a new one is due.
        if (mesh.groups.empty() || mesh.groups.back().bones != bones || mesh.groups.back().weights != weights) {
            mesh.groups.push_back(FloorGroup{bones, weights, {}});
        }
        mesh.groups.back().points.push_back(
            {std::bit_cast<float>(w.position[0]), std::bit_cast<float>(w.position[1]), std::bit_cast<float>(w.position[2])});
    }
    if (indices.size() > 2) {
        std::set<std::pair<std::uint16_t, std::uint16_t>> keyed;  // (b, a)
        for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
            const std::uint16_t corner[3] = {indices[t], indices[t + 1], indices[t + 2]};
            // A triangle with a bad corner is dropped whole. The others have all three corners in
            // the set, so the lookup with at() cannot throw.
            if (corner[0] >= vertices.size() || corner[1] >= vertices.size() || corner[2] >= vertices.size()) continue;
            std::uint16_t n[3];
            for (int i = 0; i < 3; ++i) n[i] = number.at(welded(vertices[corner[i]]));
            for (int i = 0; i < 3; ++i) {
                const std::uint16_t a = n[i];
                const std::uint16_t b = n[(i + 1) % 3];
                // An edge shared by two triangles is stored once because the larger number goes
                // first. Edges whose ends welded together are skipped.
                if (a != b) keyed.emplace(std::max(a, b), std::min(a, b));
            }
        }
        for (const auto& [b, a] : keyed) mesh.edges.emplace_back(a, b);
    }
    return mesh;
}

// Lowest y of the part of the mesh with z at or below cut, including points where edges cross the
// plane. Returns infinity when nothing lies there.
float FloorMesh::ledge_minimum_y(std::span<const math::Mat4> bones, std::span<const std::uint8_t> palette,
                                 float cut) const {
    float result = std::numeric_limits<float>::infinity();
    std::vector<float> ys;
    std::vector<float> zs;
    for (const FloorGroup& group : groups) {
        const math::Vec4 row_y = blend_bones(group, bones, palette, 1);
        const math::Vec4 row_z = blend_bones(group, bones, palette, 2);
        for (const std::array<float, 3>& p : group.points) {
            const float y = row_y[0] * p[0] + row_y[1] * p[1] + row_y[2] * p[2] + row_y[3];
            const float z = row_z[0] * p[0] + row_z[1] * p[1] + row_z[2] * p[2] + row_z[3];
            ys.push_back(y);
            zs.push_back(z);
            if (z <= cut) result = min_of(result, y);
        }
    }
    for (const auto& [a, b] : edges) {
        if (a >= zs.size() || b >= zs.size()) continue;
        const float za = zs[a];
        const float zb = zs[b];
        // Both comparisons are strict, so zb - za is never zero; an end exactly on the cut was
        // already counted as a point.
        if (!((za < cut && cut < zb) || (zb < cut && cut < za))) continue;
        // For ends with y 1 and 3, z 0 and 4, and a cut at 1, the crossing has y = 1 + 2 × 1 / 4 =
        // 1.5.
        result = min_of(result, ys[a] + (ys[b] - ys[a]) * (cut - za) / (zb - za));
    }
    return result;
}

float FloorMesh::minimum_y(std::span<const math::Mat4> bones, std::span<const std::uint8_t> palette) const {
    float result = std::numeric_limits<float>::infinity();
    for (const FloorGroup& group : groups) {
        const math::Vec4 r = blend_bones(group, bones, palette, 1);
        for (const std::array<float, 3>& p : group.points) result = min_of(result, r[0] * p[0] + r[1] * p[1] + r[2] * p[2] + r[3]);
    }
    return result;
}

// Blends a single row of the bone matrices, which are stored by column, hence the step of 4.
// Influences with zero weight or a slot or bone out of range are skipped, and the remaining
// weights are not rescaled.
math::Vec4 blend_bones(const FloorGroup& group, std::span<const math::Mat4> bones,
                       std::span<const std::uint8_t> palette, std::size_t row) {
    math::Vec4 r{};
    for (std::size_t k = 0; k < 4; ++k) {
        if (group.weights[k] == 0 || group.bones[k] >= palette.size()) continue;
        const std::uint8_t bone = palette[group.bones[k]];
        if (bone >= bones.size()) continue;
        const math::Mat4& m = bones[bone];
        const float w = static_cast<float>(group.weights[k]) / 255;
        for (std::size_t c = 0; c < 4; ++c) r[c] += w * m[4 * c + std::min<std::size_t>(row, 3)];
    }
    return r;
}

}  // namespace qm_render::character
