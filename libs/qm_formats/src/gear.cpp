/*
 * Reads gear families and works out how worn pieces combine with a character body at one level of
 * detail. GearFile::layout gathers the body and the pieces, maps their bones onto the body level's
 * palette and marks the body bones that the gear hides. atlas_layout then splits the remaining
 * triangles into texture islands and packs those into one square atlas. The order matters: hidden
 * bones from all worn pieces must be known before body triangles are counted or packed.
 * Throughout, piece 0 is the body and later numbers follow the worn slots.
 */
#include "qm_formats/gear.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "checks.hpp"

namespace qm_formats::gear {
namespace {

constexpr char kBadFamily[] = "invalid gear family, slot or hidden bones";
constexpr char kDuplicateFamily[] = "duplicate gear family";

constexpr char kMissingBodyLevel[] = "missing body level";
constexpr char kMissingFamily[] = "missing gear family";
constexpr char kOtherSlot[] = "gear piece is for another slot";
constexpr char kUnknownGearBone[] = "unknown gear bone";
constexpr char kBodyLacksBone[] = "body lacks a gear bone";
constexpr char kBoneMissingFromLevel[] = "gear bone missing from body level";
constexpr char kTriangleCeiling[] = "geared body exceeds triangle ceiling";
constexpr char kTooManyColours[] = "geared body exceeds 256 colours";
constexpr char kEmptyIsland[] = "empty gear UV island";
constexpr char kAtlasOverflow[] = "gear atlas overflow";

// Gear bone indices refer to the gear skeleton, which may have up to 48 bones.
constexpr std::size_t kGearSkeletonBones = 48;
constexpr std::size_t kMaxColours = 256;

// Slot 6 is therefore valid in version 2 and refused in version 1.
std::size_t slot_count(std::uint16_t version) { return version == 1 ? 6 : 7; }

Checked check_family(std::uint32_t id, std::uint8_t slot, std::size_t hidden_bones, std::size_t slots) {
    // Id 0 is refused because a zero in WornGear means an empty slot.
    if (id == 0 || slot >= slots || hidden_bones > kMaxHiddenBones) return detail::failure(kBadFamily);
    return {};
}

Checked check_levels(const GearFamily& family) {
    for (std::size_t l = 0; l < family.levels.size(); ++l) {
        // Bone references are held to the gear skeleton's limit, not to the bones of a particular
        // body; layout() checks those when the gear is worn.
        if (Checked valid = character::lod_is_valid(family.levels[l], l, kGearSkeletonBones); !valid) return valid;
    }
    return {};
}

// The first body bone with exactly this name.
std::optional<std::size_t> body_bone(const character::CharacterBody& body, const std::string& name) {
    for (std::size_t b = 0; b < body.bones.size(); ++b) {
        if (body.bones[b].name == name) return b;
    }
    return std::nullopt;
}

using Triangle = std::array<std::uint32_t, 3>;

Triangle triangle_at(const character::CharacterLod& level, std::size_t t) {
    return {level.indices[3 * t], level.indices[3 * t + 1], level.indices[3 * t + 2]};
}

// Uses the same hidden_face test as atlas_layout, so the triangles counted against the ceiling are
// the body triangles that get packed.
std::size_t visible_triangles(const character::CharacterLod& body, const HiddenBones& hidden) {
    std::size_t count = 0;
    for (std::size_t t = 0; t < body.indices.size() / 3; ++t) {
        if (!hidden_face(body, triangle_at(body, t), hidden)) ++count;
    }
    return count;
}

// Disjoint sets of triangles, found with path halving.
class Islands {
public:
    // Each triangle starts as its own root.
    explicit Islands(std::size_t count) : parent_(count) {
        for (std::size_t i = 0; i < count; ++i) parent_[i] = static_cast<std::uint32_t>(i);
    }
    std::uint32_t root(std::uint32_t t) {
        while (parent_[t] != t) {
            // Pointing each visited entry at its grandparent shortens the path for later lookups
            // without a second pass.
            parent_[t] = parent_[parent_[t]];
            t = parent_[t];
        }
        return t;
    }
    // The later triangle's root goes under the stored one's.
    void join(std::uint32_t stored, std::uint32_t later) {
        const std::uint32_t a = root(stored);
        const std::uint32_t b = root(later);
        if (a != b) parent_[b] = a;
    }

private:
    std::vector<std::uint32_t> parent_;
};

// The first coordinate fills the high 16 bits, so different uv pairs never collide: (1, 2) becomes
// 65,538.
std::uint32_t uv_key(const character::CharacterVertex& v) { return std::uint32_t{v.uv[0]} << 16 | v.uv[1]; }

// An edge in texture space: the unordered pair of its ends' uv values.
std::uint64_t edge_key(const character::CharacterVertex& a, const character::CharacterVertex& b) {
    // Ordering the two keys makes the edge the same whichever way a triangle runs along it, as
    // neighbours usually traverse it in opposite directions.
    const std::uint32_t ka = uv_key(a);
    const std::uint32_t kb = uv_key(b);
    return std::uint64_t{std::min(ka, kb)} << 32 | std::max(ka, kb);
}

// The triangles of one piece grouped into islands: ascending by root, each
// with its triangles ascending, as positions in `triangles`.
std::vector<std::vector<std::uint32_t>> islands_of(const character::CharacterLod& level,
                                                   const std::vector<Triangle>& triangles) {
    Islands sets(triangles.size());
    std::map<std::uint64_t, std::uint32_t> edges;
    // Triangles join when they share a whole edge in texture space, not when they merely touch at
    // a corner. Comparing uv values instead of vertex indices also joins neighbours whose vertices
    // were duplicated, for instance for different normals.
    for (std::uint32_t t = 0; t < triangles.size(); ++t) {
        const Triangle& tri = triangles[t];
        for (std::size_t k = 0; k < 3; ++k) {
            const auto key = edge_key(level.vertices.at(tri[k]), level.vertices.at(tri[(k + 1) % 3]));
            const auto [it, inserted] = edges.try_emplace(key, t);
            if (!inserted) {
                sets.join(it->second, t);
                // Both triangles have the same root by now, so either can represent the edge for
                // the next match.
                it->second = t;
            }
        }
    }
    std::vector<std::vector<std::uint32_t>> by_root(triangles.size());
    // A root need not be the lowest number in its group. If triangle 2 meets 0 along its first
    // edge and 1 along its second, 0 becomes the root of 2 and then 1 becomes the root of 0, so
    // the group is listed at 1.
    for (std::uint32_t t = 0; t < triangles.size(); ++t) by_root[sets.root(t)].push_back(t);
    std::erase_if(by_root, [](const auto& group) { return group.empty(); });
    return by_root;
}

struct Point {
    double x;
    double y;
};

// Whether the triangle overlaps texel (x, y)'s unit square, by the separating
// axes x, y and the three edge normals, each with a small allowance.
bool covers(const std::array<Point, 3>& p, int x, int y) {
    // The texel's centre, from which its square extends by half a unit each way.
    const double cx = x + 0.5;
    const double cy = y + 0.5;
    const double min_x = std::min({p[0].x, p[1].x, p[2].x});
    const double max_x = std::max({p[0].x, p[1].x, p[2].x});
    const double min_y = std::min({p[0].y, p[1].y, p[2].y});
    const double max_y = std::max({p[0].y, p[1].y, p[2].y});
    if (max_x < cx - 0.50001 || min_x > cx + 0.50001) return false;
    if (max_y < cy - 0.50001 || min_y > cy + 0.50001) return false;
    for (std::size_t k = 0; k < 3; ++k) {
        const Point& a = p[k];
        const Point& b = p[(k + 1) % 3];
        const double nx = -(b.y - a.y);
        const double ny = b.x - a.x;
        const double d0 = nx * p[0].x + ny * p[0].y;
        const double d1 = nx * p[1].x + ny * p[1].y;
        const double d2 = nx * p[2].x + ny * p[2].y;
        const double centre = nx * cx + ny * cy;
        // Half the length of the unit square's shadow on this normal: for (-3, 4) it is 3.5. An
        // edge of zero length gives a zero normal, which separates nothing, so a collapsed
        // triangle still covers the texels it touches.
        const double reach = (std::fabs(nx) + std::fabs(ny)) * 0.5 + 0.0000001;
        if (std::max({d0, d1, d2}) < centre - reach || std::min({d0, d1, d2}) > centre + reach) return false;
    }
    return true;
}

using Texel = std::array<std::uint16_t, 2>;

std::vector<Texel> texels_of(const character::CharacterLod& level, const std::vector<Triangle>& triangles,
                             const std::vector<std::uint32_t>& group) {
    const int side = level.texture_side;
    // The set drops texels that several triangles of the island share, and orders the result by x
    // and then y.
    std::set<Texel> texels;
    for (std::uint32_t member : group) {
        const Triangle& tri = triangles[member];
        std::array<Point, 3> p{};
        for (std::size_t k = 0; k < 3; ++k) {
            const auto& uv = level.vertices.at(tri[k]).uv;
            // A uv of 65,535 lands exactly on side, one past the last texel, hence the clamp to
            // side - 1 below.
            p[k] = {side * static_cast<double>(uv[0]) / 65'535, side * static_cast<double>(uv[1]) / 65'535};
        }
        // Coordinates lie in [0, side], so the truncations are in range.
        const int x_from = std::max(static_cast<int>(std::min({p[0].x, p[1].x, p[2].x})) - 1, 0);
        const int x_to = std::min(static_cast<int>(std::max({p[0].x, p[1].x, p[2].x})), side - 1);
        const int y_from = std::max(static_cast<int>(std::min({p[0].y, p[1].y, p[2].y})) - 1, 0);
        const int y_to = std::min(static_cast<int>(std::max({p[0].y, p[1].y, p[2].y})), side - 1);
        for (int x = x_from; x <= x_to; ++x) {
            for (int y = y_from; y <= y_to; ++y) {
                if (covers(p, x, y)) texels.insert({static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)});
            }
        }
    }
    return {texels.begin(), texels.end()};
}

// Atlas cells: empty, or the piece (plus one) and source texel index they hold.
struct Cell {
    std::uint32_t piece_plus_one = 0;
    std::uint32_t source = 0;
};

class Atlas {
public:
    explicit Atlas(std::uint16_t side) : side_(side), cells_(std::size_t{side} * side) {}

