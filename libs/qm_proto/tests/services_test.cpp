/*
 * Checks the JSON text of auction queries and service requests and the frame type each request
 * travels in. A request wraps one action together with its number; the action alone decides both
 * the inner JSON and the frame. Texts inside a mail are Utf8Text values, which are valid UTF-8
 * before the writer sees them.
 */
#include <gtest/gtest.h>

#include <string>

#include "qm_proto/wire/frame.hpp"
#include "qm_proto/wire/services.hpp"

namespace qm_proto::wire::schema::play {
namespace {

using qm_core::Utf8Text;

// Unlike the answers, which leave out absent members, a query writes null for them. An empty code
// list is not the same as none: it is written as [].
TEST(AuctionQuery, WritesEveryMemberWithNullForNone) {
    EXPECT_EQ((AuctionQuery{1, {}, {}, 0}).to_json(), R"({"request":1,"class":null,"codes":null,"page":0})");
    EXPECT_EQ((AuctionQuery{12, 2, {}, 0}).to_json(), R"({"request":12,"class":2,"codes":null,"page":0})");
    EXPECT_EQ((AuctionQuery{4294967295u, {}, std::vector<std::uint32_t>{}, 3}).to_json(),
              R"({"request":4294967295,"class":null,"codes":[],"page":3})");
    EXPECT_EQ((AuctionQuery{5, 4, std::vector<std::uint32_t>{410, 7}, 1}).to_json(),
              R"({"request":5,"class":4,"codes":[410,7],"page":1})");
}

// An action without members is written as its bare name, any other as an object with that name as
// its single key. Auction and vendor actions have frames of their own; mail and shrine actions
// share the service frame.
TEST(ServiceRequest, WritesEveryActionAndPicksItsFrame) {
    using namespace service;
    using namespace frame::types;
    struct Case {
        ServiceAction action;
        const char* json;
        std::uint16_t frame;
    };
    // The writer passes numbers on unchecked, so a coin of -1 or a bid of -5 appears as it is.
    // Quotes and line breaks are escaped, ü stays plain UTF-8, mail stacks become pairs, and a
    // 64-bit resident keeps all its digits.
    const Case cases[] = {
        {{Inbox{}}, R"("Inbox")", kServiceRequest},
        {{Read{5}}, R"({"Read":{"i":5}})", kServiceRequest},
        {{Compose{}}, R"("Compose")", kServiceRequest},
        {{Send{Utf8Text("Bo"), Utf8Text("a \"hi\"\nthere"), Utf8Text("ü"), 30, {}}},
         R"({"Send":{"recipient":"Bo","subject":"a \"hi\"\nthere","body":"ü","coin":30,"stacks":[]}})", kServiceRequest},
        {{Send{Utf8Text("Bo"), {}, {}, -1, {{17, 2}, {31, 1}}}},
         R"({"Send":{"recipient":"Bo","subject":"","body":"","coin":-1,"stacks":[[17,2],[31,1]]}})", kServiceRequest},
        {{TakeCoin{1, 2}}, R"({"TakeCoin":{"id":1,"version":2}})", kServiceRequest},
        {{TakeStack{1, 2, 3}}, R"({"TakeStack":{"id":1,"version":2,"item":3}})", kServiceRequest},
        {{TakeAll{1, 2}}, R"({"TakeAll":{"id":1,"version":2}})", kServiceRequest},
        {{SendBack{1, 2}}, R"({"SendBack":{"id":1,"version":2}})", kServiceRequest},
        {{Delete{1, 2}}, R"({"Delete":{"id":1,"version":2}})", kServiceRequest},
        {{List{88, 4, 120, {}, 1}}, R"({"List":{"item":88,"version":4,"start":120,"buyout":null,"duration":1}})",
         kAuctionRequest},
        {{List{88, 4, -120, 500, 2}}, R"({"List":{"item":88,"version":4,"start":-120,"buyout":500,"duration":2}})",
         kAuctionRequest},
        {{Bid{7, 1, -5}}, R"({"Bid":{"id":7,"version":1,"amount":-5}})", kAuctionRequest},
        {{Buyout{7, 1}}, R"({"Buyout":{"id":7,"version":1}})", kAuctionRequest},
        {{Cancel{7, 1}}, R"({"Cancel":{"id":7,"version":1}})", kAuctionRequest},
        {{MyListings{}}, R"("MyListings")", kAuctionRequest},
        {{MyBids{}}, R"("MyBids")", kAuctionRequest},
        {{VendorList{901}}, R"({"VendorList":{"resident":901}})", kVendorRequest},
        {{VendorSell{901, 5, 6, 7}}, R"({"VendorSell":{"resident":901,"item":5,"version":6,"quantity":7}})",
         kVendorRequest},
        {{VendorBuy{901, 410, 5}}, R"({"VendorBuy":{"resident":901,"code":410,"quantity":5}})", kVendorRequest},
        {{VendorBuyBack{18446744073709551615u, 3}}, R"({"VendorBuyBack":{"resident":18446744073709551615,"entry":3}})",
         kVendorRequest},
        {{ShrineFolio{}}, R"("ShrineFolio")", kServiceRequest},
        {{ShrineLearn{3}}, R"({"ShrineLearn":{"place":3}})", kServiceRequest},
    };
    for (const Case& c : cases) {
        const ServiceRequest request{14, c.action};
        // The request number stands outside the action, so each case lists only the action's own
        // text.
        EXPECT_EQ(request.to_json(), std::string(R"({"request":14,"action":)") + c.json + "}");
        EXPECT_EQ(request.frame_type(), c.frame) << c.json;
    }
}

// A mail's texts cannot hold a byte that starts no character: it became
// U+FFFD when the text was made, so the request is always written.
TEST(ServiceRequest, AMailsBrokenBytesAreWrittenAsTheReplacementCharacter) {
    // \xf0 and \xe9 each open a longer sequence that never follows, so each becomes the three
    // bytes ef bf bd. The pair \xc3\xa9 is a complete é and stays.
    const ServiceRequest request{1, {service::Send{Utf8Text("B\xf0"), Utf8Text("\xc3\xa9\xe9"), {}, 0, {}}}};
    EXPECT_EQ(request.to_json(), "{\"request\":1,\"action\":{\"Send\":{\"recipient\":\"B\xef\xbf\xbd\","
                                 "\"subject\":\"\xc3\xa9\xef\xbf\xbd\",\"body\":\"\",\"coin\":0,\"stacks\":[]}}}");
}

}  // namespace
}  // namespace qm_proto::wire::schema::play
