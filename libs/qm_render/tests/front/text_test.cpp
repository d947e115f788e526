// Stored faces, text measuring, the per-thread memo and line breaking.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hb.h>

#include <bit>
#include <fstream>
#include <iterator>
#include <thread>

#include "front/stored.hpp"
#include "qm_render/front/text.hpp"

namespace qm_render::front::text {
namespace {

using ::testing::ElementsAre;

struct InstalledFace {
    FontWeight weight;
    const char* path;  // relative to QM_SOURCE_DIR when not absolute
    std::size_t bytes;
    unsigned units_per_em;
};

// The files the build stores, as installed here (Debian's Inter 4.0 beta 7
// OTFs and Source Serif 4 4.005 TTFs).
const InstalledFace kInstalled[] = {
    {FontWeight::Light, "/usr/share/fonts/opentype/inter/Inter-Light.otf", 265000, 2816},
    {FontWeight::Regular, "/usr/share/fonts/opentype/inter/Inter-Regular.otf", 258992, 2816},
    {FontWeight::Medium, "/usr/share/fonts/opentype/inter/Inter-Medium.otf", 269692, 2816},
    {FontWeight::SemiBold, "/usr/share/fonts/opentype/inter/Inter-SemiBold.otf", 270760, 2816},
    {FontWeight::Bold, "/usr/share/fonts/opentype/inter/Inter-Bold.otf", 271436, 2816},
    {FontWeight::Serif, "tools/deps/node_modules/source-serif/TTF/SourceSerif4-Regular.ttf", 261868, 1000},
    {FontWeight::SerifSemibold, "tools/deps/node_modules/source-serif/TTF/SourceSerif4-Semibold.ttf", 272088, 1000},
};

std::string installed_path(const InstalledFace& face) {
    if (face.path[0] == '/') return face.path;
    const char* root = std::getenv("QM_SOURCE_DIR");
    return std::string(root != nullptr ? root : "../../..") + "/" + face.path;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An independent shaper on the installed file: the advances the measuring
// must sum, computed here with HarfBuzz's own defaults.
class ReferenceShaper {
public:
    explicit ReferenceShaper(const InstalledFace& installed) : bytes_(read_file(installed_path(installed))) {
        hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes_.data()),
                                         static_cast<unsigned>(bytes_.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
        hb_face_t* face = hb_face_create(blob, 0);
        font_ = hb_font_create(face);
        upem_ = hb_face_get_upem(face);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
    }
    ~ReferenceShaper() { hb_font_destroy(font_); }

    std::vector<int> advances(const std::string& text) const {
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, -1);
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(font_, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
        std::vector<int> result;
        for (unsigned i = 0; i < count; ++i) result.push_back(positions[i].x_advance);
        hb_buffer_destroy(buffer);
        return result;
    }
    // The width as the measuring defines it, in f32 in glyph order.
    float width(const std::string& text, float size, float spacing) const {
        const auto all = advances(text);
        float sum = 0.0f;
        for (int advance : all) sum += (size * static_cast<float>(advance)) / static_cast<float>(upem_);
        return spacing * static_cast<float>(all.empty() ? 0 : all.size() - 1) + sum;
    }

private:
    std::vector<std::uint8_t> bytes_;
    hb_font_t* font_ = nullptr;
    unsigned upem_ = 0;
};

// Runs `body` on a new thread, which starts with an empty memo.
template <class F>
void on_fresh_thread(F&& body) {
    std::thread thread(std::forward<F>(body));
    thread.join();
}

TEST(StoredFonts, AreTheInstalledFilesWholeInWeightOrder) {
    for (const InstalledFace& installed : kInstalled) {
        const auto stored = stored::font(installed.weight);
        const auto file = read_file(installed_path(installed));
        ASSERT_EQ(file.size(), installed.bytes) << installed.path;
        ASSERT_EQ(stored.size(), file.size()) << installed.path;
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), file.begin())) << installed.path;
    }
}

TEST(ShapingFaces, CarryEachFileUnitsPerEm) {
    const auto& table = fonts();
    for (const InstalledFace& installed : kInstalled) {
        EXPECT_EQ(table[index(installed.weight)]->units_per_em(), installed.units_per_em) << installed.path;
    }
    // Every call returns the same table.
    EXPECT_EQ(&fonts(), &table);
}

TEST(TextWidth, SumsTheShaperAdvancesInEveryFace) {
    const std::string samples[] = {"Halvane", "office AV Wa", "naïve café", "x"};
    for (const InstalledFace& installed : kInstalled) {
        const ReferenceShaper reference(installed);
        for (const std::string& sample : samples) {
            for (const float spacing : {0.0f, 1.5f, -0.75f}) {
                EXPECT_EQ(text_width(sample, installed.weight, 17.0f, spacing), reference.width(sample, 17.0f, spacing))
                    << installed.path << " \"" << sample << "\" spacing " << spacing;
            }
        }
    }
}

