/*
 * Checks how a sign-in proof is read from JSON and written again. Nearly all cases go through one
 * helper that chains deserialize and serialize, so a row compares text with text. Known kinds are
 * read strictly and written in declared order, while the unknown kind tested here is kept as raw
 * JSON and passed on.
 */
#include <gtest/gtest.h>

#include <string>

#include "qm_proto/proof.hpp"

namespace qm_proto {
namespace {

// The proof read from a sheet's answer and written again, or "refused".
std::string outcome(std::string_view text) {
    const auto proof = SignInProof::deserialize(text);
    if (!proof) return "refused";
    std::string out;
    proof->serialize(out);
    return out;
}

// Already in declared order, so it serves both as an input that must come back unchanged and as
// the expected text for other spellings. Byte strings are arrays of numbers.
constexpr const char* kPasskey =
    R"({"kind":"passkey","credential_id":[1],"client_data_json":[123,125],"authenticator_data":[],"signature":[0,255],"user_handle":[7]})";

TEST(SignInProof, ReadsKnownKindsInAnyMemberOrderAndWritesThemDeclared) {
    struct Case {
        std::string text;
        std::string written;
    };
    // The kind may be given by name or by number: 1 selects passkey and 4 apple_web. In the array
    // form the kind comes first and the members follow by position.
    const Case cases[] = {
        {R"({"code":"123456","kind":"code"})", R"({"kind":"code","code":"123456"})"},
        {kPasskey, kPasskey},
        {R"({"user_handle":[7],"signature":[0,255],"authenticator_data":[],"client_data_json":[123,125],"credential_id":[1],"kind":"passkey"})",
         kPasskey},
        {R"({"kind":1,"credential_id":[1],"client_data_json":[123,125],"authenticator_data":[],"signature":[0,255],"user_handle":[7]})",
         kPasskey},
        {R"({"kind":"passkey_create","credential_id":[],"client_data_json":[],"attestation_object":[3]})",
         R"({"kind":"passkey_create","credential_id":[],"client_data_json":[],"attestation_object":[3]})"},
        {R"({"kind":"apple","identity_token":[1],"authorization_code":[2],"user_id":"u","state":"s"})",
         R"({"kind":"apple","identity_token":[1],"authorization_code":[2],"user_id":"u","state":"s"})"},
        {R"({"state":"s","handoff":"h","kind":"apple_web"})", R"({"kind":"apple_web","handoff":"h","state":"s"})"},
        {R"(["code","42"])", R"({"kind":"code","code":"42"})"},
        {R"([4,"h","s"])", R"({"kind":"apple_web","handoff":"h","state":"s"})"},
        {" \n{\"kind\":\"code\",\"code\":\"1\"}\t\r\n", R"({"kind":"code","code":"1"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.written) << c.text;
}

TEST(SignInProof, RefusesAKnownKindWithAnyFaultAndEveryOtherValue) {
    // Byte values must be whole numbers from 0 to 255, so 256, -1 and 1.5 fail, and user_handle
    // may be neither absent nor null. Not every unfamiliar kind is carried on: email_code,
    // text_code, Code and the number 5 are refused, unlike magic_link below.
    const std::string refused[] = {
             R"({"kind":"passkey","credential_id":[1],"client_data_json":[],"authenticator_data":[],"signature":[]})",
             R"({"kind":"passkey","credential_id":[1],"client_data_json":[],"authenticator_data":[],"signature":[],"user_handle":null})",
             R"({"kind":"passkey_create","credential_id":[256],"client_data_json":[],"attestation_object":[]})",
             R"({"kind":"passkey_create","credential_id":[-1],"client_data_json":[],"attestation_object":[]})",
             R"({"kind":"passkey_create","credential_id":[1.5],"client_data_json":[],"attestation_object":[]})",
             R"({"kind":"code","code":"1","extra":2})",
             R"({"kind":"code","code":1})",
             R"(["code","1","2"])",
             R"(["code"])",
             R"({"kind":"email_code"})",
             R"({"kind":"text_code","code":"1"})",
             R"({"kind":"Code","code":"1"})",
             R"({"kind":5})",
             R"({"kind":"code","kind":"code","code":"1"})",
             R"({"code":"1"})",
             R"({"kind":"code","code":"1"} x)",
             R"({"kind":"code","code":"1"}{})",
             "[]",
             "null",
             R"("code")",
             "",
             std::string(128, '[') + std::string(128, ']'),
    };
    for (const std::string& text : refused) EXPECT_EQ(outcome(text), "refused") << text;
}

TEST(SignInProof, CarriesAnUnknownKindOnSorted) {
    // Keys are sorted at each level, so the inner object also turns from z, b to b, z, while the
    // array keeps its order.
    EXPECT_EQ(outcome(R"({"token":"t","kind":"magic_link","a":[1,{"z":null,"b":true}]})"),
              R"({"a":[1,{"b":true,"z":null}],"kind":"magic_link","token":"t"})");
    const auto proof = SignInProof::deserialize(R"({"kind":"magic_link"})");
    ASSERT_TRUE(proof);
    // Shows that the unknown kind is held as Raw and not forced into a known one.
    EXPECT_TRUE(std::holds_alternative<SignInProof::Raw>(proof->value));
}

TEST(SignInProof, WritesAnEmptyByteStringAsAnEmptyArray) {
    std::string out;
    // The three empty braces are three empty byte strings, which must be written as [] and not as
    // null or left out.
    SignInProof{SignInProof::PasskeyCreate{{}, {}, {}}}.serialize(out);
    EXPECT_EQ(out, R"({"kind":"passkey_create","credential_id":[],"client_data_json":[],"attestation_object":[]})");
}

}  // namespace
}  // namespace qm_proto
