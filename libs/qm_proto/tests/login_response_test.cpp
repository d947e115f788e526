/*
 * Checks how a login answer is read from JSON, in object form and in array form, and which texts
 * are refused. Most tests go through outcome(), which reads a payload and writes it back, so one
 * string comparison covers both the accepted values and the canonical form. The wrapper
 * read_login_response gives the same short text for each refusal tested here; the detailed reason
 * is seen by calling LoginResponse::deserialize on a Reader. The last test looks at the typed
 * members themselves.
 */
#include <gtest/gtest.h>

#include <string>

#include "qm_proto/login_response.hpp"

namespace qm_proto {
namespace {

// The answer read and written again (in its object form, "status" first), or
// the wrapper's one text.
std::string outcome(std::string_view payload) {
    const auto response = read_login_response(payload);
    return response ? qm_json::to_json(*response) : std::string(response.error().text());
}

// Shared by the refused rows below. Since it carries no reason, a row may be refused for a cause
// other than the intended one without the test noticing; keep such rows down to a single
// deviation.
constexpr const char* kInvalid = "invalid login response";

std::string digest_text() {
    std::string out = "[";
    // The comma goes before each number but the first, giving [0,1,...,31] with no trailing comma.
    for (int i = 0; i < 32; ++i) out += (i ? "," : "") + std::to_string(i);
    return out + "]";
}

// These strings are built at start-up in the order they are defined, so kDigest must stay above
// kPack, which copies its text.
const std::string kDigest = digest_text();
const std::string kPack = R"({"manifest_url":"https://p/m","manifest_hash":)" + kDigest + R"(,"content_stamp":)" + kDigest + "}";
const std::string kIdentity = R"({"display_name":"Ann","created":false,"methods":["email_code"]})";

// The status decides which members are expected, yet it may come after them, so the reader has to
// cope with members seen before it knows their meaning. The same answer is given with the status
// first, last, in the middle and as an array, and each must be written back as the first form.
TEST(LoginResponse, ReadsTheStatusInAnyPosition) {
    const std::string authenticated = R"({"status":"authenticated","account_id":42,"identity":)" + kIdentity +
                                      R"(,"session_token":"s","session_expires":99,"device_token":"d","pack":)" + kPack + "}";
    const std::string last = R"({"account_id":42,"identity":)" + kIdentity +
                             R"(,"session_token":"s","session_expires":99,"device_token":"d","pack":)" + kPack +
                             R"(,"status":"authenticated"})";
    const std::string middle = R"({"account_id":42,"identity":)" + kIdentity + R"(,"status":"authenticated","session_token":"s","session_expires":99,"device_token":"d","pack":)" + kPack + "}";
    const std::string array = R"(["authenticated",42,)" + kIdentity + R"(,"s",99,"d",)" + kPack + "]";
    EXPECT_EQ(outcome(authenticated), authenticated);
    EXPECT_EQ(outcome(last), authenticated);
    EXPECT_EQ(outcome(middle), authenticated);
    EXPECT_EQ(outcome(array), authenticated);
    // The escapes stand for the letters a and o, so both the member name and the status must be
    // compared after unescaping, not as raw text.
    EXPECT_EQ(outcome(R"({"st\u0061tus":"logged_\u006fut"})"), R"({"status":"logged_out"})");
}

// Strictness differs by status. Extra members are ignored beside logged_out and passkey_skipped,
// but pack refuses even a null world. An optional member may be missing or null with the same
// result, and is then left out when written; a required one such as the device_token of
// authenticated may be neither. Names and statuses are matched by exact case, and a repeated
// status is refused even when both agree.
TEST(LoginResponse, ObjectFormCaseTable) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::string ticket = R"({"payload":[1],"signature":[2]})";
    // Rows worth knowing: a reason given as {"busy":{}} comes back as "busy"; attempts_left takes
    // 4294967295 and refuses 4294967296 instead of wrapping it to 0; a settings reply drops
    // unknown members and gains empty macros and sections. A wrong value inside an optional
    // member, such as an empty pack object, refuses the whole answer and is not treated as absent.
    const Case cases[] = {
        {R"({"status":"logged_out"})", R"({"status":"logged_out"})"},
        {R"({"status":"logged_out","x":[1,{"y":null}],"Status":3})", R"({"status":"logged_out"})"},
        {R"({"status":"passkey_skipped","reason":"busy"})", R"({"status":"passkey_skipped"})"},
        {R"({"status":"pack"})", R"({"status":"pack"})"},
        {R"({"status":"pack","pack":null})", R"({"status":"pack"})"},
        {R"({"status":"pack","pack":)" + kPack + "}", R"({"status":"pack","pack":)" + kPack + "}"},
        {R"({"status":"pack","pack":{}})", kInvalid},
        {R"({"status":"pack","world":null})", kInvalid},
        {R"({"status":"stale_content"})", kInvalid},
        {R"({"status":"stale_content","pack":null})", kInvalid},
        {R"({"status":"stale_content","pack":)" + kPack + "}", R"({"status":"stale_content","pack":)" + kPack + "}"},
        {R"({"status":"release"})", R"({"status":"release"})"},
        {R"({"status":"release","release":null})", R"({"status":"release"})"},
        {R"({"status":"notice"})", R"({"status":"notice"})"},
        {R"({"status":"notice","stop":{"reason":"update","seconds_left":60}})",
         R"({"status":"notice","stop":{"reason":"update","seconds_left":60,"text":""}})"},
        {R"({"status":"notice","stop":{"reason":"shutdown","seconds_left":60}})", kInvalid},
        {R"({"status":"authenticated","account_id":1,"identity":)" + kIdentity +
             R"(,"session_token":"s","session_expires":2,"device_token":"d"})",
         R"({"status":"authenticated","account_id":1,"identity":)" + kIdentity +
             R"(,"session_token":"s","session_expires":2,"device_token":"d"})"},
        {R"({"status":"authenticated","account_id":1,"identity":)" + kIdentity +
             R"(,"session_token":"s","session_expires":2})",
         kInvalid},
        {R"({"status":"authenticated","account_id":1,"identity":)" + kIdentity +
             R"(,"session_token":"s","session_expires":2,"device_token":null})",
         kInvalid},
        {R"({"status":"authenticated","account_id":"1","identity":)" + kIdentity +
             R"(,"session_token":"s","session_expires":2,"device_token":"d"})",
         kInvalid},
        {R"({"status":"renewed","account_id":1,"session_token":"s","session_expires":2,"pack":null})",
         R"({"status":"renewed","account_id":1,"session_token":"s","session_expires":2})"},
        {R"({"status":"rejected","reason":"busy"})", R"({"status":"rejected","reason":"busy"})"},
        {R"({"status":"rejected","reason":{"busy":{}},"retry_after":30,"attempts_left":4294967295})",
         R"({"status":"rejected","reason":"busy","retry_after":30,"attempts_left":4294967295})"},
        {R"({"status":"rejected","reason":"busy","attempts_left":4294967296})", kInvalid},
        {R"({"status":"rejected","reason":"Busy"})", kInvalid},
        {R"({"status":"rejected"})", kInvalid},
        {R"({"status":"ticket","ticket":)" + ticket + R"(,"world":null})", R"({"status":"ticket","ticket":)" + ticket + "}"},
        {R"({"status":"ticket","ticket":)" + ticket + R"(,"world":{}})", kInvalid},
        {R"({"status":"ticket","world":{"server":"a:1","server_name":"a"},"ticket":)" + ticket + "}",
         R"({"status":"ticket","ticket":)" + ticket + R"(,"world":{"server":"a:1","server_name":"a"}})"},
        {R"({"status":"started","flow_id":null,"expires_at":1,"challenge":{"kind":"email_code"}})", kInvalid},
        {R"({"status":"started","flow_id":"f","expires_at":-1,"challenge":{"kind":"email_code"}})", kInvalid},
        {R"({"status":"started","flow_id":"f","expires_at":1.5,"challenge":{"kind":"email_code"}})", kInvalid},
        {R"({"status":"started","flow_id":"f","expires_at":1,"challenge":{"kind":"email_code","x":1}})", kInvalid},
        {R"({"status":"started","challenge":{"kind":"magic","url":"u"},"flow_id":"f","expires_at":1})",
         R"({"status":"started","flow_id":"f","expires_at":1,"challenge":{"kind":"magic","url":"u"}})"},
        {R"({"status":"not_allowed","request_code":"rc","identity":)" + kIdentity + "}",
         R"({"status":"not_allowed","request_code":"rc","identity":)" + kIdentity + "}"},
        {R"({"status":"passkey_added","identity":)" + kIdentity + "}", R"({"status":"passkey_added","identity":)" + kIdentity + "}"},
        {R"({"status":"method_added","identity":)" + kIdentity + R"(,"extra":1})", kInvalid},
        {R"({"status":"settings","request":7,"reply":{"reason":"conflict","current":{"version":2,"value":[1],"x":0},"later":1}})",
         R"({"status":"settings","request":7,"reply":{"reason":"conflict","current":{"version":2,"value":[1]},"macros":{},"sections":{}}})"},
        {R"({"status":"settings","request":7})", kInvalid},
        {R"({"status":"logged_out","status":"logged_out"})", kInvalid},
        {R"({"Status":"logged_out"})", kInvalid},
        {R"({"status":"Logged_out"})", kInvalid},
        {R"({"status":13})", kInvalid},
        {R"({"status":null})", kInvalid},
        {R"({})", kInvalid},
        {R"("logged_out")", kInvalid},
        {"null", kInvalid},
        {"", kInvalid},
    };
    // The input is printed on failure, since the expected text alone is the same for many rows.
    for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

// In array form the status is element 0 and the members follow by position, so null has to hold
// the place of a skipped one: in ["rejected","busy",null,3] the 3 is attempts_left, while in
// ["rejected","busy",5] the 5 is retry_after. Surplus elements are refused, even a null.
TEST(LoginResponse, ArrayFormCaseTable) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::string ticket = R"({"payload":[],"signature":[]})";
    // Leaving out trailing optionals works for notice, ticket and rejected, but not for pack and
    // release: ["pack"] is refused while ["pack",null] is read. In object form both may omit the
    // member.
    const Case cases[] = {
        {R"(["logged_out"])", R"({"status":"logged_out"})"},
        {R"(["logged_out",1])", kInvalid},
        {R"(["passkey_skipped",null])", kInvalid},
        {R"(["notice"])", R"({"status":"notice"})"},
        {R"(["notice",{"severity":"down"}])", R"({"status":"notice","notice":{"severity":"down","text":""}})"},
        {R"(["notice",null,["restart",5]])", R"({"status":"notice","stop":{"reason":"restart","seconds_left":5,"text":""}})"},
        {R"(["notice",null,null,null])", kInvalid},
        {R"(["ticket",)" + ticket + "]", R"({"status":"ticket","ticket":)" + ticket + "}"},
        {R"(["ticket",)" + ticket + ",null]", R"({"status":"ticket","ticket":)" + ticket + "}"},
        {R"(["ticket"])", kInvalid},
        {R"(["rejected","busy"])", R"({"status":"rejected","reason":"busy"})"},
        {R"(["rejected","busy",5])", R"({"status":"rejected","reason":"busy","retry_after":5})"},
        {R"(["rejected","busy",null,3])", R"({"status":"rejected","reason":"busy","attempts_left":3})"},
        {R"(["rejected","busy",null,3,0])", kInvalid},
        {R"(["rejected"])", kInvalid},
        {R"(["pack"])", kInvalid},
        {R"(["pack",null])", R"({"status":"pack"})"},
        {R"(["release",null])", R"({"status":"release"})"},
        {R"(["release"])", kInvalid},
        {R"(["started","f",1,["apple","n","s"]])",
         R"({"status":"started","flow_id":"f","expires_at":1,"challenge":{"kind":"apple","nonce":"n","state":"s"}})"},
        {R"(["started","f",1])", kInvalid},
        {R"(["settings",7,[null,null,null]])", R"({"status":"settings","request":7,"reply":{"macros":{},"sections":{}}})"},
        {R"([])", kInvalid},
        {R"([7])", kInvalid},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

// Spaces, tabs and line ends are accepted around the answer; a second answer or a stray letter
// after it refuses the whole payload.
TEST(LoginResponse, OnlyWhitespaceMayFollowTheAnswer) {
    EXPECT_EQ(outcome("{\"status\":\"logged_out\"}\n"), R"({"status":"logged_out"})");
    EXPECT_EQ(outcome(" \t{\"status\":\"logged_out\"} \r\n\t"), R"({"status":"logged_out"})");
    EXPECT_EQ(outcome(R"({"status":"logged_out"}{"status":"logged_out"})"), kInvalid);
    EXPECT_EQ(outcome(R"({"status":"logged_out"} x)"), kInvalid);
    // The answer is 23 characters long, so the length 24 keeps the zero byte in the string.
    // Without the explicit length the text would end before that byte and the test would exercise
    // a plain accepted answer.
    EXPECT_EQ(outcome(std::string("{\"status\":\"logged_out\"}\0", 24)), kInvalid);
}

// The limit applies to ignored members too, so an unknown member cannot be used to nest deeper
// than a known one.
TEST(LoginResponse, NestsTo127LevelsButNot128) {
    const auto nested = [](int levels) {
        // The answer object is the first level; the ignored member holds the rest.
        return R"({"status":"logged_out","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    // 126 arrays inside the answer object make 127 levels; one more array reaches 128 and is
    // refused.
    EXPECT_EQ(outcome(nested(127)), R"({"status":"logged_out"})");
    EXPECT_EQ(outcome(nested(128)), kInvalid);
}

// Calling deserialize directly leaves the rest of the input to the caller, who must call finish()
// to insist that nothing follows.
TEST(LoginResponse, DeserializeLeavesWhatFollowsAndDescribesARefusal) {
    qm_json::Reader in(R"({"status":"stale_content"} tail)");
    LoginResponse response;
    EXPECT_FALSE(LoginResponse::deserialize(in, response));
    // Column 26 is the closing brace: a missing member can only be known once the object ends. The
    // tail behind it plays no part in the message.
    EXPECT_EQ(in.error().text(), "missing field `pack` at line 1 column 26");
    qm_json::Reader more(R"(["logged_out"] tail)");
    EXPECT_TRUE(LoginResponse::deserialize(more, response));
    EXPECT_TRUE(std::holds_alternative<LoginResponse::LoggedOut>(response.value));
    // The answer itself was read, but the word tail is still unread, so finishing fails here.
    EXPECT_FALSE(more.finish());
}

// Looks at the values in memory, because a round trip through text could hide a member that is
// read and written wrongly in matching ways. The challenge kind is given by the number 2, which
// selects the passkey alternative just as a name would.
TEST(LoginResponse, ReadsTheTypedMembersOfAnAnswer) {
    const auto response = read_login_response(
        R"({"status":"started","flow_id":"flow-9","expires_at":1700000000,"challenge":{"kind":2,"rp_id":"r","origin":"o","challenge":[5],"allowed_credentials":[[1,2],[]]}})");
    ASSERT_TRUE(response);
    const auto& started = std::get<LoginResponse::Started>(response->value);
    EXPECT_EQ(started.flow_id, "flow-9");
    EXPECT_EQ(started.expires_at, 1700000000u);
    const auto& passkey = std::get<SignInChallenge::Passkey>(started.challenge.value);
    EXPECT_EQ(passkey.challenge, Bytes{5});
    // Stops the test before the indexing below if the count is wrong. A count of two also shows
    // that the empty second credential is kept.
    ASSERT_EQ(passkey.allowed_credentials.size(), 2u);
    EXPECT_EQ(passkey.allowed_credentials[0], (Bytes{1, 2}));
    const auto pack = read_login_response(R"({"status":"pack","pack":)" + kPack + "}");
    ASSERT_TRUE(pack);
    // This refers into the local pack, so that object has to outlive the checks on it.
    const auto& offer = std::get<LoginResponse::Pack>(pack->value).pack;
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->content_stamp.bytes[31], 31);
}

}  // namespace
}  // namespace qm_proto
