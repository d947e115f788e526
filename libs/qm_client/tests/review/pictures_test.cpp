// The review's pictures through the headless renderer: names, sizes, the
// printed lines, and what lands where in a picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "../temp_folder.hpp"
#include "../hud/capture.hpp"
#include "qm_client/hud/parts.hpp"
#include "qm_client/review/review.hpp"
#include "qm_client/strings.hpp"

namespace qm_client::review {
namespace {

using hud::testing::pixel;
using qm_client::testing::TempFolder;
using qm_render::front::gpu::RgbaCapture;

// The width and height in a PNG file's header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A PNG opens with an 8-byte signature, then the first chunk's 4-byte length and 4-byte type.
    // The width therefore sits at offset 16 and the height at 20, and 24 bytes reach the end of
    // both.
    std::array<unsigned char, 24> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    // A missing file or one shorter than 24 bytes gives 0 by 0, which matches none of the sizes
    // the tests expect, so the comparison fails instead of reading half a header.
    if (!in) return {0, 0};
    // The header stores numbers with the high byte first. Each byte is widened to 32 bits before
    // its shift; bytes 00 00 03 12 give 3 * 256 + 18 = 786.
    const auto be = [&](std::size_t at) {
        return std::uint32_t{head[at]} << 24 | std::uint32_t{head[at + 1]} << 16 | std::uint32_t{head[at + 2]} << 8 |
               std::uint32_t{head[at + 3]};
    };
    return {be(16), be(20)};
}

// std::getline drops the line ends and yields no extra empty line after a final one, so the size
// of the result is the number of lines printed.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The words keep the order of the frame's runs, so comparing two results notices changed, added or
// reordered text but not a change of place or colour.
std::vector<std::string> texts_of(const qm_render::front::FrontFrame& f) {
    std::vector<std::string> out;
    for (const auto& r : f.text_runs) out.push_back(r.text);
    return out;
}

// Compares red, green and blue and leaves alpha out. A channel may be off by up to 12 before the
// pixels count as different: 100 against 112 is the same, 100 against 113 is not.
bool differs(std::array<std::uint8_t, 4> a, std::array<std::uint8_t, 4> b) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(int{a[i]} - int{b[i]}) > 12) return true;
    }
    return false;
}

// How many pixels of `r` (inside the picture) differ from `ground`.
std::size_t marked(const RgbaCapture& c, Rect r, std::array<std::uint8_t, 4> ground) {
    std::size_t n = 0;
    // Negative edges are raised to 0 before the cast, because converting a negative float to an
    // unsigned integer is undefined.
    const auto x0 = static_cast<std::uint32_t>(std::max(r.x, 0.0f));
    const auto y0 = static_cast<std::uint32_t>(std::max(r.y, 0.0f));
    // The far edge is clipped to the picture and is exclusive, and fractions are cut off: x 10.6
    // with width 5 covers columns 10 to 14. A rectangle wholly outside the picture counts 0
    // pixels.
    const auto x1 = std::min(c.width, static_cast<std::uint32_t>(std::max(r.x + r.w, 0.0f)));
    const auto y1 = std::min(c.height, static_cast<std::uint32_t>(std::max(r.y + r.h, 0.0f)));
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) n += differs(pixel(c, x, y), ground) ? 1 : 0;
    }
    return n;
}

