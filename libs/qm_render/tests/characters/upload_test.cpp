// Character levels as GPU bytes: the vertex layout, the indexed and direct
// textures with their expression rows, the byte counts, and the bare levels
// of a world's body slots with their faces; then the upload on a device.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "../gpu_fixture.hpp"
#include "gpu/character_upload.hpp"
#include "gpu/layouts.hpp"
#include "qm_formats/testing/character.hpp"
#include "qm_render/scene/pack.hpp"
#include "sample_characters.hpp"

namespace qm_render::gpu {
namespace {

namespace ch = qm_formats::character;

// A baked level of side `side` whose texels use `colours` distinct colours,
// one triangle, and a face of two rows when asked.
gear::BakedLod level_of(std::uint16_t side, std::uint32_t colours, bool face, std::size_t indices = 3) {
    gear::BakedLod level;
    level.side = side;
    level.vertices.resize(3);
    // The indices cycle 0, 1, 2, so whatever count is asked for stays within the three vertices.
    for (std::size_t i = 0; i < indices; ++i) level.indices.push_back(static_cast<std::uint16_t>(i % 3));
    level.floor_indices = level.indices.size();
    // Texel t holds t % colours: with 40 colours texel 41 holds 1. `colours` must be at least 1
    // for the remainder and at most 256 for the index to fit its byte.
    for (std::size_t t = 0; t < std::size_t{side} * side; ++t) level.atlas.texels.push_back(std::uint8_t(t % colours));
    // Colour c carries its own number in the low byte, which is red once uploaded, so a colour
    // read back tells which index it came from.
    for (std::uint32_t c = 0; c < colours; ++c) level.atlas.colours.push_back(0xff000000u | c);
    if (face) {
        // Each expression row is as long as the palette and flat: red 0xaa in the first, green
        // 0xbb in the second, so a texel shows which row it was read through.
        level.atlas.expressions = {std::vector<std::uint32_t>(colours, 0xff0000aau),
                                   std::vector<std::uint32_t>(colours, 0xff00bb00u)};
    }
    return level;
}

TEST(CharacterUpload, AnIndexedLevelHasItsPictureAndOneColourRow) {
    const CharacterLodData d = character_lod_data(level_of(64, 40, false), false);
    EXPECT_EQ(d.index_texture.desc.label, "character indices");
    EXPECT_EQ(d.index_texture.desc.format, WGPUTextureFormat_R8Uint);
    EXPECT_EQ(d.index_texture.desc.width, 64u);
    EXPECT_EQ(d.index_texture.desc.height, 64u);
    EXPECT_EQ(d.colour_texture.desc.label, "character colours");
    EXPECT_EQ(d.colour_texture.desc.format, WGPUTextureFormat_RGBA8UnormSrgb);
    EXPECT_EQ(d.colour_texture.desc.width, 40u);
    EXPECT_EQ(d.colour_texture.desc.height, 1u);
    // 40 colours of 4 bytes plus 64 * 64 one-byte indices: 160 + 4,096 = 4,256.
    EXPECT_EQ(d.texture_bytes, 40u * 4 + 4'096);
    EXPECT_EQ(d.texel_count, 4'096u);
    // Colour 3 is the bytes 3, 0, 0, 255 (r, g, b, a).
    EXPECT_EQ(std::vector<std::uint8_t>(d.colour_texture.texels.begin() + 12, d.colour_texture.texels.begin() + 16),
              (std::vector<std::uint8_t>{3, 0, 0, 255}));
    EXPECT_EQ(d.index_texture.texels[41], 1);
}

TEST(CharacterUpload, ADirectLevelStacksOnePicturePerExpression) {
    const CharacterLodData d = character_lod_data(level_of(64, 40, true), true);
    // In the direct form the colours are already looked up in the colour texture, so the index
    // texture shrinks to a single zero texel.
    EXPECT_EQ(d.index_texture.desc.width, 1u);
    EXPECT_EQ(d.index_texture.desc.height, 1u);
    EXPECT_EQ(d.index_texture.texels, (std::vector<std::uint8_t>{0}));
    EXPECT_EQ(d.colour_texture.desc.width, 64u);
    // Three pictures of 64 rows, the resting one and two expressions: 192.
    EXPECT_EQ(d.colour_texture.desc.height, 192u);
    EXPECT_EQ(d.texture_bytes, 12'288u * 4 + 1);
    // Texel 41 (index 1) at rest, then the same texel in the blinking picture.
    const auto texel = [&](std::size_t t) {
        // `t` counts texels through the whole stack; a picture has 4,096 of them, so picture k
        // starts at k * 4,096.
        return std::vector<std::uint8_t>(d.colour_texture.texels.begin() + 4 * t, d.colour_texture.texels.begin() + 4 * t + 4);
    };
    EXPECT_EQ(texel(41), (std::vector<std::uint8_t>{1, 0, 0, 255}));
    EXPECT_EQ(texel(4'096 + 41), (std::vector<std::uint8_t>{0xaa, 0, 0, 255}));
    EXPECT_EQ(texel(2 * 4'096 + 41), (std::vector<std::uint8_t>{0, 0xbb, 0, 255}));

    // Indexed, the face gives three rows of the palette.
    const CharacterLodData rows = character_lod_data(level_of(64, 40, true), false);
    EXPECT_EQ(rows.colour_texture.desc.height, 3u);
}

TEST(CharacterUpload, AnOddIndexCountIsPaddedInTheBufferOnly) {
    const CharacterLodData d = character_lod_data(level_of(4, 2, false), false);
    // Three 16-bit indices take 6 bytes, and WebGPU wants buffer writes in multiples of 4, hence
    // 8. The index count stays 3, so a draw does not take the padding for an index; six indices
    // fill 12 bytes and need none.
    EXPECT_EQ(d.indices.bytes.size(), 8u);
    EXPECT_EQ(d.index_count, 3u);
    // The mesh size counts the padded buffer: 108 bytes of vertices + 8 = 116.
    EXPECT_EQ(d.mesh_bytes, 3u * 36 + 8);
    EXPECT_EQ(character_lod_data(level_of(4, 2, false, 6), false).indices.bytes.size(), 12u);
}

TEST(CharacterUpload, VerticesTakeTheShadersThirtySixByteLayout) {
    ch::CharacterVertex v;
    // Nearly every component differs and some are negative, so a swapped field or a lost sign
    // changes the bytes.
    v.position = {1.5f, -2, 0.25f};
    v.normal = {-1, 2, -3, 4};
    v.hull_normal = {5, -6, 7, -8};
    v.bones = {1, 2, 3, 4};
    v.weights = {100, 155, 0, 0};
    v.material = 2;
    v.uv = {0x1234, 0xfedc};
    const std::vector<std::uint8_t> bytes = character_vertex_bytes(std::span(&v, 1));
    ASSERT_EQ(bytes.size(), 36u);
    float x = 0;
    std::memcpy(&x, bytes.data(), 4);
    EXPECT_EQ(x, 1.5f);
    // After the 12 bytes of position come four each of normal, hull normal, bones and weights,
    // then the material in four bytes and two 16-bit texture coordinates, low byte first. Signed
    // values are two's complement: -3 is 0xfd.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 12, bytes.end()),
              (std::vector<std::uint8_t>{0xff, 2, 0xfd, 4, 5, 0xfa, 7, 0xf8, 1, 2, 3, 4, 100, 155, 0, 0, 2, 0, 0, 0,
                                         0x34, 0x12, 0xdc, 0xfe}));
}

TEST(CharacterUpload, ALevelWithoutColoursStillHasATexture) {
    gear::BakedLod empty = level_of(2, 1, false, 0);
    // The four texels stay while the palette goes, so the indices point at nothing. A texture may
    // not have zero width, so one 4-byte colour must still come out.
    empty.atlas.colours.clear();
    const CharacterLodData d = character_lod_data(empty, false);
    EXPECT_EQ(d.colour_texture.desc.width, 1u);
    EXPECT_EQ(d.colour_texture.texels.size(), 4u);
    EXPECT_EQ(d.index_count, 0u);
}

TEST(CharacterUpload, SlotsRepeatTheBodiesAndFacesFitTheirLevels) {
    scene::Pack pack;
    ch::CharacterBody three = qm_formats::testing::minimal_body();
    three.levels = {qm_formats::testing::character_lod({0}, 4), qm_formats::testing::character_lod({0}, 2),
                    qm_formats::testing::character_lod({0}, 1)};
    // Body 0 has three levels and body 1 is left as the helper makes it. Faces are keyed by body
    // index, so only body 0 gets one, with a level fewer than the body.
    pack.bodies = {three, qm_formats::testing::minimal_body()};
    auto faces = std::make_shared<ch::FaceFile>();
    faces->levels = {qm_formats::testing::face_level(4), qm_formats::testing::face_level(2)};
    pack.faces[0] = faces;

    const WorldCharactersData d = world_characters_data(pack, 3, false);
    // Slot s takes body s % 2, so the third slot wraps round to body 0.
    EXPECT_EQ(d.slot_bodies, (std::vector<std::size_t>{0, 1, 0}));
    ASSERT_EQ(d.lods.size(), 3u);
    ASSERT_EQ(d.lods[0].size(), 3u);
    // The face's two levels give levels 0 and 1 three colour rows; level 2 has one.
    EXPECT_EQ(d.lods[0][0].colour_texture.desc.height, 3u);
    EXPECT_EQ(d.lods[0][1].colour_texture.desc.height, 3u);
    EXPECT_EQ(d.lods[0][2].colour_texture.desc.height, 1u);
    // Body 1 has no entry in `faces`, so its palette keeps the single row.
    EXPECT_EQ(d.lods[1][0].colour_texture.desc.height, 1u);
    // The totals run over slots, not distinct bodies: slot 2 repeats body 0 and its bytes count
    // again.
    std::uint64_t mesh = 0, texture = 0;
    for (const auto& slot : d.lods) {
        for (const CharacterLodData& level : slot) {
            mesh += level.mesh_bytes;
            texture += level.texture_bytes;
        }
    }
    EXPECT_EQ(d.mesh_bytes, mesh);
    EXPECT_EQ(d.texture_bytes, texture);

    // No slots asked for, or no bodies to fill the four asked for, both give empty data.
    EXPECT_TRUE(world_characters_data(pack, 0, false).lods.empty());
    EXPECT_TRUE(world_characters_data(scene::Pack{}, 4, false).slot_bodies.empty());
}

class CharacterUploadGpu : public testing::GpuTest {};

TEST_F(CharacterUploadGpu, TheSamplePacksBodiesUploadWithTheirFaces) {
    auto layouts = create_bind_group_layouts(device());
    ASSERT_TRUE(layouts) << layouts.error();
    const scene::Pack& pack = qm_render::testing::sample_characters();
    // One slot per body makes slot s the same as body s, which lets the loop below use s for both
    // `bodies` and `faces`.
    auto world = upload_world_characters(device(), layouts->character_texture.get(),
                                         world_characters_data(pack, pack.bodies.size(), false));
    ASSERT_TRUE(world) << world.error();
    ASSERT_EQ(world->lods.size(), pack.bodies.size());
    for (std::size_t s = 0; s < world->lods.size(); ++s) {
        ASSERT_EQ(world->lods[s].size(), pack.bodies[s].levels.size()) << s;
        for (const CharacterLodGpu& level : world->lods[s]) {
            EXPECT_NE(level.vertices.get(), nullptr);
            EXPECT_NE(level.texture_group.get(), nullptr);
            EXPECT_FALSE(level.floor_mesh.groups.empty());
            // The people with faces carry three colour rows.
            EXPECT_EQ(level.colour_texture.desc.height, pack.faces.contains(s) ? 3u : 1u) << s;
        }
    }
    EXPECT_GT(world->texture_bytes, 0u);
    // WebGPU reports validation errors through the device, not through the returned handles, so
    // the non-null checks above would not show them.
    expect_no_gpu_errors();
}

}  // namespace
}  // namespace qm_render::gpu