    // Places the island (its texels are non-empty) and returns false when no
    // position fits.
    bool place(AtlasIsland& island, std::uint16_t source_side) {
        // The bounding box comes first, since positions are tried for its corner and the texels
        // follow relative to it.
        int min_x = island.texels[0][0], max_x = min_x;
        int min_y = island.texels[0][1], max_y = min_y;
        for (const Texel& t : island.texels) {
            min_x = std::min<int>(min_x, t[0]);
            max_x = std::max<int>(max_x, t[0]);
            min_y = std::min<int>(min_y, t[1]);
            max_y = std::max<int>(max_y, t[1]);
        }
        const int width = max_x - min_x + 1;
        const int height = max_y - min_y + 1;
        if (width > side_ || height > side_) return false;
        std::optional<std::array<int, 2>> at;
        // The island's own place in its source texture is tried first, giving an offset of zero.
        // It may lie outside the atlas when the source is larger, so its bounds are tested before
        // fits() looks up any cells.
        if (max_x < side_ && max_y < side_ && fits(island, source_side, min_x, min_y, min_x, min_y)) {
            at = std::array<int, 2>{min_x, min_y};
        }
        // Otherwise the first free corner wins, going along each row from the top. The limits keep
        // the whole bounding box inside the atlas.
        for (int y = 0; !at && y <= side_ - height; ++y) {
            for (int x = 0; x <= side_ - width; ++x) {
                if (fits(island, source_side, min_x, min_y, x, y)) {
                    at = std::array<int, 2>{x, y};
                    break;
                }
            }
        }
        if (!at) return false;
        // Offsets can be negative: a box starting at (10, 4) and placed at (0, 7) has the offset
        // (-10, 3).
        island.offset = {(*at)[0] - min_x, (*at)[1] - min_y};
        for (const Texel& t : island.texels) {
            cells_[cell(t[0] + island.offset[0], t[1] + island.offset[1])] = {
                static_cast<std::uint32_t>(island.piece + 1), source_index(t, source_side)};
        }
        return true;
    }

private:
    static std::uint32_t source_index(const Texel& t, std::uint16_t source_side) {
        return t[0] + std::uint32_t{t[1]} * source_side;
    }
    std::size_t cell(int x, int y) const { return static_cast<std::size_t>(y) * side_ + static_cast<std::size_t>(x); }

