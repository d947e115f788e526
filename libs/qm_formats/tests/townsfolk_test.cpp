/*
 * Pins two separate stages for a table of residents: reading and writing its JSON, and validating
 * the values once they are in memory. The validation tests start from a fixture that passes, make
 * one edit and compare the whole message, so both the wording and the order of the checks are
 * fixed. The JSON tests run a table through a test writer, the parser and the library's own
 * writer, then compare values or text. Parsing accepts tables that validation refuses, so a caller
 * needs both steps, parse first and then validate.
 */
#include "qm_formats/townsfolk.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "decode_cases.hpp"
#include "element_reads.hpp"
#include "qm_formats/testing/townsfolk.hpp"

namespace qm_formats::townsfolk {
namespace {

using testing::text_of;
using testing::resident;

// Residents share this one text for every fault in their own fields, so a test that expects it
// cannot tell which field was refused. Each case therefore changes as little as it can.
constexpr std::string_view kBadResident = "invalid or duplicate townsfolk resident";
constexpr std::string_view kBadSchedule = "invalid townsfolk schedule";

// Keeps the keys in the order given, without sorting or removing duplicates, so that tests can
// build tables that break the ordering rule.
TownsfolkTable table_of(std::initializer_list<const char*> keys) {
    TownsfolkTable t;
    for (const char* key : keys) t.residents.push_back(resident(key));
    return t;
}

TEST(TownsfolkTable, KeysMustAscendByteWise) {
    struct Case {
        // The list only points at its backing array. That array lives as long as `cases` because
        // each Case is brace-initialized in place; moving the cases into a vector would leave
        // these lists dangling.
        std::initializer_list<const char*> keys;
        std::string_view error;
    };
    // Strict ascent also covers uniqueness, which is why {"a", "a"} gets the sorting message.
    // Uppercase sorts before lowercase, and a prefix sorts before the longer key, as with "a"
    // before "ab".
    const Case cases[] = {
        {{}, "ok"},
        {{"a", "b"}, "ok"},
        {{"b", "a"}, "townsfolk keys must be unique and sorted"},
        {{"a", "a"}, "townsfolk keys must be unique and sorted"},
        {{"A", "a"}, "ok"},
        {{"a", "A"}, "townsfolk keys must be unique and sorted"},
        {{"miller", "miller-2", "miller.2", "miller_2"}, "ok"},  // '-' < '.' < '_' in byte order
        {{"a", "ab", "b"}, "ok"},
    };
    for (const Case& c : cases) {
        std::string keys;
        for (const char* k : c.keys) keys += std::string(k) + " ";
        EXPECT_EQ(text_of(table_of(c.keys).validate()), c.error) << keys;
    }
}

// One table carries three faults, and repairing them one at a time shows which check runs first:
// version, then key order, then the residents themselves.
TEST(TownsfolkTable, VersionComesBeforeAnyResident) {
    TownsfolkTable t = table_of({"b", "a"});
    t.residents[0].body = "Reed";
    // 2 and 0 lie on either side of the only version accepted here, 1.
    t.version = 2;
    EXPECT_EQ(text_of(t.validate()), "unsupported townsfolk format version");
    t.version = 0;
    EXPECT_EQ(text_of(t.validate()), "unsupported townsfolk format version");
    t.version = 1;
    EXPECT_EQ(text_of(t.validate()), "townsfolk keys must be unique and sorted");
    // The swap puts the keys in order as "a", "b". The bad body travels with "b", so it is now the
    // only fault left to report.
    std::swap(t.residents[0], t.residents[1]);
    EXPECT_EQ(text_of(t.validate()), kBadResident);
}

TEST(TownsfolkTable, HoldsFewerThan65536Residents) {
    // Sorted keys on otherwise empty residents: at the limit the count is
    // refused; one below it the residents' own checks are reached.
    TownsfolkTable t;
    t.residents.resize(65'536);
    // Zero padding to five digits makes byte order agree with numeric order, from r00000 to
    // r65535. Unpadded, "r10" would sort before "r2" and the ordering check would fail at either
    // size.
    for (std::size_t i = 0; i < t.residents.size(); ++i) {
        char key[24];
        std::snprintf(key, sizeof key, "r%05zu", i);
        t.residents[i].key = key;
    }
    // The count limit has no message of its own and reuses the one for keys. Dropping a single
    // resident changes the answer, which proves that the count was refused here and not the order.
    EXPECT_EQ(text_of(t.validate()), "townsfolk keys must be unique and sorted");
    t.residents.pop_back();
    EXPECT_EQ(text_of(t.validate()), kBadResident);
}

TEST(TownsfolkDef, ChecksTheResidentInOrder) {
    // Builds a new resident on every call, so an edit never leaks into the next case.
    const auto with = [](auto edit) {
        TownsfolkDef r = resident("miller");
        edit(r);
        return text_of(r.validate());
    };
    EXPECT_EQ(with([](TownsfolkDef&) {}), "ok");
    // The word is refused only as a whole key; "shared2" shows that it is not a forbidden prefix.
    EXPECT_EQ(with([](TownsfolkDef& r) { r.key = "shared"; }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.key = "shared2"; }), "ok");
    EXPECT_EQ(with([](TownsfolkDef& r) { r.key = ""; }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.key = "old miller"; }), kBadResident);
    // Keys refuse non-ASCII bytes, while `people` below accepts them as free text. The hex escape
    // ends at 'l' because that is not a hex digit; a following letter from a to f would be
    // absorbed into it.
    EXPECT_EQ(with([](TownsfolkDef& r) { r.key = "m\xc3\xbcller"; }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.name_key = "name/key"; }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.people = "   "; }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.people = ""; }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.order = "\t\n\u3000\u00a0"; }), kBadResident);  // Unicode spaces too
    // Leading, trailing and inner spaces are all allowed; the text only has to hold something
    // besides whitespace.
    EXPECT_EQ(with([](TownsfolkDef& r) { r.order = " wardens of the ford "; }), "ok");
    EXPECT_EQ(with([](TownsfolkDef& r) { r.people = "\u00e9"; }), "ok");
    // Build names are matched with case, so "Reed" fails where "reed" passes.
    EXPECT_EQ(with([](TownsfolkDef& r) { r.body = "Reed"; }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.body = "broad"; }), "ok");
    EXPECT_EQ(with([](TownsfolkDef& r) { r.body = "reed"; }), "ok");
    // Together with the next case this fixes the count at exactly five: four are refused, and so
    // are six.
    EXPECT_EQ(with([](TownsfolkDef& r) { r.fallback_keys.pop_back(); }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.fallback_keys.push_back("f.5"); }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.fallback_keys[2] = "f 2"; }), kBadResident);
    // The fixture has three quick picks. Four pass, while five and two are refused, so the range
    // is 3 to 4.
    EXPECT_EQ(with([](TownsfolkDef& r) { r.quick_picks.push_back("pick.four"); }), "ok");
    EXPECT_EQ(with([](TownsfolkDef& r) { r.quick_picks.resize(5, "pick.x"); }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.quick_picks.pop_back(); }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.quick_picks[0] = ""; }), kBadResident);
    // The resident's own fields come before the schedule.
    EXPECT_EQ(with([](TownsfolkDef& r) {
                  r.body = "tall";
                  r.schedule.clear();
              }),
              kBadResident);
}

