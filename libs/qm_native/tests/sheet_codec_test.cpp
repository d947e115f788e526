/*
 * Checks both directions of NativeSheetCodec: JSON requests into typed ones, and credentials back
 * into JSON answers. The request tests go through a table of texts, each expected to give one kind
 * or a refusal, then look at the fields that come out. The answer tests first write complete
 * credentials, then spoil one thing at a time and expect a refusal. Every refusal is the same
 * error, kUnsupported.
 */
#include <gtest/gtest.h>

#include <string>

#include "qm_native/sheet_codec.hpp"

namespace qm_native {
namespace {

// Requests must name exactly this relying party; another host, or the same one in capitals, is
// refused below.
const NativeSheetCodec kCodec("login.example.net");

// A JSON array as text: bytes(3) gives "[7,7,7]" and bytes(0) gives "[]".
std::string bytes(std::size_t count, const char* element = "7") {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ',';
        out += element;
    }
    return out + "]";
}

// A JSON array of two-byte arrays: list_of(2) gives "[[7,7],[7,7]]".
std::string list_of(std::size_t count) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) out += (i > 0 ? "," : "") + bytes(2);
    return out + "]";
}

// "passkey", "passkey_create", "apple", or "refused".
std::string kind_of(std::string_view json) {
    // Indexed by the request variant's alternative, so the order here must follow the order of its
    // types.
    static constexpr const char* kKinds[] = {"passkey", "passkey_create", "apple"};
    const auto request = kCodec.request(json);
    if (!request) {
        // Checked here so that a refusal for any other reason fails the test instead of passing as
        // "refused".
        EXPECT_EQ(request.error(), NativeSheetError::kUnsupported);
        return "refused";
    }
    return kKinds[request->index()];
}

