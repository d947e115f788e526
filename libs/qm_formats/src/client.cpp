/*
 * Turns the bytes of a client tile into a ClientTile and checks one for consistency.
 * ClientTile::decode moves a single cursor through the sections in a fixed order and lends it to
 * small element readers, so a field read out of turn shifts whatever follows. The cursor carries
 * the failure state, and the loops stop once it has failed. Readers refuse what the decoded types
 * could not show later, such as nonzero reserved bytes, while ranges and references between lists
 * are left to ClientTile::validate, which returns the first error it meets.
 */
#include "qm_formats/client.hpp"

#include <algorithm>
#include <type_traits>

#include "checks.hpp"
#include "read.hpp"

namespace qm_formats::client {
namespace {

// These three are raised while decoding; the texts in the next group are returned by the
// validation.
constexpr char kUnknownStage[] = "unknown life stage";
constexpr char kUnknownLitterFlag[] = "unknown litter map flag";
constexpr char kUnknownDetailFlag[] = "unknown part detail flag";

constexpr char kGridSizes[] = "client tile grids have the wrong size";
constexpr char kChunkSamplesText[] = "terrain chunk needs 81 samples";
constexpr char kSplatWeights[] = "splat weights must sum to 255 over used layers";
constexpr char kScatter[] = "ground cover names an unknown scatter plant";
constexpr char kNoSlot[] = "sites of a class with no species slot";
constexpr char kBadAnchor[] = "invalid plant anchor";
constexpr char kBadPart[] = "invalid static part";
constexpr char kBadStorey[] = "invalid storey volume";
constexpr char kBadLight[] = "invalid local light";
constexpr char kBadSound[] = "invalid sound placement";
constexpr char kBadWater[] = "invalid water look";
constexpr char kBadDetail[] = "invalid part detail";
constexpr char kBadBlocker[] = "invalid camera blocker";
constexpr char kBadZone[] = "invalid camera zone";
constexpr char kLitterSize[] = "litter map needs one byte per 2 m cell";
constexpr char kTooManyRecords[] = "too many client tile records";

// Ground cover names its plant by a byte index, so 255 plants use indices 0 to 254.
constexpr std::size_t kMaxScatter = 255;
// The water map accepts values from 0 to the number of looks, so 255 looks use the whole range of
// a byte.
constexpr std::size_t kMaxWaterLooks = 255;
constexpr std::size_t kMaxVertices = 16'777'216;
constexpr std::size_t kMaxIndices = 67'108'864;
constexpr std::size_t kMinFootprint = 3;
constexpr std::size_t kMaxFootprint = 32;

// Smallest encoded sizes, for the count checks.
constexpr std::uint64_t kAnchorBytes = 24;
constexpr std::uint64_t kMinPartBytes = 16;
constexpr std::uint64_t kVertexBytes = 28;
constexpr std::uint64_t kMinStoreyBytes = 20;
constexpr std::uint64_t kLightBytes = 48;
constexpr std::uint64_t kSoundBytes = 28;
constexpr std::uint64_t kWaterLookBytes = 20;
constexpr std::uint64_t kBlockerBytes = 32;
constexpr std::uint64_t kMinZoneBytes = 20;

// A braced list is evaluated left to right, which fixes the order of the reads. The same calls as
// plain function arguments could run in any order and swap coordinates.
Vec3 read_vec3(Cursor& in) { return {in.read_f32(), in.read_f32(), in.read_f32()}; }
Point2 read_point(Cursor& in) { return {in.read_f32(), in.read_f32()}; }

// The cast keeps the bit pattern, so byte 0xff becomes -1 and 0x80 becomes -128.
template <std::size_t N>
std::array<std::int8_t, N> read_i8s(Cursor& in) {
    std::array<std::int8_t, N> out{};
    for (auto& v : out) v = static_cast<std::int8_t>(in.read_u8());
    return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> read_u8s(Cursor& in) {
    std::array<std::uint8_t, N> out{};
    for (auto& v : out) v = in.read_u8();
    return out;
}

// Fills a grid of small byte records with one copy: the records are their
// own byte form (no padding, single-byte fields), so a tile's 66,000 grid
// records do not cost 200,000 cursor reads.
template <class T>
void read_grid(Cursor& in, std::vector<T>& grid) {
    // An alignment of one rules out ordinary multi-byte fields, whose padding and byte order a
    // plain copy could not handle.
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) == 1);
    // The byte count comes from the grid's present size, not from the input, so the caller must
    // pass a grid that already has its final length.
    const auto bytes = in.take(grid.size() * sizeof(T));
    // An empty vector may have a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (in.ok() && !grid.empty()) std::memcpy(grid.data(), bytes.data(), bytes.size());
}

// Reads `count` records after checking the count against its limit and the
// records' smallest size.
template <class T, class Read>
std::vector<T> read_list(Cursor& in, std::uint64_t limit, std::uint64_t min_bytes, Read read) {
    // The count is checked before the reserve, so a huge count in a short input cannot cause a
    // huge allocation. Ten anchors, for example, need at least 240 bytes still to come.
    const std::size_t count = in.checked_count(in.read_u32(), limit, min_bytes, kInvalidSectionLength);
    std::vector<T> out;
    out.reserve(count);
    // If a read fails midway, the damaged record is still appended and the loop then ends; the
    // list has meaning only while the cursor is ok.
    for (std::size_t i = 0; i < count && in.ok(); ++i) out.push_back(read(in));
    return out;
}

TerrainChunk read_chunk(Cursor& in) {
    TerrainChunk c;
    c.layers = read_u8s<4>(in);
    read_grid(in, c.weights);
    return c;
}

// Reads the 24 bytes of kAnchorBytes. An empty stage is accepted here as a missing life stage, but
// anchor_is_valid refuses it, so it ends as an invalid anchor and not as an unknown stage.
Anchor read_anchor(Cursor& in) {
    Anchor a;
    a.species = in.read_u16();
    const std::uint8_t stage = in.read_u8();
    if (stage == plant::kEmptyStage) {
        a.life_stage.reset();
    } else {
        // The stage is stored even when this check fails; the failed cursor then makes read_list
        // stop after this record.
        in.check(stage < plant::kLifeStageCount, kUnknownStage);
        a.life_stage = stage;
    }
    a.variant = in.read_u8();
    a.position = read_vec3(in);
    a.yaw = in.read_u16();
    detail::read_reserved(in, 2);
    a.scale = in.read_f32();
    return a;
}

// The fields add up to 12 + 4 + 8 + 4 = 28 bytes, which must stay equal to kVertexBytes.
StaticVertex read_vertex(Cursor& in) {
    StaticVertex v;
    v.position = read_vec3(in);
    v.normal = read_i8s<4>(in);
    v.uv = read_point(in);
    v.light = read_u8s<4>(in);
    return v;
}

// Reads a part without its detail, which is stored after the litter map and filled in by
// ClientTile::decode. Vertices and indices each bring their own count.
StaticPart read_part(Cursor& in) {
    StaticPart p;
    p.value = in.read_u32();
    p.bytes = read_u8s<2>(in);
    p.texture = in.read_u16();
    p.links = {in.read_u64(), in.read_u64()};
    p.reference = read_vec3(in);
    p.vertices = read_list<StaticVertex>(in, kMaxVertices, kVertexBytes, read_vertex);
    // Indices take four bytes each. That they form whole triangles and stay within the vertices is
    // left to part_is_valid.
    const std::size_t indices = in.checked_count(in.read_u32(), kMaxIndices, 4, kInvalidSectionLength);
    p.indices = in.read_u32s(indices);
    return p;
}

// Takes a count the caller has already read, because other fields lie between it and the points.
// Up to 255 points are accepted here; the limit of 3 to 32 is applied by volume_is_valid. The copy
// relies on Point2 being two packed floats, which ClientTile::decode asserts.
std::vector<Point2> read_footprint(Cursor& in, std::uint8_t count) {
    std::vector<Point2> points;
    const auto bytes = in.take(std::size_t{count} * 8);
    if (!in.ok()) return points;
    points.resize(count);
    if (count != 0) std::memcpy(points.data(), bytes.data(), bytes.size());
    return points;
}

// The point count comes ahead of the reserved bytes, so it is held in a local until the footprint
// is reached.
StoreyVolume read_storey(Cursor& in) {
    StoreyVolume s;
    s.id = in.read_u32();
    s.value = in.read_u8();
    const std::uint8_t points = in.read_u8();
    detail::read_reserved(in, 2);
    s.footprint = read_footprint(in, points);
    s.bottom = in.read_f32();
    s.top = in.read_f32();
    return s;
}

LocalLight read_light(Cursor& in) {
    LocalLight l;
    l.position = read_vec3(in);
    l.colour = read_vec3(in);
    l.radius = in.read_f32();
    // The kind, a byte and two reserved bytes, read as one u32.
    const std::uint32_t packed = in.read_u32();
    // A value below 65,536 has its upper two bytes clear, and those are the reserved ones. For
    // example 0x00000301 passes and gives kind 1 and value 3.
    in.check(packed < 65'536, kNonzeroReserved);
    l.kind = packed & 0xff;
    l.value = (packed >> 8) & 0xff;
    l.seed = in.read_u32();
    l.mist_radius = in.read_f32();
    l.extra = in.read_u64();
    return l;
}

SoundPlacement read_sound(Cursor& in) {
    SoundPlacement s;
    s.position = read_vec3(in);
    s.radius = in.read_f32();
    s.value = in.read_u32();
    s.extra = in.read_u64();
    return s;
}

WaterLook read_water_look(Cursor& in) {
    WaterLook w;
    w.deep = in.read_u8();
    w.shallow = in.read_u8();
    w.clarity = in.read_u8();
    w.shore_band = in.read_u8();
    w.flow = read_point(in);
    w.extra = in.read_u64();
    return w;
}

CameraBlocker read_blocker(Cursor& in) {
    CameraBlocker b;
    b.centre = read_vec3(in);
    b.half_extents = read_vec3(in);
    b.yaw = in.read_u16();
    b.kind = in.read_u8();
    detail::read_reserved(in, 1);
    b.part = in.read_u32();
    return b;
}

// The same shape as a storey volume, but here the point count comes first and the flag second. The
// flag's range is checked in ClientTile::validate.
CameraZone read_zone(Cursor& in) {
    CameraZone z;
    const std::uint8_t points = in.read_u8();
    z.flag = in.read_u8();
    detail::read_reserved(in, 2);
    z.footprint = read_footprint(in, points);
    z.bottom = in.read_f32();
    z.top = in.read_f32();
    z.extra = in.read_u64();
    return z;
}

// Takes 24 bytes and has no count or part index of its own: records match parts by position.
PartDetail read_detail(Cursor& in) {
    PartDetail d;
    d.kind = in.read_u8();
    d.emission = in.read_u8();
    d.night_texture = in.read_u16();
    d.centre = read_vec3(in);
    d.near = in.read_f32();
    d.far = in.read_f32();
    return d;
}

bool finite3(const Vec3& v) { return detail::all_finite(v); }
// NaN and infinity fail the first test, zero and negative values the second.
bool positive_finite(float v) { return is_finite(v) && v > 0; }

// The four weights of a sample are shares of 255, so 200, 55, 0, 0 passes when the last two layers
// are unused. A nonzero weight on an unused layer is refused even if the sum is right.
Checked validate_chunk(const TerrainChunk& c) {
    if (c.weights.size() != kChunkSamples) return detail::failure(kChunkSamplesText);
    for (const auto& sample : c.weights) {
        unsigned sum = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            if (c.layers[k] == kUnusedLayer && sample[k] != 0) return detail::failure(kSplatWeights);
            sum += sample[k];
        }
        if (sum != 255) return detail::failure(kSplatWeights);
    }
    return {};
}

// This is where an anchor without a life stage or with species 0 is turned away, and the variant
// is limited to 0, 1 or 2.
bool anchor_is_valid(const Anchor& a) {
    return a.species != 0 && a.life_stage.has_value() && a.variant <= 2 && finite3(a.position) &&
           positive_finite(a.scale);
}

// The texture is a zero-based index, so a tile with parts needs at least one texture. Indices must
// come in threes and lie below the vertex count: with 4 vertices, index 3 passes and 4 fails.
bool part_is_valid(const StaticPart& p, std::size_t textures) {
    if (p.texture >= textures || !finite3(p.reference) || p.vertices.empty() || p.indices.empty() ||
        p.indices.size() % 3 != 0) {
        return false;
    }
    const std::uint64_t vertex_count = p.vertices.size();
    return std::ranges::all_of(p.indices, [&](std::uint32_t i) { return i < vertex_count; }) &&
           std::ranges::all_of(p.vertices, [](const StaticVertex& v) {
               return finite3(v.position) && detail::all_finite(v.uv);
           });
}

// Colour components have no upper limit and may be zero, and so may the mist radius; the light's
// own radius must be above zero.
bool light_is_valid(const LocalLight& l) {
    return finite3(l.position) && finite3(l.colour) &&
           std::ranges::none_of(l.colour, [](float c) { return c < 0; }) && positive_finite(l.radius) &&
           is_finite(l.mist_radius) && l.mist_radius >= 0;
}

// The night texture may equal the number of textures, unlike a part's own texture, so with 2
// textures the values 0, 1 and 2 pass. The near distance needs no finite test: NaN fails the
// comparisons and infinity exceeds a finite far.
bool detail_is_valid(const PartDetail& d, std::size_t textures) {
    return d.kind <= 7 && d.night_texture <= textures && finite3(d.centre) && d.near >= 0 && is_finite(d.far) &&
           d.near <= d.far;
}

// The part is either kNoPart or a zero-based index into the tile's parts, hence the count passed
// in.
bool blocker_is_valid(const CameraBlocker& b, std::size_t parts) {
    return finite3(b.centre) && std::ranges::all_of(b.half_extents, positive_finite) &&
           (b.part == kNoPart || b.part < parts);
}

}  // namespace

