#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "../temp_folder.hpp"
#include "qm_client/map/picture.hpp"
#include "qm_formats/testing/overview.hpp"

namespace qm_client::map {
namespace {

using namespace std::chrono_literals;
using qm_client::testing::TempFolder;
using qm_formats::overview::TileOverview;

void write_overview(const std::filesystem::path& folder, const std::string& name, const TileOverview& o) {
    const auto bytes = qm_formats::testing::tile_overview_bytes(o);
    qm_client::testing::write_file(folder / name, std::string(bytes.begin(), bytes.end()));
}

void write_flat(const std::filesystem::path& folder, std::int32_t x, std::int32_t y) {
    write_overview(folder, "overview_" + std::to_string(x) + "_" + std::to_string(y) + ".bin",
                   qm_formats::testing::flat_tile_overview(x, y, 5));
}

std::array<std::uint8_t, 4> at(const MapPicture& p, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * p.w + x) * 4;
    return {p.pixels[i], p.pixels[i + 1], p.pixels[i + 2], p.pixels[i + 3]};
}

std::array<std::uint8_t, 4> opaque(const Rgb& c) { return {c.r, c.g, c.b, 255}; }

const Palette& kPal = palette(false);

TEST(MapPicture, OneTileAtFullDetail) {
    TempFolder folder;
    write_flat(folder.path(), 0, 0);
    const auto p = draw_folder(folder.path(), kPal, kPictureLimit);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->w, 32u);
    EXPECT_EQ(p->h, 32u);
    EXPECT_DOUBLE_EQ(p->mpp, 16);
    EXPECT_DOUBLE_EQ(p->left, 0);
    EXPECT_DOUBLE_EQ(p->top, 512);
    // A land pixel on the picture's border is outlined; one inside is not.
    EXPECT_EQ(at(*p, 0, 10), opaque(kPal[kShore]));
    EXPECT_EQ(at(*p, 10, 10), opaque(kPal[kLowLand]));
}

TEST(MapPicture, DetailLevelFollowsTheBox) {
    const struct {
        std::array<std::int32_t, 4> corners;  // x0, y0, x1, y1 of two files
        std::optional<std::array<double, 3>> want;  // w, h, mpp
    } cases[] = {
        {{-32, 0, 32, 9}, std::array<double, 3>{1040, 160, 32}},  // 65 tiles: 2,080 > 2,048, level 1
        {{0, 0, 2048, 0}, std::nullopt},                          // 2,049 across
        {{0, 0, 0, 1536}, std::nullopt},                          // 1,537 south to north
        {{0, 0, 2047, 0}, std::array<double, 3>{2048, 1, 512}},   // 2,048 tiles: one pixel each
    };
    for (const auto& c : cases) {
        TempFolder folder;
        write_flat(folder.path(), c.corners[0], c.corners[1]);
        write_flat(folder.path(), c.corners[2], c.corners[3]);
        const auto p = draw_folder(folder.path(), kPal, kPictureLimit);
        ASSERT_EQ(p.has_value(), c.want.has_value()) << c.corners[2];
        if (!p) continue;
        EXPECT_EQ(p->w, (*c.want)[0]);
        EXPECT_EQ(p->h, (*c.want)[1]);
        EXPECT_DOUBLE_EQ(p->mpp, (*c.want)[2]);
        EXPECT_DOUBLE_EQ(p->left, 512.0 * c.corners[0]);
        EXPECT_DOUBLE_EQ(p->top, 512.0 * (c.corners[3] + 1));
    }
}

TEST(MapPicture, FileNamesThatNameATile) {
    TempFolder folder;
    // The listed "+3_-2" reads overview_3_-2.bin.
    write_flat(folder.path(), 3, -2);
    qm_client::testing::write_file(folder.path() / "overview_+3_-2.bin", "not read");
    for (const char* skipped : {"overview_3.bin", "overview_3_x.bin", "overview_-_1.bin", "overview_1_2_3.bin",
                                "overview_99999999999_1.bin", "overview__1.bin"}) {
        qm_client::testing::write_file(folder.path() / skipped, "x");
    }
    const auto p = draw_folder(folder.path(), kPal, kPictureLimit);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->w, 32u);
    EXPECT_EQ(p->h, 32u);
    EXPECT_DOUBLE_EQ(p->left, 1536);
    EXPECT_DOUBLE_EQ(p->top, -512);
    EXPECT_EQ(at(*p, 5, 5)[3], 255);
}

TEST(MapPicture, NothingToPaint) {
    TempFolder folder;
    EXPECT_FALSE(draw_folder(folder.path(), kPal, kPictureLimit));
    EXPECT_FALSE(draw_folder(folder.path() / "missing", kPal, kPictureLimit));
}

