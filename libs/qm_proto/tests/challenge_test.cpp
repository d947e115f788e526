/*
 * Checks how a sign-in challenge is read from JSON and written back. A text goes through outcome,
 * which yields either the rewritten JSON or the error message, so one table can hold both. Known
 * kinds are read strictly, an unknown kind may be kept as a raw payload up to a size limit, and a
 * text that fits neither gets one common message. Faults in the JSON text itself keep their own
 * message and column.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_outcome.hpp"
#include "qm_proto/challenge.hpp"

namespace qm_proto {
namespace {

using testing::outcome;

// The one message for a text that is neither a well-formed known kind nor an acceptable raw
// payload. It does not say which of the two failed, or why.
constexpr const char* kNeither = "data did not match any variant of untagged enum SignInChallenge";

// The reported column is the length of the text, so this holds for texts on a single line: "null"
// is refused at column 4.
std::string refused(std::string_view text) {
    return std::string(kNeither) + " at line 1 column " + std::to_string(text.size());
}

TEST(SignInChallenge, ReadsTheKnownKindsStrictly) {
    // Used as both input and expected output, so it must come back byte for byte. Binary members
    // are arrays of numbers, and an empty credential is accepted.
    const std::string passkey =
        R"({"kind":"passkey","rp_id":"halvane.example","origin":"https://halvane.example","challenge":[1,2],"allowed_credentials":[[9],[]]})";
    struct Case {
        std::string text;
        std::string expected;
    };
    // Members may arrive in any order but leave with kind first. The array form is positional: the
    // kind, then its members in written order, so "n" becomes the nonce and "s" the state.
    const Case cases[] = {
        {R"({"state":"s","nonce":"n","kind":"apple"})", R"({"kind":"apple","nonce":"n","state":"s"})"},
        {R"({"kind":"email_code"})", R"({"kind":"email_code"})"},
        {R"({"kind":"text_code"})", R"({"kind":"text_code"})"},
        {R"({"kind":"apple_web","url":"https://x","state":""})", R"({"kind":"apple_web","url":"https://x","state":""})"},
        {passkey, passkey},
        {R"({"kind":"passkey","rp_id":"r","origin":"o","challenge":[],"allowed_credentials":[]})",
         R"({"kind":"passkey","rp_id":"r","origin":"o","challenge":[],"allowed_credentials":[]})"},
        {R"({"kind":"passkey_create","rp_id":"r","origin":"o","challenge":[0],"user_id":[255],"account_label":"Ann","excluded_credentials":[[1,2]]})",
         R"({"kind":"passkey_create","rp_id":"r","origin":"o","challenge":[0],"user_id":[255],"account_label":"Ann","excluded_credentials":[[1,2]]})"},
        // The kind by its position number, written back by its name.
        {R"({"kind":2,"rp_id":"r","origin":"o","challenge":[],"allowed_credentials":[]})",
         R"({"kind":"passkey","rp_id":"r","origin":"o","challenge":[],"allowed_credentials":[]})"},
        {R"(["apple","n","s"])", R"({"kind":"apple","nonce":"n","state":"s"})"},
        {R"([1])", R"({"kind":"text_code"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome<SignInChallenge>(c.text), c.expected) << c.text;
}

// A fault in a known kind must not fall through to the raw form, or a damaged challenge would pass
// as an unknown one. Extra, missing, null and repeated members are all faults, as are byte values
// outside 0 to 255. A repeated kind is refused for an unknown kind too, and a position number must
// be an integer in range: 2.0 and 6 both fail.
TEST(SignInChallenge, AKnownKindWithAnyFaultIsRefusedNotKeptRaw) {
    for (const std::string text : {
             R"({"kind":"email_code","x":1})",
             R"({"kind":"passkey","rp_id":"r","origin":"o","challenge":[]})",
             R"({"kind":"passkey_create","rp_id":"r","origin":"o","challenge":[],"user_id":"AAE=","account_label":"a","excluded_credentials":[]})",
             R"({"kind":"passkey","rp_id":"r","origin":"o","challenge":[256],"allowed_credentials":[]})",
             R"({"kind":"passkey","rp_id":"r","origin":"o","challenge":[-1],"allowed_credentials":[]})",
             R"({"kind":"passkey","rp_id":"r","origin":"o","challenge":[1.5],"allowed_credentials":[]})",
             R"({"kind":"apple","nonce":null,"state":"s"})",
             R"({"kind":"apple","kind":"apple","nonce":"n","state":"s"})",
             R"({"kind":"magic","kind":"magic"})",
             R"({"kind":"Passkey"})",
             R"({"kind":"code"})",
             R"({"kind":6})",
             R"({"kind":2.0,"rp_id":"r","origin":"o","challenge":[],"allowed_credentials":[]})",
             R"(["apple","n","s","x"])",
             R"([])",
             R"({"nonce":"n"})",
             "null",
             R"("apple")",
             "2",
         }) {
        EXPECT_EQ(outcome<SignInChallenge>(text), refused(text)) << text;
    }
}

// The raw payload is parsed and written anew, not copied: the members come back as kind, n, url,
// and 1e2 becomes 100.0.
TEST(SignInChallenge, KeepsAnUnknownKindAsARawPayloadWithinTheLimit) {
    EXPECT_EQ(outcome<SignInChallenge>(R"({"url":"https://x","kind":"magic_link","n":1e2})"),
              R"({"kind":"magic_link","n":100.0,"url":"https://x"})");
    const auto raw = qm_json::read<SignInChallenge>(R"({"kind":"magic_link"})");
    ASSERT_TRUE(raw);
    // std::get throws if the variant holds another alternative, so this line also proves that the
    // raw form was chosen.
    EXPECT_EQ(std::get<SignInChallenge::Raw>(raw->value).payload.kind().as_str(), "magic_link");
    // The padding alone reaches the limit, so the member names and braces around it push the whole
    // text over.
    const std::string big = R"({"kind":"magic","pad":")" + std::string(sign_in_value::kMaxPayloadBytes, 'x') + R"("})";
    EXPECT_EQ(outcome<SignInChallenge>(big), refused(big));
}

// Column 41 is the closing brace after the stray comma, and column 25 is the last digit of 1e999,
// which no double can hold. Neither fault may be replaced by the common message, whether the kind
// is known or not.
TEST(SignInChallenge, PassesAFaultInTheTextItselfOn) {
    EXPECT_EQ(outcome<SignInChallenge>(R"({"kind":"apple","nonce":"n","state":"s",})"),
              "trailing comma at line 1 column 41");
    EXPECT_EQ(outcome<SignInChallenge>(R"({"kind":"magic","n":1e999})"), "number out of range at line 1 column 25");
}

TEST(SignInChallenge, WritesKindFirstThenEveryMemberInOrder) {
    std::string out;
    SignInChallenge{SignInChallenge::TextCode{}}.serialize(out);
    EXPECT_EQ(out, R"({"kind":"text_code"})");
    // The string is emptied before the next challenge is written, so that each expectation sees
    // one challenge alone.
    out.clear();
    // Empty lists are written as [] and not left out, since the reader refuses a passkey that
    // lacks one of its members.
    SignInChallenge{SignInChallenge::Passkey{"r", "o", {}, {}}}.serialize(out);
    EXPECT_EQ(out, R"({"kind":"passkey","rp_id":"r","origin":"o","challenge":[],"allowed_credentials":[]})");
    out.clear();
    SignInChallenge{SignInChallenge::Apple{"n\"", "s"}}.serialize(out);
    EXPECT_EQ(out, R"({"kind":"apple","nonce":"n\"","state":"s"})");
}

}  // namespace
}  // namespace qm_proto
