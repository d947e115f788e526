/*
 * Checks the JSON form of the settings messages in both directions: requests and their operations
 * going out, responses with their replies and copies coming in. Most reading tests go through
 * outcome, whose result is the value written back as JSON or the text of the refusal, so one table
 * covers both and also shows defaults and ordering. The messages differ in how they treat
 * undeclared members: Response and the operations with members refuse them, while Reply and Copy
 * skip them. Objects and arrays are both accepted as input, but the output is written as objects.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_outcome.hpp"
#include "qm_proto/settings.hpp"

namespace qm_proto::settings {
namespace {

using testing::outcome;

// Fixes the exact bytes of the output: the tag first, then the members in declared order without
// spaces. Byte values are written as arrays of numbers, and an absent macro id is written as null
// rather than left out.
TEST(SettingsRequest, WritesEveryOperationCompactlyInDeclaredOrder) {
    struct Case {
        Operation operation;
        const char* json;
    };
    // The numbers sit at the edges of their types: 4294967295 is the largest u32 and
    // 9223372036854775807 the largest i64, so a detour through a narrower type or a double would
    // change the digits.
    const Case cases[] = {
        {{Operation::ReadSection{"interface"}}, R"({"op":"read_section","section":"interface"})"},
        {{Operation::WriteSection{"action_bar", -5, {}}}, R"({"op":"write_section","section":"action_bar","version":-5,"value":[]})"},
        {{Operation::ReadMacros{true}}, R"({"op":"read_macros","character":true})"},
        {{Operation::ReadAccount{}}, R"({"op":"read_account"})"},
        {{Operation::WriteMacro{false, std::nullopt, 0, {1, 0}}},
         R"({"op":"write_macro","character":false,"id":null,"version":0,"record":[1,0]})"},
        {{Operation::WriteMacro{true, 2147483649u, 3, {}}},
         R"({"op":"write_macro","character":true,"id":2147483649,"version":3,"record":[]})"},
        {{Operation::DeleteMacro{4294967295u, 9223372036854775807}},
         R"({"op":"delete_macro","id":4294967295,"version":9223372036854775807})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qm_json::to_json(c.operation), c.json);
        // The request only wraps the operation, so the same expected text is used again inside the
        // envelope.
        const Request request{7, c.operation};
        EXPECT_EQ(request.to_json(), std::string(R"({"request":7,"operation":)") + c.json + "}");
    }
    // Even the short text of a default request must come back in a string with room for at least
    // 128 bytes.
    EXPECT_GE(Request{}.to_json().capacity(), 128u);
    // serialize adds to the string it is given and must not clear it, so the x has to survive in
    // front of the object.
    std::string appended = "x";
    const Request last{18446744073709551615u, {Operation::ReadAccount{}}};
    last.serialize(appended);
    EXPECT_EQ(appended, R"(x{"request":18446744073709551615,"operation":{"op":"read_account"}})");
}

// The tag may stand anywhere in an object but must come first in an array. Undeclared members are
// refused where an operation has members of its own, while read_account, which has none, ignores
// whatever comes with it.
TEST(Operation, ReadsWithTheTagAnywhereAndStrictMembers) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // A missing id reads as null in an object, but an array has no way to leave it out. In
    // ["write_macro",false,0,[]] the 0 is taken as the id and the empty array lands on the
    // version, hence the complaint about a sequence where an i64 is expected. The version
    // 9223372036854775808 is one above the largest i64. Byte values must be arrays of numbers up
    // to 255; a string is refused.
    const Case cases[] = {
        {R"({"section":"interface","op":"read_section"})", R"({"op":"read_section","section":"interface"})"},
        {R"({"op":"read_account","note":1})", R"({"op":"read_account"})"},
        {R"(["read_account",1,[2]])", R"({"op":"read_account"})"},
        {R"({"op":"write_macro","character":false,"version":0,"record":[]})",
         R"({"op":"write_macro","character":false,"id":null,"version":0,"record":[]})"},
        {R"({"op":"write_macro","character":false,"id":null,"version":0,"record":[]})",
         R"({"op":"write_macro","character":false,"id":null,"version":0,"record":[]})"},
        {R"({"op":"write_section","section":"s","version":-5,"value":[0,255]})",
         R"({"op":"write_section","section":"s","version":-5,"value":[0,255]})"},
        {R"(["delete_macro",1,2])", R"({"op":"delete_macro","id":1,"version":2})"},
        {R"({"op":"read_macros","character":false,"note":1})",
         "unknown field `note`, expected `character` at line 1 column 47"},
        {R"({"op":"write_section","section":"s","version":9223372036854775808,"value":[]})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 65"},
        {R"({"op":"write_section","section":"s","version":1,"value":"AAE="})",
         R"(invalid type: string "AAE=", expected a sequence at line 1 column 62)"},
        {R"({"op":"write_section","section":"s","version":1,"value":[256]})",
         "invalid value: integer `256`, expected u8 at line 1 column 60"},
        {R"({"op":"read_macros","character":0})", "invalid type: integer `0`, expected a boolean at line 1 column 33"},
        {R"({"op":"delete_macro","id":-1,"version":0})", "invalid value: integer `-1`, expected u32 at line 1 column 28"},
        {R"({"op":"read_all"})",
         "unknown variant `read_all`, expected one of `read_section`, `write_section`, `read_macros`, `read_account`, "
         "`write_macro`, `delete_macro` at line 1 column 16"},
        {R"({"section":"s"})", "missing field `op` at line 1 column 15"},
        {R"({"op":"read_section","op":"read_section","section":"s"})", "duplicate field `op` at line 1 column 25"},
        {R"({"op":3})", "invalid type: integer `3`, expected variant identifier at line 1 column 7"},
        {R"({"op":"read_section"})", "missing field `section` at line 1 column 21"},
        {R"(["read_section"])", "invalid length 0, expected struct variant Operation::ReadSection with 1 element at line 1 column 16"},
        {R"(["delete_macro",1])", "invalid length 1, expected struct variant Operation::DeleteMacro with 2 elements at line 1 column 18"},
        {R"(["delete_macro",1,2,3])", "trailing characters at line 1 column 21"},
        {R"(["write_macro",false,0,[]])", "invalid type: sequence, expected i64 at line 1 column 23"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome<Operation>(c.text), c.expected) << c.text;
}

// A list is read as a whole: one bad operation gives an error and none of the good ones before it.
// Object and array forms may be mixed in one list.
TEST(Operation, ListsFailWholeAtTheFirstBadOperation) {
    const auto list = read_operations(R"([{"op":"read_account"},["read_macros",true]])");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1], Operation{Operation::ReadMacros{true}});
    // An empty list is a success with no operations, unlike null at the end of this test, which is
    // refused.
    EXPECT_EQ(read_operations("[]")->size(), 0u);
    const auto bad = read_operations(R"([{"op":"read_account"},{"op":"read_macros"}])");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "missing field `character` at line 1 column 43");
    EXPECT_FALSE(read_operations("null"));
}

// Each member of a reply may be missing from an object. When written back, an absent reason, id or
// current is left out, while macros and sections appear even when empty.
TEST(Reply, ReadsMembersByNameAndSkipsUndeclaredOnes) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // A repeated member of the reply is refused, but a repeated section name keeps its last value,
    // so b ends with version 3, and the sections come out sorted by name. Null stands for absence
    // in reason, id and current, but not in the two maps. In array form the order is reason, id,
    // current, macros, sections; the first three places must be filled, if only with null, and the
    // maps may be left off.
    const Case cases[] = {
        {"{}", R"({"macros":{},"sections":{}})"},
        {R"({"reason":null,"extra":[1,2]})", R"({"macros":{},"sections":{}})"},
        {R"({"reason":"size"})", R"({"reason":"size","macros":{},"sections":{}})"},
        {R"({"reason":{"conflict":null},"current":{"version":3,"value":[1],"note":true}})",
         R"({"reason":"conflict","current":{"version":3,"value":[1]},"macros":{},"sections":{}})"},
        {R"({"reason":{"conflict":{}}})", R"({"reason":"conflict","macros":{},"sections":{}})"},
        {R"({"id":4294967295,"sections":{"b":{"version":1,"value":[]},"a":{"version":2,"value":[9]},"b":{"version":3,"value":[]}}})",
         R"({"id":4294967295,"macros":{},"sections":{"a":{"version":2,"value":[9]},"b":{"version":3,"value":[]}}})"},
        {R"([null,7,null])", R"({"id":7,"macros":{},"sections":{}})"},
        {R"(["rate",null,[1,[]],{},{"s":[0,[]]}])",
         R"({"reason":"rate","current":{"version":1,"value":[]},"macros":{},"sections":{"s":{"version":0,"value":[]}}})"},
        {R"({"reason":"Size"})", "unknown variant `Size`, expected one of `invalid`, `size`, `reserved`, `conflict`, "
                                 "`limit`, `missing`, `unavailable`, `rate` at line 1 column 16"},
        {R"({"reason":3})", "expected value at line 1 column 11"},
        {R"({"id":1,"id":1})", "duplicate field `id` at line 1 column 12"},
        {R"({"sections":null})", "invalid type: null, expected a map at line 1 column 16"},
        {R"({"macros":null})", "invalid type: null, expected a map at line 1 column 14"},
        {R"([null,null])", "invalid length 2, expected struct Reply with 5 elements at line 1 column 11"},
        {R"([null,null,null,{},{},1])", "trailing characters at line 1 column 23"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome<Reply>(c.text), c.expected) << c.text;
}

// Macro names arrive as JSON strings and become u32 ids. Different spellings can meet in one id,
// so the order in which names are converted decides which copy is kept.
TEST(Reply, TurnsMacroNamesIntoIdsAsTheServiceParsesThem) {
    const auto reply = Reply::deserialize(
        R"({"macros":{"12":{"version":1,"value":[1]},"+12":{"version":2,"value":[2]},"07":{"version":7,"value":[]},"7":{"version":3,"value":[]}}})");
    ASSERT_TRUE(reply) << reply.error();
    // Four names shrink to two ids. In the text "+12" comes after "12", yet version 1 is kept for
    // id 12, so it is the sorted order of the names that counts and not their order in the text.
    ASSERT_EQ(reply->macros.size(), 2u);
    // "12" sorts after "+12", and "7" after "07": the later name's copy stays.
    EXPECT_EQ(reply->macros.at(12).version, 1);
    EXPECT_EQ(reply->macros.at(7).version, 3);
    struct Case {
        const char* name;
        const char* refusal;
    };
    // A leading plus and leading zeros are accepted above, but a sign alone, a minus or a space is
    // not. 4294967296 is one more than a u32 can hold.
    const Case cases[] = {
        {"-1", "invalid digit found in string"},
        {"x", "invalid digit found in string"},
        {"1 ", "invalid digit found in string"},
        {"+", "invalid digit found in string"},
        {"", "cannot parse integer from empty string"},
        {"4294967296", "number too large to fit in target type"},
    };
    for (const Case& c : cases) {
        // The text ends in three braces, closing the copy, the macros object and the reply. The
        // expected column is that of the second: with the name x the text is 41 characters long
        // and the refusal names column 40, not the place of the bad name.
        const std::string text = std::string(R"({"macros":{")") + c.name + R"(":{"version":1,"value":[]}}})";
        const auto refused = Reply::deserialize(text);
        ASSERT_FALSE(refused) << c.name;
        // The reader stands after the macros object.
        EXPECT_EQ(refused.error().text(), std::string(c.refusal) + " at line 1 column " + std::to_string(text.size() - 1))
            << c.name;
    }
    // The largest u32 is still a usable name.
    EXPECT_EQ(Reply::deserialize(R"({"macros":{"4294967295":{"version":1,"value":[]}}})")->macros.count(4294967295u), 1u);
}

// Both version and value are required, in either order within an object. An array takes the
// version first, and there a third element is refused, although an undeclared member of an object
// is skipped.
TEST(Copy, NeedsBothMembersAndSkipsOthers) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"value":[1],"version":-1,"note":{}})", R"({"version":-1,"value":[1]})"},
        {R"([5,[0]])", R"({"version":5,"value":[0]})"},
        {R"({"value":[]})", "missing field `version` at line 1 column 12"},
        {R"({"version":1,"version":1,"value":[]})", "duplicate field `version` at line 1 column 22"},
        {R"({"version":1.5,"value":[]})", "invalid type: floating point `1.5`, expected i64 at line 1 column 14"},
        {R"({"version":1,"value":"AQ=="})", R"(invalid type: string "AQ==", expected a sequence at line 1 column 27)"},
        {R"([5])", "invalid length 1, expected struct Copy with 2 elements at line 1 column 3"},
        {R"([5,[],1])", "trailing characters at line 1 column 7"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome<Copy>(c.text), c.expected) << c.text;
}

// The envelope refuses an undeclared member even though the reply inside it would skip one. Spaces
// after the object are allowed, but a second value is not, and the refusal points at its first
// character, column 26.
TEST(Response, IsClosedAndAloneInItsText) {
    const auto response = Response::deserialize(R"({"reply":{"id":3},"request":9} )");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->request, 9u);
    EXPECT_EQ(response->reply.id, 3u);
    EXPECT_TRUE(Response::deserialize(R"([9,{}])"));
    EXPECT_EQ(Response::deserialize(R"({"request":9,"reply":{},"x":1})").error().text(),
              "unknown field `x`, expected `request` or `reply` at line 1 column 27");
    EXPECT_EQ(Response::deserialize(R"({"request":9,"reply":{}} {})").error().text(),
              "trailing characters at line 1 column 26");
    // The request number is unsigned, so a minus sign is refused instead of wrapping round to a
    // large number.
    EXPECT_EQ(Response::deserialize(R"({"request":-9,"reply":{}})").error().text(),
              "invalid value: integer `-9`, expected u64 at line 1 column 13");
}

// Display names start with a capital, unlike the names in JSON. They cannot be read back as a
// reason, as the refusal of "Size" in the reply cases shows.
TEST(ReplyReason, DisplayNames) {
    EXPECT_EQ(display_name(ReplyReason::kInvalid), "Invalid");
    EXPECT_EQ(display_name(ReplyReason::kUnavailable), "Unavailable");
    EXPECT_EQ(display_name(ReplyReason::kRate), "Rate");
}

}  // namespace
}  // namespace qm_proto::settings