// Used for both storeys and camera zones. A volume of no height is refused, since top must lie
// strictly above bottom. The shape of the footprint, such as crossing edges, is not examined.
bool volume_is_valid(std::span<const Point2> footprint, float bottom, float top) {
    return footprint.size() >= kMinFootprint && footprint.size() <= kMaxFootprint &&
           std::ranges::all_of(footprint, [](const Point2& p) { return detail::all_finite(p); }) &&
           is_finite(bottom) && is_finite(top) && top > bottom;
}

Decoded<ClientTile> ClientTile::decode(std::span<const std::uint8_t> bytes) {
    static_assert(sizeof(Point2) == 8);
    Cursor in(bytes);
    read_header(in, "QMCT", {3});
    ClientTile t;
    t.key.x = in.read_i32();
    t.key.z = in.read_i32();
    for (TerrainChunk& c : t.chunks) c = read_chunk(in);
    // The grids are copied as raw bytes, so these sizes are part of the format: a changed struct
    // must fail to build here.
    static_assert(sizeof(GroundCover) == 2 && sizeof(t.normals[0]) == 4);
    read_grid(in, t.normals);
    read_grid(in, t.ground_cover);

    const std::size_t scatter = in.checked_count(in.read_u32(), kMaxScatter, 2, kInvalidSectionLength);
    t.scatter_plants = in.read_u16s(scatter);
    t.slots = plant::SlotTable::read(in);
    // There is one site list for each class, in class order, with no count in front of them.
    for (std::uint8_t c = 0; c < plant::kClassCount && in.ok(); ++c) t.sites[c] = plant::SiteList::read(in, c);

    t.anchors = read_list<Anchor>(in, kMaxRecords, kAnchorBytes, read_anchor);
    t.textures = read_list<foliage::IndexedTexture>(in, kMaxRecords, foliage::IndexedTexture::kMinBytes,
                                                    foliage::IndexedTexture::read);
    t.parts = read_list<StaticPart>(in, kMaxRecords, kMinPartBytes, read_part);
    t.storeys = read_list<StoreyVolume>(in, kMaxRecords, kMinStoreyBytes, read_storey);
    t.lights = read_list<LocalLight>(in, kMaxRecords, kLightBytes, read_light);
    t.sounds = read_list<SoundPlacement>(in, kMaxRecords, kSoundBytes, read_sound);
    t.water_looks = read_list<WaterLook>(in, kMaxWaterLooks, kWaterLookBytes, read_water_look);
    t.water_map = in.read_bytes(kWaterCells);
    t.camera_blockers = read_list<CameraBlocker>(in, kMaxRecords, kBlockerBytes, read_blocker);
    t.camera_zones = read_list<CameraZone>(in, kMaxRecords, kMinZoneBytes, read_zone);

    const std::uint8_t litter = in.read_u8();
    // Flag 0 leaves the map absent and flag 1 is followed by exactly kLitterCells bytes. The check
    // comes first so that a bad flag reads nothing more.
    if (in.check(litter <= 1, kUnknownLitterFlag) && litter == 1) t.litter_map = in.read_bytes(kLitterCells);

    // Part details are a later addition: a file may end before them.
    if (in.ok() && in.remaining() > 0) {
        // The flag must be 1, because a tile without details simply ends earlier. One record per
        // part follows, so ten parts add 1 + 240 bytes.
        in.check(in.read_u8() == 1, kUnknownDetailFlag);
        for (StaticPart& p : t.parts) {
            if (!in.ok()) break;
            p.detail = read_detail(in);
        }
    }
    return finish(in, std::move(t));
}

