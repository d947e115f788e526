#include <gtest/gtest.h>

#include <string_view>

#include "qm_core/text.hpp"
#include "qm_core/utf8.hpp"

namespace qm_core::utf8 {
namespace {

// One sequence at the start of the bytes, as each form reads it (length 0:
// none starts there).
struct Case {
    std::string_view name;
    std::string_view bytes;
    Sequence well_formed;
    Sequence shape;
};

TEST(Utf8Decode, ReadsEachFormAsItsRulesSay) {
    const Case cases[] = {
        {"ascii", "A", {U'A', 1}, {U'A', 1}},
        {"nul", std::string_view("\0", 1), {0, 1}, {0, 1}},
        {"two bytes", "\xc3\xa9", {0xe9, 2}, {0xe9, 2}},
        {"three bytes", "\xe2\x82\xac", {0x20ac, 3}, {0x20ac, 3}},
        {"four bytes", "\xf0\x9f\x98\x80", {0x1f600, 4}, {0x1f600, 4}},
        {"last code point", "\xf4\x8f\xbf\xbf", {0x10ffff, 4}, {0x10ffff, 4}},
        {"first beyond two bytes", "\xe0\xa0\x80", {0x800, 3}, {0x800, 3}},
        // Overlong forms spell a value a shorter sequence holds.
        {"overlong space", "\xc0\xa0", {}, {0x20, 2}},
        {"overlong at sign", "\xc1\x80", {}, {0x40, 2}},
        {"overlong three", "\xe0\x80\xaf", {}, {0x2f, 3}},
        {"overlong four", "\xf0\x8f\xbf\xbf", {}, {0xffff, 4}},
        // Surrogates are no characters.
        {"first surrogate", "\xed\xa0\x80", {}, {0xd800, 3}},
        {"last surrogate", "\xed\xbf\xbf", {}, {0xdfff, 3}},
        {"after surrogates", "\xee\x80\x80", {0xe000, 3}, {0xe000, 3}},
        // Past U+10FFFF.
        {"just past the end", "\xf4\x90\x80\x80", {}, {0x110000, 4}},
        {"lead f5", "\xf5\x80\x80\x80", {}, {0x140000, 4}},
        {"lead fc spells a small value", "\xfc\x80\x80\x80", {}, {0x100000, 4}},
        {"lead ff", "\xff\x80\x80\x80", {}, {0x1c0000, 4}},
        // Truncated: the text ends inside the sequence.
        {"two cut", "\xc3", {}, {}},
        {"three cut", "\xe2\x82", {}, {}},
        {"four cut", "\xf0\x9f\x98", {}, {}},
        // A byte that is not a continuation where one must be.
        {"broken second", "\xc3(", {}, {}},
        {"broken third", "\xe2\x82(", {}, {}},
        {"broken fourth", "\xf0\x9f\x98(", {}, {}},
        {"lead after lead", "\xe2\xe2\x82\xac", {}, {}},
        // Continuation bytes without a lead.
        {"lone continuation", "\x80", {}, {}},
        {"last continuation", "\xbf\x80", {}, {}},
    };
    for (const Case& c : cases) {
        const Sequence strict = decode(c.bytes, 0);
        EXPECT_EQ(strict.length, c.well_formed.length) << c.name;
        if (c.well_formed.length != 0) {
            EXPECT_EQ(strict.code_point, c.well_formed.code_point) << c.name;
        }

        const Sequence loose = decode(c.bytes, 0, Form::kShape);
        EXPECT_EQ(loose.length, c.shape.length) << c.name;
        if (c.shape.length != 0) {
            EXPECT_EQ(loose.code_point, c.shape.code_point) << c.name;
        }

        // Validating a whole text agrees with decoding it where it is one sequence.
        if (c.well_formed.length == c.bytes.size()) {
            EXPECT_TRUE(is_utf8(c.bytes)) << c.name;
        } else if (c.well_formed.length == 0) {
            EXPECT_FALSE(is_utf8(c.bytes)) << c.name;
        }

        const Sequence replaced = decode_or_replace(c.bytes, 0);
        if (c.well_formed.length == 0) {
            EXPECT_EQ(replaced.length, 1u) << c.name;
            EXPECT_EQ(replaced.code_point, kReplacement) << c.name;
        } else {
            EXPECT_EQ(replaced.length, c.well_formed.length) << c.name;
        }
    }
}

TEST(Utf8Decode, ReadsFromTheGivenPlaceOnly) {
    constexpr std::string_view text = "a\xc3\xa9\xe2\x82";
    EXPECT_EQ(decode(text, 1).code_point, 0xe9u);
    EXPECT_EQ(decode(text, 1).length, 2u);
    EXPECT_EQ(decode(text, 2).length, 0u);  // inside the previous sequence
    EXPECT_EQ(decode(text, 3).length, 0u);  // cut by the end of the text
}

TEST(Utf8CharBoundary, WalksBrokenBytesOneAtATime) {
    // e-acute, a three-byte lead broken by the x, then the euro sign.
    constexpr std::string_view text = "\xc3\xa9\xe2\x82x\xe2\x82\xac";
    struct Boundary {
        std::size_t at;
        bool is_boundary;
    };
    const Boundary table[] = {{0, true},  {1, false}, {2, true},  {3, true},  {4, true},
                              {5, true},  {6, false}, {7, false}, {8, true},  {9, false}};
    for (const Boundary& b : table) EXPECT_EQ(is_char_boundary(text, b.at), b.is_boundary) << b.at;
}

}  // namespace
}  // namespace qm_core::utf8
