/*
 * Checks the minimap from its painted picture to its card in the HUD, by reading pixels, panels
 * and text runs without a renderer. NearPicture::draw paints tiles into a 512 x 512 picture at 2 m
 * a pixel round the player, and KeptPicture decides when to paint and upload it again.
 * MiniLayout::glance finds the card's place, draw fills a frame from that layout and a MiniInput,
 * and glance_frame does both from the HUD's layout, with no result when there is no room. World z
 * grows north while picture rows grow down, so z is flipped in the expected rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <expected>
#include <numbers>
#include <string>
#include <vector>

#include "qm_client/hud/parts.hpp"
#include "qm_client/minimap.hpp"
#include "qm_client/review/sample.hpp"
#include "qm_client/strings.hpp"
#include "qm_client/theme.hpp"

namespace qm_client::minimap {
namespace {

namespace fmt = qm_formats;
using qm_render::front::Panel;
using qm_render::scene::TileData;

// The pictures are drawn with this palette and rgb() reads the expected colours from it, so the
// two must stay the same one.
const map::Palette& kPal = map::palette(false);

// Reads the colour of column c, row r, without its alpha. Pixels are stored row by row, 4 bytes
// each, with row 0 in the north. Nothing is bounds checked: c and r must lie in 0 to 511.
std::array<std::uint8_t, 3> at(const NearPicture& p, int c, int r) {
    const std::size_t i = (static_cast<std::size_t>(r) * kPictureSide + c) * 4;
    return {p.pixels[i], p.pixels[i + 1], p.pixels[i + 2]};
}
std::array<std::uint8_t, 3> rgb(std::size_t entry) { return {kPal[entry].r, kPal[entry].g, kPal[entry].b}; }

// A tile with nothing but its place set. It paints as low land, so a test adds only the water,
// trees or prisms it is about.
TileData tile(std::int32_t x, std::int32_t z) {
    TileData t;
    t.x = x;
    t.z = z;
    return t;
}

// A tile is 512 m or 256 pixels wide, so with the player at its middle it leaves 128 pixels of
// water on each side. The shore is one pixel wide and is taken from the land: column 127 is water,
// 128 shore and 129 low land.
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
    // Nine tiles cover -512 to 1024 m and the picture shows -256 to 768 m, so land runs on past
    // its borders. A pixel on the border must not take the missing neighbour for water.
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

// KeptPicture paints and uploads only when the player is more than 48 m from where the shown
// picture was painted, or when the theme changes. The new picture replaces the old one only once
// its upload succeeds, so shown() agrees with what the sheet holds.
TEST(KeptPicture, AFailedUploadKeepsTheOldPictureAndMovesPastFortyEightMetresRepaint) {
    const std::vector<TileData> tiles{tile(0, 0)};
    bool accepts = false;
    std::size_t uploads = 0;
    std::vector<std::uint8_t> sheet;
    // Plays the renderer's sheet: it counts the tries, checks that the region is the minimap's
    // own, and keeps a copy of the bytes when it accepts. A refused upload is counted but leaves
    // the copy as it was.
    const map::UploadPicture upload = [&](std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                                          std::span<const std::uint8_t> rgba) -> std::expected<void, std::string> {
        ++uploads;
        EXPECT_EQ(x, kSheetOrigin[0]);
        EXPECT_EQ(y, kSheetOrigin[1]);
        EXPECT_EQ(w, kPictureSide);
        EXPECT_EQ(h, kPictureSide);
        if (!accepts) return std::unexpected(std::string("the sheet is gone"));
        sheet.assign(rgba.begin(), rgba.end());
        return {};
    };
    KeptPicture kept;
    EXPECT_FALSE(kept.refresh(tiles, 256, 256, false, upload));
    EXPECT_EQ(kept.shown(), nullptr);  // nothing went up: nothing shows
    accepts = true;
    // Same place and theme as the refused call. It must paint all the same, so a failure may not
    // be remembered as a picture already made.
    ASSERT_TRUE(kept.refresh(tiles, 256, 256, false, upload));
    ASSERT_NE(kept.shown(), nullptr);
    EXPECT_EQ(kept.shown()->pixels, sheet);

    // The steps build on each other, so their order matters: each starts with the picture the one
    // before left. A distance of exactly 48 m still counts as near, in both directions, and 48.1 m
    // does not. kept_x is the x at which the picture still shown was painted.
    const struct {
        const char* what;
        double x, z;
        bool day, accepted, repainted;
        double kept_x;
    } steps[] = {
        {"48 m along x: still near", 304, 256, false, true, false, 256},
        {"48 m along z the other way", 256, 208, false, true, false, 256},
        {"48.1 m: painted again", 304.1, 256, false, true, true, 304.1},
        {"the theme changes", 304.1, 256, true, true, true, 304.1},
        {"far, but the upload fails: the old one stays", 900, 900, true, false, false, 304.1},
        {"then it goes up", 900, 900, true, true, true, 900},
    };
    for (const auto& step : steps) {
        accepts = step.accepted;
        const std::size_t before = uploads;
        EXPECT_EQ(kept.refresh(tiles, step.x, step.z, step.day, upload), step.repainted) << step.what;
        // An upload is tried when the picture is repainted and when the step refuses it. The two
        // near steps must not try at all, which saves the painting as well.
        EXPECT_EQ(uploads, before + (step.repainted || !step.accepted ? 1 : 0)) << step.what;
        ASSERT_NE(kept.shown(), nullptr) << step.what;
        EXPECT_DOUBLE_EQ(kept.shown()->x, step.kept_x) << step.what;
        // The flag turns true with the theme step and stays so through the refused upload and the
        // one after it.
        EXPECT_EQ(kept.day, step.day || !step.accepted) << step.what;
    }
    EXPECT_FALSE(kept.refresh(tiles, 900, 900, true, map::UploadPicture{}));  // no sheet to upload into
}

// Each kind of detail gets its own spot on one tile, so one picture answers for all of them. Where
// two meet, at (42, 82), water wins over the tree.
TEST(NearPicture, WaterMaskTreesAndStructures) {
    TileData t = tile(0, 0);
    fmt::tile::Water water;
    // 16641 is 129 * 129, one more than the 128 cells on each side.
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
    // The third argument decides what is painted: 4 and 2 give trees of different radius, 5 gives
    // none, and the 3 stands in the water cell.
    t.client.sites[0].sites = {site(100, 100, 4), site(200, 200, 5), site(42, 82, 3), site(300, 300, 2)};
    fmt::tile::Prism box;
    box.vertex_count = 4;
    box.vertices[0] = {400, 400};
    box.vertices[1] = {410, 400};
    box.vertices[2] = {410, 410};
    box.vertices[3] = {400, 410};
    // Two vertices enclose no area. The prism listed last still has to be drawn, so this one may
    // not end the drawing.
    fmt::tile::Prism line = box;
    line.vertex_count = 2;
    line.vertices = {};
    line.vertices[0] = {300, 290};
    line.vertices[1] = {310, 310};
    fmt::tile::Prism pool = box;
    pool.kind = fmt::tile::ColliderKind::water_volume;
    for (auto& v : pool.vertices) v.x -= 100;  // at x 300..310, z 400..410
    // The count is larger than the number of vertices used, so the draw has to limit it and not
    // trust it as a loop bound. The first four are still the corners of a square, now at z 300 to
    // 310.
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
    // This pixel's centre is 9 m north of the tree, well past its 4 m radius, while the one before
    // it is about 3.2 m away.
    EXPECT_TRUE(is(100, 109, map::kLowLand));
    EXPECT_TRUE(is(200, 200, map::kLowLand));   // kind 5 is no tree
    EXPECT_TRUE(is(300, 301, map::kHighLand));  // kind 2, radius 2 m
    EXPECT_TRUE(is(405, 405, map::kStructure));
    EXPECT_TRUE(is(405, 305, map::kStructure));  // nine vertices: the first eight
    EXPECT_TRUE(is(305, 405, map::kLowLand));    // not solid: not drawn
}

// The card is 18 + 192 times the text scale, but a scale below 1 counts as 1: 0.75 and 1 both give
// 210, and 1.5 gives 306. The map keeps its side of 176, so only the room for the lines grows.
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
        // The top right corner, clear of the strip.
        EXPECT_FLOAT_EQ(l->frame.y, 0);
        EXPECT_FLOAT_EQ(l->frame.x, 1000 - c.width);
        EXPECT_FLOAT_EQ(l->map.w, 176);
        EXPECT_FLOAT_EQ(l->map.y, 9);
    }
}

TEST(MiniLayout, NoRoomNoBlock) {
    const Rect anchor{0, 0, 100, 40};
    // The card needs 210 at text scale 1, so 200 fails however high the area is.
    EXPECT_FALSE(MiniLayout::glance(anchor, false, {0, 0, 200, 800}, {}, 1, 1));  // narrower than the card
    // A free height that leaves a side below 96u: 102u go to the lines under it.
    EXPECT_FALSE(MiniLayout::glance(anchor, false, {0, 0, 400, 197}, {}, 1, 1));
    // 198 - 102 leaves a side of exactly 96, the smallest allowed. The strip ends at x 100 and the
    // card would start at 190, so the strip takes nothing from the height.
    EXPECT_TRUE(MiniLayout::glance(anchor, false, {0, 0, 400, 198}, {}, 1, 1));
}

// The right corner is tried first. In the second case the strip reaches under it, so the card goes
// 8 below the strip, to 68. In the third an obstacle fills the right side from 700 on, and the
// card moves to the left corner, where its 210 fit before the strip's 400.
TEST(MiniLayout, UnderAStripTheCardTakesACornerNeverTheMiddle) {
    const Rect area{0, 0, 1000, 800};
    const struct {
        const char* name;
        Rect strip;
        std::vector<Rect> obstacles;
        float x, y;
    } cases[] = {
        {"a short strip leaves the corner free", {400, 0, 200, 60}, {}, 790, 0},
        {"a strip into the corner: below it", {200, 0, 800, 60}, {}, 790, 68},
        {"the right side taken: the left corner", {400, 0, 200, 60}, {{700, 0, 300, 800}}, 0, 0},
    };
    for (const auto& c : cases) {
        const auto l = MiniLayout::glance(c.strip, false, area, c.obstacles, 1, 1);
        ASSERT_TRUE(l) << c.name;
        EXPECT_FLOAT_EQ(l->frame.x, c.x) << c.name;
        EXPECT_FLOAT_EQ(l->frame.y, c.y) << c.name;
    }
}

// With the second argument true the card stands beside the anchor. The anchor ends at x 70 and
// lies left of the area's centre, so the card goes on its right with a gap of 8, at 78.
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

// A layout written out by hand, so the draw tests do not depend on how MiniLayout places the card.
// The map is 200 square with its centre at (200, 200), which keeps the expected positions easy to
// work out.
MiniLayout layout() { return {{90, 90, 220, 300}, map_rect(), {230, 308, 72, 32}, {99, 344, 202, 40}}; }

// Counts markers by their look: a panel exactly 21 wide in the raised colour. Another panel with
// that width and fill would be counted too, so a change to the disc's size or colour has to be
// made here as well.
std::size_t marker_discs(const FrontFrame& f) {
    std::size_t n = 0;
    for (const Panel& p : f.panels) n += p.rect.w == 21 && p.fill == kNightTheme.raised ? 1 : 0;
    return n;
}

TEST(MinimapDraw, MarkersInsideTheWindowOnly) {
    // Four bytes are enough for the picture here, as the checks read the frame's panels and not
    // its pixels.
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

// Without a rotation the badge's centre is 13 below the middle of the map's top edge, at (200,
// 113). A quarter turn takes it to the left edge, at (113, 200), so a positive rotation moves
// north anticlockwise.
TEST(MinimapDraw, NorthBadgeTurnsWithTheMap) {
    const NearPicture pic{std::vector<std::uint8_t>(4, 0), 0, 0};
    MiniInput in;
    in.picture = &pic;
    // Finds the badge by its width and corner radius. If none is drawn the empty rectangle has its
    // centre at (9, 9), which fails the position checks. Each call draws into a new frame, so an
    // earlier badge cannot be found again.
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
    // With no picture set the card shows the reading text in place of the map.
    draw(reading, layout(), in);
    EXPECT_TRUE(std::any_of(reading.text_runs.begin(), reading.text_runs.end(),
                            [](const auto& r) { return r.text == strings::text("map_reading"); }));
    EXPECT_EQ(marker_discs(reading), 0u);
    // The picture's centre is not the player's place, as happens between repaints. The window into
    // the sheet has to make up the difference, or the map would stand still until the next
    // repaint.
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
    // The panel's own rectangle stays upright; only the picture in it turns, by the opposite of
    // the map's rotation.
    EXPECT_FLOAT_EQ(window->picture->rotation, -0.5f);
    EXPECT_TRUE(std::any_of(f.text_runs.begin(), f.text_runs.end(), [](const auto& r) { return r.text == "320 m"; }));
}

// The card carries a line for the season and day and one for the weather. The weather value 2
// reads as rain, and a step value of 9 comes out as 4 in the text.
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
    // Clear of the compass strip.
    EXPECT_FALSE(placed->frame.overlaps(l.compass.instrument_rect()));
    // Mode 3 takes the day's line away but not the card: a place is still found and panels are
    // still drawn. It needs a fresh frame, because the first one already holds the line.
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
    hud::parts::Prompt pick;
    pick.title = "Pick";
    pick.key = hud::parts::KeyCap{"G", 0};
    hud.prompt = pick;
    hud.cast = hud::parts::CastReadout{"Flare", 0.5f};
    hud::layout::LayoutInput input;
    input.window = {960, 540};
    input.prompt_shown = 1;
    // measure has to see the prompt and the cast first, as it gives Layout::make the sizes from
    // which their places follow.
    const hud::layout::Layout l = hud::layout::Layout::make(hud::parts::measure(input, hud));
    // Both places are optional. If either were missing the test would have nothing to keep clear
    // of, and reading *l.cast below would be undefined.
    ASSERT_TRUE(l.cast && l.prompt);
    FrontFrame f;
    const auto placed = glance_frame(f, l, Glance{"Autumn", 12, 0, 0, 0}, MiniInput{});
    ASSERT_TRUE(placed);
    const Rect& card = placed->frame;
    const Rect& cast = *l.cast;
    // Two rectangles are apart if one ends before the other starts on either axis. Touching edges
    // count as apart.
    const bool apart = card.bottom() <= cast.y || cast.bottom() <= card.y || card.x + card.w <= cast.x ||
                       cast.x + cast.w <= card.x;
    EXPECT_TRUE(apart) << "card " << card.y << " to " << card.bottom() << ", cast bar from " << cast.y;
}

// Tries the two desktop presets and six plain windows at three text scales and two HUD scales, 48
// layouts in all, each filled with the sample HUD. The card may be left out when the scales grow,
// but where it is placed it must overlap nothing.
TEST(GlanceFrame, OnEveryDesktopTheCardKeepsOffTheCharacterAndTheHud) {
    std::vector<hud::layout::LayoutInput> screens;
    for (std::size_t i = 0; i < review::kPresetCount; ++i) {
        if (review::presets()[i].screen == hud::layout::kDesktop) screens.push_back(review::preset_input(i));
    }
    // Stops the test if the presets change, since a filter that matched nothing would quietly drop
    // them from the check.
    ASSERT_EQ(screens.size(), 2u);
    const struct {
        float w, h, unit;
    } windows[] = {{1280, 720, 1}, {1280, 800, 1}, {1280, 1000, 1}, {1024, 768, 1}, {800, 600, 1}, {2560, 1440, 2}};
    for (const auto& window : windows) {
        hud::layout::LayoutInput in;
        in.window = {window.w, window.h};
        in.unit = window.unit;
        screens.push_back(in);
    }
    for (const hud::layout::LayoutInput& screen : screens) {
        for (const float text_scale : {1.0f, 1.5f, 2.0f}) {
            for (const float hud_scale : {1.0f, 1.5f}) {
                hud::layout::LayoutInput in = screen;
                in.text_scale = text_scale;
                in.hud_scale = hud_scale;
                const review::Sample s = review::sample(in);
                const hud::layout::Layout l = hud::layout::Layout::make(hud::parts::measure(in, s.hud));
                FrontFrame f;
                const auto placed = glance_frame(f, l, Glance{"Autumn", 12, 0, 0, 0}, MiniInput{});
                const std::string name = std::to_string(int(in.window.w)) + "x" + std::to_string(int(in.window.h)) +
                                         " text " + std::to_string(text_scale) + " hud " + std::to_string(hud_scale);
                // At normal scales a card is required. Without this, a layout that never found
                // room would pass, because the overlap checks are skipped when nothing is placed.
                if (text_scale == 1 && hud_scale == 1) {
                    EXPECT_TRUE(placed) << name;
                }
                if (!placed) continue;
                const Rect card = placed->frame;
                EXPECT_FALSE(card.overlaps(character_place(in.window.w, in.window.h))) << name;
                EXPECT_FALSE(card.overlaps(l.compass.instrument_rect())) << name;
                // Covers both the rectangles that the layout asks others to keep off and its
                // slots, which are checked on their own.
                for (const Rect& r : l.keep().rects) EXPECT_FALSE(card.overlaps(r)) << name;
                for (const auto& slot : l.slots) EXPECT_FALSE(card.overlaps(slot.rect)) << name;
                // The half unit allows for rounding where the card lies right on the edge of the
                // safe area.
                EXPECT_TRUE(l.safe.contains(card, 0.5f)) << name;
            }
        }
    }
}

// Runs 16 cases on each screen: two kinds of input, keys up or down, chat up or down, and two text
// scales. The screens are all the presets, phones among them, and three plain windows.
TEST(GlanceFrame, TheCardKeepsOffTheControllersInterfaceButton) {
    // A controller's Interface button holds the bottom right corner, under
    // the card's column; with the chat box up and lifted over the bar it
    // rises with it (a 960 x 540 window with the townsfolk panel's keys up
    // showed it under the card), and on-screen keys shorten the window the
    // HUD is laid out in. Wherever it goes the card keeps clear of it.
    std::vector<hud::layout::LayoutInput> screens;
    for (std::size_t i = 0; i < review::kPresetCount; ++i) screens.push_back(review::preset_input(i));
    for (const auto& [w, h] : {std::pair{960.0f, 540.0f}, {800.0f, 600.0f}, {1280.0f, 720.0f}}) {
        hud::layout::LayoutInput in;
        in.window = {w, h};
        screens.push_back(in);
    }
    struct Case {
        std::uint8_t input;
        bool keys_up;
        bool chat_up;
        float text_scale;
    };
    std::vector<Case> cases;
    for (const std::uint8_t input : {hud::layout::kGamepad, hud::layout::kRemote}) {
        for (const bool keys_up : {false, true}) {
            for (const bool chat_up : {false, true}) {
                for (const float text_scale : {1.0f, 1.5f}) cases.push_back({input, keys_up, chat_up, text_scale});
            }
        }
    }
    for (const hud::layout::LayoutInput& screen : screens) {
        for (const Case& c : cases) {
            hud::layout::LayoutInput in = screen;
            in.input = c.input;
            in.text_scale = c.text_scale;
            in.chat_pinned = c.chat_up ? 1 : 0;
            // The height the HUD is laid out in while the keys are up.
            if (c.keys_up) in.window.h = std::max(0.6f * in.window.h, 1.0f);
            review::Sample s = review::sample(in);
            // Has to be set before the layout is measured, or the button would have no place of
            // its own and the last check would be skipped.
            s.hud.interface_hint = hud::parts::KeyCap{"View", hud::parts::pad("View")};
            const hud::layout::Layout l = hud::layout::Layout::make(hud::parts::measure(in, s.hud));
            FrontFrame f;
            const auto placed = glance_frame(f, l, Glance{"Autumn", 12, 0, 0, 0}, MiniInput{});
            // The name gives the size of the untouched screen, as in.window.h may have been cut
            // for the keys; the suffix tells whether it was.
            const std::string name = std::to_string(int(screen.window.w)) + "x" + std::to_string(int(screen.window.h)) +
                                     " screen " + std::to_string(screen.screen) + " input " + std::to_string(c.input) +
                                     (c.keys_up ? " keys up" : "") + (c.chat_up ? " chat up" : "") + " text " +
                                     std::to_string(c.text_scale);
            // A desktop or television with the button in its corner still
            // has room for the card above it.
            if (screen.screen != hud::layout::kPhone && !c.keys_up && !c.chat_up && c.text_scale == 1) {
                EXPECT_TRUE(placed) << name;
            }
            if (!placed) continue;
            // The closed chat's row and its faded lines over it stay readable.
            EXPECT_FALSE(placed->frame.overlaps(l.chat)) << name << ": card over the chat";
            // A width of zero means that there are no faded lines, and so no rectangle to compare.
            if (l.ghost.w > 0) {
                EXPECT_FALSE(placed->frame.overlaps(l.ghost)) << name << ": card over the faded lines";
            }
            // Comes after the chat checks on purpose: those hold whether or not the layout has a
            // button.
            if (!l.hint) continue;
            EXPECT_FALSE(placed->frame.overlaps(*l.hint))
                << name << ": card " << placed->frame.y << " to " << placed->frame.bottom() << ", button from " << l.hint->y;
        }
    }
}

}  // namespace
}  // namespace qm_client::minimap
