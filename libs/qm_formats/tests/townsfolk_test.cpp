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

constexpr std::string_view kBadResident = "invalid or duplicate townsfolk resident";
constexpr std::string_view kBadSchedule = "invalid townsfolk schedule";

TownsfolkTable table_of(std::initializer_list<const char*> keys) {
    TownsfolkTable t;
    for (const char* key : keys) t.residents.push_back(resident(key));
    return t;
}

TEST(TownsfolkTable, KeysMustAscendByteWise) {
    struct Case {
        std::initializer_list<const char*> keys;
        std::string_view error;
    };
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

TEST(TownsfolkTable, VersionComesBeforeAnyResident) {
    TownsfolkTable t = table_of({"b", "a"});
    t.residents[0].body = "Reed";
    t.version = 2;
    EXPECT_EQ(text_of(t.validate()), "unsupported townsfolk format version");
    t.version = 0;
    EXPECT_EQ(text_of(t.validate()), "unsupported townsfolk format version");
    t.version = 1;
    EXPECT_EQ(text_of(t.validate()), "townsfolk keys must be unique and sorted");
    std::swap(t.residents[0], t.residents[1]);
    EXPECT_EQ(text_of(t.validate()), kBadResident);
}

TEST(TownsfolkTable, HoldsFewerThan65536Residents) {
    // Sorted keys on otherwise empty residents: at the limit the count is
    // refused; one below it the residents' own checks are reached.
    TownsfolkTable t;
    t.residents.resize(65'536);
    for (std::size_t i = 0; i < t.residents.size(); ++i) {
        char key[24];
        std::snprintf(key, sizeof key, "r%05zu", i);
        t.residents[i].key = key;
    }
    EXPECT_EQ(text_of(t.validate()), "townsfolk keys must be unique and sorted");
    t.residents.pop_back();
    EXPECT_EQ(text_of(t.validate()), kBadResident);
}

TEST(TownsfolkDef, ChecksTheResidentInOrder) {
    const auto with = [](auto edit) {
        TownsfolkDef r = resident("miller");
        edit(r);
        return text_of(r.validate());
    };
    EXPECT_EQ(with([](TownsfolkDef&) {}), "ok");
    EXPECT_EQ(with([](TownsfolkDef& r) { r.key = "shared"; }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.key = "shared2"; }), "ok");
    EXPECT_EQ(with([](TownsfolkDef& r) { r.key = ""; }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.key = "old miller"; }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.key = "m\xc3\xbcller"; }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.name_key = "name/key"; }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.people = "   "; }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.people = ""; }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.order = "\t\n\u3000\u00a0"; }), kBadResident);  // Unicode spaces too
    EXPECT_EQ(with([](TownsfolkDef& r) { r.order = " wardens of the ford "; }), "ok");
    EXPECT_EQ(with([](TownsfolkDef& r) { r.people = "\u00e9"; }), "ok");
    EXPECT_EQ(with([](TownsfolkDef& r) { r.body = "Reed"; }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.body = "broad"; }), "ok");
    EXPECT_EQ(with([](TownsfolkDef& r) { r.body = "reed"; }), "ok");
    EXPECT_EQ(with([](TownsfolkDef& r) { r.fallback_keys.pop_back(); }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.fallback_keys.push_back("f.5"); }), kBadResident);
    EXPECT_EQ(with([](TownsfolkDef& r) { r.fallback_keys[2] = "f 2"; }), kBadResident);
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
        r.schedule.push_back(ScheduleRow{"walk", 600, "mill", 1, {"bark.hello"}, {"wave"}});
        edit(r.schedule);
        return text_of(r.validate());
    };
    using Rows = std::vector<ScheduleRow>;
    EXPECT_EQ(with([](Rows&) {}), "ok");
    EXPECT_EQ(with([](Rows& s) { s.clear(); }), kBadSchedule);
    EXPECT_EQ(with([](Rows& s) { s[1].start_second = 0; }), kBadSchedule);
    EXPECT_EQ(with([](Rows& s) { std::swap(s[0], s[1]); }), kBadSchedule);
    EXPECT_EQ(with([](Rows& s) { s[1].start_second = 43'199; }), "ok");
    EXPECT_EQ(with([](Rows& s) { s[1].start_second = 43'200; }), kBadSchedule);
    EXPECT_EQ(with([](Rows& s) { s[1].activity = ""; }), kBadSchedule);
    EXPECT_EQ(with([](Rows& s) { s[1].barks.push_back(""); }), kBadSchedule);
    EXPECT_EQ(with([](Rows& s) { s[1].emotes.push_back("big wave"); }), kBadSchedule);
    // The anchor and solar offset are carried, not checked.
    EXPECT_EQ(with([](Rows& s) {
                  s[1].anchor = "by the old mill";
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

}  // namespace
}  // namespace qm_formats::townsfolk
