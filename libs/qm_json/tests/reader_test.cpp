/*
 * Checks the JSON reader on valid, broken, deeply nested and very large texts, and checks errors
 * down to their exact wording, line and column. Many of the tests push a text through outcome,
 * which reads it as a free Value and reduces the result to one comparable string, so a shift in
 * position fails a test just as a wrong message does. Others read into concrete types to look at
 * decoded strings, number forms and member order. The last test drives a Reader by hand, going
 * back to a mark after a failed read, and shows that the same text can then be read as another
 * type.
 */
#include <gtest/gtest.h>

#include <string>

#include "qm_json/json.hpp"

namespace qm_json {
namespace {

// The outcome of reading a text as one free JSON value: "ok" or the error.
std::string outcome(std::string_view text) {
    const auto value = read<Value>(text);
    return value ? "ok" : value.error().text();
}

TEST(Reader, SyntaxMessagesStandWhereTheReaderStood) {
    // The text is a std::string so that a row can be computed, as the last one is with its 128
    // opening brackets.
    struct Case {
        std::string text;
        const char* error;
    };
    // At the end of input the column is that of the last byte read, so `[1` gives 2. A wrong byte
    // is counted itself: in `[1 2]` the offending 2 is byte 4. Bad UTF-8 is reported once the
    // closing quote has been read, which is why a quoted single 0xFF byte gives column 3, while a
    // raw control character is reported where it stands.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {R"({"a")", "EOF while parsing an object at line 1 column 4"},
        {R"("ab)", "EOF while parsing a string at line 1 column 3"},
        {R"("ab\)", "EOF while parsing a string at line 1 column 4"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"trUe", "expected ident at line 1 column 3"},
        {"falsy", "expected ident at line 1 column 5"},
        {"x", "expected value at line 1 column 1"},
        {"[,1]", "expected value at line 1 column 2"},
        {"]", "expected value at line 1 column 1"},
        {R"("\x")", "invalid escape at line 1 column 3"},
        {R"("\u12G4")", "invalid escape at line 1 column 7"},
        {"01", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"+1", "expected value at line 1 column 1"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[-1e400]", "number out of range at line 1 column 7"},
        {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"a\xc3\"", "invalid unicode code point at line 1 column 4"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
        {"\"a\x01z\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"1 2", "trailing characters at line 1 column 3"},
        {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
        {R"("\uD800)", "EOF while parsing a string at line 1 column 7"},
        {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
        {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {std::string(128, '['), "recursion limit exceeded at line 1 column 128"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.error) << c.text;
}

TEST(Reader, CountsLinesAndByteColumns) {
    // The third line is `  2 3]`: two spaces, the 2 and another space come before the 3, which is
    // byte 5.
    EXPECT_EQ(outcome("[\n  1,\n  2 3]"), "expected `,` or `]` at line 3 column 5");
    // Just after a line break the reader stands at column 0 of the next line.
    EXPECT_EQ(outcome("{\n"), "EOF while parsing an object at line 2 column 0");
    // A carriage return belongs to the line it ends.
    EXPECT_EQ(outcome("[1,\r\n x"), "expected value at line 2 column 2");
    // Columns count bytes: the two bytes of é come before x.
    EXPECT_EQ(outcome("[\"\xc3\xa9\" x]"), "expected `,` or `]` at line 1 column 7");
}

TEST(Reader, NestsArraysAndObjectsAt127LevelsButNot128) {
    const std::string arrays127 = std::string(127, '[') + std::string(127, ']');
    const std::string arrays128 = std::string(128, '[') + std::string(128, ']');
    EXPECT_EQ(outcome(arrays127), "ok");
    EXPECT_EQ(outcome(arrays128), "recursion limit exceeded at line 1 column 128");
    std::string objects127, objects128;
    // The innermost `{}` is a level too, so 126 wrappers make 127 levels and the 127 wrappers
    // below make 128.
    for (int i = 0; i < 126; ++i) objects127 += R"({"a":)";
    objects127 += "{}" + std::string(126, '}');
    for (int i = 0; i < 127; ++i) objects128 += R"({"a":)";
    objects128 += "{}" + std::string(127, '}');
    EXPECT_EQ(outcome(objects127), "ok");
    // One wrapper `{"a":` takes 5 bytes, so 127 of them end at column 635 and the brace that opens
    // level 128 is byte 636.
    EXPECT_EQ(outcome(objects128), "recursion limit exceeded at line 1 column 636");
    // Depth is counted the same while a value is only skipped.
    EXPECT_EQ(outcome("[" + arrays127 + "]"), "recursion limit exceeded at line 1 column 128");
}

TEST(Reader, AcceptsWhitespaceAroundTheValueOnly) {
    EXPECT_EQ(outcome(" \t\r\n[ 1 , 2 ]\n\t \r"), "ok");
    EXPECT_EQ(outcome("[1]\n\f"), "trailing characters at line 2 column 1");
    // The explicit length 4 keeps the NUL byte in the text. Built from the literal alone, the
    // string would end before it and be the valid `[1]`.
    EXPECT_EQ(outcome(std::string("[1]\0", 4)), "trailing characters at line 1 column 4");
}

TEST(Reader, DecodesEscapesAndKeepsTextAsItStands) {
    // The expected text is a std::string because one row decodes to a single NUL byte, which a
    // plain C string could not hold.
    struct Case {
        const char* json;
        std::string text;
    };
    const Case cases[] = {
        {R"("")", ""},
        {R"("a\"b\\c\/d")", "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
        {R"("\ud83c\udf32")", "\xf0\x9f\x8c\xb2"},
        {"\"\xf0\x9f\x8c\xb2 / \x7f\"", "\xf0\x9f\x8c\xb2 / \x7f"},
        {R"("\u0000")", std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        const auto text = read<std::string>(c.json);
        // Stops the test here on failure, since the next line dereferences the result.
        ASSERT_TRUE(text) << c.json << ": " << text.error();
        EXPECT_EQ(*text, c.text) << c.json;
    }
}

TEST(Reader, ReadsNumbersInTheirForms) {
    struct Case {
        const char* json;
        Number number;
    };
    // A whole number is kept as an integer while it fits: up to 18446744073709551615 as unsigned,
    // down to -9223372036854775808 as negative. One step beyond either end it becomes a double. So
    // does -0, whose sign an integer would lose, and a number with a fraction or exponent, even
    // when its value is whole, as in 1E2.
    const Case cases[] = {
        {"0", Number::of_unsigned(0)},
        {"18446744073709551615", Number::of_unsigned(18446744073709551615u)},
        {"-1", Number::of_negative(-1)},
        {"-9223372036854775808", Number::of_negative(std::numeric_limits<std::int64_t>::min())},
        {"-9223372036854775809", Number::of_double(-9223372036854775809.0)},
        {"18446744073709551616", Number::of_double(18446744073709551616.0)},
        {"-0", Number::of_double(-0.0)},
        {"1.0", Number::of_double(1.0)},
        {"1E2", Number::of_double(100.0)},
        {"2.5e-3", Number::of_double(0.0025)},
    };
    for (const Case& c : cases) {
        const auto value = read<Value>(c.json);
        ASSERT_TRUE(value) << c.json;
        EXPECT_EQ(std::get<Number>(value->data), c.number) << c.json;
    }
}

TEST(Reader, KeepsEveryMemberInOrderWithRepeatedNames) {
    const auto value = read<Value>(R"({"b":1,"a":[true,null],"b":"x","\u0062":{}})");
    ASSERT_TRUE(value);
    const auto& members = std::get<Value::Object>(value->data);
    // Must be an assertion, because the lines below index up to member 3.
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].name, "b");
    EXPECT_EQ(members[1].name, "a");
    EXPECT_EQ(members[2].name, "b");
    EXPECT_EQ(members[3].name, "b");
    EXPECT_EQ(std::get<std::string>(members[2].value.data), "x");
    EXPECT_EQ(to_json(*value), R"({"b":1,"a":[true,null],"b":"x","b":{}})");
}

TEST(Reader, HandlesLongStringsAndWideArraysInLinearTime) {
    // A 4 MiB string full of escapes and a million-element array: a quadratic
    // reader would not finish in the test's time.
    std::string escaped = "\"";
    for (int i = 0; i < 1 << 19; ++i) escaped += "\\n\\u00e9";
    escaped += '"';
    const auto text = read<std::string>(escaped);
    ASSERT_TRUE(text);
    // One round decodes to 3 bytes, a line feed and the two bytes of é, so the result is 3 *
    // 524288 = 1572864 bytes long.
    EXPECT_EQ(text->size(), std::size_t{3} << 19);
    std::string wide = "[";
    for (int i = 0; i < 1'000'000; ++i) wide += "0,";
    // Turns the comma left after the last element into the closing bracket, as a trailing comma
    // would be refused.
    wide.back() = ']';
    const auto bytes = read<std::vector<std::uint8_t>>(wide);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 1'000'000u);
}

TEST(Reader, RetriesFromAMarkAfterAFailure) {
    Reader r(R"([1, "x"])");
    ASSERT_EQ(r.peek(), '[');
    // The mark is taken before the list is entered, so that a second attempt sees the whole value
    // again from its `[`.
    const Reader::Mark start = r.mark();
    std::vector<std::uint8_t> bytes;
    // The read gets past the 1 and fails on "x", so the reader has already moved into the list
    // when it is sent back.
    EXPECT_FALSE(Kind<std::vector<std::uint8_t>>::read(r, bytes));
    EXPECT_EQ(r.error().text(), R"(invalid type: string "x", expected u8 at line 1 column 7)");
    // Without this step the next read would start in the middle of the list, at column 7, with the
    // error still standing.
    r.retry_from(start);
    Value value;
    EXPECT_TRUE(r.read_value(value));
    EXPECT_TRUE(r.finish());
    EXPECT_EQ(to_json(value), R"([1,"x"])");
}

}  // namespace
}  // namespace qm_json