TEST(TextWidth, OfTheSameAdvanceIsHalfAsWideInInterAsInSerif) {
    // Inter's em is 2816 units here (2048 in the published 4.001 files),
    // Source Serif's 1000: a width in font units shrinks by the em.
    const ReferenceShaper inter(kInstalled[1]);
    const ReferenceShaper serif(kInstalled[5]);
    const int inter_units = inter.advances("n").at(0);
    const int serif_units = serif.advances("n").at(0);
    const float inter_width = text_width("n", FontWeight::Regular, 100.0f, 0.0f);
    const float serif_width = text_width("n", FontWeight::Serif, 100.0f, 0.0f);
    EXPECT_FLOAT_EQ(inter_width, 100.0f * static_cast<float>(inter_units) / 2816.0f);
    EXPECT_FLOAT_EQ(serif_width, 100.0f * static_cast<float>(serif_units) / 1000.0f);
}

TEST(TextWidth, SpacingFallsBetweenGlyphsNotLetters) {
    // "fi" is one ligature glyph in Source Serif: no gap at all; "ffi" as
    // shaped gets one gap fewer per ligature than it has letters.
    const ReferenceShaper serif(kInstalled[5]);
    ASSERT_EQ(serif.advances("fi").size(), 1u) << "the face lost its fi ligature";
    EXPECT_EQ(text_width("fi", FontWeight::Serif, 20.0f, 5.0f), text_width("fi", FontWeight::Serif, 20.0f, 0.0f));
    const float single = text_width("x", FontWeight::Regular, 20.0f, 0.0f);
    EXPECT_EQ(text_width("x", FontWeight::Regular, 20.0f, 9.0f), single);
    EXPECT_EQ(text_width("xx", FontWeight::Regular, 20.0f, 9.0f), text_width("xx", FontWeight::Regular, 20.0f, 0.0f) + 9.0f);
    EXPECT_EQ(text_width("", FontWeight::Regular, 20.0f, 9.0f), 0.0f);
}

TEST(TextHeight, IsLinesTimesSizeTimesLineHeight) {
    EXPECT_EQ(text_height("", 100.0f, FontWeight::Regular, 20.0f, 0.0f), 20.0f * 1.35f);
    EXPECT_EQ(text_height("a\n", 100.0f, FontWeight::Regular, 20.0f, 0.0f), (20.0f * 2.0f) * 1.35f);
    EXPECT_EQ(text_height("a\nb\nc", 1000.0f, FontWeight::Bold, 10.0f, 0.0f), (10.0f * 3.0f) * 1.35f);
}

