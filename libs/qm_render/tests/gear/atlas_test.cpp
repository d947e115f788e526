// Indexing character textures: first-met numbering, the expression rows of a
// face, the colour limit, odd byte counts and faces that do not fit.
#include <gtest/gtest.h>

#include "qm_formats/testing/character.hpp"
#include "qm_render/gear.hpp"

namespace qm_render::gear {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The four values all differ, so each letter in a test picture stands for one colour. The fourth
// byte varies too and counts as part of the colour.
constexpr std::array<std::uint8_t, 4> kA = {10, 20, 30, 255};
constexpr std::array<std::uint8_t, 4> kB = {1, 2, 3, 4};
constexpr std::array<std::uint8_t, 4> kC = {200, 0, 0, 128};
constexpr std::array<std::uint8_t, 4> kD = {9, 9, 9, 9};

// Packs the first byte lowest, so kA becomes 0xFF1E140A. The fourth byte is widened to unsigned
// before the shift, because 255 << 24 does not fit a signed 32-bit int.
std::uint32_t word(const std::array<std::uint8_t, 4>& c) {
    return c[0] | c[1] << 8 | c[2] << 16 | std::uint32_t{c[3]} << 24;
}

Bytes picture(std::initializer_list<std::array<std::uint8_t, 4>> texels) {
    Bytes out;
    for (const auto& t : texels) out.insert(out.end(), t.begin(), t.end());
    return out;
}

TEST(IndexedAtlas, TexelsNumberColoursInTheOrderFirstMet) {
    const Bytes texture = picture({kA, kB, kA, kC});
    auto atlas = IndexedAtlas::with_faces(texture, nullptr);
    ASSERT_TRUE(atlas) << atlas.error();
    // The second kA reuses index 0, so kC gets 2 rather than 3.
    EXPECT_EQ(atlas->texels, (Bytes{0, 1, 0, 2}));
    EXPECT_EQ(atlas->colours, (std::vector<std::uint32_t>{word(kA), word(kB), word(kC)}));
    EXPECT_TRUE(atlas->expressions.empty());

    // Ten bytes are two texels.
    Bytes ten = picture({kA, kB});
    // Two stray bytes after eight whole ones must neither fail the call nor add a third index.
    ten.insert(ten.end(), {7, 7});
    atlas = IndexedAtlas::with_faces(ten, nullptr);
    ASSERT_TRUE(atlas);
    EXPECT_EQ(atlas->texels, (Bytes{0, 1}));
}

TEST(IndexedAtlas, AFaceAddsTheBlinkingAndTalkingRows) {
    const Bytes texture = picture({kA, kB, kA, kC});
    qm_formats::character::FaceLevel face;
    face.side = 2;
    face.first = picture({kA, kB, kA, kD});  // blinking
    face.second = texture;                   // talking
    auto atlas = IndexedAtlas::with_faces(texture, &face);
    ASSERT_TRUE(atlas) << atlas.error();
    EXPECT_EQ(atlas->texels, (Bytes{0, 1, 0, 2}));
    EXPECT_EQ(atlas->colours, (std::vector<std::uint32_t>{word(kA), word(kB), word(kC)}));
    ASSERT_EQ(atlas->expressions.size(), 2u);
    // Each expression row runs parallel to `colours`: the last texel keeps index 2 in every row,
    // which reads kC at rest, kD blinking and kC talking.
    EXPECT_EQ(atlas->expressions[0], (std::vector<std::uint32_t>{word(kA), word(kB), word(kD)}));
    EXPECT_EQ(atlas->expressions[1], (std::vector<std::uint32_t>{word(kA), word(kB), word(kC)}));

    // A texel alike at rest but not blinking is its own entry.
    face.first = picture({kD, kB, kA, kC});
    // Texels 0 and 2 are both kA at rest but kD and kA when blinking. Entries are told apart by
    // the rest, blinking and talking colours together, so kA appears twice in `colours`, at 0 and
    // 2.
    atlas = IndexedAtlas::with_faces(texture, &face);
    ASSERT_TRUE(atlas);
    EXPECT_EQ(atlas->texels, (Bytes{0, 1, 2, 3}));
    EXPECT_EQ(atlas->colours, (std::vector<std::uint32_t>{word(kA), word(kB), word(kA), word(kC)}));

    // Pictures a texel short leave the atlas face-free.
    face.first = picture({kA, kB, kA});
    face.second = picture({kA, kB, kA});
    // `side` is still 2, which calls for 16 bytes a picture, and these hold 12. The misfit is not
    // an error: the call succeeds and numbers the texture as if no face were given.
    atlas = IndexedAtlas::with_faces(texture, &face);
    ASSERT_TRUE(atlas);
    EXPECT_TRUE(atlas->expressions.empty());
    EXPECT_EQ(atlas->texels, (Bytes{0, 1, 0, 2}));
}

TEST(IndexedAtlas, AtMost256Colours) {
    Bytes texture;
    for (std::uint32_t i = 0; i < 256; ++i) texture.insert(texture.end(), {static_cast<std::uint8_t>(i), 0, 0, 1});
    auto atlas = IndexedAtlas::with_faces(texture, nullptr);
    ASSERT_TRUE(atlas) << atlas.error();
    EXPECT_EQ(atlas->colours.size(), 256u);
    // Index 255 is the largest a one-byte texel can hold, which is why 256 colours still fit.
    EXPECT_EQ(atlas->texels.back(), 255);
    // Differs from the first texel, {0, 0, 0, 1}, in its second byte only, making it the 257th
    // colour.
    texture.insert(texture.end(), {0, 1, 0, 1});
    atlas = IndexedAtlas::with_faces(texture, nullptr);
    ASSERT_FALSE(atlas);
    EXPECT_EQ(atlas.error(), "character atlas exceeds 256 colours");
}

TEST(BakedLod, BareBodyKeepsItsMeshAndIndexesItsTexture) {
    qm_formats::character::CharacterLod level = qm_formats::testing::character_lod({0}, 2);
    level.texels = picture({kA, kB, kA, kC});
    auto baked = BakedLod::bare_with_face(level, nullptr);
    ASSERT_TRUE(baked) << baked.error();
    EXPECT_EQ(baked->vertices, level.vertices);
    EXPECT_EQ(baked->indices, level.indices);
    // With no weapon in the mesh, the floor range covers every index.
    EXPECT_EQ(baked->floor_indices, level.indices.size());
    EXPECT_EQ(baked->side, 2);
    EXPECT_EQ(baked->atlas.texels, (Bytes{0, 1, 0, 2}));

    Bytes many;
    for (std::uint32_t i = 0; i < 257; ++i) {
        // The high bits go into the second byte; without them i = 256 would repeat the colour of i
        // = 0 and leave just 256.
        many.insert(many.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0, 1});
    }
    level.texels = many;
    baked = BakedLod::bare_with_face(level, nullptr);
    ASSERT_FALSE(baked);
    EXPECT_EQ(baked.error(), "character atlas exceeds 256 colours");
}

}  // namespace
}  // namespace qm_render::gear
