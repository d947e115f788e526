/*
 * Pins down the text helpers with literal byte strings: hex output, HTML escaping, the strict
 * UTF-8 check and the repair done by Utf8Text. The last three tests each loop over a local table
 * and stream the input, so a failure names its row. No state is shared, so the tests can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qm_core/text.hpp"
#include "qm_core/utf8_text.hpp"

namespace qm_core {
namespace {

TEST(Hex, TwoLowercaseDigitsPerByteHighNibbleFirst) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 32; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
    EXPECT_EQ(hex(bytes), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    // Swapped nibbles would give "f00aff", and a dropped leading zero would shorten the first byte
    // to "f".
    const std::uint8_t mixed[] = {0x0f, 0xa0, 0xff};
    EXPECT_EQ(hex(mixed), "0fa0ff");
    EXPECT_EQ(hex({}), "");
}

TEST(EscapeHtml, ReplacesTheFiveCharactersOnly) {
    struct Case {
        std::string_view in, out;
    };
    // The first row fails if '&' is replaced after '<', since "&lt;" would become "&amp;lt;". The
    // last row shows that escaping twice changes the text again.
    const Case cases[] = {
        {"a<b>&'\"", "a&lt;b&gt;&amp;&#39;&quot;"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"", ""},
        {"&amp;", "&amp;amp;"},
    };
    for (const Case& c : cases) EXPECT_EQ(escape_html(c.in), c.out) << c.in;
}

TEST(IsUtf8, AcceptsWellFormedAndRefusesMalformed) {
    struct Case {
        std::string_view bytes;
        bool valid;
    };
    // Limits are tested from both sides: F4 8F BF BF is the last code point, F4 90 80 80 one past
    // it.
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"\xc3\xa9", true},                 // U+00E9
        {"\xe2\x82\xac", true},             // U+20AC
        {"\xf0\x9f\x8c\xb2", true},         // U+1F332
        {"\xf4\x8f\xbf\xbf", true},         // U+10FFFF
        {"\xc0\xaf", false},                 // overlong '/'
        {"\xe0\x80\xaf", false},             // overlong
        {"\xed\xa0\x80", false},             // surrogate U+D800
        {"\xf4\x90\x80\x80", false},         // above U+10FFFF
        {"\xc3", false},                     // cut short
        {"\x80", false},                     // lone continuation
        {"\xe2\x82x", false},                // bad continuation
        {"\xff", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

// Every byte that starts no character becomes one U+FFFD; well-formed text
// is kept as it stands.
TEST(Utf8Text, ReplacesEachByteThatStartsNoCharacter) {
    struct Case {
        std::string_view in, out;
    };
    // After a refused lead, reading resumes at the very next byte, so E2 82 x yields two
    // replacements and keeps the x. The NUL row passes its length 3 because a plain literal would
    // end at "a".
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"caf\xc3\xa9 \xf0\x9f\x8c\xb2", "caf\xc3\xa9 \xf0\x9f\x8c\xb2"},
        {"B\xf0", "B\xef\xbf\xbd"},                                        // cut short
        {"caf\xe9!", "caf\xef\xbf\xbd!"},                                  // a Latin-1 byte
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                          // overlong: lead and continuation
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},          // surrogate
        {"\xe2\x82x", "\xef\xbf\xbd\xef\xbf\xbdx"},                        // bad continuation
        {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},        // a NUL is a character
    };
    for (const Case& c : cases) {
        const Utf8Text text(c.in);
        EXPECT_EQ(text.str(), c.out) << ::testing::PrintToString(c.in);
        EXPECT_TRUE(is_utf8(text.str()));
    }
}

}  // namespace
}  // namespace qm_core
