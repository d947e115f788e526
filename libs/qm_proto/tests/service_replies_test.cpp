/*
 * Checks that service answers are read from JSON into records and written back in one canonical
 * form. Each case gives a payload and either the text written from the record or the exact message
 * of the refusal. Whole answers go through from_json, and the records nested in them through a
 * shared helper. Objects and positional arrays are both read, but the output is always an object
 * with its members in a fixed order and absent optional ones left out. The last test goes the
 * other way, from a sample record to JSON and back.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_outcome.hpp"
#include "qm_proto/settings.hpp"
#include "qm_proto/testing/json.hpp"
#include "qm_proto/wire/service_replies.hpp"

namespace qm_proto::wire::schema::play {
namespace {

using testing::as_bytes;
using testing::Case;
using testing::expect_read_cases;

// The answer read from a payload and written again, or the reader's message.
template <class T>
std::string answer(const std::string& payload) {
    // Success and refusal share one string, so a case that should be refused but is read shows the
    // record it produced.
    const auto value = T::from_json(as_bytes(payload));
    return value ? qm_json::to_json(*value) : value.error().message();
}

template <class T>
void expect_answers(std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(answer<T>(c.text), c.expected) << c.text;
}

// Positional arrays need every element, even the null ones, while an object may leave out optional
// members and list the rest in any order. Members the record does not know are skipped.
TEST(AuctionPage, ObjectAndArrayFormsAndTheirRefusals) {
    const std::string empty = R"({"request":3,"rows":[],"more":false})";
    // The row gives null for its two optional prices, and both vanish from the output. 4294967296
    // is one more than a u32 holds. The outer object counts as a level of nesting, so 126 arrays
    // reach depth 127 and pass, while 127 arrays reach 128 and are refused, even inside a member
    // that is skipped.
    expect_answers<AuctionPage>({
        {R"({"request":3,"rows":[],"more":false})", empty},
        {R"({"request":3,"error":null,"rows":[],"more":false})", empty},
        {"[3,null,[],false]", empty},
        {" \n" + empty + " \r\n\t", empty},
        {R"({"more":true,"rows":[[7,1,410,3,50,null,null,2]],"error":"busy","request":3,"note":{"a":[1]}})",
         R"({"request":3,"error":"busy","rows":[{"id":7,"version":1,"code":410,"quantity":3,"start":50,"time_left":2}],"more":true})"},
        {"[3,null,[]]", "invalid length 3, expected struct AuctionPage with 4 elements"},
        {R"({"request":3,"more":false})", "missing field `rows`"},
        {R"({"request":3,"rows":null,"more":false})", "invalid type: null, expected a sequence"},
        {R"({"request":4294967296,"rows":[],"more":false})", "invalid value: integer `4294967296`, expected u32"},
        {empty + "x", "trailing characters"},
        // A skipped member nests like any other.
        {R"({"request":3,"rows":[],"more":false,"x":)" + std::string(126, '[') + std::string(126, ']') + "}", empty},
        {R"({"request":3,"rows":[],"more":false,"x":)" + std::string(127, '[') + std::string(127, ']') + "}",
         "recursion limit exceeded"},
    });
}

TEST(MarketReply, SkipsStrangersAndReadsEveryNestedRecord) {
    // Vendor and shrine come before the mail here but are written in the record's own order, and
    // the vendor's missing buyback list appears as an empty one. The header and the item are
    // positional, down to the place [0,1], and come out as objects. A null list is refused, unlike
    // a null optional member.
    expect_answers<MarketReply>({
        {R"({"request":5,"inbox":[],"listings":[]})", R"({"request":5,"inbox":[],"listings":[]})"},
        {R"({"request":5,"inbox":[],"listings":[],"mood":[1,{"x":null}],"vendor":null,"mail":null,"shrine":null})",
         R"({"request":5,"inbox":[],"listings":[]})"},
        {R"({"request":4294967296,"inbox":[],"listings":[]})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"request":5,"inbox":null,"listings":[]})", "invalid type: null, expected a sequence"},
        {R"({"request":5,"inbox":[],"listings":[],"vendor":{"resident":5,"goods":[{"code":410,"asks":12}]},)"
         R"("shrine":{"faith":1,"class":2,"own_faith":1,"level":12,"skills":[]},)"
         R"("mail":{"header":[9,2,"Ann","Hi",7200,0,1,true],"body":"b","items":[[1,2,3,4,[0,1]]]}})",
         R"({"request":5,"inbox":[],"mail":{"header":{"id":9,"version":2,"sender":"Ann","subject":"Hi","seconds_left":7200,)"
         R"("coin":0,"stacks":1,"returnable":true},"body":"b","items":[{"id":1,"kind":2,"quantity":3,"version":4,)"
         R"("place":{"container":0,"slot":1}}]},"listings":[],"vendor":{"resident":5,"goods":[{"code":410,"asks":12}],)"
         R"("buyback":[]},"shrine":{"faith":1,"class":2,"own_faith":1,"level":12,"skills":[]}})"},
        // An item refuses undeclared members, and with it the whole answer.
        {R"({"request":5,"inbox":[],"listings":[],"mail":{"header":[9,2,null,"Hi",0,0,1,false],"body":"b",)"
         R"("items":[{"id":1,"kind":2,"quantity":3,"version":4,"place":[0,1],"tint":2}]}})",
         "unknown field `tint`, expected one of `id`, `kind`, `quantity`, `version`, `place`"},
    });
}

// Too few and too many elements fail in different ways: with two the reader misses the third,
// while with four it has all it needs and trips over the text that follows.
TEST(ServicePanel, FixedListsOfExactlyThree) {
    // Durations are 32-bit, so 2147483648 is one too large, and deposits are 64-bit whole numbers
    // that may be negative.
    expect_answers<ServicePanel>({
        {R"({"kind":1,"attachments":12,"subject_chars":64,"body_chars":500,"durations":[3600,7200,86400],"deposits":[10,20,-30],"x":1})",
         R"({"kind":1,"attachments":12,"subject_chars":64,"body_chars":500,"durations":[3600,7200,86400],"deposits":[10,20,-30]})"},
        {R"([2,0,0,0,[1,2,3],[4,5,6]])",
         R"({"kind":2,"attachments":0,"subject_chars":0,"body_chars":0,"durations":[1,2,3],"deposits":[4,5,6]})"},
        {R"([2,0,0,0,[1,2],[4,5,6]])", "invalid length 2, expected an array of length 3"},
        {R"([2,0,0,0,[1,2,3,4],[4,5,6]])", "trailing characters"},
        {R"([2,0,0,0,[1,2,3],[4,250.5,6]])", "invalid type: floating point `250.5`, expected i64"},
        {R"([2,0,0,0,[1,2,2147483648],[4,5,6]])", "invalid value: integer `2147483648`, expected i32"},
        {R"({"kind":1,"attachments":12,"subject_chars":64,"body_chars":500,"durations":[1,2,3]})",
         "missing field `deposits`"},
    });
}

// Unlike the other answers, this one refuses members it does not know.
TEST(SettingsResponse, RefusesStrangersAndReadsTheWholeNumberRange) {
    const auto read = [](const std::string& payload) {
        const auto value = settings::Response::from_json(as_bytes(payload));
        return value ? qm_json::to_json(*value) : value.error().message();
    };
    // The request number is 64 bits wide here: 4294967296, refused as an auction page's request,
    // is read, and so is the largest value, 18446744073709551615. Macros and sections are written
    // even when the reply left them out, a missing reason is not.
    EXPECT_EQ(read(R"({"reply":{"reason":"rate"},"request":4294967296})"),
              R"({"request":4294967296,"reply":{"reason":"rate","macros":{},"sections":{}}})");
    EXPECT_EQ(read(R"({"request":18446744073709551615,"reply":{}})"),
              R"({"request":18446744073709551615,"reply":{"macros":{},"sections":{}}})");
    EXPECT_EQ(read(R"({"request":1,"reply":{},"note":1})"), "unknown field `note`, expected `request` or `reply`");
    // The reasons are a closed list, so a new one has to be added to the reader before it can be
    // accepted.
    EXPECT_EQ(read(R"({"request":1,"reply":{"reason":"slow"}})"),
              "unknown variant `slow`, expected one of `invalid`, `size`, `reserved`, `conflict`, `limit`, `missing`, "
              "`unavailable`, `rate`");
}

// Bid and buyout price are the sixth and seventh positions. The object form may drop them or give
// null, with the same result, but the array form has to fill both places to reach the time left.
TEST(Listing, OptionalBidsAndBuyNowAndSkippedStrangers) {
    const std::string plain = R"({"id":7,"version":1,"code":410,"quantity":3,"start":50,"time_left":2})";
    expect_read_cases<Listing>({
        {plain, plain},
        {R"({"id":7,"version":1,"code":410,"quantity":3,"start":50,"current":null,"time_left":2,"seller":{"n":1}})", plain},
        {"[7,1,410,3,50,null,null,2]", plain},
        {"[7,1,410,3,50,60,70,3]",
         R"({"id":7,"version":1,"code":410,"quantity":3,"start":50,"current":60,"buyout":70,"time_left":3})"},
        {"[7,1,410,3,50]", "invalid length 5, expected struct Listing with 8 elements"},
        {R"({"id":7,"version":1,"code":410,"quantity":3,"start":50})", "missing field `time_left`"},
    });
}

TEST(VendorList, GoodsRequiredBuybackDefaulted) {
    // The null in [410,null,12] holds the place of an optional member, and leaving it out makes
    // the array too short. A quantity of 2.0 is refused although its value is whole, since only
    // integer notation counts.
    expect_read_cases<VendorList>({
        {R"({"resident":5,"goods":[]})", R"({"resident":5,"goods":[],"buyback":[]})"},
        {R"({"resident":5})", "missing field `goods`"},
        {R"([5,[[410,null,12]],[[1,410,2,30]]])",
         R"({"resident":5,"goods":[{"code":410,"asks":12}],"buyback":[{"entry":1,"code":410,"quantity":2,"price":30}]})"},
        {R"({"resident":5,"goods":[],"buyback":[{"entry":1,"code":410,"quantity":2.0,"price":30}]})",
         "invalid type: floating point `2.0`, expected i64"},
        {R"({"resident":5,"goods":[[410,12]]})", "invalid length 2, expected struct VendorGood with 3 elements"},
    });
}

// The sender is optional and sits third in the array form.
TEST(MailRecords, HeadersAndOpenedMails) {
    const std::string header = R"({"id":9,"version":2,"subject":"Hi","seconds_left":7200,"coin":0,"stacks":0,"returnable":true})";
    // With the sender's null left out everything moves up one place: "Hi" is taken as the sender
    // and 7200 lands where the subject belongs, so the message speaks of a string and not of the
    // length.
    expect_read_cases<MailHeader>({
        {header, header},
        {R"({"id":9,"version":2,"sender":null,"subject":"Hi","seconds_left":7200,"coin":0,"stacks":0,"returnable":true,"read":1})",
         header},
        {R"([9,2,null,"Hi",7200,0,0,true])", header},
        {R"([9,2,"Hi",7200,0,0,true])", "invalid type: integer `7200`, expected a string"},
        {R"({"id":9,"version":2,"subject":"Hi","seconds_left":7200,"coin":0,"stacks":0})", "missing field `returnable`"},
    });
    // The two forms can be mixed: here an array holds its header as an object.
    expect_read_cases<MailView>({
        {"[" + header + R"(,"b",[]])", R"({"header":)" + header + R"(,"body":"b","items":[]})"},
        {R"({"header":)" + header + R"(,"body":"b"})", "missing field `items`"},
    });
}

TEST(ShrineRecords, FoliosAndSkills) {
    // The expected text for a skill without its optional key, shared by the folio and the skill
    // cases.
    const std::string skill = R"({"place":1,"name":"","icon":"","text":"","level":2,"offering":-5,"state":1})";
    // The learned skill is optional and comes last, after the list, so the array form gives it as
    // the sixth element.
    expect_read_cases<ShrineFolio>({
        {R"({"faith":1,"class":2,"own_faith":1,"level":12,"skills":[]})",
         R"({"faith":1,"class":2,"own_faith":1,"level":12,"skills":[]})"},
        {R"({"faith":1,"class":2,"own_faith":1,"level":12,"skills":[],"learned":null})",
         R"({"faith":1,"class":2,"own_faith":1,"level":12,"skills":[]})"},
        {R"([1,2,1,12,[[1,"","","",2,-5,1,null]],3])",
         R"({"faith":1,"class":2,"own_faith":1,"level":12,"skills":[)" + skill + R"(],"learned":3})"},
        {R"({"faith":1,"class":2,"own_faith":1,"skills":[]})", "missing field `level`"},
    });
    // The key is a single byte, so 256 is one too large. In the array form its null has to be
    // present to make eight elements.
    expect_read_cases<ShrineSkill>({
        {skill, skill},
        {R"([1,"","","",2,-5,1,null])", skill},
        {R"([1,"","","",2,-5,1])", "invalid length 7, expected struct ShrineSkill with 8 elements"},
        {R"({"place":1,"name":"","icon":"","text":"","level":2,"offering":-5,"state":1,"key":256})",
         "invalid value: integer `256`, expected u8"},
        {R"({"place":1,"name":"","icon":"","text":"","level":2,"offering":2.5,"state":1})",
         "invalid type: floating point `2.5`, expected i64"},
    });
}

// A failed read compares unequal to the sample, so it fails the test too. A member missing from
// the reader or the writer shows up only if the sample gives it a value other than its default, so
// new members need one there.
TEST(ServiceAnswers, EveryMemberSurvivesWritingAndReading) {
    const AuctionPage page = testing::sample_auction_page();
    EXPECT_EQ(AuctionPage::from_json(testing::json_payload(page)), page);
    const MarketReply reply = testing::sample_market_reply();
    EXPECT_EQ(MarketReply::from_json(testing::json_payload(reply)), reply);
    const ServicePanel panel = testing::sample_service_panel();
    EXPECT_EQ(ServicePanel::from_json(testing::json_payload(panel)), panel);
    const settings::Response response = testing::sample_settings_response();
    EXPECT_EQ(settings::Response::from_json(testing::json_payload(response)), response);
}

}  // namespace
}  // namespace qm_proto::wire::schema::play
