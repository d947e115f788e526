// Dressing bodies: the body's kept triangles and the worn pieces in one mesh
// with texture coordinates moved into the atlas, the painted atlas with its
// face rows, pieces carried onto a wearer of another shape by their bones or
// by the shared mesh, the weapon last and the colour limit.
#include <gtest/gtest.h>

#include <cmath>

#include "../characters/sample_characters.hpp"
#include "qm_render/gear.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace qm_render::gear {
namespace {

namespace ch = qm_formats::character;
using qm_formats::gear::GearFamily;
using qm_formats::gear::GearFile;
using qm_formats::gear::WornGear;
using V3 = std::array<float, 3>;

constexpr std::uint32_t kHat = 11;
constexpr std::uint32_t kTunic = 12;
constexpr std::uint32_t kBlade = 13;

std::uint32_t word(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return r | g << 8 | b << 16 | std::uint32_t{255} << 24;
}

// A corner: where it is, the palette slot carrying it and its texel (the uv
// of that texel's centre in a side-s texture).
struct Corner {
    V3 position;
    std::uint8_t slot = 0;
    std::array<int, 2> texel{};
};
using Tri = std::array<Corner, 3>;

// A level of unshared corners, every texel of its side-s texture given by `paint`.
ch::CharacterLod level_of(std::vector<std::uint8_t> palette, std::uint16_t side, const std::vector<Tri>& triangles,
                          std::uint32_t (*paint)(int x, int y)) {
    ch::CharacterLod lod;
    lod.palette = std::move(palette);
    for (const Tri& t : triangles) {
        for (const Corner& c : t) {
            ch::CharacterVertex v;
            v.position = c.position;
            v.normal = {0, 127, 0, 9};
            v.hull_normal = {0, 0, 127, 9};
            v.bones = {c.slot, 0, 0, 0};
            v.weights = {255, 0, 0, 0};
            v.material = 1;
            const auto uv = [&](int texel) {
                return static_cast<std::uint16_t>(std::lround((texel + 0.5) * 65'535.0 / side));
            };
            v.uv = {uv(c.texel[0]), uv(c.texel[1])};
            lod.indices.push_back(static_cast<std::uint16_t>(lod.vertices.size()));
            lod.vertices.push_back(v);
        }
    }
    lod.texture_side = side;
    lod.texels.resize(std::size_t{side} * side * 4);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const std::uint32_t c = paint(x, y);
            for (int k = 0; k < 4; ++k) lod.texels[(std::size_t(y) * side + x) * 4 + k] = std::uint8_t(c >> (8 * k));
        }
    }
    return lod;
}

// A triangle squeezed onto one texel.
Tri at_texel(V3 a, V3 b, V3 c, std::uint8_t slot, int x, int y) { return {{{a, slot, {x, y}}, {b, slot, {x, y}}, {c, slot, {x, y}}}}; }

ch::Bone bone(std::string name, std::uint8_t parent, V3 head, V3 tail) {
    return {std::move(name), parent, {head[0], head[1], head[2], tail[0], tail[1], tail[2]}};
}

// Root, spine and head stacked on the y axis; one level with a triangle on
// each bone: the root's on texel (0, 0), the spine's on (1, 0), the head's
// on (2, 0) of an 8 x 8 texture that is red, green and blue there and grey
// elsewhere.
ch::CharacterBody base_body() {
    ch::CharacterBody body;
    body.bones = {bone("root", 255, {0, 0, 0}, {0, 1, 0}), bone("spine", 0, {0, 1, 0}, {0, 2, 0}),
                  bone("head", 1, {0, 2, 0}, {0, 2.5f, 0})};
    body.levels = {level_of({0, 1, 2}, 8,
                            {at_texel({0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}, 0, 0, 0),
                             at_texel({0, 1.2f, 0}, {0.1f, 1.2f, 0}, {0, 1.3f, 0}, 1, 1, 0),
                             at_texel({0, 2.1f, 0}, {0.1f, 2.1f, 0}, {0, 2.2f, 0}, 2, 2, 0)},
                            [](int x, int y) {
                                if (y != 0 || x > 2) return word(90, 90, 90);
                                return x == 0 ? word(200, 0, 0) : x == 1 ? word(0, 200, 0) : word(0, 0, 200);
                            })};
    return body;
}

// A hat on the head (one triangle at the base body's head vertex, one above
// it), a tunic over the spine that hides it, a blade in the root's hand.
GearFile gear_file() {
    GearFile file;
    GearFamily hat;
    hat.slot = 0;
    hat.levels[0] = level_of({2}, 4,
                             {at_texel({0, 2.1f, 0}, {0.1f, 2.1f, 0}, {0, 2.2f, 0}, 0, 0, 0),
                              at_texel({0.1f, 2.3f, 0}, {0.2f, 2.3f, 0}, {0.1f, 2.4f, 0}, 0, 1, 0)},
                             [](int, int) { return word(120, 60, 20); });
    GearFamily tunic;
    tunic.slot = 1;
    tunic.hidden_bones = {1};
    tunic.levels[0] = level_of({1}, 4, {at_texel({0, 1.1f, 0.1f}, {0.2f, 1.1f, 0.1f}, {0, 1.4f, 0.1f}, 0, 0, 0)},
                               [](int, int) { return word(220, 220, 180); });
    GearFamily blade;
    blade.slot = 6;
    blade.levels[0] = level_of({0}, 4, {at_texel({0.3f, 0.5f, 0}, {0.3f, 0.6f, 0}, {0.3f, 0.5f, -0.8f}, 0, 0, 0)},
                               [](int, int) { return word(170, 175, 185); });
    file.families = {{kHat, hat}, {kTunic, tunic}, {kBlade, blade}};
    return file;
}

WornGear wearing(std::initializer_list<std::pair<std::size_t, std::uint32_t>> pieces) {
    WornGear worn{};
    for (const auto& [slot, code] : pieces) worn[slot] = code;
    return worn;
}

void expect_position(const ch::CharacterVertex& v, V3 want, const char* what) {
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(v.position[i], want[i], 1e-5f) << what << " axis " << i;
}

TEST(GearBake, NothingWornIsTheBodyWithItsCoordinatesInTheAtlas) {
    const ch::CharacterBody body = base_body();
    const auto baked = bake_with_faces(body, body, GearFile{}, WornGear{}, 0, nullptr);
    ASSERT_TRUE(baked) << baked.error();
    EXPECT_EQ(baked->side, 128);
    ASSERT_EQ(baked->vertices.size(), 9u);
    EXPECT_EQ(baked->indices, (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(baked->floor_indices, 9u);
    // Each one-texel island stays where it is: texel (1, 0) of the 8-texel
    // picture is texel (1, 0) of the 128-texel atlas, so u = 1.5 / 128.
    const ch::CharacterVertex& spine = baked->vertices[3];
    EXPECT_EQ(spine.position, (V3{0, 1.2f, 0}));
    EXPECT_EQ(spine.uv[0], std::lround(1.5 * 65'535 / 128));
    EXPECT_EQ(spine.uv[1], std::lround(0.5 * 65'535 / 128));
    EXPECT_EQ(spine.normal, (std::array<std::int8_t, 4>{0, 127, 0, 9}));  // the body's own bytes, fourth included
    // Three colours painted where the islands are; every other texel keeps
    // index 0, the first colour met.
    ASSERT_EQ(baked->atlas.texels.size(), 128u * 128u);
    std::vector<std::uint32_t> colours;
    for (std::uint8_t i : {baked->atlas.texels[0], baked->atlas.texels[1], baked->atlas.texels[2]}) {
        colours.push_back(baked->atlas.colours.at(i));
    }
    EXPECT_EQ(colours, (std::vector<std::uint32_t>{word(200, 0, 0), word(0, 200, 0), word(0, 0, 200)}));
    EXPECT_EQ(baked->atlas.texels[3], 0);
    EXPECT_EQ(baked->atlas.texels[128], 0);
    EXPECT_TRUE(baked->atlas.expressions.empty());
}

TEST(GearBake, TheBaseBodyWearsItsPiecesWhereTheyWereMade) {
    const ch::CharacterBody body = base_body();
    const auto baked = bake_with_faces(body, body, gear_file(), wearing({{0, kHat}, {1, kTunic}}), 0, nullptr);
    ASSERT_TRUE(baked) << baked.error();
    // The tunic hides the spine's triangle: root, head, two hat triangles
    // and the tunic's.
    ASSERT_EQ(baked->vertices.size(), 15u);
    std::vector<V3> firsts;
    for (std::size_t t = 0; t < 5; ++t) firsts.push_back(baked->vertices[3 * t].position);
    EXPECT_EQ(std::count(firsts.begin(), firsts.end(), V3{0, 1.2f, 0}), 0) << "the hidden spine is gone";
    // A piece on its own base bone comes back where it was; its normal is
    // rebuilt, with a fourth byte of 0; the slot byte maps to the body's
    // palette (the head is slot 2 there).
    const auto above = std::find_if(baked->vertices.begin(), baked->vertices.end(),
                                    [](const ch::CharacterVertex& v) { return std::fabs(v.position[1] - 2.3f) < 1e-4f; });
    ASSERT_NE(above, baked->vertices.end());
    expect_position(*above, {0.1f, 2.3f, 0}, "hat corner");
    EXPECT_EQ(above->normal, (std::array<std::int8_t, 4>{0, 127, 0, 0}));
    EXPECT_EQ(above->hull_normal, (std::array<std::int8_t, 4>{0, 0, 127, 0}));
    EXPECT_EQ(above->bones[0], 2);
    EXPECT_EQ(above->material, 1);
}

TEST(GearBake, PiecesFollowTheBonesOfAWearerOfAnotherShape) {
    const ch::CharacterBody base = base_body();
    ch::CharacterBody tall = base;
    // The head sits 0.2 m higher and its bone is twice as long: a hat vertex
    // 0.3 m up the base head lands 0.6 m up the tall one.
    tall.bones[2] = bone("head", 1, {0, 2.2f, 0}, {0, 3.2f, 0});
    tall.levels[0].vertices.pop_back();  // another topology: no vertex of the base is matched
    tall.levels[0].indices.pop_back();
    tall.levels[0].vertices.pop_back();
    tall.levels[0].indices.pop_back();
    tall.levels[0].vertices.pop_back();
    tall.levels[0].indices.pop_back();
    const auto baked = bake_with_faces(base, tall, gear_file(), wearing({{0, kHat}}), 0, nullptr);
    ASSERT_TRUE(baked) << baked.error();
    ASSERT_EQ(baked->vertices.size(), 12u);
    const auto up_the_head = [&](float base_y) {
        return std::find_if(baked->vertices.begin(), baked->vertices.end(), [&](const ch::CharacterVertex& v) {
            return std::fabs(v.position[1] - (2.2f + 2 * (base_y - 2.0f))) < 1e-4f;
        });
    };
    const auto moved = up_the_head(2.3f);
    ASSERT_NE(moved, baked->vertices.end());
    expect_position(*moved, {0.2f, 2.8f, 0}, "scaled and moved with the head");
}

TEST(GearBake, ADegenerateBaseBoneCarriesByItsOffsetAlone) {
    // A base head with no length points up and scales by 1: the hat moves by
    // the difference of the two bind positions only.
    ch::CharacterBody base = base_body();
    base.bones[2] = bone("head", 1, {0, 2, 0}, {0, 2, 0});
    ch::CharacterBody wearer = base;
    wearer.bones[2] = bone("head", 1, {0.5f, 2.5f, 0}, {0.5f, 4.5f, 0});
    wearer.levels[0].indices.resize(6);  // another topology
    const auto baked = bake_with_faces(base, wearer, gear_file(), wearing({{0, kHat}}), 0, nullptr);
    ASSERT_TRUE(baked) << baked.error();
    const auto moved = std::find_if(baked->vertices.begin(), baked->vertices.end(), [](const ch::CharacterVertex& v) {
        return std::fabs(v.position[1] - 2.8f) < 1e-4f;
    });
    ASSERT_NE(moved, baked->vertices.end());
    expect_position(*moved, {0.6f, 2.8f, 0}, "shifted by (0.5, 0.5, 0)");
}

TEST(GearBake, AWearerOfTheSameMeshTakesOverMatchingPieceVertices) {
    // The wearer is the base body with its head triangle raised by 0.2 m:
    // the hat's first triangle lies on the base head's vertices and so
    // lands on the wearer's, flat-shaded; the second is carried by the bone.
    const ch::CharacterBody base = base_body();
    ch::CharacterBody wearer = base;
    for (std::size_t v = 6; v < 9; ++v) wearer.levels[0].vertices[v].position[1] += 0.2f;
    wearer.levels[0].vertices[6].hull_normal = {0, 0, -127, 0};
    const auto baked = bake_with_faces(base, wearer, gear_file(), wearing({{0, kHat}}), 0, nullptr);
    ASSERT_TRUE(baked) << baked.error();
    // The hat triangle that sat on the head: the wearer's positions and hull
    // (the body's own vertices keep their normals' fourth byte 9, gear gets 0).
    const auto on_head = std::find_if(baked->vertices.begin(), baked->vertices.end(), [&](const ch::CharacterVertex& v) {
        return v.normal[3] == 0 && v.position == wearer.levels[0].vertices[6].position &&
               v.hull_normal == std::array<std::int8_t, 4>{0, 0, -127, 0};
    });
    ASSERT_NE(on_head, baked->vertices.end());
    // Flat: the facet's own normal, here +z (the corners turn counter-clockwise seen from +z).
    EXPECT_EQ(on_head->normal, (std::array<std::int8_t, 4>{0, 0, 127, 0}));

    // A wearer whose head triangle is bound to another bone breaks the
    // match: every hat vertex is carried by its bone instead.
    ch::CharacterBody rebound = wearer;
    for (std::size_t v = 6; v < 9; ++v) rebound.levels[0].vertices[v].bones[0] = 1;
    const auto carried = bake_with_faces(base, rebound, gear_file(), wearing({{0, kHat}}), 0, nullptr);
    ASSERT_TRUE(carried) << carried.error();
    const bool any_matched = std::any_of(carried->vertices.begin(), carried->vertices.end(), [](const ch::CharacterVertex& v) {
        return v.normal[3] == 0 && v.hull_normal == std::array<std::int8_t, 4>{0, 0, -127, 0};
    });
    EXPECT_FALSE(any_matched);
}

TEST(GearBake, TheWeaponComesLastAndOutsideTheFloor) {
    const ch::CharacterBody body = base_body();
    const auto baked = bake_with_faces(body, body, gear_file(), wearing({{6, kBlade}, {0, kHat}}), 0, nullptr);
    ASSERT_TRUE(baked) << baked.error();
    ASSERT_EQ(baked->vertices.size(), 18u);
    EXPECT_EQ(baked->floor_indices, 15u);
    expect_position(baked->vertices[17], {0.3f, 0.5f, -0.8f}, "the blade's tip is the last corner");
    EXPECT_EQ(baked->vertices[17].material, 1);
    for (std::size_t v = 0; v < 15; ++v) EXPECT_GT(std::fabs(baked->vertices[v].position[0] - 0.3f), 1e-4f) << v;
}

TEST(GearBake, AFittingFaceAddsItsRowsToTheBodysTexelsOnly) {
    const ch::CharacterBody body = base_body();
    ch::FaceFile face;
    ch::FaceLevel level;
    level.side = 8;
    level.first = body.levels[0].texels;
    level.second = body.levels[0].texels;
    level.first[2 * 4 + 2] = 50;  // blinking: the head's texel (2, 0) turns another blue
    face.levels = {level};
    const auto baked = bake_with_faces(body, body, gear_file(), wearing({{0, kHat}}), 0, &face);
    ASSERT_TRUE(baked) << baked.error();
    ASSERT_EQ(baked->atlas.expressions.size(), 2u);
    const std::uint8_t head = baked->atlas.texels[2];
    EXPECT_EQ(baked->atlas.colours[head], word(0, 0, 200));
    EXPECT_EQ(baked->atlas.expressions[0][head], word(0, 0, 50));
    EXPECT_EQ(baked->atlas.expressions[1][head], word(0, 0, 200));
    // The hat's colour is the same in every row.
    const auto hat = std::find(baked->atlas.colours.begin(), baked->atlas.colours.end(), word(120, 60, 20));
    ASSERT_NE(hat, baked->atlas.colours.end());
    const std::size_t at = static_cast<std::size_t>(hat - baked->atlas.colours.begin());
    EXPECT_EQ(baked->atlas.expressions[0][at], word(120, 60, 20));

    // A face of another side, or of another level count, is left out.
    ch::FaceFile wrong_side = face;
    wrong_side.levels[0].side = 4;
    ch::FaceFile two_levels = face;
    two_levels.levels.push_back(level);
    for (const ch::FaceFile* misfit : {&wrong_side, &two_levels}) {
        const auto plain = bake_with_faces(body, body, gear_file(), wearing({{0, kHat}}), 0, misfit);
        ASSERT_TRUE(plain) << plain.error();
        EXPECT_TRUE(plain->atlas.expressions.empty());
    }
}

TEST(GearBake, TooManyColoursWithTheFaceFailAndPassWithout) {
    // A 32 x 32 body picture of 200 colours, each met five times or more,
    // under two triangles covering all of it; the blinking picture differs
    // in 57 of its texels: 257 triples.
    ch::CharacterBody body = base_body();
    body.levels[0] = level_of({0}, 32, {}, [](int x, int y) {
        const int i = (y * 32 + x) % 200;
        return word(static_cast<std::uint8_t>(i), 1, 2);
    });
    const auto corner = [](std::uint16_t u, std::uint16_t v, V3 p) {
        ch::CharacterVertex c;
        c.position = p;
        c.uv = {u, v};
        return c;
    };
    body.levels[0].vertices = {corner(0, 0, {0, 0, 0}), corner(65'535, 0, {1, 0, 0}), corner(0, 65'535, {0, 1, 0}),
                               corner(65'535, 65'535, {1, 1, 0})};
    body.levels[0].indices = {0, 1, 2, 1, 3, 2};
    ch::FaceFile face;
    ch::FaceLevel level;
    level.side = 32;
    level.first = body.levels[0].texels;
    level.second = body.levels[0].texels;
    for (int t = 0; t < 57; ++t) level.first[std::size_t(t) * 4 + 1] = 9;
    face.levels = {level};
    const auto faced = bake_with_faces(body, body, GearFile{}, WornGear{}, 0, &face);
    ASSERT_FALSE(faced);
    EXPECT_EQ(faced.error(), "character atlas exceeds 256 colours");
    const auto bare = bake_with_faces(body, body, GearFile{}, WornGear{}, 0, nullptr);
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->atlas.colours.size(), 200u);
}

TEST(GearBake, LayoutErrorsComeBackAsTheyAre) {
    const ch::CharacterBody body = base_body();
    EXPECT_EQ(bake_with_faces(body, body, gear_file(), wearing({{0, 99}}), 0, nullptr).error(), "missing gear family");
    EXPECT_EQ(bake_with_faces(body, body, gear_file(), WornGear{}, 1, nullptr).error(), "missing body level");
    EXPECT_EQ(bake_with_faces(body, body, gear_file(), wearing({{2, kHat}}), 0, nullptr).error(),
              "gear piece is for another slot");
}

// Every body of every build of the sample pack wears the pack's four pieces
// at every level, with its face where it has one; the pieces add triangles
// and colours to the bare body.
TEST(GearBake, TheSamplePacksBuildsWearTheirGear) {
    const scene::Pack& pack = testing::sample_characters();
    ASSERT_FALSE(pack.builds.empty());
    const WornGear all = qm_sample_pack::kAllGear;
    for (const scene::CharacterBuild& build : pack.builds) {
        for (std::size_t b = build.first; b < build.end; ++b) {
            const auto face = pack.faces.find(b);
            const ch::FaceFile* faces = face != pack.faces.end() ? face->second.get() : nullptr;
            for (std::size_t level = 0; level < pack.bodies[b].levels.size(); ++level) {
                const auto dressed =
                    bake_with_faces(pack.bodies[build.first], pack.bodies[b], build.gear, all, level, faces);
                ASSERT_TRUE(dressed) << "body " << b << " level " << level << ": " << dressed.error();
                EXPECT_EQ(dressed->atlas.expressions.size(), faces != nullptr ? 2u : 0u) << b;
                EXPECT_LT(dressed->floor_indices, dressed->indices.size()) << "the sword comes last";
                const auto bare = BakedLod::bare_with_face(pack.bodies[b].levels[level], nullptr);
                ASSERT_TRUE(bare);
                EXPECT_GT(dressed->atlas.colours.size(), bare->atlas.colours.size()) << b;
            }
        }
    }
}

}  // namespace
}  // namespace qm_render::gear