    // A cell taken by the same texel of the same piece may be shared.
    bool fits(const AtlasIsland& island, std::uint16_t source_side, int min_x, int min_y, int x, int y) const {
        // Only the island's own texels are tested, not its whole box, so islands can nest in each
        // other's gaps. Sharing lets two islands of one piece overlap where both touch the same
        // border texel.
        for (const Texel& t : island.texels) {
            const Cell& c = cells_[cell(x + (t[0] - min_x), y + (t[1] - min_y))];
            if (c.piece_plus_one != 0 &&
                (c.piece_plus_one != island.piece + 1 || c.source != source_index(t, source_side))) {
                return false;
            }
        }
        return true;
    }

    int side_;
    std::vector<Cell> cells_;
};

}  // namespace

Decoded<GearFile> GearFile::decode(std::span<const std::uint8_t> bytes) {
    Cursor in(bytes);
    GearFile file;
    file.version = detail::read_header_strict(in, "QMGR", 2, 1).version;
    const std::size_t slots = slot_count(file.version);
    const std::uint16_t count = in.read_u16();
    for (std::uint16_t i = 0; i < count && in.ok(); ++i) {
        const std::uint32_t id = in.read_u32();
        GearFamily family;
        family.slot = in.read_u8();
        const std::uint8_t hidden = in.read_u8();
        // Id, slot and hidden-bone count are checked before the bones and levels that follow are
        // read.
        if (!in.ok() || !detail::check(in, check_family(id, family.slot, hidden, slots))) break;
        family.hidden_bones = in.read_bytes(hidden);
        for (character::CharacterLod& level : family.levels) {
            if (in.ok()) level = character::CharacterLod::read(in);
        }
        if (!in.ok() || !detail::check(in, check_levels(family))) break;
        // emplace keeps the first family for an id and reports false for a repeat, which turns
        // into a failure here.
        in.check(file.families.emplace(id, std::move(family)).second, kDuplicateFamily);
    }
    in.finish();
    if (!in.ok()) return std::unexpected(in.error());
    return file;
}