TEST(TextHeight, MeasuresWidthsBelowOneAsOne) {
    // At one pixel every piece wider than a pixel is laid out a character a line.
    const float one = text_height("ab cd", 1.0f, FontWeight::Regular, 12.0f, 0.0f);
    EXPECT_EQ(one, (12.0f * 5.0f) * 1.35f);  // "a", "b", "", "c", "d"
    for (const float width : {0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(text_height("ab cd", width, FontWeight::Regular, 12.0f, 0.0f), one) << width;
    }
}

struct WrapCase {
    const char* name;
    std::string text;
    float width;  // in widths of "n" at the case's size
    std::vector<std::string> lines;
};

class Wrapping : public ::testing::TestWithParam<WrapCase> {};

TEST_P(Wrapping, BreaksAsTheRuleSays) {
    const WrapCase& c = GetParam();
    const float n = text_width("n", FontWeight::Regular, 16.0f, 0.0f);
    EXPECT_EQ(wrap_lines(c.text, c.width * n, FontWeight::Regular, 16.0f, 0.0f), c.lines);
}

// Widths are chosen from the measured advance of "n" so each case sits well
// away from its break points.
INSTANTIATE_TEST_SUITE_P(
    Cases, Wrapping,
    ::testing::Values(
        WrapCase{"EmptyTextIsOneEmptyLine", "", 10, {""}},
        WrapCase{"LetterThenFeedGivesTwoLines", "n\n", 10, {"n", ""}},
        WrapCase{"TwoFeedsEncloseAnEmptyParagraph", "n\n\nn", 10, {"n", "", "n"}},
        WrapCase{"DoubleSpaceStaysOnAWideLine", "n  n", 100, {"n  n"}},
        WrapCase{"LeadingSpaceStaysOnTheFirstLine", "  nn", 100, {"  nn"}},
        WrapCase{"TrailingSpaceIsTrimmed", "nn   ", 100, {"nn"}},
        WrapCase{"WordsBreakAtSpaces", "nn nn nn", 5.5f, {"nn nn", "nn"}},
        WrapCase{"LongWordStartsANewLineAndIsCut", "nn nnnnnnnn", 3.5f, {"nn", "nnn", "nnn", "nn"}},
        WrapCase{"CutLinesKeepWhatTheyHold", "nnnnn n", 2.9f, {"nn", "nn", "n n"}},
        WrapCase{"OneCharacterWiderThanTheWidthGetsItsOwnLine", "nn", 0.5f, {"n", "n"}},
        // The space cut off "ab " starts the next line, which the next piece
        // then pushes out trimmed, empty.
        WrapCase{"NarrowWidthLaysOutACharacterALine", "nn nn", 0.5f, {"n", "n", "", "n", "n"}},
        WrapCase{"CarriageReturnIsWhitespaceOfItsParagraph", "nn\r\nnn", 100, {"nn", "nn"}},
        WrapCase{"NoBreakSpaceIsWhitespaceToo", "nn\u00a0nn", 3.5f, {"nn", "nn"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Wrapping, ALineExactlyAsWideAsTheWidthFits) {
    const float width = text_width("nn nn", FontWeight::Regular, 16.0f, 0.0f);
    EXPECT_THAT(wrap_lines("nn nn", width, FontWeight::Regular, 16.0f, 0.0f), ElementsAre("nn nn"));
    EXPECT_THAT(wrap_lines("nn nn", std::nextafter(width, 0.0f), FontWeight::Regular, 16.0f, 0.0f),
                ElementsAre("nn", "nn"));
}

TEST(TextMemo, AHitReturnsTheStoredValueWithoutShaping) {
    on_fresh_thread([] {
        TextMemo& memo = TextMemo::of_this_thread();
        EXPECT_EQ(memo.size(), 0u);
        const float width = text_width("Halvane", FontWeight::Medium, 14.0f, 0.0f);
        ASSERT_EQ(memo.size(), 1u);
        // A planted value proves the second call reads the memo.
        memo.insert(memo.queue().front(), width + 1000.0f);
        EXPECT_EQ(text_width("Halvane", FontWeight::Medium, 14.0f, 0.0f), width + 1000.0f);
        EXPECT_EQ(memo.size(), 1u);
    });
}

TEST(TextMemo, KeepsWidthsHeightsAndEachWrapWidthApart) {
    on_fresh_thread([] {
        TextMemo& memo = TextMemo::of_this_thread();
        text_width("a b", FontWeight::Regular, 10.0f, 0.0f);
        text_height("a b", 50.0f, FontWeight::Regular, 10.0f, 0.0f);
        text_height("a b", 60.0f, FontWeight::Regular, 10.0f, 0.0f);
        // The height's own widths of "a b" (already in), "a " ... are entries too.
        std::size_t heights = 0;
        for (const MemoKey& key : memo.queue()) heights += key.is_height ? 1 : 0;
        EXPECT_EQ(heights, 2u);
        const MemoKey wide = memo.key("a b", std::bit_cast<std::uint32_t>(50.0f), 10.0f, FontWeight::Regular, 0.0f, true);
        const MemoKey wider = memo.key("a b", std::bit_cast<std::uint32_t>(60.0f), 10.0f, FontWeight::Regular, 0.0f, true);
        EXPECT_NE(memo.find(wide), nullptr);
        EXPECT_NE(memo.find(wider), nullptr);
        // 0.0 and -0.0 are different keys.
        EXPECT_FALSE(memo.key("a", 0, 0.0f, FontWeight::Regular, 0.0f, false) ==
                     memo.key("a", 0, -0.0f, FontWeight::Regular, 0.0f, false));
    });
}

TEST(TextMemo, EvictsFirstInFirstOutEvenWhenTheOldestWasAskedAgain) {
    on_fresh_thread([] {
        TextMemo& memo = TextMemo::of_this_thread();
        const auto measure = [](int i) { return text_width("t" + std::to_string(i), FontWeight::Regular, 10.0f, 0.0f); };
        const MemoKey first = memo.key("t0", 0, 10.0f, FontWeight::Regular, 0.0f, false);
        for (int i = 0; i < 256; ++i) {
            measure(i);
            measure(0);  // a hit: the first entry stays the oldest
        }
        EXPECT_EQ(memo.size(), 256u);
        ASSERT_NE(memo.find(first), nullptr);
        measure(256);
        EXPECT_EQ(memo.size(), 256u);
        EXPECT_EQ(memo.find(first), nullptr);
        // Asking for it again shapes it anew and evicts the then oldest, "t1".
        const MemoKey second = memo.key("t1", 0, 10.0f, FontWeight::Regular, 0.0f, false);
        ASSERT_NE(memo.find(second), nullptr);
        measure(0);
        EXPECT_NE(memo.find(first), nullptr);
        EXPECT_EQ(memo.find(second), nullptr);
        EXPECT_EQ(memo.queue().size(), memo.size());
    });
}

TEST(TextMemo, EachThreadHasItsOwn) {
    text_width("shared text", FontWeight::Regular, 10.0f, 0.0f);
    const TextMemo* main_memo = &TextMemo::of_this_thread();
    on_fresh_thread([&] {
        EXPECT_NE(&TextMemo::of_this_thread(), main_memo);
        EXPECT_EQ(TextMemo::of_this_thread().size(), 0u);
    });
}

TEST(ShapingFaces, FirstUseOnManyThreadsBuildsOneTable) {
    std::vector<std::thread> threads;
    std::vector<const void*> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            seen[i] = &fonts();
            text_width("concurrent", static_cast<FontWeight>(i % kFontCount), 12.0f, 0.0f);
        });
    }
    for (auto& thread : threads) thread.join();
    for (const void* table : seen) EXPECT_EQ(table, seen.front());
}

}  // namespace
}  // namespace qm_render::front::text
