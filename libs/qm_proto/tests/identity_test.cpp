/*
 * Checks how sign-in identities and reject reasons are read from JSON. Both tables pass a text
 * through outcome(), which reads it and writes the value back, or gives the error text with its
 * line and column. An accepted case therefore shows the normalised output, and a refused one pins
 * the exact message and the place where reading stopped.
 */
#include <gtest/gtest.h>

#include <string>

#include "json_outcome.hpp"
#include "qm_proto/identity.hpp"

namespace qm_proto {
namespace {

using testing::outcome;

TEST(SignInIdentity, CaseTable) {
    // The smallest accepted object. It is also its own output, because an absent expiry is not
    // written.
    const std::string empty = R"({"display_name":"","created":false,"methods":[]})";
    struct Case {
        std::string text;
        std::string expected;
    };
    // An expiry of null reads as absent, while 0 is a real value and is written back. Members may
    // come in any order, or as an array of exactly four elements, where null still has to hold the
    // expiry's place. Method names are free strings: repeats and empty ones are kept. The largest
    // u64 is accepted; one more is read as a floating point number and refused. A null counts as a
    // first occurrence, so a later expiry is a duplicate. An unknown name fails at its closing
    // quote, before its value is read.
    const Case cases[] = {
        {empty, empty},
        {R"({"display_name":"","created":false,"methods":[],"passkey_offer_expires_at":null})", empty},
        {R"({"passkey_offer_expires_at":0,"methods":["passkey","passkey",""],"created":true,"display_name":"Ann"})",
         R"({"display_name":"Ann","created":true,"methods":["passkey","passkey",""],"passkey_offer_expires_at":0})"},
        {R"({"display_name":"","created":false,"methods":[],"passkey_offer_expires_at":18446744073709551615})",
         R"({"display_name":"","created":false,"methods":[],"passkey_offer_expires_at":18446744073709551615})"},
        {R"(["Ann",true,["apple"],null])", R"({"display_name":"Ann","created":true,"methods":["apple"]})"},
        {R"(["Ann",true,["apple"]])", "invalid length 3, expected struct SignInIdentity with 4 elements at line 1 column 22"},
        {R"(["Ann",true,["apple"],null,1])", "trailing characters at line 1 column 28"},
        {R"({"display_name":"","created":false,"methods":[],"passkey_offer_expires_at":-1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 77"},
        {R"({"display_name":"","created":false,"methods":[],"passkey_offer_expires_at":1.5})",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 78"},
        {R"({"display_name":"","created":false,"methods":[],"passkey_offer_expires_at":18446744073709551616})",
         "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 95"},
        {R"({"display_name":"","created":1,"methods":[]})", "invalid type: integer `1`, expected a boolean at line 1 column 30"},
        {R"({"display_name":"","created":"true","methods":[]})",
         R"(invalid type: string "true", expected a boolean at line 1 column 35)"},
        {R"({"display_name":"","created":null,"methods":[]})", "invalid type: null, expected a boolean at line 1 column 33"},
        {R"({"display_name":"","methods":[]})", "missing field `created` at line 1 column 32"},
        // Checked in table order: the first missing member is named.
        {R"({"display_name":""})", "missing field `created` at line 1 column 19"},
        {R"({"display_name":"","created":true,"methods":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 50"},
        {R"({"display_name":"","created":true,"methods":"apple"})",
         R"(invalid type: string "apple", expected a sequence at line 1 column 51)"},
        {R"({"display_name":"","created":true,"methods":[],"level":1})",
         "unknown field `level`, expected one of `display_name`, `created`, `methods`, `passkey_offer_expires_at` at "
         "line 1 column 54"},
        {R"({"display_name":"","created":true,"methods":[],"methods":[]})", "duplicate field `methods` at line 1 column 56"},
        {R"({"display_name":"","created":true,"methods":[],"passkey_offer_expires_at":null,"passkey_offer_expires_at":5})",
         "duplicate field `passkey_offer_expires_at` at line 1 column 105"},
        {R"("Ann")", R"(invalid type: string "Ann", expected struct SignInIdentity at line 1 column 5)"},
    };
    // The input is printed on a mismatch, since the cases have no names.
    for (const Case& c : cases) EXPECT_EQ(outcome<SignInIdentity>(c.text), c.expected) << c.text;
}

TEST(RejectReason, ReadsTheThirteenNamesInOrder) {
    EXPECT_EQ(qm_json::read<RejectReason>(R"("invalid_request")"), RejectReason::kInvalidRequest);
    EXPECT_EQ(qm_json::read<RejectReason>(R"("phone_already_used")"), RejectReason::kPhoneAlreadyUsed);
    // Counting from 0, the thirteenth name has the value 12. Adding or removing a reason before it
    // shifts this number.
    EXPECT_EQ(static_cast<int>(*qm_json::read<RejectReason>(R"("phone_already_used")")), 12);
    struct Case {
        std::string text;
        std::string expected;
    };
    // The names appear in the error text in this order, so the list must follow the reader's own
    // table.
    const std::string names = "expected one of `invalid_request`, `invalid_credentials`, `account_conflict`, "
                              "`method_disabled`, `rate_limited`, `busy`, `unavailable`, `banned`, `expired`, "
                              "`outdated`, `phone_required`, `phone_not_mobile`, `phone_already_used`";
    // A reason may also be an object with that name as its single key and null or {} as its value;
    // both are written back as the plain string. Names match exactly: a capital, a trailing space
    // or a hyphen makes an unknown variant. With two keys the error is placed at column 12, the
    // end of the first null, so the second name is not looked at.
    const Case cases[] = {
        {R"("busy")", R"("busy")"},
        {R"({"busy":null})", R"("busy")"},
        {R"({"busy":{}})", R"("busy")"},
        {R"("Busy")", "unknown variant `Busy`, " + names + " at line 1 column 6"},
        {R"("busy ")", "unknown variant `busy `, " + names + " at line 1 column 7"},
        {R"("rate-limited")", "unknown variant `rate-limited`, " + names + " at line 1 column 14"},
        {R"({"busy":1})", "invalid type: integer `1`, expected unit at line 1 column 9"},
        {R"({"busy":[]})", "invalid type: sequence, expected unit at line 1 column 8"},
        {R"({})", "expected value at line 1 column 2"},
        {R"({"busy":null,"banned":null})", "expected value at line 1 column 12"},
        {"4", "expected value at line 1 column 1"},
        {"null", "expected value at line 1 column 1"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome<RejectReason>(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace qm_proto
