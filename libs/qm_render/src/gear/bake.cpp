// Dressing a body: the gear layout gives the pieces, their bone maps and the
// placed islands; this paints the atlas and builds the mesh, fitting pieces
// authored on the build's first body onto the wearer.
//
// Two ways of fitting a piece. When the wearer's level has the same
// triangles as the base body's (a body of the same topology, only shaped
// differently), a piece vertex that lies exactly on a base body vertex is
// moved onto the wearer's vertex at the same place of the mesh: seams
// between gear and skin then stay closed. Every other vertex is carried by
// its bones: expressed in each base bone's frame and rebuilt in the wearer
// bone's frame, scaled by the ratio of the two bone lengths.
#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <optional>

#include "qm_core/math.hpp"
#include "qm_render/gear.hpp"

namespace qm_render::gear {
namespace {

namespace ch = fmt::character;
using V3 = std::array<float, 3>;

V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 cross(const V3& a, const V3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float length(const V3& a) { return qm_core::math::sqrtf(dot(a, a)); }

// The unit vector along `a`, or `fallback` when `a` is shorter than `least`
// (a zero length when `least` is 0).
V3 normalised(const V3& a, const V3& fallback, float least = 0) {
    const float l = length(a);
    if (!(l > least)) return fallback;
    return {a[0] / l, a[1] / l, a[2] / l};
}

constexpr V3 kUp = {0, 1, 0};

// A unit vector as the vertex's signed bytes: each component clamped to
// -1..1, times 127, rounded half away from zero; the fourth byte 0.
std::array<std::int8_t, 4> packed(const V3& n) {
    std::array<std::int8_t, 4> out{};
    for (std::size_t i = 0; i < 3; ++i) {
        out[i] = static_cast<std::int8_t>(std::round(std::clamp(n[i], -1.0f, 1.0f) * 127.0f));
    }
    return out;
}

V3 unpacked(const std::array<std::int8_t, 4>& n) {
    return {static_cast<float>(n[0]) / 127.0f, static_cast<float>(n[1]) / 127.0f, static_cast<float>(n[2]) / 127.0f};
}

V3 bind_position(const ch::Bone& bone) { return {bone.rest[0], bone.rest[1], bone.rest[2]}; }
V3 end_point(const ch::Bone& bone) { return {bone.rest[3], bone.rest[4], bone.rest[5]}; }

// A bone's frame: its direction from bind position to end point, a side
// across it and a third axis completing them.
struct BoneFrame {
    V3 origin{};
    std::array<V3, 3> axes{};  // side, direction, third
    float length = 0;
};

BoneFrame frame_of(const ch::Bone& bone) {
    BoneFrame f;
    f.origin = bind_position(bone);
    const V3 along = sub(end_point(bone), f.origin);
    f.length = length(along);
    const V3 d = normalised(along, kUp, 1e-8f);
    const V3 r = std::fabs(d[2]) < 0.95f ? V3{0, 0, 1} : V3{1, 0, 0};
    const V3 side = normalised(cross(d, r), kUp);
    f.axes = {side, d, cross(side, d)};
    return f;
}

// How one palette slot of a gear piece carries its vertices from the base
// body's bone onto the wearer's.
struct Retarget {
    BoneFrame base;
    BoneFrame target;
    float scale = 1;
};

// A vertex by where it is and what moves it: the position with -0.0 made
// 0.0, as bit patterns, and up to four (bone, weight) entries with repeated
// bones summed, used entries first by ascending bone.
struct VertexKey {
    std::array<std::uint32_t, 3> position{};
    std::array<std::pair<std::uint8_t, std::uint16_t>, 4> entries{};

    friend auto operator<=>(const VertexKey&, const VertexKey&) = default;
};

std::uint32_t position_bits(float v) { return std::bit_cast<std::uint32_t>(v == 0.0f ? 0.0f : v); }

VertexKey key_of(const ch::CharacterVertex& v, std::span<const std::uint8_t> palette,
                 const std::vector<std::uint8_t>* bone_map) {
    VertexKey key;
    for (std::size_t i = 0; i < 3; ++i) key.position[i] = position_bits(v.position[i]);
    std::size_t used = 0;
    for (std::size_t slot = 0; slot < 4; ++slot) {
        if (v.weights[slot] == 0) continue;
        std::uint8_t bone = palette[v.bones[slot]];
        if (bone_map != nullptr) bone = (*bone_map)[bone];
        auto* found = std::find_if(key.entries.begin(), key.entries.begin() + used,
                                   [&](const auto& e) { return e.first == bone; });
        if (found != key.entries.begin() + used) {
            found->second = static_cast<std::uint16_t>(found->second + v.weights[slot]);
        } else {
            key.entries[used++] = {bone, v.weights[slot]};
        }
    }
    // At most four entries, bones distinct: an insertion sort by bone.
    for (std::size_t i = 1; i < used; ++i) {
        for (std::size_t j = i; j > 0 && key.entries[j].first < key.entries[j - 1].first; --j) {
            std::swap(key.entries[j], key.entries[j - 1]);
        }
    }
    return key;
}

// Base body vertex key -> the wearer vertex at the same index position.
using Correspondence = std::map<VertexKey, std::uint16_t>;

// The correspondence between the base body's level and the wearer's, or
// none when the two levels do not share their topology and bones.
std::optional<Correspondence> correspondence(const ch::CharacterBody& base, const ch::CharacterBody& wearer,
                                             const fmt::gear::WornGear& worn, std::size_t level) {
    const bool wears = std::any_of(worn.begin(), worn.end(), [](std::uint32_t code) { return code != 0; });
    if (!wears || &base == &wearer || level >= base.levels.size()) return std::nullopt;
    const ch::CharacterLod& from = base.levels[level];
    const ch::CharacterLod& to = wearer.levels[level];
    if (from.indices.size() != to.indices.size() || base.bones.empty() || wearer.bones.empty()) return std::nullopt;
    std::vector<std::uint8_t> bone_map(wearer.bones.size());
    for (std::size_t w = 0; w < wearer.bones.size(); ++w) {
        const auto named = std::find_if(base.bones.begin(), base.bones.end(),
                                        [&](const ch::Bone& b) { return b.name == wearer.bones[w].name; });
        if (named == base.bones.end()) return std::nullopt;
        bone_map[w] = static_cast<std::uint8_t>(named - base.bones.begin());
    }

    Correspondence to_wearer;
    std::map<VertexKey, VertexKey> wearer_keys;  // base key -> the wearer key it was matched with
    std::map<VertexKey, VertexKey> to_base;
    for (std::size_t k = 0; k < from.indices.size(); ++k) {
        const VertexKey base_key = key_of(from.vertices[from.indices[k]], from.palette, nullptr);
        const std::uint16_t wearer_vertex = to.indices[k];
        const VertexKey wearer_key = key_of(to.vertices[wearer_vertex], to.palette, &bone_map);
        if (base_key.entries != wearer_key.entries) return std::nullopt;
        if (const auto seen = wearer_keys.find(base_key); seen != wearer_keys.end()) {
            if (seen->second != wearer_key) return std::nullopt;
        } else {
            wearer_keys.emplace(base_key, wearer_key);
            to_wearer.emplace(base_key, wearer_vertex);
        }
        if (const auto [at, fresh] = to_base.emplace(wearer_key, base_key); !fresh && at->second != base_key) {
            return std::nullopt;
        }
    }
    return to_wearer;
}

// Carries a piece vertex from the base body's bones onto the wearer's.
void retarget(ch::CharacterVertex& v, std::span<const Retarget> records, std::span<const std::uint8_t> slot_map) {
    const V3 p = v.position;
    const V3 n = unpacked(v.normal);
    const V3 h = unpacked(v.hull_normal);
    V3 position{}, normal{}, hull{};
    for (std::size_t k = 0; k < 4; ++k) {
        if (v.weights[k] == 0) continue;
        const std::uint8_t slot = v.bones[k];
        const Retarget& r = records[slot];
        const float w = static_cast<float>(v.weights[k]) / 255.0f;
        const V3 q = sub(p, r.base.origin);
        const auto& b = r.base.axes;
        const auto& t = r.target.axes;
        for (std::size_t i = 0; i < 3; ++i) {
            const float turned = dot(q, b[0]) * t[0][i] + dot(q, b[1]) * t[1][i] + dot(q, b[2]) * t[2][i];
            position[i] += w * (r.target.origin[i] + r.scale * turned);
            normal[i] += w * (dot(n, b[0]) * t[0][i] + dot(n, b[1]) * t[1][i] + dot(n, b[2]) * t[2][i]);
            hull[i] += w * (dot(h, b[0]) * t[0][i] + dot(h, b[1]) * t[1][i] + dot(h, b[2]) * t[2][i]);
        }
        v.bones[k] = slot_map[slot];
    }
    v.position = position;
    v.normal = packed(normalised(normal, kUp));
    v.hull_normal = packed(normalised(hull, kUp));
}

std::uint16_t atlas_coordinate(std::int32_t origin, std::uint16_t coordinate, std::uint16_t piece_side,
                               std::uint16_t atlas_side) {
    const double moved = (static_cast<double>(origin) * 65'535.0 + static_cast<double>(coordinate) * piece_side) /
                         static_cast<double>(atlas_side);
    return static_cast<std::uint16_t>(std::clamp(std::round(moved), 0.0, 65'535.0));
}

std::uint32_t texel_word(std::span<const std::uint8_t> bytes, std::size_t texel) {
    const std::size_t at = 4 * texel;
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

// Whether the face's levels match the wearer's levels one for one.
bool face_fits(const ch::FaceFile& face, const ch::CharacterBody& wearer) {
    if (face.levels.size() != wearer.levels.size()) return false;
    for (std::size_t l = 0; l < face.levels.size(); ++l) {
        if (face.levels[l].side != wearer.levels[l].texture_side) return false;
    }
    return true;
}

}  // namespace

std::expected<BakedLod, std::string> bake_with_faces(const ch::CharacterBody& base, const ch::CharacterBody& wearer,
                                                     const fmt::gear::GearFile& gear, const fmt::gear::WornGear& worn,
                                                     std::size_t level, const ch::FaceFile* face) {
    auto layout = gear.layout(base.bones, wearer, worn, level);
    if (!layout) return std::unexpected(std::string(layout.error().text()));
    const ch::CharacterLod& own = wearer.levels[level];
    const ch::FaceLevel* face_level = face != nullptr && face_fits(*face, wearer) ? &face->levels[level] : nullptr;

    const std::uint16_t side = kAtlasSides[level];
    BakedLod baked;
    baked.side = side;
    baked.atlas.texels.assign(std::size_t{side} * side, 0);
    if (face_level != nullptr) baked.atlas.expressions.resize(2);

    const std::size_t pieces = layout->levels.size();
    std::vector<std::vector<Retarget>> records(pieces);
    for (std::size_t p = 1; p < pieces; ++p) {
        const ch::CharacterLod& piece = *layout->levels[p];
        const std::vector<std::uint8_t>& slot_map = layout->bone_maps[p];
        const std::size_t slots = std::min(piece.palette.size(), slot_map.size());
        for (std::size_t j = 0; j < slots; ++j) {
            Retarget& r = records[p].emplace_back();
            r.base = frame_of(base.bones[piece.palette[j]]);
            r.target = frame_of(wearer.bones[own.palette[slot_map[j]]]);
            r.scale = r.base.length > 1e-8f ? r.target.length / r.base.length : 1.0f;
        }
    }
    const std::optional<Correspondence> matched = correspondence(base, wearer, worn, level);

    // The weapon's triangles wait until every other piece is in.
    const bool weapon_last = worn[fmt::gear::kSlotCount - 1] != 0;
    const std::size_t last_piece = pieces - 1;
    std::vector<ch::CharacterVertex> held;

    ColourTable table;
    for (const fmt::gear::AtlasIsland& island : layout->islands) {
        const ch::CharacterLod& piece = *layout->levels[island.piece];
        const std::uint16_t w = piece.texture_side;
        const std::int32_t x0 = island.offset[0];
        const std::int32_t y0 = island.offset[1];
        for (const auto& [x, y] : island.texels) {
            const std::size_t source = std::size_t{x} + std::size_t{y} * w;
            const std::uint32_t colour = texel_word(piece.texels, source);
            ColourTriple triple = {colour, colour, colour};
            if (island.piece == 0 && face_level != nullptr) {
                triple[1] = texel_word(face_level->first, source);
                triple[2] = texel_word(face_level->second, source);
            }
            auto index = baked.atlas.index_colours(triple, table);
            if (!index) return std::unexpected(std::move(index.error()));
            const std::size_t at = static_cast<std::size_t>(y0 + y) * side + static_cast<std::size_t>(x0 + x);
            baked.atlas.texels[at] = *index;
        }

        std::vector<ch::CharacterVertex>& out =
            weapon_last && island.piece == last_piece ? held : baked.vertices;
        for (std::uint32_t t : island.triangles) {
            std::array<ch::CharacterVertex, 3> corners{};
            bool flat = false;
            for (std::size_t c = 0; c < 3; ++c) {
                ch::CharacterVertex v = piece.vertices[piece.indices[3 * std::size_t{t} + c]];
                if (island.piece != 0) {
                    const ch::CharacterVertex* onto = nullptr;
                    if (matched) {
                        const auto found = matched->find(key_of(v, piece.palette, nullptr));
                        if (found != matched->end()) onto = &own.vertices[found->second];
                    }
                    if (onto != nullptr) {
                        v.position = onto->position;
                        v.hull_normal = onto->hull_normal;
                        v.bones = onto->bones;
                        v.weights = onto->weights;
                        flat = true;
                    } else {
                        retarget(v, records[island.piece], layout->bone_maps[island.piece]);
                    }
                }
                v.uv = {atlas_coordinate(x0, v.uv[0], w, side), atlas_coordinate(y0, v.uv[1], w, side)};
                corners[c] = v;
            }
            if (flat) {
                const V3 facet = normalised(cross(sub(corners[1].position, corners[0].position),
                                                  sub(corners[2].position, corners[0].position)),
                                            kUp);
                for (ch::CharacterVertex& v : corners) v.normal = packed(facet);
            }
            out.insert(out.end(), corners.begin(), corners.end());
        }
    }
    baked.floor_indices = baked.vertices.size();
    baked.vertices.insert(baked.vertices.end(), held.begin(), held.end());
    // The layout keeps a level within its triangle ceiling (2,500 at most),
    // so the running numbers fit 16 bits.
    baked.indices.resize(baked.vertices.size());
    for (std::size_t i = 0; i < baked.indices.size(); ++i) baked.indices[i] = static_cast<std::uint16_t>(i);
    return baked;
}

}  // namespace qm_render::gear