TEST(SheetRequest, AcceptsOnlyWhatEachKindNeeds) {
    // A fragment without braces or a challenge, so that each case can add its own. The origin does
    // not match the relying party, and the request is still accepted.
    const std::string pk = R"("kind":"passkey","rp_id":"login.example.net","origin":"https://x")";
    const std::string create =
        R"("kind":"passkey_create","account_label":"Ann","rp_id":"login.example.net","user_id":[1],"excluded_credentials":[])";
    struct Case {
        std::string json;
        const char* kind;
    };
    // Bytes may be written in any JSON form that is a whole number from 0 to 255: 7.0, -0.0 and
    // 2.55e2 (255) pass, while 256, -1 and 7.5 do not. The size limits are tested on both sides,
    // 65536 and 65537 challenge bytes, 64 and 65 allowed credentials. The list of credentials may
    // be empty, but an entry in it may not. A repeated member name and text after the closing
    // brace are refused as well, while an unknown member is ignored.
    const Case cases[] = {
        {"{" + pk + R"(,"challenge":[1,2],"allowed_credentials":[]})", "passkey"},
        {"{" + pk + R"(,"challenge":[7.0,0,255,-0.0,2.55e2],"allowed_credentials":[[1]]})", "passkey"},
        {"{" + pk + R"(,"challenge":)" + bytes(65536) + R"(,"allowed_credentials":)" + list_of(64) + "}", "passkey"},
        {"{" + pk + R"(,"challenge":)" + bytes(65537) + R"(,"allowed_credentials":[]})", "refused"},
        {"{" + pk + R"(,"challenge":[],"allowed_credentials":[]})", "refused"},
        {"{" + pk + R"(,"challenge":[256],"allowed_credentials":[]})", "refused"},
        {"{" + pk + R"(,"challenge":[-1],"allowed_credentials":[]})", "refused"},
        {"{" + pk + R"(,"challenge":[7.5],"allowed_credentials":[]})", "refused"},
        {"{" + pk + R"(,"challenge":["7"],"allowed_credentials":[]})", "refused"},
        {"{" + pk + R"(,"challenge":[true],"allowed_credentials":[]})", "refused"},
        {"{" + pk + R"(,"challenge":"AQI=","allowed_credentials":[]})", "refused"},
        {"{" + pk + R"(,"allowed_credentials":[]})", "refused"},
        {"{" + pk + R"(,"challenge":[1]})", "refused"},
        {"{" + pk + R"(,"challenge":[1],"allowed_credentials":)" + list_of(65) + "}", "refused"},
        {"{" + pk + R"(,"challenge":[1],"allowed_credentials":[[]]})", "refused"},
        {"{" + pk + R"(,"challenge":[1],"allowed_credentials":[1]})", "refused"},
        {R"({"kind":"passkey","challenge":[1],"allowed_credentials":[]})", "refused"},
        {R"({"kind":"passkey","rp_id":"evil.example.net","challenge":[1],"allowed_credentials":[]})", "refused"},
        {R"({"kind":"passkey","rp_id":"LOGIN.example.net","challenge":[1],"allowed_credentials":[]})", "refused"},
        {R"({"kind":"passkey","rp_id":["login.example.net"],"challenge":[1],"allowed_credentials":[]})", "refused"},
        {"{" + create + R"(,"challenge":[9]})", "passkey_create"},
        {"{" + create + R"(,"challenge":[9],"account_label":"")" + "}", "refused"},
        {R"({"kind":"passkey_create","account_label":"","rp_id":"login.example.net","user_id":[1],"excluded_credentials":[],"challenge":[9]})",
         "refused"},
        {R"({"kind":"passkey_create","rp_id":"login.example.net","user_id":[1],"excluded_credentials":[],"challenge":[9]})",
         "refused"},
        {R"({"kind":"passkey_create","account_label":"Ann","rp_id":"login.example.net","user_id":[],"excluded_credentials":[],"challenge":[9]})",
         "refused"},
        {R"({"kind":"passkey_create","account_label":"Ann","rp_id":"login.example.net","user_id":[1],"challenge":[9]})",
         "refused"},
        {R"({"kind":"passkey_create","account_label":"Ann","rp_id":"other","user_id":[1],"excluded_credentials":[],"challenge":[9]})",
         "refused"},
        {R"({"kind":"apple","nonce":"n","state":"s","extra":{"x":[1]}})", "apple"},
        {R"({"kind":"apple","nonce":"","state":"s"})", "refused"},
        {R"({"kind":"apple","nonce":"n","state":""})", "refused"},
        {R"({"kind":"apple","nonce":"n"})", "refused"},
        {R"({"kind":"apple","state":"s"})", "refused"},
        {R"({"kind":"apple","nonce":1,"state":"s"})", "refused"},
        {R"({"kind":"apple_web","url":"https://x","state":"s"})", "refused"},
        {R"({"kind":"email_code"})", "refused"},
        {R"({"nonce":"n","state":"s"})", "refused"},
        {R"({"kind":3,"nonce":"n","state":"s"})", "refused"},
        {R"({"kind":"apple","nonce":"n","state":"s","kind":"apple"})", "refused"},
        {R"(["apple","n","s"])", "refused"},
        {R"({"kind":"apple","nonce":"n","state":"s"} x)", "refused"},
        {"", "refused"},
    };
    // The text is cut in the message because some cases hold tens of thousands of numbers.
    for (const Case& c : cases) EXPECT_EQ(kind_of(c.json), c.kind) << c.json.substr(0, 200);
}

TEST(SheetRequest, CarriesWhatTheSystemRequestIsBuiltFrom) {
    // 3.0 arrives as the byte 3. The JSON says nothing of user verification; the codec itself asks
    // for it.
    const auto passkey = kCodec.request(
        R"({"kind":"passkey","rp_id":"login.example.net","challenge":[1,2,3.0],"allowed_credentials":[[4],[5,6]]})");
    ASSERT_TRUE(passkey);
    EXPECT_EQ(std::get<PasskeyAssertionRequest>(*passkey),
              (PasskeyAssertionRequest{"login.example.net", {1, 2, 3}, {{4}, {5, 6}}, UserVerification::kRequired}));

    // The members come in another order, with "kind" last, so the codec cannot depend on reading
    // the kind first.
    const auto create = kCodec.request(
        R"({"excluded_credentials":[[8]],"user_id":[9,9],"challenge":[1],"rp_id":"login.example.net","account_label":"ann@example.net","kind":"passkey_create"})");
    ASSERT_TRUE(create);
    EXPECT_EQ(std::get<PasskeyRegistrationRequest>(*create),
              (PasskeyRegistrationRequest{"login.example.net", {1}, "ann@example.net", {9, 9}, {{8}},
                                          UserVerification::kRequired, Attestation::kNone}));

    const auto apple = kCodec.request(R"({"kind":"apple","nonce":"n-1","state":"s-2"})");
    ASSERT_TRUE(apple);
    const auto& a = std::get<AppleIdRequest>(*apple);
    EXPECT_EQ(a.nonce, "n-1");
    EXPECT_EQ(a.state, "s-2");
    // The request names no scopes, so these two come from the codec.
    EXPECT_EQ(a.scopes, (std::array{AppleScope::kEmail, AppleScope::kFullName}));
}

TEST(SheetAnswer, WritesEachKindFromItsCredential) {
    const PasskeyAssertion assertion{{1}, {2, 3}, Bytes{4}, Bytes{5}, Bytes{6}};
    // The last argument is the state of the request being answered; a passkey request has none.
    // The whole text is compared, so the order of the members is fixed too.
    EXPECT_EQ(kCodec.answer(assertion, "passkey", std::nullopt),
              R"({"kind":"passkey","credential_id":[1],"client_data_json":[2,3],"authenticator_data":[4],"signature":[5],"user_handle":[6]})");
    // Empty client data is written as an empty array, while an attestation that is absent is
    // refused in the next test.
    const PasskeyRegistration registration{{1}, {}, Bytes{7, 255}};
    EXPECT_EQ(kCodec.answer(registration, "passkey_create", std::nullopt),
              R"({"kind":"passkey_create","credential_id":[1],"client_data_json":[],"attestation_object":[7,255]})");
    // The state holds a quote: it is compared as plain text with the request's, then escaped when
    // written.
    const AppleIdCredential apple{Bytes{1}, Bytes{2}, "user.1", "s\"1"};
    EXPECT_EQ(kCodec.answer(apple, "apple", std::string("s\"1")),
              R"({"kind":"apple","identity_token":[1],"authorization_code":[2],"user_id":"user.1","state":"s\"1"})");
}

