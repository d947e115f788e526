// The minimap painted from the sample pack's tiles and drawn in the HUD,
// captured through the headless front renderer.
#include <gtest/gtest.h>

#include "../hud/capture.hpp"
#include "../temp_folder.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/minimap.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace qm_client::minimap {
namespace {

using hud::testing::capture;
using hud::testing::near;
using hud::testing::overlay;
using hud::testing::pixel;
using hud::testing::world_layer;

// Takes the whole path: the pack's tiles are painted into a picture, the picture is uploaded to
// the renderer's sheet, the HUD and the card are drawn into one frame, and the captured pixels are
// compared with the picture's own. The player stands at (256, 256), the middle of tile (0, 0).
TEST(MinimapCapture, SamplePackAroundTheLake) {
    qm_client::testing::TempFolder folder;
    ASSERT_TRUE(qm_sample_pack::write_sample_pack(folder.path()));
    auto pack = qm_render::scene::Pack::load_near(folder.path(), 0, 0, 1);
    ASSERT_TRUE(pack) << pack.error();
    constexpr std::uint32_t W = 1280;
    constexpr std::uint32_t H = 720;
    auto renderer = hud::testing::renderer(W, H);
    ASSERT_TRUE(renderer) << renderer.error();

    const double px = 256;
    const double pz = 256;
    const NearPicture picture = NearPicture::draw(pack->tiles, px, pz, map::palette(false));
    // Has to come before the capture: the frame names only a region of the sheet, and the pixels
    // shown are those uploaded there.
    ASSERT_TRUE((*renderer)->upload_picture(kSheetOrigin[0], kSheetOrigin[1], kPictureSide, kPictureSide, picture.pixels));

    hud::layout::LayoutInput in;
    in.window = {W, H};
    hud::parts::HudState hud;
    hud.compass = {40, false, 0, 0, "Millbrook"};
    const hud::layout::Layout layout = hud::layout::Layout::make(hud::parts::measure(in, hud));
    FrontFrame f;
    f.width = W;
    f.height = H;
    hud::parts::draw(f, layout, hud);
    MiniInput mini;
    mini.picture = &picture;
    mini.player_x = px;
    mini.player_z = pz;
    // Zoom 2 shows 640 m, which at 2 m a pixel is the 320 pixels used below.
    mini.zoom = 2;
    mini.facing = 0.7f;
    mini.map_key = "M";
    mini.markers = {{px + 120, pz + 90, 17}, {px - 150, pz - 60, 20}};
    const Glance glance{"Autumn", 12, 1, 3, 0};
    const auto placed = glance_frame(f, layout, glance, mini);
    ASSERT_TRUE(placed);
    auto shot = capture(W, H, {world_layer(W, H, false), overlay(f)}, "minimap_sample_pack");
    ASSERT_TRUE(shot) << shot.error();

    // Picture pixels reach the window where the zoom puts them: 320 picture
    // pixels across the window, centred on the player.
    const Rect m = placed->map;
    const float per = m.w / 320.0f;
    // The window's 320 pixels start at picture column and row 96, which is 256 - 160. The added
    // half aims at the middle of the picture pixel, away from its borders with the next ones.
    const auto screen = [&](int c, int r) {
        return std::pair<std::uint32_t, std::uint32_t>{static_cast<std::uint32_t>(m.x + (c - 96 + 0.5f) * per),
                                                       static_cast<std::uint32_t>(m.y + (r - 96 + 0.5f) * per)};
    };
    std::size_t checked = 0;
    // Starting at 110 and ending below 400 keeps the samples, with 2 pixels round each, inside the
    // 96 to 415 that the window shows.
    for (int r = 110; r < 400 && checked < 6; r += 7) {
        for (int c = 110; c < 400 && checked < 6; c += 7) {
            // Only the middle of a uniform 5 x 5 patch, away from the markers,
            // the arrow and the badge.
            const std::size_t i = (static_cast<std::size_t>(r) * kPictureSide + c) * 4;
            // A sample beside a colour change could pick up its neighbour's colour when the
            // picture is scaled to the window, so such patches are passed over.
            bool uniform = true;
            for (int dr = -2; dr <= 2; ++dr) {
                for (int dc = -2; dc <= 2; ++dc) {
                    const std::size_t j = (static_cast<std::size_t>(r + dr) * kPictureSide + c + dc) * 4;
                    uniform = uniform && picture.pixels[j] == picture.pixels[i] && picture.pixels[j + 1] == picture.pixels[i + 1];
                }
            }
            const auto [sx, sy] = screen(c, r);
            const float dx = static_cast<float>(sx) - (m.x + m.w / 2);
            const float dy = static_cast<float>(sy) - (m.y + m.h / 2);
            // Leaves out a circle of 30 round the centre, where the arrow is, and the top 30 rows,
            // where the badge is.
            if (!uniform || dx * dx + dy * dy < 30 * 30 || sy < m.y + 30) continue;
            bool near_marker = false;
            for (const MiniMarker& mk : mini.markers) {
                // The 640 is the window's width in metres. z is subtracted the other way round
                // because north is up on the screen.
                const float mx = m.x + m.w / 2 + static_cast<float>(mk.x - px) * m.w / 640.0f;
                const float my = m.y + m.h / 2 + static_cast<float>(pz - mk.z) * m.w / 640.0f;
                // Either distance is enough, so this drops a whole band of columns and of rows
                // round each marker, not just its disc.
                near_marker = near_marker || std::abs(mx - sx) < 20 || std::abs(my - sy) < 20;
            }
            if (near_marker) continue;
            const qm_render::front::Color want{picture.pixels[i] / 255.0f, picture.pixels[i + 1] / 255.0f, picture.pixels[i + 2] / 255.0f, 1};
            EXPECT_TRUE(near(pixel(*shot, sx, sy), want, 14)) << c << "," << r;
            ++checked;
        }
    }
    // Without this the test would pass even if each sample had been skipped.
    EXPECT_GE(checked, 3u);
}

}  // namespace
}  // namespace qm_client::minimap