TEST(ReviewPictures, PosePicturesAreNamedAfterThePresetAndDoubledOnPhones) {
    const TempFolder folder;
    // Two folder levels below the temporary one are asked for without being made here, so the call
    // has to make both.
    const auto dir = folder.path() / "deep" / "poses";
    std::ostringstream out;
    const std::size_t only[] = {5};
    ASSERT_TRUE(pose_pictures(dir, out, only));
    for (const char* name : {"05-iphone-15-pro-day.png", "05-iphone-15-pro-glance-day.png", "05-iphone-15-pro-night.png",
                             "05-iphone-15-pro-glance-night.png"}) {
        // Preset 5 is 393 by 852 points and phones get two pixels a point, hence 786 by 1704.
        EXPECT_EQ(png_size(dir / name), (std::pair<std::uint32_t, std::uint32_t>{786, 1704})) << name;
    }
    // One line for the set: its first picture.
    const auto lines = lines_of(out.str());
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a test of the line's beginning.
    EXPECT_EQ(lines[0].rfind("hud_capture=" + (dir / "05-iphone-15-pro-day.png").string() + " size=786x1704 adapter=", 0),
              0u)
        << lines[0];
    // The adapter's name depends on the machine, so the test asks just for at least one character
    // after the 8 characters of "adapter=".
    EXPECT_GT(lines[0].size(), lines[0].find("adapter=") + 8);

    // A second run writes the same names over the first.
    std::ostringstream again;
    ASSERT_TRUE(pose_pictures(dir, again, only));
    // A second run that chose new names, or left temporary files behind, would push the count past
    // the four pictures.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator{}), 4);
}

TEST(ReviewPictures, AlertAndLevelSetsNameTheVariantAndTheme) {
    const TempFolder folder;
    std::ostringstream out;
    const std::size_t only[] = {3};
    ASSERT_TRUE(alert_pictures(folder.path() / "alerts", out, only));
    ASSERT_TRUE(level_pictures(folder.path() / "levels", out, only));
    const auto lines = lines_of(out.str());
    // Both sets print into the same stream, and here each picture has its own line, unlike the
    // pose set: two themes of 4 alert variants and two of 6 level variants make 8 + 12 = 20.
    EXPECT_EQ(lines.size(), 2u * 4 + 2u * 6);
    for (const char* name : {"alerts/03-iphone-se-warning-day.png", "alerts/03-iphone-se-long-night.png",
                             "levels/03-iphone-se-part-day.png", "levels/03-iphone-se-cap-night.png"}) {
        EXPECT_EQ(png_size(folder.path() / name), (std::pair<std::uint32_t, std::uint32_t>{750, 1334})) << name;
    }
}

TEST(ReviewPictures, AFolderThatCannotBeMadeEndsTheSet) {
    const TempFolder folder;
    const auto blocked = folder.path() / "file";
    // A plain file stands where a parent folder is needed, so making "poses" below it must fail.
    // The unnamed stream closes at the end of this statement, so the file is there before the
    // call.
    std::ofstream(blocked) << "x";
    std::ostringstream out;
    const std::size_t only[] = {0};
    const auto made = pose_pictures(blocked / "poses", out, only);
    ASSERT_FALSE(made);
    // The error has to name the folder that failed, and no capture line may be printed for a
    // picture that was not made.
    EXPECT_NE(made.error().message().find("poses"), std::string::npos) << made.error().message();
    EXPECT_EQ(out.str(), "");
}

