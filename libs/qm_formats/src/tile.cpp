/*
 * Decodes a server tile, made of height samples, a hole mask, optional water and solid shapes, and
 * checks its geometry. ServerTile::decode follows the byte order of the file and fails the cursor
 * on faults of encoding, such as unknown flags or nonzero reserved bytes, before it passes the
 * tile to finish. ServerTile::validate judges the values: it checks samples, totals and ids over
 * both collider lists and calls each collider's own validate. Prisms in turn rely on
 * check_footprint, which tests the outline corner by corner and edge against edge.
 */
#include "qm_formats/tile.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "read.hpp"
#include "repeats.hpp"

namespace qm_formats::tile {
namespace {

constexpr char kTooLarge[] = "tile exceeds format limit";
constexpr char kUnsupportedTile[] = "unsupported server tile format";
constexpr char kUnsupportedCollision[] = "unsupported collision section version";
constexpr char kUnknownFlags[] = "unknown tile flags";
constexpr char kInvalidPrismCount[] = "invalid collision section length";
constexpr char kInvalidCylinderCount[] = "invalid cylinder section length";
constexpr char kUnknownKind[] = "unknown collider kind";

constexpr char kHeights[] = "tile needs 129 by 129 finite height samples";
constexpr char kTooManyColliders[] = "too many colliders in tile";
constexpr char kDuplicateId[] = "duplicate collider id in tile";
constexpr char kPrismVertexCount[] = "prism requires 3 to 8 vertices";
constexpr char kZeroIds[] = "collider and optional reference ids must be nonzero";
constexpr char kPrismPlane[] = "nonfinite prism plane";
constexpr char kLogSite[] = "a tree-site log switch names a solid prism and a valid site";
constexpr char kTreeSite[] = "a tree-site switch names a solid cylinder and a valid site";
constexpr char kPrismTop[] = "prism top must be finite and above its bottom at every vertex";
constexpr char kCylinderShape[] = "cylinder needs finite bounds, positive radius and top above bottom";
constexpr char kFootprintCount[] = "footprint requires 3 to 8 vertices";
constexpr char kFootprintUnused[] = "unused footprint vertices must be zero";
constexpr char kFootprintFinite[] = "footprint vertices must be finite";
constexpr char kFootprintConvex[] = "prism footprint must be strictly convex and nondegenerate";
constexpr char kFootprintCrossing[] = "prism footprint intersects itself";

constexpr std::uint16_t kCollisionPrisms = 1;
constexpr std::uint16_t kCollisionPrismsAndCylinders = 2;
constexpr std::uint8_t kFlagWater = 1;

// Turns closer to zero than this are degenerate.
constexpr double kMinTurn = 1e-8;

Checked failure(const char* text) { return std::unexpected(FormatError(text)); }

// climb_surface is taken as the highest kind, so a kind added after it needs this bound and the
// one in read_prism moved. The cast runs even for an unknown byte; the failed cursor is what marks
// the value as unusable.
ColliderKind read_kind(Cursor& in) {
    const std::uint8_t kind = in.read_u8();
    in.check(kind <= static_cast<std::uint8_t>(ColliderKind::climb_surface), kUnknownKind);
    return static_cast<ColliderKind>(kind);
}

std::optional<std::uint64_t> read_optional_id(Cursor& in) {
    const std::uint64_t id = in.read_u64();
    if (id == 0) return std::nullopt;
    return id;
}

// In the file a zero id means none, so a present zero could not be told from an absent id.
// Decoding never produces one, but a collider filled in by other code can hold it.
bool present_but_zero(const std::optional<std::uint64_t>& id) { return id.has_value() && *id == 0; }

// The reads must stay in this order: 8 + 1 + 1 + 2 + 20 + 16 = 48 bytes a record.
Cylinder read_cylinder(Cursor& in) {
    Cylinder c;
    c.id = in.read_u64();
    c.kind = read_kind(in);
    in.check(in.read_u8() == 0, kNonzeroReserved);
    c.surface_type = in.read_u16();
    c.centre_x = in.read_f32();
    c.centre_z = in.read_f32();
    c.radius = in.read_f32();
    c.bottom = in.read_f32();
    c.top = in.read_f32();
    c.switch_id = read_optional_id(in);
    c.platform_id = read_optional_id(in);
    return c;
}

bool all_finite(const std::vector<float>& values) {
    bool finite = true;
    for (float v : values) finite = finite && is_finite(v);  // no early exit: keeps the loop vectorisable
    return finite;
}

// Twice the signed area of the triangle a, b, c, in double precision on the
// widened coordinates; positive when c lies to the left of a -> b.
double turn(Vec2 a, Vec2 b, Vec2 c) {
    // Widening before subtracting keeps rounding in float from blurring the sign of a nearly
    // straight corner. For (0,0), (4,0), (4,3) the result is 4 * 3 - 0 * 4 = 12, twice the area of
    // 6.
    const double ax = a.x, az = a.z, bx = b.x, bz = b.z, cx = c.x, cz = c.z;
    return (bx - ax) * (cz - az) - (bz - az) * (cx - ax);
}

// Tells whether r lies on segment p-q only if the three are already known to be in line, which
// segments_meet settles with a turn of exactly 0. The bounds are inclusive, so an end point
// counts.
bool within_box(Vec2 p, Vec2 q, Vec2 r) {
    return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.z, q.z) <= r.z &&
           r.z <= std::max(p.z, q.z);
}

// Whether segments a-b and c-d cross (each strictly separates the other's
// ends) or touch (an end lies on the other segment).
bool segments_meet(Vec2 a, Vec2 b, Vec2 c, Vec2 d) {
    // o1 and o2 place c and d against the line a-b, o3 and o4 place a and b against c-d. For
    // (0,0)-(2,2) and (0,2)-(2,0) they are 4, -4, -4 and 4: opposite signs in both pairs, so the
    // segments cross.
    const double o1 = turn(a, b, c), o2 = turn(a, b, d), o3 = turn(c, d, a), o4 = turn(c, d, b);
    const bool cross = ((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0));
    const bool touch = (o1 == 0 && within_box(a, b, c)) || (o2 == 0 && within_box(a, b, d)) ||
                       (o3 == 0 && within_box(c, d, a)) || (o4 == 0 && within_box(c, d, b));
    return cross || touch;
}

}  // namespace

