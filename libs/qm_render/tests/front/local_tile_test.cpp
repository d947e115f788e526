// The picture sheet and the local tile viewer: what they refuse, and what
// reaches the pixels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "front/encoder.hpp"
#include "front_draw.hpp"
#include "qm_render/mesh.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace qm_render::front::gpu {
namespace {

constexpr const char* kOffSheet = "a picture must lie on the sheet, four bytes to a texel";

TEST(PictureSheet, APictureMustLieOnTheSheetWithFourBytesATexel) {
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        std::uint32_t x, y, width, height;
        std::uint64_t bytes;
        bool fits;
    };
    const Case cases[] = {
        {0, 1536, 512, 512, 512 * 512 * 4, true},  // reaches texel 2047 both ways
        {0, 1537, 512, 512, 512 * 512 * 4, false},
        {1537, 0, 512, 512, 512 * 512 * 4, false},
        {0, 0, 2048, 2048, 2048ull * 2048 * 4, true},
        {kMax, 0, 2, 1, 8, false},  // the sum passes the 32-bit range
        {0, kMax, 1, 2, 8, false},
        {0, 0, 0, 4, 0, false},
        {0, 0, 4, 0, 0, false},
        {0, 0, 4, 4, 63, false},  // one byte short
        {0, 0, 4, 4, 65, false},
        {0, 0, 65'536, 65'536, 0, false},  // the byte count's product needs 64 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(picture_fits(c.x, c.y, c.width, c.height, c.bytes), c.fits)
            << c.x << ", " << c.y << ", " << c.width << " x " << c.height << ", " << c.bytes << " bytes";
    }
}

TEST(LocalTileMesh, RefusesMeshesTheDeviceOrA32BitCountCannotHold) {
    constexpr std::uint64_t kLimit = 268'435'456;
    EXPECT_EQ(local_mesh_vertex_count(36 * 1000, kLimit).value(), 1000u);
    EXPECT_EQ(local_mesh_vertex_count(kLimit, kLimit).value(), kLimit / 36);
    EXPECT_EQ(local_mesh_vertex_count(kLimit + 1, kLimit).error(), "local mesh exceeds device buffer size");
    // A device that takes any buffer still cannot count past 2^32 - 1 vertices.
    constexpr std::uint64_t kAny = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(local_mesh_vertex_count(36 * (std::uint64_t{1} << 32), kAny).error(), "local mesh has too many vertices");
    EXPECT_EQ(local_mesh_vertex_count(36 * ((std::uint64_t{1} << 32) - 1), kAny).value(), 0xFFFF'FFFFu);
}

std::array<std::uint8_t, 4> pixel(const RgbaCapture& c, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * c.width + x) * 4;
    return {c.pixels[i], c.pixels[i + 1], c.pixels[i + 2], c.pixels[i + 3]};
}

class FrontUploads : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = FrontRenderer::headless(640, 400);
        ASSERT_TRUE(made) << made.error();
        renderer_.emplace(std::move(*made));
    }
    FrontRenderer& renderer() { return *renderer_; }

    static FrontFrame still_frame() {
        FrontFrame f;
        f.width = 640;
        f.height = 400;
        f.still = true;
        f.sky_time = 1.7e9;
        return f;
    }

private:
    std::optional<FrontRenderer> renderer_;
};

// The pack's centre tile: rolling ground, a lake, a house and a wall.
qm_render::Mesh centre_tile_mesh() {
    for (const auto& file : qm_sample_pack::sample_pack()) {
        if (file.path != "tile_0_0.bin") continue;
        auto mesh = qm_render::Mesh::from_tile_bytes(file.bytes);
        EXPECT_TRUE(mesh) << mesh.error();
        return std::move(*mesh);
    }
    ADD_FAILURE() << "the sample pack has no tile_0_0.bin";
    return {};
}

