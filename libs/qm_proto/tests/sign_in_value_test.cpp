/*
 * Pins how sign-in payloads are read from JSON, refused, and written back as canonical text. Most
 * cases run through one path: the text is parsed to a JSON tree, read_payload checks the tree and
 * takes it over, and to_json writes it with sorted member names. Kind names are checked on their
 * own first, then the order of refusals and the size limit. The last tests leave the payload rules
 * aside and go to parse and write_value for number forms, escapes and empty values.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "qm_json/json.hpp"
#include "qm_proto/sign_in_value.hpp"

namespace qm_proto::sign_in_value {
namespace {

// A text that doesn't parse fails the test here but still yields a default value, so the caller
// runs on. Repeated names must survive this step, because the duplicate cases below expect the
// refusal from read_payload.
qm_json::Value json(std::string_view text) {
    auto value = qm_json::read<qm_json::Value>(text);
    EXPECT_TRUE(value) << text << ": " << value.error();
    return value ? std::move(*value) : qm_json::Value{};
}

// The payload's canonical text, or the refusal.
std::string payload_outcome(std::string_view text) {
    const auto payload = read_payload(json(text));
    return payload ? to_json(*payload) : std::string(payload.error().text());
}

// The first byte must be a lowercase letter, later ones may also be digits or underscores: "x9"
// passes and "9a" doesn't. The length is tested on both sides of its bound, 64 and 65.
TEST(SignInMethod, AcceptsOnlyLowercaseNamesOfOneTo64Bytes) {
    for (const char* name : {"a", "x9", "abc_def", "email_code"}) {
        const auto method = SignInMethod::from_name(name);
        ASSERT_TRUE(method) << name;
        EXPECT_EQ(method->as_str(), name);
    }
    EXPECT_TRUE(SignInMethod::from_name(std::string(64, 'z')));
    // The last name is one accented letter in two UTF-8 bytes, so letters outside ASCII are
    // refused too.
    for (const std::string name : {"", "9a", "_a", "A", "aB", "a-b", "a.b", "a b", "\xc3\xa9"}) {
        EXPECT_FALSE(SignInMethod::from_name(name)) << name;
    }
    EXPECT_FALSE(SignInMethod::from_name(std::string(65, 'z')));
}

// A well-formed name need not be a supported one. The second list holds near misses such as
// "apple_we", one byte short, and "passkeys", one byte long, which a prefix comparison would let
// through.
TEST(SignInMethod, SupportsExactlyTheSixChallengeKinds) {
    for (const char* name : {"apple", "apple_web", "email_code", "passkey", "passkey_create", "text_code"}) {
        EXPECT_TRUE(SignInMethod::from_name(name)->is_supported()) << name;
    }
    for (const char* name : {"code", "apple_we", "passkeys", "text_cod", "magic_link"}) {
        EXPECT_FALSE(SignInMethod::from_name(name)->is_supported()) << name;
    }
    EXPECT_EQ(*SignInMethod::from_name("passkey"), kPasskey);
    EXPECT_NE(*SignInMethod::from_name("passkeys"), kPasskey);
}

// Members are sorted by byte value: "Z" comes before the lowercase names, "a" before the longer
// "a_b", and "a_b" before "ab" because the underscore is a smaller byte than "b".
TEST(ReadPayload, KeepsAnUnknownKindWholeAndWritesItSorted) {
    EXPECT_EQ(payload_outcome(R"({"kind":"magic_link","url":"https://x/y"})"), R"({"kind":"magic_link","url":"https://x/y"})");
    EXPECT_EQ(payload_outcome(R"({"url":"https://x/y","kind":"magic_link"})"), R"({"kind":"magic_link","url":"https://x/y"})");
    EXPECT_EQ(payload_outcome(R"({"kind":"z","b":1,"a":2,"Z":3,"a_b":4,"ab":5})"),
              R"({"Z":3,"a":2,"a_b":4,"ab":5,"b":1,"kind":"z"})");
    const auto payload = read_payload(json(R"({"kind":"magic_link"})"));
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->kind().as_str(), "magic_link");
    // Written again it is the same text; read again the same payload.
    const std::string once = to_json(*payload);
    const auto again = read_payload(json(once));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *payload);
}

TEST(ReadPayload, RefusesInTheFixedOrder) {
    struct Case {
        std::string text;
        const char* refusal;
    };
    const Case cases[] = {
        {"[]", "invalid sign-in payload"},
        {R"("kind")", "invalid sign-in payload"},
        {"1", "invalid sign-in payload"},
        {"true", "invalid sign-in payload"},
        {"null", "invalid sign-in payload"},
        {R"({"url":"x"})", "invalid sign-in payload kind"},
        {R"({"kind":1})", "invalid sign-in payload kind"},
        {R"({"kind":null})", "invalid sign-in payload kind"},
        {R"({"kind":{}})", "invalid sign-in payload kind"},
        {R"({"Kind":"magic"})", "invalid sign-in payload kind"},
        {R"({"kind":""})", "invalid sign-in payload kind"},
        {R"({"kind":"9a"})", "invalid sign-in payload kind"},
        {R"({"kind":"Magic"})", "invalid sign-in payload kind"},
        {R"({"kind":"a-b"})", "invalid sign-in payload kind"},
        {R"({"kind":")" + std::string(65, 'a') + R"("})", "invalid sign-in payload kind"},
        {R"({"kind":"apple"})", "invalid known sign-in payload"},
        {R"({"kind":"apple_web"})", "invalid known sign-in payload"},
        {R"({"kind":"email_code"})", "invalid known sign-in payload"},
        {R"({"kind":"passkey"})", "invalid known sign-in payload"},
        {R"({"kind":"passkey_create"})", "invalid known sign-in payload"},
        {R"({"kind":"text_code"})", "invalid known sign-in payload"},
        {R"({"kind":"code"})", "invalid known sign-in payload"},
        // A repetition is refused before anything about the kind.
        {R"({"kind":"apple","a":1,"a":1})", "duplicate sign-in payload field"},
        {R"({"kind":"magic","x":{"y":[{"a":1,"a":2}]}})", "duplicate sign-in payload field"},
        {R"({"kind":"magic","a":1,"\u0061":2})", "duplicate sign-in payload field"},
        {R"([{"a":1,"a":2}])", "duplicate sign-in payload field"},
    };
    for (const Case& c : cases) EXPECT_EQ(payload_outcome(c.text), c.refusal) << c.text;
    // These kinds resemble known ones or are merely odd, so they pass as unknown. Each text has
    // one member and no spaces, hence it is already canonical and comes back unchanged.
    for (const std::string kind : {"apple_we", "passkeys", "codes", "a", "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"}) {
        const std::string text = R"({"kind":")" + kind + R"("})";
        EXPECT_EQ(payload_outcome(text), text);
    }
}

TEST(ReadPayload, MeasuresTheLimitOnTheCanonicalText) {
    const std::string empty_pad = R"({"kind":"magic","pad":""})";
    // The number of pad characters that brings the canonical text exactly to the limit.
    const std::size_t room = kMaxPayloadBytes - empty_pad.size();
    const std::string at_limit = R"({"kind":"magic","pad":")" + std::string(room, 'x') + R"("})";
    const std::string over = R"({"kind":"magic","pad":")" + std::string(room + 1, 'x') + R"("})";
    ASSERT_EQ(at_limit.size(), kMaxPayloadBytes);
    EXPECT_EQ(payload_outcome(at_limit), at_limit);
    EXPECT_EQ(payload_outcome(over), "sign-in payload exceeds limit");
    // Whitespace between tokens does not count, an unneeded escape counts as
    // its character, and 1e2 counts as the five bytes of 100.0.
    const std::string spaced = "{\n  \"kind\" : \"magic\",\n  \"pad\" : \"" + std::string(room, 'x') + "\"\n}";
    EXPECT_GT(spaced.size(), kMaxPayloadBytes);
    EXPECT_EQ(payload_outcome(spaced), at_limit);
    // The escape takes six bytes here but one when written, so room - 1 more characters fill the
    // pad.
    const std::string escaped = R"({"kind":"magic","pad":"\u0078)" + std::string(room - 1, 'x') + R"("})";
    EXPECT_EQ(payload_outcome(escaped), at_limit);
    // Written out, the extra member "n":100.0 and its comma take 4 + 5 + 1 = 10 bytes, which the
    // pad gives up.
    const std::string number = R"({"kind":"magic","n":1e2,"pad":")" + std::string(room - 10, 'x') + R"("})";
    EXPECT_EQ(to_json(*read_payload(json(number))).size(), kMaxPayloadBytes);
    // One pad byte more than above. The source stays below the limit, since 1e2 is two bytes
    // shorter than 100.0, yet the payload is refused.
    const std::string bigger = R"({"kind":"magic","n":1e2,"pad":")" + std::string(room - 9, 'x') + R"("})";
    EXPECT_EQ(payload_outcome(bigger), "sign-in payload exceeds limit");
}

// Integer text stays an integer while it fits 64 bits; a fraction, an exponent, a negative zero or
// a larger size makes it a double. Doubles get the shortest digits that read back the same, with
// an exponent for 1e16 and 0.000001 but not for 0.00001.
TEST(WriteValue, NumbersKeepTheirFormsAndShortestText) {
    struct Case {
        const char* json;
        const char* written;
    };
    const Case cases[] = {
        {"1", "1"},
        {"-1", "-1"},
        {"1.0", "1.0"},
        {"1e2", "100.0"},
        {"-0", "-0.0"},
        {"0.1", "0.1"},
        {"1e16", "1e+16"},
        {"0.000001", "1e-6"},
        {"0.00001", "0.00001"},
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "1.8446744073709552e+19"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-9223372036854775809", "-9.223372036854776e+18"},
        {"1.7976931348623157e308", "1.7976931348623157e+308"},
    };
    for (const Case& c : cases) {
        const auto value = parse(json(c.json));
        ASSERT_TRUE(value) << c.json;
        std::string out;
        write_value(out, *value);
        EXPECT_EQ(out, c.written) << c.json;
    }
    // The stored form is checked too: 2^64 - 1 stays unsigned, and one below -2^63 becomes a
    // double.
    const auto big = parse(json("18446744073709551615"));
    EXPECT_EQ(std::get<qm_json::Number>(big->value).form, qm_json::Number::Form::kUnsigned);
    const auto beyond = parse(json("-9223372036854775809"));
    EXPECT_EQ(std::get<qm_json::Number>(beyond->value).form, qm_json::Number::Form::kDouble);
}

TEST(WriteValue, StringsAndEmptyValuesSurvive) {
    const char* text = "{\"kind\":\"magic\",\"a\":\"line\\nfeed\",\"b\":\"\\u0001\",\"c\":\"/\xc3\xa9\","
                       "\"d\":\"\",\"e\":[],\"f\":{},\"g\":[null,true,false]}";
    EXPECT_EQ(payload_outcome(text), "{\"a\":\"line\\nfeed\",\"b\":\"\\u0001\",\"c\":\"/\xc3\xa9\",\"d\":\"\","
                                     "\"e\":[],\"f\":{},\"g\":[null,true,false],\"kind\":\"magic\"}");
}

TEST(Parse, RefusesANumberWithoutAJsonForm) {
    qm_json::Value value;
    // Infinity can't be spelled in JSON, so the tree is built by hand. It sits inside an array to
    // show that parse checks nested values.
    value.data = qm_json::Value::Array{qm_json::Value{qm_json::Number::of_double(std::numeric_limits<double>::infinity())}};
    const auto parsed = parse(value);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text(), "invalid JSON number");
}

}  // namespace
}  // namespace qm_proto::sign_in_value