bool CellMask::get(std::uint32_t x, std::uint32_t z) const {
    if (x >= kCellsPerSide || z >= kCellsPerSide) throw std::out_of_range("cell outside tile");
    // Cells are stored row by row with the lowest bit first: x = 10, z = 0 is bit 2 of byte 1.
    // Taking the bit from x alone agrees with index as long as kCellsPerSide is a multiple of 8.
    const std::uint32_t index = x + kCellsPerSide * z;
    return (bytes[index / 8] >> (x % 8) & 1) != 0;
}

Checked check_footprint(std::uint8_t vertex_count, const std::array<Vec2, 8>& v) {
    const std::size_t n = vertex_count;
    // Comes first because n bounds every index below; eight vertices fill all ten places of w.
    if (n < 3 || n > 8) return failure(kFootprintCount);
    for (std::size_t i = n; i < 8; ++i) {
        // Bit patterns, so that -0.0 is refused too.
        if (std::bit_cast<std::uint32_t>(v[i].x) != 0 || std::bit_cast<std::uint32_t>(v[i].z) != 0) {
            return failure(kFootprintUnused);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_finite(v[i].x) || !is_finite(v[i].z)) return failure(kFootprintFinite);
    }
    // The outline with its first two vertices repeated after the last, so
    // that vertices i + 1 and i + 2 need no wrapping.
    std::array<Vec2, 10> w{};
    // Four vertices give v0, v1, v2, v3, v0, v1.
    for (std::size_t i = 0; i < n + 2; ++i) w[i] = v[i < n ? i : i - n];
    bool positive = false;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = turn(w[i], w[i + 1], w[i + 2]);
        // Three vertices in a line, or two equal neighbours, give a turn of 0 and are refused
        // here.
        if (!(t > kMinTurn || t < -kMinTurn)) return failure(kFootprintConvex);
        // Either winding is accepted: the first corner sets the sign that the others must share.
        if (i == 0) positive = t > 0;
        if ((t > 0) != positive) return failure(kFootprintConvex);
        // Edge i against every later edge that shares no vertex with it; the
        // last edge shares vertex 0 with edge 0.
        const std::size_t last = i == 0 ? n - 1 : n;
        // Equal turn signs are not enough, since a five-pointed star drawn in one stroke turns the
        // same way at every corner and still crosses itself. With n = 4 this compares edge 0 with
        // edge 2 and edge 1 with edge 3.
        for (std::size_t j = i + 2; j < last; ++j) {
            if (segments_meet(w[i], w[i + 1], w[j], w[j + 1])) return failure(kFootprintCrossing);
        }
    }
    return {};
}