TEST_F(FrontUploads, APanelShowsThePicturesTexelsFromTheSheet) {
    // A 64 x 64 picture of four quadrants in the minimap's corner of the sheet.
    constexpr std::uint32_t kSide = 64;
    const std::array<std::array<std::uint8_t, 4>, 4> quadrants{{
        {230, 40, 30, 255}, {40, 200, 60, 255}, {30, 60, 220, 255}, {240, 220, 40, 255}}};
    std::vector<std::uint8_t> texels;
    for (std::uint32_t y = 0; y < kSide; ++y) {
        for (std::uint32_t x = 0; x < kSide; ++x) {
            const auto& q = quadrants[(y >= kSide / 2 ? 2 : 0) + (x >= kSide / 2 ? 1 : 0)];
            texels.insert(texels.end(), q.begin(), q.end());
        }
    }
    EXPECT_EQ(renderer().upload_picture(0, 1537, 512, 512, std::vector<std::uint8_t>(512 * 512 * 4)).error(), kOffSheet);
    EXPECT_EQ(renderer().upload_picture(0, 1536, kSide, kSide, std::span(texels).first(texels.size() - 1)).error(),
              kOffSheet);
    ASSERT_TRUE(renderer().upload_picture(0, 1536, kSide, kSide, texels));

    FrontFrame frame = still_frame();
    Panel panel;
    panel.rounded = true;
    panel.rect = {200, 100, 256, 256};
    panel.fill = rgb8(20, 20, 20);
    panel.picture = Panel::Picture{{0, 1536, 64, 64}, 0, 1};
    frame.panels.push_back(panel);
    auto capture = renderer().capture_layers_rgba({frame});
    ASSERT_TRUE(capture) << capture.error();
    testing::save_capture(*capture, "picture_panel");
    // Each quadrant of the panel shows its quadrant of the picture (the
    // sheet holds plain 8-bit values; the sRGB target stores them back).
    const std::array<std::array<std::uint32_t, 2>, 4> centres{{{264, 164}, {392, 164}, {264, 292}, {392, 292}}};
    for (std::size_t q = 0; q < 4; ++q) {
        EXPECT_TRUE(testing::bytes_near(pixel(*capture, centres[q][0], centres[q][1]), quadrants[q], 3)) << q;
    }
    // Outside the panel, the backdrop.
    EXPECT_TRUE(testing::bytes_near(pixel(*capture, 100, 300), testing::srgb_bytes(rgb8(17, 23, 38)), 14));
}

TEST_F(FrontUploads, TheLocalTileTurnsOverTheViewersGroundInMode4) {
    const qm_render::Mesh mesh = centre_tile_mesh();
    ASSERT_FALSE(mesh.vertices.empty());
    ASSERT_TRUE(renderer().upload_local_mesh(mesh));
    const FrontRenderer::State& s = renderer().state();
    ASSERT_TRUE(s.local_mesh);
    EXPECT_EQ(s.local_mesh->vertex_count, mesh.vertices.size());
    EXPECT_EQ(s.local_mesh->vertices.handle.label(), "Local exported tile");
    EXPECT_EQ(s.local_mesh->pipeline.label(), "Local exported tile");
    EXPECT_EQ(s.local_mesh->transform.size, 16u);

    FrontFrame frame = still_frame();
    frame.backdrop_mode = kBackdropLocalTile;
    auto capture = renderer().capture_layers_rgba({frame});
    ASSERT_TRUE(capture) << capture.error();
    testing::save_capture(*capture, "local_tile_viewer");

    // The centre shows the tile's shaded terrain: lit ground, brighter and
    // greener than the viewer's dark ground, and not one flat colour.
    int lit = 0, lightest = 0, darkest = 255;
    for (std::uint32_t y = 160; y < 240; y += 4) {
        for (std::uint32_t x = 260; x < 380; x += 4) {
            const auto p = pixel(*capture, x, y);
            lit += p[1] > 70 ? 1 : 0;
            lightest = std::max<int>(lightest, p[1]);
            darkest = std::min<int>(darkest, p[1]);
        }
    }
    EXPECT_GT(lit, 20 * 30 * 3 / 4);
    EXPECT_GT(lightest - darkest, 12);
    // A corner keeps the viewer's ground (0.025, 0.047, 0.064 linear) under
    // the backdrop's lines and stars.
    EXPECT_TRUE(testing::bytes_near(pixel(*capture, 30, 380), {44, 61, 71, 255}, 8));

    // Other backdrop modes draw no tile.
    frame.backdrop_mode = kBackdropFront;
    auto plain = renderer().capture_layers_rgba({frame});
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_LT(pixel(*plain, 320, 250)[1], 60);
}

TEST_F(FrontUploads, ASecondMeshReplacesTheFirst) {
    const qm_render::Mesh mesh = centre_tile_mesh();
    ASSERT_TRUE(renderer().upload_local_mesh(mesh));
    const WGPUBuffer first = renderer().state().local_mesh->vertices.get();
    qm_render::Mesh smaller = mesh;
    smaller.vertices.resize(300);
    ASSERT_TRUE(renderer().upload_local_mesh(smaller));
    EXPECT_EQ(renderer().state().local_mesh->vertex_count, 300u);
    EXPECT_NE(renderer().state().local_mesh->vertices.get(), first);
    EXPECT_EQ(renderer().state().local_mesh->vertices.size, 300u * 36);
}

}  // namespace
}  // namespace qm_render::front::gpu
