/*
 * Decodes and checks the binary description of one foliage species: its textures, palette rows,
 * litter, canopy shapes and the meshes for each life stage. FoliageSpecies::decode walks the bytes
 * strictly in file order with one cursor, and the small readers below each consume one nested
 * record from it. Loops stop once the cursor has failed, so a broken file costs little more work.
 * The validate methods hold the rules on the values themselves and need no cursor, so they also
 * serve species built in memory.
 */
#include "qm_formats/foliage.hpp"

#include <algorithm>

#include "checks.hpp"
#include "qm_formats/plant.hpp"
#include "read.hpp"

namespace qm_formats::foliage {
namespace {

constexpr char kBadSides[] = "texture sides must be powers of two from 16 to 512";
constexpr char kUnknownPage[] = "texture names an unknown palette page";
constexpr char kUnknownFlag[] = "texture carries an unknown flag";
constexpr char kTexelCount[] = "texture size does not match its texels";

constexpr char kUnknownClass[] = "unknown plant class";
constexpr char kNoSpecies[] = "foliage names no species";
constexpr char kTextureCount[] = "foliage needs one to sixteen textures";
constexpr char kUnknownRow[] = "foliage names an unknown palette row";
constexpr char kVariantCount[] = "a species needs one to three variants";
constexpr char kBadCanopy[] = "invalid canopy shapes";
constexpr char kSnagCanopy[] = "a snag has no canopy";
constexpr char kTooManyLitter[] = "too many litter meshes";
constexpr char kBadLitter[] = "invalid litter mesh";
constexpr char kLitterAmount[] = "litter amount without a litter mesh";
constexpr char kStageLacked[] = "mesh for a stage its class lacks";
constexpr char kStageMissing[] = "species lacks a mesh for a life stage";
constexpr char kStageVariants[] = "every stage needs the species' variant count";
constexpr char kLevelCount[] = "a stage needs one to four levels of detail";
constexpr char kMissingTexture[] = "vertex names a missing texture";
constexpr char kMoreClumps[] = "a level has more clumps than level 0";

constexpr char kLevelShape[] = "foliage level needs vertices and whole triangles";
constexpr char kIndexOutside[] = "foliage index outside its vertices";
constexpr char kVertexNotFinite[] = "foliage vertex is not finite";
constexpr char kWoodCount[] = "leaf clumps must start on a triangle";
constexpr char kClumpOrder[] = "leaf clump ranges must ascend by whole triangles";
constexpr char kClumpEnd[] = "leaf clumps must run to the end of the index buffer";
constexpr char kClumpMembership[] = "every triangle must belong wholly to wood or to the clump of its range";

constexpr std::size_t kMaxPaletteRows = 256;
constexpr std::size_t kMaxLitterMeshes = 8;
constexpr std::size_t kMaxLitterVertices = 256;
constexpr std::size_t kMaxLitterIndices = 768;
constexpr std::size_t kMaxVariants = 3;
constexpr std::size_t kMaxShapes = 16;
constexpr std::size_t kMaxTextures = 16;
constexpr std::size_t kMaxLevels = 4;
// At most 65,535 vertices keeps the highest index at 65,534, which fits the 16-bit index buffer.
constexpr std::size_t kMaxLodVertices = 65'535;
// A multiple of three, so a full buffer holds 262,140 whole triangles.
constexpr std::size_t kMaxLodIndices = 786'420;
constexpr std::uint8_t kMaxPaletteRow = 31;

// Smallest encoded sizes, for the count checks.
constexpr std::uint64_t kMinLitterMeshBytes = 8;
// Three floats of position plus one colour byte. The two are stored as separate arrays but share
// one count.
constexpr std::uint64_t kLitterVertexBytes = 13;
constexpr std::uint64_t kMinVariantBytes = 4;
// Five floats: three for the centre and two for the sizes.
constexpr std::uint64_t kShapeBytes = 20;
constexpr std::uint64_t kVertexBytes = 32;

bool is_texture_side(std::uint16_t side) { return side >= 16 && side <= 512 && std::has_single_bit(side); }

// The clump a triangle's vertices carry, widened so that the wood mark can
// never equal a clump number.
constexpr std::uint32_t kWood = 0xffff'ffff;
// Clump numbers come from a position in clump_ends, which can be compared with this value directly
// once it is 32 bits wide.
std::uint32_t carried_clump(const FoliageVertex& v) { return v.clump == kWoodClump ? kWood : v.clump; }

FoliageVertex read_vertex(Cursor& in) {
    FoliageVertex v;
    // Braced lists evaluate their elements from left to right, so the three reads happen in file
    // order. Ordinary function arguments would not give that guarantee.
    v.position = {in.read_f32(), in.read_f32(), in.read_f32()};
    for (auto& n : v.normal) n = static_cast<std::int8_t>(in.read_u8());
    v.uv = {in.read_f32(), in.read_f32()};
    v.texture = in.read_u8();
    v.bend = in.read_u8();
    v.phase = in.read_u8();
    v.flags = in.read_u8();
    v.clump = in.read_u16();
    detail::read_reserved(in, 2);
    return v;
}

LitterMesh read_litter_mesh(Cursor& in) {
    LitterMesh m;
    // The vertex count is checked against 13 bytes per vertex, covering the positions and the
    // colours that follow them. With 30 bytes left, 30 / 13 allows two vertices at most.
    const std::size_t vertices =
        in.checked_count(in.read_u32(), kMaxLitterVertices, kLitterVertexBytes, kInvalidSectionLength);
    m.positions = in.read_vec3s(vertices);
    m.colours = in.read_bytes(vertices);
    const std::size_t indices = in.checked_count(in.read_u32(), kMaxLitterIndices, 2, kInvalidSectionLength);
    m.indices = in.read_u16s(indices);
    return m;
}

Variant read_variant(Cursor& in) {
    Variant v;
    // Resizing is bounded because the count has already been held to 16 shapes and to the bytes
    // left.
    const std::size_t shapes = in.checked_count(in.read_u32(), kMaxShapes, kShapeBytes, kInvalidSectionLength);
    v.shapes.resize(shapes);
    for (CanopyShape& s : v.shapes) {
        s.centre = {in.read_f32(), in.read_f32(), in.read_f32()};
        s.sizes = {in.read_f32(), in.read_f32()};
    }
    return v;
}

StageMeshes read_stage(Cursor& in) {
    StageMeshes stage;
    // Zero variants is accepted here and yields an empty stage, which is how a file says that the
    // species has no mesh for it. Whether that is allowed depends on the plant class and is
    // decided in FoliageSpecies::validate.
    const std::uint8_t variants = in.read_u8();
    if (!in.check(variants <= kMaxVariants, kVariantCount)) return stage;
    stage.resize(variants);
    for (std::vector<Lod>& levels : stage) {
        const std::uint8_t count = in.read_u8();
        // A variant that is present needs at least one level, unlike the stage itself, which may
        // be empty.
        if (!in.check(count >= 1 && count <= kMaxLevels, kLevelCount)) break;
        for (std::uint8_t l = 0; l < count && in.ok(); ++l) levels.push_back(Lod::read(in));
    }
    return stage;
}

Checked validate_litter_mesh(const LitterMesh& m) {
    // Each position needs its own colour, and indices must form whole triangles inside the vertex
    // array. An empty mesh is refused; a species without litter has no litter meshes at all.
    const bool valid = !m.positions.empty() && m.colours.size() == m.positions.size() && !m.indices.empty() &&
                       m.indices.size() % 3 == 0 &&
                       std::ranges::all_of(m.indices, [&](std::uint16_t i) { return i < m.positions.size(); }) &&
                       std::ranges::all_of(m.positions, [](const Vec3& p) { return detail::all_finite(p); });
    if (!valid) return detail::failure(kBadLitter);
    return {};
}

Checked validate_canopies(const FoliageSpecies& s) {
    for (const Variant& v : s.variants) {
        // A variant with no shapes passes, since only the upper limit is tested.
        if (v.shapes.size() > kMaxShapes) return detail::failure(kBadCanopy);
        for (const CanopyShape& shape : v.shapes) {
            const bool valid = detail::all_finite(shape.centre) && detail::all_finite(shape.sizes) &&
                               shape.sizes[0] > 0 && shape.sizes[1] > 0;
            if (!valid) return detail::failure(kBadCanopy);
        }
    }
    for (float canopy : s.stage_canopies) {
        // Zero is allowed for a stage, in contrast to the shape sizes above, which must be
        // positive.
        if (!is_finite(canopy) || canopy < 0) return detail::failure(kBadCanopy);
    }
    return {};
}

Checked validate_stage(const FoliageSpecies& s, const StageMeshes& stage) {
    // Stages hold one mesh set per variant, so a variant number can index any stage that is
    // present.
    if (stage.size() != s.variants.size()) return detail::failure(kStageVariants);
    for (const std::vector<Lod>& levels : stage) {
        if (levels.empty() || levels.size() > kMaxLevels) return detail::failure(kLevelCount);
        for (const Lod& level : levels) {
            // The level's own rules run first; the texture number is checked here because only the
            // species knows how many textures exist.
            if (Checked valid = level.validate(); !valid) return valid;
            for (const FoliageVertex& v : level.vertices) {
                if (v.texture >= s.textures.size()) return detail::failure(kMissingTexture);
            }
        }
        for (const Lod& level : levels) {
            // Level 0 sets the number of clumps, and coarser levels may drop some but not add any.
            // The empty case was refused above, so front() exists.
            if (level.clump_ends.size() > levels.front().clump_ends.size()) return detail::failure(kMoreClumps);
        }
    }
    return {};
}

}  // namespace

IndexedTexture IndexedTexture::read(Cursor& in) {
    IndexedTexture t;
    t.width = in.read_u16();
    t.height = in.read_u16();
    const std::uint8_t packed = in.read_u8();
    // One byte carries two fields, the page in the low four bits and the flag in the high four. A
    // value of 0x12 gives page 2 and flag 1. Both can hold up to 15, so validate narrows them.
    t.palette_page = packed & 0x0f;
    t.flag = packed >> 4;
    detail::read_reserved(in, 3);
    // Widening the width first makes the product a std::size_t multiplication. A product larger
    // than the bytes left fails inside read_bytes before anything is allocated.
    t.texels = in.read_bytes(std::size_t{t.width} * t.height);
    detail::check_valid(in, t);
    return t;
}

Checked IndexedTexture::validate() const {
    if (!is_texture_side(width) || !is_texture_side(height)) return detail::failure(kBadSides);
    if (palette_page > 3) return detail::failure(kUnknownPage);
    if (flag > 1) return detail::failure(kUnknownFlag);
    // Needed for textures built in memory, as read() sizes the texels from these same sides.
    if (texels.size() != std::size_t{width} * height) return detail::failure(kTexelCount);
    return {};
}

Lod Lod::read(Cursor& in) {
    Lod l;
    // Reserving is reasonable only because the count has been checked against the bytes left, at
    // 32 bytes for each vertex.
    const std::size_t vertices = in.checked_count(in.read_u32(), kMaxLodVertices, kVertexBytes, kInvalidSectionLength);
    l.vertices.reserve(vertices);
    for (std::size_t i = 0; i < vertices && in.ok(); ++i) l.vertices.push_back(read_vertex(in));
    const std::size_t indices = in.checked_count(in.read_u32(), kMaxLodIndices, 2, kInvalidSectionLength);
    l.indices = in.read_u16s(indices);
    l.wood_count = in.read_u32();
    // A clump owns at least one triangle, so there can be no more clumps than indices / 3.
    const std::size_t clumps = in.checked_count(in.read_u32(), indices / 3, 4, kInvalidSectionLength);
    l.clump_ends = in.read_u32s(clumps);
    detail::check_valid(in, l);
    return l;
}

// The index buffer is laid out as wood first, then one run of triangles per clump. wood_count is
// where the wood stops and clump_ends[i] is where clump i stops, all counted in indices rather
// than triangles. The checks run in a dependent order: the membership loop at the end indexes
// vertices and clump_ends without testing bounds, and relies on the earlier ones.
Checked Lod::validate() const {
    const std::uint64_t index_count = indices.size();
    if (vertices.empty() || vertices.size() > kMaxLodVertices || index_count == 0 || index_count % 3 != 0) {
        return detail::failure(kLevelShape);
    }
    for (std::uint16_t i : indices) {
        if (i >= vertices.size()) return detail::failure(kIndexOutside);
    }
    for (const FoliageVertex& v : vertices) {
        if (!detail::all_finite(v.position) || !detail::all_finite(v.uv)) return detail::failure(kVertexNotFinite);
    }
    if (wood_count > index_count || wood_count % 3 != 0) return detail::failure(kWoodCount);
    std::uint64_t previous = wood_count;
    for (std::uint32_t end : clump_ends) {
        // Strict ascent means that no clump is empty. Starting from wood_count also puts the first
        // clump after the wood.
        if (end <= previous || end > index_count || end % 3 != 0) return detail::failure(kClumpOrder);
        previous = end;
    }
    // Without clumps, previous is still wood_count, so the level must then be wood throughout.
    if (previous != index_count) return detail::failure(kClumpEnd);

    // Clump ends ascend and run to the end, so the clump of a leaf triangle is
    // found by walking them once alongside the triangles.
    std::size_t clump = 0;
    // With 12 indices, wood_count 6 and ends 9 and 12, the triangles at 0 and 3 are wood, the one
    // at 6 belongs to clump 0, and at 9 the walk steps on to clump 1. The inner while loop cannot
    // run past the array because the last end equals index_count, which is greater than first.
    for (std::size_t first = 0; first < index_count; first += 3) {
        std::uint32_t expected = kWood;
        if (first >= wood_count) {
            while (clump_ends[clump] <= first) ++clump;
            expected = static_cast<std::uint32_t>(clump);
        }
        for (std::size_t k = first; k < first + 3; ++k) {
            // One vertex therefore cannot be shared between wood and a clump, or between two
            // clumps.
            if (carried_clump(vertices[indices[k]]) != expected) return detail::failure(kClumpMembership);
        }
    }
    return {};
}

Decoded<FoliageSpecies> FoliageSpecies::decode(std::span<const std::uint8_t> bytes) {
    Cursor in(bytes);
    // The returned header is not needed; a wrong magic or version is noted in the cursor, which
    // the later steps consult.
    read_header(in, "QMFO", {2});
    in.check(in.remaining() >= 6, kTruncated);
    FoliageSpecies s;
    s.species = in.read_u16();
    // Class, the two renderer bytes and a reserved byte, read as one u32.
    const std::uint32_t packed = in.read_u32();
    // The reserved byte is the top one, so anything above 0xffffff means that it is set. The value
    // 0x00030201 gives class 1 and renderer bytes 2 and 3.
    in.check(packed <= 0xff'ffff, kNonzeroReserved);
    s.plant_class = packed & 0xff;
    s.bytes = {static_cast<std::uint8_t>(packed >> 8), static_cast<std::uint8_t>(packed >> 16)};
    in.check(s.plant_class < plant::kClassCount, kUnknownClass);

    const std::size_t rows = in.checked_count(in.read_u32(), kMaxPaletteRows, 1, kInvalidSectionLength);
    s.palette_rows = in.read_bytes(rows);

    in.check(in.remaining() >= 16, kTruncated);
    s.value = in.read_u32();
    for (std::uint16_t& amount : s.litter_amounts) amount = in.read_u16();
    const std::size_t meshes =
        in.checked_count(in.read_u32(), kMaxLitterMeshes, kMinLitterMeshBytes, kInvalidSectionLength);
    for (std::size_t i = 0; i < meshes && in.ok(); ++i) s.litter_meshes.push_back(read_litter_mesh(in));

    const std::size_t variants = in.checked_count(in.read_u32(), kMaxVariants, kMinVariantBytes, kInvalidSectionLength);
    for (std::size_t i = 0; i < variants && in.ok(); ++i) s.variants.push_back(read_variant(in));

    in.check(in.remaining() >= 36, kTruncated);
    for (float& canopy : s.stage_canopies) canopy = in.read_f32();
    // Textures must be read before the stages, as they precede them in the file.
    const std::size_t textures =
        in.checked_count(in.read_u32(), kMaxTextures, IndexedTexture::kMinBytes, kInvalidSectionLength);
    for (std::size_t i = 0; i < textures && in.ok(); ++i) s.textures.push_back(IndexedTexture::read(in));

    for (StageMeshes& stage : s.stages) {
        // Stages have no count of their own; each stage occupies its place in the file, if only as
        // a zero variant count.
        if (!in.ok()) break;
        stage = read_stage(in);
    }
    return finish(in, std::move(s));
}

// Textures and variants are checked before the stages because validate_stage compares meshes with
// both counts. The first broken rule is the one reported.
Checked FoliageSpecies::validate() const {
    if (species == 0) return detail::failure(kNoSpecies);
    if (textures.empty() || textures.size() > kMaxTextures) return detail::failure(kTextureCount);
    for (const IndexedTexture& t : textures) {
        if (Checked valid = t.validate(); !valid) return valid;
    }
    if (std::ranges::any_of(palette_rows, [](std::uint8_t row) { return row > kMaxPaletteRow; })) {
        return detail::failure(kUnknownRow);
    }
    if (variants.empty() || variants.size() > kMaxVariants) return detail::failure(kVariantCount);
    if (Checked valid = validate_canopies(*this); !valid) return valid;
    if (stage_canopies[plant::kSnag] != 0) return detail::failure(kSnagCanopy);
    if (litter_meshes.size() > kMaxLitterMeshes) return detail::failure(kTooManyLitter);
    for (const LitterMesh& m : litter_meshes) {
        if (Checked valid = validate_litter_mesh(m); !valid) return valid;
    }
    // Amounts of zero are fine without a mesh, and meshes may be present while the amounts are
    // zero.
    if (litter_meshes.empty() && std::ranges::any_of(litter_amounts, [](std::uint16_t a) { return a != 0; })) {
        return detail::failure(kLitterAmount);
    }
    for (plant::LifeStage stage = 0; stage < plant::kLifeStageCount; ++stage) {
        const StageMeshes& meshes = stages[stage];
        // The plant class decides whether a stage must have meshes or must not. A stage that is
        // neither required nor absent may be left empty, and is then skipped; whatever is present
        // gets the full check.
        const plant::StagePresence presence = plant::stage_presence(plant_class, stage);
        if (presence == plant::StagePresence::kAbsent && !meshes.empty()) return detail::failure(kStageLacked);
        if (presence == plant::StagePresence::kRequired && meshes.empty()) return detail::failure(kStageMissing);
        if (meshes.empty()) continue;
        if (Checked valid = validate_stage(*this, meshes); !valid) return valid;
    }
    return {};
}

}  // namespace qm_formats::foliage
