#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "qm_client/hud/parts.hpp"
#include "qm_client/minimap.hpp"
#include "qm_client/strings.hpp"
#include "qm_client/theme.hpp"

namespace qm_client::minimap {
namespace {

namespace fmt = qm_formats;
using qm_render::front::Panel;
using qm_render::scene::TileData;

const map::Palette& kPal = map::palette(false);

std::array<std::uint8_t, 3> at(const NearPicture& p, int c, int r) {
    const std::size_t i = (static_cast<std::size_t>(r) * kPictureSide + c) * 4;
    return {p.pixels[i], p.pixels[i + 1], p.pixels[i + 2]};
}
std::array<std::uint8_t, 3> rgb(std::size_t entry) { return {kPal[entry].r, kPal[entry].g, kPal[entry].b}; }

TileData tile(std::int32_t x, std::int32_t z) {
    TileData t;
    t.x = x;
    t.z = z;
    return t;
}

TEST(NearPicture, GroundInsideTheTileWaterOutsideAndTheShoreBetween) {
    const std::vector<TileData> tiles{tile(0, 0)};
    // The player in the middle of the tile: the tile spans columns and rows 128..383.
    const NearPicture p = NearPicture::draw(tiles, 256, 256, kPal);
    EXPECT_EQ(p.pixels.size(), 512u * 512u * 4u);
    EXPECT_EQ(at(p, 200, 200), rgb(map::kLowLand));
    EXPECT_EQ(at(p, 128, 200), rgb(map::kShore));
    EXPECT_EQ(at(p, 383, 200), rgb(map::kShore));
    EXPECT_EQ(at(p, 129, 200), rgb(map::kLowLand));
    EXPECT_EQ(at(p, 127, 200), rgb(map::kWater));
    EXPECT_EQ(at(p, 200, 128), rgb(map::kShore));
    EXPECT_EQ(at(p, 200, 384), rgb(map::kWater));
    EXPECT_EQ(p.pixels[3], 255);
    // Ground to the picture's own edges: no outline there.
    std::vector<TileData> around;
    for (int x = -1; x <= 1; ++x) {
        for (int z = -1; z <= 1; ++z) around.push_back(tile(x, z));
    }
    const NearPicture q = NearPicture::draw(around, 256, 256, kPal);
    EXPECT_EQ(at(q, 0, 0), rgb(map::kLowLand));
    EXPECT_EQ(at(q, 511, 511), rgb(map::kLowLand));
    // A centre that is not a number picks no tile: all water.
    const NearPicture lost = NearPicture::draw(around, std::nan(""), 256, kPal);
    EXPECT_EQ(at(lost, 256, 256), rgb(map::kWater));
}

TEST(NearPicture, WaterMaskTreesAndStructures) {
    TileData t = tile(0, 0);
    fmt::tile::Water water;
    water.heights.assign(16641, 0);
    // The 4 m cell at column 10, row 20 holds water: world x 40..44, z 80..84.
    water.cells.bytes[(10 + 128 * 20) / 8] |= std::uint8_t(1u << (10 % 8));
    t.server.water = water;
    const auto site = [](float x, float z, std::uint8_t stage) {
        fmt::plant::Site s;
        s.x = x;
        s.z = z;
        s.state = fmt::plant::SiteState::make(stage, 0);
        return s;
    };
    t.client.sites[0].sites = {site(100, 100, 4), site(200, 200, 5), site(42, 82, 3), site(300, 300, 2)};
    fmt::tile::Prism box;
    box.vertex_count = 4;
    box.vertices[0] = {400, 400};
    box.vertices[1] = {410, 400};
    box.vertices[2] = {410, 410};
    box.vertices[3] = {400, 410};
    fmt::tile::Prism line = box;
    line.vertex_count = 2;
    line.vertices = {};
    line.vertices[0] = {300, 290};
    line.vertices[1] = {310, 310};
    fmt::tile::Prism pool = box;
    pool.kind = fmt::tile::ColliderKind::water_volume;
    for (auto& v : pool.vertices) v.x -= 100;  // at x 300..310, z 400..410
    fmt::tile::Prism nine = box;
    nine.vertex_count = 9;  // uses the first 8
    for (auto& v : nine.vertices) v.z -= 100;  // at z 300..310
    t.server.prisms = {box, line, pool, nine};
    const std::vector<TileData> tiles{t};
    const NearPicture p = NearPicture::draw(tiles, 256, 256, kPal);
    // Pixel (c, r) centres: x = 2c + 1 - 256, z = 767 - 2r.
    const auto px = [](double x, double z) { return std::pair<int, int>{static_cast<int>((x + 255) / 2), static_cast<int>((767 - z) / 2)}; };
    const auto is = [&](double x, double z, std::size_t entry) {
        const auto [c, r] = px(x, z);
        return at(p, c, r) == rgb(entry);
    };
    EXPECT_TRUE(is(42, 82, map::kWater));       // masked water; the tree over it paints nothing
    EXPECT_TRUE(is(100, 100, map::kHighLand));  // a kind-4 tree, radius 4 m
    EXPECT_TRUE(is(100, 103, map::kHighLand));
    EXPECT_TRUE(is(100, 109, map::kLowLand));
    EXPECT_TRUE(is(200, 200, map::kLowLand));   // kind 5 is no tree
    EXPECT_TRUE(is(300, 301, map::kHighLand));  // kind 2, radius 2 m
    EXPECT_TRUE(is(405, 405, map::kStructure));
    EXPECT_TRUE(is(405, 305, map::kStructure));  // nine vertices: the first eight
    EXPECT_TRUE(is(305, 405, map::kLowLand));    // not solid: not drawn
}

TEST(MiniLayout, WidthFollowsTheTextScale) {
    const Rect area{0, 0, 1000, 800};
    const Rect anchor{400, 0, 200, 60};
    const struct {
        float t;
        float width;
    } cases[] = {{0.75f, 18 + 192}, {1, 18 + 192}, {1.5f, 18 + 288}};
    for (const auto& c : cases) {
        const auto l = MiniLayout::glance(anchor, false, area, {}, 1, c.t);
        ASSERT_TRUE(l);
        EXPECT_FLOAT_EQ(l->frame.w, c.width);
        EXPECT_FLOAT_EQ(l->frame.y, 68);
        EXPECT_FLOAT_EQ(l->frame.x, 400 + (200 - c.width) / 2);
        EXPECT_FLOAT_EQ(l->map.w, 176);
        EXPECT_FLOAT_EQ(l->map.y, 68 + 9);
    }
}

TEST(MiniLayout, NoRoomNoBlock) {
    const Rect anchor{0, 0, 100, 40};
    EXPECT_FALSE(MiniLayout::glance(anchor, false, {0, 0, 200, 800}, {}, 1, 1));  // narrower than the card
    // A free height that leaves a side below 96u.
    EXPECT_FALSE(MiniLayout::glance(anchor, false, {0, 0, 400, 240}, {}, 1, 1));
    EXPECT_TRUE(MiniLayout::glance(anchor, false, {0, 0, 400, 320}, {}, 1, 1));
}

TEST(MiniLayout, BesideTheAnchorThenTheAreaEdges) {
    const Rect area{0, 0, 1000, 800};
    const Rect anchor{10, 10, 60, 300};  // left of the area's centre
    auto l = MiniLayout::glance(anchor, true, area, {}, 1, 1);
    ASSERT_TRUE(l);
    EXPECT_FLOAT_EQ(l->frame.x, 78);
    EXPECT_FLOAT_EQ(l->frame.y, 0);
    // An obstacle right of the anchor pushes the card down at its preferred
    // edge; with it reaching the whole height the right edge is tried next.
    const Rect wall{60, 0, 300, 790};
    const Rect obstacles[] = {wall};
    l = MiniLayout::glance(anchor, true, area, obstacles, 1, 1);
    ASSERT_TRUE(l);
    EXPECT_FLOAT_EQ(l->frame.x, 1000 - 210);
}

Rect map_rect() { return {100, 100, 200, 200}; }

MiniLayout layout() { return {{90, 90, 220, 300}, map_rect(), {230, 308, 72, 32}, {99, 344, 202, 40}}; }

std::size_t marker_discs(const FrontFrame& f) {
    std::size_t n = 0;
    for (const Panel& p : f.panels) n += p.rect.w == 21 && p.fill == kNightTheme.raised ? 1 : 0;
    return n;
}

TEST(MinimapDraw, MarkersInsideTheWindowOnly) {
    const NearPicture pic{std::vector<std::uint8_t>(4, 0), 0, 0};
    MiniInput in;
    in.picture = &pic;
    // 200 px across 160 m: 1.25 px a metre; the window's centre is (200, 200).
    const double inside_left = (100 + 22.5 - 200) / 1.25;
    const double right_edge = (300 - 22.5 - 200) / 1.25;
    const struct {
        double x;
        std::size_t discs;
    } cases[] = {{inside_left, 1}, {right_edge, 0}, {0, 1}};
    for (const auto& c : cases) {
        in.markers = {{c.x, 0, 17}};
        FrontFrame f;
        draw(f, layout(), in);
        EXPECT_EQ(marker_discs(f), c.discs) << c.x;
    }
}

TEST(MinimapDraw, NorthBadgeTurnsWithTheMap) {
    const NearPicture pic{std::vector<std::uint8_t>(4, 0), 0, 0};
    MiniInput in;
    in.picture = &pic;
    const auto badge = [&](std::optional<float> rotation) {
        in.rotation = rotation;
        FrontFrame f;
        draw(f, layout(), in);
        for (const Panel& p : f.panels) {
            if (p.rect.w == 18 && p.radius == 4) return p.rect;
        }
        return Rect{};
    };
    const Rect up = badge(std::nullopt);
    EXPECT_NEAR(up.x + 9, 200, 1e-3);
    EXPECT_NEAR(up.y + 9, 100 + 13, 1e-3);
    const Rect turned = badge(std::numbers::pi_v<float> / 2);
    EXPECT_NEAR(turned.x + 9, 100 + 13, 1e-3);
    EXPECT_NEAR(turned.y + 9, 200, 1e-3);
}

TEST(MinimapDraw, PictureWindowAndPlaceholder) {
    MiniInput in;
    in.zoom = 1;
    FrontFrame reading;
    draw(reading, layout(), in);
    EXPECT_TRUE(std::any_of(reading.text_runs.begin(), reading.text_runs.end(),
                            [](const auto& r) { return r.text == strings::text("map_reading"); }));
    EXPECT_EQ(marker_discs(reading), 0u);
    const NearPicture pic{std::vector<std::uint8_t>(4, 0), 1000, 2000};
    in.picture = &pic;
    in.player_x = 1010;
    in.player_z = 1990;
    in.rotation = 0.5f;
    FrontFrame f;
    draw(f, layout(), in);
    const Panel* window = nullptr;
    for (const Panel& p : f.panels) {
        if (p.picture) window = &p;
    }
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->rect, map_rect());
    // 10 m east and 10 m south of the picture's centre, 160 pixels across.
    EXPECT_FLOAT_EQ(window->picture->sheet.x, 0 + 5 + 256 - 80);
    EXPECT_FLOAT_EQ(window->picture->sheet.y, 1536 + 5 + 256 - 80);
    EXPECT_FLOAT_EQ(window->picture->sheet.w, 160);
    EXPECT_FLOAT_EQ(window->picture->rotation, -0.5f);
    EXPECT_TRUE(std::any_of(f.text_runs.begin(), f.text_runs.end(), [](const auto& r) { return r.text == "320 m"; }));
}

TEST(GlanceFrame, LinesAndTheirModes) {
    hud::layout::LayoutInput input;
    input.window = {1920, 1080};
    const hud::layout::Layout l = hud::layout::Layout::make(input);
    Glance g{"Autumn", 12, 2, 9, 0};
    FrontFrame f;
    const auto placed = glance_frame(f, l, g, MiniInput{});
    ASSERT_TRUE(placed);
    const auto has = [&](const FrontFrame& frame, const std::string& text) {
        return std::any_of(frame.text_runs.begin(), frame.text_runs.end(), [&](const auto& r) { return r.text == text; });
    };
    const std::string day = strings::format("hud_season_day", {{"season", "Autumn"}, {"day", "12"}});
    const std::string sky = strings::format("hud_glance_sky", {{"weather", strings::text("hud_weather_rain")}, {"steps", "4"}});
    EXPECT_TRUE(has(f, day));
    EXPECT_TRUE(has(f, sky));
    // Under the compass strip, clear of it.
    EXPECT_GE(placed->frame.y, l.compass.instrument_rect().bottom() + 8);
    g.mode = 3;
    FrontFrame hidden;
    ASSERT_TRUE(glance_frame(hidden, l, g, MiniInput{}));
    EXPECT_FALSE(has(hidden, day));
    EXPECT_FALSE(hidden.panels.empty());
}

TEST(GlanceFrame, TheCardKeepsClearOfTheCastBar) {
    // A small window where the card below the compass reaches down towards
    // the prompt's place: with a cast under way the cast bar takes the top
    // of that place, above the prompt as measured, and the card ends above
    // the bar as it does above the prompt.
    hud::parts::HudState hud;
    hud.prompt = hud::parts::Prompt{.title = "Pick", .key = hud::parts::KeyCap{"G", 0}};
    hud.cast = hud::parts::CastReadout{"Flare", 0.5f};
    hud::layout::LayoutInput input;
    input.window = {960, 540};
    input.prompt_shown = 1;
    const hud::layout::Layout l = hud::layout::Layout::make(hud::parts::measure(input, hud));
    ASSERT_TRUE(l.cast && l.prompt);
    FrontFrame f;
    const auto placed = glance_frame(f, l, Glance{"Autumn", 12, 0, 0, 0}, MiniInput{});
    ASSERT_TRUE(placed);
    const Rect& card = placed->frame;
    const Rect& cast = *l.cast;
    const bool apart = card.bottom() <= cast.y || cast.bottom() <= card.y || card.x + card.w <= cast.x ||
                       cast.x + cast.w <= card.x;
    EXPECT_TRUE(apart) << "card " << card.y << " to " << card.bottom() << ", cast bar from " << cast.y;
}

}  // namespace
}  // namespace qm_client::minimap
