/*
 * Checks how C++ types are read from JSON and written back: numbers, strings, lists, tuples, maps,
 * records, enumerations and tagged variants. The types at the top are samples, each bound to its
 * JSON form by a describe overload chosen through Tag, and between them they switch on the options
 * a description can carry. Most tests are tables of input and expected text run through check and
 * outcome, which read a text as T and give either the value written again or the error message.
 * Since a successful row shows the rewritten value, it covers reader and writer together,
 * including member order and what is left out. The few tests outside the tables look at a value in
 * memory or write one that was built directly.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qm_json/json.hpp"

namespace qm_json {
namespace {

enum class Color : std::uint8_t { kRed, kGreen, kBlue };
// Only names are passed, so their order is what ties them to the enumerators: "red" stands for
// kRed, "green" for kGreen. Reordering one list without the other changes the meaning of existing
// JSON.
constexpr auto describe(Tag<Color>) { return enumeration<Color>("red", "green", "blue"); }

enum class Side : std::uint8_t { kLeft, kRight };
// With this option `{"left":{}}` is read like `{"left":null}`. Color lacks it and refuses
// `{"red":{}}`.
constexpr auto describe(Tag<Side>) { return enumeration<Side>("left", "right").accepts_empty_object(); }

// The default of list is deliberately not empty: a list left out comes back as [7], while an
// explicit `[]` stays empty, so the tables can tell the two apart.
struct Sample {
    std::uint8_t small = 0;
    std::string name;
    std::optional<std::uint32_t> count;
    std::vector<std::int16_t> list{7};
};
// The order of the fields is part of the format. It is the order of the elements in the array
// form, of the members when writing, and of the names listed in an unknown field message. Only
// list is defaulted, so it may be missing in both forms; count may be missing in an object because
// it is optional.
constexpr auto describe(Tag<Sample>) {
    return record<Sample>("Sample", field("small", &Sample::small), field("name", &Sample::name),
                          field("count", &Sample::count), field("list", &Sample::list).defaulted());
}

struct One {
    bool on = false;
};
constexpr auto describe(Tag<One>) { return record<One>("One", field("on", &One::on)); }

struct Nothing {};
// A record without fields, for the wording of the error when there is no name to suggest.
constexpr auto describe(Tag<Nothing>) { return record<Nothing>("Nothing"); }

struct Two {
    std::uint8_t a = 0;
    std::optional<std::uint8_t> b;
};
// Here b is optional but not defaulted: an object may leave it out, whereas the array form must
// give it, if only as null.
constexpr auto describe(Tag<Two>) { return record<Two>("Two", field("a", &Two::a), field("b", &Two::b)); }

struct Nulls {
    std::optional<std::uint8_t> b;
};
// The counterpart to Two: an absent optional is written as `"b":null` instead of being left out.
constexpr auto describe(Tag<Nulls>) { return record<Nulls>("Nulls", field("b", &Nulls::b)).writes_null(); }

struct Open {
    std::uint8_t a = 0;
};
// An open record skips members it does not declare. This concerns the object form; a surplus array
// element is still refused.
constexpr auto describe(Tag<Open>) { return record<Open>("Open", field("a", &Open::a)).open(); }

struct Address {
    std::string server;
};
// The second name counts for reading only. Writing uses server, and messages speak of server even
// when the text said host.
constexpr auto describe(Tag<Address>) {
    return record<Address>("Address", field("server", &Address::server).also_named("host"));
}

struct Circle {
    std::uint32_t radius = 0;
};
struct Rect {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::string> label;
};
struct Empty {};

// The aliases let the description say Shape::Rect for types that live in the namespace, and Figure
// below uses the same types through them.
struct Shape {
    using Circle = qm_json::Circle;
    using Rect = qm_json::Rect;
    using Empty = qm_json::Empty;
    std::variant<Circle, Rect, Empty> value;
};
// Each alternative has two names: the first is the tag found in the JSON, such as "rect", the
// second is used in messages, as in `struct variant Shape::Rect with 3 elements`.
constexpr auto describe(Tag<Shape>) {
    return tagged("Shape", "kind", &Shape::value,
                  alternative<Shape::Circle>("circle", "Circle", field("radius", &Shape::Circle::radius)),
                  alternative<Shape::Rect>("rect", "Rect", field("width", &Shape::Rect::width),
                                           field("height", &Shape::Rect::height),
                                           field("label", &Shape::Rect::label)),
                  unit<Shape::Empty>("empty", "Empty"));
}

// The same shapes with the tag also given by position, labels written as
// null when absent and an empty shape whose array form may carry more.
struct Figure {
    std::variant<Shape::Circle, Shape::Rect, Shape::Empty> value;
};
// With the tag by position, the order of the alternatives becomes part of the format: 0 is circle,
// 1 is rect, 2 is empty. Writing still uses the name. The null option belongs to the rect
// alternative alone, while the position option applies to the whole variant.
constexpr auto describe(Tag<Figure>) {
    return tagged("Figure", "op", &Figure::value,
                  alternative<Shape::Circle>("circle", "Circle", field("radius", &Shape::Circle::radius)),
                  alternative<Shape::Rect>("rect", "Rect", field("width", &Shape::Rect::width),
                                           field("height", &Shape::Rect::height),
                                           field("label", &Shape::Rect::label))
                      .writes_null(),
                  unit<Shape::Empty>("empty", "Empty").ignoring_elements())
        .tag_by_position();
}

// A kind of its own for one member: the number in the text is half the value.
struct Halved {
    // Leaves the parsing to the ordinary u32 kind, so a bad number gives the same error as in a
    // plain member, and doubles the result only after success. A 21 in the text becomes 42 in
    // memory, and write halves it back to 21.
    static bool read(Reader& r, std::uint32_t& out) {
        if (!Kind<std::uint32_t>::read(r, out)) return false;
        out *= 2;
        return true;
    }
    static void write(Writer& w, std::uint32_t value) { w.unsigned_integer(value / 2); }
};

struct Scaled {
    std::uint32_t n = 0;
};
constexpr auto describe(Tag<Scaled>) {
    return record<Scaled>("Scaled", field("n", &Scaled::n).through<Halved>());
}

// The value read and written again, or the error.
template <class T>
std::string outcome(std::string_view text) {
    const auto value = read<T>(text);
    return value ? to_json(*value) : value.error().text();
}

// Both texts are owned strings because some rows are built at run time, such as the messages put
// together by at_end.
struct Case {
    std::string text;
    std::string expected;
};

// T cannot be deduced from the rows and has to be named by the caller. The input is printed on a
// mismatch, since rows have no names of their own.
template <class T>
void check(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(outcome<T>(c.text), c.expected) << c.text;
}

TEST(Kinds, IntegersReadTheirWholeRangeAndNothingElse) {
    // The two kinds of error differ in cause. An integer that does not fit, such as 256, is an
    // invalid value; a number read as floating point is an invalid type, even if whole like 1e2,
    // and so is -0. Scalars are reported after they have been read, so 256 gives column 3, but a
    // list or object is reported before its bracket is taken: ` []` gives column 1 and `{}` column
    // 0.
    check<std::uint8_t>({
        {"0", "0"},
        {"255", "255"},
        {"256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
        {"-1", "invalid value: integer `-1`, expected u8 at line 1 column 2"},
        {"1.0", "invalid type: floating point `1.0`, expected u8 at line 1 column 3"},
        {"1e2", "invalid type: floating point `100.0`, expected u8 at line 1 column 3"},
        {"-0", "invalid type: floating point `-0.0`, expected u8 at line 1 column 2"},
        {"1e-7", "invalid type: floating point `0.0000001`, expected u8 at line 1 column 4"},
        {"-2.5e20", "invalid type: floating point `-250000000000000000000.0`, expected u8 at line 1 column 7"},
        {R"("7")", R"(invalid type: string "7", expected u8 at line 1 column 3)"},
        {"true", "invalid type: boolean `true`, expected u8 at line 1 column 4"},
        {"null", "invalid type: null, expected u8 at line 1 column 4"},
        {" []", "invalid type: sequence, expected u8 at line 1 column 1"},
        {"{}", "invalid type: map, expected u8 at line 1 column 0"},
        {"", "EOF while parsing a value at line 1 column 0"},
    });
    check<std::uint16_t>({
        {"65535", "65535"},
        {"65536", "invalid value: integer `65536`, expected u16 at line 1 column 5"},
    });
    check<std::uint32_t>({
        {"4294967295", "4294967295"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
    });
    // One above the largest u64 is already read as a double, so the complaint is about the type
    // and not the range. The message shows the double's shortest digits, padded with zeros,
    // instead of the digits in the text.
    check<std::uint64_t>({
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616",
         "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20"},
    });
    check<std::int16_t>({
        {"-32768", "-32768"},
        {"32767", "32767"},
        {"-32769", "invalid value: integer `-32769`, expected i16 at line 1 column 6"},
        {"32768", "invalid value: integer `32768`, expected i16 at line 1 column 5"},
    });
    check<std::int32_t>({
        {"-2147483648", "-2147483648"},
        {"2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
    });
    // The two ends fail differently. 9223372036854775808 still fits an unsigned 64-bit integer and
    // is reported as an invalid value with its exact digits, while one below the minimum fits no
    // integer, becomes a double and is an invalid type.
    check<std::int64_t>({
        {"-9223372036854775808", "-9223372036854775808"},
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {"-9223372036854775809",
         "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 20"},
    });
}

TEST(Kinds, BooleansStringsAndFloats) {
    check<bool>({
        {"true", "true"},
        {"false", "false"},
        {"1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
        {R"("true")", R"(invalid type: string "true", expected a boolean at line 1 column 6)"},
        {"null", "invalid type: null, expected a boolean at line 1 column 4"},
    });
    check<std::string>({
        {R"("a\tb")", R"("a\tb")"},
        {"7", "invalid type: integer `7`, expected a string at line 1 column 1"},
        {R"(["x"])", "invalid type: sequence, expected a string at line 1 column 0"},
    });
    // Whole numbers are accepted and written with `.0`, so 3 comes back as 3.0. 1e400 lies beyond
    // even the range of a double and is refused as a number, unlike 1e39, which a double can hold.
    check<float>({
        {"0.15", "0.15"},
        {"3", "3.0"},
        {"-0", "-0.0"},
        {"3.4028235e38", "3.4028235e+38"},
        // Beyond the float range the nearest float is infinite, which has no
        // JSON form.
        {"1e39", "null"},
        {"1e400", "number out of range at line 1 column 5"},
        {R"("1")", R"(invalid type: string "1", expected f32 at line 1 column 3)"},
    });
    // The last row lies just above the largest double, about 1.7976931348623157e308, and would
    // round to infinity.
    check<double>({
        {"5", "5.0"},
        {"1e308", "1e+308"},
        {"-9223372036854775808", "-9.223372036854776e+18"},
        {"1.7976931348623159e308", "number out of range at line 1 column 22"},
    });
}

TEST(Kinds, ListsTuplesAndMaps) {
    check<std::vector<std::uint8_t>>({
        {"[]", "[]"},
        {"[0, 255]", "[0,255]"},
        {"[256]", "invalid value: integer `256`, expected u8 at line 1 column 4"},
        {"[-1]", "invalid value: integer `-1`, expected u8 at line 1 column 3"},
        {"[1.5]", "invalid type: floating point `1.5`, expected u8 at line 1 column 4"},
        {R"("AAEC")", R"(invalid type: string "AAEC", expected a sequence at line 1 column 6)"},
        {"null", "invalid type: null, expected a sequence at line 1 column 4"},
    });
    // Too few elements are noticed at the closing bracket, so `[1,2]` gives column 5 and the count
    // found. A surplus element is noticed where it begins: the 4 is byte 8, and the message is
    // about trailing characters, not about the length.
    check<std::array<std::uint8_t, 3>>({
        {"[1,2,3]", "[1,2,3]"},
        {"[1,2]", "invalid length 2, expected an array of length 3 at line 1 column 5"},
        {"[]", "invalid length 0, expected an array of length 3 at line 1 column 2"},
        {"[1,2,3,4]", "trailing characters at line 1 column 8"},
        {"{}", "invalid type: map, expected an array of length 3 at line 1 column 0"},
    });
    check<std::pair<std::string, std::uint32_t>>({
        {R"(["a",1])", R"(["a",1])"},
        {R"(["a"])", "invalid length 1, expected a tuple of size 2 at line 1 column 5"},
        {R"({})", "invalid type: map, expected a tuple of size 2 at line 1 column 0"},
    });
    // Standing alone, an empty optional is written as null; leaving it out is possible only for a
    // member of a record.
    check<std::optional<std::uint8_t>>({{"null", "null"}, {"5", "5"}});
    check<std::filesystem::path>({
        {R"("/a/b c.pem")", R"("/a/b c.pem")"},
        {"1", "invalid type: integer `1`, expected path string at line 1 column 1"},
    });
    // A repeated name in a map is not refused: the later value counts.
    check<std::map<std::string, std::uint8_t>>({
        {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
        {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
    });
    // Integer keys are parsed from inside the quotes under the rules for JSON numbers, so "01" is
    // refused, and after the digits of "12x" the closing quote is expected. The result is ordered
    // by number, 7 before 12, where string keys would put "12" first.
    check<std::map<std::uint32_t, std::uint8_t>>({
        {R"({"12":1,"7":2})", R"({"7":2,"12":1})"},
        {R"({"x":1})", "invalid number at line 1 column 3"},
        {R"({"12x":1})", "expected `\"` at line 1 column 5"},
        {R"({"01":1})", "invalid number at line 1 column 4"},
        {R"({"-1":1})", "invalid value: integer `-1`, expected u32 at line 1 column 4"},
        {R"({"4294967296":1})", "invalid value: integer `4294967296`, expected u32 at line 1 column 12"},
    });
}

TEST(Records, ObjectFormCaseTable) {
    // An unknown or repeated name is reported right after the name, before its value is read:
    // "extra" ends at byte 18. Missing fields can be known only at the closing brace, and the
    // first one in declared order is named, so `{}` complains about small although name is missing
    // too.
    check<Sample>({
        {R"({"small":1,"name":"n","count":null})", R"({"small":1,"name":"n","list":[7]})"},
        {R"({"list":[],"count":3,"name":"","small":0})", R"({"small":0,"name":"","count":3,"list":[]})"},
        {R"({ "small" : 1 , "name" : "n" })", R"({"small":1,"name":"n","list":[7]})"},
        {R"({"small":256,"name":"n"})", "invalid value: integer `256`, expected u8 at line 1 column 12"},
        {R"({"small":1})", "missing field `name` at line 1 column 11"},
        {R"({"name":"n"})", "missing field `small` at line 1 column 12"},
        {R"({})", "missing field `small` at line 1 column 2"},
        {R"({"small":1,"name":"n","small":1})", "duplicate field `small` at line 1 column 29"},
        {R"({"small":1,"extra":2,"name":"n"})",
         "unknown field `extra`, expected one of `small`, `name`, `count`, `list` at line 1 column 18"},
        {R"({"small":1,"name":null})", "invalid type: null, expected a string at line 1 column 22"},
        {R"({"small" 1})", "expected `:` at line 1 column 10"},
        {R"({"small":1,"name":"n",})", "trailing comma at line 1 column 23"},
        {R"("sample")", R"(invalid type: string "sample", expected struct Sample at line 1 column 8)"},
        {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
        {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
    });
    // The suggestion in an unknown field message changes with the number of fields: none here, a
    // single name for Address, two joined by `or` for Two, and `one of` with the full list for
    // Sample.
    check<Nothing>({
        {"{}", "{}"},
        {R"({"x":1})", "unknown field `x`, there are no fields at line 1 column 4"},
    });
    check<Two>({
        {R"({"c":1})", "unknown field `c`, expected `a` or `b` at line 1 column 4"},
        // The reader steps over whitespace and the closing brace, as it does
        // when it leaves the object.
        {R"({"c" })", "unknown field `c`, expected `a` or `b` at line 1 column 6"},
        {R"({"a":1,"b":null})", R"({"a":1})"},
    });
    // Both names fill the same member, so giving server and then host is a duplicate and not an
    // override. The suggestion for port lists just the main name.
    check<Address>({
        {R"({"server":"a"})", R"({"server":"a"})"},
        {R"({"host":"h"})", R"({"server":"h"})"},
        {R"({"server":"a","host":"b"})", "duplicate field `server` at line 1 column 20"},
        {R"({"port":1})", "unknown field `port`, expected `server` at line 1 column 7"},
    });
}

TEST(Records, ArrayFormCaseTable) {
    // The array may stop before list, which has a default, but not before count. `[1,"n"]`
    // therefore fails, and the message gives the full 4 elements, not the 3 that would be enough.
    // A fifth element is refused where it begins, at column 16.
    check<Sample>({
        {R"([1,"n",null])", R"({"small":1,"name":"n","list":[7]})"},
        {R"([1,"n",5,[2]])", R"({"small":1,"name":"n","count":5,"list":[2]})"},
        {R"([1,"n"])", "invalid length 2, expected struct Sample with 4 elements at line 1 column 7"},
        {"[]", "invalid length 0, expected struct Sample with 4 elements at line 1 column 2"},
        {R"([1,"n",null,[],0])", "trailing characters at line 1 column 16"},
        {R"([1,"n",null,[],])", "trailing comma at line 1 column 16"},
        {R"([1,"n",null,[]] 0)", "trailing characters at line 1 column 17"},
    });
    check<One>({
        {"[true]", R"({"on":true})"},
        {"[]", "invalid length 0, expected struct One with 1 element at line 1 column 2"},
        {R"({"on":1})", "invalid type: integer `1`, expected a boolean at line 1 column 7"},
    });
    // An optional member without a default must be given in the array form.
    check<Two>({
        {"[1,null]", R"({"a":1})"},
        {"[1]", "invalid length 1, expected struct Two with 2 elements at line 1 column 3"},
    });
}

TEST(Records, OpenRecordsSkipUndeclaredMembersWhateverTheirValue) {
    // A skipped value must still be valid JSON: the bad escape inside z is an error although its
    // text would be thrown away. Declared members keep their usual rules, so a second a is a
    // duplicate and a missing one is reported.
    check<Open>({
        {R"({"z":[1,{"q":"\u0041","r":[]}],"a":3,"y":null})", R"({"a":3})"},
        {R"({"z":"\x"})", "invalid escape at line 1 column 8"},
        {R"({"a":3,"a":4})", "duplicate field `a` at line 1 column 10"},
        {R"({"z":1})", "missing field `a` at line 1 column 7"},
        {R"([1,2])", "trailing characters at line 1 column 4"},
    });
    // The depth limit holds inside a skipped value too.
    const std::string deep = R"({"a":1,"z":)" + std::string(127, '[') + std::string(127, ']') + "}";
    // The record itself is level 1, so the 127th bracket opens level 128. The prefix `{"a":1,"z":`
    // is 11 bytes long, which puts that bracket at column 138.
    EXPECT_EQ(outcome<Open>(deep), "recursion limit exceeded at line 1 column 138");
}

TEST(Records, AMemberMayBeReadAndWrittenByAKindOfItsOwn) {
    const auto scaled = read<Scaled>(R"({"n":21})");
    ASSERT_TRUE(scaled);
    // Looks at the value in memory, because the round trip alone would give 21 again even if
    // neither direction converted anything.
    EXPECT_EQ(scaled->n, 42u);
    EXPECT_EQ(to_json(*scaled), R"({"n":21})");
    // The member's own kind is used in the array form as well, and its error passes through
    // unchanged.
    EXPECT_EQ(outcome<Scaled>(R"([-1])"), "invalid value: integer `-1`, expected u32 at line 1 column 3");
}

TEST(Records, WritesAbsentOptionalsAsTheRecordSays) {
    EXPECT_EQ(to_json(Two{1, std::nullopt}), R"({"a":1})");
    EXPECT_EQ(to_json(Two{1, 2}), R"({"a":1,"b":2})");
    EXPECT_EQ(to_json(Nulls{}), R"({"b":null})");
}

TEST(Enumerations, CaseTable) {
    // A variant is given as a string or as an object with exactly one member whose value is null.
    // Names must match exactly, so "Red" and "red " are both unknown. A second member is refused
    // after the first value, at column 11, before its comma is taken. A number is not taken as an
    // index here: 2 gives the same `expected value` as a list or null.
    check<Color>({
        {R"("green")", R"("green")"},
        {R"({"blue":null})", R"("blue")"},
        {R"({ "blue" : null })", R"("blue")"},
        {R"("Red")", "unknown variant `Red`, expected one of `red`, `green`, `blue` at line 1 column 5"},
        {R"("red ")", "unknown variant `red `, expected one of `red`, `green`, `blue` at line 1 column 6"},
        {R"({"purple":null})", "unknown variant `purple`, expected one of `red`, `green`, `blue` at line 1 column 9"},
        {R"({"red":{}})", "invalid type: map, expected unit at line 1 column 7"},
        {R"({"red":1})", "invalid type: integer `1`, expected unit at line 1 column 8"},
        {R"({"red":null,"green":null})", "expected value at line 1 column 11"},
        {R"({"red":null)", "EOF while parsing an object at line 1 column 11"},
        {R"({"red" null})", "expected `:` at line 1 column 8"},
        {"{}", "expected value at line 1 column 2"},
        {R"({1:null})", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
        {"2", "expected value at line 1 column 1"},
        {"[]", "expected value at line 1 column 1"},
        {"null", "expected value at line 1 column 1"},
        {"", "EOF while parsing a value at line 1 column 0"},
    });
    // The empty object is accepted in place of null, but nothing wider: an object with a member or
    // an empty list is still not a unit.
    check<Side>({
        {R"({"left":{}})", R"("left")"},
        {R"({"right":null})", R"("right")"},
        {R"({"left":{"a":1}})", "invalid type: map, expected unit at line 1 column 8"},
        {R"({"left":[]})", "invalid type: sequence, expected unit at line 1 column 8"},
        {R"("up")", "unknown variant `up`, expected `left` or `right` at line 1 column 4"},
    });
}

TEST(Tagged, ReadsTheTagInEveryPosition) {
    // All six rows must give this one text, as the place of the tag has no effect on the value.
    // Members met before the tag cannot be matched to fields until the alternative is known. In
    // the fifth row the tag's name and value are both escaped, so they have to be decoded before
    // they are compared.
    const std::string rect = R"({"kind":"rect","width":1,"height":2,"label":"x"})";
    check<Shape>({
        {R"({"kind":"rect","width":1,"height":2,"label":"x"})", rect},
        {R"({"width":1,"kind":"rect","height":2,"label":"x"})", rect},
        {R"({"width":1,"height":2,"kind":"rect","label":"x"})", rect},
        {R"({"width":1,"height":2,"label":"x","kind":"rect"})", rect},
        {R"({"k\u0069nd":"r\u0065ct","width":1,"height":2,"label":"x"})", rect},
        {R"(["rect",1,2,"x"])", rect},
    });
}

TEST(Tagged, ObjectFormCaseTable) {
    // Problems with the members are found once the whole object is read, so
    // the reader stands after it; problems inside a member's value stand at
    // the value.
    auto at_end = [](std::string_view text, std::string_view message) {
        // The column equals the length of the text because these texts are a single line of
        // one-byte characters and the reader stands on the last byte.
        return std::string(message) + " at line 1 column " + std::to_string(text.size());
    };
    const std::string extra = R"({"kind":"circle","radius":1,"width":2})";
    const std::string twice = R"({"radius":1,"kind":"circle","radius":1})";
    const std::string missing = R"({"kind":"rect","width":1,"label":null})";
    // Trouble with the tag itself does not wait for the end: the second kind is refused at its
    // name, column 23. The tag's name is matched exactly, so "Kind" is an ordinary member and the
    // tag counts as missing. The empty alternative ignores whatever other members come with it,
    // whereas circle refuses width.
    check<Shape>({
        {R"({"radius":2,"kind":"circle"})", R"({"kind":"circle","radius":2})"},
        {R"({"kind":"rect","height":2,"width":1})", R"({"kind":"rect","width":1,"height":2})"},
        {R"({"kind":"empty","anything":[1,{"x":2}],"kind2":null})", R"({"kind":"empty"})"},
        {R"({"kind":"circle","kind":"circle","radius":1})", "duplicate field `kind` at line 1 column 23"},
        {R"({"radius":1})", "missing field `kind` at line 1 column 12"},
        {R"({"Kind":"circle","radius":1})", "missing field `kind` at line 1 column 28"},
        {R"({"kind":"Circle","radius":1})",
         "unknown variant `Circle`, expected one of `circle`, `rect`, `empty` at line 1 column 16"},
        {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        {R"({"kind":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
        {extra, at_end(extra, "unknown field `width`, expected `radius`")},
        {twice, at_end(twice, "duplicate field `radius`")},
        {missing, at_end(missing, "missing field `height`")},
        {R"({"kind":"circle","radius":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 28"},
        {R"({"kind":"circle","radius":1,"x":[1,})", "expected value at line 1 column 36"},
        {R"("circle")", R"(invalid type: string "circle", expected internally tagged enum Shape at line 1 column 8)"},
        {"7", "invalid type: integer `7`, expected internally tagged enum Shape at line 1 column 1"},
    });
}

TEST(Tagged, ArrayFormCaseTable) {
    // The tag is the first element but is not counted in the lengths, so `["rect",1,2]` has length
    // 2 of 3, and label must be given as null. The empty alternative takes no further elements
    // here, though its object form ignores extra members.
    check<Shape>({
        {R"(["circle",2])", R"({"kind":"circle","radius":2})"},
        {R"(["rect",1,2,null])", R"({"kind":"rect","width":1,"height":2})"},
        {R"(["rect",1,2])", "invalid length 2, expected struct variant Shape::Rect with 3 elements at line 1 column 12"},
        {R"(["circle",2,3])", "trailing characters at line 1 column 13"},
        {R"(["empty"])", R"({"kind":"empty"})"},
        {R"(["empty",1])", "trailing characters at line 1 column 10"},
        {"[]", "missing field `kind` at line 1 column 2"},
        {R"([1])", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
    });
}

TEST(Tagged, TagByPositionAndWritingOptions) {
    // Position 1 selects rect, which is written back by name. A position past the end, such as 3,
    // is an invalid value with the allowed range, but -1 and 1.0 do not count as positions at all
    // and are invalid types. The extra elements after "empty" pass because of ignoring_elements;
    // Shape refuses them.
    check<Figure>({
        {R"({"op":1,"width":1,"height":2,"label":null})", R"({"op":"rect","width":1,"height":2,"label":null})"},
        {R"([0,5])", R"({"op":"circle","radius":5})"},
        {R"({"op":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3 at line 1 column 7"},
        {R"({"op":-1})", "invalid type: integer `-1`, expected variant identifier at line 1 column 8"},
        {R"({"op":1.0})", "invalid type: floating point `1.0`, expected variant identifier at line 1 column 9"},
        {R"(["empty",1,[2]])", R"({"op":"empty"})"},
    });
    // Without the position option a number is no tag.
    check<Shape>({{R"({"kind":0,"radius":1})", "invalid type: integer `0`, expected variant identifier at line 1 column 9"}});
    // The absent label is left out here, where Figure would write it as null.
    EXPECT_EQ(to_json(Shape{Shape::Rect{3, 4, std::nullopt}}), R"({"kind":"rect","width":3,"height":4})");
    EXPECT_EQ(to_json(Shape{Shape::Empty{}}), R"({"kind":"empty"})");
}

TEST(Tagged, KeepsTheDepthLimitInsideKeptMembers) {
    // The members of an empty shape are ignored in the end, yet their depth counts. The object is
    // level 1 and the prefix 20 bytes long, so the 127th bracket opens level 128 at column 147.
    const std::string deep = R"({"kind":"empty","x":)" + std::string(127, '[') + std::string(127, ']') + "}";
    EXPECT_EQ(outcome<Shape>(deep), "recursion limit exceeded at line 1 column 147");
    // One bracket fewer makes 127 levels in all, the deepest nesting accepted.
    const std::string fits = R"({"kind":"empty","x":)" + std::string(126, '[') + std::string(126, ']') + "}";
    EXPECT_EQ(outcome<Shape>(fits), R"({"kind":"empty"})");
}

}  // namespace
}  // namespace qm_json