TEST(MapPicture, WaterLandAndShore) {
    TempFolder folder;
    TileOverview o = qm_formats::testing::flat_tile_overview(0, 0, 10);
    const float none = -std::numeric_limits<float>::infinity();
    std::fill(o.second.begin(), o.second.end(), none);
    // Sample row r runs north: picture row 31 - r. Column s is picture column s.
    const auto sample = [](std::size_t r, std::size_t s) { return 33 * r + s; };
    o.second[sample(31, 10)] = 10;   // equal to the height: land
    o.second[sample(31, 11)] = 10.5f;  // above it: water
    o.second[sample(20, 20)] = 11;   // water inside the tile
    o.bytes[16 * (10 / 2) + 12 / 2] = 95;
    o.bytes[16 * (10 / 2) + 14 / 2] = 96;
    write_overview(folder.path(), "overview_0_0.bin", o);
    // A second tile east whose file is broken: its block stays transparent.
    qm_client::testing::write_file(folder.path() / "overview_1_0.bin", "broken");
    const auto p = draw_folder(folder.path(), kPal, kPictureLimit);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->w, 64u);
    EXPECT_EQ(at(*p, 10, 0), opaque(kPal[kShore]));  // land on the top row
    EXPECT_EQ(at(*p, 11, 0), opaque(kPal[kWater]));  // water is never outlined
    EXPECT_EQ(at(*p, 20, 11), opaque(kPal[kWater]));
    EXPECT_EQ(at(*p, 20, 10), opaque(kPal[kShore]));  // land beside water
    EXPECT_EQ(at(*p, 12, 21), opaque(kPal[kLowLand]));   // blend 95
    EXPECT_EQ(at(*p, 14, 21), opaque(kPal[kHighLand]));  // blend 96
    EXPECT_EQ(at(*p, 31, 15), opaque(kPal[kShore]));  // beside the transparent block
    EXPECT_EQ(at(*p, 40, 15), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST(MapPicture, ScenePaintsFromItsOwnKeys) {
    std::vector<qm_render::scene::TileData> tiles(2);
    tiles[0].overview = qm_formats::testing::flat_tile_overview(2, 3, 0);
    tiles[1].x = 7;  // without an overview: not drawn, not in the box
    const auto p = draw_scene(tiles, kPal, kPictureLimit);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->left, 1024);
    EXPECT_DOUBLE_EQ(p->top, 2048);
    EXPECT_EQ(p->w, 32u);
    EXPECT_FALSE(draw_scene(std::span<const qm_render::scene::TileData>(tiles).subspan(1), kPal, kPictureLimit));
}

TEST(MapPicture, CoverLiesOverUnexploredCells) {
    MapPicture p;
    p.w = 4;
    p.h = 1;
    p.mpp = 0.5;
    p.left = -1;  // pixel centres at x -0.75, -0.25, 0.25, 0.75
    p.top = 0.5;
    p.pixels = {9, 9, 9, 255, 9, 9, 9, 255, 9, 9, 9, 0, 9, 9, 9, 255};
    ExploredCells cells;
    cells.origin_x = 0;
    cells.origin_y = 0;
    cells.width = 1;
    cells.height = 1;
    cells.bits = {1};
    const auto out = covered(p, cells, kPal);
    const Rgb c = kPal[kUnexplored];
    // Centres at x < 0 lie in cell -1, outside the grid: covered.
    EXPECT_EQ((std::array<std::uint8_t, 4>{out[0], out[1], out[2], out[3]}), opaque(c));
    EXPECT_EQ((std::array<std::uint8_t, 4>{out[4], out[5], out[6], out[7]}), opaque(c));
    // Explored: colour and alpha kept, a transparent pixel stays transparent.
    EXPECT_EQ(out[11], 0);
    EXPECT_EQ(out[12], 9);
    cells.bits = {0};
    const auto none = covered(p, cells, kPal);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(none[4 * i + 3], 255);
    EXPECT_EQ(p.pixels[0], 9);  // the picture itself is not changed
}

struct Uploads {
    std::vector<std::array<std::uint32_t, 4>> calls;
    std::vector<std::uint8_t> last;
    bool fail = false;
    UploadPicture fn() {
        return [this](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                      std::span<const std::uint8_t> rgba) -> std::expected<void, std::string> {
            calls.push_back({x, y, w, h});
            last.assign(rgba.begin(), rgba.end());
            if (fail) return std::unexpected(std::string("a picture must lie on the sheet, four bytes to a texel"));
            return {};
        };
    }
};

