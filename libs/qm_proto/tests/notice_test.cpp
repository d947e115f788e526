/*
 * Checks the JSON reading of world notices and world stops, row by row. outcome<T>() turns a text
 * into either its canonical rewritten form or the reader's full message, so one expected string
 * serves accepted and refused rows alike. The messages include line and column, which makes these
 * tables sensitive to where the reader stops as well as to why.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_outcome.hpp"
#include "qm_proto/notice.hpp"

namespace qm_proto {
namespace {

using testing::outcome;

// Expected is either JSON or an error message; nothing but the text itself marks which kind of row
// it is.
struct Case {
    std::string text;
    std::string expected;
};

// Text may be missing and then becomes empty, but it may not be null. A severity can be a name or
// an object with that name as its one key and null or {} as the value. Unknown and repeated
// members are refused at the closing quote of their name, before the value is read: the second
// severity ends at column 29.
TEST(WorldNotice, CaseTable) {
    const Case cases[] = {
        {R"({"severity":"down"})", R"({"severity":"down","text":""})"},
        {R"({"severity":"warning"})", R"({"severity":"warning","text":""})"},
        {R"({"severity":"warning","text":""})", R"({"severity":"warning","text":""})"},
        {R"({"text":"x","severity":"info"})", R"({"severity":"info","text":"x"})"},
        {R"({"severity":{"down":null}})", R"({"severity":"down","text":""})"},
        {R"({"severity":{"down":{}}})", R"({"severity":"down","text":""})"},
        {R"(["down"])", R"({"severity":"down","text":""})"},
        {R"(["info","x"])", R"({"severity":"info","text":"x"})"},
        {R"({"severity":"warning","text":null})", "invalid type: null, expected a string at line 1 column 33"},
        {R"({"severity":"Warning"})", "unknown variant `Warning`, expected one of `info`, `warning`, `down` at line 1 column 21"},
        {R"({"severity":"critical"})", "unknown variant `critical`, expected one of `info`, `warning`, `down` at line 1 column 22"},
        {R"({"severity":2})", "expected value at line 1 column 13"},
        {R"({"text":"x"})", "missing field `severity` at line 1 column 12"},
        {R"({"severity":"info","severity":"info"})", "duplicate field `severity` at line 1 column 29"},
        {R"({"severity":"info","level":1})", "unknown field `level`, expected `severity` or `text` at line 1 column 26"},
        {R"({"severity":{}})", "expected value at line 1 column 14"},
        {R"({"severity":{"down":1}})", "invalid type: integer `1`, expected unit at line 1 column 21"},
        {R"({"severity":{"down":null,"info":null}})", "expected value at line 1 column 24"},
        {R"([])", "invalid length 0, expected struct WorldNotice with 2 elements at line 1 column 2"},
        {R"(["info","x",1])", "trailing characters at line 1 column 13"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome<WorldNotice>(c.text), c.expected) << c.text;
}

// Here seconds_left must be a whole number from 0 to 4294967295. A whole number out of range is an
// invalid value, while 60.0 and "60" are invalid types, though both would convert cleanly.
TEST(WorldStop, CaseTable) {
    // For {} the message names reason, the first missing member in declaration order. In array
    // form two elements are enough since text may be left out, yet the message for a shorter array
    // still speaks of 3 elements.
    const Case cases[] = {
        {R"({"reason":"maintenance","seconds_left":0})", R"({"reason":"maintenance","seconds_left":0,"text":""})"},
        {R"({"seconds_left":4294967295,"reason":{"restart":{}}})", R"({"reason":"restart","seconds_left":4294967295,"text":""})"},
        {R"(["update",300])", R"({"reason":"update","seconds_left":300,"text":""})"},
        {R"(["update",300,"x"])", R"({"reason":"update","seconds_left":300,"text":"x"})"},
        {R"({"seconds_left":30})", "missing field `reason` at line 1 column 19"},
        {"{}", "missing field `reason` at line 1 column 2"},
        {R"({"reason":"restart"})", "missing field `seconds_left` at line 1 column 20"},
        {R"({"reason":"update","seconds_left":1,"text":"a","text":"b"})", "duplicate field `text` at line 1 column 53"},
        {R"({"reason":"update","seconds_left":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 44"},
        {R"({"reason":"update","seconds_left":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 36"},
        {R"({"reason":"update","seconds_left":1.5})", "invalid type: floating point `1.5`, expected u32 at line 1 column 37"},
        {R"({"reason":"update","seconds_left":60.0})", "invalid type: floating point `60.0`, expected u32 at line 1 column 38"},
        {R"({"reason":"update","seconds_left":"60"})", R"(invalid type: string "60", expected u32 at line 1 column 38)"},
        {R"({"reason":"update","seconds_left":null})", "invalid type: null, expected u32 at line 1 column 38"},
        {R"({"reason":"shutdown","seconds_left":1})",
         "unknown variant `shutdown`, expected one of `restart`, `update`, `maintenance` at line 1 column 20"},
        {R"(["update"])", "invalid length 1, expected struct WorldStop with 3 elements at line 1 column 10"},
        {R"(["update",300,"x",1])", "trailing characters at line 1 column 19"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome<WorldStop>(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace qm_proto
