// The map screen over the sample pack's overview picture, captured through
// the headless front renderer.
#include <gtest/gtest.h>

#include <chrono>

#include "../hud/capture.hpp"
#include "../temp_folder.hpp"
#include "qm_client/map/picture.hpp"
#include "qm_core/file.hpp"
#include "qm_formats/items.hpp"
#include "qm_sample_pack/sample_pack.hpp"

namespace qm_client::map {
namespace {

using hud::testing::capture;
using hud::testing::near;
using hud::testing::overlay;
using hud::testing::pixel;
using hud::testing::world_layer;

// The folder is kept beside the decoded lists because refresh() reads the overview tiles from the
// same path after load() has returned.
struct Pack {
    qm_client::testing::TempFolder folder;
    std::vector<ServicePoint> services;
    std::vector<PlaceLabel> places;
};

// Fills a caller's Pack instead of returning one, since gtest's ASSERT macros need a function that
// returns void.
void load(Pack& pack) {
    ASSERT_TRUE(qm_sample_pack::write_sample_pack(pack.folder.path()));
    const auto services = qm_core::read_file_bytes(pack.folder.path() / "services.bin", qm_core::kAnyFileSize);
    ASSERT_TRUE(services);
    const auto points = qm_formats::items::ServicePoints::decode(*services);
    ASSERT_TRUE(points);
    // All three world coordinates are kept. On the map, x stays x and the third one, the world's
    // z, becomes y.
    for (const auto& p : points->points) pack.services.push_back({p.kind, p.position[0], p.position[1], p.position[2]});
    const auto places = qm_core::read_file_bytes(pack.folder.path() / "places.json", qm_core::kAnyFileSize);
    ASSERT_TRUE(places);
    auto read = qm_render::scene::read_places(*places);
    ASSERT_TRUE(read) << read.error();
    pack.places = std::move(*read);
}

// The screen pixel where picture pixel (px, py) is drawn.
Point drawn_at(const MapScreen& s, const MapInput& in, const MapPicture& p, std::uint32_t px, std::uint32_t py) {
    // Adding 0.5 aims at the middle of the pixel, not its corner. Rows count southwards from the
    // top edge while the map's y grows northwards, hence the minus. With left -512 and 16 m a
    // pixel, column 4 lies at -512 + 16 * 4.5 = -440.
    return MapScreen::screen_point(in, s.eased(in), p.left + p.mpp * (px + 0.5), p.top - p.mpp * (py + 0.5));
}

TEST(MapCapture, SamplePackOverviewOnTheMapScreen) {
    Pack pack;
    load(pack);
    constexpr std::uint32_t W = 1000;
    constexpr std::uint32_t H = 700;
    auto renderer = hud::testing::renderer(W, H);
    ASSERT_TRUE(renderer) << renderer.error();
    const UploadPicture up = uploader(**renderer);

    for (const bool day : {true, false}) {
        WorldMap state;
        // The screen has to be open before refresh() runs: with a closed map it builds markers and
        // places but no picture. The two passes pair day with the whole step and night with the
        // near step.
        state.screen = MapScreen::open(0, 0, day ? kWhole : kNear);
        refresh(state, nullptr, pack.folder.path(), &up, pack.services, pack.places, day, std::chrono::steady_clock::now());
        ASSERT_TRUE(state.picture);
        const MapPicture& pic = *state.picture;
        EXPECT_EQ(pic.w, 96u);  // 3 x 3 tiles at 32 pixels a tile
        // The left edge is 512 m times the lowest tile x, so -512 means that the westernmost
        // column is tile -1.
        EXPECT_DOUBLE_EQ(pic.left, -512);

        MapInput in;
        // This points into state, so state.picture must not be replaced while the input is in use.
        in.picture = &pic;
        in.markers = state.markers;
        in.places = state.places;
        in.width = W;
        in.height = H;
        in.margins = {28, 28, 28, 28};
        in.layout.unit = 1;
        in.layout.text_scale = 1;
        in.day = day;
        in.still = true;
        in.pointer_buttons = true;
        in.here = std::string("Millbrook");
        in.location = "Millbrook, by the lake";
        in.heading = 0.6f;
        in.hints = {{hud::parts::KeyCap{"M", 0}, "Close the map"}, {hud::parts::KeyCap{"Tab", 0}, "Next mark"}};
        in.close_hint = hud::parts::KeyCap{"Esc", 0};
        // Marks answer the pointer only at the near step, which is the night pass. The empty check
        // guards markers[0].
        if (!day && !in.markers.empty()) {
            // The pointer over the first service: its card opens.
            in.pointer = MapScreen::screen_point(in, state.screen->eased(in), in.markers[0].x, in.markers[0].y);
        }
        const FrontFrame f = state.screen->frame(in);
        auto shot = capture(W, H, {world_layer(W, H, day), overlay(f)}, day ? "map_screen_whole_day" : "map_screen_near_night");
        ASSERT_TRUE(shot) << shot.error();

        // Water and land pixels of the picture reach the screen where the view puts them.
        const Palette& pal = palette(day);
        bool checked_water = false;
        bool checked_land = false;
        // Staying four pixels from the border keeps the reads at px - 2 and px + 2 inside the row:
        // with a width of 96, px runs from 4 to 91.
        for (std::uint32_t py = 4; py + 4 < pic.h && !(checked_water && checked_land); ++py) {
            for (std::uint32_t px = 4; px + 4 < pic.w; ++px) {
                // Four bytes a pixel, row by row: pixel (4, 4) of a 96 wide picture starts at byte
                // (4 * 96 + 4) * 4 = 1552.
                const std::size_t i = (std::size_t{py} * pic.w + px) * 4;
                const Rgb c{pic.pixels[i], pic.pixels[i + 1], pic.pixels[i + 2]};
                const bool water = c == pal[kWater];
                const bool land = c == pal[kLowLand] || c == pal[kHighLand];
                // One sample of each kind is enough. Shore and other colours are passed over.
                if ((water && checked_water) || (land && checked_land) || (!water && !land)) continue;
                // Only the middle of a run of four same pixels, clear of the furniture.
                bool uniform = true;
                for (int d = -2; d <= 2; ++d) {
                    // A negative d wraps when converted to size_t, but the unsigned sum wraps back
                    // to px + d because px is at least 4.
                    const std::size_t j = (std::size_t{py} * pic.w + px + d) * 4;
                    uniform = uniform && pic.pixels[j] == c.r && pic.pixels[j + 1] == c.g && pic.pixels[j + 2] == c.b;
                }
                const Point sp = drawn_at(*state.screen, in, pic, px, py);
                // A rejected pixel is no failure, the search just moves on to the next.
                if (!uniform || !MapScreen::is_clear(in, theme(day), sp, 40)) continue;
                const qm_render::front::Color want{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1};
                EXPECT_TRUE(near(pixel(*shot, static_cast<std::uint32_t>(sp.x), static_cast<std::uint32_t>(sp.y)), want, 12))
                    << (water ? "water" : "land") << " at " << px << "," << py;
                (water ? checked_water : checked_land) = true;
            }
        }
        // Without these two checks a picture in which no pixel qualified would pass without a
        // single comparison.
        EXPECT_TRUE(checked_water);
        EXPECT_TRUE(checked_land);
    }
}

}  // namespace
}  // namespace qm_client::map