TEST(SheetAnswer, RefusesCredentialsThatDoNotAnswerTheRequest) {
    const PasskeyAssertion assertion{{1}, {2}, Bytes{4}, Bytes{5}, Bytes{6}};
    const PasskeyRegistration registration{{1}, {2}, Bytes{3}};
    const AppleIdCredential apple{Bytes{1}, Bytes{2}, "u", "s"};
    struct Case {
        const char* what;
        Credential credential;
        const char* kind;
        std::optional<std::string> state;
    };
    // The three credentials above are complete, so each case has one reason to be refused: a kind
    // that is not the credential's, a part left out, or a state that does not match. An Apple
    // answer needs the state on both sides, so either one missing is enough.
    const Case cases[] = {
        {"assertion for another kind", assertion, "passkey_create", std::nullopt},
        {"assertion without a signature", PasskeyAssertion{{1}, {2}, Bytes{4}, std::nullopt, Bytes{6}}, "passkey", std::nullopt},
        {"assertion without authenticator data", PasskeyAssertion{{1}, {2}, std::nullopt, Bytes{5}, Bytes{6}}, "passkey",
         std::nullopt},
        {"assertion without a user handle", PasskeyAssertion{{1}, {2}, Bytes{4}, Bytes{5}, std::nullopt}, "passkey",
         std::nullopt},
        {"registration for an assertion", registration, "passkey", std::nullopt},
        {"registration without attestation", PasskeyRegistration{{1}, {2}, std::nullopt}, "passkey_create", std::nullopt},
        {"apple with another state", apple, "apple", "t"},
        {"apple without the request's state", apple, "apple", std::nullopt},
        {"apple without its state", AppleIdCredential{Bytes{1}, Bytes{2}, "u", std::nullopt}, "apple", "s"},
        {"apple without a token", AppleIdCredential{std::nullopt, Bytes{2}, "u", "s"}, "apple", "s"},
        {"apple without a code", AppleIdCredential{Bytes{1}, std::nullopt, "u", "s"}, "apple", "s"},
        {"apple for a passkey", apple, "passkey", "s"},
        {"unknown kind", apple, "apple_web", "s"},
    };
    for (const Case& c : cases) {
        const auto answer = kCodec.answer(c.credential, c.kind, c.state);
        // ASSERT, because error() may not be read from an answer that holds a value.
        ASSERT_FALSE(answer) << c.what;
        EXPECT_EQ(answer.error(), NativeSheetError::kUnsupported) << c.what;
    }
}

}  // namespace
}  // namespace qm_native
