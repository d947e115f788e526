/*
 * Checks on the CPU which loaded tile the camera is in and how water colours the view from below.
 * The first test maps world positions to a tile's place in the list and a position within it. The
 * others build a small palette, pass it to underwater() with a packed look and a season, and
 * compare the linear colours and fog length, or expect the default value when nothing applies.
 */
#include "gpu/underwater.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qm_render::gpu {
namespace {

TEST(CameraTile, TheSquareHoldingTheCamera) {
    const std::vector<std::array<std::int32_t, 2>> tiles{{0, 0}, {1, 0}, {-1, 2}};
    struct Case {
        double x, z;
        std::optional<CameraTile> tile;
    };
    // Tiles are 512 wide. The third position has x = -0.5, so tile -1 at 511.5, and z = 1024.25,
    // so tile 2 at 0.25; the first number expected is the tile's place in the list.
    const Case cases[] = {
        {10, 20, CameraTile{0, 10, 20}},
        {512, 5, CameraTile{1, 0, 5}},  // the east edge belongs to the next tile
        {511.99998, 5, CameraTile{0, 511.99998f, 5}},
        {-0.5, 1024.25, CameraTile{2, 511.5f, 0.25f}},
        {-0.5, 5, std::nullopt},  // outside every loaded tile
        {2000, 5, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(camera_tile(tiles, c.x, c.z), c.tile) << c.x << ", " << c.z;
}

double srgb(double byte) {
    const double c = byte / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

qm_formats::library::PalettePage four_seasons() {
    qm_formats::library::PalettePage page;
    page.seasons.assign(4, std::vector<qm_formats::library::Colour>(256));
    for (std::size_t s = 0; s < 4; ++s) {
        page.seasons[s][3] = {static_cast<std::uint8_t>(10 * s), 100, 200};  // deep
        page.seasons[s][7] = {255, static_cast<std::uint8_t>(5 + s), 0};     // shallow
    }
    return page;
}

TEST(Underwater, TintFromTheWatersLook) {
    const std::vector<qm_formats::library::PalettePage> pages{four_seasons()};
    // The high byte is the palette index of the shallow colour, the low byte that of the deep one.
    const std::uint16_t look = 7 << 8 | 3;
    // Season 2.6 rounds to 3.
    const Underwater w = underwater(2.5f, 2.6f, pages, look, 255);
    EXPECT_EQ(w.surface, 2.5f);
    EXPECT_EQ(w.under, 1.0f);
    EXPECT_FLOAT_EQ(w.fog_length, 20.0f);
    EXPECT_NEAR(w.deep[0], srgb(30), 1e-7);
    EXPECT_NEAR(w.deep[1], srgb(100), 1e-7);
    EXPECT_NEAR(w.deep[2], srgb(200), 1e-7);
    EXPECT_NEAR(w.shallow[0], 1.0, 1e-7);
    EXPECT_NEAR(w.shallow[1], srgb(8), 1e-9);  // below the curve's knee: c / 12.92
    // Season 3.7 rounds to 4, which is spring again; a negative season wraps.
    EXPECT_NEAR(underwater(1, 3.7f, pages, look, 0).deep[0], srgb(0), 1e-9);
    // Rounds to -1, which wraps to season 3 and its red of 30.
    EXPECT_NEAR(underwater(1, -0.9f, pages, look, 0).deep[0], srgb(30), 1e-7);
    // The last argument runs the fog length from 4 at 0 to 20 at 255.
    EXPECT_FLOAT_EQ(underwater(1, 0, pages, look, 0).fog_length, 4.0f);

    // One-season pages always use their only season.
    qm_formats::library::PalettePage single;
    single.seasons.assign(1, std::vector<qm_formats::library::Colour>(256, {255, 255, 255}));
    const std::vector<qm_formats::library::PalettePage> plain{single};
    EXPECT_NEAR(underwater(1, 2, plain, look, 0).deep[2], 1.0, 1e-7);
}

TEST(Underwater, DryOrUntintedCameras) {
    const std::vector<qm_formats::library::PalettePage> pages{four_seasons()};
    EXPECT_EQ(underwater(0, 0, pages, 0x0703, 9), Underwater{});
    EXPECT_EQ(underwater(-3, 0, pages, 0x0703, 9), Underwater{});
    // Without palette pages there is no colour to take, so even a camera under water gets the
    // default.
    EXPECT_EQ(underwater(2, 0, {}, 0x0703, 9), Underwater{});
}

}  // namespace
}  // namespace qm_render::gpu
