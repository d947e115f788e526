/*
 * Pins the exact JSON text that a login request is written as. The main test runs a table of
 * requests through body(), which wraps one alternative in a LoginRequest and hands it to
 * login_request_body, and compares the result byte for byte, so member order and left-out
 * optionals count. The later tests cover string escapes, a proof that was itself read from JSON,
 * and serialize() called directly, where the version envelope is absent.
 */
#include <gtest/gtest.h>

#include <string>

#include "qm_proto/login_request.hpp"

namespace qm_proto {
namespace {

using sign_in_value::SignInMethod;

// The alternative is deduced from the argument, so a table row names just the struct it wants; the
// value is moved into the request.
template <class Variant>
std::string body(Variant request) {
    return login_request_body(LoginRequest{std::move(request)});
}

TEST(LoginRequest, WritesEveryRequestInItsEnvelope) {
    Digest digest{};
    // Element i holds i * 8, so the last is 31 * 8 = 248 and still fits a byte. Distinct elements
    // make a reversed or shifted digest visible, which an all-zero one would hide.
    for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 8);
    const SignInProof code{SignInProof::Code{"123456"}};
    // This 7 is the settings request's own number and is expected inside the nested request
    // object, not beside the outer op.
    const settings::Request read_account{7, {settings::Operation::ReadAccount{}}};
    struct Case {
        std::string body;
        const char* expected;
    };
    // An empty optional leaves its member out instead of writing null: the Pack rows show neither
    // world nor schema, then both, then schema alone. The values 4294967295 and 65535 must come
    // out as plain unsigned digits.
    const Case cases[] = {
        {body(LoginRequest::Release{ReleasePlatform::kMac, 7}),
         R"({"version":4,"request":{"op":"release","platform":"mac","number":7}})"},
        {body(LoginRequest::Release{ReleasePlatform::kWindows, 4294967295u}),
         R"({"version":4,"request":{"op":"release","platform":"windows","number":4294967295}})"},
        {body(LoginRequest::Settings{"tok", read_account}),
         R"({"version":4,"request":{"op":"settings","session_token":"tok","request":{"request":7,"operation":{"op":"read_account"}}}})"},
        {body(LoginRequest::Notice{}), R"({"version":4,"request":{"op":"notice"}})"},
        {body(LoginRequest::Notice{"halvane"}), R"({"version":4,"request":{"op":"notice","world":"halvane"}})"},
        {body(LoginRequest::Start{sign_in_value::kEmailCode, std::nullopt}),
         R"({"version":4,"request":{"op":"start","method":"email_code"}})"},
        {body(LoginRequest::Start{sign_in_value::kTextCode, "+15550100"}),
         R"({"version":4,"request":{"op":"start","method":"text_code","address":"+15550100"}})"},
        {body(LoginRequest::EnrollPasskey{}), R"({"version":4,"request":{"op":"enroll_passkey"}})"},
        {body(LoginRequest::SkipPasskey{}), R"({"version":4,"request":{"op":"skip_passkey"}})"},
        {body(LoginRequest::Finish{"flow-1", code}),
         R"({"version":4,"request":{"op":"finish","flow_id":"flow-1","proof":{"kind":"code","code":"123456"}}})"},
        {body(LoginRequest::Device{"dev"}), R"({"version":4,"request":{"op":"device","device_token":"dev"}})"},
        {body(LoginRequest::Pack{"tok", std::nullopt, std::nullopt}),
         R"({"version":4,"request":{"op":"pack","session_token":"tok"}})"},
        {body(LoginRequest::Pack{"tok", "w", 35}),
         R"({"version":4,"request":{"op":"pack","session_token":"tok","world":"w","schema":35}})"},
        {body(LoginRequest::Pack{"tok", std::nullopt, 35}),
         R"({"version":4,"request":{"op":"pack","session_token":"tok","schema":35}})"},
        {body(LoginRequest::Ticket{"tok", Digest{}, std::nullopt, 35}),
         R"({"version":4,"request":{"op":"ticket","session_token":"tok","manifest_hash":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"schema":35}})"},
        {body(LoginRequest::Ticket{"tok", digest, "w", 65535}),
         R"({"version":4,"request":{"op":"ticket","session_token":"tok","manifest_hash":[0,8,16,24,32,40,48,56,64,72,80,88,96,104,112,120,128,136,144,152,160,168,176,184,192,200,208,216,224,232,240,248],"world":"w","schema":65535}})"},
        {body(LoginRequest::AddMethod{"tok", sign_in_value::kPasskeyCreate, std::nullopt}),
         R"({"version":4,"request":{"op":"add_method","session_token":"tok","method":"passkey_create"}})"},
        {body(LoginRequest::AddMethod{"tok", *SignInMethod::from_name("email_code"), "a@b.example"}),
         R"({"version":4,"request":{"op":"add_method","session_token":"tok","method":"email_code","address":"a@b.example"}})"},
        {body(LoginRequest::Logout{"tok", std::nullopt}), R"({"version":4,"request":{"op":"logout","session_token":"tok"}})"},
        {body(LoginRequest::Logout{"tok", "dev"}),
         R"({"version":4,"request":{"op":"logout","session_token":"tok","device_token":"dev"}})"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.body, c.expected);
}

TEST(LoginRequest, CopiesStringsUncheckedWithTheirEscapes) {
    EXPECT_EQ(body(LoginRequest::Device{""}), R"({"version":4,"request":{"op":"device","device_token":""}})");
    // The quote, the tab and the control byte 1 are escaped, while the slash and the two UTF-8
    // bytes of the accented letter pass through unchanged.
    EXPECT_EQ(body(LoginRequest::Notice{"a\"b\t\x01/\xc3\xa9"}),
              "{\"version\":4,\"request\":{\"op\":\"notice\",\"world\":\"a\\\"b\\t\\u0001/\xc3\xa9\"}}");
}

TEST(LoginRequest, FinishCarriesARawProofInItsSortedForm) {
    // The input has token before kind and the expected body has kind first, so the proof is not
    // echoed as it was received.
    const auto proof = SignInProof::deserialize(R"({"token":"t","kind":"magic_link"})");
    ASSERT_TRUE(proof);
    EXPECT_EQ(body(LoginRequest::Finish{"f", *proof}),
              R"({"version":4,"request":{"op":"finish","flow_id":"f","proof":{"kind":"magic_link","token":"t"}}})");
}

TEST(LoginRequest, SerializeAppendsTheRequestObjectAlone) {
    std::string out = "[";
    // The bracket already in the buffer must survive, because serialize() appends and does not
    // clear its argument.
    LoginRequest{LoginRequest::SkipPasskey{}}.serialize(out);
    EXPECT_EQ(out, R"([{"op":"skip_passkey"})");
}

}  // namespace
}  // namespace qm_proto
