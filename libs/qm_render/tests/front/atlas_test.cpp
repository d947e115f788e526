// The glyph atlas, text runs as glyph quads, the logo mask and the cursor:
// all CPU work on a renderer's atlas members, checked without a GPU.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "atlas_state.hpp"
#include "front/atlas.hpp"
#include "front/stored.hpp"
#include "qm_render/front/apple_logo.hpp"
#include "qm_render/front/text.hpp"

namespace qm_render::front::text {
namespace {

using ::testing::ElementsAre;

using testing::atlas_state;

// These tests build a fresh text::State, pass it runs, cursors or labels, and inspect the
// Primitive quads appended to a vector. Shaping a run looks up each glyph in the state's places
// and inserts a bitmap into the atlas only when it is new, so calls that share a state also share
// texture positions. The packing position is atlas_x, shelf_top and shelf_height, which some tests
// set by hand to reach a full row or a full atlas at once. This helper's default colour is the ink
// that the universe test expects to stay unchanged on a panel.
TextRun run(std::string text, Box rect, float size = 20) {
    TextRun r;
    r.text = std::move(text);
    r.rect = rect;
    r.size = size;
    r.color = rgb8(10, 26, 42);
    return r;
}

// A quad's rect holds x, y, width and height in its four components.
Box box_of(const Primitive& p) { return {p.rect.x, p.rect.y, p.rect.z, p.rect.w}; }

TEST(GlyphAtlas, PacksShelvesWithTwoTexelsBetweenBitmaps) {
    auto s = atlas_state();
    const std::vector<std::uint8_t> bitmap(10 * 12, 200);
    EXPECT_EQ(atlas_insert(*s, 10, 12, bitmap).value(), (std::array<std::uint32_t, 2>{1, 1}));
    // The next place is 1 + 10 + 2 = 13: the first column, the bitmap's width and the gap.
    EXPECT_EQ(atlas_insert(*s, 10, 12, bitmap).value(), (std::array<std::uint32_t, 2>{13, 1}));
    EXPECT_EQ(s->atlas_pixels[std::size_t{1} * 2048 + 13], 200);
    EXPECT_EQ(s->atlas_pixels[std::size_t{1} * 2048 + 11], 0);  // the gap
    // A bitmap that would pass texel 2045 starts a new shelf below the tallest.
    s->atlas_x = 2040;
    s->shelf_height = 30;
    // 2040 + 10 passes 2045, so the bitmap goes to column 1 of a new shelf, at row 1 + 30 + 2 =
    // 33.
    EXPECT_EQ(atlas_insert(*s, 10, 12, bitmap).value(), (std::array<std::uint32_t, 2>{1, 33}));
    // The new shelf starts with the height of its own first bitmap, not the 30 of the shelf above.
    EXPECT_EQ(s->shelf_height, 12u);
    // An empty bitmap takes no texels but moves on by two.
    EXPECT_EQ(atlas_insert(*s, 0, 0, {}).value(), (std::array<std::uint32_t, 2>{13, 33}));
    // 13 + 0 + 2 = 15: the gap is added even for a bitmap of no width.
    EXPECT_EQ(s->atlas_x, 15u);
}

TEST(GlyphAtlas, RefusesABitmapBelowTexelRow2045AndKeepsTheNewShelf) {
    auto s = atlas_state();
    // Column 2040 forces a new shelf at 2030 + 5 + 2 = 2037, and 2037 + 12 = 2049 lies past row
    // 2045, so the insert fails after the shelf has already moved.
    s->shelf_top = 2030;
    s->atlas_x = 2040;
    s->shelf_height = 5;
    s->atlas_dirty = false;
    const std::vector<std::uint8_t> bitmap(10 * 12, 1);
    EXPECT_EQ(atlas_insert(*s, 10, 12, bitmap).error(), "front-screen glyph atlas capacity exceeded");
    EXPECT_EQ(s->shelf_top, 2037u);
    EXPECT_EQ(s->atlas_x, 1u);
    // No texels were written, so the atlas is not marked for another upload.
    EXPECT_FALSE(s->atlas_dirty);
}

TEST(GlyphAtlas, FlushEmptiesEverything) {
    auto s = atlas_state();
    // The quads are not needed, but shape_run takes the vector by reference. Dereferencing the
    // temporary pointer gives it one that lives until the end of the statement.
    ASSERT_TRUE(shape_run(*s, *std::make_unique<std::vector<Primitive>>(), run("Halvane", {0, 0, 400, 40}), 1.0f));
    ASSERT_FALSE(s->glyph_places.empty());
    // Cleared by hand so that the check below sees the flag set by the flush and not by the
    // shaping.
    s->atlas_dirty = false;
    atlas_flush(*s);
    EXPECT_TRUE(s->glyph_places.empty());
    EXPECT_EQ((std::array{s->atlas_x, s->shelf_top, s->shelf_height}), (std::array{1u, 1u, 0u}));
    EXPECT_TRUE(s->atlas_dirty);
    EXPECT_EQ(std::count(s->atlas_pixels.begin(), s->atlas_pixels.end(), 0), 2048 * 2048);
}

TEST(TextRuns, GlyphBitmapsAreTheRasterisersAndQuadsFollowTheAdvances) {
    auto s = atlas_state();
    std::vector<Primitive> quads;
    const float scale = 2.0f;
    // At scale 2 a size of 20 is rasterised at 40 pixels, while the quads stay in logical units.
    // That is why the bitmap sizes below are divided by the scale.
    ASSERT_TRUE(shape_run(*s, quads, run("HH", {10, 10, 400, 60}, 20), scale));
    ASSERT_EQ(quads.size(), 2u);
    // The same glyph twice: one atlas place, quads one advance apart.
    EXPECT_EQ(quads[0].uv, quads[1].uv);
    EXPECT_EQ(s->glyph_places.size(), 1u);
    const float advance = text_width("H", FontWeight::Regular, 20, 0);
    EXPECT_NEAR(quads[1].rect.x - quads[0].rect.x, advance, 1e-4f);

    // The texels are FreeType's own bitmap of the glyph at 40 pixels.
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    // FreeType does not copy a font opened from memory, so these bytes must remain available until
    // the face is closed.
    const auto bytes = stored::font(FontWeight::Regular);
    FT_Face face;
    ASSERT_EQ(FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face), 0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 40), 0);
    ASSERT_EQ(FT_Load_Char(face, 'H', FT_LOAD_RENDER), 0);
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    EXPECT_FLOAT_EQ(quads[0].rect.z, static_cast<float>(bitmap.width) / scale);
    EXPECT_FLOAT_EQ(quads[0].rect.w, static_cast<float>(bitmap.rows) / scale);
    // The bitmap sits on the baseline (top + size): H has no descender.
    EXPECT_NEAR(quads[0].rect.y + quads[0].rect.w, 10 + 20 - static_cast<float>(face->glyph->bitmap_top - static_cast<int>(bitmap.rows)) / scale, 1e-4f);
    // uv is a fraction of the 2048-texel atlas, so multiplying and rounding gives back the whole
    // texel where the glyph starts.
    const auto u = static_cast<std::uint32_t>(std::lround(quads[0].uv.x * 2048));
    const auto v = static_cast<std::uint32_t>(std::lround(quads[0].uv.y * 2048));
    for (unsigned row = 0; row < bitmap.rows; ++row) {
        for (unsigned column = 0; column < bitmap.width; ++column) {
            // FreeType's rows are `pitch` bytes apart, which can be more than the width, so its
            // buffer is indexed by pitch and the atlas by 2048.
            ASSERT_EQ(s->atlas_pixels[std::size_t{v + row} * 2048 + u + column],
                      bitmap.buffer[row * static_cast<unsigned>(bitmap.pitch) + column]);
        }
    }
    // The face goes before the library that owns it.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

TEST(TextRuns, SizesAreClampedToSixAndTwoHundredFiftySix) {
    auto s = atlas_state();
    std::vector<Primitive> small, six, huge, largest;
    ASSERT_TRUE(shape_run(*s, small, run("Ag", {0, 0, 900, 900}, 4), 1.0f));
    ASSERT_TRUE(shape_run(*s, six, run("Ag", {0, 0, 900, 900}, 6), 1.0f));
    ASSERT_TRUE(shape_run(*s, huge, run("Ag", {0, 0, 900, 900}, 300), 1.0f));
    ASSERT_TRUE(shape_run(*s, largest, run("Ag", {0, 0, 900, 900}, 256), 1.0f));
    // All four runs use one state, so equal pixel sizes find the same atlas places and the quads
    // can be compared whole, uv included.
    EXPECT_EQ(small, six);
    EXPECT_EQ(huge, largest);
}

TEST(TextRuns, ScrollMovesLeftAndNegativeScrollDoesNothing) {
    auto s = atlas_state();
    std::vector<Primitive> plain, scrolled, negative;
    TextRun r = run("Halvane", {100, 0, 400, 40});
    r.align = 1;  // in the middle, so moving left keeps it in the box
    ASSERT_TRUE(shape_run(*s, plain, r, 1.0f));
    r.scroll = 40;
    ASSERT_TRUE(shape_run(*s, scrolled, r, 1.0f));
    r.scroll = -25;
    ASSERT_TRUE(shape_run(*s, negative, r, 1.0f));
    ASSERT_EQ(plain.size(), scrolled.size());
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_FLOAT_EQ(scrolled[i].rect.x, plain[i].rect.x - 40) << i;
    // A scroll of -25 counts as 0 and does not push the text to the right.
    EXPECT_EQ(negative, plain);
}

TEST(TextRuns, GlyphsAreCutToTheBoxWithTheirTexturePartInProportion) {
    auto s = atlas_state();
    std::vector<Primitive> whole, cut;
    ASSERT_TRUE(shape_run(*s, whole, run("H", {0, 0, 100, 40}, 20), 1.0f));
    // A box whose bottom passes through the glyph's middle.
    const float middle = whole[0].rect.y + whole[0].rect.w / 2;
    ASSERT_TRUE(shape_run(*s, cut, run("H", {0, 0, 100, middle}, 20), 1.0f));
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_FLOAT_EQ(cut[0].rect.y + cut[0].rect.w, middle);
    // The texture height shrinks with the quad height, so the glyph is cut and not squeezed. Its
    // top stays where it was because only the bottom is removed.
    EXPECT_NEAR(cut[0].uv.w / cut[0].rect.w, whole[0].uv.w / whole[0].rect.w, 1e-6f);
    EXPECT_EQ(cut[0].uv.y, whole[0].uv.y);
    // A clip box cuts as well; a box with no area draws nothing.
    TextRun clipped = run("H", {0, 0, 100, 40}, 20);
    // The clip ends one unit past the glyph's left edge, which leaves a quad one unit wide.
    clipped.clip = Box{0, 0, whole[0].rect.x + 1, 40};
    std::vector<Primitive> narrow, none;
    ASSERT_TRUE(shape_run(*s, narrow, clipped, 1.0f));
    ASSERT_EQ(narrow.size(), 1u);
    EXPECT_FLOAT_EQ(narrow[0].rect.z, 1);
    ASSERT_TRUE(shape_run(*s, none, run("H", {0, 0, 0, 40}, 20), 1.0f));
    ASSERT_TRUE(shape_run(*s, none, run("", {0, 0, 100, 40}, 20), 1.0f));
    EXPECT_TRUE(none.empty());
}

TEST(TextRuns, RightAlignedLineWiderThanItsBoxStartsLeftOfItAndIsCut) {
    auto s = atlas_state();
    TextRun r = run("Halvane Halvane Halvane", {200, 0, 60, 40});
    r.align = 2;
    std::vector<Primitive> quads;
    ASSERT_TRUE(shape_run(*s, quads, r, 1.0f));
    ASSERT_FALSE(quads.empty());
    // The line begins left of the box, so glyphs out there are dropped or trimmed, and the quads
    // that remain lie within 200 to 260.
    for (const Primitive& q : quads) {
        EXPECT_GE(q.rect.x, 200.0f);
        EXPECT_LE(q.rect.x + q.rect.z, 260.0f + 1e-4f);
    }
    // The line's right end lies at the box's right edge.
    const float width = text_width(r.text, FontWeight::Regular, 20, 0);
    EXPECT_GT(width, 60.0f);
    // The tolerance allows for the space between the last glyph's ink and the end of its advance.
    EXPECT_NEAR(quads.back().rect.x + quads.back().rect.z, 260.0f, 3.0f);
}

TEST(TextRuns, WrappedLinesStepByTheLineHeightAndStopAtTheBottom) {
    auto s = atlas_state();
    TextRun r = run("H\nH\nH\nH", {0, 0, 100, 70}, 20);
    r.wrap = true;
    std::vector<Primitive> quads;
    ASSERT_TRUE(shape_run(*s, quads, r, 1.0f));
    // Lines start at 0, 27, 54 and 81: the fourth starts below the box.
    ASSERT_EQ(quads.size(), 3u);
    EXPECT_NEAR(quads[1].rect.y - quads[0].rect.y, 27.0f, 1e-4f);
    // An explicit line height replaces the 27 units used for size 20. Lines then start at 0, 10,
    // 20 and 30, all above the bottom at 70.
    r.line_height = 10.0f;
    // shape_run appends, so the earlier quads have to go before counting again.
    quads.clear();
    ASSERT_TRUE(shape_run(*s, quads, r, 1.0f));
    ASSERT_EQ(quads.size(), 4u);
    EXPECT_NEAR(quads[3].rect.y - quads[0].rect.y, 30.0f, 1e-4f);
}

TEST(TextRuns, AFullAtlasEndsTheRunWithItsText) {
    auto s = atlas_state();
    // Only a few rows remain above 2045, too few for a glyph of size 20, so the atlas error comes
    // back through shape_run.
    s->shelf_top = 2040;
    std::vector<Primitive> quads;
    EXPECT_EQ(shape_run(*s, quads, run("Halvane", {0, 0, 400, 40}, 20), 1.0f).error(),
              "front-screen glyph atlas capacity exceeded");
}

TEST(LogoPlaces, AreRasterisedOncePerPixelSize) {
    auto s = atlas_state();
    const auto first = logo_place(*s, 19).value();
    const apple_logo::Mask mask = apple_logo::rasterize(19);
    EXPECT_EQ(first, (std::array<std::uint32_t, 4>{1, 1, mask.width, mask.height}));
    EXPECT_EQ(logo_place(*s, 19).value(), first);
    // One mask and its gap were added, although the place was asked for twice: the second call
    // found the stored one.
    EXPECT_EQ(s->atlas_x, 1 + mask.width + 2);
    EXPECT_NE(logo_place(*s, 20).value(), first);
}

TEST(CursorQuads, DrawAtLeastTwelvePixelsAndShareTheirPlaces) {
    auto s = atlas_state();
    FrameCursor cursor;
    cursor.x = 100;
    cursor.y = 50;
    cursor.size = 8;  // drawn at 12 pixels: a 14-pixel canvas
    cursor.fill = rgb8(255, 255, 255);
    cursor.outline = rgb8(0, 0, 0);
    std::vector<Primitive> quads;
    ASSERT_TRUE(push_cursor(*s, quads, cursor, 1.0f));
    ASSERT_TRUE(push_cursor(*s, quads, cursor, 1.0f));
    // Each cursor gives three quads, in the order outline, fill, badge. The badge quad is present
    // even without a badge, only fully transparent.
    ASSERT_EQ(quads.size(), 6u);
    EXPECT_EQ(s->cursor_places.size(), 1u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(quads[i], quads[i + 3]);
    // The hot spot (7, 6) units at 12/32 pixels a unit: round(100 - 2.625), round(50 - 2.25).
    EXPECT_EQ(box_of(quads[0]), (Box{97, 48, 14, 14}));
    EXPECT_EQ(quads[0].color, vec(cursor.outline));
    EXPECT_EQ(quads[1].color, vec(cursor.fill));
    EXPECT_EQ(quads[2].color, Vec4{});  // no badge
    EXPECT_FLOAT_EQ(quads[0].uv.z, 14.0f / 2048.0f);
}

TEST(CursorQuads, BadgeLayerTakesTheBadgeColourAtFullAlpha) {
    auto s = atlas_state();
    FrameCursor cursor;
    cursor.size = 32;
    cursor.form = cursor::CursorForm::badge(true, cursor::CursorBadge::Axe);
    std::vector<Primitive> quads;
    ASSERT_TRUE(push_cursor(*s, quads, cursor, 2.0f));
    ASSERT_EQ(quads.size(), 3u);
    EXPECT_EQ(quads[2].color, vec(rgb8(232, 168, 82, 1.0f)));
    // 64 pixels: a 72-pixel canvas, 36 logical pixels at scale 2.
    EXPECT_FLOAT_EQ(quads[0].rect.z, 36.0f);
}

}  // namespace
}  // namespace qm_render::front::text