// Also covers tiles built in memory, which is why sizes and limits that decoding already ensures
// are tested again.
Checked ClientTile::validate() const {
    if (chunks.size() != kChunkCount || normals.size() != kHeightSamples || ground_cover.size() != kHeightSamples ||
        water_map.size() != kWaterCells) {
        return detail::failure(kGridSizes);
    }
    for (const TerrainChunk& c : chunks) {
        if (Checked valid = validate_chunk(c); !valid) return valid;
    }

    // Where the amount is 0 the plant index is ignored, so a tile with no cover at all may have an
    // empty plant list.
    const bool scatter_valid =
        scatter_plants.size() <= kMaxScatter &&
        std::ranges::none_of(scatter_plants, [](std::uint16_t code) { return code == 0; }) &&
        std::ranges::all_of(ground_cover,
                            [&](const GroundCover& g) { return g.amount == 0 || g.plant < scatter_plants.size(); });
    if (!scatter_valid) return detail::failure(kScatter);

    // The slots are checked first because the site states below are judged against them.
    if (Checked valid = slots.validate(); !valid) return valid;
    for (std::uint8_t c = 0; c < plant::kClassCount; ++c) {
        if (Checked valid = sites[c].validate(c); !valid) return valid;
        if (Checked valid = sites[c].validate_states(c, slots); !valid) return valid;
        // A class may have slots and no sites, but not sites without a slot.
        if (slots.used(c) == 0 && !sites[c].sites.empty()) return detail::failure(kNoSlot);
    }

    if (!std::ranges::all_of(anchors, anchor_is_valid)) return detail::failure(kBadAnchor);
    for (const foliage::IndexedTexture& texture : textures) {
        if (Checked valid = texture.validate(); !valid) return valid;
    }
    if (!std::ranges::all_of(parts, [&](const StaticPart& p) { return part_is_valid(p, textures.size()); })) {
        return detail::failure(kBadPart);
    }
    if (!std::ranges::all_of(storeys, [](const StoreyVolume& s) {
            return s.id != 0 && volume_is_valid(s.footprint, s.bottom, s.top);
        })) {
        return detail::failure(kBadStorey);
    }
    if (!std::ranges::all_of(lights, light_is_valid)) return detail::failure(kBadLight);
    if (!std::ranges::all_of(sounds, [](const SoundPlacement& s) {
            return finite3(s.position) && positive_finite(s.radius);
        })) {
        return detail::failure(kBadSound);
    }

    // A map value may equal the number of looks: with 2 looks, 0, 1 and 2 pass and 3 fails.
    const bool water_valid =
        water_looks.size() <= kMaxWaterLooks &&
        std::ranges::all_of(water_map, [&](std::uint8_t look) { return look <= water_looks.size(); }) &&
        std::ranges::all_of(water_looks, [](const WaterLook& w) { return detail::all_finite(w.flow); });
    if (!water_valid) return detail::failure(kBadWater);

    // Kept apart from the part check above so that a bad detail gets its own error text.
    if (!std::ranges::all_of(parts, [&](const StaticPart& p) { return detail_is_valid(p.detail, textures.size()); })) {
        return detail::failure(kBadDetail);
    }
    if (!std::ranges::all_of(camera_blockers,
                             [&](const CameraBlocker& b) { return blocker_is_valid(b, parts.size()); })) {
        return detail::failure(kBadBlocker);
    }
    if (!std::ranges::all_of(camera_zones, [](const CameraZone& z) {
            return volume_is_valid(z.footprint, z.bottom, z.top) && z.flag <= 1;
        })) {
        return detail::failure(kBadZone);
    }
    // An absent litter map is valid; one that is present must have its full size.
    if (litter_map && litter_map->size() != kLitterCells) return detail::failure(kLitterSize);

    const std::size_t counts[] = {anchors.size(), parts.size(),           storeys.size(),     lights.size(),
                                  sounds.size(),  camera_blockers.size(), camera_zones.size()};
    if (std::ranges::any_of(counts, [](std::size_t n) { return n > kMaxRecords; })) {
        return detail::failure(kTooManyRecords);
    }
    return {};
}

}  // namespace qm_formats::client