TEST(ReviewPictures, TheHudLandsWhereTheLayoutPutsIt) {
    const TempFolder folder;
    for (const bool day : {true, false}) {
        const Sample s = sample(review_case(0).input);
        // The expected rectangles come from the same sample that is drawn below. They can be used
        // as pixel positions because the case's window and the renderer are both 1920 by 1080.
        const hud::layout::Layout l = hud::layout::Layout::make(hud::parts::measure(shown_input(s), s.hud));
        auto r = hud::testing::renderer(1920, 1080);
        ASSERT_TRUE(r) << r.error();
        std::ostringstream out;
        const auto path = folder.path() / (day ? "day.png" : "night.png");
        ASSERT_TRUE(capture(**r, hud_frame(s, day), path, out));
        EXPECT_EQ(png_size(path), (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
        // The capture above writes a file and its line; this one hands back the pixels that the
        // checks below read.
        auto shot = (*r)->capture_layers_rgba({hud_frame(s, day)});
        ASSERT_TRUE(shot) << shot.error();
        (void)hud::testing::capture(1920, 1080, {hud_frame(s, day)}, day ? "review_desktop_day" : "review_desktop_night");
        // The middle of the screen is bare backdrop, the theme's own colour.
        const auto ground = pixel(*shot, 960, 400);
        // A second bare point must match exactly. That shows the backdrop is flat here, which lets
        // one pixel serve as the ground for every count below.
        EXPECT_EQ(pixel(*shot, 1300, 600), ground);
        EXPECT_EQ(day, ground[2] > 128) << int{ground[2]};
        // The bar, the readouts, the prompt and the chat lines are drawn in
        // their rectangles.
        ASSERT_TRUE(l.dock && l.prompt);
        // The counts are floors: enough pixels to show that something was drawn, without fixing
        // the exact shapes of glyphs and panels.
        EXPECT_GT(marked(*shot, *l.dock, ground), 1000u);
        EXPECT_GT(marked(*shot, *l.prompt, ground), 500u);
        EXPECT_GT(marked(*shot, l.vital, ground), 200u);
        // Nothing is drawn in an empty stretch between the parts.
        EXPECT_EQ(marked(*shot, Rect{700, 300, 400, 200}, ground), 0u);
    }
}

TEST(ReviewPictures, TheGlanceLineNamesTheSampleDay) {
    Sample s = sample(preset_input(0));
    scene(s, "sky", "snow");
    const auto frame = glance_frame(s, true);
    // The expected line is built from the string table, so rewording the format does not break the
    // test; Winter and 14 are the sample's own season and day.
    const std::string day_line = strings::format("hud_season_day", {{"season", "Winter"}, {"day", "14"}});
    const auto run = std::ranges::find_if(frame.text_runs, [&](const auto& t) { return t.text == day_line; });
    // This has to stop the test, because the run's rectangle is read through the iterator further
    // down.
    ASSERT_NE(run, frame.text_runs.end()) << day_line;
    EXPECT_TRUE(std::ranges::any_of(frame.text_runs, [](const auto& t) {
        return t.text.find(strings::text("hud_weather_snow")) != std::string::npos;
    }));
    auto shot = hud::testing::capture(1920, 1080, {frame}, "review_glance_snow");
    ASSERT_TRUE(shot) << shot.error();
    const auto ground = pixel(*shot, 960, 600);
    // The day's words are drawn where their run is.
    EXPECT_GT(marked(*shot, run->rect, ground), 20u);
}

TEST(ReviewPictures, GlyphSheetsGrowWithTheTextScale) {
    // The three cases fit 80 times the scale with the scale held at 1 or more: 0.75 still gives
    // 80, and 2 gives 160.
    const struct {
        float scale;
        float height;
    } cases[] = {{0.75f, 80}, {1.0f, 80}, {2.0f, 160}};
    for (const auto& c : cases) {
        const auto sheet = glyph_sheet(false, c.scale);
        EXPECT_EQ(sheet.width, 900);
        EXPECT_EQ(sheet.height, c.height);
        // Seventeen single caps and three chords of 2, 2 and 4 caps.
        EXPECT_GE(sheet.panels.size(), 1u + 17 + 8);
    }
    auto shot = hud::testing::capture(900, 160, {glyph_sheet(true, 2.0f)}, "review_glyphs_day_2");
    ASSERT_TRUE(shot) << shot.error();
    // The ground comes from near the bottom right corner of the 900 by 160 sheet, away from the
    // two strips checked next, rows 12 to 51 and 76 to 115.
    const auto ground = pixel(*shot, 890, 150);
    EXPECT_GT(marked(*shot, Rect{16, 12, 400, 40}, ground), 100u);
    EXPECT_GT(marked(*shot, Rect{16, 76, 300, 40}, ground), 100u);
}

TEST(ReviewPictures, CaptureLinesWithoutTheAdapter) {
    const TempFolder folder;
    auto r = hud::testing::renderer(900, 80);
    ASSERT_TRUE(r) << r.error();
    std::ostringstream out;
    const auto path = folder.path() / "glyphs-night-1.00.png";
    // The last argument leaves the adapter out, which makes the line the same on every machine, so
    // it can be compared whole, line end included.
    ASSERT_TRUE(capture(**r, glyph_sheet(false, 1.0f), path, out, false));
    EXPECT_EQ(out.str(), "hud_capture=" + path.string() + " size=900x80\n");
}

}  // namespace
}  // namespace qm_client::review

