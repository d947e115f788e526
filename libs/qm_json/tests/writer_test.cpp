/*
 * Pins the exact text the JSON writer appends to a caller's string, so a change in comma
 * placement, escape form or number format fails here even if the result is still valid JSON.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "qm_json/writer.hpp"

namespace qm_json {
namespace {

std::string as_string(std::string_view text) {
    std::string out;
    Writer(out).string(text);
    return out;
}

TEST(Writer, EscapesOnlyWhatJsonRequires) {
    EXPECT_EQ(as_string("\"\t\x01"), R"("\"\t\u0001")");
    EXPECT_EQ(as_string("a\\b"), R"("a\\b")");
    EXPECT_EQ(as_string("\b\f\n\r"), R"("\b\f\n\r")");
    // The length is explicit because a conversion from the bare literal would stop at its leading
    // NUL and test an empty string.
    EXPECT_EQ(as_string(std::string("\0\x1f", 2)), R"("\u0000\u001f")");
    // The solidus, U+007F and non-ASCII text stand as they are.
    EXPECT_EQ(as_string("a/b\x7f\xc3\xa9\xf0\x9f\x8c\xb2"), "\"a/b\x7f\xc3\xa9\xf0\x9f\x8c\xb2\"");
    EXPECT_EQ(as_string(""), R"("")");
}

TEST(Writer, WritesCompactlyWithCommasOnlyBetweenValues) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.unsigned_integer(1);
    w.signed_integer(-2);
    w.begin_object();
    w.end_object();
    w.begin_array();
    w.end_array();
    w.end_array();
    w.key("b");
    w.null();
    w.key("c");
    w.boolean(false);
    w.end_object();
    EXPECT_EQ(out, R"({"a":[1,-2,{},[]],"b":null,"c":false})");
}

TEST(Writer, AppendsToWhatTheBufferHolds) {
    std::string out = R"({"version":4,"request":)";
    Writer w(out);
    w.begin_object();
    w.key("op");
    w.string("x");
    w.end_object();
    // Closes the outer object, which was opened as plain text rather than through the writer.
    out += '}';
    EXPECT_EQ(out, R"({"version":4,"request":{"op":"x"}})");
}

TEST(Writer, WritesFloatsWithoutAJsonFormAsNull) {
    std::string out;
    Writer w(out);
    w.begin_array();
    w.f64(std::numeric_limits<double>::infinity());
    w.f32(std::nanf(""));
    w.f64(-0.0);
    // Must be formatted at single precision: widened to double first, 0.15f would come out as
    // 0.15000000596046448.
    w.f32(0.15f);
    w.end_array();
    EXPECT_EQ(out, "[null,null,-0.0,0.15]");
}

}  // namespace
}  // namespace qm_json
