#include "qm_formats/gear.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "decode_cases.hpp"
#include "element_reads.hpp"
#include "qm_formats/testing/bytes.hpp"
#include "qm_formats/testing/character.hpp"
#include "qm_formats/testing/gear.hpp"

namespace qm_formats::gear {
namespace {

using character::CharacterBody;
using character::CharacterLod;
using testing::ByteWriter;
using testing::Bytes;
using testing::text_of;

// One level-of-detail record of one triangle, laid out by hand, with a
// palette of `palette` bones 0, 1, 2, ...
ByteWriter& lod_record(ByteWriter& w, std::uint8_t palette = 1) {
    w.u8(palette);
    for (std::uint8_t b = 0; b < palette; ++b) w.u8(b);
    w.u32(3).u32(3);
    for (int v = 0; v < 3; ++v) {
        w.f32(static_cast<float>(v)).f32(0).f32(0).zeros(8).zeros(4).u8(255).zeros(3).u8(0).zeros(3).u16(0).u16(0);
    }
    return w.u16(0).u16(1).u16(2).u16(1).u16(0).u8(9).u8(9).u8(9).u8(9);
}

ByteWriter& family_record(ByteWriter& w, std::uint32_t id, std::uint8_t slot,
                          std::initializer_list<std::uint8_t> hidden = {}, std::uint8_t level2_palette = 1) {
    w.u32(id).u8(slot).u8(static_cast<std::uint8_t>(hidden.size()));
    for (std::uint8_t b : hidden) w.u8(b);
    lod_record(w);
    lod_record(w);
    return lod_record(w, level2_palette);
}

ByteWriter gear_head(std::uint16_t version, std::uint16_t count) {
    ByteWriter w;
    w.header("QMGR", version).u16(count);
    return w;
}

TEST(GearFile, DecodesFamiliesByIdInFileOrder) {
    ByteWriter w = gear_head(2, 2);
    family_record(w, 20, 6, {3, 4});
    family_record(w, 10, 0);
    const auto file = GearFile::decode(w.take());
    ASSERT_TRUE(file.has_value()) << file.error();
    EXPECT_EQ(file->version, 2);
    ASSERT_EQ(file->families.size(), 2u);
    EXPECT_EQ(file->families.begin()->first, 10u);
    const GearFamily& f = file->families.at(20);
    EXPECT_EQ(f.slot, 6);
    EXPECT_EQ(f.hidden_bones, (std::vector<std::uint8_t>{3, 4}));
    EXPECT_EQ(f.levels[2].vertices[1].position[0], 1.0f);
    EXPECT_EQ(f.levels[2].texels, (Bytes{9, 9, 9, 9}));
}

TEST(GearFile, DecodeChecksInFileOrder) {
    const auto one_family = [](std::uint16_t version, std::uint32_t id, std::uint8_t slot, std::uint8_t hidden = 0,
                               std::uint8_t level2_palette = 1) {
        ByteWriter w = gear_head(version, 1);
        w.u32(id).u8(slot).u8(hidden);
        for (std::uint8_t b = 0; b < hidden; ++b) w.u8(b);
        lod_record(w);
        lod_record(w);
        return lod_record(w, level2_palette).take();
    };
    const Bytes v1 = one_family(1, 5, 5);
    const Bytes v2 = one_family(2, 5, 5);
    const Bytes three_hidden = one_family(2, 5, 1, 3);
    ByteWriter twice = gear_head(2, 2);
    family_record(twice, 5, 1);
    family_record(twice, 5, 2);
    ByteWriter bad_then_short = gear_head(2, 2);
    family_record(bad_then_short, 5, 1, {}, 13);
    bad_then_short.u32(6);
    const std::vector<testing::DecodeCase> cases = {
        {"ten bytes, no families", gear_head(2, 0).take(), "ok"},
        {"eleven bytes, no families", testing::appended(gear_head(2, 0).take()), "trailing bytes"},
        {"nine bytes", testing::truncated(gear_head(2, 0).take()), "truncated record"},
        {"empty", {}, "truncated record"},
        {"five bytes, wrong magic", Bytes{'Q', 'M', 'G', 'X', 2}, "unsupported format or version"},
        {"five bytes", Bytes{'Q', 'M', 'G', 'R', 2}, "truncated record"},
        {"version 1, seven bytes", Bytes{'Q', 'M', 'G', 'R', 1, 0, 0}, "unsupported format or version"},
        {"version 2, seven bytes", Bytes{'Q', 'M', 'G', 'R', 2, 0, 0}, "truncated record"},
        {"version 1, reserved", testing::patched_u8(v1, 6, 1), "unsupported format or version"},
        {"version 2, reserved", testing::patched_u8(v2, 6, 1), "nonzero reserved bytes"},
        {"version 3", testing::patched_u16(v2, 4, 3), "unsupported format or version"},
        {"version 0", testing::patched_u16(v2, 4, 0), "unsupported format or version"},
        {"version 1, slot 5", v1, "ok"},
        {"version 1, slot 6", one_family(1, 5, 6), "invalid gear family, slot or hidden bones"},
        {"version 2, slot 6", one_family(2, 5, 6), "ok"},
        {"version 2, slot 7", one_family(2, 5, 7), "invalid gear family, slot or hidden bones"},
        {"id 0", one_family(2, 0, 1), "invalid gear family, slot or hidden bones"},
        {"48 hidden bones", one_family(2, 5, 1, 48), "ok"},
        {"49 hidden bones", one_family(2, 5, 1, 49), "invalid gear family, slot or hidden bones"},
        {"hidden bones short", Bytes(v2.begin(), v2.begin() + 16), "truncated record"},
        {"two of three hidden bones", testing::truncated(three_hidden, three_hidden.size() - 18), "truncated record"},
        {"family head short", Bytes(v2.begin(), v2.begin() + 15), "truncated record"},
        {"level 2 of 13 bones", one_family(2, 5, 1, 0, 13), "a level uses more bones than its ceiling"},
        {"level 2 of 12 bones", one_family(2, 5, 1, 0, 12), "ok"},
        {"a level cut short", testing::truncated(v2), "truncated record"},
        {"the same id twice", twice.take(), "duplicate gear family"},
        {"a bad level before a short family", bad_then_short.take(), "a level uses more bones than its ceiling"},
        {"one extra byte", testing::appended(v2), "trailing bytes"},
    };
    testing::expect_decoded(cases, GearFile::decode);
}

TEST(GearFile, LevelsAreCheckedAgainstA48BoneSkeleton) {
    GearFile file;
    file.families[3] = testing::gear_family(0, {47});
    EXPECT_EQ(text_of(GearFile::decode(testing::gear_bytes(file))), "ok");
    file.families[3] = testing::gear_family(0, {48});
    EXPECT_EQ(text_of(GearFile::decode(testing::gear_bytes(file))), "a level names a bone the skeleton lacks");
    EXPECT_EQ(text_of(file.validate()), "a level names a bone the skeleton lacks");
}

TEST(GearFile, ValidateRepeatsTheFamilyChecks) {
    GearFile file;
    file.version = 1;
    file.families[1] = testing::gear_family(5);
    EXPECT_EQ(text_of(file.validate()), "ok");
    file.families[2] = testing::gear_family(6);
    EXPECT_EQ(text_of(file.validate()), "invalid gear family, slot or hidden bones");
    file.version = 2;
    EXPECT_EQ(text_of(file.validate()), "ok");
    file.families[0] = testing::gear_family(1);
    EXPECT_EQ(text_of(file.validate()), "invalid gear family, slot or hidden bones");
    file.families.erase(0);
    file.families[2].hidden_bones.assign(49, 0);
    EXPECT_EQ(text_of(file.validate()), "invalid gear family, slot or hidden bones");
    file.version = 3;
    EXPECT_EQ(text_of(file.validate()), "unsupported format or version");
}

TEST(GearFile, WriterRoundTripsBothVersions) {
    GearFile file = testing::sample_gear_file();
    ASSERT_EQ(text_of(file.validate()), "ok");
    for (std::uint16_t version : {1, 2}) {
        file.version = version;
        const auto decoded = GearFile::decode(testing::gear_bytes(file));
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(decoded->version, version);
        EXPECT_EQ(decoded->families, file.families);
    }
}

// ---- Layout and atlas packing ----------------------------------------------

// A triangle corner: its uv and the four bone slots and weights.
struct Corner {
    std::uint16_t u = 0;
    std::uint16_t v = 0;
    std::array<std::uint8_t, 4> bones{0, 0, 0, 0};
    std::array<std::uint8_t, 4> weights{255, 0, 0, 0};
};
using Tri = std::array<Corner, 3>;

// The uv of the centre of texel (x, y) of a side-s texture.
Corner centre(int x, int y, int side) {
    const auto uv = [&](int t) { return static_cast<std::uint16_t>(((t + 0.5) * 65'535) / side + 0.5); };
    return {uv(x), uv(y)};
}

// A triangle squeezed onto texel (x, y): it covers that texel only.
Tri dot(int x, int y, int side) { return {centre(x, y, side), centre(x, y, side), centre(x, y, side)}; }

// A triangle squeezed onto the row of texels x0..x1 at height y.
Tri run(int x0, int x1, int y, int side) { return {centre(x0, y, side), centre(x1, y, side), centre(x1, y, side)}; }

// A level of three vertices per triangle; texel i of the texture has the
// colour (i, i >> 8, 0, 255) when `distinct`, else all texels are alike.
CharacterLod level_of(std::uint16_t side, std::vector<std::uint8_t> palette, const std::vector<Tri>& triangles,
                      bool distinct = false) {
    CharacterLod lod;
    lod.palette = std::move(palette);
    for (const Tri& t : triangles) {
        for (const Corner& c : t) {
            character::CharacterVertex& v = lod.vertices.emplace_back();
            v.uv = {c.u, c.v};
            v.bones = c.bones;
            v.weights = c.weights;
            lod.indices.push_back(static_cast<std::uint16_t>(lod.vertices.size() - 1));
        }
    }
    lod.texture_side = side;
    lod.texels.resize(std::size_t{side} * side * 4);
    for (std::size_t i = 0; i < std::size_t{side} * side; ++i) {
        lod.texels[4 * i] = distinct ? static_cast<std::uint8_t>(i) : 7;
        lod.texels[4 * i + 1] = distinct ? static_cast<std::uint8_t>(i >> 8) : 7;
        lod.texels[4 * i + 3] = 255;
    }
    return lod;
}

using Texels = std::vector<std::array<std::uint16_t, 2>>;

// The body: bones root, spine, head; each of its three levels' palette
// holds the bones given.
CharacterBody body_with(std::vector<CharacterLod> levels) {
    CharacterBody body = testing::minimal_body({"root", "spine", "head"});
    body.levels = std::move(levels);
    return body;
}

const std::vector<character::Bone> kGearSkeleton = [] {
    std::vector<character::Bone> bones(3);
    bones[0].name = "hips";
    bones[1].name = "spine";
    bones[2].name = "head";
    return bones;
}();

constexpr WornGear kNothingWorn{};

WornGear wearing(std::size_t slot, std::uint32_t id) {
    WornGear worn{};
    worn[slot] = id;
    return worn;
}

TEST(GearLayout, NothingWornLaysOutTheBodyAlone) {
    // Triangle 0 covers texel (1, 2); triangle 1 the run (0..2, 0). Listed by
    // root the dot comes first; sorted by size the run goes first.
    const CharacterBody body = body_with({level_of(4, {2, 1, 0}, {dot(1, 2, 4), run(0, 2, 0, 4)})});
    const GearFile empty;
    const auto layout = empty.layout(kGearSkeleton, body, kNothingWorn, 0);
    ASSERT_TRUE(layout.has_value()) << layout.error();
    ASSERT_EQ(layout->levels.size(), 1u);
    EXPECT_EQ(layout->levels[0], &body.levels[0]);
    EXPECT_EQ(layout->bone_maps, (std::vector<std::vector<std::uint8_t>>{{0, 1, 2}}));
    ASSERT_EQ(layout->islands.size(), 2u);
    EXPECT_EQ(layout->islands[0], (AtlasIsland{0, Texels{{0, 0}, {1, 0}, {2, 0}}, {0, 0}, {1}}));
    EXPECT_EQ(layout->islands[1], (AtlasIsland{0, Texels{{1, 2}}, {0, 0}, {0}}));
}

TEST(GearLayout, MapsPieceBonesThroughNamesToTheBodyLevelPalette) {
    // Body level 0 palette: head, spine. The piece names gear bones spine and
    // head, found at palette positions 1 and 0.
    const CharacterBody body = body_with({level_of(4, {2, 1}, {dot(0, 0, 4)})});
    GearFile file;
    file.families[70] = testing::gear_family(3);
    file.families[70].levels[0] = level_of(4, {1, 2}, {dot(3, 3, 4)});
    const auto layout = file.layout(kGearSkeleton, body, wearing(3, 70), 0);
    ASSERT_TRUE(layout.has_value()) << layout.error();
    ASSERT_EQ(layout->levels.size(), 2u);
    EXPECT_EQ(layout->levels[1], &file.families[70].levels[0]);
    EXPECT_EQ(layout->bone_maps, (std::vector<std::vector<std::uint8_t>>{{0, 1}, {1, 0}}));
    ASSERT_EQ(layout->islands.size(), 2u);
    EXPECT_EQ(layout->islands[1], (AtlasIsland{1, Texels{{3, 3}}, {0, 0}, {0}}));
}

TEST(GearLayout, PiecesComeInSlotOrder) {
    const CharacterBody body = body_with({level_of(4, {0, 1, 2}, {dot(0, 0, 4)})});
    GearFile file;
    file.families[1] = testing::gear_family(5);
    file.families[2] = testing::gear_family(0);
    file.families[1].levels[0] = level_of(4, {1}, {dot(1, 1, 4)});
    file.families[2].levels[0] = level_of(4, {1}, {dot(2, 2, 4)});
    WornGear worn{};
    worn[0] = 2;
    worn[5] = 1;
    const auto layout = file.layout(kGearSkeleton, body, worn, 0);
    ASSERT_TRUE(layout.has_value()) << layout.error();
    ASSERT_EQ(layout->levels.size(), 3u);
    EXPECT_EQ(layout->levels[1], &file.families[2].levels[0]);
    EXPECT_EQ(layout->levels[2], &file.families[1].levels[0]);
}

TEST(GearLayout, RefusesWhatCannotBeJoined) {
    // Body level 1 lacks the spine that its level 0 has.
    const CharacterBody body = body_with({level_of(4, {0, 1, 2}, {dot(0, 0, 4)}), level_of(4, {0, 2}, {dot(0, 0, 4)})});
    GearFile file;
    file.families[5] = testing::gear_family(2, {1});
    file.families[6] = testing::gear_family(4, {0});  // hips: the body has no such bone
    file.families[7] = testing::gear_family(1, {2});
    file.families[7].hidden_bones = {9};
    file.families[8] = testing::gear_family(1, {2});
    file.families[8].hidden_bones = {0};
    file.families[9] = testing::gear_family(6, {3});
    struct Case {
        const char* name;
        WornGear worn;
        std::size_t level;
        std::string_view error;
    };
    const Case cases[] = {
        {"spine on level 0", wearing(2, 5), 0, "ok"},
        {"spine on level 1", wearing(2, 5), 1, "gear bone missing from body level"},
        {"level 2 of a two-level body", kNothingWorn, 2, "missing body level"},
        {"an unknown family", wearing(2, 50), 0, "missing gear family"},
        {"a family of slot 2 in slot 3", wearing(3, 5), 0, "gear piece is for another slot"},
        {"a palette bone the body lacks", wearing(4, 6), 0, "body lacks a gear bone"},
        {"a hidden bone beyond the gear skeleton", wearing(1, 7), 0, "unknown gear bone"},
        {"a hidden bone the body lacks", wearing(1, 8), 0, "body lacks a gear bone"},
        {"a palette bone beyond the gear skeleton", wearing(6, 9), 0, "unknown gear bone"},
    };
    for (const Case& c : cases) EXPECT_EQ(text_of(file.layout(kGearSkeleton, body, c.worn, c.level)), c.error) << c.name;

    const GearFile empty;
    EXPECT_EQ(text_of(empty.layout(kGearSkeleton, body, wearing(0, 1), 0)), "missing gear family");
    EXPECT_EQ(text_of(empty.layout(kGearSkeleton, body, kNothingWorn, 3)), "missing body level");
}

TEST(HiddenFace, FollowsEachVertexsFirstHeaviestWeight) {
    // Palette slots 0, 1, 2 hold body bones 0, 1, 2; only bone 1 is hidden.
    const HiddenBones hidden = {false, true, false};
    const auto face = [&](std::array<std::uint8_t, 4> weights, std::array<std::uint8_t, 4> bones) {
        Corner c{0, 0, bones, weights};
        const CharacterLod lod = level_of(1, {0, 1, 2}, {Tri{c, c, c}});
        return hidden_face(lod, {0, 1, 2}, hidden);
    };
    EXPECT_TRUE(face({255, 0, 0, 0}, {1, 0, 0, 0}));
    EXPECT_FALSE(face({255, 0, 0, 0}, {0, 1, 1, 1}));
    EXPECT_FALSE(face({128, 127, 0, 0}, {0, 1, 0, 0}));
    EXPECT_TRUE(face({127, 128, 0, 0}, {0, 1, 0, 0}));
    EXPECT_TRUE(face({85, 85, 85, 0}, {1, 0, 2, 0}));   // a tie goes to the first slot
    EXPECT_FALSE(face({85, 85, 85, 0}, {2, 1, 1, 0}));
    EXPECT_TRUE(face({0, 0, 0, 255}, {0, 0, 0, 1}));

    // One vertex of three not hidden keeps the face.
    Corner on{0, 0, {1, 0, 0, 0}};
    Corner off{0, 0, {0, 0, 0, 0}};
    const CharacterLod mixed = level_of(1, {0, 1, 2}, {Tri{on, on, off}});
    EXPECT_FALSE(hidden_face(mixed, {0, 1, 2}, hidden));
    EXPECT_TRUE(hidden_face(mixed, {0, 1, 0}, hidden));
}

TEST(GearLayout, HiddenBodyTrianglesLeaveTheCountAndTheAtlas) {
    // Level 2 (400 triangles): the body has 300 triangles on texel (0, 0)
    // and one on the head at (5, 5); the helmet has 100 and hides the head.
    std::vector<Tri> body_tris(300, dot(0, 0, 8));
    Tri head = dot(5, 5, 8);
    for (Corner& c : head) c.bones = {2, 0, 0, 0};  // palette slot 2: the head
    body_tris.push_back(head);
    const CharacterBody body = body_with({testing::character_lod(), testing::character_lod(),
                                          level_of(8, {0, 1, 2}, body_tris)});
    GearFile file;
    file.families[4] = testing::gear_family(0, {2});
    file.families[4].levels[2] = level_of(8, {2}, std::vector<Tri>(100, dot(1, 1, 8)));
    file.families[4].hidden_bones = {2};

    const auto layout = file.layout(kGearSkeleton, body, wearing(0, 4), 2);
    ASSERT_TRUE(layout.has_value()) << layout.error();
    // Only the body's dot at (0, 0) and the helmet's at (1, 1) are packed.
    ASSERT_EQ(layout->islands.size(), 2u);
    // The head, triangle 300, is hidden and kept by no island.
    std::vector<std::uint32_t> body_kept(300), helmet_kept(100);
    std::iota(body_kept.begin(), body_kept.end(), 0u);
    std::iota(helmet_kept.begin(), helmet_kept.end(), 0u);
    EXPECT_EQ(layout->islands[0], (AtlasIsland{0, Texels{{0, 0}}, {0, 0}, body_kept}));
    EXPECT_EQ(layout->islands[1], (AtlasIsland{1, Texels{{1, 1}}, {0, 0}, helmet_kept}));

    // Without the hiding the head counts: 401 triangles.
    file.families[4].hidden_bones.clear();
    EXPECT_EQ(text_of(file.layout(kGearSkeleton, body, wearing(0, 4), 2)), "geared body exceeds triangle ceiling");
}

TEST(AtlasLayout, JoinsTrianglesSharingAnEdgeInTextureSpace) {
    // Triangles 0 and 2 share the uv edge (a, b); triangle 3 (c, b, b)
    // shares the degenerate edge (b, b) with triangle 0; triangle 1 touches
    // triangle 3 at the corner c only.
    const Corner a = centre(0, 0, 8), b = centre(3, 0, 8), c = centre(3, 3, 8), d = centre(6, 6, 8);
    const CharacterLod lod = level_of(8, {0}, {Tri{a, b, b}, Tri{c, d, d}, Tri{b, a, a}, Tri{c, b, b}});
    const CharacterLod* levels[] = {&lod};
    const auto islands = atlas_layout(levels, HiddenBones(1, false), 32);
    ASSERT_TRUE(islands.has_value()) << islands.error();
    ASSERT_EQ(islands->size(), 2u);
    // The diagonal from (3, 3) to (6, 6) touches the texels it passes
    // through and, at the corners it crosses, their neighbours: 10 texels,
    // so it is packed first.
    EXPECT_EQ((*islands)[0].texels,
              (Texels{{3, 3}, {3, 4}, {4, 3}, {4, 4}, {4, 5}, {5, 4}, {5, 5}, {5, 6}, {6, 5}, {6, 6}}));
    // The run (0..3, 0) and the column (3, 0..3) form one island of 7 texels.
    EXPECT_EQ((*islands)[1].texels, (Texels{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {3, 3}}));
    EXPECT_EQ((*islands)[0].triangles, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ((*islands)[1].triangles, (std::vector<std::uint32_t>{0, 2, 3}));
}

TEST(AtlasLayout, CoversTexelsTouchedByTheTriangle) {
    // The lower-left half of a 4 x 4 texture: every texel with x + y <= 4
    // meets the triangle, those on the diagonal at a corner.
    Corner o{0, 0}, u{65'535, 0}, v{0, 65'535};
    const CharacterLod half = level_of(4, {0}, {Tri{o, u, v}});
    const CharacterLod* levels[] = {&half};
    const auto islands = atlas_layout(levels, HiddenBones(1, false), 32);
    ASSERT_TRUE(islands.has_value()) << islands.error();
    ASSERT_EQ(islands->size(), 1u);
    EXPECT_EQ((*islands)[0].texels, (Texels{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}, {1, 2}, {1, 3},
                                            {2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 1}}));

    // A triangle whose uv are all 65,535 in u lies on the right edge: column s - 1.
    Corner edge{65'535, 30'000};
    const CharacterLod right = level_of(16, {0}, {Tri{edge, edge, edge}});
    const CharacterLod* right_levels[] = {&right};
    const auto column = atlas_layout(right_levels, HiddenBones(1, false), 32);
    ASSERT_TRUE(column.has_value()) << column.error();
    EXPECT_EQ((*column)[0].texels, (Texels{{15, 7}}));
}

TEST(AtlasLayout, PacksIslandsWhereTheyFit) {
    // The body's run (0..1, 0) stays put; the piece's run at the same source
    // place clashes there and moves to the first free place in row order,
    // (2, 0). The piece's dot at (40, 5) lies outside a 32 atlas and goes to
    // the first free place: (4, 0). Equal sizes keep their order.
    const CharacterLod body = level_of(4, {0}, {run(0, 1, 0, 4)});
    const CharacterLod piece = level_of(64, {0}, {run(0, 1, 0, 64), dot(40, 5, 64)});
    const CharacterLod* levels[] = {&body, &piece};
    const auto islands = atlas_layout(levels, HiddenBones(1, false), 32);
    ASSERT_TRUE(islands.has_value()) << islands.error();
    ASSERT_EQ(islands->size(), 3u);
    EXPECT_EQ((*islands)[0], (AtlasIsland{0, Texels{{0, 0}, {1, 0}}, {0, 0}, {0}}));
    EXPECT_EQ((*islands)[1], (AtlasIsland{1, Texels{{0, 0}, {1, 0}}, {2, 0}, {0}}));
    EXPECT_EQ((*islands)[2], (AtlasIsland{1, Texels{{40, 5}}, {-36, -5}, {1}}));
}

TEST(AtlasLayout, IdenticalTexelsOfOnePieceShareCells) {
    // Two islands of the same piece over texel (3, 3) share its cell; the same
    // texel of another piece does not.
    const CharacterLod body = level_of(8, {0}, {dot(3, 3, 8), dot(3, 3, 8)});
    const CharacterLod piece = level_of(8, {0}, {dot(3, 3, 8)});
    // The two dots share their degenerate uv edges, so they are one island;
    // a dot one texel to the side is needed for a second island.
    const CharacterLod apart = level_of(8, {0}, {run(3, 4, 3, 8), dot(3, 3, 8)});
    const CharacterLod* levels[] = {&apart, &piece};
    const auto islands = atlas_layout(levels, HiddenBones(1, false), 8);
    ASSERT_TRUE(islands.has_value()) << islands.error();
    ASSERT_EQ(islands->size(), 3u);
    EXPECT_EQ((*islands)[0], (AtlasIsland{0, Texels{{3, 3}, {4, 3}}, {0, 0}, {0}}));
    EXPECT_EQ((*islands)[1], (AtlasIsland{0, Texels{{3, 3}}, {0, 0}, {1}}));
    EXPECT_EQ((*islands)[2], (AtlasIsland{1, Texels{{3, 3}}, {-3, -3}, {0}}));

    const CharacterLod* joined[] = {&body};
    const auto one = atlas_layout(joined, HiddenBones(1, false), 8);
    ASSERT_TRUE(one.has_value()) << one.error();
    EXPECT_EQ(one->size(), 1u);
}

TEST(AtlasLayout, ReportsOverflowAndEmptyIslands) {
    // Level 2 packs into 32 x 32: an island 33 texels wide cannot fit.
    const CharacterLod wide = level_of(64, {0}, {run(0, 32, 0, 64)});
    const CharacterLod* wide_levels[] = {&wide};
    EXPECT_EQ(text_of(atlas_layout(wide_levels, HiddenBones(1, false), 32)), "gear atlas overflow");
    const CharacterLod fits = level_of(64, {0}, {run(0, 31, 0, 64)});
    const CharacterLod* fits_levels[] = {&fits};
    EXPECT_EQ(text_of(atlas_layout(fits_levels, HiddenBones(1, false), 32)), "ok");

    // A full 4 x 4 atlas leaves no room for one more texel of another piece.
    Corner o{0, 0}, u{65'535, 0}, v{0, 65'535}, uv{65'535, 65'535};
    const CharacterLod full = level_of(4, {0}, {Tri{o, u, v}, Tri{u, uv, v}});
    const CharacterLod extra = level_of(4, {0}, {dot(0, 0, 4)});
    const CharacterLod* full_levels[] = {&full, &extra};
    EXPECT_EQ(text_of(atlas_layout(full_levels, HiddenBones(1, false), 4)), "gear atlas overflow");
    EXPECT_EQ(text_of(atlas_layout(full_levels, HiddenBones(1, false), 8)), "ok");

    // A texture of side 0 gives its triangles no texels.
    CharacterLod blank = level_of(1, {0}, {dot(0, 0, 1)});
    blank.texture_side = 0;
    const CharacterLod* blank_levels[] = {&blank};
    EXPECT_EQ(text_of(atlas_layout(blank_levels, HiddenBones(1, false), 32)), "empty gear UV island");
}

TEST(GearLayout, CountsTheDistinctColoursOfThePackedTexels) {
    // Level 2: a 16 x 16 body texture fully covered, each texel its own
    // colour, is exactly 256 colours; one more texel of a piece with a new
    // colour makes 257.
    Corner o{0, 0}, u{65'535, 0}, v{0, 65'535}, uv{65'535, 65'535};
    const CharacterBody body = body_with({testing::character_lod(), testing::character_lod(),
                                          level_of(16, {0, 1}, {Tri{o, u, v}, Tri{u, uv, v}}, true)});
    GearFile file;
    file.families[1] = testing::gear_family(0, {1});
    file.families[1].levels[2] = level_of(4, {1}, {dot(0, 0, 4)});  // colour (7, 7, 0, 255)
    file.families[2] = testing::gear_family(0, {1});
    file.families[2].levels[2] = level_of(4, {1}, {dot(0, 0, 4)}, true);  // colour (0, 0, 0, 255), as body texel 0

    const auto alone = file.layout(kGearSkeleton, body, kNothingWorn, 2);
    ASSERT_TRUE(alone.has_value()) << alone.error();
    ASSERT_EQ(alone->islands.size(), 1u);
    EXPECT_EQ(alone->islands[0].texels.size(), 256u);
    EXPECT_EQ(text_of(file.layout(kGearSkeleton, body, wearing(0, 2), 2)), "ok");
    EXPECT_EQ(text_of(file.layout(kGearSkeleton, body, wearing(0, 1), 2)), "geared body exceeds 256 colours");
}

}  // namespace
}  // namespace qm_formats::gear