// Applies the rules of decode to a file held in memory, including the slot limit of its version.
Checked GearFile::validate() const {
    if (version != 1 && version != 2) return detail::failure(kUnsupported);
    for (const auto& [id, family] : families) {
        if (Checked valid = check_family(id, family.slot, family.hidden_bones.size(), slot_count(version)); !valid) {
            return valid;
        }
        if (Checked valid = check_levels(family); !valid) return valid;
    }
    return {};
}

// The returned layout holds plain pointers to the body's level and to levels inside this file, so
// both must outlive it and stay unmodified. Its levels and bone_maps run in parallel, with the
// body at position 0.
Decoded<GearLayout> GearFile::layout(std::span<const character::Bone> skeleton, const character::CharacterBody& body,
                                     const WornGear& worn, std::size_t level) const {
    if (level >= body.levels.size() || level >= character::kLevelCeilings.size()) {
        return detail::failure(kMissingBodyLevel);
    }
    const character::CharacterLod& base = body.levels[level];
    const character::LevelCeiling& ceiling = character::kLevelCeilings[level];
    GearLayout out;
    out.levels.push_back(&base);
    // This reference is valid only until the loop below appends to bone_maps, so the map is filled
    // straight away.
    std::vector<std::uint8_t>& identity = out.bone_maps.emplace_back(base.palette.size());
    for (std::size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<std::uint8_t>(i);
    // Indexed by body bone, and shared by all slots, so the hidden bones of several pieces add up.
    HiddenBones hidden(body.bones.size(), false);

    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (worn[slot] == 0) continue;
        const auto found = families.find(worn[slot]);
        if (found == families.end()) return detail::failure(kMissingFamily);
        const GearFamily& family = found->second;
        if (family.slot != slot) return detail::failure(kOtherSlot);
        for (std::uint8_t gear_bone : family.hidden_bones) {
            if (gear_bone >= skeleton.size()) return detail::failure(kUnknownGearBone);
            // Gear and body number their bones differently, so names connect them. A body without
            // the bone is an error even though the gear only wants to hide it.
            const auto bone = body_bone(body, skeleton[gear_bone].name);
            if (!bone) return detail::failure(kBodyLacksBone);
            hidden[*bone] = true;
        }
        const character::CharacterLod& piece = family.levels[level];
        std::vector<std::uint8_t> map;
        map.reserve(piece.palette.size());
        for (std::uint8_t gear_bone : piece.palette) {
            if (gear_bone >= skeleton.size()) return detail::failure(kUnknownGearBone);
            const auto bone = body_bone(body, skeleton[gear_bone].name);
            if (!bone) return detail::failure(kBodyLacksBone);
            // The map leads from a place in the piece's palette to a place in the body level's
            // palette. If a gear bone's name matches body bone 9, and 9 is third in the body
            // palette, the entry is 2.
            const auto at = std::find(base.palette.begin(), base.palette.end(), *bone);
            if (at == base.palette.end()) return detail::failure(kBoneMissingFromLevel);
            map.push_back(static_cast<std::uint8_t>(at - base.palette.begin()));
        }
        out.levels.push_back(&piece);
        out.bone_maps.push_back(std::move(map));
    }

    // Hidden triangles count only against the body; the pieces are counted in full. A total equal
    // to the ceiling passes.
    std::size_t triangles = visible_triangles(base, hidden);
    for (std::size_t p = 1; p < out.levels.size(); ++p) triangles += out.levels[p]->indices.size() / 3;
    if (triangles > ceiling.triangles) return detail::failure(kTriangleCeiling);

    auto islands = atlas_layout(out.levels, hidden, ceiling.texture_side);
    if (!islands) return std::unexpected(islands.error());
    out.islands = std::move(*islands);

    // Colours are collected over all islands together, so equal colours in different pieces count
    // once. Texels outside the islands do not count.
    std::set<std::uint32_t> colours;
    for (const AtlasIsland& island : out.islands) {
        const character::CharacterLod& piece = *out.levels[island.piece];
        for (const auto& t : island.texels) {
            const std::size_t at = (t[0] + std::size_t{t[1]} * piece.texture_side) * 4;
            std::uint32_t rgba = 0;
            // Four bytes are packed into one number with the first on top, so 1, 2, 3, 4 becomes
            // 0x01020304.
            for (std::size_t k = 0; k < 4; ++k) rgba = rgba << 8 | piece.texels.at(at + k);
            colours.insert(rgba);
            if (colours.size() > kMaxColours) return detail::failure(kTooManyColours);
        }
    }
    return out;
}