namespace qm_client::review {
namespace {

// Looks for the words inside one run at a time, so a phrase split over two runs is not found.
bool says(const qm_render::front::FrontFrame& f, std::string_view words) {
    return std::ranges::any_of(f.text_runs, [&](const auto& r) { return r.text.find(words) != std::string::npos; });
}

TEST(ReviewPictures, TownsfolkPagesShowTheirNamedState) {
    // Each row gives a text the page must show and one it must not. The far page has a control
    // character in the last column, which readable text does not contain, so that row has nothing
    // real to hide.
    const struct {
        std::string_view page;
        bool in_range;
        float text_scale;
        std::string_view shows;
        std::string_view hides;
    } cases[] = {
        {"overview", true, 1, "Broker Tala", "Move closer"},
        {"quests", true, 1, "Mend the Pavilion Piers", "Move closer"},
        {"shop", true, 1, "Woven Satchel", "Move closer"},
        {"talk", true, 1, "Fresh Creamspire moves fast whenever travelers head south toward Lanternford.", "Move closer"},
        {"shop-buyback", true, 1, "Seasoned firewood", "Move closer"},
        {"overview-far", false, 1, "Move closer to Broker Tala to continue.", "\x01"},
        {"shop-text2", true, 2, "Lantern wick", "Move closer"},
    };
    for (const auto& c : cases) {
        const auto frame = npc_review_frame(preset_input(0), true, c.page, c.in_range, c.text_scale);
        EXPECT_TRUE(says(frame, c.shows)) << c.page;
        EXPECT_FALSE(says(frame, c.hides)) << c.page;
        EXPECT_EQ(frame.width, 1920);
        (void)hud::testing::capture(1920, 1080, {frame}, "review_npc_" + std::string(c.page));
    }
    // The buy-back page and the selling page are not the shop's first page.
    const auto shop = npc_review_frame(preset_input(0), true, "shop", true, 1);
    const auto selling = npc_review_frame(preset_input(0), true, "shop-selling", true, 1);
    const auto buyback = npc_review_frame(preset_input(0), true, "shop-buyback", true, 1);
    EXPECT_NE(texts_of(shop), texts_of(selling));
    EXPECT_NE(texts_of(shop), texts_of(buyback));
}

TEST(ReviewPictures, ShrinePagesShowTheirNamedState) {
    // The folio is the state the other two pages are compared with, so all three use the same
    // preset, theme and text scale; a difference in words then comes from the page name alone.
    const auto folio = shrine_review_frame(preset_input(0), false, "folio", 1);
    for (std::string_view skill : {"Smite", "Mend", "Renew", "Searing Verse", "Revive", "Hearth Bloom"}) {
        EXPECT_TRUE(says(folio, skill)) << skill;
    }
    const auto other = shrine_review_frame(preset_input(0), false, "other-faith", 1);
    const auto far = shrine_review_frame(preset_input(0), false, "too-far", 1);
    EXPECT_NE(texts_of(other), texts_of(folio));
    EXPECT_NE(texts_of(far), texts_of(folio));
    for (const char* page : {"folio", "other-faith", "too-far"}) {
        (void)hud::testing::capture(1920, 1080, {shrine_review_frame(preset_input(0), false, page, 1)},
                                    std::string("review_shrine_") + page);
    }
}

}  // namespace
}  // namespace qm_client::review