TEST(TownsfolkDef, ChecksTheSchedule) {
    const auto with = [](auto edit) {
        TownsfolkDef r = resident("miller");
        // Adds a second row at 600 after the fixture's row at 0, so the cases below can break the
        // order between rows.
        r.schedule.push_back(ScheduleRow{"walk", 600, "mill", 1, {"bark.hello"}, {"wave"}});
        edit(r.schedule);
        return text_of(r.validate());
    };
    using Rows = std::vector<ScheduleRow>;
    EXPECT_EQ(with([](Rows&) {}), "ok");
    EXPECT_EQ(with([](Rows& s) { s.clear(); }), kBadSchedule);
    // Equal start times are refused as well as descending ones, so each row must start strictly
    // later than the one before.
    EXPECT_EQ(with([](Rows& s) { s[1].start_second = 0; }), kBadSchedule);
    EXPECT_EQ(with([](Rows& s) { std::swap(s[0], s[1]); }), kBadSchedule);
    // The last start accepted is 43,199; the bound of 43,200 is itself excluded.
    EXPECT_EQ(with([](Rows& s) { s[1].start_second = 43'199; }), "ok");
    EXPECT_EQ(with([](Rows& s) { s[1].start_second = 43'200; }), kBadSchedule);
    EXPECT_EQ(with([](Rows& s) { s[1].activity = ""; }), kBadSchedule);
    EXPECT_EQ(with([](Rows& s) { s[1].barks.push_back(""); }), kBadSchedule);
    EXPECT_EQ(with([](Rows& s) { s[1].emotes.push_back("big wave"); }), kBadSchedule);
    // The anchor and solar offset are carried, not checked.
    EXPECT_EQ(with([](Rows& s) {
                  s[1].anchor = "by the old mill";
                  // 9 lies outside the values that have JSON names, yet validation lets it pass.
                  s[1].solar_offset = 9;
              }),
              "ok");
}

TEST(TownsfolkJson, WritesTheTableInObjectForm) {
    TownsfolkTable t;
    TownsfolkDef r = resident("ada");
    r.people = "say \"hi\"\\\n";
    r.schedule[0].barks = {"b.1"};
    r.schedule[0].solar_offset = 2;
    t.residents = {r};
    EXPECT_EQ(testing::townsfolk_json(t),
              "{\"version\":1,\"residents\":[{\"key\":\"ada\",\"name_key\":\"ada.name\","
              "\"people\":\"say \\\"hi\\\"\\\\\\u000a\",\"order\":\"wardens\",\"body\":\"medium\","
              "\"fallback_keys\":[\"fallback.0\",\"fallback.1\",\"fallback.2\",\"fallback.3\",\"fallback.4\"],"
              "\"quick_picks\":[\"pick.greet\",\"pick.trade\",\"pick.farewell\"],"
              "\"schedule\":[{\"start_second\":0,\"anchor\":\"square\",\"activity\":\"stand\","
              "\"solar_offset\":\"dusk\",\"barks\":[\"b.1\"],\"emotes\":[]}]}]}");
}

// ---- the JSON form --------------------------------------------------------------

// "ok" or the reader's whole message.
std::string parse_text(std::string_view json) {
    // "ok" means only that the text could be read; validate() is not called here.
    const auto t = TownsfolkTable::parse(json);
    return t ? "ok" : t.error().text();
}

TEST(TownsfolkJson, ReadsWhatTheWriterWrites) {
    TownsfolkTable t;
    TownsfolkDef ada = resident("ada");
    ada.people = "say \"hi\" \\ \u00e9";
    ada.quick_picks.push_back("pick.four");
    ada.schedule.push_back(ScheduleRow{"walk", 600, "mill", 1, {"bark.1", "bark.2"}, {"wave"}});
    // Covers an empty anchor, an empty bark list and the last valid start second, next to a row
    // with every list filled.
    ada.schedule.push_back(ScheduleRow{"rest", 43'199, "", 2, {}, {"yawn"}});
    t.residents = {ada, resident("bo")};
    t.residents[1].body = "broad";
    const auto read = TownsfolkTable::parse(testing::townsfolk_json(t));
    // The assertion stops the test before `*read` is used on a failed result. The streamed error()
    // is evaluated only on failure, which matters because a successful result holds no error.
    ASSERT_TRUE(read.has_value()) << read.error().text();
    EXPECT_EQ(*read, t);
    EXPECT_TRUE(read->validate().has_value());
    // The declarations write the same text the test writer does.
    EXPECT_EQ(qm_json::to_json(t), testing::townsfolk_json(t));
}

TEST(TownsfolkJson, ReadingIsNotValidating) {
    // Version 2, unsorted keys and a bad body all read; the checks refuse them.
    TownsfolkTable t;
    t.version = 2;
    t.residents = {resident("b"), resident("a")};
    t.residents[0].body = "Reed";
    const auto read = TownsfolkTable::parse(testing::townsfolk_json(t));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(text_of(read->validate()), "unsupported townsfolk format version");
}

TEST(TownsfolkJson, MembersTakeTheirDefaultsAndAliases) {
    // Leaves out solar_offset, barks and emotes, which must then read as 0 and two empty lists.
    const std::string row = R"({"start_second":5,"anchor":"well","activity":"sit"})";
    const std::string head = R"({"key":"ada","name_key":"n","people":"p",)";
    const std::string tail =
        R"("body":"reed","fallback_keys":["a","b","c","d","e"],"quick_picks":["x","y","z"],"schedule":[)" + row +
        "]}";
    const auto with_order =
        TownsfolkTable::parse(R"({"version":1,"residents":[)" + head + R"("order":"o",)" + tail + "]}");
    // Spells `order` as `faith` and puts `residents` ahead of `version`; the result must equal the
    // other table, so neither the alias nor the member order leaves a trace.
    const auto with_faith =
        TownsfolkTable::parse(R"({"residents":[)" + head + R"("faith":"o",)" + tail + R"(],"version":1})");
    ASSERT_TRUE(with_order.has_value()) << with_order.error().text();
    ASSERT_TRUE(with_faith.has_value()) << with_faith.error().text();
    EXPECT_EQ(*with_order, *with_faith);
    const TownsfolkDef& r = with_order->residents.at(0);
    EXPECT_EQ(r.order, "o");
    EXPECT_EQ(r.body, "reed");
    ASSERT_EQ(r.schedule.size(), 1u);
    EXPECT_EQ(r.schedule[0], (ScheduleRow{"sit", 5, "well", 0, {}, {}}));
    EXPECT_TRUE(with_order->validate().has_value());

    // The array forms: every member by position, defaults off the end.
    const auto arrays = TownsfolkTable::parse(
        R"([1,[["ada","n","p","o","reed",["a","b","c","d","e"],["x","y","z"],[[5,"well","sit"],[9,"","walk","dusk",["b"]]]]]])");
    // The first row stops after three positions and the second after five, so the remaining
    // members take their defaults. Position follows the JSON order: [5,"well","sit"] gives start
    // 5, anchor "well" and activity "sit".
    ASSERT_TRUE(arrays.has_value()) << arrays.error().text();
    EXPECT_EQ(arrays->residents.at(0).schedule.at(0), r.schedule[0]);
    EXPECT_EQ(arrays->residents.at(0).schedule.at(1), (ScheduleRow{"walk", 9, "", 2, {"b"}, {}}));
    // Written back, the table takes the object form and reads the same.
    EXPECT_EQ(TownsfolkTable::parse(qm_json::to_json(*arrays)), arrays);
}

TEST(TownsfolkJson, RefusesWithTheReadersMessages) {
    struct Case {
        // Owns its text because resident_with returns temporaries, which a string_view would
        // outlive.
        std::string json;
        std::string message;
    };
    const std::string good_row = R"({"start_second":0,"anchor":"a","activity":"stand"})";
    // Holds the fallback keys and quick picks, not the `body` member, which each case supplies
    // through `members`.
    const std::string body = R"("fallback_keys":["a","b","c","d","e"],"quick_picks":["x","y","z"])";
    // Columns follow from the pieces: the fixed start takes 65 bytes, so with the usual 25-byte
    // order and body members the row begins at column 170. Changing any shared piece shifts the
    // expected columns. In [0,"a"] the closing bracket is the seventh byte, hence column 176.
    auto resident_with = [&](const std::string& members, const std::string& row) {
        return R"({"version":1,"residents":[{"key":"k","name_key":"n","people":"p",)" + members + "," + body +
               R"(,"schedule":[)" + row + "]}]}";
    };
    // A fault met at a byte not yet read stands at that byte; one found
    // after reading a value or a member name stands at its last byte.
    const Case cases[] = {
        {R"({"version":1,"residents":[]})", "ok"},
        {R"({"version":1,"residents":[],"extra":0})",
         "unknown field `extra`, expected `version` or `residents` at line 1 column 35"},
        {R"({"version":1})", "missing field `residents` at line 1 column 13"},
        {R"({"version":65536,"residents":[]})", "invalid value: integer `65536`, expected u16 at line 1 column 16"},
        {R"({"version":1.0,"residents":[]})", "invalid type: floating point `1.0`, expected u16 at line 1 column 14"},
        {R"({"version":1,"residents":[]} [])", "trailing characters at line 1 column 30"},
        {R"({"version":1,"residents":[]}{"version":1,"residents":[]})", "trailing characters at line 1 column 29"},
        {resident_with(R"("order":"o","body":"reed")", good_row), "ok"},
        {resident_with(R"("order":"o","faith":"o","body":"reed")", good_row),
         "duplicate field `order` at line 1 column 84"},
        // The body is a build name, not a record of build and index.
        {resident_with(R"("order":"o","body":{"build":"reed","index":0})", good_row),
         "invalid type: map, expected a string at line 1 column 84"},
        {resident_with(R"("order":"o","body":"reed","mood":1)", good_row),
         "unknown field `mood`, expected one of `key`, `name_key`, `people`, `order`, `body`, `fallback_keys`, "
         "`quick_picks`, `schedule` at line 1 column 97"},
        {resident_with(R"("order":"o","body":"reed")",
                       R"({"start_second":0,"anchor":"a","activity":"stand","solar_offset":"noon"})"),
         "unknown variant `noon`, expected one of `none`, `dawn`, `dusk` at line 1 column 240"},
        {resident_with(R"("order":"o","body":"reed")",
                       R"({"start_second":4294967296,"anchor":"a","activity":"stand"})"),
         "invalid value: integer `4294967296`, expected u32 at line 1 column 195"},
        {resident_with(R"("order":"o","body":"reed")", R"([0,"a"])"),
         "invalid length 2, expected struct ScheduleRow with 6 elements at line 1 column 176"},
        {resident_with(R"("order":"o","body":"reed")", R"([0,"a","stand","none",[],[],1])"),
         "trailing characters at line 1 column 198"},
        {resident_with(R"("order":"o","body":"reed")", R"({"anchor":"a","activity":"stand"})"),
         "missing field `start_second` at line 1 column 202"},
    };
    // Compares the entire message, position included. For example, 65536 fills columns 12 to 16
    // and is one above the u16 maximum, so the error stands at its last digit, column 16.
    for (const Case& c : cases) EXPECT_EQ(parse_text(c.json), c.message) << c.json;
}

}  // namespace
}  // namespace qm_formats::townsfolk