TEST(MapRefresh, BuildsOnceAThemeAndUploadsWhenDirty) {
    TempFolder folder;
    write_flat(folder.path(), 0, 0);
    Uploads uploads;
    const UploadPicture up = uploads.fn();
    WorldMap state;
    const std::vector<ServicePoint> services{{0, 10, 0, 20}, {9, 0, 0, 0}, {4, 30, 0, 40}};
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;

    // Closed map: markers and places only.
    refresh(state, nullptr, folder.path(), &up, services, {}, false, t0);
    ASSERT_EQ(state.markers.size(), 2u);
    EXPECT_EQ(state.markers[1].key, "map_shrine");
    EXPECT_DOUBLE_EQ(state.markers[1].y, 40);
    EXPECT_TRUE(uploads.calls.empty());

    state.screen = MapScreen::open(0, 0, kNear);
    refresh(state, nullptr, folder.path(), &up, {}, {}, false, t0);
    ASSERT_EQ(uploads.calls.size(), 1u);
    EXPECT_EQ(uploads.calls[0], (std::array<std::uint32_t, 4>{0, 0, 32, 32}));
    EXPECT_EQ(state.markers.size(), 2u);  // built once

    // Dirty less than a second after the upload: it waits, the flag stays.
    state.dirty = true;
    refresh(state, nullptr, folder.path(), &up, {}, {}, false, t0 + 500ms);
    EXPECT_EQ(uploads.calls.size(), 1u);
    EXPECT_TRUE(state.dirty);
    refresh(state, nullptr, folder.path(), &up, {}, {}, false, t0 + 1s);
    EXPECT_EQ(uploads.calls.size(), 2u);
    EXPECT_FALSE(state.dirty);

    // An explored grid without explored cells covers everything.
    state.explored = ExploredCells{{0}, 0, 0, 8, 8};
    state.dirty = true;
    refresh(state, nullptr, folder.path(), &up, {}, {}, false, t0 + 3s);
    ASSERT_EQ(uploads.calls.size(), 3u);
    EXPECT_EQ(uploads.last[0], kPal[kUnexplored].r);

    // The day theme rebuilds and uploads at once.
    refresh(state, nullptr, folder.path(), &up, {}, {}, true, t0 + 3100ms);
    EXPECT_EQ(uploads.calls.size(), 4u);
    EXPECT_EQ(state.picture_day, std::optional<bool>(true));
}

TEST(MapRefresh, FailuresWaitForTheNextThemeChange) {
    TempFolder folder;
    Uploads uploads;
    const UploadPicture up = uploads.fn();
    WorldMap state;
    state.screen = MapScreen::open(0, 0, kNear);
    const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
    // No overview anywhere: failed, and not tried again.
    refresh(state, nullptr, folder.path(), &up, {}, {}, false, t0);
    EXPECT_FALSE(state.picture);
    write_flat(folder.path(), 0, 0);
    refresh(state, nullptr, folder.path(), &up, {}, {}, false, t0 + 5s);
    EXPECT_FALSE(state.picture);
    EXPECT_TRUE(uploads.calls.empty());
    // The theme changes: built, but the first upload fails, so it is failed again.
    uploads.fail = true;
    refresh(state, nullptr, folder.path(), &up, {}, {}, true, t0 + 6s);
    EXPECT_EQ(uploads.calls.size(), 1u);
    EXPECT_FALSE(state.picture);
    refresh(state, nullptr, folder.path(), &up, {}, {}, true, t0 + 9s);
    EXPECT_EQ(uploads.calls.size(), 1u);
    // A failed upload of a picture built earlier keeps the picture.
    uploads.fail = false;
    refresh(state, nullptr, folder.path(), &up, {}, {}, false, t0 + 10s);
    ASSERT_TRUE(state.picture);
    uploads.fail = true;
    state.dirty = true;
    refresh(state, nullptr, folder.path(), &up, {}, {}, false, t0 + 12s);
    EXPECT_TRUE(state.picture);
    EXPECT_FALSE(state.dirty);
}

TEST(MapRefresh, PlacesFollowTheListWhenItsLengthChanges) {
    WorldMap state;
    TempFolder folder;
    PlaceLabel ash;
    ash.name = "Ash";
    PlaceLabel elm;
    elm.name = "Elm";
    refresh(state, nullptr, folder.path(), nullptr, {}, {ash}, false, {});
    ASSERT_EQ(state.places.size(), 1u);
    refresh(state, nullptr, folder.path(), nullptr, {}, {elm}, false, {});
    EXPECT_EQ(state.places[0].name, "Ash");  // same count: not taken over
    refresh(state, nullptr, folder.path(), nullptr, {}, {}, false, {});
    EXPECT_TRUE(state.places.empty());
}

}  // namespace
}  // namespace qm_client::map