Checked Prism::validate() const {
    // Tested ahead of check_footprint so that a bad count is reported with the prism's own
    // message.
    if (vertex_count < 3 || vertex_count > 8) return failure(kPrismVertexCount);
    if (id == 0 || present_but_zero(switch_id) || present_but_zero(platform_id)) return failure(kZeroIds);
    if (!is_finite(y_min) || !is_finite(top.x) || !is_finite(top.z) || !is_finite(top.constant)) {
        return failure(kPrismPlane);
    }
    // The site rules bind only switch ids that carry the kTreeSiteSwitch bit; other nonzero ids
    // pass unexamined.
    if (switch_id && (*switch_id & kTreeSiteSwitch) != 0) {
        // Prisms carry only the fallen log of a tree site; standing trunks are cylinders.
        if ((*switch_id & kLogSwitch) == 0) return failure(kTreeSite);
        if ((*switch_id & kUnusedSiteBits) != 0 || kind != ColliderKind::solid) return failure(kLogSite);
    }
    // Must precede the height loop, which then works on finite vertices of a convex outline.
    if (Checked footprint = check_footprint(vertex_count, vertices); !footprint) return footprint;
    for (std::size_t i = 0; i < vertex_count; ++i) {
        const float height = top.height_at(vertices[i].x, vertices[i].z);
        // A plane over a convex outline is lowest at a corner, so testing the vertices covers the
        // whole top. The height can overflow even when every coefficient is finite, and a top
        // level with y_min is refused.
        if (!is_finite(height) || !(height > y_min)) return failure(kPrismTop);
    }
    return {};
}

Checked Cylinder::validate() const {
    if (id == 0 || present_but_zero(switch_id) || present_but_zero(platform_id)) return failure(kZeroIds);
    // The extents are tested as well as the fields, because finite values can still overflow when
    // added: 3e38 + 1e38 is beyond the largest float, about 3.4e38.
    const bool finite = is_finite(centre_x) && is_finite(centre_z) && is_finite(radius) && is_finite(bottom) &&
                        is_finite(top) && is_finite(centre_x - radius) && is_finite(centre_x + radius) &&
                        is_finite(centre_z - radius) && is_finite(centre_z + radius);
    if (!finite || !(radius > 0) || !(top > bottom)) return failure(kCylinderShape);
    if (switch_id && (*switch_id & kTreeSiteSwitch) != 0) {
        // The counterpart of the rule in Prism::validate: the log of a site is a prism, so a
        // cylinder may not carry the log bit.
        if ((*switch_id & kLogSwitch) != 0) return failure(kLogSite);
        if (kind != ColliderKind::solid || (*switch_id & kUnusedSiteBits) != 0) return failure(kTreeSite);
    }
    return {};
}

static_assert(sizeof(Vec2) == 8 && std::is_trivially_copyable_v<Vec2>, "vertices are copied as the file's f32 pairs");

Prism read_prism(Cursor& in) {
    // The record is taken whole and read at the byte table's offsets; its
    // kind and its reserved tail are the only faults it can hold.
    Prism p;
    const auto r = in.take(kPrismRecordBytes);
    // A short take leaves a default prism, and the failed cursor then ends the loop in decode.
    if (r.size() != kPrismRecordBytes) return p;
    p.id = detail::load<std::uint64_t>(r, 0);
    p.vertex_count = r[8];
    in.check(r[9] <= static_cast<std::uint8_t>(ColliderKind::climb_surface), kUnknownKind);
    p.kind = static_cast<ColliderKind>(r[9]);
    p.surface_type = detail::load<std::uint16_t>(r, 10);
    p.y_min = detail::load<float>(r, 12);
    p.top.x = detail::load<float>(r, 16);
    p.top.z = detail::load<float>(r, 20);
    p.top.constant = detail::load<float>(r, 24);
    // The same zero-means-none rule as read_optional_id, applied to bytes that have already left
    // the cursor.
    if (const auto id = detail::load<std::uint64_t>(r, 28); id != 0) p.switch_id = id;
    if (const auto id = detail::load<std::uint64_t>(r, 36); id != 0) p.platform_id = id;
    // All eight vertices are copied, 64 bytes up to offset 108, whatever vertex_count says, so
    // that check_footprint can insist on zeros in the unused ones.
    std::memcpy(p.vertices.data(), r.data() + 44, 64);
    // The last 20 bytes are gathered as 8 + 8 + 4, so one comparison finds any bit set among them.
    const std::uint64_t reserved = detail::load<std::uint64_t>(r, 108) | detail::load<std::uint64_t>(r, 116) |
                                   detail::load<std::uint32_t>(r, 124);
    in.check(reserved == 0, kNonzeroReserved);
    return p;
}