// A face is hidden only when the strongest bone of all three corners is hidden, so faces on the
// border of a hidden region stay. An index outside its array also leaves the face visible.
bool hidden_face(const character::CharacterLod& level, std::array<std::uint32_t, 3> triangle,
                 const HiddenBones& hidden) {
    for (std::uint32_t index : triangle) {
        if (index >= level.vertices.size()) return false;
        const character::CharacterVertex& v = level.vertices[index];
        std::size_t dominant = 0;
        for (std::size_t k = 1; k < 4; ++k) {
            // The strict comparison gives ties to the earlier entry: weights 100, 100, 55, 0
            // choose entry 0.
            if (v.weights[k] > v.weights[dominant]) dominant = k;
        }
        const std::uint8_t palette_slot = v.bones[dominant];
        if (palette_slot >= level.palette.size()) return false;
        const std::uint8_t bone = level.palette[palette_slot];
        if (bone >= hidden.size() || !hidden[bone]) return false;
    }
    return true;
}

Decoded<std::vector<AtlasIsland>> atlas_layout(std::span<const character::CharacterLod* const> levels,
                                               const HiddenBones& hidden, std::uint16_t side) {
    std::vector<AtlasIsland> islands;
    for (std::size_t piece = 0; piece < levels.size(); ++piece) {
        const character::CharacterLod& level = *levels[piece];
        std::vector<Triangle> triangles;
        std::vector<std::uint32_t> numbers;  // each kept triangle's number in the level
        for (std::size_t t = 0; t < level.indices.size() / 3; ++t) {
            const Triangle tri = triangle_at(level, t);
            // Hidden bones remove faces from the body alone; gear is packed whole.
            if (piece == 0 && hidden_face(level, tri, hidden)) continue;
            triangles.push_back(tri);
            numbers.push_back(static_cast<std::uint32_t>(t));
        }
        for (const std::vector<std::uint32_t>& group : islands_of(level, triangles)) {
            AtlasIsland& island = islands.emplace_back();
            island.piece = piece;
            island.texels = texels_of(level, triangles, group);
            island.triangles.reserve(group.size());
            // Groups hold positions in the filtered list, and numbers turns them back into level
            // triangles. If triangle 0 is hidden, position 0 stands for triangle 1.
            for (std::uint32_t member : group) island.triangles.push_back(numbers[member]);
        }
    }
    // Larger islands go first, while the atlas still has room for them. The stable sort keeps
    // equal sizes in piece and root order, so the same input gives the same layout.
    std::stable_sort(islands.begin(), islands.end(),
                     [](const AtlasIsland& a, const AtlasIsland& b) { return a.texels.size() > b.texels.size(); });

    Atlas atlas(side);
    for (AtlasIsland& island : islands) {
        // place() reads the first texel to start its bounding box, so an empty island must be
        // refused before the call.
        if (island.texels.empty()) return detail::failure(kEmptyIsland);
        if (!atlas.place(island, levels[island.piece]->texture_side)) return detail::failure(kAtlasOverflow);
    }
    return islands;
}

}  // namespace qm_formats::gear