namespace qm_render::front::text {
namespace {

using testing::atlas_state;

TEST(FrameTextRuns, ShadowComesFirstOnePixelLowerAndOnlyTheRunIsQuiet) {
    auto s = atlas_state();
    FrontFrame frame;
    TextRun r = run("H", {10, 10, 100, 40}, 20);
    r.color = rgb8(200, 200, 200, 0.5f);
    r.shadow = rgb8(0, 0, 0, 0.6f);
    frame.text_runs.push_back(r);
    std::vector<Primitive> out;
    std::vector<Box> quiet;
    ASSERT_TRUE(convert_text_runs(*s, frame, out, quiet, 1.0f));
    ASSERT_EQ(out.size(), 2u);
    // The shadow is appended before its text so that the text is drawn over it.
    EXPECT_FLOAT_EQ(out[0].rect.y, out[1].rect.y + 1);
    // The shadow's alpha is multiplied by that of the text, 0.5 * 0.6 = 0.3, so faint text has an
    // equally fainter shadow.
    EXPECT_EQ(out[0].color, vec(rgb8(0, 0, 0, 0.5f * 0.6f)));
    EXPECT_EQ(out[1].color, vec(r.color));
    const Box own = box_of(out[1]);
    // The quiet box is the glyph's quad widened by 3 on each side, hence 6 more in width and
    // height. The shadow adds no box of its own.
    EXPECT_THAT(quiet, ElementsAre(Box{own.x - 3, own.y - 3, own.w + 6, own.h + 6}));
}

TEST(FrameTextRuns, UniverseInkAppliesOffPanelsOnly) {
    auto s = atlas_state();
    FrontFrame frame;
    frame.universe_visible = true;
    Panel panel;
    panel.rect = {0, 0, 200, 100};
    frame.panels.push_back(panel);
    frame.text_runs.push_back(run("H", {10, 10, 100, 40}, 20));   // on the panel
    frame.text_runs.push_back(run("H", {300, 10, 100, 40}, 20));  // off it
    TextRun soft = run("H", {300, 60, 100, 40}, 20);
    soft.color = rgb8(63, 83, 97, 0.25f);
    frame.text_runs.push_back(soft);
    std::vector<Primitive> out;
    std::vector<Box> quiet;
    ASSERT_TRUE(convert_text_runs(*s, frame, out, quiet, 1.0f));
    ASSERT_EQ(out.size(), 3u);
    // The first run lies within the panel's 200 by 100 and keeps its colour. The others lie beyond
    // x 200 and get the universe inks, and the soft one keeps its alpha of 0.25.
    EXPECT_EQ(out[0].color, vec(rgb8(10, 26, 42)));
    EXPECT_EQ(out[1].color, vec(rgb8(245, 237, 227)));
    EXPECT_EQ(out[2].color, vec(rgb8(208, 193, 181, 0.25f)));
}

TEST(BackdropLabels, OverlappingAPanelAreSkipped) {
    auto s = atlas_state();
    FrontFrame frame;
    Panel panel;
    panel.rect = {0, 0, 100, 100};
    frame.panels.push_back(panel);
    // The first label shares the square from (90, 90) to (100, 100) with the panel. The second
    // begins at x 100, exactly where the panel ends, and an overlap of zero width does not count.
    const std::vector<TextRun> labels{run("H", {90, 90, 50, 30}), run("H", {100, 0, 50, 30})};
    std::vector<Primitive> out;
    std::vector<Box> quiet;
    ASSERT_TRUE(convert_backdrop_labels(*s, frame, labels, out, quiet, 1.0f));
    // The first overlaps; the second only touches the panel's edge.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_GE(out[0].rect.x, 100.0f);
    // The skipped label leaves no quiet box either.
    EXPECT_EQ(quiet.size(), 1u);
}

}  // namespace
}  // namespace qm_render::front::text