Decoded<ServerTile> ServerTile::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxTileBytes) return std::unexpected(FormatError(kTooLarge));
    Cursor in(bytes);
    // Header bytes 6 and 7 are this kind's collision section version.
    const FileHeader header = read_header(in, "QMTL", {1}, kUnsupportedTile, Reserved::kKindDefined);
    // Low byte first: bytes 2 and 0 make version 2.
    const std::uint16_t collision = static_cast<std::uint16_t>(header.reserved[0] | header.reserved[1] << 8);
    in.check(collision == kCollisionPrisms || collision == kCollisionPrismsAndCylinders, kUnsupportedCollision);

    ServerTile t;
    t.x = in.read_i32();
    t.z = in.read_i32();
    const std::uint8_t flags = in.read_u8();
    // Works as a test for unknown bits because the one known flag is 1, leaving 0 and 1 as the
    // legal values. A second flag would need a mask here and in the water test below.
    in.check(flags <= kFlagWater, kUnknownFlags);
    detail::read_reserved(in, 3);
    t.heights = in.read_f32s(kSampleCount);
    detail::read_into(in, t.holes.bytes);
    if (in.ok() && flags == kFlagWater) {
        Water& water = t.water.emplace();
        detail::read_into(in, water.cells.bytes);
        water.heights = in.read_f32s(kSampleCount);
    }

    const std::size_t prisms = in.checked_count(in.read_u32(), kMaxColliders, kPrismRecordBytes, kInvalidPrismCount);
    t.prisms.reserve(prisms);
    for (std::size_t i = 0; i < prisms && in.ok(); ++i) t.prisms.push_back(read_prism(in));

    // A version 1 tile ends after its prisms, while version 2 has a cylinder count even when it is
    // 0. Both shapes share one limit, so cylinders may only use what the prisms left.
    if (collision == kCollisionPrismsAndCylinders) {
        const std::size_t cylinders =
            in.checked_count(in.read_u32(), kMaxColliders - prisms, kCylinderRecordBytes, kInvalidCylinderCount);
        t.cylinders.reserve(cylinders);
        for (std::size_t i = 0; i < cylinders && in.ok(); ++i) t.cylinders.push_back(read_cylinder(in));
    }
    return finish(in, std::move(t));
}

Checked ServerTile::validate() const {
    if (heights.size() != kSampleCount || !all_finite(heights)) return failure(kHeights);
    // Water heights must be finite at every sample, whatever the cell mask says.
    if (water && (water->heights.size() != kSampleCount || !all_finite(water->heights))) return failure(kHeights);
    if (prisms.size() > kMaxColliders || prisms.size() + cylinders.size() > kMaxColliders) {
        return failure(kTooManyColliders);
    }
    // Prisms first, then cylinders: an id repeats when it equals any earlier
    // collider's id of either shape.
    std::vector<std::uint64_t> ids;
    ids.reserve(prisms.size() + cylinders.size());
    for (const Prism& p : prisms) ids.push_back(p.id);
    for (const Cylinder& c : cylinders) ids.push_back(c.id);
    // One search covers both lists, so the position counts through the prisms first: with 3
    // prisms, a repeat at 4 is cylinders[1].
    const std::size_t repeat = detail::first_repeat<std::uint64_t>(ids);
    for (std::size_t i = 0; i < prisms.size(); ++i) {
        // A collider's own faults are reported before its repeated id. Two colliders with id 0
        // therefore fail on the zero id of the first, not as duplicates.
        if (Checked valid = prisms[i].validate(); !valid) return valid;
        if (i == repeat) return failure(kDuplicateId);
    }
    for (std::size_t i = 0; i < cylinders.size(); ++i) {
        if (Checked valid = cylinders[i].validate(); !valid) return valid;
        if (prisms.size() + i == repeat) return failure(kDuplicateId);
    }
    return {};
}

}  // namespace qm_formats::tile
